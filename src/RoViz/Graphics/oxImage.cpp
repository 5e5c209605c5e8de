/*
 * Implements the level cache behind TBitmapStore, the TImage handle, the loader registry and its
 * dispatch, the choice of mip level by size, and the image-from-bitmap hook. GetMipLevel looks a
 * level up in its cache, loads an empty level through the subclass's LoadLevel, and copies the
 * level's first bitmap for any other format or class. LetGoLevel empties a level the source can
 * make again and marks it, and LevelLetGo and ForgetLetGo read and clear that mark. LoadImageStore
 * offers the stream to the registered loaders by extension and tags the first store it gets with a
 * colour profile.
 */
#include "RoViz/Graphics/oxImage.h"

#include <algorithm>
#include <exception>

#include "RoViz/Graphics/oxColorProfile.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxStream.h"

// ---- TBitmapStore ------------------------------------------------------------------------------

void TBitmapStore::Dispose() {
  for (TLevelCache& level : levels_) {
    // Index 0 of a borrowed level belongs elsewhere and is skipped; every other entry, format
    // copies included, holds one store reference that is dropped here.
    for (size_t i = level.Borrowed ? 1 : 0; i < level.Bitmaps.size(); ++i) level.Bitmaps[i]->Free();
    level.Bitmaps.clear();
  }
  levels_.clear();
  if (tags_) {
    tags_->FreeItems();
    FreeAndNil(tags_);
  }
  TRefObject::Dispose();
}

TList* TBitmapStore::GetTags() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!tags_) tags_ = new TList;
  return tags_;
}

TBitmap* TBitmapStore::Match(TBitmap* bitmap, const TBitmapClass* cls, TCommonPixelFormat* format) {
  if (format && bitmap->PixelFormat != format) return nullptr;
  if (!cls || bitmap->ClassType()->InheritsFrom(cls)) return bitmap;
  return nullptr;
}

TBitmap* TBitmapStore::GetMipLevel(int32_t index, TCommonPixelFormat* format, const TBitmapClass* cls) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  KAV_ASSERT(index >= 0, "TSysBitmapStore.GetMipLevel - Index<0");
  // Asking for a level grows the cache so its slot exists; slots in between stay empty until they
  // are asked for.
  if (levels_.size() <= static_cast<size_t>(index)) levels_.resize(static_cast<size_t>(index) + 1);
  for (TBitmap* bitmap : levels_[static_cast<size_t>(index)].Bitmaps)
    if (TBitmap* found = Match(bitmap, cls, format)) return found;

  // A level is loaded only when it is empty; a level that holds bitmaps but none in the wanted
  // format or class gets a copy below instead.
  if (levels_[static_cast<size_t>(index)].Bitmaps.empty()) {
    TLevelRecord record;
    record.Level = index;
    LoadLevel(index, format, record, cls);
    if (!record.Bitmap)
      AssertionFailed("\"" + ClassName() + ".GetMipLevel(" + std::to_string(index) + ")\" Not Assigned", __FILE__,
                      __LINE__);
    if (record.Level != index) {
      // The wrong bitmap is released before the assertion when the record gave the store its
      // reference.
      if (record.Owned) record.Bitmap->Free();
      AssertionFailed("Incorrect MipLevelIndex", __FILE__, __LINE__);
    }
    // The level array may have grown while a level above was built: index afresh.
    TLevelCache& level = levels_[static_cast<size_t>(index)];
    level.Bitmaps.push_back(record.Bitmap);
    // A reloaded level counts as made again, so its let-go mark is cleared.
    level.Borrowed = !record.Owned;
    level.LetGo = false;
    if (TBitmap* found = Match(record.Bitmap, cls, format)) return found;
  }

  // Copies are always made from the first entry, the level as loaded. detach hands the new
  // reference to the entry pushed just before, so the caller gets a raw pointer as on the other
  // paths.
  TBitmap* first = levels_[static_cast<size_t>(index)].Bitmaps.front();
  TRef<TBitmap> copy = CreateSimilarBitmap(first, format, cls, OnProgress);
  KAV_ASSERT(copy, "Invalid Combination Of Bitmap Parameters");
  levels_[static_cast<size_t>(index)].Bitmaps.push_back(copy.get());
  return copy.detach();
}

TRef<TBitmap> TBitmapStore::HoldMipLevel(int32_t index, TCommonPixelFormat* format, const TBitmapClass* cls) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Share adds the caller's reference while the lock is still held, so LetGoLevel, which takes the
  // same lock, cannot free the bitmap between the lookup and the new reference.
  return TRef<TBitmap>::Share(GetMipLevel(index, format, cls));
}

bool TBitmapStore::LetGoLevel(int32_t index, TBitmap* bitmap) {
  if (index < 1 || !bitmap || !CanMakeLevelAgain(index)) return false;
  // A busy lock means a level is being built on another thread; the call gives up rather than
  // wait.
  std::unique_lock<std::recursive_mutex> guard(lock_, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  // A level that was never made holds no reference, so the answer is true.
  if (levels_.size() <= static_cast<size_t>(index)) return true;
  TLevelCache& level = levels_[static_cast<size_t>(index)];
  const auto held = std::find(level.Bitmaps.begin(), level.Bitmaps.end(), bitmap);
  if (held == level.Bitmaps.end()) return true;  // let go before, or made again since
  // Only a sole copy the store owns is released. Free drops just the store's reference, so a
  // holder from HoldMipLevel keeps the bitmap alive.
  if (level.Bitmaps.size() != 1 || level.Borrowed) return false;
  level.Bitmaps.clear();
  level.LetGo = true;
  bitmap->Free();
  return true;
}

bool TBitmapStore::LevelLetGo(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return index >= 0 && static_cast<size_t>(index) < levels_.size() && levels_[static_cast<size_t>(index)].LetGo;
}

void TBitmapStore::ForgetLetGo() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (TLevelCache& level : levels_) level.LetGo = false;
}

// ---- TImage --------------------------------------------------------------------------------------

TImage::TImage(TBitmapStore* store) : store_(store) {
  KAV_ASSERT(store, "TImage.Create - Store not Assigned");
  // This is the image's own reference, released in Dispose; Params is read from the store only
  // once, here.
  store_->_AddRef();
  Params = store_->ImageParams();
}

void TImage::Dispose() {
  if (store_) store_->Free();
  store_ = nullptr;
  if (tags_) {
    tags_->FreeItems();
    FreeAndNil(tags_);
  }
  TRefObject::Dispose();
}

TRef<TImage> TImage::Clone() { return MakeRef<TImage>(store_); }

TBitmap* TImage::GetBitmap() { return store_->GetMipLevel(0, nullptr, nullptr); }

TList* TImage::GetTags() {
  if (!tags_) tags_ = new TList;
  return tags_;
}

// ---- loaders -----------------------------------------------------------------------------------

namespace {

struct TLoaderEntry {
  TImageLoader Loader;
  std::vector<std::u16string> Extensions;
};

std::vector<TLoaderEntry>& LoaderEntries() {
  // A function-local static is built on first use, so registering from another unit's
  // initialisation does not depend on initialisation order.
  static std::vector<TLoaderEntry> entries;
  return entries;
}

bool StartsWithPngSignature(TStream* stream) {
  static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const int64_t position = stream->GetPosition();
  uint8_t head[8] = {};
  const bool png = stream->ReadBuf(head, 8) == 8 && std::equal(head, head + 8, kSignature);
  // The position is restored whether or not eight bytes were read; a shorter stream counts as not
  // PNG.
  stream->SetPosition(position);
  return png;
}

}  // namespace

void RegisterImageLoader(TImageLoader loader, const std::vector<std::u16string>& extensions) {
  TLoaderEntry entry{loader, {}};
  for (const std::u16string& extension : extensions) entry.Extensions.push_back(NormalizeExtension(extension));
  LoaderEntries().push_back(std::move(entry));
}

void UnregisterImageLoader(TImageLoader loader) {
  std::erase_if(LoaderEntries(), [loader](const TLoaderEntry& entry) { return entry.Loader == loader; });
}

void ClearImageLoaders() { LoaderEntries().clear(); }

TRef<TBitmapStore> LoadImageStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                  TPostLoadHookFactory hookFactory, void* hookData, bool withProfile) {
  if (!stream) return nullptr;
  std::u16string extension = fileName.empty() ? std::u16string() : ExtractFileExt(fileName);
  if (extension == u".bmp" && StartsWithPngSignature(stream)) extension = u".png";

  // Keeps a reference of its own, so the stream outlives a loader that took and released the
  // caller's reference while the profile lookup still reads it.
  TRef<TStream> held = TRef<TStream>::Share(stream);
  const int64_t start = stream->GetPosition();
  for (const TLoaderEntry& entry : LoaderEntries()) {
    // An empty extension matches every loader; otherwise one of the entry's extensions must match.
    bool tried = extension.empty();
    for (const std::u16string& own : entry.Extensions) tried = tried || SameExtension(own, extension);
    if (!tried) continue;
    TRef<TBitmapStore> store;
    try {
      store = entry.Loader(stream, fileName, ownsStream, hookFactory, hookData);
    } catch (...) {
      // A loader that raised took nothing: the handed-over reference is still the caller's.
      if (ownsStream) stream->Free();
      throw;
    }
    // A loader that declines has put the stream back, so the next one starts at the same position.
    if (!store) continue;
    if (!withProfile) return store;
    const int64_t after = stream->GetPosition();
    // The profile is looked for from the picture's start, and then the stream goes back to where
    // the loader left it.
    stream->SetPosition(start);
    if (TRef<TColorProfile> profile = FindColorProfile(stream, fileName)) store->GetTags()->Add(profile.detach());
    stream->SetPosition(after);
    return store;
  }
  if (ownsStream) stream->Free();
  return nullptr;
}

TRef<TImage> LoadImage(TStream* stream, const std::u16string& fileName, bool ownsStream) {
  TRef<TBitmapStore> store = LoadImageStore(stream, fileName, ownsStream);
  if (!store) return nullptr;
  // The image takes its own reference on the store; the local one is released on return.
  return MakeRef<TImage>(store.get());
}

TRef<TImage> LoadImageFromStream(TStream* stream, const std::u16string& fileName) {
  return LoadImage(stream, fileName, false);
}

TRef<TImage> LoadImageFromFile(const std::u16string& fileName) {
  try {
    TRef<TStream> stream = ReadFile(fileName);
    if (!stream) return nullptr;
    return LoadImage(stream.detach(), fileName, true);
  } catch (const std::exception&) {
    return nullptr;
  }
}

int32_t GetMipLevelForSize(TSize size, int32_t wantedWidth, int32_t wantedHeight) {
  KAV_ASSERT(wantedWidth >= 1 && wantedHeight >= 1, "GetMipLevelForSize - Invalid Size");
  // Example: for 1000 x 800 wanted as 300 x 300, the loop halves to 500 x 400 (level 0), then to
  // 250 x 200 (level 1), where 250 fails. It returns 1, the level of 500 x 400. Starting at -1
  // makes level name the last size that still exceeded.
  int32_t level = -1;
  int64_t w = size.cx, h = size.cy;
  while (wantedWidth < w && wantedHeight < h) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++level;
  }
  return level < 0 ? 0 : level;
}

// ---- image from bitmap ---------------------------------------------------------------------------

namespace {
TImageFromBitmapHook gImageFromBitmap = nullptr;
}  // namespace

// Installs the hook and returns the one it replaces.
TImageFromBitmapHook SetImageFromBitmapHook(TImageFromBitmapHook hook) { return std::exchange(gImageFromBitmap, hook); }

TRef<TImage> ImageFromBitmap(TBitmap* bitmap, bool owns, const std::u16string& name) {
  KAV_ASSERT(gImageFromBitmap, "ImageFromBitmap not Assigned");
  return gImageFromBitmap(bitmap, owns, name);
}
