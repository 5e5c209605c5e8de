/*
 * Builds bevel controls that paint through a theme object taken from their style set.
 * AllocThemedBevel finds the style set's bevel theme, asks the installed platform hook for one, or
 * makes a classic TBevelTheme. InitThemedBevel makes that the allocator for frame bevels. A
 * TThemedBevel keeps a TBevelImage that the theme fills in PrepareImage; DrawImage then paints
 * from it. The bevel prepares lazily on the first paint after ready_ is cleared. Side changes,
 * theme changes, resizing and disposal clear that flag, so the image never outlives the size or
 * look it was made for.
 */
#include "RoViz/Composite/oxThemedBevel.h"

#include <algorithm>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxRectUtils.h"

TAllocWinBevelThemeHook AllocWinBevelTheme = nullptr;

namespace {

// Draws only the part of r inside clip and skips empty intersections, so rings near the clip edge
// draw partially.
void FillCut(TDrawSurface* surface, const TRect& r, const TRect& clip, uint32_t color) {
  const TRect cut{std::max(r.left, clip.left), std::max(r.top, clip.top), std::min(r.right, clip.right),
                  std::min(r.bottom, clip.bottom)};
  if (!IsRectEmpty(cut)) surface->FillRect(cut, color);
}

// The rectangle shrunk on the masked sides by the width.
TRect Inset(TRect r, uint8_t sides, int32_t width) {
  if (sides & 1) r.left += width;
  if (sides & 2) r.top += width;
  if (sides & 4) r.right -= width;
  if (sides & 8) r.bottom -= width;
  return r;
}

TFrameBevel* AllocThemedBevel(TFrameControl* parent) {
  // A missing parent or a parent without styles falls back to the global style set, which must
  // exist.
  TControlStyles* styles = parent ? parent->GetStyles() : nullptr;
  if (!styles) styles = GlobalControlStyles();
  KAV_ASSERT(styles != nullptr, "Assertion failure");
  TBevelTheme* theme = FindBevelTheme(styles);
  // The platform hook is tried only when the style set has no bevel theme yet.
  if (!theme && AllocWinBevelTheme) theme = AllocWinBevelTheme(styles);
  if (!theme) {
    theme = new TBevelTheme(styles);  // the style set owns it
    theme->AfterConstruction();
  }
  // AfterConstruction runs only after the constructor has returned, as for the theme above.
  auto* bevel = new TThemedBevel(parent->CreateChildFrame(), theme);
  bevel->AfterConstruction();
  return bevel;
}

}  // namespace

TBevelTheme* FindBevelTheme(TControlStyles* styles) {
  if (!styles) return nullptr;
  TList* themes = styles->GetThemeList();
  // Returns the first theme in the style set's list that is a TBevelTheme, or nullptr if none or
  // no styles.
  for (int32_t i = 0; i < themes->Count(); ++i)
    if (auto* theme = dynamic_cast<TBevelTheme*>(themes->Get(i))) return theme;
  return nullptr;
}

// ---- pieces ------------------------------------------------------------------------------------

void TParts::Add(int32_t x, int32_t y, TRef<TImage> image) { pieces_.push_back(TPiece{x, y, std::move(image)}); }

void TParts::Dispose() {
  while (!pieces_.empty()) pieces_.pop_back();
  TRefObject::Dispose();
}

// ---- classic theme -----------------------------------------------------------------------------

uint8_t TBevelTheme::GetDefaultStyle() { return 3; }

void TBevelTheme::ClientRectForSize(uint8_t sides, uint8_t style, TRect& out, TSize size) {
  // Only the sides in the mask lose the border width of the resolved style.
  out = Inset(TRect{0, 0, size.cx, size.cy}, sides, BorderWidth(Resolve(style)));
}

void TBevelTheme::BevelRectForClient(uint8_t sides, uint8_t style, TPoint& origin, TSize& size, TSize client) {
  TRect inner{};
  // The border is measured on a 100x100 sample. E.g. width 2 on all sides gives inner {2, 2, 98,
  // 98}, so a 50x30 client needs a 54x34 bevel with origin (2, 2).
  ClientRectForSize(sides, style, inner, TSize{100, 100});
  origin = TPoint{inner.left, inner.top};
  size = TSize{client.cx + 100 - (inner.right - inner.left), client.cy + 100 - (inner.bottom - inner.top)};
}

void TBevelTheme::PrepareImage(uint8_t sides, uint8_t style, TBevelImage& image, TSize size, uint8_t appearance) {
  image.Width = size.cx;
  image.Height = size.cy;
  image.Sides = sides;
  image.Style = Resolve(style);
  image.Appearance = appearance;
  // Drops any object built for an earlier image, so nothing stale survives a new size or style.
  image.Object.reset();
}

void TBevelTheme::DrawImage(TDrawSurface* surface, int32_t x, int32_t y, TBevelImage& image, const TRect& clip) {
  TControlStyles* s = GetStyles();
  const int32_t w = image.Width, h = image.Height;
  const uint8_t sides = image.Sides;
  // A single left or right side on a 2-wide bevel is drawn as a groove, a shadow column then a
  // highlight column; the next case does the same for a 2-high top or bottom.
  if ((sides == 4 || sides == 1) && w == 2) {
    FillCut(surface, TRect{x, y, x + 1, y + h}, clip, s->ShadowColor);
    FillCut(surface, TRect{x + 1, y, x + 2, y + h}, clip, s->HighlightColor);
    return;
  }
  if ((sides == 2 || sides == 8) && h == 2) {
    FillCut(surface, TRect{x, y, x + w, y + 1}, clip, s->ShadowColor);
    FillCut(surface, TRect{x, y + 1, x + w, y + 2}, clip, s->HighlightColor);
    return;
  }
  struct Ring {
    uint32_t first, second;
  };
  Ring rings[2];
  int32_t count = 2;
  // Style 1 draws one ring in border colour. Style 2 draws two rings, shadow/highlight outside and
  // dark shadow/light inside. Any other style draws a shadow ring then a highlight ring.
  if (image.Style == 1) {
    rings[0] = {s->BorderColor, s->BorderColor};
    count = 1;
  } else if (image.Style == 2) {
    rings[0] = {s->ShadowColor, s->HighlightColor};
    rings[1] = {s->DarkShadowColor, s->LightColor};
  } else {
    rings[0] = {s->ShadowColor, s->ShadowColor};
    rings[1] = {s->HighlightColor, s->HighlightColor};
  }
  TRect r{x, y, x + w, y + h};
  // Within each ring, top and left use the first colour and right and bottom the second. Each
  // drawn side shrinks r by one pixel, so a fully sided two-ring 10x10 bevel leaves a 6x6 interior
  // at (x + 2, y + 2).
  for (int32_t i = 0; i < count; ++i) {
    if (sides & 2) FillCut(surface, TRect{r.left, r.top, r.right, r.top + 1}, clip, rings[i].first), ++r.top;
    if (sides & 1) FillCut(surface, TRect{r.left, r.top, r.left + 1, r.bottom}, clip, rings[i].first), ++r.left;
    if (sides & 4) FillCut(surface, TRect{r.right - 1, r.top, r.right, r.bottom}, clip, rings[i].second), --r.right;
    if (sides & 8) FillCut(surface, TRect{r.left, r.bottom - 1, r.right, r.bottom}, clip, rings[i].second), --r.bottom;
  }
  // Appearance 0 fills the remaining interior with the window colour; any other value leaves it
  // unpainted.
  if (!image.Appearance) FillCut(surface, r, clip, s->WindowColor);
}

// ---- the control -------------------------------------------------------------------------------

TThemedBevel::TThemedBevel(TDrawFrame* frame, TBevelTheme* theme) : TFrameBevel(frame), theme_(theme) {
  KAV_ASSERT(theme != nullptr, "Assertion failure");
}

void TThemedBevel::Dispose() {
  // The cached image is released before the base class disposes.
  DropImage();
  TFrameBevel::Dispose();
}

void TThemedBevel::DropImage() {
  // Clearing ready_ makes the next Paint prepare the image again from the current sides, style and
  // size.
  image_.Object.reset();
  ready_ = false;
}

void TThemedBevel::LookChanged() {
  DropImage();
  // The bevel is invalidated so the rebuilt image is actually painted.
  InvalidateAll();
}

void TThemedBevel::ThemeChanged() {
  TFrameBevel::ThemeChanged();
  LookChanged();
}

void TThemedBevel::Resized() {
  // The image is dropped before the base resize handling, so the next paint is prepared at the new
  // size.
  DropImage();
  TFrameBevel::Resized();
}

void TThemedBevel::SetSides(uint8_t sides) {
  // Setting the same sides again does nothing, avoiding a needless rebuild and repaint.
  if (sides == sides_) return;
  sides_ = sides;
  LookChanged();
}

void TThemedBevel::ClientRectForSize(TSize size, TRect& out) { theme_->ClientRectForSize(sides_, style_, out, size); }

void TThemedBevel::BevelRectForClient(TSize client, TPoint& origin, TSize& size) {
  theme_->BevelRectForClient(sides_, style_, origin, size, client);
}

void TThemedBevel::GetClientArea(TRect& out) { ClientRectForSize(TSize{width_, height_}, out); }

void TThemedBevel::Paint(TDrawSurface* surface) {
  // The image is prepared once and reused until DropImage clears ready_.
  if (!ready_) {
    theme_->PrepareImage(sides_, style_, image_, TSize{width_, height_}, appearance_);
    ready_ = true;
  }
  // Painting is clipped to the bevel's own bounds at origin 0, 0.
  theme_->DrawImage(surface, 0, 0, image_, TRect{0, 0, width_, height_});
}

// Must run before any frame bevel is allocated for themed bevels to be created.
void InitThemedBevel() { AllocFrameBevel = &AllocThemedBevel; }
