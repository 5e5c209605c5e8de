// Frame forms on windows: TWinForm is a window form whose client area is a root frame with a
// TWinRootControl on it; TWinFrameForm fronts it as a frame form. Also the window side's key
// record, refresh notifier, focus helper, system-colour brush and style set, the layered-window
// helpers and the frame draw device that places a drawing device inside a frame tree.
//
// Message handling of a TWinForm (before the form's own handling): mouse messages go to the
// root frame (on a colour-keyed form a left press on a magenta pixel drags the window instead);
// keys go through the control tree; WM_PAINT copies the invalid part of the root surface to the
// window. After each outermost message the changed surface is repainted and copied, and the
// controls freed meanwhile are released. An exception in the handling shows "Frame Engine
// Exception" (caption "Error") and counts as handled. Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/3DBasics/Dev3DCore.h"
#include "RoViz/Application2/oxForms.h"
#include "RoViz/Composite/oxControlThemes.h"
#include "RoViz/Composite/oxFrameControls.h"
#include "RoViz/Composite/oxFrameForms.h"
#include "RoViz/Win32/winFrames.h"
#include "RoViz/Win32/winHooks.h"

class TWinForm;
class TWinFrameForm;

class TWinFormStyle : public TFormStyle {
 public:
  TWinFormStyle(uint8_t border, bool taskbar, bool onTop, bool noActivate, bool clickThrough)
      : BorderStyle(border), OwnTaskbarButton(taskbar), StayOnTop(onTop), ShowWithoutActivation(noActivate),
        ClickThrough(clickThrough) {}
  uint8_t BorderStyle;
  bool OwnTaskbarButton, StayOnTop, ShowWithoutActivation, ClickThrough;
};

class TWinKeyboardData : public TKeyboardData {
 public:
  // Reads the keyboard state once per key event (the read flag is cleared for every key).
  void GetKeysDown(int32_t firstKey, int32_t count, bool* out) override;
  bool StateRead = false;

 private:
  uint8_t state_[256] = {};
};

class TWinHandleRootControl : public TRootControl {
 public:
  using TRootControl::TRootControl;
  virtual win::HWND GetWindowHandle() = 0;
};

class TWinRootControl : public TWinHandleRootControl {
 public:
  TWinRootControl(TDrawFrame* frame, TWinForm* form);

  void ThemeChanged() override;
  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  void FocusChanged() override;
  void KeyEvent(TKeyboardData* key) override;
  void RecheckMouse() override;
  void ClientToRoot(int32_t x, int32_t y, TPoint& out) override;
  TRef<TRefreshNotifier> CreateRefreshNotifier() override;
  win::HWND GetWindowHandle() override;

  TWinForm* Form() const { return form_; }
  TWinKeyboardData* KeyData() const { return keyData_.get(); }
  bool CuesShown() const { return cuesShown_; }

 protected:
  void Dispose() override;

 private:
  friend class TWinForm;
  TWinForm* form_;
  TRef<TWinKeyboardData> keyData_;
  bool cuesShown_ = false;
};

// Ticks like TTimeRefreshNotifier, inside a raised nesting depth of its form.
class TWinRefreshNotifier : public TTimeRefreshNotifier {
 public:
  explicit TWinRefreshNotifier(TWinRootControl* root) : TTimeRefreshNotifier(root), winRoot_(root) {}

 protected:
  void OnTimer(TMultiTimerEvent* event) override;

 private:
  TWinRootControl* winRoot_;
};

// Focus rectangles follow the window's UI state (WM_QUERYUISTATE); event 1 (parameter: the
// helper) when it changes.
class TWinFocusHelper : public TFocusHelper {
 public:
  explicit TWinFocusHelper(TWinRootControl* root) : TFocusHelper(root), root_(root) {}
  bool ShowFocusRects() override;
  void UIStateChanged() { Fire(1, reinterpret_cast<intptr_t>(this)); }

 private:
  TWinRootControl* root_;
};

class TSysColorBrush : public TFrameBrush {
 public:
  explicit TSysColorBrush(int32_t index) : Index(index) {}
  TFrameColor GetColor() override;
  void FillClipped(TDrawSurface* surface, const TRect& rect, const TRect& clip) override;
  int32_t Index;
};

// The colour of a system colour index at alpha 255.
TFrameColor SysColor(int32_t index);

class TWinControlStyles : public TControlStyles {
 public:
  TWinControlStyles();
  // Re-reads scale, fonts, colours, the pattern and the scroll-bar metrics.
  void ReadSystemStyles();
};

// Scroll-bar metrics read by ReadSystemStyles.
extern int32_t gScrollBarWidth, gScrollBarHeight, gScrollArrowWidth, gScrollArrowHeight, gThumbHeight, gThumbWidth;

class TWinForm : public TOxForm {
 public:
  TWinForm();

  TRootFrame* RootFrame() const { return rootFrame_; }
  TWinRootControl* RootControl() const { return rootControl_; }
  TWinFrameForm* FrameForm() const { return frameForm_; }
  win::HWND Handle();
  // Window procedure before the form's own handling, and after each message.
  void WindowHook(win::HWND window, TMsgRecord& message, bool& handled);
  void AfterMessage(win::HWND window, TMsgRecord& message);
  // Sends the last mouse message again (Control and Shift from the keyboard state).
  void ResendLastMouse();

  bool PaintFlag = true;
  bool ShowWithoutActivation = false;
  bool ClickThrough = false;
  bool ColorKeyed = false;
  uint32_t KeyColor = 0xFF00FF;  // 0xRRGGBB painted where the form is transparent
  int32_t Depth() const { return depth_; }

 protected:
  void Dispose() override;

 private:
  friend class TWinFrameForm;
  friend class TWinRefreshNotifier;
  friend class TWinRootControl;
  bool Handle(win::HWND window, TMsgRecord& message);
  bool HandleKey(win::HWND window, TMsgRecord& message);
  bool HandleMouse(win::HWND window, TMsgRecord& message);
  void UpdateWindowSurface(win::HWND window);
  void SurfaceChanged();
  void ShowException();

  TRootFrame* rootFrame_ = nullptr;
  TWinRootControl* rootControl_ = nullptr;
  TWinFrameForm* frameForm_ = nullptr;
  int32_t depth_ = 0;
  bool repaintPosted_ = false;
  bool pollRunning_ = false;
  bool altDown_ = false;
  int32_t altCounter_ = 0;
  win::UINT lastMouse_ = 0;
  win::WPARAM lastWParam_ = 0;
  win::LPARAM lastLParam_ = 0;
  bool hooked_ = false;
  win::WPARAM uiState_ = 0;  // the window's UI state the focus helpers last heard of
};

class TWinFrameForm : public TFrameForm {
 public:
  explicit TWinFrameForm(TWinForm* form);

  void SetHandler(TRef<TFrameFormHandler> handler) override;
  bool IsVisible() override;
  void SetVisible(bool visible) override;
  std::u16string GetCaption() override;
  void SetCaption(const std::u16string& caption) override;
  // Window states coded 1 normal, 5 minimized, 2 maximized.
  int32_t GetWindowState() override;
  void SetWindowState(int32_t state) override;
  void GetBounds(TRect& out) override;
  void SetBounds(const TRect& rect) override;
  void Close() override;
  bool CopySurfaceTo(TRefObject* target, int32_t x, int32_t y) override;

  TWinForm* WinForm() const { return winForm_; }

 protected:
  void Dispose() override;

 private:
  TWinForm* winForm_;  // owned
};

// A device placed in a frame tree.
class TFrameDrawDevice : public TFrameControl {
 public:
  explicit TFrameDrawDevice(TDrawFrame* frame) : TFrameControl(frame) {}
  virtual TDrawDevice* GetDrawDevice() = 0;
  virtual void SetFlag(uint8_t flag) { Flag = flag; }
  void MouseEvent(TFrameMouseData* mouse) override;
  uint8_t Flag = 0;
};

class TWinDevice : public TDrawDevice {
 public:
  explicit TWinDevice(win::HWND window) : TDrawDevice(reinterpret_cast<intptr_t>(window)), window_(window) {}
  bool IsActive() override;

 private:
  win::HWND window_;
};

class TWinFrameDrawDevice : public TFrameDrawDevice {
 public:
  TWinFrameDrawDevice(TDrawFrame* frame, intptr_t parameter);
  TDrawDevice* GetDrawDevice() override;
  void SetFlag(uint8_t flag) override;
  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;
  void AfterMove() override;
  void Resized() override;
  // Sends the rectangle in window coordinates to the device (only when it exists).
  void UpdateBounds();
  intptr_t Parameter;

 protected:
  void Dispose() override;

 private:
  TRef<TWinDevice> device_;
};

// The frame-draw-device factory hook (chained).
using TCreateFrameDrawDeviceHook = TFrameDrawDevice* (*)(TDrawFrame* frame, intptr_t parameter);
extern TCreateFrameDrawDeviceHook CreateFrameDrawDevice;

// Alpha of a form: below 255 layered with that opacity; 255 removes the layering.
bool SetFormAlpha(TFrameForm* form, uint8_t alpha);
// The bitmap's picture as the window's, alpha scaled by opacity / 256 and premultiplied.
bool UpdateLayeredFromBitmap(win::HWND window, TBitmap* bitmap, int32_t opacity, bool clickThrough);

TControlStyles* WinControlStyles();

// Start-up, in this order: the window style set and the focus-helper allocator, the frame-form
// factory with the global styles and window hooks, the frame-draw-device factory.
void InitWinControlStyles();
void InitWinFrameForms();
void InitWinFrameDrawDevice();
void DoneWinFrameForms();
