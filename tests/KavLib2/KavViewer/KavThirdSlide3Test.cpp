/*
 * Tests the overlay that TThirdSlide::CreateOverlay builds from a project's ini text, and the two
 * anchor helpers. The tests cover logo placement, navigation panel options, sprite replacement,
 * draw order, auto-hide fading, the dialog stack and mouse routing. SetUp installs a clock hook
 * that reads now_, so Advance moves the overlay's time exactly. It also installs a panel factory
 * that makes FakePanel, which records placement, skin, update times and mouse events, and can hand
 * back a scripted answer. Make builds an overlay for one fixed window and view, and Drawn runs the
 * test drawer and keeps only fills and image draws. TearDown fails the test if any FakePanel was
 * not disposed.
 */
#include "KavLib2/KavViewer/KavThirdSlide3.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavDialog.h"
#include "KavLib2/KavViewer/oxKavInputMapping.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxStrings.h"
#include "platform/kernel/kernel.h"
#include "support/LogCapture.h"

namespace {

// A navigation panel that records what the overlay asks of it and reports the pictures the test
// gives it.
class FakePanel : public TNavPanel {
 public:
  // Points at the most recently constructed panel, which is how tests reach the one the overlay
  // made. Dispose clears it only if it still points at the panel being disposed.
  static inline FakePanel* Last = nullptr;
  // Panels constructed minus panels disposed. TearDown expects 0, so an overlay that never
  // disposes its panel fails the test.
  static inline std::atomic<int> Live{0};
  FakePanel() {
    Last = this;
    ++Live;
  }
  TFloatPoint Pos, Offset;
  TRect Area{};
  float ViewScale = 0;
  std::u16string Skin;
  bool UseViewScale = false, CornerAllowed = false;
  std::vector<double> Times;
  std::vector<std::string> Mouse;
  TKavActionInfo Answer;  // written for every mouse event when its kind is not 0

  void SetPlacement(const TFloatPoint& pos, const TFloatPoint& offset, const TRect& area, float scale) override {
    Pos = pos, Offset = offset, Area = area, ViewScale = scale;
  }
  void LoadSkin(const std::u16string& name, bool useViewScale, bool cornerAllowed, double, double) override {
    Skin = name, UseViewScale = useViewScale, CornerAllowed = cornerAllowed;
  }
  void UpdateTime(double t) override { Times.push_back(t); }
  void MouseDown(int32_t, uint8_t, int32_t, int32_t, TKavActionInfo& a) override { Take("down", a); }
  void MouseMove(uint8_t, int32_t, int32_t, TKavActionInfo& a) override { Take("move", a); }
  void MouseUp(int32_t, uint8_t, int32_t, int32_t, TKavActionInfo& a) override { Take("up", a); }
  // Lets a test fire the protected bar callback with the panel's own BarSpriteId, so the overlay
  // sees a new bar picture.
  void ReportBar(TImage* picture, const TRect& rect) { OnBarPicture(picture, BarSpriteId, rect); }
  void ReportCorner(TImage* picture, const TRect& rect) { OnCornerPicture(picture, CornerSpriteId, rect); }

 protected:
  // The bookkeeping lives in Dispose rather than the destructor; the Live check in TearDown
  // depends on Dispose being reached.
  void Dispose() override {
    --Live;
    if (Last == this) Last = nullptr;
    TNavPanel::Dispose();
  }

 private:
  // Every event kind is logged. Only a non-zero Answer.Kind overwrites the caller's action info,
  // so a default Answer leaves it as it was.
  void Take(const char* what, TKavActionInfo& a) {
    Mouse.push_back(what);
    if (Answer.Kind) a = Answer;
  }
};

// Installed by SetUp. Each call makes a fresh FakePanel, which becomes Last.
TRef<TNavPanel> MakeFakePanel() { return MakeRef<FakePanel>(); }

// Host callbacks: the buffer size is a fixed 64 whatever the input, and the eye callback does
// nothing.
int32_t BufferSize(void*, int32_t) { return 64; }
void NoEye(void*, float*) {}

class OverlayTest : public slidetest::SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    // The clock starts at 50000 ms. The hook reads now_ on every call, so Advance changes what the
    // overlay sees on its next update.
    now_ = 50000;
    win::SetClockHook([this] { return now_.load(); });
    SetNavPanelFactory(&MakeFakePanel);
    accessor_ = MakeRef<TFileAccessor>(Memory());
    host_ = MakeRef<TKavSlideHost>(accessor_.get(), &BufferSize, nullptr, &NoEye, nullptr, u"", false);
    Memory()->Files[u"pic.raw"] = accessortest::RawPicture(40, 20, 3);
  }
  void TearDown() override {
    // The host and accessor are released before the factory and clock hook are removed and the
    // panel count is checked.
    host_.reset();
    accessor_.reset();
    SetNavPanelFactory(nullptr);
    win::SetClockHook(nullptr);
    EXPECT_EQ(FakePanel::Live.load(), 0);
    SlideTest::TearDown();
  }

  // An overlay for a 1280 x 720 window whose show view is 1000 x 600 at (140, 60).
  TRef<TThirdSlide> Make(const std::string& text, bool withDocument = true) {
    // The project is held by the fixture, because params.Document only takes a raw pointer and the
    // text must outlive CreateOverlay.
    project_ = MakeRef<TIniFile>();
    project_->LoadFromText(text);
    TOverlayParams params;
    params.FileAccessor = accessor_.get();
    // withDocument false gives a null document. LogoPlacesAndConditions expects neither logo nor
    // panel in that case.
    params.Document = withDocument ? project_.get() : nullptr;
    params.ViewRect = {140, 60, 1140, 660};
    params.ViewSize = {1000, 600};
    params.OutputSize = {1280, 720};
    // The fill logs "Fill" into Drawer, and Drawn keeps those entries, so tests see where the
    // background fill falls among the image draws.
    params.FillBackground = TBackgroundFillMethod::From(&Fill, &Drawer);
    return TThirdSlide::CreateOverlay(params);
  }
  static void Fill(void* drawer, TDeviceDrawer*) { static_cast<slidetest::TImageDrawer*>(drawer)->Log.push_back("Fill"); }

  TRef<TKavDialog> Dialog(const std::u16string& name, bool pause) {
    // Only the name and the pause flag are set. OpenDialog compares names, and asking for the open
    // dialog again closes it (DialogStack).
    TRef<TKavDialog> dialog = MakeRef<TKavDialog>(host_.get(), nullptr, 0);
    dialog->Name = name;
    dialog->DialogPause = pause;
    return dialog;
  }
  // A new picture file for every call (the accessor caches pictures by name).
  TRef<TImage> Picture(int w, int h) {
    // The first call makes "pa.raw", the second "pb.raw", and so on, one letter per call.
    std::u16string name = u"p" + std::u16string(1, char16_t(u'a' + pictures_++)) + u".raw";
    Memory()->Files[name] = accessortest::RawPicture(w, h, 5);
    return accessor_->OpenImage(name);
  }
  int pictures_ = 0;
  // The entries of the drawer's log that the overlay makes, in order.
  std::vector<std::string> Drawn(TThirdSlide* overlay) {
    // Both the log and the image records are cleared, so each call reports only this one draw.
    Drawer.Log.clear();
    Drawer.Images.clear();
    Drawer.DrawItem(overlay);
    std::vector<std::string> out;
    for (const std::string& entry : Drawer.Log)
      if (entry == "DrawImage" || entry == "Fill") out.push_back(entry);
    return out;
  }
  void Advance(uint64_t ms) { now_ += ms; }

  // Atomic because it is read through the clock hook rather than directly.
  std::atomic<uint64_t> now_{0};
  TRef<TFileAccessor> accessor_;
  TRef<TKavSlideHost> host_;
  TRef<TIniFile> project_;
};

TEST_F(OverlayTest, LogoIsHalvedThenPlaced) {
  // A large logo, so its stored size shows the reduction.
  Memory()->Files[u"logo.raw"] = accessortest::RawPicture(1000, 500, 1);
  TRef<TThirdSlide> overlay = Make("[Main]\nopt_logo=1\nopt_logo_fn=logo.raw\nopt_logo_pos=5\nopt_logo_opacity=40\n");
  ASSERT_EQ(overlay->Sprites.size(), 1u);
  TImageParams logo = overlay->LogoPicture->Store()->ImageParams();
  // Stored at one eighth per side: 1000 / 8 = 125, and 500 / 8 = 62.5 rounds to 63.
  EXPECT_EQ(logo.Width, 125);
  EXPECT_EQ(logo.Height, 63);
  const TOverlaySprite& sprite = overlay->Sprites[0];
  EXPECT_EQ(sprite.Picture.get(), overlay->LogoPicture.get());
  // Shown 119 x 60 with its top-left corner on the view's.
  EXPECT_EQ(sprite.Origin, (TFloatPoint{140, 60}));
  // 119 is 60 × 125 / 63 ≈ 119.05 rounded, which is a 60-pixel height at the stored aspect ratio.
  EXPECT_FLOAT_EQ(sprite.AxisX.x * 125, 119.0f);
  EXPECT_FLOAT_EQ(sprite.AxisY.y * 63, 60.0f);
  // Taken straight from opt_logo_opacity.
  EXPECT_FLOAT_EQ(sprite.Parameters.Opacity, 40.0f);
  // Without opt_fcp no panel is made.
  EXPECT_EQ(overlay->Panel, nullptr);
}

TEST_F(OverlayTest, LogoPlacesAndConditions) {
  Memory()->Files[u"logo.raw"] = accessortest::RawPicture(100, 50, 1);
  struct Case {
    std::string keys;
    bool made;
    TFloatPoint origin;
  };
  // The view is 1000 x 600 at (140, 60); the logo is 60 high and 120 wide.
  const Case cases[] = {
      {"opt_logo=1\nopt_logo_fn=logo.raw\nopt_logo_pos=5\n", true, {140, 60}},
      {"opt_logo=1\nopt_logo_fn=logo.raw\nopt_logo_pos=9\n", true, {580, 330}},
      {"opt_logo=1\nopt_logo_fn=logo.raw\nopt_logo_pos=-1\n", true, {580, 330}},
      {"opt_logo=1\nopt_logo_fn=logo.raw\nopt_logo_pos=7\n", true, {1020, 600}},
      {"opt_logo=1\nopt_logo_fn=logo.raw\nopt_logo_pos=0\nopt_logo_offset=10\n", true, {190, 330}},
      {"opt_logo=1\nopt_logo_fn=logo.raw\nopt_logo_pos=5\nopt_logo_offset=1e30\n", true, {2147483648.0f, 2147483648.0f}},
      {"opt_logo=1\nopt_logo_fn=\n", false, {}},
      {"opt_logo=0\nopt_logo_fn=logo.raw\n", false, {}},
      {"opt_logo=1\nopt_logo_fn=missing.raw\n", false, {}},
  };
  // The 1e30 offset saturates; 2147483648 is INT32_MAX as it rounds to float. An empty file name,
  // opt_logo=0 or a file that does not open each give no sprite.
  for (const Case& c : cases) {
    TRef<TThirdSlide> overlay = Make("[Main]\n" + c.keys);
    // ASSERT, so Sprites[0] is read only when a sprite was expected and made.
    ASSERT_EQ(overlay->Sprites.size(), c.made ? 1u : 0u) << c.keys;
    if (c.made) {
      EXPECT_EQ(overlay->Sprites[0].Origin, c.origin) << c.keys;
    }
  }
  // No project text, or no section "main": neither logo nor panel.
  EXPECT_TRUE(Make("[Main]\nopt_logo=1\nopt_logo_fn=logo.raw\nopt_fcp=1\n", false)->Sprites.empty());
  TRef<TThirdSlide> other = Make("[Times]\nopt_logo=1\nopt_logo_fn=logo.raw\nopt_fcp=1\n");
  EXPECT_TRUE(other->Sprites.empty());
  EXPECT_EQ(other->Panel, nullptr);
}

TEST_F(OverlayTest, PanelOptionsReachThePanel) {
  struct Case {
    std::string keys;
    bool made;
    TFloatPoint pos, offset;
    TRect area;
  };
  const TRect window{0, 0, 1280, 720}, view{140, 60, 1140, 660};
  // A margin of 10 moves the bottom-right position from 100 to 90 on both axes while the offset
  // stays at 100. opt_cp matches case-insensitively ("Left-Top"). opt_nav_wndbottom=0 switches the
  // area from the window to the view.
  const Case cases[] = {
      {"opt_fcp=1\n", true, {0, 0}, {0, 0}, window},
      {"opt_fcp=1\nopt_cp=right-bottom\nopt_nav_offset=10\n", true, {90, 90}, {100, 100}, window},
      {"opt_fcp=1\nopt_cp=Left-Top\nopt_nav_wndbottom=0\n", true, {-100, -100}, {-100, -100}, view},
      {"opt_fcp=1\nopt_cp=Middle\n", true, {0, 0}, {0, 0}, window},
      {"opt_fcp=0\nopt_cp=Top\nopt_hidenavbar=1\n", false, {}, {}, {}},
      {"opt_cp=Top\n", false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    TRef<TThirdSlide> overlay = Make("[Main]\nopt_nav_inifile=skin.ini\n" + c.keys);
    // A panel exists only with opt_fcp=1; other panel keys alone make none.
    ASSERT_EQ(overlay->Panel != nullptr, c.made) << c.keys;
    if (!c.made) {
      // With no panel the hit state is 0.
      EXPECT_EQ(overlay->PanelHitState(), 0);
      continue;
    }
    FakePanel* panel = FakePanel::Last;
    EXPECT_EQ(panel->Pos, c.pos) << c.keys;
    EXPECT_EQ(panel->Offset, c.offset) << c.keys;
    // Only the left and bottom edges tell the window area from the view area here.
    EXPECT_EQ(panel->Area.left, c.area.left);
    EXPECT_EQ(panel->Area.bottom, c.area.bottom);
    EXPECT_EQ(panel->Skin, u"skin.ini");
    EXPECT_TRUE(panel->CornerAllowed);
  }
  // The overlay flag, or no panel factory: no panel (the latter logged).
  project_ = MakeRef<TIniFile>();
  project_->LoadFromText("[Main]\nopt_fcp=1\n");
  TOverlayParams params;
  params.FileAccessor = accessor_.get();
  params.Document = project_.get();
  // The overlay flag suppresses the panel even though opt_fcp=1. The view fields are left unset
  // for this call.
  params.OverlayFlag = true;
  EXPECT_EQ(TThirdSlide::CreateOverlay(params)->Panel, nullptr);
  // Without a test factory the overlay makes the real panel; a skin that does not open leaves
  // it without a bar (logged).
  SetNavPanelFactory(nullptr);
  LogCapture log;
  TRef<TThirdSlide> real = Make("[Main]\nopt_fcp=1\nopt_nav_inifile=none.ini\n");
  ASSERT_NE(real->Panel, nullptr);
  EXPECT_EQ(real->Panel->Bar, nullptr);
  // The failed skin is logged by its file name.
  EXPECT_TRUE(log.Contains(u"none.ini"));
}

TEST_F(OverlayTest, ButtonNamesInKeyOrder) {
  TRef<TThirdSlide> overlay =
      Make("[Main]\nopt_fcp=1\nopt_newnavbuttons_count=3\nopt_newnavbutton1=exit\nopt_newnavbutton3=help\n");
  TStringList* names = FakePanel::Last->ButtonNames;
  ASSERT_EQ(names->GetCount(), 3);
  EXPECT_EQ(names->Get(0), u"exit");
  EXPECT_EQ(names->Get(1), u"");
  EXPECT_EQ(names->Get(2), u"help");
}

TEST_F(OverlayTest, SpritesKeepTheirPictures) {
  TRef<TThirdSlide> overlay = Make("[Main]\nopt_fcp=1\n");
  FakePanel* panel = FakePanel::Last;
  TRef<TImage> first = Picture(10, 4);
  panel->ReportBar(first.get(), {0, 0, 20, 8});
  // The first report creates the sprite and gives the panel its id.
  ASSERT_EQ(panel->BarSpriteId, 0);
  overlay->Sprites[0].Parameters.Opacity = 30;
  // The panel frees its picture after the new one is reported; the sprite holds the new one and
  // keeps its faded opacity.
  TRef<TImage> second = Picture(5, 5);
  TImage* firstRaw = first.get();
  // The test drops its own reference before the replacement. firstRaw is kept only to compare
  // addresses.
  first.reset();
  panel->ReportBar(second.get(), {0, 0, 10, 10});
  // A second report reuses the same sprite id instead of adding a sprite.
  EXPECT_EQ(panel->BarSpriteId, 0);
  EXPECT_EQ(overlay->Sprites[0].Picture.get(), second.get());
  EXPECT_NE(overlay->Sprites[0].Picture.get(), firstRaw);
  EXPECT_FLOAT_EQ(overlay->Sprites[0].Parameters.Opacity, 30);
  // The axis is rescaled for the new picture: a 10-wide rect over a 5-wide picture gives 2.
  EXPECT_FLOAT_EQ(overlay->Sprites[0].AxisX.x, 2.0f);
  // The sprite holds its own reference, so the picture survives this reset and is still drawn.
  second.reset();
  EXPECT_EQ(Drawn(overlay.get()), (std::vector<std::string>{"Fill", "DrawImage"}));
  EXPECT_EQ(Drawer.Images[0].Image, overlay->Sprites[0].Picture.get()) << "still alive and drawn";
  // Out of range replacements do nothing.
  overlay->ReplaceSprite(nullptr, TImageDrawRecord{}, 5, {});
  EXPECT_EQ(overlay->Sprites.size(), 1u);
}

TEST_F(OverlayTest, FillRunsBeforeThePanelAndHidePanelLeavesItOut) {
  Memory()->Files[u"logo.raw"] = accessortest::RawPicture(100, 50, 1);
  TRef<TThirdSlide> overlay = Make("[Main]\nopt_logo=1\nopt_logo_fn=logo.raw\nopt_fcp=1\n");
  FakePanel* panel = FakePanel::Last;
  TRef<TImage> picture = Picture(10, 4);
  using V = std::vector<std::string>;
  // The panel has reported nothing yet: the fill runs after every sprite... only without a panel.
  EXPECT_EQ(Drawn(overlay.get()), (V{"DrawImage"}));
  panel->ReportBar(picture.get(), {0, 0, 20, 8});
  // The fill sits after the logo and before the first panel sprite.
  EXPECT_EQ(Drawn(overlay.get()), (V{"DrawImage", "Fill", "DrawImage"}));
  panel->ReportCorner(picture.get(), {0, 0, 4, 4});
  EXPECT_EQ(Drawn(overlay.get()), (V{"DrawImage", "Fill", "DrawImage", "DrawImage"}));
  overlay->HidePanel = true;
  // Hiding the panel drops both panel sprites, but the fill still runs.
  EXPECT_EQ(Drawn(overlay.get()), (V{"DrawImage", "Fill"}));
  EXPECT_FALSE(overlay->HasContent()) << "drawing clears both change flags";
}

TEST_F(OverlayTest, AutoHideFades) {
  // The hide interval is in seconds: 2 means 2000 ms of rest before fading out.
  TRef<TThirdSlide> overlay = Make("[Main]\nopt_fcp=1\nopt_hidenavbar=1\nopt_nav_hideinterval=2\n");
  FakePanel* panel = FakePanel::Last;
  TRef<TImage> picture = Picture(10, 4);
  panel->ReportBar(picture.get(), {0, 0, 20, 8});
  auto opacity = [&] { return overlay->Sprites[0].Parameters.Opacity; };
  TKavActionInfo action;
  TKavObject* hit = nullptr;
  bool taken = false;
  overlay->Update(0);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(opacity(), 0) << "invisible at start";
  overlay->ProcessMouse(0, 100, 100, 0, 0, action, hit, taken);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(opacity(), 0) << "the first event only records the position";
  EXPECT_EQ(overlay->PanelHitState(), 0);
  // A 3-pixel move from the recorded position counts as a move and sets hit state 1.
  overlay->ProcessMouse(0, 103, 103, 0, 0, action, hit, taken);
  EXPECT_EQ(overlay->PanelHitState(), 1);
  overlay->Update(0);  // the fade in starts
  Advance(250);
  overlay->Update(0);
  // The fade in takes 500 ms, so 250 ms gives 50.
  EXPECT_NEAR(opacity(), 50, 0.01);
  Advance(250);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(opacity(), 100);
  // 2 s after the last move (the pointer off the panel) it fades out over 1000 ms.
  Advance(1500);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(opacity(), 100);
  Advance(1);
  overlay->Update(0);  // hides
  Advance(500);
  overlay->Update(0);
  EXPECT_NEAR(opacity(), 50, 0.01);
  // A move half-way turns it back from the opacity reached.
  overlay->ProcessMouse(0, 120, 120, 0, 0, action, hit, taken);
  overlay->Update(0);
  Advance(125);
  overlay->Update(0);
  // The fade back starts from 50 at the same rate as before, 100 per 500 ms: 125 ms adds 25,
  // giving 75.
  EXPECT_NEAR(opacity(), 75, 0.01);
  // Over the panel the rest time does not run.
  panel->Inside = true;
  Advance(5000);
  overlay->Update(0);
  EXPECT_FLOAT_EQ(opacity(), 100);
  EXPECT_EQ(overlay->PanelHitState(), 2);
  // Twelve Update calls in this test, and each one passes its time to the panel.
  EXPECT_EQ(panel->Times.size(), 12u) << "every update reaches the panel";
}

TEST_F(OverlayTest, DialogStack) {
  TRef<TThirdSlide> overlay = Make("");
  overlay->OpenDialog(Dialog(u"help", true));
  ASSERT_EQ(overlay->Dialogs.size(), 1u);
  TKavDialog* help = overlay->TopDialog();
  // Timed from the first update after its first draw.
  overlay->Update(0);
  EXPECT_EQ(help->Scale, 0.0f);
  Drawn(overlay.get());
  overlay->Update(0);
  EXPECT_EQ(help->Scale, 0.0f);
  Advance(100);
  overlay->Update(0);
  // The opening takes 200 ms: 100 ms gives 50.
  EXPECT_NEAR(help->Scale, 50, 0.01);
  Advance(100);
  overlay->Update(0);
  EXPECT_EQ(help->Scale, 100.0f);
  // Asking again closes it; asking while it closes does nothing.
  overlay->OpenDialog(Dialog(u"help", true));
  EXPECT_TRUE(overlay->Closing);
  // A different dialog asked for while the top one closes is ignored.
  overlay->OpenDialog(Dialog(u"other", false));
  EXPECT_EQ(overlay->Dialogs.size(), 1u);
  overlay->Update(0);
  Advance(200);
  overlay->Update(0);
  // Closing also takes 200 ms. At scale 0 the dialog is still in the list, and the next update
  // removes it.
  EXPECT_EQ(help->Scale, 0.0f);
  EXPECT_EQ(overlay->Dialogs.size(), 1u);
  overlay->Update(0);
  EXPECT_TRUE(overlay->Dialogs.empty()) << "removed in the update after its scale reached 0";
  EXPECT_FALSE(overlay->Closing);
  int32_t index = -5;
  EXPECT_EQ(overlay->FindDialog(u"help", index), nullptr);
  // A failed lookup still resets the index, here from −5 to 0.
  EXPECT_EQ(index, 0);
  // Removing by −1 with an empty stack raises EAbort.
  EXPECT_THROW(overlay->RemoveDialog(-1), EAbort);
}

// A dialog is drawn and hit at the scale the overlay gives it, around the output centre: nothing
// in its first frame, half its size halfway through the opening, whole once open, and shrinking
// again while it closes.
TEST_F(OverlayTest, DialogGrowsAndShrinksAroundTheOutputCentre) {
  Memory()->Files[u"dlg.raw"] = accessortest::RawPicture(20, 10, 3);
  // One slide and one dialog section holding a single 20 × 10 picture with FitMode=None, on an 800
  // × 600 output.
  TRef<TKavSource> source = MakeMemorySource(
      "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=5000\r\n"
      "[Slide1]\r\nobject Container:Root\r\nend\r\n[dialog_1_]\r\nhelp=1\r\nobject Container:Root\r\n"
      "object P:Image\r\nGUID={P}\r\nImageName=dlg.raw\r\nFitMode=None\r\nend\r\nend\r\n");
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  producer->SetOutputSize(800, 600, false, 800, 600);
  TRef<TKavDialog> made = producer->CreateDialog(u"help");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->ChildCount(), 1);
  TKavObject* picture = made->Children[0];
  const float magnification = picture->MagnificationX;
  EXPECT_GT(magnification, 0) << "measured at its full size, not at the scale 0 it is made with";
  TRef<TThirdSlide> overlay = Make("");
  overlay->OpenDialog(made);

  struct Frame {
    TPoint3D origin;
    float width, height;  // lengths of the drawn axes
  };
  // Each frame expects exactly one image draw, the dialog's picture, and returns its origin and
  // axis lengths.
  auto frame = [&] {
    Drawn(overlay.get());
    EXPECT_EQ(Drawer.Images.size(), 1u);
    if (Drawer.Images.empty()) return Frame{};
    const auto& call = Drawer.Images[0];
    auto length = [](const TVector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
    return Frame{call.Origin, length(call.First), length(call.Second)};
  };
  // The horizontal distance from the output centre to the right edge of what the pointer hits.
  auto reach = [&] {
    int32_t edge = -1;
    // Scans right from the centre until the first miss, so it returns the last hit offset. It
    // returns −1 when even the centre misses.
    for (int32_t dx = 0; dx < 2000; ++dx) {
      TKavActionInfo action;
      TKavObject* hit = nullptr;
      bool taken = false;
      // Phase 0 is a move; only the hit object is used.
      overlay->ProcessMouse(0, 400 + dx, 300, 1, 0, action, hit, taken);
      if (hit != picture) break;
      edge = dx;
    }
    return edge;
  };

  const Frame first = frame();
  EXPECT_EQ(first.width, 0.0f);
  EXPECT_EQ(first.height, 0.0f);
  // At scale 0 the picture collapses onto the output centre (400, 300).
  EXPECT_FLOAT_EQ(first.origin.x, 400);
  EXPECT_FLOAT_EQ(first.origin.y, 300);
  EXPECT_EQ(reach(), -1) << "a dialog at scale 0 is hit nowhere";
  // The first update starts the clock; 200 ms later the dialog is fully open.
  overlay->Update(0);
  Advance(200);
  overlay->Update(0);
  ASSERT_EQ(made->Scale, 100.0f);
  const Frame open = frame();
  const int32_t full = reach();
  ASSERT_GT(open.width, 0);
  // Percent units of the 800 x 600 output: the picture's 20 units span 160 pixels.
  EXPECT_NEAR(full, 80, 1);
  EXPECT_FLOAT_EQ(picture->MagnificationX, magnification);

  // Closes the top dialog. The following update starts the closing clock.
  overlay->CloseDialog(-1);
  overlay->Update(0);
  const struct {
    uint64_t advance;
    float scale;
  } closing[] = {{50, 75}, {50, 50}, {50, 25}};
  for (const auto& c : closing) {
    SCOPED_TRACE(c.scale);
    Advance(c.advance);
    overlay->Update(0);
    ASSERT_NEAR(made->Scale, c.scale, 0.01);
    const Frame shown = frame();
    EXPECT_NEAR(shown.width, open.width * c.scale / 100, 1e-3 * open.width);
    EXPECT_NEAR(shown.height, open.height * c.scale / 100, 1e-3 * open.height);
    // Scaling is about the centre. At scale 50 the drawn x is half the open x plus 200.
    EXPECT_FLOAT_EQ(shown.origin.x, open.origin.x * c.scale / 100 + 400 * (1 - c.scale / 100));
    EXPECT_FLOAT_EQ(shown.origin.y, open.origin.y * c.scale / 100 + 300 * (1 - c.scale / 100));
    EXPECT_NEAR(reach(), full * c.scale / 100, 1);
  }
}

TEST_F(OverlayTest, ClosePausingDialogsKeepsTheUpperOne) {
  TRef<TThirdSlide> overlay = Make("");
  // Pushed directly, with no opening animation, so the closing state comes from
  // ClosePausingDialogs alone.
  overlay->Dialogs.push_back(Dialog(u"low", true));
  overlay->Dialogs.push_back(Dialog(u"mid", false));
  overlay->Dialogs.push_back(Dialog(u"top", true));
  EXPECT_TRUE(overlay->HasPausingDialog());
  overlay->ClosePausingDialogs();
  // The lower pausing dialog goes at once. The top pausing dialog stays and animates closed at
  // index 1, and the non-pausing one is kept.
  ASSERT_EQ(overlay->Dialogs.size(), 2u);
  EXPECT_EQ(overlay->Dialogs[0]->Name, u"mid");
  EXPECT_EQ(overlay->Dialogs[1]->Name, u"top");
  EXPECT_TRUE(overlay->Closing);
  EXPECT_EQ(overlay->AnimatedDialog, 1);
  int32_t index = 0;
  EXPECT_EQ(overlay->FindDialog(u"top", index), overlay->TopDialog());
  EXPECT_EQ(index, 1);
}

TEST_F(OverlayTest, MouseGoesToThePanelAfterTheDialogs) {
  TRef<TThirdSlide> overlay = Make("[Main]\nopt_fcp=1\n");
  FakePanel* panel = FakePanel::Last;
  TKavActionInfo action;
  TKavObject* hit = nullptr;
  bool taken = true;
  // Phases 0, 1 and 2 reach the panel as move, down and up. Phase 3 reaches it as nothing.
  for (int32_t phase : {0, 1, 2, 3}) overlay->ProcessMouse(0, 5, 5, 1, phase, action, hit, taken);
  EXPECT_EQ(panel->Mouse, (std::vector<std::string>{"move", "down", "up"}));
  // taken started true and is cleared when the panel does not take the event.
  EXPECT_FALSE(taken);
  panel->Answer.Kind = 20;
  overlay->ProcessMouse(0, 5, 5, 1, 1, action, hit, taken);
  // A non-zero answer from the panel is copied out, with no hit object, and marks the event taken.
  EXPECT_EQ(action.Kind, 20);
  EXPECT_EQ(hit, nullptr);
  EXPECT_TRUE(taken);
  panel->Answer.Kind = 0;
  // Being inside the panel marks the event taken even without an answer.
  panel->Inside = true;
  overlay->ProcessMouse(0, 5, 5, 1, 0, action, hit, taken);
  EXPECT_EQ(action.Kind, 0);
  EXPECT_TRUE(taken) << "over the panel";
  // Phase 4 is rejected with EAbort, and so is an overlay made from default parameters.
  EXPECT_THROW(overlay->ProcessMouse(0, 5, 5, 1, 4, action, hit, taken), EAbort);
  TOverlayParams none;
  EXPECT_THROW(TThirdSlide::CreateOverlay(none), EAbort);
}

TEST(Anchors, PlacementTable) {
  struct Case {
    int32_t code;
    float margin;
    TFloatPoint pos, offset;
  };
  // Codes 0 to 7 run clockwise from the top-left, where −100 means left or top and 100 means right
  // or bottom. The margin pulls each non-zero axis of the position toward the centre (code 1,
  // margin 10: −100 becomes −90) but never the offset. Code 8 and negative codes give the centre
  // and ignore the margin.
  const Case cases[] = {{0, 0, {-100, -100}, {-100, -100}}, {1, 10, {0, -90}, {0, -100}}, {2, 0, {100, -100}, {100, -100}},
                        {3, 20, {80, 0}, {100, 0}},         {4, 0, {100, 100}, {100, 100}}, {5, 0, {0, 100}, {0, 100}},
                        {6, 5, {-95, 95}, {-100, 100}},     {7, 0, {-100, 0}, {-100, 0}},   {8, 50, {0, 0}, {0, 0}},
                        {-3, 50, {0, 0}, {0, 0}}};
  for (const Case& c : cases) {
    TAnchorPlacement p = AnchorToPlacement(c.code, c.margin);
    EXPECT_EQ(p.AnchorPos, c.pos) << c.code;
    EXPECT_EQ(p.AnchorOffset, c.offset) << c.code;
  }
}

TEST(Anchors, RectsByAnchorSaturate) {
  const TRect area{100, 50, 1100, 650};
  struct Case {
    TFloatPoint pos, offset;
    int32_t w, h;
    TRect want;
  };
  // Centred cases: 101 wide in the area's centre at 600 has a half-width of 50.5, which rounds to
  // even (50), so the left edge is 550. At 103, the half-width 51.5 rounds to 52, giving 548. A
  // width of INT32_MAX halves to 1073741823.5, which rounds to 1073741824: the left edge is 600 −
  // 1073741824 and the right edge is left + width. With x at 1e30 both horizontal edges stay at
  // INT32_MAX instead of wrapping.
  const Case cases[] = {
      {{-100, -100}, {-100, -100}, 100, 50, {100, 50, 200, 100}},
      {{100, 100}, {100, 100}, 100, 50, {1000, 600, 1100, 650}},
      {{0, 0}, {0, 0}, 101, 51, {550, 324, 651, 375}},  // 50.5 and 25.5 round to even
      {{0, 0}, {0, 0}, 103, 53, {548, 324, 651, 377}},
      {{1e30f, -1e30f}, {0, 0}, 10, 10, {2147483647, -2147483603, 2147483647, -2147483593}},
      {{0, 0}, {0, 0}, 2147483647, 10, {-1073741224, 345, 1073742423, 355}},
  };
  for (const Case& c : cases) {
    TRect r = PlaceRectByAnchor(c.pos, c.offset, area, c.w, c.h);
    EXPECT_EQ(r.left, c.want.left) << c.w;
    EXPECT_EQ(r.top, c.want.top) << c.w;
    EXPECT_EQ(r.right, c.want.right) << c.w;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.w;
  }
}

}  // namespace
