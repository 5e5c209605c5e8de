#include "KavLib2/NavPanel/KavNavigationPanel3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "KavLib2/KavViewer/KavThirdSlide3.h"
#include "KavLib2/NavPanel/VideoNavBar.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxStrings.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/kernel.h"
#include "platform/user/monitors.h"
#include "support/LogCapture.h"

namespace {

bool Empty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// A bar that records what the panel asks of it. Its skin text names its actions and sizes:
//   [Fake] Actions=a,b,...  Width, Height (the bar picture), Image (a picture it loads),
//          Fail (a step that raises: "ReadSkin", "SetUp", "OutOfMemory")
// Clicks: the index in ClickOnRelease is reported while a release is handled.
class RecordingBar : public TCustomNavBar {
 public:
  static inline RecordingBar* Last = nullptr;
  static inline std::vector<std::u16string> Kinds;  // the names the factory was asked for

  struct Event {
    int32_t Kind, Button, X, Y;
    uint32_t Shift;
    bool operator==(const Event&) const = default;
  };
  std::u16string Folder;
  std::vector<int32_t> Shown;
  std::vector<Event> Events;
  std::vector<double> Times, Volumes;
  int32_t Width = 100, Height = 20, BarWidth = -1, FitHeight = -1;
  double Scale = -1;
  bool ImageLoaded = false;
  std::u16string Fail;
  int32_t ClickOnRelease = std::numeric_limits<int32_t>::min();

  RecordingBar() { Last = this; }

  void ReadSkin(TIniFile* ini, const std::u16string& folder) override {
    Folder = folder;
    for (const std::u16string& name : SplitSkinValues(ini->ReadString(u"Fake", u"Actions", u"")))
      skinActions_->Add(name);
    Width = ini->ReadInteger(u"Fake", u"Width", 100);
    Height = ini->ReadInteger(u"Fake", u"Height", 20);
    Fail = ini->ReadString(u"Fake", u"Fail", u"");
    std::u16string image = ini->ReadString(u"Fake", u"Image", u"");
    if (!image.empty()) ImageLoaded = LoadImage(image) != nullptr;
    if (Fail == u"ReadSkin") AssertionFailed("Incorrect number of parameters in field \"Cell\"", __FILE__, __LINE__);
  }
  void SetUp(std::span<const int32_t> buttons) override {
    TCustomNavBar::SetUp(buttons);
    Shown.assign(buttons.begin(), buttons.end());
    Draw();
    if (Fail == u"SetUp") AssertionFailed("Value out of range in field \"Space\"", __FILE__, __LINE__);
    if (Fail == u"OutOfMemory") throw EOutOfMemory("Out of memory");
  }
  void MouseEvent(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) override {
    Events.push_back({kind, button, x, y, shift});
    if (kind == kNavMouseUp && ClickOnRelease != std::numeric_limits<int32_t>::min() && OnButtonClick)
      OnButtonClick(this, ClickOnRelease);
  }
  void UpdateTime(double time) override { Times.push_back(time); }
  void SetVolumeLevel(double volume) override { Volumes.push_back(volume); }
  void SetBarWidth(int32_t width) override { BarWidth = width; }
  int32_t FitToHeight(int32_t height) override {
    FitHeight = height;
    return 0;
  }
  int32_t SetBarScale(double scale) override {
    Scale = scale;
    return 0;
  }
  // A new bar picture (and a 20 x 20 corner picture when the panel connected the corner).
  void Draw() {
    barImage_ = Width > 0 && Height > 0 ? CreateSysBitmap(Width, Height, PixelFormatA8R8G8B8()) : nullptr;
    if (OnImageChanged) OnImageChanged(this, TRect{0, 0, Width, Height});
    if (OnCornerImageChanged) {
      cornerImage_ = CreateSysBitmap(20, 20, PixelFormatA8R8G8B8());
      OnCornerImageChanged(this, TRect{0, 0, 20, 20});
    }
  }

 protected:
  void Dispose() override {
    if (Last == this) Last = nullptr;
    TCustomNavBar::Dispose();
  }
};

TRef<TCustomNavBar> MakeRecordingBar(const std::u16string& name) {
  RecordingBar::Kinds.push_back(name);
  return MakeRef<RecordingBar>();
}

// A flat-colour picture in the tests' raw format.
std::string FlatRaw(int32_t width, int32_t height, uint32_t colour) {
  std::string bytes = "RAWP";
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
  };
  put(uint32_t(width));
  put(uint32_t(height));
  for (int32_t i = 0; i < width * height; ++i) put(colour);
  return bytes;
}

// The overlay's side of the panel: the pictures it reports, by sprite.
struct SpriteLog {
  struct Report {
    TImage* Picture;
    int32_t Id;
    TRect Rect;
  };
  std::vector<Report> Bar, Corner;
  int32_t NextId = 0;
  void Take(std::vector<Report>& log, TImage* picture, int32_t& id, const TRect& rect) {
    if (id == -1) id = NextId++;
    log.push_back({picture, id, rect});
  }
  void OnBar(TImage* picture, int32_t& id, const TRect& rect) { Take(Bar, picture, id, rect); }
  void OnCorner(TImage* picture, int32_t& id, const TRect& rect) { Take(Corner, picture, id, rect); }
};

class NavPanelTest : public slidetest::SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    previousBars_ = SetNavBarFactory(&MakeRecordingBar);
    RecordingBar::Kinds.clear();
    accessor_ = MakeRef<TFileAccessor>(Memory());
  }
  void TearDown() override {
    accessor_.reset();
    SetNavBarFactory(previousBars_);
    SlideTest::TearDown();
  }

  // A panel placed in area with the given anchor and view scale, its pictures going to sprites_.
  TRef<TNavPanel> Panel(const TRect& area, std::vector<std::u16string> buttons = {}, int32_t anchor = kAnchorCenter,
                        float viewScale = 10) {
    TRef<TNavPanel> panel = MakeRef<TNavPanel>();
    panel->ButtonNames = new TStringList;
    panel->ButtonNames->AfterConstruction();
    for (const std::u16string& name : buttons) panel->ButtonNames->Add(name);
    panel->FileAccessor = accessor_.get();
    panel->OnBarPicture = TPanelPictureMethod::Of<&SpriteLog::OnBar>(&sprites_);
    panel->OnCornerPicture = TPanelPictureMethod::Of<&SpriteLog::OnCorner>(&sprites_);
    TAnchorPlacement placement = AnchorToPlacement(anchor, 0);
    panel->SetPlacement(placement.AnchorPos, placement.AnchorOffset, area, viewScale);
    return panel;
  }
  // The skin file "skin.ini" holding the text.
  void Skin(const std::string& text, const std::u16string& name = u"skin.ini") { Memory()->Files[name] = text; }

  static TKavActionInfo Down(TNavPanel* p, int32_t x, int32_t y, int32_t button = 1) {
    TKavActionInfo a;
    a.Kind = 99;  // shows whether the panel wrote it
    p->MouseDown(button, 0, x, y, a);
    return a;
  }
  static TKavActionInfo Move(TNavPanel* p, int32_t x, int32_t y) {
    TKavActionInfo a;
    a.Kind = 99;
    p->MouseMove(0, x, y, a);
    return a;
  }
  static TKavActionInfo Up(TNavPanel* p, int32_t x, int32_t y, int32_t button = 1) {
    TKavActionInfo a;
    a.Kind = 99;
    p->MouseUp(button, 0, x, y, a);
    return a;
  }

  TRef<TFileAccessor> accessor_;
  SpriteLog sprites_;
  TNavBarFactory previousBars_ = nullptr;
};

TEST(PanelAnchors, PartPlacements) {
  struct Case {
    int32_t code;
    float margin;
    TRect area;
    int32_t w, h;
    TRect want;
  };
  const Case cases[] = {
      {4, 10, {0, 0, 1000, 500}, 200, 50, {750, 425, 950, 475}},
      {8, 10, {0, 0, 1000, 500}, 200, 50, {400, 225, 600, 275}},
      {8, 77, {0, 0, 1000, 500}, 200, 50, {400, 225, 600, 275}},
      {5, 0, {0, 0, 1024, 768}, 640, 48, {192, 720, 832, 768}},  // the video bar's place
      {0, 0, {10, 20, 110, 220}, 30, 40, {10, 20, 40, 60}},
      {2, 20, {0, 0, 1000, 500}, 100, 100, {800, 50, 900, 150}},
  };
  for (const Case& c : cases) {
    TAnchorPlacement p = AnchorToPlacement(c.code, c.margin);
    EXPECT_EQ(PlaceRectByAnchor(p.AnchorPos, p.AnchorOffset, c.area, c.w, c.h), c.want) << c.code;
  }
}

TEST_F(NavPanelTest, LoadSkinSetsUpTheBar) {
  struct Case {
    std::string skin;
    std::u16string file;
    bool useViewScale;
    std::u16string kind, folder;
    std::vector<int32_t> shown;
    int32_t fit;
  };
  const std::string actions = "[Fake]\nActions=Exit,pause,home\n";
  const Case cases[] = {
      // pause, zzz, exit with the skin's exit and pause: pause first, then exit; zzz skipped.
      {actions, u"skin.ini", false, u"", u"", {1, 0}, -1},
      {actions + "[Common]\nVideoStyle=1\n", u"nav\\bars/skin.ini", true, u"video", u"nav\\bars/", {1, 0}, 50},
      {actions + "[Common]\nVideoStyle=yes\n", u"nav\\skin.ini", false, u"", u"nav\\", {1, 0}, -1},
  };
  for (const Case& c : cases) {
    Skin(c.skin, c.file);
    RecordingBar::Kinds.clear();
    TRef<TNavPanel> panel = Panel({0, 0, 1000, 500}, {u"PAUSE", u"zzz", u"exit"});
    panel->LoadSkin(c.file, c.useViewScale, true, 0.25, 60000);
    RecordingBar* bar = RecordingBar::Last;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(RecordingBar::Kinds, std::vector<std::u16string>{c.kind});
    EXPECT_EQ(panel->VideoStyle, c.kind == u"video");
    EXPECT_EQ(bar->Folder, c.folder);
    EXPECT_EQ(bar->Shown, c.shown);
    EXPECT_EQ(bar->BarWidth, 1000);
    EXPECT_EQ(bar->FitHeight, c.fit);
    // Without the view scale the bar is scaled by the screen's resolution over 96.
    if (!c.useViewScale) {
      EXPECT_GT(bar->Scale, 0.0);
    }
    EXPECT_EQ(bar->Times, std::vector<double>{0.0});
    EXPECT_EQ(bar->Volumes, std::vector<double>{0.25});
    EXPECT_EQ(bar->OnQueryDuration(bar), 60000);
    // The corner is connected only in the video style.
    EXPECT_EQ(bool(bar->OnQueryCorner), panel->VideoStyle);
    EXPECT_EQ(bool(bar->OnCornerImageChanged), panel->VideoStyle);
  }
  // Without the corner allowed a video bar gets no corner callbacks.
  Skin(actions + "[Common]\nVideoStyle=1\n");
  sprites_ = SpriteLog{};
  TRef<TNavPanel> panel = Panel({0, 0, 1000, 500});
  panel->LoadSkin(u"skin.ini", false, false, 1, 0);
  EXPECT_FALSE(RecordingBar::Last->OnQueryCorner);
  EXPECT_FALSE(RecordingBar::Last->OnCornerImageChanged);
  EXPECT_TRUE(sprites_.Corner.empty());
  // The engine's callbacks reach the bar.
  std::vector<double> seeks, volumes;
  struct Engine {
    std::vector<double>* seeks;
    std::vector<double>* volumes;
    bool IsPlaying() { return false; }
    void Seek(double t) { seeks->push_back(t); }
    void Volume(double v) { volumes->push_back(v); }
  } engine{&seeks, &volumes};
  panel = Panel({0, 0, 1000, 500});
  panel->IsPlaying = TIsPlayingMethod::Of<&Engine::IsPlaying>(&engine);
  panel->SeekToTime = TSeekToTimeMethod::Of<&Engine::Seek>(&engine);
  panel->SetVolume = TSetVolumeMethod::Of<&Engine::Volume>(&engine);
  panel->LoadSkin(u"skin.ini", false, true, 1, 0);
  RecordingBar* bar = RecordingBar::Last;
  EXPECT_FALSE(bar->OnQueryPlaying(bar));
  bar->OnSeek(bar, 1234);
  bar->OnVolumeChanged(bar, 0.5);
  EXPECT_EQ(seeks, std::vector<double>{1234});
  EXPECT_EQ(volumes, std::vector<double>{0.5});
}

TEST_F(NavPanelTest, ScaleFollowsTheScreenResolution) {
  Skin("[Fake]\nActions=home\n");
  struct Case {
    int dpiY;
    double scale;
  };
  // A screen that answers no resolution counts as 96 pixels per inch.
  const Case cases[] = {{96, 1.0}, {144, 1.5}, {192, 2.0}, {0, 1.0}, {-5, 1.0}};
  for (const Case& c : cases) {
    win::DisplayMonitorConfig monitor = win::DefaultDisplayMonitor();
    monitor.dpiY = c.dpiY;
    win::SetDisplayMonitors({monitor});
    TRef<TNavPanel> panel = Panel({0, 0, 1000, 500});
    panel->LoadSkin(u"skin.ini", false, true, 1, 0);
    EXPECT_DOUBLE_EQ(RecordingBar::Last->Scale, c.scale) << c.dpiY;
  }
  win::SetDisplayMonitors({});
  TRef<TNavPanel> panel = Panel({0, 0, 1000, 500});
  panel->LoadSkin(u"skin.ini", false, true, 1, 0);
  EXPECT_DOUBLE_EQ(RecordingBar::Last->Scale, 1.0) << "no monitor";
  win::ResetDisplayMonitors();
}

TEST_F(NavPanelTest, BarPlacesAndSizes) {
  struct Case {
    std::string skin;
    int32_t anchor;
    float viewScale;
    TRect area;
    TRect want;  // empty: no picture shown
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      // 10 % of 500 is 50 high; a 400 x 40 picture becomes 500 x 50.
      {"Width=400\nHeight=40\n", kAnchorCenter, 10, {0, 0, 1000, 500}, {250, 225, 750, 275}},
      {"Width=400\nHeight=40\n", 4, 10, {0, 0, 1000, 500}, {500, 450, 1000, 500}},
      {"Width=400\nHeight=40\n", 0, 10, {100, 50, 1100, 550}, {100, 50, 600, 100}},
      // The video bar keeps its own size at the bottom centre, whatever the anchor.
      {"Width=640\nHeight=48\n[Common]\nVideoStyle=1\n", 0, 10, {0, 0, 1024, 768}, {192, 720, 832, 768}},
      // Heights that are no number, below 1 px or past the bars' limit show nothing.
      {"Width=400\nHeight=40\n", kAnchorCenter, nan, {0, 0, 1000, 500}, {}},
      {"Width=400\nHeight=40\n", kAnchorCenter, inf, {0, 0, 1000, 500}, {}},
      {"Width=400\nHeight=40\n", kAnchorCenter, 0.05f, {0, 0, 1000, 500}, {}},
      {"Width=400\nHeight=40\n", kAnchorCenter, 1e9f, {0, 0, 1000, 500}, {}},
      {"Width=400\nHeight=40\n", kAnchorCenter, -10, {0, 0, 1000, 500}, {}},
      // A picture with a side below 1 px shows nothing.
      {"Width=400\nHeight=0\n", kAnchorCenter, 10, {0, 0, 1000, 500}, {}},
      // A rectangle past the 32-bit range shows nothing.
      {"Width=60000\nHeight=1\n", 0, 10, {2147480000, 0, 2147483000, 500}, {}},
  };
  for (const Case& c : cases) {
    Skin("[Fake]\nActions=home\n" + c.skin);
    sprites_ = SpriteLog{};
    TRef<TNavPanel> panel = Panel(c.area, {u"home"}, c.anchor, c.viewScale);
    panel->LoadSkin(u"skin.ini", false, false, 1, 0);
    EXPECT_EQ(panel->BarRect, c.want) << c.skin << c.viewScale;
    const bool shown = !Empty(c.want);
    if (shown) {
      ASSERT_EQ(sprites_.Bar.size(), 1u) << c.skin;
      EXPECT_EQ(sprites_.Bar[0].Rect, c.want);
      EXPECT_EQ(sprites_.Bar[0].Picture, panel->BarPicture.get());
      EXPECT_EQ(panel->BarSpriteId, 0);
      TImageParams size = panel->BarPicture->Store()->ImageParams();
      EXPECT_EQ(size.Width, RecordingBar::Last->BarImage()->Width);
    } else {
      EXPECT_TRUE(sprites_.Bar.empty()) << c.skin << c.viewScale;
      EXPECT_EQ(panel->BarPicture, nullptr);
    }
    // Nothing outside the bar takes an event, and nothing reaches the bar without a picture.
    const int32_t cx = int32_t((int64_t(c.area.left) + c.area.right) / 2), cy = (c.area.top + c.area.bottom) / 2;
    EXPECT_EQ(panel->HitTest(cx, cy), shown && panel->BarRect.top <= cy && cy < panel->BarRect.bottom &&
                                          panel->BarRect.left <= cx && cx < panel->BarRect.right);
    Down(panel.get(), cx, cy);
    if (!shown) {
      EXPECT_TRUE(RecordingBar::Last->Events.empty()) << c.skin;
    }
  }
}

TEST_F(NavPanelTest, CornerSitsTopRight) {
  Skin("[Fake]\nActions=home\nWidth=400\nHeight=20\n[Common]\nVideoStyle=1\n");
  TRef<TNavPanel> panel = Panel({0, 0, 400, 300});
  panel->LoadSkin(u"skin.ini", false, true, 1, 0);
  EXPECT_EQ(panel->BarRect, (TRect{0, 280, 400, 300}));
  EXPECT_EQ(panel->CornerRect, (TRect{380, 0, 400, 20}));
  ASSERT_EQ(sprites_.Corner.size(), 1u);
  EXPECT_EQ(sprites_.Corner[0].Id, 1);
  EXPECT_EQ(panel->CornerSpriteId, 1);
  EXPECT_TRUE(panel->HitTest(399, 19));
  EXPECT_FALSE(panel->HitTest(400, 19));
  EXPECT_FALSE(panel->HitTest(399, 20));
  // A second picture replaces the sprites instead of adding.
  RecordingBar::Last->Draw();
  EXPECT_EQ(sprites_.Bar.back().Id, 0);
  EXPECT_EQ(sprites_.Corner.back().Id, 1);
}

TEST_F(NavPanelTest, MouseRoutingAndCapture) {
  // The bar: a 100 x 20 picture shown 250 x 50 at (375, 225) in (0, 0, 1000, 500).
  Skin("[Fake]\nActions=home\n");
  TRef<TNavPanel> panel = Panel({0, 0, 1000, 500}, {u"home"});
  panel->LoadSkin(u"skin.ini", false, true, 1, 0);
  ASSERT_EQ(panel->BarRect, (TRect{375, 225, 625, 275}));
  RecordingBar* bar = RecordingBar::Last;
  using E = RecordingBar::Event;

  // A press outside with the pointer not over the panel: no action, nothing routed.
  EXPECT_EQ(Down(panel.get(), 10, 10).Kind, 99);
  EXPECT_FALSE(panel->Inside);
  EXPECT_TRUE(bar->Events.empty());
  // A move onto the bar is routed in bar pixels (round half to even) and taken.
  EXPECT_EQ(Move(panel.get(), 400, 250).Kind, 20);
  EXPECT_TRUE(panel->Inside);
  EXPECT_EQ(bar->Events.back(), (E{kNavMouseMove, 1, 10, 10, 0}));
  Move(panel.get(), 376, 226);  // 0.4 px rounds to 0
  EXPECT_EQ(bar->Events.back(), (E{kNavMouseMove, 1, 0, 0, 0}));
  // A press on the background is taken (kind 20) and starts a drag.
  EXPECT_EQ(Down(panel.get(), 500, 250).Kind, 20);
  EXPECT_TRUE(panel->Pressed);
  EXPECT_EQ(bar->Events.back(), (E{kNavMouseDown, 1, 50, 10, 0}));
  // The drag leaves the bar: the bar still gets the moves and the release; the slides get the
  // events (no action written as taken).
  EXPECT_EQ(Move(panel.get(), 900, 100).Kind, 0);
  EXPECT_FALSE(panel->Inside);
  EXPECT_EQ(bar->Events.back(), (E{kNavMouseMove, 1, 210, -50, 0}));
  EXPECT_EQ(Move(panel.get(), 950, 50).Kind, 0);
  EXPECT_EQ(Up(panel.get(), 960, 40).Kind, 0);
  EXPECT_FALSE(panel->Pressed);
  EXPECT_EQ(bar->Events.back(), (E{kNavMouseUp, 1, 234, -74, 0}));
  // Released outside: later events pass by.
  size_t count = bar->Events.size();
  EXPECT_EQ(Move(panel.get(), 970, 40).Kind, 99);
  EXPECT_EQ(bar->Events.size(), count);
  // Other buttons only update Inside.
  EXPECT_EQ(Down(panel.get(), 400, 250, 2).Kind, 99);
  EXPECT_TRUE(panel->Inside);
  EXPECT_EQ(bar->Events.size(), count);
  EXPECT_EQ(Up(panel.get(), 10, 10, 2).Kind, 99);
  EXPECT_FALSE(panel->Inside);
  EXPECT_EQ(bar->Events.size(), count);
}

TEST_F(NavPanelTest, CornerRoutingInTheUpperHalf) {
  Skin("[Fake]\nActions=home\nWidth=400\nHeight=20\n[Common]\nVideoStyle=1\n");
  TRef<TNavPanel> panel = Panel({0, 0, 400, 300});
  panel->LoadSkin(u"skin.ini", false, true, 1, 0);
  RecordingBar* bar = RecordingBar::Last;
  using E = RecordingBar::Event;
  Move(panel.get(), 390, 10);
  EXPECT_TRUE(panel->OverCorner);
  EXPECT_EQ(bar->Events.back(), (E{kNavMouseMove, 1, 10, 10, 0}));
  // Still in the upper half, outside the corner: routed to the corner part.
  Move(panel.get(), 100, 149);
  EXPECT_TRUE(panel->OverCorner);
  EXPECT_TRUE(bar->OnQueryCorner());
  EXPECT_EQ(bar->Events.back(), (E{kNavMouseMove, 1, -280, 149, 0}));
  // The lower half goes to the bar.
  Down(panel.get(), 200, 290);
  EXPECT_FALSE(panel->OverCorner);
  EXPECT_EQ(bar->Events.back(), (E{kNavMouseDown, 1, 200, 10, 0}));
}

TEST_F(NavPanelTest, ButtonCodes) {
  struct Case {
    bool video;
    int32_t index;
    uint8_t kind;
  };
  // Shown buttons, by skin action: Home, backward, FORWARD, help, pause, print, exit, zzz.
  const Case cases[] = {
      {false, 0, 7}, {false, 1, 2}, {false, 2, 3},  {false, 3, 4},  {false, 4, 5},  {false, 5, 6},
      {false, 6, 1}, {false, 7, 20}, {false, 8, 20}, {false, -1, 20}, {false, -2, 20}, {true, -1, 5},
      {true, -2, 1}, {true, 1, 2},   {true, -3, 20},
  };
  for (const Case& c : cases) {
    Skin("[Fake]\nActions=Home,backward,FORWARD,help,pause,print,exit,zzz\n" +
         std::string(c.video ? "[Common]\nVideoStyle=1\n" : ""));
    TRef<TNavPanel> panel = Panel({0, 0, 1000, 500},
                                  {u"home", u"backward", u"forward", u"help", u"pause", u"print", u"exit", u"zzz"});
    panel->LoadSkin(u"skin.ini", false, false, 1, 0);
    const TRect& r = panel->BarRect;
    const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    RecordingBar::Last->ClickOnRelease = c.index;
    Down(panel.get(), x, y);
    TKavActionInfo action = Up(panel.get(), x, y);
    EXPECT_EQ(action.Kind, c.kind) << c.video << " " << c.index;
    EXPECT_EQ(action.Value, 0);
    EXPECT_TRUE(action.Text.empty());
    // The next event starts from the no-action record.
    EXPECT_EQ(Move(panel.get(), x, y).Kind, 20);
  }
}

TEST_F(NavPanelTest, FailuresLeaveNoBar) {
  LogCapture log;
  // A missing skin: no bar, nothing taken, time updates do nothing.
  TRef<TNavPanel> panel = Panel({0, 0, 1000, 500});
  panel->LoadSkin(u"missing.ini", false, true, 1, 0);
  EXPECT_EQ(panel->Bar, nullptr);
  EXPECT_TRUE(RecordingBar::Kinds.empty());
  panel->UpdateTime(100);
  EXPECT_EQ(Down(panel.get(), 500, 250).Kind, 99);
  EXPECT_TRUE(log.Contains(u"missing.ini"));
  // A refusal while reading, while setting up (after a picture was reported) and memory running
  // out: logged with the text, no bar, the reported pictures withdrawn.
  struct Case {
    std::string fail;
    std::u16string text;
    size_t reports;
  };
  const Case cases[] = {
      {"ReadSkin", u"Incorrect number of parameters in field \"Cell\"", 0},
      {"SetUp", u"Value out of range in field \"Space\"", 2},
      {"OutOfMemory", u"Out of memory", 2},
  };
  for (const Case& c : cases) {
    Skin("[Fake]\nActions=home\nFail=" + c.fail + "\n[Common]\nVideoStyle=1\n");
    sprites_ = SpriteLog{};
    panel = Panel({0, 0, 1000, 500}, {u"home"});
    panel->LoadSkin(u"skin.ini", false, true, 1, 0);
    EXPECT_EQ(panel->Bar, nullptr) << c.fail;
    EXPECT_TRUE(Empty(panel->BarRect));
    EXPECT_TRUE(Empty(panel->CornerRect));
    EXPECT_TRUE(log.Contains(c.text)) << c.fail;
    ASSERT_EQ(sprites_.Bar.size(), c.reports) << c.fail;
    if (c.reports) {
      EXPECT_EQ(sprites_.Bar.back().Picture, nullptr);
      EXPECT_EQ(sprites_.Corner.back().Picture, nullptr);
    }
    EXPECT_FALSE(panel->HitTest(500, 490));
    EXPECT_EQ(Down(panel.get(), 500, 490).Kind, 99);
  }
  // Without a file accessor: the assertion.
  panel = Panel({0, 0, 1000, 500});
  panel->FileAccessor = nullptr;
  EXPECT_THROW(panel->LoadSkin(u"skin.ini", false, true, 1, 0), EAbort);
}

TEST_F(NavPanelTest, SkinPicturesThroughTheAccessor) {
  Memory()->Files[u"pics/good.raw"] = FlatRaw(4, 3, 0xFF102030);
  Memory()->Files[u"pics/broken.raw"] = "BOOM";
  struct Case {
    std::u16string image;
    bool loaded;
  };
  const Case cases[] = {{u"pics/good.raw", true}, {u"pics/missing.raw", false}, {u"pics/broken.raw", false}};
  for (const Case& c : cases) {
    Skin("[Fake]\nActions=home\nImage=" + WideToUtf8(c.image) + "\n");
    TRef<TNavPanel> panel = Panel({0, 0, 1000, 500});
    panel->LoadSkin(u"skin.ini", false, true, 1, 0);
    EXPECT_EQ(RecordingBar::Last->ImageLoaded, c.loaded) << WideToUtf8(c.image);
  }
}

// ---- with the real bars ----------------------------------------------------------------------

const uint32_t kColours[5] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF};

// A skinned bar of five 20 x 20 flat buttons in one cell: home, backward, forward, pause, exit.
std::string SkinnedSkin(const std::string& cellBounds = "0,0,10,10") {
  std::string text = "[Common]\nColsCount=1\nRowsCount=1\n[CellWithObjects]\nCell=1,1\n[Cell(1:1)]\nBounds=" +
                     cellBounds + "\nflnm_Texture=cell.raw\n[Objects]\nCount=5\n";
  const char* names[5] = {"Home", "backward", "forward", "pause", "exit"};
  for (int i = 0; i < 5; ++i)
    text += std::string("[Action-") + names[i] + "]\nActionType=" + names[i] +
            "\nBgTextureNormalBounds=0,0,20,20\nflnm_BgTextureNormal=b" + std::to_string(i) + ".raw\n";
  return text;
}

class RealBarTest : public NavPanelTest {
 protected:
  void SetUp() override {
    NavPanelTest::SetUp();
    InstallNavBarFactory();
    InstallVideoNavBarFactory();
    Memory()->Files[u"nav\\cell.raw"] = FlatRaw(10, 10, 0xFF808080);
    for (int i = 0; i < 5; ++i) Memory()->Files[u"nav\\b" + IntToStr(i) + u".raw"] = FlatRaw(20, 20, kColours[i]);
  }
  void TearDown() override {
    DoneVideoNavBarFactory();
    DoneNavBarFactory();
    NavPanelTest::TearDown();
  }
};

TEST_F(RealBarTest, SkinnedBarButtons) {
  Skin(SkinnedSkin(), u"nav\\bar.ini");
  TRef<TNavPanel> panel = Panel({0, 0, 1000, 500}, {u"home", u"backward", u"forward", u"pause", u"exit"});
  panel->LoadSkin(u"nav\\bar.ini", false, true, 1, 0);
  ASSERT_NE(panel->Bar, nullptr);
  // 100 x 20 shown 250 x 50 in the middle: each button 50 wide.
  ASSERT_EQ(panel->BarRect, (TRect{375, 225, 625, 275}));
  std::vector<uint32_t> pixels = accessortest::PixelsOf(panel->BarPicture.get());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pixels[size_t(10 * 100 + 20 * i + 10)], kColours[i]) << i;
  const uint8_t kinds[5] = {7, 2, 3, 5, 1};
  for (int i = 0; i < 5; ++i) {
    const int32_t x = 400 + 50 * i;
    EXPECT_EQ(Down(panel.get(), x, 250).Kind, 20) << i;
    TKavActionInfo action = Up(panel.get(), x, 250);
    EXPECT_EQ(action.Kind, kinds[i]) << i;
    EXPECT_EQ(action.Value, 0);
  }
  // A press on one button released on another clicks nothing.
  Down(panel.get(), 400, 250);
  EXPECT_EQ(Up(panel.get(), 450, 250).Kind, 20);

  // pause, zzz, exit with a skin whose only actions are exit and pause: pause first, then exit.
  std::string two = SkinnedSkin();
  two = two.substr(0, two.find("[Action-Home]")) + "[Action-exit]\nActionType=exit\n" +
        "BgTextureNormalBounds=0,0,20,20\nflnm_BgTextureNormal=b4.raw\n[Action-Pause]\nActionType=pause\n" +
        "BgTextureNormalBounds=0,0,20,20\nflnm_BgTextureNormal=b3.raw\n";
  Skin(two, u"nav\\two.ini");
  panel = Panel({0, 0, 1000, 500}, {u"pause", u"zzz", u"exit"});
  panel->LoadSkin(u"nav\\two.ini", false, true, 1, 0);
  auto* bar = static_cast<TNavBar*>(panel->Bar.get());
  ASSERT_EQ(bar->Objects().size(), 2u);
  EXPECT_EQ(bar->NaturalWidth(), 40);
  pixels = accessortest::PixelsOf(panel->BarPicture.get());
  EXPECT_EQ(pixels[10 * 40 + 10], kColours[3]);
  EXPECT_EQ(pixels[10 * 40 + 30], kColours[4]);
  // Shown 100 x 50 at (450, 225): the right half exits.
  Down(panel.get(), 530, 250);
  EXPECT_EQ(Up(panel.get(), 530, 250).Kind, 1);
}

TEST_F(RealBarTest, WrongBoundsCountGivesNoBar) {
  LogCapture log;
  Skin(SkinnedSkin("0,0,10"), u"nav\\bar.ini");
  TRef<TNavPanel> panel = Panel({0, 0, 1000, 500}, {u"home"});
  panel->LoadSkin(u"nav\\bar.ini", false, true, 1, 0);
  EXPECT_EQ(panel->Bar, nullptr);
  EXPECT_TRUE(sprites_.Bar.empty());
  EXPECT_TRUE(log.Contains(u"Incorrect number of parameters in field \"Bounds\" in [Cell(1:1)]"));
  EXPECT_EQ(Down(panel.get(), 500, 250).Kind, 99);
}

std::string VideoSkin() {
  return "[Common]\nVideoStyle=1\nBgLeft=2\nBgRight=2\nTrackLineLeft=1\nTrackLineRight=1\nflnm_back=back.raw\n"
         "[Pixel positions]\nBarSize=400,20\nBtnSize=10,10\nDigitSize=5,8\nTrackHeight=4\n"
         "VolumeControlLength=40\nLeftSpace=3\nButtonsTrackSpace=4\nTrackDigitsSpace=2\n"
         "DigitsSoundBtnSpace=2\nSoundBtnTrackSpace=2\nRightSpace=3\n"
         "[Trackbar]\nflnm_Line=line.raw\nflnm_Polzun=knob.raw\n"
         "[Buttons]\nflnm_Normal=strip.raw\nflnm_Hover=strip.raw\nflnm_Click=strip.raw\n";
}

TEST_F(RealBarTest, VideoBarSeeksAndActs) {
  for (const char16_t* name : {u"back", u"line", u"knob"}) Memory()->Files[u"v/" + std::u16string(name) + u".raw"] = FlatRaw(8, 8, 0xFF404040);
  Memory()->Files[u"v/strip.raw"] = FlatRaw(70, 10, 0xFFC0C0C0);
  Skin(VideoSkin(), u"v/video.ini");
  std::vector<double> seeks;
  struct Engine {
    std::vector<double>* seeks;
    bool IsPlaying() { return true; }
    void Seek(double t) { seeks->push_back(t); }
  } engine{&seeks};
  TRef<TNavPanel> panel = Panel({0, 0, 400, 300}, {u"forward", u"backward"});
  panel->IsPlaying = TIsPlayingMethod::Of<&Engine::IsPlaying>(&engine);
  panel->SeekToTime = TSeekToTimeMethod::Of<&Engine::Seek>(&engine);
  panel->LoadSkin(u"v/video.ini", false, true, 1, 60000);
  ASSERT_NE(panel->Bar, nullptr);
  auto* bar = static_cast<TVideoNavBar*>(panel->Bar.get());
  ASSERT_FALSE(bar->Collapsed());
  const TVideoLayout& l = bar->Layout();
  const int32_t h = l.H;
  EXPECT_EQ(panel->BarRect, (TRect{0, 300 - h, 400, 300}));
  EXPECT_EQ(panel->CornerRect, (TRect{400 - h, 0, 400, h}));
  const int32_t mid = 300 - h + h / 2;
  // Play/pause twice: 5 both times. The list buttons: forward 3, backward 2. The corner: 1.
  struct Case {
    int32_t x, y;
    uint8_t kind;
  };
  const Case cases[] = {{3 + l.bw / 2, mid, 5},
                        {3 + l.bw / 2, mid, 5},
                        {3 + l.bw + l.bw / 2, mid, 3},
                        {3 + 2 * l.bw + l.bw / 2, mid, 2},
                        {400 - h / 2, h / 2, 1}};
  for (const Case& c : cases) {
    TKavActionInfo action = Down(panel.get(), c.x, c.y);
    Up(panel.get(), c.x, c.y);
    EXPECT_EQ(action.Kind, c.kind) << c.x;
  }
  // A drag on the track seeks through the engine's callback, also after the pointer left the bar
  // (in the lower half: the upper half belongs to the corner).
  Down(panel.get(), bar->TimeKnobCentre(), mid);
  Move(panel.get(), (l.T0 + l.T1) / 2, 200);
  EXPECT_FALSE(panel->Inside);
  ASSERT_FALSE(seeks.empty());
  EXPECT_GT(seeks.back(), 20000);
  EXPECT_LT(seeks.back(), 40000);
  Up(panel.get(), l.T1, 200);
  EXPECT_GT(seeks.back(), 55000);
  EXPECT_FALSE(panel->Pressed);
}

// ---- in the overlay ----------------------------------------------------------------------------

class PanelOverlayTest : public RealBarTest {
 protected:
  void SetUp() override {
    RealBarTest::SetUp();
    now_ = 50000;
    win::SetClockHook([this] { return now_.load(); });
  }
  void TearDown() override {
    win::SetClockHook(nullptr);
    RealBarTest::TearDown();
  }
  TRef<TThirdSlide> Make(const std::string& text, TOverlayParams params = {}) {
    project_ = MakeRef<TIniFile>();
    project_->LoadFromText(text);
    params.FileAccessor = accessor_.get();
    params.Document = project_.get();
    params.ViewRect = {0, 0, 1000, 500};
    params.ViewSize = {1000, 500};
    params.OutputSize = {1000, 500};
    return TThirdSlide::CreateOverlay(params);
  }
  void Advance(uint64_t ms) { now_ += ms; }
  std::atomic<uint64_t> now_{0};
  TRef<TIniFile> project_;
};

TEST_F(PanelOverlayTest, FadesHitStateAndRest) {
  Skin(SkinnedSkin(), u"nav\\bar.ini");
  TRef<TThirdSlide> overlay =
      Make("[Main]\nopt_fcp=1\nopt_nav_inifile=nav\\bar.ini\nopt_hidenavbar=1\nopt_nav_hideinterval=2\n"
           "opt_newnavbuttons_count=2000000000\nopt_newnavbutton1=home\nopt_newnavbutton2=exit\n");
  ASSERT_NE(overlay->Panel, nullptr);
  ASSERT_NE(overlay->Panel->Bar, nullptr);
  EXPECT_EQ(overlay->Panel->ButtonNames->GetCount(), 64) << "a bounded number of button keys";
  ASSERT_EQ(overlay->Sprites.size(), 1u);
  EXPECT_EQ(overlay->BarSprite, 0);
  // Two buttons, 40 x 20, shown 100 x 50 in the middle.
  EXPECT_EQ(overlay->Panel->BarRect, (TRect{450, 225, 550, 275}));
  auto opacity = [&] { return overlay->Sprites[0].Parameters.Opacity; };
  TKavActionInfo action;
  TKavObject* hit = nullptr;
  bool taken = false;
  overlay->Update(0);
  EXPECT_FLOAT_EQ(opacity(), 0);
  overlay->ProcessMouse(0, 100, 100, 0, 0, action, hit, taken);
  overlay->ProcessMouse(0, 110, 100, 0, 0, action, hit, taken);
  EXPECT_FALSE(taken);
  EXPECT_EQ(overlay->PanelHitState(), 1);
  overlay->Update(0);
  Advance(250);
  overlay->Update(0);
  EXPECT_NEAR(opacity(), 50, 0.01) << "fading in over 500 ms";
  Advance(250);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(opacity(), 100);
  // At rest nothing changes: after a draw the overlay reports no content.
  Drawer.DrawItem(overlay.get());
  overlay->Update(1000);
  EXPECT_FALSE(overlay->HasContent());
  // Out over 1000 ms after 2 s; a move half-way turns back from the opacity reached.
  Advance(1501);
  overlay->Update(0);
  Advance(500);
  overlay->Update(0);
  EXPECT_NEAR(opacity(), 50, 0.01);
  overlay->ProcessMouse(0, 130, 100, 0, 0, action, hit, taken);
  overlay->Update(0);
  Advance(125);
  overlay->Update(0);
  EXPECT_NEAR(opacity(), 75, 0.01);
  // Over the bar: state 2, taken, and the rest time does not run; a click on exit acts.
  overlay->ProcessMouse(0, 530, 250, 0, 0, action, hit, taken);
  EXPECT_EQ(overlay->PanelHitState(), 2);
  EXPECT_TRUE(taken);
  EXPECT_EQ(action.Kind, 20);
  Advance(5000);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(opacity(), 100);
  overlay->ProcessMouse(0, 530, 250, 1, 1, action, hit, taken);
  overlay->ProcessMouse(0, 530, 250, 1, 2, action, hit, taken);
  EXPECT_EQ(action.Kind, 1);
  EXPECT_EQ(hit, nullptr);
}

TEST_F(PanelOverlayTest, VideoBarDragReachesTheEngine) {
  for (const char16_t* name : {u"back", u"line", u"knob"})
    Memory()->Files[u"v/" + std::u16string(name) + u".raw"] = FlatRaw(8, 8, 0xFF404040);
  Memory()->Files[u"v/strip.raw"] = FlatRaw(70, 10, 0xFFC0C0C0);
  Skin(VideoSkin(), u"v/video.ini");
  struct Engine {
    std::vector<double> seeks, volumes;
    bool IsPlaying() { return false; }
    void Seek(double t) { seeks.push_back(t); }
    void Volume(double v) { volumes.push_back(v); }
  } engine;
  TOverlayParams params;
  params.Duration = 60000;
  params.Volume = 0.5;
  params.IsPlaying = TIsPlayingMethod::Of<&Engine::IsPlaying>(&engine);
  params.SeekToTime = TSeekToTimeMethod::Of<&Engine::Seek>(&engine);
  params.SetVolume = TSetVolumeMethod::Of<&Engine::Volume>(&engine);
  TRef<TThirdSlide> overlay = Make("[Main]\nopt_fcp=1\nopt_nav_inifile=v/video.ini\nopt_nav_videoexit=0\n", params);
  ASSERT_NE(overlay->Panel, nullptr);
  auto* bar = static_cast<TVideoNavBar*>(overlay->Panel->Bar.get());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(overlay->CornerSprite, -1) << "no corner without opt_nav_videoexit";
  EXPECT_EQ(bar->Volume(), 0.5);
  const TVideoLayout& l = bar->Layout();
  const TRect& r = overlay->Panel->BarRect;
  EXPECT_EQ(r, (TRect{0, 500 - l.H, 1000, 500}));
  const int32_t mid = r.top + l.H / 2;
  TKavActionInfo action;
  TKavObject* hit = nullptr;
  bool taken = false;
  // Paused: a press on the knob starts a drag without a play action; the drag seeks.
  overlay->ProcessMouse(0, bar->TimeKnobCentre(), mid, 1, 1, action, hit, taken);
  EXPECT_TRUE(taken);
  overlay->ProcessMouse(0, (l.T0 + l.T1) / 2, 100, 1, 0, action, hit, taken);
  ASSERT_FALSE(engine.seeks.empty());
  EXPECT_GT(engine.seeks.back(), 20000);
  EXPECT_LT(engine.seeks.back(), 40000);
  overlay->ProcessMouse(0, l.T0, 100, 1, 2, action, hit, taken);
  EXPECT_LT(engine.seeks.back(), 2000);
  EXPECT_FALSE(taken) << "released away from the bar";
  // The volume control reaches the engine too.
  overlay->ProcessMouse(0, l.V1, mid, 1, 1, action, hit, taken);
  overlay->ProcessMouse(0, l.V1, mid, 1, 2, action, hit, taken);
  ASSERT_FALSE(engine.volumes.empty());
  EXPECT_DOUBLE_EQ(engine.volumes.back(), 1.0);
}

}  // namespace
