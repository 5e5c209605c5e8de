// kvpack video: a clip of an unpacked show through the video-source hook and the bridge.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "KavLib2/KavClasses/ContainerTestSupport.h"
#include "KavLib2/KavClasses/oxKavPackTool.h"
#include "RoViz/Music/AvVideoEncode.h"
#include "RoViz/Music/FFMpegDll.h"
#include "RoViz/Music/FFMpegVideoSource.h"
#include "support/ScopedUnit.h"

namespace {

TEST(KvPackVideo, ParametersAndTheFrameAtATime) {
  // Starts the FFMpeg video source for this test and stops it when the scope ends.
  TScopedUnit videoSource(&InitFFMpegVideoSource, &DoneFFMpegVideoSource);
  TempTree tree;
  av_fixtures::VideoClip clip;
  clip.width = 48;
  clip.height = 32;
  clip.frames = 20;
  // A 48 x 32 clip of 20 frames, the parameters the printed output must report.
  const std::vector<uint8_t> bytes = av_fixtures::EncodeVideoClip(clip);
  ASSERT_FALSE(bytes.empty());
  tree.MakeFile("show/Project.kav", "[Main]\r\nopt_scr_width=800\r\n[Times]\r\nopt_slidescount=0\r\n");
  tree.MakeFile("show/clip.avi", std::string(bytes.begin(), bytes.end()));
  // Only the first bytes of a WAV header, so the file holds no video stream.
  tree.MakeFile("show/sound.wav", "RIFF....WAVEfmt ");

  // An unpacked project names its files by their paths.
  const std::string name = tree.Posix("show/clip.avi");
  // With a name and no time, the command prints the clip's parameters one per line.
  KvRun run = Kv({"video", tree.Posix("show"), name});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Width=48\nHeight=32\nAspectKind=0\nInterlaced=0\nProgressive=1\nFrameRate=25\nFormatFlag=0\n"
            "FrameCount=20\nCodecName=MPEG4\n");

  // 440 ms is frame 11; frames past the end give the last one.
  for (auto [ms, frame] : {std::pair{"440", 11}, std::pair{"100000", 19}}) {
    const std::string out = tree.Posix(std::string("frame") + ms + ".bmp");
    // At FrameRate 25 each frame lasts 40 ms, so 440 / 40 gives frame 11; 100000 ms is past the
    // end and gives frame 19, the last of 20.
    run = Kv({"video", tree.Posix("show"), name, ms, out});
    ASSERT_EQ(run.code, 0) << run.err;
    std::ifstream file(out, std::ios::binary);
    std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A 54-byte header and 4 bytes per pixel: a 32-bit BMP with no padding.
    ASSERT_EQ(bmp.size(), 54u + 48 * 32 * 4);
    // The middle pixel (B, G, R, A), from studio-range luma to full range.
    const size_t at = 54 + (16 * 48 + 24) * 4;
    const double grey = (av_fixtures::LevelOf(frame) - 16) * 255.0 / 219.0;
    // Blue and red are checked against the grey level within 5; alpha must be opaque.
    EXPECT_NEAR(bmp[at], grey, 5) << ms;
    EXPECT_NEAR(bmp[at + 2], grey, 5) << ms;
    EXPECT_EQ(bmp[at + 3], 255) << ms;
  }

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"video", tree.Posix("show"), tree.Posix("show/missing.avi")}, 1, tree.Posix("show/missing.avi: not in")},
      {{"video", tree.Posix("show"), tree.Posix("show/sound.wav")}, 1, tree.Posix("show/sound.wav: no video")},
      {{"video", tree.Posix("show"), name, "soon", "x.bmp"}, 2, "usage: kvpack video"},
      {{"video", tree.Posix("show"), name, "40"}, 2, "usage: kvpack video"},
  };
  for (const Case& c : cases) {
    KvRun failed = Kv(c.args);
    EXPECT_EQ(failed.code, c.code) << failed.err;
    EXPECT_EQ(failed.err.rfind(c.err, 0), 0u) << failed.err;
  }
  // Runs before videoSource goes out of scope, so the bridge is shut down while the video source
  // is still started.
  ShutdownBridge();
}

}  // namespace
