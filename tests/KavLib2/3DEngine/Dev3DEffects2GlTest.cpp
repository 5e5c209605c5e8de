// Transitions composed on GL (llvmpipe through SDL's offscreen driver): the frame at the ends of
// a transition, the cross-fade, band shapes against a per-pixel reference, and edge padding.
#include "KavLib2/3DEngine/Dev3DEffects2.h"

#include <gtest/gtest.h>

#include <cstring>

#include "KavLib2/3DEngine/Dev3DTransitionOrder.h"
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
    // Along polygon edges of variant 8/2 the rasteriser leaves three pixels one unit off
    // (an interpolated opacity just under 255): allowed, and only there.
    const bool meetingHalves = name == "diagonal 8/2";
    EXPECT_LE(Differences(Frame(*filter, 100), &SlideB, meetingHalves ? 1 : 0), 0);
    if (meetingHalves) {
      EXPECT_LE(Differences(Frame(*filter, 100), &SlideB), 3);
    }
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

TEST_F(EffecterGlTest, BandShapesMatchTheirMeasureThroughTheEase) {
  const float edge = 40;
  struct Case {
    const char* name;
    TRef<TCommonFilter> filter;
    std::function<float(float, float)> measure;  // distance from the centre in the shape's measure
  };
  const float cx = kW * 0.5f, cy = kH * 0.5f;
  std::vector<Case> cases;
  cases.push_back({"circle", MakeRef<TCircleFilter>(false, 0.5f, 0.5f),
                   [=](float x, float y) { return std::hypot(x - cx, y - cy); }});
  cases.push_back({"bars", MakeRef<THLines>(0.5f, 0.5f), [=](float x, float) { return std::fabs(x - cx); }});
  cases.push_back({"diamond", MakeRef<TRhombFilter>(0.5f, 0.5f),
                   [=](float x, float y) { return std::fabs(x - cx) + std::fabs(y - cy); }});
  cases.push_back({"box", MakeRef<TSquareFilter>(0.5f, 0.5f), [=](float x, float y) {
                     return std::max(std::fabs(x - cx), std::fabs(y - cy) * kW / kH);
                   }});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.filter->Init(kView, 100, edge);
    const float p = c.filter->Reach * 0.5f;
    const auto frame = Frame(*c.filter, 50);
    const auto share = [&](float x, float y) { return Ramp(c.measure(x, y), p, edge); };
    // Vertex opacities are interpolated in 8 bits and the ease in 14 straight steps: 3 units.
    EXPECT_LE(WorstMix(frame, share), 3);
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

}  // namespace
