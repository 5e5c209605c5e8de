/*
 * Provides GDI text services on top of fontconfig, FreeType, HarfBuzz and FriBidi. A LOGFONTW is
 * matched to a face file through fontconfig (MatchFace, OpenFile), then sized into a SizedFace
 * that holds cached text metrics, per-glyph advances and bounding boxes, outline buffers and a
 * HarfBuzz font. The measuring, placement, outline and drawing entry points reach that SizedFace
 * through the DC's selected font, or the stock default, via SizedOf. Text goes through bidi
 * levels, visual run order and per-run shaping, and the glyphs are then either summed, reported,
 * written as TrueType polygon records, or rasterised with anti-aliasing into a 24- or 32-bit
 * bitmap. Files, matches and sized faces live in process-wide caches that are never destroyed, and
 * entry points that use faces take the one recursive FontLock first.
 */
#include "platform/gdi/font.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_TRUETYPE_TABLES_H
#include FT_SIZES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/gdi/gdi_private.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/modules.h"
#include "platform/user/monitors.h"

namespace win {

namespace {

// One lock for FreeType, fontconfig, HarfBuzz and the caches: faces are not thread-safe.
std::recursive_mutex& FontLock() {
  // The lock is recursive because code holding it calls other locked entry points, for example
  // GetOutlineTextMetricsW calling GetTextMetricsW.
  static std::recursive_mutex lock;
  return lock;
}

// When set by SetCharacterPlacementFault, GetCharacterPlacementW answers 0 before doing any work.
std::atomic<bool> gPlacementFault{false};

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate followed by a low one becomes one code point; for example D83D DE00 gives
    // 0x1F600, which is written as the four bytes F0 9F 98 80.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      // A lone surrogate cannot be encoded in UTF-8, so it becomes the replacement character.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6), out += char(0x80 | (c & 63));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12), out += char(0x80 | ((c >> 6) & 63)), out += char(0x80 | (c & 63));
    } else {
      out += char(0xF0 | c >> 18), out += char(0x80 | ((c >> 12) & 63)), out += char(0x80 | ((c >> 6) & 63));
      out += char(0x80 | (c & 63));
    }
  }
  return out;
}

std::u16string Utf16(const char* text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t c = *p++;
    // The lead byte gives the number of continuation bytes, and the mask keeps its payload bits:
    // 0x1F, 0x0F or 0x07 for one, two or three extra bytes.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) c &= 0x3F >> extra;
    // Gathering stops at the first byte that is not a continuation, so a sequence cut short keeps
    // the bits read so far.
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra) c = c << 6 | (*p++ & 63);
    // Code points above the BMP are split back into a surrogate pair.
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return s;
}

// ---- faces ------------------------------------------------------------------------------------

FT_Library Library() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    // On failure the library stays null, and OpenFile then refuses to open anything.
    if (FT_Init_FreeType(&lib)) lib = nullptr;
    return lib;
  }();
  return library;
}

FcConfig* Config() {
  // Loaded on first use, so FONTCONFIG_FILE set before then takes effect.
  static FcConfig* config = FcInitLoadConfigAndFonts();
  return config;
}

// One opened face file.
struct FaceFile {
  FT_Face face = nullptr;
  hb_face_t* hb = nullptr;
  // Filled once by GetFontUnicodeRanges and shared by every size of the face.
  std::vector<WCRANGE> ranges;  // BMP coverage, made on first request
  bool rangesMade = false;
  DWORD rangeGlyphs = 0;
};

// A fontconfig match: the face it opened and what it is.
struct FaceEntry {
  std::shared_ptr<FaceFile> file;
  // The family fontconfig actually matched, which GetTextFaceW reports instead of the requested
  // name.
  std::u16string family;  // the family opened
  bool fixedPitch = false;
  bool scalable = false;
  int weight = FC_WEIGHT_REGULAR;
  int slant = FC_SLANT_ROMAN;
};

struct GlyphMetricsEntry {
  int advance = 0;
  // a is the left bearing and b the width of the black box, both in whole pixels.
  int a = 0, b = 0;  // black box
  bool empty = true;
};

// A face at one pixel size and synthesis: the unit that metrics and glyphs are cached for.
struct SizedFace {
  std::shared_ptr<FaceEntry> entry;
  // Each sized face has its own FreeType size object, because many sizes share one FT_Face; it
  // must be activated before any load or shape.
  FT_Size size = nullptr;
  int ppem = 0;
  bool synthBold = false, synthItalic = false;
  FT_Pos boldStrength = 0;  // 26.6
  TEXTMETRICW metrics{};
  OUTLINETEXTMETRICW outline{};
  hb_font_t* hb = nullptr;
  std::unordered_map<uint32_t, GlyphMetricsEntry> glyphs;
  // The last outline made for GetGlyphOutlineW, so that the size query and the data query
  // load the glyph once.
  // Outline buffers made for GetGlyphOutlineW: upright or flipped ones by glyph (texts repeat
  // their letters), the last one for any other matrix.
  std::unordered_map<uint64_t, std::vector<uint8_t>> outlines;
  uint32_t lastGlyph = 0xFFFFFFFFu;
  MAT2 lastMatrix{};
  std::vector<uint8_t> lastOutline;

  // The destructor calls into FreeType and HarfBuzz, so the last reference must be dropped under
  // FontLock.
  ~SizedFace() {
    if (hb) hb_font_destroy(hb);
    if (size) FT_Done_Size(size);
  }
};

// The caches live for the process (never destroyed, so threads still measuring at exit and the
// faces they hold stay valid).
std::map<std::pair<std::string, int>, std::shared_ptr<FaceFile>>& Files() {
  // Deliberately leaked through new, so that static destruction at exit never tears the caches
  // down under a thread still using them.
  static auto* files = new std::map<std::pair<std::string, int>, std::shared_ptr<FaceFile>>;
  return *files;
}
std::map<std::u16string, std::shared_ptr<FaceEntry>>& Matches() {
  static auto* matches = new std::map<std::u16string, std::shared_ptr<FaceEntry>>;
  return *matches;
}
using SizedKey = std::tuple<FaceEntry*, int, bool, bool>;
std::map<SizedKey, std::shared_ptr<SizedFace>>& SizedFaces() {
  static auto* faces = new std::map<SizedKey, std::shared_ptr<SizedFace>>;
  return *faces;
}
// Reaching this limit drops only sized faces that nothing but the cache holds, so the map can stay
// above the limit.
constexpr size_t kSizedFaceCacheLimit = 256;
constexpr size_t kOutlineCacheLimit = 2048;  // glyphs per sized face

std::shared_ptr<FaceFile> OpenFile(const std::string& path, int index) {
  auto& files = Files();
  auto it = files.find({path, index});
  if (it != files.end()) return it->second;
  FT_Library lib = Library();
  FT_Face face = nullptr;
  // A failed open is not cached, so the same path is tried again next time.
  if (!lib || FT_New_Face(lib, path.c_str(), index, &face)) return nullptr;
  auto file = std::make_shared<FaceFile>();
  file->face = face;
  // The HarfBuzz face keeps a reference to the FreeType face, and both stay open for the process.
  file->hb = hb_ft_face_create_referenced(face);
  files[{path, index}] = file;
  return file;
}

// The face fontconfig ranks best for a family and style; null without a font system.
std::shared_ptr<FaceEntry> MatchFace(const std::u16string& name, bool bold, bool italic) {
  // Fonts are made one after another for the same face (a font per glyph when vectorising).
  struct Last {
    std::u16string name;
    bool bold = false, italic = false;
    std::shared_ptr<FaceEntry> entry;
  };
  // A one-entry memo on the exact requested name, compared case-sensitively, that skips building
  // the lowercased key.
  static auto* last = new Last;
  if (last->entry && bold == last->bold && italic == last->italic && name == last->name) return last->entry;
  // Key example: "Arial" in bold italic becomes u"arial|bi"; in regular it becomes u"arial|".
  std::u16string key = Lower(name) + (bold ? u"|b" : u"|") + (italic ? u"i" : u"");
  auto& matches = Matches();
  auto found = matches.find(key);
  if (found != matches.end()) {
    *last = Last{name, bold, italic, found->second};
    return found->second;
  }
  FcConfig* config = Config();
  if (!config) return nullptr;
  FcPattern* pattern = FcPatternCreate();
  // An empty name asks fontconfig for its generic sans-serif family.
  std::string family = name.empty() ? std::string("sans-serif") : Utf8(name);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  std::shared_ptr<FaceEntry> entry;
  FcChar8* path = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    int index = 0;
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    if (auto file = OpenFile(reinterpret_cast<const char*>(path), index)) {
      entry = std::make_shared<FaceEntry>();
      entry->file = file;
      FcChar8* opened = nullptr;
      if (FcPatternGetString(match, FC_FAMILY, 0, &opened) == FcResultMatch)
        entry->family = Utf16(reinterpret_cast<const char*>(opened));
      else
        entry->family = Utf16(file->face->family_name ? file->face->family_name : "");
      int spacing = FC_PROPORTIONAL;
      FcPatternGetInteger(match, FC_SPACING, 0, &spacing);
      // Fixed pitch is taken from fontconfig's spacing or from FreeType's own flag, whichever says
      // so.
      entry->fixedPitch = spacing == FC_MONO || spacing == FC_CHARCELL || FT_IS_FIXED_WIDTH(file->face);
      entry->scalable = FT_IS_SCALABLE(file->face);
      // The matched weight and slant decide later, in SizeFace, whether bold or italic must be
      // synthesised.
      FcPatternGetInteger(match, FC_WEIGHT, 0, &entry->weight);
      FcPatternGetInteger(match, FC_SLANT, 0, &entry->slant);
    }
  }
  if (match) FcPatternDestroy(match);
  // A failed match is not stored, so fontconfig is asked again on the next request.
  if (entry) matches[key] = entry;
  return entry;
}

// Rounds half away from zero, as std::lround does.
int RoundDiv(double value) { return static_cast<int>(std::lround(value)); }

void FillMetrics(SizedFace& sized, bool bold, bool italic) {
  FT_Face face = sized.entry->file->face;
  const double upem = face->units_per_EM ? face->units_per_EM : 2048;
  const double scale = sized.ppem / upem;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  int ascent, descent;
  // The OS/2 Windows ascent and descent are preferred when the table has them. Example: 2048 units
  // per em, ascent 1854, descent 434, ppem 16 gives ascent 14.48 → 14 and descent 3.39 → 3, so
  // height 17 and internal leading 1.
  if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
    ascent = RoundDiv(os2->usWinAscent * scale);
    descent = RoundDiv(os2->usWinDescent * scale);
  } else {
    ascent = RoundDiv(face->ascender * scale);
    descent = RoundDiv(-face->descender * scale);
  }
  TEXTMETRICW& tm = sized.metrics;
  tm = {};
  tm.tmAscent = ascent;
  tm.tmDescent = descent;
  tm.tmHeight = ascent + descent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - sized.ppem);
  tm.tmAveCharWidth = os2 ? RoundDiv(os2->xAvgCharWidth * scale) : sized.ppem / 2;
  tm.tmMaxCharWidth = RoundDiv(face->max_advance_width * scale);
  tm.tmWeight = bold ? FW_BOLD : FW_NORMAL;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = GetScreenDeviceCaps(LOGPIXELSY);
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0xFFFF;  // never in a character map: its glyph is the missing glyph 0
  tm.tmBreakChar = 0x20;
  tm.tmItalic = italic ? 1 : 0;
  // TMPF_FIXED_PITCH is set here when the face is not fixed pitch.
  tm.tmPitchAndFamily = (sized.entry->fixedPitch ? 0 : TMPF_FIXED_PITCH) |
                        (sized.entry->scalable ? TMPF_VECTOR | TMPF_TRUETYPE : 0);
  tm.tmCharSet = DEFAULT_CHARSET;

  OUTLINETEXTMETRICW& otm = sized.outline;
  otm = {};
  otm.otmSize = sizeof(OUTLINETEXTMETRICW);
  otm.otmTextMetrics = tm;
  otm.otmEMSquare = face->units_per_EM;
  otm.otmAscent = os2 ? RoundDiv(os2->sTypoAscender * scale) : ascent;
  otm.otmDescent = os2 ? RoundDiv(os2->sTypoDescender * scale) : -descent;
  const int underlineSize = post ? std::max(1, RoundDiv(post->underlineThickness * scale)) : 1;
  otm.otmsUnderscoreSize = underlineSize;
  // Without a post table, the underline sits half the descent below the baseline.
  otm.otmsUnderscorePosition = post ? RoundDiv(post->underlinePosition * scale) : -descent / 2;
  otm.otmsStrikeoutSize = os2 ? std::max(1, RoundDiv(os2->yStrikeoutSize * scale)) : underlineSize;
  otm.otmsStrikeoutPosition = os2 ? RoundDiv(os2->yStrikeoutPosition * scale) : (ascent - descent) / 2;
}

std::shared_ptr<SizedFace> SizeFace(const std::shared_ptr<FaceEntry>& entry, int ppem, bool bold, bool italic) {
  // Bold is synthesised only when the matched face is lighter than demibold, and italic only when
  // it is upright; an oblique face counts as already slanted.
  const bool synthBold = bold && entry->weight < FC_WEIGHT_DEMIBOLD;
  const bool synthItalic = italic && entry->slant == FC_SLANT_ROMAN;
  SizedKey key{entry.get(), ppem, synthBold, synthItalic};
  auto& faces = SizedFaces();
  auto found = faces.find(key);
  if (found != faces.end()) return found->second;
  // Eviction runs only when a new size is about to be added.
  if (faces.size() >= kSizedFaceCacheLimit) {
    for (auto it = faces.begin(); it != faces.end();)
      it = it->second.use_count() == 1 ? faces.erase(it) : std::next(it);
  }
  FT_Face face = entry->file->face;
  auto sized = std::make_shared<SizedFace>();
  sized->entry = entry;
  sized->ppem = ppem;
  sized->synthBold = synthBold;
  sized->synthItalic = synthItalic;
  // A failed size leaves the font with no sized face; the font still exists, but its metric calls
  // fail.
  if (FT_New_Size(face, &sized->size)) return nullptr;
  FT_Activate_Size(sized->size);
  if (FT_IS_SCALABLE(face)) {
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(ppem))) return nullptr;
  } else if (face->num_fixed_sizes > 0) {
    // A bitmap-only face has no scaling, so its first strike is used whatever ppem was asked for.
    FT_Select_Size(face, 0);
  }
  // The units per em scaled by y_scale is the em in 26.6, so the strength is ppem / 24 pixels; for
  // example ppem 24 gives 64, one pixel.
  if (synthBold) sized->boldStrength = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
  FillMetrics(*sized, bold, italic);
  sized->hb = hb_font_create(entry->file->hb);
  // The HarfBuzz scale is in 26.6, but ShapeRun uses HarfBuzz positions only to spot zero-advance
  // glyphs.
  hb_font_set_scale(sized->hb, ppem * 64, ppem * 64);
  faces[key] = sized;
  return sized;
}

}  // namespace

// The payload of an HFONT.
struct FontData {
  // Kept whole for GetObjectW and for the underline and strike-out flags, which are not part of
  // the sized face.
  LOGFONTW logFont{};
  std::shared_ptr<SizedFace> sized;  // null without a font system
};

namespace {

// Loads a glyph of the sized face, unhinted, with synthesis applied; false when it cannot.
bool LoadGlyph(SizedFace& sized, uint32_t glyph) {
  FT_Face face = sized.entry->file->face;
  // Activation comes first because the FT_Face may last have been used at another size.
  FT_Activate_Size(sized.size);
  // Hinting and embedded bitmaps are turned off, so metrics and outlines scale linearly with ppem.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT)) return false;
  FT_GlyphSlot slot = face->glyph;
  // Non-outline glyphs load successfully but get no synthesis.
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return true;
  if (sized.synthItalic) {
    // The shear moves x right in proportion to y, so points above the baseline lean forward.
    FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};  // a slant of about 12 degrees
    FT_Outline_Transform(&slot->outline, &shear);
  }
  if (sized.synthBold) FT_Outline_EmboldenXY(&slot->outline, sized.boldStrength, sized.boldStrength);
  return true;
}

GlyphMetricsEntry MetricsOfLoaded(SizedFace& sized) {
  FT_GlyphSlot slot = sized.entry->file->face->glyph;
  GlyphMetricsEntry m;
  // linearHoriAdvance is 16.16 and is rounded to whole pixels: 0x88000 (8.5) becomes 9.
  m.advance = static_cast<int>((slot->linearHoriAdvance + 0x8000) >> 16);
  if (!FT_IS_SCALABLE(sized.entry->file->face)) m.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  // The synthetic bold widening is added to the advance, rounded to whole pixels.
  if (sized.synthBold) m.advance += static_cast<int>((sized.boldStrength + 32) >> 6);
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0) {
    FT_BBox box;
    FT_Outline_Get_BBox(&slot->outline, &box);
    // The black box is widened outward to whole pixels: xMin -10 and xMax 600 in 26.6 give a = -1
    // and b = 10 - (-1) = 11.
    m.a = static_cast<int>(std::floor(box.xMin / 64.0));
    m.b = static_cast<int>(std::ceil(box.xMax / 64.0)) - m.a;
    m.empty = false;
  }
  return m;
}

const GlyphMetricsEntry& GlyphMetricsOf(SizedFace& sized, uint32_t glyph) {
  auto it = sized.glyphs.find(glyph);
  if (it != sized.glyphs.end()) return it->second;
  GlyphMetricsEntry m;
  if (LoadGlyph(sized, glyph)) m = MetricsOfLoaded(sized);
  // A glyph that fails to load is cached as empty with zero advance. The reference stays valid
  // across later inserts because unordered_map does not move its elements.
  return sized.glyphs.emplace(glyph, m).first->second;
}

// 0 means the face has no mapping and the missing glyph will be used.
uint32_t CharGlyph(SizedFace& sized, uint32_t code) { return FT_Get_Char_Index(sized.entry->file->face, code); }

GdiObject* DefaultFont();

SizedFace* SizedOf(HDC dc) {
  if (!dc) return nullptr;
  // A DC with no font selected measures with the stock default font; the answer is null when no
  // face could be matched.
  GdiObject* font = dc->font ? dc->font : DefaultFont();
  return font && font->font ? font->font->sized.get() : nullptr;
}

const LOGFONTW* LogFontOf(HDC dc) {
  GdiObject* font = dc && dc->font ? dc->font : DefaultFont();
  return font && font->font ? &font->font->logFont : nullptr;
}

HFONT MakeFont(const LOGFONTW* lf, const std::u16string& face) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto data = std::make_shared<FontData>();
  data->logFont = *lf;
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  // Weights of 600 and above count as bold.
  const bool bold = lf->lfWeight >= 600;
  const bool italic = lf->lfItalic != 0;
  if (auto entry = MatchFace(face, bold, italic)) {
    FT_Face ft = entry->file->face;
    int ppem;
    // A negative height is the character height, which is the ppem itself.
    if (lf->lfHeight < 0) {
      ppem = -lf->lfHeight;
    } else {
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
      const int cell = os2 && (os2->usWinAscent + os2->usWinDescent) ? os2->usWinAscent + os2->usWinDescent
                                                                        : ft->ascender - ft->descender;
      // A zero height means 12 points at the screen's resolution: 12 × 96 / 72 = 16 pixels at 96
      // per inch.
      const int height = lf->lfHeight > 0 ? lf->lfHeight : RoundDiv(12.0 * GetScreenDeviceCaps(LOGPIXELSY) / 72);
      // A positive height is the cell height, which is converted to ppem through the cell in font
      // units. Example: height 20, 2048 units per em, cell 2288 gives 17.9 → 18.
      ppem = cell > 0 ? RoundDiv(double(height) * ft->units_per_EM / cell) : height;
    }
    data->sized = SizeFace(entry, std::clamp(ppem, 1, 16384), bold, italic);
  }
  // The font object is created even when no face matched, in which case sized stays null.
  auto* object = new GdiObject;
  object->kind = GdiKind::Font;
  object->font = data;
  return object;
}

GdiObject* DefaultFont() {
  static GdiObject* font = [] {
    LOGFONTW lf;
    GdiObject* f = MakeFont(&lf, u"");
    // Being stock, the default font is never freed by DeleteObject.
    f->stock = true;
    return f;
  }();
  return font;
}

std::u16string FaceName(const LOGFONTW& lf) {
  std::u16string name;
  // The name ends at the first zero or after LF_FACESIZE units, whichever comes first.
  for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i) name += lf.lfFaceName[i];
  return name;
}

// Code points of UTF-16 text (lone surrogates become U+FFFD), with the unit index of each.
void CodePoints(const char16_t* text, int count, std::vector<uint32_t>& points, std::vector<int>& units) {
  for (int i = 0; i < count; ++i) {
    uint32_t c = text[i];
    // units holds each code point's first unit, so both halves of a pair map back to one point.
    units.push_back(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    points.push_back(c);
  }
}

}  // namespace

HGDIOBJ SelectFontObject(HDC dc, GdiObject* font) {
  // The first selection into a DC returns the stock default as the previous font.
  GdiObject* previous = dc->font ? dc->font : DefaultFont();
  // These counts keep DeleteObject from freeing a font that any DC still holds; reselecting the
  // same font leaves its count unchanged.
  if (dc->font) --dc->font->fontSelections;
  dc->font = font;
  ++font->fontSelections;
  return previous;
}

void ReleaseFontData(GdiObject* font) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  // Releasing here may drop the last reference to a sized face, whose destructor calls into
  // FreeType and HarfBuzz.
  font->font.reset();  // sized faces are released under the lock
}

// A null LOGFONTW reaches MakeFont, which reports ERROR_INVALID_PARAMETER.
HFONT CreateFontIndirectW(const LOGFONTW* font) { return font ? MakeFont(font, FaceName(*font)) : MakeFont(font, u""); }

HFONT CreateFontWithFaceW(const LOGFONTW* font, const std::u16string& face) { return MakeFont(font, face); }

int GetObjectW(HGDIOBJ object, int size, void* buffer) {
  if (!object || object->kind != GdiKind::Font || !object->font || !buffer || size < int(sizeof(LOGFONTW))) return 0;
  std::memcpy(buffer, &object->font->logFont, sizeof(LOGFONTW));
  return sizeof(LOGFONTW);
}

HDC GetDC(void* window) {
  // A null window gives a screen DC, which holds fonts but no bitmap and is freed only through
  // ReleaseDC.
  if (window) return GetWindowDC(window);
  auto* dc = new GdiDC;
  dc->screen = true;
  return dc;
}

int ReleaseDC(void*, HDC dc) {
  if (dc && dc->window) return ReleaseWindowDC(dc);
  if (!dc || !dc->screen) return 0;
  if (dc->font) --dc->font->fontSelections;
  delete dc;
  return 1;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  if (!dc) return 0xFFFFFFFFu;
  COLORREF previous = dc->textColor;
  // The top byte is dropped, so only the red, green and blue bytes are kept.
  dc->textColor = color & 0xFFFFFF;
  return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  if (!dc) return 0xFFFFFFFFu;
  COLORREF previous = dc->backColor;
  dc->backColor = color & 0xFFFFFF;
  return previous;
}

int SetBkMode(HDC dc, int mode) {
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int previous = dc->backMode;
  dc->backMode = mode;
  return previous;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  SizedFace* sized = SizedOf(dc);
  const LOGFONTW* lf = LogFontOf(dc);
  if (!sized || !metrics) return 0;
  *metrics = sized->metrics;
  // Underline and strike-out come from the LOGFONTW, because the cached metrics are shared by
  // fonts that differ only in these flags.
  metrics->tmUnderlined = lf->lfUnderline ? 1 : 0;
  metrics->tmStruckOut = lf->lfStrikeOut ? 1 : 0;
  return 1;
}

UINT GetOutlineTextMetricsW(HDC dc, UINT size, OUTLINETEXTMETRICW* metrics) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  SizedFace* sized = SizedOf(dc);
  // Bitmap-only faces have no outline metrics.
  if (!sized || !sized->entry->scalable) return 0;
  if (metrics && size >= sizeof(OUTLINETEXTMETRICW)) {
    *metrics = sized->outline;
    // The copied text metrics are refreshed to pick up the underline and strike-out flags; this
    // nested call relies on the recursive lock.
    GetTextMetricsW(dc, &metrics->otmTextMetrics);
  }
  return sizeof(OUTLINETEXTMETRICW);
}

int GetTextFaceW(HDC dc, int count, char16_t* buffer) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  SizedFace* sized = SizedOf(dc);
  if (!sized) return 0;
  const std::u16string& family = sized->entry->family;
  // With no buffer, the answer is the length needed including the terminator.
  if (!buffer) return static_cast<int>(family.size()) + 1;
  if (count <= 0) return 0;
  // The name is truncated to fit with its terminator: a 5-unit family and count 4 copy 3 units
  // plus a zero and answer 4.
  const int n = std::min<int>(count - 1, static_cast<int>(family.size()));
  std::copy_n(family.data(), n, buffer);
  buffer[n] = 0;
  return n + 1;
}

namespace {

ABC AbcOf(const GlyphMetricsEntry& m) {
  if (m.empty) return ABC{0, 0, m.advance};
  // C is what remains of the advance after A and B: advance 9, a = -1, b = 11 gives C = -1.
  return ABC{m.a, UINT(m.b), m.advance - m.a - m.b};
}

}  // namespace

BOOL GetCharABCWidthsW(HDC dc, UINT first, UINT last, ABC* widths) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  SizedFace* sized = SizedOf(dc);
  if (!sized || !widths || last < first) return 0;
  // widths must hold last - first + 1 entries.
  for (UINT c = first; c <= last; ++c) widths[c - first] = AbcOf(GlyphMetricsOf(*sized, CharGlyph(*sized, c)));
  return 1;
}

BOOL GetCharABCWidthsI(HDC dc, UINT first, UINT count, const WORD* glyphs, ABC* widths) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  SizedFace* sized = SizedOf(dc);
  if (!sized || !widths) return 0;
  for (UINT i = 0; i < count; ++i)
    widths[i] = AbcOf(GlyphMetricsOf(*sized, glyphs ? glyphs[i] : first + i));
  return 1;
}

DWORD GetFontUnicodeRanges(HDC dc, GLYPHSET* set) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  SizedFace* sized = SizedOf(dc);
  if (!sized) return 0;
  FaceFile& file = *sized->entry->file;
  if (!file.rangesMade) {
    file.rangesMade = true;
    FT_UInt gid = 0;
    FT_ULong c = FT_Get_First_Char(file.face, &gid);
    // The walk goes through the character map in code order and stops at the first code above the
    // BMP. Surrogate code points are skipped, so they never appear in a range.
    while (gid != 0 && c < 0x10000) {
      if (c < 0xD800 || c >= 0xE000) {
        ++file.rangeGlyphs;
        WCRANGE* last = file.ranges.empty() ? nullptr : &file.ranges.back();
        // A code that directly follows the last range extends it, up to 0xFFFF glyphs per range.
        if (last && last->wcLow + last->cGlyphs == c && last->cGlyphs < 0xFFFF)
          ++last->cGlyphs;
        else
          file.ranges.push_back(WCRANGE{char16_t(c), 1});
      }
      c = FT_Get_Next_Char(file.face, c, &gid);
    }
  }
  const size_t n = file.ranges.size();
  // The size covers at least one range even when there are none, and a caller can pass null first
  // to learn it.
  const DWORD bytes = static_cast<DWORD>(offsetof(GLYPHSET, ranges) + std::max<size_t>(n, 1) * sizeof(WCRANGE));
  if (set) {
    set->cbThis = bytes;
    set->flAccel = 0;
    set->cGlyphsSupported = file.rangeGlyphs;
    set->cRanges = static_cast<DWORD>(n);
    if (n) std::memcpy(set->ranges, file.ranges.data(), n * sizeof(WCRANGE));
  }
  return bytes;
}

DWORD GetGlyphIndicesW(HDC dc, const char16_t* text, int count, WORD* glyphs, DWORD flags) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  SizedFace* sized = SizedOf(dc);
  if (!sized || count < 0 || (count > 0 && (!text || !glyphs))) return GDI_ERROR;
  for (int i = 0; i < count; ++i) {
    const char16_t c = text[i];
    // Each unit is looked up alone, so surrogates map to the missing glyph.
    const uint32_t g = c >= 0xD800 && c < 0xE000 ? 0 : CharGlyph(*sized, c);
    glyphs[i] = g ? WORD(g) : (flags & GGI_MARK_NONEXISTING_GLYPHS) ? WORD(0xFFFF) : WORD(0);
  }
  return DWORD(count);
}

// ---- character placement --------------------------------------------------------------------

namespace {

struct ShapedGlyph {
  uint32_t glyph;
  int advance;
  int cluster;  // first code unit of its cluster
};

// Kerning and ligatures are switched off, so each character keeps its own glyph and its nominal
// advance.
hb_feature_t kNoKerning[] = {
    {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

// Shapes text[start, end) (units) in one direction; glyphs in visual order. A tab is white
// space of a space's width: there are no tab stops here, and a font has no glyph of its own
// for it (shaped as it is, it would show as the missing-glyph box).
void ShapeRun(SizedFace& sized, const char16_t* text, int count, int start, int end, bool rtl,
              std::vector<ShapedGlyph>& out) {
  std::u16string untabbed;
  // Tabs are replaced in a copy of the whole text, not just the run, so the context and cluster
  // indices HarfBuzz sees stay unchanged.
  if (std::find(text + start, text + end, u'\t') != text + end) {
    untabbed.assign(text, static_cast<size_t>(count));
    std::replace(untabbed.begin(), untabbed.end(), u'\t', u' ');
    text = untabbed.data();
  }
  hb_buffer_t* buffer = hb_buffer_create();
  // The whole text is passed as context while only [start, end) is shaped, so clusters are unit
  // indices into the full text.
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text), count, static_cast<unsigned>(start),
                      end - start);
  hb_buffer_guess_segment_properties(buffer);
  // The direction guessed from the script is overridden by the bidi level of the run.
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  FT_Activate_Size(sized.size);
  hb_shape(sized.hb, buffer, kNoKerning, sizeof kNoKerning / sizeof kNoKerning[0]);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  for (unsigned i = 0; i < n; ++i) {
    // HarfBuzz is used only to tell zero-width glyphs such as marks; other advances come from the
    // glyph metrics cache in whole pixels, so they match GetCharABCWidths.
    const int advance = pos[i].x_advance == 0 ? 0 : GlyphMetricsOf(sized, info[i].codepoint).advance;
    out.push_back(ShapedGlyph{info[i].codepoint, advance, static_cast<int>(info[i].cluster)});
  }
  hb_buffer_destroy(buffer);
}

// Embedding levels per code unit: FriBidi with a left-to-right paragraph.
std::vector<int> Levels(const char16_t* text, int count) {
  std::vector<uint32_t> points;
  std::vector<int> units;
  CodePoints(text, count, points, units);
  const auto n = static_cast<FriBidiStrIndex>(points.size());
  std::vector<FriBidiCharType> types(points.size());
  std::vector<FriBidiBracketType> brackets(points.size());
  std::vector<FriBidiLevel> levels(points.size());
  std::vector<int> out(static_cast<size_t>(count), 0);
  if (n == 0) return out;
  fribidi_get_bidi_types(points.data(), n, types.data());
  fribidi_get_bracket_types(points.data(), n, types.data(), brackets.data());
  FriBidiParType base = FRIBIDI_PAR_LTR;
  // If FriBidi fails, every unit stays at level 0, that is left to right.
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data())) return out;
  for (size_t p = 0; p < points.size(); ++p) {
    const int end = p + 1 < points.size() ? units[p + 1] : count;
    // The level of each code point is copied to every unit it spans, so both halves of a surrogate
    // pair share one level.
    for (int u = units[p]; u < end; ++u) out[static_cast<size_t>(u)] = levels[p];
  }
  return out;
}

struct LevelRun {
  int start, end, level;
};

// Runs of equal level in visual order (rule L2 of the bidi algorithm).
std::vector<LevelRun> VisualRuns(const std::vector<int>& levels) {
  std::vector<LevelRun> runs;
  for (int i = 0; i < static_cast<int>(levels.size());) {
    int j = i;
    while (j < static_cast<int>(levels.size()) && levels[j] == levels[i]) ++j;
    runs.push_back({i, j, levels[i]});
    i = j;
  }
  int highest = 0, lowestOdd = 1000;
  for (auto& r : runs) {
    highest = std::max(highest, r.level);
    if (r.level & 1) lowestOdd = std::min(lowestOdd, r.level);
  }
  // Reverses, from the highest level down to the lowest odd level, every maximal sequence of runs
  // at or above that level. Example: levels 0, 1, 2, 0 as runs A B C D come out as A C B D. With
  // no odd level, lowestOdd stays 1000 and nothing is reversed.
  for (int level = highest; level >= lowestOdd && level > 0; --level) {
    for (size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < runs.size() && runs[j].level >= level) ++j;
      std::reverse(runs.begin() + static_cast<long>(i), runs.begin() + static_cast<long>(j));
      i = j;
    }
  }
  return runs;
}

}  // namespace

namespace {

// The text's glyphs in visual order: bidi levels of a left-to-right paragraph, each level run
// shaped in its direction.
void ShapeVisual(SizedFace& sized, const char16_t* text, int count, std::vector<ShapedGlyph>& out) {
  // Run contents are not reversed here; a right-to-left run comes out of ShapeRun already in
  // visual order.
  for (const LevelRun& run : VisualRuns(Levels(text, count)))
    ShapeRun(sized, text, count, run.start, run.end, run.level & 1, out);
}

}  // namespace

BOOL GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, SIZE* size) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  SizedFace* sized = SizedOf(dc);
  if (!sized || !size || count < 0 || (count > 0 && !text)) return 0;
  std::vector<ShapedGlyph> glyphs;
  if (count > 0) ShapeVisual(*sized, text, count, glyphs);
  LONG width = 0;
  // The width is the sum of whole-pixel advances and the height is always the font's cell height;
  // a count of 0 measures 0 wide.
  for (const ShapedGlyph& g : glyphs) width += g.advance;
  size->cx = width;
  size->cy = sized->metrics.tmHeight;
  return 1;
}

DWORD GetCharacterPlacementW(HDC dc, const char16_t* text, int count, int, GCP_RESULTSW* results, DWORD flags) {
  // The fault switch is checked before the lock is taken.
  if (gPlacementFault.load() || !results || count <= 0 || !text) return 0;
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  SizedFace* sized = SizedOf(dc);
  if (!sized) return 0;
  // Without GCP_REORDER the text is one left-to-right run.
  std::vector<int> levels = (flags & GCP_REORDER) ? Levels(text, count) : std::vector<int>(size_t(count), 0);
  std::vector<ShapedGlyph> glyphs;
  std::vector<int> order(static_cast<size_t>(count), -1);
  for (const LevelRun& run : VisualRuns(levels)) {
    const size_t first = glyphs.size();
    ShapeRun(*sized, text, count, run.start, run.end, run.level & 1, glyphs);
    // Per character its cluster's first glyph in visual order.
    std::map<int, int> clusterGlyph;
    // emplace keeps the first glyph seen for a cluster, which is its leftmost glyph in visual
    // order.
    for (size_t g = first; g < glyphs.size(); ++g) clusterGlyph.emplace(glyphs[g].cluster, static_cast<int>(g));
    for (int u = run.start; u < run.end; ++u) {
      // Each unit takes the cluster with the greatest start not above it. Example: a base at unit
      // 5 and a mark at unit 6 shaped as one cluster 5 both map to that cluster's first glyph.
      auto it = clusterGlyph.upper_bound(u);
      if (it == clusterGlyph.begin()) continue;
      order[static_cast<size_t>(u)] = std::prev(it)->second;
    }
  }
  // On entry nGlyphs is the capacity of the caller's arrays; on success it is replaced by the
  // glyph count.
  if (glyphs.size() > results->nGlyphs) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A character before any cluster of its run (cannot happen with monotone clusters) takes
  // the run's first glyph.
  for (size_t u = 0; u < order.size(); ++u)
    if (order[u] < 0) order[u] = u > 0 ? order[u - 1] : 0;
  LONG width = 0;
  for (size_t g = 0; g < glyphs.size(); ++g) {
    // Glyph ids are stored in 16 bits.
    if (results->lpGlyphs) results->lpGlyphs[g] = char16_t(glyphs[g].glyph);
    if (results->lpDx) results->lpDx[g] = glyphs[g].advance;
    width += glyphs[g].advance;
  }
  for (int u = 0; u < count; ++u) {
    if (results->lpOrder) results->lpOrder[u] = UINT(order[static_cast<size_t>(u)]);
    if (results->lpClass) results->lpClass[u] = (levels[static_cast<size_t>(u)] & 1) ? GCPCLASS_HEBREW : GCPCLASS_LATIN;
  }
  results->nGlyphs = static_cast<UINT>(glyphs.size());
  results->nMaxFit = count;
  // The width goes in the low word and the height in the high word: width 300 and height 17 give
  // 0x0011012C.
  return (DWORD(width) & 0xFFFF) | DWORD(sized->metrics.tmHeight & 0xFFFF) << 16;
}

void SetCharacterPlacementFault(bool fail) { gPlacementFault.store(fail); }

void RegisterGdiSystemEntries() {
  // Assigning through the proc types makes a signature mismatch fail at compile time before the
  // casts to FARPROC.
  GetFontUnicodeRangesProc ranges = GetFontUnicodeRanges;
  GetCharABCWidthsIProc widths = GetCharABCWidthsI;
  RegisterSystemEntry(u"gdi32.dll", "GetFontUnicodeRanges", reinterpret_cast<FARPROC>(ranges));
  RegisterSystemEntry(u"gdi32.dll", "GetCharABCWidthsI", reinterpret_cast<FARPROC>(widths));
}

// ---- outlines ---------------------------------------------------------------------------------

namespace {

FIXED ToFixed(FT_Pos v26_6) {
  // 26.6 becomes 16.16 by shifting left 10 bits. The high word holds the integer part as signed,
  // so -96 (-1.5) becomes value -2 and fract 0x8000.
  const auto v = static_cast<int32_t>(static_cast<uint32_t>(v26_6) << 10);  // 16.16
  return FIXED{WORD(v & 0xFFFF), int16_t(v >> 16)};
}

// MAT2 stores each element as an integer value plus a fraction, so {0, 1} is 1.0.
FT_Fixed FixedOf(FIXED f) { return FT_Fixed(int32_t(f.value) * 65536 + f.fract); }

struct OutlineWriter {
  // The matrix: identity and the y flip are applied by sign alone.
  enum class Kind { Identity, FlipY, General } kind = Kind::Identity;
  FT_Matrix matrix{0x10000, 0, 0, 0x10000};
  std::vector<uint8_t> bytes;
  // Offsets are stored instead of pointers because appending may reallocate bytes.
  size_t header = SIZE_MAX;  // offset of the open polygon header
  size_t curve = SIZE_MAX;   // offset of the open curve record
  WORD curveType = 0;

  POINTFX Point(const FT_Vector& p) const {
    switch (kind) {
      // Identity and flip change signs only, which avoids a matrix multiply for every point.
      case Kind::Identity: return POINTFX{ToFixed(p.x), ToFixed(p.y)};
      case Kind::FlipY: return POINTFX{ToFixed(p.x), ToFixed(-p.y)};
      default: {
        FT_Vector v = p;
        FT_Vector_Transform(&v, &matrix);
        return POINTFX{ToFixed(v.x), ToFixed(v.y)};
      }
    }
  }
  template <typename T>
  T* At(size_t offset) {
    return reinterpret_cast<T*>(bytes.data() + offset);
  }
  void ClosePolygon() {
    // A header's cb covers itself and every curve record up to the next polygon.
    if (header != SIZE_MAX) At<TTPOLYGONHEADER>(header)->cb = static_cast<DWORD>(bytes.size() - header);
    header = curve = SIZE_MAX;
  }
  void Append(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
  void Move(const FT_Vector& p) {
    ClosePolygon();
    header = bytes.size();
    // The contour's first point goes into the header, and the curve records that follow continue
    // from it.
    const TTPOLYGONHEADER h{0, TT_POLYGON_TYPE, Point(p)};
    Append(&h, sizeof h);
  }
  // Adds points to a curve record of the type, opening one when the type changes or join is
  // false (a quadratic record holds one spline here: control point, end point).
  void Add(WORD type, const FT_Vector* points, WORD n, bool join) {
    // Consecutive lines share one TT_PRIM_LINE record; each conic or cubic is given join false and
    // so opens a record of its own.
    if (curve == SIZE_MAX || curveType != type || !join) {
      curve = bytes.size();
      curveType = type;
      const WORD record[2] = {type, 0};
      Append(record, sizeof record);
    }
    POINTFX fx[3];
    for (WORD i = 0; i < n; ++i) fx[i] = Point(points[i]);
    Append(fx, n * sizeof(POINTFX));
    WORD count;
    // The record's point count is at byte offset 2 and is updated in place through memcpy, since
    // the offset need not be aligned.
    std::memcpy(&count, bytes.data() + curve + 2, 2);
    count = WORD(count + n);
    std::memcpy(bytes.data() + curve + 2, &count, 2);
  }
};

int MoveTo(const FT_Vector* to, void* user) {
  static_cast<OutlineWriter*>(user)->Move(*to);
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  static_cast<OutlineWriter*>(user)->Add(TT_PRIM_LINE, to, 1, true);
  return 0;
}
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  const FT_Vector points[2] = {*control, *to};
  static_cast<OutlineWriter*>(user)->Add(TT_PRIM_QSPLINE, points, 2, false);
  return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  const FT_Vector points[3] = {*c1, *c2, *to};
  static_cast<OutlineWriter*>(user)->Add(TT_PRIM_CSPLINE, points, 3, false);
  return 0;
}

bool SameMatrix(const MAT2& a, const MAT2& b) { return std::memcmp(&a, &b, sizeof(MAT2)) == 0; }

}  // namespace

DWORD GetGlyphOutlineW(HDC dc, UINT glyph, UINT format, GLYPHMETRICS* metrics, DWORD size, void* buffer,
                       const MAT2* matrix) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  SizedFace* sized = SizedOf(dc);
  // GGO_UNHINTED is accepted and ignored, because glyphs here are always loaded unhinted.
  const UINT kind = format & ~(GGO_GLYPH_INDEX | GGO_UNHINTED);
  if (!sized || (kind != GGO_METRICS && kind != GGO_NATIVE && kind != GGO_BEZIER)) return GDI_ERROR;
  const uint32_t gid = (format & GGO_GLYPH_INDEX) ? glyph : CharGlyph(*sized, glyph);
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  const MAT2 m = matrix ? *matrix : identity;
  // The MAT2 maps to FreeType's order so that x' = eM11·x + eM21·y and y' = eM12·x + eM22·y.
  const FT_Matrix t{FixedOf(m.eM11), FixedOf(m.eM21), FixedOf(m.eM12), FixedOf(m.eM22)};
  OutlineWriter::Kind matrixKind = OutlineWriter::Kind::General;
  // Only the exact identity and the y flip are treated as cacheable kinds; any other matrix is
  // General.
  if (t.xy == 0 && t.yx == 0 && t.xx == 0x10000 && (t.yy == 0x10000 || t.yy == -0x10000))
    matrixKind = t.yy > 0 ? OutlineWriter::Kind::Identity : OutlineWriter::Kind::FlipY;
  const std::vector<uint8_t>* outline = nullptr;
  const uint64_t key = uint64_t(gid) << 1 | (matrixKind == OutlineWriter::Kind::FlipY ? 1 : 0);
  // GGO_METRICS never looks up or builds an outline.
  if (kind != GGO_METRICS) {
    if (matrixKind != OutlineWriter::Kind::General) {
      auto it = sized->outlines.find(key);
      if (it != sized->outlines.end()) outline = &it->second;
    } else if (sized->lastGlyph == gid && SameMatrix(sized->lastMatrix, m)) {
      outline = &sized->lastOutline;
    }
  }
  if (!outline && kind != GGO_METRICS) {
    if (!LoadGlyph(*sized, gid)) return GDI_ERROR;
    FT_GlyphSlot slot = sized->entry->file->face->glyph;
    // Metrics are taken from the glyph already loaded, so GlyphMetricsOf below does not load it a
    // second time.
    if (sized->glyphs.find(gid) == sized->glyphs.end()) sized->glyphs.emplace(gid, MetricsOfLoaded(*sized));
    OutlineWriter writer;
    // A glyph without an outline yields an empty buffer, so 0 bytes are needed.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      writer.matrix = t;
      writer.kind = matrixKind;
      writer.bytes.reserve(size_t(slot->outline.n_contours) * sizeof(TTPOLYGONHEADER) +
                           size_t(slot->outline.n_points) * (sizeof(POINTFX) + 4));
      FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
      FT_Outline_Decompose(&slot->outline, &funcs, &writer);
      writer.ClosePolygon();
    }
    if (matrixKind != OutlineWriter::Kind::General) {
      // When full, the cache is emptied as a whole instead of evicting single glyphs.
      if (sized->outlines.size() >= kOutlineCacheLimit) sized->outlines.clear();
      outline = &(sized->outlines[key] = std::move(writer.bytes));
    } else {
      sized->lastGlyph = gid;
      sized->lastMatrix = m;
      sized->lastOutline = std::move(writer.bytes);
      outline = &sized->lastOutline;
    }
  }
  const GlyphMetricsEntry& gm = GlyphMetricsOf(*sized, gid);
  if (metrics)
    *metrics = GLYPHMETRICS{UINT(std::max(gm.b, 1)), UINT(sized->metrics.tmHeight),
                            POINT{gm.a, sized->metrics.tmAscent}, int16_t(gm.advance), 0};
  if (kind == GGO_METRICS) return 0;
  const auto needed = static_cast<DWORD>(outline->size());
  // A null buffer or a size of 0 asks only for the number of bytes needed.
  if (!buffer || size == 0) return needed;
  if (size < needed) return GDI_ERROR;
  std::memcpy(buffer, outline->data(), needed);
  return needed;
}

// ---- drawing ----------------------------------------------------------------------------------

namespace {

struct SpanTarget {
  GdiObject* bitmap;
  RECT clip;  // within the bitmap
  BYTE r, g, b;
};

void BlendSpans(int y, int count, const FT_Span* spans, void* user) {
  auto* t = static_cast<SpanTarget*>(user);
  // Rows outside the clip are dropped here; y is a device row from the top.
  if (y < t->clip.top || y >= t->clip.bottom) return;
  const int bpp = t->bitmap->bits / 8;
  uint8_t* row = t->bitmap->Row(y);
  for (int i = 0; i < count; ++i) {
    const int x0 = std::max<int>(spans[i].x, t->clip.left);
    const int x1 = std::min<int>(spans[i].x + spans[i].len, t->clip.right);
    const int c = spans[i].coverage;
    for (int x = x0; x < x1; ++x) {
      uint8_t* p = row + x * bpp;
      // Each channel moves toward the text colour by coverage / 255, rounded. Example: 0 toward
      // 255 at coverage 128 gives (255 × 128 + 127) / 255 = 128. The fourth byte of a 32-bit pixel
      // is not touched.
      p[0] = uint8_t(p[0] + ((t->b - p[0]) * c + (c > 0 ? 127 : 0)) / 255);
      p[1] = uint8_t(p[1] + ((t->g - p[1]) * c + (c > 0 ? 127 : 0)) / 255);
      p[2] = uint8_t(p[2] + ((t->r - p[2]) * c + (c > 0 ? 127 : 0)) / 255);
    }
  }
}

void FillBox(GdiObject* bitmap, RECT box, const RECT& clip, COLORREF color) {
  box.left = std::max(box.left, clip.left);
  box.top = std::max(box.top, clip.top);
  box.right = std::min(box.right, clip.right);
  box.bottom = std::min(box.bottom, clip.bottom);
  const int bpp = bitmap->bits / 8;
  for (LONG y = box.top; y < box.bottom; ++y) {
    uint8_t* row = bitmap->Row(y);
    for (LONG x = box.left; x < box.right; ++x) {
      // COLORREF keeps red in its low byte, while pixels store blue first, so red goes to byte 2.
      row[x * bpp] = BYTE(color >> 16);
      row[x * bpp + 1] = BYTE(color >> 8);
      row[x * bpp + 2] = BYTE(color);
    }
  }
}

// Draws a loaded glyph with its origin at (x, baseline) in device pixels.
void DrawLoadedGlyph(SizedFace& sized, int x, int baseline, SpanTarget& target) {
  FT_GlyphSlot slot = sized.entry->file->face->glyph;
  // Empty glyphs such as a space have nothing to render, but their advance still counts.
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return;
  // Flip to device rows (y down) and move to the origin; the rasterizer's row y is then the
  // device row y.
  FT_Matrix flip{0x10000, 0, 0, -0x10000};
  // The slot's outline is changed in place, so it must be reloaded before any other use;
  // ExtTextOutW loads each glyph right before drawing it.
  FT_Outline_Transform(&slot->outline, &flip);
  FT_Outline_Translate(&slot->outline, FT_Pos(x) * 64, FT_Pos(baseline) * 64);
  FT_Raster_Params params{};
  params.source = &slot->outline;
  // Direct rendering sends each span to BlendSpans instead of into a bitmap, and the clip box is
  // in whole pixels.
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = BlendSpans;
  params.user = &target;
  params.clip_box = FT_BBox{target.clip.left, target.clip.top, target.clip.right, target.clip.bottom};
  FT_Outline_Render(Library(), &slot->outline, &params);
}

}  // namespace

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, const char16_t* text, UINT count,
                 const int* dx) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  SizedFace* sized = SizedOf(dc);
  if (!dc || !sized || (count > 0 && !text)) return 0;
  GdiObject* bitmap = dc->selected;
  // A DC without a bitmap draws nothing; a screen DC still reports success.
  if (!bitmap) return dc->screen ? 1 : 0;  // the screen shows nothing here
  if (bitmap->bits != 24 && bitmap->bits != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  RECT clip{0, 0, bitmap->width, bitmap->Rows()};
  if (rect && (options & ETO_CLIPPED)) {
    clip.left = std::max(clip.left, rect->left);
    clip.top = std::max(clip.top, rect->top);
    clip.right = std::min(clip.right, rect->right);
    clip.bottom = std::min(clip.bottom, rect->bottom);
  }
  // A fully clipped call succeeds without drawing.
  if (clip.right <= clip.left || clip.bottom <= clip.top) return 1;
  // The opaque box is limited by clip, and clip includes rect only when ETO_CLIPPED is also given.
  if (rect && (options & ETO_OPAQUE)) FillBox(bitmap, *rect, clip, dc->backColor);
  // Glyphs and their advances.
  // Glyph indices as given, or the characters ordered and shaped; advances from dx or the font.
  std::vector<uint32_t> glyphs;
  std::vector<int> advances;
  if (options & ETO_GLYPH_INDEX) {
    // With ETO_GLYPH_INDEX, each text unit is taken as a glyph id and nothing is shaped.
    glyphs.assign(text, text + count);
    for (uint32_t g : glyphs) advances.push_back(GlyphMetricsOf(*sized, g).advance);
  } else if (count > 0) {
    std::vector<ShapedGlyph> shaped;
    ShapeVisual(*sized, text, static_cast<int>(count), shaped);
    for (const ShapedGlyph& g : shaped) glyphs.push_back(g.glyph), advances.push_back(g.advance);
  }
  int total = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    // dx replaces the advance of the first count glyphs; shaping can yield a different number of
    // glyphs than characters.
    if (dx && i < count) advances[i] = dx[i];
    total += advances[i];
  }
  // y is the top of the cell, and the baseline lies one ascent below it.
  const int baseline = y + sized->metrics.tmAscent;
  // The background cell is filled only when ETO_OPAQUE has not already painted rect.
  if (dc->backMode == OPAQUE && !(options & ETO_OPAQUE))
    FillBox(bitmap, RECT{x, y, x + total, y + sized->metrics.tmHeight}, clip, dc->backColor);
  // The low byte of the COLORREF is red.
  SpanTarget target{bitmap, clip, BYTE(dc->textColor), BYTE(dc->textColor >> 8), BYTE(dc->textColor >> 16)};
  int pen = x;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (LoadGlyph(*sized, glyphs[i])) DrawLoadedGlyph(*sized, pen, baseline, target);
    pen += advances[i];
  }
  const LOGFONTW* lf = LogFontOf(dc);
  const OUTLINETEXTMETRICW& otm = sized->outline;
  if (lf->lfUnderline) {
    // The position counts upward from the baseline, so it is subtracted: baseline 30, position -2
    // and size 1 fill row 32.
    const int top = baseline - otm.otmsUnderscorePosition;
    FillBox(bitmap, RECT{x, top, x + total, top + otm.otmsUnderscoreSize}, clip, dc->textColor);
  }
  if (lf->lfStrikeOut) {
    const int top = baseline - otm.otmsStrikeoutPosition;
    FillBox(bitmap, RECT{x, top, x + total, top + int(otm.otmsStrikeoutSize)}, clip, dc->textColor);
  }
  return 1;
}

std::u16string BestFamilyForText(const std::u16string& text, bool fixedPitch) {
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  FcConfig* config = Config();
  if (!config || text.empty()) return std::u16string();
  std::vector<uint32_t> points;
  std::vector<int> units;
  CodePoints(text.data(), static_cast<int>(text.size()), points, units);
  // The wanted set holds every code point of the text, so a family qualifies only if it covers all
  // of them.
  FcCharSet* wanted = FcCharSetCreate();
  for (uint32_t c : points) FcCharSetAddChar(wanted, c);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  if (fixedPitch) FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
  std::u16string best;
  // The first pass takes only fonts whose pitch matches the request; the second accepts any pitch.
  // The first covering family in fontconfig's order wins, and the answer is empty if none covers
  // the text.
  for (int pass = 0; pass < 2 && best.empty() && sorted; ++pass) {
    for (int i = 0; i < sorted->nfont && best.empty(); ++i) {
      FcCharSet* charset = nullptr;
      FcChar8* family = nullptr;
      int spacing = FC_PROPORTIONAL;
      FcPatternGetInteger(sorted->fonts[i], FC_SPACING, 0, &spacing);
      const bool fixed = spacing == FC_MONO || spacing == FC_CHARCELL;
      if (pass == 0 && fixed != fixedPitch) continue;
      if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
          FcPatternGetString(sorted->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch)
        continue;
      if (FcCharSetIsSubset(wanted, charset)) best = Utf16(reinterpret_cast<const char*>(family));
    }
  }
  if (sorted) FcFontSetDestroy(sorted);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(wanted);
  return best;
}

int EnumFontFamiliesExW(HDC, const LOGFONTW* font, FONTENUMPROCW proc, intptr_t data, DWORD) {
  if (!proc) return 0;
  struct Family {
    std::u16string name;
    bool fixed, outline;
  };
  std::vector<Family> families;
  {
    std::lock_guard<std::recursive_mutex> guard(FontLock());
    FcConfig* config = Config();
    // Without fontconfig the call answers 1 and calls proc for nothing.
    if (!config) return 1;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, FC_OUTLINE, nullptr);
    FcFontSet* set = FcFontList(config, pattern, objects);
    const std::u16string wanted = font ? Lower(FaceName(*font)) : std::u16string();
    std::set<std::u16string> seen;
    for (int i = 0; set && i < set->nfont; ++i) {
      FcChar8* name = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch) continue;
      std::u16string family = Utf16(reinterpret_cast<const char*>(name));
      // An empty face name lists every family; otherwise the comparison ignores ASCII case. Each
      // family name is reported once.
      if ((!wanted.empty() && Lower(family) != wanted) || !seen.insert(family).second) continue;
      int spacing = FC_PROPORTIONAL;
      FcBool outline = FcTrue;
      FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing);
      FcPatternGetBool(set->fonts[i], FC_OUTLINE, 0, &outline);
      families.push_back({family, spacing == FC_MONO || spacing == FC_CHARCELL, outline == FcTrue});
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
  }
  int result = 1;
  for (const Family& f : families) {
    LOGFONTW lf;
    const size_t n = std::min<size_t>(f.name.size(), LF_FACESIZE - 1);
    std::copy_n(f.name.data(), n, lf.lfFaceName);
    TEXTMETRICW tm{};
    tm.tmPitchAndFamily = (f.fixed ? 0 : TMPF_FIXED_PITCH) | (f.outline ? TMPF_VECTOR | TMPF_TRUETYPE : 0);
    result = proc(&lf, &tm, f.outline ? TRUETYPE_FONTTYPE : 0, data);
    // Enumeration stops at the first 0 from proc, and that result is returned.
    if (!result) break;
  }
  return result;
}

}  // namespace win
