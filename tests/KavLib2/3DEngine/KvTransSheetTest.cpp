// kvtrans run as a program (SDL's offscreen driver): its sheet of every transition the factory
// makes, read back from the PNG, and its answers to bad arguments.
#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TPng {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;  // three bytes a pixel, rows top down
  uint32_t At(int32_t x, int32_t y) const {
    const uint8_t* p = &Rgb[(size_t(y) * size_t(Width) + size_t(x)) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

bool ReadPng(const fs::path& path, TPng& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  out.Width = int32_t(image.width);
  out.Height = int32_t(image.height);
  out.Rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.Rgb.data(), 0, nullptr) != 0;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KvTransSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() / ("kvtrans-test-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
  }
  void TearDown() override { fs::remove_all(scratch); }
  // Runs kvtrans with the arguments (never on the desktop); answers its exit status, its
  // standard output and error in Out and Errors.
  int Run(const std::string& arguments) {
    const fs::path out = scratch / "out.txt", errors = scratch / "err.txt";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "
                                "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" '" KAV_KVTRANS_PATH
                                "' " + arguments + " >'" + out.string() + "' 2>'" + errors.string() + "'";
    const int status = std::system(command.c_str());
    Out = ReadText(out);
    Errors = ReadText(errors);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path scratch;
  std::string Out, Errors;
};

// Every row starts on the first slide and ends on the second, byte for byte, and shows
// something of both in between; the legend names a row for every group the factory turns into
// a filter, and the program ends without a complaint (it shuts down what it started).
TEST_F(KvTransSheetTest, EveryRowRunsFromTheFirstSlideToTheSecond) {
  constexpr int32_t kW = 48, kH = 32, kGap = 4, kColumns = 3;
  const fs::path sheet = scratch / "sheet.png";
  ASSERT_EQ(Run("sheet '" + sheet.string() + "' --size 48x32 --progress 0,0.5,1"), 0) << Errors;
  EXPECT_EQ(Errors, "");
  EXPECT_EQ(Out.find("no filter"), std::string::npos);
  std::set<int32_t> groups;
  int32_t rows = 0;
  std::istringstream legend(Out);
  for (std::string line; std::getline(legend, line);) {
    int32_t row = 0, group = 0;
    if (std::sscanf(line.c_str(), "%d\tgroup %d", &row, &group) != 2) continue;
    EXPECT_EQ(row, rows);
    groups.insert(group);
    ++rows;
  }
  EXPECT_EQ(groups, (std::set<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

  TPng png;
  ASSERT_TRUE(ReadPng(sheet, png));
  ASSERT_EQ(png.Width, kColumns * (kW + kGap) + kGap);
  ASSERT_EQ(png.Height, rows * (kH + kGap) + kGap);
  // Pixels of cell (row, column) that differ from the same pixels of cell (0, reference column).
  const auto differing = [&](int32_t row, int32_t column, int32_t referenceColumn) {
    int32_t n = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        n += png.At(kGap + column * (kW + kGap) + x, kGap + row * (kH + kGap) + y) !=
             png.At(kGap + referenceColumn * (kW + kGap) + x, kGap + y);
    return n;
  };
  ASSERT_GT(differing(0, 0, 2), kW * kH / 2);  // the two slides differ
  for (int32_t row = 0; row < rows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(differing(row, 0, 0), 0);
    EXPECT_EQ(differing(row, 2, 2), 0);
    EXPECT_GT(differing(row, 1, 0), 0);
    EXPECT_GT(differing(row, 1, 2), 0);
  }
}

// The page roll in strip mode comes in turned about its start edge: early in the roll
// (progress 0.05) the incoming page's wound part already shows over the outgoing page, and
// by the end the incoming page lies flat.
TEST_F(KvTransSheetTest, StripModeRollShowsTheIncomingPageEarly) {
  constexpr int32_t kW = 240, kH = 135, kGap = 4;
  const fs::path sheet = scratch / "sheet.png";
  ASSERT_EQ(Run("sheet '" + sheet.string() + "' --size 240x135 --progress 0,0.05,1"), 0) << Errors;
  int32_t strip = -1;
  std::istringstream legend(Out);
  for (std::string line; std::getline(legend, line);) {
    int32_t row = 0;
    if (std::sscanf(line.c_str(), "%d\t", &row) == 1 && line.ends_with("\tcurling, strip mode")) strip = row;
  }
  ASSERT_GE(strip, 0) << Out;
  TPng png;
  ASSERT_TRUE(ReadPng(sheet, png));
  const auto at = [&](int32_t column, int32_t x, int32_t y) {
    return png.At(kGap + column * (kW + kGap) + x, kGap + strip * (kH + kGap) + y);
  };
  // Pixels of the progress-0.05 cell that are no longer the outgoing page's (progress 0).
  int32_t changed = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) changed += at(1, x, y) != at(0, x, y);
  EXPECT_GT(changed, 0);
  EXPECT_LT(changed, kW * kH / 10) << "only the wound edge so early";
}

TEST_F(KvTransSheetTest, BadArgumentsAnswerTheUsage) {
  const std::string sheet = "'" + (scratch / "bad.png").string() + "'";
  const char* cases[] = {"", "sheet", "roll", "sheet OUT --size 8x8", "sheet OUT --size 100", "sheet OUT --progress 0,2",
                         "sheet OUT --progress", "sheet OUT --frames 3"};
  for (std::string arguments : cases) {
    SCOPED_TRACE(arguments);
    if (const size_t at = arguments.find("OUT"); at != std::string::npos) arguments.replace(at, 3, sheet);
    EXPECT_EQ(Run(arguments), 2);
    EXPECT_NE(Errors.find("kvtrans sheet OUT.png"), std::string::npos) << Errors;
    EXPECT_FALSE(fs::exists(scratch / "bad.png"));
  }
}

}  // namespace
