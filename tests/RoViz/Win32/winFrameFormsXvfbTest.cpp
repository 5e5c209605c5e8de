// A frame form on a real X server: the test starts its own Xvfb (never the desktop of whoever
// runs it) and runs the form in a child process that names that server itself. Never skipped:
// without Xvfb or GL on it the test fails.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Application2/winForms.h"
#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Composite/VisualStylesProvider.h"
#include "RoViz/Composite/oxThemedScrollBar.h"
#include "RoViz/Composite/oxThemedTabControl.h"
#include "RoViz/Composite/oxThemedButton.h"
#include "RoViz/Composite/oxThemedCheckBox.h"
#include "RoViz/Composite/oxThemedProgressBar.h"
#include "RoViz/Composite/oxThemedProgressBarStdTheme.h"
#include "RoViz/Composite/oxThemedSpeedButton.h"
#include "RoViz/Composite/oxWinButtonTheme.h"
#include "RoViz/Composite/oxWinCheckBoxTheme.h"
#include "RoViz/Composite/oxWinProgressBarTheme.h"
#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Composite/oxFramePanels.h"
#include "RoViz/Composite/oxStdFrameControls.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/winCursors.h"
#include "RoViz/Win32/winFontUtils.h"
#include "RoViz/Win32/winFrameForms.h"
#include "RoViz/Win32/winInput.h"
#include "platform/gdi/font.h"
#include "platform/user/monitors.h"
#include "platform/user/presenter.h"
#include "platform/user/sdl_backend.h"
#include "platform/user/sysparams.h"
#include "support/XvfbChildTest.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Expose  // an event number there, a presenter's operation here

namespace {

// Checks that frame forms look right on an X server by comparing pixels read back from the screen.
// Each DISABLED_ child test reads a display name from an environment variable and points DISPLAY
// and SDL's x11 driver at it. It then installs an SDL window backend, runs the fixed Init
// sequence, builds a form and drives it with SDL events, posted messages or direct mouse calls. A
// settle loop pumps messages, exposes the presenter, syncs X and grabs the window's screen
// rectangle with XGetImage until it matches the expectation. The three enabled tests at the end
// only pass a child's name to ExpectChildPassesOnXvfb, and every CHILD_CHECK within one child test
// has its own number. kFace is the colour Expected reports wherever no fill covers a point.
constexpr uint32_t kFace = 0xD4D0C8;

// One solid block of the expected picture: a client rectangle with right and bottom exclusive, and
// a colour as 0xRRGGBB with no alpha byte.
struct Fill {
  TRect rect;
  uint32_t colour;
};

// The colour the form should show at a client point.
uint32_t Expected(const std::vector<Fill>& fills, int32_t x, int32_t y) {
  // The fills are scanned in order and a later one overwrites an earlier one, so an overlay such
  // as a scroll thumb must come after its track. Example: (40, 40) lies in {10,10,70,60} and gives
  // 0xC02020, while (0, 0) lies in no fill and gives kFace.
  uint32_t colour = kFace;
  for (const Fill& f : fills)
    if (x >= f.rect.left && y >= f.rect.top && x < f.rect.right && y < f.rect.bottom) colour = f.colour;
  return colour;
}

// Pixels of the screen rectangle that differ from the fills.
int Mismatches(Display* display, const win::RECT& onScreen, const std::vector<Fill>& fills) {
  // The rectangle is in screen coordinates and is read from the root window, so whatever is on top
  // there is what gets compared. Screen pixel (left+x, top+y) is checked against Expected(x, y),
  // which treats the window rectangle's top-left corner as client (0, 0).
  const int w = onScreen.right - onScreen.left, h = onScreen.bottom - onScreen.top;
  XImage* image = XGetImage(display, DefaultRootWindow(display), onScreen.left, onScreen.top, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  // -1 means "not readable yet"; callers treat any nonzero result as a failure and retry.
  if (!image) return -1;
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bad += (XGetPixel(image, x, y) & 0xFFFFFF) != Expected(fills, x, y);
  XDestroyImage(image);
  return bad;
}

// Pixels of the screen rectangle that differ from the reference (a top-down 24-bit DIB).
int MismatchesWith(Display* display, const win::RECT& onScreen, TFastDIB* reference) {
  const int w = onScreen.right - onScreen.left, h = onScreen.bottom - onScreen.top;
  // The reference must be exactly the window's size; otherwise -1 is returned, which also covers a
  // window that has not reached its final bounds yet.
  if (w != reference->Width || h != reference->AbsHeight) return -1;
  XImage* image = XGetImage(display, DefaultRootWindow(display), onScreen.left, onScreen.top, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return -1;
  int bad = 0;
  for (int y = 0; y < h; ++y) {
    // Scanlines[0] is the top row because the reference is created with a negative height.
    const uint8_t* row = reference->Scanlines[static_cast<size_t>(y)];
    for (int x = 0; x < w; ++x) {
      // DIB bytes are stored blue, green, red, and this rebuilds them as 0xRRGGBB. For example,
      // bytes 0x20, 0x20, 0xC0 give 0xC02020.
      const uint32_t want = uint32_t{row[3 * x + 2]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
      bad += (XGetPixel(image, x, y) & 0xFFFFFF) != want;
    }
  }
  XDestroyImage(image);
  return bad;
}

// Pixels of the screen rectangle that differ from the top-left part of a surface at least as
// large (a top-down 24-bit DIB).
int MismatchesWithin(Display* display, const win::RECT& onScreen, TFastDIB* surface) {
  const int w = onScreen.right - onScreen.left, h = onScreen.bottom - onScreen.top;
  // Unlike MismatchesWith, the surface may be larger than the window and only its top-left w×h
  // part is compared. An empty window, or one larger than the surface, gives -1.
  if (w < 1 || h < 1 || w > surface->Width || h > surface->AbsHeight) return -1;
  XImage* image = XGetImage(display, DefaultRootWindow(display), onScreen.left, onScreen.top, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return -1;
  int bad = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = surface->Scanlines[static_cast<size_t>(y)];
    for (int x = 0; x < w; ++x) {
      const uint32_t want = uint32_t{row[3 * x + 2]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
      bad += (XGetPixel(image, x, y) & 0xFFFFFF) != want;
    }
  }
  XDestroyImage(image);
  return bad;
}

// Recolours its control when clicked.
class Recolour : public TFrameEventHandler {
 public:
  // The control pointer is only borrowed, so the control must outlive this handler.
  explicit Recolour(TTestControl* control) : control_(control) {}
  void HandleEvent(TRefObject*, int32_t, intptr_t parameter) override {
    // The event parameter is taken as a pointer to mouse data; the handler is registered under
    // event id 11, so that id has to deliver TFrameMouseData.
    auto* mouse = reinterpret_cast<TFrameMouseData*>(parameter);
    // Only the press acts, so a full click (down then up) recolours exactly once.
    if (mouse->Action != TFrameMouseData::kDown) return;
    // The colour is ARGB with opaque alpha; the screen should then show 0xE0A000, which is the
    // value the test puts into fills[1].
    control_->Color = 0xFFE0A000;
    control_->InvalidateAll();
  }

 private:
  TTestControl* control_;
};

// The DISABLED_ prefix keeps gtest from running this test on its own; it runs only through the
// enabled test at the end of the file, which names it.
TEST(FrameFormXvfbTest, DISABLED_Child) {
  const char* name = std::getenv(playertest::kXvfbDisplayVariable);
  CHILD_CHECK(name != nullptr, 2);
  // These variables are set before the backend is created so that SDL opens the named server
  // rather than any inherited display.
  setenv("DISPLAY", name, 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  std::string error;
  auto backend = win::SdlWindowBackend::Create(&error);
  CHILD_CHECK(backend != nullptr, 3);
  // The backend has to be in place before the Init chain. All three child tests share this
  // sequence, and the later ones insert extra Init calls between InitControlThemes and
  // InitWinControlStyles.
  win::ResetWindowLayer();
  win::SetWindowBackend(backend);
  win::UseSdlDisplayMonitors();
  InitGlobalWndAPI();
  InitHookManager();
  InitAppEventList();
  InitWinApplication();
  InitInputDecoding();
  InitCursors();
  InitWinForms();
  // CreateApplication's reference is detached and rewrapped as TOxApplication, which assumes the
  // object really has that type.
  auto app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
  app->Initialize();
  InitFrameControls();
  InitFrameForms();
  InitMouseCursors();
  InitWinFrames();
  InitControlThemes();
  InitWinControlStyles();
  InitWinFrameForms();
  InitWinFrameDrawDevice();

  TRef<TFrameForm> frameForm = CreateFrameForm(FormStyle(0));
  TWinForm* form = static_cast<TWinFrameForm*>(frameForm.get())->WinForm();
  // The form is 200×150 at screen (40, 30), and the fills below use its client coordinates.
  form->SetBoundsRect(TRect{40, 30, 240, 180});
  // The three blocks do not overlap; every other client pixel should show kFace.
  std::vector<Fill> fills = {{{10, 10, 70, 60}, 0xC02020}, {{90, 20, 180, 80}, 0x20C020}, {{30, 90, 150, 140}, 0x2020C0}};
  std::vector<TTestControl*> controls;
  for (const Fill& f : fills) {
    // Each control gets a new child frame of the root and must have AfterConstruction called
    // before it is used.
    auto* c = new TTestControl(form->RootControl()->CreateChildFrame(), "fill");
    c->AfterConstruction();
    c->SetPosition(f.rect.left, f.rect.top);
    c->AdjustSize(f.rect.right - f.rect.left, f.rect.bottom - f.rect.top);
    // Color is ARGB, so opaque alpha is added on top of the fill's RGB.
    c->Color = 0xFF000000u | f.colour;
    controls.push_back(c);
  }
  auto recolour = MakeRef<Recolour>(controls[1]);
  // The handler is attached to the middle control only, so a click elsewhere changes nothing.
  controls[1]->GetEvents()->Add(11, recolour.get());
  frameForm->SetVisible(true);
  win::HWND window = form->Handle();

  Display* display = XOpenDisplay(name);
  CHILD_CHECK(display != nullptr, 4);
  // This makes up to 100 rounds of the following: drain the message queue, ask the presenter to
  // redraw, XSync so the server has processed the requests, re-read the window rectangle and count
  // mismatches. It sleeps 20 ms between failing rounds and returns the last count, with 0 meaning
  // a match.
  auto settle = [&](const std::vector<Fill>& expected) {
    int bad = -1;
    for (int i = 0; i < 100 && bad != 0; ++i) {
      win::MSG msg;
      while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        win::TranslateMessage(&msg);
        win::DispatchMessageW(&msg);
      }
      // No presenter may exist yet for the window, and in that case the round only pumps and
      // compares.
      if (auto presenter = win::PresenterOf(window)) presenter->Expose();
      XSync(display, False);
      win::RECT r{};
      win::GetWindowRect(window, &r);
      bad = Mismatches(display, r, expected);
      if (bad != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return bad;
  };
  CHILD_CHECK(settle(fills) == 0, 5);

  // A click pushed as an SDL event recolours the middle control; the rest stays.
  SDL_Event event{};
  event.type = SDL_MOUSEBUTTONDOWN;
  // SDL button coordinates are relative to the window, so (100, 30) lands inside fills[1], which
  // is {90,20,180,80}.
  event.button.windowID = SDL_GetWindowID(backend->DisplayWindow(window));
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = SDL_PRESSED;
  event.button.clicks = 1;
  event.button.x = 100;
  event.button.y = 30;
  // SDL_PushEvent returns 1 when the event was queued. The events are only pushed onto SDL's queue
  // here, and the following settle is what pumps messages afterwards.
  CHILD_CHECK(SDL_PushEvent(&event) == 1, 6);
  event.type = SDL_MOUSEBUTTONUP;
  event.button.state = SDL_RELEASED;
  CHILD_CHECK(SDL_PushEvent(&event) == 1, 7);
  // The expectation moves to Recolour's colour with its alpha masked off.
  fills[1].colour = 0xE0A000;
  CHILD_CHECK(settle(fills) == 0, 8);
  XCloseDisplay(display);
  // _Exit ends the child with code 0 without running destructors or atexit handlers, so nothing
  // created above is torn down.
  std::_Exit(0);
}

// Standard controls whose look is their state as one flat block.
void FillFlat(TDrawSurface* surface, int32_t w, int32_t h, uint32_t rgb) {
  // Fills the whole control with one opaque colour, so every pixel of it is predictable from the
  // state alone.
  surface->FillRect(TRect{0, 0, w, h}, 0xFF000000u | rgb);
}
class FlatButton : public TFrameButton {
 public:
  using TFrameButton::TFrameButton;
  void Paint(TDrawSurface* s) override { FillFlat(s, width_, height_, 0x0000A0); }
};
class FlatCheckBox : public TFrameCheckBox {
 public:
  using TFrameCheckBox::TFrameCheckBox;
  // Checked paints 0x00FF00, grayed 0x808080 and unchecked 0x404040; fills[4] starts at 0x404040
  // and switches to 0x00FF00 after the space key.
  void Paint(TDrawSurface* s) override { FillFlat(s, width_, height_, State() == kChecked ? 0x00FF00 : State() == kGrayed ? 0x808080 : 0x404040); }
  void CheckChanged() override {
    TFrameCheckBox::CheckChanged();
    // Invalidating on every state change makes the next paint show the new colour.
    InvalidateAll();
  }
};
class FlatRadio : public TFrameRadioButton {
 public:
  using TFrameRadioButton::TFrameRadioButton;
  void Paint(TDrawSurface* s) override { FillFlat(s, width_, height_, Checked() ? 0xFFFF00 : 0x606000); }
  void CheckChanged() override {
    TFrameRadioButton::CheckChanged();
    InvalidateAll();
  }
};
class FlatSpeedButton : public TFrameSpeedButton {
 public:
  using TFrameSpeedButton::TFrameSpeedButton;
  // Down paints 0xFF0000 and up paints 0x400000, which is what fills[6] expects before and after
  // the click.
  void Paint(TDrawSurface* s) override { FillFlat(s, width_, height_, Down() ? 0xFF0000 : 0x400000); }
  void MouseEvent(TFrameMouseData* mouse) override {
    TFrameSpeedButton::MouseEvent(mouse);
    // After the base handling, a left-button press (button 1) toggles the down state.
    if (mouse->Action == TFrameMouseData::kDown && mouse->Button == 1) Toggle();
  }
  void DownChanged() override {
    TFrameSpeedButton::DownChanged();
    InvalidateAll();
  }
};
class FlatScrollBar : public TFrameScrollBar {
 public:
  using TFrameScrollBar::TFrameScrollBar;
  void Paint(TDrawSurface* s) override {
    FillFlat(s, width_, height_, 0x303030);
    // Position and PageSize are fractions of the width. Example: the 100-wide bar with range
    // (0.25, 0.5) gets a thumb from 25 to 75, which at the bar's x of 10 is client 35–85, exactly
    // fills[8].
    const int32_t left = static_cast<int32_t>(Position() * width_), right = left + static_cast<int32_t>(PageSize() * width_);
    s->FillRect(TRect{left, 0, right, height_}, 0xFFC0C0C0u);
  }
};
class FlatProgressBar : public TFrameProgressBar {
 public:
  using TFrameProgressBar::TFrameProgressBar;
  void Paint(TDrawSurface* s) override { FillFlat(s, width_, height_, 0x008080); }
};
template <class T, class... A>
T* MakeOn(TFrameControl* parent, A... args) {
  // This is the same two-step construction the fill controls use: a new child frame of the parent,
  // then AfterConstruction before the control is handed out.
  auto* control = new T(parent->CreateChildFrame(), args...);
  control->AfterConstruction();
  return control;
}
class PanelBrush : public TFrameBrush {
 public:
  // An opaque 0xAA5500, which fills[0] expects over the panel.
  TFrameColor GetColor() override { return 0xFFAA5500u; }
};

// This child runs only through StandardControlsShowTheirStateOnScreen; the extra Init calls set up
// panels, captions and the standard controls.
TEST(FrameFormXvfbTest, DISABLED_StandardControlsChild) {
  const char* name = std::getenv(playertest::kXvfbDisplayVariable);
  CHILD_CHECK(name != nullptr, 2);
  setenv("DISPLAY", name, 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  std::string error;
  auto backend = win::SdlWindowBackend::Create(&error);
  CHILD_CHECK(backend != nullptr, 3);
  win::ResetWindowLayer();
  win::SetWindowBackend(backend);
  win::UseSdlDisplayMonitors();
  InitGlobalWndAPI();
  InitHookManager();
  InitAppEventList();
  InitWinApplication();
  InitInputDecoding();
  InitCursors();
  InitWinForms();
  auto app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
  app->Initialize();
  InitFrameControls();
  InitFrameForms();
  InitMouseCursors();
  InitWinFrames();
  InitControlThemes();
  InitFramePanels();
  InitFrameCaption();
  InitStdFrameControls();
  InitWinControlStyles();
  InitWinFrameForms();
  InitWinFrameDrawDevice();
  // From here on, every call through these hooks builds a flat subclass. The button hook drops the
  // styles; the others pass them on.
  AllocFrameButton = [](TFrameControl* p, TControlStyles* s) -> TFrameButton* { (void)s; return MakeOn<FlatButton>(p); };
  // The orientation byte is forwarded unchanged, and 1 is horizontal.
  AllocFrameScrollBar = [](TFrameControl* p, TControlStyles* s, uint8_t o) -> TFrameScrollBar* { return MakeOn<FlatScrollBar>(p, s, o); };
  _AllocFrameCheckBox = [](TFrameControl* p, TControlStyles* s) -> TFrameCheckBox* { return MakeOn<FlatCheckBox>(p, s); };
  _AllocFrameRadioButton = [](TFrameControl* p, TControlStyles* s) -> TFrameRadioButton* { return MakeOn<FlatRadio>(p, s); };
  _AllocFrameSpeedButton = [](TFrameControl* p, TControlStyles* s) -> TFrameSpeedButton* { return MakeOn<FlatSpeedButton>(p, s); };
  _AllocFrameProgressBar = [](TFrameControl* p, TControlStyles* s) -> TFrameProgressBar* { return MakeOn<FlatProgressBar>(p, s); };

  TRef<TFrameForm> frameForm = CreateFrameForm(FormStyle(0));
  TWinForm* form = static_cast<TWinFrameForm*>(frameForm.get())->WinForm();
  form->SetBoundsRect(TRect{40, 30, 240, 180});
  TFrameControl* root = form->RootControl();
  auto place = [](TFrameControl* c, const TRect& r) {
    c->SetPosition(r.left, r.top);
    c->AdjustSize(r.right - r.left, r.bottom - r.top);
  };
  auto brush = MakeRef<PanelBrush>();
  TFramePanel* panel = AllocFramePanel(root, nullptr);
  panel->SetBrush(brush.get());
  place(panel, {10, 10, 60, 40});
  // An image whose left half is opaque red and right half clear: the face shows through.
  auto picture = MakeRef<TDirectBitmap>(20, 10, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      uint8_t* p = picture->Row(y) + x * 4;
      // Bytes are blue, green, red, alpha, so this is opaque pure red.
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
    }
  TFrameImage* image = AllocFrameImage(root);
  image->SetBitmap(picture.get(), false);
  place(image, {70, 10, 90, 20});
  TFrameCaption* caption = AllocFrameCaption(root);
  place(caption, {100, 10, 160, 30});
  // The 16×16 icon is a child of the caption; fills[2] expects it at caption-relative (0, 2),
  // centred in the caption's 20-pixel height.
  auto* icon = new TTestControl(caption->CreateChildFrame(), "icon");
  icon->AfterConstruction();
  icon->Color = 0xFF123456u;
  icon->AdjustSize(16, 16);
  // Texts in the system's message face, black on no background.
  const TFrameFontInfo textFont{GlobalControlStyles()->DefaultFont.Name, 9, 0, 0xFF000000u, 0};
  // Twenty digits are too wide for the 60-pixel caption, so the caption must truncate, which check
  // 11 asserts.
  const std::u16string panelText = u"0123", captionText = u"00000000000000000000";
  panel->SetOwnFont(&textFont);
  panel->SetText(panelText);
  caption->SetFont(textFont, 15);
  caption->SetGap(2);
  caption->SetText(captionText);
  // The reference rendering reads TruncatedElement, so it must exist before settle runs.
  CHILD_CHECK(caption->DrawMode() == TFrameCaption::kDrawTruncated && caption->TruncatedElement(), 11);
  place(AllocFrameButton(root, nullptr), {10, 50, 50, 70});
  TFrameCheckBox* box = _AllocFrameCheckBox(root, nullptr);
  place(box, {60, 50, 80, 70});
  TFrameRadioButton* radio = _AllocFrameRadioButton(root, nullptr);
  place(radio, {90, 50, 110, 70});
  radio->SetChecked(true);
  TFrameSpeedButton* speed = _AllocFrameSpeedButton(root, nullptr);
  speed->ToggleAllowed = 1;
  place(speed, {120, 50, 140, 70});
  TFrameScrollBar* bar = AllocFrameScrollBar(root, nullptr, 1);
  // Position 0.25 and page 0.5, matching the thumb fill computed in FlatScrollBar::Paint.
  bar->SetRange(0.25f, 0.5f);
  place(bar, {10, 80, 110, 90});
  place(_AllocFrameProgressBar(root, nullptr), {120, 80, 170, 90});
  // Focus is placed on the check box so that the later space key reaches it.
  box->Focus();
  frameForm->SetVisible(true);
  win::HWND window = form->Handle();

  // The order matters: the thumb {35,80,85,90} comes after its track and overrides it. Indices 4
  // (check box) and 6 (speed button) are changed later.
  std::vector<Fill> fills = {
      {{10, 10, 60, 40}, 0xAA5500},  {{70, 10, 80, 20}, 0xFF0000},  {{100, 12, 116, 28}, 0x123456},
      {{10, 50, 50, 70}, 0x0000A0},  {{60, 50, 80, 70}, 0x404040},  {{90, 50, 110, 70}, 0xFFFF00},
      {{120, 50, 140, 70}, 0x400000}, {{10, 80, 110, 90}, 0x303030}, {{35, 80, 85, 90}, 0xC0C0C0},
      {{120, 80, 170, 90}, 0x008080},
  };
  // The reference: the blocks, then the texts drawn as plain characters into a plain DIB at
  // the places the controls chose (the caption: its cut text, then the ellipsis).
  auto reference = MakeRef<TFastDIB>();
  // This is 200×150, the form's size, as MismatchesWith requires; the negative height makes the
  // rows top-down and the 24 gives three bytes per pixel.
  reference->SetSize(200, -150, 24);
  // The reference font is built from the same face and size 9 at the screen's vertical DPI, so its
  // glyphs can match those the controls draw.
  win::HFONT referenceFont = CreateFontHandle(textFont.Name, win::GetDeviceCaps(nullptr, win::LOGPIXELSY), 0, 9);
  // The reference is rebuilt from scratch each time, so updated fills take effect. Text positions
  // are read back from the controls, which means this compares drawing, while placement is checked
  // separately at 438–439.
  auto render = [&](const std::vector<Fill>& expected) {
    for (int32_t y = 0; y < 150; ++y)
      for (int32_t x = 0; x < 200; ++x) {
        const uint32_t c = Expected(expected, x, y);
        uint8_t* p = reference->Scanlines[static_cast<size_t>(y)] + 3 * x;
        p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c >> 16);
      }
    win::HDC dc = reference->DC;
    win::HGDIOBJ old = win::SelectObject(dc, referenceFont);
    win::SetTextColor(dc, 0);
    // Black text with a transparent background, so the panel colour and the face show between the
    // strokes.
    win::SetBkMode(dc, win::TRANSPARENT);
    const win::RECT panelRect{10, 10, 60, 40}, captionRect{100, 10, 160, 30};
    // Offsets are relative to the panel's origin at (10, 10), and the text is clipped to the panel
    // rectangle.
    win::ExtTextOutW(dc, 10 + panel->TextPosition().x, 10 + panel->TextPosition().y, win::ETO_CLIPPED, &panelRect,
                     panelText.data(), static_cast<win::UINT>(panelText.size()), nullptr);
    // cut is the number of characters the caption keeps. They are drawn first, then "..." starts
    // exactly at their measured width, and both are clipped to the caption.
    const int32_t cut = caption->TruncatedElement()->CharCount();
    const int32_t x = 100 + caption->TextPosition().x, y = 10 + caption->TextPosition().y;
    win::ExtTextOutW(dc, x, y, win::ETO_CLIPPED, &captionRect, captionText.data(), static_cast<win::UINT>(cut), nullptr);
    win::SIZE extent{};
    win::GetTextExtentPoint32W(dc, captionText.data(), cut, &extent);
    win::ExtTextOutW(dc, x + extent.cx, y, win::ETO_CLIPPED, &captionRect, u"...", 3, nullptr);
    win::SelectObject(dc, old);
  };
  Display* display = XOpenDisplay(name);
  CHILD_CHECK(display != nullptr, 4);
  // Same loop as in the first child, but the comparison is against a full reference DIB that is
  // rendered once per call.
  auto settle = [&](const std::vector<Fill>& expected) {
    render(expected);
    int bad = -1;
    for (int i = 0; i < 100 && bad != 0; ++i) {
      win::MSG msg;
      while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        win::TranslateMessage(&msg);
        win::DispatchMessageW(&msg);
      }
      if (auto presenter = win::PresenterOf(window)) presenter->Expose();
      XSync(display, False);
      win::RECT r{};
      win::GetWindowRect(window, &r);
      bad = MismatchesWith(display, r, reference.get());
      if (bad != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (bad != 0) std::fprintf(stderr, "%d pixels differ\n", bad);
    return bad;
  };
  // The panel's text is centred; the caption's sits after its icon and the gap.
  CHILD_CHECK(panel->TextPosition().x == (50 - panel->TextElement()->GetWidth()) / 2, 12);
  // 18 is the icon's width of 16 plus the gap of 2 set above.
  CHILD_CHECK(caption->TextPosition().x == 18, 13);
  CHILD_CHECK(settle(fills) == 0, 5);

  // Space on the focused check box checks it.
  win::PostMessageW(window, win::WM_KEYDOWN, win::VK_SPACE, 1);
  // In WM_KEYUP's lParam, 1 is the repeat count, bit 30 says the key was down before, and bit 31
  // marks the release.
  win::PostMessageW(window, win::WM_KEYUP, win::VK_SPACE, 1 | (1u << 30) | (1u << 31));
  fills[4].colour = 0x00FF00;
  CHILD_CHECK(settle(fills) == 0, 6);
  // Besides the pixels, the state itself must have become checked.
  CHILD_CHECK(box->State() == TFrameCheckBox::kChecked, 7);

  // A click pushed as an SDL event puts the speed button down.
  SDL_Event event{};
  event.type = SDL_MOUSEBUTTONDOWN;
  event.button.windowID = SDL_GetWindowID(backend->DisplayWindow(window));
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = SDL_PRESSED;
  event.button.clicks = 1;
  // (130, 60) is inside the speed button at {120,50,140,70}.
  event.button.x = 130;
  event.button.y = 60;
  CHILD_CHECK(SDL_PushEvent(&event) == 1, 8);
  event.type = SDL_MOUSEBUTTONUP;
  event.button.state = SDL_RELEASED;
  CHILD_CHECK(SDL_PushEvent(&event) == 1, 9);
  fills[6].colour = 0xFF0000;
  CHILD_CHECK(settle(fills) == 0, 10);
  XCloseDisplay(display);
  std::_Exit(0);
}

// The themed controls in their states. The X server's picture of the window must equal the
// root surface; each look's picture is saved as a BMP in the working folder.
void SaveBmp(TFastDIB* dib, int32_t w, int32_t h, const std::string& path) {
  // Rows are padded to a multiple of 4 bytes: a width of 201 gives 603 bytes, rounded to 604. 54
  // is the 14-byte file header plus the 40-byte info header.
  const uint32_t stride = (static_cast<uint32_t>(w) * 3 + 3) & ~3u, size = 54 + stride * static_cast<uint32_t>(h);
  std::vector<uint8_t> file(size, 0);
  auto put = [&](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  file[0] = 'B', file[1] = 'M';
  // The offsets written are: file size at 2, pixel offset at 10, header size at 14 and width at
  // 18. The height at 22 is negative for top-down rows, planes at 26 is 1 and bit depth at 28 is
  // 24; every field not written stays zero from the vector's initialisation.
  put(2, size, 4), put(10, 54, 4), put(14, 40, 4), put(18, static_cast<uint32_t>(w), 4);
  put(22, static_cast<uint32_t>(-h), 4), put(26, 1, 2), put(28, 24, 2);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(&file[54 + static_cast<size_t>(y) * stride], dib->Scanlines[static_cast<size_t>(y)], size_t(w) * 3);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
}

// The classic look is checked first, then the theme service is rebuilt over the scripted
// visual-styles provider and the same controls are checked again.
TEST(FrameFormXvfbTest, DISABLED_ThemedControlsChild) {
  const char* name = std::getenv(playertest::kXvfbDisplayVariable);
  CHILD_CHECK(name != nullptr, 2);
  setenv("DISPLAY", name, 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  std::string error;
  auto backend = win::SdlWindowBackend::Create(&error);
  CHILD_CHECK(backend != nullptr, 3);
  win::ResetWindowLayer();
  win::SetWindowBackend(backend);
  win::UseSdlDisplayMonitors();
  InitGlobalWndAPI();
  InitHookManager();
  InitAppEventList();
  InitWinApplication();
  InitInputDecoding();
  InitCursors();
  InitWinForms();
  auto app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
  app->Initialize();
  InitFrameControls();
  InitFrameForms();
  InitMouseCursors();
  InitWinFrames();
  InitControlThemes();
  InitFramePanels();
  InitFrameCaption();
  InitStdFrameControls();
  InitBitmapUnits();
  InitSysImage();
  InitThemedTabControl();
  InitThemedScrollBar();
  InitThemedButtonTheme();
  InitWinXPButtonTheme();
  InitThemedCheckBoxTheme();
  InitThemedCheckBox();
  InitWinCheckBoxTheme();
  InitRadioButtonTheme();
  InitWinRadioButtonTheme();
  InitThemedProgressBarTheme();
  InitThemedProgressBarStdTheme();
  InitThemedSpeedButtonTheme();
  InitThemedSpeedButton();
  InitThemedProgressBar();
  InitWinXPSpeedButtonTheme();
  InitThemedButton();
  InitThemedRadioButton();
  InitWinControlStyles();
  InitWinFrameForms();
  InitWinFrameDrawDevice();
  // The progress bars take the visual-styles theme, which draws classic while styles are off.
  (new TWinProgressBarTheme(GlobalControlStyles()))->AfterConstruction();
  Display* display = XOpenDisplay(name);
  CHILD_CHECK(display != nullptr, 4);

  auto place = [](TFrameControl* c, const TRect& r) {
    c->SetPosition(r.left, r.top);
    c->AdjustSize(r.right - r.left, r.bottom - r.top);
  };
  // Each call builds a fresh 400×280 form, so every look starts from newly created controls. Here
  // the expectation is the root frame's own surface rather than predicted blocks, and the picture
  // is saved whether or not it matched.
  auto show = [&](const char* look) {
    TRef<TFrameForm> frameForm = CreateFrameForm(FormStyle(0));
    TWinForm* form = static_cast<TWinFrameForm*>(frameForm.get())->WinForm();
    form->SetBoundsRect(TRect{20, 20, 420, 300});
    TFrameControl* root = form->RootControl();
    // Tabs: normal, hot, selected and cut, with the arrows hot and pressed.
    auto* tabs = dynamic_cast<TThemedTabControl*>(AllocFrameTabControl(root, nullptr));
    CHILD_CHECK(tabs != nullptr, 20);
    place(tabs, {10, 10, 250, 110});
    // Six tabs do not fit into 240 pixels, so arrows must appear and at least one tab must be
    // clipped (checks 21 and 22).
    for (const char16_t* caption : {u"First", u"Second", u"Third", u"Fourth", u"Fifth", u"Sixth"})
      tabs->AddPage()->GetCaptionControl()->SetText(caption);
    tabs->SetActivePage(tabs->GetPage(1));
    tabs->Page(0)->Button()->SetHot(true);
    CHILD_CHECK(tabs->ArrowsShown(), 21);
    bool cut = false;
    for (int32_t i = 0; i < tabs->GetPageCount(); ++i) cut |= tabs->Page(i)->Button()->ClipFlags() != 0;
    CHILD_CHECK(cut, 22);
    tabs->Arrow(0)->SetHot(true);
    tabs->Arrow(1)->SetHot(true);
    tabs->Arrow(1)->SetPressed(true);
    // Scroll bars of both orientations, their parts normal, hot, pressed, bar-hot and disabled.
    // The bar's orientation byte: 0 vertical, 1 horizontal.
    for (uint8_t orientation : {uint8_t{0}, uint8_t{1}}) {
      for (int variant = 0; variant < 4; ++variant) {
        auto* bar = dynamic_cast<TThemedFrameScrollBar*>(AllocFrameScrollBar(root, nullptr, orientation));
        CHILD_CHECK(bar != nullptr, 23);
        // Variant 2 sits at position 1.0 and the others at 0, with a page of 0.3.
        bar->SetRange(variant == 2 ? 1.0f : 0.0f, 0.3f);
        // Vertical bars are 17×120 and 20 apart starting at x 260; horizontal bars are 240×17 in
        // rows from y 140.
        if (orientation == 0) place(bar, {260 + variant * 20, 10, 277 + variant * 20, 130});
        else place(bar, {10, 140 + variant * 20, 250, 157 + variant * 20});
        switch (variant) {
          case 1:  // the thumb hot, the other parts bar-hot
            bar->Part(2)->SetHot(true);
            break;
          case 2:  // pressed at the end it steps towards: the position stays
            bar->Part(1)->SetHot(true);
            bar->Part(1)->SetPressed(true);
            bar->Part(2)->SetPressed(true);
            break;
          case 3:
            bar->SetEnabled(false);
            break;
          default:
            bar->Part(0)->SetPressed(true);  // at position 0
            break;
        }
      }
    }
    // The mouse data is built directly and handed to MouseEvent, bypassing the window's message
    // path. Moves carry button 0 and everything else button 1.
    auto mouse = [](TFrameControl* c, uint8_t action, int32_t x, int32_t y) {
      auto data = MakeRef<TFrameMouseData>();
      data->Action = action;
      data->Button = action == TFrameMouseData::kMove ? 0 : 1;
      data->LocalX = x, data->LocalY = y;
      c->MouseEvent(data.get());
    };
    // Push buttons: normal, hot, default, pressed (and focused).
    TFrameButton* buttons[4];
    for (int32_t i = 0; i < 4; ++i) {
      buttons[i] = AllocFrameButton(root, nullptr);
      CHILD_CHECK(dynamic_cast<TThemedFrameButton*>(buttons[i]) != nullptr, 30);
      place(buttons[i], {10 + 60 * i, 222, 65 + 60 * i, 246});
      buttons[i]->GetCaption()->SetText(u"OK");
    }
    mouse(buttons[1], TFrameMouseData::kMove, 5, 5);
    TButtonHandler::Of(buttons[2])->SetDefault(buttons[2]);
    mouse(buttons[3], TFrameMouseData::kMove, 5, 5);
    // A move then a press with no release leaves button 3 hot and pressed when the picture is
    // taken.
    mouse(buttons[3], TFrameMouseData::kDown, 5, 5);
    // Speed buttons: plain hot, drop-down checked, plain disabled.
    TThemedSpeedButton* speeds[3];
    for (int32_t i = 0; i < 3; ++i) {
      speeds[i] = dynamic_cast<TThemedSpeedButton*>(_AllocFrameSpeedButton(root, nullptr));
      CHILD_CHECK(speeds[i] != nullptr, 31);
      place(speeds[i], {10 + 50 * i, 252, 50 + 50 * i, 274});
    }
    mouse(speeds[0], TFrameMouseData::kMove, 5, 5);
    speeds[1]->SetKind(1);
    speeds[1]->ToggleAllowed = 1;
    speeds[1]->SetDown(true);
    speeds[2]->SetEnabled(false);
    // Check boxes: unchecked and hot, checked, neutral and disabled; a group of two radios.
    for (int32_t i = 0; i < 3; ++i) {
      auto* box = dynamic_cast<TThemedFrameCheckBox*>(_AllocFrameCheckBox(root, nullptr));
      CHILD_CHECK(box != nullptr, 32);
      box->GetCaption()->SetText(u"Check");
      // AutoSize is switched off so the size given by place is kept.
      box->AutoSize = false;
      place(box, {260, 140 + 18 * i, 395, 156 + 18 * i});
      if (i == 0) mouse(box, TFrameMouseData::kMove, 3, 5);
      if (i == 1) box->SetState(TFrameCheckBox::kChecked);
      if (i == 2) {
        box->SetState(TFrameCheckBox::kGrayed);
        box->SetEnabled(false);
      }
    }
    for (int32_t i = 0; i < 2; ++i) {
      auto* radio = dynamic_cast<TThemedFrameRadioButton*>(_AllocFrameRadioButton(root, nullptr));
      CHILD_CHECK(radio != nullptr, 33);
      radio->GetCaption()->SetText(u"Radio");
      radio->AutoSize = false;
      place(radio, {260, 196 + 18 * i, 395, 212 + 18 * i});
    }
    // Progress bars: blocks and smooth.
    for (int32_t i = 0; i < 2; ++i) {
      auto* bar = dynamic_cast<TThemedFrameProgressBar*>(_AllocFrameProgressBar(root, nullptr));
      CHILD_CHECK(bar != nullptr, 34);
      place(bar, {260, 234 + 20 * i, 395, 251 + 20 * i});
      bar->SetStyle(i == 0 ? 0 : 3);
      bar->SetProgress(i == 0 ? 0.6f : 0.3f);
    }
    frameForm->SetVisible(true);
    win::HWND window = form->Handle();
    // The root frame's surface may be larger than the window, which is why MismatchesWithin
    // compares only its top-left part.
    TFastDIB* surface = form->RootFrame()->OwnSurface()->Dib();
    int bad = -1;
    win::RECT r{};
    // Up to 150 rounds here, compared with 100 in the other tests.
    for (int i = 0; i < 150 && bad != 0; ++i) {
      win::MSG msg;
      while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        win::TranslateMessage(&msg);
        win::DispatchMessageW(&msg);
      }
      if (auto presenter = win::PresenterOf(window)) presenter->Expose();
      XSync(display, False);
      win::GetWindowRect(window, &r);
      bad = MismatchesWithin(display, r, surface);
      if (bad != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (bad != 0) std::fprintf(stderr, "%s: %d pixels differ\n", look, bad);
    // r comes from the last round, and the file lands in gtest's temporary directory, named after
    // the look.
    SaveBmp(surface, r.right - r.left, r.bottom - r.top, ::testing::TempDir() + "xvfb-themed-controls-" + look + ".bmp");
    // The pressed arrows are released and the form is hidden before the next look builds its own
    // form.
    for (int32_t i = 0; i < 2; ++i) tabs->Arrow(i)->SetPressed(false);
    frameForm->SetVisible(false);
    return bad;
  };
  CHILD_CHECK(show("classic") == 0, 5);
  // The visual-styles look: the service is made anew over the scripted provider.
  DoneThemeServices();
  VisualStylesProvider::Install();
  // These provider entries are set before the second show so that the new look's layout can read
  // them.
  VisualStylesProvider::PartSizes["tab 1"] = win::SIZE{60, 21};
  VisualStylesProvider::ContentInsets["tab 9"] = win::RECT{4, 4, 4, 4};
  CHILD_CHECK(ThemeServices().ThemesEnabled(), 6);
  CHILD_CHECK(show("visual-styles") == 0, 7);
  // More than ten logged provider calls shows that the second look actually queried the scripted
  // provider.
  CHILD_CHECK(VisualStylesProvider::Log.size() > 10, 8);
  XCloseDisplay(display);
  std::_Exit(0);
}

TEST(FrameFormXvfbTest, StandardControlsShowTheirStateOnScreen) {
  // This runs the standard-controls child on the test's own server and expects it to pass.
  playertest::ExpectChildPassesOnXvfb("FrameFormXvfbTest.DISABLED_StandardControlsChild");
}

TEST(FrameFormXvfbTest, ThemedControlsInBothLooksMatchTheRootSurface) {
  // This runs the themed child, which checks both the classic and the visual-styles looks.
  playertest::ExpectChildPassesOnXvfb("FrameFormXvfbTest.DISABLED_ThemedControlsChild");
}

TEST(FrameFormXvfbTest, AFormWithThreeControlsMatchesOnScreenAndAClickRecoloursOne) {
  // This runs the three-block child with the recolouring click.
  playertest::ExpectChildPassesOnXvfb("FrameFormXvfbTest.DISABLED_Child");
}

}  // namespace
