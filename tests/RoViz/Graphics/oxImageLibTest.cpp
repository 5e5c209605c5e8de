/*
 * Exercises decoding through the image library. Real PNGs built by EncodePng for every colour type
 * and depth are compared with a reference libpng decode. Damaged, oversized and non-PNG input is
 * checked next, then a level bitmap outliving its store, then external libraries whose counters
 * are read through an exported FakeCounts symbol. ImageLibFiles brings up file utils, bitmap
 * units, the image layer and the image library before each test, and shuts the library down before
 * the image layer. FakeImageLib leaves InitImageLib to Register or to the test body.
 */
#include "RoViz/Graphics/oxImageLib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "RoViz/Graphics/ImageFileTestSupport.h"
#include "RoViz/Graphics/PngTestSupport.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "support/LogCapture.h"

namespace {

class ImageLibFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFileUtils();
    InitBitmapUnits();
    InitSysImage();
    InitImageLib();
  }
  void TearDown() override {
    DoneImageLib();
    DoneSysImage();
  }
};

struct PngCase {
  const char* what;
  PngSpec spec;
};

// Every case is 13 x 10. A palette gets 1 << min(depth, 5) grey entries: 2 at depth 1, 16 at depth
// 4 and 32 at depth 8.
PngSpec Spec(int colorType, int depth, bool interlaced = false) {
  PngSpec s;
  s.width = 13;
  s.height = 10;
  s.colorType = colorType;
  s.depth = depth;
  s.interlaced = interlaced;
  if (colorType == PNG_COLOR_TYPE_PALETTE) s.palette = GreyPalette(1 << std::min(depth, 5));
  return s;
}

TEST_F(ImageLibFiles, EveryColourTypeAndDepthMatchesLibpngsOwnDecode) {
  std::vector<PngCase> cases = {
      {"rgb 8", Spec(PNG_COLOR_TYPE_RGB, 8)},
      {"rgb 16", Spec(PNG_COLOR_TYPE_RGB, 16)},
      {"rgba 8", Spec(PNG_COLOR_TYPE_RGBA, 8)},
      {"rgba 16", Spec(PNG_COLOR_TYPE_RGBA, 16)},
      {"grey 1", Spec(PNG_COLOR_TYPE_GRAY, 1)},
      {"grey 2", Spec(PNG_COLOR_TYPE_GRAY, 2)},
      {"grey 4", Spec(PNG_COLOR_TYPE_GRAY, 4)},
      {"grey 8", Spec(PNG_COLOR_TYPE_GRAY, 8)},
      {"grey 16", Spec(PNG_COLOR_TYPE_GRAY, 16)},
      {"grey alpha 8", Spec(PNG_COLOR_TYPE_GRAY_ALPHA, 8)},
      {"grey alpha 16", Spec(PNG_COLOR_TYPE_GRAY_ALPHA, 16)},
      {"palette 1", Spec(PNG_COLOR_TYPE_PALETTE, 1)},
      {"palette 2", Spec(PNG_COLOR_TYPE_PALETTE, 2)},
      {"palette 4", Spec(PNG_COLOR_TYPE_PALETTE, 4)},
      {"palette 8", Spec(PNG_COLOR_TYPE_PALETTE, 8)},
      {"interlaced rgb", Spec(PNG_COLOR_TYPE_RGB, 8, true)},
      {"interlaced palette 4", Spec(PNG_COLOR_TYPE_PALETTE, 4, true)},
  };
  PngCase tRNS{"palette with tRNS", Spec(PNG_COLOR_TYPE_PALETTE, 4)};
  tRNS.spec.transparency = {0, 128, 255, 7};
  cases.push_back(tRNS);
  PngCase greyKey{"grey with tRNS", Spec(PNG_COLOR_TYPE_GRAY, 8)};
  greyKey.spec.greyTransparent = true;
  cases.push_back(greyKey);
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string png = EncodePng(c.spec);
    int channels = 0;
    const std::vector<uint8_t> reference = ReferencePngDecode(png, channels);
    // Declined loads are expected to leave the position at the prefix's length (2 for "ab", 3 for
    // "pre"), so the picture starts right after these prefix bytes.
    auto stream = StreamOf(png, "xyz");
    TRef<TBitmapStore> store = LoadImageStore(stream.get(), u"C:\\Pictures\\p.PNG", false);
    ASSERT_TRUE(store);
    const TImageParams params = store->ImageParams();
    EXPECT_EQ(params.Width, 13);
    EXPECT_EQ(params.Height, 10);
    // Only a four-channel reference decode yields A8R8G8B8; every other case must come out as
    // R8G8B8.
    EXPECT_EQ(params.PixelFormat, channels == 4 ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8());
    TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
    EXPECT_EQ(PixelsOf(level), reference);
  }
}

TEST_F(ImageLibFiles, DamagedPixelDataKeepsTheRowsDecodedSoFar) {
  PngSpec s = Spec(PNG_COLOR_TYPE_RGB, 8);
  s.width = 300;
  s.height = 300;
  const std::string png = EncodePng(s);
  int channels = 0;
  const std::vector<uint8_t> reference = ReferencePngDecode(png, channels);
  // Cut in the middle of the pixel data: the header still reads.
  const std::string cut = png.substr(0, png.size() / 2);
  // Half the file keeps the signature and header but loses the end of the pixel data. The load
  // must still succeed at full size and log the damage with the path.
  LogCapture log;
  auto stream = StreamOf(cut);
  TRef<TBitmapStore> store = LoadImageStore(stream.get(), u"C:\\cut.png", false);
  ASSERT_TRUE(store);
  const std::vector<uint8_t> pixels = PixelsOf(store->GetMipLevel(0, nullptr, nullptr));
  ASSERT_EQ(pixels.size(), reference.size());
  const size_t row = 300 * 3;
  // The first row matches the reference, and the last row is left zeroed.
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + row, reference.begin()));  // first row decoded
  EXPECT_TRUE(std::all_of(pixels.end() - row, pixels.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(log.Contains(u"damaged pixel data in C:\\cut.png"));
}

TEST_F(ImageLibFiles, AHugeHeaderIsDeclinedBeforeAnyPixelIsRead) {
  // Only the header chunk is real: the picture would need 16 GiB.
  PngSpec s = Spec(PNG_COLOR_TYPE_RGBA, 8);
  s.width = 1;
  s.height = 1;
  std::string png = EncodePng(s);
  // IHDR's width and height start at byte 16; the chunk's CRC is fixed up after them.
  for (int i : {16, 20}) png.replace(static_cast<size_t>(i), 4, std::string("\x00\x00\xFF\xFF", 4));
  // In the standard PNG layout the chunk type starts at byte 12. The CRC therefore covers the 4
  // type bytes plus 13 IHDR data bytes (17 in all) and is stored big-endian at bytes 29..32. Width
  // and height both become 65535.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
  for (int i = 0; i < 4; ++i) png[static_cast<size_t>(29 + i)] = static_cast<char>(crc >> (24 - 8 * i));
  auto stream = StreamOf(png, "ab");
  EXPECT_FALSE(LoadImageStore(stream.get(), u"C:\\huge.png", false));
  // The decline puts the stream back where it stood, just past the two prefix bytes.
  EXPECT_EQ(stream->GetPosition(), 2);
}

TEST_F(ImageLibFiles, NotAPngIsDeclinedWithThePositionRestored) {
  auto stream = StreamOf("not a picture at all", "ab");
  EXPECT_FALSE(LoadImageStore(stream.get(), u"C:\\x.png", false));
  EXPECT_EQ(stream->GetPosition(), 2);
}

TEST_F(ImageLibFiles, ALevelBitmapKeptPastItsStoreStillReads) {
  const std::string png = EncodePng(Spec(PNG_COLOR_TYPE_RGBA, 8));
  int channels = 0;
  const std::vector<uint8_t> reference = ReferencePngDecode(png, channels);
  TBitmap* kept = nullptr;
  {
    auto stream = StreamOf(png);
    TRef<TImage> image = LoadImage(stream.get(), u"C:\\kept.png", false);
    ASSERT_TRUE(image);
    // The test takes its own reference before the image and stream leave scope. The pixels must
    // still match afterwards, and Free drops that reference.
    kept = image->GetBitmap();
    kept->_AddRef();
  }
  EXPECT_EQ(PixelsOf(kept), reference);
  kept->Free();
}

// ---- the library contract, through a counting library ----------------------------------------

int32_t* FakeCounts() {
  // GetModuleHandleW finds only an already loaded DLL, so this stays null until a registration has
  // loaded it. The tests read index 1 as reads and index 2 as closes.
  win::HMODULE module = win::GetModuleHandleW(u"oxFakeImageLib.dll");
  return module ? static_cast<int32_t*>(win::GetProcAddress(module, "FakeCounts")) : nullptr;
}

std::string FakePicture(uint8_t bits, uint8_t width, uint8_t height) {
  // The four bytes FAKE, then one byte each for bits per pixel, width and height.
  return std::string("FAKE") + char(bits) + char(width) + char(height);
}

class FakeImageLib : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFileUtils();
    InitBitmapUnits();
    InitSysImage();
  }
  void TearDown() override {
    DoneImageLib();
    DoneSysImage();
  }
  // Registers libraries for ".fak" and keeps the table alive through InitImageLib's count.
  void Register(std::initializer_list<const char16_t*> names) {
    InitImageLib();
    for (const char16_t* name : names) EXPECT_TRUE(RegisterImageLibrary(name, {u".fak"}));
  }
};

TEST_F(FakeImageLib, LevelZeroTwiceReadsOnceAndCloseWaitsForTheLastBitmap) {
  Register({u"..\\Common\\oxFakeImageLib.dll"});
  auto stream = StreamOf(FakePicture(24, 3, 2));
  TRef<TBitmapStore> store = LoadImageStore(stream.get(), u"a.FAK", false);
  ASSERT_TRUE(store);
  int32_t* counts = FakeCounts();
  ASSERT_NE(counts, nullptr);
  // Counts are compared against these baselines rather than absolute values.
  const int32_t read = counts[1], closed = counts[2];
  EXPECT_EQ(store->ImageParams().PixelFormat, PixelFormatR8G8B8());
  TBitmap* first = store->GetMipLevel(0, nullptr, nullptr);
  // Asking for level 0 twice returns one bitmap and reads the picture only once.
  TBitmap* second = store->GetMipLevel(0, nullptr, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(counts[1], read + 1);
  first->_AddRef();
  // Dropping the store while the bitmap holds a reference must not close the picture; the close
  // comes with the bitmap's last Free.
  store = nullptr;
  EXPECT_EQ(counts[2], closed);  // the bitmap still holds the picture
  // 3 x 2 pixels x 3 bytes gives 18 bytes, all 0x5A.
  EXPECT_EQ(PixelsOf(first), std::vector<uint8_t>(18, 0x5A));
  first->Free();
  EXPECT_EQ(counts[2], closed + 1);
}

TEST_F(FakeImageLib, AnotherDepthIsClosedAndDeclined) {
  Register({u"..\\Common\\oxFakeImageLib.dll"});
  auto stream = StreamOf(FakePicture(8, 3, 2), "pre");
  // FakeCounts may still be null here if the DLL is not loaded yet, so the baseline falls back to
  // 0.
  const int32_t closed = FakeCounts() ? FakeCounts()[2] : 0;
  // An 8-bit picture is refused: it is closed once and the stream returns to 3, past the "pre"
  // prefix. A 32-bit picture is then accepted as A8R8G8B8.
  EXPECT_FALSE(LoadImageStore(stream.get(), u"a.fak", false));
  EXPECT_EQ(stream->GetPosition(), 3);
  ASSERT_NE(FakeCounts(), nullptr);
  EXPECT_EQ(FakeCounts()[2], closed + 1);
  auto alpha = StreamOf(FakePicture(32, 1, 1));
  TRef<TBitmapStore> store = LoadImageStore(alpha.get(), u"a.fak", false);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->ImageParams().PixelFormat, PixelFormatA8R8G8B8());
}

TEST_F(FakeImageLib, AMissingOrIncompleteLibraryIsSkipped) {
  InitImageLib();
  EXPECT_FALSE(RegisterImageLibrary(u"..\\Common\\oxNoSuchImageLib.dll", {u".fak"}));
  auto stream = StreamOf(FakePicture(24, 1, 1));
  EXPECT_FALSE(LoadImageStore(stream.get(), u"a.fak", false));  // nothing registered
  // The incomplete library comes first and is passed over for the complete one.
  EXPECT_TRUE(RegisterImageLibrary(u"..\\Common\\oxIncompleteImageLib.dll", {u".fak"}));
  EXPECT_TRUE(RegisterImageLibrary(u"..\\Common\\oxFakeImageLib.dll", {u".fak"}));
  // Both loads succeed through the complete library. Afterwards the incomplete DLL is no longer
  // loaded.
  for (int i = 0; i < 2; ++i) {
    // Each attempt restarts at the picture's first byte.
    stream->SetPosition(0);
    EXPECT_TRUE(LoadImageStore(stream.get(), u"a.fak", false));
  }
  EXPECT_EQ(win::GetModuleHandleW(u"oxIncompleteImageLib.dll"), nullptr);
}

}  // namespace
