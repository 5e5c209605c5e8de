/*
 * Exercises the object filter layer against small filter documents built by TDoc. TProbe counts
 * preparations, logs Apply calls and counts disposals, so the first tests can check how
 * LoadFromNode follows a node's id and "$rev", how parameter texts map stored choice values, and
 * how the chain routines walk, evaluate, reverse and free linked filters. The later tests bracket
 * themselves with InitKavObjectFilters/DoneKavObjectFilters and create the built-in generators
 * through CreateObjectFilter. They run one-pixel colour cases, clipping to the view, case-blind
 * registry lookup, and descriptor and preset names. The translation handler and registry are
 * process-wide, so tests that change them restore them before returning.
 */
#include "KavLib2/KavClasses/oxKavObjectFilters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavLib2/KavClasses/FilterTestSupport.h"
#include "RoViz/Text/oxTranslate.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxUTF8.h"

using filtertest::TDoc;

namespace {

// Counts TProbe disposals across every probe; each test that checks it resets it to zero first.
int disposedCount = 0;

// A filter that records what the chain routines do with it.
class TProbe : public TObjectFilter {
 public:
  // log may be null, in which case Apply records nothing; value is what GetValue reports and ok is
  // what Prepare returns.
  TProbe(std::string tag, std::vector<std::string>* log, double value = 0.0, bool ok = true)
      : tag_(std::move(tag)), log_(log), value_(value), ok_(ok) {}

  // Number of Prepare calls, which shows whether LoadFromNode re-prepared the filter or took the
  // node as already current.
  int Prepared = 0;

  bool Prepare() override {
    ++Prepared;
    return ok_;
  }
  void Apply(const TFilterPixels&, int32_t, int32_t) override {
    if (log_) log_->push_back(tag_);
  }
  double GetValue() override { return value_; }
  int32_t GetParamCount() override { return 2; }
  // Describes a numeric "Amount" with no display text and a choice "Mode" with three stored values
  // but only two texts, so the value "c" has no text to show.
  void GetParamInfo(TFilterParamInfoArray& info) override {
    info.assign(2, TFilterParamInfo{});
    MakeFilterParamInfo(info[0], "Amount", u"", 100, 100, 0, TFilterParamInfo::kNumber);
    MakeFilterParamInfo(info[1], "Mode", u"Blend mode", 0, 0, 0, TFilterParamInfo::kChoice);
    info[1].ChoiceValues = {u"a", u"b", u"c"};
    info[1].ChoiceTexts = {u"Shown A", u"Shown B"};
  }

 protected:
  // Counts the disposal before handing on to the base, so the chain tests see exactly how many
  // members were released.
  void Dispose() override {
    ++disposedCount;
    TObjectFilter::Dispose();
  }

 private:
  std::string tag_;
  std::vector<std::string>* log_;
  double value_;
  bool ok_;
};

// Detaches the new probe so the caller holds its single reference; FreeFilterChain later releases
// it.
TObjectFilter* Probe(const char* tag, std::vector<std::string>* log = nullptr, double value = 0) {
  return MakeRef<TProbe>(tag, log, value).detach();
}

// "Levels" has no id or revision, so loading it shows what a fresh node receives. "Known" carries
// its own id, revision 7, a disable flag and the stored choice "b".
const char kFilters[] =
    "[S]\r\n"
    "object Levels:Filter\r\n"
    "  Min=3\r\n"
    "end\r\n"
    "object Known:Filter\r\n"
    "  id={11111111-2222-4333-8444-555555555555}\r\n"
    "  $rev=7\r\n"
    "  Disable=1\r\n"
    "  Mode=b\r\n"
    "end\r\n";

}  // namespace

TEST(ObjectFilters, LoadFromNodeTakesANodeAndFollowsItsRevision) {
  TDoc doc(kFilters);
  TIniObject* levels = doc.Node(u"Levels");
  TRef<TProbe> filter = MakeRef<TProbe>("f", nullptr);
  ASSERT_TRUE(filter->LoadFromNode(levels));
  // A fresh node gets a GUID id; the filter takes its name, id and revision.
  const std::string id = TDoc::Value(levels, "id");
  // A braced GUID is 38 characters, and in the 8-4-4-4-12 layout the fourth hyphen sits at index
  // 24.
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(id[24], '-');
  EXPECT_EQ(filter->Id, id);
  EXPECT_EQ(filter->Name, u"Levels");
  // A fresh node starts at revision 0, which matches the "$rev" of 1 written by the first edit
  // below.
  EXPECT_EQ(filter->Revision, 0);
  EXPECT_EQ(filter->Prepared, 1);
  EXPECT_FALSE(filter->Inactive);
  EXPECT_FALSE(filter->Disabled);

  // Its own node again: accepted, not prepared again, the disable flag re-read.
  TDoc::Set(levels, "Disable", "1");
  EXPECT_TRUE(filter->LoadFromNode(levels));
  EXPECT_EQ(filter->Prepared, 1);
  EXPECT_TRUE(filter->Disabled);

  // An edit through the filter bumps "$rev"; the node is still its own and is prepared again.
  EXPECT_EQ(filter->SetParamText(0, u"42"), 1);
  // The probe's Amount has no display text, so the key "Amount" is also the node key that
  // SetParamText writes.
  EXPECT_EQ(TDoc::Value(levels, "$rev"), "1");
  EXPECT_EQ(TDoc::Value(levels, "Amount"), "42");
  EXPECT_TRUE(filter->LoadFromNode(levels));
  EXPECT_EQ(filter->Prepared, 2);

  // Another writer changed "$rev", or the node is another filter's: refused, nothing changes.
  TDoc::Set(levels, "$rev", "5");
  // The filter still expects revision 1, so a node at 5 counts as changed by someone else.
  EXPECT_FALSE(filter->LoadFromNode(levels));
  EXPECT_EQ(filter->Revision, 1);
  EXPECT_FALSE(filter->LoadFromNode(doc.Node(u"Known")));
  EXPECT_EQ(filter->Node, levels);
  EXPECT_EQ(filter->Prepared, 2);

  // A node with an id and a revision keeps them; a failed preparation marks the filter inactive.
  TRef<TProbe> other = MakeRef<TProbe>("g", nullptr, 0.0, false);
  // A name set before loading survives it, unlike the empty name of the first filter, which took
  // the node's name.
  other->Name = u"Given";
  ASSERT_TRUE(other->LoadFromNode(doc.Node(u"Known")));
  EXPECT_EQ(other->Id, "{11111111-2222-4333-8444-555555555555}");
  EXPECT_EQ(other->Revision, 7);
  EXPECT_EQ(other->Name, u"Given");
  EXPECT_TRUE(other->Disabled);
  EXPECT_TRUE(other->Inactive);
}

TEST(ObjectFilters, RevisionsFromShowDataDoNotOverflow) {
  // The revision is the largest signed 64-bit value; reading it must not fail and must still match
  // on reload.
  TDoc doc("[S]\r\nobject Top:Filter\r\n  $rev=9223372036854775807\r\nend\r\n");
  TRef<TProbe> filter = MakeRef<TProbe>("f", nullptr);
  ASSERT_TRUE(filter->LoadFromNode(doc.Node(u"Top")));
  EXPECT_EQ(filter->Prepared, 1);
  EXPECT_TRUE(filter->LoadFromNode(doc.Node(u"Top")));
  EXPECT_EQ(filter->Prepared, 1);
  // Adding one wraps the stored text to the smallest 64-bit value, and the chain stamp of a
  // negative revision is empty.
  filter->BumpRevision();
  EXPECT_EQ(TDoc::Value(doc.Node(u"Top"), "$rev"), "-9223372036854775808");
  EXPECT_EQ(FilterChainStamp(filter.get()), u"");
}

TEST(ObjectFilters, ParamTextsMapChoices) {
  TDoc doc(kFilters);
  TRef<TProbe> filter = MakeRef<TProbe>("f", nullptr);
  ASSERT_TRUE(filter->LoadFromNode(doc.Node(u"Known")));
  std::u16string text;
  // The stored "b" is the second choice value, so the second choice text is shown.
  filter->GetParamText(1, text);
  EXPECT_EQ(text, u"Shown B");
  // The Known node has no Amount key, so the numeric parameter reads as empty.
  filter->GetParamText(0, text);
  EXPECT_EQ(text, u"");
  filter->GetParamText(2, text);
  EXPECT_EQ(text, u"");
  filter->GetParamText(-1, text);
  EXPECT_EQ(text, u"");

  // The shown text is mapped back to its stored value "a" before writing, and the change raises
  // "$rev" from 7 to 8.
  EXPECT_EQ(filter->SetParamText(1, u"Shown A"), 1);
  EXPECT_EQ(TDoc::Value(doc.Node(u"Known"), "Mode"), "a");
  EXPECT_EQ(TDoc::Value(doc.Node(u"Known"), "$rev"), "8");
  EXPECT_EQ(filter->SetParamText(1, u"Shown A"), 0);  // unchanged: no bump
  EXPECT_EQ(TDoc::Value(doc.Node(u"Known"), "$rev"), "8");
  // An index past the two parameters writes nothing and reports no change.
  EXPECT_EQ(filter->SetParamText(5, u"x"), 0);
  // A stored value without a text (c) or outside the choices shows as empty.
  TDoc::Set(doc.Node(u"Known"), "Mode", "c");
  filter->GetParamText(1, text);
  EXPECT_EQ(text, u"");
  TDoc::Set(doc.Node(u"Known"), "Mode", "zzz");
  filter->GetParamText(1, text);
  EXPECT_EQ(text, u"");
}

TEST(ObjectFilters, ChainRoutines) {
  std::vector<std::string> log;
  disposedCount = 0;
  TObjectFilter* a = Probe("a", &log, 1.0);
  TObjectFilter* b = Probe("b", &log, 2.0);
  TObjectFilter* c = Probe("c", &log, 3.0);
  // LinkFilter sets its first argument's Next to the second and returns the first, so this builds
  // a -> b -> c.
  TObjectFilter* head = LinkFilter(a, LinkFilter(b, LinkFilter(c, nullptr)));
  ASSERT_EQ(head, a);
  EXPECT_EQ(LinkFilter(nullptr, b), b);

  ApplyFilterChain(head, TFilterPixels{}, 1, 1);
  // Members are applied from the tail towards the head.
  EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a"}));
  a->Disabled = true;
  log.clear();
  ApplyFilterChain(head, TFilterPixels{}, 1, 1);
  // A disabled member is skipped by ApplyFilterChain but keeps its place in the chain.
  EXPECT_EQ(log, (std::vector<std::string>{"c", "b"}));

  double value = -1;
  EXPECT_TRUE(EvalFilterChainDouble(head, value));
  EXPECT_EQ(value, 2.0);  // the first enabled member from the head
  float single = -1;
  EXPECT_TRUE(EvalFilterChainSingle(head, single));
  EXPECT_EQ(single, 2.0f);
  // With every member disabled the evaluation fails and leaves the output variable untouched.
  b->Disabled = c->Disabled = true;
  value = -1;
  EXPECT_FALSE(EvalFilterChainDouble(head, value));
  EXPECT_EQ(value, -1.0);

  EXPECT_EQ(FilterChainStamp(head), u"");
  a->Revision = 5;
  c->Revision = 7;
  // The stamp is the sum of the revisions, 5 + 0 + 7 = 12, as text; all zeros give an empty stamp.
  EXPECT_EQ(FilterChainStamp(head), u"12");
  b->Revision = -20;
  // With b at -20 the stamp is empty again.
  EXPECT_EQ(FilterChainStamp(head), u"");

  head = ReverseFilterChain(head);
  EXPECT_EQ(head, c);
  EXPECT_EQ(c->Next, b);
  EXPECT_EQ(b->Next, a);
  EXPECT_EQ(a->Next, nullptr);

  // Splits c from b -> a and returns the remainder.
  TObjectFilter* rest = DetachNextFilter(head);
  EXPECT_EQ(rest, b);
  EXPECT_EQ(head->Next, nullptr);
  EXPECT_EQ(DetachNextFilter(nullptr), nullptr);
  // FreeFilterChain takes the pointer by reference and clears it; only c is in this chain, so one
  // disposal follows.
  FreeFilterChain(head);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(disposedCount, 1);
  FreeFilterChain(rest);
  EXPECT_EQ(disposedCount, 3);
}

TEST(ObjectFilters, LongChainsAreReleasedWithoutDeepRecursion) {
  disposedCount = 0;
  TObjectFilter* head = nullptr;
  // Each new probe is linked in front, so the last one made is the head.
  for (int i = 0; i < 300000; ++i) head = LinkFilter(Probe("x"), head);
  // A member someone else holds stays alive with the rest of its chain.
  TObjectFilter* held = head->Next->Next;
  // The extra reference on the third member stops the release there: only the two members in front
  // of it are disposed.
  held->_AddRef();
  FreeFilterChain(head);
  EXPECT_EQ(disposedCount, 2);
  // Dropping the last reference releases the held member and the 299997 members behind it. The
  // 300000 total shows that the whole tail goes without a stack-deep recursion.
  held->Free();
  EXPECT_EQ(disposedCount, 300000);
}

TEST(ObjectFilters, IsActiveAsksTheNextFilter) {
  class TAnswer : public TProbe {
   public:
    explicit TAnswer(int32_t answer) : TProbe("n", nullptr), answer_(answer) {}
    // Replaces the probe's answer so the head's IsActive shows what it does with its Next's reply.
    int32_t IsActive() override { return answer_; }

   private:
    int32_t answer_;
  };
  TRef<TProbe> head = MakeRef<TProbe>("h", nullptr);
  // With no Next the head reports 0.
  EXPECT_EQ(head->IsActive(), 0);
  head->Next = MakeRef<TAnswer>(1).detach();
  EXPECT_EQ(head->IsActive(), 1);
  // Frees the first answer before linking a new one, so the old Next is not leaked.
  FreeAndNil(head->Next);
  head->Next = MakeRef<TAnswer>(2).detach();
  // An answer of 2 from the next filter is not passed on; IsActive raises EAbort instead.
  EXPECT_THROW(head->IsActive(), EAbort);
}

TEST(ObjectFilters, DescriptorNamesAreTranslated) {
  TFilterParamInfo info;
  MakeFilterParamInfo(info, "Bright", u"", 0, 100, -100, TFilterParamInfo::kNumber);
  // With no display text and no handler, the key itself becomes the display name.
  EXPECT_EQ(info.DisplayName, u"Bright");  // no handler: the default
  SetTranslationHandler(filtertest::Bracket);
  MakeFilterParamInfo(info, "Bright", u"Brightness", 1, 100, -100, TFilterParamInfo::kNumber);
  // Bracket shows the lookup as section|key|fallback: section "Objects", key "filteropt_" plus the
  // display text, and the display text as fallback.
  EXPECT_EQ(info.DisplayName, u"Objects|filteropt_Brightness|Brightness");
  MakeFilterParamInfo(info, "Bright", u"", 1, 100, -100, TFilterParamInfo::kNumber);
  // Without display text the key stands in for both the lookup key and the fallback.
  EXPECT_EQ(info.DisplayName, u"Objects|filteropt_Bright|Bright");
  SetTranslationHandler(nullptr);
  EXPECT_EQ(info.Key, "Bright");
  EXPECT_EQ(info.Default, 1.0);
  EXPECT_EQ(info.Maximum, 100.0);
  EXPECT_EQ(info.Minimum, -100.0);
}

namespace {

// Channel values are held as int32_t so test cases can be written as plain integer lists and
// printed readably on failure.
struct TRgba {
  int32_t r, g, b, a;
  bool operator==(const TRgba&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TRgba& c) {
  return out << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// Pixels stored blue, green, red, alpha.
struct TPixels {
  int32_t width, height;
  std::vector<uint8_t> bytes;
  TPixels(int32_t w, int32_t h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 4) {}
  TFilterPixels View() { return {bytes.data(), width * 4, width, height}; }
  void Set(int32_t x, int32_t y, TRgba c) {
    uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = static_cast<uint8_t>(c.b);
    p[1] = static_cast<uint8_t>(c.g);
    p[2] = static_cast<uint8_t>(c.r);
    p[3] = static_cast<uint8_t>(c.a);
  }
  TRgba Get(int32_t x, int32_t y) const {
    const uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 4];
    return {p[2], p[1], p[0], p[3]};
  }
};

// Wraps a single filter object in the document text that TDoc parses; keys must each end in
// "\r\n".
std::string FilterText(const std::string& name, const std::string& keys) {
  return "[S]\r\nobject " + name + ":Filter\r\n" + keys + "end\r\n";
}

}  // namespace

TEST(ObjectFilters, ColoursThroughEachGenerator) {
  // Brackets the test with InitKavObjectFilters and DoneKavObjectFilters so CreateObjectFilter
  // finds the built-in generators.
  TScopedUnit filters(&InitKavObjectFilters, &DoneKavObjectFilters);
  struct Case {
    const char* name;
    const char* keys;
    TRgba in, out;
  };
  // Every case expects alpha 255 out whatever alpha went in. For example, Bright=50 adds 50 to
  // each channel: 10 -> 60, 128 -> 178, and 250 -> 300 clamps to 255. The lower-case "bright=-300"
  // is still read, the brightness stops at -100, and 10 -> 0, 128 -> 28, 250 -> 150. Levels
  // Min=100 Max=200 stretches that range: (150 - 100) * 255 / 100 = 127.5 gives 128. Colorization
  // at Amount=50 lands halfway between white and red, so 255 -> 127.5 gives 128.
  const Case cases[] = {
      {"BrightContrast", "", {10, 128, 250, 7}, {10, 128, 250, 255}},
      {"BrightContrast", "Bright=50\r\n", {10, 128, 250, 0}, {60, 178, 255, 255}},
      {"BrightContrast", "bright=-300\r\n", {10, 128, 250, 0}, {0, 28, 150, 255}},  // clamped
      // Contrast 100: a hard threshold at the middle.
      {"BrightContrast", "Contrast=100\r\n", {127, 128, 0, 0}, {0, 255, 0, 255}},
      // Contrast -100: flat grey 127.5, rounded to even.
      {"BrightContrast", "Contrast=-100\r\nBright=-100\r\n", {0, 77, 255, 0}, {128, 128, 128, 255}},
      {"Invert", "", {10, 128, 250, 0}, {245, 127, 5, 255}},
      {"Levels", "", {10, 128, 250, 0}, {10, 128, 250, 255}},
      {"Levels", "Min=100\r\nMax=200\r\n", {50, 150, 250, 0}, {0, 128, 255, 255}},
      {"Levels", "Min=100\r\nMax=100\r\n", {100, 101, 50, 0}, {0, 255, 0, 255}},  // scale 1
      {"Levels", "Med=-100\r\n", {128, 230, 255, 0}, {0, 91, 255, 255}},            // gamma 10
      {"Levels", "Med=50\r\n", {0, 64, 128, 0}, {0, 161, 203, 255}},
      // Min above Max: every channel gives the output low.
      {"Levels", "Min=200\r\nMax=100\r\n", {250, 10, 201, 0}, {0, 0, 0, 255}},
      {"Levels", "Min=200\r\nMax=100\r\nMed=-100\r\n", {255, 199, 200, 0}, {0, 0, 0, 255}},
      // A colour byte of 128 keeps the (slightly heavy) luminance as the grey.
      {"Colorization", "Color=#808080\r\n", {100, 100, 100, 0}, {104, 104, 104, 255}},
      {"Colorization", "Color=#FF0000\r\n", {255, 255, 255, 0}, {255, 0, 0, 255}},
      {"Colorization", "Color=#FF0000\r\nAmount=50\r\n", {255, 255, 255, 0}, {255, 128, 128, 255}},
      {"Colorization", "Color=#FF0000\r\nAmount=0\r\n", {9, 99, 199, 0}, {9, 99, 199, 255}},
      {"Colorisation2", "Color=#FF8000\r\n", {200, 100, 50, 0}, {199, 50, 0, 255}},
      {"Colorisation3", "Color=#FF8000\r\n", {200, 100, 50, 0}, {255, 100, 0, 255}},
      {"HSL", "", {10, 128, 250, 0}, {10, 129, 250, 255}},
      {"HSL", "Hue=180\r\n", {255, 0, 0, 0}, {1, 252, 255, 255}},         // 128 steps
      {"HSL", "Hue=28.125\r\n", {255, 0, 30, 0}, {255, 85, 1, 255}},      // 250 + 20 wraps to 14
      {"HSL", "Hue=90\r\n", {77, 77, 77, 0}, {77, 77, 77, 255}},          // grey keeps its grey
      {"HSL", "Saturation=100\r\n", {128, 128, 128, 0}, {255, 1, 1, 255}},  // s 255 at hue 0
      {"HSL", "Lightness=-100\r\n", {10, 128, 250, 0}, {0, 0, 0, 255}},
      {"HSL", "Hue=-90\r\nSaturation=-30\r\nLightness=20\r\n", {10, 128, 250, 0},
       {133, 229, 133, 255}},
  };
  for (const Case& c : cases) {
    TDoc doc(FilterText(c.name, c.keys));
    // The node is looked up by the filter's name, which is also its object name in FilterText.
    TRef<TObjectFilter> filter = CreateObjectFilter(doc.Node(Utf8ToWide(c.name).c_str()));
    ASSERT_TRUE(filter) << c.name;
    EXPECT_FALSE(filter->Inactive) << c.name << " " << c.keys;
    TPixels pixels(1, 1);
    pixels.Set(0, 0, c.in);
    filter->Apply(pixels.View(), 1, 1);
    EXPECT_EQ(pixels.Get(0, 0), c.out) << c.name << " " << c.keys;
  }
}

TEST(ObjectFilters, GeneratorsStayInsideTheViewAndCopyTheFirstRow) {
  TScopedUnit filters(&InitKavObjectFilters, &DoneKavObjectFilters);
  struct Case {
    const char* name;
    bool copiesRow;
  };
  for (const Case& c : {Case{"Invert", true}, Case{"Levels", true}, Case{"HSL", false},
                        Case{"Colorization", false}}) {
    // Keys for several generators are given at once so each generator finds one it reads.
    TDoc doc(FilterText(c.name, "Min=10\r\nHue=60\r\nColor=#102030\r\n"));
    TRef<TObjectFilter> filter = CreateObjectFilter(doc.Node(Utf8ToWide(c.name).c_str()));
    ASSERT_TRUE(filter);
    TPixels pixels(3, 4);
    for (int32_t y = 0; y < 4; ++y) {
      for (int32_t x = 0; x < 3; ++x) pixels.Set(x, y, {40 * x, 50 * y, 200, 9});
    }
    const TPixels before = pixels;
    // Two pixels of one row are filtered; asking for more rows than the view has is cut.
    filter->Apply(pixels.View(), 2, 1);
    EXPECT_NE(pixels.Get(0, 0), before.Get(0, 0)) << c.name;
    EXPECT_EQ(pixels.Get(2, 0), before.Get(2, 0)) << c.name;
    for (int32_t y = 1; y < 4; ++y) {
      for (int32_t x = 0; x < 3; ++x) {
        // Invert and Levels copy the filtered first row into the rows below it; HSL and
        // Colorization leave those rows alone.
        EXPECT_EQ(pixels.Get(x, y), c.copiesRow ? pixels.Get(x, 0) : before.Get(x, y))
            << c.name << " " << x << "," << y;
      }
    }
    TPixels small(2, 2);
    // A request larger than the 2x2 view is cut to the view, so the second column of both rows is
    // still filtered.
    filter->Apply(small.View(), 100, 100);
    for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(small.Get(1, y).a, 255) << c.name;
    filter->Apply(TFilterPixels{}, 5, 5);  // no pixels: nothing to do
  }
}

TEST(ObjectFilters, RegistryMatchesNamesWithoutCase) {
  TScopedUnit filters(&InitKavObjectFilters, &DoneKavObjectFilters);
  struct Case {
    const char* node;
    // An empty type marks a node name with no registered filter.
    const char* type;  // class name, or empty for none
    const char16_t* name;  // the registered name (no translation installed)
  };
  const Case cases[] = {
      {"levels", "TLevelsGenerator", u"Levels"},
      {"COLORIZATION", "TColorizationGenerator", u"Colorization"},
      {"BrightContrast", "TBrightContrastGenerator", u"BrightContrast"},
      {"hsl", "THSLGenerator", u"HSL"},
      {"Colorisation2", "TColorMultiply", u"Colorisation2"},
      {"colorisation3", "TDoubleColorMultiply", u"Colorisation3"},
      {"Invert", "TInvertColor", u"Invert"},
      {"Colorisation4", "", u""},
      {"Linear", "", u""},
      {"Mod", "", u""},
  };
  for (const Case& c : cases) {
    TDoc doc(FilterText(c.node, ""));
    TIniObject* node = doc.Node(Utf8ToWide(c.node).c_str());
    TRef<TObjectFilter> filter = CreateObjectFilter(node);
    if (*c.type == 0) {
      EXPECT_FALSE(filter) << c.node;
      EXPECT_EQ(TDoc::Value(node, "id"), "<none>") << c.node;  // the node is left alone
      continue;
    }
    ASSERT_TRUE(filter) << c.node;
    TObjectFilter& made = *filter;
    // The node name differs in case from the registered one, yet the registered class is made and
    // its registered name is used.
    EXPECT_EQ(ClassNameOf(typeid(made)), c.type);
    EXPECT_EQ(filter->Name, c.name);
    EXPECT_EQ(filter->Id, TDoc::Value(node, "id"));
  }
  // A null node gives no filter.
  EXPECT_FALSE(CreateObjectFilter(nullptr));

  // The display name goes through the translation of "filter_" + the node's name.
  SetTranslationHandler(filtertest::Bracket);
  TDoc doc(FilterText("invert", ""));
  // The translation key uses the node's spelling "invert", while the fallback is the registered
  // name "Invert".
  EXPECT_EQ(CreateObjectFilter(doc.Node(u"invert"))->Name, u"Objects|filter_invert|Invert");
  SetTranslationHandler(nullptr);

  // A later registration of a name wins.
  RegisterObjectFilter([] { return TRef<TObjectFilter>(MakeRef<TLevelsGenerator>()); },
                       u"INVERT", u"Inverted levels");
  TDoc again(FilterText("Invert", ""));
  TRef<TObjectFilter> levels = CreateObjectFilter(again.Node(u"Invert"));
  TObjectFilter& made = *levels;
  EXPECT_EQ(ClassNameOf(typeid(made)), "TLevelsGenerator");
  EXPECT_EQ(levels->Name, u"Inverted levels");
  // Registered again for the tests that follow in this process.
  RegisterObjectFilter([] { return TRef<TObjectFilter>(MakeRef<TInvertColor>()); }, u"Invert",
                       u"");
}

namespace {

std::u16string language = u"en";

// Answers a query with all three arguments empty with the bare language code, and prefixes every
// other lookup's fallback with that code. That way a descriptor's display name shows which
// language it was built under.
std::u16string Language(std::u16string_view section, std::u16string_view key,
                        std::u16string_view fallback) {
  if (section.empty() && key.empty() && fallback.empty()) return language;
  return language + u":" + std::u16string(fallback);
}

}  // namespace

TEST(ObjectFilters, DescriptorsFollowTheLanguage) {
  TScopedUnit filters(&InitKavObjectFilters, &DoneKavObjectFilters);
  TDoc doc(FilterText("BrightContrast", "Bright=5\r\n") + "object HSL:Filter\r\nend\r\n");
  TRef<TObjectFilter> bc = CreateObjectFilter(doc.Node(u"BrightContrast"));
  TRef<TObjectFilter> hsl = CreateObjectFilter(doc.Node(u"HSL"));
  // The filters already exist; installing the handler afterwards shows that descriptors are
  // translated each time GetParamInfo is called.
  SetTranslationHandler(Language);
  TFilterParamInfoArray info;
  bc->GetParamInfo(info);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(bc->GetParamCount(), 2);
  EXPECT_EQ(info[0].Key, "Bright");
  EXPECT_EQ(info[0].DisplayName, u"en:Brightness");
  EXPECT_EQ(info[1].DisplayName, u"en:Contrast");
  EXPECT_EQ(info[1].Minimum, -100.0);
  // Changing the language between calls changes the next descriptors without recreating the
  // filters.
  language = u"de";
  bc->GetParamInfo(info);
  EXPECT_EQ(info[0].DisplayName, u"de:Brightness");
  hsl->GetParamInfo(info);
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0].DisplayName, u"de:Hue");
  EXPECT_EQ(info[0].Maximum, 180.0);
  SetTranslationHandler(nullptr);
  language = u"en";

  std::u16string text;
  bc->GetParamText(0, text);
  // The stored Bright=5 reads back as text; index 2 is past the two parameters.
  EXPECT_EQ(text, u"5");
  bc->GetParamText(2, text);
  EXPECT_EQ(text, u"");
}

TEST(ObjectFilters, ColourisationPresets) {
  TScopedUnit filters(&InitKavObjectFilters, &DoneKavObjectFilters);
  TDoc doc(FilterText("Colorisation2", "Color=#FF8000\r\nAmount=40\r\nPreset=Warm\r\n"));
  TIniObject* node = doc.Node(u"Colorisation2");
  TRef<TObjectFilter> filter = CreateObjectFilter(node);
  std::u16string name;
  // A preset adds ": " and its name to the filter's name; with Bracket installed, the preset name
  // is looked up in section "ColorCorrect".
  filter->GetName(name);
  EXPECT_EQ(name, u"Colorisation2: Warm");
  SetTranslationHandler(filtertest::Bracket);
  filter->GetName(name);
  EXPECT_EQ(name, u"Colorisation2: ColorCorrect|Warm|Warm");
  SetTranslationHandler(nullptr);

  // Writing the amount already stored returns 0, and neither the preset nor "$rev" changes.
  EXPECT_EQ(filter->SetParamText(1, u"40"), 0);  // no change: the preset stays
  EXPECT_EQ(TDoc::Value(node, "Preset"), "Warm");
  // A real change returns 2 and drops the Preset key, after which the name has no suffix.
  EXPECT_EQ(filter->SetParamText(1, u"60"), 2);
  EXPECT_EQ(TDoc::Value(node, "Preset"), "<none>");
  EXPECT_EQ(TDoc::Value(node, "$rev"), "1");
  filter->GetName(name);
  EXPECT_EQ(name, u"Colorisation2");
  // The edit is the filter's own: it re-reads the node and blends with the new amount.
  ASSERT_TRUE(filter->LoadFromNode(node));
  // The stored amount of 60 is read back as the fraction 0.6.
  EXPECT_FLOAT_EQ(static_cast<TColorizationGenerator*>(filter.get())->Amount, 0.6f);
  EXPECT_EQ(filter->IsActive(), 1);
}
