// The 3D screen over the recording Direct3D 9 backend: renderer life across resizes, freed
// devices and loss, texture sizes, batches and their draw flags, render-target retries; and
// the geometry of antialiased outlines and the screen-plane projection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "../../support/LogCapture.h"
#include "Dev3DApp2Fixture.h"
#include "RoViz/Win32/SysExceptions.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/user/memory_backend.h"

using namespace win;

namespace {

// Pattern source for every test texture: each texel is opaque white whatever its coordinates, so
// uploads never depend on position.
uint32_t White(int32_t, int32_t) { return 0xFFFFFFFF; }

// Each test gets a 200 by 100 popup window on the memory backend, a device for it and a screen
// over that device, with every Direct3D 9 call written to the recording log; SetUp asserts the
// screen is ready, so each test starts with a live renderer.
class Dev3DApp2Test : public Dev3DApp2Fixture {
 protected:
  void SetUp() override {
    Start(std::make_shared<MemoryWindowBackend>(), recording);
    form = Window(WS_POPUP, 0, 0, 200, 100);
    device = Device(form);
    MakeScreen(device.get());
    ASSERT_TRUE(screen->IsReady());
  }
  void TearDown() override {
    // The base teardown runs first, and only then is the test's own reference to the device
    // dropped.
    Dev3DApp2Fixture::TearDown();
    device.reset();
  }
  // Textures default to 16 by 16 and are bound to this fixture's screen, so they are uploaded
  // through its current renderer.
  TRef<TPatternTexture> Texture(int32_t w = 16, int32_t h = 16) {
    return MakeRef<TPatternTexture>(screen.get(), w, h, &White);
  }
  // The value of every texture stage 0 state (by type) when the last DrawPrimitive ran.
  std::map<int, int> Stage0AtLastDraw() {
    // The log is replayed in order: states collects every stage 0 state set so far, and each
    // DrawPrimitive snapshots it. The result is therefore the state in force at the last draw,
    // ignoring states set after it, and it is empty when no draw was logged.
    std::map<int, int> states, atDraw;
    for (const std::string& line : recording->Log()) {
      // rfind from position 0 is a prefix test: only lines that begin with the call name count.
      if (line.rfind("DrawPrimitive(", 0) == 0) atDraw = states;
      int type = 0, value = 0;
      // The format fixes the stage at 0, so calls for other stages match fewer than two fields and
      // are skipped.
      if (std::sscanf(line.c_str(), "SetTextureStageState(0, %d, %d)", &type, &value) == 2) states[type] = value;
    }
    return atDraw;
  }
  // Triangles of each DrawPrimitive.
  std::vector<int> Draws() {
    std::vector<int> out;
    for (const std::string& line : recording->Calls("DrawPrimitive")) {
      int type = 0, start = 0, count = 0;
      // Type 4 is the Direct3D 9 triangle list; draws of any other primitive type are left out of
      // the counts.
      if (std::sscanf(line.c_str(), "DrawPrimitive(%d, %d, %d)", &type, &start, &count) == 3 && type == 4)
        out.push_back(count);
    }
    return out;
  }
  // One triangle in the z = 0 plane, with the same texture coordinates for each stage and opaque
  // white corners; stages tells the buffer how many coordinate sets to write.
  void Triangle(int32_t stages) {
    const TFloatPoint tex[3] = {FloatPoint(1, 2), FloatPoint(3, 4), FloatPoint(5, 6)};
    screen->Buffer()->AddTriangle(Point3D(0, 0, 0), Point3D(10, 0, 0), Point3D(0, 10, 0), tex, tex, tex,
                                  0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, stages);
  }

  // The same recording backend is handed to Start, so tests can read and clear the log of every
  // device call the screen makes.
  std::shared_ptr<RecordingD3D9Backend> recording = std::make_shared<RecordingD3D9Backend>();
  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
};

// Each line adds at most one, even when part occurs in it more than once.
int Count(LogCapture& log, const std::u16string& part) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.find(part) != std::u16string::npos;
  return n;
}

// A window of a new size keeps its renderer and what was made on it: the back buffer takes the
// size and nobody hears of a released renderer (a lost device). A minimised window keeps the
// last size. A lost device still makes the renderer again and tells so.
TEST_F(Dev3DApp2Test, ResizeKeepsTheRendererAndResizesItsBackBufferAndALossRemakesIt) {
  // The callback gets the address of released as its context, so each renderer release
  // notification bumps this local counter.
  int32_t released = 0;
  screen->OnRendererReleased = T3DScreen::TRendererReleased::From(
      [](void* count, T3DScreen*) { ++*static_cast<int32_t*>(count); }, &released);
  TRef<TPatternTexture> texture = Texture();
  screen->BeginScene();
  screen->DrawTexture(texture.get(), Point3D(0, 0, 0), FloatPoint(0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                      FloatRect(0, 0, 16, 16));
  screen->EndScene(true);
  const TRef<T3DRenderer> first = TRef<T3DRenderer>::Share(screen->Renderer());  // no address reuse
  T3DTexture* uploaded = texture->DeviceTexture.get();
  ASSERT_TRUE(uploaded);
  // Reads the back buffer of whatever renderer is current at the call, and gives a zero size when
  // there is none.
  auto backBufferSize = [&] {
    TSize size{};
    if (TRef<T3DSurface> back = screen->Renderer()->GetBackBuffer()) back->GetSize(size);
    return size;
  };
  // Capture starts after the first frame, so the counts below cover only what happens from the
  // resize onwards.
  LogCapture log;
  device->SetBounds(TRect{0, 0, 300, 150}, TPoint{0, 0}, false);
  screen->BeginScene();
  screen->EndScene(true);
  EXPECT_EQ(screen->Renderer(), first.get());
  EXPECT_EQ(released, 0);
  EXPECT_TRUE(screen->IsReady());
  EXPECT_EQ(texture->DeviceTexture.get(), uploaded);
  EXPECT_EQ(screen->OutputRect, (TRect{0, 0, 300, 150}));
  EXPECT_EQ(backBufferSize().cx, 300);
  EXPECT_EQ(backBufferSize().cy, 150);
  screen->BeginScene();
  screen->EndScene(true);
  // Two frames ran since the resize, yet only one BeginScene rectangle line appears, carrying the
  // new size: the line follows a change of size, not every frame.
  EXPECT_EQ(Count(log, u"T3DScreen.BeginScene, R= (0, 0, 300, 150)"), 1);
  EXPECT_EQ(Count(log, u"T3DScreen.BeginScene, R= "), 1);

  // A zero-sized window leaves OutputRect at the last real size and adds no rectangle line.
  device->SetBounds(TRect{0, 0, 0, 0}, TPoint{0, 0}, false);  // minimised
  screen->BeginScene();
  screen->EndScene(true);
  EXPECT_EQ(screen->Renderer(), first.get());
  EXPECT_EQ(screen->OutputRect, (TRect{0, 0, 300, 150}));
  EXPECT_EQ(Count(log, u"T3DScreen.BeginScene, R= "), 1);

  device->SetBounds(TRect{0, 0, 300, 150}, TPoint{0, 0}, false);  // restored
  // Devices are marked lost; the first frame only discovers the loss, and the renderer can be
  // rebuilt only once resets are allowed again.
  D3D9LoseDevices();
  screen->BeginScene();  // finds the loss
  screen->EndScene(true);
  D3D9AllowDeviceReset();
  screen->BeginScene();
  screen->EndScene(true);
  EXPECT_TRUE(screen->IsReady());
  EXPECT_NE(screen->Renderer(), first.get());
  EXPECT_GE(released, 1);
  // The upload belonged to the released renderer, so the texture holds none until it is bound
  // again.
  EXPECT_FALSE(texture->DeviceTexture);  // made again on its next use
}

// Once the draw device is freed, the screen forgets both its device and its messenger, so a whole
// frame issues no draw and no Present and the texture is never uploaded.
TEST_F(Dev3DApp2Test, FreedDrawDeviceLeavesTheScreenWithoutADeviceDrawingNothing) {
  TRef<TPatternTexture> texture = Texture();
  device.reset();
  EXPECT_EQ(screen->Device(), nullptr);
  EXPECT_EQ(screen->Messenger, nullptr);
  // Clearing here limits the checks to calls made after the device is gone.
  recording->ClearLog();
  screen->BeginScene();
  EXPECT_FALSE(screen->IsReady());
  screen->DrawTexture(texture.get(), Point3D(0, 0, 0), FloatPoint(0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                      FloatRect(0, 0, 16, 16));
  screen->EndScene(true);
  EXPECT_TRUE(recording->Calls("DrawPrimitive").empty());
  EXPECT_TRUE(recording->Calls("Present").empty());
  EXPECT_FALSE(texture->DeviceTexture);
}

TEST_F(Dev3DApp2Test, ShaderRegisteredWhileLostIsMadeAtTheFirstReadyFrame) {
  LogCapture log;
  screen->BeginScene();
  screen->EndScene(true);
  D3D9LoseDevices();
  screen->BeginScene();  // finds the loss
  // A further BeginScene while reset is still refused leaves the screen not ready.
  screen->BeginScene();
  EXPECT_FALSE(screen->IsReady());
  TRef<TShader> shader = MakeRef<TShader>(screen.get(), "code", false);
  // While the screen is not ready, Make yields nothing and logs a "Can't init" line instead of
  // creating a device shader.
  EXPECT_EQ(shader->Make(), nullptr);
  EXPECT_TRUE(log.Contains(u"Can't init"));
  recording->ClearLog();
  D3D9AllowDeviceReset();
  screen->BeginScene();
  ASSERT_TRUE(screen->IsReady());
  EXPECT_TRUE(shader->DeviceShader);
  // The registered shader is created exactly once, at the first ready frame; the next frame does
  // not create it again.
  EXPECT_EQ(recording->Calls("CreatePixelShader").size(), 1u);
  screen->BeginScene();
  EXPECT_EQ(recording->Calls("CreatePixelShader").size(), 1u);
}

TEST_F(Dev3DApp2Test, TextureSizesArePowersOfTwoAndTheSameSizeKeepsTheDeviceTexture) {
  struct Case {
    int32_t side, texture;
  } cases[] = {{0, 0}, {1, 32}, {20, 32}, {32, 32}, {33, 64}, {100, 128}, {kMaxTextureSide, kMaxTextureSide},
               {kMaxTextureSide + 1, 0}, {0x7FFFFFFF, 0}};
  for (const Case& c : cases) EXPECT_EQ(TextureSideFor(c.side), c.texture) << c.side;

  TRef<TPatternTexture> texture = Texture(100, 20);
  // A 100 by 20 texture is stored as 128 by 32; the inverses turn texel positions into 0 to 1
  // coordinates.
  EXPECT_EQ(texture->TexWidth, 128);
  EXPECT_EQ(texture->TexHeight, 32);
  EXPECT_EQ(texture->InvTexWidth, 1.0 / 128);
  EXPECT_EQ(texture->InvTexHeight, 1.0 / 32);
  screen->BeginScene();
  texture->Bind();
  ASSERT_TRUE(texture->DeviceTexture);
  // The device texture is created at the rounded 128 by 32 size, not the 100 by 20 the texture was
  // asked for.
  EXPECT_EQ(recording->Calls("CreateTexture").back(), "CreateTexture(128, 32, 1, 0, 21, 1)");
  T3DTexture* made = texture->DeviceTexture.get();
  // Setting the size it already has keeps the device texture; a height of 40 rounds to 64, drops
  // the old one and leaves it to be made on the next bind.
  texture->SetSize(100, 20);
  EXPECT_EQ(texture->DeviceTexture.get(), made);
  texture->SetSize(100, 40);
  EXPECT_FALSE(texture->DeviceTexture);
  EXPECT_EQ(texture->TexHeight, 64);

  // Past the device's limit (4096 here) or any texture size: no device texture, a log line.
  LogCapture log;
  TRef<TPatternTexture> huge = Texture(5000, 10);
  huge->Bind();
  EXPECT_FALSE(huge->DeviceTexture);
  TRef<TPatternTexture> overflow = Texture(0x7FFFFFFF, 10);
  overflow->Bind();
  EXPECT_FALSE(overflow->DeviceTexture);
  // Exactly one log line per refused texture, and neither pattern is ever filled.
  EXPECT_EQ(Count(log, u"TCustomTexture:"), 2);
  EXPECT_EQ(huge->Fills + overflow->Fills, 0);
}

TEST_F(Dev3DApp2Test, FlushPicksTheDrawFlagsFromStagesModulationPremultipliedAndBlend) {
  screen->BeginScene();
  TRef<TPatternTexture> texture = Texture();
  struct Case {
    const char* name;
    int32_t stages;
    bool modulation, premultiplied, blend;
    uint32_t flags;
  } cases[] = {{"untextured", 0, false, false, false, kDrawUntextured},
               {"modulated", 1, true, false, false, kDrawModulated},
               {"premultiplied", 1, false, true, false, kDrawModulated},
               {"blend", 1, false, false, true, kDrawTextureAlpha},
               {"plain", 1, false, false, false, kDrawTexture}};
  // What each flag set leaves in stage 0 (colour op, alpha op); the untextured draw sets none.
  const std::map<uint32_t, std::pair<int, int>> ops = {
      {kDrawModulated, {D3DTOP_MODULATE, D3DTOP_MODULATE}},
      {kDrawTextureAlpha, {D3DTOP_SELECTARG1, D3DTOP_MODULATE}},
      {kDrawTexture, {D3DTOP_SELECTARG1, D3DTOP_SELECTARG1}}};
  for (const Case& c : cases) {
    TVertexBuffer* buffer = screen->Buffer();
    // The device flag carries this case's premultiplied setting into the flush.
    texture->SetDeviceFlag(c.premultiplied);
    TCustomTexture* textures[] = {texture.get()};
    buffer->BeginBatch(textures, 1, c.stages);
    buffer->BlendFlag = c.blend;
    buffer->ColourModulation = c.modulation;
    Triangle(c.stages);
    // Cleared after the triangle is added, so the log holds only the calls Flush makes.
    recording->ClearLog();
    buffer->Flush();
    // Modulation is switched off again so the next case starts without it.
    buffer->ColourModulation = 0;
    ASSERT_EQ(Draws(), std::vector<int>{1}) << c.name;
    const std::map<int, int> stage0 = Stage0AtLastDraw();
    // An untextured draw sets no stage 0 state and binds no texture.
    if (c.flags == kDrawUntextured) {
      EXPECT_TRUE(stage0.empty()) << c.name;
      EXPECT_TRUE(recording->Calls("SetTexture").empty()) << c.name;
    } else {
      EXPECT_EQ(stage0.at(int(D3DTSS_COLOROP)), ops.at(c.flags).first) << c.name;
      EXPECT_EQ(stage0.at(int(D3DTSS_ALPHAOP)), ops.at(c.flags).second) << c.name;
    }
    // After each flush the buffer is empty again: nothing pending, no stages and no texture set.
    EXPECT_EQ(buffer->Pending, 0);
    EXPECT_EQ(buffer->StageCount, 0);
    EXPECT_TRUE(buffer->TextureSet.empty());
  }
}

TEST_F(Dev3DApp2Test, FullBufferFlushesFirstForOneStageAndAssertsForTwo) {
  screen->BeginScene();
  TRef<TPatternTexture> a = Texture(), b = Texture();
  TVertexBuffer* buffer = screen->Buffer();
  // Releasing the buffer first makes BeginBatch start from a fresh list whose capacity is 1024
  // triangles.
  buffer->Release();
  TCustomTexture* one[] = {a.get()};
  buffer->BeginBatch(one, 1, 1);
  ASSERT_EQ(buffer->CapacityInUse, 1024);
  recording->ClearLog();
  // 1024 triangles fill the list exactly without drawing anything.
  for (int i = 0; i < 1024; ++i) Triangle(1);
  EXPECT_TRUE(Draws().empty());
  // The 1025th triangle first draws the full 1024, then stays pending with the batch's texture
  // still set, so the next Flush draws just that one.
  Triangle(1);
  EXPECT_EQ(Draws(), std::vector<int>{1024});
  EXPECT_EQ(buffer->Pending, 1);
  ASSERT_EQ(buffer->TextureSet.size(), 1u);
  EXPECT_EQ(buffer->TextureSet[0], a.get());
  buffer->Flush();
  EXPECT_EQ(Draws(), (std::vector<int>{1024, 1}));

  TCustomTexture* two[] = {a.get(), b.get()};
  buffer->BeginBatch(two, 2, 2);
  for (int i = 0; i < 1024; ++i) Triangle(2);
  // With two stages a full buffer is not flushed: adding the 1025th triangle raises EAbort.
  EXPECT_THROW(Triangle(2), EAbort);
  buffer->Flush();
}

TEST_F(Dev3DApp2Test, ThreeStageBatchAfterBeginSceneWritesStageTwoCoordinates) {
  screen->BeginScene();
  TVertexBuffer* buffer = screen->Buffer();
  // After BeginScene the list holds two texture coordinate sets; a three-stage batch grows it to
  // three.
  ASSERT_EQ(buffer->ListTextureSets, 2);
  TRef<TPatternTexture> a = Texture(), b = Texture(), c = Texture(64, 64);
  TCustomTexture* three[] = {a.get(), b.get(), c.get()};
  buffer->BeginBatch(three, 3, 3);
  EXPECT_EQ(buffer->ListTextureSets, 3);
  // Rows are vertices and columns stages; stage 2 uses the 64 by 64 texture c, so texels (16, 32),
  // (32, 16) and (64, 0) should become (0.25, 0.5), (0.5, 0.25) and (1, 0).
  const TFloatPoint tex[3][3] = {{FloatPoint(0, 0), FloatPoint(0, 0), FloatPoint(16, 32)},
                                 {FloatPoint(0, 0), FloatPoint(0, 0), FloatPoint(32, 16)},
                                 {FloatPoint(0, 0), FloatPoint(0, 0), FloatPoint(64, 0)}};
  buffer->AddTriangle(Point3D(0, 0, 0), Point3D(10, 0, 0), Point3D(0, 10, 0), tex[0], tex[1], tex[2],
                      0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 3);
  auto* list = dynamic_cast<T3DVertexList9*>(buffer->DeviceList.get());
  ASSERT_NE(list, nullptr);
  buffer->Flush();
  ASSERT_EQ(list->TexCoordSets, 3);
  void* data = nullptr;
  // A zero offset and size lock the whole vertex buffer.
  ASSERT_EQ(list->Buffer()->Lock(0, 0, &data, 0), D3D_OK);
  const auto* bytes = static_cast<const uint8_t*>(data);
  float uv[3][2];
  for (int v = 0; v < 3; ++v)
    std::memcpy(uv[v], bytes + v * list->Stride + list->TexCoordOffset + 2 * 8, 8);
  list->Buffer()->Unlock();
  EXPECT_EQ(uv[0][0], 0.25f);
  EXPECT_EQ(uv[0][1], 0.5f);
  EXPECT_EQ(uv[1][0], 0.5f);
  EXPECT_EQ(uv[1][1], 0.25f);
  EXPECT_EQ(uv[2][0], 1.0f);
}

// A failed render target texture makes the screen release managed textures from the top in halves
// of those still held (11 to 6, 5 to 3, 2 to 1, then 0) and retry after each release, logging
// every attempt.
TEST_F(Dev3DApp2Test, FailingRenderTargetReleasesManagedTexturesInHalves) {
  struct Case {
    int32_t failures;
    std::vector<std::u16string> lines;
    int32_t keptBelow;  // textures 0 .. keptBelow - 1 keep their device texture
    bool made;
  } cases[] = {
      {5,
       {u"Rt Create First Attempt Ok= False", u"tmpTexListcount= 12",
        u"Released Managed Texs from 11 to 6; Rt Create 1nd Attempt Ok= False",
        u"Released Managed Texs from 5 to 3; Rt Create 2nd Attempt Ok= False",
        u"Released Managed Texs from 2 to 1; Rt Create 3nd Attempt Ok= False",
        u"Released Managed Texs from 0 to 0; Rt Create 4nd Attempt Ok= False"},
       0,
       false},
      {2,
       {u"Rt Create First Attempt Ok= False", u"tmpTexListcount= 12",
        u"Released Managed Texs from 11 to 6; Rt Create 1nd Attempt Ok= False",
        u"Released Managed Texs from 5 to 3; Rt Create 2nd Attempt Ok= True"},
       3,
       true},
  };
  for (const Case& c : cases) {
    screen->BeginScene();
    std::vector<TRef<TPatternTexture>> managed;
    // Each case makes its own 12 textures; the previous case's are dropped with their vector, so
    // the count logged is 12 again.
    for (int i = 0; i < 12; ++i) {
      managed.push_back(Texture());
      managed.back()->Bind();
      ASSERT_TRUE(managed.back()->DeviceTexture);
    }
    TRef<TTargetTexture> target = MakeRef<TTargetTexture>(screen.get(), 64, 64);
    LogCapture log;
    // The next c.failures CreateTexture calls fail: with 5, the first attempt and all four retries
    // fail and every texture is released; with 2, the second retry succeeds and textures 0 to 2
    // are kept.
    recording->FailCall("CreateTexture", D3DERR_OUTOFVIDEOMEMORY, c.failures);
    EXPECT_EQ(target->CreateDeviceTexture() != nullptr, c.made);
    std::vector<std::u16string> lines;
    for (const auto& line : log.Lines())
      if (line.find(u"Rt Create") != std::u16string::npos || line.find(u"tmpTexListcount") != std::u16string::npos)
        lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bool(managed[size_t(i)]->DeviceTexture), i < c.keptBelow) << i;
    // Released textures come back on use.
    managed[11]->Bind();
    EXPECT_TRUE(managed[11]->DeviceTexture);
  }
}

TEST_F(Dev3DApp2Test, OutlinedQuadTriangleCountsAndStageCounts) {
  screen->BeginScene();
  TEdgeOutline outline;
  // The outline is built once with all four edges (15) and reused for every combination of flags.
  screen->BuildEdgeOutline(Point3D(50, 30, 0), FloatPoint(0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                           FloatRect(0, 0, 40, 20), 15, outline);
  TRef<TPatternTexture> texture = Texture();
  TCustomTexture* textures[] = {texture.get(), texture.get(), texture.get()};
  const struct {
    uint32_t flags;
    int triangles;
  } cases[] = {{0, 2}, {kEdgeLeft, 4}, {kEdgeTop, 4}, {kEdgeRight, 4}, {kEdgeBottom, 4},
               {kEdgeLeft | kEdgeTop, 12}, {kEdgeLeft | kEdgeRight, 14}, {15, 18}};
  for (int32_t stages : {0, 1, 3})
    for (const auto& c : cases) {
      recording->ClearLog();
      screen->DrawOutlinedQuad(textures, stages, outline, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, c.flags);
      EXPECT_EQ(Draws(), std::vector<int>{c.triangles}) << c.flags << " stages " << stages;
    }
  // A two-stage outlined quad is refused with EAbort.
  EXPECT_THROW(screen->DrawOutlinedQuad(textures, 2, outline, 0, 0, 0, 0, 0), EAbort);
}

// ---- geometry ---------------------------------------------------------------------------------

class Dev3DApp2GeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A screen without a device: only OutputRect is set, which is all the geometry calls here use.
    screen = MakeRef<T3DScreen>();
    screen->OutputRect = TRect{0, 0, 200, 100};
  }
  TRef<T3DScreen> screen;
};

void ExpectNear(const TPoint3D& a, const TPoint3D& b, const char* what, float tolerance = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

TEST_F(Dev3DApp2GeometryTest, UprightQuadWithTheLeftFlagWidensTheLeftEdgeOnly) {
  for (float scale : {1.0f, 2.0f}) {
    screen->CameraScaleX = screen->CameraScaleY = scale;
    TEdgeOutline o;
    screen->BuildEdgeOutline(Point3D(50, 30, 0), FloatPoint(0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                             FloatRect(0, 0, 40, 20), kEdgeLeft, o);
    // Points 5 and 10 are the rectangle's own corners, at its origin and at origin plus (40, 20).
    ExpectNear(o.Points[5], Point3D(50, 30, 0), "5");
    ExpectNear(o.Points[10], Point3D(90, 50, 0), "10");
    // One unit of camera space: scale pixels.
    ExpectNear(o.Points[4], Point3D(50 - scale, 30, 0), "4");
    ExpectNear(o.Points[8], Point3D(50 - scale, 50, 0), "8");
    ExpectNear(o.Points[0], o.Points[4], "0");
    ExpectNear(o.Points[12], o.Points[8], "12");
    // Points on unflagged sides coincide with the inner corners, so only the left side is widened.
    const int nearest[][2] = {{1, 5}, {2, 6}, {3, 6}, {7, 6}, {11, 10}, {13, 9}, {14, 10}, {15, 10}};
    for (const auto& n : nearest) ExpectNear(o.Points[n[0]], o.Points[n[1]], std::to_string(n[0]).c_str());
    // The outer point's texture position moves left by as many texels as pixels, since the quad is
    // upright with unit axes.
    EXPECT_NEAR(o.TexPos[4].x, -scale, 1e-3f);
    EXPECT_NEAR(o.TexPos[4].y, 0, 1e-3f);
    EXPECT_EQ(o.TexPos[10].x, 40);
    EXPECT_EQ(o.TexPos[10].y, 20);
  }
}

TEST_F(Dev3DApp2GeometryTest, EdgeOnQuadHasNoRing) {
  // The plane x = 100 holds the eye (100, 50, -100): every corner projects onto one line.
  TEdgeOutline o;
  screen->BuildEdgeOutline(Point3D(100, 20, 10), FloatPoint(0, 0), Vector3(0, 0, 1), Vector3(0, 1, 0),
                           FloatRect(0, 0, 30, 40), 15, o);
  // All twelve outer points fall onto the four inner corners (5, 6, 9 and 10), so no edge is
  // widened.
  const int nearest[][2] = {{0, 5}, {1, 5}, {4, 5},  {2, 6},   {3, 6},   {7, 6},
                            {8, 9}, {12, 9}, {13, 9}, {11, 10}, {14, 10}, {15, 10}};
  for (const auto& n : nearest) ExpectNear(o.Points[n[0]], o.Points[n[1]], std::to_string(n[0]).c_str());
}

TEST_F(Dev3DApp2GeometryTest, RotatedQuadMovesDiagonalEdgesByUpToOneUnit) {
  const float s = std::sqrt(0.5f);
  TEdgeOutline o;
  screen->BuildEdgeOutline(Point3D(100, 20, 0), FloatPoint(0, 0), Vector3(s, s, 0), Vector3(-s, s, 0),
                           FloatRect(0, 0, 30, 30), 15, o);
  const struct {
    int point, corner;
    float dx, dy;
  } cases[] = {{4, 5, -1, -1}, {1, 5, 1, -1}, {7, 6, 1, 1}, {13, 9, -1, 1}, {14, 10, -1, 1}, {11, 10, 1, 1}};
  for (const auto& c : cases) {
    const TPoint3D& corner = o.Points[c.corner];
    ExpectNear(o.Points[c.point], Point3D(corner.x + c.dx, corner.y + c.dy, 0), std::to_string(c.point).c_str());
  }
  // Outer texture positions lie just outside the rectangle, by 1 / cos 45 degrees.
  EXPECT_NEAR(o.TexPos[4].x, -std::sqrt(2.0f), 1e-3f);
  EXPECT_NEAR(o.TexPos[4].y, 0, 1e-3f);
  EXPECT_NEAR(o.TexPos[1].y, -std::sqrt(2.0f), 1e-3f);
}

TEST_F(Dev3DApp2GeometryTest, ProjectionRoundTripsAndTheSmallDivisor) {
  const TPoint3D camera = Point3D(100, 50, -100);
  const TPoint3D origin = Point3D(30, 20, 40);
  const TVector3 e1 = Vector3(1, 0, 0.5f), e2 = Vector3(0, 1, -0.25f);
  // Each point lies in the plane through origin spanned by e1 and e2, so unprojecting its screen
  // position must give the point back.
  for (float u : {-20.0f, 0.0f, 35.5f})
    for (float v : {-10.0f, 12.0f}) {
      const TPoint3D p = Point3D(origin.x + u * e1.x + v * e2.x, origin.y + u * e1.y + v * e2.y,
                                 origin.z + u * e1.z + v * e2.z);
      const TPoint3D s = T3DScreen::ProjectToScreenPlane(p, camera);
      EXPECT_EQ(s.z, 0);
      ExpectNear(T3DScreen::UnprojectToObjectPlane(FloatPoint(s.x, s.y), camera, origin, e1, e2), p, "round trip");
    }
  // A point at the camera's depth divides by 1e-6, and so does one within 1e-6 of it.
  const struct {
    TPoint3D point;
    float x;
  } cases[] = {{Point3D(101, 50, -100), 101.0f + 1.0f * -100 / 1e-6f},
               {Point3D(100, 50, -100.0000005f), 100.0f},
               {Point3D(150, 50, 0), 150.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(T3DScreen::ProjectToScreenPlane(c.point, camera).x, c.x);
  const TPoint3D deep = T3DScreen::ProjectToScreenPlane(Point3D(200, 50, 100), camera);
  // Traced through the same form: 200 + 100 · 100 / (−100 − 100) = 150.
  EXPECT_FLOAT_EQ(deep.x, 150);  // halfway towards the eye's x at twice the distance
  // Unlike the clamped cases above, a camera at depth 0 makes projection raise EAbort.
  EXPECT_THROW(T3DScreen::ProjectToScreenPlane(Point3D(0, 0, 0), Point3D(1, 1, 0)), EAbort);
  // The edges give the normal (1, 0, 0) × (0, 1, 0) = (0, 0, 1); against (0, 0, −1) its dot
  // product is −1 and the triangle is back-facing, against (0, 0, 1) it is +1 and it is not.
  EXPECT_TRUE(T3DScreen::IsBackFacing(Point3D(0, 0, 0), Point3D(1, 0, 0), Point3D(0, 1, 0), Vector3(0, 0, -1)));
  EXPECT_FALSE(T3DScreen::IsBackFacing(Point3D(0, 0, 0), Point3D(1, 0, 0), Point3D(0, 1, 0), Vector3(0, 0, 1)));
}

}  // namespace
