#include "RoViz/Win32/winFrames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Win32/FastDIB.h"
#include "support/LogCapture.h"

namespace {

uint32_t PixelAt(TWinSurface* s, int32_t x, int32_t y) {
  const uint8_t* p = s->Row(y) + x * 3;
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

std::vector<TRect> Rects(const TRectList& list) {
  std::vector<TRect> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

bool SameRects(const std::vector<TRect>& a, const std::vector<TRect>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].left != b[i].left || a[i].top != b[i].top || a[i].right != b[i].right || a[i].bottom != b[i].bottom)
      return false;
  return true;
}

// A root frame with a root control of the given size and colour.
struct Tree {
  explicit Tree(int32_t w, int32_t h, TFrameColor color = 0xFF808080) {
    frame = new TRootFrame();
    frame->AfterConstruction();
    frame->OnGetAbsolutePos = [](TPoint& p) { p = TPoint{0, 0}; };
    frame->Resize(w, h);
    root = new TTestRoot(frame);
    root->AfterConstruction();
    root->Color = color;
    root->AdjustSize(w, h);
  }
  ~Tree() {
    root->Free();  // frees the root frame with it
    FreeDeferredControls();
  }
  TWinSurface* Surface() { return frame->OwnSurface(); }
  // What the surface should show: each pixel has the colour of the topmost visible control.
  uint32_t Expected(int32_t x, int32_t y) {
    uint32_t colour = 0;
    Visit(root, 0, 0, x, y, colour);
    return colour & 0xFFFFFF;
  }
  void Visit(TFrameControl* c, int32_t ox, int32_t oy, int32_t x, int32_t y, uint32_t& colour) {
    if (!c->IsVisible()) return;
    TPoint p;
    c->GetPosition(p);
    if (c != root) ox += p.x, oy += p.y;
    if (x >= ox && y >= oy && x < ox + c->GetWidth() && y < oy + c->GetHeight()) {
      TFrameColor own = 0;
      if (auto* t = dynamic_cast<TTestControl*>(c)) own = t->Color;
      if (auto* r = dynamic_cast<TTestRoot*>(c)) own = r->Color;
      if (own >> 24) colour = own;
    }
    for (TFrameControl* child = c->FirstChild(); child; child = c->NextChild(child)) Visit(child, ox, oy, x, y, colour);
  }
  int Mismatches() {
    int bad = 0;
    for (int32_t y = 0; y < Surface()->Height(); ++y)
      for (int32_t x = 0; x < Surface()->Width(); ++x) bad += PixelAt(Surface(), x, y) != Expected(x, y);
    return bad;
  }
  TRootFrame* frame;
  TTestRoot* root;
};

TEST(WinSurfaceTest, MarkingTwentyByTwentyCopiesThreeCellRows) {
  auto s = MakeRef<TWinSurface>();
  s->Resize(40, 30, false);
  EXPECT_TRUE(s->MarkDirty(TRect{0, 0, 20, 20}));
  EXPECT_FALSE(s->MarkDirty(TRect{50, 50, 60, 60}));
  std::vector<TRect> runs;
  s->VisitRuns(1, TRect{0, 0, 40, 30}, TRect{0, 0, 40, 30}, [&](const TRect& r) { runs.push_back(r); });
  EXPECT_TRUE(SameRects(runs, {{0, 0, 24, 8}, {0, 8, 24, 16}, {0, 16, 24, 24}}));
  // Through a root frame's update: the same rectangles to copy, no cell left dirty.
  Tree tree(40, 30);
  tree.frame->UpdateSurface();
  tree.Surface()->MarkDirty(TRect{0, 0, 20, 20});
  tree.Surface()->SetChanged(true);
  ASSERT_TRUE(tree.frame->UpdateSurface());
  EXPECT_TRUE(SameRects(Rects(tree.Surface()->CopyRects), {{0, 0, 24, 8}, {0, 8, 24, 16}, {0, 16, 24, 24}}));
  EXPECT_FALSE(tree.Surface()->AnyDirty());
  EXPECT_EQ(win::RegionRectCount(tree.frame->UpdateRegion()), 3);
  // Cells at the edge are cut at the surface's right and bottom.
  tree.Surface()->MarkDirty(TRect{35, 25, 40, 30});
  tree.Surface()->SetChanged(true);
  tree.frame->UpdateSurface();
  EXPECT_TRUE(SameRects(Rects(tree.Surface()->CopyRects), {{32, 24, 40, 30}}));
}

TEST(WinSurfaceTest, FillRectAlphaTable) {
  struct Case {
    uint32_t colour;
    uint32_t before;
    uint32_t after;
    int painted;
  };
  const Case cases[] = {
      {0x00000000, 0xFFFFFF, 0xFFFFFF, 0},  // alpha 0: no pixel, no painted area
      {0x80000000, 0xFFFFFF, 0x7F7F7F, 1},  // 255 + floor(-255 x 128 / 256) = 127
      {0x80FFFFFF, 0x000000, 0x7F7F7F, 1},  // 0 + floor(255 x 128 / 256) = 127
      {0xFF102030, 0xFFFFFF, 0x102030, 1},
  };
  for (const auto& c : cases) {
    auto s = MakeRef<TWinSurface>();
    s->Resize(16, 16, false);
    s->MarkDirty(TRect{0, 0, 16, 16});
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        uint8_t* p = s->Row(y) + x * 3;
        p[0] = static_cast<uint8_t>(c.before), p[1] = static_cast<uint8_t>(c.before >> 8),
        p[2] = static_cast<uint8_t>(c.before >> 16);
      }
    TRectList painted;
    s->Painted = &painted;
    s->FillRect(TRect{2, 2, 6, 6}, c.colour);
    s->Painted = nullptr;
    EXPECT_EQ(PixelAt(s.get(), 3, 3), c.after) << std::hex << c.colour;
    EXPECT_EQ(PixelAt(s.get(), 7, 7), c.before);
    EXPECT_EQ(painted.Count(), c.painted);
  }
}

TEST(WinSurfaceTest, ResizeKeepsTheDibUnlessItIsFarTooLarge) {
  auto s = MakeRef<TWinSurface>();
  s->Resize(300, 200, false);
  TFastDIB* dib = s->Dib();
  s->Resize(250, 150, true);
  EXPECT_EQ(s->Dib(), dib);
  EXPECT_EQ(s->Width(), 250);
  s->Resize(199, 150, true);
  EXPECT_NE(s->Dib(), dib);
  EXPECT_EQ(s->Dib()->Width, 199);
  s->Resize(0, -5, true);
  EXPECT_EQ(s->Width(), 1);
  EXPECT_EQ(s->Height(), 1);
}

TEST(WinSurfaceTest, PaintWalkMovesHidesAndExtraPaint) {
  Tree tree(64, 48);
  TTestControl* a = tree.root->AddChild("a", 4, 4, 20, 12);
  a->Color = 0xFFFF0000;
  TTestControl* b = tree.root->AddChild("b", 30, 10, 16, 16);
  b->Color = 0xFF00FF00;
  TTestControl* inner = b->AddChild("inner", 2, 2, 5, 5);
  inner->Color = 0xFF0000FF;
  ASSERT_TRUE(tree.frame->UpdateSurface());
  EXPECT_EQ(tree.Mismatches(), 0);
  // Nothing changed: no update.
  EXPECT_FALSE(tree.frame->UpdateSurface());

  // A moved frame repaints where it was and where it is, its child going along.
  b->SetPosition(10, 20);
  ASSERT_TRUE(tree.frame->UpdateSurface());
  EXPECT_EQ(tree.Mismatches(), 0);

  // A hidden subtree is not painted; what was under it shows again.
  b->GetFrame()->SetVisible(false);
  ASSERT_TRUE(tree.frame->UpdateSurface());
  EXPECT_EQ(tree.Mismatches(), 0);
  EXPECT_EQ(PixelAt(tree.Surface(), 13, 23), 0x808080u);
  b->GetFrame()->SetVisible(true);
  ASSERT_TRUE(tree.frame->UpdateSurface());
  EXPECT_EQ(tree.Mismatches(), 0);

  // A frame's region is what it drew at its last paint: after shrinking, the smaller fill.
  auto* frame = static_cast<TWinFrame*>(a->GetFrame());
  EXPECT_TRUE(SameRects(Rects(frame->Region()), {{4, 4, 24, 16}}));
  a->AdjustSize(10, 6);
  ASSERT_TRUE(tree.frame->UpdateSurface());
  EXPECT_EQ(tree.Mismatches(), 0);
  EXPECT_TRUE(SameRects(Rects(frame->Region()), {{4, 4, 14, 10}}));
}

// A control that fills a rectangle larger than itself.
class Overdraw : public TFrameControl {
 public:
  explicit Overdraw(TDrawFrame* frame) : TFrameControl(frame) {}
  void Paint(TDrawSurface* surface) override { surface->FillRect(TRect{-2, 0, width_ + 6, height_}, 0xFFABCDEF); }
};

TEST(WinSurfaceTest, DrawingBeyondTheExpectedRectangleIsLoggedAndRecorded) {
  Tree tree(64, 48);
  auto* control = new Overdraw(tree.root->CreateChildFrame());
  control->AfterConstruction();
  control->SetPosition(8, 8);
  control->AdjustSize(8, 8);
  LogCapture log;
  tree.Surface()->MarkDirty(TRect{0, 0, 64, 48});
  ASSERT_TRUE(tree.frame->UpdateSurface());
  EXPECT_TRUE(log.Contains(u"EXTRA_PAINT FillRect"));
  EXPECT_TRUE(log.Contains(u"  MaxRect: (8, 8, 16, 16)"));
  EXPECT_TRUE(log.Contains(u"  ObjRect: (6, 8, 22, 16)"));
  auto* frame = static_cast<TWinFrame*>(control->GetFrame());
  EXPECT_TRUE(SameRects(Rects(frame->Region()), {{6, 8, 22, 16}}));
  EXPECT_EQ(PixelAt(tree.Surface(), 20, 10), 0xABCDEFu);  // drawn anyway, inside dirty cells
  EXPECT_EQ(PixelAt(tree.Surface(), 23, 10), 0x808080u);
}

TEST(WinSurfaceTest, WheelNotchesCaptureAndLeave) {
  Tree tree(64, 48);
  TTestControl* a = tree.root->AddChild("a", 0, 0, 20, 20);
  TTestControl* b = tree.root->AddChild("b", 30, 0, 20, 20);
  struct Log : TFrameEventHandler {
    std::vector<std::string> lines;
    std::string name;
    void HandleEvent(TRefObject*, int32_t tag, intptr_t parameter) override {
      if (tag == 12) {
        lines.push_back(name + " leave");
        return;
      }
      auto* m = reinterpret_cast<TFrameMouseData*>(parameter);
      lines.push_back(name + " " + std::to_string(m->Action) + " " + std::to_string(m->Button) + " " +
                      std::to_string(m->WheelSteps) + " @" + std::to_string(m->LocalX));
    }
  };
  auto log = MakeRef<Log>();
  a->GetEvents()->AddIds({11, 12}, log.get());
  log->name = "a";
  auto logB = MakeRef<Log>();
  logB->name = "b";
  b->GetEvents()->AddIds({11, 12}, logB.get());
  auto at = [](int32_t x, int32_t y) { return static_cast<win::LPARAM>((y << 16) | (x & 0xFFFF)); };
  // Wheel 60 + 60: one notch, on the second message.
  tree.frame->HandleMouseMessage(win::WM_MOUSEWHEEL, 60 << 16, nullptr, TPoint{0, 0}, at(5, 5));
  EXPECT_TRUE(log->lines.empty());
  tree.frame->HandleMouseMessage(win::WM_MOUSEWHEEL, 60 << 16, nullptr, TPoint{0, 0}, at(5, 5));
  EXPECT_EQ(log->lines, (std::vector<std::string>{"a 4 0 1 @5"}));
  log->lines.clear();
  // Press on a, move onto b: the capture keeps the records at a; the other button's up keeps it.
  tree.frame->HandleMouseMessage(win::WM_LBUTTONDOWN, win::MK_LBUTTON, nullptr, TPoint{0, 0}, at(5, 5));
  EXPECT_EQ(tree.frame->Mouse()->Captured, 1);
  tree.frame->HandleMouseMessage(win::WM_RBUTTONUP, win::MK_LBUTTON, nullptr, TPoint{0, 0}, at(35, 5));
  EXPECT_EQ(tree.frame->Mouse()->Captured, 1);
  tree.frame->HandleMouseMessage(win::WM_LBUTTONUP, 0, nullptr, TPoint{0, 0}, at(35, 5));
  EXPECT_EQ(tree.frame->Mouse()->Captured, 0);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"a 1 1 0 @5", "a 2 4 0 @35", "a 2 1 0 @35"}));
  EXPECT_TRUE(logB->lines.empty());
  // Moving from a to b: a gets MouseLeave.
  log->lines.clear();
  tree.frame->HandleMouseMessage(win::WM_MOUSEMOVE, 0, nullptr, TPoint{0, 0}, at(6, 5));
  tree.frame->HandleMouseMessage(win::WM_MOUSEMOVE, 0, nullptr, TPoint{0, 0}, at(36, 5));
  EXPECT_EQ(log->lines, (std::vector<std::string>{"a 0 0 0 @6", "a leave"}));
  EXPECT_EQ(logB->lines, (std::vector<std::string>{"b 0 0 0 @6"}));
  // A double click comes as a press and a double click.
  logB->lines.clear();
  tree.frame->HandleMouseMessage(win::WM_LBUTTONDBLCLK, 0, nullptr, TPoint{0, 0}, at(36, 5));
  EXPECT_EQ(logB->lines, (std::vector<std::string>{"b 1 1 0 @6", "b 3 1 0 @6"}));
}

}  // namespace

#include "RoViz/Win32/SysExceptions.h"
#include "platform/gdi/dib.h"

namespace {

bool Asserts(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return std::string(e.what()).find("Assertion failure") != std::string::npos;
  }
  return false;
}

TEST(WinContextWrapperTest, AttachNestsAndRestoresTheFont) {
  auto wrapper = MakeRef<TWinContextWrapper>();
  EXPECT_EQ(wrapper->FontInfo().Name, u"Tahoma");
  EXPECT_EQ(wrapper->FontInfo().Size, 10);
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HDC other = win::CreateCompatibleDC(nullptr);
  win::LOGFONTW description{};
  description.lfHeight = -12;
  win::HFONT before = win::CreateFontIndirectW(&description);
  win::SelectObject(dc, before);

  wrapper->Attach(dc);
  wrapper->Attach(dc);
  EXPECT_EQ(wrapper->AttachCount(), 2);
  EXPECT_TRUE(Asserts([&] { wrapper->Attach(other); }));
  win::TEXTMETRICW metrics{};
  wrapper->GetTextMetrics(metrics);
  EXPECT_GT(metrics.tmHeight, 0);
  // The colours are the wrapper's: setting a colour answers the one it applied.
  TFrameFontInfo font = wrapper->FontInfo();
  font.Color = 0xFF102030u;
  wrapper->SetFont(font);
  EXPECT_EQ(win::SetTextColor(dc, 0), win::COLORREF{0x302010});
  // A colour change keeps the font; a size change makes a new one, selected at once.
  const win::HFONT kept = wrapper->Font();
  font.Color = 0xFF405060u;
  wrapper->SetFont(font);
  EXPECT_EQ(wrapper->Font(), kept);
  font.Size = 14;
  wrapper->SetFont(font);
  EXPECT_NE(wrapper->Font(), nullptr);
  EXPECT_EQ(win::SelectObject(dc, wrapper->Font()), wrapper->Font());

  wrapper->Detach();
  EXPECT_EQ(wrapper->DC(), dc);
  wrapper->Detach();
  EXPECT_EQ(wrapper->DC(), nullptr);
  EXPECT_EQ(win::SelectObject(dc, before), before);  // the previous font is back
  EXPECT_TRUE(Asserts([&] { wrapper->Detach(); }));
  EXPECT_TRUE(Asserts([&] { wrapper->GetTextMetrics(metrics); }));
  win::DeleteDC(dc);
  win::DeleteDC(other);
  win::DeleteObject(before);
}

TEST(WinContextWrapperTest, SurfaceLendsOneScreenContextWithAUseCount) {
  auto surface = MakeRef<TWinSurface>();
  win::HDC first = surface->AcquireMeasureDC();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(surface->AcquireMeasureDC(), first);
  EXPECT_EQ(surface->ScreenDCUses(), 2);
  surface->ReleaseMeasureDC(reinterpret_cast<win::HDC>(uintptr_t{0x77}));  // not the screen's: ignored
  EXPECT_EQ(surface->ScreenDCUses(), 2);
  surface->ReleaseMeasureDC(first);
  surface->ReleaseMeasureDC(first);
  EXPECT_EQ(surface->ScreenDCUses(), 0);
  surface->ReleaseMeasureDC(first);  // at 0: ignored
  EXPECT_EQ(surface->ScreenDCUses(), 0);
  // With a context attached to the wrapper, that one is lent and nothing is counted.
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  surface->Context()->Attach(dc);
  EXPECT_EQ(surface->AcquireMeasureDC(), dc);
  surface->ReleaseMeasureDC(dc);
  EXPECT_EQ(surface->ScreenDCUses(), 0);
  surface->Context()->Detach();
  win::DeleteDC(dc);
}

TEST(WinContextWrapperTest, FontMetricsGoThroughTheWrapperOnItsContextOrTheSharedScreenContext) {
  Tree tree(40, 40);
  TWinSurface* surface = tree.Surface();
  const TFrameFontInfo small{u"DejaVu Sans", 10, 0, 0xFF000000u, 0xFFFFFFFFu};
  TFrameFontInfo large = small;
  large.Size = 20;
  // Without an attached context the screen context is attached for the call and given back.
  TTextFontMetrics a, b;
  tree.frame->GetFontMetrics(small, a);
  tree.frame->GetFontMetrics(large, b);
  EXPECT_GT(a.Height, 0);
  EXPECT_GT(b.Height, a.Height);
  EXPECT_EQ(a.Height, a.Ascent + a.Descent);
  EXPECT_EQ(surface->ScreenDCUses(), 0);
  EXPECT_EQ(surface->Context()->AttachCount(), 0);
  // A measuring request held open keeps sharing the same screen context across the call.
  win::HDC held = surface->AcquireMeasureDC();
  tree.frame->GetFontMetrics(small, b);
  EXPECT_EQ(surface->ScreenDCUses(), 1);
  surface->ReleaseMeasureDC(held);
  EXPECT_EQ(surface->ScreenDCUses(), 0);
  // With a context attached, the call nests on it and leaves it attached; the metrics agree.
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  surface->Context()->Attach(dc);
  TTextFontMetrics c;
  tree.frame->GetFontMetrics(small, c);
  EXPECT_EQ(c.Height, a.Height);
  EXPECT_EQ(c.Ascent, a.Ascent);
  EXPECT_EQ(surface->Context()->DC(), dc);
  EXPECT_EQ(surface->Context()->AttachCount(), 1);
  EXPECT_EQ(surface->ScreenDCUses(), 0);
  surface->Context()->Detach();
  win::DeleteDC(dc);
}

TEST(WinContextWrapperTest, TextElementsMeasureThroughTheSurface) {
  Tree tree(40, 40);
  TRef<TTextElement> element = tree.frame->CreateTextElement(TFrameFontInfo{u"Sans", 12, 0, 0xFF000000u, 0}, u"Hello");
  ASSERT_TRUE(element);
  EXPECT_GT(element->GetWidth(), 0);
  EXPECT_EQ(tree.frame->OwnSurface()->ScreenDCUses(), 0);  // every borrowed context went back
}

// Frame cursor identifiers: small ones name the shared system cursors, from 1000 up the cursors
// made from bitmaps or loaded by name.
TEST(FrameCursorsTest, IdentifiersResolveToTheirCursors) {
  const TLoadCursorHook loadHook = LoadCursorHook;
  const TCursorFromBitmapHook bitmapHook = CursorFromBitmapHook;
  InitMouseCursors();
  const struct {
    int32_t id;
    uintptr_t shape;
  } system[] = {{0, win::IDC_ARROW},     {1, win::IDC_SIZEWE},   {2, win::IDC_SIZENS},   {3, win::IDC_IBEAM},
                {4, win::IDC_HAND},      {5, win::IDC_CROSS},    {6, win::IDC_SIZENESW}, {7, win::IDC_SIZENWSE},
                {8, win::IDC_SIZEALL},   {9, win::IDC_ARROW},    {-2, win::IDC_ARROW},   {999, win::IDC_ARROW}};
  for (const auto& c : system) EXPECT_EQ(win::CursorShape(ResolveFrameCursor(c.id)), c.shape) << c.id;
  EXPECT_EQ(ResolveFrameCursor(-1), nullptr) << "none";

  // Pictures of 3 rows and more: each row lands in its own place (32 bits keep their alpha,
  // 24 bits are opaque).
  const int32_t w = 3, h = 4;
  auto picture = [&](int32_t bits) {
    TRef<TDibBitmap> bitmap = CreateDibBitmap(w, h, bits);
    TFastDIB* dib = bitmap->DIB();
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = dib->Scanlines[static_cast<size_t>(dib->Height > 0 ? dib->AbsHeight - 1 - y : y)];
      for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = row + x * (bits / 8);
        p[0] = static_cast<uint8_t>(10 * y + x), p[1] = static_cast<uint8_t>(100 + y), p[2] = static_cast<uint8_t>(200 + x);
        if (bits == 32) p[3] = static_cast<uint8_t>(x == 0 ? 0 : 255);
      }
    }
    return bitmap;
  };
  const int32_t first = CursorFromBitmapHook(picture(32).get(), TPoint{1, 2});
  const int32_t second = CursorFromBitmapHook(picture(24).get(), TPoint{2, 3});
  ASSERT_GE(first, 1000);
  EXPECT_EQ(second, first + 1);
  for (int32_t id : {first, second}) {
    SCOPED_TRACE(id);
    win::CursorImage image;
    ASSERT_TRUE(win::CursorImageOf(ResolveFrameCursor(id), image));
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_EQ(image.hotX, id == first ? 1 : 2);
    EXPECT_EQ(image.hotY, id == first ? 2 : 3);
    ASSERT_EQ(image.pixels.size(), size_t(w * h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t alpha = id == first && x == 0 ? 0u : 255u;
        EXPECT_EQ(image.pixels[size_t(y * w + x)],
                  alpha << 24 | uint32_t(200 + x) << 16 | uint32_t(100 + y) << 8 | uint32_t(10 * y + x))
            << x << ", " << y;
      }
  }
  EXPECT_EQ(CursorFromBitmapHook(nullptr, TPoint{0, 0}), 0);

  // 16-bit pixels (5-6-5) are converted: an opaque cursor in their colours, to within the 5- and
  // 6-bit steps.
  int32_t sixteen = 0;
  {
    struct DibFactory {
      DibFactory() { InitFastDIB(); }
      ~DibFactory() { DoneFastDIB(); }
    } factory;
    TRef<TDibBitmap> bitmap = CreateDibBitmap(2, 1, 16);
    const uint16_t words[2] = {0xF800, 0x07E0 | 0x001F};  // red; green and blue
    std::memcpy(bitmap->DIB()->Scanlines[0], words, sizeof words);
    sixteen = CursorFromBitmapHook(bitmap.get(), TPoint{0, 0});
  }
  ASSERT_EQ(sixteen, second + 1);
  {
    win::CursorImage image;
    ASSERT_TRUE(win::CursorImageOf(ResolveFrameCursor(sixteen), image));
    ASSERT_EQ(image.pixels.size(), 2u);
    const uint32_t want[2] = {0xFFFF0000, 0xFF00FFFF};
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(double((image.pixels[size_t(x)] >> (8 * c)) & 255), double((want[x] >> (8 * c)) & 255), 8.3)
            << x << " " << c;
  }

  // A name loads once; an unknown one gives no cursor.
  win::RegisterNamedCursor(u"FrameCursorsTestHand", win::IDC_HAND);
  const int32_t named = LoadCursorHook(u"FrameCursorsTestHand");
  EXPECT_EQ(named, sixteen + 1);
  EXPECT_EQ(LoadCursorHook(u"FrameCursorsTestHand"), named);
  EXPECT_EQ(win::CursorShape(ResolveFrameCursor(named)), win::IDC_HAND);
  EXPECT_EQ(LoadCursorHook(u"FrameCursorsTestNoSuchCursor"), 0);
  EXPECT_EQ(ResolveFrameCursor(named + 1), nullptr);

  // The root frame sets what an identifier names; one that names nothing is refused.
  Tree tree(10, 10);
  const win::HCURSOR before = win::GetCursor();
  EXPECT_TRUE(tree.frame->SetFrameCursor(4));
  EXPECT_EQ(win::CursorShape(win::GetCursor()), win::IDC_HAND);
  EXPECT_TRUE(tree.frame->SetFrameCursor(first));
  EXPECT_EQ(win::GetCursor(), ResolveFrameCursor(first));
  EXPECT_FALSE(tree.frame->SetFrameCursor(named + 1));
  EXPECT_EQ(win::GetCursor(), ResolveFrameCursor(first)) << "a refused identifier leaves the cursor";
  win::SetCursor(before);

  DoneMouseCursors();
  EXPECT_EQ(ResolveFrameCursor(first), nullptr);
  LoadCursorHook = loadHook;
  CursorFromBitmapHook = bitmapHook;
}

}  // namespace
