// The navigation panel inside the show engine, with real skins read from the show's files, a
// recording drawer and the kernel's clock and sleep hooked: the cursor over the bar, clicks
// and drags as the engine's actions, the volume control reaching the music, and a panel at rest
// costing no frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KavLib2/KavViewer/EngineTestSupport.h"
#include "KavLib2/KavViewer/KavThirdSlide3.h"
#include "KavLib2/KavViewer/oxKavEngine2.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/NavPanel/NavBar2.h"
#include "KavLib2/NavPanel/VideoNavBar.h"
#include "KavLib2/support/RecordingDrawer.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxIni.h"
#include "platform/kernel/kernel.h"

namespace {

class Poster : public TPostEventList {
 public:
  void Post(uint32_t, TRefObject* data) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto* event = dynamic_cast<TKavEventData*>(data))
      events_.push_back(TRef<TKavEventData>(event));
    else if (data)
      data->Free();
  }
  void Send(uint32_t, TRefObject*) override {}
  // The actions posted to the application (event 12) as [code, parameter], oldest first.
  std::vector<std::vector<int32_t>> Actions() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::vector<int32_t>> out;
    for (auto& e : events_)
      if (e->EventID == kEvAction) out.push_back(e->Params);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<TRef<TKavEventData>> events_;
};

// A music clock that stands still and keeps its volume.
class StillMusic : public TEngineMusic {
 public:
  bool Start() override { return true; }
  void Stop() override {}
  double GetTime() override { return position_; }
  void SetActive(bool) override {}
  void SetTime(double position, double) override {
    if (position >= 0) position_ = position;
  }
  double EndLimit() override { return 2147483647.0; }
  bool IsReady() override { return true; }
  float GetVolume() override { return volume_; }
  void SetVolume(float volume) override { volume_ = volume; }

 private:
  double position_ = 0;
  float volume_ = 1.0f;
};

using enginetest::MakeDrawer;
using enginetest::TTestDevice;

// A recording drawer that notes the pictures readied ahead (PrepareImage) and counts the
// pictures drawn visibly, and those of them drawn before they were readied.
class TReadyingDrawer : public drawertest::RecordingDrawer {
 public:
  void PrepareImage(TImage* image, const TImageDrawRecord& record) override {
    RecordingDrawer::PrepareImage(image, record);
    std::lock_guard<std::mutex> guard(lock_);
    if (image) readied_.push_back(image->Store());
  }
  void DrawImage(TImage* image, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& first,
                 const TVector3& second, const TImageDrawRecord& record) override {
    RecordingDrawer::DrawImage(image, origin, anchor, first, second, record);
    if (!image || !(record.Opacity > 0)) return;
    ++Shown;
    std::lock_guard<std::mutex> guard(lock_);
    if (std::find(readied_.begin(), readied_.end(), image->Store()) == readied_.end()) ++ShownUnreadied;
  }
  int Shown = 0, ShownUnreadied = 0;

 private:
  std::mutex lock_;
  std::vector<TBitmapStore*> readied_;
};

TRef<TDeviceDrawer> MakeReadyingDrawer(TDrawDevice* device) { return enginetest::NewDrawer<TReadyingDrawer>(device); }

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

// Two slides of 2000 ms, paused by the engine at creation; the panel's options after [Main].
std::string Project(const std::string& panel) {
  return "[Main]\r\nopt_scr_width=640\r\nopt_scr_height=480\r\nopt_repeat=stop\r\nopt_pausewheninactive=0\r\n"
         "opt_scr_full=0\r\nopt_fcp=1\r\n" +
         panel +
         "[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=2000\r\nopt_synchpos2=4000\r\n"
         "[Slide1]\r\nobject Container:Root\r\nend\r\n[Slide2]\r\nobject Container:Root\r\nend\r\n";
}

// Five 20 x 20 buttons in flat colours: home, backward, forward, pause, exit; every state
// drawn alike.
std::string ButtonSkin() {
  std::string text =
      "[Common]\nColsCount=1\nRowsCount=1\n[CellWithObjects]\nCell=1,1\n[Cell(1:1)]\nBounds=0,0,10,10\n"
      "flnm_Texture=cell.raw\n[Objects]\nCount=5\n";
  const char* names[5] = {"home", "backward", "forward", "pause", "exit"};
  for (int i = 0; i < 5; ++i) {
    text += std::string("[Action-") + names[i] + "]\nActionType=" + names[i] + "\n";
    for (const char* state : {"Normal", "Hover", "Pressed"})
      text += std::string("BgTexture") + state + "Bounds=0,0,20,20\nflnm_BgTexture" + state + "=b" +
              std::to_string(i) + ".raw\n";
  }
  return text;
}

std::string VideoSkin() {
  return "[Common]\nVideoStyle=1\nBgLeft=2\nBgRight=2\nTrackLineLeft=1\nTrackLineRight=1\nflnm_back=back.raw\n"
         "[Pixel positions]\nBarSize=400,20\nBtnSize=10,10\nDigitSize=5,8\nTrackHeight=4\n"
         "VolumeControlLength=40\nLeftSpace=3\nButtonsTrackSpace=4\nTrackDigitsSpace=2\n"
         "DigitsSoundBtnSpace=2\nSoundBtnTrackSpace=2\nRightSpace=3\n"
         "[Trackbar]\nflnm_Line=line.raw\nflnm_Polzun=knob.raw\n"
         "[Buttons]\nflnm_Normal=strip.raw\nflnm_Hover=strip.raw\nflnm_Click=strip.raw\n";
}

class PanelInEngineTest : public slidetest::SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    testThread_ = std::this_thread::get_id();
    enginetest::HookClock(now_);
    SetSlideDrawerFactory(&MakeDrawer);
    InitThirdSlide();
    previousBars_ = SetNavBarFactory(nullptr);
    InstallNavBarFactory();
    InstallVideoNavBarFactory();
    device_ = MakeRef<TTestDevice>();
    device_->SetBounds(TRect{0, 0, 640, 480}, TPoint{0, 0}, false);
    Memory()->Files[u"nav\\cell.raw"] = FlatRaw(10, 10, 0xFF808080);
    for (int i = 0; i < 5; ++i)
      Memory()->Files[u"nav\\b" + std::u16string(1, char16_t(u'0' + i)) + u".raw"] = FlatRaw(20, 20, 0xFF000000u | (0x203040u * uint32_t(i + 1)));
    Memory()->Files[u"nav\\bar.ini"] = ButtonSkin();
    for (const char16_t* name : {u"back", u"line", u"knob"})
      Memory()->Files[u"v\\" + std::u16string(name) + u".raw"] = FlatRaw(8, 8, 0xFF404040);
    Memory()->Files[u"v\\strip.raw"] = FlatRaw(70, 10, 0xFFC0C0C0);
    Memory()->Files[u"v\\video.ini"] = VideoSkin();
  }
  void TearDown() override {
    if (engine_) engine_->Stop();
    engine_.reset();
    device_.reset();
    DoneVideoNavBarFactory();
    DoneNavBarFactory();
    SetNavBarFactory(previousBars_);
    DoneThirdSlide();
    SetSlideDrawerFactory(nullptr);
    win::SetSleepHook(nullptr);
    win::SetClockHook(nullptr);
    SetLoadCallbackMode(kLoadModeRun);
    SlideTest::TearDown();
  }

  void Open(const std::string& panelOptions) {
    engine_ = MakeRef<TKavEngine>(&poster_, device_.get(), false, true, false);
    engine_->MusicFactory = [this](TKavSource*) {
      auto made = MakeRef<StillMusic>();
      music_ = made.get();
      return TRef<TEngineMusic>(made);
    };
    engine_->Inbox()->SetOwnerThread(testThread_);
    TRef<TIniFile> document = MakeRef<TIniFile>();
    ASSERT_TRUE(document->LoadFromText(Project(panelOptions)));
    engine_->OpenShow(MakeRef<TFileAccessor>(Memory()).detach(), document.detach(), 0);
    ASSERT_NE(engine_->Overlay.get(), nullptr);
  }
  TNavPanel* Panel() { return static_cast<TThirdSlide*>(engine_->Overlay.get())->Panel; }
  // A mouse event of the window (kind 0 move, 1 press, 2 release), handled in one pass.
  void Mouse(uint8_t kind, int32_t x, int32_t y) {
    auto mouse = MakeRef<TMouseData>();
    mouse->Mouse.Kind = kind;
    mouse->Mouse.Button = kind == 0 ? 0 : 1;
    mouse->Mouse.X = x;
    mouse->Mouse.Y = y;
    engine_->Inbox()->Post(kEvMouse, mouse.detach());
    engine_->Pass();
  }
  void Click(int32_t x, int32_t y) {
    Mouse(1, x, y);
    Mouse(2, x, y);
  }
  // Passes until the condition holds; false when it did not within a generous limit (a busy
  // machine may give the loader thread little time).
  template <class F>
  bool PassUntil(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int k = 0;; ++k) {
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return condition();
      engine_->Pass();
      if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the loader builds
    }
  }
  int Frames() {
    auto* drawer = static_cast<drawertest::RecordingDrawer*>(engine_->Controller->Drawer());
    return drawer ? int(std::count(drawer->Log.begin(), drawer->Log.end(), "BeginDraw")) : 0;
  }

  std::atomic<uint64_t> now_{100000};
  std::thread::id testThread_;
  Poster poster_;
  TRef<TTestDevice> device_;
  TRef<TKavEngine> engine_;
  StillMusic* music_ = nullptr;
  TNavBarFactory previousBars_ = nullptr;
};

TEST_F(PanelInEngineTest, ButtonsActTheCursorFollowsTheBarAndARestingPanelCostsNoFrame) {
  Open("opt_nav_inifile=nav\\bar.ini\r\nopt_cp=Bottom\r\nopt_newnavbuttons_count=5\r\nopt_newnavbutton1=home\r\n"
       "opt_newnavbutton2=backward\r\nopt_newnavbutton3=forward\r\nopt_newnavbutton4=pause\r\nopt_newnavbutton5=exit\r\n");
  ASSERT_NE(Panel()->Bar, nullptr);
  // 100 x 20 shown 48 high (10 % of 480) at the bottom centre: each button 48 wide.
  ASSERT_EQ(Panel()->BarRect, (TRect{200, 432, 440, 480}));
  ASSERT_TRUE(PassUntil([&] { return engine_->FirstFramePosted; }));

  Mouse(0, 100, 100);
  EXPECT_EQ(engine_->CursorName(), u"");
  EXPECT_NE(engine_->Overlay->PanelHitState(), 2);
  Mouse(0, 320, 456);
  EXPECT_EQ(engine_->Overlay->PanelHitState(), 2);
  EXPECT_EQ(engine_->CursorName(), u"NavPanel");
  Mouse(0, 320, 420);
  EXPECT_EQ(engine_->CursorName(), u"") << "off the bar";

  // Every button's code reaches the application as event 12; the press before it only marks
  // the event taken (20), which the main form ignores.
  const int32_t codes[5] = {7, 2, 3, 5, 1};
  for (int i = 0; i < 5; ++i) {
    poster_.Clear();
    Click(224 + 48 * i, 456);
    EXPECT_EQ(poster_.Actions(), (std::vector<std::vector<int32_t>>{{20, 0}, {codes[i], 0}})) << i;
  }
  // A click beside the bar goes to the slides: nothing acts.
  poster_.Clear();
  Click(100, 456);
  EXPECT_TRUE(poster_.Actions().empty());

  // At rest: the panel and the overlay report no change, so no frame is drawn. A picture the
  // loader was still building for the last moves may land late on a loaded machine and cost its
  // one frame first; a panel that kept drawing would never come to rest here.
  Mouse(0, 100, 100);
  auto restsFor200Passes = [&] {
    const int before = Frames();
    for (int k = 0; k < 200; ++k) {
      engine_->Pass();
      if (k % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Frames() == before;
  };
  ASSERT_TRUE(PassUntil(restsFor200Passes)) << "the panel keeps drawing at rest";
  const int frames = Frames();
  for (int k = 0; k < 200; ++k) engine_->Pass();
  EXPECT_EQ(Frames(), frames);
  // A hover changes the bar's picture: one frame more (the loader may take a while to build
  // the hover picture on a slow machine).
  Mouse(0, 320, 456);
  EXPECT_TRUE(PassUntil([&] { return Frames() > frames; }));
}

TEST_F(PanelInEngineTest, VideoBarDragsSeekAndItsVolumeReachesTheMusic) {
  Open("opt_nav_inifile=v\\video.ini\r\nopt_nav_videoexit=0\r\n");
  auto* bar = static_cast<TVideoNavBar*>(Panel()->Bar.get());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->Duration(), 4000) << "the show's duration";
  const TVideoLayout& l = bar->Layout();
  const TRect r = Panel()->BarRect;
  ASSERT_EQ(r, (TRect{0, 480 - l.H, 640, 480}));
  const int32_t mid = r.top + l.H / 2;

  // A drag of the knob, away from the bar and back: each move seeks (code 19, the time in ms).
  Mouse(1, bar->TimeKnobCentre(), mid);
  Mouse(0, (l.T0 + l.T1) / 2, 300);
  Mouse(2, l.T1, 300);
  std::vector<std::vector<int32_t>> seeks;
  for (const auto& a : poster_.Actions())
    if (a[0] == kActionSeek) seeks.push_back(a);
  ASSERT_GE(seeks.size(), 2u);
  EXPECT_NEAR(seeks[seeks.size() - 2][1], 2000, 200);
  EXPECT_NEAR(seeks.back()[1], 4000, 100);

  // The volume control sets the engine's volume, and with it the music's.
  Click(l.V0, mid);
  EXPECT_FLOAT_EQ(engine_->Volume, 0.0f);
  EXPECT_FLOAT_EQ(music_->GetVolume(), 0.0f);
  Click(l.V1, mid);
  EXPECT_FLOAT_EQ(engine_->Volume, 1.0f);
  EXPECT_FLOAT_EQ(music_->GetVolume(), 1.0f);
}

// The bar's picture is readied (its texture filled) before the first frame that shows it,
// whether it shows from the start or fades in when the pointer moves after the show ran
// hidden: the frame that first shows it only draws.
TEST_F(PanelInEngineTest, TheBarIsReadiedBeforeTheFrameThatFirstShowsIt) {
  SetSlideDrawerFactory(&MakeReadyingDrawer);
  const std::string buttons =
      "opt_nav_inifile=nav\\bar.ini\r\nopt_cp=Bottom\r\nopt_newnavbuttons_count=2\r\nopt_newnavbutton1=home\r\n"
      "opt_newnavbutton2=exit\r\n";
  for (const char* hidden : {"0", "1"}) {
    SCOPED_TRACE(std::string("opt_hidenavbar=") + hidden);
    if (engine_) engine_->Stop();
    Open(buttons + "opt_hidenavbar=" + hidden + "\r\nopt_nav_hideinterval=1\r\n");
    ASSERT_NE(Panel()->Bar, nullptr);
    auto* overlay = static_cast<TThirdSlide*>(engine_->Overlay.get());
    auto* drawer = static_cast<TReadyingDrawer*>(engine_->Controller->Drawer());
    ASSERT_TRUE(PassUntil([&] { return engine_->FirstFramePosted; }))
        << "no first frame by the show's clock at " << now_.load();
    // The pointer moving over the slides wakes a hidden bar, which fades in. It keeps moving, so
    // that the bar never goes back to rest however many passes a busy machine takes to show it.
    int32_t x = 100;
    const bool shown = PassUntil([&] {
      if (drawer->Shown > 0 && overlay->PanelOpacity >= 100.0f) return true;
      x = x == 100 ? 120 : 100;
      Mouse(0, x, 100);
      return false;
    });
    ASSERT_TRUE(shown) << "opacity " << overlay->PanelOpacity << ", pictures shown " << drawer->Shown
                       << ", frames " << Frames() << ", clock " << now_.load();
    EXPECT_EQ(drawer->ShownUnreadied, 0);
  }
}

// A skin that is missing, or that the bar refuses (a cell's Bounds with three values): no bar,
// the show's frames go on, and a click where the bar would be passes to the slides and the
// input mapping.
TEST_F(PanelInEngineTest, WithoutItsSkinThePanelTakesNothing) {
  std::string refused = ButtonSkin();
  refused.replace(refused.find("Bounds=0,0,10,10"), 16, "Bounds=0,0,10");
  Memory()->Files[u"nav\\refused.ini"] = refused;
  for (const char* skin : {"nav\\missing.ini", "nav\\refused.ini"}) {
    SCOPED_TRACE(skin);
    if (engine_) engine_->Stop();
    poster_.Clear();
    Open(std::string("opt_nav_inifile=") + skin + "\r\nopt_cp=Bottom\r\nopt_newnavbuttons_count=1\r\nopt_newnavbutton1=exit\r\n");
    ASSERT_NE(Panel(), nullptr);
    EXPECT_EQ(Panel()->Bar, nullptr);
    EXPECT_EQ(Panel()->BarRect, TRect{});
    ASSERT_TRUE(PassUntil([&] { return engine_->FirstFramePosted; }));
    auto mouse = MakeRef<TMouseData>();
    mouse->Mouse.Kind = 1;
    mouse->Mouse.Button = 1;
    mouse->Mouse.X = 320;
    mouse->Mouse.Y = 470;
    mouse->HasAction = true;
    mouse->Action.Kind = kActionNext;
    engine_->Inbox()->Post(kEvMouse, mouse.detach());
    engine_->Pass();
    EXPECT_EQ(poster_.Actions(), (std::vector<std::vector<int32_t>>{{kActionNext, 0}}));
    EXPECT_EQ(engine_->CursorName(), u"");
  }
}

}  // namespace
