#include "RoViz/Graphics/winJpegLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include <jerror.h>

#include "RoViz/Graphics/ImageFileTestSupport.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "support/LogCapture.h"

namespace {

// An asymmetric picture: red top-left quadrant, green top-right, blue bottom-left, a grey ramp
// bottom-right; RGB samples.
std::vector<uint8_t> Quadrants(int32_t w, int32_t h) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool left = x < w / 2, top = y < h / 2;
      const uint8_t ramp = static_cast<uint8_t>(x * 255 / w);
      if (top && left) out.insert(out.end(), {255, 0, 0});
      else if (top) out.insert(out.end(), {0, 255, 0});
      else if (left) out.insert(out.end(), {0, 0, 255});
      else out.insert(out.end(), {ramp, ramp, ramp});
    }
  return out;
}

// Blue, green, red at (x, y) of a level.
std::vector<uint8_t> PixelAt(TBitmap* level, int32_t x, int32_t y) {
  std::vector<uint8_t> all = PixelsOf(level);
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(level->Width) + static_cast<size_t>(x)) * 3;
  return {all[at], all[at + 1], all[at + 2]};
}

bool Near(const std::vector<uint8_t>& a, std::initializer_list<int> b, int tolerance) {
  size_t i = 0;
  for (int v : b)
    if (std::abs(int(a[i++]) - v) > tolerance) return false;
  return true;
}

class JpegFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    InitJpegLoader();
  }
  void TearDown() override {
    DoneJpegLoader();
    DoneSysImage();
  }

  TRef<TBitmapStore> Load(const std::string& bytes, const char16_t* name = u"C:\\p.jpg") {
    auto stream = StreamOf(bytes);
    return LoadImageStore(stream.get(), name, false);
  }
};

TEST_F(JpegFiles, LevelsMatchLibjpegsOwnDecodeUprightInBlueGreenRedOrder) {
  const int32_t w = 200, h = 120;
  const std::string progressive = EncodeJpeg({w, h, 3, JCS_RGB, JCS_YCbCr, 95, true}, Quadrants(w, h));
  // The third scan's start: the picture has its DC and the first luma band, the rest of its
  // coefficients read as zero.
  size_t cut = 0;
  for (int scan = 0; scan < 3; ++scan) cut = progressive.find("\xFF\xDA", cut + 1);
  ASSERT_NE(cut, std::string::npos);
  const struct {
    const char* name;
    std::string jpeg;
  } files[] = {
      {"baseline", EncodeJpeg({w, h, 3, JCS_RGB, JCS_YCbCr, 95, false}, Quadrants(w, h))},
      {"progressive", progressive},
      {"progressive, cut after two scans", progressive.substr(0, cut)},
  };
  for (const auto& [name, jpeg] : files) {
    SCOPED_TRACE(name);
    TRef<TBitmapStore> store = Load(jpeg);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->ImageParams().PixelFormat, PixelFormatR8G8B8());
    EXPECT_EQ(store->ImageParams().Width, w);
    for (int level = 0; level <= 3; ++level) {
      SCOPED_TRACE(level);
      TBitmap* bitmap = store->GetMipLevel(level, nullptr, nullptr);
      // The store's format is the levels' format: no conversion copy is made for it.
      EXPECT_EQ(store->GetMipLevel(level, PixelFormatR8G8B8(), nullptr), bitmap);
      int32_t rw, rh;
      // The store decodes without libjpeg's block smoothing.
      std::vector<uint8_t> reference = ReferenceDecode(jpeg, 1 << level, rw, rh, false);
      ASSERT_EQ(bitmap->Width, rw);
      ASSERT_EQ(bitmap->Height, rh);
      EXPECT_LE(MaxDifference(PixelsOf(bitmap), reference), 1);
    }
    TBitmap* full = store->GetMipLevel(0, nullptr, nullptr);
    EXPECT_TRUE(Near(PixelAt(full, 10, 10), {0, 0, 255}, 8));            // red: byte 2
    EXPECT_TRUE(Near(PixelAt(full, w - 10, 10), {0, 255, 0}, 8));        // green top right
    EXPECT_TRUE(Near(PixelAt(full, 10, h - 10), {255, 0, 0}, 8));        // blue bottom left
    EXPECT_EQ(store->GetMipLevel(4, nullptr, nullptr)->Width, 13);       // halved from level 3 (25)
  }
}

TEST_F(JpegFiles, GreyscaleDecodesTo236LevelsWithEqualChannels) {
  const int32_t w = 64, h = 32;
  std::vector<uint8_t> grey;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) grey.push_back(static_cast<uint8_t>(x * 4));
  const std::string jpeg = EncodeJpeg({w, h, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, 95, false}, grey);
  TRef<TBitmapStore> store = Load(jpeg);
  ASSERT_TRUE(store);
  auto* jpegStore = dynamic_cast<TJpegBitmapStore*>(store.get());
  ASSERT_TRUE(jpegStore);
  TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
  EXPECT_TRUE(jpegStore->Image()->PaletteMade);
  EXPECT_EQ(jpegStore->Image()->PaletteCount(), kJpegQuantColors);
  std::vector<uint8_t> pixels = PixelsOf(level);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    ASSERT_EQ(pixels[i], pixels[i + 1]);
    ASSERT_EQ(pixels[i], pixels[i + 2]);
  }
  int32_t rw, rh;
  // Quantising to 236 levels with dithering moves a value by a step or two at most.
  EXPECT_LE(MaxDifference(pixels, ReferenceDecode(jpeg, 1, rw, rh)), 3);
  // A second level decode reuses the palette and still gives grey.
  std::vector<uint8_t> half = PixelsOf(store->GetMipLevel(1, nullptr, nullptr));
  EXPECT_LE(MaxDifference(half, ReferenceDecode(jpeg, 2, rw, rh)), 3);
}

TEST_F(JpegFiles, CmykAndYcckFilesAreConvertedWithoutOverrun) {
  // Adobe writes CMYK inverted (255 = no ink): a pixel of cyan ink c and black ink k is stored as
  // (255 - c, 255, 255, 255 - k) and shows as red (255 - c)(255 - k) / 255.
  const int32_t w = 32, h = 16;
  std::vector<uint8_t> cmyk;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (x < w / 2) cmyk.insert(cmyk.end(), {0, 255, 255, 255});  // full cyan: (0, 255, 255)
      else cmyk.insert(cmyk.end(), {255, 255, 255, 128});          // half black: grey 128
    }
  for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
    SCOPED_TRACE(stored);
    TRef<TBitmapStore> store = Load(EncodeJpeg({w, h, 4, JCS_CMYK, stored, 95, false}, cmyk));
    ASSERT_TRUE(store);
    TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
    ASSERT_EQ(level->Width, w);
    EXPECT_TRUE(Near(PixelAt(level, 2, 2), {255, 255, 0}, 6));
    EXPECT_TRUE(Near(PixelAt(level, w - 3, h - 3), {128, 128, 128}, 6));
    EXPECT_EQ(store->GetMipLevel(3, nullptr, nullptr)->Width, 4);
  }
}

TEST_F(JpegFiles, HeadersLibjpegRefusesRaiseWithItsMessageCode) {
  const std::string good = EncodeJpeg({16, 8, 3, JCS_RGB, JCS_YCbCr, 90, false}, Quadrants(16, 8));
  std::string zeroHeight = good;
  const size_t sof = good.find("\xFF\xC0", 2);
  ASSERT_NE(sof, std::string::npos);
  zeroHeight[sof + 5] = zeroHeight[sof + 6] = 0;
  struct Case {
    const char* name;
    std::string bytes;
    int code;
  } cases[] = {
      {"not a JPEG", "certainly not a picture", JERR_NO_SOI},
      {"cut in the header", good.substr(0, 20), JERR_NO_IMAGE},
      {"height 0", zeroHeight, JERR_EMPTY_IMAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = StreamOf(c.bytes, "pre");
    try {
      LoadJpegStore(stream.get(), u"x.jpg", false, nullptr, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const EJPEG& e) {
      EXPECT_EQ(e.Message, "JPEG error #" + std::to_string(c.code));
    }
    EXPECT_EQ(stream->GetPosition(), 3);
  }
  // No data at all: declined before anything is decoded.
  auto stream = StreamOf("", "pre");
  EXPECT_FALSE(LoadJpegStore(stream.get(), u"x.jpg", false, nullptr, nullptr));
  EXPECT_EQ(stream->GetPosition(), 3);
}

// A picture past the bitmap byte limit still offers the levels that fit. 1024 x 768 at 24 bits:
// level 0 takes 2359296 bytes, level 1 589824, level 2 147456, level 3 36864; a multi-scan file
// also keeps 2 bytes per sample of the whole picture (4718592 in colour, 1572864 in grey).
TEST_F(JpegFiles, LevelsPastTheBitmapByteLimitAreDeclinedTheOthersDecoded) {
  const int32_t w = 1024, h = 768;
  std::vector<uint8_t> grey;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) grey.push_back(static_cast<uint8_t>(x / 4));
  const JpegSpec colour{w, h, 3, JCS_RGB, JCS_YCbCr, 90, false};
  struct Case {
    const char* name;
    JpegSpec spec;
    int64_t limit;
    int first;  // the first level offered; 4: the file is declined
  } cases[] = {
      {"level 1 just fits", colour, 589824, 1},
      {"level 1 does not", colour, 589823, 2},
      {"not even level 3 fits", colour, 36863, 4},
      {"multi-scan colour: the coefficients pass the limit", {w, h, 3, JCS_RGB, JCS_YCbCr, 90, true}, 3000000, 4},
      {"multi-scan grey: the coefficients fit", {w, h, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, 90, true}, 2000000, 1},
  };
  struct RestoreLimit {
    ~RestoreLimit() { SetMaxBitmapBytes(0); }
  } restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpeg = EncodeJpeg(c.spec, c.spec.components == 1 ? grey : Quadrants(w, h));
    SetMaxBitmapBytes(c.limit);
    auto stream = StreamOf(jpeg, "pre");
    TRef<TBitmapStore> store = LoadJpegStore(stream.get(), u"C:\\big.jpg", false, nullptr, nullptr);
    if (c.first > 3) {
      EXPECT_FALSE(store);
      EXPECT_EQ(stream->GetPosition(), 3);
      continue;
    }
    ASSERT_TRUE(store);
    EXPECT_EQ(store->ImageParams().Width, w);
    for (int level = 0; level < c.first; ++level)
      EXPECT_NE(AssertionMessageOf([&] { store->GetMipLevel(level, nullptr, nullptr); }).find("Not Assigned"),
                std::string::npos)
          << "level " << level;
    for (int level = c.first; level <= 3; ++level) {
      SCOPED_TRACE(level);
      TBitmap* bitmap = store->GetMipLevel(level, nullptr, nullptr);
      int32_t rw, rh;
      std::vector<uint8_t> reference = ReferenceDecode(jpeg, 1 << level, rw, rh);
      ASSERT_EQ(bitmap->Width, rw);
      ASSERT_EQ(bitmap->Height, rh);
      // Grey files pass through 236 dithered levels.
      EXPECT_LE(MaxDifference(PixelsOf(bitmap), reference), 3);
    }
  }
}

TEST_F(JpegFiles, ALevelThatFailsAfterOpeningIsLoggedAndGrey) {
  // The frame asks for quantisation table 3, which the file never defines: the header reads,
  // the decode fails.
  std::string jpeg = EncodeJpeg({40, 24, 3, JCS_RGB, JCS_YCbCr, 90, false}, Quadrants(40, 24));
  const size_t sof = jpeg.find("\xFF\xC0", 2);
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 10 + 2] = 3;  // first component's table selector
  LogCapture log;
  TRef<TBitmapStore> store = Load(jpeg);
  ASSERT_TRUE(store);
  for (int level : {0, 2}) {
    SCOPED_TRACE(level);
    TBitmap* bitmap = store->GetMipLevel(level, nullptr, nullptr);
    EXPECT_EQ(bitmap->Width, 40 >> level);
    EXPECT_EQ(bitmap->Height, 24 >> level);
    std::vector<uint8_t> pixels = PixelsOf(bitmap);
    EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), 128));
  }
  const std::string code = std::to_string(JERR_NO_QUANT_TABLE);
  EXPECT_TRUE(log.Contains(u"JPEG decode error: C:\\p.jpg level 0: JPEG error #" +
                           std::u16string(code.begin(), code.end())));
}

TEST_F(JpegFiles, ProgressGoesUpToOne) {
  TRef<TBitmapStore> store = Load(EncodeJpeg({64, 64, 3, JCS_RGB, JCS_YCbCr, 90, true}, Quadrants(64, 64)));
  ASSERT_TRUE(store);
  std::vector<float> seen;
  store->OnProgress = [&](float f) {
    seen.push_back(f);
    return true;
  };
  store->GetMipLevel(0, nullptr, nullptr);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_FLOAT_EQ(seen.back(), 1.0f);
}

// A decode on a thread whose stop test says stop gives up within a row group of output lines
// (before any line while a progressive file's scans are read), reports no progress past the
// stop, and keeps nothing: the level asked for again comes whole. Without a stop the test is
// asked at least once every row group.
TEST_F(JpegFiles, ADecodeGivesUpWithinARowGroupOfAStopAndKeepsNothing) {
  const int32_t w = 48, h = 1600;
  constexpr int32_t kRowGroup = 16;  // output lines libjpeg gives at most at once
  struct Watch {
    float fraction = 0;         // the store's last progress
    float askedAt = -1;         // the progress when the test first said stop
    float afterStop = 0;        // the most progress reported after it
    int32_t asks = 0;
    bool stop = true;
  };
  const TLoadStopTest test = [](void* data) {
    auto* watch = static_cast<Watch*>(data);
    ++watch->asks;
    if (watch->stop && watch->askedAt < 0 && watch->fraction >= 0.25f) watch->askedAt = watch->fraction;
    return watch->askedAt >= 0;
  };
  for (bool progressive : {false, true})
    for (int32_t level : {0, 2}) {
      SCOPED_TRACE(std::string(progressive ? "progressive" : "baseline") + " level " + std::to_string(level));
      const std::string jpeg = EncodeJpeg({w, h, 3, JCS_RGB, JCS_YCbCr, 90, progressive}, Quadrants(w, h));
      int32_t rw, rh;
      const std::vector<uint8_t> reference = ReferenceDecode(jpeg, 1 << level, rw, rh);
      {
        TRef<TBitmapStore> store = Load(jpeg);
        Watch going;
        going.stop = false;
        TLoadStopScope scope(test, &going);
        store->GetMipLevel(level, nullptr, nullptr);
        EXPECT_GE(going.asks, rh / kRowGroup);
      }
      TRef<TBitmapStore> store = Load(jpeg);
      ASSERT_TRUE(store);
      TJpegImage* image = dynamic_cast<TJpegBitmapStore*>(store.get())->Image();
      Watch watch;
      store->OnProgress = [&watch](float f) {
        if (watch.askedAt >= 0) watch.afterStop = std::max(watch.afterStop, f);
        watch.fraction = f;
        return true;
      };
      {
        TLoadStopScope scope(test, &watch);
        EXPECT_THROW(store->GetMipLevel(level, nullptr, nullptr), ELoadStopped);
      }
      ASSERT_GE(watch.askedAt, 0.25f);
      EXPECT_LE(watch.afterStop, watch.askedAt);
      if (progressive) {
        EXPECT_EQ(image->LinesRead(), 0);
      } else {
        // The line reached when the stop was asked lies below the next whole percent.
        EXPECT_LE(image->LinesRead(), int32_t(std::ceil((watch.askedAt + 0.01f) * float(rh))) + kRowGroup);
        EXPECT_LT(image->LinesRead(), rh);
      }
      TBitmap* whole = store->GetMipLevel(level, nullptr, nullptr);
      ASSERT_EQ(whole->Height, rh);
      EXPECT_LE(MaxDifference(PixelsOf(whole), reference), 1);
    }
}

// The process's mapped memory (VmSize), in bytes.
int64_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  return -1;
}

// A progressive file's decode keeps the coefficients of the whole picture while it runs (9 MB
// here) and gives them back however it ends: whole, stopped in its scans, or failed after they
// were made.
TEST_F(JpegFiles, AMultiScanDecodeGivesItsMemoryBackHoweverItEnds) {
  const int32_t w = 2048, h = 1536;
  const std::string jpeg = EncodeJpeg({w, h, 3, JCS_RGB, JCS_YCbCr, 90, true}, Quadrants(w, h));
  // The frame asks for a quantisation table the file never defines: found when the first scan
  // starts, after the coefficients were made.
  std::string failing = jpeg;
  const size_t sof = failing.find("\xFF\xC2", 2);
  ASSERT_NE(sof, std::string::npos);
  failing[sof + 10 + 2] = 3;
  int32_t asks = 0;
  const TLoadStopTest stopAfterFive = [](void* data) { return ++*static_cast<int32_t*>(data) > 5; };
  const struct {
    const char* name;
    const std::string& file;
    bool stop;
  } cases[] = {{"whole", jpeg, false}, {"stopped", jpeg, true}, {"failed", failing, false}};
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = MappedBytes();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 8; ++round) {
      TRef<TBitmapStore> store = Load(c.file);
      ASSERT_TRUE(store);
      asks = 0;
      TLoadStopScope scope(c.stop ? stopAfterFive : nullptr, &asks);
      if (c.stop) {
        EXPECT_THROW(store->GetMipLevel(1, nullptr, nullptr), ELoadStopped);
        EXPECT_GT(asks, 5);
      } else {
        EXPECT_EQ(store->GetMipLevel(1, nullptr, nullptr)->Width, w / 2);
      }
    }
    // Eight decodes kept would hold 72 MB. The allowance leaves room for an allocator that keeps
    // freed blocks a while (the address sanitizer's quarantine maps about 19 MB here).
    EXPECT_LT(MappedBytes() - before, int64_t(32) << 20);
  }
}

// Opening a picture copies its whole file into memory before anything is decoded: for a camera
// photo the longest step of the open. A stop raised while the copy runs ends the open within a
// chunk of reading (ELoadStopped, the stream back at the picture's start); the same stream then
// opens whole. The stream hands its bytes out in parts, as the accessor's file window does.
TEST_F(JpegFiles, AnOpenGivesUpWithinAChunkOfAStop) {
  constexpr int64_t kFileBytes = 16 << 20, kStopAfter = 1 << 20;
  class TPartStream : public TStringStream {
   public:
    using TStringStream::TStringStream;
    int64_t Handed = 0;
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) override {
      const int32_t n = TStringStream::Read(buffer, std::min(count, 32768), offset);
      Handed += std::max(n, 0);
      return n;
    }
  };
  // A small picture followed by padding, which the copy reads all the same.
  std::string file = EncodeJpeg({32, 16, 3, JCS_RGB, JCS_YCbCr, 90, false}, Quadrants(32, 16));
  file.resize(size_t(kFileBytes), '\0');
  auto stream = MakeRef<TPartStream>("head" + file);
  stream->SetPosition(4);
  struct Watch {
    TPartStream* stream;
    int64_t stoppedAt = -1;  // the bytes handed out when the test first said stop
    int32_t asks = 0;
  } watch{stream.get()};
  const TLoadStopTest test = [](void* data) {
    auto* w = static_cast<Watch*>(data);
    ++w->asks;
    if (w->stoppedAt < 0 && w->stream->Handed >= kStopAfter) w->stoppedAt = w->stream->Handed;
    return w->stoppedAt >= 0;
  };
  {
    TLoadStopScope scope(test, &watch);
    EXPECT_THROW(LoadJpegStore(stream.get(), u"C:\\p.jpg", false, nullptr, nullptr), ELoadStopped);
  }
  ASSERT_GE(watch.stoppedAt, kStopAfter);
  EXPECT_LE(stream->Handed, watch.stoppedAt + kJpegCopyChunk);
  EXPECT_EQ(stream->GetPosition(), 4);
  stream->Handed = 0;
  TRef<TBitmapStore> store = LoadJpegStore(stream.get(), u"C:\\p.jpg", false, nullptr, nullptr);
  ASSERT_TRUE(store);
  EXPECT_EQ(stream->Handed, kFileBytes);
  EXPECT_EQ(store->ImageParams().Width, 32);
  EXPECT_EQ(store->ImageParams().Height, 16);
}

}  // namespace

namespace {

TEST_F(JpegFiles, EightBitColourDecodesMapThroughOnePalette) {
  const int32_t w = 48, h = 32;
  const std::string jpeg = EncodeJpeg({w, h, 3, JCS_RGB, JCS_YCbCr, 95, false}, Quadrants(w, h));
  auto image = MakeRef<TJpegImage>();
  image->OutputDepth = 1;
  auto stream = StreamOf(jpeg);
  image->LoadFromStream(stream.get());
  for (int32_t scale : {0, 1}) {
    SCOPED_TRACE(scale);
    TRef<TFastDIB> dib = image->Decode(scale);
    ASSERT_EQ(dib->Bpp, 8);
    ASSERT_TRUE(image->PaletteMade);
    ASSERT_LE(image->PaletteCount(), kJpegQuantColors);
    // Top-left is red, bottom-left blue, through the palette (row 0 of the DIB is the bottom).
    auto colour = [&](int32_t x, int32_t y) {
      const win::RGBQUAD& q = image->Palette()[dib->Scanlines[size_t(dib->AbsHeight - 1 - y)][x]];
      return std::vector<uint8_t>{q.rgbBlue, q.rgbGreen, q.rgbRed};
    };
    EXPECT_TRUE(Near(colour(2, 2), {0, 0, 255}, 24));
    EXPECT_TRUE(Near(colour(2, dib->AbsHeight - 3), {255, 0, 0}, 24));
  }
}

}  // namespace
