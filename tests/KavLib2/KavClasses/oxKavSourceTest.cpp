/*
 * Tests for TKavSource, which reads a slide-show project into a table of slide timings, show
 * options, per-slide end actions and run-app settings, and a pool of transition records. Each test
 * builds project text with TProjectText, opens a TSourceScope and builds a source with MakeSource,
 * then checks the answers of GetSlideTiming, SlideIndexAtTime, GetSlideTransition and related
 * look-ups. The scope's name decides whether the source behaves as a player or as a screen saver.
 * Random picks are made predictable by installing a TScriptedRandom before the source is built, so
 * construction and each pick draw scripted values.
 */
#include "KavLib2/KavClasses/oxKavSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "KavLib2/Effects/oxKavEffectManager.h"
#include "KavLib2/support/ProjectText.h"
#include "KavLib2/support/SourceTestSupport.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxIni.h"
#include "RoViz/support/TestRandom.h"

using projecttext::TProjectText;
using randomtest::TInstalledRandom;
using randomtest::TScriptedRandom;
using sourcetest::MakeSource;
using sourcetest::TSourceScope;

namespace {

// Non-finite times used to probe the look-ups, which must still answer with an index of -1 or
// more.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Three slides ending at 5000, 9000 and 12000, each with the default transition of 2000 ms
// (a checked catalogue entry makes "default" take the default time).
TProjectText ThreeSlides(const std::string& repeat = "repeat") {
  TProjectText text;
  // End times are cumulative, so the three slides last 5000, 4000 and 3000 ms; "close" instead of
  // "repeat" gives RepeatMode 1 and takes away the last slide's transition out.
  text.Set("Main/opt_repeat", repeat).DefaultTime(2000).Times({5000, 9000, 12000});
  text.Entry("dissolve", {{"stdidx", "2"}, {"checked", "1"}});
  for (int n = 1; n <= 3; ++n) text.SlideEffect(n, "default");
  return text;
}

// Flattens a TSlideTiming together with GetSlideTiming's return value, in the order start, stop,
// transIn, transOut, outEnd, repeat, so one brace list states a whole expected record.
struct TTimes {
  double start, stop, transIn, transOut, outEnd;
  int32_t repeat;
};

// The return value is the pass through the show. With three slides, index 4 is on pass 1, and the
// lead-in answers -1.
TTimes Timing(TKavSource& source, int32_t index) {
  TSlideTiming t;
  const int32_t repeat = source.GetSlideTiming(index, t);
  return {t.Start, t.Stop, t.TransIn, t.TransOut, t.OutEnd, repeat};
}

// Compares every field under one label, so a failure names the slide and the show it came from.
void ExpectTimes(const TTimes& actual, const TTimes& expected, const std::string& label) {
  EXPECT_DOUBLE_EQ(actual.start, expected.start) << label;
  EXPECT_DOUBLE_EQ(actual.stop, expected.stop) << label;
  EXPECT_DOUBLE_EQ(actual.transIn, expected.transIn) << label;
  EXPECT_DOUBLE_EQ(actual.transOut, expected.transOut) << label;
  EXPECT_DOUBLE_EQ(actual.outEnd, expected.outEnd) << label;
  EXPECT_EQ(actual.repeat, expected.repeat) << label;
}

// The walk that defines the slide at a time: the first index from -1 on whose record holds it.
int32_t WalkIndexAtTime(TKavSource& source, double t) {
  // The loop has no upper bound and returns only when some record holds t. It is used only with
  // repeating shows, whose later records keep moving forward in time. At t = 0 the lead-in (Stop
  // 0) is found before slide 0, so the answer is -1.
  for (int32_t i = -1;; ++i) {
    TSlideTiming timing;
    source.GetSlideTiming(i, timing);
    if (timing.Start <= t && t <= timing.Stop) return i;
  }
}

// Returns the Message of a thrown Exception, or an empty string when the project loads; the built
// source is dropped. Exceptions of other types are not caught and fail the test.
std::string ErrorOf(const std::string& text) {
  try {
    MakeSource(text);
  } catch (const Exception& e) {
    return e.Message;
  }
  return "";
}

}  // namespace

// Worked table: slide 0 runs 0–5000, and its transition out is slide 1's 2000 ms in, so outEnd is
// 7000. Index 4 is slide 1 on pass 1, moved by the 12000 ms show length to 17000–21000.
TEST(ShowSource, TimingTableOfThreeSlides) {
  TSourceScope scope;
  TRef<TKavSource> source = MakeSource(ThreeSlides().Text());
  EXPECT_EQ(source->SlideCount, 3);
  EXPECT_DOUBLE_EQ(source->TotalTime, 12000);
  EXPECT_DOUBLE_EQ(source->DefaultTransitionTime, 2000);
  ExpectTimes(Timing(*source, 0), {0, 5000, 2000, 2000, 7000, 0}, "slide 0");
  // Slide 2 keeps a 2000 ms transition out because repeating wraps into slide 0's transition in.
  ExpectTimes(Timing(*source, 2), {9000, 12000, 2000, 2000, 14000, 0}, "slide 2 (repeat: slide 0 follows)");
  ExpectTimes(Timing(*source, 4), {17000, 21000, 2000, 2000, 23000, 1}, "index 4");
  // The lead-in ends at 0 and leaves by slide 0's transition in. Any index below -1 answers the
  // fixed record shown for -7.
  ExpectTimes(Timing(*source, -1), {-1073741823, 0, 0, 2000, 2000, -1}, "lead-in");
  ExpectTimes(Timing(*source, -7), {-2147483647, -1073741823, 0, 0, -1073741823, -1}, "before the lead-in");

  TRef<TKavSource> closing = MakeSource(ThreeSlides("close").Text());
  EXPECT_EQ(closing->RepeatMode, 1);
  // When closing, the last slide has no transition out, so its outEnd equals its stop of 12000.
  ExpectTimes(Timing(*closing, 2), {9000, 12000, 2000, 0, 12000, 0}, "last slide, close");
  // Index 3 is the wrap back into slide 0: 0 ms when closing, the full 2000 ms when repeating.
  EXPECT_DOUBLE_EQ(closing->GetTransitionTime(3), 0);
  EXPECT_DOUBLE_EQ(source->GetTransitionTime(3), 2000);

  // A first slide of 1000 ms gets only 1000 ms of its 2000 ms transition.
  TProjectText shortFirst;
  shortFirst.DefaultTime(2000).Times({1000, 6000}).Entry("dissolve", {{"checked", "1"}}).SlideEffect(1, "default");
  TRef<TKavSource> cut = MakeSource(shortFirst.Text());
  // TransIn is cut to the first slide's 1000 ms. TransOut stays at 2000 because slide 1 lasts 5000
  // ms, so outEnd is 1000 + 2000 = 3000.
  ExpectTimes(Timing(*cut, 0), {0, 1000, 1000, 2000, 3000, 0}, "cut");
}

// A slide leaves by the next slide's transition in as that slide takes it: cut to the next
// slide's length, so that it is gone before the next slide's own transition out starts.
// Transitions that fit their slides keep their full time.
TEST(ShowSource, ASlideLeavesByTheNextSlidesTransitionAsThatSlideTakesIt) {
  TSourceScope scope;
  // Each show lists end times, each slide's dissolve time and the repeat option, then the full
  // record expected for each slide.
  const struct Show {
    const char* label;
    std::vector<int> stops, transitions;  // each slide's dissolve in (0: by a cut)
    const char* repeat;
    std::vector<TTimes> times;  // of every slide
  } shows[] = {
      {"slides of 250 ms, dissolves of 1000 ms",
       {250, 500, 750},
       {1000, 1000, 1000},
       "repeat",
       {{0, 250, 250, 250, 500, 0}, {250, 500, 250, 250, 750, 0}, {500, 750, 250, 250, 1000, 0}}},
      {"a 3000 ms slide by a 5000 ms dissolve",
       {5000, 8000, 12000},
       {0, 5000, 1000},
       "repeat",
       {{0, 5000, 0, 3000, 8000, 0}, {5000, 8000, 3000, 1000, 9000, 0}, {8000, 12000, 1000, 0, 12000, 0}}},
      {"the last slide into a first slide shorter than its transition",
       {500, 5000},
       {2000, 1000},
       "repeat",
       {{0, 500, 500, 1000, 1500, 0}, {500, 5000, 1000, 500, 5500, 0}}},
      {"the same show closing",
       {500, 5000},
       {2000, 1000},
       "close",
       {{0, 500, 500, 1000, 1500, 0}, {500, 5000, 1000, 0, 5000, 0}}},
      {"transitions that fit",
       {5000, 9000, 12000},
       {1000, 2000, 3000},
       "repeat",
       {{0, 5000, 1000, 2000, 7000, 0}, {5000, 9000, 2000, 3000, 12000, 0}, {9000, 12000, 3000, 1000, 13000, 0}}},
  };
  // Second show traced: slide 1 lasts 3000 ms, so its 5000 ms dissolve is cut to 3000 (slide 0's
  // out and slide 1's in, with outEnd 8000). Slide 2 gets 0 out because slide 0 enters by a cut.
  for (const Show& show : shows) {
    TProjectText text;
    text.Set("Main/opt_repeat", show.repeat).Times(show.stops);
    // A positive time becomes a "dissolve" with that time; 0 becomes a "quick" entry with time
    // "0", which plays as a cut.
    for (size_t k = 0; k < show.transitions.size(); ++k)
      text.SlideEffect(int(k) + 1, show.transitions[k] > 0 ? "dissolve" : "quick",
                       {{"time", std::to_string(show.transitions[k])}});
    TRef<TKavSource> source = MakeSource(text.Text());
    for (size_t k = 0; k < show.times.size(); ++k)
      ExpectTimes(Timing(*source, int32_t(k)), show.times[k], std::string(show.label) + ", slide " + std::to_string(k));
    // The lead-in leaves by the first slide's way in.
    ExpectTimes(Timing(*source, -1), {-1073741823, 0, 0, show.times[0].transIn, show.times[0].transIn, -1},
                std::string(show.label) + ", lead-in");
  }
}

// SlideIndexAtTime must agree with the linear walk on slide boundaries, on zero-length slides and
// on repeated passes.
TEST(ShowSource, SlideAtATimeFollowsTheWalkAndAnswersPastTheEnd) {
  TSourceScope scope;
  TProjectText gaps;  // two slides of length 0 in the middle
  // With zero-length slides at 4000, the walk answers slide 0 at exactly 4000, because slide 0's
  // record (0–4000) is reached first.
  gaps.Times({4000, 4000, 4000, 7000, 7500});
  // Both shows repeat, so the walk used as the reference always ends.
  for (const std::string& text : {ThreeSlides().Text(), gaps.Text()}) {
    TRef<TKavSource> source = MakeSource(text);
    for (double t : {-1073741823.0, -5.0, 0.0, 0.5, 1.0, 3999.0, 4000.0, 4000.5, 5000.0, 5000.001, 7000.0, 9000.0,
                     11999.9, 12000.0, 12000.5, 17000.0, 24000.0, 24001.0, 36000.0, 121234.5})
      EXPECT_EQ(source->SlideIndexAtTime(t), WalkIndexAtTime(*source, t)) << t;
  }
  TRef<TKavSource> source = MakeSource(ThreeSlides().Text());
  EXPECT_EQ(source->SlideIndexAtTime(-5), -1);
  // 1e12 is 83333333 full passes of 12000 ms (249999999 slides) plus 4000 ms, which falls in slide
  // 0, so the answer is 249999999 + 0.
  EXPECT_EQ(source->SlideIndexAtTime(1e12), 249999999);
  // Times whose index would not fit answer the largest int32_t instead of overflowing.
  EXPECT_EQ(source->SlideIndexAtTime(1e300), 2147483647);
  EXPECT_EQ(source->SlideIndexAtTime(kInf), 2147483647);
}

// The same text is loaded as a player and as a screen saver; only the screen saver honours
// opt_ssaver and rewrites Main.
TEST(ShowSource, OptionsAndTheScreenSaverRewrite) {
  const std::string text = TProjectText(
                               "Main/opt_repeat=Stop\n"
                               "Main/opt_ssaver=1\n"
                               "Main/opt_pausewheninactive=0\n"
                               "Main/opt_scr_hidercolor=255\n"
                               "Main/opt_scr_unsharpamount=0.5\n"
                               "Times/opt_slidescount=0")
                               .Text();
  {
    TSourceScope scope(sourcetest::PlayerName);
    TRef<TKavSource> player = MakeSource(text);
    EXPECT_FALSE(player->ScreenSaver);
    // "Stop" as opt_repeat gives RepeatMode 2, next to 0 for repeat and 1 for close.
    EXPECT_EQ(player->RepeatMode, 2);
    EXPECT_FALSE(player->PauseWhenInactive);
    // A hider colour of 255 lands in the red channel, with blue left at 0.
    EXPECT_EQ(player->HiderColor.r, 255);
    EXPECT_EQ(player->HiderColor.b, 0);
    EXPECT_FLOAT_EQ(player->UnsharpAmount, 0.5f);
    // The player writes opt_ssaver back as "0" and adds no opt_fcp key.
    EXPECT_EQ(TIniList::ReadString(player->MainSection, u"opt_ssaver", u""), u"0");
    EXPECT_EQ(player->Project->FindSection(u"Main")->Find(u"opt_fcp"), nullptr);
  }
  {
    TSourceScope scope(sourcetest::ScreenSaverName);
    TRef<TKavSource> saver = MakeSource(text);
    EXPECT_TRUE(saver->ScreenSaver);
    // The screen saver forces repeating whatever opt_repeat said, and writes each listed key into
    // the project's Main section.
    EXPECT_EQ(saver->RepeatMode, 0);
    const std::vector<std::pair<std::u16string, std::u16string>> written = {
        {u"opt_ssaver", u"1"}, {u"opt_fcp", u"0"}, {u"opt_hidecursor", u"1"}, {u"opt_scr_full", u"1"}, {u"opt_repeat", u"repeat"}};
    for (const auto& [key, value] : written) EXPECT_EQ(TIniList::ReadString(saver->MainSection, key, u""), value);
  }
  TSourceScope scope;
  // An empty project pauses when inactive, repeats, and has a 1920×1080 effect size.
  TRef<TKavSource> defaults = MakeSource("");
  EXPECT_TRUE(defaults->PauseWhenInactive);
  EXPECT_EQ(defaults->RepeatMode, 0);
  EXPECT_EQ(defaults->EffectManager->Width(), 1920);
  EXPECT_EQ(defaults->EffectManager->Height(), 1080);
}

TEST(ShowSource, EndActionsRunAppsAndSlideIds) {
  // Each case sets slide 2's end action and the manual-show flag, then checks GetSlideEndAction's
  // result and its loop time.
  struct Case {
    std::string action;  // "<none>": no key
    bool manual;
    bool result;
    double loopTime;
  };
  // Action names ignore case and trailing spaces. An empty action counts only in a manual show,
  // while a missing key never counts. "Loop" gives 3000, which equals the 5000 ms slide less its
  // 2000 ms dissolve in.
  const std::vector<Case> cases = {
      {"pause", false, true, 0},  {"PAUSE", false, true, 0},  {"Loop", false, true, 3000},
      {"", true, true, 0},        {"", false, false, 0},      {"close", false, false, 0},
      {"<none>", true, false, 0}, {"loop ", false, true, 3000},
  };
  TSourceScope scope;
  for (const Case& c : cases) {
    TProjectText text;
    text.Set("Main/opt_manualshow", c.manual ? "1" : "0").DefaultTime(1000).Times({4000, 9000});
    text.SlideEffect(2, "dissolve", {{"time", "2000"}});
    if (c.action != "<none>") text.Set("Slide2/Pers_EndAction", c.action);
    TRef<TKavSource> source = MakeSource(text.Text());
    // The -1 start shows that loopTime is written on every call, including 0 when the action does
    // not loop.
    double loopTime = -1;
    EXPECT_EQ(source->GetSlideEndAction(1, loopTime), c.result) << c.action << c.manual;
    EXPECT_DOUBLE_EQ(loopTime, c.loopTime) << c.action;
  }

  TProjectText text;
  // Four slides probe the run-app flag, the program name and how SlideId is derived.
  text.Times({1000, 2000, 3000, 4000});
  text.Set("Slide1/Pers_RunApp", "1").Set("Slide1/RunAppFN", "C:\\Tools\\app.exe").Set("Slide1/slideid", "intro");
  // Slide 1 has both a slideid and a picture; the slideid wins.
  text.Set("Slide1/Picture", "C:\\Photos\\ignored.jpg");
  // Without a slideid, SlideId is the picture's name with its folders and last extension removed:
  // "a.b.jpg" gives "a.b".
  text.Set("Slide2/Pers_RunApp", "1").Set("Slide2/Picture", "C:\\Photos\\2009\\a.b.jpg");
  // A run-app flag of "yes" does not enable the program, and a program name without the flag
  // (slide 4) is not run either.
  text.Set("Slide3/Pers_RunApp", "yes").Set("Slide3/RunAppFN", "x.exe").Set("Slide3/Picture", "plain");
  text.Set("Slide4/RunAppFN", "y.exe");
  TRef<TKavSource> source = MakeSource(text.Text());
  struct RunApp {
    int32_t index;
    bool result;
    std::u16string name, slideId;
  };
  for (const RunApp& c : std::vector<RunApp>{{0, true, u"C:\\Tools\\app.exe", u"intro"},
                                             {1, false, u"", u"a.b"},
                                             {2, false, u"", u"plain"},
                                             {3, false, u"", u""}}) {
    // Starting from "stale" shows that a false answer empties the name.
    std::u16string name = u"stale";
    EXPECT_EQ(source->GetSlideRunApp(c.index, name), c.result) << c.index;
    EXPECT_EQ(name, c.name) << c.index;
    EXPECT_EQ(source->SlideTimes[static_cast<size_t>(c.index)].SlideId, c.slideId) << c.index;
  }
}

// Each slide enters by a different catalogue entry or slide setting, to check the record group,
// time and smooth value returned for it.
TEST(ShowSource, TransitionIntoEverySlide) {
  TSourceScope scope;
  TProjectText text;
  text.DefaultTime(2000).Times({5000, 10000, 15000, 20000, 25000, 30000, 35000, 40000, 45000});
  text.Entry("hourhand", {{"stdidx", "4"}, {"action", "10"}, {"direction", "1"}});
  text.Entry("custom", {{"sectionfield", "a"}, {"a", "1"}, {"slide_1", "Spin"}, {"userprops", "1"},
                        {"prop1", "name:Speed;id:speed;type:Float"}, {"speed", "3"}, {"bstyle", "1"}, {"bcolor", "#FF0000"}});
  text.Set("effect_Spin/CustomEffTime", "2000").Set("effect_Spin/Container:Root/Out:Image/ReplaceWithEffectBuffer", "1");
  // Slide 1's dissolve has no own time, so GetSlideTransition takes 2000 ms from the project
  // default.
  text.SlideEffect(1, "dissolve", {{"smoothline", "0.3"}});         // time through [Main] TheEffect
  text.SlideEffect(2, "hourhand", {{"time", "1500"}});
  text.SlideEffect(3, "mosaic", {{"time", "800"}, {"cols", "5"}});
  text.SlideEffect(4, "quick", {{"time", "800"}});
  text.SlideEffect(5, "custom", {{"time", "1200"}});
  text.SlideEffect(6, "swap", {{"time", "0"}});                     // a time of 0: no transition
  text.SlideEffect(7, "flip", {{"time", "600"}, {"direction", "0000"}});  // no direction: none
  text.SlideEffect(8, "curling", {{"time", "700"}, {"action", "01"}, {"direction", "1"}});
  TRef<TKavSource> source = MakeSource(text.Text(), 5);
  struct Case {
    int32_t index;
    int32_t group;  // 0: nil
    double time;
    float smooth;
  };
  // Group 0 stands for a null record. A "quick" entry, a time of 0 and a flip with no direction
  // set all give no transition and 0 ms. Index 9 of nine slides wraps to slide 0.
  const std::vector<Case> cases = {
      {0, 1, 2000, 0.3f}, {1, 2, 1500, 0.0f}, {2, 6, 800, 0.0f}, {3, 0, 0, 0.0f}, {4, 12, 1200, 0.0f},
      {5, 0, 0, 0.0f},    {6, 0, 0, 0.0f},    {7, 9, 700, 0.0f},
      {9, 1, 2000, 0.3f},  // past the end: wraps to slide 0
  };
  for (const Case& c : cases) {
    double time = -1;
    float smooth = -1;
    // The out-parameters start at -1 so the test can tell that time is always written; smooth is
    // compared only when a record comes back.
    TRef<TKavEffect> effect = source->GetSlideTransition(c.index, time, smooth);
    EXPECT_EQ(effect ? effect->Group : 0, c.group) << c.index;
    EXPECT_DOUBLE_EQ(time, c.time) << c.index;
    if (c.group != 0) {
      EXPECT_FLOAT_EQ(smooth, c.smooth) << c.index;
    }
  }
  double time;
  float smooth;
  TRef<TKavEffect> mosaic = source->GetSlideTransition(2, time, smooth);
  // In C++, 2 ^ 5 is a bitwise XOR, so the fourth expected value is 7.
  EXPECT_EQ(mosaic->IntParams, (std::vector<int32_t>{5, 1, 0, 2 ^ 5}));
  TRef<TKavEffect> hourhand = source->GetSlideTransition(1, time, smooth);
  // The record's own Smooth is 0.35, although the smooth returned for this slide was 0.
  EXPECT_DOUBLE_EQ(hourhand->Smooth, 0.35);
  TRef<TKavEffect> custom = source->GetSlideTransition(4, time, smooth);
  ASSERT_NE(custom->Section, nullptr);
  EXPECT_EQ(TIniItem::GetName(custom->Section), u"effect_Spin");
  // The custom record's section has the name effect_Spin but is a separate object from the
  // project's section. The user property speed is written into its Container, and bcolor onto the
  // section itself.
  EXPECT_NE(custom->Section, source->Project->FindSection(u"effect_Spin"));
  TIniObject* root = custom->Section->FindObject(u"Container");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(TIniList::ReadString(root, u"speed", u""), u"3");
  EXPECT_EQ(TIniList::ReadString(custom->Section, u"bcolor", u""), u"#FF0000");
  // Timing uses the catalogue's effect time: "dissolve" without its own time has none.
  EXPECT_DOUBLE_EQ(source->SlideTimes[0].TransIn, 0);
  // Slide 1's 1500 ms hourhand sets both its own transition in and slide 0's transition out.
  EXPECT_DOUBLE_EQ(source->SlideTimes[1].TransIn, 1500);
  EXPECT_DOUBLE_EQ(source->SlideTimes[0].TransOut, 1500);
}

TEST(ShowSource, CatalogueTransitionsTakeOnlyASubEffectsSection) {
  using TKeys = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string label;
    std::string entry;  // the catalogue definition slide 1 refers to
    TKeys keys;
    std::u16string section;               // the slide record's section, empty for none
    std::vector<std::u16string> pool;     // sections of the pool's records ("" for none)
    std::u16string slideOne;              // "slide_1" as slide 1's entry reads it
    bool userProps;                       // the entry has the user properties below
    bool checkedCopied;                   // the user property "checked" reached the copy
  };
  const TKeys checkedProp = {{"userprops", "2"}, {"prop1", "name:On;id:checked;type:Int"},
                             {"prop2", "name:Speed;id:speed;type:Float"}, {"speed", "3"}};
  // Appends extra keys to a copy of a key list, so the user-property keys can be added to several
  // cases.
  auto with = [](TKeys keys, const TKeys& more) {
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
  };
  const std::vector<Case> cases = {
      // An entry not named "custom" has no sub-effect: no section, whatever it names.
      {"own effect_ key", "wipe", {{"checked", "1"}, {"effect_", "Wipe"}}, u"", {u""}, u"<none>", false, false},
      {"slide_1 key", "wipe", {{"checked", "1"}, {"slide_1", "Wipe"}}, u"", {u""}, u"Wipe", false, false},
      // A custom entry without sub-effect keys is its own sub-effect "slide_1".
      {"custom, no keys", "custom", {{"checked", "1"}}, u"effect_custom", {u"effect_custom"}, u"custom", false, false},
      {"custom, sectionfield checked", "custom", with({{"checked", "1"}, {"sectionfield", "checked"}}, checkedProp),
       u"effect_custom", {u"effect_custom"}, u"custom", true, false},
      // With a key a = "1" the sub-effect's key is "slide_1" too, but it is not made up.
      {"custom, key a", "custom", {{"checked", "1"}, {"sectionfield", "a"}, {"a", "1"}}, u"", {}, u"<none>", false, false},
      {"custom, key a, user props", "custom",
       with({{"checked", "1"}, {"sectionfield", "a"}, {"a", "1"}, {"slide_1", "custom"}}, checkedProp), u"effect_custom",
       {u"effect_custom"}, u"custom", true, true},
  };
  // Each case uses a fresh scope and a one-slide show whose slide 1 refers to the entry with its
  // own time of 1000 ms.
  for (const Case& c : cases) {
    TSourceScope scope;
    TProjectText text;
    text.DefaultTime(2000).Times({5000}).Entry(c.entry, c.keys).SlideEffect(1, c.entry, {{"time", "1000"}});
    // Both named sections exist, so whether a record gets a section depends only on the entry's
    // keys.
    text.Set("effect_Wipe/CustomEffTime", "1500").Set("effect_custom/CustomEffTime", "1500");
    TRef<TKavSource> source = MakeSource(text.Text());
    std::vector<std::u16string> pool;
    // Every pool record is a catalogue record; a record without a section is written as "" so both
    // kinds can be compared.
    for (const TRef<TKavEffect>& effect : source->Pool) {
      EXPECT_EQ(effect->Group, kGroupCatalogue) << c.label;
      pool.push_back(effect->Section ? TIniItem::GetName(effect->Section) : u"");
    }
    EXPECT_EQ(pool, c.pool) << c.label;
    double time;
    float smooth;
    // A record without a section stays: it plays as a cross-fade.
    TRef<TKavEffect> effect = source->GetSlideTransition(0, time, smooth);
    // Stops this case without dereferencing a null record when the slide's transition is missing.
    if (!effect) {
      ADD_FAILURE() << c.label << ": no record";
      continue;
    }
    EXPECT_EQ(effect->Group, kGroupCatalogue) << c.label;
    EXPECT_DOUBLE_EQ(time, 1000) << c.label;
    EXPECT_EQ(effect->Section ? TIniItem::GetName(effect->Section) : u"", c.section) << c.label;
    // The entry's slide_1 as read after loading: a custom entry without sub-effect keys gets its
    // own name written there, while key a = "1" leaves it unset.
    EXPECT_EQ(source->EffectManager->GetSlideEffect(0)->Value(u"slide_1", u"<none>"), c.slideOne) << c.label;
    if (effect->Section) {
      TIniObject* root = effect->Section->FindObject(u"Container");
      if (!root) {
        ADD_FAILURE() << c.label << ": no Container";
        continue;
      }
      // The "checked" user property and its prop1 declaration reach the copy only when the entry
      // names its sub-effect through slide_1.
      EXPECT_EQ(root->Find(u"checked") != nullptr, c.checkedCopied) << c.label;
      EXPECT_EQ(root->Find(u"prop1") != nullptr, c.checkedCopied) << c.label;
      // The other user property is copied either way.
      EXPECT_EQ(TIniList::ReadString(root, u"speed", u"<none>"), c.userProps ? u"3" : u"<none>") << c.label;
    }
  }
}

TEST(ShowSource, PoolPicksAreStableWhenDeterministic) {
  TSourceScope scope;
  TProjectText text;
  text.DefaultTime(1800).Times({5000, 10000, 15000, 20000, 25000, 30000});
  // Push allows four directions, and hourhand two actions times two directions; dissolve is
  // unchecked, so it stays out of the pool.
  text.Entry("push", {{"stdidx", "9"}, {"key", "direction"}, {"direction", "1111"}});
  text.Entry("hourhand", {{"stdidx", "4"}, {"key", "action,direction"}, {"action", "11"}, {"direction", "11"}});
  text.Entry("dissolve", {{"stdidx", "2"}, {"checked", "0"}});
  text.Entry("mosaic", {{"stdidx", "8"}, {"checked", "1"}});
  text.Entry("custom", {{"checked", "1"}, {"sectionfield", "a"}, {"a", "101"}, {"slide_100", "One"}, {"slide_001", "Three"},
                        {"slide_010", "Two"}});
  text.Set("effect_One/CustomEffTime", "1").Set("effect_Two/CustomEffTime", "2");
  // Odd slides use "default" and even slides "defowntime", all with time 900. With a zero-based i,
  // odd i keeps 900 and even i takes the 1800 default.
  for (int n = 1; n <= 6; ++n) text.SlideEffect(n, n % 2 ? "default" : "defowntime", {{"time", "900"}});
  TRef<TKavSource> source = MakeSource(text.Text(), 11);
  // push, hourhand, mosaic and one custom sub-effect (Three has no section, Two is not enabled).
  ASSERT_EQ(source->Pool.size(), 4u);
  // PoolOrder must be a permutation of the pool's indices.
  std::vector<int32_t> order = source->PoolOrder;
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3}));
  // In deterministic mode two picks for the same slide must give records with the same group,
  // flags and parameters.
  for (int32_t i = 0; i < 6; ++i) {
    double t1, t2;
    float s1, s2;
    TRef<TKavEffect> a = source->GetSlideTransition(i, t1, s1);
    TRef<TKavEffect> b = source->GetSlideTransition(i, t2, s2);
    ASSERT_TRUE(a && b) << i;
    EXPECT_EQ(a->Group, b->Group);
    EXPECT_EQ(a->Flags, b->Flags);
    EXPECT_EQ(a->IntParams, b->IntParams);
    EXPECT_DOUBLE_EQ(t1, i % 2 ? 900 : 1800) << i;  // "defowntime" keeps the slide's own time
    // Narrowing leaves one variant, so VariantCount drops to 0.
    EXPECT_EQ(a->VariantCount, 0);
    // Exactly one variant is left of what the entry allowed.
    if (a->Group == kGroupPush) {
      EXPECT_EQ(std::count(a->Flags.begin(), a->Flags.end(), 1), 1) << i;
    }
    if (a->Group == kGroupHourhand) {
      EXPECT_EQ(a->Flags[0] + a->Flags[1], 1) << i;
      EXPECT_EQ(a->Flags[2] + a->Flags[3], 1) << i;
    }
  }
  // Deterministic picks leave the random-pick counters untouched.
  EXPECT_EQ(source->PickCounter, 0);
  EXPECT_EQ(source->Alternate, 0);
  // A negative seed still picks within the variants.
  source->Seed = -123457;
  for (int32_t i = 0; i < 6; ++i) {
    double t;
    float s;
    EXPECT_TRUE(source->GetSlideTransition(i, t, s)) << i;
  }
}

TEST(ShowSource, RandomPicksDrawFromTheInstalledGenerator) {
  // Pool of three one-variant records: dissolve, mosaic, gates.
  TProjectText text;
  text.DefaultTime(1000).Times({5000});
  text.Entry("dissolve", {{"stdidx", "2"}, {"checked", "1"}});
  text.Entry("mosaic", {{"stdidx", "8"}, {"checked", "1"}});
  text.Entry("gates", {{"stdidx", "6"}, {"key", "direction"}, {"direction", "00000001"}});
  text.SlideEffect(1, "default");
  // The scripted generator is installed before the scope and the source, so the shuffle at
  // construction already draws from it.
  TScriptedRandom scripted;
  TInstalledRandom installed(&scripted);
  TSourceScope scope;
  // Construction shuffles [0 1 2]: j = 2 of 3 swaps entries 0 and 2, j = 0 of 2 swaps 1 and 0.
  scripted.Push(2, 3);
  scripted.Push(0, 2);
  TRef<TKavSource> source = MakeSource(text.Text());
  // Turning off deterministic mode makes picks draw from the installed generator.
  source->Deterministic = false;
  EXPECT_EQ(source->PoolOrder, (std::vector<int32_t>{1, 2, 0}));
  // The first pick (p = 0) shuffles again: j = 0 of 3 and j = 1 of 2 leave the order as it is;
  // then the variant draw, then the mosaic record's seed (two draws).
  scripted.Push(0, 3);
  scripted.Push(1, 2);
  scripted.Push(0, 1);
  scripted.Push(12, 4096);
  scripted.Push(34, 4096);
  double time;
  float smooth;
  TRef<TKavEffect> first = source->GetSlideTransition(0, time, smooth);
  EXPECT_EQ(source->PoolOrder, (std::vector<int32_t>{1, 2, 0}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Group, kGroupMosaic);
  // The mosaic record's seed is built from two draws of 4096 each: 12 × 4096 + 34.
  EXPECT_EQ(first->IntParams.back(), 12 * 4096 + 34);
  EXPECT_EQ(source->PickCounter, 1);
  // Alternate flips on each pick: 1 after the first pick and 0 after the second.
  EXPECT_EQ(source->Alternate, 1);
  // The second pick takes the next position without shuffling.
  scripted.Push(0, 1);
  TRef<TKavEffect> second = source->GetSlideTransition(0, time, smooth);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Group, kGroupGates);
  EXPECT_EQ(source->Alternate, 0);
  // Eight draws in all: two at construction, five for the first pick and one for the second.
  EXPECT_EQ(scripted.Draws, 8);
}

// Each case sets a record's flags by hand and checks which flags one chosen variant leaves.
TEST(ShowSource, VariantNarrowing) {
  struct Case {
    const char* label;
    int32_t group;
    std::vector<uint8_t> flags;
    int32_t variant;
    std::vector<uint8_t> expected;
  };
  // Hourhand traced: with both actions set and directions at flags 2 and 4, variant 0 keeps action
  // 0 and flag 2, variant 1 keeps action 0 and flag 4, and variant 3 keeps action 1 and flag 4.
  // Gates variant 0 keeps only the first set flag.
  const std::vector<Case> cases = {
      {"hourhand v0", 2, {1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0}, 0, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"hourhand v1", 2, {1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0}, 1, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"hourhand v3", 2, {1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0}, 3, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      // The row of an unset action keeps its copy of the directions.
      {"hourhand one action", 2, {1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 1, {1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"shapes", 3, {1, 1, 1, 1, 0}, 2, {0, 1, 1, 0, 0}},
      {"shapes one action", 3, {0, 1, 1, 1, 1}, 2, {0, 1, 1, 1, 1}},
      {"curling keeps 10 and 11", 9, {1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}, 2, {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1}},
      {"slide", 8, {1, 0, 1, 1}, 1, {0, 0, 1, 0}},
      {"flip keeps 4 and 5", 10, {1, 1, 0, 1, 1, 1}, 2, {0, 0, 0, 1, 1, 1}},
      {"dissolve", 1, {1}, 0, {1}},
      {"gates", 4, {0, 1, 0, 1, 0, 1, 0, 0}, 0, {0, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The record is built straight from a group number and narrowed directly, without any project.
    TRef<TKavEffect> effect = MakeRef<TKavEffect>(c.group);
    effect->Flags = c.flags;
    NarrowEffectVariant(*effect, c.variant);
    EXPECT_EQ(effect->Flags, c.expected) << c.label;
  }
}

TEST(ShowSource, DamagedProjectsLoadOrFailWithTheirText) {
  struct Case {
    const char* label;
    std::string text;
    std::string error;  // empty: loads
    int32_t slides;
    double total;
  };
  // Header declaring three slides, shared by the cases that then add end times.
  const std::string times = "[Times]\r\nopt_slidescount=3\r\n";
  // Counts that are not numbers or are negative load as 0 slides. Counts above 100000 fail with
  // the text shown. End times that go back, overflow or start negative fail with "Incorrect time".
  // End times that are not whole numbers are ignored, so only 3000 counts.
  const std::vector<Case> cases = {
      {"empty", "", "", 0, 0},
      {"main only", "[Main]\r\nopt_repeat=sometimes\r\n", "", 0, 0},
      {"no count", "[Times]\r\nopt_synchpos1=5000\r\n", "", 0, 0},
      {"count not a number", "[Times]\r\nopt_slidescount=three\r\n", "", 0, 0},
      {"negative count", "[Times]\r\nopt_slidescount=-7\r\nopt_synchpos1=100\r\n", "", 0, 0},
      {"count at the limit", "[Times]\r\nopt_slidescount=100000\r\n", "", 100000, 0},
      {"count above the limit", "[Times]\r\nopt_slidescount=100001\r\n", "Incorrect slide count: 100001 (at most 100000)", 0, 0},
      {"huge count", "[Times]\r\nopt_slidescount=2147483647\r\n", "Incorrect slide count: 2147483647 (at most 100000)", 0, 0},
      {"no end times", times, "", 3, 0},
      {"time goes back", times + "opt_synchpos1=5000\r\nopt_synchpos2=4000\r\nopt_synchpos3=9000\r\n", "Incorrect time", 0, 0},
      {"huge end time", times + "opt_synchpos1=2147483647\r\nopt_synchpos2=99999999999\r\n", "Incorrect time", 0, 0},
      {"end times of wrong type", times + "opt_synchpos1=1e3\r\nopt_synchpos2=x\r\nopt_synchpos3=3000\r\n", "", 3, 3000},
      {"first time negative", times + "opt_synchpos1=-5\r\n", "Incorrect time", 0, 0},
      {"wrong keys everywhere",
       "[Main]\r\nopt_scr_width=-4\r\nopt_scr_height=99999999999\r\nopt_scr_hidercolor=blue\r\nobject TheEffect:AnEffect\r\n"
       "time=soon\r\nobject custom:Effect\r\nchecked=1\r\nsectionfield=a,b,c\r\na=1111111111111111111111\r\n"
       "b=11111111111111111111111111\r\nc=111111111111111111\r\nuserprops=2147483647\r\nend\r\nend\r\n" +
           times + "opt_synchpos1=100\r\nopt_synchpos2=200\r\nopt_synchpos3=300\r\n[Slide1]\r\nTheEffect=dissolve\r\n"
                   "[Slide2]\r\nobject TheEffect:AnEffect\r\nref=custom\r\ntime=99999999999999\r\nend\r\n",
       "", 3, 300},
  };
  TSourceScope scope;
  for (const Case& c : cases) {
    // A failing case is checked for its message only; a loading case is built again to probe its
    // look-ups.
    EXPECT_EQ(ErrorOf(c.text), c.error) << c.label;
    if (!c.error.empty()) continue;
    TRef<TKavSource> source = MakeSource(c.text);
    EXPECT_EQ(source->SlideCount, c.slides) << c.label;
    EXPECT_DOUBLE_EQ(source->TotalTime, c.total) << c.label;
    // Every look-up answers without crash or hang, whatever the project.
    for (double t : {kNaN, -kInf, -1e300, -5.0, 0.0, 1.0, 299.0, 1e300, kInf}) {
      const int32_t index = source->SlideIndexAtTime(t);
      EXPECT_GE(index, -1) << c.label << " " << t;
    }
    // Probes the lead-in, indexes below it, the first slides, one past the end and the largest
    // int32_t.
    for (int32_t index : {-2, -1, 0, 1, c.slides, 2147483647}) {
      TSlideTiming timing;
      source->GetSlideTiming(index, timing);
      double loopTime;
      std::u16string program;
      source->GetSlideEndAction(index, loopTime);
      source->GetSlideRunApp(index, program);
      // Transitions are probed only when slides exist, and their time must stay finite.
      if (c.slides > 0) {
        double time;
        float smooth;
        source->GetSlideTransition(index, time, smooth);
        EXPECT_TRUE(std::isfinite(source->GetTransitionTime(index))) << c.label;
      }
    }
  }
}

TEST(ShowSource, LookUpsOutsideTheTableAnswerSanely) {
  TSourceScope scope;
  // With no slides, every time is on the lead-in, and the lead-in has no transition out.
  TRef<TKavSource> empty = MakeSource("[Times]\r\nopt_slidescount=0\r\n");
  EXPECT_EQ(empty->SlideIndexAtTime(100), -1);
  ExpectTimes(Timing(*empty, -1), {-1073741823, 0, 0, 0, 0, -1}, "lead-in without slides");
  // Without slides, an index past the table answers an all-zero record with pass 0.
  ExpectTimes(Timing(*empty, 5), {0, 0, 0, 0, 0, 0}, "index without slides");

  // Slides that all end at 0: a later time is on the last slide; repeats add nothing.
  TRef<TKavSource> zero = MakeSource(TProjectText().Times({0, 0, 0}).Text());
  // When every slide ends at 0, any later time is on the last slide, and 0 itself is on the
  // lead-in.
  EXPECT_EQ(zero->SlideIndexAtTime(100), 2);
  EXPECT_EQ(zero->SlideIndexAtTime(0), -1);
  // Index 7 of three zero-length slides is pass 2, and every time stays 0 because a pass adds no
  // length.
  ExpectTimes(Timing(*zero, 7), {0, 0, 0, 0, 0, 2}, "repeat of a show of length 0");

  TRef<TKavSource> source = MakeSource(ThreeSlides().Set("Slide1/Pers_EndAction", "pause").Set("Slide1/Pers_RunApp", "1")
                                           .Set("Slide1/RunAppFN", "a.exe").Text());
  struct Case {
    double t;
    int32_t index;
  };
  // NaN, negative infinity and every time at or below the lead-in's start answer -1.
  for (const Case& c : std::vector<Case>{{kNaN, -1}, {-3e9, -1}, {-1073741824, -1}, {-1073741823, -1}, {-kInf, -1}})
    EXPECT_EQ(source->SlideIndexAtTime(c.t), c.index) << c.t;
  double loopTime;
  std::u16string program;
  EXPECT_TRUE(source->GetSlideEndAction(0, loopTime));
  EXPECT_TRUE(source->GetSlideRunApp(0, program));
  // Index 3 is slide 0 on the next pass, yet it answers false: end actions and run-apps do not
  // wrap, and the program name is emptied.
  for (int32_t index : {-1, 3, 4, 2147483647}) {
    EXPECT_FALSE(source->GetSlideEndAction(index, loopTime)) << index;
    EXPECT_FALSE(source->GetSlideRunApp(index, program)) << index;
    EXPECT_TRUE(program.empty());
  }
}

TEST(ShowSource, ConstructionNeedsProjectAndAccessorAndReleasesWhatItOwns) {
  TSourceScope scope;
  TRef<TIniFile> project = ThreeSlides().Load();
  TRef<TFileAccessor> accessor = sourcetest::NewTestAccessor();
  // A missing accessor or project throws, and the failed attempt leaves the project's reference
  // count unchanged.
  EXPECT_ANY_THROW(MakeRef<TKavSource>(nullptr, project.get(), false));
  EXPECT_ANY_THROW(MakeRef<TKavSource>(accessor.get(), nullptr, false));
  EXPECT_EQ(project->RefCount(), 1);
  {
    // A source that does not own the project takes its section pointers from it, and holds no
    // reference once it is gone.
    TRef<TKavSource> source = MakeRef<TKavSource>(accessor.get(), project.get(), false);
    EXPECT_EQ(source->Accessor, accessor.get());
    EXPECT_EQ(source->MainSection, project->FindSection(u"Main"));
    EXPECT_EQ(source->TimesSection, project->FindSection(u"Times"));
  }
  EXPECT_EQ(project->RefCount(), 1);
  EXPECT_EQ(accessor->RefCount(), 1);
  // An owned project is released also when the construction fails.
  TRef<TIniFile> damaged = TProjectText().Times({5000, 10}).Load();
  damaged->_AddRef();
  EXPECT_THROW(MakeRef<TKavSource>(accessor.get(), damaged.get(), true), Exception);
  EXPECT_EQ(damaged->RefCount(), 1);
  // Owned accessors go with the source.
  accessor->_AddRef();
  {
    TRef<TKavSource> source = MakeRef<TKavSource>(accessor.get(), project.get(), false);
    source->OwnsAccessor = true;
  }
  EXPECT_EQ(accessor->RefCount(), 1);
}

TEST(ShowSource, ExampleProjectReadsIntoItsTimingsAndRecords) {
  const TProjectText example(R"(
    Main/MinorVersion=13
    Main/PathToButtons=Buttons\
    Main/opt_scr_width=1280
    Main/opt_repeat=repeat
    Main/opt_bstyle=1
    Main/opt_bcolor=#202020
    Main/TheEffect:AnEffect/time=2000
    Main/TheEffect:AnEffect/dissolve:Effect/stdidx=2
    Main/TheEffect:AnEffect/dissolve:Effect/checked=1
    Main/TheEffect:AnEffect/hourhand:Effect/stdidx=4
    Main/TheEffect:AnEffect/hourhand:Effect/key=action,direction
    Main/TheEffect:AnEffect/hourhand:Effect/action=10
    Main/TheEffect:AnEffect/hourhand:Effect/direction=101000000
    Main/TheEffect:AnEffect/hourhand:Effect/smoothline=0.35
    Main/TheEffect:AnEffect/custom:Effect/checked=1
    Main/TheEffect:AnEffect/custom:Effect/sectionfield=a
    Main/TheEffect:AnEffect/custom:Effect/a=1
    Main/TheEffect:AnEffect/custom:Effect/slide_1=Spin
    Times/opt_slidescount=2
    Times/opt_synchpos1=5000
    Times/opt_synchpos2=9000
    Slide1/slideid=intro
    Slide1/Picture=C:\Photos\2009\a.jpg
    Slide1/TheEffect:AnEffect/ref=default
    Slide1/Container:Root/Photo:Image/ImageName=C:\Photos\2009\a.jpg
    Slide2/Pers_EndAction=pause
    Slide2/TheEffect:AnEffect/ref=dissolve
    Slide2/TheEffect:AnEffect/time=1500
    effect_Spin/CustomEffTime=2000
    effect_Spin/CustomEffBg=3
    effect_Spin/Container:Root/Out:Image/ReplaceWithEffectBuffer=1
    Tracks/clip1:VideoClip/ClipGUID={00000000-0000-0000-0000-0000000000AA}
    Tracks/clip1:VideoClip/FileName=C:\Videos\clip.mp4
  )");
  TSourceScope scope;
  // The width comes from opt_scr_width, while the height keeps its 1080 default.
  TRef<TKavSource> source = MakeSource(example.Text(), 3);
  EXPECT_EQ(source->EffectManager->Width(), 1280);
  EXPECT_EQ(source->EffectManager->Height(), 1080);
  // dissolve, hourhand (partly checked, two variants) and the custom entry's one sub-effect.
  ASSERT_EQ(source->Pool.size(), 3u);
  EXPECT_EQ(source->Pool[0]->Group, kGroupDissolve);
  EXPECT_EQ(source->Pool[1]->Group, kGroupHourhand);
  // The hourhand entry allows one action and two directions, so its record holds two variants.
  EXPECT_EQ(source->Pool[1]->VariantCount, 2);
  EXPECT_EQ(source->Pool[2]->Group, kGroupCatalogue);
  // The project sets CustomEffBg to 3, but the pool record's section reads "0".
  EXPECT_EQ(TIniList::ReadString(source->Pool[2]->Section, u"CustomEffBg", u""), u"0");
  // Slide 1 enters in the Main default time of 2000 ms and leaves by slide 2's 1500 ms dissolve,
  // so outEnd is 6500. Slide 2 leaves by the wrap into slide 1 (2000 ms), so its outEnd is 11000.
  ExpectTimes(Timing(*source, 0), {0, 5000, 2000, 1500, 6500, 0}, "slide 1");
  ExpectTimes(Timing(*source, 1), {5000, 9000, 1500, 2000, 11000, 0}, "slide 2");
  EXPECT_DOUBLE_EQ(source->TotalTime, 9000);
  EXPECT_EQ(source->SlideTimes[0].SlideId, u"intro");
  // Slide 2 has neither a slideid nor a picture, so its SlideId is empty.
  EXPECT_EQ(source->SlideTimes[1].SlideId, u"");
  double loopTime;
  EXPECT_TRUE(source->GetSlideEndAction(1, loopTime));
  EXPECT_FALSE(source->GetSlideEndAction(0, loopTime));

  double time;
  float smooth;
  TRef<TKavEffect> second = source->GetSlideTransition(1, time, smooth);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Group, kGroupDissolve);
  EXPECT_DOUBLE_EQ(time, 1500);
  // A "default" slide takes the pool record at PoolOrder[0], and returns that record's Smooth as
  // the smooth value.
  TRef<TKavEffect> first = source->GetSlideTransition(0, time, smooth);
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(time, 2000);
  EXPECT_FLOAT_EQ(smooth, static_cast<float>(first->Smooth));
  EXPECT_EQ(first->Group, source->Pool[static_cast<size_t>(source->PoolOrder[0])]->Group);

  // A one-slide show repeats into itself.
  TProjectText one;
  one.DefaultTime(1000).Times({3000}).Entry("dissolve", {{"checked", "1"}}).SlideEffect(1, "default");
  TRef<TKavSource> single = MakeSource(one.Text());
  // A one-slide repeating show enters and leaves itself by the same 1000 ms dissolve.
  ExpectTimes(Timing(*single, 0), {0, 3000, 1000, 1000, 4000, 0}, "one slide");
  // Index 2 is the third pass: start 2 × 3000 = 6000, stop 9000, and 7000 falls inside it.
  ExpectTimes(Timing(*single, 2), {6000, 9000, 1000, 1000, 10000, 2}, "one slide, third pass");
  EXPECT_EQ(single->SlideIndexAtTime(7000), 2);
}
