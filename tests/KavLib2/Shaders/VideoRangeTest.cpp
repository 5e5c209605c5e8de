// A clip's grey levels as the video shader draws them (its reference function, which the GLSL
// matches), from frames read through the player's frame source and the bridge library: a clip
// whose samples use the full byte range (MJPEG, a stream flagged full range) shows its greys as
// they are, as a studio-range clip does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KavLib2/Shaders/oxShaderReference.h"
#include "RoViz/Graphics/Video/MemoryYUVImage.h"
#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/AvVideoEncode.h"
#include "RoViz/Music/FFMpegDll.h"
#include "RoViz/Music/FFMpegVideoSource.h"
#include "support/ScopedUnit.h"

namespace {

TEST(VideoRange, GreyRampsAreDrawnAtTheirOwnLevels) {
  TScopedUnit videoSource(&InitFFMpegVideoSource, &DoneFFMpegVideoSource);
  const std::vector<int> greys = {0, 8, 16, 24, 40, 64, 100, 128, 170, 200, 220, 235, 245, 255};
  struct Case {
    const char* name;
    const char* encoder;
    const char* muxer;
    const char* pixels;
    bool full;
  } cases[] = {
      {"MJPEG 4:2:0 (JPEG range)", "mjpeg", "avi", "yuvj420p", true},
      {"4:2:0 flagged full range", "ffv1", "matroska", "yuv420p", true},
      {"MJPEG 4:2:2 (JPEG range)", "mjpeg", "avi", "yuvj422p", true},
      {"4:2:2 flagged full range", "ffv1", "matroska", "yuv422p", true},
      {"studio range, lossless", "ffv1", "matroska", "yuv420p", false},
      {"studio range, MPEG-4", "mpeg4", "avi", "yuv420p", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    av_fixtures::VideoClip clip;
    clip.encoder = c.encoder;
    clip.muxer = c.muxer;
    clip.pixelFormat = c.pixels;
    clip.fullRange = c.full;
    clip.width = 48;
    clip.height = 32;
    clip.frames = static_cast<int>(greys.size());
    // The luma that stands for each grey: itself at full range, else scaled into 16-235.
    for (int grey : greys) clip.lumas.push_back(c.full ? grey : static_cast<int>(std::lround(16 + grey * 219.0 / 255)));
    const std::vector<uint8_t> bytes = av_fixtures::EncodeVideoClip(clip);
    ASSERT_FALSE(bytes.empty());
    const std::u16string name = c.muxer == std::string("avi") ? u"clip.avi" : u"clip.mkv";
    TRef<TFrameSource> source = CreateFFMpegVideoSource(audio_fixtures::MemoryStream(bytes).detach(), true, name);
    ASSERT_TRUE(source);
    std::string drawn;
    for (size_t k = 0; k < greys.size(); ++k) {
      TMemoryYUVImage image(clip.width, clip.height);
      ASSERT_TRUE(source->GetFrame(static_cast<int64_t>(k), &image)) << k;
      const auto sample = [&](int plane) {
        TDirectBitmap* p = image.Plane(plane);
        return float(av_fixtures::MeanLevel(p->Row(0), p->RowBytes(), p->Width / 4, p->Height / 4, p->Width / 2,
                                            p->Height / 2)) /
               255;
      };
      const TShaderColor colour = YuvToRgb(sample(0), sample(1), sample(2));
      const long red = std::lround(colour.R * 255), green = std::lround(colour.G * 255);
      const long blue = std::lround(colour.B * 255);
      drawn += " " + std::to_string(green);
      EXPECT_NEAR(red, greys[k], 2) << "grey " << greys[k];
      EXPECT_NEAR(green, greys[k], 2) << "grey " << greys[k];
      EXPECT_NEAR(blue, greys[k], 2) << "grey " << greys[k];
    }
    RecordProperty(c.name, drawn);
  }
}

}  // namespace
