// Bitmap stores, images and the image-loader registry.
//
// TBitmapStore holds the mip levels of one picture (level 0 the picture, each further level
// half the size of the one before, rounding up), each level cached in every pixel format and
// bitmap class somebody asked for. GetMipLevel runs under the store's re-entrant lock, so a
// decoding thread and the drawing thread may ask one store at once; bitmaps it hands out stay
// owned by the store (callers never release them) and live as long as the store, with one
// exception:
//
// Levels let go. A store whose source can make a level again (CanMakeLevelAgain: the JPEG
// store's levels 1 to 3) may let that level go once a texture holds all of its pixels
// (LetGoLevel, called by the texture). The level is made again from the source when it is
// next asked for. So that nobody is left with a freed bitmap:
//   - a level 0 is never let go; everything that asks for level 0 (GetBitmap) keeps the
//     promise above;
//   - whoever keeps a level of 1 or more beyond the call that asked for it, or uses it on a
//     thread other than the drawing thread, takes a reference with HoldMipLevel, which is taken
//     under the store's lock; LetGoLevel drops only the store's own reference under the same
//     lock, so a held level lives on until its last holder lets it go;
//   - a raw pointer from GetMipLevel to a level of 1 or more is good only on the drawing thread
//     while the texture lock is held (the lock the texture lets go under), or while the store's
//     lock is held (a level made from the one above).
//
// TImage is a light reference-counted handle over a store (held reference); slide objects,
// textures and controls keep images, and the store goes with its last image.
//
// Loaders turn a stream into a store and register by file extension; LoadImageStore walks
// them in registration order. Loader contract:
//   - called with the stream at the picture's start; returns a store or null;
//   - on null it has restored the stream position and taken nothing; a loader that raises has
//     taken nothing either (LoadImageStore releases a handed-over stream and re-raises);
//   - on success, when ownsStream is set, it has taken the caller's stream reference (keeping
//     it in the store for lazy decoding, or releasing it);
//   - it passes hookFactory and hookData on to TSysBitmapStore's constructor (or ignores both
//     when it makes no system store).
// Loaders are registered at start-up before other threads run.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/oxLists.h"

class TStream;
class TSysBitmapStore;

struct TImageParams {
  std::u16string Name;
  int32_t Width = 0;
  int32_t Height = 0;
  TCommonPixelFormat* PixelFormat = nullptr;
};

// What a level load answers: the bitmap (one reference, held by the store from then on unless
// Owned is false, when it belongs to somebody else who keeps it alive), and its level.
struct TLevelRecord {
  TBitmap* Bitmap = nullptr;
  bool Owned = false;
  int32_t Level = 0;
};

struct TLevelCache {
  std::vector<TBitmap*> Bitmaps;
  bool Borrowed = false;  // Bitmaps[0] is owned elsewhere
  bool LetGo = false;     // let go to a texture, not made again since
};

class TBitmapStore : public TRefObject {
 public:
  TBitmapStore() = default;

  // The level in the format (null: as loaded) and class (null: any); see the file comment.
  // Assertions: a level that cannot be loaded ("\"<class>.GetMipLevel(<n>)\" Not Assigned"), a
  // load that answers another level ("Incorrect MipLevelIndex"), no copy for the wanted format
  // and class ("Invalid Combination Of Bitmap Parameters").
  TBitmap* GetMipLevel(int32_t index, TCommonPixelFormat* format, const TBitmapClass* cls);
  // GetMipLevel with a reference of the caller's own, taken under the store's lock.
  TRef<TBitmap> HoldMipLevel(int32_t index, TCommonPixelFormat* format, const TBitmapClass* cls);
  // Whether the source can make the level again once it was let go (never level 0).
  virtual bool CanMakeLevelAgain(int32_t) const { return false; }
  // A texture holds every pixel of the bitmap, a level the store handed out: the store lets its
  // reference go when the level can be made again and the bitmap is the level's only copy. True
  // when the store holds no reference to the bitmap afterwards (so the caller may let its own go
  // and ask for the level again when it needs the pixels); false, with nothing changed, when
  // the store keeps it or its lock is busy (a decode under way: asked again later).
  bool LetGoLevel(int32_t index, TBitmap* bitmap);
  // Whether the level was let go and not made again since (a decode ahead of a texture that
  // exists already would be wasted); ForgetLetGo clears the marks when the textures go.
  bool LevelLetGo(int32_t index);
  void ForgetLetGo();
  // The attached objects (textures, profiles), created on first use; released with the store.
  TList* GetTags();
  // The picture's name, level-0 size and format; empty in this base.
  virtual TImageParams ImageParams() const { return {}; }

  // Given to every bitmap the store makes or hands out.
  TProgressCallback OnProgress;

 protected:
  void Dispose() override;
  // Slot 1: loads a level; leaves level.Bitmap null when it cannot.
  virtual void LoadLevel(int32_t index, TCommonPixelFormat* format, TLevelRecord& level, const TBitmapClass* cls) = 0;
  // Slot 2: the bitmap when it serves (class, format), else null.
  virtual TBitmap* Match(TBitmap* bitmap, const TBitmapClass* cls, TCommonPixelFormat* format);

  std::recursive_mutex lock_;

 private:
  std::vector<TLevelCache> levels_;
  TList* tags_ = nullptr;
};

class TImage : public TRefObject {
 public:
  // Asserts a store; takes a reference of its own on it.
  explicit TImage(TBitmapStore* store);

  // Slot 1: a new image over the same store.
  virtual TRef<TImage> Clone();
  // Level 0 as loaded.
  TBitmap* GetBitmap();
  TList* GetTags();
  TBitmapStore* Store() const { return store_; }

  TImageParams Params;

 protected:
  void Dispose() override;

 private:
  TBitmapStore* store_;
  TList* tags_ = nullptr;
};

// ---- post-load hooks ---------------------------------------------------------------------------

// May replace a freshly loaded level's bitmap (releasing the old one when the record owned it).
using TPostLoadHook = void (*)(TSysBitmapStore* store, TLevelRecord& level);
// Called by TSysBitmapStore's constructor with the store's parameters, which it may change (a
// quarter turn swaps width and height); its answer becomes the store's post-load hook.
using TPostLoadHookFactory = TPostLoadHook (*)(void* data, TImageParams& params);

// ---- loaders -----------------------------------------------------------------------------------

using TImageLoader = TRef<TBitmapStore> (*)(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                            TPostLoadHookFactory hookFactory, void* hookData);

// Appends a loader for the extensions (normalised: leading characters below 33 and one "*"
// skipped, "." put in front when missing).
void RegisterImageLoader(TImageLoader loader, const std::vector<std::u16string>& extensions);
// Removes every registration of the loader (finalisation of the unit that registered it).
void UnregisterImageLoader(TImageLoader loader);
// Removes every loader (finalisation, tests).
void ClearImageLoaders();

// The store of the first loader that reads the stream, with the colour profile found for it in
// its tags; null when every loader declines (the stream is then released once more when
// ownsStream was set). An empty file name offers the stream to every loader; a ".bmp" name
// whose stream starts with the PNG signature goes to the ".png" loaders. A loader's exception
// (a header its library refuses) passes to the caller, the owned stream released. Without
// withProfile no colour profile is looked for (a profile's own lookup table loads so).
TRef<TBitmapStore> LoadImageStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                  TPostLoadHookFactory hookFactory = nullptr, void* hookData = nullptr,
                                  bool withProfile = true);
TRef<TImage> LoadImage(TStream* stream, const std::u16string& fileName, bool ownsStream);
TRef<TImage> LoadImageFromStream(TStream* stream, const std::u16string& fileName);
// Opens the file through the stream layer's file hook; any exception while loading gives null.
TRef<TImage> LoadImageFromFile(const std::u16string& fileName);

// The smallest level whose width and height both still exceed the wanted ones (0 when level 0
// does not); asserts wanted sizes of at least 1.
int32_t GetMipLevelForSize(TSize size, int32_t wantedWidth, int32_t wantedHeight);

// ---- image from bitmap ---------------------------------------------------------------------------

// Wraps a bitmap as an image (null for null). With owns the caller's reference goes with it.
using TImageFromBitmapHook = TRef<TImage> (*)(TBitmap* bitmap, bool owns, const std::u16string& name);
TImageFromBitmapHook SetImageFromBitmapHook(TImageFromBitmapHook hook);
// Calls the hook installed by InitSysImage (SysImage.h); asserts one is installed.
TRef<TImage> ImageFromBitmap(TBitmap* bitmap, bool owns, const std::u16string& name);
