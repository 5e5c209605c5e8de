#pragma once

// A form controller without a window: every setter leaves the change to the form, and nothing is
// captured, moved or drawn. Tests derive from it and answer only what their case needs (the work
// area, the frame, the client rectangle).

#include <string>

#include "RoViz/Application2/oxForms.h"

class TWindowlessController : public TFormController {
 public:
  using TFormController::TFormController;
  void GetWorkArea(TRect& out) override { out = TRect{0, 0, 800, 600}; }
  bool GetCapture() override { return false; }
  void ClientToScreen(TPoint&) override {}
  void ScreenToClient(TPoint&) override {}
  bool SetWindowPos(const TRect&) override { return false; }
  bool SetCaption(const std::u16string&) override { return false; }
  bool SetCursor(int32_t) override { return false; }
  bool SetVisible(bool) override { return false; }
  bool SetShowInTaskbar(bool) override { return false; }
  bool SetStayOnTop(bool) override { return false; }
  bool SetWindowState(uint8_t) override { return false; }
  bool SetBorderStyle(uint8_t) override { return false; }
  bool SetBorderIcons(uint8_t) override { return false; }
  void SetActiveWindow() override {}
  void Close() override {}
  void SetCapture() override {}
  void ReleaseCapture() override {}
  void Invalidate() override {}
  void InvalidateRect(const TRect&) override {}
  void GetClientRect(TRect& out) override { out = TRect{0, 0, 0, 0}; }
  TSize GetFrameSize() override { return TSize{0, 0}; }
  intptr_t GetHandle() override { return 0; }
};
