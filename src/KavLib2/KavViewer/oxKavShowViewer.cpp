/*
 * Places the show window and relays between the main form and the show engine. PlaceShowWindow
 * turns a show size, mode and screen area into the form's bounds, scaled down to fit and centred.
 * TKavShowViewer makes the device and engine on the first Open and places the window at once by
 * feeding its own window-params event through EngineEvent. From then on it posts requests to the
 * engine's inbox; the engine's calls come back through FirstFrame, ShowTime and EngineEvent into
 * the On handlers. Sync, cover and colour set before the engine exists are handed to it when it is
 * made.
 */
#include "KavLib2/KavViewer/oxKavShowViewer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "KavLib2/KavViewer/oxKavEngine2.h"
#include "KavLib2/KavViewer/oxKavEngineTypes.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/Application2/oxApplication.h"
#include "RoViz/oxIni.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oxScreen.h"

// ---- window set-up --------------------------------------------------------------------------

TWindowPlacement PlaceShowWindow(const TWindowPlacementInput& input) {
  TWindowPlacement out;
  // A bordered window gets style 1 when resizable, else 5. Full screen and borderless get none,
  // and only full screen is exclusive.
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
  // Too big for the area: the client is scaled by the smaller ratio and the frame added back. For
  // mode 2, 1920x1080 in a 1280x720 area gives scale min(1280/1920, 720/1080) = 0.667, so
  // 1280x720.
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

bool TKavShowViewer::EngineRunning() const { return engine_ && engine_->Running(); }

void TKavShowViewer::CreateEngine(TIniFile* document) {
  // The device starts with the form's current client rectangle at its screen origin, not
  // exclusive; the window-params event below resizes it.
  TRef<TSysDevice> device = MakeRef<TSysDevice>(form_);
  TRect client = form_->GetClientRect();
  device->SetBounds(client, form_->ClientToScreen(TPoint{0, 0}), false);
  KAV_ASSERT(Application(), "Assertion failure");
  // The engine's draw controller keeps a reference of its own to a device it owns.
  engine_ = MakeRef<TKavEngine>(Application(), device.get(), true, true, false);
  engine_->OnFirstFrame = TFirstFrameHandler::Of<&TKavShowViewer::FirstFrame>(this);
  engine_->OnShowTime = TShowTimeHandler::Of<&TKavShowViewer::ShowTime>(this);
  engine_->OnEngineEvent = TEngineEventHandler::Of<&TKavShowViewer::EngineEvent>(this);
  engine_->SyncEnabled = sync_;
  engine_->Cover = cover_;
  // A hidden window is shown when the first frame came (FirstFrame): the show starts after.
  engine_->WindowHidden = !form_->Visible();
  if (hasColour_) {
    engine_->ColourOverride = colour_;
    engine_->HasColourOverride = true;
  }
  // The window is placed before anything is drawn.
  TIniSection* main = document ? document->FindSection(u"main") : nullptr;
  int32_t width, height, mode;
  // Full screen is the default: without a main section or opt_scr_full, the screen size is used
  // with mode 0. Otherwise width and height default to 640x480, and the window is borderless (2)
  // unless opt_withoutborder is false (1).
  if (TIniItem::GetInt(main ? main->FindBytes("opt_scr_full") : nullptr, 1) != 1) {
    width = TIniItem::GetInt(main ? main->FindBytes("opt_scr_width") : nullptr, 640);
    height = TIniItem::GetInt(main ? main->FindBytes("opt_scr_height") : nullptr, 480);
    mode = TIniItem::GetBool(main ? main->FindBytes("opt_withoutborder") : nullptr, true) ? 2 : 1;
  } else {
    TSize screen{};
    GetScreen()->GetScreenSize(screen);
    width = screen.cx;
    height = screen.cy;
    mode = 0;
  }
  TRef<TKavEventData> setup = MakeRef<TKavEventData>(kEvWindowParams, std::vector<int32_t>{width, height, mode}, nullptr, false);
  // Handled here directly, not through the engine, so the form is placed and the device sized
  // before the engine opens the show.
  EngineEvent(engine_.get(), setup.get());
}

void TKavShowViewer::Open(TFileAccessor* project, TIniFile* document, int32_t position) {
  if (!engine_) CreateEngine(document);
  TRef<TFileAccessor> accessor;
  // The global accessor is not cloned but replaced by a new disk accessor on the same base folder;
  // without a project the engine gets no accessor.
  if (project && project == GlobalFileAccessor()) {
    accessor = CreateDiskFileAccessor();
    accessor->BaseFolder = project->BaseFolder;
  } else if (project) {
    accessor = project->Clone();
  }
  TRef<TIniFile> copy = MakeRef<TIniFile>();
  // The document travels as a copy made through its text, so later changes to the caller's
  // document do not reach the engine. Without a document the copy is empty.
  if (document && !copy->LoadFromText(document->SaveToText())) throw std::runtime_error("The show's project cannot be copied");
  DocumentLoaded(copy.get());
  // A running engine gets the open as an inbox request under a new generation, and the request
  // takes ownership of the accessor and copy. Otherwise the show is opened directly and the engine
  // started.
  if (engine_->Running()) {
    TRef<TOpenParams> request = MakeRef<TOpenParams>();
    request->Generation = engine_->NewGeneration();
    request->Project = accessor.detach();
    request->Document = copy.detach();
    request->Position = position;
    engine_->Inbox()->Post(kEvOpen, request.detach());
  } else {
    engine_->OpenShow(accessor.detach(), copy.detach(), position);
    engine_->Start();
  }
}

void TKavShowViewer::SetPosition(int32_t position) {
  if (position < 0) return;
  // The time is kept even without a running engine. A request carrying only a position and a new
  // generation reopens the show at that time.
  time_ = position;
  if (!EngineRunning()) return;
  TRef<TOpenParams> request = MakeRef<TOpenParams>();
  request->Generation = engine_->NewGeneration();
  request->Position = position;
  engine_->Inbox()->Post(kEvOpen, request.detach());
}

void TKavShowViewer::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  // Posted whenever an engine exists, running or not, unlike the other requests; repeating the
  // current state posts nothing.
  if (engine_) engine_->Inbox()->Post(kEvPause, MakeRef<TModeData>(paused).detach());
}

void TKavShowViewer::SetSync(bool enabled) {
  if (enabled == sync_) return;
  sync_ = enabled;
  if (engine_) engine_->SyncEnabled = enabled;
}

void TKavShowViewer::SetCover(bool cover) { cover_ = cover; }

void TKavShowViewer::SetColour(uint32_t colour) {
  // Only the low 24 bits are kept, so 0xFF123456 is stored as 0x123456. The value also waits for
  // an engine made later.
  colour_ = colour & 0xFFFFFF;
  hasColour_ = true;
  if (engine_) {
    engine_->ColourOverride = colour_;
    engine_->HasColourOverride = true;
  }
}

void TKavShowViewer::MouseEvent(uint8_t kind, int32_t x, int32_t y, int32_t button, uint8_t shift) {
  MouseEventWithAction(kind, x, y, button, shift, TKavActionInfo{});
}

void TKavShowViewer::MouseEventWithAction(uint8_t kind, int32_t x, int32_t y, int32_t button, uint8_t shift,
                                          const TKavActionInfo& action) {
  if (!EngineRunning()) return;
  TRef<TMouseData> mouse = MakeRef<TMouseData>();
  mouse->Mouse.Kind = kind;
  // The button is cut to its low byte; an action counts as present when its kind is not 0.
  mouse->Mouse.Button = static_cast<uint8_t>(button);
  mouse->Mouse.X = x;
  mouse->Mouse.Y = y;
  mouse->Mouse.Flags = shift;
  mouse->HasAction = action.Kind != 0;
  mouse->Action = action;
  engine_->Inbox()->Post(kEvMouse, mouse.detach());
}

void TKavShowViewer::ShowHelp() {
  if (EngineRunning()) engine_->Inbox()->Post(kEvHelp, nullptr);
}

void TKavShowViewer::CloseDialog() {
  if (EngineRunning()) engine_->Inbox()->Post(kEvCloseDialog, nullptr);
}

void TKavShowViewer::RequestPicture() {
  if (EngineRunning()) engine_->Inbox()->Post(kEvPictureRequest, nullptr);
}

bool TKavShowViewer::StoppedAtBarrier() { return engine_ && engine_->StoppedAtBarrier.load(); }

void TKavShowViewer::ClearBarrier() {
  if (engine_) engine_->StoppedAtBarrier = false;
}

bool TKavShowViewer::DialogShown() { return engine_ && engine_->DialogOpen.load(); }

bool TKavShowViewer::CursorOnLink() { return engine_ && engine_->CursorOnLink.load(); }

std::u16string TKavShowViewer::CursorName() { return engine_ ? engine_->CursorName() : std::u16string(); }

void TKavShowViewer::SetWindowActive(bool active) {
  if (engine_ && engine_->Controller) engine_->Controller->SetWindowActive(active);
}

void TKavShowViewer::StopEngine() {
  if (engine_ && engine_->Running()) engine_->Stop();
}

void TKavShowViewer::FirstFrame(TRefObject*) {
  // Shows a form that was hidden when the engine was made; the engine then stops treating the
  // window as hidden.
  if (!form_->Visible()) form_->SetVisible(true);
  if (engine_) engine_->WindowHidden = false;
}

void TKavShowViewer::ShowTime(TRefObject*, int32_t timeMs, int32_t durationMs, bool atEnd) {
  time_ = timeMs;
  duration_ = durationMs;
  if (OnTime) OnTime(this, atEnd);
}

void TKavShowViewer::EngineEvent(TRefObject*, TKavEventData* event) {
  switch (event->EventID) {
    case kEvAction:
      if (OnAction && event->Params.size() >= 2) {
        TKavActionInfo action;
        auto* text = dynamic_cast<TStrValue*>(event->Data);
        // Needs at least two parameters: the low byte of the first is the action kind and the
        // second is passed on as is. The text comes from a string value when the data holds one.
        MakeActionInfo(static_cast<uint8_t>(event->Params[0] & 0xFF), event->Params[1], text ? text->Value : u"", action);
        OnAction(this, action);
      }
      break;
    case kEvPicture:
      if (OnImage) OnImage(this, dynamic_cast<TImage*>(event->Data));
      break;
    case kEvWindowParams:
      if (event->Params.size() >= 3) {
        const TWindowPlacement placement = SetupWindow(event->Params[0], event->Params[1], event->Params[2]);
        // Only a device of the player's own class is sized, to the placed client at the form's new
        // screen origin. A TRectangleWrapper is attached once and afterwards only gets the window
        // rectangle.
        if (auto* device = engine_ ? dynamic_cast<TSysDevice*>(engine_->Controller ? engine_->Controller->Device : nullptr) : nullptr) {
          const TRect client{0, 0, placement.Client.cx, placement.Client.cy};
          device->SetBounds(client, form_->ClientToScreen(TPoint{0, 0}), placement.Exclusive);
          TRectangleWrapper* wrapper = device->Attached<TRectangleWrapper>();
          if (!wrapper) {
            TRef<TRectangleWrapper> added = MakeRef<TRectangleWrapper>();
            device->Attach(added.get());
            wrapper = added.get();
          }
          wrapper->Rect = placement.Window;
        }
      }
      break;
    case kEvEngineFailed:
      if (OnFailure) {
        auto* text = dynamic_cast<TStrValue*>(event->Data);
        OnFailure(this, text ? text->Value : u"The show engine stopped");
      }
      break;
    default:
      break;
  }
}

TWindowPlacement TKavShowViewer::SetupWindow(int32_t width, int32_t height, int32_t mode, TCommandsStorage* switches) {
  TWindowPlacementInput input;
  input.Width = width;
  input.Height = height;
  input.Mode = mode;
  input.Resizable = switches && IsResizable(switches);
  TScreen* screen = GetScreen();
  // The area is the desktop with desktopalign, else the chosen display's monitor bounds, monitor 0
  // when no switches are given.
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
  if (engine_) {
    // The handlers are cleared before the engine stops, so nothing raised while it stops calls
    // back into the viewer; the engine reference is dropped last.
    engine_->OnFirstFrame = {};
    engine_->OnShowTime = {};
    engine_->OnEngineEvent = {};
    if (engine_->Running()) engine_->Stop();
    engine_.reset();
  }
  OnFailure = {};
  OnTime = {};
  OnAction = {};
  OnImage = {};
  Parent::Dispose();
}
