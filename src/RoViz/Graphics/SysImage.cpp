/*
 * Implements the stores that hand out an image's mip levels as system bitmaps, the hooks that turn
 * a loaded level, and the hook that makes an image from a bitmap. TSysBitmapStore.LoadLevel asks
 * GetLevelFromSource for a level and passes it through PostLoad; when the source has nothing for a
 * level above 0, it halves the level above instead, which may in turn be built the same way down
 * to level 0. TWrapperBitmapStore sources level 0 from a single given bitmap. InitSysImage and
 * DoneSysImage install and remove the hooks under a nesting counter.
 */
#include "RoViz/Graphics/SysImage.h"

#include "RoViz/Graphics/SysBitmapUtils.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/SysAssert.h"

// Null until InitSysImage sets them; DoneSysImage sets them back to null.
TPostLoadHook gRotate180Hook = nullptr;
TPostLoadHook gRotate90CWHook = nullptr;
TPostLoadHook gRotate90CCWHook = nullptr;

// ---- TSysBitmapStore ---------------------------------------------------------------------------

TSysBitmapStore::TSysBitmapStore(const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData,
                                 TCommonPixelFormat* format, TSize size) {
  Params.Name = name;
  Params.Width = size.cx;
  Params.Height = size.cy;
  Params.PixelFormat = format;
  // Params is filled in before the call, so the factory sees the name, size and format.
  if (hookFactory) PostLoad = hookFactory(hookData, Params);
}

TBitmap* TSysBitmapStore::Match(TBitmap* bitmap, const TBitmapClass* cls, TCommonPixelFormat* format) {
  // Only when the cached bitmap is a system wrapper and a direct-bitmap class is asked for; a null
  // format accepts any format, and anything else falls through to the base lookup.
  if (auto* wrapper = dynamic_cast<TSysDirectWrapper*>(bitmap); wrapper && cls && cls->InheritsFrom(&TDirectBitmap::Class)) {
    TDirectBitmap* direct = wrapper->Bitmap();
    if ((!format || direct->PixelFormat == format) && direct->ClassType()->InheritsFrom(cls)) return direct;
  }
  return TBitmapStore::Match(bitmap, cls, format);
}

void TSysBitmapStore::LoadLevel(int32_t index, TCommonPixelFormat* format, TLevelRecord& level,
                                const TBitmapClass* cls) {
  KAV_ASSERT(index >= 0, "TSysBitmapStore.GetMipLevel - Index<0");
  GetLevelFromSource(index, level);
  if (level.Bitmap) {
    level.Bitmap->OnProgress = OnProgress;
    if (PostLoad) {
      PostLoad(this, level);
      // Set again because the hook may have replaced level.Bitmap with a new bitmap.
      if (level.Bitmap) level.Bitmap->OnProgress = OnProgress;
    }
    return;
  }
  // Level 0 with nothing from the source is left with a null bitmap.
  if (index == 0) return;  // level 0 comes from the source or not at all
  TCommonPixelFormat* working =
      Params.PixelFormat && Params.PixelFormat->HasAlpha ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8();
  // Recursive: the level above may itself be built by reduction, down to level 0 from the source.
  auto* above = static_cast<TSysBitmap*>(GetMipLevel(index - 1, working, &TSysBitmap::Class));
  // Rounds up so no pixel is lost, and 1 stays 1: a 5x3 level gives 3x2, and 1x1 gives 1x1.
  const int32_t w = (above->Width + 1) / 2, h = (above->Height + 1) / 2;
  TRef<TBitmap> made;
  // The caller's class is used only when the caller wants the working format (or any format) and a
  // TSysBitmap class; otherwise a plain system bitmap in the working format is made.
  if ((!format || format == working) && cls && cls->InheritsFrom(&TSysBitmap::Class))
    made = CreateBitmap(w, h, working, OnProgress, nullptr, cls);
  else
    made = CreateSysBitmap(w, h, working);
  KAV_ASSERT(made, "TSysBitmapStore.GetMipLevel - Bitmap not Created");
  auto* reduced = dynamic_cast<TSysBitmap*>(made.get());
  KAV_ASSERT(reduced, "TSysBitmapStore.GetMipLevel - Bitmap not Created");
  reduced->OnProgress = OnProgress;
  const int32_t bits = working->BitsPerPixel;
  // The working format is "R8G8B8" (24) or "A8R8G8B8" (32), which picks the reducer.
  KAV_ASSERT(bits == 24 || bits == 32, "TSysBitmapStore.GetMipLevel - Invalid Bit Count");
  if (bits == 24)
    MipReduce24(above, reduced);
  else
    MipReduce32(above, reduced);
  // The level record takes the reference and, with Owned set, releases the bitmap with the level.
  level.Bitmap = made.detach();
  level.Owned = true;
  level.Level = index;
}

// ---- TWrapperBitmapStore -----------------------------------------------------------------------

TWrapperBitmapStore::TWrapperBitmapStore(const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData,
                                         bool owns, TBitmap* bitmap)
    : TSysBitmapStore(name, hookFactory, hookData, bitmap ? bitmap->PixelFormat : nullptr,
                      TSize{bitmap ? bitmap->Width : 0, bitmap ? bitmap->Height : 0}),
      bitmap_(bitmap),
      owns_(owns) {
  KAV_ASSERT(bitmap, "TWrapperBitmapStore.Create - Bitmap not Assigned");
}

void TWrapperBitmapStore::Dispose() {
  TSysBitmapStore::Dispose();  // the levels first: level 0 borrows the bitmap
  if (owns_ && bitmap_) bitmap_->Free();
  bitmap_ = nullptr;
}

// Only level 0 comes from the wrapped bitmap; other levels stay null, so LoadLevel builds them by
// reduction.
void TWrapperBitmapStore::GetLevelFromSource(int32_t index, TLevelRecord& level) {
  if (index != 0) return;
  level.Bitmap = bitmap_;
  // Not owned by the level: Dispose releases bitmap_ itself when owns_ is set.
  level.Owned = false;
  level.Level = 0;
}

// ---- orientation hooks -------------------------------------------------------------------------

namespace {

TCommonPixelFormat* WorkingFormat(TBitmap* bitmap) {
  return bitmap->PixelFormat->HasAlpha ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8();
}

// Makes the level's bitmap a system bitmap in the working format (owned when mustOwn).
TSysBitmap* Normalize(TSysBitmapStore* store, TLevelRecord& level, bool mustOwn) {
  TCommonPixelFormat* format = WorkingFormat(level.Bitmap);
  auto* sys = dynamic_cast<TSysBitmap*>(level.Bitmap);
  // Kept as is when it is already a system bitmap in the working format and either owned or
  // ownership is not required; otherwise it is replaced by a copy.
  if (sys && sys->PixelFormat == format && (level.Owned || !mustOwn)) return sys;
  TRef<TSysBitmap> copy = CreateSysBitmap(level.Bitmap->Width, level.Bitmap->Height, format);
  copy->CopyFrom(level.Bitmap);
  copy->OnProgress = store->OnProgress;
  // A borrowed bitmap (such as the wrapper's level 0) is left to its owner.
  if (level.Owned) level.Bitmap->Free();
  level.Bitmap = copy.get();
  level.Owned = true;
  return copy.detach();
}

void Turn90(TSysBitmapStore* store, TLevelRecord& level, bool clockwise) {
  if (!level.Bitmap) return;
  // Ownership is not required: the source is only read, and the result goes into a new bitmap.
  TSysBitmap* source = Normalize(store, level, false);
  // Width and height swap: a 640x480 level becomes 480x640.
  TRef<TSysBitmap> turned = CreateSysBitmap(source->Height, source->Width, source->PixelFormat);
  turned->OnProgress = store->OnProgress;
  if (clockwise)
    TurnBitmap90CW(source, turned.get());
  else
    TurnBitmap90CCW(source, turned.get());
  if (level.Owned) level.Bitmap->Free();
  level.Bitmap = turned.detach();
  level.Owned = true;
}

}  // namespace

void PostLoadTurn180(TSysBitmapStore* store, TLevelRecord& level) {
  // Turned in place, so the bitmap must be owned; otherwise a borrowed bitmap would be changed
  // under its owner.
  if (level.Bitmap) TurnBitmap180(Normalize(store, level, true));
}

void PostLoadTurn90CW(TSysBitmapStore* store, TLevelRecord& level) { Turn90(store, level, true); }

void PostLoadTurn90CCW(TSysBitmapStore* store, TLevelRecord& level) { Turn90(store, level, false); }

// ---- image from bitmap ---------------------------------------------------------------------------

TRef<TImage> SysImageFromBitmap(TBitmap* bitmap, bool owns, const std::u16string& name) {
  // A null bitmap gives a null image.
  if (!bitmap) return nullptr;
  TBitmap* held = bitmap;
  bool storeOwns = owns;
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
    // The wrapper receives the caller's ownership flag, and the store owns the wrapper.
    held = new TSysDirectWrapper(direct, owns);
    held->AfterConstruction();
    storeOwns = true;
  } else if (!dynamic_cast<TSysBitmap*>(bitmap)) {
    TRef<TSysBitmap> copy = CreateSysBitmap(bitmap->Width, bitmap->Height, bitmap->PixelFormat);
    copy->CopyFrom(bitmap);
    if (owns) bitmap->Free();
    held = copy.detach();
    storeOwns = true;
  }
  // No post-load hook, so level 0 is the bitmap as given.
  auto store = MakeRef<TWrapperBitmapStore>(name, nullptr, nullptr, storeOwns, held);
  return MakeRef<TImage>(store.get());
}

namespace {
int gSysImageInit = 0;
TImageFromBitmapHook gBeforeImageHook = nullptr;
}  // namespace

void InitSysImage() {
  // Only the first call installs; nested calls only count.
  if (gSysImageInit++ != 0) return;
  InitFastDIB();
  // The previous hook is kept so that DoneSysImage can restore it.
  gBeforeImageHook = SetImageFromBitmapHook(&SysImageFromBitmap);
  gRotate180Hook = &PostLoadTurn180;
  gRotate90CWHook = &PostLoadTurn90CW;
  gRotate90CCWHook = &PostLoadTurn90CCW;
}

void DoneSysImage() {
  // Calls beyond the matching Init calls are ignored; only the last matching call restores.
  if (gSysImageInit <= 0 || --gSysImageInit != 0) return;
  SetImageFromBitmapHook(gBeforeImageHook);
  gRotate180Hook = gRotate90CWHook = gRotate90CCWHook = nullptr;
  DoneFastDIB();
}
