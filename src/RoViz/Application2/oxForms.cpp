/*
 * Keeps a top-level form's state and event list, and hands all work on a real window to a
 * controller made by a factory, which is either passed in or registered globally. Setters first
 * offer a change to the controller. If it is not taken, the change goes through ApplyChanges,
 * which also receives the window's own reports. ApplyChanges stores every record before firing the
 * change events, so a listener always sees the finished state. Input arrives through KeyEvent,
 * MouseEvent and WheelEvent, each filling a reused record. TOxFormDevice listens to its form's
 * cursor and size events and to activation, and tracks the client rectangle in screen coordinates.
 */
#include "RoViz/Application2/oxForms.h"

#include <atomic>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/winCursors.h"

namespace {

// A form built without its own factory uses this one; it is held in an atomic so registering and
// reading need no lock.
std::atomic<TFormControllerFactory> gFactory{nullptr};

}  // namespace

void RegisterFormControllerFactory(TFormControllerFactory factory) {
  KAV_ASSERT(gFactory.load() == nullptr, "Form controller factory already registered");
  gFactory = factory;
}

void UnregisterFormControllerFactory() { gFactory = nullptr; }

// ---- TOxForm ----------------------------------------------------------------------------------

TOxForm::TOxForm(TFormControllerFactory factory) : events_(MakeRef<TEventList>()) {
  // An explicit factory wins over the global one.
  if (!factory) factory = gFactory.load();
  KAV_ASSERT(factory != nullptr, "Form controller factory not registered");
  controller_ = factory(this);
  // Each form needs its own controller: a factory that hands back a controller made for another
  // form fails here.
  KAV_ASSERT(controller_ && controller_->Form() == this, "Form controller of another form");
  // Links only after construction: the controller's constructor cannot call its own overrides such
  // as GetWorkArea, so the form's starting bounds come in this later step.
  controller_->LinkForm();
  adjustData_ = MakeRef<TAdjustBoundsData>();
}

void TOxForm::Dispose() {
  // Fired before anything is released, so feFreed listeners still find the controller and the
  // event list in place.
  if (events_) events_->Fire(this, feFreed, 0);
  controller_.reset();
  events_.reset();
  keyData_.reset();
  mouseData_.reset();
  wheelData_.reset();
  adjustData_.reset();
  Parent::Dispose();
}

void TOxForm::FireEvent(uint8_t code) {
  // Change code k is event k + 1, because id 0 is taken by feFreed. For example, fcSize (7) fires
  // 8.
  events_->Fire(this, static_cast<uint32_t>(code) + 1, 0);
  if (code == fcSize) Resized();
}

void TOxForm::AdjustBounds(TRect& rect) {
  // One record is reused on every call. Listeners of feAdjustBounds may rewrite Rect, and the
  // final value is copied back to the caller.
  adjustData_->Rect = rect;
  events_->Fire(this, feAdjustBounds, reinterpret_cast<intptr_t>(adjustData_.get()));
  rect = adjustData_->Rect;
}

void TOxForm::CloseQuery(int32_t& action) { action = caHide; }

void TOxForm::Resized() {}

void TOxForm::KeyEvent(uint16_t keyState, char16_t& key, uint8_t action) {
  // Created on first use and reused after that. A listener may rewrite Key, and 0 suppresses the
  // key.
  if (!keyData_) keyData_ = MakeRef<TKeybordData>();
  keyData_->KeyState = keyState;
  keyData_->Key = key;
  keyData_->Action = action;
  events_->Fire(this, feKey, reinterpret_cast<intptr_t>(keyData_.get()));
  // Only the key goes back to the caller. The state and action a listener set are ignored.
  key = keyData_->Key;
}

void TOxForm::MouseEvent(uint8_t keyState, int32_t x, uint8_t action, int32_t button, int32_t y) {
  if (!mouseData_) mouseData_ = MakeRef<TFormMouseData>();
  mouseData_->KeyState = keyState;
  mouseData_->X = x;
  mouseData_->Y = y;
  mouseData_->Button = button;
  mouseData_->Action = action;
  events_->Fire(this, feMouse, reinterpret_cast<intptr_t>(mouseData_.get()));
}

void TOxForm::WheelEvent(uint8_t keyState, int32_t x, int32_t notches, int32_t) {
  if (!wheelData_) wheelData_ = MakeRef<TMouseWheelData>();
  wheelData_->KeyState = keyState;
  wheelData_->X = x;
  wheelData_->Notches = notches;
  events_->Fire(this, feWheel, reinterpret_cast<intptr_t>(wheelData_.get()));
}

// ---- setters ----------------------------------------------------------------------------------

template <class Field, class Value>
void TOxForm::KeepUnlessTaken(bool taken, uint8_t code, Field TFormChange::*field,
                              const Value& value) {
  // When the controller took the change, its window reports the result itself through
  // ApplyChanges. The form stores and announces the change here only when the controller did not
  // take it.
  if (taken) return;
  TFormChange change;
  change.Code = code;
  // The member pointer picks the one TFormChange field that belongs to this code.
  change.*field = value;
  ApplyChanges(&change, 1);
}

void TOxForm::SetCaption(const std::u16string& caption) {
  KeepUnlessTaken(controller_->SetCaption(caption), fcCaption, &TFormChange::Caption, caption);
}

void TOxForm::SetCursor(int32_t cursor) {
  KeepUnlessTaken(controller_->SetCursor(cursor), fcCursor, &TFormChange::Cursor, cursor);
}

void TOxForm::SetVisible(bool visible) {
  KeepUnlessTaken(controller_->SetVisible(visible), fcVisible, &TFormChange::Visible, visible);
}

void TOxForm::SetShowInTaskbar(bool show) {
  KeepUnlessTaken(controller_->SetShowInTaskbar(show), fcShowInTaskbar, &TFormChange::ShowInTaskbar,
                  show);
}

void TOxForm::SetStayOnTop(bool stayOnTop) {
  KeepUnlessTaken(controller_->SetStayOnTop(stayOnTop), fcStayOnTop, &TFormChange::StayOnTop,
                  stayOnTop);
}

void TOxForm::SetWindowState(uint8_t state) {
  KeepUnlessTaken(controller_->SetWindowState(state), fcWindowState, &TFormChange::WindowState,
                  state);
}

void TOxForm::SetBorderStyle(uint8_t style) {
  KeepUnlessTaken(controller_->SetBorderStyle(style), fcBorderStyle, &TFormChange::BorderStyle,
                  style);
}

void TOxForm::SetBorderIcons(uint8_t icons) {
  KeepUnlessTaken(controller_->SetBorderIcons(icons), fcBorderIcons, &TFormChange::BorderIcons,
                  icons);
}

void TOxForm::SetBoundsRect(const TRect& rect) {
  // Without a window, the rectangle is split into a size record and a position record. Take
  // {10,20,110,220}: size 100x200, position (10,20).
  if (controller_->SetWindowPos(rect)) return;
  TFormChange changes[2];
  changes[0].Code = fcSize;
  changes[0].Width = rect.right - rect.left;
  changes[0].Height = rect.bottom - rect.top;
  changes[1].Code = fcPosition;
  changes[1].X = rect.left;
  changes[1].Y = rect.top;
  // ApplyChanges stores the position first and then the size, so right and bottom are measured
  // from the new left and top. The size event then fires before the position event.
  ApplyChanges(changes, 2);
}

void TOxForm::SetBoundsSize(int32_t width, int32_t height) {
  // The size is the client's: the frame around it stays as it is.
  const TSize client = GetBoundsSize();
  // Example: bounds {0,0,816,639} with an 800x600 client, asking for 1024x768. Right becomes
  // 816+224=1040 and bottom becomes 639+168=807.
  SetBoundsRect(TRect{bounds_.left, bounds_.top, bounds_.right + (width - client.cx),
                      bounds_.bottom + (height - client.cy)});
}

TSize TOxForm::GetBoundsSize() {
  TRect client = GetClientRect();
  return TSize{client.right - client.left, client.bottom - client.top};
}

TSize TOxForm::GetFrameSize() { return controller_->GetFrameSize(); }

TRect TOxForm::GetClientRect() {
  TRect client{};
  controller_->GetClientRect(client);
  return client;
}

void TOxForm::ShowNormal() {
  SetWindowState(wsNormal);
  // The window state is always set, but visibility is set only when the stored flag is off.
  if (!visible_) SetVisible(true);
}

void TOxForm::Close() { controller_->Close(); }
void TOxForm::ReleaseCapture() { controller_->ReleaseCapture(); }
bool TOxForm::HasMouseCapture() { return controller_->GetCapture(); }

TPoint TOxForm::ClientToScreen(const TPoint& point) {
  TPoint out = point;
  controller_->ClientToScreen(out);
  return out;
}

TPoint TOxForm::ScreenToClient(const TPoint& point) {
  TPoint out = point;
  controller_->ScreenToClient(out);
  return out;
}

// ---- changes ----------------------------------------------------------------------------------

bool TOxForm::ApplyOne(const TFormChange& change) {
  // Stores a value and returns true only when it differs, so a repeated value fires no event.
  auto store = [](auto& field, auto value) {
    if (field == value) return false;
    field = value;
    return true;
  };
  switch (change.Code) {
    case fcActivated: return store(windowActive_, true);
    case fcDeactivated: return store(windowActive_, false);
    case fcCaption: return store(caption_, change.Caption);
    case fcCursor: return store(cursor_, change.Cursor);
    case fcVisible: return store(visible_, change.Visible != 0);
    case fcPosition: {
      // Moves the rectangle and keeps its width and height.
      if (bounds_.left == change.X && bounds_.top == change.Y) return false;
      bounds_ = TRect{change.X, change.Y, change.X + (bounds_.right - bounds_.left),
                      change.Y + (bounds_.bottom - bounds_.top)};
      return true;
    }
    case fcSize: {
      if (bounds_.right - bounds_.left == change.Width &&
          bounds_.bottom - bounds_.top == change.Height)
        return false;
      // Keeps left and top and moves the far edges.
      bounds_.right = bounds_.left + change.Width;
      bounds_.bottom = bounds_.top + change.Height;
      return true;
    }
    case fcShowInTaskbar: return store(showInTaskbar_, change.ShowInTaskbar != 0);
    case fcStayOnTop: return store(stayOnTop_, change.StayOnTop != 0);
    case fcWindowState: return store(windowState_, change.WindowState);
    case fcBorderStyle: return store(borderStyle_, change.BorderStyle);
    case fcBorderIcons: return store(borderIcons_, change.BorderIcons);
    default:
      AssertionFailed("Invalid form change code " + std::to_string(change.Code), __FILE__, __LINE__);
  }
}

void TOxForm::ApplyChanges(const TFormChange* records, int32_t count) {
  KAV_ASSERT(records != nullptr && count >= 1, "Empty form change list");
  std::vector<bool> changed(static_cast<size_t>(count));
  // Runs from the last record to the first.
  for (int32_t i = count - 1; i >= 0; --i) changed[static_cast<size_t>(i)] = ApplyOne(records[i]);
  // The state is complete before the first listener runs.
  for (int32_t i = 0; i < count; ++i)
    if (changed[static_cast<size_t>(i)]) FireEvent(records[i].Code);
}

// ---- TFormController --------------------------------------------------------------------------

TFormController::TFormController(TOxForm* form) : form_(form) {
  KAV_ASSERT(form != nullptr, "Form controller without a form");
}

void TFormController::LinkForm() {
  TRect area{};
  GetWorkArea(area);
  form_->InitBounds(area);
}

// Answers from the flag that change codes 0 and 1 keep on the form.
bool TFormController::GetForegroundWindow() { return form_->WindowActive(); }

// ---- TOxFormDevice ----------------------------------------------------------------------------

TOxFormDevice::TOxFormDevice(TOxForm* form)
    : TDrawDevice(form->Controller()->GetHandle()), form_(form) {
  // Subscribes to ids 5 (cursor) and 8 (size). A position change alone does not move the device,
  // but Activated refreshes it.
  form_->Events()->AddMany({fcCursor + 1u, fcSize + 1u},
                           TEventHandler::Of<&TOxFormDevice::FormEvent>(this));
  // Replaces any earlier OnActivate handler on the form.
  form_->OnActivate = TFormActivateHandler::Of<&TOxFormDevice::Activated>(this);
  UpdateBounds();
}

void TOxFormDevice::Dispose() {
  if (form_) {
    form_->Events()->RemoveMany({fcCursor + 1u, fcSize + 1u},
                                TEventHandler::Of<&TOxFormDevice::FormEvent>(this));
    // Clears OnActivate only while it still points here, so a handler installed later stays.
    if (form_->OnActivate == TFormActivateHandler::Of<&TOxFormDevice::Activated>(this))
      form_->OnActivate = {};
  }
  Parent::Dispose();
}

bool TOxFormDevice::IsActive() { return form_->Controller()->GetForegroundWindow(); }

void TOxFormDevice::FormEvent(TRefObject*, uint32_t id, intptr_t) {
  if (id == fcCursor + 1u) RefreshCursor();
  else UpdateBounds();
}

// The window may have been moved or restored while it was inactive.
void TOxFormDevice::Activated(TOxForm*) { UpdateBounds(); }

void TOxFormDevice::UpdateBounds() {
  TRect client = form_->GetClientRect();
  // The device's bounds are the client rectangle, with its origin converted to screen coordinates.
  SetBounds(client, form_->ClientToScreen(TPoint{0, 0}), false);
}
