// Stores over system bitmaps: the base every loader's store derives from, the store over an
// existing bitmap, the orientation post-load hooks and the image-from-bitmap hook.
//
// TSysBitmapStore gets level 0 (or any level its source can give) from GetLevelFromSource,
// hands it to the post-load hook, and builds every other level from the one above with the
// 2:1 reducer (SysBitmapUtils.h) in "A8R8G8B8" when the store's format has alpha, else
// "R8G8B8". Descendants implement GetLevelFromSource; they are called under the store's lock.
#pragma once

#include "RoViz/Graphics/oxImage.h"

class TSysBitmapStore : public TBitmapStore {
 public:
  // Calls the hook factory at once (when given) with the parameters, which it may change; its
  // answer becomes PostLoad.
  TSysBitmapStore(const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData,
                  TCommonPixelFormat* format, TSize size);

  TImageParams ImageParams() const override { return Params; }

  TImageParams Params;
  TPostLoadHook PostLoad = nullptr;

 protected:
  void LoadLevel(int32_t index, TCommonPixelFormat* format, TLevelRecord& level, const TBitmapClass* cls) override;
  // A direct bitmap asked for is found inside the system wrapper that caches it.
  TBitmap* Match(TBitmap* bitmap, const TBitmapClass* cls, TCommonPixelFormat* format) override;
  // Slot 3: the level from the source (leave level.Bitmap null when the source has none).
  virtual void GetLevelFromSource(int32_t index, TLevelRecord& level) = 0;

 public:
  // About the memory that making the level from the source takes while it runs (0: unknown or
  // small); callers that decode several pictures at once keep their sum within a budget.
  virtual int64_t DecodeWorkingBytes(int32_t) const { return 0; }
};

// A store over an existing bitmap: level 0 is that bitmap (not owned by the level), released
// with the store when owned.
class TWrapperBitmapStore : public TSysBitmapStore {
 public:
  TWrapperBitmapStore(const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData, bool owns,
                      TBitmap* bitmap);
  TBitmap* Bitmap() const { return bitmap_; }

 protected:
  void Dispose() override;
  void GetLevelFromSource(int32_t index, TLevelRecord& level) override;

 private:
  TBitmap* bitmap_;
  bool owns_;
};

// Orientation post-load hooks: the level's bitmap becomes an owned system bitmap in "A8R8G8B8"
// (format with alpha) or "R8G8B8", keeping the store's progress callback, and is turned by 180
// degrees in place, or into a new bitmap of swapped size by 90 degrees either way.
void PostLoadTurn180(TSysBitmapStore* store, TLevelRecord& level);
void PostLoadTurn90CW(TSysBitmapStore* store, TLevelRecord& level);
void PostLoadTurn90CCW(TSysBitmapStore* store, TLevelRecord& level);
// Set by InitSysImage for orientation codes 3, 6 and 8.
extern TPostLoadHook gRotate180Hook;
extern TPostLoadHook gRotate90CWHook;
extern TPostLoadHook gRotate90CCWHook;

// The image-from-bitmap hook: a TDirectBitmap is wrapped in a TSysDirectWrapper, another
// non-system bitmap is copied into a new system bitmap (the given one released when owned),
// then a TWrapperBitmapStore and a TImage over it.
TRef<TImage> SysImageFromBitmap(TBitmap* bitmap, bool owns, const std::u16string& name);

// Installs the image-from-bitmap hook and the orientation hooks (and the bitmap factories it
// needs: InitFastDIB); Done removes them.
void InitSysImage();
void DoneSysImage();
