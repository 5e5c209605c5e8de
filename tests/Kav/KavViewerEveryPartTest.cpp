// The real player plays one generated show that reaches into every part it is built from: a
// picture of each registered image kind, the seven object filters, one slide for each group
// of the transition factory and one for a catalogue (group 12) transition, objects of each
// kind (frame, box, image, animated image, text, button, video, view port with its stencil and
// content), music in each encoding the player decodes (PCM, float and ADPCM WAVE, MP3, Ogg and
// WMA through the decoder plug-ins, FLAC through the media bridge library, all of it mixed by the
// composite music) and a video clip.
// It must play to its end and close itself with status 0, without an error box, and each piece
// of its music must reach the sound output at its own level. With a pause barrier at the end of
// its slides, in a real window, each slide must show its objects where they stand while the show
// stands at the slide's barrier.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kav/KavViewer/KavTestInput.h"
#include "Kav/support/PlayerProcess.h"
#include "Kav/support/TinyGif.h"
#include "Kav/support/ToneWave.h"
#include "RoViz/Music/AvEncode.h"
#include "RoViz/Music/AvVideoEncode.h"
#include "support/XvfbServer.h"
#include "KavLib2/KavClasses/FilterTestSupport.h"
#include "RoViz/oxUTF8.h"
#include "kvdemo/DemoShow.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status  // a field of the run here

#include "Kav/support/ShowWindow.h"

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
enum TEncoding { ePcm, eFloat, eAdpcm, eMp3, eOgg, eWma, eFlac };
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
    {"FLAC (media bridge library)", "C:\\Show\\tone.flac", eFlac, 16000},
};
constexpr int kPieceMs = 1500;

// The seven object filters, each with settings that change the photo's colours plainly.
struct TFilter {
  const char* name;
  const char* keys;
};
const TFilter kFilters[] = {
    {"Levels", "Min=60\r\nMax=160\r\n"},
    {"Colorization", "Color=#A07850\r\nAmount=100\r\n"},
    {"BrightContrast", "Bright=40\r\nContrast=30\r\n"},
    {"HSL", "Hue=120\r\n"},
    {"Colorisation2", "Color=#40C0FF\r\nAmount=100\r\n"},
    {"Colorisation3", "Color=#40C0FF\r\nAmount=80\r\n"},
    {"Invert", ""},
};

// The photo's top-left field (the demo picture's first) through each filter (0xRRGGBB).
std::vector<uint32_t> FilteredPhotoColours() {
  filtertest::TStartedUnits units;
  std::string text = "[S]\r\n";
  for (const TFilter& f : kFilters) text += std::string("object ") + f.name + ":Filter\r\n" + f.keys + "end\r\n";
  const filtertest::TDoc doc(text);
  std::vector<uint32_t> colours;
  for (const TFilter& f : kFilters) {
    const TRef<TObjectFilter> filter = CreateObjectFilter(doc.Node(Utf8ToWide(f.name).c_str()));
    EXPECT_TRUE(filter) << f.name;
    colours.push_back(filter ? filtertest::FilteredColour(filter.get(), kavdemo::kFields[0][0]) : 0);
    EXPECT_GT(filtertest::ChannelDistance(colours.back(), kavdemo::kFields[0][0]), 40)
        << f.name << " must change the colour plainly";
  }
  return colours;
}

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

using playertest::TinyGif;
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
    case eFlac: bytes = av_fixtures::EncodeStreams("flac", "flac", {tone}, 44100, 2, 0); break;
  }
  return std::string(bytes.begin(), bytes.end());
}

// The music as the player wrote it (the recording without the stretches its sound device
// played before the player had written them, KAV_SOUND_LATE_RECORD), in 10 ms stretches: for
// each piece, how many of its stretches peak within 5 % of its level and how many of its time
// the sound holds; and the loudest stretch's peak.
//
// The pieces follow one another, kPieceMs each, from the first stretch at any piece's level on.
// A starved machine writes late: the device plays old sound there, and the player, which
// stops the music at the show's time for it, stops it that much before its end; music made
// ready late starts late (the player's log says when) and stops at the same time. So the end
// of the music is cut by up to the late time and the late start, and only the part of each
// piece before the cut is judged; a piece the player did not play, or played at another
// level, shows as its own time without its level.
struct THeard {
  std::vector<int> AtLevel;
  std::vector<int> Judged;
  int Peak = 0;
  double LateSeconds = 0;
  double CutSeconds = 0;  // the late time and the late start
};
constexpr size_t kStretchFrames = 441;
THeard StretchesAt(const std::string& path, const std::vector<int>& levels, int pieceMs, double startMs) {
  THeard heard;
  heard.AtLevel.resize(levels.size());
  heard.Judged.resize(levels.size());
  const auto late = playertest::LateFrames(path + ".late");
  for (const auto& [first, end] : late) heard.LateSeconds += double(end - first) / 44100;
  const std::vector<int16_t> samples = playertest::InTime(playertest::WaveSamples(path), late);
  std::vector<int> peaks;
  for (size_t at = 0; at + 2 * kStretchFrames <= samples.size(); at += 2 * kStretchFrames) {
    int peak = 0;
    for (size_t i = at; i < at + 2 * kStretchFrames; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    peaks.push_back(peak);
    heard.Peak = std::max(heard.Peak, peak);
  }
  auto levelOf = [&](int peak) {
    for (size_t l = 0; l < levels.size(); ++l)
      if (std::abs(peak - levels[l]) <= levels[l] / 20) return int(l);
    return -1;
  };
  size_t start = 0;
  while (start < peaks.size() && levelOf(peaks[start]) < 0) ++start;
  const size_t piece = size_t(pieceMs) / 10;
  heard.CutSeconds = heard.LateSeconds + std::max(0.0, startMs) / 1000;
  const size_t cut = size_t(std::lround(heard.CutSeconds * 100));
  const size_t end = std::min(peaks.size(), start + std::max(levels.size() * piece, cut) - cut);
  for (size_t l = 0; l < levels.size(); ++l)
    for (size_t at = start + l * piece; at < std::min(end, start + (l + 1) * piece); ++at) {
      ++heard.Judged[l];
      heard.AtLevel[l] += levelOf(peaks[at]) == int(l);
    }
  return heard;
}

std::string Line(const std::string& s) { return s + "\r\n"; }

// Where the objects of a slide stand: key point positions and scales in percent of the view,
// each object in a quarter of its own so that the bare background shows between them.
struct TPlace {
  int X, Y, Scale;
};
constexpr TPlace kPhotoPlace = {-25, -25, 30};
constexpr TPlace kPicturePlace = {25, -25, 20};
constexpr TPlace kKindPlace = {-25, 25, 30};
constexpr TPlace kAnimationPlace = {25, 25, 20};

// A key point at time 0 that places and sizes an object, with more keys (filters) inside.
std::string KeyPoint(const TPlace& place, const std::string& inside = "") {
  return Line("object K:KeyPoint") + Line("Time=0") +
         Line("Position=" + std::to_string(place.X) + "," + std::to_string(place.Y)) +
         Line("ScaleX=" + std::to_string(place.Scale)) + Line("ScaleY=" + std::to_string(place.Scale)) + inside +
         Line("end");
}

// An object of a kind with its keys, its place and its children.
std::string Object(const std::string& name, const std::string& kind, const TPlace& place, const std::string& keys,
                   const std::string& inside = "") {
  return Line("object " + name + ":" + kind) + Line("GUID={" + name + "}") + keys + KeyPoint(place) + inside +
         Line("end");
}

// The objects of a slide: a picture of each kind, one filter of the seven on each slide's
// photo, and in turn the other kinds of object, each kind with a look of its own.
std::string SlideObjects(int slide) {
  std::string o;
  const std::string n = std::to_string(slide);
  const TFilter& filter = kFilters[slide % std::size(kFilters)];
  o += Line("object Photo:Image") + Line("GUID={P" + n + "}") + Line(std::string("ImageName=") + kJpeg) +
       KeyPoint(kPhotoPlace, Line(std::string("object ") + filter.name + ":Filter") + filter.keys + Line("end")) +
       Line("end");
  const char* pictures[] = {kPng, kBmp, kDib, kGif};
  o += Object("Pic" + n, "Image", kPicturePlace, Line(std::string("ImageName=") + pictures[slide % std::size(pictures)]));
  constexpr TPlace kInside = {0, 0, 100};
  switch (slide % 5) {
    case 0:
      // A green frame the size of the view holding a magenta box of half its scale.
      o += Object("F" + n, "Frame", kKindPlace, Line("Size=640,360") + Line("Color1=#00C060"),
                  Object("B" + n, "Box", {0, 0, 50}, Line("Size=320,180") + Line("Color1=#FF00FF")));
      break;
    case 1:
      o += Object("T" + n, "Text", kKindPlace, Line("Text=Every part " + n));
      o += Object("A" + n, "AniImage", kAnimationPlace, Line(std::string("ImageName=") + kGif));
      break;
    case 2:
      o += Object("Btn" + n, "Button", kKindPlace, Line("Text=Next"));
      break;
    case 3:
      o += Object("V" + n, "Video", kKindPlace, Line(std::string("FileName=") + kClip));
      break;
    case 4:
      // The view port shows its content (the photo) through its stencil (the white square
      // picture, narrower than the view port), and nothing beside the stencil.
      o += Object("VP" + n, "ViewPort", kKindPlace, Line("Size=300,200"),
                  Object("S" + n, "MaskStencil", kInside, "",
                         Object("SI" + n, "Image", kInside, Line(std::string("ImageName=") + kGif))) +
                      Object("C" + n, "MaskContent", kInside, "",
                             Object("CI" + n, "Image", kInside, Line(std::string("ImageName=") + kJpeg))));
      break;
  }
  return o;
}

// atBarriers: every slide ends at a pause barrier, and a left click goes on to the next slide.
std::string ProjectText(bool atBarriers) {
  std::string t;
  t += Line("[Main]") + Line("opt_scr_full=0") + Line("opt_scr_width=640") + Line("opt_scr_height=360") +
       Line("opt_withoutborder=0") + Line("opt_scr_caption=Every part") + Line("opt_repeat=close") +
       Line("opt_pausewheninactive=0") + Line("opt_fcp=0") + Line("opt_logo=1") +
       Line(std::string("opt_logo_fn=") + kPng) + Line("opt_logo_pos=5") + Line("opt_logo_size=10") +
       // Shows that play Ogg and WMA name decoder plug-ins; the player loads its own.
       Line("opt_oggpath=C:\\Show\\ogg.dll") + Line("opt_wmapath=C:\\Show\\wma.dll");
  if (atBarriers) t += Line("opt_leftmouse=Next slide");
  t += Line("object TheEffect:AnEffect") + Line("time=" + std::to_string(kTransitionMs));
  for (const TTransition& e : kTransitions) {
    t += Line(std::string("object ") + e.name + ":Effect");
    if (e.stdidx >= 0) t += Line("stdidx=" + std::to_string(e.stdidx));
    t += Line("checked=1") + e.keys + Line("end");
  }
  t += Line("end");
  // The catalogue transition's own section: the outgoing and incoming slides as pictures, the
  // incoming one fading in over the outgoing one (its first frame is the slide it leaves).
  constexpr TPlace kWhole = {0, 0, 100};
  t += Line("[effect_custom]") + Line("CustomEffTime=" + std::to_string(kTransitionMs)) + Line("opt_scr_width=640") +
       Line("opt_scr_height=360") +
       Line("object Container:Root") + Object("Out", "Image", kWhole, Line("ReplaceWithEffectBuffer=1")) +
       Line("object In:Image") + Line("GUID={In}") + Line("ReplaceWithEffectBuffer=2") +
       KeyPoint(kWhole, Line("Opacity=0")) +
       Line("object K:KeyPoint") + Line("Time=" + std::to_string(kTransitionMs)) + Line("Position=0,0") +
       Line("ScaleX=100") + Line("ScaleY=100") + Line("Opacity=100") + Line("end") + Line("end") + Line("end");
  t += Line("[Times]") + Line("opt_slidescount=" + std::to_string(kSlideCount));
  for (int i = 0; i < kSlideCount; ++i)
    t += Line("opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string((i + 1) * kSlideMs));
  for (int i = 0; i < kSlideCount; ++i) {
    t += Line("[Slide" + std::to_string(i + 1) + "]");
    if (atBarriers) t += Line("Pers_EndAction=pause");
    t += Line("object TheEffect:AnEffect");
    if (i == 0) {
      t += Line("ref=quick");
    } else {
      t += Line(std::string("ref=") + kTransitions[i - 1].name) + Line("time=" + std::to_string(kTransitionMs));
      // The page roll reads its direction from the slide's own entry, not through the reference.
      if (std::string(kTransitions[i - 1].name) == "curling") t += Line("direction=1");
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

  // Packs the show; its path, empty when it could not be made.
  std::string PackShow(bool atBarriers) {
    if (playertest::RunProgram(KAV_KVDEMO_PATH, {dir_.string()}, {}, 60, dir_.string()).Status != 0) return "";
    av_fixtures::VideoClip clip;
    clip.width = 160;
    clip.height = 120;
    clip.frames = 50;
    const std::vector<uint8_t> clipBytes = av_fixtures::EncodeVideoClip(clip);
    EXPECT_FALSE(clipBytes.empty()) << "no clip encoder";
    std::vector<std::string> parts = {
        Put("Project.kav", "Project.kav", ProjectText(atBarriers)),
        std::string(kJpeg) + "=" + (dir_ / "slide1.jpg").string(),
        std::string(kPng) + "=" + (dir_ / "logo.png").string(),
        Put(kBmp, "plain.bmp", FlatBmp(64, 48, 40, 160, 220)),
        Put(kDib, "plain.dib", FlatBmp(48, 64, 220, 120, 40)),
        Put(kGif, "spark.gif", TinyGif()),
        Put(kClip, "clip.avi", std::string(clipBytes.begin(), clipBytes.end())),
    };
    for (size_t i = 0; i < std::size(kMusic); ++i) {
      const std::string bytes = EncodedPiece(kMusic[i]);
      EXPECT_FALSE(bytes.empty()) << "no encoder for " << kMusic[i].what;
      parts.push_back(Put(kMusic[i].name, "music" + std::to_string(i), bytes));
    }
    const std::string show = (dir_ / "every.kvshow").string();
    if (clipBytes.empty() || HasFailure() || !playertest::PackShow(show, parts, dir_.string())) return "";
    return show;
  }

  fs::path dir_;
};

TEST_F(PlayerEveryPartTest, ShowOfEveryPartPlaysToItsEnd) {
  const std::string show = PackShow(false);
  ASSERT_FALSE(show.empty());

  const std::string heard = (dir_ / "heard.wav").string();
  std::map<std::string, std::string> variables = playertest::Offscreen();
  variables["KAV_SOUND_SINK"] = "wav:" + heard;
  variables["KAV_SOUND_LATE_RECORD"] = heard + ".late";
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
  const double startMs = playertest::MusicStartMs(run.Errors);
  const THeard music = StretchesAt(heard, levels, kPieceMs, startMs);
  std::printf("music started at %.0f ms of the show, written late for %.2f s\n", startMs, music.LateSeconds);
  // What the cut excuses is the machine's pace, and no more than a starved machine shows (as
  // in the demo's test): a stall of the player's own music writer is not excused.
  EXPECT_LT(music.CutSeconds, 2.5) << "the music started " << startMs << " ms into the show and was written "
                                   << music.LateSeconds << " s late: " << music.CutSeconds
                                   << " s of its end would go unjudged";
  for (size_t i = 0; i < std::size(kMusic); ++i) {
    // The first piece's time is always there, whatever was cut from the end.
    if (i == 0) {
      EXPECT_EQ(music.Judged[i], kPieceMs / 10);
    }
    if (music.Judged[i] > 0) {
      EXPECT_GT(music.AtLevel[i], music.Judged[i] * 8 / 10)
          << kMusic[i].what << ": less than 80% of its piece was heard at its level " << kMusic[i].peak << " ("
          << music.AtLevel[i] << " of " << music.Judged[i] << " stretches; the music started at " << startMs
          << " ms of the show and was written " << music.LateSeconds << " s late)";
    }
  }
  EXPECT_LE(music.Peak, loudest + loudest / 20) << "pieces overlap, or one plays louder than it is";
}

// ---- at a pause barrier on each slide, in a real window -------------------------------------

constexpr int kWindowW = 640, kWindowH = 360;

// The show window's pixels (0xRRGGBB, rows top first); empty while no viewable top-level window
// of the show's size is there.
std::vector<uint32_t> WindowShot(Display* display) { return playertest::WindowShot(display, kWindowW, kWindowH); }

// Writes a screenshot as a PPM picture for whoever looks into a failure; answers its path.
std::string SaveShot(const std::vector<uint32_t>& shot, int slide) {
  const std::string path =
      testing::TempDir() + "kav-every-" + std::to_string(getpid()) + "-slide" + std::to_string(slide + 1) + ".ppm";
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kWindowW << " " << kWindowH << "\n255\n";
  for (uint32_t c : shot) out << char(c >> 16) << char(c >> 8) << char(c);
  return path;
}

// The bare background of a slide is black; a drawn pixel has a channel well above it.
bool IsBackground(uint32_t c) { return ((c >> 16) & 0xFF) < 40 && ((c >> 8) & 0xFF) < 40 && (c & 0xFF) < 40; }

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// What a screenshot must show in a rectangle of the window.
struct TProbe {
  enum TKind {
    kColour,   // the rectangle's centre has the colour
    kCovered,  // every pixel is drawn
    kDrawn,    // some pixel is drawn
    kBare,     // every pixel is background
  };
  std::string What;
  TKind Kind;
  int Left, Top, Right, Bottom;
  uint32_t Colour = 0;
};

// The window rectangle of a place for a picture fitted to the whole view (16:9 like the view).
TProbe At(const std::string& what, TProbe::TKind kind, const TPlace& place, int inset, uint32_t colour = 0) {
  const int cx = kWindowW / 2 + place.X * kWindowW / 200, cy = kWindowH / 2 + place.Y * kWindowH / 200;
  const int w = kWindowW * place.Scale / 100, h = kWindowH * place.Scale / 100;
  return {what, kind, cx - w / 2 + inset, cy - h / 2 + inset, cx + w / 2 - inset, cy + h / 2 - inset, colour};
}

// What slide (0-based) shows: its photo, its picture, its objects of the other kinds, and bare
// background where no object of it stands.
std::vector<TProbe> ProbesOf(int slide) {
  // The flat pictures' colours: the logo, the BMP, the DIB, the white GIF.
  const uint32_t pictureColours[] = {kavdemo::kLogoColour, 0x28A0DC, 0xDC7828, 0xFFFFFF};
  std::vector<TProbe> probes = {
      At("photo", TProbe::kCovered, kPhotoPlace, 4),
      At("picture", TProbe::kColour, kPicturePlace, 0, pictureColours[slide % 4]),
  };
  // The photo's filter, on its only key frame, holds while the slide stands: its top-left
  // field shows the filtered colour.
  static const std::vector<uint32_t> filtered = FilteredPhotoColours();
  TProbe field = At("photo's field through its filter", TProbe::kColour, kPhotoPlace, 0,
                    filtered[size_t(slide) % filtered.size()]);
  field.Right = (field.Left + field.Right) / 2;
  field.Bottom = (field.Top + field.Bottom) / 2;
  probes.push_back(field);
  // The other kinds' place is judged away from its edge, which the photo above overlaps (to
  // y 189). The place is 192 x 108 at (144, 171).
  switch (slide % 5) {
    case 0:
      // The box is the middle half of the frame: (192, 198) to (288, 252).
      probes.push_back({"frame beside its box", TProbe::kColour, 150, 180, 180, 270, 0x00C060});
      probes.push_back(At("box in the frame", TProbe::kColour, kKindPlace, 40, 0xFF00FF));
      break;
    case 1:
      probes.push_back(At("text", TProbe::kDrawn, kKindPlace, 20));
      probes.push_back(At("animated image", TProbe::kColour, kAnimationPlace, 0, 0xFFFFFF));
      break;
    case 2: probes.push_back(At("button", TProbe::kDrawn, kKindPlace, 20)); break;
    case 3: probes.push_back(At("video", TProbe::kDrawn, kKindPlace, 20)); break;
    case 4:
      // The view port (300 x 200 fitted) spans x 159 to 321; its square stencil x 186 to 294;
      // the photo (16:9) spans the view port's width. The photo above reaches y 189.
      probes.push_back({"view port's content through its stencil", TProbe::kCovered, 196, 195, 284, 269});
      probes.push_back({"view port beside its stencil", TProbe::kBare, 161, 195, 183, 274});
      break;
  }
  if (slide % 5 != 1) probes.push_back(At("bare background", TProbe::kBare, kAnimationPlace, 4));
  return probes;
}

// The first probe of the slide that the screenshot fails, empty when it shows the slide.
std::string Unmet(const std::vector<uint32_t>& shot, int slide) {
  if (shot.empty()) return "no window";
  for (const TProbe& p : ProbesOf(slide)) {
    const uint32_t centre = shot[size_t((p.Top + p.Bottom) / 2) * kWindowW + (p.Left + p.Right) / 2];
    bool met = p.Kind != TProbe::kDrawn;
    if (p.Kind == TProbe::kColour) {
      met = Near(centre, p.Colour, 12);
    } else {
      for (int y = p.Top; y < p.Bottom; ++y)
        for (int x = p.Left; x < p.Right; ++x) {
          const bool drawn = !IsBackground(shot[size_t(y) * kWindowW + x]);
          if (p.Kind == TProbe::kDrawn && drawn) met = true;
          if ((p.Kind == TProbe::kCovered && !drawn) || (p.Kind == TProbe::kBare && drawn)) met = false;
        }
    }
    if (!met) {
      std::ostringstream text;
      text << p.What << " at (" << p.Left << ", " << p.Top << ", " << p.Right << ", " << p.Bottom << "), centre "
           << std::hex << centre;
      return text.str();
    }
  }
  return "";
}

// A player started in the background; killed when the test leaves before collecting it.
struct TPlayerGuard {
  pid_t Pid = -1;
  ~TPlayerGuard() {
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
  }
};

// The show with a pause barrier at the end of every slide, in a window on an X server of the
// test's own (Mesa's software GL). At each barrier the screenshot must show that slide's
// objects, and go on showing them after longer than a slide lasts (the show stands there);
// a left click, which this show binds to "Next slide", goes on. The last slide's barrier is the
// show's end, where the player closes itself with status 0.
TEST_F(PlayerEveryPartTest, EachSlideShowsItsObjectsAtItsBarrier) {
  using Clock = std::chrono::steady_clock;
  const std::string show = PackShow(true);
  ASSERT_FALSE(show.empty());
  playertest::TXvfb server("1024x768x24", (dir_ / "xvfb.stderr").string());
  ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
  const std::string input = (dir_ / "input").string();
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  // Read and write ends in one: opening never waits for the player, and a write never fails
  // while the player has not opened its end yet.
  const int fifo = open(input.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const playertest::TStarted player = playertest::StartProgram(
      playertest::PlayerPath(), {"-log", "-exename", show},
      {{"DISPLAY", server.Name()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"},
       {"LIBGL_ALWAYS_SOFTWARE", "1"}, {kTestInputVariable, input}},
      dir_.string());
  TPlayerGuard guard{player.Pid};
  ASSERT_GT(player.Pid, 0);
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  auto playerLog = [&] {
    std::ifstream in(player.ErrorPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Screenshots until one shows the slide; the last screenshot and what it missed.
  std::vector<uint32_t> shot;
  std::string unmet;
  auto waitForSlide = [&](int slide, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds * playertest::kTimeScale);
    do {
      shot = WindowShot(display);
      unmet = Unmet(shot, slide);
      if (unmet.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    return false;
  };
  auto click = [&] {
    // A corner of bare background, away from every object.
    const std::string line = "move 600 340\ndown 600 340\nup 600 340\n";
    return write(fifo, line.data(), line.size()) == ssize_t(line.size());
  };
  for (int slide = 0; slide < kSlideCount && !HasFatalFailure(); ++slide) {
    SCOPED_TRACE("slide " + std::to_string(slide + 1));
    // Generous: a loaded machine starts the player, and its transitions, slowly.
    bool shown = waitForSlide(slide, 40);
    if (!shown && slide > 0 && Unmet(shot, slide - 1).empty()) {
      // The click came before the player listened to the mouse: once more.
      ASSERT_TRUE(click());
      shown = waitForSlide(slide, 40);
    }
    ASSERT_TRUE(shown) << "not shown: " << unmet << (shot.empty() ? "" : "; the screenshot is " + SaveShot(shot, slide))
                       << "\n" << playerLog();
    if (slide + 1 == kSlideCount) continue;
    // Standing at the barrier: longer than the slide lasts, it still shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSlideMs + 1000));
    shot = WindowShot(display);
    unmet = Unmet(shot, slide);
    ASSERT_EQ(unmet, "") << "the show did not stand at the slide's barrier"
                         << (shot.empty() ? "" : "; the screenshot is " + SaveShot(shot, slide)) << "\n"
                         << playerLog();
    ASSERT_TRUE(click());
  }
  XCloseDisplay(display);
  // The limit counts from the player's start: the time spent at the barriers, then a minute.
  const double ran = std::chrono::duration<double>(Clock::now() - player.Start).count();
  const playertest::TRun run = playertest::WaitProgram(player, ran / playertest::kTimeScale + 60);
  guard.Pid = -1;
  close(fifo);
  EXPECT_FALSE(run.TimedOut) << "the show did not end after its last slide\n" << run.Errors;
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors.find("Slideshow Error"), std::string::npos) << run.Errors;
}

}  // namespace
