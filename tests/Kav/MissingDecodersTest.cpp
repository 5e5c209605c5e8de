// Where the player's decoder libraries or its default colour profile cannot be had, the player
// says so in its log, naming the library and why, once however often it asks; and the default
// colour profile does not depend on a file beside the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoViz/Graphics/oxImageLib.h"
#include "RoViz/Graphics/oxJpegColorSpace.h"
#include "RoViz/Music/FFMpegDll.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "support/LogCapture.h"

namespace {

int LinesWith(LogCapture& log, const std::u16string& part) {
  int n = 0;
  for (const std::u16string& line : log.Lines()) n += line.find(part) != std::u16string::npos;
  return n;
}

TEST(MissingDecoders, AreNamedInTheLogWithTheReasonOnce) {
  LogCapture log;
  // The media bridge: each clip asks for it again.
  SetBridgePath(u"..\\Common\\kavNoBridge.dll");
  for (int i = 0; i < 3; ++i) EXPECT_THROW(GetBridge(), EBridgeLoad);
  // A library there that lacks the entries.
  SetBridgePath(u"..\\Common\\kavogg.dll");
  for (int i = 0; i < 2; ++i) EXPECT_THROW(GetBridge(), EBridgeLoad);
  SetBridgePath(u"..\\Common\\FFmpeg.dll");
  // A picture decoder library.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(RegisterImageLibrary(u"..\\Common\\oxNoPngLib.dll", {u".nopng"}));

  EXPECT_EQ(LinesWith(log, u"Media bridge library not loaded: "), 2);
  EXPECT_EQ(LinesWith(log, u"kavNoBridge.dll: no file "), 1);
  EXPECT_EQ(LinesWith(log, u"/Common/kavNoBridge.so and none built into the program"), 1);
  EXPECT_EQ(LinesWith(log, u"kavogg.dll: kavogg.dll has no entry OpenMediaFile"), 1);
  EXPECT_EQ(LinesWith(log, u"Image library not loaded: "), 1);
  EXPECT_EQ(LinesWith(log, u"oxNoPngLib.dll: no file "), 1);
}

// Without the profile file beside the program, Little CMS's own sRGB stands in: the same
// profile, so converting from the file's profile to it changes no colour.
TEST(MissingDecoders, TheDefaultColourProfileNeedsNoFile) {
  InitFileUtils();  // the program's folder, where the file lies
  const std::string file = ReadDefaultProfile();
  std::string why;
  const std::string builtin = BuiltinDefaultProfile(&why);
  ASSERT_FALSE(file.empty());
  ASSERT_FALSE(builtin.empty()) << why;
  // Byte for byte the file, but for the header's creation date and the profile id over it.
  ASSERT_EQ(builtin.size(), file.size());
  for (size_t i = 0; i < file.size(); ++i) {
    if ((i < 24 || i >= 36) && (i < 84 || i >= 100)) {
      ASSERT_EQ(builtin[i], file[i]) << "byte " << i;
    }
  }
  std::vector<uint8_t> pixels;
  for (int v : {0, 16, 64, 128, 200, 255})
    for (int c = 0; c < 3; ++c) pixels.push_back(uint8_t((v + 85 * c) % 256));
  std::vector<uint8_t> converted = pixels;
  uint8_t* from = pixels.data();
  uint8_t* to = converted.data();
  TransformRows(file, builtin, &from, &to, 1, int32_t(pixels.size() / 3), 2);
  for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(converted[i], pixels[i], 1) << "byte " << i;
  // And from the built-in one back to the file's.
  std::vector<uint8_t> back = converted;
  uint8_t* again = back.data();
  TransformRows(builtin, file, &to, &again, 1, int32_t(pixels.size() / 3), 2);
  for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(back[i], pixels[i], 1) << "byte " << i;
}

}  // namespace
