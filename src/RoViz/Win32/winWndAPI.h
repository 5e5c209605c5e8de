// The window API gate: one global object through whose virtual slots the framework makes every
// window-manager call, so a replacement gate can observe or redirect all of them; subclassing
// of a window by a method; and the thunks that turn window and hook procedures into calls of a
// method of a framework object.
//
// Thunks are plain callables here, not machine code: a window-procedure thunk is a
// win::WindowProcedure that calls its method with the message record, and a callback thunk is
// a win::HookProcedure that calls its method with the hook's arguments. Retargeting a thunk
// (the release path of UnsubclassWindow) swaps its method in place.
//
// Threads: subclassing and the subclass records belong to the main thread (asserted); the
// gate's slots may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "platform/user/window.h"

// The four window-procedure arguments as one record.
struct TWndMessage {
  win::HWND Window;
  win::UINT Msg;
  win::WPARAM WParam;
  win::LPARAM LParam;
};

// A window method: called with the message record, answers the procedure's result.
using TWndMethod = TMethod<win::LRESULT(TWndMessage& message)>;
// A hook method: called with the hook procedure's three arguments.
using THookMethod = TMethod<win::LRESULT(int32_t code, win::WPARAM wParam, win::LPARAM lParam)>;

// A window procedure that calls a method. Call copies the method before calling it, so the
// method may free the thunk while it runs.
class TWndProcThunk : public win::WindowProcedure {
 public:
  explicit TWndProcThunk(TWndMethod method) : method_(method) {}
  win::LRESULT Call(win::HWND window, win::UINT message, win::WPARAM wParam,
                    win::LPARAM lParam) override;
  void Retarget(TWndMethod method) { method_ = method; }
  TWndMethod Method() const { return method_; }

 private:
  TWndMethod method_;
};

class TCallbackThunk : public win::HookProcedure {
 public:
  explicit TCallbackThunk(THookMethod method) : method_(method) {}
  win::LRESULT Call(int32_t code, win::WPARAM wParam, win::LPARAM lParam) override;

 private:
  THookMethod method_;
};

win::WNDPROC MakeWndProcThunk(TWndMethod method);
// Frees the thunk and clears the reference.
void FreeWndProcThunk(win::WNDPROC& thunk);
win::HOOKPROC MakeCallbackThunk(THookMethod method);
void FreeCallbackThunk(win::HOOKPROC& thunk);

// The framework's show commands, in this order; ShowWindow maps them to the system's.
enum class TShowCommand : uint8_t {
  Hide, Maximize, Minimize, Restore, Show, ShowDefault, ShowMaximized, ShowMinimized,
  ShowMinNoActive, ShowNA, ShowNoActivate, ShowNormal
};
int32_t SystemShowCommand(TShowCommand command);

// What CreateWindow needs; callers zero what they do not set.
struct TWindowCreateRecord {
  std::u16string ClassName;
  std::u16string WindowName;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  win::HWND Parent = nullptr;
  win::HINSTANCE Instance = nullptr;
};

// CreateWindowExW with the floating-point environment saved before and restored after, so
// that window procedures run during creation cannot change the caller's rounding or traps.
win::HWND CreateWindowExKeepFPU(uint32_t exStyle, const char16_t* className,
                                const char16_t* windowName, uint32_t style, int32_t x, int32_t y,
                                int32_t width, int32_t height, win::HWND parent,
                                win::HINSTANCE instance, void* parameter);

class TWndAPI : public TRefObject {
  using Parent = TRefObject;

 public:
  virtual char16_t* AllocChars(int32_t count);                                    // 1
  virtual void FreeChars(char16_t* buffer);                                       // 2
  // Nil for an empty text; else length + 1 characters ending with zero.
  virtual char16_t* DupString(const std::u16string& text);                        // 3
  // length >= 0 copies exactly length characters; a negative length copies up to the zero.
  virtual void CharsToString(const char16_t* buffer, int32_t length, std::u16string& out);  // 4
  virtual win::ATOM RegisterClass(const win::WNDCLASSW& windowClass);             // 5
  virtual bool UnregisterClass(const std::u16string& name, win::HINSTANCE instance);  // 6
  virtual win::HWND CreateWindow(const TWindowCreateRecord& record, void* parameter);  // 7
  virtual bool DestroyWindow(win::HWND window);                                   // 8
  // applyNow false changes only the show command a later show uses.
  virtual bool ShowWindow(win::HWND window, TShowCommand command, bool applyNow);  // 9
  virtual win::LRESULT CallWindowProc(win::WNDPROC procedure, win::HWND window, win::UINT message,
                                      win::WPARAM wParam, win::LPARAM lParam);    // 10
  virtual win::LRESULT DefWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam,
                                     win::LPARAM lParam);                         // 11
  // False only for the quit message.
  virtual bool GetMessage(win::MSG& message, win::HWND window, win::UINT first, win::UINT last);  // 12
  virtual bool PeekMessage(win::MSG& message, win::HWND window, win::UINT first, win::UINT last,
                           win::UINT remove);                                     // 13
  virtual bool PostMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                           win::LPARAM lParam);                                   // 14
  virtual win::LRESULT SendMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                                   win::LPARAM lParam);                           // 15
  virtual bool SendNotifyMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                                 win::LPARAM lParam);                             // 16
  virtual bool TranslateMessage(const win::MSG& message);                         // 17
  virtual win::LRESULT DispatchMessage(const win::MSG& message);                  // 18
  virtual void GetWindowText(win::HWND window, std::u16string& out);              // 19
  virtual bool SetWindowText(win::HWND window, const std::u16string& text);       // 20
  // The index is taken as a signed 8-bit value (-4 procedure, -8 owner, -16 style, -20 ex style).
  virtual win::LONG_PTR GetWindowLong(win::HWND window, int32_t index);           // 21
  virtual win::LONG_PTR SetWindowLong(win::HWND window, int32_t index, win::LONG_PTR value);  // 22
  // The normal position of a minimized window, else its rectangle; a child's in its parent's
  // client coordinates.
  virtual void GetWindowBounds(win::HWND window, win::RECT& out);                 // 23
  virtual int32_t MessageBox(win::HWND owner, const std::u16string& text,
                             const std::u16string& caption, uint32_t flags);      // 24
  virtual win::UINT RegisterWindowMessage(const std::u16string& name);            // 25

  // Installs a thunk of method as the window's procedure; answers the previous procedure.
  // Main thread only.
  win::WNDPROC SubclassWindow(win::HWND window, TWndMethod method);
  // Undoes one SubclassWindow. When the window was subclassed again since, the thunk stays in
  // the chain and only forwards to previous from then on, until the window is destroyed.
  void UnsubclassWindow(win::HWND window, win::WNDPROC previous, TWndMethod method);

  // The thread that set up the gate; subclassing asserts it.
  static win::DWORD MainThreadId();
  static void SetMainThreadId(win::DWORD thread);
};

// The gate every caller uses; InitGlobalWndAPI installs the default one.
TWndAPI& WndAPI();
// Replaces the gate (a recording gate in tests); answers the previous one.
TRef<TWndAPI> SetWndAPI(TRef<TWndAPI> gate);
void InitGlobalWndAPI();
void DoneGlobalWndAPI();
// Subclass records still held (for the checks of the tests and of the finalisation).
int32_t SubclassRecordCount();
