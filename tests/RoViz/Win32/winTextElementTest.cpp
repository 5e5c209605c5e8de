/*
 * Tests the Windows text element on top of the FontBackEnd fixture. Each test builds an element
 * with Make, then checks one of these: widths, per-character boundaries, glyph data, drawing into
 * a device-independent bitmap, or the font thread that lists families. Character positions are
 * 1-based throughout, while glyph indices passed to GetGlyphInfo start at 0. VisualOrder turns
 * character boundaries into a left-to-right sequence, so bidirectional layout can be compared with
 * plain lists of indices. Some tests switch process-wide state, such as the character placement
 * fault or the font thread factory, and turn it back off before their checks.
 */
#include "RoViz/Win32/winTextElement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "RoViz/oxMonitors.h"
#include "RoViz/oxStrings.h"
#include "RoViz/support/FontBackEnd.h"

namespace {

// Fixture with two static helpers that the element tests share to build elements and read back
// their visual order.
class WinTextElement : public FontBackEnd {
 protected:
  // Inserts the whole text, from its first character through its length, so an empty string
  // inserts nothing. Direction defaults to 0, which the tests use for ordinary text.
  static TRef<TWinTextElement> Make(const std::u16string& text, const TFontParams& params, uint8_t direction = 0) {
    auto element = MakeRef<TWinTextElement>(params, direction);
    element->InsertText(1, text, 1, int32_t(text.size()));
    return element;
  }
  // Characters in visual order, by the left edge of their boundaries.
  static std::vector<int32_t> VisualOrder(TWinTextElement* e) {
    // Pairs of (left edge, character index). Taking min(l, r) finds the left edge whether a
    // character's bounds come back in order or reversed.
    std::vector<std::pair<int32_t, int32_t>> at;
    for (int32_t i = 1; i <= e->CharCount(); ++i) {
      int32_t l, r;
      e->GetCharBounds(i, l, r);
      at.push_back({std::min(l, r), i});
    }
    // Pairs compare by left edge, then by index. Characters sharing a left edge, such as a
    // zero-width mark after its base, therefore stay in logical order.
    std::stable_sort(at.begin(), at.end());
    std::vector<int32_t> out;
    for (auto& a : at) out.push_back(a.second);
    return out;
  }
};

TEST_F(WinTextElement, EmptyElementHasNoExtentAndDrawsNothing) {
  auto e = Make(u"", Font(u"DejaVu Sans", 12));
  TTextExtent extent;
  e->GetExtent(extent);
  EXPECT_EQ(extent.Advance, 0);
  EXPECT_EQ(extent.InkWidth, 0);
  EXPECT_EQ(e->GetGlyphCount(), 0);
  // Asks for five characters from an element that holds none; the test expects 0 rather than an
  // error.
  EXPECT_EQ(e->MeasureRange(1, 5), 0);
  // A request with an empty family and size 0 reads back size 8 from Params, so a zero size is
  // replaced.
  EXPECT_EQ(MakeRef<TWinTextElement>(Font(u"", 0), 0)->Params().Size, 8);
}

TEST_F(WinTextElement, CharacterWidthsSumToTheAdvance) {
  const std::u16string text = u"Hamburgefonstiv";
  auto e = Make(text, Font(u"DejaVu Sans", 20));
  // previousRight carries each right edge forward. In left-to-right text the boundaries must tile
  // from 0 with no gaps or overlaps.
  int32_t sum = 0, previousRight = 0;
  for (int32_t i = 1; i <= e->CharCount(); ++i) {
    sum += e->MeasureRange(i, 1);
    int32_t l, r;
    e->GetCharBounds(i, l, r);
    EXPECT_EQ(l, previousRight);
    EXPECT_GT(r, l);
    previousRight = r;
  }
  // Per-character measures must add up to the whole width, so nothing is lost to rounding between
  // the two ways of measuring.
  EXPECT_EQ(sum, e->GetWidth());
  EXPECT_EQ(e->MeasureRange(1, e->CharCount()), e->GetWidth());
  EXPECT_EQ(e->GetGlyphCount(), int32_t(text.size()));
  int32_t ascent, descent, height;
  // The font utilities' metrics for the same font serve as the reference for the element's ascent.
  TWinFontUtils().GetFontMetrics(Font(u"DejaVu Sans", 20), ascent, descent, height);
  TTextFontMetrics metrics;
  e->GetFontMetrics(metrics);
  EXPECT_EQ(metrics.Ascent, ascent);
  // The budget is exactly the width of characters 1 to 4, so the expected fit is 4. The lambda is
  // FitRange's callback, here returning n - 1 for a candidate count n.
  EXPECT_EQ(e->FitRange(1, e->MeasureRange(1, 4), [](TTextElement*, int32_t n) { return n - 1; }), 4);
}

TEST_F(WinTextElement, DirectionAndBidiOrderTheCharacters) {
  // The override lays the Latin letters right to left, giving 3, 2, 1, yet the width equals the
  // plain element's.
  auto rlo = Make(u"abc", Font(u"DejaVu Sans", 20), kDirectionRtlOverride);
  EXPECT_EQ(VisualOrder(rlo.get()), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(rlo->GetGlyphCount(), 3);  // the control character leaves no glyph
  auto ltr = Make(u"abc", Font(u"DejaVu Sans", 20));
  EXPECT_EQ(rlo->GetWidth(), ltr->GetWidth());
  // A Hebrew word inside Latin comes out reversed, between the Latin parts.
  auto mixed = Make(u"ab \u05D0\u05D1\u05D2 cd", Font(u"DejaVu Sans", 20));
  // Characters 4 to 6 are the Hebrew letters and appear as 6, 5, 4; the Latin indices keep their
  // logical order on either side.
  EXPECT_EQ(VisualOrder(mixed.get()), (std::vector<int32_t>{1, 2, 3, 6, 5, 4, 7, 8, 9}));
  // The test expects three runs: the Hebrew letters and the Latin text on each side of them.
  EXPECT_EQ(mixed->Runs().size(), 3u);
  int32_t sum = 0;
  for (int32_t i = 1; i <= mixed->CharCount(); ++i) sum += mixed->MeasureRange(i, 1);
  EXPECT_EQ(sum, mixed->GetWidth());
}

// Each run is placed whole, so a neutral between the directions takes its resolved side; with
// the replacer the runs arrive cut where the visual order jumps. In DejaVu Serif the Hebrew comes
// from a substitute, so a neutral run of its own (" 12") must still follow the whole text's
// order. The characters' left-to-right sequence is read from their ranges.
TEST_F(WinTextElement, MixedDirectionKeepsItsNeutralsInPlace) {
  // visual holds 1-based character indices listed from left to right.
  struct Row {
    std::u16string text;
    std::u16string font;
    std::vector<int32_t> visual;
  };
  // In the first row '[' is 1, the four Hebrew letters are 2 to 5, the space is 6, the digits are
  // 7 and 8, and ']' is 9. The digits come out left of the space and the reversed Hebrew, with the
  // brackets at the ends. The Serif rows repeat the first two rows with the same expectations.
  const Row rows[] = {
      {u"[\u05E9\u05DC\u05D5\u05DD 12]", u"DejaVu Sans", {1, 7, 8, 6, 5, 4, 3, 2, 9}},
      {u"abc \u05E9\u05DC\u05D5\u05DD 12 def", u"DejaVu Sans", {1, 2, 3, 4, 10, 11, 9, 8, 7, 6, 5, 12, 13, 14, 15}},
      {u"ab \u05D0\u05D1\u05D2 cd", u"DejaVu Sans", {1, 2, 3, 6, 5, 4, 7, 8, 9}},
      {u"[\u05E9\u05DC\u05D5\u05DD 12]", u"DejaVu Serif", {1, 7, 8, 6, 5, 4, 3, 2, 9}},
      {u"abc \u05E9\u05DC\u05D5\u05DD 12 def", u"DejaVu Serif", {1, 2, 3, 4, 10, 11, 9, 8, 7, 6, 5, 12, 13, 14, 15}},
  };
  // The first pass runs before InitFontReplacer is called and the second after it, with identical
  // expected orders and widths.
  for (bool replacer : {false, true}) {
    if (replacer) InitFontReplacer();
    for (const Row& row : rows) {
      // Labels failures with the row's index, computed from its address within rows.
      SCOPED_TRACE(testing::Message() << "row " << (&row - rows) << (replacer ? " with the replacer" : ""));
      auto e = Make(row.text, Font(row.font, 20));
      EXPECT_EQ(VisualOrder(e.get()), row.visual);
      int32_t sum = 0;
      for (int32_t i = 1; i <= e->CharCount(); ++i) sum += e->MeasureRange(i, 1);
      EXPECT_EQ(sum, e->GetWidth());
    }
  }
}

// Logical orders that draw the same: equal glyphs at equal positions.
TEST_F(WinTextElement, MixedDirectionPairsDrawAlike) {
  // Collects each glyph's index and x position in glyph order. Two elements draw alike when these
  // lists match.
  auto glyphs = [](TWinTextElement* e) {
    std::vector<std::pair<uint16_t, int32_t>> out;
    for (int32_t g = 0; g < e->GetGlyphCount(); ++g) {
      TGlyphInfo info;
      e->GetGlyphInfo(g, info);
      out.push_back({info.GlyphIndex, info.X});
    }
    return out;
  };
  // Each pair holds the Hebrew word and the digits in opposite logical order. The test expects
  // identical glyph lists and widths for both texts in either font, with or without the replacer.
  const std::pair<std::u16string, std::u16string> pairs[] = {
      {u"[\u05E9\u05DC\u05D5\u05DD 12]", u"[12 \u05E9\u05DC\u05D5\u05DD]"},
      {u"abc \u05E9\u05DC\u05D5\u05DD 12 def", u"abc 12 \u05E9\u05DC\u05D5\u05DD def"},
  };
  for (bool replacer : {false, true}) {
    if (replacer) InitFontReplacer();
    for (const auto& [a, b] : pairs)
      for (bool serif : {false, true}) {
        const TFontParams font = Font(serif ? u"DejaVu Serif" : u"DejaVu Sans", 20);
        auto ea = Make(a, font), eb = Make(b, font);
        EXPECT_EQ(glyphs(ea.get()), glyphs(eb.get()))
            << (replacer ? "with the replacer, " : "") << (serif ? "serif" : "sans");
        EXPECT_EQ(ea->GetWidth(), eb->GetWidth());
      }
  }
}

TEST_F(WinTextElement, MarksContinueTheirCluster) {
  // Characters 2 and 4 are combining marks after base letters 1 and 3. On its own a mark measures
  // 0, since its width belongs to its cluster.
  auto e = Make(u"e\u0301x\u0301", Font(u"DejaVu Sans", 20));
  EXPECT_FALSE(e->IsClusterContinuation(1));
  EXPECT_TRUE(e->IsClusterContinuation(2));
  EXPECT_FALSE(e->IsClusterContinuation(3));
  EXPECT_TRUE(e->IsClusterContinuation(4));
  EXPECT_EQ(e->MeasureRange(2, 1), 0);
  EXPECT_EQ(e->MeasureRange(1, 4), e->GetWidth());
}

TEST_F(WinTextElement, SynthesisedItalicMeasuresWiderThanItsAdvance) {
  // The slanted ink reaches past the advance: the right bearing goes negative, and left bearing
  // plus ink width exceeds the advance.
  auto e = Make(u"Hil", Font(u"DejaVu Sans", 30, kFontStyleItalic));
  TTextExtent extent;
  e->GetExtent(extent);
  EXPECT_LT(extent.RightBearing, 0);
  EXPECT_GT(extent.LeftBearing + extent.InkWidth, extent.Advance);
  TRect ink;
  // Ink bounds taken at origin 0,0 must also extend right of the advance.
  e->GetInkBounds(TPoint{0, 0}, ink);
  EXPECT_GT(ink.right, extent.Advance);
}

TEST_F(WinTextElement, PlacementFailureGivesLogicalOrderWithAbcAdvances) {
  // The fault is on only while Make builds the element, so only construction sees placement fail.
  win::SetCharacterPlacementFault(true);
  auto e = Make(u"\u05D0b\u05D1", Font(u"DejaVu Sans", 20));
  win::SetCharacterPlacementFault(false);
  // With placement failing, nothing is reordered: Hebrew characters 1 and 3 stay where they are
  // logically.
  EXPECT_EQ(VisualOrder(e.get()), (std::vector<int32_t>{1, 2, 3}));
  TScreenFontDC dc(Font(u"DejaVu Sans", 20));
  int32_t expected = 0;
  // The expected width is the sum of each character's A, B and C widths from GetCharABC on a
  // screen DC with the same font. abcB is unsigned, hence the cast before adding.
  for (char16_t c : std::u16string(u"\u05D0b\u05D1")) {
    win::ABC abc = GetCharABC(dc.DC(), c);
    expected += abc.abcA + int32_t(abc.abcB) + abc.abcC;
  }
  EXPECT_EQ(e->GetWidth(), expected);
}

TEST_F(WinTextElement, GlyphInfoNamesTheFamilyOpened) {
  auto e = Make(u"Hi", Font(u"DejaVu Sans", 20, kFontStyleBold | kFontStyleItalic));
  TGlyphInfo info;
  e->GetGlyphInfo(1, info);
  // The key is the family, a colon, then comma-separated style names. An unstyled font leaves
  // nothing after the colon, as the last check shows.
  EXPECT_EQ(info.FontKey, u"DejaVu Sans:Bold,Italic");
  EXPECT_FLOAT_EQ(info.FontSize, 20);
  // Glyph 1 is 'i', so its x equals the measured width of character 1, 'H'.
  EXPECT_EQ(info.X, e->MeasureRange(1, 1));
  EXPECT_EQ(info.LeftBearing + info.InkWidth + info.RightBearing, info.Advance);
  // A stand-in never files its glyphs under the name asked for.
  auto standIn = Make(u"Hi", Font(u"Arial", 20));
  standIn->GetGlyphInfo(0, info);
  EXPECT_EQ(info.FontKey, u"DejaVu Sans:");
}

TEST_F(WinTextElement, DrawsItsRunsIntoADib) {
  auto e = Make(u"Hx", Font(u"DejaVu Sans", 20));
  // A 32-bit DIB of 40 by 30. The negative height makes row 0 the top, and the whole buffer is
  // filled with 0xFF before drawing.
  win::BITMAPINFO bi{};
  bi.bmiHeader.biWidth = 40;
  bi.bmiHeader.biHeight = -30;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  win::HBITMAP bitmap = win::CreateDIBSection(nullptr, &bi, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  std::memset(bits, 0xFF, 40 * 30 * 4);
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::SelectObject(dc, bitmap);
  // The clip rect spans only the left 20 columns, so the loop expects every inked pixel at a
  // column (i % 40) below 20.
  e->DrawToDC(dc, TPoint{0, 0}, TRect{0, 0, 20, 30});
  int inked = 0;
  for (int i = 0; i < 40 * 30; ++i) {
    // Reads only the first byte of each 4-byte pixel; any change from 0xFF counts as ink.
    if (static_cast<uint8_t*>(bits)[i * 4] != 0xFF) {
      ++inked;
      EXPECT_LT(i % 40, 20);
    }
  }
  // More than 20 inked pixels shows the glyphs actually drew, not merely that nothing drew outside
  // the clip.
  EXPECT_GT(inked, 20);
  win::DeleteDC(dc);
  win::DeleteObject(bitmap);
}

// A tab in a text is white space as wide as a space, never the missing-glyph box.
TEST_F(WinTextElement, ATabDrawsAsASpace) {
  // Renders into a fresh 80 by 30 DIB and copies the pixels out before freeing the DC and bitmap,
  // so two renderings can be compared byte for byte.
  auto draw = [](TWinTextElement* e) {
    win::BITMAPINFO bi{};
    bi.bmiHeader.biWidth = 80;
    bi.bmiHeader.biHeight = -30;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    win::HBITMAP bitmap = win::CreateDIBSection(nullptr, &bi, win::DIB_RGB_COLORS, &bits, nullptr, 0);
    std::memset(bits, 0xFF, 80 * 30 * 4);
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    win::SelectObject(dc, bitmap);
    e->DrawToDC(dc, TPoint{0, 0}, TRect{0, 0, 80, 30});
    std::vector<uint8_t> pixels(static_cast<uint8_t*>(bits), static_cast<uint8_t*>(bits) + 80 * 30 * 4);
    win::DeleteDC(dc);
    win::DeleteObject(bitmap);
    return pixels;
  };
  auto tabbed = Make(u"A\tB", Font(u"DejaVu Sans", 20));
  auto spaced = Make(u"A B", Font(u"DejaVu Sans", 20));
  // Character 2 is the tab in one text and the space in the other.
  EXPECT_GT(tabbed->MeasureRange(2, 1), 0);
  EXPECT_EQ(tabbed->MeasureRange(2, 1), spaced->MeasureRange(2, 1));
  EXPECT_EQ(tabbed->GetWidth(), spaced->GetWidth());
  EXPECT_TRUE(draw(tabbed.get()) == draw(spaced.get())) << "the tab drew differently from a space";
}

TEST_F(WinTextElement, FontSizeForPixelHeightReachesThePixels) {
  // Asks for the size at which DejaVu Sans has a 22-pixel cell, then measures that size back.
  const float size = FontSizeForPixelHeight(Font(u"DejaVu Sans", 10), 22);
  int32_t ascent, descent, height;
  TWinFontUtils().GetFontMetrics(Font(u"DejaVu Sans", size), ascent, descent, height);
  // The result may fall one pixel short but must never exceed 22.
  EXPECT_LE(height, 22);
  EXPECT_GE(height, 21);
}

TEST_F(WinTextElement, FontThreadListsTheFamilies) {
  // Before InitWinFontThread, CreateFontThread gives nothing.
  EXPECT_FALSE(CreateFontThread());
  InitWinFontThread();
  TRef<TFontThread> thread = CreateFontThread();
  // Clearing the factory leaves the thread already created running.
  SetFontThreadFactory(nullptr);
  ASSERT_TRUE(thread);
  // WaitForJob comes first so the list is filled; the reads happen between Lock and Unlock.
  thread->WaitForJob();
  thread->Lock();
  ASSERT_NE(thread->FontList(), nullptr);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < thread->FontList()->GetCount(); ++i) names.push_back(thread->FontList()->Get(i));
  // Index 1 of the expected list is DejaVu Sans Mono; its info object is checked for fixed pitch
  // and scalability.
  auto* mono = static_cast<TFontInfo*>(thread->FontList()->GetObject(1));
  thread->Unlock();
  EXPECT_EQ(names, (std::vector<std::u16string>{u"DejaVu Sans", u"DejaVu Sans Mono", u"DejaVu Serif"}));
  EXPECT_TRUE(mono->FixedPitch);
  EXPECT_TRUE(mono->Scalable);
}

// The job lays text out through the font services; their shutdown must not run under it, even
// when nobody holds the thread any more.
TEST_F(WinTextElement, ShutdownStopsTheFontThreadsStillRunning) {
  // Counts threads beforehand, so the wait below can tell when the font threads have exited.
  const int32_t threadsBefore = ActiveThreadCount();
  InitWinFontThread();
  TRef<TFontThread> kept = CreateFontThread();
  CreateFontThread();  // let go at once; the job runs on
  ASSERT_TRUE(kept);
  DoneWinFontThread();
  EXPECT_EQ(kept->State(), TActiveMonitor::kStateFinished);
  EXPECT_FALSE(CreateFontThread());
  // Both jobs are done; their threads only have to return.
  kept.reset();
  // Threads may take time to exit after their jobs end, so the count is polled every 10 ms for up
  // to 60 seconds before the final check.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ActiveThreadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(ActiveThreadCount(), threadsBefore);
}

}  // namespace
