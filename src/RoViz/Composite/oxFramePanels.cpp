/*
 * Provides two frame controls. The panel fills its area with a brush and draws one laid-out text
 * element. The image draws a bitmap either plainly or through a six-value matrix, uses a
 * half-transparent copy when disabled, and hit-tests by pixel alpha. Panel text layout is redone
 * on text, font, alignment and size changes and is kept as element_ plus textPosition_ until the
 * next change. The hooks installed by InitFramePanels make either control on a new child frame of
 * a parent and run AfterConstruction.
 */
#include "RoViz/Composite/oxFramePanels.h"

#include <algorithm>
#include <cmath>
#include <vector>

// ---- panel ------------------------------------------------------------------------------------

TFramePanel::TFramePanel(TDrawFrame* frame, TControlStyles* styles)
    : TFrameControl(frame), styles_(TRef<TControlStyles>::Share(styles ? styles : GlobalControlStyles())) {}

void TFramePanel::Dispose() {
  element_ = nullptr;
  brush_ = nullptr;
  styles_ = nullptr;
  TFrameControl::Dispose();
}

void TFramePanel::Paint(TDrawSurface* surface) {
  if (brush_) brush_->Fill(surface, TRect{0, 0, width_, height_});
  if (element_)
    surface->DrawText(element_.get(), TRect{0, 0, width_, height_}, textPosition_.x, textPosition_.y);
}

// With AutoClip, the frame is clipped to the panel's own area at every resize; text is only laid
// out again when there is text.
void TFramePanel::Resized() {
  if (AutoClip && GetFrame()) GetFrame()->SetClipRect(TRect{0, 0, width_, height_});
  if (!text_.empty()) LayoutText();
  TFrameControl::Resized();
}

// kMouseNone makes the panel answer 0 to every hit test.
int32_t TFramePanel::HitTest(TFrameMouseData* mouse) {
  if (MouseMode == kMouseNone) return 0;
  return TFrameControl::HitTest(mouse);
}

// A click fires on the press of button 1, and only when the mouse is not captured.
void TFramePanel::MouseEvent(TFrameMouseData* mouse) {
  TFrameControl::MouseEvent(mouse);
  if (MouseMode == kMouseClickOnPress && mouse->Action == TFrameMouseData::kDown && mouse->Button == 1 &&
      !mouse->Captured)
    Click();
}

void TFramePanel::SetBrush(TFrameBrush* brush) {
  if (brush_.get() == brush) return;
  brush_ = TRef<TFrameBrush>::Share(brush);
  InvalidateAll();
}

void TFramePanel::SetText(const std::u16string& text) {
  if (text == text_) return;
  text_ = text;
  LayoutText();
  InvalidateAll();
}

// A nil font returns the panel to the inherited font. Children are notified in both cases, since
// they may take their font from this panel.
void TFramePanel::SetOwnFont(const TFrameFontInfo* font) {
  hasOwnFont_ = font != nullptr;
  if (font) ownFont_ = *font;
  LayoutText();
  InvalidateAll();
  NotifyFontChangedChildren(this);
}

void TFramePanel::GetFont(TFrameFontInfo& out) {
  if (hasOwnFont_)
    out = ownFont_;
  else
    TFrameControl::GetFont(out);
}

// A panel with its own font keeps its layout when the parent's font changes.
void TFramePanel::ParentFontChanged(bool& descend) {
  TFrameControl::ParentFontChanged(descend);
  if (hasOwnFont_) return;
  LayoutText();
  InvalidateAll();
}

void TFramePanel::EnabledChanged() {
  TFrameControl::EnabledChanged();
  NotifyFontChangedChildren(this);
}

void TFramePanel::SetAlignment(uint8_t alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  LayoutText();
  InvalidateAll();
}

// The old element is dropped first, so empty text or a missing frame leaves nothing to draw. x
// follows the alignment: for a width of 100 and text 40 wide, centred gives 30 and right gives 60.
// Text 120 wide would give -10, which is clamped to 0. y centres the font height, for example (30
// - 14) / 2 = 8, and is not clamped.
void TFramePanel::LayoutText() {
  element_ = nullptr;
  textPosition_ = TPoint{0, 0};
  if (text_.empty() || !GetFrame()) return;
  TFrameFontInfo font;
  GetFont(font);
  element_ = GetFrame()->CreateTextElement(font, text_);
  if (!element_) return;
  TTextFontMetrics metrics;
  element_->GetFontMetrics(metrics);
  const int32_t textWidth = element_->GetWidth();
  int32_t x = alignment_ == kAlignLeft ? 0 : alignment_ == kAlignRight ? width_ - textWidth : (width_ - textWidth) / 2;
  textPosition_ = TPoint{std::max(x, 0), (height_ - metrics.Height) / 2};
}

// ---- image ------------------------------------------------------------------------------------

TFrameImage::TFrameImage(TDrawFrame* frame) : TFrameControl(frame) {}

void TFrameImage::Dispose() {
  bitmap_ = nullptr;
  disabled_ = nullptr;
  TFrameControl::Dispose();
}

// Setting the same bitmap again only updates the owned flag and keeps the cached disabled copy; a
// different bitmap drops that copy.
void TFrameImage::SetBitmap(TBitmap* bitmap, bool owned) {
  if (bitmap == bitmap_.get()) {
    owned_ = owned;
    return;
  }
  bitmap_ = TRef<TBitmap>::Share(bitmap);
  owned_ = owned;
  disabled_ = nullptr;
  InvalidateAll();
}

// The area is invalidated under both the old and the new colour.
void TFrameImage::SetBackground(TFrameColor color) {
  if (color == background_) return;
  InvalidateAll();
  background_ = color;
  InvalidateAll();
}

void TFrameImage::SetTransform(const double matrix[6]) {
  std::copy(matrix, matrix + 6, transform_);
  InvalidateAll();
}

// The copy is cached in disabled_. It is nil for an empty bitmap or a depth other than 3 or 4
// bytes, and it always has 4 bytes per pixel. A premultiplied pixel (200,100,50,200) becomes
// (100,50,25,100); a straight one keeps its colours and halves only its alpha.
TBitmap* TFrameImage::DisabledBitmap() {
  if (disabled_ || !bitmap_ || bitmap_->Width < 1 || bitmap_->Height < 1) return disabled_.get();
  const int32_t bytes = bitmap_->BytesPerPixel();
  if (bytes != 3 && bytes != 4) return nullptr;
  // Three-byte pictures are opaque: their copy gains an alpha byte of 128.
  const bool premultiplied = bitmap_->PixelFormat->Premultiplied;
  auto copy = MakeRef<TDirectBitmap>(bitmap_->Width, bitmap_->Height,
                                     bytes == 4 ? bitmap_->PixelFormat : PixelFormatA8R8G8B8());
  std::vector<uint8_t> line(static_cast<size_t>(bitmap_->Width) * static_cast<size_t>(bytes));
  for (int32_t y = 0; y < bitmap_->Height; ++y) {
    bitmap_->GetPixels(line.data(), static_cast<int32_t>(line.size()) - 1, bitmap_->Width, y, 0, 0);
    uint8_t* out = copy->Row(y);
    for (int32_t x = 0; x < bitmap_->Width; ++x, out += 4) {
      const uint8_t* in = line.data() + static_cast<size_t>(x) * static_cast<size_t>(bytes);
      if (bytes == 3) {
        out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 128;
      } else if (premultiplied) {  // colour channels scale with the alpha
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(in[i] / 2);
      } else {
        out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = static_cast<uint8_t>(in[3] / 2);
      }
    }
  }
  // Ownership passes from the typed reference to disabled_.
  disabled_ = TRef<TBitmap>(copy.detach());
  return disabled_.get();
}

void TFrameImage::Paint(TDrawSurface* surface) {
  const TRect area{0, 0, width_, height_};
  // The background is filled only when its top byte, the alpha, is non-zero.
  if ((background_ >> 24) != 0) surface->FillRect(area, background_);
  if (DrawMode == kDrawNothing || !bitmap_) return;
  TBitmap* shown = IsEnabled() ? bitmap_.get() : DisabledBitmap();
  if (!shown) return;
  if (DrawMode == kDrawTransformed)
    surface->DrawImageTransformed(shown, area, transform_);
  else
    surface->DrawImage(shown, area, 0, 0);
}

// Answers -1 for a point outside the bitmap or an unsupported depth. Three-byte bitmaps count as
// opaque (255); four-byte ones answer their fourth byte.
int32_t TFrameImage::PixelAlpha(TBitmap* bitmap, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height) return -1;
  const int32_t bytes = bitmap->BytesPerPixel();
  if (bytes == 3) return 255;
  if (bytes != 4) return -1;
  uint8_t pixel[4];
  bitmap->GetPixels(pixel, 3, 1, y, x, 0);
  return pixel[3];
}

// A background whose alpha reaches HitThreshold hits everywhere inside the control. Otherwise the
// bitmap pixel under the point must have an alpha of at least HitThreshold.
int32_t TFrameImage::PointInside(int32_t x, int32_t y) {
  if (!TFrameControl::PointInside(x, y)) return 0;
  if (static_cast<int32_t>(background_ >> 24) >= HitThreshold) return 1;
  if (DrawMode == kDrawNothing || !bitmap_) return 0;
  int32_t bx = x, by = y;
  if (DrawMode == kDrawTransformed) {
    // The pixel that the transform puts under the point's centre.
    const double* m = transform_;
    // The matrix is inverted, and a zero or non-finite determinant counts as a miss. With
    // {2,0,0,2,10,10} and the point (13,13): px = py = 3.5, det = 4, sx = sy = 7 / 4 = 1.75, so
    // pixel (1,1) is tested.
    const double det = m[0] * m[3] - m[1] * m[2];
    if (!std::isfinite(det) || det == 0) return 0;
    const double px = x + 0.5 - m[4], py = y + 0.5 - m[5];
    const double sx = (m[3] * px - m[2] * py) / det, sy = (m[0] * py - m[1] * px) / det;
    // The negated test also rejects NaN coordinates.
    if (!(sx >= 0 && sy >= 0 && sx < bitmap_->Width && sy < bitmap_->Height)) return 0;
    bx = static_cast<int32_t>(sx), by = static_cast<int32_t>(sy);
  }
  TBitmap* shown = IsEnabled() ? bitmap_.get() : DisabledBitmap();
  if (!shown) return 0;
  return PixelAlpha(shown, bx, by) >= HitThreshold ? 1 : 0;
}

// ---- hooks ------------------------------------------------------------------------------------

namespace {
// Each control gets a fresh child frame from the parent and is returned after AfterConstruction
// has run.
TFramePanel* NewFramePanel(TFrameControl* parent, TControlStyles* styles) {
  auto* panel = new TFramePanel(parent->CreateChildFrame(), styles);
  panel->AfterConstruction();
  return panel;
}
TFrameImage* NewFrameImage(TFrameControl* parent) {
  auto* image = new TFrameImage(parent->CreateChildFrame());
  image->AfterConstruction();
  return image;
}
}  // namespace

TAllocFramePanelHook AllocFramePanel = nullptr;
TAllocFrameImageHook AllocFrameImage = nullptr;

void InitFramePanels() {
  AllocFramePanel = &NewFramePanel;
  AllocFrameImage = &NewFrameImage;
}
