// The real player plays one generated show that reaches into every part it is built from: a
// picture of each registered image kind, the seven object filters, one slide for each group
// of the transition factory and one for a catalogue (group 12) transition, objects of each
// kind (frame, box, image, animated image, text, button, video, view port with its stencil and
// content), music in each encoding the player decodes (PCM, float and ADPCM WAVE, MP3, Ogg and
// WMA through the decoder plug-ins, all of it mixed by the composite music) and a video clip.
// It must play to its end and close itself with status 0, without an error box, and each piece
// of its music must reach the sound output at its own level.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Kav/support/PlayerProcess.h"
#include "Kav/support/ToneWave.h"
#include "RoViz/Music/AvEncode.h"
#include "RoViz/Music/AvVideoEncode.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSlideMs = 1500;
constexpr int kTransitionMs = 600;

// The transition of each slide after the first: a catalogue entry of that name, with the keys
// it needs to give a drawing filter ("custom" is the catalogue transition of group 12).
struct TTransition {
  const char* name;
  int stdidx;
  const char* keys;
};
const TTransition kTransitions[] = {
    {"dissolve", 2, ""},
    {"hourhand", 4, "action=10\r\ndirection=1\r\noffset=0.2\r\n"},
    {"shapes", 5, "action=10\r\ndirection=1\r\ncenterx=50\r\ncentery=50\r\n"},
    {"gates", 6, "direction=10000000\r\n"},
    {"page", 7, "direction=01000000\r\n"},
    {"mosaic", 8, "cols=8\r\nrows=6\r\n"},
    {"push", 9, "direction=1000\r\n"},
    {"slide", 10, "direction=0100\r\n"},
    {"curling", 11, "action=01\r\ndirection=1\r\nradius=0.1\r\n"},
    {"flip", 12, "direction=1000\r\n"},
    {"swap", 13, "direction=0010\r\n"},
    {"custom", -1, ""},
};
constexpr int kSlideCount = 1 + static_cast<int>(std::size(kTransitions));

// Names inside the show, as an authoring machine records them.
const char kJpeg[] = "C:\\Show\\photo.jpg";
const char kPng[] = "C:\\Show\\logo.png";
const char kBmp[] = "C:\\Show\\plain.bmp";
const char kDib[] = "C:\\Show\\plain.dib";
const char kGif[] = "C:\\Show\\spark.gif";
const char kClip[] = "C:\\Show\\clip.avi";

// The music: one piece after another on one track, each a 440 Hz tone of its own level, in the
// encoding its decoder reads.
enum TEncoding { ePcm, eFloat, eAdpcm, eMp3, eOgg, eWma };
struct TMusicPiece {
  const char* what;
  const char* name;  // in the show
  TEncoding encoding;
  int16_t peak;
};
const TMusicPiece kMusic[] = {
    {"PCM WAVE", "C:\\Show\\tone.wav", ePcm, 4000},
    {"float WAVE", "C:\\Show\\float.wav", eFloat, 6000},
    {"MS ADPCM WAVE", "C:\\Show\\adpcm.wav", eAdpcm, 8000},
    {"MP3", "C:\\Show\\tone.mp3", eMp3, 10000},
    {"Ogg Vorbis", "C:\\Show\\tone.ogg", eOgg, 12000},
    {"WMA", "C:\\Show\\tone.wma", eWma, 14000},
};
constexpr int kPieceMs = 1500;

const char* const kFilters[] = {"Levels", "Colorization", "BrightContrast", "HSL",
                                "Colorisation2", "Colorisation3", "Invert"};

// A w x h 24-bit BMP of one colour.
std::string FlatBmp(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  const int stride = (w * 3 + 3) / 4 * 4;
  std::string row(static_cast<size_t>(stride), '\0');
  for (int x = 0; x < w; ++x) {
    row[x * 3] = static_cast<char>(b);
    row[x * 3 + 1] = static_cast<char>(g);
    row[x * 3 + 2] = static_cast<char>(r);
  }
  std::string pixels;
  for (int y = 0; y < h; ++y) pixels += row;
  const auto size = static_cast<uint32_t>(pixels.size());
  return "BM" + u32(54 + size) + u32(0) + u32(54) + u32(40) + u32(static_cast<uint32_t>(w)) +
         u32(static_cast<uint32_t>(h)) + u16(1) + u16(24) + u32(0) + u32(size) + u32(2835) + u32(2835) + u32(0) +
         u32(0) + pixels;
}

// A 1 x 1 GIF.
std::string TinyGif() {
  static const uint8_t kBytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF,
                                   0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C,
                                   0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00,
                                   0x3B};
  return std::string(std::begin(kBytes), std::end(kBytes));
}

using playertest::ToneWave;

// 16-bit stereo samples at 44.1 kHz of a 440 Hz tone.
std::vector<int16_t> ToneSamples(int ms, int16_t peak) {
  const std::string wave = ToneWave(ms, peak);
  std::vector<int16_t> samples((wave.size() - 44) / 2);
  std::memcpy(samples.data(), wave.data() + 44, samples.size() * 2);
  return samples;
}

// The same tone as 32-bit float WAVE.
std::string FloatWave(int ms, int16_t peak) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  std::string data;
  for (int16_t v : ToneSamples(ms, peak)) {
    const float f = v / 32768.0f;
    data.append(reinterpret_cast<const char*>(&f), 4);
  }
  return "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(3) + u16(2) + u32(44100) +
         u32(44100 * 8) + u16(8) + u16(32) + "data" + u32(static_cast<uint32_t>(data.size())) + data;
}

// The file of a piece; empty when an encoder is missing. Lossy encodings get some tone beyond
// the piece's time, so that their padding never falls inside it.
std::string EncodedPiece(const TMusicPiece& piece) {
  const int ms = kPieceMs + 500;
  const std::vector<int16_t> tone = ToneSamples(ms, piece.peak);
  std::vector<uint8_t> bytes;
  switch (piece.encoding) {
    case ePcm: return ToneWave(ms, piece.peak);
    case eFloat: return FloatWave(ms, piece.peak);
    case eAdpcm: bytes = av_fixtures::EncodeFile("adpcm_ms", "wav", tone, 44100, 2); break;
    case eMp3: bytes = av_fixtures::EncodeFile("libmp3lame", "mp3", tone, 44100, 2, 192000); break;
    case eOgg: bytes = av_fixtures::EncodeStreams("libvorbis", "ogg", {tone}, 44100, 2, 192000); break;
    case eWma: bytes = av_fixtures::EncodeStreams("wmav2", "asf", {tone}, 44100, 2, 192000); break;
  }
  return std::string(bytes.begin(), bytes.end());
}

// The 10 ms stretches of a 16-bit stereo WAVE file: how many peak within 5 % of each level,
// and the loudest stretch's peak.
struct THeard {
  std::vector<int> AtLevel;
  int Peak = 0;
};
constexpr size_t kStretchSamples = 441 * 2;
THeard StretchesAt(const std::string& path, const std::vector<int>& levels) {
  THeard heard;
  heard.AtLevel.resize(levels.size());
  const std::vector<int16_t> samples = playertest::WaveSamples(path);
  for (size_t at = 0; at + kStretchSamples <= samples.size(); at += kStretchSamples) {
    int peak = 0;
    for (size_t i = at; i < at + kStretchSamples; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    heard.Peak = std::max(heard.Peak, peak);
    for (size_t l = 0; l < levels.size(); ++l)
      if (std::abs(peak - levels[l]) <= levels[l] / 20) ++heard.AtLevel[l];
  }
  return heard;
}

std::string Line(const std::string& s) { return s + "\r\n"; }

// An object of a kind with its keys, children and a key point that places and sizes it.
std::string Object(const std::string& name, const std::string& kind, int x, int y, const std::string& keys,
                   const std::string& inside = "") {
  return Line("object " + name + ":" + kind) + Line("GUID={" + name + "}") + keys +
         Line("object K:KeyPoint") + Line("Time=0") + Line("Position=" + std::to_string(x) + "," + std::to_string(y)) +
         Line("end") + inside + Line("end");
}

// The objects of a slide: a picture of each kind, one filter of the seven on each slide's
// photo, and in turn the other kinds of object.
std::string SlideObjects(int slide) {
  std::string o;
  const std::string filter = kFilters[slide % std::size(kFilters)];
  const std::string filtered = Line("object K:KeyPoint") + Line("Time=0") + Line("object " + filter + ":Filter") +
                               Line("end") + Line("end");
  o += Line("object Photo:Image") + Line("GUID={P" + std::to_string(slide) + "}") +
       Line(std::string("ImageName=") + kJpeg) + filtered + Line("end");
  const char* pictures[] = {kPng, kBmp, kDib, kGif};
  o += Object("Pic" + std::to_string(slide), "Image", -300, 200,
              Line(std::string("ImageName=") + pictures[slide % std::size(pictures)]));
  switch (slide % 5) {
    case 0:
      o += Object("F" + std::to_string(slide), "Frame", 100, 100, "",
                  Object("B" + std::to_string(slide), "Box", 0, 0, Line(std::string("ImageName=") + kBmp)));
      break;
    case 1:
      o += Object("T" + std::to_string(slide), "Text", 0, -200, Line("Text=Every part " + std::to_string(slide)));
      o += Object("A" + std::to_string(slide), "AniImage", 200, 100, Line(std::string("ImageName=") + kGif));
      break;
    case 2:
      o += Object("Btn" + std::to_string(slide), "Button", 200, -100, Line("Text=Next"));
      break;
    case 3:
      o += Object("V" + std::to_string(slide), "Video", 250, 150, Line(std::string("FileName=") + kClip));
      break;
    case 4:
      o += Object("VP" + std::to_string(slide), "ViewPort", -200, -150, Line("Size=300,200"),
                  Object("S" + std::to_string(slide), "MaskStencil", 0, 0, Line(std::string("ImageName=") + kPng)) +
                      Object("C" + std::to_string(slide), "MaskContent", 0, 0,
                             Line(std::string("ImageName=") + kJpeg)));
      break;
  }
  return o;
}

std::string ProjectText() {
  std::string t;
  t += Line("[Main]") + Line("opt_scr_full=0") + Line("opt_scr_width=640") + Line("opt_scr_height=360") +
       Line("opt_withoutborder=0") + Line("opt_scr_caption=Every part") + Line("opt_repeat=close") +
       Line("opt_pausewheninactive=0") + Line("opt_fcp=0") + Line("opt_logo=1") +
       Line(std::string("opt_logo_fn=") + kPng) + Line("opt_logo_pos=5") + Line("opt_logo_size=10") +
       // Shows that play Ogg and WMA name decoder plug-ins; the player loads its own.
       Line("opt_oggpath=C:\\Show\\ogg.dll") + Line("opt_wmapath=C:\\Show\\wma.dll");
  t += Line("object TheEffect:AnEffect") + Line("time=" + std::to_string(kTransitionMs));
  for (const TTransition& e : kTransitions) {
    t += Line(std::string("object ") + e.name + ":Effect");
    if (e.stdidx >= 0) t += Line("stdidx=" + std::to_string(e.stdidx));
    t += Line("checked=1") + e.keys + Line("end");
  }
  t += Line("end");
  // The catalogue transition's own section: the outgoing and incoming slides as pictures.
  t += Line("[effect_custom]") + Line("CustomEffTime=" + std::to_string(kTransitionMs)) +
       Line("object Container:Root") + Object("Out", "Image", 0, 0, Line("ReplaceWithEffectBuffer=1")) +
       Object("In", "Image", 0, 0, Line("ReplaceWithEffectBuffer=2")) + Line("end");
  t += Line("[Times]") + Line("opt_slidescount=" + std::to_string(kSlideCount));
  for (int i = 0; i < kSlideCount; ++i)
    t += Line("opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string((i + 1) * kSlideMs));
  for (int i = 0; i < kSlideCount; ++i) {
    t += Line("[Slide" + std::to_string(i + 1) + "]") + Line("object TheEffect:AnEffect");
    if (i == 0) {
      t += Line("ref=quick");
    } else {
      t += Line(std::string("ref=") + kTransitions[i - 1].name) + Line("time=" + std::to_string(kTransitionMs));
    }
    t += Line("end") + Line("object Container:Root") + SlideObjects(i) + Line("end");
  }
  t += Line("[Music]") + Line("object TMusicTrack:T");
  for (const TMusicPiece& piece : kMusic)
    t += Line("object TMusicItem:A") + Line(std::string("FileName=") + piece.name) +
         Line("Duration=" + std::to_string(kPieceMs)) + Line("end");
  t += Line("end");
  return t;
}

class PlayerEveryPartTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kav-every-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a file of the show into the scratch folder; its kvpack argument.
  std::string Put(const std::string& inside, const std::string& file, const std::string& bytes) {
    std::ofstream(dir_ / file, std::ios::binary) << bytes;
    return inside + "=" + (dir_ / file).string();
  }

  fs::path dir_;
};

TEST_F(PlayerEveryPartTest, ShowOfEveryPartPlaysToItsEnd) {
  ASSERT_EQ(playertest::RunProgram(KAV_KVDEMO_PATH, {dir_.string()}, {}, 60, dir_.string()).Status, 0);
  av_fixtures::VideoClip clip;
  clip.width = 160;
  clip.height = 120;
  clip.frames = 50;
  const std::vector<uint8_t> clipBytes = av_fixtures::EncodeVideoClip(clip);
  ASSERT_FALSE(clipBytes.empty()) << "no clip encoder";

  std::vector<std::string> parts = {
      Put("Project.kav", "Project.kav", ProjectText()),
      std::string(kJpeg) + "=" + (dir_ / "slide1.jpg").string(),
      std::string(kPng) + "=" + (dir_ / "logo.png").string(),
      Put(kBmp, "plain.bmp", FlatBmp(64, 48, 40, 160, 220)),
      Put(kDib, "plain.dib", FlatBmp(48, 64, 220, 120, 40)),
      Put(kGif, "spark.gif", TinyGif()),
      Put(kClip, "clip.avi", std::string(clipBytes.begin(), clipBytes.end())),
  };
  for (size_t i = 0; i < std::size(kMusic); ++i) {
    const std::string bytes = EncodedPiece(kMusic[i]);
    ASSERT_FALSE(bytes.empty()) << "no encoder for " << kMusic[i].what;
    parts.push_back(Put(kMusic[i].name, "music" + std::to_string(i), bytes));
  }
  const std::string show = (dir_ / "every.kvshow").string();
  ASSERT_TRUE(playertest::PackShow(show, parts, dir_.string()));

  const std::string heard = (dir_ / "heard.wav").string();
  std::map<std::string, std::string> variables = playertest::Offscreen();
  variables["KAV_SOUND_SINK"] = "wav:" + heard;
  constexpr double kShowSeconds = kSlideCount * kSlideMs / 1000.0;
  const playertest::TRun run =
      playertest::RunPlayer({"-log", "-exename", show}, variables, kShowSeconds + 60, dir_.string());
  ASSERT_TRUE(run.Started);
  EXPECT_FALSE(run.TimedOut) << run.Errors;
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_GE(run.Seconds, kShowSeconds - 1) << "it closed before its slides' time";
  EXPECT_EQ(run.Errors.find("Slideshow Error"), std::string::npos) << run.Errors;

  EXPECT_EQ(run.Errors.find("INITIALIZE FAILED"), std::string::npos) << run.Errors;

  std::vector<int> levels;
  int loudest = 0;
  for (const TMusicPiece& piece : kMusic) {
    levels.push_back(piece.peak);
    loudest = std::max<int>(loudest, piece.peak);
  }
  const THeard music = StretchesAt(heard, levels);
  for (size_t i = 0; i < std::size(kMusic); ++i)
    EXPECT_GT(music.AtLevel[i], kPieceMs / 10 * 8 / 10)
        << kMusic[i].what << ": less than 80% of its piece was heard at its level " << kMusic[i].peak;
  EXPECT_LE(music.Peak, loudest + loudest / 20) << "pieces overlap, or one plays louder than it is";
}

}  // namespace
