// The per-image texture store over the recording Direct3D 9 backend.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KavLib2/3DEngine/Dev3DExt2.h"
#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "platform/d3d9/d3d9_recording.h"
#include "platform/user/memory_backend.h"

using namespace win;

namespace {

// Each test gets a fresh recording Direct3D 9 backend, a 200 x 100 popup window, a device and
// screen on it with a scene begun, and a texture manager over that screen.
class TextureStore : public Dev3DApp2Fixture {
 protected:
  // The order matters: the window needs the started backends, the device needs the window, the
  // screen needs the device, and the manager is built last over the ready screen.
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
  void TearDown() override {
    {
      // The manager is dropped while holding TextureLock, the same lock every test takes around
      // StoreTexture.
      std::lock_guard<std::recursive_mutex> guard(TextureLock());
      manager.reset();
    }
    // The fixture is torn down before the device reference is released.
    Dev3DApp2Fixture::TearDown();
    device.reset();
  }
  // A store over its own 64 x 32 picture.
  static TRef<TBitmapStore> Store() {
    // Alpha (channel 3) is always 255; the other channels are (x + y + c) & 255, so pixel (10, 20)
    // has channel 1 equal to 31.
    TRef<TSysBitmap> picture =
        PatternBitmap(64, 32, PixelFormatA8R8G8B8(), [](int x, int y, int c) { return c == 3 ? 255 : (x + y + c) & 255; });
    return MakeRef<TWrapperBitmapStore>(u"picture", nullptr, nullptr, true, picture.detach());
  }

  // Built with the fixture so that SetUp can hand it to Start.
  std::shared_ptr<RecordingD3D9Backend> recording = std::make_shared<RecordingD3D9Backend>();
  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<TTextureManager6> manager;
};

TEST_F(TextureStore, ReuseByKeyAndRelease) {
  TRef<TBitmapStore> store = Store();
  std::lock_guard<std::recursive_mutex> guard(TextureLock());
  // A picture has no texture store until its first draw.
  EXPECT_EQ(FindTextureStore(store.get(), false), nullptr);

  TImageDrawRecord record;
  TMultiTexture6* first = StoreTexture(store.get(), record, manager.get());
  ASSERT_NE(first, nullptr);
  // Opacity is not part of the texture key, so a record differing only in opacity reuses the first
  // texture.
  TImageDrawRecord equal = record;
  equal.Opacity = 30.0f;
  EXPECT_EQ(StoreTexture(store.get(), equal, manager.get()), first);

  // Nearest filtering changes the key, so it builds a second texture, this one point-filtered.
  TImageDrawRecord nearest = record;
  nearest.Filtering = kFilterNearest;
  TMultiTexture6* second = StoreTexture(store.get(), nearest, manager.get());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->PointFilter, 1);
  EXPECT_EQ(first->PointFilter, 0);

  TTextureStore2* textures = FindTextureStore(store.get(), false);
  ASSERT_NE(textures, nullptr);
  EXPECT_EQ(textures->Count(), 2);
  // This is the nearest-filtered texture's key: False for bilinear filtering, False for not
  // antialiased.
  EXPECT_NE(textures->Find(u"MultiTexID: 0:1:1:False:False"), nullptr);
  EXPECT_EQ(manager->MultiTextures.size(), 2u);
  // The source rectangle spans the whole 64 x 32 picture.
  EXPECT_EQ(first->SourceRect.right, 64);
  EXPECT_EQ(first->SourceRect.bottom, 32);

  // Releasing drops the picture's store and takes both textures out of the manager's list.
  ReleaseTextureStores(store.get());
  EXPECT_EQ(FindTextureStore(store.get(), false), nullptr);
  EXPECT_TRUE(manager->MultiTextures.empty());
  // A new draw builds again.
  EXPECT_NE(StoreTexture(store.get(), record, manager.get()), nullptr);
  EXPECT_EQ(manager->MultiTextures.size(), 1u);
}

// A 24-bit picture's tiles are cut from its own level (no 32-bit copy of the level is made),
// each tile widened as it fills: the same texels as from the 32-bit picture. A cell grid and a
// 32-bit picture are cut from the 32-bit level.
TEST_F(TextureStore, TilesOfA24BitPictureComeFromItsOwnPixels) {
  // Channel c of pixel (x, y) is (3x + 5y + 7c) & 255, with opaque alpha.
  const auto byteAt = [](int x, int y, int c) { return c == 3 ? 255 : (3 * x + 5 * y + 7 * c) & 255; };
  // Each case gives the picture's format, the grid columns, and the format the tiles are expected
  // to be cut from.
  const struct Case {
    TCommonPixelFormat* format;
    int32_t columns;
    TCommonPixelFormat* source;
  } cases[] = {{PixelFormatR8G8B8(), 1, PixelFormatR8G8B8()},
               {PixelFormatA8R8G8B8(), 1, PixelFormatA8R8G8B8()},
               {PixelFormatR8G8B8(), 2, PixelFormatA8R8G8B8()}};
  std::lock_guard<std::recursive_mutex> guard(TextureLock());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format->BytesPerPixel << " bytes, " << c.columns << " columns");
    TRef<TBitmapStore> store =
        MakeRef<TWrapperBitmapStore>(u"picture", nullptr, nullptr, true, PatternBitmap(64, 32, c.format, byteAt).detach());
    TImageDrawRecord record;
    record.Columns = c.columns;
    TMultiTexture6* texture = StoreTexture(store.get(), record, manager.get());
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(texture->TileSource);
    EXPECT_EQ(texture->TileSource->PixelFormat, c.source);
    if (c.source == c.format) {
      // When no conversion is needed, the tile source is the store's own level 0, not a copy.
      EXPECT_EQ(texture->TileSource.get(), store->GetMipLevel(0, nullptr, nullptr));
    }
    // Only single-column cases check texels.
    if (c.columns > 1) continue;
    texture->Prepare();
    ASSERT_FALSE(texture->Tiles.empty());
    TTextureTile* tile = texture->Tiles[0].get();
    std::vector<uint32_t> bits(size_t(tile->Width) * size_t(tile->Height));
    // The tile fills a 32-bit buffer whose row stride is Width * 4 bytes.
    tile->FillLevel0(reinterpret_cast<uint8_t*>(bits.data()), tile->Width * 4, tile->Width, tile->Height);
    int32_t wrong = 0, compared = 0;
    for (int32_t y = 0; y < tile->Used.cy; ++y)
      for (int32_t x = 0; x < tile->Used.cx; ++x) {
        const int32_t u = x + tile->Origin.x, v = y + tile->Origin.y;
        // Texels of the tile that lie outside the 64 x 32 picture are padding and are skipped.
        if (u < 0 || v < 0 || u >= 64 || v >= 32) continue;
        // Channel 2 goes to bits 16 to 23 and channel 0 to the low byte, so pixel (0, 0) is
        // expected as 0xFF0E0700.
        const uint32_t want = 0xFF000000u | uint32_t(byteAt(u, v, 2)) << 16 | uint32_t(byteAt(u, v, 1)) << 8 |
                              uint32_t(byteAt(u, v, 0));
        wrong += bits[size_t(y) * size_t(tile->Width) + size_t(x)] != want;
        ++compared;
      }
    // The first tile alone covers all 2048 pixels of the picture.
    EXPECT_EQ(compared, 64 * 32);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(TextureStore, TheLastImageFreesItsTextures) {
  TRef<TBitmapStore> store = Store();
  {
    std::lock_guard<std::recursive_mutex> guard(TextureLock());
    ASSERT_NE(StoreTexture(store.get(), TImageDrawRecord{}, manager.get()), nullptr);
  }
  EXPECT_EQ(manager->MultiTextures.size(), 1u);
  // Dropping the last reference to the picture frees its textures without an explicit release.
  store.reset();
  EXPECT_TRUE(manager->MultiTextures.empty());
}

// Loader threads prepare and release textures and drop stores while frames use the textures.
TEST_F(TextureStore, LoaderThreadsBesideFrames) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 4; ++t)
    loaders.emplace_back([&, t] {
      for (int i = 0; !stop.load() && i < 400; ++i) {
        TRef<TBitmapStore> store = Store();
        TImageDrawRecord record;
        // Alternating filters make each loader build both keys over its run.
        record.Filtering = (i + t) % 2 ? kFilterNearest : kFilterBilinear;
        {
          std::lock_guard<std::recursive_mutex> guard(TextureLock());
          StoreTexture(store.get(), record, manager.get());
        }
        // Every third store is released explicitly; the rest are freed only by dropping the last
        // reference.
        if (i % 3 == 0) ReleaseTextureStores(store.get());
        store.reset();  // the last reference, outside any lock
      }
    });
  TRef<TBitmapStore> shown = Store();
  for (int frame = 0; frame < 200; ++frame) {
    std::lock_guard<std::recursive_mutex> guard(TextureLock());
    TMultiTexture6* texture = StoreTexture(shown.get(), TImageDrawRecord{}, manager.get());
    ASSERT_NE(texture, nullptr);
    // Every texture in the manager's list is still alive and in its place.
    for (size_t i = 0; i < manager->MultiTextures.size(); ++i)
      ASSERT_EQ(manager->MultiTextures[i]->Index, int32_t(i));
  }
  stop = true;
  // Loaders are joined first so that no texture is still being built when the list is checked.
  for (std::thread& t : loaders) t.join();
  shown.reset();
  EXPECT_TRUE(manager->MultiTextures.empty());
}

}  // namespace
