// The transition factory: which filter each record becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "KavLib2/3DEngine/Dev3DEffects2.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/3DEngine/oxDrawFilter2.h"
#include "KavLib2/KavClasses/oxKavEffects.h"
#include "KavLib2/KavClasses/oxKavSource.h"
#include "RoViz/oxIni.h"

namespace {

TRef<TKavEffect> Record(int32_t group, std::vector<size_t> setFlags, std::vector<int32_t> ints = {},
                        std::vector<float> floats = {}) {
  // Builds a record of the given group with exactly twelve flag slots, all 0 except the listed
  // indices, which are set to 1, so listed indices must be below 12. Ints and floats are moved in
  // as given, so a case can leave them empty to test values that are read as missing.
  auto record = MakeRef<TKavEffect>(group);
  record->Flags.assign(12, 0);
  for (size_t f : setFlags) record->Flags[f] = 1;
  record->IntParams = std::move(ints);
  record->FloatParams = std::move(floats);
  return record;
}

// Gives the first listed class the filter casts to, "nil" for null and "other" for anything else.
// Comparing strings lets ASSERT_EQ print both the expected and the actual class when a case fails.
std::string ClassOf(TDrawFilter* f) {
  if (!f) return "nil";
  if (dynamic_cast<TAlphaFilter*>(f)) return "alpha";
  if (dynamic_cast<TCircleFilter*>(f)) return "circle";
  if (dynamic_cast<TRhombFilter*>(f)) return "rhomb";
  if (dynamic_cast<TSquareFilter*>(f)) return "square";
  if (dynamic_cast<THLines*>(f)) return "hlines";
  if (dynamic_cast<TVLines*>(f)) return "vlines";
  if (dynamic_cast<TDiagLines*>(f)) return "diag";
  if (dynamic_cast<TRandomFilter*>(f)) return "random";
  if (dynamic_cast<TPushFilter*>(f)) return "push";
  if (dynamic_cast<TSlideFilter*>(f)) return "slide";
  return "other";
}

// One row of the table below: the record's group, its set flags and ints, and the class name
// ClassOf must give, followed by the expected fields. Each expected field has its own sentinel
// that skips its check.
struct FactoryCase {
  int32_t group;
  std::vector<size_t> flags;
  std::vector<int32_t> ints;
  std::string cls;
  int reversed;          // -1: not checked
  float cx, cy;          // centre fractions of the band filters (NaN: not checked)
  int diagMode, diagMirror;  // -1: not checked
  int direction;         // slide and push; 0: not checked
};

// NaN marks an unchecked centre because std::isnan separates it from every real fraction,
// including 0.
constexpr float kNo = std::numeric_limits<float>::quiet_NaN();

TEST(TransitionFactoryTest, EachGroupAndDecidingFlagGivesItsFilter) {
  // When more than one deciding flag is set, the lowest one decides. Group 4 with flags 0 and 1
  // gives the reversed bars of flag 0, not the reversed vertical bars that flag 1 gives alone.
  // Group 3 with flags 3 and 4 gives the rhomb. Flag 0 of group 3 only reverses, so with flag 1
  // alone nothing is chosen.
  const FactoryCase cases[] = {
      {0, {}, {}, "alpha", 0, kNo, kNo, -1, -1, 0},
      {-1, {}, {}, "alpha", 0, kNo, kNo, -1, -1, 0},
      {13, {}, {}, "alpha", 0, kNo, kNo, -1, -1, 0},
      {1, {}, {}, "alpha", 0, kNo, kNo, -1, -1, 0},
      // Shapes: centre from ints 0 and 1 in hundredths, reversed from flag 0.
      {3, {2}, {25, 75}, "circle", 0, 0.25f, 0.75f, -1, -1, 0},
      {3, {0, 2, 3}, {50, 50}, "circle", 1, 0.5f, 0.5f, -1, -1, 0},
      {3, {0, 3, 4}, {10, 20}, "rhomb", 1, 0.1f, 0.2f, -1, -1, 0},
      {3, {4}, {0, 100}, "square", 0, 0.0f, 1.0f, -1, -1, 0},
      {3, {0, 1}, {50, 50}, "nil", -1, kNo, kNo, -1, -1, 0},
      // Gates.
      {4, {0, 1}, {}, "hlines", 1, 0.5f, 0.5f, -1, -1, 0},
      {4, {1}, {}, "vlines", 1, 0.5f, 0.5f, -1, -1, 0},
      {4, {2}, {}, "diag", 1, kNo, kNo, 1, 0, 0},
      {4, {3}, {}, "diag", 1, kNo, kNo, 1, 1, 0},
      {4, {4}, {}, "hlines", 0, 0.5f, 0.5f, -1, -1, 0},
      {4, {5}, {}, "vlines", 0, 0.5f, 0.5f, -1, -1, 0},
      {4, {6}, {}, "diag", 0, kNo, kNo, 1, 0, 0},
      {4, {7}, {}, "diag", 0, kNo, kNo, 1, 1, 0},
      {4, {}, {}, "nil", -1, kNo, kNo, -1, -1, 0},
      // Page.
      {5, {0}, {}, "diag", 0, kNo, kNo, 2, 0, 0},
      {5, {1}, {}, "vlines", 0, 0.0f, 1.0f, -1, -1, 0},
      {5, {2}, {}, "diag", 0, kNo, kNo, 0, 1, 0},
      {5, {3}, {}, "hlines", 0, 1.0f, 0.0f, -1, -1, 0},
      {5, {4}, {}, "hlines", 0, 0.0f, 0.0f, -1, -1, 0},
      {5, {5}, {}, "diag", 0, kNo, kNo, 2, 1, 0},
      {5, {6}, {}, "vlines", 0, 0.0f, 0.0f, -1, -1, 0},
      {5, {7}, {}, "diag", 0, kNo, kNo, 0, 0, 0},
      {5, {}, {}, "nil", -1, kNo, kNo, -1, -1, 0},
      // Push and slide: flags 0 .. 3 give directions 2, 4, 1, 3.
      {7, {0, 1}, {}, "push", 0, kNo, kNo, -1, -1, 2},
      {7, {1}, {}, "push", 0, kNo, kNo, -1, -1, 4},
      {7, {2}, {}, "push", 0, kNo, kNo, -1, -1, 1},
      {7, {3}, {}, "push", 0, kNo, kNo, -1, -1, 3},
      {7, {}, {}, "nil", -1, kNo, kNo, -1, -1, 0},
      {8, {0}, {}, "slide", 0, kNo, kNo, -1, -1, 2},
      {8, {3}, {}, "slide", 0, kNo, kNo, -1, -1, 3},
      {8, {}, {}, "nil", -1, kNo, kNo, -1, -1, 0},
      // Group 12 without a hook cross-fades.
      {12, {0}, {}, "alpha", 0, kNo, kNo, -1, -1, 0},
  };
  // Every record is made at 400 x 300, with no owner, duration 1000 and mark 0. The ASSERT on the
  // class ends the test at the first wrong class, before any field check could read a filter of
  // the wrong type.
  for (const FactoryCase& c : cases) {
    SCOPED_TRACE("group " + std::to_string(c.group) + " class " + c.cls);
    auto record = Record(c.group, c.flags, c.ints);
    TRef<TDrawFilter> f = MakeTransitionFilter(400, 300, record.get(), nullptr, 1000, 0);
    ASSERT_EQ(ClassOf(f.get()), c.cls);
    // A nil filter has no fields to read; the class check has already required nil for those rows.
    if (!f) continue;
    if (c.reversed >= 0) {
      EXPECT_EQ(f->Reversed, c.reversed);
    }
    // Only the cross-fade sets CrossFade, and only push and slide set MovesSlide, so these two
    // checks run for every row.
    EXPECT_EQ(f->CrossFade, c.cls == "alpha");
    EXPECT_EQ(f->MovesSlide, c.cls == "push" || c.cls == "slide");
    // Only TCommonFilter carries the centre fractions; rows with NaN and filters of other bases
    // skip this check.
    if (auto* band = dynamic_cast<TCommonFilter*>(f.get()); band && !std::isnan(c.cx)) {
      EXPECT_FLOAT_EQ(band->CenterFracX, c.cx);
      EXPECT_FLOAT_EQ(band->CenterFracY, c.cy);
    }
    if (auto* diag = dynamic_cast<TDiagLines*>(f.get()); diag && c.diagMode >= 0) {
      EXPECT_EQ(diag->DiagMode, c.diagMode);
      EXPECT_EQ(diag->DiagMirror, c.diagMirror);
    }
    // Direction 0 in a row means unchecked, which works because the expected directions run from 1
    // to 4.
    if (auto* slide = dynamic_cast<TSlideFilter*>(f.get()); slide && c.direction) {
      EXPECT_EQ(slide->SlideDirection, c.direction);
    }
  }
}

// The geometry groups: 2 clock or broom, 9 roll, 10 overturn, 11 two slides.
TEST(TransitionFactoryTest, GeometryGroupsGiveTheirEffects) {
  // Infinite floats check how the roll radius behaves outside the int32 range, and the NaN row
  // expects 0.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The direction, mode and width fields are read differently for each class, as their comments
  // say. Unlike the table above, reversed is checked in every row here.
  struct Case {
    int32_t group;
    std::vector<size_t> flags;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::string cls;
    int32_t direction;  // broom, overturn, two slides; roll: variant
    int32_t mode;       // roll mode; clock: mirrored
    int reversed;
    float width;        // broom width; roll: radius
  };
  // w = 400, h = 300.
  const Case cases[] = {
      {2, {6}, {}, {}, "clock", 0, 0, 0, 0},
      {2, {1, 6, 3}, {}, {}, "clock", 0, 1, 0, 0},
      {2, {2, 3}, {}, {0.1f}, "broom", 8, 0, 0, 35},
      {2, {1, 3}, {}, {0.1f}, "broom", 1, 0, 1, 35},  // 9: direction 1 backwards
      {2, {4}, {}, {0.2f}, "broom", 5, 0, 0, 70},
      {2, {5}, {}, {}, "broom", 4, 0, 0, 0},
      {2, {7}, {}, {}, "broom", 2, 0, 0, 0},
      {2, {8}, {}, {}, "broom", 7, 0, 0, 0},
      {2, {9}, {}, {}, "broom", 3, 0, 0, 0},
      {2, {1, 10}, {}, {}, "broom", 6, 0, 1, 0},
      {2, {}, {}, {}, "nil", 0, 0, 0, 0},
      {2, {1}, {}, {}, "nil", 0, 0, 0, 0},
      {9, {}, {}, {}, "roll", 1, 14, 0, 0},
      {9, {2}, {}, {0.05f}, "roll", 3, 15, 0, 20},
      {9, {3}, {}, {}, "roll", 4, 14, 0, 0},
      {9, {1, 4}, {}, {}, "roll", 8, 15, 1, 0},
      {9, {5}, {}, {}, "roll", 3, 14, 0, 0},
      {9, {1, 6}, {}, {}, "roll", 5, 14, 1, 0},
      {9, {7}, {}, {}, "roll", 2, 15, 0, 0},
      {9, {8}, {}, {}, "roll", 2, 14, 0, 0},
      {9, {9}, {}, {}, "roll", 1, 15, 0, 0},
      {9, {}, {}, {kInf}, "roll", 1, 14, 0, 2147483647.0f},
      {9, {}, {}, {-kInf}, "roll", 1, 14, 0, -2147483648.0f},
      {9, {}, {}, {std::numeric_limits<float>::quiet_NaN()}, "roll", 1, 14, 0, 0},
      {10, {0, 1}, {}, {0.5f}, "overturn", 2, 0, 0, 0},
      {10, {1}, {}, {}, "overturn", 4, 0, 0, 0},
      {10, {2, 4}, {}, {}, "overturn", 5, 0, 0, 0},  // the add-four flag
      {10, {3, 5}, {}, {}, "overturn", 3, 1, 0, 0},  // eased
      {10, {4, 5}, {}, {}, "nil", 0, 0, 0, 0},
      {11, {0}, {}, {0.5f, 0.2f, 45}, "two slides", 2, 0, 0, 0},
      {11, {3}, {}, {}, "two slides", 3, 0, 0, 0},
      {11, {}, {}, {}, "nil", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("group " + std::to_string(c.group) + " " + c.cls + " " + std::to_string(c.direction));
    auto record = Record(c.group, c.flags, c.ints, c.floats);
    TRef<TDrawFilter> f = MakeTransitionFilter(400, 300, record.get(), nullptr, 1000, 0);
    // A nil row only checks the null result and skips all field checks.
    if (c.cls == "nil") {
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Reversed, c.reversed);
    // Of the geometry effects only the roll moves a slide, and none of them cross-fades.
    EXPECT_EQ(f->MovesSlide, c.cls == "roll");
    EXPECT_EQ(f->CrossFade, 0);
    if (c.cls == "clock") {
      auto* clock = dynamic_cast<TClockEffect*>(f.get());
      ASSERT_NE(clock, nullptr);
      EXPECT_EQ(clock->Mirrored, c.mode);
      // The clock's centre is the middle of the view whatever the record holds.
      EXPECT_EQ(clock->CenterFracX, 0.5f);
      EXPECT_EQ(clock->CenterFracY, 0.5f);
    } else if (c.cls == "broom") {
      auto* broom = dynamic_cast<TBroomEffect*>(f.get());
      ASSERT_NE(broom, nullptr);
      EXPECT_EQ(broom->BroomDirection, c.direction);
      // With w + h = 700, float 0.1 gives 35 and 0.2 gives 70; a record without floats gives 0.
      EXPECT_FLOAT_EQ(broom->SweepWidth, c.width);  // (w + h) x 0.5 x float 0
    } else if (c.cls == "roll") {
      auto* roll = dynamic_cast<TRollEffect2*>(f.get());
      ASSERT_NE(roll, nullptr);
      EXPECT_EQ(roll->RollVariant, c.direction);
      EXPECT_EQ(roll->RollMode, c.mode);
      // The cases expect the radius to be the width times float 0, so 400 x 0.05 = 20. Infinite
      // widths are expected to clamp to the int32 extremes and NaN to give 0. The expected value
      // is therefore picked by range rather than by casting an out-of-range float.
      const int32_t radius = c.width >= 2.1e9f    ? std::numeric_limits<int32_t>::max()
                             : c.width <= -2.1e9f ? std::numeric_limits<int32_t>::min()
                                                  : static_cast<int32_t>(c.width);
      EXPECT_EQ(roll->RollRadius, radius);
    } else if (c.cls == "overturn") {
      auto* turn = dynamic_cast<TOverturnEffect*>(f.get());
      ASSERT_NE(turn, nullptr);
      EXPECT_EQ(turn->TurnDirection, c.direction);
      EXPECT_EQ(turn->TurnEased, c.mode);
      // TurnDepth is float 0 as it stands, or 0 when the record has no floats.
      EXPECT_EQ(turn->TurnDepth, c.floats.empty() ? 0.0f : c.floats[0]);
    } else {
      auto* planes = dynamic_cast<TTwoSlidesEffect*>(f.get());
      ASSERT_NE(planes, nullptr);
      EXPECT_EQ(planes->PlaneDirection, c.direction);
      if (!c.floats.empty()) {
        EXPECT_EQ(planes->PlaneDepth, c.floats[0]);
        EXPECT_EQ(planes->PlaneShift, c.floats[1]);
        // Float 2 is in degrees and the tilt is expected in radians, so 45 gives about 0.785.
        EXPECT_FLOAT_EQ(planes->PlaneTilt, c.floats[2] / 180 * 3.14159265f);
      }
    }
  }
}

// The roll takes its full turn from int 0 = 1, its back colour from the COLORREF of int 1, the
// coloured back from flag 10, the strip mode from flag 11 and its depth factor from float 1.
TEST(TransitionFactoryTest, RollCopiesItsParameters) {
  // At 64 x 48, float 0 of 0.25 gives the radius 16, and float 1 goes to RollParam unchanged. Int
  // 1 is read as a COLORREF, whose low byte is red.
  auto record = Record(9, {6, 10, 11}, {1, 0x00C08040}, {0.25f, 0.75f});
  TRef<TDrawFilter> f = MakeTransitionFilter(64, 48, record.get(), nullptr, 1000, 0);
  auto* roll = dynamic_cast<TRollEffect2*>(f.get());
  ASSERT_NE(roll, nullptr);
  EXPECT_EQ(roll->RollFullTurn, 1);
  EXPECT_EQ(roll->RollRadius, 16);
  EXPECT_EQ(roll->RollColoredBack, 1);
  EXPECT_EQ(roll->RollColor, 0xFF4080C0u);  // red 0x40, green 0x80, blue 0xC0
  EXPECT_EQ(roll->RollStripMode, 1);
  EXPECT_EQ(roll->RollParam, 0.75f);
  // Int 0 of 2 does not give the full turn, which needs exactly 1. With only flag 6 set, the
  // coloured back and the strip mode stay off.
  record = Record(9, {6}, {2, 5});
  roll = dynamic_cast<TRollEffect2*>(MakeTransitionFilter(64, 48, record.get(), nullptr, 1000, 0).get());
  ASSERT_NE(roll, nullptr);
  EXPECT_EQ(roll->RollFullTurn, 0);
  EXPECT_EQ(roll->RollColoredBack, 0);
  EXPECT_EQ(roll->RollStripMode, 0);
}

// Ints 0 and 1 are the columns and rows, int 2 the spread, and int 3 the seed.
TEST(TransitionFactoryTest, MosaicTakesCellsSeedAndSpread) {
  struct {
    int32_t spreadInt;
    float spread;
  } const spreads[] = {{0, 0}, {99, 99}, {100, 1000}, {-5, -5}};
  for (const auto& s : spreads) {
    auto record = Record(6, {}, {7, 5, s.spreadInt, 1234});
    TRef<TDrawFilter> f = MakeTransitionFilter(400, 300, record.get(), nullptr, 1000, 0);
    auto* mosaic = dynamic_cast<TRandomFilter*>(f.get());
    ASSERT_NE(mosaic, nullptr);
    EXPECT_EQ(mosaic->Columns, 7);
    EXPECT_EQ(mosaic->Rows, 5);
    EXPECT_EQ(mosaic->RandomSeed, 1234);
    EXPECT_EQ(mosaic->Spread, s.spread) << s.spreadInt;
  }
  // The same seed gives the same cells; a record without the seed reads it as 0.
  auto a = CreateTransitionFilter({0, 0, 400, 300}, Record(6, {}, {6, 4, 50, 99}).get(), nullptr, 1000, 0.1, 0);
  auto b = CreateTransitionFilter({0, 0, 400, 300}, Record(6, {}, {6, 4, 50, 99}).get(), nullptr, 1000, 0.1, 0);
  auto shortRecord = CreateTransitionFilter({0, 0, 400, 300}, Record(6, {}, {6, 4}).get(), nullptr, 1000, 0.1, 0);
  ASSERT_TRUE(a && b && shortRecord);
  // The cells are drawn from the seed, so two filters built from equal records must hold equal
  // CellValues.
  EXPECT_EQ(static_cast<TRandomFilter*>(a.get())->CellValues, static_cast<TRandomFilter*>(b.get())->CellValues);
  EXPECT_EQ(static_cast<TRandomFilter*>(shortRecord.get())->RandomSeed, 0);
  EXPECT_EQ(static_cast<TRandomFilter*>(shortRecord.get())->Spread, 0.0f);
}

TEST(TransitionFactoryTest, ShortAndNilRecordsReadMissingValuesAsZero) {
  // A nil record gives a nil filter from both entry points rather than a cross-fade.
  EXPECT_EQ(MakeTransitionFilter(10, 10, nullptr, nullptr, 1000, 0), nullptr);
  EXPECT_EQ(CreateTransitionFilter({0, 0, 10, 10}, nullptr, nullptr, 1000, 0.1, 0), nullptr);
  // No flags and no ints at all: the shapes group selects nothing, push too.
  auto bare3 = MakeRef<TKavEffect>(3);
  EXPECT_EQ(MakeTransitionFilter(10, 10, bare3.get(), nullptr, 1000, 0), nullptr);
  auto bare7 = MakeRef<TKavEffect>(7);
  EXPECT_EQ(MakeTransitionFilter(10, 10, bare7.get(), nullptr, 1000, 0), nullptr);
  // A flag list that stops before the deciding flag.
  auto shortFlags = MakeRef<TKavEffect>(3);
  // Three flags: flag 0 reverses and flag 2 picks the circle, while flags 3 and 4 beyond the list
  // count as unset. With no ints, the centre reads as 0.
  shortFlags->Flags = {1, 0, 1};
  TRef<TDrawFilter> circle = MakeTransitionFilter(10, 10, shortFlags.get(), nullptr, 1000, 0);
  ASSERT_EQ(ClassOf(circle.get()), "circle");
  EXPECT_EQ(circle->Reversed, 1);
  EXPECT_EQ(static_cast<TCommonFilter*>(circle.get())->CenterFracX, 0.0f);
}

TEST(TransitionFactoryTest, CreateInitialisesWithDurationAndEdgeWidthFromTheWidth) {
  auto record = Record(4, {4});
  // The rect is 400 x 300 at (10, 20). The edge width is the fraction times the rect's width, 0.25
  // x 400 = 100, and the rect is kept as given.
  TRef<TDrawFilter> f = CreateTransitionFilter({10, 20, 410, 320}, record.get(), nullptr, 1500, 0.25, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Duration, 1500.0f);
  EXPECT_FLOAT_EQ(f->EdgeWidth, 100.0f);
  EXPECT_EQ(f->FilterRect.left, 10);
  EXPECT_EQ(f->FilterRect.bottom, 320);
}

// A record allowing every action and direction, narrowed to each variant the pool can hand out,
// always gives a filter.
TEST(TransitionFactoryTest, EveryNarrowedVariantGivesAFilter) {
  const struct {
    int32_t group;
    size_t flagCount;
    int32_t variants;
  } groups[] = {{2, 11, 18}, {3, 5, 6}, {4, 8, 8}, {5, 8, 8}, {7, 4, 4}, {8, 4, 4}, {9, 10, 16}, {10, 4, 4}, {11, 4, 4}};
  for (const auto& g : groups) {
    for (int32_t v = 0; v < g.variants; ++v) {
      // The ints and floats give every field a filter might read a usable value.
      auto record = Record(g.group, {}, {50, 50, 100, 1}, {0.1f, 0.1f, 0.5f});
      // Sets the first flagCount of the twelve flags, which allows every action and direction the
      // group knows.
      std::fill_n(record->Flags.begin(), g.flagCount, uint8_t{1});
      // NarrowEffectVariant is called with each index from 0 below the count, and it changes the
      // record in place.
      NarrowEffectVariant(*record, v);
      EXPECT_NE(CreateTransitionFilter({0, 0, 64, 48}, record.get(), nullptr, 1000, 0.1, 0), nullptr)
          << "group " << g.group << " variant " << v;
    }
  }
}

// These globals hold the arguments of the hook's last call, so the test can check what
// CreateTransitionFilter passed through.
TRefObject* seenOwner = nullptr;
TIniSection* seenSection = nullptr;
uint8_t seenMark = 0;

// Returns vertical bars, which no group 12 record gives by itself, so the result proves the hook
// was used.
TRef<TDrawFilter> StandInHook(TRefObject* owner, TIniSection* section, uint8_t mark) {
  seenOwner = owner;
  seenSection = section;
  seenMark = mark;
  return MakeRef<TVLines>(0.5f, 0.5f);
}

// A hook that declines, to check that its nil is passed on rather than replaced by a cross-fade.
TRef<TDrawFilter> NilHook(TRefObject*, TIniSection*, uint8_t) { return nullptr; }

TEST(TransitionFactoryTest, CatalogueGroupGoesThroughTheHook) {
  auto owner = MakeRef<TKavEffect>(1);
  auto record = Record(12, {0});
  auto section = MakeRef<TIniSection>("effect_Spin", false);
  record->SetSection(section.get());
  // The hook is process-wide state. The setter returns the previous hook, nullptr at the start,
  // and the test sets nullptr back at the end so later tests see the built-in group 12 behaviour.
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(StandInHook);
  EXPECT_EQ(before, nullptr);
  // Mark 7 and the owner are passed to the hook unchanged, and the returned filter is still
  // initialised with the duration.
  TRef<TDrawFilter> f = CreateTransitionFilter({0, 0, 100, 100}, record.get(), owner.get(), 1000, 0.1, 7);
  EXPECT_EQ(ClassOf(f.get()), "vlines");
  EXPECT_EQ(f->Duration, 1000.0f);  // initialised like any other
  EXPECT_EQ(seenOwner, owner.get());
  // The hook receives the section that SetSection attached to the record.
  EXPECT_EQ(seenSection, record->Section);
  EXPECT_EQ(seenMark, 7);
  // The setter answers the hook it replaces; a hook's nil stays nil.
  EXPECT_EQ(SetSlideEffectFilterHook(NilHook), StandInHook);
  EXPECT_EQ(CreateTransitionFilter({0, 0, 100, 100}, record.get(), owner.get(), 1000, 0.1, 0), nullptr);
  EXPECT_EQ(SetSlideEffectFilterHook(nullptr), NilHook);
  // With the hook removed, group 12 falls back to the cross-fade, as in the first table.
  EXPECT_EQ(ClassOf(MakeTransitionFilter(100, 100, record.get(), nullptr, 1000, 0).get()), "alpha");
}

}  // namespace
