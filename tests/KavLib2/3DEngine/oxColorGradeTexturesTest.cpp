// Colour-grade textures over the recording Direct3D 9 backend, read back from the device.
#include "KavLib2/3DEngine/oxColorGradeTextures.h"

#include <gtest/gtest.h>

#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/user/memory_backend.h"

using namespace win;

namespace {

// Inverts red, green and blue.
class InvertFilter : public TObjectFilter {
 public:
  bool Prepare() override { return true; }
  void Apply(const TFilterPixels& pixels, int32_t width, int32_t height) override {
    ++Calls;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) pixels.Row(y)[x * 4 + c] = uint8_t(255 - pixels.Row(y)[x * 4 + c]);
  }
  int Calls = 0;
};

class GradeTextures : public Dev3DApp2Fixture {
 protected:
  void SetUp() override {
    InitBitmaps();
    InitSysBitmap();
    Start(std::make_shared<MemoryWindowBackend>(), recording);
    form = Window(WS_POPUP, 0, 0, 200, 100);
    device = Device(form);
    MakeScreen(device.get());
    screen->BeginScene();
    ASSERT_TRUE(screen->IsReady());
  }
  void TearDown() override {
    DoneColorCubes();
    Dev3DApp2Fixture::TearDown();
    device.reset();
  }
  // The strip's 16 rows as ARGB values.
  static std::vector<std::vector<uint32_t>> Strip(TCustomColorGradeTexture* t) {
    // Makes the device texture and copies 256 cells from each of the 16 rows of level 0, stepping
    // by the locked pitch (in bytes), so padding at the end of a row is skipped; the level is
    // unlocked before the rows are answered.
    auto* texture = static_cast<T3DTexture*>(t->CreateDeviceTexture());
    EXPECT_TRUE(texture);
    std::vector<std::vector<uint32_t>> rows;
    if (!texture) return rows;
    TRef<T3DSurface> level = texture->GetSurface(0);
    int32_t pitch = 0;
    auto* bits = static_cast<uint8_t*>(level->Lock(pitch));
    for (int y = 0; y < 16; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(bits + y * pitch);
      rows.emplace_back(row, row + 256);
    }
    level->Unlock();
    return rows;
  }
  // The volume's cells, 1024 rows of 32, slice after slice.
  static std::vector<uint32_t> Volume(TCustomColorGradeTexture* t) {
    // Each slice starts slicePitch bytes after the last and each row rowPitch bytes after the
    // last; 32 slices of 32 rows give 32768 cells, in the same order as the identity table's 1024
    // rows of 32.
    auto* texture = static_cast<TVolumeTexture*>(t->CreateDeviceTexture());
    EXPECT_TRUE(texture);
    std::vector<uint32_t> cells;
    if (!texture) return cells;
    int32_t rowPitch = 0, slicePitch = 0;
    auto* bits = static_cast<uint8_t*>(texture->Lock(rowPitch, slicePitch));
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(bits + z * slicePitch + y * rowPitch);
        cells.insert(cells.end(), row, row + 32);
      }
    texture->Unlock();
    return cells;
  }
  // The identity colour table as one run of cells, for comparing against Volume.
  static std::vector<uint32_t> IdentityCells() {
    std::vector<uint32_t> cells;
    TSysBitmap* identity = GetIdentityLUTBitmap();
    for (int y = 0; y < 1024; ++y) cells.insert(cells.end(), identity->Row32(y), identity->Row32(y) + 32);
    return cells;
  }

  std::shared_ptr<RecordingD3D9Backend> recording = std::make_shared<RecordingD3D9Backend>();
  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
};

// Multiplying by 0x010101 puts x in red, green and blue: Grey(0x40) is 0xFF404040; x must stay
// within 0..255.
uint32_t Grey(uint32_t x) { return 0xFF000000u | x * 0x010101u; }

TEST_F(GradeTextures, IdentityStripAndVolume) {
  TRef<TCustomColorGradeTexture> strip = MakeRef<TCustomColorGradeTexture>(screen.get(), false);
  const auto rows = Strip(strip.get());
  ASSERT_EQ(rows.size(), 16u);
  for (int y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 256; ++x) ASSERT_EQ(rows[y][x], Grey(x)) << x << "," << y;

  TRef<TCustomColorGradeTexture> volume = MakeRef<TCustomColorGradeTexture>(screen.get(), true);
  EXPECT_EQ(Volume(volume.get()), IdentityCells());
}

// The strip takes the grade only in its first row; rows 1..15 stay the grey ramp of the identity
// table.
TEST_F(GradeTextures, AGradeChangesRowZeroOfTheStripAndEverySliceOfTheVolume) {
  TRef<InvertFilter> invert = MakeRef<InvertFilter>();
  TRef<TCustomColorGradeTexture> strip = MakeRef<TCustomColorGradeTexture>(screen.get(), false);
  strip->SetGrade(invert.get());
  EXPECT_TRUE(strip->DeviceTexture);  // made again at once
  const auto rows = Strip(strip.get());
  ASSERT_EQ(rows.size(), 16u);
  for (uint32_t x = 0; x < 256; ++x) {
    ASSERT_EQ(rows[0][x], Grey(255 - x)) << x;
    for (int y = 1; y < 16; ++y) ASSERT_EQ(rows[y][x], Grey(x)) << x << "," << y;
  }

  TRef<TCustomColorGradeTexture> volume = MakeRef<TCustomColorGradeTexture>(screen.get(), true);
  // Reset because the strip's grade above already counted its own calls.
  invert->Calls = 0;
  volume->SetGrade(invert.get());
  EXPECT_EQ(invert->Calls, 32);  // slice by slice
  std::vector<uint32_t> expected = IdentityCells();
  // The filter inverts the three colour bytes and keeps alpha, so each expected cell is the
  // identity cell with its low 24 bits flipped.
  for (uint32_t& cell : expected) cell ^= 0x00FFFFFFu;
  EXPECT_EQ(Volume(volume.get()), expected);
}

TEST_F(GradeTextures, SourceTableIsCopiedAndAnOwnedSourceIsFreed) {
  // A single colour over the whole table, so any cell read back must show it.
  TRef<TSysBitmap> table = CreateSysBitmap(256, 16, PixelFormatA8R8G8B8());
  table->FillRect(TRect{0, 0, 256, 16}, 0xFF102030u);
  table->_AddRef();  // the texture's
  TRef<TCustomColorGradeTexture> strip = MakeRef<TCustomColorGradeTexture>(screen.get(), false);
  strip->SetLUTSource(table.get(), true);
  EXPECT_EQ(Strip(strip.get())[3][7], 0xFF102030u);
  // Two references while the texture holds the owned table (the test's and the one handed over);
  // dropping the source releases the handed one and leaves only the test's.
  EXPECT_EQ(table->RefCount(), 2);
  strip->SetLUTSource(nullptr, false);
  EXPECT_EQ(table->RefCount(), 1);
}

TEST_F(GradeTextures, DeviceLossDropsTheTableAndTheNextUseMakesItAgain) {
  TRef<TCustomColorGradeTexture> volume = MakeRef<TCustomColorGradeTexture>(screen.get(), true);
  ASSERT_TRUE(volume->CreateDeviceTexture());
  // The scene is ended before the devices are lost; the next BeginScene drops the device texture.
  screen->EndScene(true);
  D3D9LoseDevices();
  screen->BeginScene();
  EXPECT_FALSE(volume->DeviceTexture);
  // While lost, making the texture answers null; after a reset is allowed the next BeginScene lets
  // Volume make it again with identity cells.
  EXPECT_EQ(volume->CreateDeviceTexture(), nullptr);  // not while lost
  D3D9AllowDeviceReset();
  screen->BeginScene();
  EXPECT_EQ(Volume(volume.get()), IdentityCells());
}

}  // namespace
