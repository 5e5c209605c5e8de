#include "RoViz/Composite/oxThemedTabControl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Composite/VisualStylesProvider.h"
#include "RoViz/Composite/oxTabControlThemes.h"
#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "platform/kernel/kernel.h"

namespace {

uint64_t gNow = 0;

// Every UTF-16 unit 10 pixels wide, 20 high.
class UnitElement : public TTextElement {
 public:
  explicit UnitElement(std::u16string text)
      : TTextElement(kDirectionNone, static_cast<int32_t>(text.size()), TFontParams{}), text_(std::move(text)) {}
  void GetFontMetrics(TTextFontMetrics& metrics) override { metrics = {16, 4, 20}; }
  void GetCharBounds(int32_t index, int32_t& left, int32_t& right) override {
    left = (index - 1) * 10;
    right = index * 10;
  }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 1; }
  int32_t GetUnderlinePosition() override { return -2; }
  int32_t MeasureRange(int32_t, int32_t count) override { return count * 10; }
  void GetExtent(TTextExtent& extent) override { extent = {0, CharCount() * 10, 0, CharCount() * 10}; }
  TRef<TTextElement> CreateSubElement(int32_t start, int32_t count) override {
    return TRef<TTextElement>(MakeRef<UnitElement>(text_.substr(size_t(start - 1), size_t(count))).detach());
  }

 private:
  std::u16string text_;
};

class TextFrame : public TTestFrame {
 public:
  TDrawFrame* CreateFrame() override {
    auto* frame = new TextFrame();
    frame->AfterConstruction();
    return frame;
  }
  TRef<TTextElement> CreateTextElement(const TFrameFontInfo&, const std::u16string& text) override {
    return TRef<TTextElement>(MakeRef<UnitElement>(text).detach());
  }
};

TRef<TImage> Solid(int32_t w, int32_t h, uint32_t color) {
  if (w < 1 || h < 1) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8());
  bitmap->FillRect(TRect{0, 0, w, h}, color);
  return ImageFromBitmap(bitmap.detach(), true, u"");
}

// Fixed metrics: tabs 20 high in a row of 22 at the top, a caption's width + 10 wide; arrows 20
// wide at the row's right end; the page below the row. Pictures are solid and say what they
// are by colour: the selected tab 0xFF0000FF, other tabs 0xFF00FF00, the body 0xFF808080.
class FakeTabTheme : public TFrameTabControlTheme {
 public:
  using TFrameTabControlTheme::TFrameTabControlTheme;
  uint8_t GetTabAlignment() override { return Alignment; }
  bool GetFixedFlag() override { return true; }
  void GetTabFont(TFrameFontInfo& out) override { out = TFrameFontInfo{}; }
  int32_t GetTabHeight(TControlStyles*) override { return 20; }
  TRect GetTabContentRect(TSize tab) override { return TRect{5, 2, tab.cx - 5, tab.cy}; }
  TPoint GetTabShift(uint8_t state) override { return (state & kSelected) ? TPoint{0, -2} : TPoint{0, 0}; }
  TRect GetPageRect(TSize control, uint8_t) override { return TRect{2, 24, control.cx - 2, control.cy - 2}; }
  TRect GetArrowRect(TControlStyles*, TSize control, uint8_t, int32_t index) override {
    const int32_t right = index == 0 ? control.cx : control.cx - 20;
    return TRect{right - 20, 0, right, 20};
  }
  TRect GetTabRowRect(TControlStyles*, TSize control, uint8_t, bool arrowsShown) override {
    return TRect{0, 0, control.cx - (arrowsShown ? 40 : 0), 22};
  }
  int32_t GetTabWidth(int32_t captionWidth) override { return captionWidth + 10; }
  std::u16string GetImageKey(uint8_t state, uint8_t tabPosition) override {
    return std::u16string(tabPosition ? u"b" : u"") + ((state & kSelected) ? u"s" : u"") + ((state & kHot) ? u"h" : u"");
  }
  TRef<TImage> DrawBody(const std::u16string&, int32_t, TSize control, TPoint& placement) override {
    placement = TPoint{0, 0};
    return Solid(control.cx, control.cy, 0xFF808080);
  }
  TRef<TImage> DrawArrow(const std::u16string&, int32_t, TSize size) override {
    return Solid(size.cx, size.cy, 0xFFFF0000);
  }
  TRef<TImage> DrawTab(const std::u16string& key, TSize size, uint8_t, uint8_t, TPoint& placement) override {
    const bool selected = key.find(u's') != std::u16string::npos;
    placement = selected ? TPoint{-2, -2} : TPoint{0, 0};
    ++tabsDrawn;
    return selected ? Solid(size.cx + 4, size.cy + 2, 0xFF0000FF) : Solid(size.cx, size.cy, 0xFF00FF00);
  }
  int32_t GetFixedValue(int32_t, int32_t) override { return 0; }
  uint8_t Alignment = 0;
  int tabsDrawn = 0;
};

// Records the pictures drawn: colour of the top-left pixel, clip and place.
class DrawLog : public TDrawSurface {
 public:
  struct Draw {
    uint32_t color;
    TRect clip;
    TPoint at;
  };
  void FillRect(const TRect&, TFrameColor) override {}
  void DrawText(TTextElement*, const TRect&, int32_t, int32_t) override {}
  void DrawImage(TBitmap* bitmap, const TRect& clip, int32_t x, int32_t y) override {
    uint32_t color = 0;
    bitmap->GetPixels32(&color, 0, 1, 0, 0, 0);
    draws.push_back({color, clip, {x, y}});
  }
  void DrawImageTransformed(TBitmap*, const TRect&, const double*) override {}
  std::vector<Draw> draws;
};

class TabControl : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    InitFrameCaption();
    gNow = 1000;
    win::SetClockHook([] { return gNow; });
    oldFactory = GetTimerFactory();
    SetTimerFactory([] { return TRef<TCustomTimer>(MakeRef<ManualTimer>()); });
    styles = MakeRef<TControlStyles>();
    theme = new FakeTabTheme(styles.get());
    theme->AfterConstruction();
    auto* frame = new TextFrame();
    frame->AfterConstruction();
    root = new TTestRoot(frame);
    root->AfterConstruction();
    root->AdjustSize(400, 300);
  }
  void TearDown() override {
    if (root) root->Free();
    FreeDeferredControls();
    DoneMultiTimer();
    SetTimerFactory(oldFactory);
    win::SetClockHook(nullptr);
  }
  // A control of the width with tabs of the given caption lengths (tab width 10 + 10 x length).
  TThemedTabControl* Make(int32_t width, std::vector<int> lengths, uint8_t alignment = 0) {
    theme->Alignment = alignment;
    auto* control = new TThemedTabControl(root->CreateChildFrame(), theme);
    control->AfterConstruction();
    control->AdjustSize(width, 100);
    for (int n : lengths) control->AddPage()->GetCaptionControl()->SetText(std::u16string(size_t(n), u'x'));
    return control;
  }
  static std::vector<int32_t> Lefts(TThemedTabControl* c) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < c->GetPageCount(); ++i) {
      TPoint at;
      c->Page(i)->Button()->GetPosition(at);
      out.push_back(at.x);
    }
    return out;
  }
  static std::vector<int32_t> Widths(TThemedTabControl* c) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < c->GetPageCount(); ++i) out.push_back(c->Page(i)->Button()->GetWidth());
    return out;
  }
  static std::vector<int32_t> Edges(TThemedTabControl* c) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < c->GetPageCount(); ++i) out.push_back(c->Page(i)->Button()->EdgeCode());
    return out;
  }
  static std::vector<int32_t> Clips(TThemedTabControl* c) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < c->GetPageCount(); ++i)
      out.push_back(c->Page(i)->ScrolledOut() ? -1 : c->Page(i)->Button()->ClipFlags());
    return out;
  }
  TRef<TControlStyles> styles;
  FakeTabTheme* theme = nullptr;
  TTestRoot* root = nullptr;
  TTimerFactory oldFactory;
};

using V = std::vector<int32_t>;

}  // namespace

TEST_F(TabControl, RowLayoutFitsCentresAndOverflows) {
  // Exact fit: 200 = 50 + 70 + 80; no arrows, offset 0, contiguous from the left.
  TThemedTabControl* fit = Make(200, {4, 6, 7});
  EXPECT_EQ(Lefts(fit), (V{0, 50, 120}));
  EXPECT_EQ(Widths(fit), (V{50, 70, 80}));
  EXPECT_EQ(Clips(fit), (V{0, 0, 0}));
  EXPECT_FALSE(fit->ArrowsShown());
  EXPECT_EQ(fit->ScrollOffset(), 0);
  TPoint top;
  fit->Page(0)->Button()->GetPosition(top);
  EXPECT_EQ(top.y, 2);  // the row's bottom minus the tab height

  // Centred while the tabs fit.
  TThemedTabControl* centred = Make(200, {4, 4}, 1);
  EXPECT_EQ(Lefts(centred), (V{50, 100}));

  // Centred tabs that overflow start at the row's left; the alignment stays 1.
  TThemedTabControl* wide = Make(200, {9, 9, 9}, 1);
  EXPECT_EQ(Lefts(wide), (V{0, 100, 200}));
  EXPECT_EQ(wide->GetAlignment(), 1);
  EXPECT_TRUE(wide->ArrowsShown());
  EXPECT_EQ(Clips(wide), (V{0, TThemedTabButton::kCutRight, -1}));
  TPoint arrow;
  wide->Arrow(0)->GetPosition(arrow);
  EXPECT_EQ(arrow.x, 180);
  wide->Arrow(1)->GetPosition(arrow);
  EXPECT_EQ(arrow.x, 160);
  // A scrolled-out tab takes no mouse.
  EXPECT_EQ(wide->Page(2)->Button()->PointInside(5, 5), 0);
  EXPECT_EQ(wide->Page(0)->Button()->PointInside(5, 5), 1);
}

TEST_F(TabControl, SelectingScrollsTheTabIntoView) {
  // 250 px of tabs in a row of 160 (200 less the arrows).
  TThemedTabControl* c = Make(200, {0, 5, 5, 5, 5});
  EXPECT_EQ(Widths(c), (V{10, 60, 60, 60, 60}));
  struct Step {
    int32_t select, offset;
  } steps[] = {
      {4, 90},  // the last page ends flush with the row's right edge
      {2, 58},  // cut at the left: 12 px of the previous tab stay in sight (70 - 12)
      {1, 0},   // 12 px of page 0 would be wanted, but only 10 lie before it: never below 0
      {3, 42},  // cut at the right: 12 px of the next tab stay in sight (190 - 160 + 12)
      {0, 0},   // the first page scrolls to 0
  };
  for (const Step& s : steps) {
    c->SetActivePage(c->GetPage(s.select));
    EXPECT_EQ(c->ScrollOffset(), s.offset) << "page " << s.select;
    EXPECT_EQ(c->GetActivePage(), c->GetPage(s.select));
    EXPECT_TRUE(c->GetPage(s.select)->IsVisible());
  }
  c->SetActivePage(c->GetPage(4));
  TPoint at;
  c->Page(4)->Button()->GetPosition(at);
  EXPECT_EQ(at.x + 60, 160);
  EXPECT_FALSE(c->GetPage(0)->IsVisible());
  // The common page is no tab page.
  c->SetActivePage(c->GetCommonPage());
  EXPECT_EQ(c->GetActivePage(), c->GetPage(4));
}

TEST_F(TabControl, SqueezedRowIsContiguousAndEndsAtTheRowEdge) {
  TThemedTabControl* c = Make(200, {9, 9, 9});
  c->SetLayoutMode(1);
  // share 66.67: widths round(66.67) at x round(i x share), made contiguous; the last fitted.
  EXPECT_EQ(Lefts(c), (V{0, 67, 134}));
  EXPECT_EQ(Widths(c), (V{67, 67, 66}));
  EXPECT_FALSE(c->ArrowsShown());
  EXPECT_EQ(Clips(c), (V{0, 0, 0}));
  // A row wide enough lays out as mode 0.
  c->AdjustSize(400, 100);
  EXPECT_EQ(Widths(c), (V{100, 100, 100}));
  EXPECT_EQ(Lefts(c), (V{0, 100, 200}));
}

TEST_F(TabControl, EdgeCodesForOneTwoAndThreeTabs) {
  struct Case {
    int32_t width;
    std::vector<int> lengths;
    V codes;
  } cases[] = {
      {200, {4}, {3}},              // a lone tab: MapPositionCode
      {200, {4, 4}, {4, 2}},        // flush left, short of the right edge
      {200, {4, 6, 7}, {4, 1, 5}},  // exact fit: the last is flush right
      {200, {4, 4, 4}, {4, 1, 2}},
  };
  for (const Case& k : cases) EXPECT_EQ(Edges(Make(k.width, k.lengths)), k.codes);
  TThemedTabControl* c = Make(200, {4, 4, 4});
  c->Page(0)->SetTabVisible(false);
  EXPECT_EQ(Lefts(c)[1], 0);  // the hidden tab takes no place
  EXPECT_EQ(Edges(c)[1], 4);
  EXPECT_EQ(Edges(c)[2], 2);
}

TEST_F(TabControl, CtrlTabCyclesThroughVisibleTabs) {
  TThemedTabControl* c = Make(300, {2, 2, 2, 2});
  c->Page(2)->SetTabVisible(false);
  auto press = [&](uint8_t kind, uint8_t shift) {
    TRef<TTestKey> key = MakeRef<TTestKey>(kind, 9, shift);
    c->KeyEvent(key.get());
    return key->Handled != 0;
  };
  EXPECT_TRUE(press(TKeyboardData::kKeyDown, 8));  // nothing selected: the first visible tab
  EXPECT_EQ(c->Selected(), c->Page(0));
  const int expected[] = {1, 3, 0, 1};
  for (int index : expected) {
    press(TKeyboardData::kKeyDown, 8);
    EXPECT_EQ(c->Selected(), c->Page(index));
  }
  const int backwards[] = {0, 3, 1};
  for (int index : backwards) {
    press(TKeyboardData::kKeyDown, 10);
    EXPECT_EQ(c->Selected(), c->Page(index));
  }
  // Other records and shift states are no page switch.
  EXPECT_FALSE(press(TKeyboardData::kChar, 8));
  EXPECT_FALSE(press(TKeyboardData::kKeyDown, 12));
  EXPECT_FALSE(press(TKeyboardData::kKeyDown, 0));
  EXPECT_EQ(c->Selected(), c->Page(1));
}

TEST_F(TabControl, FocusFollowsWhenTheOldPageHeldIt) {
  TThemedTabControl* c = Make(300, {2, 2});
  c->SetActivePage(c->GetPage(0));
  c->GetPage(0)->Focus();
  c->SetActivePage(c->GetPage(1));
  EXPECT_TRUE(c->GetPage(1)->Focused());
  EXPECT_FALSE(c->GetPage(0)->Focused());
  root->Focus();
  root->SetActiveChild(nullptr);
  c->SetActivePage(c->GetPage(0));
  EXPECT_FALSE(c->GetPage(0)->Focused());
}

TEST_F(TabControl, SelectedTabIsPaintedLastOverItsNeighbours) {
  TThemedTabControl* c = Make(300, {4, 4, 4});
  c->SetActivePage(c->GetPage(1));
  DrawLog log;
  c->Paint(&log);
  ASSERT_EQ(log.draws.size(), 4u);
  EXPECT_EQ(log.draws[0].color, 0xFF808080u);
  EXPECT_EQ(log.draws[1].color, 0xFF00FF00u);
  EXPECT_EQ(log.draws[2].color, 0xFF00FF00u);
  EXPECT_EQ(log.draws[3].color, 0xFF0000FFu);
  EXPECT_EQ(log.draws[3].at.x, 48);  // (-2, -2) from the button at (50, 2)
  EXPECT_EQ(log.draws[3].at.y, 0);
  // Clipped to the row across and to its own picture down: 54 wide, 22 high.
  EXPECT_EQ(log.draws[3].clip.left, 48);
  EXPECT_EQ(log.draws[3].clip.right, 102);
  EXPECT_EQ(log.draws[3].clip.bottom, 22);
  // Pictures are cached until a state changes.
  const int drawn = theme->tabsDrawn;
  c->Paint(&log);
  EXPECT_EQ(theme->tabsDrawn, drawn);
  c->SetActivePage(c->GetPage(2));
  c->Paint(&log);
  EXPECT_EQ(theme->tabsDrawn, drawn + 2);
}

TEST_F(TabControl, ClickOnATabSelectsItsPage) {
  TThemedTabControl* c = Make(300, {4, 4});
  TRef<TFrameMouseData> mouse = MakeRef<TFrameMouseData>();
  mouse->Action = TFrameMouseData::kDown;
  mouse->Button = 1;
  mouse->LocalX = 5, mouse->LocalY = 5;
  c->Page(1)->Button()->MouseEvent(mouse.get());
  EXPECT_EQ(c->Selected(), c->Page(1));
}

TEST_F(TabControl, ArrowsStepOnClickAndRepeatWhileHeld) {
  TThemedTabControl* c = Make(200, {5, 5, 5, 5, 5});  // 300 px in 160
  TThemedTabArrow* right = c->Arrow(0);
  TRef<TFrameMouseData> mouse = MakeRef<TFrameMouseData>();
  mouse->Button = 1;
  mouse->LocalX = 5, mouse->LocalY = 5;
  auto send = [&](uint8_t action) {
    mouse->Action = action;
    right->MouseEvent(mouse.get());
  };
  auto tick = [&](uint64_t at) {
    gNow = at;
    root->RefreshNotifier()->Fire(2, 0);
  };
  send(TFrameMouseData::kDown);
  EXPECT_EQ(c->ScrollOffset(), 0);  // the press itself does not step
  tick(1100);
  EXPECT_EQ(c->ScrollOffset(), 0);
  tick(1120);
  EXPECT_EQ(c->ScrollOffset(), 32);  // tab 2 (120..180) into view with 12 px of tab 3
  tick(1200);
  EXPECT_EQ(c->ScrollOffset(), 32);
  tick(1240);
  EXPECT_EQ(c->ScrollOffset(), 92);
  send(TFrameMouseData::kUp);  // released over the arrow: one more step
  EXPECT_EQ(c->ScrollOffset(), 140);  // the last tab flush right
  tick(1500);
  EXPECT_EQ(c->ScrollOffset(), 140);
  EXPECT_FALSE(root->RefreshNotifier()->Find(2));
  // The left arrow walks back; released off the arrow it does not click.
  TThemedTabArrow* left = c->Arrow(1);
  mouse->Action = TFrameMouseData::kDown;
  left->MouseEvent(mouse.get());
  mouse->Action = TFrameMouseData::kUp;
  mouse->LocalX = -5;
  left->MouseEvent(mouse.get());
  EXPECT_EQ(c->ScrollOffset(), 140);
  mouse->LocalX = 5;
  mouse->Action = TFrameMouseData::kDown;
  left->MouseEvent(mouse.get());
  mouse->Action = TFrameMouseData::kUp;
  left->MouseEvent(mouse.get());
  EXPECT_EQ(c->ScrollOffset(), 108);  // tab 2 (120) cut at the left: 12 px of tab 1 stay
}

TEST_F(TabControl, AutoSizeFollowsContentButNeverBelowFifty) {
  TThemedTabControl* c = Make(300, {2});
  auto* page = c->GetPage(0);
  auto* child = new TTestControl(page->CreateChildFrame(), "content");
  child->AfterConstruction();
  child->AdjustSize(10, 10);
  c->SetAutoSize(3);
  EXPECT_EQ(c->GetWidth(), 50);
  EXPECT_EQ(c->GetHeight(), 50);
  child->AdjustSize(200, 120);  // page area is the control less 4 across and 26 down
  EXPECT_EQ(c->GetWidth(), 204);
  EXPECT_EQ(c->GetHeight(), 146);
  child->SetPosition(20, 0);
  EXPECT_EQ(c->GetWidth(), 204);  // the union is placed at (0, 0)
}

TEST_F(TabControl, AllocatorChainsToTheKeptOne) {
  static int kept = 0;
  kept = 0;
  const TAllocFrameTabControlHook previous = AllocFrameTabControl;
  AllocFrameTabControl = [](TFrameControl*, TControlStyles*) -> TFrameTabControl* {
    ++kept;
    return nullptr;
  };
  InitThemedTabControl();
  TFrameTabControl* made = AllocFrameTabControl(root, styles.get());
  ASSERT_NE(dynamic_cast<TThemedTabControl*>(made), nullptr);
  EXPECT_EQ(static_cast<TThemedTabControl*>(made)->Theme(), theme);
  auto bare = MakeRef<TControlStyles>();
  EXPECT_EQ(AllocFrameTabControl(root, bare.get()), nullptr);
  EXPECT_EQ(kept, 1);
  DoneThemedTabControl();
  AllocFrameTabControl(root, styles.get());
  EXPECT_EQ(kept, 2);
  AllocFrameTabControl = previous;
}

TEST_F(TabControl, VisualStylesTabsTakeTheirPartsByEdge) {
  VisualStylesApplication application;
  application.Start();
  VisualStylesProvider::Install();
  VisualStylesProvider::PartSizes["tab 1"] = win::SIZE{60, 21};
  {
    auto xpStyles = MakeRef<TControlStyles>();
    auto* xp = new TWinXPTabsTheme(xpStyles.get());
    xp->AfterConstruction();
    auto make = [&](int count) {
      auto* control = new TThemedTabControl(root->CreateChildFrame(), xp);
      control->AfterConstruction();
      control->AdjustSize(300, 100);
      for (int i = 0; i < count; ++i) control->AddPage()->GetCaptionControl()->SetText(u"xx");
      return control;
    };
    // A lone tab at alignment 0 is the left-edge tab; of several the first is flush with the
    // row (2 px in), the middle ones plain, the last short of the right edge plain too.
    EXPECT_EQ(Edges(make(1)), (V{4}));
    TThemedTabControl* three = make(3);
    EXPECT_EQ(Lefts(three), (V{2, 36, 70}));
    EXPECT_EQ(Edges(three), (V{4, 1, 2}));
    VisualStylesProvider::Log.clear();
    DrawLog log;
    three->Paint(&log);
    const std::vector<std::string> draws = {"draw tab 9 1 0,23,300,100", "draw tab 6 1 0,0,34,21",
                                            "draw tab 5 1 0,0,34,21", "draw tab 5 1 0,0,34,21"};
    std::vector<std::string> drawn;
    for (const std::string& call : VisualStylesProvider::Log)
      if (call.rfind("draw", 0) == 0) drawn.push_back(call);
    EXPECT_EQ(drawn, draws);
    // Switched off, the next layout is classic: no margin, the lone tab's code 3.
    VisualStylesProvider::Active = false;
    three->Relayout();
    EXPECT_EQ(Lefts(three), (V{0, 34, 68}));
    EXPECT_EQ(Edges(three), (V{4, 1, 2}));
    EXPECT_EQ(Edges(make(1)), (V{3}));
    // The controls go before their theme's style set.
    root->Free();
    root = nullptr;
    FreeDeferredControls();
  }
  VisualStylesProvider::Remove();
  application.Stop();
}
