// Drawing services over direct bitmaps for the frame-control toolkit, and TImageAnimator, which
// cross-fades two positioned images into one result image.
//
// Tiling uses the grid of DrawImageTiled (ForEachTile, SysBitmapUtils.h). An image of zero
// width or height tiles and frames nothing and takes no room in an animation.
//
// Channel arithmetic: a product that may be negative is divided toward zero ("div 256").
// Rectangles exclude their right and bottom edges.
#pragma once

#include <cstdint>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"

// Blends a 32-bit source onto a 24-bit destination: each channel d += (s - d) x a div 256.
// The rectangle is the destination's; clipped like a copy.
void AlphaBlendDirect32To24(TDirectBitmap* dest, TDirectBitmap* source, const TRect& rect, TPoint sourcePoint);
// Tiles level 0 of the image over the rectangle on a grid of the image's size anchored at
// origin: blended when the image is "A8R8G8B8" and the destination "R8G8B8", else copied in the
// destination's format.
void DrawImageTiledDirect(TDirectBitmap* dest, const TRect& rect, TImage* image, TPoint origin);
// Tiles the image along the four one-pixel edges of the rectangle, each clipped to clip.
void DrawImageFrameDirect(TDirectBitmap* dest, const TRect& rect, TImage* image, const TRect& clip);
// Fills the part of (left, top, right, bottom) inside clip; nothing when it is empty.
void FillRectClipped(TDirectBitmap* bitmap, int32_t left, int32_t top, const TRect& clip, TColor32 color,
                     int32_t bottom, int32_t right);
// The left column and the top row in the first colour, then the right column and the bottom
// row in the second, each clipped.
void DrawFrame3D(TDirectBitmap* bitmap, const TRect& rect, TColor32 topLeft, const TRect& clip, TColor32 bottomRight);
// False outside (0, 0, width, height); inside, true without alpha, else alpha above 0.
bool ImageHitTest(TImage* image, int32_t x, int32_t y);

class TImageAnimator : public TRefObject {
 public:
  TImageAnimator() = default;

  // Index 0 or 1 (else the assertion "TImageAnimator.SetImage: Index must be in [0,1]").
  // The slot is cleared first; the image itself is kept only with keepImage.
  void SetImage(int32_t index, TImage* image, bool keepImage, TPoint offset);
  // Renders the cross-fade; both slots must be set ("TImageAnimator.SetPhase: Images not Set").
  // NaN, and infinity with back-and-forth, render phase 0.
  void SetPhase(float phase);
  // A copy of the result, owned by the new image; null before the first SetPhase or when both
  // images are empty.
  TRef<TImage> GetResultImage();

  // The phase as rendered after shaping by the two flags (exposed for tests).
  float ShapePhase(float phase) const;

  bool Eased = false;
  bool BackAndForth = false;
  TPoint ResultOrigin{};
  TDirectBitmap* ResultBitmap() const { return result_.get(); }
  TImage* ResultImage() const { return resultImage_.get(); }

 protected:
  void Dispose() override;

 private:
  struct TSlot {
    bool Set = false;
    TRef<TImage> Image;           // only when asked to keep it
    TRef<TDirectBitmap> Bitmap;   // null for an empty image
    bool OwnsBitmap = false;      // a copy of ours (an image without alpha)
    TPoint Offset{};
  };
  void ClearSlot(TSlot& slot);
  void AddWeighted(const TSlot& slot, int32_t weight);

  TSlot slots_[2];
  TRef<TDirectBitmap> result_;
  TRef<TImage> resultImage_;
};
