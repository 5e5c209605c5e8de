/*
 * Implements the window API gate and its helpers. Each gate slot forwards to the matching win::
 * call, so a gate swapped in through SetWndAPI sees every call. Thunks are heap objects that
 * forward a procedure's arguments to a stored method. SubclassWindow installs a thunk and records
 * it in gSubclasses. UnsubclassWindow either restores the previous procedure or, if a later
 * subclass sits above the thunk, retargets the thunk to a TReleaseThunk that forwards until
 * WM_NCDESTROY and then frees itself, the thunk and the record. The global gate is read, replaced
 * and cleared under gGateLock.
 */
#include "RoViz/Win32/winWndAPI.h"

#include <algorithm>
#include <cfenv>
#include <list>
#include <mutex>

#include "RoViz/Win32/SysAssert.h"

namespace {

// One subclassing of one window. Main thread only.
struct TSubclassRecord {
  win::HWND Window;
  TWndMethod Method;
  TWndProcThunk* Thunk;
  win::WNDPROC Previous;
  // Set once UnsubclassWindow hands the thunk to a TReleaseThunk, so later UnsubclassWindow calls
  // skip this record while it waits for WM_NCDESTROY.
  bool Releasing = false;
};

std::list<TSubclassRecord> gSubclasses;  // newest first
// Guards only gGate; gSubclasses is used without a lock because subclassing asserts the main
// thread.
std::mutex gGateLock;
TRef<TWndAPI> gGate;
// Atomic because MainThreadId may be read from any thread while the main thread sets it.
std::atomic<win::DWORD> gMainThread{0};

// Keeps the previous procedure of a window whose thunk cannot leave the procedure chain: the
// thunk forwards every message to it until the window's last message, then goes away.
class TReleaseThunk : public TRefObject {
 public:
  TReleaseThunk(win::WNDPROC previous, TWndProcThunk* thunk) : previous_(previous), thunk_(thunk) {}

  // Installed as the thunk's method by UnsubclassWindow, so it receives every message the later
  // subclasses pass down.
  win::LRESULT WndProc(TWndMessage& m) {
    win::LRESULT result = win::CallWindowProcW(previous_, m.Window, m.Msg, m.WParam, m.LParam);
    // WM_NCDESTROY is the last message the window gets; until then the thunk may still be
    // called by the procedures subclassed after it.
    if (m.Msg == win::WM_NCDESTROY) Finish();
    return result;
  }

 private:
  // Erases the record by thunk pointer, frees the thunk and then this object. This runs inside the
  // thunk's own Call, which is why that Call works on a copy of its method.
  void Finish() {
    TWndProcThunk* thunk = thunk_;
    for (auto it = gSubclasses.begin(); it != gSubclasses.end(); ++it) {
      if (it->Thunk == thunk) {
        gSubclasses.erase(it);
        break;
      }
    }
    win::WNDPROC procedure = thunk;
    FreeWndProcThunk(procedure);
    Free();  // nothing of this object is touched after this
  }

  win::WNDPROC previous_;
  TWndProcThunk* thunk_;
};

// Indexed by TShowCommand's value, so this order must match the enum's order.
constexpr int32_t kShowCommands[12] = {
    win::SW_HIDE, win::SW_MAXIMIZE, win::SW_MINIMIZE, win::SW_RESTORE, win::SW_SHOW,
    win::SW_SHOWDEFAULT, win::SW_SHOWMAXIMIZED, win::SW_SHOWMINIMIZED, win::SW_SHOWMINNOACTIVE,
    win::SW_SHOWNA, win::SW_SHOWNOACTIVATE, win::SW_SHOWNORMAL};

}  // namespace

// ---- thunks -------------------------------------------------------------------------------

win::LRESULT TWndProcThunk::Call(win::HWND window, win::UINT message, win::WPARAM wParam,
                                 win::LPARAM lParam) {
  // On WM_NCDESTROY after a release, the method frees this thunk before it returns. Only the local
  // copy is used after the call starts.
  TWndMethod method = method_;
  TWndMessage record{window, message, wParam, lParam};
  return method(record);
}

win::LRESULT TCallbackThunk::Call(int32_t code, win::WPARAM wParam, win::LPARAM lParam) {
  THookMethod method = method_;
  return method(code, wParam, lParam);
}

win::WNDPROC MakeWndProcThunk(TWndMethod method) { return new TWndProcThunk(method); }

void FreeWndProcThunk(win::WNDPROC& thunk) {
  delete thunk;
  thunk = nullptr;
}

win::HOOKPROC MakeCallbackThunk(THookMethod method) { return new TCallbackThunk(method); }

void FreeCallbackThunk(win::HOOKPROC& thunk) {
  delete thunk;
  thunk = nullptr;
}

int32_t SystemShowCommand(TShowCommand command) {
  // Values 0 to 11 map directly; anything larger wraps, e.g. 13 gives index 1, SW_MAXIMIZE.
  return kShowCommands[static_cast<size_t>(command) % 12];
}

win::HWND CreateWindowExKeepFPU(uint32_t exStyle, const char16_t* className,
                                const char16_t* windowName, uint32_t style, int32_t x, int32_t y,
                                int32_t width, int32_t height, win::HWND parent,
                                win::HINSTANCE instance, void* parameter) {
  std::fenv_t saved;
  std::fegetenv(&saved);
  win::HWND window = win::CreateWindowExW(exStyle, className, windowName, style, x, y, width,
                                          height, parent, nullptr, instance, parameter);
  // The error code is read right after creation and set again after fesetenv, so the caller sees
  // the creation's error and not one left by restoring the environment.
  win::DWORD error = win::GetLastError();
  std::fesetenv(&saved);
  win::SetLastError(error);
  return window;
}

// ---- the gate ---------------------------------------------------------------------------

char16_t* TWndAPI::AllocChars(int32_t count) {
  // The trailing () zero-fills the array; a count of zero or less gives an empty array.
  return new char16_t[static_cast<size_t>(count > 0 ? count : 0)]();
}

void TWndAPI::FreeChars(char16_t* buffer) { delete[] buffer; }

char16_t* TWndAPI::DupString(const std::u16string& text) {
  // An empty text gives nullptr rather than a one-character buffer holding only the zero.
  if (text.empty()) return nullptr;
  char16_t* buffer = AllocChars(static_cast<int32_t>(text.size()) + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return buffer;
}

void TWndAPI::CharsToString(const char16_t* buffer, int32_t length, std::u16string& out) {
  // A null buffer clears out for any length.
  if (!buffer) {
    out.clear();
    return;
  }
  if (length >= 0) {
    out.assign(buffer, static_cast<size_t>(length));
    return;
  }
  out.assign(buffer);
}

win::ATOM TWndAPI::RegisterClass(const win::WNDCLASSW& windowClass) {
  return win::RegisterClassW(&windowClass);
}

bool TWndAPI::UnregisterClass(const std::u16string& name, win::HINSTANCE instance) {
  return win::UnregisterClassW(name.c_str(), instance) != 0;
}

win::HWND TWndAPI::CreateWindow(const TWindowCreateRecord& record, void* parameter) {
  return CreateWindowExKeepFPU(record.ExStyle, record.ClassName.c_str(), record.WindowName.c_str(),
                               record.Style, record.Left, record.Top, record.Width, record.Height,
                               record.Parent, win::ProgramInstance(), parameter);
}

bool TWndAPI::DestroyWindow(win::HWND window) { return win::DestroyWindow(window) != 0; }

bool TWndAPI::ShowWindow(win::HWND window, TShowCommand command, bool applyNow) {
  if (!win::IsWindow(window)) return false;
  if (applyNow) {
    win::ShowWindow(window, SystemShowCommand(command));
    return true;
  }
  // Only showCmd changes; the window's positions read here are written back unchanged.
  win::WINDOWPLACEMENT placement;
  if (!win::GetWindowPlacement(window, &placement)) return false;
  placement.showCmd = static_cast<win::UINT>(SystemShowCommand(command));
  return win::SetWindowPlacement(window, &placement) != 0;
}

win::LRESULT TWndAPI::CallWindowProc(win::WNDPROC procedure, win::HWND window, win::UINT message,
                                     win::WPARAM wParam, win::LPARAM lParam) {
  return win::CallWindowProcW(procedure, window, message, wParam, lParam);
}

win::LRESULT TWndAPI::DefWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                    win::LPARAM lParam) {
  return win::DefWindowProcW(window, message, wParam, lParam);
}

bool TWndAPI::GetMessage(win::MSG& message, win::HWND window, win::UINT first, win::UINT last) {
  return win::GetMessageW(&message, window, first, last) != 0;
}

bool TWndAPI::PeekMessage(win::MSG& message, win::HWND window, win::UINT first, win::UINT last,
                          win::UINT remove) {
  return win::PeekMessageW(&message, window, first, last, remove) != 0;
}

bool TWndAPI::PostMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                          win::LPARAM lParam) {
  return win::PostMessageW(window, message, wParam, lParam) != 0;
}

win::LRESULT TWndAPI::SendMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                                  win::LPARAM lParam) {
  return win::SendMessageW(window, message, wParam, lParam);
}

bool TWndAPI::SendNotifyMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                                win::LPARAM lParam) {
  return win::SendNotifyMessageW(window, message, wParam, lParam) != 0;
}

bool TWndAPI::TranslateMessage(const win::MSG& message) {
  return win::TranslateMessage(&message) != 0;
}

win::LRESULT TWndAPI::DispatchMessage(const win::MSG& message) {
  return win::DispatchMessageW(&message);
}

void TWndAPI::GetWindowText(win::HWND window, std::u16string& out) {
  // A procedure may answer any length; a negative one must not shrink the buffer below its zero.
  int32_t length = std::max(win::GetWindowTextLengthW(window), 0);
  char16_t* buffer = AllocChars(length + 2);
  win::GetWindowTextW(window, buffer, length + 2);
  CharsToString(buffer, -1, out);
  FreeChars(buffer);
}

bool TWndAPI::SetWindowText(win::HWND window, const std::u16string& text) {
  return win::SetWindowTextW(window, text.c_str()) != 0;
}

win::LONG_PTR TWndAPI::GetWindowLong(win::HWND window, int32_t index) {
  return win::GetWindowLongW(window, static_cast<int8_t>(index));
}

win::LONG_PTR TWndAPI::SetWindowLong(win::HWND window, int32_t index, win::LONG_PTR value) {
  return win::SetWindowLongW(window, static_cast<int8_t>(index), value);
}

void TWndAPI::GetWindowBounds(win::HWND window, win::RECT& out) {
  if (win::IsIconic(window)) {
    win::WINDOWPLACEMENT placement;
    win::GetWindowPlacement(window, &placement);
    out = placement.rcNormalPosition;
  } else {
    win::GetWindowRect(window, &out);
  }
  // Only child windows are converted; other windows keep screen coordinates.
  if (!(static_cast<uint32_t>(GetWindowLong(window, win::GWL_STYLE)) & win::WS_CHILD)) return;
  auto owner = reinterpret_cast<win::HWND>(GetWindowLong(window, win::GWL_HWNDPARENT));
  if (!owner) return;
  win::POINT topLeft{out.left, out.top};
  win::POINT bottomRight{out.right, out.bottom};
  // Both corners go into the parent's client space. For example, a screen rectangle
  // (110,220)-(310,420) under a parent whose client origin is at (100,200) becomes
  // (10,20)-(210,220).
  win::ScreenToClient(owner, &topLeft);
  win::ScreenToClient(owner, &bottomRight);
  out = win::RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

int32_t TWndAPI::MessageBox(win::HWND owner, const std::u16string& text,
                            const std::u16string& caption, uint32_t flags) {
  return win::MessageBoxW(owner, text, caption, flags);
}

win::UINT TWndAPI::RegisterWindowMessage(const std::u16string& name) {
  return win::RegisterWindowMessageW(name.c_str());
}

win::WNDPROC TWndAPI::SubclassWindow(win::HWND window, TWndMethod method) {
  KAV_ASSERT(win::GetCurrentThreadId() == MainThreadId(), "SubclassWindow outside the main thread");
  KAV_ASSERT(win::IsWindow(window), "SubclassWindow: not a window");
  // The thunk is owned by its record in gSubclasses and freed by UnsubclassWindow or by
  // TReleaseThunk::Finish.
  auto* thunk = new TWndProcThunk(method);
  auto previous = reinterpret_cast<win::WNDPROC>(
      SetWindowLong(window, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(thunk)));
  // Newest first, so UnsubclassWindow finds the latest matching subclass when one window has
  // several with the same method and previous procedure.
  gSubclasses.push_front(TSubclassRecord{window, method, thunk, previous});
  return previous;
}

void TWndAPI::UnsubclassWindow(win::HWND window, win::WNDPROC previous, TWndMethod method) {
  KAV_ASSERT(win::GetCurrentThreadId() == MainThreadId(), "UnsubclassWindow outside the main thread");
  auto it = gSubclasses.begin();
  // All of window, method and previous must match, and released records are skipped, so one call
  // undoes exactly one SubclassWindow.
  while (it != gSubclasses.end() && !(it->Window == window && it->Method == method &&
                                      it->Previous == previous && !it->Releasing))
    ++it;
  KAV_ASSERT(it != gSubclasses.end(), "UnsubclassWindow: the window is not subclassed by the method");
  const bool exists = win::IsWindow(window) != 0;
  // Another procedure now sits above the thunk and calls it as its previous procedure. Putting
  // previous back would cut that procedure out of the chain, so the thunk stays and forwards.
  if (exists && GetWindowLong(window, win::GWL_WNDPROC) != reinterpret_cast<win::LONG_PTR>(it->Thunk)) {
    // Subclassed again since: the thunk stays in the chain and forwards from now on.
    auto* release = new TReleaseThunk(previous, it->Thunk);
    release->AfterConstruction();
    // From here on the thunk calls the release object, which only forwards to previous. The record
    // stays until WM_NCDESTROY.
    it->Thunk->Retarget(TWndMethod::Of<&TReleaseThunk::WndProc>(release));
    it->Releasing = true;
    return;
  }
  // A destroyed window has nothing to restore; the thunk and the record are still freed.
  if (exists) SetWindowLong(window, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(previous));
  win::WNDPROC thunk = it->Thunk;
  FreeWndProcThunk(thunk);
  gSubclasses.erase(it);
}

win::DWORD TWndAPI::MainThreadId() { return gMainThread.load(); }
void TWndAPI::SetMainThreadId(win::DWORD thread) { gMainThread = thread; }

// ---- the global gate ------------------------------------------------------------------------

TWndAPI& WndAPI() {
  // The lock covers only reading the pointer; the returned reference is used after it is released.
  std::lock_guard<std::mutex> guard(gGateLock);
  KAV_ASSERT(gGate, "The window API gate is not set up");
  return *gGate;
}

TRef<TWndAPI> SetWndAPI(TRef<TWndAPI> gate) {
  std::lock_guard<std::mutex> guard(gGateLock);
  // The caller receives the gate that was installed; passing a null gate removes the current one.
  std::swap(gGate, gate);
  return gate;
}

void InitGlobalWndAPI() {
  // The calling thread becomes the main thread that SubclassWindow and UnsubclassWindow assert.
  TWndAPI::SetMainThreadId(win::GetCurrentThreadId());
  std::lock_guard<std::mutex> guard(gGateLock);
  // A gate installed earlier through SetWndAPI is kept.
  if (!gGate) gGate = MakeRef<TWndAPI>();
}

void DoneGlobalWndAPI() {
  std::lock_guard<std::mutex> guard(gGateLock);
  gGate.reset();
}

// Reads the list without a lock, like every other user of gSubclasses, so it belongs on the main
// thread.
int32_t SubclassRecordCount() { return static_cast<int32_t>(gSubclasses.size()); }
