// kvpack's yuv command: a raw yuv420p frame through the video shader on the headless device,
// written as a 32-bit BMP that matches the video-range conversion; bad sizes and short files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "KavLib2/KavClasses/oxKavPackTool.h"
#include "KavLib2/Shaders/oxShaderReference.h"
#include "platform/kernel/TempTree.h"

namespace {

// Builds a planar yuv420p frame: w x h luma bytes, then U and V planes of cw x ch each, rounded
// up. For 101 x 57, cw = 51 and ch = 29. Luma stays within 16 to 235; U rises to the right and V
// falls downward.
std::string Frame(int32_t w, int32_t h) {
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::string bytes;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) bytes += char(uint8_t(16 + (x * 2 + y * 3) % 220));
  for (int32_t y = 0; y < ch; ++y)
    for (int32_t x = 0; x < cw; ++x) bytes += char(uint8_t(96 + x + y / 2));
  for (int32_t y = 0; y < ch; ++y)
    for (int32_t x = 0; x < cw; ++x) bytes += char(uint8_t(160 - y - x / 4));
  return bytes;
}

// Gives an empty string when the file cannot be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(KvPackYuv, FramesComeOutAsTheVideoRangeConversion) {
  TempTree tree;
  // Odd sizes, so the file's chroma planes hold one column and one row more than the shown ones.
  for (auto [w, h] : {std::pair{101, 57}, std::pair{65, 33}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    const std::string frame = Frame(w, h);
    tree.MakeFile("in.yuv", frame);
    const std::string out = tree.Posix("out.bmp");
    std::ostringstream o, e;
    ASSERT_EQ(RunKvPack({"yuv", std::to_string(w), std::to_string(h), tree.Posix("in.yuv"), out}, o, e), 0) << e.str();
    const std::string bmp = ReadFile(out);
    // 54-byte header plus 4 bytes for each pixel, with no row padding.
    ASSERT_EQ(bmp.size(), 54 + size_t(w) * size_t(h) * 4);
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Chroma is half the luma size rounded down: the file's last odd chroma column and row
    // are not shown.
    const int32_t shownCw = w / 2, shownCh = h / 2;
    int32_t wrong = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // For w = 101, shownCw is 50, so the last pixel, x = 100, uses chroma column 49 and never
        // column 50.
        const int32_t cx = std::min(x / 2, shownCw - 1), cy = std::min(y / 2, shownCh - 1);
        const auto at = [&](size_t offset) { return float(uint8_t(frame[offset])) / 255; };
        const TShaderColor want =
            YuvToRgb(at(size_t(y) * size_t(w) + size_t(x)),
                     at(size_t(w) * size_t(h) + size_t(cy) * size_t(cw) + size_t(cx)),
                     at(size_t(w) * size_t(h) + size_t(cw) * size_t(ch) + size_t(cy) * size_t(cw) + size_t(cx)));
        const size_t pixel = 54 + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4;  // bottom-up B G R A
        const float channels[3] = {want.B, want.G, want.R};
        for (int k = 0; k < 3; ++k)
          wrong += std::abs(int(uint8_t(bmp[pixel + size_t(k)])) - int(std::lround(channels[k] * 255))) > 2;
        wrong += uint8_t(bmp[pixel + 3]) != 255;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(KvPackYuv, BadSizesAndShortFilesWriteNothing) {
  TempTree tree;
  tree.MakeFile("in.yuv", Frame(8, 8));
  const std::string out = tree.Posix("out.bmp");
  struct Case {
    std::vector<std::string> args;
    int exit;
  };
  // Exit 1 for sizes that cannot be used and for files that are missing or too short; exit 2 for
  // command lines that cannot be parsed.
  const Case cases[] = {
      {{"yuv", "0", "8", tree.Posix("in.yuv"), out}, 1},
      {{"yuv", "8", "-1", tree.Posix("in.yuv"), out}, 1},
      {{"yuv", "9", "8", tree.Posix("in.yuv"), out}, 1},  // 9 x 8 needs 8 more bytes
      {{"yuv", "8", "8", tree.Posix("missing.yuv"), out}, 1},
      {{"yuv", "eight", "8", tree.Posix("in.yuv"), out}, 2},
      {{"yuv", "8", "8", tree.Posix("in.yuv")}, 2},
  };
  for (const Case& c : cases) {
    std::ostringstream o, e;
    EXPECT_EQ(RunKvPack(c.args, o, e), c.exit) << c.args[1] << " " << c.args[2];
    // Every failure writes a message to the error stream.
    EXPECT_FALSE(e.str().empty());
    // No output file may be left behind by a failed run.
    EXPECT_FALSE(std::ifstream(out).good());
  }
}

}  // namespace
