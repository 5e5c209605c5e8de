/*
 * While visual styles are enabled, shapes the bevel from the list-view border element, and
 * otherwise passes each call to TBevelTheme. ClientRectForSize derives the inset from the
 * element's content rectangle. PrepareImage cuts the border around that inset into strip bitmaps
 * kept in image.Object. DrawImage blits those strips and fills the inside.
 */
#include "RoViz/Composite/oxWinBevelTheme.h"

#include "RoViz/Composite/oxThemedControlUtils.h"
#include "RoViz/Win32/winThemeServices.h"
#include "RoViz/oxRectUtils.h"

namespace {

bool Themed() { return ThemeServices().ThemesEnabled(); }

// "listview" element 1: part 0, state 2.
TThemedElementDetails ListViewBorder() { return GetElementDetails(tcListView, 1); }

TBevelTheme* AllocWinTheme(TControlStyles* styles) {
  auto* theme = new TWinBevelTheme(styles);  // the style set owns it
  theme->AfterConstruction();
  return theme;
}

}  // namespace

uint8_t TWinBevelTheme::GetDefaultStyle() { return Themed() ? 1 : 2; }

void TWinBevelTheme::ClientRectForSize(uint8_t sides, uint8_t style, TRect& out, TSize size) {
  if (Resolve(style) != 3 || !Themed()) return TBevelTheme::ClientRectForSize(sides, style, out, size);
  win::RECT content{};
  if (!ThemeServices().ContentRect(nullptr, ListViewBorder(), win::RECT{0, 0, size.cx, size.cy}, content))
    return TBevelTheme::ClientRectForSize(sides, style, out, size);
  // Each mask bit keeps one side of the content rectangle. For size 100x20, content {2,2,98,18}
  // and sides 5, out is {2,0,98,20}.
  out = TRect{sides & 1 ? content.left : 0, sides & 2 ? content.top : 0, sides & 4 ? content.right : size.cx,
              sides & 8 ? content.bottom : size.cy};
}

void TWinBevelTheme::PrepareImage(uint8_t sides, uint8_t style, TBevelImage& image, TSize size, uint8_t appearance) {
  TBevelTheme::PrepareImage(sides, style, image, size, appearance);
  if (image.Style != 1 || !Themed()) return;
  TRect inner{};
  ClientRectForSize(sides, 1, inner, size);
  // The element spans the inset grown by one pixel on each side: inner {2,2,98,18} gives frame
  // {1,1,99,19}.
  const TRect frame{inner.left - 1, inner.top - 1, inner.right + 1, inner.bottom + 1};
  auto parts = MakeRef<TParts>();
  // The top and bottom strips span the full width and hold the corners; the inside gets no piece.
  const TRect pieces[4] = {{0, 0, size.cx, inner.top},
                           {0, inner.top, inner.left, inner.bottom},
                           {inner.right, inner.top, size.cx, inner.bottom},
                           {0, inner.bottom, size.cx, size.cy}};
  for (const TRect& piece : pieces) {
    const TSize pieceSize{piece.right - piece.left, piece.bottom - piece.top};
    // A side with no inset yields an empty strip, which is skipped, so 0 to 4 pieces result.
    if (pieceSize.cx < 1 || pieceSize.cy < 1) continue;
    // The frame is placed in the strip's own coordinates: the right strip {98,2,100,18} draws the
    // element at {-97,-1,1,17}.
    const TRect moved{frame.left - piece.left, frame.top - piece.top, frame.right - piece.left,
                      frame.bottom - piece.top};
    // A fresh device-independent bitmap is black where the element leaves it.
    parts->Add(piece.left, piece.top, DrawThemedElementImage(ListViewBorder(), pieceSize, moved, false, 0));
  }
  image.Object = TRef<TRefObject>(parts.detach());
}

void TWinBevelTheme::DrawImage(TDrawSurface* surface, int32_t x, int32_t y, TBevelImage& image, const TRect& clip) {
  auto* parts = dynamic_cast<TParts*>(image.Object.get());
  // Images that PrepareImage left without strips draw the classic way.
  if (!parts) return TBevelTheme::DrawImage(surface, x, y, image, clip);
  for (int32_t i = 0; i < parts->Count(); ++i) {
    const TParts::TPiece& piece = parts->Piece(i);
    TBitmap* bitmap = piece.Image ? piece.Image->GetBitmap() : nullptr;
    if (bitmap) surface->DrawImage(bitmap, clip, x + piece.X, y + piece.Y);
  }
  // A nonzero Appearance leaves the inside untouched. Otherwise the inset is filled with the
  // window colour, cut to clip.
  if (image.Appearance) return;
  TRect inner{};
  ClientRectForSize(image.Sides, image.Style, inner, TSize{image.Width, image.Height});
  const TRect fill{std::max(inner.left + x, clip.left), std::max(inner.top + y, clip.top),
                   std::min(inner.right + x, clip.right), std::min(inner.bottom + y, clip.bottom)};
  if (!IsRectEmpty(fill)) surface->FillRect(fill, GetStyles()->WindowColor);
}

void InitWinBevelTheme() { AllocWinBevelTheme = &AllocWinTheme; }
