/*
 * Tests the effect catalogue that TKAVEffectManager builds over a project INI file written by
 * TProjectText. The manager lists the child objects of the [Main] TheEffect container with the
 * built-in entries default, defowntime and quick, and makes the container with a default time when
 * the project has none. Slide entries refer to catalogue entries by name, and their values,
 * standard index and effect time are resolved through that reference. The tests also cover checked
 * states built from digit strings, the sub-effects of a custom entry and their section copies, the
 * background keys for each style, reference loops, and renames and deletes under ReadOnly.
 */
#include "KavLib2/Effects/oxKavEffectManager.h"

#include <gtest/gtest.h>

#include "KavLib2/support/ProjectText.h"
#include "RoViz/oxIni.h"

using projecttext::TProjectText;

namespace {

struct TCatalogue {
  // Members are initialised in declaration order, so project is loaded before the manager is built
  // over project.get().
  explicit TCatalogue(const TProjectText& text) : project(text.Load()), manager(MakeRef<TKAVEffectManager>(project.get(), 0, 0)) {}
  TRef<TIniFile> project;
  TRef<TKAVEffectManager> manager;
};

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

TEST(EffectCatalogue, BuiltInsAndTheDefaultTime) {
  // No TheEffect in [Main]: one is made with time 2000; only the three built-ins are listed.
  TCatalogue bare(TProjectText("Main/opt_scr_width=800"));
  EXPECT_EQ(bare.manager->DefaultTime(), 2000);
  EXPECT_EQ(bare.manager->Count(), 3);
  // The container made for a bare project is written into the project itself, with its time stored
  // as text.
  EXPECT_EQ(TIniItem::GetString(bare.project->FindSection(u"Main")->FindObject(u"TheEffect")->FindBytes("time")), u"2000");
  EXPECT_EQ(bare.manager->Width(), 800);
  // The width comes from opt_scr_width; with no height in the project the manager reports 1080.
  EXPECT_EQ(bare.manager->Height(), 1080);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < 3; ++i) names.push_back(bare.manager->Entry(i)->Name());
  // With no objects in the container the built-ins alone are listed, in this order.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"default", u"defowntime", u"quick"}));
  EXPECT_EQ(bare.manager->Entry(3), nullptr);
  EXPECT_EQ(bare.manager->Entry(0)->Value(u"group"), u"GroupFromProjectOptions");
  EXPECT_EQ(bare.manager->Entry(2)->Value(u"group"), u"GroupBasic");
  EXPECT_FALSE(bare.manager->AnyChecked());

  // A child object named like a built-in takes its place; without built-ins only objects count.
  TProjectText text;
  text.DefaultTime(1500).Entry("Quick", {{"stdidx", "3"}}).Entry("dissolve", {{"stdidx", "2"}, {"checked", "1"}});
  TCatalogue own(text);
  EXPECT_EQ(own.manager->DefaultTime(), 1500);
  // The two objects come first and the built-ins follow; "Quick" takes the place of the built-in
  // quick, so only default and defowntime are added, at indexes 2 and 3.
  EXPECT_EQ(own.manager->Count(), 4);
  EXPECT_EQ(own.manager->Entry(2)->Name(), u"default");
  EXPECT_EQ(own.manager->Entry(3)->Name(), u"defowntime");
  // Names are matched without regard to case: "QUICK" finds the object written as "Quick".
  EXPECT_EQ(own.manager->EntryByName(u"QUICK"), own.manager->Entry(0));
  EXPECT_TRUE(own.manager->AnyChecked());
  own.manager->IncludeBuiltIns = false;
  EXPECT_EQ(own.manager->Count(), 2);

  // A default time with a fraction is its whole milliseconds, not "no number".
  TCatalogue fraction(TProjectText().Set("Main/TheEffect:AnEffect/time", "1500.5"));
  EXPECT_EQ(fraction.manager->DefaultTime(), 1500);
  EXPECT_EQ(fraction.manager->DefaultTimeText(), u"1500.5");
}

TEST(EffectCatalogue, ValuesResolveThroughReferences) {
  TProjectText text;
  text.DefaultTime(2000).Times({5000, 9000, 12000, 15000});
  text.Entry("dissolve", {{"stdidx", "2"}, {"caption", "Fade"}, {"smoothline", "0.5"}, {"time", "777"}});
  text.SlideEffect(1, "dissolve", {{"caption", "Own"}});
  text.SlideEffect(2, "dissolve", {{"time", "1500"}, {"smoothline", "0.2"}});
  text.SlideEffect(3, "nothing", {});
  text.Set("Main/TheEffect:AnEffect/smoothline", "0.9");
  text.Set("Slide4/slideid", "last");  // no TheEffect: one with ref=default is made
  TCatalogue c(text);
  TKAVEffectManager& m = *c.manager;
  // Slide entries are numbered from 0, so the entry written for slide 1 is slide effect 0.
  TEffectProp* first = m.GetSlideEffect(0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsSlideEntry());
  EXPECT_EQ(first->Value(u"caption"), u"Fade");        // always from the referenced entry
  EXPECT_EQ(first->Value(u"smoothline"), u"0.5");      // from the referenced entry
  EXPECT_EQ(first->Value(u"time"), u"2000");           // a definition's time is the container's
  // A slide's own smoothline overrides the referenced entry's value, while its own caption (slide
  // 1's "Own") does not.
  EXPECT_EQ(m.GetSlideEffect(1)->Value(u"smoothline"), u"0.2");
  EXPECT_EQ(m.GetSlideEffect(2)->Value(u"smoothline"), u"0.9");  // names no entry: [Main] TheEffect
  EXPECT_EQ(m.GetSlideEffect(2)->Value(u"stdidx", u"none"), u"none");
  EXPECT_EQ(m.EntryByName(u"dissolve")->EffectTime(), 777);

  // Effect times: ref=dissolve without its own time has 0, with one 1500.
  EXPECT_EQ(m.GetEffectTime(0), 0);
  EXPECT_EQ(m.GetEffectTime(1), 1500);
  EXPECT_EQ(m.GetEffectTime(2), 0);
  EXPECT_EQ(m.GetEffectTime(4), 0);
  EXPECT_EQ(m.GetSlideEffect(4), nullptr);
  EXPECT_EQ(m.GetSlideEffect(-1), nullptr);
  // Slide 4 is the fourth slide, index 3; it had no TheEffect, and asking for it made one named
  // default in the project.
  TEffectProp* made = m.GetSlideEffect(3);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Name(), u"default");
  EXPECT_NE(c.project->FindSection(u"Slide4")->FindObject(u"TheEffect"), nullptr);
  EXPECT_EQ(m.GetEffectTime(3), 0);  // "default" while no catalogue entry is checked
}

TEST(EffectCatalogue, StandardIndexesAndEffectTimesByReference) {
  struct Case {
    std::string ref;
    std::string ownTime;  // empty: none
    bool anyChecked;
    int32_t stdidx;
    int32_t time;
  };
  // Worked cases: default has the 2000 default time only while some entry is checked, else 0;
  // quick is 0 even with its own 900; defowntime and push take their own time; an unknown
  // reference counts as dissolve with time 0.
  const std::vector<Case> cases = {
      {"default", "", true, kStdDefault, 2000},     {"default", "", false, kStdDefault, 0},
      {"quick", "900", true, kStdQuick, 0},          {"defowntime", "", false, kStdDefOwnTime, 0},
      {"defowntime", "800", true, kStdDefOwnTime, 800}, {"dissolve", "", true, kStdDissolve, 0},
      {"push", "300", true, kStdPush, 300},          {"unknown", "", true, kStdDissolve, 0},
  };
  for (const Case& c : cases) {
    TProjectText text;
    text.DefaultTime(2000).Times({5000});
    text.Entry("dissolve", {{"stdidx", "2"}, {"checked", c.anyChecked ? "1" : "0"}});
    text.Entry("push", {{"stdidx", "9"}, {"key", "direction"}, {"direction", "0000"}});
    text.SlideEffect(1, c.ref, c.ownTime.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                                 : std::vector<std::pair<std::string, std::string>>{{"time", c.ownTime}});
    TCatalogue cat(text);
    TEffectProp* entry = cat.manager->GetSlideEffect(0);
    EXPECT_EQ(TEffectProp::StandardIndex(entry), c.stdidx) << c.ref;
    EXPECT_EQ(entry->EffectTime(), c.time) << c.ref << " " << c.ownTime;
  }
  EXPECT_EQ(TEffectProp::StandardIndex(nullptr), kStdQuick);

  // A "defowntime" entry without a time takes the default time and keeps it as its own.
  TProjectText text;
  text.DefaultTime(2500).Times({5000}).Entry("dissolve", {{"checked", "1"}}).SlideEffect(1, "defowntime");
  TCatalogue cat(text);
  TEffectProp* entry = cat.manager->GetSlideEffect(0);
  // Before the first EffectTime call the defowntime slide has no time of its own; the call takes
  // the default 2500 and stores it as its own value.
  EXPECT_FALSE(entry->HasOwnValue(u"time"));
  EXPECT_EQ(entry->EffectTime(), 2500);
  EXPECT_EQ(entry->OwnValue(u"time"), u"2500");
  // After another write to the project and a new container time of 100, the stored 2500 still
  // stands.
  cat.project->WriteString(u"Main", u"x", u"y");
  TIniList::WriteString(cat.manager->Container(), u"time", u"100");
  EXPECT_EQ(entry->EffectTime(), 2500);
}

TEST(EffectCatalogue, CheckedStates) {
  struct Case {
    std::string key, action, direction, checked;
    int32_t state;
  };
  // Worked cases: action 10 with direction 0000 gives 0, 10 with 1111 gives 1, and 11 with 1111
  // gives 2; with no key only the checked value counts, 1 giving 2; the key "action, direction"
  // with no action gives 0.
  const std::vector<Case> cases = {
      {"action,direction", "10", "0000", "", 0}, {"action,direction", "11", "1111", "", 2},
      {"action,direction", "10", "1111", "", 1}, {"action, direction", "", "1111", "", 0},
      {"", "", "", "1", 2},                        {"", "", "", "0", 0},
      {"", "", "", "", 0},                         {"direction", "00", "01", "", 1},
  };
  for (const Case& c : cases) {
    TProjectText text;
    std::vector<std::pair<std::string, std::string>> keys = {{"stdidx", "4"}};
    if (!c.key.empty()) keys.push_back({"key", c.key});
    if (!c.action.empty()) keys.push_back({"action", c.action});
    if (!c.direction.empty()) keys.push_back({"direction", c.direction});
    if (!c.checked.empty()) keys.push_back({"checked", c.checked});
    text.Entry("hourhand", keys);
    TCatalogue cat(text);
    EXPECT_EQ(cat.manager->Entry(0)->CheckedState(), c.state) << c.key << " " << c.action << " " << c.direction;
  }
}

TEST(EffectCatalogue, SubEffectsOfACustomEntry) {
  TProjectText text;
  text.Times({5000});
  text.Entry("custom", {{"sectionfield", "a,b"}, {"a", "101"}, {"b", "11"}, {"slide_100_01", "Spin"}, {"slide_001_10", "Roll"},
                        {"userprops", "3"}, {"prop1", "name:Speed;id:speed;type:Float"}, {"speed", "2.5"},
                        {"prop2", "name:A;id:a;type:Int"}, {"prop3", "name:Broken"},
                        {"bstyle", "3"}, {"bcolor1", "255"}, {"TransparentBg", "1"}});
  text.Set("effect_Spin/CustomEffTime", "2000");
  text.Set("effect_Spin/Container:Root/Out:Image/ReplaceWithEffectBuffer", "1");
  TCatalogue cat(text);
  TEffectProp* custom = cat.manager->EntryByName(u"custom");
  ASSERT_NE(custom, nullptr);
  // The sectionfield fields a (3 digits) and b (2 digits) give 3 * 2 = 6 sub-effects, numbered a's
  // position * 2 + b's position: sub-effect 4 is a's position 2 and b's position 0, the key
  // slide_001_10.
  EXPECT_EQ(custom->SubEffectCount(), 6);
  // Sub-effect 1: b takes digit 1, a digit 0.
  EXPECT_EQ(custom->SubEffectKey(1), u"slide_100_01");
  EXPECT_TRUE(custom->SubEffectEnabled(1));
  // A sub-effect is enabled when both its digits are 1: a = 101 has positions 0 and 2, b = 11 has
  // 0 and 1, so 0, 1, 4 and 5.
  std::vector<int32_t> enabled;
  for (int32_t j = 0; j < 6; ++j)
    if (custom->SubEffectEnabled(j)) enabled.push_back(j);
  EXPECT_EQ(enabled, (std::vector<int32_t>{0, 1, 4, 5}));
  EXPECT_EQ(custom->FirstEnabledSubEffect(), 0);
  EXPECT_EQ(custom->SubEffectKey(0), u"slide_100_10");
  EXPECT_EQ(custom->SubEffectSection(0, false), nullptr);  // no key for sub-effect 0
  TIniSection* spin = custom->SubEffectSection(1, false);
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(TIniItem::GetName(spin), u"effect_Spin");
  EXPECT_EQ(custom->SubEffectKey(4), u"slide_001_10");
  EXPECT_EQ(custom->SubEffectSection(4, false), nullptr);  // effect_Roll does not exist ...
  EXPECT_NE(custom->SubEffectSection(4, true), nullptr);   // ... until asked to create it
  EXPECT_NE(cat.project->FindSection(u"effect_Roll"), nullptr);

  // The copy keeps the section's name and keys but has no parent, so later edits to it leave the
  // project alone.
  TRef<TIniSection> copy = custom->CopySubEffectSection(spin);
  EXPECT_EQ(TIniItem::GetName(copy.get()), u"effect_Spin");
  EXPECT_EQ(copy->Parent, nullptr);
  EXPECT_EQ(TIniList::ReadString(copy.get(), u"CustomEffTime", u""), u"2000");
  TIniObject* root = copy->FindObject(u"Container");
  ASSERT_NE(root, nullptr);
  EXPECT_NE(root->FindObject(u"Out"), nullptr);
  // User properties: prop1 (its id is no sub-effect key) with its value; prop2 names a sub-effect
  // key and prop3 has no id.
  EXPECT_EQ(TIniList::ReadString(root, u"prop1", u""), u"name:Speed;id:speed;type:Float");
  EXPECT_EQ(TIniList::ReadString(root, u"speed", u""), u"2.5");
  EXPECT_EQ(root->Find(u"prop2"), nullptr);
  EXPECT_EQ(root->Find(u"prop3"), nullptr);
  // Background keys of style 3.
  const std::vector<std::pair<std::u16string, std::u16string>> background = {
      {u"CustomEffBg", u"0"}, {u"bstyle", u"3"},        {u"bcolor1", u"255"},        {u"bcolor2", u"0"},
      {u"bcolorStyle", u"1"}, {u"TransparentBg", u"1"}, {u"CoverMode", u"1"},        {u"opt_scr_width", u"1920"},
      {u"opt_scr_height", u"1080"}};
  for (const auto& [key, value] : background) EXPECT_EQ(TIniList::ReadString(copy.get(), key, u"<none>"), value) << Narrow(key);
  // The project's own section is untouched.
  EXPECT_EQ(spin->Find(u"CoverMode"), nullptr);
}

TEST(EffectCatalogue, OnlyACustomEntryWithoutKeysIsItsOwnSlideOne) {
  TProjectText text;
  text.Times({5000});
  text.Entry("wipe", {{"checked", "1"}});
  text.Entry("custom", {{"checked", "1"}});
  TCatalogue cat(text);
  // Not named "custom": no sub-effect, so nothing is made up or written.
  TEffectProp* wipe = cat.manager->EntryByName(u"wipe");
  EXPECT_EQ(wipe->SubEffectCount(), 0);
  EXPECT_EQ(wipe->SubEffectKey(0), u"");
  EXPECT_EQ(wipe->SubEffectSection(0, true), nullptr);
  EXPECT_FALSE(wipe->HasOwnValue(u"slide_1"));
  EXPECT_EQ(cat.project->FindSection(u"effect_wipe"), nullptr);
  // The custom entry's one sub-effect names itself; a number past it has no key.
  TEffectProp* custom = cat.manager->EntryByName(u"custom");
  EXPECT_EQ(custom->SubEffectKey(1), u"");
  EXPECT_FALSE(custom->SubEffectEnabled(1));
  TIniSection* own = custom->SubEffectSection(0, true);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(TIniItem::GetName(own), u"effect_custom");
  // Asking for the custom entry's own section with creation on writes slide_1 = custom into the
  // entry.
  EXPECT_EQ(custom->OwnValue(u"slide_1"), u"custom");
}

TEST(EffectCatalogue, BackgroundKeysByStyle) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<std::pair<std::u16string, std::u16string>> expected;  // "<none>": absent
  };
  // Worked cases: with no bstyle, CustomEffBg and TransparentBg are written as 0 and bstyle is
  // left out; style 1 adds bcolor 0, style 2 adds bsize 100 but no bfn, style 3 writes its three
  // colour keys, style 4 sets CustomEffBg to 3 unless the entry has one, and style 9 writes no
  // bstyle.
  const std::vector<Case> cases = {
      {{}, {{u"CustomEffBg", u"0"}, {u"bstyle", u"<none>"}, {u"TransparentBg", u"0"}}},
      {{{"bstyle", "1"}}, {{u"bstyle", u"1"}, {u"bcolor", u"0"}}},
      {{{"bstyle", "1"}, {"bcolor", "#102030"}}, {{u"bcolor", u"#102030"}}},
      {{{"bstyle", "2"}}, {{u"bstyle", u"2"}, {u"bfn", u"<none>"}, {u"bsize", u"100"}}},
      {{{"bstyle", "2"}, {"bfn", "C:\\bg.jpg"}, {"bsize", "50"}}, {{u"bfn", u"C:\\bg.jpg"}, {u"bsize", u"50"}}},
      {{{"bstyle", "3"}}, {{u"bcolor1", u"16711680"}, {u"bcolor2", u"0"}, {u"bcolorStyle", u"1"}}},
      {{{"bstyle", "4"}}, {{u"bstyle", u"4"}, {u"CustomEffBg", u"3"}}},
      {{{"bstyle", "4"}, {"CustomEffBg", "7"}}, {{u"CustomEffBg", u"7"}}},
      {{{"bstyle", "9"}}, {{u"bstyle", u"<none>"}, {u"CoverMode", u"1"}}},
  };
  for (const Case& c : cases) {
    TProjectText text;
    text.Times({1000}).Entry("custom", c.keys).SlideEffect(1, "custom");
    TCatalogue cat(text);
    TRef<TIniSection> section = MakeRef<TIniSection>("effect_x", false);
    // A slide entry writes the keys of the entry it refers to.
    cat.manager->GetSlideEffect(0)->WriteBackgroundKeys(section.get());
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(TIniList::ReadString(section.get(), key, u"<none>"), value) << Narrow(key) << " of case " << c.keys.size();
  }
}

TEST(EffectCatalogue, ReferenceLoopsEndAndEditsFollowReadOnly) {
  TProjectText text;
  text.Times({1000});
  text.Set("Main/TheEffect:AnEffect/loop:AnEffect/ref", "loop");
  text.Set("Main/TheEffect:AnEffect/a:AnEffect/ref", "b");
  text.Set("Main/TheEffect:AnEffect/b:AnEffect/ref", "a");
  text.Entry("hourhand", {{"stdidx", "4"}});
  text.SlideEffect(1, "a");
  TCatalogue cat(text);
  TEffectProp* loop = cat.manager->EntryByName(u"loop");
  // An entry that refers to itself has no referenced entry, so its values fall back to the given
  // default.
  EXPECT_EQ(loop->Referenced(), nullptr);
  EXPECT_EQ(loop->Value(u"caption", u"-"), u"-");
  // The slide refers to a, which loops through b back to a, so the slide counts as dissolve and
  // has no values.
  EXPECT_EQ(TEffectProp::StandardIndex(cat.manager->GetSlideEffect(0)), kStdDissolve);
  EXPECT_EQ(cat.manager->GetSlideEffect(0)->Value(u"anything", u"-"), u"-");

  TEffectProp* hourhand = cat.manager->EntryByName(u"hourhand");
  // With ReadOnly set, the rename is ignored and the delete fails, so the entry keeps its name.
  cat.manager->ReadOnly = true;
  hourhand->Rename(u"gates", u"Effect");
  EXPECT_FALSE(cat.manager->DeleteEntry(hourhand));
  EXPECT_EQ(hourhand->Name(), u"hourhand");
  cat.manager->ReadOnly = false;
  // The new name is stored in lower case, and the entry is then found by it.
  hourhand->Rename(u"Gates", u"Effect");
  EXPECT_EQ(hourhand->Name(), u"gates");
  EXPECT_EQ(cat.manager->EntryByName(u"gates"), hourhand);
  const int32_t count = cat.manager->Count();
  EXPECT_TRUE(cat.manager->DeleteEntry(hourhand));
  EXPECT_EQ(cat.manager->Count(), count - 1);
  EXPECT_EQ(cat.manager->EntryByName(u"gates"), nullptr);
}
