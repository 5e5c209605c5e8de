// Picture tiling and the box antialiaser over the recording Direct3D 9 backend.
#include "KavLib2/3DEngine/Dev3DExt2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "KavLib2/TileBitmap.h"
#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/user/memory_backend.h"
#include "support/LogCapture.h"

using namespace win;

namespace {

// Starts the app on a memory window backend with the recording Direct3D 9 backend. It then makes a
// 200 x 100 popup, a device, a screen with a scene begun, and a texture manager. Tests check
// results through the calls the backend records.
class Tiling : public Dev3DApp2Fixture {
 protected:
  // Bitmap units and the load callback mode are set before Start. The scene must be begun and the
  // screen ready before the manager is made from it.
  void SetUp() override {
    InitBitmapUnits();
    SetLoadCallbackMode(kLoadModeRun);
    Start(std::make_shared<MemoryWindowBackend>(), recording);
    form = Window(WS_POPUP, 0, 0, 200, 100);
    device = Device(form);
    MakeScreen(device.get());
    screen->BeginScene();
    ASSERT_TRUE(screen->IsReady());
    manager = MakeRef<TTextureManager6>(screen.get());
  }
  // The manager, made from the screen, is released before the fixture's own teardown, and the
  // device reference goes last.
  void TearDown() override {
    manager.reset();
    Dev3DApp2Fixture::TearDown();
    device.reset();
  }
  // A picture whose pixel (x, y) is (x mod 256, y mod 256, x div 256, 255).
  static TRef<TSysBitmap> Picture(int32_t w, int32_t h) {
    return PatternBitmap(w, h, PixelFormatA8R8G8B8(), [](int x, int y, int c) {
      // Column 600, row 7 gives channels 88, 7, 2, 255, so every pixel of a picture up to 65536
      // wide is distinct across columns.
      return c == 0 ? x & 255 : c == 1 ? y & 255 : c == 2 ? x >> 8 : 255;
    });
  }
  TRef<TMultiTexture6> Multi(TBitmap* picture, bool tiled = false, int32_t cols = 1, int32_t rows = 1) {
    TRef<TMultiTexture6> m = manager->CreateMultiTexture();
    // The source rectangle always covers the whole picture. cols and rows are passed along with
    // the tiled flag.
    m->SetSource(picture, tiled, cols, rows, TRect{0, 0, picture->Width, picture->Height});
    return m;
  }
  // Triangles of each DrawPrimitive.
  std::vector<int> Draws() {
    std::vector<int> out;
    for (const std::string& line : recording->Calls("DrawPrimitive")) {
      int type = 0, start = 0, count = 0;
      // Lines that do not parse into all three fields are skipped, so only well-formed draws are
      // counted.
      if (std::sscanf(line.c_str(), "DrawPrimitive(%d, %d, %d)", &type, &start, &count) == 3) out.push_back(count);
    }
    return out;
  }
  // Pixel (x, y) of the tile's device texture.
  static uint32_t TexturePixel(TTextureTile* tile, int32_t x, int32_t y) {
    // Level 0 is locked and row y is found by the pitch in bytes. Column x is then read as a
    // 32-bit pixel, so the texture is taken to be 32 bits per pixel.
    TRef<T3DSurface> level = tile->DeviceTexture->GetSurface(0);
    int32_t pitch = 0;
    auto* bits = static_cast<uint8_t*>(level->Lock(pitch));
    const uint32_t value = reinterpret_cast<const uint32_t*>(bits + y * pitch)[x];
    level->Unlock();
    return value;
  }

  // Created with the fixture so that SetUp can hand it to Start.
  std::shared_ptr<RecordingD3D9Backend> recording = std::make_shared<RecordingD3D9Backend>();
  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<TTextureManager6> manager;
};

struct TileCase {
  int x, y, w, h;  // origin and used size
};

TEST_F(Tiling, TileChoiceAndLayout) {
  // Each tile carries a one-pixel border: origin −1 and used size inner + 2. For 1000 wide, the
  // first tile's inner 510 starts at 0, the next starts at 510 − 1 = 509, and its inner 490 gives
  // 492. For 2000, three inners of 510 leave 470, so the last tile sits at 1529 and is 472 wide,
  // in a 4 x 4 grid of 16.
  struct Case {
    int w, h;
    std::vector<TileCase> first;  // the first tiles in layout order
    size_t count;
  } cases[] = {
      {1000, 300, {{-1, -1, 512, 302}, {509, -1, 492, 302}}, 2},  // inner 510 + 490
      {1, 1, {{-1, -1, 3, 3}}, 1},
      {2000, 2000, {{-1, -1, 512, 512}, {509, -1, 512, 512}, {1019, -1, 512, 512}, {1529, -1, 472, 512}}, 16},
  };
  for (const Case& c : cases) {
    TRef<TSysBitmap> picture = Picture(c.w, c.h);
    TRef<TMultiTexture6> m = Multi(picture.get());
    m->Prepare();
    ASSERT_EQ(m->Tiles.size(), c.count) << c.w;
    for (size_t i = 0; i < c.first.size(); ++i) {
      const TTextureTile* t = m->Tiles[i].get();
      EXPECT_EQ(t->Origin.x, c.first[i].x) << c.w << " tile " << i;
      EXPECT_EQ(t->Origin.y, c.first[i].y) << c.w << " tile " << i;
      EXPECT_EQ(t->Used.cx, c.first[i].w) << c.w << " tile " << i;
      EXPECT_EQ(t->Used.cy, c.first[i].h) << c.w << " tile " << i;
      // After Prepare every tile is ordinary and already uploaded.
      EXPECT_EQ(t->Kind, kTextureKindOrdinary);
      EXPECT_FALSE(t->NeedsUpload);
    }
  }
}

TEST_F(Tiling, AManagerThatCannotMakeATileIsDropped) {
  TRef<TSysBitmap> picture = Picture(1000, 300);
  TRef<TMultiTexture6> m = Multi(picture.get());
  // Only the first CreateTexture fails, so the fallback size is then created normally.
  recording->FailCall("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);  // the first 512 x 512 tile
  m->Prepare();
  // The manager whose texture could not be made is removed from the list.
  EXPECT_EQ(manager->Managers.size(), 8u);
  ASSERT_FALSE(m->Tiles.empty());
  EXPECT_EQ(m->Tiles[0]->Used.cx, 512);
  EXPECT_EQ(m->Tiles[0]->Used.cy, 256);  // 512 x 256 serves next
  int64_t area = 0;
  // Inner areas, each used size minus the border, must still add up to the picture exactly once
  // after the fallback.
  for (const auto& t : m->Tiles) area += int64_t(t->Used.cx - 2) * (t->Used.cy - 2);
  EXPECT_EQ(area, 1000 * 300);
}

TEST_F(Tiling, TileContentRepeatsThePictureEdge) {
  TRef<TSysBitmap> picture = Picture(1000, 300);
  TRef<TMultiTexture6> m = Multi(picture.get());
  m->Prepare();
  // Texel (tx, ty) of this tile shows picture pixel (509 + tx, ty − 1), clamped to the picture.
  // (490, 5) is (999, 4), (491, 5) is column 1000 clamped to 999, and (7, 301) is row 300 clamped
  // to 299.
  TTextureTile* right = m->Tiles[1].get();  // origin (509, -1), 492 x 302
  EXPECT_EQ(TexturePixel(right, 0, 5), picture->Row32(4)[509]);
  EXPECT_EQ(TexturePixel(right, 490, 5), picture->Row32(4)[999]);  // the last column
  EXPECT_EQ(TexturePixel(right, 491, 5), picture->Row32(4)[999]);  // past the edge: repeated
  EXPECT_EQ(TexturePixel(right, 491, 0), picture->Row32(0)[999]);  // the corner
  EXPECT_EQ(TexturePixel(right, 7, 301), picture->Row32(299)[516]);  // below the bottom: repeated
}

TEST_F(Tiling, EdgePathOnlyForThePictureEdgesAndNeverWithPointFiltering) {
  TRef<TSysBitmap> picture = Picture(1000, 1000);
  TRef<TMultiTexture6> m = Multi(picture.get());
  m->EdgeAntialias = 1;
  const TPoint3D origin{0, 0, 0};
  const TVector3 x{0.1f, 0, 0}, y{0, 0.1f, 0};
  recording->ClearLog();
  // 1000 x 1000 is laid out as 2 x 2 tiles, so a full draw with edge antialiasing makes four
  // draws, each with more than one quad.
  m->Draw(origin, {0, 0}, {0, 0, 1000, 1000}, x, y);
  // Each tile has two picture edges: 2 x 2 cells and the centre, as two triangles each and
  // three cells more.
  std::vector<int> draws = Draws();
  ASSERT_EQ(draws.size(), 4u);
  for (int count : draws) EXPECT_GT(count, 2);
  // Point filtering turns the edge path off, leaving one quad, two triangles, per tile.
  m->PointFilter = 1;
  recording->ClearLog();
  m->Draw(origin, {0, 0}, {0, 0, 1000, 1000}, x, y);
  EXPECT_EQ(Draws(), (std::vector<int>{2, 2, 2, 2}));
  // A draw inside one tile draws that tile alone.
  recording->ClearLog();
  m->Draw(origin, {0, 0}, {10, 10, 100, 100}, x, y);
  EXPECT_EQ(Draws().size(), 1u);
}

TEST_F(Tiling, FreeingAMultiTextureMidListKeepsTheOthersIndices) {
  TRef<TSysBitmap> picture = Picture(64, 64);
  TRef<TMultiTexture6> a = Multi(picture.get()), b = Multi(picture.get()), c = Multi(picture.get()),
                       d = Multi(picture.get());
  // Freeing b from the middle must leave a, c and d each findable at its own Index.
  b.reset();
  ASSERT_EQ(manager->MultiTextures.size(), 3u);
  for (TMultiTexture6* m : {a.get(), c.get(), d.get()})
    EXPECT_EQ(manager->MultiTextures[size_t(m->Index)], m);
  a.reset();
  for (TMultiTexture6* m : {c.get(), d.get()}) EXPECT_EQ(manager->MultiTextures[size_t(m->Index)], m);
}

TEST_F(Tiling, GivenBackTilesAreReusedAndFilledAgain) {
  TRef<TSysBitmap> picture = Picture(100, 100);
  TRef<TMultiTexture6> m = Multi(picture.get());
  m->Prepare();
  ASSERT_EQ(m->Tiles.size(), 1u);
  TTextureTile* tile = m->Tiles[0].get();
  TRef<TSysBitmap> other = Picture(90, 90);
  other->FillRect(TRect{0, 0, 90, 90}, 0xFF00FF00u);
  // Setting a new source gives the tiles back, marked to be uploaded again.
  m->SetSource(other.get(), false, 1, 1, TRect{0, 0, 90, 90});
  EXPECT_TRUE(m->Tiles.empty());
  EXPECT_TRUE(tile->NeedsUpload);
  m->Prepare();
  ASSERT_EQ(m->Tiles.size(), 1u);
  // 90 + 2 needs the same tile size as 100 + 2, so the given-back tile is taken again.
  EXPECT_EQ(m->Tiles[0].get(), tile);  // 128 x 128 again, from the free list
  // Texel (1, 1) lies inside the border, on picture pixel (0, 0), which is now green.
  EXPECT_EQ(TexturePixel(tile, 1, 1), 0xFF00FF00u);
}

TEST_F(Tiling, BadCellGridsDrawUntiled) {
  TRef<TSysBitmap> picture = Picture(500, 40);
  struct Case {
    int cols, rows;
    bool tiled;
    int width;
  } cases[] = {{0, 1, false, 500}, {600, 1, false, 500}, {1, 1, false, 500}, {5, 1, true, 510}, {5, 2, true, 510}};
  for (const Case& c : cases) {
    TRef<TMultiTexture6> m = Multi(picture.get(), true, c.cols, c.rows);
    EXPECT_EQ(dynamic_cast<TTileBitmap*>(m->TileSource.get()) != nullptr, c.tiled) << c.cols;
    EXPECT_EQ(m->TileSource->Width, c.width) << c.cols;
    recording->ClearLog();
    m->Draw({0, 0, 0}, {0, 0}, {0, 0, 100, 20}, {1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(Draws().size(), 1u) << c.cols;
  }
}

TEST_F(Tiling, ManagerFreedWithMultiTexturesAliveDetachesThem) {
  LogCapture log;
  TRef<TSysBitmap> picture = Picture(300, 300);
  TRef<TMultiTexture6> m = Multi(picture.get());
  m->Prepare();
  // Freeing the manager while m lives logs the count and detaches m. m keeps no tiles and then
  // draws nothing.
  manager.reset();
  EXPECT_TRUE(log.Contains(u"Error: Multi Textures Count = 1"));
  EXPECT_EQ(m->Manager, nullptr);
  EXPECT_TRUE(m->Tiles.empty());
  recording->ClearLog();
  m->Draw({0, 0, 0}, {0, 0}, {0, 0, 300, 300}, {1, 0, 0}, {0, 1, 0});
  EXPECT_TRUE(Draws().empty());
}

// The pause after a tile's first bind lets a running show's frames in between two tiles; while
// the show stands (the loading mode that never yields) the show waits for those very tiles.
TEST_F(Tiling, FirstBindAfterAFillPreloadsAndPausesOnlyWhileTheShowRuns) {
  // In run mode no pause comes. In both yielding modes each of the two tiles' first binds is
  // followed by a 1 ms sleep.
  const struct {
    const char* name;
    uint8_t mode;
    std::vector<DWORD> pauses;
  } cases[] = {
      {"standing", kLoadModeRun, {}},
      {"running", kLoadModeYieldMore, {1, 1}},
      {"yielding", kLoadModeYield, {1, 1}},
  };
  TRef<TSysBitmap> picture = Picture(600, 100);
  // A still clock: the loading callback's own yields (due after some milliseconds) never come.
  SetClockHook([] { return uint64_t{1000}; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLoadCallbackMode(c.mode);
    std::vector<DWORD> sleeps;
    SetSleepHook([&](DWORD ms) { sleeps.push_back(ms); });
    TRef<TMultiTexture6> m = Multi(picture.get());
    recording->ClearLog();
    // 600 wide needs two tiles, each filled and sent one PreLoad.
    m->Preload();
    ASSERT_EQ(m->Tiles.size(), 2u);
    EXPECT_EQ(recording->Calls("PreLoad").size(), 2u);
    EXPECT_EQ(sleeps, c.pauses);
    m->Preload();  // primed: nothing more
    EXPECT_EQ(recording->Calls("PreLoad").size(), 2u);
    // Given back and filled again: primed anew.
    m->SetSource(picture.get(), false, 1, 1, TRect{0, 0, 600, 100});
    m->Preload();
    EXPECT_EQ(recording->Calls("PreLoad").size(), 4u);
    // The hooks and mode are restored so that the next case and later tests start clean.
    SetSleepHook(nullptr);
    SetLoadCallbackMode(kLoadModeRun);
  }
  SetClockHook(nullptr);
}

TEST_F(Tiling, TintedAndTwoStageTilesDrawAsOneQuadEach) {
  TRef<TSysBitmap> picture = Picture(100, 100);
  TRef<TMultiTexture6> m = Multi(picture.get());
  m->Opacity = 128;
  m->Tint = 1;
  m->TintColour[0] = 0x30, m->TintColour[1] = 0x20, m->TintColour[2] = 0x10;  // blue, green, red
  m->Prepare();
  TTextureTile* tile = m->Tiles[0].get();
  recording->ClearLog();
  m->Draw({0, 0, 0}, {0, 0}, {0, 0, 100, 100}, {1, 0, 0}, {0, 1, 0});
  // Tint and half opacity still draw the one tile as a single quad.
  EXPECT_EQ(Draws(), std::vector<int>{2});
  // One tile is a uniform grid, but the recording device has no tile arrays (and logs no ask).
  EXPECT_FALSE(m->DrewAsOneQuad);
  EXPECT_TRUE(recording->Calls("CreateTileArray").empty());
  // The multi-texture's opacity is copied onto the tile.
  EXPECT_EQ(tile->Opacity, 128);
  EXPECT_EQ(screen->Buffer()->ColourModulation, 0);  // cleared after the draw
  TRef<TPatternTexture> second = MakeRef<TPatternTexture>(screen.get(), 16, 16, [](int32_t, int32_t) { return 0xFFFFFFFFu; });
  // It is set from second.get(). Point filtering keeps the draw off the edge path, so the second
  // texture takes part.
  m->SecondTexture = second.get();
  m->EdgeAntialias = 1;
  m->PointFilter = 1;  // the edge path does not take a second texture
  recording->ClearLog();
  m->Draw({0, 0, 0}, {0, 0}, {0, 0, 100, 100}, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(Draws(), std::vector<int>{2});
  const std::vector<std::string> binds = recording->Calls("SetTexture");
  EXPECT_NE(std::find(binds.begin(), binds.end(), "SetTexture(1, 1)"), binds.end());  // stage 1 bound
  // second is declared after m and is destroyed first, so the pointer is cleared before that.
  m->SecondTexture = nullptr;
}

TEST_F(Tiling, BoxAntialiaserTextureIsOpaqueWhite) {
  TRef<TBoxAntialiaser> box = MakeRef<TBoxAntialiaser>(screen.get());
  recording->ClearLog();
  box->Draw({10, 10, 0}, {50, 0, 0}, {0, 30, 0}, kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom, 0xFFFF0000u,
            0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u);
  // With all four edges marked, the box takes 18 triangles.
  EXPECT_EQ(Draws(), std::vector<int>{18});
  ASSERT_TRUE(box->Texture->DeviceTexture);
  TRef<T3DSurface> level = box->Texture->DeviceTexture->GetSurface(0);
  int32_t pitch = 0;
  auto* bits = static_cast<uint8_t*>(level->Lock(pitch));
  EXPECT_EQ(reinterpret_cast<uint32_t*>(bits)[0], 0xFFFFFFFFu);
  // Both the first texel and texel (255, 255) are opaque white, so the level has at least 256 rows
  // and columns.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(bits + 255 * pitch)[255], 0xFFFFFFFFu);
  level->Unlock();
}

}  // namespace
