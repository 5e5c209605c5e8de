/*
 * Tests the music plan that a project source yields. The cases cover the playlist's wrap-around
 * lookup, disabling music, whether sync mode keeps its repeat flag given the show's length, the
 * time window of a slide's sound comment with and without full play, and a slide absent from the
 * source losing only its sound.
 */
#include "KavLib2/KavViewer/oxKavMusicSource2.h"

#include <gtest/gtest.h>

#include "KavLib2/KavViewer/oxKavCompositeParams.h"
#include "KavLib2/support/SourceTestSupport.h"
#include "support/LogCapture.h"

using projecttext::TProjectText;
using sourcetest::MakeSource;
using sourcetest::TSourceScope;

namespace {

// For example, Comment(4, 100) gives a 100 ms comment c4.wav on slide 4.
std::string Comment(int slide, int duration) {
  std::string s = "Slide" + std::to_string(slide) + "/Music:M/TSoundComment:C/";
  return s + "FileName=c" + std::to_string(slide) + ".wav\n" + s + "Duration=" + std::to_string(duration) + "\n";
}

}  // namespace

TEST(PlayList, GetItemRepeatsTheList) {
  auto list = MakeRef<TPlayList>();
  // An empty list answers any index with an empty name at 0.
  EXPECT_EQ(list->GetItem(3).FileName, u"");
  EXPECT_EQ(list->GetItem(3).Start, 0);
  list->AddFile(u"a", 1000);
  list->AddFile(u"b", 2000);
  EXPECT_EQ(list->Total, 3000);
  // The index wraps over two items: 5 gives item 1 ("b") in the third pass, which starts at 1000 +
  // 2 × 3000 = 7000.
  TMusicItemInfo item = list->GetItem(5);
  EXPECT_EQ(item.FileName, u"b");
  EXPECT_EQ(item.Start, 1000 + 2 * 3000);
  // Add returns the new index 2 but, unlike AddFile, leaves Total at 3000.
  EXPECT_EQ(list->Add({u"c", 500, 10, 100}), 2);
  EXPECT_EQ(list->Total, 3000);
}

TEST(KavMusicSource, MusicDisableGivesAnEmptyPlan) {
  TSourceScope scope;
  auto source = MakeSource(TProjectText("Main/opt_repeat=close\nMusic/music_disable=1\n" + Comment(1, 500))
                               .Times({1000, 2000})
                               .Text());
  auto plan = MakeRef<TKavMusicSource>(source.get());
  EXPECT_FALSE(plan->Enabled);
  EXPECT_EQ(plan->SlideCount(), 0);
}

TEST(KavMusicSource, SyncModeRepeatIsClearedWhenTheMusicFillsTheShow) {
  TSourceScope scope;
  // The show is 60000 ms long. Music of 59900 clears the repeat flag, and music of 59700 keeps it.
  for (int length : {59900, 59700}) {
    auto source = MakeSource(TProjectText("Main/opt_repeat=close\nMain/opt_syncmode=1\n"
                                          "Music/TMusicOptions:O/IsRepeat=1\n"
                                          "Music/TMusicTrack:T/TMusicItem:A/FileName=a\n"
                                          "Music/TMusicTrack:T/TMusicItem:A/Duration=" +
                                          std::to_string(length))
                                 .Times({30000, 60000})
                                 .Text());
    ASSERT_EQ(source->TotalTime, 60000);
    auto plan = MakeRef<TKavMusicSource>(source.get());
    EXPECT_TRUE(plan->Enabled);
    EXPECT_TRUE(plan->SyncMode);
    EXPECT_EQ(plan->Repeat, length == 59700) << length;
    EXPECT_EQ(plan->MainPlayList()->Repeat, plan->Repeat) << length;
    ASSERT_EQ(plan->MainPlayList()->Count(), 1);
    // The main list holds one composite item as long as the music.
    EXPECT_EQ(plan->MainPlayList()->Total, length);
    EXPECT_TRUE(IsComposite(plan->MainPlayList()->GetItem(0).FileName));
  }
}

TEST(KavMusicSource, CommentWindowFollowsFullyPlaySound) {
  TSourceScope scope;
  for (bool fully : {false, true}) {
    // Slides end at 1000, 3000, 6000, 10000 and 15000. The long comment is on slide index 1 and
    // the 100 ms one is on index 3.
    auto source = MakeSource(TProjectText(std::string("Main/opt_repeat=close\nMain/opt_fullyplaysound=") +
                                          (fully ? "1" : "0") + "\n" + Comment(2, 100000) + Comment(4, 100))
                                 .Times({1000, 3000, 6000, 10000, 15000})
                                 .Text());
    auto plan = MakeRef<TKavMusicSource>(source.get());
    ASSERT_EQ(plan->SlideCount(), 5);
    TSlideMusicInfo* info = plan->SlideInfo(1);
    EXPECT_EQ(info->Times.Start, 1000);
    EXPECT_EQ(info->NextSlide, 2);
    // Fully played: from slide 2's start to slide 3's end; cut: slide 2's own length.
    EXPECT_EQ(info->Length, fully ? 5000 : 2000) << fully;
    EXPECT_TRUE(IsComposite(info->Music));
    EXPECT_EQ(plan->SlideInfo(3)->Length, 100);
    EXPECT_TRUE(plan->SlideInfo(0)->Music.empty());
    // The last slide has no next slide and answers 0.
    EXPECT_EQ(plan->SlideInfo(4)->NextSlide, 0);
  }
}

TEST(KavMusicSource, AMissingSlideLosesItsSoundNotTheShow) {
  TSourceScope scope;
  LogCapture log;
  // Two slides are declared but only Slide2 is written out, so index 0 is looked up and not found.
  auto source = MakeSource("[Main]\r\nopt_repeat=close\r\n[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=1000\r\n"
                           "opt_synchpos2=2000\r\n[Slide2]\r\nobject Music:M\r\n  object TSoundComment:C\r\n"
                           "    FileName=c.wav\r\n    Duration=500\r\n  end\r\nend\r\n");
  auto plan = MakeRef<TKavMusicSource>(source.get());
  ASSERT_EQ(plan->SlideCount(), 2);
  EXPECT_TRUE(plan->SlideInfo(0)->Music.empty());
  EXPECT_TRUE(log.Contains(u"Slide not Found: slide #1 has no sound"));
  EXPECT_EQ(plan->SlideInfo(1)->Length, 500);
}
