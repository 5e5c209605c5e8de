/*
 * Tests the private hook manager: how private and named message numbers are assigned, the order in
 * which window hooks, per-key message hooks and post hooks run, removal of a hook during a run,
 * and process-wide keyboard hooks that can swallow input. Recorder objects append to one shared
 * log, so each test checks the call order by comparing the log with an expected list. Hooks are
 * keyed by the address of a fixture field, so &key and &otherKey name two independent hook sets.
 */
#include "RoViz/Win32/winHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "platform/user/window.h"

namespace {

struct Recorder {
  std::vector<std::string>* log;
  std::string name;
  bool handles = false;
  // Logs the name plus '+' if an earlier hook already set handled, else '-', so the log shows what
  // each hook saw when it ran.
  void OnMessage(win::HWND, TMsgRecord& message, bool& handled) {
    log->push_back(name + (handled ? "+" : "-"));
    if (handles) {
      handled = true;
      message.Result = 11;
    }
  }
  // Post hooks only observe; the entry carries the Result left by the message hooks, e.g. post:11
  // after handler claimed the message.
  void OnPost(win::HWND, TMsgRecord& message) { log->push_back(name + ":" + std::to_string(message.Result)); }
  void OnKey(win::WPARAM, win::LPARAM lParam, bool& eat) {
    // In a keyboard hook lParam is read as a pointer to the low-level keyboard record, and its
    // vkCode is logged ('E' gives 69).
    auto* info = reinterpret_cast<win::KBDLLHOOKSTRUCT*>(lParam);
    log->push_back(name + ":" + std::to_string(info->vkCode));
    if (handles) eat = true;
  }
  // Each call builds a new handler from this object and a member, and removal succeeds with such a
  // fresh handler, so handlers compare by object and member.
  TMsgHookHandler Message() { return TMsgHookHandler::Of<&Recorder::OnMessage>(this); }
  TPostHookHandler Post() { return TPostHookHandler::Of<&Recorder::OnPost>(this); }
  TKeyboardHookHandler Key() { return TKeyboardHookHandler::Of<&Recorder::OnKey>(this); }
};

class HookManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { manager = MakeRef<TPrivateHookManager>(); }
  TRef<TPrivateHookManager> manager;
  std::vector<std::string> log;
  int key = 0;
  int otherKey = 0;
};

TEST_F(HookManagerTest, PrivateNumbersCountFrom5121AndNamesAreStable) {
  EXPECT_EQ(manager->NewMessage(), 5121u);
  EXPECT_EQ(manager->NewMessage(), 5122u);
  win::UINT named = manager->NamedMessage(u"Frame");
  EXPECT_EQ(named, 5123u);
  EXPECT_EQ(manager->NamedMessage(u"Frame"), named);
  EXPECT_EQ(manager->NamedMessage(u"Other"), 5124u);
}

TEST_F(HookManagerTest, EveryHookOfTheKeyRunsWindowHooksFirst) {
  Recorder window{&log, "window"};
  Recorder handler{&log, "handler", true};
  Recorder later{&log, "later"};
  Recorder stranger{&log, "stranger"};
  Recorder post{&log, "post"};
  manager->AddHook(&key, {300, 556}, later.Message());
  manager->AddHook(&key, {300}, handler.Message());  // newest first in the chain
  manager->AddHook(&otherKey, {300}, stranger.Message());
  manager->AddWindowHook(&key, window.Message());
  manager->AddPostHook(&key, post.Post());
  TMsgRecord message{300, 0, 0, 0};
  bool handled = false;
  // Traced order: the window hook first (nothing handled yet), then handler, the newest, which
  // claims the message, then later, which already sees handled true; the post hook runs afterwards
  // and sees Result 11.
  manager->RunHooks(&key, nullptr, handled, message);
  manager->RunPostHooks(&key, nullptr, message);
  EXPECT_TRUE(handled);
  // 556 shares bucket 44 with 300 but is another message.
  EXPECT_EQ(log, (std::vector<std::string>{"window-", "handler-", "later+", "post:11"}));
  manager->RemoveHook(&key, {300, 556}, later.Message());
  // Each of these removals names something not registered and throws EAbort: later is already
  // gone, the window hook belongs to key rather than otherKey, and only post's handler was added
  // as a post hook.
  EXPECT_THROW(manager->RemoveHook(&key, {300}, later.Message()), EAbort);
  EXPECT_THROW(manager->RemoveWindowHook(&otherKey, window.Message()), EAbort);
  EXPECT_THROW(manager->RemovePostHook(&key, handler.Post()), EAbort);
}

TEST_F(HookManagerTest, AHookRemovedByAnEarlierOneIsSkipped) {
  struct Remover {
    TPrivateHookManager* manager;
    const void* key;
    Recorder* victim;
    void On(win::HWND, TMsgRecord&, bool&) { manager->RemoveHook(key, {77}, victim->Message()); }
  };
  Recorder victim{&log, "victim"};
  // Remover is added after victim, so it runs first and drops victim before the run reaches it;
  // the empty log shows that the removed hook is skipped, not called.
  Remover remover{manager.get(), &key, &victim};
  manager->AddHook(&key, {77}, victim.Message());
  manager->AddHook(&key, {77}, TMsgHookHandler::Of<&Remover::On>(&remover));
  TMsgRecord message{77, 0, 0, 0};
  bool handled = false;
  manager->RunHooks(&key, nullptr, handled, message);
  EXPECT_EQ(log, std::vector<std::string>{});
}

TEST_F(HookManagerTest, KeyboardHooksSeeTheProcessInputAndCanEatIt) {
  win::ResetWindowLayer();
  win::FunctionProcedure procedure{[this](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
    if (m == win::WM_KEYDOWN) log.push_back("window:" + std::to_string(wp));
    return win::DefWindowProcW(w, m, wp, lp);
  }};
  win::WNDCLASSW cls{};
  cls.lpfnWndProc = &procedure;
  cls.lpszClassName = u"KeyTarget";
  win::RegisterClassW(&cls);
  win::HWND target = win::CreateWindowExW(0, u"KeyTarget", u"", 0, 0, 0, 10, 10, nullptr,
                                          nullptr, win::ProgramInstance(), nullptr);
  Recorder eater{&log, "eater", true};
  Recorder watcher{&log, "watcher"};
  manager->AddKeyboardHook(watcher.Key());
  manager->AddKeyboardHook(eater.Key());
  // Both hooks see 'E' (69), eater first as the newest; eating it keeps it from the window but not
  // from the remaining hook.
  win::InjectKey(target, 'E', true);
  manager->RemoveKeyboardHook(eater.Key());
  win::InjectKey(target, 'F', true);
  manager->RemoveKeyboardHook(watcher.Key());
  win::InjectKey(target, 'G', true);
  win::MSG msg;
  while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(&msg);
  EXPECT_EQ(log, (std::vector<std::string>{"eater:69", "watcher:69", "watcher:70", "window:70",
                                           "window:71"}));
  EXPECT_THROW(manager->RemoveKeyboardHook(watcher.Key()), EAbort);
  win::ResetWindowLayer();
}

}  // namespace
