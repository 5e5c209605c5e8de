/*
 * Keeps the hook manager's registries as singly linked chains of reference-counted hook objects:
 * one chain of window hooks, one of post hooks, 256 buckets of message hooks picked by the
 * message's low byte, and a keyboard chain that shares one low-level keyboard hook. Adding pushes
 * a new hook onto the head of its chain, and removing unlinks the first match and frees it. A run
 * first takes references to the matching hooks and then calls each one that is still registered,
 * so a handler may add or remove hooks during the run. The global instance lives in gHookManager
 * from InitHookManager until DoneHookManager.
 */
#include "RoViz/Win32/winHooks.h"

#include <iterator>

#include "RoViz/Win32/SysAssert.h"

namespace {

TRef<THookManager> gHookManager;

// Unlinks the first hook of a chain that matches; null when none does.
template <class Hook, class Match>
Hook* Unlink(Hook*& head, Match match) {
  // Walking a pointer to the link rather than to the hook lets the head and inner links be
  // rewritten the same way, with no special case for the first hook.
  for (Hook** link = &head; *link; link = &(*link)->Next) {
    if (match(**link)) {
      Hook* found = *link;
      *link = found->Next;
      found->Next = nullptr;
      return found;
    }
  }
  return nullptr;
}

template <class Hook>
void FreeChain(Hook*& head) {
  // The head is advanced before Free is called, so head never points at a hook that has already
  // been freed.
  while (Hook* hook = head) {
    head = hook->Next;
    hook->Free();
  }
}

// References to the hooks of a chain that match, taken before any of them runs.
template <class Hook, class Match>
std::vector<TRef<Hook>> Collect(Hook* head, Match match) {
  std::vector<TRef<Hook>> hooks;
  for (Hook* hook = head; hook; hook = hook->Next)
    if (match(*hook)) hooks.push_back(TRef<Hook>::Share(hook));
  return hooks;
}

// A hook is still registered while its chain holds a reference besides the run's.
template <class Hook>
bool Registered(const TRef<Hook>& hook) {
  // The run holds one reference, so a count of 2 or more means the chain still holds its own as
  // well.
  return hook->RefCount() >= 2;
}

}  // namespace

win::UINT TPrivateHookManager::NewMessage() {
  // The counter starts at kFirstMessage (5120) and is incremented before its value is used, so the
  // numbers run 5121, 5122 and so on.
  return static_cast<win::UINT>(AtomicIncrement(counter_));
}

win::UINT TPrivateHookManager::NamedMessage(const std::u16string& name) {
  // A name already seen returns the same number, so callers asking for one name share one message;
  // names_ has no lock, unlike counter_.
  auto it = names_.find(name);
  if (it != names_.end()) return it->second;
  win::UINT number = NewMessage();
  names_.emplace(name, number);
  return number;
}

void TPrivateHookManager::AddWindowHook(const void* key, TMsgHookHandler handler) {
  // Window hooks are stored with Msg 0 because they match every message of their key.
  auto* hook = new TMsgHook(key, 0, handler);
  hook->AfterConstruction();
  hook->Next = windowHooks_;
  windowHooks_ = hook;
}

void TPrivateHookManager::RemoveWindowHook(const void* key, TMsgHookHandler handler) {
  TMsgHook* hook = Unlink(windowHooks_, [&](const TMsgHook& h) {
    return h.Key == key && h.Handler == handler;
  });
  KAV_ASSERT(hook, "RemoveWindowHook: the hook is not registered");
  hook->Free();
}

void TPrivateHookManager::AddHook(const void* key, const std::vector<win::UINT>& messages,
                                  TMsgHookHandler handler) {
  for (win::UINT msg : messages) {
    auto* hook = new TMsgHook(key, msg, handler);
    hook->AfterConstruction();
    // Only the low byte picks the bucket, so messages 0x0201 and 0x0301 both land in bucket 1;
    // lookups therefore compare Msg as well as Key. A hook for several messages becomes one object
    // per message.
    TMsgHook*& head = buckets_[msg & 255];
    hook->Next = head;
    head = hook;
  }
}

void TPrivateHookManager::RemoveHook(const void* key, const std::vector<win::UINT>& messages,
                                     TMsgHookHandler handler) {
  for (win::UINT msg : messages) {
    TMsgHook* hook = Unlink(buckets_[msg & 255], [&](const TMsgHook& h) {
      return h.Key == key && h.Msg == msg && h.Handler == handler;
    });
    // Each message in the list must have a matching hook.
    KAV_ASSERT(hook, "UnHook error");
    hook->Free();
  }
}

void TPrivateHookManager::RunHooks(const void* key, win::HWND window, bool& handled,
                                   TMsgRecord& message) {
  // Window hooks of the key are collected first, so they run before the message's own hooks.
  auto hooks = Collect(windowHooks_, [key](const TMsgHook& h) { return h.Key == key; });
  auto own = Collect(buckets_[message.Msg & 255], [&](const TMsgHook& h) {
    return h.Key == key && h.Msg == message.Msg;
  });
  hooks.insert(hooks.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  own.clear();
  for (auto& hook : hooks)
    if (Registered(hook)) hook->Handler(window, message, handled);
}

void TPrivateHookManager::AddPostHook(const void* key, TPostHookHandler handler) {
  auto* hook = new TPostHook(key, handler);
  hook->AfterConstruction();
  hook->Next = postHooks_;
  postHooks_ = hook;
}

void TPrivateHookManager::RemovePostHook(const void* key, TPostHookHandler handler) {
  TPostHook* hook = Unlink(postHooks_, [&](const TPostHook& h) {
    return h.Key == key && h.Handler == handler;
  });
  KAV_ASSERT(hook, "RemovePostHook: the hook is not registered");
  hook->Free();
}

void TPrivateHookManager::RunPostHooks(const void* key, win::HWND window, TMsgRecord& message) {
  for (auto& hook : Collect(postHooks_, [key](const TPostHook& h) { return h.Key == key; }))
    if (Registered(hook)) hook->Handler(window, message);
}

void TPrivateHookManager::AddKeyboardHook(TKeyboardHookHandler handler) {
  // The first keyboard hook installs the system hook, and the thunk binds KeyboardProc to this
  // instance so that a plain HOOKPROC can reach it.
  if (!keyboardHooks_) {
    keyboardThunk_ = MakeCallbackThunk(THookMethod::Of<&TPrivateHookManager::KeyboardProc>(this));
    keyboardHook_ = win::SetWindowsHookExA(win::WH_KEYBOARD_LL, keyboardThunk_,
                                           win::ProgramInstance(), 0);
  }
  auto* hook = new TLLKbdHook(handler);
  hook->AfterConstruction();
  hook->Next = keyboardHooks_;
  keyboardHooks_ = hook;
}

void TPrivateHookManager::RemoveKeyboardHook(TKeyboardHookHandler handler) {
  TLLKbdHook* hook = Unlink(keyboardHooks_, [&](const TLLKbdHook& h) { return h.Handler == handler; });
  KAV_ASSERT(hook, "RemoveKeyboardHook: the hook is not registered");
  hook->Free();
  // When the last handler is removed, the system hook is uninstalled and the thunk freed; the next
  // AddKeyboardHook installs both again.
  if (!keyboardHooks_) {
    if (keyboardHook_) win::UnhookWindowsHookEx(keyboardHook_);
    keyboardHook_ = nullptr;
    FreeCallbackThunk(keyboardThunk_);
  }
}

win::LRESULT TPrivateHookManager::KeyboardProc(int32_t code, win::WPARAM wParam, win::LPARAM lParam) {
  // Under the hook API, a negative code must go straight to CallNextHookEx without processing.
  if (code >= 0) {
    bool eat = false;
    for (auto& hook : Collect(keyboardHooks_, [](const TLLKbdHook&) { return true; }))
      if (Registered(hook)) hook->Handler(wParam, lParam, eat);
    // A nonzero return keeps the key from the program, and the next hook in the chain is not
    // called.
    if (eat) return 1;
  }
  return win::CallNextHookEx(keyboardHook_, code, wParam, lParam);
}

void TPrivateHookManager::Dispose() {
  // The keyboard hook and its thunk exist only while the keyboard chain is non-empty, so they are
  // released only in that case.
  for (auto*& head : buckets_) FreeChain(head);
  FreeChain(windowHooks_);
  FreeChain(postHooks_);
  if (keyboardHooks_) {
    FreeChain(keyboardHooks_);
    if (keyboardHook_) win::UnhookWindowsHookEx(keyboardHook_);
    FreeCallbackThunk(keyboardThunk_);
  }
  Parent::Dispose();
}

THookManager& HookManager() {
  KAV_ASSERT(gHookManager, "The hook manager is not set up");
  return *gHookManager;
}

void InitHookManager() {
  // detach hands the reference created by MakeRef to gHookManager; a second call does nothing.
  if (!gHookManager) gHookManager = TRef<THookManager>(MakeRef<TPrivateHookManager>().detach());
}

// reset drops the global reference, and HookManager asserts from then on.
void DoneHookManager() { gHookManager.reset(); }
