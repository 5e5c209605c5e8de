// TDumbWindow: a hidden top-level utility window (a tool popup of no size) for components that
// need a window handle of their own. The window is created on first use and never shown; its
// messages go to the object's WndProc.
//
// Main thread only.
#pragma once

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxGeometry.h"

class TDumbWindow : public TRefObject {
  using Parent = TRefObject;

 public:
  static constexpr uint32_t kStyle = 0x80000000;  // popup
  static constexpr uint32_t kExStyle = 0x80;      // tool window

  // Default processing; the result goes into the record.
  virtual void WndProc(TWndMessage& message, win::LRESULT& result);  // 1

  // The window, created on first use (assertion when that fails).
  win::HWND GetHandle();
  // Creates the window when needed, then SetWindowPos with flags 0x9C (no z-order, no redraw,
  // no activation, hidden).
  void SetBounds(const TRect& rect);

 protected:
  // Destroys the window and frees the thunk.
  void Dispose() override;

 private:
  friend struct TDumbWindowCreation;
  win::LRESULT Dispatch(TWndMessage& message);

  win::HWND handle_ = nullptr;
  win::WNDPROC thunk_ = nullptr;
};
