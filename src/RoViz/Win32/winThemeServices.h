// The visual-styles binding and service: "uxtheme.dll" loaded at run time with its entries
// resolved by name, and the service the visual-style control themes draw through.
//
// On this platform "uxtheme.dll" and "comctl32.dll" are built-in libraries; an entry that was not
// registered does not resolve, and an entry that did not resolve is never called: the call
// answers as failing. Without "comctl32.dll"'s DllGetVersion the common-controls version is 0, so
// the service never uses themes and every visual-style theme draws its classic base.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "RoViz/Win32/winHooks.h"
#include "platform/gdi/handles.h"
#include "platform/kernel/combase.h"
#include "platform/kernel/modules.h"
#include "platform/user/types.h"

using HTHEME = void*;

// The version record DllGetVersion fills.
struct TDllVersionInfo {
  win::DWORD cbSize = sizeof(TDllVersionInfo);
  win::DWORD dwMajorVersion = 0;
  win::DWORD dwMinorVersion = 0;
  win::DWORD dwBuildNumber = 0;
  win::DWORD dwPlatformID = 0;
};

// Entry signatures of the calls this side makes.
using TDllGetVersionProc = win::HRESULT (*)(TDllVersionInfo* info);
using TIsThemeActiveProc = win::BOOL (*)();
using TOpenThemeDataProc = HTHEME (*)(win::HWND window, const char16_t* classList);
using TCloseThemeDataProc = win::HRESULT (*)(HTHEME theme);
using TDrawThemeBackgroundProc = win::HRESULT (*)(HTHEME theme, win::HDC dc, int32_t part, int32_t state,
                                                  const win::RECT* rect, const win::RECT* clip);
using TDrawThemeEdgeProc = win::HRESULT (*)(HTHEME theme, win::HDC dc, int32_t part, int32_t state,
                                            const win::RECT* rect, uint32_t edge, uint32_t flags,
                                            win::RECT* contentRect);
using TGetThemeBackgroundContentRectProc = win::HRESULT (*)(HTHEME theme, win::HDC dc, int32_t part,
                                                            int32_t state, const win::RECT* bounds,
                                                            win::RECT* content);
using TGetThemePartSizeProc = win::HRESULT (*)(HTHEME theme, win::HDC dc, int32_t part, int32_t state,
                                               const win::RECT* rect, int32_t sizeKind, win::SIZE* size);
using TIsThemePartDefinedProc = win::BOOL (*)(HTHEME theme, int32_t part, int32_t state);
using TGetThemeMetricProc = win::HRESULT (*)(HTHEME theme, win::HDC dc, int32_t part, int32_t state, int32_t property,
                                             int32_t* value);

// The entries in resolution order.
enum TUxEntry : int32_t {
  uxOpenThemeData, uxCloseThemeData, uxDrawThemeBackground, uxDrawThemeText,
  uxGetThemeBackgroundContentRect, uxGetThemeBackgroundExtent, uxGetThemePartSize,
  uxGetThemeTextExtent, uxGetThemeTextMetrics, uxGetThemeBackgroundRegion,
  uxHitTestThemeBackground, uxDrawThemeEdge, uxDrawThemeIcon, uxIsThemePartDefined,
  uxIsThemeBackgroundPartiallyTransparent, uxGetThemeColor, uxGetThemeMetric, uxGetThemeString,
  uxGetThemeBool, uxGetThemeInt, uxGetThemeEnumValue, uxGetThemePosition, uxGetThemeFont,
  uxGetThemeRect, uxGetThemeMargins, uxGetThemeIntList, uxGetThemePropertyOrigin, uxSetWindowTheme,
  uxGetThemeFilename, uxGetThemeSysColor, uxGetThemeSysColorBrush, uxGetThemeSysBool,
  uxGetThemeSysSize, uxGetThemeSysFont, uxGetThemeSysString, uxGetThemeSysInt, uxIsThemeActive,
  uxIsAppThemed, uxGetWindowTheme, uxEnableThemeDialogTexture, uxIsThemeDialogTextureEnabled,
  uxGetThemeAppProperties, uxSetThemeAppProperties, uxGetCurrentThemeName,
  uxGetThemeDocumentationProperty, uxDrawThemeParentBackground, uxEnableTheming,
  uxEntryCount
};
extern const std::array<const char*, uxEntryCount> kUxThemeEntryNames;

// Counts a use; the first loads the library and resolves every entry (a missing one stays nil).
// True when the library is loaded.
bool LoadUxTheme();
// Takes one use (not below 0); the last frees the library and clears every entry.
void UnloadUxTheme();
// Unloads until the count is 0 (finalization).
void DoneUxTheme();
bool UxThemeLoaded();
int32_t UxThemeUseCount();
// The resolved entry, nil when unresolved or not loaded.
win::FARPROC UxThemeEntry(TUxEntry entry);
// The library is loaded and IsAppThemed and IsThemeActive both answer true.
bool UseThemes();

// The common-controls version of "comctl32.dll" as major << 16 | minor; 0 without DllGetVersion.
uint32_t GetComCtlVersion();

// The theme classes in index order.
enum TThemedClass : uint8_t {
  tcButton, tcClock, tcComboBox, tcEdit, tcExplorerBar, tcHeader, tcListView, tcMenu, tcPage,
  tcProgress, tcRebar, tcScrollBar, tcSpin, tcStartPanel, tcStatus, tcTab, tcTaskBand, tcTaskBar,
  tcToolBar, tcToolTip, tcTrackBar, tcTrayNotify, tcTreeview, tcWindow,
  tcClassCount
};
extern const std::array<const char16_t*, tcClassCount> kThemedClassNames;

struct TThemedElementDetails {
  uint8_t Element = 0;  // class index
  int32_t Part = 0;
  int32_t State = 0;
  bool operator==(const TThemedElementDetails&) const = default;
};

// The details of a family's element value.
TThemedElementDetails GetElementDetails(TThemedClass family, int32_t value);

class TThemeServices {
 public:
  TThemeServices();
  virtual ~TThemeServices();
  TThemeServices(const TThemeServices&) = delete;
  TThemeServices& operator=(const TThemeServices&) = delete;

  virtual void DoThemeChange();  // 1

  bool UseThemes() const { return useThemes_; }
  bool Available() const { return available_; }
  bool ThemesEnabled() const;
  HTHEME GetTheme(TThemedClass cls);

  // Each false when themes are not enabled or the entry did not resolve.
  bool DrawElement(win::HDC dc, const TThemedElementDetails& details, const win::RECT& rect,
                   const win::RECT* clip = nullptr);
  bool DrawEdge(win::HDC dc, const TThemedElementDetails& details, const win::RECT& rect,
                uint32_t edge, uint32_t flags, win::RECT* contentRect = nullptr);
  bool ContentRect(win::HDC dc, const TThemedElementDetails& details, const win::RECT& bounds,
                   win::RECT& content);
  bool PartSize(win::HDC dc, const TThemedElementDetails& details, const win::RECT* rect,
                int32_t sizeKind, win::SIZE& size);
  // Whether the theme defines the part (state as asked); false without themes.
  bool PartDefined(const TThemedElementDetails& details);
  // An integer metric property of the part; false without themes or when it is not there.
  bool Metric(win::HDC dc, const TThemedElementDetails& details, int32_t property, int32_t& value);

  TMethod<void(TThemeServices* sender)> OnThemeChange;

 private:
  void ThemeMessage(win::HWND window, TMsgRecord& message, bool& handled);

  bool useThemes_ = false;
  bool available_ = false;
  std::array<HTHEME, tcClassCount> themes_{};
};

// The global service, made on first use; the application's hook manager must exist.
TThemeServices& ThemeServices();
// Frees the global service (finalization).
void DoneThemeServices();

constexpr win::UINT WM_THEMECHANGED = 794;

// Start-up: the binding's lock is ready (it is a static object here; kept for the start-up list).
void InitUxThemeBinding();
// Start-up: common controls need no set-up on this platform.
void InitCommonControls();
