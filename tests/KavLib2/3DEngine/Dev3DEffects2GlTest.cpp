// Transitions composed on GL (llvmpipe through SDL's offscreen driver): the frame at the ends of
// a transition, the cross-fade, band shapes against a per-pixel reference, and edge padding.
#include "KavLib2/3DEngine/Dev3DEffects2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numbers>

#include "KavLib2/3DEngine/Dev3DTransitionOrder.h"
#include "KavLib2/3DEngine/oxDrawFilter2.h"
#include "KavLib2/3DEngine/EffTileTestSupport.h"
#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

constexpr int32_t kW = 160, kH = 96;
const TRect kView{0, 0, kW, kH};

// Two slides that differ everywhere and show motion (a gradient and stripes).
uint32_t SlideA(int32_t x, int32_t y) {
  return 0xFF000000u | uint32_t(x * 255 / kW) << 16 | uint32_t(y * 255 / kH) << 8 | 40u;
}
uint32_t SlideB(int32_t x, int32_t y) {
  return 0xFF000000u | uint32_t(((x / 8) % 2) ? 230 : 20) << 16 | 200u << 8 | uint32_t((x + y) % 256);
}

class EffecterGlTest : public Dev3DApp2Fixture {
 protected:
  void SetUp() override {
    std::string error;
    auto sdl = SdlWindowBackend::Create(&error);
    ASSERT_TRUE(sdl) << error;
    Start(sdl, nullptr);
    form = Window(WS_POPUP, 0, 0, kW, kH);
    device = Device(form);
    MakeScreen(device.get());
    ASSERT_TRUE(screen->IsReady());
    InitEaseCurveTable();
    a = MakeRef<TPatternTexture>(screen.get(), kW, kH, &SlideA);
    b = MakeRef<TPatternTexture>(screen.get(), kW, kH, &SlideB);
    a->PointFilter = b->PointFilter = 1;
    UsePool(false);
  }
  // Buffers from a pool of render targets with (premultiplied) or without alpha.
  void UsePool(bool alpha) {
    effecter.reset();
    pool = MakeRef<TRenderTargetManager>(alpha);
    pool->SetSize(kW, kH);
    effecter = MakeRef<TCustomD3DEffecter>(screen.get(), nullptr, pool.get());
    effecter->SetViewRect(kView);
    effecter->SetClipRect(kView);
  }
  void TearDown() override {
    effecter.reset();
    pool.reset();
    a.reset();
    b.reset();
    Dev3DApp2Fixture::TearDown();
    device.reset();
    ResetDisplayMonitors();
  }
  std::vector<uint32_t> Read(T3DSurface* surface) {
    TSize size{};
    surface->GetSize(size);
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(size.cx, size.cy, PixelFormatA8R8G8B8());
    EXPECT_TRUE(surface->CopyToBitmap(bitmap.get()));
    std::vector<uint32_t> out(size_t(size.cx) * size_t(size.cy));
    for (int32_t y = 0; y < size.cy; ++y) std::memcpy(&out[size_t(y) * size_t(size.cx)], bitmap->Row(y), size_t(size.cx) * 4);
    return out;
  }
  void DrawSlide(TCustomTexture* texture, float x, float y) {
    screen->DrawTexture(texture, Point3D(x, y, 0), FloatPoint(0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                        FloatRect(0, 0, float(texture->Width), float(texture->Height)));
  }
  // One frame of the transition at time t (duration 100), read back.
  std::vector<uint32_t> Frame(TDrawFilter& filter, float t) {
    filter.OutputRect = kView;
    filter.SetTime(t);
    screen->BeginScene();
    screen->Clear(0xFF000000u, true);
    effecter->AcquireBuffers(false);
    TTransitionDrawCallbacks draw;
    const auto slide = [&](TTransitionSlide s) { return s == TTransitionSlide::First ? a.get() : b.get(); };
    draw.DrawPlain = [&](TTransitionSlide s, const TVector2& o) { DrawSlide(slide(s), o.x, o.y); };
    draw.DrawThroughTiles = [&](TTransitionSlide s, bool wide) {
      screen->Buffer()->Flush();
      effecter->DrawIntoBuffer([&] { DrawSlide(slide(s), 0, 0); }, wide);
      filter.Draw(effecter->TileController.get());
    };
    DrawTransitionSlides(filter, kView, draw);
    screen->Buffer()->Flush();
    effecter->ReleaseBuffers();
    screen->EndScene(false);
    return Read(screen->Renderer()->GetBackBuffer().get());
  }

  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<TRenderTargetManager> pool;
  TRef<TPatternTexture> a, b;
  TRef<TCustomD3DEffecter> effecter;
};

int32_t Channel(uint32_t c, int32_t shift) { return int32_t((c >> shift) & 0xFF); }

// The largest channel difference from mix(A, B, share of B) over the frame.
int32_t WorstMix(const std::vector<uint32_t>& frame, const std::function<float(float, float)>& shareOfB) {
  int32_t worst = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const float s = shareOfB(x + 0.5f, y + 0.5f);
      for (int32_t shift : {0, 8, 16}) {
        const float want = Channel(SlideA(x, y), shift) * (1 - s) + Channel(SlideB(x, y), shift) * s;
        worst = std::max(worst, int32_t(std::lround(std::fabs(want - Channel(frame[size_t(y) * kW + x], shift)))));
      }
    }
  return worst;
}

// Pixels with a channel more than `tolerance` off the slide.
int32_t Differences(const std::vector<uint32_t>& frame, uint32_t (*slide)(int32_t, int32_t), int32_t tolerance = 0) {
  int32_t wrong = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      int32_t worst = 0;
      for (int32_t shift : {0, 8, 16})
        worst = std::max(worst, std::abs(Channel(frame[size_t(y) * kW + x], shift) - Channel(slide(x, y), shift)));
      wrong += worst > tolerance;
    }
  return wrong;
}

std::vector<std::pair<std::string, TRef<TDrawFilter>>> EveryFilter() {
  std::vector<std::pair<std::string, TRef<TDrawFilter>>> all;
  const auto add = [&](std::string name, auto filter) {
    filter->Init(kView, 100, kW * 0.1f);
    all.emplace_back(std::move(name), TRef<TDrawFilter>(std::move(filter)));
  };
  add("cross-fade", MakeRef<TAlphaFilter>());
  for (bool reversed : {false, true}) {
    const std::string r = reversed ? " reversed" : "";
    add("circle" + r, MakeRef<TCircleFilter>(reversed, 0.5f, 0.5f));
    add("circle outside" + r, MakeRef<TCircleFilter>(reversed, 1.3f, -0.2f));
    auto rhomb = MakeRef<TRhombFilter>(0.3f, 0.6f);
    rhomb->Reversed = reversed;
    add("diamond" + r, rhomb);
    auto box = MakeRef<TSquareFilter>(reversed ? -0.4f : 0.5f, 0.5f);
    box->Reversed = reversed;
    add("box" + r, box);
    auto bars = MakeRef<THLines>(0.5f, 0.5f);
    bars->Reversed = reversed;
    add("bars" + r, bars);
    auto vbars = MakeRef<TVLines>(0, 1);
    vbars->Reversed = reversed;
    add("vertical bars" + r, vbars);
  }
  for (int32_t v = 1; v <= 4; ++v) {
    add("diagonal 8/" + std::to_string(v), TDiagLines::CreateVariant(8, v));
    add("diagonal 10/" + std::to_string(v), TDiagLines::CreateVariant(10, v));
  }
  auto random = MakeRef<TRandomFilter>(8, 5, 42);
  random->Spread = 20;
  add("random", random);
  for (int32_t d = 1; d <= 4; ++d) {
    add("slide " + std::to_string(d), MakeRef<TSlideFilter>(d));
    add("push " + std::to_string(d), MakeRef<TPushFilter>(d));
  }
  return all;
}

TEST_F(EffecterGlTest, EndsOfEveryTransitionAreTheSlides) {
  for (bool alpha : {false, true})
  for (auto& [name, filter] : EveryFilter()) {
    SCOPED_TRACE(name + (alpha ? ", premultiplied buffers" : ""));
    UsePool(alpha);
    EXPECT_EQ(Differences(Frame(*filter, 0), &SlideA), 0);
    // The long thin wedges of a circle centred outside sample the buffer a hair off the texel
    // centre: where the incoming slide's stripes change, a pixel may come out one unit off.
    const bool wedges = name.starts_with("circle outside");
    EXPECT_EQ(Differences(Frame(*filter, 100), &SlideB, wedges ? 1 : 0), 0);
    if (wedges) {
      EXPECT_LE(Differences(Frame(*filter, 100), &SlideB), 3);
    }
  }
}

// Buffers readied between frames leave a transition's first frame no render target to make and
// no program to link, and the frame is the one an unreadied effecter draws: a cross-fade and a slide-in (wide edges)
// through one buffer, and a frame that takes both buffers.
TEST_F(EffecterGlTest, PreparedBuffersLeaveTheFirstFrameNothingToMake) {
  TAlphaFilter fade;
  fade.Init(kView, 100, 0);
  TSlideFilter slide(1);
  slide.Init(kView, 100, 0);
  const struct Case {
    const char* label;
    TDrawFilter* filter;
    bool both;
  } cases[] = {{"cross-fade", &fade, false}, {"slide-in", &slide, false}, {"both buffers", &fade, true}};
  for (bool alpha : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (alpha ? ", premultiplied buffers" : ""));
      UsePool(alpha);
      const std::vector<uint32_t> unprepared = Frame(*c.filter, 40);
      UsePool(alpha);
      bool ready = false;
      for (int32_t i = 0; i < 8 && !ready; ++i) ready = effecter->PrepareBuffers(c.both);
      ASSERT_TRUE(ready);
      EXPECT_EQ(pool->FreeCount(), c.both ? 2 : 1);
      const D3D9GlCallCount before = D3D9GlCalls();
      if (c.both) effecter->AcquireBuffers(true);  // the frame below takes the first of them
      const std::vector<uint32_t> prepared = Frame(*c.filter, 40);
      EXPECT_EQ(D3D9GlCalls().targetsMade, before.targetsMade);
      EXPECT_EQ(D3D9GlCalls().programsLinked, before.programsLinked);
      EXPECT_TRUE(prepared == unprepared);
    }
}

TEST_F(EffecterGlTest, CrossFadeAtHalfIsTheMean) {
  TAlphaFilter f;
  f.Init(kView, 100, 0);
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "premultiplied buffers" : "opaque buffers");
    UsePool(alpha);
    // Opacity 127.5 rounds to 128 in the vertex alpha.
    EXPECT_LE(WorstMix(Frame(f, 50), [](float, float) { return 128 / 255.0f; }), 1);
  }
}

// The reference: the share of the incoming slide at distance d in the shape's measure, through
// the eased ramp from p - edge (all of it) to p (none).
float Ramp(float d, float p, float edge) {
  const float inner = p - edge;
  if (d <= inner) return 1;
  if (d >= p) return 0;
  return 1 - EaseInOut255((d - inner) * 255 / edge) / 255;
}

// Band shapes centred inside, on an edge and outside the view, growing and (reversed) shrinking:
// the share of the slide drawn through the filter is the ramp at the point's distance past the
// shape's offset (its measure's distance from the centre to the view); reversed, that slide is
// the first, so the second's share is the rest.
TEST_F(EffecterGlTest, BandShapesMatchTheirMeasureThroughTheEase) {
  const float edge = 40;
  enum class Measure { Round, Across, Down, CityBlock, Box };
  struct Case {
    const char* name;
    TRef<TCommonFilter> filter;
    Measure measure;
  };
  const auto reversed = [](TRef<TCommonFilter> f) {
    f->Reversed = 1;
    return f;
  };
  const Case cases[] = {
      {"circle", MakeRef<TCircleFilter>(false, 0.5f, 0.5f), Measure::Round},
      {"circle reversed", MakeRef<TCircleFilter>(true, 0.3f, 0.6f), Measure::Round},
      {"circle outside", MakeRef<TCircleFilter>(false, 1.3f, -0.2f), Measure::Round},
      {"circle outside reversed", MakeRef<TCircleFilter>(true, -0.4f, 0.5f), Measure::Round},
      {"bars", MakeRef<THLines>(0.5f, 0.5f), Measure::Across},
      {"bars from the right edge, reversed", reversed(MakeRef<THLines>(1, 0)), Measure::Across},
      {"vertical bars from the bottom edge", MakeRef<TVLines>(0, 1), Measure::Down},
      {"vertical bars reversed", reversed(MakeRef<TVLines>(0.5f, 0.5f)), Measure::Down},
      {"diamond", MakeRef<TRhombFilter>(0.5f, 0.5f), Measure::CityBlock},
      {"diamond reversed", reversed(MakeRef<TRhombFilter>(0.3f, 0.6f)), Measure::CityBlock},
      {"diamond outside", MakeRef<TRhombFilter>(-0.25f, 0.5f), Measure::CityBlock},
      {"diamond outside corner, reversed", reversed(MakeRef<TRhombFilter>(1.2f, 1.25f)), Measure::CityBlock},
      {"box", MakeRef<TSquareFilter>(0.5f, 0.5f), Measure::Box},
      {"box reversed", reversed(MakeRef<TSquareFilter>(0.3f, 0.6f)), Measure::Box},
      {"box outside", MakeRef<TSquareFilter>(0.5f, 1.5f), Measure::Box},
      {"box outside reversed", reversed(MakeRef<TSquareFilter>(-0.25f, 0.5f)), Measure::Box},
  };
  for (const Case& c : cases) {
    c.filter->Init(kView, 100, edge);
    const bool isReversed = c.filter->Reversed != 0;
    const float cx = kW * c.filter->CenterFracX, cy = kH * c.filter->CenterFracY;
    // The centre's distance to the view along each axis (0 inside its span).
    const float ox = std::fabs(cx - std::clamp(cx, 0.0f, float(kW))), oy = std::fabs(cy - std::clamp(cy, 0.0f, float(kH)));
    const float aspect = float(kW) / kH;
    const auto distance = [&](float x, float y) {
      const float dx = std::fabs(x - cx), dy = std::fabs(y - cy);
      switch (c.measure) {
        case Measure::Round: return std::hypot(dx, dy) - std::hypot(ox, oy);
        case Measure::Across: return dx;
        case Measure::Down: return dy;
        case Measure::CityBlock: return dx + dy - (ox + oy);
        case Measure::Box: return std::max(dx, dy * aspect) - std::max(ox, oy * aspect);
      }
      return 0.0f;
    };
    // Where the sweep stands when everything is covered: the farthest pixel centre plus the edge.
    float farthest = 0;
    for (float y : {0.5f, kH - 0.5f})
      for (float x : {0.5f, kW - 0.5f}) farthest = std::max(farthest, distance(x, y));
    EXPECT_NEAR(c.filter->Reach, farthest + edge, 1.5f) << c.name;
    for (float t : {30.0f, 70.0f}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(t));
      const float p = c.filter->Reach * (isReversed ? 1 - t / 100 : t / 100);
      const auto frame = Frame(*c.filter, t);
      const auto share = [&](float x, float y) {
        const float s = Ramp(distance(x, y), p, edge);
        return isReversed ? 1 - s : s;
      };
      // Vertex opacities are interpolated in 8 bits and the ease in 14 straight steps: 3 units.
      EXPECT_LE(WorstMix(frame, share), 3);
    }
  }
}

// Diagonal bars: the horizontal distance from the sweep line through the eased ramp. The line
// runs from a on the top edge to a - h on the bottom (the two swapped when mirrored), a = 0,
// (w + h) div 2 or w + h by mode; mode 0 sweeps right of it, 2 left, 1 both ways. The reversed
// variants (8/1, 8/3) shrink the first slide's shape over the second: the share of the second is
// the rest. At 10 (and reversed at 80) the ramp is cut at the middle line, where the two halves
// meet in slanted triangles that touch the view's top edge: the border overdraw must not skew them.
TEST_F(EffecterGlTest, DiagonalBarsMatchTheirSweepThroughTheEase) {
  const float edge = 40;
  for (int32_t kind : {8, 10})
    for (int32_t variant = 1; variant <= 4; ++variant) {
      SCOPED_TRACE("diagonal " + std::to_string(kind) + "/" + std::to_string(variant));
      TRef<TDiagLines> filter = TDiagLines::CreateVariant(kind, variant);
      filter->Init(kView, 100, edge);
      const int32_t mode = kind == 8 ? 1 : variant % 2 ? 0 : 2;
      const bool mirrored = variant > 2;
      float top = mode == 0 ? 0.0f : mode == 1 ? float((kW + kH) / 2) : float(kW + kH);
      float bottom = top - kH;
      if (mirrored) std::swap(top, bottom);
      const float reach = (mode == 1 ? float((kW + kH) / 2) : float(kW + kH)) + edge;
      for (float t : {10.0f, 30.0f, 50.0f, 80.0f}) {
        SCOPED_TRACE(t);
        const bool reversed = filter->Reversed != 0;
        const float p = reversed ? reach - reach * t / 100 : reach * t / 100;
        const auto share = [&](float x, float y) {
          const float line = top + (bottom - top) * y / kH;
          const float d = mode == 0 ? x - line : mode == 2 ? line - x : std::fabs(x - line);
          const float s = d < 0 ? 0.0f : Ramp(d, p, edge);
          return reversed ? 1 - s : s;
        };
        EXPECT_LE(WorstMix(Frame(*filter, t), share), 3);
      }
    }
}

// Random cells: each cell of the grid at one opacity from its value less the threshold.
TEST_F(EffecterGlTest, RandomCellsMatchTheirValues) {
  for (float spread : {20.0f, 0.0f}) {
    auto filter = MakeRef<TRandomFilter>(8, 5, 42);
    filter->Spread = spread;
    filter->Init(kView, 100, 0);
    for (float t : {25.0f, 60.0f}) {
      SCOPED_TRACE(std::to_string(spread) + " at " + std::to_string(t));
      const auto threshold = int32_t(std::nearbyint((spread * 100.0 + 256.0) * t / 100 - 256.0));
      const float cellW = float(kW) / 8, cellH = float(kH) / 5;
      int32_t partial = 0;
      const auto share = [&](float x, float y) {
        const int32_t column = std::min(int32_t(x / cellW), 7), row = std::min(int32_t(y / cellH), 4);
        const int32_t v = filter->CellValues[size_t(column)][size_t(row)] - threshold;
        if (v >= 255) return 0.0f;
        partial += v >= 0;
        return v < 0 ? 1.0f : (255 - v) / 255.0f;
      };
      EXPECT_LE(WorstMix(Frame(*filter, t), share), 1);
      if (spread == 0) {
        EXPECT_GT(partial, 0) << "every cell fades together";
      }
    }
  }
}

// Slide: the incoming slide displaced by the progress, whole, over the outgoing one. Push: the
// outgoing slide moves away by the rest on the other side, so the two stay edge to edge.
TEST_F(EffecterGlTest, SlideMovesTheIncomingSlideInWhole) {
  for (bool push : {false, true})
  for (int32_t direction = 1; direction <= 4; ++direction)
    for (float t : {25.0f, 50.0f}) {
      SCOPED_TRACE(std::string(push ? "push " : "slide ") + std::to_string(direction) + " at " + std::to_string(t));
      TRef<TDrawFilter> filter;
      if (push) filter = MakeRef<TPushFilter>(direction);
      else filter = MakeRef<TSlideFilter>(direction);
      filter->Init(kView, 100, 0);
      const auto frame = Frame(*filter, t);
      const int32_t p100 = int32_t(t);
      const int32_t dx = direction == 1 ? kW * p100 / 100 - kW : direction == 2 ? kW - kW * p100 / 100 : 0;
      const int32_t dy = direction == 3 ? kH * p100 / 100 - kH : direction == 4 ? kH - kH * p100 / 100 : 0;
      // The outgoing slide's offset: with push, the incoming one's plus the view's size.
      const int32_t ox = push ? dx + (dx < 0 ? kW : dx > 0 ? -kW : 0) : 0;
      const int32_t oy = push ? dy + (dy < 0 ? kH : dy > 0 ? -kH : 0) : 0;
      int32_t wrong = 0;
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          const int32_t sx = x - dx, sy = y - dy;
          const bool incoming = sx >= 0 && sx < kW && sy >= 0 && sy < kH;
          const int32_t qx = x - ox, qy = y - oy;
          ASSERT_TRUE(incoming || (qx >= 0 && qx < kW && qy >= 0 && qy < kH)) << x << "," << y;
          const uint32_t want = incoming ? SlideB(sx, sy) : SlideA(qx, qy);
          wrong += (frame[size_t(y) * kW + x] | 0xFF000000u) != want;
        }
      EXPECT_EQ(wrong, 0);
    }
}

TEST_F(EffecterGlTest, PaddedColumnsAndRowsRepeatTheLastDrawn) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    effecter->AcquireBuffers(false);
    TCustomTexture* buffer = effecter->GetEffectBuffer(0);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->TexWidth, 256);
    ASSERT_EQ(buffer->TexHeight, 128);
    screen->BeginScene();
    effecter->DrawIntoBuffer([&] { DrawSlide(a.get(), 0, 0); }, wide);
    screen->EndScene(false);
    const auto px = Read(buffer->DeviceTexture->GetSurface(0).get());
    const int32_t columns = wide ? 31 : 1, rows = wide ? 31 : 1;
    for (int32_t y = 0; y < kH + rows; ++y)
      for (int32_t x = 0; x < kW + columns; ++x)
        ASSERT_EQ(px[size_t(y) * 256 + x] & 0xFFFFFF, SlideA(std::min(x, kW - 1), std::min(y, kH - 1)) & 0xFFFFFF)
            << x << "," << y;
    EXPECT_EQ(px[size_t(kH + rows) * 256 + 5] & 0xFFFFFF, 0u);  // beyond the padding: the clear
    effecter->ReleaseBuffers();
  }
}

TEST_F(EffecterGlTest, TilesAssertTheirBatch) {
  effecter->AcquireBuffers(true);
  EXPECT_NE(effecter->GetEffectBuffer(1), nullptr);
  TEffTile* tile = effecter->TileController->GetTile(0, 0);
  EXPECT_EQ(tile->CellRect, kView);
  EXPECT_EQ(effecter->TileController->GetBounds(), kView);
  screen->BeginScene();
  EXPECT_NE(EffAssertionOf([&] { tile->End(); }), "");
  tile->Begin(true);
  EXPECT_NE(EffAssertionOf([&] { tile->Begin(true); }), "");
  tile->End();
  screen->EndScene(false);
  EXPECT_NE(EffAssertionOf([&] { effecter->GetEffectBuffer(2); }), "");
  EXPECT_NE(EffAssertionOf([&] { MakeRef<TCustomD3DEffecter>(nullptr, nullptr, nullptr); }), "");
  effecter->ReleaseBuffers();
  EXPECT_EQ(effecter->GetEffectBuffer(0), nullptr);
}


// ---- the generated-geometry transitions

using TMaker = std::function<TRef<TDrawFilter>()>;

struct TNamedMaker {
  std::string name;
  TMaker make;
};

TRef<TDrawFilter> Ready(TRef<TDrawFilter> f, float edge = kW * 0.1f) {
  f->Init(kView, 100, edge);
  f->OutputRect = kView;
  return f;
}

TRef<TDrawFilter> Roll(int32_t mode, int32_t variant, uint8_t strip, bool coloured, int32_t radius = 12) {
  auto roll = MakeRef<TRollEffect2>(mode, variant);
  roll->RollRadius = radius;
  roll->RollStripMode = strip;
  roll->RollParam = 0.5f;
  roll->RollColoredBack = coloured;
  roll->RollColor = 0xFF30C0F0u;
  return Ready(roll);
}

std::vector<TNamedMaker> GeneratedEffects() {
  std::vector<TNamedMaker> all;
  for (bool mirrored : {false, true})
    all.push_back({mirrored ? "clock mirrored" : "clock", [=] { return Ready(MakeRef<TClockEffect>(mirrored, 0.5f, 0.5f)); }});
  for (int32_t d = 1; d <= 16; ++d)
    all.push_back({"broom " + std::to_string(d), [=] { return Ready(MakeRef<TBroomEffect>(d, 12.0f)); }});
  for (int32_t mode : {14, 15})
    for (int32_t variant : {1, 2, 3, 4, 5, 8})
      for (uint8_t strip : {0, 1})
        for (bool coloured : {false, true})
          all.push_back({"roll " + std::to_string(mode) + "/" + std::to_string(variant) + " strip " +
                             std::to_string(strip) + (coloured ? " coloured" : " textured"),
                         [=] { return Roll(mode, variant, strip, coloured); }});
  for (int32_t d = 1; d <= 8; ++d)
    for (bool eased : {false, true})
      all.push_back({"overturn " + std::to_string(d) + (eased ? " eased" : ""),
                     [=] { return Ready(MakeRef<TOverturnEffect>((d - 1) % 4 + 1, 0.4f, d > 4, eased)); }});
  for (int32_t d = 1; d <= 4; ++d)
    all.push_back({"two slides " + std::to_string(d), [=] { return Ready(MakeRef<TTwoSlidesEffect>(d, 0.5f, 0.3f, 25)); }});
  return all;
}

TEST_F(EffecterGlTest, EndsOfTheGeneratedTransitionsAreTheSlides) {
  for (const auto& [name, make] : GeneratedEffects()) {
    SCOPED_TRACE(name);
    TRef<TDrawFilter> f = make();
    EXPECT_EQ(Differences(Frame(*f, 0), &SlideA), 0);
    EXPECT_EQ(Differences(Frame(*f, 100), &SlideB), 0);
  }
}

// The reference compositor: each recorded triangle projected by the camera of a new screen (eye
// at (W / 2, H / 2, -H)), its texture points interpolated perspective-correctly and sampled
// bilinearly (as the buffer is), times its colour; the pixel centre decides coverage.
class TReference {
 public:
  std::vector<uint32_t> Frame = std::vector<uint32_t>(size_t(kW) * kH, 0xFF000000u);

  void Plain(uint32_t (*slide)(int32_t, int32_t)) {
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) Frame[size_t(y) * kW + x] = slide(x, y);
  }
  // Opacity triangles: slide x o / 255 over what is there.
  void Blend(const std::vector<TRecordedTriangle>& triangles, uint32_t (*slide)(int32_t, int32_t)) {
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const float o = OpacityAt(triangles, x + 0.5f, y + 0.5f);
        if (o < 0) continue;
        uint32_t& px = Frame[size_t(y) * kW + x];
        px = Mix(px, slide(x, y), std::round(o) / 255);
      }
  }
  void Draw(const TRecordedDraw& d, uint32_t (*slide)(int32_t, int32_t)) {
    float sx[3], sy[3], q[3];
    for (int k = 0; k < 3; ++k) {
      const float w = 1 + d.v[k].z / kH;
      q[k] = 1 / w;
      sx[k] = kW * 0.5f + (d.v[k].x - kW * 0.5f) * q[k];
      sy[k] = kH * 0.5f + (d.v[k].y - kH * 0.5f) * q[k];
    }
    const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    if (std::fabs(area) < 1e-6f) return;
    const int32_t x0 = std::max(0, int32_t(std::floor(std::min({sx[0], sx[1], sx[2]}))));
    const int32_t x1 = std::min(kW - 1, int32_t(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
    const int32_t y0 = std::max(0, int32_t(std::floor(std::min({sy[0], sy[1], sy[2]}))));
    const int32_t y1 = std::min(kH - 1, int32_t(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        float b[3];
        for (int k = 0; k < 3; ++k) {
          const int i = (k + 1) % 3, j = (k + 2) % 3;
          b[k] = ((sx[j] - sx[i]) * (py - sy[i]) - (px - sx[i]) * (sy[j] - sy[i])) / area;
        }
        if (b[0] < 0 || b[1] < 0 || b[2] < 0) continue;
        const float wsum = b[0] * q[0] + b[1] * q[1] + b[2] * q[2];
        float u = 0, v = 0, c[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
          const float share = b[k] * q[k] / wsum;
          u += share * d.v[k].u;
          v += share * d.v[k].v;
          for (int ch = 0; ch < 3; ++ch) c[ch] += share * float((d.v[k].Color >> (16 - 8 * ch)) & 0xFF);
        }
        uint32_t out = 0xFF000000u;
        const uint32_t texel = d.Kind == TRecordedDraw::Mapped ? Sample(slide, u - 0.5f, v - 0.5f) : 0xFFFFFFFFu;
        for (int ch = 0; ch < 3; ++ch) {
          const int32_t shift = 16 - 8 * ch;
          out |= uint32_t(std::lround(float((texel >> shift) & 0xFF) * c[ch] / 255)) << shift;
        }
        Frame[size_t(y) * kW + x] = out;
      }
  }

 private:
  static uint32_t Mix(uint32_t a, uint32_t b, float s) {
    uint32_t out = 0xFF000000u;
    for (int32_t shift : {0, 8, 16})
      out |= uint32_t(std::lround(Channel(a, shift) * (1 - s) + Channel(b, shift) * s)) << shift;
    return out;
  }
  static uint32_t Sample(uint32_t (*slide)(int32_t, int32_t), float u, float v) {
    const auto at = [&](int32_t x, int32_t y) { return slide(std::clamp(x, 0, kW - 1), std::clamp(y, 0, kH - 1)); };
    const int32_t x = int32_t(std::floor(u)), y = int32_t(std::floor(v));
    const float fx = u - x, fy = v - y;
    uint32_t out = 0xFF000000u;
    for (int32_t shift : {0, 8, 16}) {
      const float top = Channel(at(x, y), shift) * (1 - fx) + Channel(at(x + 1, y), shift) * fx;
      const float bottom = Channel(at(x, y + 1), shift) * (1 - fx) + Channel(at(x + 1, y + 1), shift) * fx;
      out |= uint32_t(std::lround(top * (1 - fy) + bottom * fy)) << shift;
    }
    return out;
  }
};

// The frame the reference compositor makes of the recorded triangles, through the same order.
std::vector<uint32_t> ReferenceFrame(TDrawFilter& filter, float t) {
  auto grid = MakeRef<TRecordingController>();
  grid->SetUniformGrid(kView, 1, 1);
  TReference reference;
  filter.OutputRect = kView;
  filter.SetTime(t);
  const auto slide = [](TTransitionSlide s) { return s == TTransitionSlide::First ? &SlideA : &SlideB; };
  TTransitionDrawCallbacks draw;
  draw.DrawPlain = [&](TTransitionSlide s, const TVector2&) { reference.Plain(slide(s)); };
  draw.DrawThroughTiles = [&](TTransitionSlide s, bool) {
    grid->ForgetDrawn();
    filter.Draw(grid.get());
    reference.Blend(grid->AllTriangles(), slide(s));
    for (const TRecordedDraw& d : grid->AllDraws()) reference.Draw(d, slide(s));
  };
  DrawTransitionSlides(filter, kView, draw);
  return reference.Frame;
}

// Pixels whose worst channel differs by more than tolerance from every reference pixel of their
// 3 x 3 neighbourhood (so that a pixel centre on the other side of a triangle edge than in the
// reference, as the rasteriser's sub-pixel snapping decides, does not count).
int32_t Mismatches(const std::vector<uint32_t>& frame, const std::vector<uint32_t>& reference, int32_t tolerance) {
  int32_t wrong = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t got = frame[size_t(y) * kW + x];
      bool near = false;
      for (int32_t dy = -1; dy <= 1 && !near; ++dy)
        for (int32_t dx = -1; dx <= 1 && !near; ++dx) {
          const int32_t nx = std::clamp(x + dx, 0, kW - 1), ny = std::clamp(y + dy, 0, kH - 1);
          int32_t worst = 0;
          for (int32_t shift : {0, 8, 16})
            worst = std::max(worst, std::abs(Channel(got, shift) - Channel(reference[size_t(ny) * kW + nx], shift)));
          near = worst <= tolerance;
        }
      wrong += !near;
    }
  return wrong;
}

// Mid frames against the reference compositor: every pixel within 6 levels of the reference
// at that place or next to it (vertex values are 8-bit and the rasteriser interpolates them in
// its own precision), but for at most 0.2% of the frame. The broom's fan is looser: its pivot
// carries the mean of each triangle's two rim opacities, so the opacity jumps across every
// shared edge, and near the pivot the triangles are thinner than the rasteriser's sub-pixel
// grid: up to 1% of the pixels more than 6 levels off, 0.1% more than 32.
TEST_F(EffecterGlTest, MidFramesOfTheGeneratedTransitionsMatchTheReference) {
  for (const auto& [name, make] : GeneratedEffects()) {
    for (float t : {30.0f, 65.0f}) {
      SCOPED_TRACE(name + " at " + std::to_string(t));
      TRef<TDrawFilter> gl = make(), cpu = make();
      const auto frame = Frame(*gl, t);
      const auto reference = ReferenceFrame(*cpu, t);
      const bool fan = name.rfind("broom", 0) == 0;
      EXPECT_LE(Mismatches(frame, reference, 6), fan ? kW * kH / 100 : kW * kH / 500);
      EXPECT_LE(Mismatches(frame, reference, 32), fan ? kW * kH / 1000 : kW * kH / 500);
      EXPECT_GT(Differences(frame, &SlideA, 8) + Differences(frame, &SlideB, 8), 0);  // really mid-way
    }
  }
}

TEST_F(EffecterGlTest, ClockAtAQuarterCoversTheUpperRightQuadrant) {
  const float edge = 16;
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored: upper left" : "upper right");
    TRef<TDrawFilter> clock = Ready(MakeRef<TClockEffect>(mirrored, 0.5f, 0.5f), edge);
    const auto frame = Frame(*clock, 25);
    int32_t wrong = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        if (std::fabs(x + 0.5f - kW / 2) <= edge / 2 + 1 || std::fabs(y + 0.5f - kH / 2) <= edge / 2 + 1) continue;
        const bool swept = y < kH / 2 && (mirrored ? x < kW / 2 : x >= kW / 2);
        const uint32_t want = swept ? SlideB(x, y) : SlideA(x, y);
        wrong += (frame[size_t(y) * kW + x] & 0xFFFFFF) != (want & 0xFFFFFF);
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Where a broom has shown the incoming slide it stays shown.
TEST_F(EffecterGlTest, BroomCoverageOnlyGrows) {
  for (int32_t d : {1, 3, 6, 9, 12}) {
    SCOPED_TRACE(d);
    TRef<TDrawFilter> broom = Ready(MakeRef<TBroomEffect>(d, 12.0f));
    std::vector<bool> shown(size_t(kW) * kH, false);
    for (float t = 0; t <= 100; t += 12.5f) {
      const auto frame = Frame(*broom, t);
      int32_t lost = 0;
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          const size_t i = size_t(y) * kW + x;
          const uint32_t a = SlideA(x, y), b = SlideB(x, y);
          int32_t apart = 0, toB = 0;
          for (int32_t shift : {0, 8, 16}) {
            apart = std::max(apart, std::abs(Channel(a, shift) - Channel(b, shift)));
            toB = std::max(toB, std::abs(Channel(frame[i], shift) - Channel(b, shift)));
          }
          if (apart < 40) continue;
          const bool isB = toB <= 2;
          lost += shown[i] && !isB;
          shown[i] = shown[i] || isB;
        }
      EXPECT_EQ(lost, 0) << t;
    }
  }
}

// The turned slide is the slide times round(100 + 155 |cos angle|) / 255 over black.
TEST_F(EffecterGlTest, OverturnDarkensTowardEdgeOn) {
  for (float t : {0.0f, 20.0f, 45.0f}) {
    SCOPED_TRACE(t);
    TRef<TDrawFilter> turn = Ready(MakeRef<TOverturnEffect>(3, 0.0f, false, false));  // no depth: flat squash
    const auto frame = Frame(*turn, t);
    const float angle = std::numbers::pi_v<float> * t / 100;
    const int32_t grey = TOverturnEffect::TurnGrey(angle);
    // The middle row is not moved by a turn about the horizontal axis.
    const int32_t y = kH / 2;
    int32_t worst = 0;
    for (int32_t x = 4; x < kW - 4; ++x)
      for (int32_t shift : {0, 8, 16})
        worst = std::max(worst, std::abs(Channel(frame[size_t(y) * kW + x], shift) -
                                         int32_t(std::lround(Channel(SlideA(x, y), shift) * grey / 255.0f))));
    // Rows a pixel apart differ by up to 3 levels in the slide; the squashed row samples between.
    EXPECT_LE(worst, 3);
  }
}

}  // namespace
