// The native form controller: the window-layer controller behind every TOxForm. It creates
// and destroys the top-level window (class "TOxForm"), turns the form's state into window
// styles, applies the form's setters to the window, reports what the window did back to the
// form as change records, and decodes mouse, wheel and keyboard messages into the form's input
// events. InitWinForms installs its factory as the global controller factory.
//
// On this platform a top-level window is a display window that a GL device may live on, so the
// window is never recreated while it exists: a change of the taskbar flag is kept by the form
// and the window stays (RecreateHandle is for callers that truly want a new window). There is
// no taskbar progress: the taskbar list is never created, SetTaskbarProgress only stores the
// state and answers false.
//
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "RoViz/Application2/oxForms.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/Win32/winInput.h"
#include "RoViz/Win32/winWndAPI.h"

// Window styles of a form's state: style and extended style.
struct TFormWindowStyles {
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
};
// Asserts a border style above 6.
TFormWindowStyles GetFormWindowStyles(uint8_t borderStyle, uint8_t borderIcons, bool stayOnTop,
                                      bool visible, uint8_t windowState);
// The border icons a border style allows.
uint8_t GetEffectiveBorderIcons(uint8_t borderStyle, uint8_t icons);

class TCustomWinFormController : public TFormController {
 public:
  using TFormController::TFormController;
  virtual bool HandleAllocated() = 0;  // 25
  virtual void CreateHandle() = 0;     // 26
  virtual void RecreateHandle() = 0;   // 27
};

class TWinFormController : public TCustomWinFormController {
  using Parent = TCustomWinFormController;

 public:
  static constexpr char16_t kClassName[] = u"TOxForm";
  static constexpr uint32_t kClassStyle = 0x0B;

  explicit TWinFormController(TOxForm* form);

  void GetWorkArea(TRect& out) override;                      // 1
  bool GetCapture() override;                                 // 2
  void ClientToScreen(TPoint& point) override;                // 3
  void ScreenToClient(TPoint& point) override;                // 4
  bool SetWindowPos(const TRect& rect) override;              // 5
  bool SetCaption(const std::u16string& caption) override;    // 6
  bool SetCursor(int32_t cursor) override;                    // 7
  bool SetVisible(bool visible) override;                     // 8
  bool SetShowInTaskbar(bool show) override;                  // 9
  bool SetStayOnTop(bool stayOnTop) override;                 // 10
  bool SetWindowState(uint8_t state) override;                // 11
  bool SetBorderStyle(uint8_t style) override;                // 12
  bool SetBorderIcons(uint8_t icons) override;                // 13
  void SetActiveWindow() override;                            // 14
  void Close() override;                                      // 15
  void SetCapture() override;                                 // 16
  void ReleaseCapture() override;                             // 17
  void Invalidate() override;                                 // 18
  void InvalidateRect(const TRect& rect) override;            // 19
  void GetClientRect(TRect& out) override;                    // 20
  TSize GetFrameSize() override;                              // 21
  intptr_t GetHandle() override;                              // 22
  bool GetForegroundWindow() override;                        // 23
  bool HandleAllocated() override;                            // 25
  void CreateHandle() override;                               // 26
  void RecreateHandle() override;                             // 27

  // Stores the progress state (0-8) and value (0..1); true when the taskbar took it.
  bool SetTaskbarProgress(uint8_t state, float value);

  win::HWND Handle() const { return handle_; }
  bool AutoCapture() const { return autoCapture_; }
  void SetAutoCapture(bool on) { autoCapture_ = on; }

 protected:
  // Destroys the window when it exists and frees the thunk.
  void Dispose() override;

 private:
  friend struct TFormCreation;

  win::LRESULT WndProc(TWndMessage& message);
  bool OwnHandling(TWndMessage& message, TMsgRecord& record);
  void AfterDefault(TWndMessage& message);
  void MouseHandler(uint8_t keyState, int32_t x, uint8_t action, int32_t button, int32_t y);
  void WheelHandler(uint8_t keyState, int32_t x, int32_t notches, int32_t y);
  void KeyHandler(uint16_t keyState, char16_t& key, uint8_t action);
  TFormWindowStyles CurrentStyles();
  void ApplyStyles();
  void Report(uint8_t code);
  void ReportPlacement();
  uint8_t StateFromPlacement();
  void ShowWithState(uint8_t state);
  void RequireHandle(const char* operation);

  win::HWND handle_ = nullptr;
  win::WNDPROC thunk_ = nullptr;
  uint8_t flags_ = 0;  // bit 0: the controller is changing the styles itself
  uint8_t progressState_ = 0;
  float progressValue_ = 0;
  TKeyDecoderState keyState_;
  bool autoCapture_ = true;
};

TRef<TFormController> CreateWinFormController(TOxForm* form);

// Registers the unit's messages and installs the controller factory; DoneWinForms undoes it.
void InitWinForms();
void DoneWinForms();
// The private message that frees a form from its own window.
win::UINT FormFreeMessage();
