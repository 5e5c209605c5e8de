/*
 * Lays out and paints edit boxes with an optional drop-down button or a pair of spin buttons.
 * TFrameEditTheme derives the frame, client, inner and button rectangles from the box size and
 * paints classic pictures with plain rectangle fills. TWinFrameEditTheme reshapes the buttons when
 * visual styles are on. It then renders theme parts through a GDI DIB section, recovering alpha
 * and blending two states by a hot weight. Pictures are kept by name: GetFrameImage rebuilds the
 * image only when its key of size, flags and (themed) weight differs from the image's name, and
 * answers whether the caller's image changed.
 */
#include "RoViz/Composite/oxEditThemes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RoViz/Graphics/SysBitmapAlphaUtils.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/Win32/winThemeServices.h"
#include "RoViz/oxRectUtils.h"
#include "platform/gdi/dib.h"

namespace {

bool Themed() { return ThemeServices().ThemesEnabled(); }
// True only for version classes 10 through 13, which choose the button rectangle and drop-down
// part in the themed paths.
bool NewerWindows() {
  const uint8_t version = GetWindowsVersionClass();
  return version >= 10 && version <= 13;
}

char16_t Letter(bool flag) { return flag ? u'T' : u'F'; }

// std::to_string yields only ASCII digits and a minus sign, so widening each char gives the same
// text in UTF-16.
std::u16string Number(int32_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

TRect Inset(const TRect& r, int32_t dx, int32_t dy) { return TRect{r.left + dx, r.top + dy, r.right - dx, r.bottom - dy}; }

// Per byte (alpha too) the mean of the two colours.
TColor32 MeanColor(TColor32 a, TColor32 b) {
  TColor32 out = 0;
  // For example, 0xFF000000 and 0x00FFFFFF average to 0x7F7F7F7F, since each byte sum of 0xFF
  // halves to 0x7F.
  for (int shift = 0; shift < 32; shift += 8) out |= ((((a >> shift) & 0xFF) + ((b >> shift) & 0xFF)) / 2) << shift;
  return out;
}

void DrawClassicFrame(TSysBitmap* bitmap, TControlStyles* styles, bool enabled) {
  const int32_t w = bitmap->Width, h = bitmap->Height;
  // The whole bitmap is filled with the ring colour and then all but a one-pixel border is
  // covered, leaving a one-pixel ring.
  const TColor32 ring = enabled ? styles->BorderColor : styles->ShadowColor;
  bitmap->FillRect(TRect{0, 0, w, h}, ring);
  bitmap->FillRect(TRect{1, 1, w - 1, h - 1}, styles->WindowColor);
}

void DrawClassicButton(TSysBitmap* bitmap, TControlStyles* styles, int32_t element, bool pressed, bool enabled) {
  const int32_t w = bitmap->Width, h = bitmap->Height;
  TColor32 topLeft = pressed ? styles->ShadowColor : styles->LightColor;
  TColor32 bottomRight = pressed ? styles->LightColor : styles->ShadowColor;
  // A disabled button is drawn flat, with all four edges in the light colour.
  if (!enabled) topLeft = bottomRight = styles->LightColor;
  // The bottom and right edges are filled after the top and left ones, so the two shared corners
  // take the bottom-right colour.
  bitmap->FillRect(TRect{0, 0, w, 1}, topLeft);
  bitmap->FillRect(TRect{0, 0, 1, h}, topLeft);
  bitmap->FillRect(TRect{w - 1, 0, w, h}, bottomRight);
  bitmap->FillRect(TRect{0, h - 1, w, h}, bottomRight);
  bitmap->FillRect(TRect{1, 1, w - 1, h - 1}, styles->FaceColor);

  const TRect area{2, 2, w - 2, h - 2};
  const int32_t rows = area.bottom - area.top;
  // Each arrow has size + 1 rows. For example, a height of 20 gives 16 rows of area, a size of 4
  // and five arrow rows.
  const int32_t size = std::max(rows / 4, 2);
  if (size > rows - 2) return;  // no room for an arrow
  const TColor32 text = styles->ControlFont.Color | 0xFF000000u;
  const TColor32 color = enabled ? text : MeanColor(text, styles->FaceColor);
  const int32_t shift = pressed ? 1 : 0;
  for (int32_t k = 0; k <= size; ++k) {
    // Element 1 draws its widest row first, pointing down; other elements draw their widest row
    // last, pointing up. With size 4 the widths run 9, 7, 5, 3, 1 or the reverse.
    const int32_t rowWidth = element == 1 ? 2 * (size - k) + 1 : 2 * k + 1;
    const int32_t x = (area.left + area.right - rowWidth) / 2 + shift;
    // The arrow is centred in the area, with the upward arrow one row higher. Pressing moves it
    // one pixel right and down.
    const int32_t y = (area.top + area.bottom - size) / 2 + k - (element == 1 ? 0 : 1) + shift;
    bitmap->FillRect(TRect{x, y, x + rowWidth, y + 1}, color);
  }
}

// One drawing of a part into a device-independent bitmap of the depth, every byte starting at
// fill, copied into a system bitmap of the matching format.
TRef<TSysBitmap> RenderPart(int32_t width, int32_t height, bool bits32, uint8_t fill, int32_t part, int32_t state,
                            uint8_t themeClass) {
  const int32_t depth = bits32 ? 4 : 3;
  // DIB rows are padded to 4 bytes. For example, a width of 5 at 3 bytes per pixel needs 15 bytes
  // and takes 16.
  const size_t stride = (static_cast<size_t>(width) * depth + 3) & ~size_t{3};
  win::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so row y in memory is row y of the picture.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<uint16_t>(depth * 8);
  void* bits = nullptr;
  win::HBITMAP section = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section || !bits) return nullptr;
  // The fill sets the background the theme part is drawn over: 0 for black, 0xFF for white.
  std::memset(bits, fill, stride * static_cast<size_t>(height));
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HGDIOBJ old = win::SelectObject(dc, section);
  const TThemedElementDetails details{themeClass, part, state};
  ThemeServices().DrawElement(dc, details, win::RECT{0, 0, width, height});
  auto bitmap = CreateSysBitmap(width, height, bits32 ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8());
  // Only width x depth bytes of each row are copied, which drops the row padding.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(bitmap->Row8(y), static_cast<uint8_t*>(bits) + static_cast<size_t>(y) * stride,
                static_cast<size_t>(width) * depth);
  win::SelectObject(dc, old);
  win::DeleteDC(dc);
  win::DeleteObject(section);
  return bitmap;
}

// The state is drawn first in 32 bits on black. When UnpremultiplyOrFill answers true, that
// drawing alone is the result.
TRef<TSysBitmap> StatePicture(int32_t width, int32_t height, TColor32 color, int32_t state, int32_t part,
                              uint8_t themeClass) {
  const TColor32 clear = color & 0x00FFFFFFu;
  TRef<TSysBitmap> black = RenderPart(width, height, true, 0, part, state, themeClass);
  if (!black) return nullptr;
  if (UnpremultiplyOrFill(black.get(), clear)) return black;
  // Colour without alpha: the alpha comes from a second drawing on white.
  TRef<TSysBitmap> white = RenderPart(width, height, false, 0xFF, part, state, themeClass);
  if (!white) return nullptr;
  // RecoverAlpha works from the black and white drawings and writes its result into the black one.
  RecoverAlpha(black.get(), white.get(), clear);
  return black;
}

}  // namespace

// With registerInStyles false, or with no style set, the theme is not added to any theme list.
TFrameEditTheme::TFrameEditTheme(TControlStyles* styles, bool registerInStyles) : styles_(styles) {
  if (registerInStyles && styles_) styles_->GetThemeList()->Add(this);  // the list keeps this reference
}

void TFrameEditTheme::GetLayout(TEditLayout& out, int32_t width, int32_t height, uint8_t buttonKind) {
  out = TEditLayout{};
  // Button kinds 0, 1 and 2 become layout kinds 1, 2 and 3; any larger value falls back to kind 1,
  // meaning no buttons.
  out.Kind = buttonKind < 3 ? buttonKind + 1 : 1;
  out.Frame.Rect = TRect{0, 0, width, height};
  out.Client = Inset(out.Frame.Rect, 5, 4);
  out.Inner = Inset(out.Frame.Rect, 2, 2);
  if (out.Kind == 1) return;
  // The buttons take a square-ish strip at the inner rectangle's right end (none on a box too
  // low for it).
  const int32_t innerWidth = out.Inner.right - out.Inner.left;
  // The strip is as wide as the inner rectangle is high less 2, but no wider than the inner
  // rectangle. For example, a 100 x 24 box has inner {2,2,98,22} and an 18-pixel strip, so client
  // {5,4,95,20} becomes {5,4,77,20}.
  const int32_t areaWidth = std::max(0, std::min(out.Inner.bottom - out.Inner.top - 2, innerWidth));
  const TRect area{out.Inner.right - areaWidth, out.Inner.top, out.Inner.right, out.Inner.bottom};
  out.Client.right -= areaWidth;
  out.Inner.right -= areaWidth;
  if (out.Kind == 2) {
    out.Button1.Rect = area;
    return;
  }
  // Button1 takes the lower half and Button2 the upper. With an odd height, the extra row goes to
  // Button2: an inner height of 21 gives 10 and 11.
  const int32_t half = (area.bottom - area.top) / 2;
  out.Button1.Rect = TRect{area.left, area.bottom - half, area.right, area.bottom};
  out.Button2.Rect = TRect{area.left, area.top, area.right, area.bottom - half};
}

void TFrameEditTheme::GetSizeForClient(int32_t clientWidth, int32_t clientHeight, TSize& out, uint8_t buttonKind) {
  // The starting size adds the client inset on both sides, 5 + 5 wide and 4 + 4 high.
  out = TSize{clientWidth + 10, clientHeight + 8};
  TEditLayout layout;
  for (int pass = 0; pass < 2; ++pass) {
    GetLayout(layout, out.cx, out.cy, buttonKind);
    if (pass == 0) {
      // The first pass adds back whatever the button strip took from the client. The second pass
      // lays out again at the corrected size.
      out.cx += clientWidth - (layout.Client.right - layout.Client.left);
      out.cy += clientHeight - (layout.Client.bottom - layout.Client.top);
    }
  }
  // A client higher than wide caps the button strip in the first pass; the strip is as wide as
  // the box is high less 6.
  if (layout.Client.right - layout.Client.left != clientWidth && layout.Kind != 1)
    out.cx = clientWidth + 10 + std::max(0, out.cy - 6);
}

bool TFrameEditTheme::GetClassicFrameImage(TRef<TImage>& image, int32_t element, int32_t width, int32_t height,
                                           bool pressed, bool enabled) {
  const std::u16string key =
      u"DefEditTh:" + Number(width) + u"," + Number(height) + u"," + Letter(pressed) + Letter(enabled);
  // Answers false when the image already carries this key. The key omits the element, so the
  // caller keeps one image per element.
  if (image && image->Params.Name == key) return false;
  const bool had = image != nullptr;
  image = nullptr;
  // A picture with no area clears the image and answers true only if there was an image to clear.
  if (width < 1 || height < 1) return had;
  auto bitmap = CreateSysBitmap(width, height, PixelFormatR8G8B8());
  // Element 0 is the box frame. Any other element is a button, whose arrow direction element 1
  // decides.
  if (element == 0)
    DrawClassicFrame(bitmap.get(), styles_, enabled);
  else
    DrawClassicButton(bitmap.get(), styles_, element, pressed, enabled);
  image = ImageFromBitmap(bitmap.detach(), true, key);
  return true;
}

bool TFrameEditTheme::GetFrameImage(TRef<TImage>& image, int32_t element, int32_t width, int32_t height, uint8_t,
                                    float, bool pressed, bool enabled) {
  // The hot value and the button kind play no part in the classic picture.
  return GetClassicFrameImage(image, element, width, height, pressed, enabled);
}

void TWinFrameEditTheme::GetLayout(TEditLayout& out, int32_t width, int32_t height, uint8_t buttonKind) {
  TFrameEditTheme::GetLayout(out, width, height, buttonKind);
  // Without buttons, or without visual styles, the base layout stands unchanged.
  if (out.Kind == 1 || !Themed()) return;
  const int32_t left = out.Button1.Rect.left;
  if (out.Kind == 2) {
    // Themed buttons are stretched out to the box's outer edge, overlapping the frame border drawn
    // by the base layout.
    out.Button1.Rect = NewerWindows() ? TRect{left + 2, 0, width, height} : TRect{left - 1, 1, width - 1, height - 1};
  } else {
    out.Button1.Rect = TRect{left - 1, out.Button1.Rect.top, width - 1, height - 1};
    out.Button2.Rect = TRect{left - 1, 1, width - 1, out.Button2.Rect.bottom};
  }
  // Both button entries take the frame entry's First and Second, even in kind 2, where Button2 has
  // no rectangle.
  for (TEditLayoutEntry* entry : {&out.Button1, &out.Button2}) {
    entry->First = out.Frame.First;
    entry->Second = out.Frame.Second;
  }
}

int32_t EditHotWeight(float hot) {
  if (!(hot > 0)) return 0;  // also NaN
  if (hot >= 1) return 256;
  // For example, 0.5 gives 128 and 0.75 gives 192.
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(hot) * 256.0));  // halves to even
}

bool TWinFrameEditTheme::GetFrameImage(TRef<TImage>& image, int32_t element, int32_t width, int32_t height,
                                       uint8_t buttonKind, float hot, bool pressed, bool enabled) {
  if (!Themed()) return GetClassicFrameImage(image, element, width, height, pressed, enabled);
  const int32_t weight = EditHotWeight(hot);
  const std::u16string key = u"WinEditTh:" + Number(width) + u"," + Number(height) + u"," + Number(weight) + u"," +
                             Letter(pressed) + Letter(enabled);
  // The weight is part of the key, so each hot level gets its own picture, while hot values that
  // round to the same weight share one.
  if (image && image->Params.Name == key) return false;
  const bool had = image != nullptr;
  image = nullptr;
  if (width < 1 || height < 1) return had;
  int32_t stateA = 2, stateB = 1;
  // A disabled part, or a pressed button, uses the same state at both ends. BlendThemedPart then
  // sets the weight to 0 and draws that single state.
  if (!enabled)
    stateA = stateB = 4;
  else if (pressed && element >= 1)
    stateA = stateB = 3;
  int32_t part = 6;
  uint8_t themeClass = tcEdit;
  // A button of a box with button kind 1 is a combo-box part; other buttons are spin parts, with
  // the part chosen by the element. Element 0 stays an edit part.
  if (element >= 1 && buttonKind == 1) {
    themeClass = tcComboBox;
    part = NewerWindows() ? 6 : 1;
  } else if (element >= 1) {
    themeClass = tcSpin;
    part = element == 1 ? 2 : 1;
  }
  TRef<TSysBitmap> picture =
      BlendThemedPart(width, height, GetStyles()->FaceColor, weight, stateA, stateB, part, themeClass);
  // If theming fails to produce a picture, the image stays nil but the answer is still true.
  if (picture) image = ImageFromBitmap(picture.detach(), true, key);
  return true;
}

TRef<TSysBitmap> BlendThemedPart(int32_t width, int32_t height, TColor32 color, int32_t weight, int32_t stateA,
                                 int32_t stateB, int32_t part, uint8_t themeClass) {
  if (width < 1 || height < 1) return nullptr;
  // Equal states force weight 0, so only one state is drawn.
  if (stateA == stateB) weight = 0;
  TRef<TSysBitmap> first;
  // A weight of 255 or more answers the stateA picture alone. A weight below 1 draws only stateB.
  if (weight >= 1) {
    first = StatePicture(width, height, color, stateA, part, themeClass);
    if (weight >= 255) return first;
  }
  TRef<TSysBitmap> second = StatePicture(width, height, color, stateB, part, themeClass);
  // If the stateA picture could not be made, the stateB picture is answered unblended.
  if (!second || !first) return second;
  for (int32_t y = 0; y < height; ++y)
    RowBlend(second->Row8(y), second->Row8(y), first->Row8(y), 256 - weight, width * 4);
  return second;
}

void DrawPatternFrame(TDrawSurface* surface, const TRect& rect, const TRect& clip, TBitmap* pattern) {
  if (!surface || !pattern) return;
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  // The top and bottom edges span the full width. The left and right edges skip the corner rows,
  // so no corner is tiled twice. For example, rect {0,0,10,5} gives {0,0,10,1}, {0,1,1,4},
  // {9,1,10,4} and {0,4,10,5}.
  const TRect edges[4] = {{rect.left, rect.top, rect.left + w, rect.top + 1},
                          {rect.left, rect.top + 1, rect.left + 1, rect.top + h - 1},
                          {rect.right - 1, rect.top + 1, rect.right, rect.top + h - 1},
                          {rect.left, rect.bottom - 1, rect.left + w, rect.bottom}};
  for (const TRect& edge : edges) {
    const TRect cut{std::max(edge.left, clip.left), std::max(edge.top, clip.top), std::min(edge.right, clip.right),
                    std::min(edge.bottom, clip.bottom)};
    // An edge wholly outside the clip is skipped.
    if (cut.left >= cut.right || cut.top >= cut.bottom) continue;
    // Every edge tiles from the rectangle's top-left corner, so the pattern lines up where the
    // edges meet.
    surface->TileImage(pattern, cut, TPoint{rect.left, rect.top});
  }
}
