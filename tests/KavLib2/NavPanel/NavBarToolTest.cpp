// `kvpack navbar`: a bar made from a skin in an unpacked project and written as a picture.
#include <gtest/gtest.h>

#include "KavLib2/KavClasses/ContainerTestSupport.h"
#include "KavLib2/KavViewer/AccessorTestSupport.h"
#include "KavLib2/NavPanel/VideoNavBar.h"

using namespace accessortest;

namespace {

// A flat picture in the accessor tests' raw format.
std::string FlatRaw(int width, int height, uint32_t colour) {
  // Writes the "RAWP" tag, then width, height and every pixel, each value as four bytes with the
  // lowest byte first. For example, width 10 gives 0A 00 00 00.
  std::string bytes = "RAWP";
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
  };
  put(uint32_t(width));
  put(uint32_t(height));
  for (int i = 0; i < width * height; ++i) put(colour);
  return bytes;
}

class NavBarTool : public AccessorTest {
 protected:
  void SetUp() override {
    AccessorTest::SetUp();
    // The current factory is saved by swapping in null, and then both factories are installed.
    // TearDown removes them in the opposite order and puts the saved factory back, so later tests
    // see the factory they started with.
    saved_ = SetNavBarFactory(nullptr);
    InstallNavBarFactory();
    InstallVideoNavBarFactory();
  }
  void TearDown() override {
    DoneVideoNavBarFactory();
    DoneNavBarFactory();
    SetNavBarFactory(saved_);
    AccessorTest::TearDown();
  }
  TNavBarFactory saved_ = nullptr;
};

}  // namespace

TEST_F(NavBarTool, WritesTheBarOrSaysWhyNot) {
  TempTree tree;
  tree.MakeFile("proj/Project.kav", "[Main]\r\nKavVersion=1\r\n");
  tree.MakeFile("proj/skin/cell.raw", FlatRaw(10, 10, 0xFF0000C8u));
  tree.MakeFile("proj/skin/back.raw", FlatRaw(8, 8, 0xFF141414u));
  tree.MakeFile("proj/skin/strip.raw", FlatRaw(70, 10, 0xFFFF0000u));
  tree.MakeFile("proj/skin/knob.raw", FlatRaw(4, 8, 0xFFFFFF00u));
  // The only cell holds the objects, with no offsets or spaces. Two objects take the two actions
  // in file order: Exit is 12 wide and Help is 9 wide, so the natural bar is 21 x 10.
  const std::string grid =
      "[Common]\r\nColsCount=1\r\nRowsCount=1\r\n[CellWithObjects]\r\nCell=1,1\r\n"
      "[Cell(1:1)]\r\nBounds=0,0,10,10\r\nflnm_Texture=cell.raw\r\n[Objects]\r\nCount=2\r\n"
      "[Action-Exit]\r\nBgTextureNormalBounds=0,0,12,10\r\nflnm_BgTextureNormal=cell.raw\r\n"
      "[Action-Help]\r\nBgTextureNormalBounds=0,0,9,10\r\n";
  tree.MakeFile("proj/skin/grid.ini", grid);
  // The second [CellWithObjects] has a Cell value with one parameter. Because later keys win, this
  // skin is refused.
  tree.MakeFile("proj/skin/refused.ini", grid + "[CellWithObjects]\r\nCell=1\r\n");
  tree.MakeFile("proj/skin/video.ini",
                "[Common]\r\nVideoStyle=video\r\nflnm_back=back.raw\r\n"
                "[Pixel positions]\r\nBarSize=400,20\r\nBtnSize=10,10\r\nDigitSize=5,8\r\nTrackHeight=4\r\n"
                "VolumeControlLength=40\r\n[Trackbar]\r\nflnm_Line=back.raw\r\nflnm_Polzun=knob.raw\r\n"
                "[Buttons]\r\nflnm_Normal=strip.raw\r\n");
  struct Case {
    std::string skin, width, height;
    int code;
    int32_t outWidth, outHeight;
    std::string error;
  };
  // Exit code 0 means a bar was written. Code 1 means a refused skin, a missing skin or no
  // picture. Code 2 means a size argument out of range: width 0 or height 9000.
  const Case cases[] = {
      {"T:\\proj\\skin\\grid.ini", "500", "30", 0, 21, 10, ""},  // natural size: 0 + 12 + 9
      {"T:\\proj\\skin\\video.ini", "300", "20", 0, 300, 20, ""},
      {"T:\\proj\\skin\\refused.ini", "300", "20", 1, 0, 0, "Incorrect number of parameters in field \"Cell\""},
      {"T:\\proj\\skin\\video.ini", "90", "20", 1, 0, 0, "no picture"},  // collapsed
      {"T:\\proj\\skin\\missing.ini", "300", "20", 1, 0, 0, "no readable skin"},
      {"T:\\proj\\skin\\video.ini", "0", "20", 2, 0, 0, "usage"},
      {"T:\\proj\\skin\\video.ini", "300", "9000", 2, 0, 0, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skin + " " + c.width);
    // Arguments: project folder, skin path in drive form, requested width and height, and the
    // output bitmap.
    KvRun run = Kv({"navbar", tree.Posix("proj"), c.skin, c.width, c.height, tree.Posix("bar.bmp")});
    ASSERT_EQ(run.code, c.code) << run.err;
    if (c.code != 0) {
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
      continue;
    }
    int32_t width = 0, height = 0;
    const std::vector<uint32_t> pixels = BmpPixels(tree.Read("bar.bmp"), width, height);
    EXPECT_EQ(width, c.outWidth);
    EXPECT_EQ(height, c.outHeight);
    ASSERT_FALSE(pixels.empty());
    // The grid bar starts with cell.raw's colour and the video bar starts with back.raw's colour.
    // Both are the values written into those raw files.
    EXPECT_EQ(pixels[0], c.outWidth == 21 ? 0xFF0000C8u : 0xFF141414u);
  }
}
