#include "KavLib2/3DEngine/DrawManager3D2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "KavLib2/KavClasses/oxKavEffects.h"
#include "RoViz/Win32/SysAssert.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SlideDrawerPlan, EffectChoice) {
  using E = TItemEffect;
  struct Case {
    double value;
    bool inEffect, targetTaken;
    E atLevel[3];  // shader levels 0, 1, 2
  } cases[] = {
      {0.0, false, false, {E::Plain, E::Plain, E::Plain}},
      {0.000005, false, false, {E::Plain, E::Plain, E::Plain}},
      {0.00001, false, false, {E::Plain, E::Blur, E::Blur}},
      {5.0, false, false, {E::Plain, E::Blur, E::Blur}},
      {5.0, true, false, {E::Plain, E::Plain, E::Plain}},  // no effect inside an effect
      {-3.0, false, false, {E::Sharpen, E::Sharpen, E::Sharpen}},
      {-3.0, false, true, {E::Plain, E::Plain, E::Plain}},  // no nested sharpening
      {-3.0, true, false, {E::Plain, E::Plain, E::Plain}},
      {kNaN, false, false, {E::Plain, E::Plain, E::Plain}},
      {kInf, false, false, {E::Plain, E::Plain, E::Plain}},
      {-kInf, false, false, {E::Plain, E::Plain, E::Plain}},
  };
  for (const Case& c : cases)
    for (int level = 0; level < 3; ++level)
      EXPECT_EQ(ChooseItemEffect(c.value, c.inEffect, c.targetTaken, level), c.atLevel[level])
          << "value " << c.value << " in effect " << c.inEffect << " target " << c.targetTaken << " level " << level;
}

TEST(SlideDrawerPlan, OpacityToAlpha) {
  const struct {
    double opacity;
    int alpha;
  } cases[] = {{100, 255}, {40, 102}, {20.2, 52}, {0, 0}, {-20, 0}, {150, 255}, {kNaN, 0}, {kInf, 255}, {-kInf, 0}};
  for (const auto& c : cases) EXPECT_EQ(OpacityToAlpha(c.opacity), c.alpha) << c.opacity;
}

TEST(SlideDrawerPlan, BlurPasses) {
  using K = TBlurPassKind;
  const TBlurPass f1H{K::Horizontal, 1, 1.0, false}, f1V{K::Vertical, 1, 1.0, false};
  const TBlurPass f2H{K::Horizontal, 2, 1.0, false}, f2V{K::Vertical, 2, 1.0, false};

  // Below 0.00002: no doubling, a final pair at fraction 0 (the picture passes through).
  EXPECT_EQ(PlanBlur(0.00001, 540),
            (std::vector<TBlurPass>{{K::Horizontal, 1, 0.0, false}, {K::Vertical, 1, 0.0, true}}));
  // 1.0: one mixed pass.
  auto mixed = PlanBlur(1.0, 540);
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].Kind, K::Mixed);
  EXPECT_NEAR(mixed[0].Fraction, 0.499995, 1e-9);
  EXPECT_TRUE(mixed[0].ToScreen);
  // 8: r = 4, no doubling, fraction (4 - 1) / 6.
  EXPECT_EQ(PlanBlur(8.0, 540),
            (std::vector<TBlurPass>{{K::Horizontal, 1, 0.5, false}, {K::Vertical, 1, 0.5, true}}));
  // 28: r = 14, log2 = 1 exactly: one doubling pair, the final pair at step 2, fraction 1.
  EXPECT_EQ(PlanBlur(28.0, 540),
            (std::vector<TBlurPass>{f1H, f1V, {K::Horizontal, 2, 1.0, false}, {K::Vertical, 2, 1.0, true}}));
  // 30: r = 15: two doubling pairs (steps 1, 2), the final pair at step 4, fraction 0.0995.
  auto thirty = PlanBlur(30.0, 540);
  ASSERT_EQ(thirty.size(), 6u);
  EXPECT_EQ(thirty[0], f1H);
  EXPECT_EQ(thirty[1], f1V);
  EXPECT_EQ(thirty[2], f2H);
  EXPECT_EQ(thirty[3], f2V);
  EXPECT_EQ(thirty[4].Step, 4);
  EXPECT_EQ(thirty[5].Step, 4);
  EXPECT_NEAR(thirty[5].Fraction, std::log2(15.0 / 7.0) - 1.0, 1e-12);
  EXPECT_TRUE(thirty[5].ToScreen);
  EXPECT_FALSE(thirty[4].ToScreen);
}

TEST(SlideDrawerPlan, HugeBlurStopsAtTheTargetSize) {
  for (double radius : {1e6, 1e30, 1e300}) {
    auto passes = PlanBlur(radius, 540);
    ASSERT_GE(passes.size(), 2u);
    const TBlurPass& last = passes.back();
    EXPECT_LE(last.Step, 540) << radius;
    EXPECT_GT(last.Step * 2, 540) << radius;  // the doubling went as far as the target allows
    EXPECT_DOUBLE_EQ(last.Fraction, 1.0) << radius;
    for (const TBlurPass& p : passes) EXPECT_GE(p.Step, 1);
  }
  // A half-size target of no pixels still gives one full pair at step 1.
  auto tiny = PlanBlur(1000.0, 0);
  ASSERT_EQ(tiny.size(), 2u);
  EXPECT_EQ(tiny.back().Step, 1);
}

TEST(SlideDrawerPlan, BoxCornerColours) {
  const TColor32 a = 0xFF204080, b = 0x80002040;
  const TColor32 mid = 0xBF103060;  // per channel (a + b) shr 1
  const struct {
    uint8_t code;
    TColor32 corners[4];  // top-left, top-right, bottom-right, bottom-left
  } cases[] = {
      {0, {a, mid, b, mid}}, {1, {mid, a, mid, b}}, {2, {b, mid, a, mid}}, {3, {mid, b, mid, a}},
      // Edges: 4 colour 1 on the right, 5 on top, 6 on the left, 7 at the bottom.
      {4, {b, a, a, b}},     {5, {a, a, b, b}},     {6, {a, b, b, a}},     {7, {b, b, a, a}},
      {8, {a, a, a, a}},
  };
  for (const auto& c : cases) {
    TBoxRecord box;
    box.Gradient = c.code;
    box.Color1 = a, box.Color2 = b;
    TColor32 got[4];
    BoxCornerColours(box, got);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.corners[i]) << "code " << int(c.code) << " corner " << i;
  }
  // Opacity below 100 scales each colour's alpha first.
  TBoxRecord half;
  half.Color1 = 0xFF112233, half.Opacity = 50.0f;
  TColor32 got[4];
  BoxCornerColours(half, got);
  EXPECT_EQ(got[0], 0x80112233u);

  TBoxRecord bad;
  bad.Gradient = 9;
  EXPECT_ANY_THROW(BoxCornerColours(bad, got));
}

TEST(SlideDrawerPlan, FrameStrips) {
  EXPECT_TRUE(FrameStrips({0, 0}, {0, 5}, {100, 50}, 0xFFFFFFFF, 100, 1).empty());
  EXPECT_TRUE(FrameStrips({0, 0}, {2, 0}, {100, 50}, 0xFFFFFFFF, 100, 1).empty());

  auto s = FrameStrips({10, 20}, {2, 3}, {100, 50}, 0xFF00FF00, 70, 1);
  ASSERT_EQ(s.size(), 4u);
  const struct {
    float ax, ay, w, h;
    uint8_t l, t, r, b;
  } want[] = {
      {10, 20, 2, 50, 1, 1, 0, 1},    // left, full height
      {-88, 20, 2, 50, 0, 1, 1, 1},   // right
      {8, 20, 96, 3, 0, 1, 0, 0},     // top, between the sides
      {8, -27, 96, 3, 0, 0, 0, 1},    // bottom
  };
  for (int i = 0; i < 4; ++i) {
    const TFrameStrip& g = s[i];
    // The box record is packed: its fields are read by value.
    const float w = g.Box.Scale1, h = g.Box.Scale2, opacity = g.Box.Opacity;
    const TColor32 colour = g.Box.Color1;
    const uint8_t l = g.Box.EdgeLeft, t = g.Box.EdgeTop, r = g.Box.EdgeRight, b = g.Box.EdgeBottom;
    const uint8_t gradient = g.Box.Gradient;
    EXPECT_FLOAT_EQ(g.Anchor.x, want[i].ax) << i;
    EXPECT_FLOAT_EQ(g.Anchor.y, want[i].ay) << i;
    EXPECT_FLOAT_EQ(w, want[i].w) << i;
    EXPECT_FLOAT_EQ(h, want[i].h) << i;
    EXPECT_EQ(l, want[i].l) << i;
    EXPECT_EQ(t, want[i].t) << i;
    EXPECT_EQ(r, want[i].r) << i;
    EXPECT_EQ(b, want[i].b) << i;
    EXPECT_EQ(gradient, kBoxGradientOneColour);
    EXPECT_EQ(colour, 0xFF00FF00u);
    EXPECT_FLOAT_EQ(opacity, 70.0f);
  }
}

TEST(SlideDrawerPlan, MaskPatternGrid) {
  EXPECT_EQ(PatternCount(250, 100), 4);  // columns i = 0..3
  EXPECT_EQ(PatternCount(200, 100), 3);
  EXPECT_EQ(PatternCount(1, 100), 2);
  EXPECT_EQ(PatternCount(250, 0), 0);  // an image with a zero side draws no pattern
  EXPECT_EQ(PatternCount(250, -5), 0);
}

TEST(SlideDrawerPlan, TextureKeys) {
  TImageDrawRecord r;
  EXPECT_EQ(TextureKey(r), u"MultiTexID: 0:1:1:True:False");
  TImageDrawRecord same = r;
  same.Opacity = 20.0f;  // not part of the texture
  EXPECT_EQ(TextureKey(same), TextureKey(r));
  TImageDrawRecord mip = r;
  mip.MipLevel = 2;
  EXPECT_EQ(TextureKey(mip), u"MultiTexID: 2:1:1:True:False");
  TImageDrawRecord nearest = r;
  nearest.Filtering = kFilterNearest;
  nearest.Antialiased = 1;
  EXPECT_EQ(TextureKey(nearest), u"MultiTexID: 0:1:1:False:True");
}

TEST(SlideDrawerPlan, QuadPlacementAndDeviceBounds) {
  const TRect device{0, 0, 640, 480};
  const TPoint3D camera{320, 240, -480};
  // An untilted quad at depth 0 lands exactly on its pixels; the offset and anchor move it.
  TPoint3D q[4];
  PlaceQuad({100, 50, 0}, {10, 5}, {2, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 64, 32}, q);
  EXPECT_EQ(q[0], (TPoint3D{108, 54, 0}));
  EXPECT_EQ(q[2], (TPoint3D{172, 86, 0}));
  TFloatRect b = QuadDeviceBounds(q, camera, 1, 1, device);
  EXPECT_FLOAT_EQ(b.left, 108);
  EXPECT_FLOAT_EQ(b.top, 54);
  EXPECT_FLOAT_EQ(b.right, 172);
  EXPECT_FLOAT_EQ(b.bottom, 86);
  // Edges scale the plane; a source twice the device halves the pixels.
  PlaceQuad({0, 0, 0}, {0, 0}, {0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 10, 10}, q);
  b = QuadDeviceBounds(q, camera, 2, 2, device);
  EXPECT_FLOAT_EQ(b.right, 10);
  EXPECT_FLOAT_EQ(b.bottom, 15);
  // A quad nearer than the screen plane grows about the camera's axis.
  PlaceQuad({320, 240, -240}, {0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 10, 10}, q);
  b = QuadDeviceBounds(q, camera, 1, 1, device);
  EXPECT_FLOAT_EQ(b.left, 320);
  EXPECT_FLOAT_EQ(b.right, 340);
  // A corner behind the eye goes to the device edge on its side.
  PlaceQuad({0, 0, 0}, {0, 0}, {0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 100, 1000}, q);
  b = QuadDeviceBounds(q, camera, 1, 1, device);
  EXPECT_FLOAT_EQ(b.left, 0);
  EXPECT_FLOAT_EQ(b.top, 0);
}

TEST(SlideDrawerPlan, EffectRectWidening) {
  const TRect device{0, 0, 640, 480};
  TRect r = kEmptyEffectRect;
  EXPECT_TRUE(EffectRectIsEmpty(r));
  WidenEffectRect(r, {10.4f, 20.6f, 30.2f, 40.0f}, device);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 21);
  EXPECT_EQ(r.right, 31);
  EXPECT_EQ(r.bottom, 40);
  WidenEffectRect(r, {-50, 30, 1e9f, 35}, device);  // clamped to the device
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 21);
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 40);
  TRect untouched = kEmptyEffectRect;
  WidenEffectRect(untouched, {std::nanf(""), 0, 1, 1}, device);
  EXPECT_TRUE(EffectRectIsEmpty(untouched));
}

TEST(SlideDrawerPlan, TransitionRouting) {
  using R = TTransitionRoute;
  TRef<TFilterParams> plain = MakeRef<TFilterParams>();
  TRef<TKavFilter> effect = MakeRef<TKavFilter>();
  const struct {
    TFilterParams* description;
    bool hasFilter;
    double time;
    R route;
  } cases[] = {
      {nullptr, true, 10, R::FirstOnly},       {plain.get(), true, 10, R::FirstOnly},
      {effect.get(), false, 10, R::SecondOnly}, {effect.get(), true, -1, R::SecondOnly},
      {effect.get(), true, 1000, R::SecondOnly}, {effect.get(), true, 2000, R::SecondOnly},
      {effect.get(), true, kNaN, R::SecondOnly}, {effect.get(), true, 0, R::Filter},
      {effect.get(), true, 999.5, R::Filter},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RouteTransition(c.description, c.hasFilter, c.time, 1000.0), c.route) << c.time;
}

TEST(SlideDrawerPlan, ProjectionRestoreRectangle) {
  using C = TRestoreCaller;
  const struct {
    TRestoreState state;
    bool effect, blurred, masked;  // back buffer for EndEffect, DrawBlurred, DrawMasked
  } cases[] = {
      {{}, false, false, false},
      {{.TileItem = true}, true, true, true},
      {{.HasViewSize = true}, true, true, true},
      {{.HasViewSize = true, .EffectTarget = true}, true, true, false},
      {{.TileItem = true, .EffectTarget = true}, true, true, true},
      {{.TileItem = true, .InEffect = true}, true, true, false},
      {{.TileItem = true, .StencilDepth = 1}, false, false, false},
      {{.HasViewSize = true, .ContentDepth = 1}, false, false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(RestoreToBackBuffer(C::EndEffect, cases[i].state), cases[i].effect) << i;
    EXPECT_EQ(RestoreToBackBuffer(C::DrawBlurred, cases[i].state), cases[i].blurred) << i;
    EXPECT_EQ(RestoreToBackBuffer(C::DrawMasked, cases[i].state), cases[i].masked) << i;
  }
}

}  // namespace
