/*
 * Lays text out with GDI character placement, draws it by glyph index, measures fonts and runs the
 * background font-enumeration job. Each InsertText rebuilds everything in Layout: the replacer
 * splits the text into font runs, and WholeTextOrder places the whole text once for its visual
 * order. LayoutRun then places each run alone and cuts it into direction pieces, and Layout sorts
 * the pieces visually and shifts glyph and character positions onto one line. The resulting
 * per-character bounds, clusters and advances, glyph array and extent feed the query methods and
 * DrawToDC. TWinFontThread enumerates faces, publishes the font list and then lays out samples
 * until asked to stop.
 */
#include "RoViz/Win32/winTextElement.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>

#include "RoViz/Win32/winFontReplacer.h"
#include "RoViz/Win32/winFontUtils.h"
#include "RoViz/oxStrings.h"

// ---- character placement ----------------------------------------------------------------------

TPlacement PlaceCharacters(win::HDC dc, const std::u16string& text, int32_t start, int32_t count, uint32_t want,
                           win::DWORD flags) {
  TPlacement p;
  // Start is 1-based: start 1 with count 3 needs at least 3 characters. Any out-of-range request
  // returns an empty placement with Ok false.
  if (count <= 0 || start < 1 || size_t(start - 1 + count) > text.size()) return p;
  const size_t n = size_t(count);
  // Order gets one slot more than there are characters; slots the copy below does not fill stay
  // -1.
  if (want & kPlaceWant_Order) p.Order.assign(n + 1, -1);
  if (want & kPlaceWant_Dx) p.Dx.assign(2 * n + 1, -1);
  if (want & kPlaceWant_Classes) p.Classes.assign(n, 0);
  if (want & kPlaceWant_Glyphs) p.Glyphs.assign(2 * n, 0);
  // GDI writes unsigned orders into this scratch array, which is copied into the signed Order only
  // on success.
  std::vector<win::UINT> order(n + 1);
  win::GCP_RESULTSW results{};
  results.lStructSize = sizeof results;
  // Each array is passed only when it was asked for; a null pointer tells GDI not to fill it.
  results.lpOrder = p.Order.empty() ? nullptr : order.data();
  results.lpDx = p.Dx.empty() ? nullptr : p.Dx.data();
  results.lpClass = p.Classes.empty() ? nullptr : p.Classes.data();
  results.lpGlyphs = p.Glyphs.empty() ? nullptr : reinterpret_cast<char16_t*>(p.Glyphs.data());
  // Room for two glyphs per character in every glyph-sized array.
  results.nGlyphs = win::UINT(2 * n);
  results.nMaxFit = count;
  // text.data() + start - 1 turns the 1-based start into a pointer; count is passed both as the
  // length and as the maximum extent.
  p.Ok = win::GetCharacterPlacementW(dc, text.data() + start - 1, count, count, &results, flags) != 0;
  if (p.Ok) {
    // On success, nGlyphs holds the glyphs actually produced, which can differ from the character
    // count.
    p.GlyphCount = int32_t(results.nGlyphs);
    for (size_t i = 0; i < n && !p.Order.empty(); ++i) p.Order[i] = int32_t(order[i]);
    return p;
  }
  // When only classes were asked for there is nothing to fall back to, so the failed placement is
  // returned as is.
  if (!(want & (kPlaceWant_Order | kPlaceWant_Dx | kPlaceWant_Glyphs))) return p;
  // Logical order, glyphs by lookup, advances from the glyphs' ABC widths.
  if (p.Glyphs.empty()) p.Glyphs.assign(2 * n, 0);
  // The fallback assumes one glyph per character, in logical order.
  p.GlyphCount = count;
  for (size_t i = 0; i < n; ++i) {
    if (!p.Order.empty()) p.Order[i] = int32_t(i);
    if (!p.Dx.empty()) p.Dx[i] = 0;
  }
  if (win::GetGlyphIndicesW(dc, text.data() + start - 1, count, p.Glyphs.data(), win::GGI_MARK_NONEXISTING_GLYPHS) !=
      win::GDI_ERROR) {
    std::vector<win::ABC> abc(n);
    // Each advance is A + B + C of its glyph, e.g. A = 1, B = 6, C = -1 gives 6. If the widths
    // cannot be read, the advances stay 0.
    if (GetGlyphABCWidths(dc, p.Glyphs.data(), count, abc.data()) && !p.Dx.empty())
      for (size_t i = 0; i < n; ++i) p.Dx[i] = abc[i].abcA + int32_t(abc[i].abcB) + abc[i].abcC;
  }
  return p;
}

// The Unicode embedding and override controls U+202A to U+202E.
bool IsDirectionControl(char16_t c) { return c >= 0x202A && c <= 0x202E; }

// Words follow the table's order, e.g. bold and italic together give "Bold,Italic".
std::u16string FontStyleWords(uint8_t style) {
  std::u16string words;
  const std::pair<uint8_t, const char16_t*> names[] = {
      {kFontStyleBold, u"Bold"}, {kFontStyleItalic, u"Italic"}, {kFontStyleUnderline, u"Underline"},
      {kFontStyleStrikeOut, u"StrikeOut"}};
  for (auto& [bit, name] : names) {
    if (!(style & bit)) continue;
    if (!words.empty()) words += u",";
    words += name;
  }
  return words;
}

// ---- TWinTextElement --------------------------------------------------------------------------

namespace {

// A non-positive size, or NaN, becomes 8.
TFontParams Sized(TFontParams params) {
  if (!(params.Size > 0)) params.Size = 8;
  return params;
}

// The run's font for measuring and drawing: its own, or the default face for a run without one.
TFontParams RunFont(const TWinTextElement::TRun& run) {
  TFontParams p = run.Params;
  if (!run.HasFont) p.Name.clear();
  return p;
}

// A font selected into a DC for the lifetime of the object.
class TSelectedFont {
 public:
  // Members initialise in declaration order (dc_, font_, previous_), which lets previous_ be set
  // by selecting font_.
  TSelectedFont(win::HDC dc, const TFontParams& params)
      : dc_(dc), font_(CreateFontFromParams(params)), previous_(win::SelectObject(dc, font_)) {}
  // The previous font is restored before deletion, since a font still selected into a DC must not
  // be deleted.
  ~TSelectedFont() {
    win::SelectObject(dc_, previous_);
    win::DeleteObject(font_);
  }

 private:
  win::HDC dc_;
  win::HFONT font_;
  win::HGDIOBJ previous_;
};

}  // namespace

TWinTextElement::TWinTextElement(const TFontParams& params, uint8_t direction)
    : TTextElementEx(direction, 0, Sized(params)) {}

void TWinTextElement::Dispose() {
  runs_.clear();
  charLeft_.clear();
  glyphs_.clear();
  TTextElementEx::Dispose();
}

// ProvideDC and ReleaseDC are used as a pair; with neither set, the screen DC is taken and given
// back.
win::HDC TWinTextElement::AcquireDC() { return ProvideDC ? ProvideDC() : win::GetDC(nullptr); }

void TWinTextElement::ReturnDC(win::HDC dc) {
  if (ReleaseDC)
    ReleaseDC(dc);
  else
    win::ReleaseDC(nullptr, dc);
}

// Positions are 1-based and clamped. Inserting "abc" at 9 into "hello" with start 2 and count 5
// gives position 6 and count 2, so "bc" is appended.
void TWinTextElement::InsertText(int32_t position, const std::u16string& text, int32_t start, int32_t count) {
  const auto length = int32_t(text_.size());
  position = std::clamp(position, 1, length + 1);
  start = std::clamp(start, 1, int32_t(text.size()) + 1);
  count = std::clamp(count, 0, int32_t(text.size()) - start + 1);
  const std::u16string piece = text.substr(size_t(start - 1), size_t(count));  // text may be text_ itself
  text_.insert(size_t(position - 1), piece);
  SetCharCount(int32_t(text_.size()));
  DropWidthCaches();
  Layout();
}

// LayoutRun uses First as a 0-based index into text_.
void TWinTextElement::AddRun(int32_t first, int32_t count, TFontItem* item) {
  if (count <= 0) return;
  TRun run;
  run.First = first;
  run.Count = count;
  run.Params = Params();
  run.HasFont = item != nullptr;
  // An item with the element's own face keeps the element's parameters unchanged.
  if (item && item->Params().Name != Params().Name) {
    // A substitute, sized to match the element's font.
    run.Params.Name = item->Params().Name;
    run.Params.Size = float(item->MatchSize(Params()));
    // AcceptRun can veto the substitute; the run then falls back to the element's font and counts
    // as having none.
    if (AcceptRun && !AcceptRun(run.Params)) {
      run.Params = Params();
      run.HasFont = false;
    }
  }
  runs_.push_back(run);
}

void TWinTextElement::Layout() {
  runs_.clear();
  glyphs_.clear();
  glyphAdvance_.clear();
  const auto n = int32_t(text_.size());
  charLeft_.assign(size_t(n) + 1, 0);
  charRight_.assign(size_t(n), 0);
  charAdvance_.assign(size_t(n), 0);
  cluster_.assign(size_t(n), 0);
  // Empty text leaves no runs, no glyphs and a reset extent.
  extent_ = TTextExtent();
  if (n == 0) return;
  // Where DirectionControlChar gives a character, it is placed ahead of the text so placement
  // resolves the direction from it; prefix records that one extra character so indices can be
  // shifted back.
  const char16_t control = DirectionControlChar(Direction());
  const std::u16string prefixed = control ? std::u16string(1, control) + text_ : text_;
  const int32_t prefix = control ? 1 : 0;
  win::HDC dc = AcquireDC();
  if (TFontReplacer* replacer = FontReplacer())
    replacer->SplitRuns(text_, 1, n, this, Params());
  else
    AddRun(0, n, nullptr);
  // Without a replacer, the single run measures with the element's own font, so HasFont is forced
  // on even though AddRun got no item.
  if (!FontReplacer())
    for (TRun& run : runs_) run.HasFont = true;  // no substitution: the element's own font
  // Must run before LayoutRun, which reads visual_ and visualRank_.
  WholeTextOrder(dc);
  // Each run is placed whole, then cut where the direction changes; the pieces keep the glyphs
  // and advances the whole run got.
  std::vector<TRun> pieces;
  std::vector<int32_t> localX;  // per glyph: its x inside its run
  // Each run appends its glyphs, advances and in-run x to glyphs_, glyphAdvance_ and localX, and
  // its pieces' GlyphBase values index those arrays.
  for (const TRun& run : runs_) LayoutRun(dc, run, prefixed, prefix, pieces, localX);
  runs_ = std::move(pieces);
  // The stable sort keeps pieces with equal keys, such as glyph-only pieces that copy the key of
  // the piece before them, in the order they were made.
  std::stable_sort(runs_.begin(), runs_.end(), [](const TRun& a, const TRun& b) { return a.VisualKey < b.VisualKey; });
  // Visual order of the pieces, then their positions.
  std::vector<uint16_t> glyphs;
  std::vector<int32_t> advances;
  std::vector<int32_t> glyphMove(glyphs_.size()), glyphShift(glyphs_.size());
  int32_t x = 0;
  for (TRun& run : runs_) {
    // shift moves a piece's glyphs from their x in their run to their x on the line. A piece whose
    // first glyph sat at 30 in its run and now starts at 100 gets shift 70.
    const int32_t shift = run.GlyphCount > 0 ? x - localX[size_t(run.GlyphBase)] : 0;
    for (int32_t g = 0; g < run.GlyphCount; ++g) {
      glyphMove[size_t(run.GlyphBase + g)] = int32_t(glyphs.size());
      glyphShift[size_t(run.GlyphBase + g)] = shift;
      glyphs.push_back(glyphs_[size_t(run.GlyphBase + g)]);
      advances.push_back(glyphAdvance_[size_t(run.GlyphBase + g)]);
    }
    // GlyphBase now indexes the reordered arrays.
    run.GlyphBase = int32_t(glyphs.size()) - run.GlyphCount;
    run.X = x;
    x += run.Width;
  }
  // Character ranges were measured inside their runs.
  if (!glyphMove.empty())
    for (int32_t i = 0; i < n; ++i) {
      // cluster_ held indices into the old glyph order; glyphMove maps them to the new order, and
      // the same glyph's shift moves the character's bounds.
      const auto g = size_t(cluster_[size_t(i)]);
      cluster_[size_t(i)] = glyphMove[g];
      charLeft_[size_t(i)] += glyphShift[g];
      charRight_[size_t(i)] += glyphShift[g];
    }
  glyphs_ = std::move(glyphs);
  glyphAdvance_ = std::move(advances);
  // Ink from the glyphs' ABC widths.
  int32_t inkLeft = INT32_MAX, inkRight = INT32_MIN;
  for (const TRun& run : runs_) {
    TSelectedFont font(dc, RunFont(run));
    std::vector<win::ABC> abc(size_t(run.GlyphCount));
    if (run.GlyphCount == 0 || !GetGlyphABCWidths(dc, glyphs_.data() + run.GlyphBase, run.GlyphCount, abc.data()))
      continue;
    int32_t gx = run.X;
    for (int32_t g = 0; g < run.GlyphCount; ++g) {
      // Glyphs with a black-box width B of zero add no ink.
      if (abc[size_t(g)].abcB > 0) {
        inkLeft = std::min(inkLeft, gx + abc[size_t(g)].abcA);
        inkRight = std::max(inkRight, gx + abc[size_t(g)].abcA + int32_t(abc[size_t(g)].abcB));
      }
      gx += glyphAdvance_[size_t(run.GlyphBase + g)];
    }
  }
  ReturnDC(dc);
  extent_.Advance = x;
  // When no glyph has ink, LeftBearing and InkWidth stay as reset and RightBearing takes the whole
  // advance.
  if (inkLeft <= inkRight) {
    extent_.LeftBearing = inkLeft;
    extent_.InkWidth = inkRight - inkLeft;
    // An advance of 50 with ink from 2 to 47 gives bearings 2 and 3 and an ink width of 45.
    extent_.RightBearing = x - inkRight;
  } else {
    extent_.RightBearing = x;
  }
}

void TWinTextElement::WholeTextOrder(win::HDC dc) {
  // One placement of the whole text gives the visual order that sorts the pieces.
  const char16_t control = DirectionControlChar(Direction());
  const std::u16string prefixed = control ? std::u16string(1, control) + text_ : text_;
  const int32_t prefix = control ? 1 : 0;
  const auto n = int32_t(text_.size());
  TPlacement whole;
  {
    TSelectedFont font(dc, Params());
    whole = PlaceCharacters(dc, prefixed, 1, n + prefix, kPlaceWant_Order | kPlaceWant_Classes | kPlaceWant_Glyphs,
                            kPlacementLayoutFlags);
  }
  visual_.assign(size_t(n), 0);
  // i + prefix skips the control character's slot; without an order, each character's visual
  // position is its index.
  for (int32_t i = 0; i < n; ++i) visual_[size_t(i)] = whole.Order.empty() ? i : whole.Order[size_t(i + prefix)];
  // Ranks among the characters' visual positions: glyphs that no character starts leave no gap.
  std::vector<int32_t> positions = visual_;
  // Visual positions 0, 2, 2, 5 rank as 0, 1, 1, 2, so LayoutRun's adjacency test sees steps of
  // only 0 or 1.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  visualRank_.assign(size_t(n), 0);
  for (int32_t i = 0; i < n; ++i)
    visualRank_[size_t(i)] =
        int32_t(std::lower_bound(positions.begin(), positions.end(), visual_[size_t(i)]) - positions.begin());
}

void TWinTextElement::LayoutRun(win::HDC dc, const TRun& whole, const std::u16string& prefixed, int32_t prefix,
                                std::vector<TRun>& pieces, std::vector<int32_t>& localX) {
  // The run's font stays selected for the whole method; placement, classes and advances all come
  // from it.
  TSelectedFont font(dc, RunFont(whole));
  TRun run = whole;
  const int32_t count = run.Count + prefix;
  std::u16string local = prefix ? prefixed.substr(0, 1) + text_.substr(size_t(run.First), size_t(run.Count))
                                : text_.substr(size_t(run.First), size_t(run.Count));
  TPlacement p = PlaceCharacters(dc, local, 1, count,
                                 kPlaceWant_Order | kPlaceWant_Dx | kPlaceWant_Classes | kPlaceWant_Glyphs,
                                 kPlacementLayoutFlags);
  // Only the first count orders are kept, so when prefix is 1, order[0] belongs to the control
  // character.
  std::vector<int32_t> order(p.Order.begin(), p.Order.begin() + count);
  std::vector<uint16_t> glyphs(p.Glyphs.begin(), p.Glyphs.begin() + p.GlyphCount);
  std::vector<int32_t> dx(p.Dx.begin(), p.Dx.begin() + p.GlyphCount);
  // Per character: right to left (its class, or everything under a right-to-left override).
  std::vector<bool> rtl(size_t(run.Count), Direction() == kDirectionRtlOverride);
  // A class of 2 marks a right-to-left character; i + prefix skips the control character's class.
  for (int32_t i = 0; i < run.Count && !p.Classes.empty(); ++i)
    if (p.Classes[size_t(i + prefix)] == 2) rtl[size_t(i)] = true;
  if (prefix) {
    // The control character's own glyph goes, unless a character of the text shares it.
    const int32_t g0 = order[0];
    order.erase(order.begin());
    const bool shared = std::find(order.begin(), order.end(), g0) != order.end();
    if (!shared && g0 >= 0 && g0 < int32_t(glyphs.size())) {
      glyphs.erase(glyphs.begin() + g0);
      dx.erase(dx.begin() + g0);
      // Removing the glyph lowers every later glyph index by one.
      for (int32_t& o : order)
        if (o > g0) --o;
    }
  }
  const auto glyphCount = int32_t(glyphs.size());
  // Clamping keeps every later index into the glyph arrays in range; with no glyphs, all orders
  // become 0.
  for (int32_t& o : order) o = std::clamp(o, 0, std::max(glyphCount - 1, 0));
  // Per glyph the character it belongs to: the first character placed on it; glyphs that got
  // none belong to the character of the glyph before (a leading one to the run's first).
  std::vector<int32_t> glyphChar(size_t(glyphCount), -1);
  // For example, orders 0, 0, 1 for three characters give glyph 0 to character 0 and glyph 1 to
  // character 2.
  for (int32_t i = 0; i < run.Count; ++i)
    if (glyphCount > 0 && glyphChar[size_t(order[size_t(i)])] < 0) glyphChar[size_t(order[size_t(i)])] = i;
  for (int32_t g = 0; g < glyphCount; ++g)
    if (glyphChar[size_t(g)] < 0) glyphChar[size_t(g)] = g > 0 ? glyphChar[size_t(g - 1)] : 0;
  // Positions of the glyphs inside the run.
  std::vector<int32_t> gx(size_t(glyphCount) + 1, 0);
  // Negative advances count as 0, so gx never decreases and gx[glyphCount] is the run's width.
  for (int32_t g = 0; g < glyphCount; ++g) gx[size_t(g + 1)] = gx[size_t(g)] + std::max(dx[size_t(g)], 0);
  // runBase is where this run's glyphs begin in the shared arrays.
  const auto runBase = int32_t(glyphs_.size());
  for (int32_t g = 0; g < glyphCount; ++g) {
    glyphs_.push_back(glyphs[size_t(g)]);
    glyphAdvance_.push_back(std::max(dx[size_t(g)], 0));
    localX.push_back(gx[size_t(g)]);
  }
  // The glyph after the cluster that starts at g.
  auto clusterEnd = [&](int32_t g) {
    int32_t end = g + 1;
    while (end < glyphCount && glyphChar[size_t(end)] == glyphChar[size_t(g)]) ++end;
    return end;
  };
  for (int32_t i = 0; i < run.Count; ++i) {
    const int32_t c = run.First + i;
    if (glyphCount == 0) continue;
    const int32_t g = order[size_t(i)];
    cluster_[size_t(c)] = runBase + g;
    // A character that shares the glyph of the one before is a continuation and gets advance 0, so
    // MeasureRange counts that glyph once.
    const bool continuation = i > 0 && order[size_t(i - 1)] == g;
    int32_t end = g + 1;
    while (end < glyphCount && glyphChar[size_t(end)] == glyphChar[size_t(g)] && glyphChar[size_t(g)] == i) ++end;
    const int32_t left = gx[size_t(g)], right = gx[size_t(end)];
    charAdvance_[size_t(c)] = continuation ? 0 : right - left;
    // Right-to-left characters store their edges swapped, with left holding the larger x.
    if (rtl[size_t(i)]) {
      charLeft_[size_t(c)] = right;
      charRight_[size_t(c)] = left;
    } else {
      charLeft_[size_t(c)] = left;
      charRight_[size_t(c)] = right;
    }
  }
  // Characters of one cluster take the range of its first character.
  for (int32_t i = 1; i < run.Count; ++i) {
    const int32_t c = run.First + i;
    if (cluster_[size_t(c)] == cluster_[size_t(c - 1)]) {
      charLeft_[size_t(c)] = charLeft_[size_t(c - 1)];
      charRight_[size_t(c)] = charRight_[size_t(c - 1)];
    }
  }
  // A run whose placement gave no glyphs survives as one zero-width piece keyed by its first
  // character's visual position.
  if (glyphCount == 0) {
    run.GlyphBase = runBase;
    run.GlyphCount = 0;
    run.Width = 0;
    run.VisualKey = visual_[size_t(run.First)];
    pieces.push_back(run);
    return;
  }
  // Logical pieces: a new one where the direction changes or the next character does not sit
  // beside the last one, in the run's own placement or in the whole text's. A run placed alone
  // may resolve its neutrals otherwise than the whole text does (" 12" after a word that took a
  // substitute font): the whole text's order decides where they go, the run's glyphs stay.
  std::vector<int32_t> piece(size_t(run.Count), 0);
  for (int32_t i = 1; i < run.Count; ++i) {
    const int32_t a = order[size_t(i - 1)], b = order[size_t(i)];
    // For right to left, the previous character's glyph must follow the current cluster; for left
    // to right, the current glyph must follow the previous cluster.
    const bool beside = a == b || (rtl[size_t(i)] ? clusterEnd(b) == a : clusterEnd(a) == b);
    const int32_t step = visualRank_[size_t(run.First + i)] - visualRank_[size_t(run.First + i - 1)];
    // In the whole text, a left-to-right neighbour must be at the same or the next rank, and a
    // right-to-left one at the same or the previous rank.
    const bool besideInWhole = rtl[size_t(i)] ? step == 0 || step == -1 : step == 0 || step == 1;
    piece[size_t(i)] = piece[size_t(i - 1)] + (rtl[size_t(i)] == rtl[size_t(i - 1)] && beside && besideInWhole ? 0 : 1);
  }
  // The placed glyphs, in visual order, cut where their piece changes.
  int32_t from = 0;
  // g runs up to glyphCount so the last piece is closed inside the loop.
  for (int32_t g = 1; g <= glyphCount; ++g) {
    if (g < glyphCount && piece[size_t(glyphChar[size_t(g)])] == piece[size_t(glyphChar[size_t(g - 1)])]) continue;
    TRun cut = run;
    cut.GlyphBase = runBase + from;
    cut.GlyphCount = g - from;
    cut.Width = gx[size_t(g)] - gx[size_t(from)];
    int32_t first = INT32_MAX, last = INT32_MIN;
    cut.VisualKey = INT32_MAX;
    // The piece spans the characters whose glyph falls inside it; its key is the smallest visual
    // position among them.
    for (int32_t i = 0; i < run.Count; ++i) {
      if (order[size_t(i)] < from || order[size_t(i)] >= g) continue;
      first = std::min(first, i);
      last = std::max(last, i);
      cut.VisualKey = std::min(cut.VisualKey, visual_[size_t(run.First + i)]);
    }
    if (first <= last) {
      cut.First = run.First + first;
      cut.Count = last - first + 1;
      // The direction of its first character labels the whole piece.
      cut.RightToLeft = rtl[size_t(first)];
    } else {
      cut.VisualKey = pieces.empty() ? 0 : pieces.back().VisualKey;  // glyphs of no character stay put
    }
    pieces.push_back(cut);
    from = g;
  }
}

void TWinTextElement::GetFontMetrics(TTextFontMetrics& metrics) {
  if (!metricsMade_) {
    TScreenFontDC dc(Params());
    win::TEXTMETRICW tm{};
    // If the metrics cannot be read, metrics_ keeps its contents and is still marked made, so the
    // read is not retried.
    if (win::GetTextMetricsW(dc.DC(), &tm)) metrics_ = {tm.tmAscent, tm.tmDescent, tm.tmHeight};
    metricsMade_ = true;
  }
  metrics = metrics_;
}

void TWinTextElement::GetCharBounds(int32_t index, int32_t& left, int32_t& right) {
  left = right = 0;
  // index is 1-based; outside 1..CharCount, both bounds are 0.
  if (index < 1 || index > CharCount()) return;
  left = charLeft_[size_t(index - 1)];
  right = charRight_[size_t(index - 1)];
}

bool TWinTextElement::IsClusterContinuation(int32_t index) {
  // The first character is never a continuation; any later one is when its glyph index equals the
  // previous character's.
  if (index < 2 || index > CharCount()) return false;
  return cluster_[size_t(index - 1)] == cluster_[size_t(index - 2)];
}

int32_t TWinTextElement::GetUnderlineThickness() {
  TScreenFontDC dc(Params());
  win::OUTLINETEXTMETRICW otm{};
  // A font without outline metrics reports 0.
  return win::GetOutlineTextMetricsW(dc.DC(), sizeof otm, &otm) ? otm.otmsUnderscoreSize : 0;
}

int32_t TWinTextElement::GetUnderlinePosition() {
  TScreenFontDC dc(Params());
  win::OUTLINETEXTMETRICW otm{};
  return win::GetOutlineTextMetricsW(dc.DC(), sizeof otm, &otm) ? otm.otmsUnderscorePosition : 0;
}

// start is 1-based and the range is cut at the text's end: start 3 with count 10 on 5 characters
// adds the advances of characters 3 to 5.
int32_t TWinTextElement::MeasureRange(int32_t start, int32_t count) {
  start = std::max(start, 1);
  const int32_t end = std::min(start + std::max(count, 0), CharCount() + 1);
  int32_t width = 0;
  for (int32_t i = start; i < end; ++i) width += charAdvance_[size_t(i - 1)];
  return width;
}

void TWinTextElement::GetExtent(TTextExtent& extent) { extent = extent_; }

// The copy shares the callbacks and gets its characters through InsertText, which clamps the range
// and lays the copy out on its own.
TRef<TTextElement> TWinTextElement::CreateSubElement(int32_t start, int32_t count) {
  auto sub = MakeRef<TWinTextElement>(Params(), Direction());
  sub->AcceptRun = AcceptRun;
  sub->ProvideDC = ProvideDC;
  sub->ReleaseDC = ReleaseDC;
  sub->InsertText(1, text_, start, count);
  return sub;
}

int32_t TWinTextElement::GetGlyphCount() { return int32_t(glyphs_.size()); }

void TWinTextElement::GetGlyphInfo(int32_t index, TGlyphInfo& info) {
  info = TGlyphInfo();
  if (index < 0 || index >= int32_t(glyphs_.size())) return;
  // runs_ cannot be empty once glyphs exist; the last run whose glyph range holds index is the one
  // used.
  const TRun* run = &runs_.front();
  for (const TRun& r : runs_)
    if (index >= r.GlyphBase && index < r.GlyphBase + r.GlyphCount) run = &r;
  TScreenFontDC dc(RunFont(*run));
  char16_t face[win::LF_FACESIZE * 4] = {};
  win::GetTextFaceW(dc.DC(), int(std::size(face)), face);
  // The key joins the face the DC actually selected, a colon and the style words, e.g. a bold run
  // ends in ":Bold".
  info.FontKey = std::u16string(face) + u":" + FontStyleWords(run->Params.Style);
  info.GlyphIndex = glyphs_[size_t(index)];
  info.FontSize = run->Params.Size;
  info.Advance = glyphAdvance_[size_t(index)];
  win::ABC abc{};
  if (GetGlyphABCWidths(dc.DC(), &info.GlyphIndex, 1, &abc)) {
    info.LeftBearing = abc.abcA;
    info.InkWidth = int32_t(abc.abcB);
    // RightBearing is what remains of the advance after A and B.
    info.RightBearing = info.Advance - abc.abcA - int32_t(abc.abcB);
  } else {
    info.InkWidth = info.Advance;
  }
  win::TEXTMETRICW tm{};
  win::GetTextMetricsW(dc.DC(), &tm);
  info.Ascent = tm.tmAscent;
  info.Descent = tm.tmDescent;
  info.Height = tm.tmHeight;
  // X sums the advances of the glyphs before index, counting from 0.
  info.X = std::accumulate(glyphAdvance_.begin(), glyphAdvance_.begin() + index, 0);
}

void TWinTextElement::DrawToDC(win::HDC dc, const TPoint& position, const TRect& clip) {
  const win::RECT rect{clip.left, clip.top, clip.right, clip.bottom};
  const TFontParams& params = Params();
  // The background is filled over the whole clip once, before any run is drawn.
  if (!FontParamsTransparent(params)) {
    win::SetBkColor(dc, RGBTripleToColorRef(params.BackColor));
    win::ExtTextOutW(dc, 0, 0, win::ETO_OPAQUE | win::ETO_CLIPPED, &rect, nullptr, 0, nullptr);
  }
  const bool blank = std::all_of(text_.begin(), text_.end(), [](char16_t c) { return c <= 32; });
  // Text made only of spaces and control characters draws nothing more unless underline or
  // strike-out must show.
  if (blank && !(params.Style & (kFontStyleUnderline | kFontStyleStrikeOut))) return;
  if (runs_.empty()) return;
  ApplyTextColors(dc, params);
  win::SetBkMode(dc, win::TRANSPARENT);  // the clip is filled already
  TTextFontMetrics own;
  GetFontMetrics(own);
  int32_t x = position.x;
  for (const TRun& run : runs_) {
    TSelectedFont font(dc, RunFont(run));
    win::TEXTMETRICW tm{};
    win::GetTextMetricsW(dc, &tm);
    // Lowering each run by own.Ascent minus its own ascent puts every baseline on the element
    // font's: an own ascent of 12 and a run ascent of 10 draw the run 2 pixels lower.
    win::ExtTextOutW(dc, x, position.y + own.Ascent - tm.tmAscent, win::ETO_GLYPH_INDEX | win::ETO_CLIPPED, &rect,
                     reinterpret_cast<const char16_t*>(glyphs_.data() + run.GlyphBase), win::UINT(run.GlyphCount),
                     glyphAdvance_.data() + run.GlyphBase);
    // Runs are in visual order, so x steps left to right by their widths.
    x += run.Width;
  }
}

// ---- font size and the font thread ------------------------------------------------------------

namespace {

// Returns the height the font has at size, or 0 when its metrics cannot be read.
int32_t HeightAt(TFontParams params, float size) {
  params.Size = size;
  TScreenFontDC dc(params);
  win::TEXTMETRICW tm{};
  return win::GetTextMetricsW(dc.DC(), &tm) ? tm.tmHeight : 0;
}

}  // namespace

float FontSizeForPixelHeight(const TFontParams& params, int32_t pixels) {
  const float size = params.Size > 0 ? params.Size : 8;
  int32_t h = HeightAt(params, size);
  // A zero height is measured once more before giving up.
  if (h == 0) h = HeightAt(params, size);
  if (h <= 0 || pixels <= 0) return size;
  // Scales linearly, then nudges the size down when it overshoots. Size 10 measuring 20 pixels for
  // a target of 22 gives 11; if 11 measures 23, the result becomes 11 − 1/22.
  float result = size * float(pixels) / float(h);
  const int32_t at = HeightAt(params, result);
  if (at > pixels) result += float(pixels - at) / float(pixels);
  return result;
}

namespace {

// Font threads whose job has yet to finish. The job lays text out through the font services,
// so shutting those down waits for them (DoneWinFontThread).
std::mutex gRunningLock;
std::vector<TRef<TWinFontThread>> gRunning;

void ForgetRunning(TWinFontThread* thread) {
  TRef<TWinFontThread> last;
  std::lock_guard<std::mutex> guard(gRunningLock);
  auto it = std::find_if(gRunning.begin(), gRunning.end(), [thread](const auto& t) { return t.get() == thread; });
  if (it == gRunning.end()) return;
  last = std::move(*it);  // released after the guard: the worker still holds the thread
  gRunning.erase(it);
}

}  // namespace

bool TWinFontThread::Start() {
  {
    std::lock_guard<std::mutex> guard(gRunningLock);
    // Registered before the start so DoneWinFontThread can find a job that is already running; a
    // failed start removes it again.
    gRunning.push_back(TRef<TWinFontThread>::Share(this));
  }
  // The thread itself is the job data; RunJob unregisters it when it ends.
  if (StartJob(false, [](void* data) { static_cast<TWinFontThread*>(data)->RunJob(); }, this)) return true;
  ForgetRunning(this);
  return false;
}

void TWinFontThread::RunJob() {
  std::vector<std::u16string> names;
  win::LOGFONTW all;
  win::EnumFontFamiliesExW(
      nullptr, &all,
      [](const win::LOGFONTW* font, const win::TEXTMETRICW*, win::DWORD, intptr_t data) {
        reinterpret_cast<std::vector<std::u16string>*>(data)->push_back(font->lfFaceName);
        return 1;
      },
      reinterpret_cast<intptr_t>(&names), 0);
  names = CleanFontFamilyList(std::move(names));
  auto list = MakeRef<TStringList>();
  for (const std::u16string& name : names) {
    // Each face gets its own screen DC, and its font is selected only long enough to read its
    // metrics.
    win::HDC dc = win::GetDC(nullptr);
    win::LOGFONTW lf;
    std::copy_n(name.data(), std::min<size_t>(name.size(), win::LF_FACESIZE - 1), lf.lfFaceName);
    win::HFONT font = win::CreateFontIndirectW(&lf);
    win::HGDIOBJ previous = win::SelectObject(dc, font);
    win::TEXTMETRICW tm{};
    win::GetTextMetricsW(dc, &tm);
    // A zero-size request returns the buffer size needed, which is nonzero only for fonts with
    // outline metrics.
    const bool outline = win::GetOutlineTextMetricsW(dc, 0, nullptr) != 0;
    win::SelectObject(dc, previous);
    win::DeleteObject(font);
    win::ReleaseDC(nullptr, dc);
    const bool fixed = !(tm.tmPitchAndFamily & win::TMPF_FIXED_PITCH);
    list->AddObject(name, MakeRef<TFontInfo>(name, outline || !fixed, fixed).detach());
  }
  // The list is published before the sample layouts, so it is set even if the job is stopped
  // early.
  SetFontList(list.get());
  list->ClearWithObjects(true);
  for (const std::u16string& name : names) {
    // A true Request() ends the sample loop before the next face.
    if (Request()) break;
    // Each sample is sized to a 22-pixel height, laid out through InsertText, and then dropped.
    TFontParams params = MakeFontParams(name, 10, 0, MakeRGBTriple(0, 0, 0), MakeRGBTriple(255, 255, 255), true);
    params.Size = FontSizeForPixelHeight(params, 22);
    auto element = MakeRef<TWinTextElement>(params, kDirectionNone);
    element->InsertText(1, u"Sample", 1, 6);
  }
  // Unregistering last lets DoneWinFontThread's wait cover the whole job.
  ForgetRunning(this);
}

void InitWinFontThread() {
  // Every thread the factory makes is started before it is returned.
  SetFontThreadFactory([]() -> TRef<TFontThread> {
    auto thread = MakeRef<TWinFontThread>();
    thread->Start();
    return thread;
  });
}

void DoneWinFontThread() {
  // The factory is cleared first so no new thread starts while the running ones are waited for.
  SetFontThreadFactory(nullptr);
  std::vector<TRef<TWinFontThread>> running;
  {
    std::lock_guard<std::mutex> guard(gRunningLock);
    // Copied under the lock and waited on outside it, because each finishing job takes the same
    // lock in ForgetRunning.
    running = gRunning;
  }
  for (const TRef<TWinFontThread>& thread : running) {
    thread->Signal();
    thread->WaitForJob();
  }
}
