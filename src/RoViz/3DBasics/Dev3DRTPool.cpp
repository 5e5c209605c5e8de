/*
 * Implements the render-target pool: made_ holds one reference to every texture, free_ lists the
 * pooled ones, and a set Manager marks a texture in use. Acquire and Prepare first run Collect,
 * which takes back textures only the pool still references, then hand out or ready pooled ones.
 * GiveBack returns one directly. SetSize, Clear and Dispose drop textures from made_.
 */
#include "RoViz/3DBasics/Dev3DRTPool.h"

#include <algorithm>

#include "RoViz/Win32/SysAssert.h"

// Doubles up to 2^30 so p cannot overflow: 600 gives 1024, 0 or negatives give 1, and anything
// above 2^30 gives 2^30.
int32_t RoundUpToPowerOfTwo(int32_t size) {
  int32_t p = 1;
  while (p < size && p < (1 << 30)) p <<= 1;
  return p;
}

// ---- TRenderTargetTexture ----------------------------------------------------------------------

TRenderTargetTexture::TRenderTargetTexture(T3DScreen* screen, bool alpha, int32_t width, int32_t height)
    : TCustomTexture(screen) {
  Kind = alpha ? kTextureKindTargetAlpha : kTextureKindTarget;
  DeviceFlag = alpha;
  SetSize(width, height);
}

void TRenderTargetTexture::FillLevel0(uint8_t*, int32_t, int32_t, int32_t) {}
void TRenderTargetTexture::Upload() {}

void TRenderTargetTexture::Release() {
  FirstDrawn = false;
  Parent::Release();
}

// ---- TRenderTargetManager ----------------------------------------------------------------------

TRenderTargetManager::TRenderTargetManager(bool alpha) : alpha_(alpha) {}

void TRenderTargetManager::Dispose() {
  Empty();
  Parent::Dispose();
}

void TRenderTargetManager::SetSize(int32_t width, int32_t height) {
  const int32_t w = RoundUpToPowerOfTwo(width), h = RoundUpToPowerOfTwo(height);
  // SetSize(800, 600) keeps the default 1024 x 1024 pool; SetSize(1100, 600) rounds to 2048 x 1024
  // and empties it.
  if (w != width_ || h != height_) Empty();
  width_ = w;
  height_ = h;
}

void TRenderTargetManager::Collect() {
  for (const TRef<TRenderTargetTexture>& t : made_)
    if (t->Manager == this && t->RefCount() == 1) {
      t->Manager = nullptr;
      free_.push_back(t.get());
    }
}

TRef<TRenderTargetTexture> TRenderTargetManager::Acquire(T3DScreen* screen) {
  Collect();
  TRef<TRenderTargetTexture> texture;
  if (!free_.empty()) {
    texture = TRef<TRenderTargetTexture>::Share(free_.back());
    free_.pop_back();
  } else {
    texture = MakeRef<TRenderTargetTexture>(screen, alpha_, width_, height_);
    made_.push_back(texture);
  }
  texture->Manager = this;
  texture->CreateDeviceTexture();
  return texture;
}

bool TRenderTargetManager::Prepare(T3DScreen* screen, int32_t count) {
  Collect();
  while (int32_t(free_.size()) < count) {
    auto texture = MakeRef<TRenderTargetTexture>(screen, alpha_, width_, height_);
    made_.push_back(texture);
    free_.push_back(texture.get());
  }
  // Acquire hands out the end of the free list first.
  for (size_t i = free_.size() - size_t(std::max(count, 0)); i < free_.size(); ++i) {
    TRenderTargetTexture* t = free_[i];
    if (t->DeviceTexture) continue;
    t->CreateDeviceTexture();
    return false;
  }
  return true;
}

void TRenderTargetManager::GiveBack(TRenderTargetTexture* texture) {
  KAV_ASSERT(texture && texture->Width == width_ && texture->Height == height_ &&
                 bool(texture->DeviceFlag) == alpha_,
             "TRenderTargetManager.GiveBack - Texture does not fit the pool");
  if (std::find(free_.begin(), free_.end(), texture) != free_.end()) return;
  const bool ours = std::any_of(made_.begin(), made_.end(), [&](const auto& t) { return t.get() == texture; });
  // Adopts a texture it never made by taking its own reference.
  if (!ours) made_.push_back(TRef<TRenderTargetTexture>::Share(texture));
  texture->Manager = nullptr;
  free_.push_back(texture);
}

void TRenderTargetManager::Clear() {
  Collect();
  for (TRenderTargetTexture* t : free_)
    made_.erase(std::find_if(made_.begin(), made_.end(), [&](const auto& m) { return m.get() == t; }));
  free_.clear();
}

void TRenderTargetManager::Empty() {
  free_.clear();
  for (const TRef<TRenderTargetTexture>& t : made_) t->Manager = nullptr;
  made_.clear();
}
