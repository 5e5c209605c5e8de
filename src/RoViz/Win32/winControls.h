// TWinControl: the base of native child windows (panels and labels of the dialogs, the 3D
// layer's panel). A child window is a region of its top-level window; it has no display window
// of its own.
//
// The window class is named after the object's class. It is registered on first use with the
// framework's initial procedure, which takes the window's first message, subclasses the window
// to the control's WndProc and hands the message on; the procedure the class record names (or
// that a class of that name already had) stays the control's class procedure and receives every
// message. A control keeps the font it is given with WM_SETFONT.
//
// Controls are made with CreateWinControl, which builds the object and then its window.
// Main thread only.
#pragma once

#include <string>
#include <utility>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxGeometry.h"

class TWinControl : public TRefObject {
  using Parent = TRefObject;

 public:
  // Zero-filled record, child style (0x40000000).
  virtual void CreateParams(TWindowCreateRecord& record);     // 1
  virtual void FillWindowClass(win::WNDCLASSW& record) = 0;   // 2
  virtual win::LRESULT WndProc(TWndMessage& message);         // 3

  // Creates the window (raising the last system error on failure), makes it a child of parent
  // and gives it the parent's font.
  void CreateHandle(win::HWND parent);

  // SetWindowPos with flags 0x34; a child's rectangle is in its parent's client coordinates.
  void SetBoundsRect(const TRect& rect);
  // The normal-position rectangle of the window's placement.
  TRect GetBoundsRect();
  void SetCaption(const std::u16string& text);
  void SetVisible(bool visible);

  win::HWND Handle() const { return handle_; }
  void* Font() const { return font_; }
  const std::u16string& WindowClassName() const { return className_; }

 protected:
  // Destroys the window.
  void Dispose() override;

 private:
  friend struct TWinControlCreation;

  win::HWND handle_ = nullptr;
  void* font_ = nullptr;
  win::WNDPROC classProcedure_ = nullptr;
  win::WNDPROC previousProcedure_ = nullptr;
  std::u16string className_;
};

template <class T, class... Args>
TRef<T> CreateWinControl(win::HWND parent, Args&&... args) {
  TRef<T> control = MakeRef<T>(std::forward<Args>(args)...);
  control->CreateHandle(parent);
  return control;
}

// The framework's initial procedure of control classes.
win::WNDPROC WinControlInitialProcedure();

// Unit start-up and shutdown, counted.
void InitChildControls();
void DoneChildControls();
