// The hook manager: the registry through which window procedures hand their messages to
// interested methods, keyed by an owner (a window object or the application), and the source of
// the framework's private message numbers.
//
// Hooks are added, removed and run on the main thread only (the manager has no lock); NewMessage
// is atomic and may be called anywhere. Removing a hook that is not registered asserts
// ("UnHook error" for message hooks).
//
// Keyboard hooks ride on the layer's WH_KEYBOARD_LL hook, which sees this process's input only:
// there is no system-wide keyboard hook on this platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/winWndAPI.h"

// The message as hooks see it; a hook that handles it sets Result and the handled flag.
struct TMsgRecord {
  win::UINT Msg;
  win::WPARAM WParam;
  win::LPARAM LParam;
  win::LRESULT Result;
};

using TMsgHookHandler = TMethod<void(win::HWND window, TMsgRecord& message, bool& handled)>;
using TPostHookHandler = TMethod<void(win::HWND window, TMsgRecord& message)>;
// (the hook's wParam, its KBDLLHOOKSTRUCT, eat): setting eat keeps the key from the program.
using TKeyboardHookHandler = TMethod<void(win::WPARAM wParam, win::LPARAM lParam, bool& eat)>;

class TMsgHook : public TRefObject {
 public:
  TMsgHook(const void* key, win::UINT msg, TMsgHookHandler handler)
      : Key(key), Msg(msg), Handler(handler) {}
  TMsgHook* Next = nullptr;
  const void* Key;
  win::UINT Msg;
  TMsgHookHandler Handler;
};

class TPostHook : public TRefObject {
 public:
  TPostHook(const void* key, TPostHookHandler handler) : Key(key), Handler(handler) {}
  TPostHook* Next = nullptr;
  const void* Key;
  TPostHookHandler Handler;
};

class TLLKbdHook : public TRefObject {
 public:
  explicit TLLKbdHook(TKeyboardHookHandler handler) : Handler(handler) {}
  TLLKbdHook* Next = nullptr;
  TKeyboardHookHandler Handler;
};

class THookManager : public TRefObject {
 public:
  virtual win::UINT NewMessage() = 0;                                                     // 1
  virtual win::UINT NamedMessage(const std::u16string& name) = 0;                         // 2
  virtual void AddWindowHook(const void* key, TMsgHookHandler handler) = 0;               // 3
  virtual void RemoveWindowHook(const void* key, TMsgHookHandler handler) = 0;            // 4
  virtual void AddHook(const void* key, const std::vector<win::UINT>& messages,
                       TMsgHookHandler handler) = 0;                                      // 5
  virtual void RemoveHook(const void* key, const std::vector<win::UINT>& messages,
                          TMsgHookHandler handler) = 0;                                   // 6
  virtual void RunHooks(const void* key, win::HWND window, bool& handled,
                        TMsgRecord& message) = 0;                                         // 7
  virtual void AddPostHook(const void* key, TPostHookHandler handler) = 0;                // 8
  virtual void RemovePostHook(const void* key, TPostHookHandler handler) = 0;             // 9
  virtual void RunPostHooks(const void* key, win::HWND window, TMsgRecord& message) = 0;  // 10
  virtual void AddKeyboardHook(TKeyboardHookHandler handler) = 0;                         // 11
  virtual void RemoveKeyboardHook(TKeyboardHookHandler handler) = 0;                      // 12
};

class TPrivateHookManager : public THookManager {
  using Parent = THookManager;

 public:
  static constexpr win::UINT kFirstMessage = 5120;  // the first number handed out is one more

  // Numbers from 5121, one at a time, from any thread.
  win::UINT NewMessage() override;
  win::UINT NamedMessage(const std::u16string& name) override;
  void AddWindowHook(const void* key, TMsgHookHandler handler) override;
  void RemoveWindowHook(const void* key, TMsgHookHandler handler) override;
  void AddHook(const void* key, const std::vector<win::UINT>& messages,
               TMsgHookHandler handler) override;
  void RemoveHook(const void* key, const std::vector<win::UINT>& messages,
                  TMsgHookHandler handler) override;
  // Window hooks of the key first, then the hooks of the message; every one runs whatever an
  // earlier one did with the handled flag. Hooks removed by an earlier hook of the same run are
  // skipped; hooks added during a run wait for the next message.
  void RunHooks(const void* key, win::HWND window, bool& handled, TMsgRecord& message) override;
  void AddPostHook(const void* key, TPostHookHandler handler) override;
  void RemovePostHook(const void* key, TPostHookHandler handler) override;
  void RunPostHooks(const void* key, win::HWND window, TMsgRecord& message) override;
  void AddKeyboardHook(TKeyboardHookHandler handler) override;
  void RemoveKeyboardHook(TKeyboardHookHandler handler) override;

 protected:
  void Dispose() override;

 private:
  win::LRESULT KeyboardProc(int32_t code, win::WPARAM wParam, win::LPARAM lParam);

  std::atomic<int32_t> counter_{static_cast<int32_t>(kFirstMessage)};
  std::map<std::u16string, win::UINT> names_;
  TMsgHook* buckets_[256] = {};
  TMsgHook* windowHooks_ = nullptr;
  TPostHook* postHooks_ = nullptr;
  win::HHOOK keyboardHook_ = nullptr;
  win::HOOKPROC keyboardThunk_ = nullptr;
  TLLKbdHook* keyboardHooks_ = nullptr;
};

// The global manager; InitHookManager makes it, DoneHookManager frees it.
THookManager& HookManager();
void InitHookManager();
void DoneHookManager();
