// A pool of render-target textures of one power-of-two size, so that the off-screen buffers of
// transitions and effects are made once and handed out again.
//
// Ownership: the pool keeps its own reference to every texture it made. A texture is in use
// (Manager set, held by its user) or pooled (Manager nil, on the free list). A texture that only
// the pool still references is back: Acquire collects such textures before it hands one out, so
// dropping the last user reference gives a texture back as surely as GiveBack. A texture's
// clean-up therefore only ever runs once nobody, the pool included, holds it: nothing is revived.
//
// Changing the pool size or freeing the manager frees the pooled textures and lets go of the
// ones in use: their Manager becomes nil and they are freed when their user drops them, never
// given back to a pool of another size or to a freed pool.
//
// Device loss releases the device textures of pooled and used textures alike (the screen does
// it); Acquire and drawing make them again. Used on the thread that owns the device.
#pragma once

#include <cstdint>
#include <vector>

#include "RoViz/3DBasics/Dev3DApp2.h"

class TRenderTargetManager;

// The pool size before the first SetSize: the program's default picture size, rounded up.
inline constexpr int32_t kDefaultRenderTargetWidth = 1024;
inline constexpr int32_t kDefaultRenderTargetHeight = 1024;

class TRenderTargetTexture : public TCustomTexture {
  using Parent = TCustomTexture;

 public:
  // Kind 2 (with alpha, premultiplied) when alpha is set, else kind 1; size width x height.
  TRenderTargetTexture(T3DScreen* screen, bool alpha, int32_t width, int32_t height);

  // Slots 3 and 4: nothing; the content comes from drawing.
  void FillLevel0(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) override;
  void Upload() override;
  // Slot 5: also clears FirstDrawn.
  void Release() override;

  // The pool it is in use from; nil while pooled or when it belongs to no pool.
  TRenderTargetManager* Manager = nullptr;
  // Its device texture was drawn into ahead of use (set by whoever did that), so its memory is
  // written once; cleared with the device texture.
  bool FirstDrawn = false;
};

class TRenderTargetManager : public TRefObject {
  using Parent = TRefObject;

 public:
  // alpha: textures of kind 2 (premultiplied alpha) instead of kind 1.
  explicit TRenderTargetManager(bool alpha);

  // Rounds both sides up to powers of two; a size that differs from the pool's empties it.
  void SetSize(int32_t width, int32_t height);
  // A texture of the pool size on the screen, its device texture made when the screen is ready.
  // The caller's reference.
  TRef<TRenderTargetTexture> Acquire(T3DScreen* screen);
  // Puts the texture back on the free list (asserts its size and kind match the pool). The
  // caller's own reference stays the caller's.
  void GiveBack(TRenderTargetTexture* texture);
  // Frees every pooled texture.
  void Clear();
  // Readies the `count` textures the next Acquire calls hand out (textures in use do not count):
  // pooled, with their device textures, whose storage is made with them. Makes at most one device
  // texture per call, so that a caller once a frame spreads the cost of a new pool over frames.
  // Answers whether all `count` were ready already (a call that made one answers false). Every
  // texture stays pooled.
  bool Prepare(T3DScreen* screen, int32_t count);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Alpha() const { return alpha_; }
  // Pooled textures (tests and diagnostics).
  int32_t FreeCount() const { return int32_t(free_.size()); }

 protected:
  void Dispose() override;

 private:
  // Gives back every texture in use that only the pool still references.
  void Collect();
  // Frees the pooled textures and lets go of the ones in use.
  void Empty();

  std::vector<TRenderTargetTexture*> free_;      // pooled, in the order given back
  std::vector<TRef<TRenderTargetTexture>> made_;  // every texture the pool holds
  int32_t width_ = kDefaultRenderTargetWidth;
  int32_t height_ = kDefaultRenderTargetHeight;
  bool alpha_;
};

// The next power of two at or above size (1 for sizes below 1).
int32_t RoundUpToPowerOfTwo(int32_t size);
