/*
 * Draws images into direct bitmaps by tiling, one-pixel frames and clipped fills, hit-tests a
 * pixel's alpha, and cross-fades two offset images in TImageAnimator. The animator needs SetImage
 * for both slots before SetPhase. Each slot holds a 32-bit A8R8G8B8 bitmap, borrowed from the
 * image's store when the image has alpha and copied otherwise. SetPhase sizes result_ to the union
 * of the slot rectangles, clears it, adds each slot's bytes weighted by the shaped phase, and then
 * wraps result_ in resultImage_ without handing it over. GetResultImage instead returns an
 * independent copy.
 */
#include "RoViz/Graphics/oxImageAnimator.h"

#include <algorithm>
#include <cmath>

#include "RoViz/Graphics/SysBitmapUtils.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/SysAssert.h"

namespace {

// Null, or any side under 1, counts as empty: the drawing calls below draw nothing for it and the
// animator keeps no bitmap for it.
bool IsEmptyImage(TImage* image) { return !image || image->Params.Width < 1 || image->Params.Height < 1; }

TDirectBitmap* DirectLevel0(TImage* image, TCommonPixelFormat* format) {
  return static_cast<TDirectBitmap*>(image->Store()->GetMipLevel(0, format, &TDirectBitmap::Class));
}

// The result may come out inverted (right left of left); callers test it with IsEmpty, which
// treats that as empty.
TRect Intersect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

void AlphaBlendDirect32To24(TDirectBitmap* dest, TDirectBitmap* source, const TRect& rect, TPoint sourcePoint) {
  if (!dest || !source) return;
  KAV_ASSERT(dest->BytesPerPixel() == 3 && source->BytesPerPixel() == 4, "Assertion failure");
  int32_t dx = rect.left, dy = rect.top, w = rect.right - rect.left, h = rect.bottom - rect.top;
  int32_t sx = sourcePoint.x, sy = sourcePoint.y;
  // ClipCopyRect trims the destination rectangle and moves the source point with it so both stay
  // inside their bitmaps; false means nothing is left to blend.
  if (!ClipCopyRect(dx, dy, w, h, sx, sy, dest->Width, dest->Height, source->Width, source->Height)) return;
  for (int32_t row = 0; row < h; ++row) {
    uint8_t* d = dest->Row(dy + row) + dx * 3;
    const uint8_t* s = source->Row(sy + row) + sx * 4;
    for (int32_t i = 0; i < w; ++i, d += 3, s += 4) {
      const int32_t a = s[3];
      // Integer division truncates toward zero, so alpha 255 does not fully replace: d=0, s=255
      // gives 255*255/256 = 254; d=200, s=0, a=128 gives 200 + (-25600/256) = 100.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(d[c] + (s[c] - d[c]) * a / 256);
    }
  }
}

void DrawImageTiledDirect(TDirectBitmap* dest, const TRect& rect, TImage* image, TPoint origin) {
  if (!dest || IsEmptyImage(image)) return;
  TRect area = rect;
  if (!ClipRectToSize(area, dest->Width, dest->Height)) return;
  // Only the 32-to-24 pairing blends; otherwise the level is fetched in the destination's own
  // format so CopyPixels moves matching pixels.
  const bool blend = image->Params.PixelFormat == PixelFormatA8R8G8B8() && dest->PixelFormat == PixelFormatR8G8B8();
  TDirectBitmap* level = DirectLevel0(image, blend ? PixelFormatA8R8G8B8() : dest->PixelFormat);
  // ForEachTile hands over each cell of the grid anchored at origin together with the point inside
  // the level where that cell starts.
  ForEachTile(area, origin, level->Width, level->Height, [&](const TRect& cell, TPoint at) {
    if (blend) AlphaBlendDirect32To24(dest, level, cell, at);
    else dest->CopyPixels(cell, level, at);
  });
}

void DrawImageFrameDirect(TDirectBitmap* dest, const TRect& rect, TImage* image, const TRect& clip) {
  if (IsEmpty(rect)) return;
  // The top row spans the full width and the side columns overlap it at the corners; the bottom
  // row stops one pixel short at each end, so no bottom corner is drawn twice.
  const TRect edges[4] = {
      {rect.left, rect.top, rect.right, rect.top + 1},                // top row
      {rect.left, rect.top, rect.left + 1, rect.bottom},              // left column
      {rect.right - 1, rect.top, rect.right, rect.bottom},            // right column
      {rect.left + 1, rect.bottom - 1, rect.right - 1, rect.bottom},  // bottom row between the corners
  };
  for (const TRect& edge : edges) {
    const TRect part = Intersect(edge, clip);
    // All four edges anchor the grid at the frame's own top-left, so the pattern lines up around
    // the frame whatever the clip cuts off.
    if (!IsEmpty(part)) DrawImageTiledDirect(dest, part, image, TPoint{rect.left, rect.top});
  }
}

void FillRectClipped(TDirectBitmap* bitmap, int32_t left, int32_t top, const TRect& clip, TColor32 color,
                     int32_t bottom, int32_t right) {
  // The parameters arrive as left, top, …, bottom, right and are reordered here into the TRect's
  // left, top, right, bottom.
  const TRect part = Intersect(TRect{left, top, right, bottom}, clip);
  if (!IsEmpty(part)) bitmap->FillRect(part, color);
}

void DrawFrame3D(TDirectBitmap* bitmap, const TRect& rect, TColor32 topLeft, const TRect& clip, TColor32 bottomRight) {
  // The top-left colour goes first, so the later right column and bottom row overwrite the
  // top-right and bottom-left corner pixels with bottomRight.
  FillRectClipped(bitmap, rect.left, rect.top, clip, topLeft, rect.bottom, rect.left + 1);
  FillRectClipped(bitmap, rect.left, rect.top, clip, topLeft, rect.top + 1, rect.right);
  FillRectClipped(bitmap, rect.right - 1, rect.top, clip, bottomRight, rect.bottom, rect.right);
  FillRectClipped(bitmap, rect.left, rect.bottom - 1, clip, bottomRight, rect.bottom, rect.right);
}

bool ImageHitTest(TImage* image, int32_t x, int32_t y) {
  if (IsEmptyImage(image)) return false;
  if (x < 0 || y < 0 || x >= image->Params.Width || y >= image->Params.Height) return false;
  // Without a pixel format, or without alpha, every point inside the image counts as hit.
  if (!image->Params.PixelFormat || !image->Params.PixelFormat->HasAlpha) return true;
  TDirectBitmap* level = DirectLevel0(image, PixelFormatA8R8G8B8());
  // The fetched level can be smaller than Params declares; coordinates beyond it miss instead of
  // reading past the row.
  if (x >= level->Width || y >= level->Height) return false;
  // Byte 3 of each four-byte pixel is the alpha.
  return level->Row(y)[x * 4 + 3] > 0;
}

// ---- TImageAnimator ----

void TImageAnimator::Dispose() {
  // resultImage_ is reset ahead of result_ because it wraps that bitmap.
  ClearSlot(slots_[0]);
  ClearSlot(slots_[1]);
  resultImage_.reset();
  result_.reset();
  TRefObject::Dispose();
}

void TImageAnimator::ClearSlot(TSlot& slot) { slot = TSlot{}; }

void TImageAnimator::SetImage(int32_t index, TImage* image, bool keepImage, TPoint offset) {
  KAV_ASSERT(index == 0 || index == 1, "TImageAnimator.SetImage: Index must be in [0,1]");
  TSlot& slot = slots_[index];
  // Clearing first means a null image leaves the slot unset, so a later SetPhase asserts.
  ClearSlot(slot);
  if (!image) return;
  slot.Set = true;
  slot.Offset = offset;
  if (keepImage) slot.Image = TRef<TImage>::Share(image);
  // An empty image still marks the slot set but leaves Bitmap null, so it joins no cover rectangle
  // and adds nothing.
  if (IsEmptyImage(image)) return;
  if (image->Params.PixelFormat && image->Params.PixelFormat->HasAlpha) {
    // Borrowed from the store; the reference keeps it alive when the image is not kept.
    slot.Bitmap = TRef<TDirectBitmap>::Share(DirectLevel0(image, PixelFormatA8R8G8B8()));
  } else {
    // Without alpha the level is taken in its stored format and copied into an owned 32-bit
    // bitmap, so AddWeighted can always step four bytes per pixel.
    TBitmap* level = image->Store()->GetMipLevel(0, nullptr, nullptr);
    slot.Bitmap = MakeRef<TDirectBitmap>(level->Width, level->Height, PixelFormatA8R8G8B8());
    slot.Bitmap->CopyFrom(level);
    slot.OwnsBitmap = true;
  }
}

// Maps any phase into [0, 1]. BackAndForth folds the fractional part: 0.25 gives 0.5, 0.75 gives
// 0.5, 1.0 gives 0, 1.25 gives 0.5. Without it, values above 1 clamp to 1. Eased then bends the
// curve on a 256 scale: 0.25 gives q=64, 64*64/128 = 32, so 0.125; 0.75 gives 256 - 32 = 224, so
// 0.875.
float TImageAnimator::ShapePhase(float phase) const {
  float p = phase;
  if (std::isnan(p) || p < 0) p = 0;
  if (BackAndForth) {
    if (std::isinf(p)) p = 0;
    if (p >= 1) p -= std::floor(p);
    p = p < 0.5f ? 2 * p : 2 - 2 * p;
  } else if (p > 1) {
    p = 1;
  }
  if (Eased) {
    const float q = 256 * p;
    p = (q < 128 ? q * q / 128 : 256 - (256 - q) * (256 - q) / 128) / 256;
  }
  return p;
}

void TImageAnimator::AddWeighted(const TSlot& slot, int32_t weight) {
  // A weight below 1 adds nothing, which is how phase 0 or 1 draws only one slot.
  if (!slot.Bitmap || weight < 1) return;
  const TRect own{slot.Offset.x, slot.Offset.y, slot.Offset.x + slot.Bitmap->Width,
                  slot.Offset.y + slot.Bitmap->Height};
  // Only the overlap of the slot with result_ is added; the row and column indices subtract
  // ResultOrigin and the slot's Offset to reach each bitmap's local position.
  const TRect part = Intersect(own, TRect{ResultOrigin.x, ResultOrigin.y, ResultOrigin.x + result_->Width,
                                          ResultOrigin.y + result_->Height});
  if (IsEmpty(part)) return;
  const int32_t bytes = (part.right - part.left) * 4;
  for (int32_t y = part.top; y < part.bottom; ++y) {
    uint8_t* d = result_->Row(y - ResultOrigin.y) + (part.left - ResultOrigin.x) * 4;
    const uint8_t* s = slot.Bitmap->Row(y - slot.Offset.y) + (part.left - slot.Offset.x) * 4;
    // All four bytes, alpha included, are weighted. Because SetPhase passes weights summing to
    // 256, the sum stays within the larger source byte: 255 at weight 128 twice gives 127 + 127 =
    // 254.
    for (int32_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(d[i] + s[i] * weight / 256);
  }
}

void TImageAnimator::SetPhase(float phase) {
  KAV_ASSERT(slots_[0].Set && slots_[1].Set, "TImageAnimator.SetPhase: Images not Set");
  resultImage_.reset();  // it wraps the result bitmap, which may be made again below
  bool any = false;
  TRect cover{};
  // Cover becomes the union of every slot that has a bitmap: a 10x10 at (0,0) and a 4x4 at (8,8)
  // give (0,0,12,12).
  for (const TSlot& slot : slots_) {
    if (!slot.Bitmap) continue;
    const TRect r{slot.Offset.x, slot.Offset.y, slot.Offset.x + slot.Bitmap->Width,
                  slot.Offset.y + slot.Bitmap->Height};
    cover = any ? TRect{std::min(cover.left, r.left), std::min(cover.top, r.top), std::max(cover.right, r.right),
                        std::max(cover.bottom, r.bottom)}
                : r;
    any = true;
  }
  // When both images are empty there is no result, so GetResultImage answers null.
  if (!any) {
    result_.reset();
    return;
  }
  ResultOrigin = TPoint{cover.left, cover.top};
  const int32_t width = cover.right - cover.left, height = cover.bottom - cover.top;
  // result_ is reused and only cleared while its size matches; a new size replaces it.
  if (!result_ || result_->Width != width || result_->Height != height)
    result_ = MakeRef<TDirectBitmap>(width, height, PixelFormatA8R8G8B8());
  result_->FillRect(TRect{0, 0, width, height}, 0);
  // w1 is slot 1's share out of 256: a shaped phase of 0.3 gives round(76.8) = 77, leaving 179 for
  // slot 0.
  const auto w1 = static_cast<int32_t>(std::nearbyint(256 * ShapePhase(phase)));
  AddWeighted(slots_[0], 256 - w1);
  AddWeighted(slots_[1], w1);
  // false leaves result_ with the animator; the wrapper is dropped and rebuilt by each SetPhase.
  resultImage_ = ImageFromBitmap(result_.get(), false, u"");
}

TRef<TImage> TImageAnimator::GetResultImage() {
  if (!result_) return nullptr;
  // The copy is taken before handing over, so later SetPhase calls do not change the returned
  // image.
  auto copy = MakeRef<TDirectBitmap>(result_->Width, result_->Height, PixelFormatA8R8G8B8());
  copy->CopyFrom(result_.get());
  return ImageFromBitmap(copy.detach(), true, u"");
}
