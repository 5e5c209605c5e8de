/*
 * Tests the theme services and the uxtheme binding against fake system entries registered under
 * the comctl32 and uxtheme library names. FakeUx answers version and theme-state queries from its
 * static fields. It also logs opened class names and draw and close calls as strings, so tests
 * compare call logs. The ThemeServicesTest fixture brings up an in-memory window backend and an
 * application in SetUp. TearDown finishes the theme services, the binding and the fakes before the
 * application. ElementDetailsTest checks how element values map to part and state, with no
 * fixture.
 */
#include "RoViz/Win32/winThemeServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Composite/oxControlThemes.h"
#include "platform/user/memory_backend.h"
#include "platform/user/window.h"

namespace {

// Fake "comctl32.dll" and "uxtheme.dll" entries answering as set and recording calls.
struct FakeUx {
  // Static fields shared by every fake entry; Register resets them to a themed, active, version-6
  // setup.
  static inline uint32_t comCtlMajor = 6;
  static inline bool appThemed = true;
  static inline bool themeActive = true;
  static inline std::vector<std::u16string> opened;
  static inline std::vector<std::string> calls;

  static win::HRESULT DllGetVersion(TDllVersionInfo* info) {
    info->dwMajorVersion = comCtlMajor;
    info->dwMinorVersion = 0;
    return win::S_OK;
  }
  static win::BOOL IsAppThemed() { return appThemed; }
  static win::BOOL IsThemeActive() { return themeActive; }
  // Returns a fake handle equal to the number of classes opened so far, so the first handle is 1
  // and the second is 2.
  static HTHEME OpenThemeData(win::HWND, const char16_t* name) {
    opened.push_back(name);
    return reinterpret_cast<HTHEME>(static_cast<intptr_t>(opened.size()));
  }
  static win::HRESULT CloseThemeData(HTHEME theme) {
    calls.push_back("close " + std::to_string(reinterpret_cast<intptr_t>(theme)));
    return win::S_OK;
  }
  // Logs handle, part, state and rect->right, which is enough to tell which theme and which
  // details reached the call.
  static win::HRESULT DrawThemeBackground(HTHEME theme, win::HDC, int32_t part, int32_t state,
                                          const win::RECT* rect, const win::RECT*) {
    calls.push_back("draw " + std::to_string(reinterpret_cast<intptr_t>(theme)) + " " + std::to_string(part) +
                    " " + std::to_string(state) + " " + std::to_string(rect->right));
    return win::S_OK;
  }

  // Clears the logs and restores the defaults, so a test that changes fields after Register sees
  // only its own values and nothing left from an earlier case.
  static void Register() {
    opened.clear();
    calls.clear();
    comCtlMajor = 6;
    appThemed = themeActive = true;
    win::RegisterSystemEntry(u"comctl32.dll", "DllGetVersion", reinterpret_cast<win::FARPROC>(&DllGetVersion));
    win::RegisterSystemEntry(u"uxtheme.dll", "IsAppThemed", reinterpret_cast<win::FARPROC>(&IsAppThemed));
    win::RegisterSystemEntry(u"uxtheme.dll", "IsThemeActive", reinterpret_cast<win::FARPROC>(&IsThemeActive));
    win::RegisterSystemEntry(u"uxtheme.dll", "OpenThemeData", reinterpret_cast<win::FARPROC>(&OpenThemeData));
    win::RegisterSystemEntry(u"uxtheme.dll", "CloseThemeData", reinterpret_cast<win::FARPROC>(&CloseThemeData));
    win::RegisterSystemEntry(u"uxtheme.dll", "DrawThemeBackground",
                             reinterpret_cast<win::FARPROC>(&DrawThemeBackground));
  }
  // Removes each of the six entries Register adds.
  static void Unregister() {
    win::UnregisterSystemEntry(u"comctl32.dll", "DllGetVersion");
    for (const char* name : {"IsAppThemed", "IsThemeActive", "OpenThemeData", "CloseThemeData", "DrawThemeBackground"})
      win::UnregisterSystemEntry(u"uxtheme.dll", name);
  }
};

class ThemeServicesTest : public ::testing::Test {
 protected:
  // Brings the layers up from the window backend to the application; TearDown releases them in
  // reverse.
  void SetUp() override {
    win::ResetWindowLayer();
    win::SetWindowBackend(std::make_shared<win::MemoryWindowBackend>());
    InitGlobalWndAPI();
    InitHookManager();
    InitAppEventList();
    InitWinApplication();
    // The reference from CreateApplication is detached and rewrapped, so the fixture holds it as a
    // TOxApplication.
    app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
    app->Initialize();
  }
  void TearDown() override {
    // Theme services are finished first, while the fake entries still answer, so their
    // CloseThemeData calls reach the fakes. The application is shut down only if the test has not
    // already finalised it.
    DoneThemeServices();
    DoneUxTheme();
    FakeUx::Unregister();
    if (app && !app->Finalized()) app->Shutdown();
    app.reset();
    DoneWinApplication();
    DoneHookManager();
    DoneGlobalWndAPI();
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
  }
  TRef<TOxApplication> app;
};

TEST(ElementDetailsTest, ValuesMapToPartAndState) {
  struct Case {
    TThemedClass family;
    int32_t value, part, state;
  };
  // Consecutive values step through a part's states, then begin the next part at state 1. For
  // example, tcButton 2 gives (1,1), 7 gives (1,6) and 8 gives (2,1). tcScrollBar 22 gives part 2,
  // state 5, the details drawn later as "draw 1 2 5 17".
  const Case cases[] = {
      {tcListView, 1, 0, 2},    {tcButton, 0, 0, 1},      {tcScrollBar, 60, 1, 17}, {tcTab, 43, 10, 1},
      {tcScrollBar, 22, 2, 5},  {tcScrollBar, 63, 1, 20}, {tcScrollBar, 64, 0, 65}, {tcButton, 2, 1, 1},
      {tcButton, 7, 1, 6},      {tcButton, 8, 2, 1},      {tcButton, 15, 2, 8},     {tcButton, 16, 3, 1},
      {tcButton, 27, 3, 12},    {tcButton, 28, 4, 1},     {tcButton, 29, 4, 2},     {tcButton, 30, 5, 1},
      {tcButton, 31, 0, 32},    {tcComboBox, 2, 1, 1},    {tcComboBox, 5, 1, 4},    {tcEdit, 2, 1, 1},
      {tcEdit, 8, 1, 7},        {tcEdit, 9, 2, 1},        {tcListView, 2, 1, 1},    {tcListView, 6, 1, 5},
      {tcListView, 7, 2, 1},    {tcListView, 10, 5, 1},   {tcScrollBar, 2, 1, 1},   {tcScrollBar, 17, 1, 16},
      {tcScrollBar, 18, 2, 1},  {tcScrollBar, 27, 3, 5},  {tcScrollBar, 28, 4, 1},  {tcScrollBar, 37, 5, 5},
      {tcScrollBar, 38, 6, 1},  {tcScrollBar, 47, 7, 5},  {tcScrollBar, 48, 8, 1},  {tcScrollBar, 57, 9, 5},
      {tcScrollBar, 58, 10, 1}, {tcScrollBar, 59, 10, 2}, {tcSpin, 2, 1, 1},        {tcSpin, 9, 2, 4},
      {tcSpin, 10, 3, 1},       {tcSpin, 17, 4, 4},       {tcTab, 2, 1, 1},         {tcTab, 11, 2, 5},
      {tcTab, 12, 3, 1},        {tcTab, 21, 4, 5},        {tcTab, 22, 5, 1},        {tcTab, 41, 8, 5},
      {tcTab, 42, 9, 1},        {tcToolBar, 2, 1, 1},     {tcToolBar, 13, 2, 6},    {tcToolBar, 14, 3, 1},
      {tcToolBar, 25, 4, 6},    {tcToolBar, 26, 5, 1},    {tcToolBar, 37, 6, 6},    {tcWindow, 5, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.family) + " value " + std::to_string(c.value));
    EXPECT_EQ(GetElementDetails(c.family, c.value), (TThemedElementDetails{c.family, c.part, c.state}));
  }
}

TEST_F(ThemeServicesTest, BindingKeepsTheLibraryUntilTheLastUnload) {
  FakeUx::Register();
  // The name table holds 47 entries, but FakeUx registers only five of them under uxtheme, so the
  // rest resolve to null.
  EXPECT_EQ(kUxThemeEntryNames.size(), 47u);
  ASSERT_TRUE(LoadUxTheme());
  ASSERT_TRUE(LoadUxTheme());
  // Each load adds a use, and the library stays bound until the count returns to zero.
  EXPECT_EQ(UxThemeUseCount(), 2);
  EXPECT_NE(UxThemeEntry(uxIsThemeActive), nullptr);
  EXPECT_EQ(UxThemeEntry(uxDrawThemeText), nullptr);  // not registered: stays nil
  UnloadUxTheme();
  EXPECT_TRUE(UxThemeLoaded());
  EXPECT_NE(UxThemeEntry(uxOpenThemeData), nullptr);
  UnloadUxTheme();
  EXPECT_FALSE(UxThemeLoaded());
  // After the last unload every entry slot is null again, not just the loaded flag.
  for (int32_t i = 0; i < uxEntryCount; ++i) EXPECT_EQ(UxThemeEntry(static_cast<TUxEntry>(i)), nullptr);
  UnloadUxTheme();  // not below 0
  EXPECT_EQ(UxThemeUseCount(), 0);
}

TEST_F(ThemeServicesTest, ActiveThemesOpenEachClassOnceAndDrawThroughIt) {
  FakeUx::Register();
  // The services load uxtheme themselves, as the check after DoneThemeServices shows.
  TThemeServices& services = ThemeServices();
  EXPECT_TRUE(services.UseThemes());
  EXPECT_TRUE(services.Available());
  EXPECT_TRUE(services.ThemesEnabled());
  HTHEME scroll = services.GetTheme(tcScrollBar);
  ASSERT_NE(scroll, nullptr);
  // A second request for the same class returns the cached handle, so OpenThemeData ran only once.
  EXPECT_EQ(services.GetTheme(tcScrollBar), scroll);
  EXPECT_EQ(FakeUx::opened, std::vector<std::u16string>{u"scrollbar"});
  EXPECT_TRUE(services.DrawElement(nullptr, GetElementDetails(tcScrollBar, 22), win::RECT{0, 0, 17, 17}));
  EXPECT_EQ(FakeUx::calls, std::vector<std::string>{"draw 1 2 5 17"});
  HTHEME tab = services.GetTheme(tcTab);
  EXPECT_NE(tab, scroll);
  // Unresolved entries answer as failing.
  win::RECT content;
  EXPECT_FALSE(services.ContentRect(nullptr, GetElementDetails(tcTab, 2), win::RECT{0, 0, 5, 5}, content));
  DoneThemeServices();
  // Finishing closes every handle opened, 1 for the scroll bar and 2 for the tab, and unloads the
  // library.
  EXPECT_EQ(FakeUx::calls, (std::vector<std::string>{"draw 1 2 5 17", "close 1", "close 2"}));
  EXPECT_FALSE(UxThemeLoaded());
}

TEST_F(ThemeServicesTest, SwitchedOffOrOldControlsOpenNoHandle) {
  struct Case {
    uint32_t major;
    bool appThemed, active, useThemes, available;
  };
  // The rows are version 6 with the theme inactive, version 6 with the app unthemed, and version
  // 5. Only version 5 turns off UseThemes and Available, yet none of the three enables themes or
  // opens a handle.
  const Case cases[] = {{6, true, false, true, true}, {6, false, true, true, true}, {5, true, true, false, false}};
  for (const Case& c : cases) {
    FakeUx::Register();
    FakeUx::comCtlMajor = c.major;
    FakeUx::appThemed = c.appThemed;
    FakeUx::themeActive = c.active;
    TThemeServices& services = ThemeServices();
    EXPECT_EQ(services.UseThemes(), c.useThemes);
    EXPECT_EQ(services.Available(), c.available);
    EXPECT_FALSE(services.ThemesEnabled());
    EXPECT_EQ(services.GetTheme(tcButton), nullptr);
    EXPECT_FALSE(services.DrawElement(nullptr, GetElementDetails(tcButton, 2), win::RECT{0, 0, 4, 4}));
    EXPECT_TRUE(FakeUx::opened.empty());
    EXPECT_TRUE(FakeUx::calls.empty());
    DoneThemeServices();
    EXPECT_EQ(UxThemeUseCount(), 0);
  }
}

TEST_F(ThemeServicesTest, BuiltInLibrariesWithoutEntriesGiveTheClassicLook) {
  // With no fakes registered, the built-in comctl32 reports version 0, so themes stay off.
  EXPECT_EQ(GetComCtlVersion(), 0u);
  TThemeServices& services = ThemeServices();
  EXPECT_FALSE(services.UseThemes());
  EXPECT_FALSE(services.ThemesEnabled());
  EXPECT_FALSE(services.DrawElement(nullptr, GetElementDetails(tcButton, 2), win::RECT{0, 0, 4, 4}));
  ASSERT_TRUE(LoadUxTheme());  // the empty built-in library loads
  EXPECT_FALSE(UseThemes());
  UnloadUxTheme();
}

TEST_F(ThemeServicesTest, ThemeChangedMessageReachesTheCallback) {
  TThemeServices& services = ThemeServices();
  int changes = 0;
  // The data pointer is the local counter, cast back inside the captureless lambda.
  services.OnThemeChange = TMethod<void(TThemeServices*)>::From(
      [](void* data, TThemeServices*) { ++*static_cast<int*>(data); }, &changes);
  // The message runs through the application's hooks. WM_THEMECHANGED reaches OnThemeChange, while
  // message 21 below leaves the count unchanged.
  TMsgRecord message{WM_THEMECHANGED, 0, 0, 0};
  bool handled = false;
  HookManager().RunHooks(app->HookKey(), app->Handle(), handled, message);
  EXPECT_EQ(changes, 1);
  message.Msg = 21;
  HookManager().RunHooks(app->HookKey(), app->Handle(), handled, message);
  EXPECT_EQ(changes, 1);
}

TEST_F(ThemeServicesTest, ThemesRegisterInTheirStyleSet) {
  auto styles = MakeRef<TControlStyles>();
  // Constructing the theme is enough to add it to the style set's theme list.
  auto* theme = new TFrameControlTheme(styles.get());
  EXPECT_EQ(styles->GetThemeList()->Count(), 1);
  EXPECT_EQ(styles->GetThemeList()->ItemAs<TRefObject>(0), theme);
  EXPECT_EQ(theme->GetStyles(), styles.get());
}

}  // namespace
