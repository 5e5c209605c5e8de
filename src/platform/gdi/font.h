// GDI fonts and text over fontconfig, FreeType, HarfBuzz and FriBidi.
//
// A logical font (LOGFONTW) is matched by fontconfig (family, weight, slant; an empty name is
// "sans-serif") and opened as a FreeType face; matches, faces and sized faces are cached for the
// process. Bold and italic that the matched face lacks are synthesised (emboldened and slanted
// outlines) in metrics, outlines and drawing alike. All glyph work is unhinted, so measuring,
// outlines and drawing agree at every size.
//
// Metrics follow GDI's reading of a TrueType face: ascent and descent from the OS/2 table's
// Windows ascent and descent, underline from the post table, strike-out from OS/2; advances are
// the unhinted advances rounded to whole pixels (synthetic bold adds its stroke). ABC widths are
// the black box of the unhinted ink: A = floor of the ink's left edge, B = its ceiled right edge
// - A, C = advance - A - B. Text extents never kern.
//
// Character placement (GetCharacterPlacementW) orders the paragraph left to right with FriBidi
// and shapes each directional run with HarfBuzz (no kerning, no optional ligatures). The glyphs
// come out in visual order; lpOrder gives per character its (first) glyph; lpClass 1 for left to
// right characters, 2 for right to left ones. A tab is placed as a space (its glyph and
// advance): there are no tab stops.
//
// Text given as characters (ExtTextOutW, GetTextExtentPoint32W) is ordered and shaped the same
// way. Drawing blends the text colour by coverage into the 24- or 32-bit DIB selected into the
// DC (the alpha byte is left alone); the reference point is the top left of the text cell. Only
// TA_TOP | TA_LEFT alignment exists.
//
// Every function writes only into the room the caller gives. All calls may come from any thread
// (one lock guards the font system); a DC is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/dib.h"
#include "platform/gdi/handles.h"
#include "platform/kernel/kernel.h"
#include "platform/user/types.h"

namespace win {

using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return DWORD(r) | DWORD(g) << 8 | DWORD(b) << 16; }

constexpr int LF_FACESIZE = 32;
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE ANTIALIASED_QUALITY = 4;

struct LOGFONTW {
  LONG lfHeight = 0;  // < 0: em height in pixels; > 0: cell height; 0: 12 points
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char16_t lfFaceName[LF_FACESIZE] = {};
};

// tmPitchAndFamily bits. Note the GDI sense of the first: set for a variable-pitch font.
constexpr BYTE TMPF_FIXED_PITCH = 1;
constexpr BYTE TMPF_VECTOR = 2;
constexpr BYTE TMPF_TRUETYPE = 4;
constexpr BYTE TMPF_DEVICE = 8;

struct TEXTMETRICW {
  LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading;
  LONG tmAveCharWidth, tmMaxCharWidth, tmWeight, tmOverhang;
  LONG tmDigitizedAspectX, tmDigitizedAspectY;
  char16_t tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
  BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};

// The fields of the outline metrics that callers read. otmDescent is negative (below the
// baseline), as are underline positions below it.
struct OUTLINETEXTMETRICW {
  UINT otmSize;
  TEXTMETRICW otmTextMetrics;
  UINT otmEMSquare;
  int otmAscent;
  int otmDescent;
  UINT otmsStrikeoutSize;
  int otmsStrikeoutPosition;
  int otmsUnderscoreSize;
  int otmsUnderscorePosition;
};

struct ABC {
  int abcA;
  UINT abcB;
  int abcC;
};

struct WCRANGE {
  char16_t wcLow;
  uint16_t cGlyphs;
};
struct GLYPHSET {
  DWORD cbThis;
  DWORD flAccel;
  DWORD cGlyphsSupported;
  DWORD cRanges;
  WCRANGE ranges[1];
};

constexpr DWORD GCP_REORDER = 0x0002;
constexpr DWORD GCP_GLYPHSHAPE = 0x0010;
constexpr DWORD GCP_LIGATE = 0x0020;
constexpr DWORD GCP_DIACRITIC = 0x0100;
constexpr DWORD GCP_ERROR = 0x8000;
constexpr DWORD GCP_CLASSIN = 0x80000;
constexpr char GCPCLASS_LATIN = 1;
constexpr char GCPCLASS_HEBREW = 2;

struct GCP_RESULTSW {
  DWORD lStructSize;
  char16_t* lpOutString;
  UINT* lpOrder;    // count entries
  int* lpDx;        // nGlyphs entries
  int* lpCaretPos;  // unused
  char* lpClass;    // count entries
  char16_t* lpGlyphs;  // nGlyphs entries
  UINT nGlyphs;     // in: room of lpGlyphs and lpDx; out: glyphs placed
  int nMaxFit;
};

constexpr DWORD GGI_MARK_NONEXISTING_GLYPHS = 1;
constexpr DWORD GDI_ERROR = 0xFFFFFFFFu;

constexpr UINT GGO_METRICS = 0;
constexpr UINT GGO_NATIVE = 2;
constexpr UINT GGO_BEZIER = 3;
constexpr UINT GGO_GLYPH_INDEX = 0x80;
constexpr UINT GGO_UNHINTED = 0x100;
constexpr DWORD TT_POLYGON_TYPE = 24;
constexpr WORD TT_PRIM_LINE = 1;
constexpr WORD TT_PRIM_QSPLINE = 2;
constexpr WORD TT_PRIM_CSPLINE = 3;

struct FIXED {
  WORD fract;
  int16_t value;
};
struct POINTFX {
  FIXED x, y;
};
struct MAT2 {
  FIXED eM11, eM12, eM21, eM22;
};
struct GLYPHMETRICS {
  UINT gmBlackBoxX, gmBlackBoxY;
  POINT gmptGlyphOrigin;
  int16_t gmCellIncX, gmCellIncY;
};
// Outline buffer: per contour a header, then its curve records, each 4 + 8 x cpfx bytes.
struct TTPOLYGONHEADER {
  DWORD cb;  // header and its curves, in bytes
  DWORD dwType;
  POINTFX pfxStart;
};
struct TTPOLYCURVE {
  WORD wType;
  WORD cpfx;
  POINTFX apfx[1];
};

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
constexpr UINT ETO_GLYPH_INDEX = 0x0010;

constexpr DWORD TRUETYPE_FONTTYPE = 4;
using FONTENUMPROCW = int (*)(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD fontType, intptr_t data);

// ---- fonts ------------------------------------------------------------------------------------

HFONT CreateFontIndirectW(const LOGFONTW* font);
// As CreateFontIndirectW, matching the given face name instead of lfFaceName: for names of 32
// characters or more, which a LOGFONTW cannot hold.
HFONT CreateFontWithFaceW(const LOGFONTW* font, const std::u16string& face);
// A font's LOGFONTW (size at least sizeof(LOGFONTW)); answers the bytes copied, 0 for other
// objects.
int GetObjectW(HGDIOBJ object, int size, void* buffer);
// The screen DC: fonts can be selected into it for measuring; it has no bitmap. One per call;
// ReleaseDC frees it. Only a null window is known.
HDC GetDC(void* window);
int ReleaseDC(void* window, HDC dc);

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);  // TRANSPARENT or OPAQUE; answers the previous mode

// ---- metrics ----------------------------------------------------------------------------------

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// The size of the record; 0 for a font that is not scalable. Fills the record when size is
// at least sizeof(OUTLINETEXTMETRICW).
UINT GetOutlineTextMetricsW(HDC dc, UINT size, OUTLINETEXTMETRICW* metrics);
// The family the selected font opened (copied up to count - 1 characters and a terminator);
// answers the characters copied with the terminator, or the length + 1 when buffer is null.
int GetTextFaceW(HDC dc, int count, char16_t* buffer);
BOOL GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, SIZE* size);
BOOL GetCharABCWidthsW(HDC dc, UINT first, UINT last, ABC* widths);
// Glyph indices from glyphs (count of them), or first .. first + count - 1 when glyphs is null.
BOOL GetCharABCWidthsI(HDC dc, UINT first, UINT count, const WORD* glyphs, ABC* widths);
// The BMP code units of the selected font as ranges; answers the record's size and fills it
// when set is given (the caller's buffer must hold that size).
DWORD GetFontUnicodeRanges(HDC dc, GLYPHSET* set);
// Per code unit its glyph index; a missing glyph is 0, or 0xFFFF with GGI_MARK_NONEXISTING_GLYPHS.
// Answers count, or GDI_ERROR.
DWORD GetGlyphIndicesW(HDC dc, const char16_t* text, int count, WORD* glyphs, DWORD flags);
// See the header comment. Answers the width in the low word and the height in the high word;
// 0 on failure (no font system, glyphs beyond nGlyphs, or an injected failure).
DWORD GetCharacterPlacementW(HDC dc, const char16_t* text, int count, int maxExtent, GCP_RESULTSW* results,
                             DWORD flags);
// GGO_METRICS, GGO_NATIVE or GGO_BEZIER, with GGO_GLYPH_INDEX and GGO_UNHINTED. The outline is
// the glyph's TrueType form: lines and quadratic splines (cubic records for CFF faces), in
// 16.16 pixels transformed by the matrix. Answers the buffer size (0 for a blank glyph) when
// buffer is null or size 0, else the bytes written; GDI_ERROR when the buffer is too small or
// the glyph cannot be loaded.
DWORD GetGlyphOutlineW(HDC dc, UINT glyph, UINT format, GLYPHMETRICS* metrics, DWORD size, void* buffer,
                       const MAT2* matrix);

// ---- drawing ----------------------------------------------------------------------------------

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const char16_t* text, UINT count,
                 const int* dx);
// Calls proc per installed family (all when font's face name is empty, else that family) with a
// LOGFONTW naming it; stops when proc answers 0 and answers its last result (1 with no family).
int EnumFontFamiliesExW(HDC dc, const LOGFONTW* font, FONTENUMPROCW proc, intptr_t data, DWORD flags);

// Makes GetFontUnicodeRanges and GetCharABCWidthsI known as "gdi32.dll" entries of the module
// layer (GetProcAddress), as the optional text services are looked up there.
void RegisterGdiSystemEntries();
using GetFontUnicodeRangesProc = DWORD (*)(HDC dc, GLYPHSET* set);
using GetCharABCWidthsIProc = BOOL (*)(HDC dc, UINT first, UINT count, const WORD* glyphs, ABC* widths);

// The installed family that the font system ranks best for showing every character of the
// text, of that pitch class when one of the class shows them all; empty when none does.
std::u16string BestFamilyForText(const std::u16string& text, bool fixedPitch);

// ---- tests ------------------------------------------------------------------------------------

// Makes GetCharacterPlacementW fail (answer 0) while set.
void SetCharacterPlacementFault(bool fail);

}  // namespace win
