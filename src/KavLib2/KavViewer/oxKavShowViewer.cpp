#include "KavLib2/KavViewer/oxKavShowViewer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "KavLib2/KavViewer/oxKavEngineTypes.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oxScreen.h"

// ---- window set-up --------------------------------------------------------------------------

TWindowPlacement PlaceShowWindow(const TWindowPlacementInput& input) {
  TWindowPlacement out;
  out.BorderStyle = input.Mode == 1 ? (input.Resizable ? 1 : 5) : 0;
  out.Exclusive = input.Mode == 0;
  const int64_t areaW = int64_t(input.Area.right) - input.Area.left;
  const int64_t areaH = int64_t(input.Area.bottom) - input.Area.top;
  // A show size below 1 would divide by zero below; such a show is drawn 1 pixel wide.
  int64_t w = input.Mode == 0 ? areaW : std::max(input.Width, 1);
  int64_t h = input.Mode == 0 ? areaH : std::max(input.Height, 1);
  w = std::max<int64_t>(w, 1);
  h = std::max<int64_t>(h, 1);
  const int64_t frameW = input.Mode == 1 ? input.Frame.cx : 0;
  const int64_t frameH = input.Mode == 1 ? input.Frame.cy : 0;
  int64_t outerW = w + frameW, outerH = h + frameH;
  if (outerW > areaW || outerH > areaH) {
    const double scale = std::min(double(areaW - frameW) / double(w), double(areaH - frameH) / double(h));
    outerW = int64_t(std::nearbyint(double(w) * scale)) + frameW;
    outerH = int64_t(std::nearbyint(double(h) * scale)) + frameH;
  }
  // Integer halves toward zero, as the division of the sum does.
  const int64_t left = (int64_t(input.Area.left) + input.Area.right - outerW) / 2;
  const int64_t top = (int64_t(input.Area.top) + input.Area.bottom - outerH) / 2;
  out.Window = TRect{int32_t(left), int32_t(top), int32_t(left + outerW), int32_t(top + outerH)};
  out.Client = TSize{int32_t(outerW - frameW), int32_t(outerH - frameH)};
  return out;
}

// ---- the viewer -----------------------------------------------------------------------------

TKavShowViewer::TKavShowViewer(TOxForm* form) : form_(form) { KAV_ASSERT(form, "Assertion failure"); }

void TKavShowViewer::DocumentLoaded(TIniFile*) {}

void TKavShowViewer::Open(TFileAccessor*, TIniFile*, int32_t) {
  throw std::runtime_error("The show engine is not available in this build");
}

void TKavShowViewer::SetPosition(int32_t position) {
  if (position < 0) return;
  time_ = position;
}

void TKavShowViewer::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
}

void TKavShowViewer::SetSync(bool enabled) { sync_ = enabled; }

void TKavShowViewer::SetColour(uint32_t colour) { colour_ = colour & 0xFFFFFF; }

void TKavShowViewer::MouseEvent(uint8_t, int32_t, int32_t, int32_t, uint8_t) {}

void TKavShowViewer::MouseEventWithAction(uint8_t, int32_t, int32_t, int32_t, uint8_t, const TKavActionInfo&) {}

void TKavShowViewer::ShowHelp() {}

void TKavShowViewer::CloseDialog() {}

void TKavShowViewer::RequestPicture() {}

bool TKavShowViewer::StoppedAtBarrier() { return false; }

void TKavShowViewer::ClearBarrier() {}

bool TKavShowViewer::DialogShown() { return false; }

void TKavShowViewer::StopEngine() {}

void TKavShowViewer::FirstFrame() {
  if (!form_->Visible()) form_->SetVisible(true);
}

void TKavShowViewer::ShowTime(int32_t timeMs, int32_t durationMs, bool atEnd) {
  time_ = timeMs;
  duration_ = durationMs;
  if (OnTime) OnTime(this, atEnd);
}

TWindowPlacement TKavShowViewer::SetupWindow(int32_t width, int32_t height, int32_t mode, TCommandsStorage* switches) {
  TWindowPlacementInput input;
  input.Width = width;
  input.Height = height;
  input.Mode = mode;
  input.Resizable = switches && IsResizable(switches);
  TScreen* screen = GetScreen();
  if (switches && IsDesktopAlign(switches)) {
    screen->GetDesktopRect(input.Area);
  } else {
    TDisplayMonitor::GetBounds(screen->GetMonitor(switches ? GetDisplayIndex(switches) : 0), input.Area);
  }
  // The frame is the one of the border style the window gets.
  form_->SetBorderStyle(mode == 1 ? (input.Resizable ? 1 : 5) : 0);
  input.Frame = form_->GetFrameSize();
  const TWindowPlacement placement = PlaceShowWindow(input);
  form_->SetBoundsRect(placement.Window);
  return placement;
}

void TKavShowViewer::Dispose() {
  OnTime = {};
  OnAction = {};
  OnImage = {};
  Parent::Dispose();
}
