/*
 * Builds a dialog template in memory from a TDialog and its items and runs it modally. On
 * WM_INITDIALOG the dialog pairs its child windows with its items in template order, sizes them
 * from dialog units and runs Init. On WM_DESTROY, Done removes every subclass and reads check
 * states back into State. Items are counted references held by their dialog, which frees them when
 * it is disposed.
 */
#include "RoViz/Win32/winCustomDialog.h"

#include <algorithm>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/Win32/winScreenDpi.h"
#include "platform/dialogs/dialogbox.h"
#include "platform/user/monitors.h"

namespace {

constexpr uint32_t kDialogStyle = 0x94C809C5;
constexpr uint32_t kChildVisible = 0x50000000;  // WS_CHILD | WS_VISIBLE

// Writes the characters, then a zero word; an empty string writes only the zero.
void WriteWideZ(TStream* stream, const std::u16string& text) {
  stream->WriteWideString(text);
  stream->WriteWord(0);
}

// Values outside the 16-bit range are truncated.
void WriteShort(TStream* stream, int32_t value) { stream->WriteSmallInt(static_cast<int16_t>(value)); }

void WriteDWord(TStream* stream, uint32_t value) { stream->WriteInteger(static_cast<int32_t>(value)); }

// Right and bottom edges are excluded, so a point on the right edge counts as outside.
bool Contains(const win::RECT& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

// ---- TCustomDialogItem ----

TCustomDialogItem::TCustomDialogItem(TDialog* owner) : Owner(owner) {
  // The dialog takes a reference at registration; a dialog itself passes no owner.
  if (Owner) Owner->AddItem(this);
}

void TCustomDialogItem::Dispose() {
  if (Owner) Owner->RemoveItem(this);
  Owner = nullptr;
  TRefObject::Dispose();
}

void TCustomDialogItem::Attach(win::HWND window) {
  Window = window;
  PreviousWndProc = WndAPI().SubclassWindow(window, TWndMethod::Of<&TCustomDialogItem::WndProc>(this));
}

void TCustomDialogItem::Resize() {
  KAV_ASSERT(Window != nullptr, "Assertion failure");
  // Sizes are in dialog units and are mapped with the owner's window. Without an owner window,
  // they are used as pixels.
  win::RECT r{X, Y, X + Width, Y + Height};
  if (Owner && Owner->Window) win::MapDialogRect(Owner->Window, &r);
  win::SetWindowPos(Window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, win::SWP_NOZORDER);
}

void TCustomDialogItem::Done() {
  // The subclass is removed only when one was installed, so Done may run more than once.
  if (Window && PreviousWndProc)
    WndAPI().UnsubclassWindow(Window, PreviousWndProc, TWndMethod::Of<&TCustomDialogItem::WndProc>(this));
  PreviousWndProc = nullptr;
  Window = nullptr;
}

void TCustomDialogItem::Click() {
  if (OnClick) OnClick(this);
}

win::LRESULT TCustomDialogItem::WndProc(TWndMessage& message) {
  // The previous procedure is read before the click handler runs. The message still reaches it
  // even if OnClick clears PreviousWndProc through Done.
  const win::WNDPROC previous = PreviousWndProc;
  const win::HWND window = message.Window;
  if (message.Msg == win::WM_LBUTTONDOWN || message.Msg == win::WM_LBUTTONUP) {
    win::RECT client{};
    win::GetClientRect(window, &client);
    // Coordinates are signed 16-bit, so a release left of or above the control gives a negative
    // value and counts as outside.
    const int32_t x = static_cast<int16_t>(message.LParam & 0xFFFF);
    const int32_t y = static_cast<int16_t>((message.LParam >> 16) & 0xFFFF);
    const bool inside = Contains(client, x, y);
    if (message.Msg == win::WM_LBUTTONDOWN) {
      if (inside) Pressed = true;
    } else {
      const bool wasPressed = Pressed;
      Pressed = false;
      // A click needs a press inside and a release inside. A press inside followed by a release
      // outside clears Pressed without a click.
      if (wasPressed && inside) Click();
    }
  }
  return WndAPI().CallWindowProc(previous, window, message.Msg, message.WParam, message.LParam);
}

// ---- TDialogItem and the buttons ----

uint32_t TDialogItem::GetStyle() { return (Kind == 1 ? win::WS_TABSTOP : 0) | kChildVisible; }

// Each item starts on a 4-byte boundary counted from the stream's start, so the dialog header must
// begin at position 0.
void TDialogItem::WriteTemplate(TStream* stream) {
  while (stream->GetPosition() % 4 != 0) stream->WriteByte(0);
  WriteDWord(stream, GetStyle());
  WriteDWord(stream, GetExStyle());
  WriteShort(stream, X);
  WriteShort(stream, Y);
  WriteShort(stream, Width);
  WriteShort(stream, Height);
  stream->WriteWord(Id);
  WriteClass(stream);
  WriteWideZ(stream, Caption);
  // A zero creation-data size ends the item record.
  stream->WriteWord(0);  // no creation data
}

void TDialogCustomButton::WriteClass(TStream* stream) {
  // 0xFFFF marks a class given by number instead of by name.
  stream->WriteWord(0xFFFF);
  stream->WriteWord(0x0080);
}

// State makes the button the default push button.
uint32_t TDialogButton::GetButtonStyle() { return State ? win::BS_DEFPUSHBUTTON : win::BS_PUSHBUTTON; }

uint32_t TDialogCheckBox::GetButtonStyle() { return win::BS_AUTOCHECKBOX; }

// The check state can be pushed only once the window exists, which is why Init does it rather than
// the constructor.
void TDialogCheckBox::Init() { WndAPI().SendMessage(Window, win::BM_SETCHECK, State ? 1 : 0, 0); }

void TDialogCheckBox::Done() {
  // The check state is read back before the window goes. GetChecked returns this stored value once
  // Window is null.
  if (Window) State = WndAPI().SendMessage(Window, win::BM_GETCHECK, 0, 0) != 0;
  TDialogCustomButton::Done();
}

bool TDialogCheckBox::GetChecked() {
  if (Window) State = WndAPI().SendMessage(Window, win::BM_GETCHECK, 0, 0) != 0;
  return State;
}

// ---- TDialog ----

void TDialog::AddItem(TCustomDialogItem* item) {
  // RemoveItem does not release this reference, because it is called from the item's own Dispose.
  item->_AddRef();
  items_.push_back(item);
}

void TDialog::RemoveItem(TCustomDialogItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it != items_.end()) items_.erase(it);  // the item is being freed: its reference goes with it
}

void TDialog::Dispose() {
  // Each item leaves the list as it is freed.
  while (!items_.empty()) {
    TCustomDialogItem* item = items_.back();
    items_.pop_back();
    item->Owner = nullptr;
    item->Free();
  }
  TCustomDialogItem::Dispose();
}

void TDialog::WriteTemplate(TStream* stream) {
  WriteDWord(stream, kDialogStyle);
  WriteDWord(stream, 0);
  // The item count is written as 16 bits.
  stream->WriteWord(static_cast<uint16_t>(items_.size()));
  WriteShort(stream, X);
  WriteShort(stream, Y);
  WriteShort(stream, Width);
  WriteShort(stream, Height);
  stream->WriteWord(0);  // menu
  stream->WriteWord(0);  // class
  WriteWideZ(stream, Caption);
  // At exactly 120 DPI the point size is 9; otherwise 8 is scaled by ScaleWordByDpi.
  stream->WriteWord(GetScreenDpiX() == 120 ? 9 : ScaleWordByDpi(8));
  WriteWideZ(stream, IsWin2000OrLater() ? u"MS Shell Dlg 2" : u"MS Shell Dlg");
  for (TCustomDialogItem* item : items_) item->WriteTemplate(stream);
}

void TDialog::Attach(win::HWND window) {
  TCustomDialogItem::Attach(window);
  // Children are paired with items in order. When the children run out, the remaining items keep
  // no Window and Resize skips them.
  win::HWND child = win::GetWindow(window, win::GW_CHILD);
  for (TCustomDialogItem* item : items_) {
    if (!child) break;
    item->Attach(child);
    child = win::GetWindow(child, win::GW_HWNDNEXT);
  }
}

// Centres the window over the work area, or over the parent's client area in screen coordinates,
// then keeps it inside the work area. For example, a 400x300 dialog over a 300x200 client at
// screen (100,100) goes to (50,50), which lies inside a work area starting at (0,0).
void TDialog::Place() {
  win::RECT window{};
  win::GetWindowRect(Window, &window);
  const int32_t w = window.right - window.left, h = window.bottom - window.top;
  win::RECT work{};
  win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &work, 0);
  win::RECT target = work;
  win::RECT parentClient{};
  if (Placement == kCentreOnParent && ParentWindow && win::GetClientRect(ParentWindow, &parentClient) &&
      parentClient.right > parentClient.left && parentClient.bottom > parentClient.top) {
    win::POINT origin{0, 0};
    win::ClientToScreen(ParentWindow, &origin);
    target = win::RECT{origin.x, origin.y, origin.x + parentClient.right, origin.y + parentClient.bottom};
  }
  int32_t x = target.left + (target.right - target.left - w) / 2;
  int32_t y = target.top + (target.bottom - target.top - h) / 2;
  // Inside the work area, counting its origin; a window larger than it sits at its top-left.
  x = std::max(work.left, std::min(x, work.right - w));
  y = std::max(work.top, std::min(y, work.bottom - h));
  win::SetWindowPos(Window, nullptr, x, y, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER);
}

void TDialog::Init() {
  // kKeepPlace leaves the position given in the template.
  if (Placement != kKeepPlace) Place();
  for (TCustomDialogItem* item : items_) item->Init();
}

void TDialog::Resize() {
  KAV_ASSERT(Window != nullptr, "Assertion failure");
  win::RECT client{0, 0, Width, Height};
  win::MapDialogRect(Window, &client);
  win::RECT window{};
  win::GetWindowRect(Window, &window);
  win::SetWindowPos(Window, nullptr, window.left, window.top, client.right, client.bottom,
                    win::SWP_NOZORDER | win::SWP_NOMOVE);
  for (TCustomDialogItem* item : items_)
    if (item->Window) item->Resize();
}

void TDialog::Done() {
  for (TCustomDialogItem* item : items_) item->Done();
  TCustomDialogItem::Done();
}

void TDialog::EndModal(intptr_t result) {
  ModalResult = result;
  win::EndDialog(Window, result);
}

win::LRESULT TDialog::HandleMessage(TWndMessage& message) {
  switch (message.Msg) {
    // Done runs on WM_DESTROY, while the item windows still exist, so check states can still be
    // read.
    case win::WM_DESTROY: Done(); break;
    case win::WM_SYSKEYDOWN:
      if (win::GetFocus() != message.Window) {
        win::SetFocus(message.Window);
        WndAPI().PostMessage(message.Window, win::WM_KEYDOWN, message.WParam, message.LParam);
      }
      break;
    case win::WM_INITDIALOG:
      // The order matters: Resize asserts Window, and Init places the dialog using the size Resize
      // just set.
      Attach(message.Window);
      Resize();
      Init();
      break;
    case win::WM_COMMAND:
      // Any non-zero command id ends the dialog with that id; id 0 never does.
      if (win::LowWord(message.WParam) != 0) EndModal(win::LowWord(message.WParam));
      break;
    default: break;
  }
  return 0;
}

intptr_t TDialog::Execute(win::HWND parent) {
  ParentWindow = parent;
  auto stream = MakeRef<TDialogStream>();
  WriteTemplate(stream.get());
  // The thunk is made for this run only and is freed once the modal loop returns.
  win::WNDPROC procedure = MakeWndProcThunk(TWndMethod::Of<&TDialog::HandleMessage>(this));
  // The value returned by the dialog call replaces any ModalResult set by EndModal.
  ModalResult = win::DialogBoxIndirectParamW(win::ProgramInstance(), stream->Memory(),
                                             static_cast<size_t>(stream->GetSize()), parent, procedure, 0);
  FreeWndProcThunk(procedure);
  return ModalResult;
}

void InitCustomDialog() {}

void DoneCustomDialog() {
  win::WNDCLASSW known{};
  // The class is unregistered only when a class of that name is found.
  if (win::GetClassInfoW(win::ProgramInstance(), u"TOxCustomDrawDialogItem", &known))
    win::UnregisterClassW(u"TOxCustomDrawDialogItem", win::ProgramInstance());
}
