#include "KavLib2/NavPanel/VideoNavBar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KavLib2/NavPanel/NavBarTestSupport.h"
#include "RoViz/support/FontBackEnd.h"

namespace {

const uint32_t kBack = MakeColor32(20, 20, 20, 255);
const uint32_t kLine = MakeColor32(0, 0, 250, 255);
const uint32_t kKnob = MakeColor32(250, 250, 0, 255);

// Image k of strip s (0 normal, 1 hover, 2 click).
uint32_t StripColour(int s, int k) { return MakeColor32(uint8_t(10 + k * 30), uint8_t(s * 80), 50, 255); }

std::string VideoSkin(const std::string& extra = "") {
  return "[Common]\nBgLeft=2\nBgRight=2\nTrackLineLeft=1\nTrackLineRight=1\nflnm_back=back.bmp\n"
         "[Pixel positions]\nBarSize=400,20\nBtnSize=10,10\nDigitSize=5,8\nTrackHeight=4\n"
         "VolumeControlLength=40\nLeftSpace=3\nButtonsTrackSpace=4\nTrackDigitsSpace=2\n"
         "DigitsSoundBtnSpace=2\nSoundBtnTrackSpace=2\nRightSpace=3\n"
         "[Trackbar]\nflnm_Line=line.bmp\nflnm_Polzun=knob.bmp\n"
         "[Buttons]\nflnm_Normal=normal.bmp\nflnm_Hover=hover.bmp\nflnm_Click=click.bmp\n" +
         extra;
}

struct VideoBar {
  TBarRecorder rec;
  TRef<TVideoNavBar> bar = MakeRef<TVideoNavBar>();

  explicit VideoBar(bool corner = false) {
    rec.Pictures[u"skin/back.bmp"] = FlatPicture(8, 8, kBack);
    rec.Pictures[u"skin/line.bmp"] = FlatPicture(6, 4, kLine);
    rec.Pictures[u"skin/knob.bmp"] = FlatPicture(4, 8, kKnob);
    const char16_t* strips[3] = {u"skin/normal.bmp", u"skin/hover.bmp", u"skin/click.bmp"};
    for (int s = 0; s < 3; ++s) {
      TRef<TSysBitmap> strip = FlatPicture(70, 10, 0);
      for (int k = 0; k < 7; ++k) strip->FillRect(TRect{k * 10, 0, k * 10 + 10, 10}, StripColour(s, k));
      rec.Pictures[strips[s]] = strip;
    }
    rec.Wire(bar.get(), corner);
  }
  // Reads the skin, fits it at scale 1 into 400 px and sets it up.
  void Load(const std::string& text, std::vector<int32_t> buttons = {1, 0}, double duration = 60000) {
    rec.Duration = duration;
    TRef<TIniFile> ini = IniOf(text);
    bar->ReadSkin(ini.get(), u"skin/");
    bar->SetBarWidth(400);
    bar->SetBarScale(1.0);
    bar->SetUp(buttons);
  }
  int32_t Mid() const { return bar->Layout().H / 2; }
};

}  // namespace

TEST(VideoNavBar, LayoutAndTimeFormat) {
  struct Case {
    double duration, time;
    std::u16string text;
    int32_t trackEnd;
  };
  const Case cases[] = {
      {3599999, 0, u"00:00 / 59:59", 343 - 12 * 5},
      {3600000, 0, u"00:00:00 / 01:00:00", 343 - 18 * 5},
      {60000, 75000, u"00:15 / 01:00", 283},       // past the duration: wrapped
      {7200000, 3725500, u"01:02:05 / 02:00:00", 253},
      {1e-7, 5000, u"00:05 / 00:00", 283},          // no wrap below 1e-6
      {60000, -400, u"00:00 / 01:00", 283},
  };
  for (const Case& c : cases) {
    VideoBar v;
    v.Load(VideoSkin(), {1, 0}, c.duration);
    v.bar->UpdateTime(c.time);
    EXPECT_EQ(WideToUtf8(v.bar->TimeText()), WideToUtf8(c.text)) << c.duration;
    EXPECT_EQ(v.bar->Layout().T1, c.trackEnd) << c.duration;
    EXPECT_EQ(v.bar->Layout().T0, 3 + 3 * 10 + 4);
  }
  // 75,000 in 60,000: the knob a quarter along T0 .. T1 (37 + 2 + 242 / 4 truncated).
  VideoBar v;
  v.Load(VideoSkin());
  v.bar->UpdateTime(75000);
  EXPECT_EQ(v.bar->TimeKnobCentre(), 37 + 2 + 60);
  EXPECT_EQ(PixelOf(v.bar->BarImage(), 99, v.Mid()), kKnob);
  EXPECT_EQ(PixelOf(v.bar->BarImage(), 120, v.Mid()), kLine);
  EXPECT_EQ(PixelOf(v.bar->BarImage(), 120, 2), kBack);
}

TEST(VideoNavBar, ButtonsSoundAndList) {
  VideoBar v;
  v.Load(VideoSkin());
  TSysBitmap* bar = v.bar->BarImage();
  // Playing: play image 1; list buttons valued 1 and 0 show images 5 and 4; sound on: 2.
  EXPECT_EQ(PixelOf(bar, 3 + 5, v.Mid()), StripColour(0, 1));
  EXPECT_EQ(PixelOf(bar, 13 + 5, v.Mid()), StripColour(0, 5));
  EXPECT_EQ(PixelOf(bar, 23 + 5, v.Mid()), StripColour(0, 4));
  EXPECT_EQ(PixelOf(bar, 345 + 5, v.Mid()), StripColour(0, 2));
  // Clicking the list buttons reports 0 and 1; the pressed one shows the click strip.
  v.bar->MouseEvent(1, 0, 15, v.Mid(), kNavMouseDown);
  EXPECT_EQ(PixelOf(bar, 13 + 5, v.Mid()), StripColour(2, 5));
  v.bar->MouseEvent(1, 0, 15, v.Mid(), kNavMouseUp);
  v.bar->MouseEvent(1, 0, 25, v.Mid(), kNavMouseDown);
  v.bar->MouseEvent(1, 0, 25, v.Mid(), kNavMouseUp);
  EXPECT_EQ(v.rec.Clicks, (std::vector<int32_t>{0, 1}));
  // Hover over the play button.
  v.bar->MouseEvent(0, 0, 5, v.Mid(), kNavMouseMove);
  EXPECT_EQ(v.bar->States()[0], bs_Hover);
  EXPECT_EQ(PixelOf(bar, 3 + 5, v.Mid()), StripColour(1, 1));
  // Play/pause: -1 and the paused image.
  v.bar->MouseEvent(1, 0, 5, v.Mid(), kNavMouseDown);
  v.bar->MouseEvent(1, 0, 5, v.Mid(), kNavMouseUp);
  EXPECT_EQ(v.rec.Clicks.back(), -1);
  EXPECT_TRUE(v.bar->Paused());
  EXPECT_EQ(PixelOf(bar, 3 + 5, v.Mid()), StripColour(0, 0));

  // Mute at 0.7 reports 0 and shows the muted image; pressing again restores 0.7.
  v.bar->SetVolumeLevel(0.7);
  for (double expected : {0.0, 0.7}) {
    v.bar->MouseEvent(1, 0, 350, v.Mid(), kNavMouseDown);
    v.bar->MouseEvent(1, 0, 350, v.Mid(), kNavMouseUp);
    EXPECT_DOUBLE_EQ(v.rec.Volumes.back(), expected);
    EXPECT_EQ(PixelOf(bar, 350, v.Mid()), StripColour(0, expected == 0 ? 3 : 2));
  }
  EXPECT_EQ(v.rec.Volumes.size(), 2u);
  // The volume knob at 0.7: 2 + round(357 + 36 x 0.7).
  EXPECT_EQ(v.bar->VolumeKnobCentre(), 2 + 382);
}

TEST(VideoNavBar, DraggingTheTimeKnob) {
  struct Case {
    bool playing;
    std::vector<int32_t> clicks;
  };
  for (const Case& c : {Case{true, {-1, -1}}, Case{false, {}}}) {
    VideoBar v;
    v.rec.Playing = c.playing;
    v.Load(VideoSkin());
    v.bar->UpdateTime(15000);  // knob centre 37 + 2 + 60 = 99
    ASSERT_EQ(v.bar->TimeKnobCentre(), 99);
    // Press on the knob, one pixel right of its centre: the offset is kept while dragging.
    v.bar->MouseEvent(1, 0, 100, v.Mid(), kNavMouseDown);
    EXPECT_EQ(v.rec.Clicks, std::vector<int32_t>(c.clicks.begin(), c.clicks.begin() + (c.playing ? 1 : 0)));
    v.bar->MouseEvent(1, kNavShiftButtonHeld, 161, v.Mid(), kNavMouseMove);
    ASSERT_EQ(v.rec.Seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(v.rec.Seeks[0], (160.0 - 39) / 242 * 60000);
    // A time update during the drag changes nothing.
    v.bar->UpdateTime(50000);
    EXPECT_DOUBLE_EQ(v.bar->Time(), v.rec.Seeks[0]);
    v.bar->MouseEvent(1, 0, 161, v.Mid(), kNavMouseUp);
    EXPECT_EQ(v.rec.Clicks, c.clicks);
    EXPECT_EQ(v.bar->Paused(), !c.playing);
  }
  // Pressing beside the knob moves the knob's centre to the pointer at release.
  VideoBar v;
  v.Load(VideoSkin());
  v.bar->UpdateTime(0);
  v.bar->MouseEvent(1, 0, 200, v.Mid(), kNavMouseDown);
  v.bar->MouseEvent(1, 0, 200, v.Mid(), kNavMouseUp);
  ASSERT_EQ(v.rec.Seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(v.rec.Seeks[0], (200.0 - 39) / 242 * 60000);
  EXPECT_EQ(v.bar->TimeKnobCentre(), 200);
  // Dragging the volume knob to its end: 1.
  v.bar->MouseEvent(1, 0, 360, v.Mid(), kNavMouseDown);
  v.bar->MouseEvent(1, 0, 397, v.Mid(), kNavMouseMove);
  v.bar->MouseEvent(1, 0, 397, v.Mid(), kNavMouseUp);
  EXPECT_DOUBLE_EQ(v.rec.Volumes.back(), 1.0);
}

TEST(VideoNavBar, FittingAndCollapse) {
  struct Case {
    std::string extra;
    int32_t width;
    bool collapsed;
  };
  const Case cases[] = {
      {"", 400, false},
      {"", 100, true},  // too short at the first scale
      // Fits at scale 2 but leaves the track 100 px or less at every scale: halving stops when
      // it no longer changes any size, and the bar collapses.
      {"[Pixel positions]\nDigitSize=0,8\nVolumeControlLength=0\nBtnSize=1,10\n", 100, true},
      {"[Pixel positions]\nLeftSpace=300\n", 400, true},
      {"[Pixel positions]\nLeftSpace=-50\nButtonsTrackSpace=-50\nTrackDigitsSpace=-50\nDigitsSoundBtnSpace=-50\n"
       "SoundBtnTrackSpace=-50\nRightSpace=-50\n",
       400, false},
  };
  for (const Case& c : cases) {
    VideoBar v;
    v.rec.Duration = 60000;
    TRef<TIniFile> ini = IniOf(VideoSkin(c.extra));
    v.bar->ReadSkin(ini.get(), u"skin/");
    v.bar->SetBarWidth(c.width);
    v.bar->FitToHeight(40);
    EXPECT_EQ(v.bar->Collapsed(), c.collapsed) << c.extra << c.width;
    v.bar->SetUp(std::vector<int32_t>{0, 1});
    v.bar->UpdateTime(30000);
    v.bar->SetVolumeLevel(0.5);
    for (int32_t x = -60; x < c.width + 60; x += 7) {
      v.bar->MouseEvent(1, 0, x, v.Mid(), kNavMouseDown);
      v.bar->MouseEvent(0, 0, x + 3, v.Mid(), kNavMouseMove);
      v.bar->MouseEvent(1, 0, x + 5, v.Mid(), kNavMouseUp);
    }
    EXPECT_EQ(bool(v.bar->BarImage()), !c.collapsed);
    if (c.collapsed) {
      EXPECT_TRUE(v.rec.Clicks.empty());
      EXPECT_TRUE(v.rec.Seeks.empty());
    }
  }
  // FitToHeight 40 on a 20-high skin gives scale 2; at 300 px the track (27 .. 73) has no 100
  // pixels beside the knob, so the scale is halved to 1 (track 17 .. 183).
  VideoBar v;
  TRef<TIniFile> ini = IniOf(VideoSkin());
  v.bar->ReadSkin(ini.get(), u"skin/");
  v.bar->SetBarWidth(300);
  EXPECT_EQ(v.bar->FitToHeight(40), 183);
  EXPECT_FALSE(v.bar->Collapsed());
  EXPECT_DOUBLE_EQ(v.bar->Scale(), 1.0);
}

TEST(VideoNavBar, GuardsAgainstSkinValues) {
  // BarSize height 0: FitToHeight divides by nothing and collapses.
  VideoBar flat;
  TRef<TIniFile> ini = IniOf(VideoSkin("[Pixel positions]\nBarSize=400,0\n"));
  flat.bar->ReadSkin(ini.get(), u"skin/");
  flat.bar->FitToHeight(30);
  EXPECT_TRUE(flat.bar->Collapsed());
  // Non-finite and non-positive scales collapse.
  for (double scale : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    VideoBar v;
    v.Load(VideoSkin());
    v.bar->SetBarScale(scale);
    EXPECT_TRUE(v.bar->Collapsed()) << scale;
  }
  // A volume control no longer than its knob: dragging gives 0, never a division by zero.
  VideoBar v;
  v.Load(VideoSkin("[Pixel positions]\nVolumeControlLength=4\n"));
  v.bar->MouseEvent(1, 0, 394, v.Mid(), kNavMouseDown);
  v.bar->MouseEvent(1, 0, 396, v.Mid(), kNavMouseUp);
  ASSERT_FALSE(v.rec.Volumes.empty());
  EXPECT_EQ(v.rec.Volumes.back(), 0.0);
  // Refusals and the folder rule.
  const std::pair<std::string, std::string> refused[] = {
      {"[Pixel positions]\nLeftSpace=9000\n", "Value out of range in field \"LeftSpace\""},
      {"[Pixel positions]\nBtnSize=10,99999\n", "Value out of range in field \"BtnSize\""},
  };
  for (const auto& c : refused) {
    VideoBar r;
    EXPECT_NE(AssertionMessageOf([&] { r.Load(VideoSkin(c.first)); }).find(c.second), std::string::npos) << c.first;
  }
  VideoBar big;
  TRef<TIniFile> bigIni = IniOf(VideoSkin());
  big.bar->ReadSkin(bigIni.get(), u"skin/");
  big.bar->SetBarWidth(400);
  EXPECT_NE(AssertionMessageOf([&] { big.bar->SetBarScale(1e300); }), "");
  EXPECT_NE(AssertionMessageOf([&] { big.bar->SetBarScale(5000); }), "");
  VideoBar folder;
  TRef<TIniFile> skin = IniOf(VideoSkin());
  EXPECT_NE(AssertionMessageOf([&] { folder.bar->ReadSkin(skin.get(), u"skin"); }).find("Path delimiter nof found!"),
            std::string::npos);
  EXPECT_EQ(AssertionMessageOf([&] { folder.bar->ReadSkin(skin.get(), u""); }), "");
  EXPECT_EQ(folder.rec.Asked.back(), u"click.bmp");
}

TEST(VideoNavBar, CornerButton) {
  VideoBar v(true);
  v.Load(VideoSkin());
  ASSERT_TRUE(v.bar->CornerImage());
  EXPECT_EQ(v.bar->CornerImage()->Width, 20);
  EXPECT_EQ(PixelOf(v.bar->CornerImage(), 10, 10), StripColour(0, 6));
  EXPECT_EQ(PixelOf(v.bar->CornerImage(), 1, 1), 0u);
  v.rec.Corner = true;
  v.bar->MouseEvent(1, 0, 10, 10, kNavMouseDown);
  EXPECT_EQ(v.rec.Clicks, std::vector<int32_t>{-2});
  EXPECT_EQ(PixelOf(v.bar->CornerImage(), 10, 10), StripColour(2, 6));
  EXPECT_FALSE(v.rec.CornerChanges.empty());
}

TEST(NavBarFactory, NamesTable) {
  TNavBarFactory saved = SetNavBarFactory(nullptr);
  EXPECT_FALSE(CreateNavBar(u"video"));
  InstallNavBarFactory();
  InstallVideoNavBarFactory();
  const std::pair<std::u16string, bool> cases[] = {{u"video", true}, {u"Video", false}, {u"", false}};
  for (const auto& [name, video] : cases) {
    TRef<TCustomNavBar> bar = CreateNavBar(name);
    ASSERT_TRUE(bar) << WideToUtf8(name);
    EXPECT_EQ(dynamic_cast<TVideoNavBar*>(bar.get()) != nullptr, video) << WideToUtf8(name);
    EXPECT_EQ(dynamic_cast<TNavBar*>(bar.get()) != nullptr, !video) << WideToUtf8(name);
  }
  DoneVideoNavBarFactory();
  DoneNavBarFactory();
  EXPECT_FALSE(CreateNavBar(u"video"));  // the shutdown took both makers off
  SetNavBarFactory(saved);
}

class VideoNavBarDigits : public FontBackEnd {};

TEST_F(VideoNavBarDigits, GlyphsDrawnCentredBetweenTrackAndSound) {
  VideoBar v;
  v.Load(VideoSkin("[Pixel positions]\nDigitSize=6,12\n"));
  v.bar->UpdateTime(61000);
  TSysBitmap* bar = v.bar->BarImage();
  const int32_t from = v.bar->Layout().T1 + 2, to = v.bar->Layout().D1;
  int32_t first = -1, last = -1;
  for (int32_t x = from; x < to; ++x)
    for (int32_t y = 0; y < bar->Height; ++y)
      if (PixelOf(bar, x, y) != kBack) {
        if (first < 0) first = x;
        last = x;
      }
  ASSERT_GE(first, 0) << "no digits drawn";
  EXPECT_GT(last - first, 20);
  // Roughly centred: the margins differ by less than a glyph.
  EXPECT_LT(std::abs((first - from) - (to - 1 - last)), 12);
}
