/*
 * Tests the kvaudio command-line entry point RunKvAudio through its info and decode commands, its
 * error reasons and its usage text. Each test writes generated audio bytes into a temporary
 * directory, runs the tool with its output and error text captured in string streams, and then
 * checks that text and the decoded file. The fixture makes the directory in SetUp and deletes it,
 * with everything in it, in TearDown.
 */
#include "RoViz/Music/oxAudioTool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/AvEncode.h"

using namespace audio_fixtures;
namespace fs = std::filesystem;

namespace {

class KvAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time from sharing or
    // deleting each other's files.
    dir = fs::temp_directory_path() / ("kvaudio-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  int Run(std::vector<std::string> args) {
    // Both streams are emptied first, so each check sees only the text of the latest run.
    out.str("");
    err.str("");
    return RunKvAudio(args, out, err);
  }
  Bytes Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  fs::path dir;
  std::ostringstream out, err;
};

}  // namespace

TEST_F(KvAudioTest, InfoAndDecodeOfPcm) {
  auto tone = Tone(22050, 2, 440, 0.5);
  std::string wav = Write("tone.wav", Wave(Format(win::WAVE_FORMAT_PCM, 2, 22050, 16), ToBytes(tone)));
  ASSERT_EQ(Run({"info", wav}), 0) << err.str();
  EXPECT_NE(out.str().find("source type: 1 (PCM)"), std::string::npos);
  EXPECT_NE(out.str().find("2 channels, 22050 Hz, 16 bits"), std::string::npos);
  // 22050 Hz for 0.5 s gives 11025 frames, which the tool reports as 500 ms.
  EXPECT_NE(out.str().find("duration: 500 ms"), std::string::npos);

  std::string decoded = (dir / "out.wav").string();
  ASSERT_EQ(Run({"decode", wav, decoded}), 0) << err.str();
  Bytes written = Read(decoded);
  // The output is a 44-byte WAV header followed by the samples unchanged, with each sample of the
  // tone stored in two bytes.
  ASSERT_EQ(written.size(), 44 + tone.size() * 2);
  EXPECT_EQ(Bytes(written.begin() + 44, written.end()), ToBytes(tone));

  // From 100 ms on: to the sample.
  ASSERT_EQ(Run({"decode", wav, decoded, "--at", "100"}), 0) << err.str();
  written = Read(decoded);
  Bytes all = ToBytes(tone);
  // 100 ms at 22050 Hz is 2205 frames, and each frame holds 2 channels × 2 bytes, so the first
  // 8820 bytes of the tone are skipped exactly.
  EXPECT_EQ(Bytes(written.begin() + 44, written.end()), Bytes(all.begin() + 2205 * 4, all.end()));
}

TEST_F(KvAudioTest, DecodesMpeg) {
  Bytes mp2 = av_fixtures::EncodeFile("mp2", "mp2", Tone(44100, 2, 440, 1.0), 44100, 2, 192000);
  ASSERT_FALSE(mp2.empty());
  std::string file = Write("t.mp2", mp2);
  ASSERT_EQ(Run({"info", file}), 0) << err.str();
  EXPECT_NE(out.str().find("source type: 4 (MPEG)"), std::string::npos);
  EXPECT_NE(out.str().find("variable bit rate: no"), std::string::npos);
  std::string decoded = (dir / "out.wav").string();
  ASSERT_EQ(Run({"decode", file, decoded}), 0) << err.str();
  // Dividing the data bytes by 4 gives stereo 16-bit frames; one second at 44100 Hz, allowing up
  // to two MPEG frames of 1152 samples of padding.
  EXPECT_NEAR(static_cast<double>(Read(decoded).size() - 44) / 4, 44100.0, 2 * 1152);
}

TEST_F(KvAudioTest, ReadsWhatThePluginsAndTheBridgeRead) {
  struct Case {
    const char* name;
    const char* encoder;
    const char* muxer;
    const char* type;
  } cases[] = {{"t.ogg", "libvorbis", "ogg", "source type: 6 (Ogg)"},
               {"t.wma", "wmav2", "asf", "source type: 5 (WMA)"},
               {"t.m4a", "aac", "ipod", "source type: 10 (bridge)"}};
  for (const Case& c : cases) {
    std::string file = Write(c.name, av_fixtures::EncodeStreams(c.encoder, c.muxer, {Tone(44100, 2, 440, 1.0)}, 44100, 2));
    ASSERT_EQ(Run({"info", file}), 0) << c.name << err.str();
    EXPECT_NE(out.str().find(c.type), std::string::npos) << out.str();
    std::string decoded = (dir / "out.wav").string();
    ASSERT_EQ(Run({"decode", file, decoded, "--at", "500"}), 0) << err.str();
    // Starting at 500 ms into a 1 s tone should leave about 22050 frames; the 2048-frame margin
    // absorbs codec delay and block edges.
    EXPECT_NEAR(static_cast<double>(Read(decoded).size() - 44) / 4, 22050.0, 2048) << c.name;
  }
}

TEST_F(KvAudioTest, BadInputGivesAReasonAndExitCode1) {
  std::string junk = Write("junk.wav", Bytes(100, 0x41));
  std::string wav = Write("ok.wav", Wave(Format(win::WAVE_FORMAT_PCM, 1, 8000, 8), Bytes(800, 128)));
  // This is a well-formed RIFF file with a fmt chunk, yet the tool must still reject it because of
  // its format tag.
  Bytes ogg = Riff({{"fmt ", FmtPayload(Format(0x674f, 2, 44100, 16))}, {"data", Bytes(8, 0)}});
  std::string other = Write("x.ogg", ogg);
  // A missing value, a non-numeric value or a negative value after --at is each a usage error, not
  // a decode failure.
  struct {
    std::vector<std::string> args;
    const char* reason;
  } rows[] = {
      {{}, "usage"},
      {{"info"}, "usage"},
      {{"play", wav}, "usage"},
      {{"decode", wav, "x.wav", "--at"}, "usage"},
      {{"decode", wav, "x.wav", "--at", "abc"}, "usage"},
      {{"decode", wav, "x.wav", "--at", "-5"}, "usage"},
      {{"info", (dir / "missing.wav").string()}, "cannot open"},
      {{"info", junk}, "not a sound file"},
      {{"info", other}, "not a sound file"},
      {{"decode", wav, (dir / "no" / "such" / "out.wav").string()}, "cannot write"},
  };
  for (const auto& row : rows) {
    // Every failure gives exit code 1, and the error text must contain that row's reason.
    EXPECT_EQ(Run(row.args), 1) << row.reason;
    EXPECT_NE(err.str().find(row.reason), std::string::npos) << err.str();
  }
}

TEST_F(KvAudioTest, UsageNamesEveryCommand) {
  // With no arguments the usage text must name all three commands, including mix, which no other
  // test here exercises.
  EXPECT_EQ(Run({}), 1);
  for (const char* command : {"kvaudio info FILE", "kvaudio decode FILE", "kvaudio mix SHOW"})
    EXPECT_NE(err.str().find(command), std::string::npos) << err.str();
}
