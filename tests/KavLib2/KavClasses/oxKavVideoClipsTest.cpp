/*
 * Tests the video-clip helpers on project documents built by TProjectText. The helpers cover
 * colon-joined names, the root container of a slide section, looking up clip nodes by GUID,
 * checking whether a slide uses a clip, and finding the time of the first slide that uses one.
 */
#include "KavLib2/KavClasses/oxKavVideoClips.h"

#include <gtest/gtest.h>

#include "KavLib2/support/ProjectText.h"
#include "RoViz/oxIni.h"

using projecttext::TProjectText;

TEST(VideoClips, ColonHelpers) {
  // The name and index are joined with a colon, even when the name is empty or the index is
  // negative.
  EXPECT_EQ(MakeIndexedName(u"clip", 3), u"clip:3");
  EXPECT_EQ(MakeIndexedName(u"", -1), u":-1");
  struct Case {
    std::u16string text, after;
  };
  // The result is whatever follows the first colon, or an empty string when there is no colon.
  for (const Case& c : std::vector<Case>{{u"a:b:c", u"b:c"}, {u"abc", u""}, {u":", u""}, {u"a:", u""}, {u":x", u"x"}})
    EXPECT_EQ(AfterFirstColon(c.text), c.after) << std::string(c.text.begin(), c.text.end());
  struct Lookup {
    std::u16string list, key, value;
  };
  // The key matches in any case, and the first match wins. A value keeps its later colons, an
  // entry without a colon is skipped, and a missing key gives an empty string.
  for (const Lookup& c : std::vector<Lookup>{{u"id:Amp,type:Float", u"TYPE", u"Float"},
                                             {u"id:a,id:b", u"id", u"a"},
                                             {u"name,id:x:y", u"id", u"x:y"},
                                             {u"id:Amp", u"range", u""},
                                             {u"", u"id", u""}})
    EXPECT_EQ(FindColonValue(c.list, c.key), c.value) << std::string(c.key.begin(), c.key.end());
}

TEST(VideoClips, RootContainerIsFoundOrMadeOnce) {
  TRef<TIniFile> doc = TProjectText("S1/Other:Frame/x=1\nS2/x=1\nS3/Box:ROOT/y=2").Load();
  TIniSection* s2 = doc->FindSection(u"S2");
  // S2 has no root, so one named "Container" with value "Root" is made. The second call returns
  // the same object instead of adding another.
  TIniObject* made = FindRootContainer(s2);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(TIniItem::GetName(made), u"Container");
  EXPECT_EQ(made->Value, "Root");
  EXPECT_EQ(FindRootContainer(s2), made);
  // "Box:ROOT" counts as the root whatever the case of its value. S1's "Other:Frame" does not, so
  // a new root is made there.
  EXPECT_EQ(TIniItem::GetName(FindRootContainer(doc->FindSection(u"S3"))), u"Box");
  TIniSection* s1 = doc->FindSection(u"S1");
  EXPECT_NE(FindRootContainer(s1), s1->FindObject(u"Other"));
  EXPECT_EQ(FindRootContainer(nullptr), nullptr);
}

TEST(VideoClips, ClipsAreFoundByGuidAndBySlide) {
  const std::string kA = "{00000000-0000-0000-0000-0000000000AA}";
  const std::string kB = "{00000000-0000-0000-0000-0000000000BB}";
  TProjectText text;
  text.Set("Main/opt_scr_width", "640").Times({4000, 7000, 9500});
  text.Set("Tracks/clip1:VideoClip/ClipGUID", kA).Set("Tracks/clip1:VideoClip/FileName", "C:\\Videos\\a.mp4");
  text.Set("Tracks/clip2:videoclip/ClipGUID", kB);
  text.Set("Tracks/fake:Video/ClipGUID", "{X}");
  // Slide 1 holds B only inside a key frame (not a use); slide 3 holds B nested in a frame.
  text.Set("Slide1/Container:Root/k1:KeyPoint/v:Video/ClipGUID", kB);
  text.Set("Slide3/Container:Root/F:Frame/V:Video/ClipGUID", kB);
  text.Set("Slide2/Container:Root/Pic:Image/ImageName", "a.jpg");
  TRef<TIniFile> doc = text.Load();

  TIniSection* tracks = doc->FindSection(u"Tracks");
  // The GUID matches in any case, and a "videoclip" type counts like "VideoClip". A node of type
  // "Video" is not a clip.
  EXPECT_EQ(TIniItem::GetName(FindVideoClipNode(tracks, u"{00000000-0000-0000-0000-0000000000aa}")), u"clip1");
  EXPECT_EQ(TIniItem::GetName(FindVideoClipNode(tracks, std::u16string(kB.begin(), kB.end()))), u"clip2");
  EXPECT_EQ(FindVideoClipNode(tracks, u"{X}"), nullptr);
  EXPECT_EQ(FindVideoClipNode(nullptr, u"{X}"), nullptr);

  const std::u16string b(kB.begin(), kB.end());
  // A use inside a KeyPoint does not count, but a use nested in a Frame does. An empty GUID
  // matches any Video node, and an Image alone does not.
  EXPECT_FALSE(ContainsVideoClip(doc->FindSection(u"Slide1"), b));
  EXPECT_TRUE(ContainsVideoClip(doc->FindSection(u"Slide3"), b));
  EXPECT_TRUE(ContainsVideoClip(doc->FindSection(u"Slide3"), u""));
  EXPECT_FALSE(ContainsVideoClip(doc->FindSection(u"Slide2"), u""));

  // Slide 1 answers 0 and slide 3 answers 7000, which is the second of the listed times.
  EXPECT_EQ(GetVideoClipSlideTime(doc.get(), b), 7000);
  EXPECT_EQ(GetVideoClipSlideTime(doc.get(), u"{none}"), -1);
  EXPECT_EQ(GetVideoClipSlideTime(nullptr, b), -1);

  // The first slide answers 0; a slide past the count is not looked at; a huge count is cheap.
  doc->FindSection(u"Slide1")->Clear();
  TIniObject::Create(FindRootContainer(doc->FindSection(u"Slide1")), u"V", u"Video");
  EXPECT_EQ(GetVideoClipSlideTime(doc.get(), u""), 0);
  doc->WriteString(u"Times", u"opt_slidescount", u"2");
  // A count of 2 stops the search before slide 3.
  EXPECT_EQ(GetVideoClipSlideTime(doc.get(), b), -1);
  doc->WriteString(u"Times", u"opt_slidescount", u"2147483647");
  EXPECT_EQ(GetVideoClipSlideTime(doc.get(), b), 7000);

  TRef<TIniFile> noTimes = TProjectText("Main/x=1\nSlide1/Container:Root/V:Video/ClipGUID=a").Load();
  // Without a Times section the answer is -1, even though slide 1 holds the clip.
  EXPECT_EQ(GetVideoClipSlideTime(noTimes.get(), u"a"), -1);
}
