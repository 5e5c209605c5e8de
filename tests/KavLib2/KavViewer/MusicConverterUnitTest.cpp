/*
 * Tests TMusicOptionsReader, which turns a project's music section into a composite descriptor
 * text and a length in milliseconds. It also reads sound comments with extra sounds, the video
 * sounds of a slide, and slide sync positions. Items parses a descriptor back through
 * TCompositeParams into placed items with their volume envelopes, so tests compare numbers rather
 * than text. Read loads a project from path-style lines, sets AvailableTime and reads the Music
 * section with no extra sounds. Volumes are per mille: a Volume of 50 shows as 500 and full as
 * 1000.
 */
#include "KavLib2/KavViewer/MusicConverterUnit.h"

#include <gtest/gtest.h>

#include "KavLib2/support/ProjectText.h"
#include "RoViz/oxIni.h"

using projecttext::TProjectText;

namespace {

// at is the item's TimeLine position and offset is its BeginTime in the file. Each envelope is a
// list of (time, volume) points.
struct Placed {
  std::u16string name;
  int32_t at, offset, duration;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> envelopes;
};

// The composite items of a descriptor.
std::vector<Placed> Items(const std::u16string& text) {
  TCompositeParams p;
  // An unparsable descriptor fails the test, but whatever items did load are still returned.
  EXPECT_TRUE(p.Load(text));
  std::vector<Placed> out;
  for (auto& item : p.Items) {
    Placed placed{item->FileName, item->TimeLine, item->BeginTime, item->Duration, {}};
    for (auto& e : item->Volume.Envelopes) {
      placed.envelopes.emplace_back();
      for (auto& point : e.Points) placed.envelopes.back().emplace_back(point.Time, point.Volume);
    }
    out.push_back(placed);
  }
  return out;
}

struct Reading {
  TRef<TIniFile> project;
  TRef<TMusicOptionsReader> reader;
};

Reading Read(const TProjectText& text, int32_t available = 0) {
  // The project is kept in the result because the reader is given its sections.
  Reading r{text.Load(), nullptr};
  r.reader = MakeRef<TMusicOptionsReader>(r.project->FindSection(u"Main"), r.project.get());
  r.reader->AvailableTime = available;
  r.reader->Read(r.project->FindSection(u"Music"), {}, true);
  return r;
}

using Env = std::vector<std::pair<int32_t, int32_t>>;

}  // namespace

TEST(MusicOptionsReader, CrossFadeBetweenItems) {
  auto r = Read(TProjectText(R"(
    Main/opt_repeat=close
    Music/TMusicTrack:T/TMusicItem:A/FileName=a.mp3
    Music/TMusicTrack:T/TMusicItem:A/Duration=10000
    Music/TMusicTrack:T/TMusicItem:B/FileName=b.mp3
    Music/TMusicTrack:T/TMusicItem:B/Duration=10000
    Music/TMusicTrack:T/TMusicItem:B/Cross=2000
  )"));
  // The cross overlaps the items: 10000 + 10000 − 2000 = 18000. B starts at 8000.
  EXPECT_EQ(r.reader->Length, 18000);
  auto items = Items(r.reader->Text);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at, 0);
  // A fades from full to 0 over the last 2000 ms while B rises over its first 2000 ms.
  EXPECT_EQ(items[0].envelopes, (std::vector<Env>{{{8000, 1000}, {10000, 0}}}));
  EXPECT_EQ(items[1].at, 8000);
  EXPECT_EQ(items[1].envelopes, (std::vector<Env>{{{0, 0}, {2000, 1000}}}));
  // File names are collected in item order.
  EXPECT_EQ(r.reader->FileNames, (std::vector<std::u16string>{u"a.mp3", u"b.mp3"}));
}

TEST(MusicOptionsReader, PlacementTable) {
  struct Row {
    const char* name;
    std::string project;
    int32_t length;
    std::vector<std::pair<int32_t, int32_t>> placed;  // time line, duration
  } rows[] = {
      {"first item with a cross still fades in, at 0",
       "Music/TMusicTrack:T/TMusicItem:A/FileName=a\nMusic/TMusicTrack:T/TMusicItem:A/Duration=5000\n"
       "Music/TMusicTrack:T/TMusicItem:A/Cross=2000",
       5000, {{0, 5000}}},
      {"pause before an item",
       "Music/TMusicTrack:T/TMusicItem:A/FileName=a\nMusic/TMusicTrack:T/TMusicItem:A/Duration=5000\n"
       "Music/TMusicTrack:T/TMusicItem:B/FileName=b\nMusic/TMusicTrack:T/TMusicItem:B/Duration=1000\n"
       "Music/TMusicTrack:T/TMusicItem:B/CrossMode=1\nMusic/TMusicTrack:T/TMusicItem:B/Pause=500",
       6000, {{0, 5000}, {5500, 1000}}},
      {"two tracks play in parallel",
       "Music/TMusicTrack:T/TMusicItem:A/FileName=a\nMusic/TMusicTrack:T/TMusicItem:A/Duration=40000\n"
       "Music/TMusicTrack:U/TMusicItem:B/FileName=b\nMusic/TMusicTrack:U/TMusicItem:B/Duration=55000",
       55000, {{0, 40000}, {0, 55000}}},
      {"a muted track is skipped",
       "Music/TMusicTrack:T/IsMute=1\nMusic/TMusicTrack:T/TMusicItem:A/FileName=a\n"
       "Music/TMusicTrack:T/TMusicItem:A/Duration=40000\nMusic/TMusicTrack:U/TMusicItem:B/FileName=b\n"
       "Music/TMusicTrack:U/TMusicItem:B/Duration=100",
       100, {{0, 100}}},
      {"an item of volume 0 contributes nothing",
       "Music/TMusicTrack:T/TMusicItem:A/FileName=a\nMusic/TMusicTrack:T/TMusicItem:A/Duration=4000\n"
       "Music/TMusicTrack:T/TMusicItem:A/Volume=0\nMusic/TMusicTrack:T/TMusicItem:B/FileName=b\n"
       "Music/TMusicTrack:T/TMusicItem:B/Duration=1000",
       5000, {{4000, 1000}}},
      {"linked to slide 3: starts at its sync position less the cross, cuts the item before",
       "Times/opt_slidescount=4\nTimes/opt_synchpos1=10000\nTimes/opt_synchpos2=30000\nTimes/opt_synchpos3=50000\n"
       "Slide3/LinkedAudio={G1}{G2}\n"
       "Music/TMusicTrack:T/TMusicItem:A/FileName=a\nMusic/TMusicTrack:T/TMusicItem:A/Duration=40000\n"
       "Music/TMusicTrack:T/TMusicItem:B/FileName=b\nMusic/TMusicTrack:T/TMusicItem:B/Duration=5000\n"
       "Music/TMusicTrack:T/TMusicItem:B/GUID={g2}\nMusic/TMusicTrack:T/TMusicItem:B/Cross=1000",
       34000, {{0, 29000}, {29000, 5000}}},
      {"no music object", "Main/opt_repeat=close", 0, {}},
  };
  for (const Row& row : rows) {
    // Every row shares the opt_repeat=close line.
    auto r = Read(TProjectText("Main/opt_repeat=close\n" + row.project));
    EXPECT_EQ(r.reader->Length, row.length) << row.name;
    if (row.placed.empty()) {
      EXPECT_TRUE(r.reader->Text.empty()) << row.name;
      continue;
    }
    auto items = Items(r.reader->Text);
    ASSERT_EQ(items.size(), row.placed.size()) << row.name;
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].at, row.placed[i].first) << row.name << " " << i;
      EXPECT_EQ(items[i].duration, row.placed[i].second) << row.name << " " << i;
    }
  }
}

TEST(MusicOptionsReader, FadesVolumeAndOptions) {
  auto r = Read(TProjectText(R"(
    Main/opt_repeat=close
    Music/TMusicOptions:O/IsRepeat=1
    Music/TMusicOptions:O/IsMute=1
    Music/TMusicOptions:O/MuteVolume=40
    Music/TMusicTrack:T/TMusicItem:A/FileName=a
    Music/TMusicTrack:T/TMusicItem:A/Duration=10000
    Music/TMusicTrack:T/TMusicItem:A/FadeIn=1000
    Music/TMusicTrack:T/TMusicItem:A/FadeOut=2000
    Music/TMusicTrack:T/TMusicItem:A/Volume=50
    Music/TMusicTrack:T/TMusicItem:A/StartTime=1000
    Music/TMusicTrack:T/TMusicItem:A/VolumeParams=0:65536,88200:0
    Music/TMusicTrack:T/TMusicItem:B/FileName=b
    Music/TMusicTrack:T/TMusicItem:B/Duration=3000
    Music/TMusicTrack:T/TMusicItem:B/Volume=80
  )"));
  EXPECT_TRUE(r.reader->IsRepeat);
  EXPECT_EQ(r.reader->MuteVolume, 40);
  auto items = Items(r.reader->Text);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].offset, 1000);
  // FadeIn 1000 and FadeOut 2000 at volume 500 over 10000 ms give the first envelope. The second
  // envelope comes from VolumeParams.
  EXPECT_EQ(items[0].envelopes, (std::vector<Env>{{{0, 0}, {1000, 500}, {8000, 500}, {10000, 0}},
                                                  {{0, 500}, {1000, 0}}}));
  // Without fades the envelope is flat at the item's volume.
  EXPECT_EQ(items[1].envelopes, (std::vector<Env>{{{0, 800}, {3000, 800}}}));
}

TEST(MusicOptionsReader, SoundCommentAndExtraSounds) {
  TProjectText text(R"(
    Main/opt_repeat=close
    Slide1/Music:M/TSoundComment:C/FileName=voice.wav
    Slide1/Music:M/TSoundComment:C/Duration=20000
    Slide1/Music:M/TSoundComment:C/Pause=1000
  )");
  auto project = text.Load();
  auto reader = MakeRef<TMusicOptionsReader>(project->FindSection(u"Main"), project.get());
  reader->AvailableTime = 12000;
  // Fields are file name, start 3000, file offset 500, duration 4000, and volume 0.5, which shows
  // as 500.
  TExtraMusicItemArray extras{{u"clip.avi", 3000, 500, 4000, 0.5f}};
  reader->Read(project->FindSection(u"Slide1")->FindObject(u"Music"), extras, true);
  // A sound comment adds nothing to the music length; it is reported as CommentLength and
  // CommentText.
  EXPECT_EQ(reader->Length, 0);
  EXPECT_EQ(reader->CommentLength, 12000);
  auto items = Items(reader->CommentText);
  ASSERT_EQ(items.size(), 2u);
  // The comment starts after its 1000 ms pause. Its 20000 ms is bounded by AvailableTime to 12000.
  EXPECT_EQ(items[0].at, 1000);
  EXPECT_EQ(items[0].duration, 12000);
  EXPECT_EQ(items[1].name, u"clip.avi");
  EXPECT_EQ(items[1].envelopes, (std::vector<Env>{{{0, 500}, {4000, 500}}}));
  // A comment named "error" has no file; the extra sound alone sets the length.
  reader->AvailableTime = 0;
  auto project2 = TProjectText("Main/opt_repeat=close\nSlide1/Music:M/TSoundComment:C/FileName=ERROR\n"
                               "Slide1/Music:M/TSoundComment:C/Duration=20000")
                      .Load();
  auto reader2 = MakeRef<TMusicOptionsReader>(project2->FindSection(u"Main"), project2.get());
  reader2->Read(project2->FindSection(u"Slide1")->FindObject(u"Music"), extras, true);
  // With no file and no available time, the extra sound alone gives 3000 + 4000 = 7000.
  EXPECT_EQ(reader2->CommentLength, 7000);
}

TEST(MusicOptionsReader, VideoSoundsOfASlide) {
  auto project = TProjectText(R"(
    Main/opt_repeat=repeat
    Times/opt_slidescount=2
    Times/opt_synchpos1=10000
    Times/opt_synchpos2=20000
    Tracks/Clip:VideoClip/ClipGUID={C}
    Tracks/Clip:VideoClip/FileName=clip.avi
    Tracks/Clip:VideoClip/StartKAVTime=100.4
    Tracks/Clip:VideoClip/StartVideoTime=200
    Tracks/Clip:VideoClip/Duration=3000
    Slide2/Root:Root/V1:Video/ClipGUID={C}
    Slide2/Root:Root/V2:Video/ClipGUID={c}
    Slide2/Root:Root/Video:V3/FileName=own.avi
    Slide2/Root:Root/Video:V3/Duration=50000
    Slide2/Root:Root/Video:V3/StartKAVTime=1000
    Slide2/Root:Root/Video:V3/LoadFromDisk=1
    Slide2/Root:Root/Video:V4/FileName=fast.avi
    Slide2/Root:Root/Video:V4/FPSMultiplier=1.5
    Slide2/Root:Root/Video:V5/FileName=mute.avi
    Slide2/Root:Root/Video:V5/Mute=1
    Slide2/Root:Root/Video:V6/FileName=anim.GIF
    Slide2/Root:Root/KeyPoint:K/Video:V7/FileName=hidden.avi
  )").Load();
  auto reader = MakeRef<TMusicOptionsReader>(project->FindSection(u"Main"), project.get());
  // Only the transition into the first slide, index 0, takes time: 700 ms.
  reader->TransitionTime = [](int32_t slide) { return slide == 0 ? 700.0 : 0.0; };
  TExtraMusicItemArray extras;
  reader->ReadSlideSounds(project.get(), project->FindSection(u"Slide2"), extras);
  // Only the track clip and the own-file video are kept. The lower-case {c} reference, the
  // FPS-multiplied, muted and GIF videos and the one inside a key point add nothing.
  ASSERT_EQ(extras.size(), 2u);
  EXPECT_EQ(extras[0].FileName, u"clip.avi");
  // StartKAVTime 100.4 is truncated to 100 ms.
  EXPECT_EQ(extras[0].Start, 100);
  EXPECT_EQ(extras[0].FileOffset, 200);
  EXPECT_EQ(extras[0].Duration, 3000);
  // A video loaded from disk keeps that mark as a prefix on its file name.
  EXPECT_EQ(extras[1].FileName, u"LoadFromDisk:own.avi");
  // Window: slide 2 runs 10000 .. 20000, then the transition into slide 1 (the show repeats).
  EXPECT_EQ(extras[1].Duration, 10000 + 700 - 1000);
}

TEST(MusicOptionsReader, SyncPositionsNeverDecreaseAndCountsAreBounded) {
  auto project = TProjectText("Times/opt_slidescount=3\nTimes/opt_synchpos1=5000\nTimes/opt_synchpos2=4000").Load();
  TMusicOptionsReader reader(nullptr, project.get());
  // One position per slide with slide 1 at 0. The second sync position, 4000, is raised to the
  // 5000 before it.
  EXPECT_EQ(reader.SyncPositions(), (std::vector<int32_t>{0, 5000, 5000}));
  auto huge = TProjectText("Times/opt_slidescount=2000000000").Load();
  auto bounded = MakeRef<TMusicOptionsReader>(nullptr, huge.get());
  // A huge slide count does not allocate that many positions.
  EXPECT_LE(bounded->SyncPositions().size(), 100000u);
}
