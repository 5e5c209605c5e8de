// The device classes over the recording Direct3D 9 backend: capabilities, shader levels,
// result classes, vertex formats, draw states, pacing, pending creation, loss and release,
// exclusive windows and the panel's mouse input.
#include "RoViz/3DBasics/DXDev3D.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "../../support/LogCapture.h"
#include "DXDev3DFixture.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/user/memory_backend.h"
#include "platform/user/monitors.h"

using namespace win;

namespace {

class DXDev3DTest : public DXDev3DFixture {
 protected:
  void SetUp() override {
    Start(std::make_shared<MemoryWindowBackend>(), recording);
    form = Window(WS_POPUP, 0, 0, 200, 100);
    device = Device(form);
  }
  // The device reference is dropped here, before the fixture's own teardown runs.
  void TearDown() override {
    device.reset();
    DXDev3DFixture::TearDown();
  }
  // The render and stage states the log leaves after its last DrawPrimitive.
  std::map<std::string, std::string> StatesAtLastDraw() {
    // Replays the log, keeping the latest value of each state call and copying that map at every
    // DrawPrimitive. States set after the last draw, such as the unbinding that follows it, are
    // therefore left out. For "SetTextureStageState(0, 1, 2)", the last ", " splits the line into
    // key "SetTextureStageState(0, 1" and value "2". The length size - comma - 3 drops the closing
    // parenthesis.
    std::map<std::string, std::string> states;
    std::map<std::string, std::string> atDraw;
    for (const std::string& line : recording->Log()) {
      // rfind(prefix, 0) == 0 is a prefix test: it only looks for a match starting at position 0.
      if (line.rfind("DrawPrimitive(", 0) == 0) atDraw = states;
      for (const char* name : {"SetRenderState(", "SetTextureStageState(0, "}) {
        if (line.rfind(name, 0) != 0) continue;
        const size_t comma = line.rfind(", ");
        states[line.substr(0, comma)] = line.substr(comma + 2, line.size() - comma - 3);
      }
    }
    return atDraw;
  }

  // The fixture, not each test, holds the backend, so a test can set adapters, make calls fail and
  // read the call log, both before the device is made and after.
  std::shared_ptr<RecordingD3D9Backend> recording = std::make_shared<RecordingD3D9Backend>();
  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
};

// The shared engine stands on the library: the unit's done lets it go with the library, and the
// next start makes a new one.
TEST_F(DXDev3DTest, DoneLetsTheSharedEngineGoWithTheLibrary) {
  // The engine must exist before DoneDXDev3D for the nil check that follows to mean anything.
  ASSERT_NE(Get3DEngine(), nullptr);
  DoneDXDev3D();
  EXPECT_EQ(Get3DEngine(), nullptr) << "an engine outlived its library";
  InitDXDev3D();
  T3DEngine* again = Get3DEngine();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->CheckDevice());
}

// Keys map to caps fields without regard to case. An unknown key gives 0.
TEST_F(DXDev3DTest, CapsKeysIgnoreCaseAndAnUnreadableIdentifierIsAskedAgain) {
  RecordingD3D9Backend::Adapter adapter = RecordingD3D9Backend::DefaultAdapter();
  adapter.caps.MaxTextureWidth = 2048;
  adapter.identifier.VendorId = 0x10DE;
  recording->SetAdapter(0, adapter);
  EXPECT_EQ(Engine()->GetCaps("MaxTexWidth", 0), 2048);
  EXPECT_EQ(Engine()->GetCaps("maxtexwidth", 0), 2048);
  EXPECT_EQ(Engine()->GetCaps("VENDOR", 0), 0x10DE);
  EXPECT_EQ(Engine()->GetCaps("raster", 0), 0x22000);
  EXPECT_EQ(Engine()->GetCaps("nonsense", 0), 0);

  // Adapter 1 gets a failing identifier, so a failed read must not be cached. Both lookups go to
  // the backend again, and each still returns 0.
  adapter.identifierFails = true;
  recording->SetAdapter(1, adapter);
  recording->ClearLog();
  EXPECT_EQ(Engine()->GetCaps("maxtexwidth", 1), 0);
  EXPECT_EQ(Engine()->GetCaps("maxtexwidth", 1), 0);
  EXPECT_EQ(recording->Calls("GetAdapterIdentifier").size(), 2u);  // nothing cached
  adapter.identifierFails = false;
  recording->SetAdapter(1, adapter);
  // Once the read succeeds, the count rises by one to 3, and the next key on the same adapter is
  // served from the cache.
  EXPECT_EQ(Engine()->GetCaps("maxtexwidth", 1), 2048);
  Engine()->GetCaps("maxtexheight", 1);
  EXPECT_EQ(recording->Calls("GetAdapterIdentifier").size(), 3u);  // cached once read
}

TEST_F(DXDev3DTest, ShaderLevelByVendorAndVersion) {
  struct Case {
    DWORD vendor, version;
    int32_t level;
  };
  const Case cases[] = {{32902, MakeShaderVersion(3, 0), 2}, {32902, MakeShaderVersion(2, 0), 1},
                        {32902, MakeShaderVersion(1, 4), 0}, {0x1002, MakeShaderVersion(2, 0), 2},
                        {0x1002, MakeShaderVersion(1, 4), 0}, {0x1002, MakeShaderVersion(3, 0), 2}};
  // Each case uses its own adapter index. The identifier is cached per adapter, so reusing an
  // index would let an earlier case's vendor answer.
  for (int32_t i = 0; i < int32_t(std::size(cases)); ++i) {
    RecordingD3D9Backend::Adapter adapter = RecordingD3D9Backend::DefaultAdapter();
    adapter.identifier.VendorId = cases[i].vendor;
    adapter.caps.PixelShaderVersion = cases[i].version;
    recording->SetAdapter(UINT(i), adapter);
    EXPECT_EQ(Engine()->GetShaderLevel(i), cases[i].level) << i;
  }
}

TEST_F(DXDev3DTest, CheckResultClassesAndLogsFailures) {
  LogCapture log;
  struct Case {
    HRESULT result;
    uint8_t kind, lostKind;
  };
  const Case cases[] = {{D3D_OK, 0, 0},
                        {D3DERR_OUTOFVIDEOMEMORY, 2, 0},
                        {D3DERR_DEVICELOST, 3, 2},
                        {D3DERR_INVALIDCALL, 1, 0},
                        {D3DERR_DEVICENOTRESET, 3, 0},
                        {E_OUTOFMEMORY, 3, 0}};
  for (const Case& c : cases) {
    // lost is reset for each case, so a value left by an earlier case cannot make a later one
    // pass.
    uint8_t lost = 0;
    EXPECT_EQ(CheckResult(c.result, lost), c.kind);
    EXPECT_EQ(lost, c.lostKind);
  }
  // Every case except D3D_OK logs one line, so there are five lines. The first and fourth come
  // from the out-of-video-memory and not-reset results, and they carry the same numbers
  // CheckResult returns.
  const std::vector<std::u16string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0].find(u"Dx Error = 2"), std::u16string::npos);
  EXPECT_NE(lines[3].find(u"Dx Error = 3"), std::u16string::npos);
}

TEST_F(DXDev3DTest, VertexListFormatAndStride) {
  TRef<T3DRenderer9> renderer = Renderer(device.get());
  ASSERT_TRUE(renderer);
  struct Case {
    uint32_t flags;
    int32_t sets, stride;
    uint32_t fvf;
  };
  const Case cases[] = {{0, 0, 12, 0x2}, {1, 0, 16, 0x42}, {1 | 2, 2, 44, 0x252},
                        {1 | 4, 1, 28, 0x1C2}, {1 | 2 | 4, 8, 96, 0x8D2}};
  for (const Case& c : cases) {
    TRef<T3DVertexList> list = renderer->CreateVertexList(4, c.flags, c.sets);
    auto* list9 = static_cast<T3DVertexList9*>(list.get());
    ASSERT_TRUE(list9);
    EXPECT_EQ(list9->Stride, c.stride) << c.flags;
    EXPECT_EQ(list9->FVF, c.fvf) << c.flags;
  }
  // With flags 1 | 2 and two sets, the vertex is laid out as 12 bytes of position, then 4 of
  // colour at 12, 12 of normal at 16, and two 8-byte coordinate sets at 28. That makes the 44-byte
  // stride in the table above.
  TRef<T3DVertexList> list = renderer->CreateVertexList(3, 1 | 2, 2);
  auto* list9 = static_cast<T3DVertexList9*>(list.get());
  EXPECT_EQ(list9->ColorOffset, 12);
  EXPECT_EQ(list9->NormalOffset, 16);
  EXPECT_EQ(list9->TexCoordOffset, 28);
  TVertexRecord records[3]{};
  EXPECT_TRUE(list->Write(records, 0, 3));
  // Writing three records from index 1 into a three-vertex list would need index 3.
  EXPECT_FALSE(list->Write(records, 1, 3));  // past the end
}

TEST_F(DXDev3DTest, TexturesBeyondTheCapsOrUnallocatableAreNil) {
  TRef<T3DRenderer9> renderer = Renderer(device.get());
  ASSERT_TRUE(renderer);
  recording->ClearLog();
  EXPECT_FALSE(renderer->CreateTexture(0, 4097, 16, false));  // the caps say 4096
  // A zero height is refused too, like the over-wide width above.
  EXPECT_FALSE(renderer->CreateTexture(0, 16, 0, false));
  EXPECT_TRUE(recording->Calls("CreateTexture").empty());     // refused before the device
  // Only the first CreateTexture after this fails: the retry below succeeds. LastResult then holds
  // the same class CheckResult gives for out of video memory.
  recording->FailCall("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_FALSE(renderer->CreateTexture(0, 64, 64, true));
  EXPECT_EQ(renderer->LastResult.load(), 2);
  TRef<T3DTexture> texture = renderer->CreateTexture(0, 64, 64, true);
  ASSERT_TRUE(texture);
  // The seven levels are 64, 32, 16, 8, 4, 2 and 1 pixels wide.
  EXPECT_EQ(texture->GetLevelCount(), 7);  // mips: anisotropy is supported
  int32_t pitch = 0;
  TRef<T3DSurface> level = texture->GetSurface(6);
  EXPECT_EQ(level, texture->GetSurface(6));  // the same surface object each time
  ASSERT_NE(level->Lock(pitch), nullptr);
  EXPECT_EQ(level->Lock(pitch), nullptr);  // locked already
  level->Unlock();
  EXPECT_FALSE(texture->GetSurface(7));
}

TEST_F(DXDev3DTest, DrawPrimitivesStates) {
  TRef<T3DRenderer9> renderer = Renderer(device.get());
  ASSERT_TRUE(renderer);
  TRef<T3DVertexList> list = renderer->CreateVertexList(3, 1, 1);
  list->SetPrimitive(3, 1);
  // Render state 19 source blend, 206 separate alpha, 171 blend op; stage state 1 colour op,
  // 4 alpha op (2 select texture, 3 select current, 4 modulate).
  struct Case {
    uint32_t flags;
    int32_t format;
    bool premultiplied, targetPremultiplied;
    int32_t blend;
    const char *srcBlend, *separate, *op, *colourOp, *alphaOp;
  };
  const Case cases[] = {
      {1, 0, false, false, 0, "5", "0", "1", "2", "2"},
      {7, 0, false, false, 0, "5", "0", "1", "4", "4"},
      {5, 0, true, false, 0, "2", "0", "1", "2", "4"},   // premultiplied texture: source one
      {5, 2, false, false, 0, "5", "0", "1", "2", "3"},  // a target texture: vertex alpha only
      {5, 1, false, false, 0, "5", "0", "1", "2", "3"},
      {5, 2, true, false, 0, "2", "0", "1", "2", "4"},
      {1, 0, false, true, 0, "5", "1", "1", "2", "2"},   // premultiplied target: separate alpha
      {1, 0, false, false, 1, "5", "0", "5", "2", "2"},  // maximum
      {1, 0, false, false, 2, "5", "1", "1", "2", "2"},  // separate alpha
  };
  // The premultiplied target is made once. It is bound only in the case that asks for it; every
  // other case draws to the back buffer.
  TRef<T3DTexture> premultipliedTarget = renderer->CreateTexture(2, 64, 64, false);
  static_cast<T3DTexture9*>(premultipliedTarget.get())->Premultiplied = true;
  for (const Case& c : cases) {
    TRef<T3DTexture> texture = renderer->CreateTexture(c.format, 32, 32, false);
    static_cast<T3DTexture9*>(texture.get())->Premultiplied = c.premultiplied;
    if (c.targetPremultiplied) renderer->SetRenderTarget(premultipliedTarget->GetSurface(0).get());
    else renderer->SetRenderTarget(renderer->GetBackBuffer().get());
    renderer->SetBlendMode(c.blend);
    // The log is cleared after setting the target and blend mode. The states are read from this
    // draw's own calls alone, so each draw must set all five states itself.
    recording->ClearLog();
    TBaseTexture* textures[] = {texture.get(), nullptr};
    ASSERT_TRUE(renderer->DrawPrimitives(textures, 1, list.get(), c.flags));
    auto states = StatesAtLastDraw();
    const std::string label = "flags " + std::to_string(c.flags) + " format " + std::to_string(c.format);
    EXPECT_EQ(states["SetRenderState(19"], c.srcBlend) << label;
    EXPECT_EQ(states["SetRenderState(206"], c.separate) << label;
    EXPECT_EQ(states["SetRenderState(171"], c.op) << label;
    EXPECT_EQ(states["SetTextureStageState(0, 1"], c.colourOp) << label;
    EXPECT_EQ(states["SetTextureStageState(0, 4"], c.alphaOp) << label;
    EXPECT_EQ(recording->Calls("SetTexture").back(), "SetTexture(0, 0)") << "unbound after";
  }
  // Untextured (flag 6) binds nothing; a count that does not match the array asserts.
  recording->ClearLog();
  ASSERT_TRUE(renderer->DrawPrimitives(nullptr, 0, list.get(), 6));
  EXPECT_TRUE(recording->Calls("SetTexture").empty());
  TRef<T3DTexture> a = renderer->CreateTexture(0, 32, 32, false);
  TBaseTexture* two[] = {a.get(), a.get(), nullptr};
  // Two textures come before the nil, but the count says one, so the call throws.
  EXPECT_ANY_THROW(renderer->DrawPrimitives(two, 1, list.get(), 1));
}

TEST_F(DXDev3DTest, PresentPacesOnTheVirtualClock) {
  uint64_t now = 100000;
  std::vector<DWORD> sleeps;
  // The clock is virtual: each sleep advances it by the time asked, so pacing is measured without
  // real waiting.
  SetClockHook([&] { return now; });
  SetSleepHook([&](DWORD ms) {
    sleeps.push_back(ms);
    now += ms;
  });
  // A refresh rate of 0 must give the same pacing as 60 Hz.
  for (UINT hz : {60u, 0u}) {
    RecordingD3D9Backend::Adapter adapter = RecordingD3D9Backend::DefaultAdapter();
    adapter.mode.RefreshRate = hz;
    recording->SetAdapter(0, adapter);
    TRef<T3DRenderer9> renderer = Renderer(device.get());
    ASSERT_TRUE(renderer);
    // The first Present runs a full second after the last, and the sleeps cleared at 250 are
    // ignored. Only the second Present, 5 ms later, is measured.
    now += 1000;
    ASSERT_TRUE(renderer->Present(nullptr, nullptr, 0));
    now += 5;
    sleeps.clear();
    ASSERT_TRUE(renderer->Present(nullptr, nullptr, 0));
    EXPECT_EQ(sleeps, std::vector<DWORD>{8}) << hz << " Hz";  // wait 11, minus 3
  }
}

TEST_F(DXDev3DTest, RendererAskedOffTheApplicationThreadIsPendingUntilServed) {
  // The engine is made on this thread before the other thread asks for a renderer.
  Engine();
  TRef<T3DRenderer> renderer;
  std::thread other([&] {
    T3DRenderSettings settings;
    renderer = Engine()->CreateRenderer(device.get(), &settings);
  });
  other.join();
  ASSERT_TRUE(renderer);
  EXPECT_EQ(renderer->State.load(), 1);
  // A pending renderer (state 1) refuses to begin a scene. Pump serves the request here, and the
  // state becomes 0.
  EXPECT_FALSE(renderer->BeginScene());
  Pump();
  EXPECT_EQ(renderer->State.load(), 0);
  EXPECT_TRUE(renderer->Clear(nullptr, 0, 0, 0, 1));
  renderer.reset();
}

TEST_F(DXDev3DTest, LossFreesTheStoreRunsEachHandlerOnceAndANewRendererDraws) {
  LogCapture log;
  TRef<T3DRenderer9> renderer = Renderer(device.get());
  ASSERT_TRUE(renderer);
  int lost = 0;
  // One counting handler is shared by the renderer, the texture and the list, so a single loss
  // adds 3.
  auto onLost = TDeviceLostHandler::From([](void* count, TRefObject*) { ++*static_cast<int*>(count); }, &lost);
  renderer->DeviceLost = onLost;
  TRef<T3DTexture> texture = renderer->CreateTexture(0, 32, 32, false);
  texture->DeviceLost = onLost;
  TRef<T3DVertexList> list = renderer->CreateVertexList(3, 1, 0);
  list->DeviceLost = onLost;
  ASSERT_NE(device->Attached<TDevStore>(), nullptr);

  D3D9LoseDevices();
  // This Clear is what finds the loss. It moves the renderer to state 2 and releases the device's
  // store.
  EXPECT_FALSE(renderer->Clear(nullptr, 0, 0, 0, 1));
  EXPECT_EQ(renderer->State.load(), 2);
  EXPECT_TRUE(log.Contains(u"T3DRenderer9: DEVICE LOST!"));
  EXPECT_EQ(lost, 3);
  EXPECT_EQ(device->Attached<TDevStore>(), nullptr);
  EXPECT_EQ(renderer->Store(), nullptr);
  EXPECT_EQ(texture->GetLevelCount(), 0);
  // A second failed Clear after the loss runs no handler again.
  EXPECT_FALSE(renderer->Clear(nullptr, 0, 0, 0, 1));
  EXPECT_EQ(lost, 3);  // once each

  EXPECT_FALSE(Engine()->CheckDevice());
  EXPECT_FALSE(Renderer(device.get()));  // no device while the loss lasts
  D3D9AllowDeviceReset();
  EXPECT_TRUE(Engine()->CheckDevice());
  TRef<T3DRenderer9> again = Renderer(device.get());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->BeginScene());
  EXPECT_TRUE(again->Clear(nullptr, 0, 0xFF000000, 0, 1));
  EXPECT_TRUE(again->EndScene());

  // Freeing the draw device frees its store alike.
  int gone = 0;
  // A fresh counter here tells this handler's single run apart from the three earlier ones.
  again->DeviceLost = TDeviceLostHandler::From([](void* count, TRefObject*) { ++*static_cast<int*>(count); }, &gone);
  device.reset();
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(again->State.load(), 2);
}

TEST_F(DXDev3DTest, ReleaseRequestWaitsABoundedTimeForTheLastReference) {
  LogCapture log;
  uint64_t now = 5000;
  SetClockHook([&] { return now; });
  SetSleepHook([&](DWORD ms) { now += ms; });
  // The second argument asks for an exclusive renderer.
  TRef<T3DRenderer9> renderer = Renderer(device.get(), true);
  ASSERT_TRUE(renderer);
  ASSERT_TRUE(renderer->Exclusive);
  IDirect3DDevice9* held = renderer->Store()->Device;
  // This extra reference keeps the device's count above zero, so the release waits until its
  // limit.
  held->AddRef();  // a reference nobody gives back in time
  // Dropping an exclusive renderer off the main thread only logs and leaves the release to Pump.
  std::thread other([&] { renderer.reset(); });
  other.join();
  EXPECT_TRUE(log.Contains(u"T3DRenderer9.Dispose: exclusive mode, not main thread"));
  const uint64_t start = now;
  // Pump serves the release. Its sleeps advance the virtual clock by at least kReleaseWaitMs
  // before it gives up and logs.
  Pump();
  EXPECT_GE(now - start, kReleaseWaitMs);
  EXPECT_TRUE(log.Contains(u"device still referenced"));
  // A count of 0 shows the test's own reference was the last one left.
  EXPECT_EQ(held->Release(), 0u);  // the request dropped its own
}

TEST_F(DXDev3DTest, ExclusiveWindowCoversTheMonitorAndIsRestored) {
  HWND framed = Window(WS_CAPTION | WS_THICKFRAME, 50, 60, 300, 200);
  TRef<TSysDeviceEx> own = Device(framed);
  TRef<T3DRenderer9> renderer = Renderer(own.get(), true);
  ASSERT_TRUE(renderer);
  EXPECT_TRUE(renderer->Exclusive);
  RECT r{};
  GetWindowRect(framed, &r);
  // While exclusive, the window takes the whole 1920 x 1080 monitor the backend reports, and it
  // loses its frame styles and becomes topmost.
  EXPECT_EQ(r, (RECT{0, 0, 1920, 1080}));
  EXPECT_EQ(GetWindowLongW(framed, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), 0);
  EXPECT_NE(GetWindowLongW(framed, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  renderer.reset();
  own.reset();
  GetWindowRect(framed, &r);
  // Releasing the renderer and device restores the window: origin (50, 60) plus size 300 x 200.
  EXPECT_EQ(r, (RECT{50, 60, 350, 260}));
  EXPECT_EQ(GetWindowLongW(framed, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), WS_CAPTION | WS_THICKFRAME);
  EXPECT_EQ(GetWindowLongW(framed, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  // Without the option the same wish gives a windowed device.
  SetExclusiveOption(false);
  TRef<TSysDeviceEx> again = Device(framed);
  renderer = Renderer(again.get(), true);
  ASSERT_TRUE(renderer);
  EXPECT_FALSE(renderer->Exclusive);
}

TEST_F(DXDev3DTest, MouseOverThePanelReachesTheInputWindowInItsCoordinates) {
  HWND input = Window(WS_POPUP, 300, 400, 50, 50);
  TRef<TSysDeviceEx> withInput = MakeRef<TSysDeviceEx>(form, input);
  // The panel gets the rectangle 20,10 to 120,90 with origin (20, 10); the rectangle is checked
  // below.
  withInput->SetBounds(TRect{20, 10, 120, 90}, TPoint{20, 10}, false);
  TRef<T3DRenderer9> renderer = Renderer(withInput.get());
  ASSERT_TRUE(renderer);
  HWND panel = renderer->Store()->Panel->Handle();
  RECT r{};
  GetWindowRect(panel, &r);
  EXPECT_EQ(r, (RECT{20, 10, 120, 90}));
  seen.clear();
  seenPoints.clear();
  // (5, 7) in the panel is (25, 17) on the screen. In the input window, whose origin is (300,
  // 400), that becomes (-275, -383).
  SendMessageW(panel, WM_LBUTTONDOWN, 0, LPARAM(5 | (7 << 16)));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(input, WM_LBUTTONDOWN));
  const LPARAM point = seenPoints.back();
  // The coordinates are packed as 16 bits each, so the int16_t casts restore their negative
  // values.
  EXPECT_EQ(int16_t(point & 0xFFFF), 20 + 5 - 300);
  EXPECT_EQ(int16_t(point >> 16), 10 + 7 - 400);
}

}  // namespace
