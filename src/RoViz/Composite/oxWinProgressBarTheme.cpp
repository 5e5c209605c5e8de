/*
 * Draws the styled progress bar into bitmaps and hooks it into the progress-bar theme.
 * DrawThemedProgress clears the area, reads the chunk metrics and calls DrawBar. DrawBar paints
 * the background, then a continuous fill or a row of optionally tinted chunks over the filled
 * share of the content rectangle. 32-bit results then get RepairThemedAlpha, with DrawBar redrawn
 * on white. The drawer renders into its theme's growing scratch bitmap and copies the rows out.
 */
#include "RoViz/Composite/oxWinProgressBarTheme.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RoViz/Composite/oxWinButtonTheme.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/winThemeServices.h"

namespace {

constexpr int32_t kChunkSize = 2411, kChunkSpacing = 2412;
constexpr int32_t kBar = 1, kChunk = 3, kFill = 5, kTransparentBar = 11;

bool Themed() { return ThemeServices().ThemesEnabled(); }

TThemedElementDetails Progress(int32_t part, int32_t state) { return TThemedElementDetails{tcProgress, part, state}; }

TProgressBarTheme* AllocWinTheme(TControlStyles* styles) {
  auto* theme = new TWinProgressBarTheme(styles);  // the style set owns it
  theme->AfterConstruction();
  return theme;
}

// Steps 2 to 5 of the drawing onto one bitmap; false when the background has no content area.
bool DrawBar(TDirectBitmap* bitmap, const TRect& rect, int32_t tint, bool preferTransparent, float fraction,
             int32_t chunk, int32_t spacing) {
  TThemedElementDetails back = Progress(kBar, 0);
  // The transparent background is used only when it is asked for and the style defines it;
  // otherwise part 1 state 0 is used.
  if (preferTransparent && ThemeServices().PartDefined(Progress(kTransparentBar, 1))) back = Progress(kTransparentBar, 1);
  DrawThemedElementOn(bitmap, back, rect);
  win::RECT content{};
  if (!ThemeServices().ContentRect(nullptr, back, win::RECT{rect.left, rect.top, rect.right, rect.bottom}, content))
    return false;
  const TRect area{content.left, content.top, content.right, content.bottom};
  if (area.right <= area.left || area.bottom <= area.top) return false;
  const bool wholeFill = ThemeServices().PartDefined(Progress(kFill, 0));
  const float f = std::clamp(fraction, 0.0f, 1.0f);
  // The width truncates: content 100 wide at fraction 0.374 fills 37 pixels. Fractions outside
  // 0..1 are clamped.
  const TRect fill{area.left, area.top, area.left + static_cast<int32_t>((area.right - area.left) * f), area.bottom};
  // An empty fill still counts as drawn, and the background is left alone.
  if (fill.right <= fill.left) return true;
  if (wholeFill) {
    DrawThemedElementOn(bitmap, Progress(kFill, tint + 1), fill);
    return true;
  }
  const int32_t pitch = chunk + spacing;
  auto drawChunk = [&](const TRect& r) {
    const TThemedElementDetails details = Progress(kChunk, 0);
    // With tint 0, or a tint that could not be applied, the chunk is drawn plainly.
    if (tint == 0 || !TintThemedPart(bitmap, details, r, tint)) DrawThemedElementOn(bitmap, details, r);
  };
  // With no pitch, for example both metrics left at 0, one chunk covers the whole fill.
  if (pitch <= 0) {
    drawChunk(fill);
    return true;
  }
  const int32_t width = fill.right - fill.left;
  // The count rounds up. Width 37, chunk 6 and spacing 2 give pitch 8 and 5 chunks at 0, 8, 16, 24
  // and 32. The last one reaches 38, past the fill, and is cut only at area.right.
  const int32_t count = (width + pitch - 1) / pitch;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t left = fill.left + i * pitch;
    drawChunk(TRect{left, fill.top, std::min(left + chunk, area.right), fill.bottom});
  }
  return true;
}

}  // namespace

bool TintThemedPart(TDirectBitmap* bitmap, const TThemedElementDetails& details, const TRect& rect, int32_t tint) {
  const TRect cut{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, bitmap->Width),
                  std::min(rect.bottom, bitmap->Height)};
  // Only tints 1 to 3 are handled; any other tint, or an empty cut, returns false so the caller
  // draws plainly.
  if (cut.left >= cut.right || cut.top >= cut.bottom || tint < 1 || tint > 3) return false;
  // The part is drawn over a copy of the target area, then the copy's colours are tinted.
  auto copy = MakeRef<TDirectBitmap>(cut.right - cut.left, cut.bottom - cut.top, bitmap->PixelFormat);
  const int32_t depth = bitmap->BytesPerPixel();
  // The target pixels are copied first, so the element blends over what is already there.
  for (int32_t y = cut.top; y < cut.bottom; ++y)
    std::memcpy(copy->Row(y - cut.top), bitmap->Row(y) + cut.left * depth, static_cast<size_t>(copy->Width * depth));
  DrawThemedElementOn(copy.get(), details,
                      TRect{rect.left - cut.left, rect.top - cut.top, rect.right - cut.left, rect.bottom - cut.top});
  for (int32_t y = 0; y < copy->Height; ++y) {
    uint8_t* p = copy->Row(y);
    for (int32_t x = 0; x < copy->Width; ++x, p += depth) {
      // The grey level comes from bytes 2, 1 and 0 with weights 0.3, 0.59 and 0.11: (200,100,0)
      // gives 119. Tint 1 keeps it in red, tint 2 in green and tint 3 in blue; any fourth byte
      // stays as drawn.
      const int32_t l = std::min(255, static_cast<int32_t>(std::nearbyint(0.3 * p[2] + 0.59 * p[1] + 0.11 * p[0])));
      const auto v = static_cast<uint8_t>(l);
      p[2] = tint == 3 ? 0 : v;  // red
      p[1] = tint == 2 ? v : 0;  // green
      p[0] = tint == 3 ? v : 0;  // blue
    }
    std::memcpy(bitmap->Row(cut.top + y) + cut.left * depth, copy->Row(y), static_cast<size_t>(copy->Width * depth));
  }
  return true;
}

bool DrawThemedProgress(TDirectBitmap* bitmap, const TRect& rect, int32_t tint, TColor32 face, bool preferTransparent,
                        float fraction) {
  const TRect cut{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, bitmap->Width),
                  std::min(rect.bottom, bitmap->Height)};
  // Returns false when styles are off or the area misses the bitmap.
  if (cut.left >= cut.right || cut.top >= cut.bottom || !Themed()) return false;
  // The area is cleared to transparent black for the alpha repair below.
  bitmap->FillRect(cut, 0);
  int32_t chunk = 0, spacing = 0;
  ThemeServices().Metric(nullptr, Progress(kChunk, 0), kChunkSize, chunk);
  ThemeServices().Metric(nullptr, Progress(kChunk, 0), kChunkSpacing, spacing);
  if (!DrawBar(bitmap, rect, tint, preferTransparent, fraction, chunk, spacing)) return false;
  if (bitmap->PixelFormat != PixelFormatA8R8G8B8()) return true;
  return RepairThemedAlpha(bitmap, cut, face, [&](TDirectBitmap* white, TPoint shift) {
    DrawBar(white, TRect{rect.left + shift.x, rect.top + shift.y, rect.right + shift.x, rect.bottom + shift.y}, tint,
            preferTransparent, fraction, chunk, spacing);
  });
}

// ---- theme and drawer --------------------------------------------------------------------------

TRef<TProgressBarDrawer> TWinProgressBarTheme::CreateDrawer() {
  return TRef<TProgressBarDrawer>(
      MakeRef<TWinProgressBarDrawer>(this, TRef<TProgressAnimator>(MakeRef<TStdProgressAnimator>())));
}

TDirectBitmap* TWinProgressBarTheme::Scratch(TSize size) {
  // Grows in each dimension to the larger of the old and requested sizes, and is kept until
  // Dispose.
  if (!scratch_ || scratch_->Width < size.cx || scratch_->Height < size.cy) {
    const TSize old = ScratchSize();
    scratch_ = MakeRef<TDirectBitmap>(std::max(size.cx, old.cx), std::max(size.cy, old.cy), PixelFormatA8R8G8B8());
  }
  return scratch_.get();
}

void TWinProgressBarTheme::Dispose() {
  scratch_.reset();
  TProgressBarStdTheme::Dispose();
}

TImage* TWinProgressBarDrawer::GetImage() {
  // A cached image drawn with styles on is dropped once styles are off, and the reverse, so the
  // next GetImage redraws it.
  if (image_ && drawnThemed_ != Themed()) DropImage();
  return TStdDrawer::GetImage();
}

int32_t TWinProgressBarDrawer::Draw(TDirectBitmap* bitmap) {
  drawnThemed_ = Themed();
  auto* theme = dynamic_cast<TWinProgressBarTheme*>(theme_);
  // Marquee mode, another theme type, an empty size or a failed styled drawing all fall through to
  // Render(bitmap).
  if (drawnThemed_ && !marquee_ && theme && width_ > 0 && height_ > 0) {
    TDirectBitmap* scratch = theme->Scratch(TSize{width_, height_});
    const float fraction = animator_->GetFraction();
    if (DrawThemedProgress(scratch, TRect{0, 0, width_, height_}, 0, theme->GetStyles()->FaceColor, true, fraction)) {
      for (int32_t y = 0; y < height_; ++y)
        std::memcpy(bitmap->Row(y), scratch->Row(y), static_cast<size_t>(width_) * 4);
      return Render(nullptr);
    }
  }
  return Render(bitmap);
}

void InitWinProgressBarTheme() {
  // Only a library that loaded with its entries counts; the built-in empty one does not.
  if (!LoadUxTheme()) return;
  // Both entries are required; otherwise the library is unloaded and the factory is left
  // unchanged.
  if (UxThemeEntry(uxOpenThemeData) && UxThemeEntry(uxDrawThemeBackground))
    AllocProgressBarTheme = &AllocWinTheme;  // the use is kept until the binding's finalization
  else
    UnloadUxTheme();
}
