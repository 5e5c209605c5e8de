#include "RoViz/Graphics/oxJpegSplit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "RoViz/Graphics/ImageFileTestSupport.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "RoViz/Win32/oqLoadCallBack.h"

namespace {

// A photo-like picture with fine grain, so that the codes run to several parts: smooth colour
// ramps, a bright disc and noise.
std::vector<uint8_t> SplitGrainy(int32_t w, int32_t h, uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool disc = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < h * h / 16;
      const int32_t grain = int32_t(random() % 48);
      uint8_t* p = out.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
      p[0] = uint8_t(std::min(255, (disc ? 200 : x * 160 / w) + grain));
      p[1] = uint8_t(std::min(255, y * 200 / h + grain / 2));
      p[2] = uint8_t(std::min(255, (x + y) * 100 / (w + h) + (disc ? 0 : grain)));
    }
  return out;
}

struct TSplitDecoded {
  bool Opened = false, Decoded = false;
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;  // blue, green, red, rows top first
};

// Parts of a few KB here: the tests' pictures are far smaller than the photos the split is for,
// and short parts meet their neighbours as long ones do.
constexpr size_t kTestPartBytes = 4096;

TSplitDecoded Split(const std::string& jpeg, int32_t scale, int32_t threads, size_t minPartBytes = kTestPartBytes) {
  TSplitDecoded out;
  TJpegSplitDecoder decoder;
  out.Opened = decoder.Open(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), scale);
  if (!out.Opened) return out;
  out.Width = decoder.OutputWidth();
  out.Height = decoder.OutputHeight();
  out.Pixels.assign(size_t(out.Width) * size_t(out.Height) * 3, 0);
  std::vector<uint8_t*> rows(size_t(out.Height));
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = out.Pixels.data() + y * size_t(out.Width) * 3;
  out.Decoded = decoder.Decode(rows.data(), threads, minPartBytes);
  return out;
}

double SplitMeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return a.empty() ? 0 : sum / double(a.size());
}

constexpr int32_t kSplitW = 1200, kSplitH = 800;

const std::vector<uint8_t>& SplitPicture() {
  static const std::vector<uint8_t> samples = SplitGrainy(kSplitW, kSplitH);
  return samples;
}

std::string SplitPhoto(int lumaH = 2, int lumaV = 2, int quality = 92) {
  JpegSpec spec{kSplitW, kSplitH, 3, JCS_RGB, JCS_YCbCr, quality, false};
  spec.lumaH = lumaH;
  spec.lumaV = lumaV;
  return EncodeJpeg(spec, SplitPicture());
}

// libjpeg's full-size decode averaged over the pixels each sample of the level covers.
std::vector<uint8_t> BoxAverage(const std::vector<uint8_t>& full, int32_t fw, int32_t fh, int32_t n, int32_t w,
                                int32_t h) {
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        int32_t sum = 0, count = 0;
        for (int32_t sy = y * n; sy < std::min((y + 1) * n, fh); ++sy)
          for (int32_t sx = x * n; sx < std::min((x + 1) * n, fw); ++sx, ++count)
            sum += full[(size_t(sy) * size_t(fw) + size_t(sx)) * 3 + size_t(c)];
        out[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = uint8_t((sum + count / 2) / count);
      }
  return out;
}

// The decode beside libjpeg's own at the same scale, for each sampling the split takes and each
// scale: the same size, and at least as close as libjpeg's to the full picture averaged over
// each sample's pixels. Where libjpeg also scales the chroma by its transform (4:2:0, 4:4:4)
// the two are within the rounding of their transforms; where it upsamples the chroma at this
// scale (4:2:2, 4:4:0) they differ at sharp colour edges, libjpeg's the further from the average.
TEST(JpegSplit, MatchesLibjpegsReducedDecodeAtEachScaleAndSampling) {
  const struct {
    const char* name;
    int h, v;
    bool chromaUpsampled;
  } samplings[] = {
      {"4:2:0", 2, 2, false},
      {"4:4:4", 1, 1, false},
      {"4:4:0", 1, 2, true},
      {"4:2:2", 2, 1, true},
  };
  for (const auto& s : samplings) {
    const std::string jpeg = SplitPhoto(s.h, s.v);
    ASSERT_GT(jpeg.size(), 4 * kTestPartBytes) << "the picture must give several parts";
    int32_t fw, fh;
    const std::vector<uint8_t> full = ReferenceDecode(jpeg, 1, fw, fh);
    for (int32_t scale = 1; scale <= 3; ++scale) {
      SCOPED_TRACE(std::string(s.name) + " at 1/" + std::to_string(1 << scale));
      const TSplitDecoded split = Split(jpeg, scale, 4);
      ASSERT_TRUE(split.Opened);
      ASSERT_TRUE(split.Decoded);
      int32_t rw, rh;
      const std::vector<uint8_t> reference = ReferenceDecode(jpeg, 1 << scale, rw, rh);
      ASSERT_EQ(split.Width, rw);
      ASSERT_EQ(split.Height, rh);
      if (!s.chromaUpsampled) {
        EXPECT_LE(MaxDifference(split.Pixels, reference), 4);
      }
      EXPECT_LT(SplitMeanDifference(split.Pixels, reference), 1.0);
      const std::vector<uint8_t> box = BoxAverage(full, fw, fh, 1 << scale, rw, rh);
      EXPECT_LE(MaxDifference(split.Pixels, box), MaxDifference(reference, box) + 1);
      EXPECT_LE(SplitMeanDifference(split.Pixels, box), SplitMeanDifference(reference, box) + 0.05);
    }
  }
}

// Whatever the cuts and the threads, the parts meet and the picture is the same to the byte as
// the decode in one part: each part's dropped start, the tails and the DC sums across parts are
// right or the bytes would differ.
TEST(JpegSplit, EveryCountOfPartsGivesTheSameBytes) {
  for (int quality : {75, 92}) {
    SCOPED_TRACE(quality);
    const std::string jpeg = SplitPhoto(2, 2, quality);
    ASSERT_GT(jpeg.size(), 40 * kTestPartBytes);
    const TSplitDecoded one = Split(jpeg, 2, 1, jpeg.size());
    ASSERT_TRUE(one.Decoded);
    for (int32_t threads : {1, 2, 3, 5, 7, 10}) {
      SCOPED_TRACE(threads);
      const TSplitDecoded many = Split(jpeg, 2, threads);
      ASSERT_TRUE(many.Decoded);
      EXPECT_EQ(many.Pixels, one.Pixels);
    }
  }
}

TEST(JpegSplit, DeclinesWhatItDoesNotDecode) {
  const std::vector<uint8_t> small = SplitGrainy(64, 48);
  JpegSpec restart{64, 48, 3, JCS_RGB, JCS_YCbCr, 90, false};
  restart.restartInterval = 4;
  JpegSpec wide{64, 48, 3, JCS_RGB, JCS_YCbCr, 90, false};
  wide.lumaH = 4;
  wide.lumaV = 1;
  JpegSpec thirds{64, 48, 3, JCS_RGB, JCS_YCbCr, 90, false};
  thirds.lumaH = 3;
  thirds.lumaV = 1;
  std::vector<uint8_t> grey(64 * 48, 90);
  const std::string baseline = EncodeJpeg({64, 48, 3, JCS_RGB, JCS_YCbCr, 90, false}, small);
  const struct {
    const char* name;
    std::string jpeg;
    int32_t scale;
  } files[] = {
      {"full size", baseline, 0},
      {"progressive", EncodeJpeg({64, 48, 3, JCS_RGB, JCS_YCbCr, 90, true}, small), 2},
      {"greyscale", EncodeJpeg({64, 48, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, 90, false}, grey), 2},
      {"RGB stored", EncodeJpeg({64, 48, 3, JCS_RGB, JCS_RGB, 90, false}, small), 2},
      {"restart markers", EncodeJpeg(restart, small), 2},
      {"4:1:1 at a half (chroma past 8 samples a block)", EncodeJpeg(wide, small), 1},
      {"luma sampled three across (chroma 6 samples a block)", EncodeJpeg(thirds, small), 2},
      {"cut in its header", baseline.substr(0, 200), 2},
      {"not a JPEG", std::string(200, 'x'), 2},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_FALSE(Split(f.jpeg, f.scale, 4).Opened);
  }
  EXPECT_TRUE(Split(baseline, 2, 4).Opened);
  EXPECT_TRUE(Split(EncodeJpeg(wide, small), 2, 4).Opened);
}

TEST(JpegSplit, AHuffmanTableWhoseCodesOverflowTheirLengthsIsDeclined) {
  std::string jpeg = EncodeJpeg({64, 48, 3, JCS_RGB, JCS_YCbCr, 90, false}, SplitGrainy(64, 48));
  const size_t table = jpeg.find("\xFF\xC4");
  ASSERT_NE(table, std::string::npos);
  jpeg[table + 5] = char(3);  // three codes of one bit
  EXPECT_FALSE(Split(jpeg, 2, 4).Opened);
}

// Damage in the codes fails the decode or passes it, in any part, and never reads or writes
// outside what it holds (the sanitizer builds run this too); cut codes always fail it.
TEST(JpegSplit, DamagedCodesFailTheDecodeSafely) {
  const std::string jpeg = SplitPhoto(2, 2, 80);
  const size_t codes = jpeg.find("\xFF\xDA") + 14;
  for (size_t cut : {codes + 1000, jpeg.size() / 2, jpeg.size() - 3000}) {
    SCOPED_TRACE(cut);
    const TSplitDecoded truncated = Split(jpeg.substr(0, cut), 2, 5);
    ASSERT_TRUE(truncated.Opened);
    EXPECT_FALSE(truncated.Decoded);
  }
  // A small file that says it is a large picture: declined past the block limit, else failed
  // before records are made for blocks its codes cannot hold.
  const std::string small = EncodeJpeg({64, 48, 3, JCS_RGB, JCS_YCbCr, 90, false}, SplitGrainy(64, 48));
  const size_t frame = small.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  for (const auto& [w, h, opens] : {std::tuple{8000, 6000, true}, std::tuple{30000, 30000, false}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    std::string large = small;
    large[frame + 5] = char(h >> 8), large[frame + 6] = char(h & 255);
    large[frame + 7] = char(w >> 8), large[frame + 8] = char(w & 255);
    const TSplitDecoded d = Split(large, 3, 4);
    EXPECT_EQ(d.Opened, opens);
    EXPECT_FALSE(d.Decoded);
  }
  std::mt19937 random(11);
  int failed = 0;
  for (int round = 0; round < 40; ++round) {
    std::string damaged = jpeg;
    for (int hit = 0; hit < 4; ++hit) {
      const size_t at = codes + random() % (damaged.size() - codes - 2);
      damaged[at] = char(random());
    }
    const TSplitDecoded d = Split(damaged, 1 + round % 3, 2 + round % 6);
    ASSERT_TRUE(d.Opened);
    failed += d.Decoded ? 0 : 1;
  }
  EXPECT_GT(failed, 0);
}

// The helpers take over the calling thread's stop test: a stop it says while the parts run (here,
// once a second thread asks it) ends the decode with ELoadStopped.
TEST(JpegSplit, AStopAskedWhileThePartsRunRaises) {
  const std::string jpeg = SplitPhoto();
  struct TWatch {
    std::mutex lock;
    std::set<std::thread::id> askers;
  } watch;
  const TLoadStopTest test = [](void* data) {
    auto* w = static_cast<TWatch*>(data);
    std::lock_guard<std::mutex> guard(w->lock);
    w->askers.insert(std::this_thread::get_id());
    return w->askers.size() >= 2;  // a helper asked
  };
  TJpegSplitDecoder decoder;
  ASSERT_TRUE(decoder.Open(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), 2));
  std::vector<uint8_t> pixels(size_t(decoder.OutputWidth()) * size_t(decoder.OutputHeight()) * 3);
  std::vector<uint8_t*> rows(size_t(decoder.OutputHeight()));
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * size_t(decoder.OutputWidth()) * 3;
  TLoadStopScope scope(test, &watch);
  EXPECT_THROW(decoder.Decode(rows.data(), 4, kTestPartBytes), ELoadStopped);
  EXPECT_GE(watch.askers.size(), 2u);
}

// Decodes on two threads at once: one has the kept helpers, the other makes its own; both give
// the picture, and so does the next decode on the kept helpers.
TEST(JpegSplit, DecodesAtOnceOnTwoThreadsBothGiveThePicture) {
  const std::string jpeg = SplitPhoto();
  const TSplitDecoded alone = Split(jpeg, 2, 4);
  ASSERT_TRUE(alone.Decoded);
  EXPECT_EQ(Split(jpeg, 2, 4).Pixels, alone.Pixels);
  for (int round = 0; round < 10; ++round) {
    TSplitDecoded other;
    std::thread second([&] { other = Split(jpeg, 2, 4); });
    const TSplitDecoded first = Split(jpeg, 2, 4);
    second.join();
    EXPECT_EQ(first.Pixels, alone.Pixels);
    EXPECT_EQ(other.Pixels, alone.Pixels);
  }
}

class JpegSplitLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    InitJpegLoader();
  }
  void TearDown() override {
    SetJpegSplitThreads(0);
    DoneJpegLoader();
    DoneSysImage();
  }
  std::vector<uint8_t> Level(const std::string& jpeg, int32_t level) {
    auto stream = StreamOf(jpeg);
    TRef<TBitmapStore> store = LoadImageStore(stream.get(), u"C:\\photo.jpg", false);
    if (!store) return {};
    return PixelsOf(store->GetMipLevel(level, nullptr, nullptr));
  }
};

// The store's reduced levels of a large baseline photo come from the split decode (close to
// libjpeg's, not equal); with one thread, and for a damaged file, they are libjpeg's own.
TEST_F(JpegSplitLoader, ReducedLevelsOfALargePhotoAreSplitAndDamagedOnesFallBackToLibjpeg) {
  const std::string jpeg = SplitPhoto();
  int32_t rw, rh;
  const std::vector<uint8_t> reference = ReferenceDecode(jpeg, 4, rw, rh);
  SetJpegSplitThreads(4);
  const std::vector<uint8_t> split = Level(jpeg, 2);
  EXPECT_LE(MaxDifference(split, reference), 4);
  EXPECT_NE(split, reference);
  EXPECT_EQ(split, Split(jpeg, 2, 4).Pixels);
  // The full size is libjpeg's.
  EXPECT_LE(MaxDifference(Level(jpeg, 0), ReferenceDecode(jpeg, 1, rw, rh)), 1);

  SetJpegSplitThreads(1);
  EXPECT_LE(MaxDifference(Level(jpeg, 2), reference), 1);

  // Cut short: libjpeg's grey for what is missing, as before.
  SetJpegSplitThreads(4);
  const std::string cut = jpeg.substr(0, jpeg.size() * 2 / 3);
  EXPECT_LE(MaxDifference(Level(cut, 2), ReferenceDecode(cut, 4, rw, rh)), 1);
}

}  // namespace
