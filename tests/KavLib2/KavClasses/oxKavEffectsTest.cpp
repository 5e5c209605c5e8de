/*
 * Tests the creators that turn a project's effect entry into a `TKavEffect` record: its group,
 * variant count, flag bytes, integer and float parameters and smoothness. `Create` writes a
 * project with one effect definition, and optionally a slide entry that refers to it. It loads the
 * project into a `TKAVEffectManager` and runs the creator found by name on the chosen entry. A
 * second test covers `CreateCatalogueEffect` with a section, `Clone`, and the references that
 * records and filter descriptions hold.
 */
#include "KavLib2/KavClasses/oxKavEffects.h"

#include <gtest/gtest.h>

#include "KavLib2/Effects/oxKavEffectManager.h"
#include "KavLib2/support/ProjectText.h"
#include "RoViz/oxIni.h"

using projecttext::TProjectText;

namespace {

using TKeys = std::vector<std::pair<std::string, std::string>>;

// Widens each byte to one UTF-16 unit; every name passed here is ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The fields of an effect that the table compares. The default record, group 0, stands for a
// creator that returned no effect.
struct TRecord {
  int32_t group = 0;  // 0: nil
  int32_t variants = 0;
  std::vector<uint8_t> flags;
  std::vector<int32_t> ints;
  std::vector<float> floats;
  double smooth = 0;
};

// The record a creator makes from a definition with these keys, or, with slide keys, from a
// slide entry that refers to the definition and holds those keys.
TRecord Create(const std::string& name, const TKeys& keys, const TKeys& slideKeys = {}) {
  TProjectText text;
  // Every project gets the same default time and slide timing, so only the entry's own keys differ
  // between cases.
  text.DefaultTime(2000).Times({5000}).Entry(name, keys);
  // With slide keys, slide 1 gets an entry that names the definition and holds those keys.
  if (!slideKeys.empty()) text.SlideEffect(1, name, slideKeys);
  TRef<TIniFile> project = text.Load();
  TRef<TKAVEffectManager> manager = MakeRef<TKAVEffectManager>(project.get(), 0, 0);
  // Reads the definition itself, or the effect entry of the first slide, index 0.
  TEffectProp* entry = slideKeys.empty() ? manager->EntryByName(Wide(name)) : manager->GetSlideEffect(0);
  EXPECT_NE(entry, nullptr);
  // `FindEffectCreator` gives a function; calling it on the entry may return null, and `Create`
  // then returns the default record.
  TRef<TKavEffect> effect = FindEffectCreator(Wide(name))(entry);
  if (!effect) return {};
  // Records made from entries carry neither a section nor a name; only catalogue records get a
  // section.
  EXPECT_EQ(effect->Section, nullptr);
  EXPECT_TRUE(effect->Name.empty());
  return {effect->Group, effect->VariantCount, effect->Flags, effect->IntParams, effect->FloatParams, effect->Smooth};
}

}  // namespace

TEST(EffectRecords, CreatorsReadTheirEntries) {
  struct Case {
    const char* label;
    std::string name;
    // With empty `slideKeys` the definition itself is read; otherwise the slide entry over it.
    TKeys keys, slideKeys;
    TRecord expected;
  };
  const TRecord none;
  // Flags hold the action bits, then the direction bits, and a few creators append more. Variants
  // count set action bits times set direction bits. For example, hourhand with action "10" and
  // direction "101000000" gives flags 1,0 then 1,0,1,0,0,0,0,0,0, and 1 x 2 = 2 variants.
  // Smoothness 0.05 reads as 0.001, while 0.1 stays 0.1. For shapes, the unreadable `centerx`
  // "abc" leaves 50. For curling, colour #102030 becomes 0x302010.
  const std::vector<Case> cases = {
      {"dissolve", "dissolve", {{"stdidx", "2"}}, {}, {1, 1, {1}, {}, {}, 0.001}},
      {"dissolve unchecked", "dissolve", {{"checked", "0"}}, {}, none},
      {"hourhand 1 x 2", "hourhand", {{"action", "10"}, {"direction", "101000000"}}, {},
       {2, 2, {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}, {}, {0}, 0.35}},
      {"hourhand no action", "hourhand", {{"action", "00"}, {"direction", "111111111"}}, {}, none},
      {"hourhand smooth 0.05", "hourhand", {{"action", "11"}, {"direction", "1"}, {"smoothline", "0.05"}, {"offset", "12.5"}}, {},
       {2, 2, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {12.5f}, 0.001}},
      {"hourhand smooth 0.1", "hourhand", {{"action", "01"}, {"direction", "01"}, {"smoothline", "0.1"}}, {},
       {2, 1, {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {}, {0}, 0.1}},
      {"shapes centre abc", "shapes", {{"action", "01"}, {"direction", "111"}, {"centerx", "abc"}, {"centery", "20"}}, {},
       {3, 3, {0, 1, 1, 1, 1}, {50, 20}, {}, 0.001}},
      {"gates", "gates", {{"direction", "00000001"}, {"smoothline", "0.25"}}, {}, {4, 1, {0, 0, 0, 0, 0, 0, 0, 1}, {}, {}, 0.25}},
      {"page empty", "page", {{"direction", ""}}, {}, none},
      {"mosaic defaults", "mosaic", {{"rows", "x"}}, {}, {6, 1, {1}, {1, 1, 0}, {}, 0.001}},
      {"mosaic keys", "mosaic", {{"cols", "4"}, {"rows", "3"}, {"appearence", "2"}}, {}, {6, 1, {1}, {4, 3, 2}, {}, 0.001}},
      {"mosaic unchecked", "mosaic", {{"checked", "0"}}, {}, none},
      {"push 0100", "push", {{"direction", "0100"}}, {}, {7, 1, {1, 0, 0, 0}, {}, {}, 0.001}},
      {"push 1000", "push", {{"direction", "1000"}, {"smoothline", "0.9"}}, {}, {7, 1, {0, 1, 0, 0}, {}, {}, 0.001}},
      {"slide 0011", "slide", {{"direction", "0011"}}, {}, {8, 2, {0, 0, 1, 1}, {}, {}, 0.001}},
      {"curling", "curling", {{"action", "10"}, {"direction", "10000000"}, {"color", "#102030"}, {"usecolor", "1"}}, {},
       {9, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, {1, 0x302010}, {0, 0.125f}, 0.001}},
      {"curling values", "curling",
       {{"action", "11"}, {"direction", "00000011"}, {"pipe", "0"}, {"radius", "3"}, {"3dvolume", "0.5"}, {"usevolume", "1"}}, {},
       {9, 4, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 0}, {3, 0.5f}, 0.001}},
      // The direction of curling is the entry's own: a slide entry without one allows nothing.
      {"curling by reference", "curling", {{"action", "10"}, {"direction", "11111111"}}, {{"time", "900"}}, none},
      {"curling own direction", "curling", {{"action", "10"}, {"direction", "11111111"}}, {{"direction", "01"}},
       {9, 1, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, {1, 0}, {0, 0.125f}, 0.001}},
      {"flip", "flip", {{"direction", "1000"}, {"spin_center", "1"}, {"nonlinear_speed", "yes"}}, {},
       {10, 1, {0, 1, 0, 0, 1, 0}, {}, {0.5f}, 0.001}},
      {"swap", "swap", {{"direction", "1111"}}, {}, {11, 4, {1, 1, 1, 1}, {}, {4, 1, 60}, 0.001}},
      {"swap values", "swap", {{"direction", "01"}, {"depth", "2"}, {"distance", "0.5"}, {"angle", "-30"}}, {},
       {11, 1, {1, 0, 0, 0}, {}, {2, 0.5f, -30}, 0.001}},
      // A slide entry overrides what it names and takes the rest from the definition.
      {"push overridden", "push", {{"direction", "1111"}}, {{"direction", "0010"}}, {7, 1, {0, 0, 1, 0}, {}, {}, 0.001}},
  };
  // Each failure message carries the case label, since the table has no `SCOPED_TRACE`.
  for (const Case& c : cases) {
    const TRecord r = Create(c.name, c.keys, c.slideKeys);
    EXPECT_EQ(r.group, c.expected.group) << c.label;
    EXPECT_EQ(r.variants, c.expected.variants) << c.label;
    EXPECT_EQ(r.flags, c.expected.flags) << c.label;
    EXPECT_EQ(r.ints, c.expected.ints) << c.label;
    EXPECT_EQ(r.floats, c.expected.floats) << c.label;
    EXPECT_DOUBLE_EQ(r.smooth, c.expected.smooth) << c.label;
  }
  // "custom" has no creator, and names match without regard to case: "SWAP" finds the swap
  // creator.
  EXPECT_EQ(FindEffectCreator(u"custom"), nullptr);
  EXPECT_EQ(FindEffectCreator(u"SWAP"), CreateSwapEffect);
  // Without an entry, dissolve and curling make nothing, while mosaic makes a record from its
  // defaults, 1, 1, 0, with one variant.
  EXPECT_EQ(CreateDissolveEffect(nullptr), nullptr);
  EXPECT_EQ(CreateCurlingEffect(nullptr), nullptr);
  TRef<TKavEffect> mosaic = CreateMosaicEffect(nullptr);
  ASSERT_TRUE(mosaic);
  EXPECT_EQ(mosaic->IntParams, (std::vector<int32_t>{1, 1, 0}));
  EXPECT_EQ(mosaic->VariantCount, 1);
}

TEST(EffectRecords, CloneKeepsTheSectionAndDropsTheVariantCount) {
  TRef<TIniSection> section = MakeRef<TIniSection>("effect_Spin", false);
  TRef<TKavEffect> original = CreateCatalogueEffect(section.get());
  EXPECT_EQ(original->Group, kGroupCatalogue);
  EXPECT_EQ(original->VariantCount, 1);
  EXPECT_EQ(original->Flags, (std::vector<uint8_t>{1}));
  // The record holds a reference to its section, so the count rises from the test's own 1 to 2.
  EXPECT_EQ(section->RefCount(), 2);
  original->IntParams = {3, 4};
  original->FloatParams = {0.5f};
  original->Name = std::u16string(1, u'n');
  original->Smooth = 0.05;
  // `Clone` copies the parameters, flags, name and section, taking one more reference to the
  // section. It leaves `VariantCount` at 0 and passes `Smooth` through `SetSmooth`, so 0.05 comes
  // back as 0.001.
  TRef<TKavEffect> copy = original->Clone();
  EXPECT_EQ(copy->Group, kGroupCatalogue);
  EXPECT_EQ(copy->VariantCount, 0);
  EXPECT_EQ(copy->IntParams, original->IntParams);
  EXPECT_EQ(copy->FloatParams, original->FloatParams);
  EXPECT_EQ(copy->Flags, original->Flags);
  EXPECT_EQ(copy->Name, u"n");
  EXPECT_DOUBLE_EQ(copy->Smooth, 0.001);  // through SetSmooth
  EXPECT_EQ(copy->Section, section.get());
  EXPECT_EQ(section->RefCount(), 3);
  original.reset();
  copy.reset();
  // Dropping both records gives back their two section references.
  EXPECT_EQ(section->RefCount(), 1);

  // A description releases its record and the drawing filter it was given.
  TRef<TKavFilter> filter = MakeRef<TKavFilter>();
  TRef<TKavEffect> effect = CreateMosaicEffect(nullptr);
  TRef<TDrawFilter> drawing = MakeRef<TAlphaFilter>();
  // The filter description takes a reference to the effect record and one to the drawing filter,
  // so the effect's count becomes 2.
  filter->Effect = effect;
  filter->DrawFilter = drawing;
  EXPECT_EQ(effect->RefCount(), 2);
  // Once both handles to the description are gone it is destroyed, and the effect record and the
  // drawing filter are each left with only the test's reference.
  TRef<TFilterParams> asParams = filter;
  filter.reset();
  asParams.reset();
  EXPECT_EQ(effect->RefCount(), 1);
  EXPECT_EQ(drawing->RefCount(), 1);
}
