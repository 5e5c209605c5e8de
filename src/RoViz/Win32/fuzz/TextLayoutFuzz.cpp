// Texts of shows are laid out and vectorised with the installed fonts: lay out any UTF-16 text
// (lone surrogates, marks, direction controls, scripts no font has) in the text element, measure
// and fit it, draw it into a small bitmap, and vectorise every glyph it reports.
//
// Input: byte 0 direction (low 3 bits) and style (next 4 bits), byte 1 size, then UTF-16LE.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/winFontReplacer.h"
#include "RoViz/Win32/winFontUtils.h"
#include "RoViz/Win32/winTextElement.h"
#include "RoViz/Win32/winVectorizer.h"

namespace {

// Long texts add nothing but time.
constexpr size_t kMaxUnits = 200;

}  // namespace

// fontconfig keeps a few blocks of the system configuration it parses once per process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialised = [] {
    InitWinFontUtils();
    InitFontReplacer();
    InitWinVectorizer();
    return true;
  }();
  (void)initialised;
  if (size < 2) return 0;
  const uint8_t direction = data[0] & 7;
  const uint8_t style = (data[0] >> 3) & 15;
  const float fontSize = float(data[1] % 96) + 0.5f;
  std::u16string text;
  for (size_t i = 2; i + 1 < size && text.size() < kMaxUnits; i += 2) text += char16_t(data[i] | data[i + 1] << 8);

  const TFontParams params =
      MakeFontParams(u"", fontSize, style, MakeRGBTriple(0, 0, 0), MakeRGBTriple(255, 255, 255), (data[1] & 1) != 0);
  auto element = MakeRef<TWinTextElement>(params, direction);
  element->InsertText(1, text, 1, int32_t(text.size()));
  const int32_t count = element->CharCount();
  int32_t sum = 0;
  for (int32_t i = 1; i <= count; ++i) {
    int32_t left, right;
    element->GetCharBounds(i, left, right);
    element->IsClusterContinuation(i);
    sum += element->MeasureRange(i, 1);
  }
  if (sum != element->GetWidth()) __builtin_trap();
  element->FitRange(1, element->GetWidth() / 2, [](TTextElement*, int32_t n) { return n - 1; });
  TRect ink;
  element->GetInkBounds(TPoint{0, 0}, ink);
  if (count > 1) element->CreateSubElement(2, count - 1);

  win::BITMAPINFO info{};
  info.bmiHeader.biWidth = 64;
  info.bmiHeader.biHeight = -32;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  win::HBITMAP bitmap = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::SelectObject(dc, bitmap);
  element->DrawToDC(dc, TPoint{-3, 2}, TRect{0, 0, 64, 32});
  win::DeleteDC(dc);
  win::DeleteObject(bitmap);

  TRef<TVectorizer> vectorizer = CreateVectorizer();
  TPath path;
  for (int32_t g = 0; g < element->GetGlyphCount(); ++g) {
    TGlyphInfo glyph;
    element->GetGlyphInfo(g, glyph);
    vectorizer->GetGlyphPath(glyph, path);
  }
  return 0;
}
