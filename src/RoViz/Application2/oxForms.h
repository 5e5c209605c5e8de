// Forms: TOxForm is the platform-neutral top-level window of the program. It keeps the form's
// state (bounds, caption, cursor, visibility, taskbar button, stay-on-top, window state, border
// style and icons), announces every change and every input event on its own event list, and
// leaves all work on a real window to its TFormController, made by a factory so that the same
// form runs over the native controller or any other. TOxFormDevice is the draw device bound to
// a form's window.
//
// Events fired on the form's list (sender: the form): change code k fires id k + 1 with
// parameter 0; id 0 when the form is freed; 20 key (TKeybordData), 21 mouse (TFormMouseData),
// 22 wheel (TMouseWheelData), 23 adjust bounds (TAdjustBoundsData). Listeners may change the
// key and adjust-bounds records; the form hands the changes back to its caller.
//
// Setters never fail: the controller applies a change to an existing window (and reports what
// the window did through ApplyChanges); without a window the form keeps the change in its
// fields, which the controller uses when it creates the window.
//
// Change codes 0 and 1 set and clear the form's "window active" flag: the native controller
// reports them when its window is activated and deactivated.
//
// Threads: forms are used on the main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/3DBasics/Dev3DCore.h"
#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxEvents.h"
#include "RoViz/oxGeometry.h"

class TOxForm;
class TFormController;

// Change codes.
constexpr uint8_t fcActivated = 0, fcDeactivated = 1, fcCaption = 2, fcCapture = 3, fcCursor = 4,
                  fcVisible = 5, fcPosition = 6, fcSize = 7, fcShowInTaskbar = 8, fcStayOnTop = 9,
                  fcWindowState = 10, fcBorderStyle = 11, fcBorderIcons = 12;
// Event ids besides the change events (code + 1).
constexpr uint32_t feFreed = 0, feKey = 20, feMouse = 21, feWheel = 22, feAdjustBounds = 23;
// Window states.
constexpr uint8_t wsNormal = 0, wsMinimized = 1, wsMaximized = 2;
// Border icons.
constexpr uint8_t biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8;
// Close actions of CloseQuery.
constexpr int32_t caNone = 0, caHide = 1, caFree = 2, caMinimize = 3;

// One change as the form's setters and the controller report it.
struct TFormChange {
  uint8_t Code = 0;
  int32_t X = 0, Y = 0;           // position
  int32_t Width = 0, Height = 0;  // size
  int32_t Reserved = 0;
  std::u16string Caption;
  int32_t Cursor = 0;
  uint8_t Visible = 0;
  uint8_t ShowInTaskbar = 0;
  uint8_t StayOnTop = 0;
  uint8_t WindowState = 0;
  uint8_t BorderStyle = 0;
  uint8_t BorderIcons = 0;
};

// Event records, reused for every event of their kind.
class TKeybordData : public TRefObject {
 public:
  uint16_t KeyState = 0;
  char16_t Key = 0;    // the virtual-key code for key down and up, the character for kaChar
  uint8_t Action = 0;  // kaUp, kaDown, kaChar
};

class TFormMouseData : public TRefObject {
 public:
  uint8_t KeyState = 0;
  int32_t X = 0, Y = 0;
  int32_t Button = 0;  // mbNone, mbLeft, mbRight, mbMiddle
  uint8_t Action = 0;  // maMove, maDown, maUp, maDoubleClick
};

class TMouseWheelData : public TRefObject {
 public:
  uint8_t KeyState = 0;
  int32_t X = 0;        // client coordinates
  int32_t Notches = 0;  // positive away from the user
};

class TAdjustBoundsData : public TRefObject {
 public:
  TRect Rect{};
};

using TFormControllerFactory = TRef<TFormController> (*)(TOxForm* form);
// Installs the global factory; asserts when one is installed already.
void RegisterFormControllerFactory(TFormControllerFactory factory);
// Removes the global factory (the installing unit's finalisation).
void UnregisterFormControllerFactory();

using TFormActivateHandler = TMethod<void(TOxForm* form)>;

class TOxForm : public TRefObject {
  using Parent = TRefObject;

 public:
  // The controller comes from factory, or from the global one (assertion when none).
  explicit TOxForm(TFormControllerFactory factory = nullptr);

  virtual void FireEvent(uint8_t code);                                                // 1
  // Lets listeners of event 23 change the proposed rectangle.
  virtual void AdjustBounds(TRect& rect);                                              // 2
  // The close action: caHide here.
  virtual void CloseQuery(int32_t& action);                                            // 3
  virtual void Resized();                                                              // 4
  // Answers through key what the listeners left (0 suppresses the key).
  virtual void KeyEvent(uint16_t keyState, char16_t& key, uint8_t action);             // 5
  virtual void MouseEvent(uint8_t keyState, int32_t x, uint8_t action, int32_t button,
                          int32_t y);                                                  // 6
  virtual void WheelEvent(uint8_t keyState, int32_t x, int32_t notches, int32_t y);    // 7

  void SetCaption(const std::u16string& caption);
  void SetCursor(int32_t cursor);
  void SetVisible(bool visible);
  void SetShowInTaskbar(bool show);
  void SetStayOnTop(bool stayOnTop);
  void SetWindowState(uint8_t state);
  void SetBorderStyle(uint8_t style);
  void SetBorderIcons(uint8_t icons);
  void SetBoundsRect(const TRect& rect);
  // Sets the client size: keeps left and top and moves right and bottom by the difference
  // to GetBoundsSize.
  void SetBoundsSize(int32_t width, int32_t height);
  // The client rectangle's size.
  TSize GetBoundsSize();
  TSize GetFrameSize();
  TRect GetClientRect();
  void ShowNormal();
  void Close();
  void ReleaseCapture();
  bool HasMouseCapture();
  TPoint ClientToScreen(const TPoint& point);
  TPoint ScreenToClient(const TPoint& point);

  // Applies the records (the last first, then the others from last to first) and then fires
  // the event of every record that changed something, in array order. count >= 1.
  void ApplyChanges(const TFormChange* records, int32_t count);

  TEventList* Events() const { return events_.get(); }
  TFormController* Controller() const { return controller_.get(); }
  const TRect& BoundsRect() const { return bounds_; }
  const std::u16string& Caption() const { return caption_; }
  int32_t Cursor() const { return cursor_; }
  bool Visible() const { return visible_; }
  bool ShowInTaskbar() const { return showInTaskbar_; }
  bool StayOnTop() const { return stayOnTop_; }
  uint8_t WindowState() const { return windowState_; }
  uint8_t BorderStyle() const { return borderStyle_; }
  bool WindowActive() const { return windowActive_; }
  uint8_t BorderIcons() const { return borderIcons_; }

  // Called by the controller when the window is activated.
  TFormActivateHandler OnActivate;

  // For the controller's constructor: the default bounds of a new form.
  void InitBounds(const TRect& bounds) { bounds_ = bounds; }

 protected:
  // Fires event 0, then frees the controller, the event list and the records.
  void Dispose() override;

 private:
  bool ApplyOne(const TFormChange& change);
  // A setter's change that the controller did not take (no window): the form keeps it.
  template <class Field, class Value>
  void KeepUnlessTaken(bool taken, uint8_t code, Field TFormChange::*field, const Value& value);

  TRef<TFormController> controller_;
  TRef<TEventList> events_;
  TRect bounds_{};
  std::u16string caption_;
  int32_t cursor_ = 0;
  bool visible_ = false;
  bool showInTaskbar_ = false;
  bool stayOnTop_ = false;
  uint8_t windowState_ = wsNormal;
  uint8_t borderStyle_ = 1;
  bool windowActive_ = false;
  TRef<TKeybordData> keyData_;
  TRef<TFormMouseData> mouseData_;
  TRef<TMouseWheelData> wheelData_;
  TRef<TAdjustBoundsData> adjustData_;
  uint8_t borderIcons_ = biSystemMenu | biMinimize | biMaximize;
};

class TFormController : public TRefObject {
 public:
  // Asserts a form. The form's bounds come from GetWorkArea once the controller is complete
  // (TOxForm's constructor calls LinkForm).
  explicit TFormController(TOxForm* form);

  virtual void GetWorkArea(TRect& out) = 0;                              // 1
  virtual bool GetCapture() = 0;                                         // 2
  virtual void ClientToScreen(TPoint& point) = 0;                        // 3
  virtual void ScreenToClient(TPoint& point) = 0;                        // 4
  // Setters: true when an existing window took the change.
  virtual bool SetWindowPos(const TRect& rect) = 0;                      // 5
  virtual bool SetCaption(const std::u16string& caption) = 0;            // 6
  virtual bool SetCursor(int32_t cursor) = 0;                            // 7
  virtual bool SetVisible(bool visible) = 0;                             // 8
  virtual bool SetShowInTaskbar(bool show) = 0;                          // 9
  virtual bool SetStayOnTop(bool stayOnTop) = 0;                         // 10
  virtual bool SetWindowState(uint8_t state) = 0;                        // 11
  virtual bool SetBorderStyle(uint8_t style) = 0;                        // 12
  virtual bool SetBorderIcons(uint8_t icons) = 0;                        // 13
  virtual void SetActiveWindow() = 0;                                    // 14
  virtual void Close() = 0;                                              // 15
  virtual void SetCapture() = 0;                                         // 16
  virtual void ReleaseCapture() = 0;                                     // 17
  virtual void Invalidate() = 0;                                         // 18
  virtual void InvalidateRect(const TRect& rect) = 0;                    // 19
  virtual void GetClientRect(TRect& out) = 0;                            // 20
  virtual TSize GetFrameSize() = 0;                                      // 21
  virtual intptr_t GetHandle() = 0;                                      // 22
  // True when the form's window is active.
  virtual bool GetForegroundWindow();                                    // 23

  TOxForm* Form() const { return form_; }
  void LinkForm();

 protected:
  TOxForm* form_;  // not owned: the form owns the controller
};

// The draw device of a form's window. It follows the form's client rectangle in screen
// coordinates (event 8) and refreshes the cursor (event 5); IsActive answers whether the form's
// window is active. FullScreen is always false.
class TOxFormDevice : public TDrawDevice {
  using Parent = TDrawDevice;

 public:
  // Creates the form's window when it has none (the device's owner is its handle).
  explicit TOxFormDevice(TOxForm* form);

  bool IsActive() override;
  TOxForm* Form() const { return form_; }

 protected:
  void Dispose() override;

 private:
  void FormEvent(TRefObject* sender, uint32_t id, intptr_t parameter);
  void Activated(TOxForm* form);
  void UpdateBounds();

  TOxForm* form_;
};
