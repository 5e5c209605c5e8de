// Pictures of real formats (JPEG, BMP, converted images) opened by name from a packed show and
// an unpacked project through the file accessor and `kvpack image`, with the real loaders.
#include <gtest/gtest.h>

#include "KavLib2/ButtonGenerator2.h"
#include "KavLib2/KavClasses/ContainerTestSupport.h"
#include "KavLib2/KavViewer/AccessorTestSupport.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "KavLib2/support/SourceTestSupport.h"
#include "RoViz/Graphics/ImageFileTestSupport.h"
#include "RoViz/Graphics/oxGfxImage.h"
#include "RoViz/Graphics/GifTestSupport.h"
#include "RoViz/Graphics/PngTestSupport.h"
#include "RoViz/Graphics/oxFPReadGIF.h"
#include "RoViz/Graphics/oxImageLib.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "RoViz/Text/oxTextElement.h"
#include "RoViz/VectorGraphics/oxGlyphCache.h"
#include "support/SvgGlyphVectorizer.h"

using namespace accessortest;

namespace {

class ShowPictures : public AccessorTest {
 protected:
  void SetUp() override {
    AccessorTest::SetUp();
    ClearImageLoaders();
    InitGfxImage();
    InitBitmapLoader();
    InitJpegLoader();
  }
  void TearDown() override {
    DoneJpegLoader();
    DoneBitmapLoader();
    DoneGfxImage();
    AccessorTest::TearDown();
  }
  sourcetest::TSourceScope scope_;
};

enum class Loader { Jpeg, Bmp, Converted };

bool StoreIs(TImage* image, Loader loader) {
  TBitmapStore* store = image->Store();
  switch (loader) {
    case Loader::Jpeg: return dynamic_cast<TJpegBitmapStore*>(store) != nullptr;
    case Loader::Bmp: return dynamic_cast<TWrapperBitmapStore*>(store) != nullptr;
    case Loader::Converted: return dynamic_cast<TGfxBitmapStore*>(store) != nullptr;
  }
  return false;
}

// A8R8G8B8 pixels (rows top first) as blue, green, red bytes, as libjpeg's reference gives them.
std::vector<uint8_t> BlueGreenRed(const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> bytes;
  for (uint32_t p : pixels)
    for (int shift : {0, 8, 16}) bytes.push_back(uint8_t(p >> shift));
  return bytes;
}

// A BMP of 24 or 32 bits holding the pixels (A8R8G8B8, rows top first).
std::string DirectBmp(int32_t width, const std::vector<uint32_t>& pixels, uint16_t bits) {
  std::vector<std::string> rows;
  for (size_t at = 0; at < pixels.size(); at += size_t(width)) {
    std::string row;
    for (int32_t x = 0; x < width; ++x) PutLe(row, pixels[at + size_t(x)], bits / 8);
    rows.push_back(row);
  }
  const int32_t height = int32_t(pixels.size() / size_t(width));
  return MakeBmp({width, height, bits, 0, 40, 0, 1, {}, {}, BmpRows(rows, true)});
}

const std::vector<uint32_t> kPalette = {0x102030, 0xA0B0C0, 0xFF0000, 0x00FF00};

// 4 x 2 palette pictures: indices top row 0 0 1 1, bottom row 2 2 2 3.
std::vector<uint32_t> PalettePixels() {
  std::vector<uint32_t> pixels;
  for (uint32_t index : {0, 0, 1, 1, 2, 2, 2, 3}) pixels.push_back(0xFF000000u | kPalette[index]);
  return pixels;
}

std::string Palette8Bmp() {
  return MakeBmp({4, 2, 8, 0, 40, 4, 1, kPalette, {}, BmpRows({std::string("\0\0\1\1", 4), "\2\2\2\3"}, true)});
}

// The same picture run-length coded: bottom row first, end of line, top row, end of bitmap.
std::string Rle8Bmp() {
  const std::string runs("\3\2\1\3\0\0\2\0\2\1\0\1", 12);
  return MakeBmp({4, 2, 8, 1, 40, 4, 1, kPalette, {}, runs});
}

struct Picture {
  std::string file;      // on disk beside the project, and its record name in the packed show
  Loader loader;
  std::vector<uint32_t> pixels;  // empty for the JPEG (compared with libjpeg's decode)
};

TRef<TKavShowLocator> OpenShow(const std::u16string& fileName) {
  if (fileName.ends_with(u".kvshow")) {
    std::u16string error;
    return OpenExeShow(fileName, error);
  }
  return OpenShowFile(fileName);
}

}  // namespace

TEST_F(ShowPictures, PackedShowAndUnpackedProjectDecodeEveryFormatByName) {
  TempTree tree;
  std::vector<uint32_t> direct24 = ExpectedPixels(3, 2, 11), direct32 = ExpectedPixels(5, 3, 12);
  std::vector<uint8_t> samples;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x)
      for (int c = 0; c < 3; ++c) samples.push_back(uint8_t(x * 10 + y * 3 * c + 20 * c));
  const std::string jpeg = EncodeJpeg({24, 16, 3, JCS_RGB, JCS_YCbCr, 90, false}, samples);
  int32_t jpegWidth = 0, jpegHeight = 0;
  const std::vector<uint8_t> reference = ReferenceDecode(jpeg, 1, jpegWidth, jpegHeight);

  tree.MakeFile("src/photo.jpg", jpeg);
  tree.MakeFile("src/direct24.bmp", DirectBmp(3, direct24, 24));
  tree.MakeFile("src/direct32.bmp", DirectBmp(5, direct32, 32));
  tree.MakeFile("src/pal8.bmp", Palette8Bmp());
  tree.MakeFile("src/rle8.bmp", Rle8Bmp());
  tree.MakeFile("src/Project.kav", "[Main]\r\nKavVersion=3\r\n");
  const std::vector<Picture> pictures = {
      {"photo.jpg", Loader::Jpeg, {}},
      {"direct24.bmp", Loader::Bmp, direct24},
      {"direct32.bmp", Loader::Bmp, direct32},
      {"pal8.bmp", Loader::Bmp, PalettePixels()},
      {"rle8.bmp", Loader::Bmp, PalettePixels()},
      {"conv24.png", Loader::Converted, direct24},       // converted from direct24.bmp
      {"convrle.bmp", Loader::Converted, PalettePixels()},  // converted from rle8.bmp
  };
  std::vector<std::string> pack = {"pack", tree.Posix("show.kvshow"), "Project.kav=" + tree.Posix("src/Project.kav")};
  for (const Picture& p : pictures)
    if (p.loader != Loader::Converted) pack.push_back("C:\\Show\\" + p.file + "=" + tree.Posix("src/" + p.file));
  pack.insert(pack.end(), {"--convert", "C:\\Show\\conv24.png=" + tree.Posix("src/direct24.bmp"),
                           "C:\\Show\\convrle.bmp=" + tree.Posix("src/rle8.bmp")});
  KvRun packed = Kv(pack);
  ASSERT_EQ(packed.code, 0) << packed.err;

  // The unpacked project holds the same files; its converted images are the packed records.
  TRef<TKavShowLocator> show = OpenShow(u"T:\\show.kvshow");
  ASSERT_TRUE(show);
  for (const Picture& p : pictures) {
    TRef<TStream> stream = show->Accessor->OpenStream(W("C:\\Show\\" + p.file));
    ASSERT_TRUE(stream) << p.file;
    std::string bytes(size_t(stream->GetSize()), '\0');
    stream->ReadBuf(bytes.data(), int32_t(bytes.size()));
    tree.MakeFile("proj/" + p.file, bytes);
  }
  show = nullptr;
  tree.MakeFile("proj/Project.kav", "[Main]\r\nKavVersion=3\r\n");

  struct Show { std::u16string file; std::string posix; std::string folder; };
  const Show shows[] = {{u"T:\\show.kvshow", tree.Posix("show.kvshow"), "C:\\Show\\"},
                        {u"T:\\proj\\Project.kav", tree.Posix("proj"), "T:\\proj\\"}};
  for (const Show& s : shows) {
    TRef<TKavShowLocator> locator = OpenShow(s.file);
    ASSERT_TRUE(locator) << s.posix;
    for (const Picture& p : pictures) {
      SCOPED_TRACE(s.posix + " " + p.file);
      const std::string name = s.folder + p.file;
      TRef<TImage> image = locator->Accessor->OpenImage(W(name));
      ASSERT_TRUE(image);
      EXPECT_EQ(ImageErrorOf(image.get()), TImageError::None);
      EXPECT_TRUE(StoreIs(image.get(), p.loader));
      const std::vector<uint32_t> pixels = PixelsOf(image.get());
      if (p.loader == Loader::Jpeg) {
        EXPECT_LE(MaxDifference(BlueGreenRed(pixels), reference), 2);
        // A second open while the first is held is the cached picture: same store, same level.
        TRef<TImage> again = locator->Accessor->OpenImage(W(name));
        EXPECT_EQ(again->Store(), image->Store());
        EXPECT_EQ(again->Store()->GetMipLevel(0, nullptr, nullptr), image->Store()->GetMipLevel(0, nullptr, nullptr));
      } else {
        EXPECT_EQ(pixels, p.pixels);
      }
      KvRun run = Kv({"image", s.posix, name, tree.Posix("out.bmp")});
      ASSERT_EQ(run.code, 0) << run.err;
      int32_t width = 0, height = 0;
      EXPECT_EQ(BmpPixels(tree.Read("out.bmp"), width, height), pixels);
    }
  }
}

TEST_F(ShowPictures, FaultsGiveADefinedPictureAndExitCode) {
  TempTree tree;
  const std::vector<uint32_t> pixels = ExpectedPixels(3, 2, 21);
  const std::string bmp = DirectBmp(3, pixels, 24);
  std::string damagedBmp = bmp;
  damagedBmp.resize(bmp.size() - 10);  // the top row is not in the file
  // A converted image whose header says 7 x 4 over a 3 x 2 BMP.
  const std::string wrongSize =
      EncodeGfxImage({{"File", "C:\\wrong.bmp"}, {"Width", "7"}, {"Height", "4"}, {"OriginalSize", "100"}}, bmp);
  MemoryShow packed;
  packed.Add(u"Project.kav", "[Main]\r\nKavVersion=1\r\n", kPackDeflated)
      .Add(u"bmp-named.jpg", bmp, kPackStored)
      .Add(u"damaged.bmp", damagedBmp, kPackDeflated)
      .Add(u"wrong-size.png", wrongSize, kPackStored);
  tree.MakeFile("show.kvshow", packed.Finish({}));
  // A project whose PathModifiers Count is huge still opens, and its pictures decode.
  tree.MakeFile("huge/Project.kav",
                "[Main]\r\nKavVersion=1\r\n[PathModifiers]\r\nCount=2147483647\r\nEnv0=%a%\r\nPath0=C:\\a\r\n");
  tree.MakeFile("huge/pic.bmp", bmp);

  const std::vector<uint32_t> green(7 * 4, 0xFF00FF00u);
  struct Case {
    std::u16string show;
    std::string posix;
    std::string name;
    TImageError error;
    std::vector<uint32_t> pixels;  // empty: the error picture
    int exitCode;
  };
  const Case cases[] = {
      {u"T:\\show.kvshow", tree.Posix("show.kvshow"), "bmp-named.jpg", TImageError::Failed, {}, 1},
      {u"T:\\show.kvshow", tree.Posix("show.kvshow"), "damaged.bmp", TImageError::Failed, {}, 1},
      {u"T:\\show.kvshow", tree.Posix("show.kvshow"), "wrong-size.png", TImageError::None, green, 0},
      {u"T:\\huge\\Project.kav", tree.Posix("huge"), "T:\\huge\\pic.bmp", TImageError::None, pixels, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRef<TKavShowLocator> locator = OpenShow(c.show);
    ASSERT_TRUE(locator);
    TRef<TImage> image = locator->Accessor->OpenImage(W(c.name));
    ASSERT_TRUE(image);
    EXPECT_EQ(ImageErrorOf(image.get()), c.error);
    if (c.pixels.empty()) {
      EXPECT_TRUE(IsErrorPicture(image.get()));
    } else {
      EXPECT_EQ(PixelsOf(image.get()), c.pixels);
    }
    KvRun run = Kv({"image", c.posix, c.name, tree.Posix("out.bmp")});
    EXPECT_EQ(run.code, c.exitCode) << run.err;
    if (c.exitCode == 0) {
      int32_t width = 0, height = 0;
      EXPECT_EQ(BmpPixels(tree.Read("out.bmp"), width, height), c.pixels);
    } else {
      EXPECT_NE(run.err.find("Image load error:"), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(PathModifierList().Entries().size(), 1u);  // the huge project's only Env
}

TEST_F(ShowPictures, ButtonNamesRenderThroughTheShowsSkins) {
  InitButtonGenerator2();
  // A 6 x 2 skin: two columns left, two middle, two right; one row top, none middle, one bottom.
  const std::vector<uint32_t> skin = ExpectedPixels(6, 2, 31);
  const std::string piece = "p.bmp";
  std::string ini = "[NormalState]\r\n";
  const char* pieces[] = {"LeftTop=0,0,2,1", "Top=2,0,4,1",       "RightTop=4,0,6,1",
                          "Right=4,1,6,1",   "RightBottom=4,1,6,2", "Bottom=2,1,4,2",
                          "LeftBottom=0,1,2,2", "Left=0,1,2,1",     "Center=2,1,4,1"};
  for (const char* p : pieces) {
    const std::string text(p);
    const size_t eq = text.find('=');
    ini += text.substr(0, eq + 1) + piece + "," + text.substr(eq + 1) + "\r\n";
  }
  TempTree tree;
  tree.MakeFile("proj/Project.kav", "[Main]\r\nKavVersion=3\r\nPathToButtons=T:\\proj\\Buttons\\\r\n");
  tree.MakeFile("proj/Buttons/gel/btn.ini", ini);
  tree.MakeFile("proj/Buttons/gel/p.bmp", DirectBmp(6, skin, 32));
  KvRun run = Kv({"image", tree.Posix("proj"), "Button: gel:0:9:0:0:0", tree.Posix("out.bmp")});
  ASSERT_EQ(run.code, 0) << run.err;
  int32_t width = 0, height = 0;
  const std::vector<uint32_t> pixels = BmpPixels(tree.Read("out.bmp"), width, height);
  ASSERT_EQ(width, 9);
  ASSERT_EQ(height, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) {
      const int column = x < 2 ? x : x >= 7 ? x - 3 : 2;
      EXPECT_EQ(pixels[size_t(y * 9 + x)], skin[size_t(y * 6 + column)]) << x << "," << y;
    }
  run = Kv({"image", tree.Posix("proj"), "Button: gel:0:0:0:0:0", tree.Posix("out.bmp")});
  EXPECT_EQ(run.code, 1) << "a width of 0 makes no picture";
  DoneButtonGenerator2();
}

// "TextWithSize:" names: the text fills 0.9 of the width or, when it would then be higher,
// 0.2 of the height, centred. On the stand-in vectorizer at size 72 a character advances 50 and
// a line is 71 high (ascent 57); a letter's ink spans 8.1 to 42.3 of its advance and runs from
// 50.4 above the baseline down to it; a ":" is a bar 21.6 to 28.8 above the baseline.
TEST_F(ShowPictures, SizedTextNamesFillTheirBoxCentred) {
  InitGlyphCache();
  SetVectorizerFactory(&svgglyphs::Create);
  TempTree tree;
  tree.MakeFile("proj/Project.kav", "[Main]\r\nKavVersion=3\r\n");
  struct Row {
    const char* name;
    int width, height;
    int characters;
    bool widthRules;
    double inkTop, inkBottom;  // above the baseline, at size 72
  } rows[] = {
      {"TextWithSize:400:200:Hello", 400, 200, 5, false, 50.4, 0},   // wide box: the height rules
      {"TextWithSize:100:400:Hello", 100, 400, 5, true, 50.4, 0},    // tall box: the width rules
      {"TextWithSize: 300: 60:a:b", 300, 60, 3, false, 50.4, 0},  // blanks before the sizes; the text holds ":"
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KvRun run = Kv({"image", tree.Posix("proj"), row.name, tree.Posix("out.bmp")});
    ASSERT_EQ(run.code, 0) << run.err;
    int32_t width = 0, height = 0;
    const std::vector<uint32_t> pixels = BmpPixels(tree.Read("out.bmp"), width, height);
    ASSERT_EQ(width, row.width);
    ASSERT_EQ(height, row.height);
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if ((pixels[size_t(y * width + x)] >> 24) >= 128) {
          left = std::min(left, x), right = std::max(right, x + 1);
          top = std::min(top, y), bottom = std::max(bottom, y + 1);
        }
    ASSERT_GE(right, 0) << "no ink";
    const double box = 50.0 * row.characters;
    const double scale = row.widthRules ? 0.9 * row.width / box : 0.2 * row.height / 71.0;
    if (row.widthRules)
      EXPECT_NEAR(box * scale, 0.9 * row.width, 1e-9);
    else
      EXPECT_LE(box * scale, 0.9 * row.width);
    // The ink's extent and, the text's box being centred, its centre where the glyphs put it
    // inside the box.
    const double inkLeft = 8.1, inkRight = box - 50 + 42.3, inkTop = 57 - row.inkTop, inkBottom = 57 - row.inkBottom;
    EXPECT_NEAR(right - left, (inkRight - inkLeft) * scale, 1.0);
    EXPECT_NEAR(bottom - top, (inkBottom - inkTop) * scale, 1.0);
    EXPECT_NEAR((left + right) / 2.0, row.width / 2.0 + ((inkLeft + inkRight) / 2 - box / 2) * scale, 1.0);
    EXPECT_NEAR((top + bottom) / 2.0, row.height / 2.0 + ((inkTop + inkBottom) / 2 - 71.0 / 2) * scale, 1.0);
  }
  for (const char* none : {"TextWithSize:0:50:Hi", "TextWithSize:50:0:Hi", "TextWithSize:x:50:Hi"}) {
    KvRun run = Kv({"image", tree.Posix("proj"), none, tree.Posix("out.bmp")});
    EXPECT_EQ(run.code, 1) << none << ": a side below 1 makes no picture";
  }
  SetVectorizerFactory(nullptr);
  DoneGlyphCache();
}

TEST_F(ShowPictures, PngAndGifPicturesAndTheFramesAtlasByName) {
  InitImageLib();
  InitGifReader();
  PngSpec png;
  png.width = 5;
  png.height = 3;
  int channels = 0;
  const std::string pngBytes = EncodePng(png);
  const std::vector<uint8_t> pngReference = ReferencePngDecode(pngBytes, channels);
  std::vector<uint32_t> pngPixels;
  for (size_t at = 0; at < pngReference.size(); at += 3)
    pngPixels.push_back(0xFF000000u | uint32_t(pngReference[at + 2]) << 16 | uint32_t(pngReference[at + 1]) << 8 |
                        pngReference[at]);
  GifSpec gif;
  gif.width = 2;
  gif.height = 2;
  gif.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  gif.loop = 0;
  for (uint8_t i = 0; i < 3; ++i) {
    GifFrameSpec f;
    f.width = 2;
    f.height = 2;
    f.indices = {uint8_t(1 + i % 3), uint8_t(1 + (i + 1) % 3), 1, 2};
    gif.frames.push_back(f);
  }
  const std::string gifBytes = EncodeGif(gif);
  const uint32_t R = 0xFFFF0000u, G = 0xFF00FF00u, B = 0xFF0000FFu;
  TempTree tree;
  MemoryShow packed;
  packed.Add(u"Project.kav", "[Main]\r\nKavVersion=1\r\n", kPackDeflated)
      .Add(u"C:\\Show\\pic.png", pngBytes, kPackDeflated)
      .Add(u"C:\\Show\\anim.gif", gifBytes, kPackStored)
      .Add(u"C:\\Show\\anim.gif|framesatlas", gifBytes, kPackStored)
      .Add(u"C:\\Show\\cut.png", pngBytes.substr(0, 20), kPackStored)
      .Add(u"C:\\Show\\cut.gif", gifBytes.substr(0, 20), kPackStored);
  tree.MakeFile("show.kvshow", packed.Finish({}));
  struct Case {
    std::string name;
    int32_t width;
    std::vector<uint32_t> pixels;  // empty: not decodable
  } cases[] = {
      {"C:\\Show\\pic.png", 5, pngPixels},
      {"C:\\Show\\anim.gif", 2, {R, G, R, G}},
      {"C:\\Show\\anim.gif|framesatlas", 6, {R, G, G, B, B, R, R, G, R, G, R, G}},
      {"C:\\Show\\cut.png", 0, {}},
      {"C:\\Show\\cut.gif", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvRun run = Kv({"image", tree.Posix("show.kvshow"), c.name, tree.Posix("out.bmp")});
    if (c.pixels.empty()) {
      EXPECT_EQ(run.code, 1);
      continue;
    }
    ASSERT_EQ(run.code, 0) << run.err;
    int32_t width = 0, height = 0;
    EXPECT_EQ(BmpPixels(tree.Read("out.bmp"), width, height), c.pixels);
    EXPECT_EQ(width, c.width);
  }
  DoneGifReader();
  DoneImageLib();
}

// "Mask: " of a picture of any kind: its 32-bit copy whose alpha is the largest colour channel
// (at least 1) and whose colours are divided by it, pixel by pixel of the picture as opened.
TEST_F(ShowPictures, MaskOfAnyPictureTakesAlphaFromItsLargestChannel) {
  InitImageLib();
  PngSpec png;
  png.width = 6;
  png.height = 4;
  std::vector<uint8_t> samples;
  for (int i = 0; i < 16 * 8; ++i)
    for (int c = 0; c < 3; ++c) samples.push_back(uint8_t((i * 29 + c * 83) & 0xFF));
  std::vector<uint32_t> bmpPixels = ExpectedPixels(5, 3, 9);
  bmpPixels[0] = 0xFF000000u;  // black: alpha 1, colours 0
  TempTree tree;
  MemoryShow packed;
  packed.Add(u"Project.kav", "[Main]\r\nKavVersion=1\r\n", kPackDeflated)
      .Add(u"C:\\Show\\a.jpg", EncodeJpeg({16, 8, 3, JCS_RGB, JCS_YCbCr, 90, false}, samples), kPackStored)
      .Add(u"C:\\Show\\a.png", EncodePng(png), kPackStored)
      .Add(u"C:\\Show\\a.bmp", DirectBmp(5, bmpPixels, 24), kPackStored);
  tree.MakeFile("show.kvshow", packed.Finish({}));
  const std::string show = tree.Posix("show.kvshow");
  for (const char* name : {"C:\\Show\\a.jpg", "C:\\Show\\a.png", "C:\\Show\\a.bmp"}) {
    SCOPED_TRACE(name);
    KvRun plain = Kv({"image", show, name, tree.Posix("plain.bmp")});
    ASSERT_EQ(plain.code, 0) << plain.err;
    KvRun mask = Kv({"image", show, std::string("Mask: ") + name, tree.Posix("mask.bmp")});
    ASSERT_EQ(mask.code, 0) << mask.err;
    int32_t width = 0, height = 0, maskWidth = 0, maskHeight = 0;
    const std::vector<uint32_t> picture = BmpPixels(tree.Read("plain.bmp"), width, height);
    const std::vector<uint32_t> got = BmpPixels(tree.Read("mask.bmp"), maskWidth, maskHeight);
    ASSERT_FALSE(picture.empty());
    ASSERT_EQ(maskWidth, width);
    ASSERT_EQ(maskHeight, height);
    std::vector<uint32_t> want;
    for (uint32_t p : picture) {
      const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      const uint32_t a = std::max({r, g, b, 1u});
      want.push_back(a << 24 | (r * 255 / a) << 16 | (g * 255 / a) << 8 | (b * 255 / a));
    }
    EXPECT_EQ(got, want);
  }
  DoneImageLib();
}

namespace {

// kvpack frame draws the picture through the slide drawer (GL): at the picture's own size its
// pixels are kvpack image's exactly, fitted into a larger frame it is centred at its own size
// when the frame allows no larger scale; a missing name exits 1 as kvpack image does.
TEST_F(ShowPictures, FrameThroughTheDrawerGivesTheImagePixels) {
  TempTree tree;
  const std::vector<uint32_t> pixels = ExpectedPixels(37, 23, 5);
  MemoryShow packed;
  packed.Add(u"Project.kav", "[Main]\r\nKavVersion=1\r\n", kPackDeflated)
      .Add(u"C:\\Show\\pic.bmp", DirectBmp(37, pixels, 24), kPackDeflated);
  tree.MakeFile("show.kvshow", packed.Finish({}));
  const std::string show = tree.Posix("show.kvshow");

  KvRun image = Kv({"image", show, "C:\\Show\\pic.bmp", tree.Posix("image.bmp")});
  ASSERT_EQ(image.code, 0) << image.err;
  KvRun frame = Kv({"frame", show, "C:\\Show\\pic.bmp", tree.Posix("frame.bmp")});
  ASSERT_EQ(frame.code, 0) << frame.err;
  int32_t w = 0, h = 0, fw = 0, fh = 0;
  const std::vector<uint32_t> want = BmpPixels(tree.Read("image.bmp"), w, h);
  EXPECT_EQ(BmpPixels(tree.Read("frame.bmp"), fw, fh), want);
  EXPECT_EQ(fw, 37);
  EXPECT_EQ(fh, 23);

  // A frame of 37 x 50: the picture keeps its scale, centred 14 rows down (13.5 rounded half to even).
  frame = Kv({"frame", show, "C:\\Show\\pic.bmp", tree.Posix("tall.bmp"), "--size", "37x50"});
  ASSERT_EQ(frame.code, 0) << frame.err;
  const std::vector<uint32_t> tall = BmpPixels(tree.Read("tall.bmp"), fw, fh);
  ASSERT_EQ(tall.size(), size_t(37 * 50));
  int32_t wrong = 0;
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 37; ++x) {
      const int32_t sy = y - 14;
      const uint32_t expected = sy >= 0 && sy < 23 ? want[size_t(sy) * 37 + size_t(x)] : 0u;
      wrong += tall[size_t(y) * 37 + size_t(x)] != expected;
    }
  EXPECT_EQ(wrong, 0);

  EXPECT_EQ(Kv({"frame", show, "C:\\Show\\missing.bmp", tree.Posix("x.bmp")}).code, 1);
  EXPECT_EQ(Kv({"frame", show, "C:\\Show\\pic.bmp", tree.Posix("x.bmp"), "--size", "0x5"}).code, 2);
}

}  // namespace
