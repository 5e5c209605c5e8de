#include "KavLib2/KavViewer/oxKavColorProfile.h"

#include <gtest/gtest.h>

#include "RoViz/3DBasics/Dev3DColorCubes.h"
#include "KavLib2/KavClasses/ContainerTestSupport.h"
#include "KavLib2/KavViewer/AccessorTestSupport.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "KavLib2/support/SourceTestSupport.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/oxGfxImage.h"

using namespace accessortest;

namespace {

constexpr int32_t N = kColorCubeSize;

TEST(ColorCube, IdentityValuesAndWrappingAddition) {
  EXPECT_EQ(ColorCubeValue(0), 0);
  EXPECT_EQ(ColorCubeValue(1), 8);
  EXPECT_EQ(ColorCubeValue(16), 132);
  EXPECT_EQ(ColorCubeValue(31), 255);
  InitBitmapUnits();
  TRef<TSysBitmap> cube = CreateSysBitmap(N, N * N, PixelFormatR8G8B8());
  FillIdentityColorLUT(cube.get());
  // Cell (i, j, k) at column k of row N i + j holds c(i), c(j), c(k) in memory order.
  const uint8_t* cell = cube->Row8(N * 3 + 5) + 7 * 3;
  EXPECT_EQ(cell[0], ColorCubeValue(3));
  EXPECT_EQ(cell[1], ColorCubeValue(5));
  EXPECT_EQ(cell[2], ColorCubeValue(7));
  // Adding the identity again doubles each byte, wrapping past 255.
  AddIdentityColorLUT(cube.get());
  const uint8_t* last = cube->Row8(N * N - 1) + (N - 1) * 3;
  EXPECT_EQ(last[0], uint8_t(255 * 2));
  EXPECT_EQ(cell[2], uint8_t(ColorCubeValue(7) * 2));
  // A bitmap smaller than the cube gets the cells it has; other depths are left alone.
  TRef<TSysBitmap> small = CreateSysBitmap(2, 3, PixelFormatR8G8B8());
  FillIdentityColorLUT(small.get());
  EXPECT_EQ(small->Row8(2)[3 + 2], ColorCubeValue(1));
  TRef<TSysBitmap> wide = CreateSysBitmap(N, N * N, PixelFormatA8R8G8B8());
  std::memset(wide->Row8(1), 0x33, N * 4);
  AddIdentityColorLUT(wide.get());
  EXPECT_EQ(wide->Row8(1)[0], 0x33);
}

class ShowProfiles : public AccessorTest {
 protected:
  void SetUp() override {
    AccessorTest::SetUp();
    ClearImageLoaders();
    InitGfxImage();
    InitBitmapLoader();
    InitColorProfiles();
  }
  void TearDown() override {
    SetCurrentShowLocator(nullptr);
    DoneColorProfiles();
    DoneBitmapLoader();
    DoneGfxImage();
    AccessorTest::TearDown();
  }
  sourcetest::TSourceScope scope_;
};

TEST_F(ShowProfiles, ARecordGivesItsTableOverTheIdentityAndAsksForNoFurtherRecord) {
  // Offsets that differ per cell, stored as a converted image in the show.
  auto offsets = MakeRef<TDirectBitmap>(N, N * N, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < N * N; ++y)
    for (int32_t x = 0; x < N; ++x)
      reinterpret_cast<uint32_t*>(offsets->Row(y))[x] = 0xFF000000u | uint32_t((x * 3 + y) & 0xFF) << 8 | uint32_t(y % 7);
  TempTree tree;
  MemoryShow packed;
  packed.Add(u"Project.kav", "[Main]\r\nKavVersion=1\r\n", kPackDeflated)
      .Add(u"ColorSpaceExe_C:\\Show\\p.jpg].OXGFX", BitmapToGfxImage(offsets.get(), u"p.bmp", 0), kPackDeflated);
  tree.MakeFile("show.kvshow", packed.Finish({}));

  auto any = MakeRef<TStringStream>(std::string("not read"));
  EXPECT_FALSE(FindColorProfile(any.get(), u"C:\\Show\\p.jpg"));  // no show open yet

  std::u16string error;
  TRef<TKavShowLocator> show = OpenExeShow(u"T:\\show.kvshow", error);
  ASSERT_TRUE(show) << std::string(error.begin(), error.end());
  EXPECT_EQ(CurrentShowLocator(), show);
  static std::vector<std::u16string> missing;
  missing.clear();
  show->Accessor->OnNotFound = [](const std::u16string& name) {
    missing.push_back(name);
    return TRef<TStream>();
  };

  TRef<TColorProfile> profile = FindColorProfile(any.get(), u"C:\\Show\\p.jpg");
  ASSERT_TRUE(profile);
  EXPECT_TRUE(missing.empty());  // the record's own load asked for nothing
  TRef<TSysBitmap> lookup = CreateSysBitmap(N, N * N, PixelFormatR8G8B8());
  profile->Apply(lookup.get());
  for (int32_t y : {0, 5, N * N - 1})
    for (int32_t x : {0, 9, N - 1}) {
      const uint8_t* p = lookup->Row8(y) + x * 3;
      EXPECT_EQ(p[0], uint8_t(y % 7 + ColorCubeValue(y / N)));
      EXPECT_EQ(p[1], uint8_t(((x * 3 + y) & 0xFF) + ColorCubeValue(y % N)));
      EXPECT_EQ(p[2], uint8_t(ColorCubeValue(x)));
    }

  // A picture without a record has none.
  EXPECT_FALSE(FindColorProfile(any.get(), u"C:\\Show\\other.jpg"));
  EXPECT_EQ(missing, std::vector<std::u16string>{u"ColorSpaceExe_C:\\Show\\other.jpg].OXGFX"});
}

}  // namespace
