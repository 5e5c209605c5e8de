#include "KavLib2/KavViewer/oxKavMusicMix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "KavLib2/KavClasses/oxKavPackTool.h"
#include "KavLib2/KavViewer/ClickSources.h"
#include "KavLib2/KavViewer/oxKavMusicPlayer2.h"
#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/MusicClasses.h"
#include "RoViz/Music/winMusicClasses.h"

using namespace audio_fixtures;

namespace {

// Silence with 2 ms full-scale clicks at the given times (ms).
Bytes Clicks(uint32_t rate, double seconds, const std::vector<int>& at) {
  std::vector<int16_t> s(static_cast<size_t>(rate * seconds) * 2, 0);
  for (int ms : at)
    for (uint32_t k = 0; k < rate / 500; ++k) {
      size_t frame = static_cast<size_t>(ms) * rate / 1000 + k;
      s[2 * frame] = s[2 * frame + 1] = 20000;
    }
  return Wave(Format(win::WAVE_FORMAT_PCM, 2, rate, 16), ToBytes(s));
}

void Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Onsets (ms) of the clicks in a 44100 Hz stereo 16-bit WAV file.
std::vector<double> Onsets(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> d((std::istreambuf_iterator<char>(in)), {});
  std::vector<double> out;
  size_t last = 0;
  for (size_t at = 44; at + 4 <= d.size(); at += 4) {
    int16_t v;
    std::memcpy(&v, d.data() + at, 2);
    size_t frame = (at - 44) / 4;
    if (std::abs(v) > 5000) {
      if (out.empty() || frame - last > 441) out.push_back(frame / 44.1);
      last = frame;
    }
  }
  return out;
}

}  // namespace

TEST(MusicMix, ClicksSoundAtTheirPlannedShowTimes) {
  auto folder = std::filesystem::temp_directory_path() / ("kav-mix-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // Music: clicks at 1000, 2500 and 4000 ms; the comment of slide 2 (from 3000 ms) at 500 ms
  // of its file, at 22050 Hz.
  Write(folder / "music.wav", Clicks(44100, 6, {1000, 2500, 4000}));
  Write(folder / "voice.wav", Clicks(22050, 2, {500}));
  std::ofstream(folder / "Project.kav") << "[Main]\r\nopt_repeat=close\r\nopt_syncmode=1\r\n[Times]\r\n"
                                           "opt_slidescount=2\r\nopt_synchpos1=3000\r\nopt_synchpos2=7000\r\n"
                                           "[Slide1]\r\n[Slide2]\r\nobject Music:M\r\n  object TSoundComment:C\r\n"
                                           "    FileName=voice.wav\r\n    Duration=2000\r\n  end\r\nend\r\n"
                                           "[Music]\r\nobject TMusicTrack:T\r\n  object TMusicItem:A\r\n"
                                           "    FileName=music.wav\r\n    Duration=6000\r\n  end\r\nend\r\n";
  struct Row {
    const char* from;
    std::vector<double> planned;  // show times heard, from the start of the mix
  } rows[] = {{"0", {1000, 2500, 3500, 4000}}, {"2000", {500, 1500, 2000}}};
  for (const Row& row : rows) {
    std::ostringstream out, err;
    ASSERT_EQ(RunMusicMix({"mix", folder.string(), (folder / "out.wav").string(), "--from", row.from, "--for", "6500"},
                          out, err),
              0)
        << err.str();
    auto heard = Onsets(folder / "out.wav");
    ASSERT_EQ(heard.size(), row.planned.size()) << out.str();
    for (size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(heard[i], row.planned[i], 15) << row.from << " " << i;
  }
  std::filesystem::remove_all(folder);
}

// A show folder under the temporary directory, removed with the object.
struct TShowFolder {
  std::filesystem::path path;
  explicit TShowFolder(const std::string& tag)
      : path(std::filesystem::temp_directory_path() / ("kav-mix-" + tag + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~TShowFolder() { std::filesystem::remove_all(path); }
};

// In sync mode a repeating main music that fills the show to within 200 ms plays once per show
// repetition; a shorter one still repeats inside the show.
TEST(MusicMix, SyncModeMusicThatFillsTheShowPlaysOncePerRepetition) {
  TShowFolder folder("sync-repeat");
  struct Row {
    int musicMs;
    const char* repeat;
    std::vector<double> planned;
  } rows[] = {
      {6900, "close", {50}},
      {6900, "repeat", {50, 7050}},
      {5000, "close", {50, 5050}},
      {5000, "repeat", {50, 5050, 7050}},
  };
  for (const Row& row : rows) {
    Write(folder.path / "music.wav", Clicks(44100, row.musicMs / 1000.0, {50}));
    std::ofstream(folder.path / "Project.kav")
        << "[Main]\r\nopt_repeat=" << row.repeat
        << "\r\nopt_syncmode=1\r\n[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=3000\r\n"
           "opt_synchpos2=7000\r\n[Slide1]\r\n[Slide2]\r\n[Music]\r\nobject TMusicOptions:O\r\n  IsRepeat=1\r\nend\r\n"
           "object TMusicTrack:T\r\n  object TMusicItem:A\r\n    FileName=music.wav\r\n    Duration="
        << row.musicMs << "\r\n  end\r\nend\r\n";
    std::ostringstream out, err;
    ASSERT_EQ(RunMusicMix({"mix", folder.path.string(), (folder.path / "out.wav").string(), "--for", "8000"}, out, err),
              0)
        << err.str();
    auto heard = Onsets(folder.path / "out.wav");
    std::string name = std::to_string(row.musicMs) + " " + row.repeat;
    ASSERT_EQ(heard.size(), row.planned.size()) << name << "\n" << out.str();
    for (size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(heard[i], row.planned[i], 15) << name << " " << i;
  }
}

// The music begun 80 ms into its file, mixed from the show's start and from 2000 ms: each
// encoding's click sounds where the file's own decode from that point puts it.
TEST(MusicMix, ItemsStartedPartWayInSoundWhereTheirDecodeDoes) {
  namespace cs = click_sources;
  TShowFolder folder("positions");
  for (const cs::Source& source : cs::kSources) {
    SCOPED_TRACE(source.name);
    Bytes file = cs::Encode(source);
    if (file.empty()) {
      std::cout << "skipped (no " << source.encoder << "): " << source.name << "\n";
      continue;
    }
    const std::string name = std::string("click.") + source.extension;
    Write(folder.path / name, file);
    std::ofstream(folder.path / "Project.kav")
        << "[Main]\r\nopt_repeat=close\r\nopt_syncmode=1\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=3000\r\n"
           "[Slide1]\r\n[Music]\r\nobject TMusicTrack:T\r\n  object TMusicItem:A\r\n    FileName="
        << name << "\r\n    StartTime=80\r\n    Duration=2900\r\n  end\r\nend\r\n";
    for (const char* from : {"0", "2000"}) {
      std::ostringstream out, err;
      ASSERT_EQ(RunMusicMix({"mix", folder.path.string(), (folder.path / "out.wav").string(), "--from", from, "--for",
                             "800"},
                            out, err),
                0)
          << err.str();
      auto heard = cs::WavOnsets(folder.path / "out.wav");
      auto decoded = cs::DecodedOnsets(folder.path / name, 80 + std::atof(from));
      ASSERT_FALSE(decoded.empty()) << from;
      ASSERT_FALSE(heard.empty()) << from << "\n" << out.str();
      EXPECT_NEAR(heard[0], decoded[0], 15) << from;
    }
  }
}

// One show of 10 clicks mixed as its folder, as its project file, packed as a show file and
// packed after a player file: the same clicks every time.
TEST(MusicMix, PackedShowsMixAsTheirFolder) {
  TShowFolder folder("packed");
  std::vector<int> clicks;
  for (int k = 0; k < 10; ++k) clicks.push_back(100 + 250 * k);
  const auto show = folder.path / "show";
  std::filesystem::create_directories(show);
  Write(show / "music.wav", Clicks(44100, 2.5, clicks));
  std::ofstream(show / "Project.kav") << "[Main]\r\nopt_repeat=close\r\nopt_syncmode=1\r\n[Times]\r\n"
                                         "opt_slidescount=1\r\nopt_synchpos1=3000\r\n[Slide1]\r\n[Music]\r\n"
                                         "object TMusicTrack:T\r\n  object TMusicItem:A\r\n"
                                         "    FileName=C:\\Show\\music.wav\r\n    Duration=2500\r\n  end\r\nend\r\n";
  Write(folder.path / "player.bin", Bytes(3000, 0x5a));
  const std::vector<std::string> parts = {"Project.kav=" + (show / "Project.kav").string(),
                                          "C:\\Show\\music.wav=" + (show / "music.wav").string()};
  auto pack = [&](const std::string& out, std::vector<std::string> options) {
    std::vector<std::string> args = {"pack", out};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), parts.begin(), parts.end());
    std::ostringstream o, e;
    return RunKvPack(args, o, e) == 0;
  };
  ASSERT_TRUE(pack((folder.path / "show.kvshow").string(), {}));
  ASSERT_TRUE(pack((folder.path / "player.exe").string(), {"--prefix", (folder.path / "player.bin").string()}));
  for (const auto& input : {show, show / "Project.kav", folder.path / "show.kvshow", folder.path / "player.exe"}) {
    std::ostringstream out, err;
    ASSERT_EQ(RunMusicMix({"mix", input.string(), (folder.path / "out.wav").string(), "--for", "2700"}, out, err), 0)
        << input << ": " << err.str();
    auto heard = Onsets(folder.path / "out.wav");
    ASSERT_EQ(heard.size(), clicks.size()) << input;
    for (size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(heard[i], clicks[i], 15) << input << " " << i;
  }
}

// A file that is neither a packed show nor a project, or a damaged container, is refused before
// any WAV is written.
TEST(MusicMix, InputsThatAreNoShowAreRefused) {
  TShowFolder folder("refused");
  const auto show = folder.path / "show";
  std::filesystem::create_directories(show);
  std::ofstream(show / "Project.kav") << "[Main]\r\nopt_repeat=close\r\n[Times]\r\nopt_slidescount=1\r\n"
                                         "opt_synchpos1=3000\r\n[Slide1]\r\n";
  std::ostringstream o, e;
  ASSERT_EQ(RunKvPack({"pack", (folder.path / "show.kvshow").string(), "Project.kav=" + (show / "Project.kav").string()},
                      o, e),
            0);
  std::ifstream in(folder.path / "show.kvshow", std::ios::binary);
  Bytes packed((std::istreambuf_iterator<char>(in)), {});
  Bytes noise(4096);
  uint32_t x = 7;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  // A container whose directory offset (the 8 bytes before the closing ".dne") points past
  // the directory: the trailer still says "packed".
  Bytes damaged = packed;
  ASSERT_GT(damaged.size(), 64u);
  ASSERT_EQ(std::string(damaged.end() - 4, damaged.end()), ".dne");
  std::fill(damaged.end() - 12, damaged.end() - 4, uint8_t{0x7f});
  struct Row {
    const char* name;
    Bytes bytes;
    const char* reason;
  } rows[] = {
      {"noise.bin", noise, "neither a packed show nor a project"},
      {"empty.kav", {}, "neither a packed show nor a project"},
      {"truncated.kvshow", Bytes(packed.begin(), packed.begin() + packed.size() / 2), ""},
      {"damaged.kvshow", damaged, "Slide-show File Damaged"},
  };
  for (const Row& row : rows) {
    const auto input = folder.path / row.name;
    Write(input, row.bytes);
    const auto wav = folder.path / "out.wav";
    std::ostringstream out, err;
    EXPECT_EQ(RunMusicMix({"mix", input.string(), wav.string(), "--for", "100"}, out, err), 1) << row.name;
    EXPECT_NE(err.str().find(input.string()), std::string::npos) << row.name << ": " << err.str();
    EXPECT_NE(err.str().find(row.reason), std::string::npos) << row.name << ": " << err.str();
    EXPECT_FALSE(std::filesystem::exists(wav)) << row.name;
  }
}

// The show clock as the sink hears it: after every step of the mix, the frames the WAV sink
// has taken and the player's show time.
struct ClockTrace {
  std::vector<std::pair<uint64_t, double>> steps;
  void Note(TKavMusicPlayer& player) {
    auto* device = dynamic_cast<TMusicPlayerClass*>(player.Device());
    ASSERT_NE(device, nullptr);
    auto* sound = static_cast<TwinWaveOutDevice*>(device->Device())->DirectSound();
    steps.emplace_back(win::SoundDeviceFrames(sound), player.GetTime());
  }
  // What the show clock read when the sink took `frame`: the reading of the first step whose
  // sink count passed it, less the part of that step's sound still to come after it.
  double ShowTimeAt(double ms) const {
    const auto frame = static_cast<uint64_t>(ms * 44.1);
    for (size_t i = 1; i < steps.size(); ++i)
      if (steps[i].first > frame) return steps[i].second - (steps[i].first - frame) / 44.1;
    return -1;
  }
};

TEST(MusicMix, ClicksSoundAtTheirShowTimesAfterAPauseAndARepetition) {
  auto folder = std::filesystem::temp_directory_path() / ("kav-mix-pause-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  Write(folder / "music.wav", Clicks(44100, 6, {1000, 2500, 4000}));
  Write(folder / "voice.wav", Clicks(22050, 2, {500}));
  std::ofstream(folder / "Project.kav") << "[Main]\r\nopt_repeat=repeat\r\nopt_syncmode=1\r\n[Times]\r\n"
                                           "opt_slidescount=2\r\nopt_synchpos1=3000\r\nopt_synchpos2=7000\r\n"
                                           "[Slide1]\r\n[Slide2]\r\nobject Music:M\r\n  object TSoundComment:C\r\n"
                                           "    FileName=voice.wav\r\n    Duration=2000\r\n  end\r\nend\r\n"
                                           "[Music]\r\nobject TMusicTrack:T\r\n  object TMusicItem:A\r\n"
                                           "    FileName=music.wav\r\n    Duration=6000\r\n  end\r\nend\r\n";
  ClockTrace trace;
  std::ostringstream out, err;
  // Paused from 1800 to 2800 ms of mixing, then two repetitions of the show.
  auto onStep = [&](TKavMusicPlayer& player, double done) {
    trace.Note(player);
    if (done == 1800) player.SetActive(false);
    if (done == 2800) player.SetActive(true);
  };
  ASSERT_EQ(RunMusicMix({"mix", folder.string(), (folder / "out.wav").string(), "--for", "16000"}, out, err, onStep), 0)
      << err.str();
  auto heard = Onsets(folder / "out.wav");
  // The music's clicks and the comment's, in repetition 0 and (one show period on) in 1.
  const std::vector<double> planned = {1000, 2500, 3500, 4000, 8000, 9500, 10500, 11000};
  ASSERT_EQ(heard.size(), planned.size()) << out.str();
  for (size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(trace.ShowTimeAt(heard[i]), planned[i], 15) << i;
  // The pause held the clicks back by its second: it was heard, not skipped.
  EXPECT_NEAR(heard[1] - planned[1], 1000, 15);
  EXPECT_NEAR(heard[7] - planned[7], 1000, 15);
  std::filesystem::remove_all(folder);
}

TEST(MusicMix, BadArgumentsAndMissingShows) {
  std::ostringstream out, err;
  EXPECT_EQ(RunMusicMix({"mix"}, out, err), 1);
  EXPECT_EQ(RunMusicMix({"mix", "a", "b", "--from"}, out, err), 1);
  EXPECT_EQ(RunMusicMix({"mix", "a", "b", "--at", "5"}, out, err), 1);
  EXPECT_EQ(RunMusicMix({"mix", "/no/such/show", "/tmp/x.wav"}, out, err), 1);
}
