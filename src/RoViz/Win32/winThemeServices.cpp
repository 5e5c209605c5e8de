/*
 * Loads the visual-styles library on demand under a use count, resolves its entries by name into a
 * table, and wraps the few calls the service makes. TThemeServices checks the common-controls
 * version once when it is built, takes one library use if that version allows themes, opens a
 * theme handle per class lazily, and forwards each drawing or query to the resolved entry. Each of
 * those calls answers false when the entry, the themes or the handle is missing. GetElementDetails
 * turns a family's flat element value into a part and a state. The destructor closes the cached
 * theme handles before it gives back its library use.
 */
#include "RoViz/Win32/winThemeServices.h"

#include <mutex>
#include <vector>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/SysAssert.h"

// Indexed by TUxEntry, so the names must stay in the enum's order; LoadUxTheme resolves entry i
// from name i.
const std::array<const char*, uxEntryCount> kUxThemeEntryNames = {
    "OpenThemeData", "CloseThemeData", "DrawThemeBackground", "DrawThemeText",
    "GetThemeBackgroundContentRect", "GetThemeBackgroundExtent", "GetThemePartSize",
    "GetThemeTextExtent", "GetThemeTextMetrics", "GetThemeBackgroundRegion",
    "HitTestThemeBackground", "DrawThemeEdge", "DrawThemeIcon", "IsThemePartDefined",
    "IsThemeBackgroundPartiallyTransparent", "GetThemeColor", "GetThemeMetric", "GetThemeString",
    "GetThemeBool", "GetThemeInt", "GetThemeEnumValue", "GetThemePosition", "GetThemeFont",
    "GetThemeRect", "GetThemeMargins", "GetThemeIntList", "GetThemePropertyOrigin", "SetWindowTheme",
    "GetThemeFilename", "GetThemeSysColor", "GetThemeSysColorBrush", "GetThemeSysBool",
    "GetThemeSysSize", "GetThemeSysFont", "GetThemeSysString", "GetThemeSysInt", "IsThemeActive",
    "IsAppThemed", "GetWindowTheme", "EnableThemeDialogTexture", "IsThemeDialogTextureEnabled",
    "GetThemeAppProperties", "SetThemeAppProperties", "GetCurrentThemeName",
    "GetThemeDocumentationProperty", "DrawThemeParentBackground", "EnableTheming"};

// Indexed by TThemedClass and handed to OpenThemeData as the class list, so the order must match
// that enum.
const std::array<const char16_t*, tcClassCount> kThemedClassNames = {
    u"button", u"clock", u"combobox", u"edit", u"explorerbar", u"header", u"listview", u"menu",
    u"page", u"progress", u"rebar", u"scrollbar", u"spin", u"startpanel", u"status", u"tab",
    u"taskband", u"taskbar", u"toolbar", u"tooltip", u"trackbar", u"traynotify", u"treeview",
    u"window"};

namespace {

// Recursive because DoneUxTheme calls UnloadUxTheme while it already holds the lock.
std::recursive_mutex gUxLock;
win::HMODULE gUxLibrary = nullptr;
// Number of LoadUxTheme calls not yet matched by UnloadUxTheme; the library is freed only when
// this drops to 0.
int32_t gUxUses = 0;
// Filled only while the library is loaded, and cleared on the last unload so no entry points into
// a freed module.
std::array<win::FARPROC, uxEntryCount> gUxEntries{};

// Casts the resolved entry to its signature; an unresolved entry gives a null function pointer,
// which every caller tests before calling.
template <class Proc>
Proc Entry(TUxEntry entry) {
  return reinterpret_cast<Proc>(UxThemeEntry(entry));
}

}  // namespace

bool LoadUxTheme() {
  std::lock_guard<std::recursive_mutex> guard(gUxLock);
  // The use is counted before loading, so a failed load still raises the count; a later call
  // retries because the library is still null.
  ++gUxUses;
  if (!gUxLibrary) {
    gUxLibrary = win::LoadLibraryW(u"uxtheme.dll");
    if (gUxLibrary)
      for (int32_t i = 0; i < uxEntryCount; ++i)
        gUxEntries[i] = win::GetProcAddress(gUxLibrary, kUxThemeEntryNames[i]);
  }
  return gUxLibrary != nullptr;
}

void UnloadUxTheme() {
  std::lock_guard<std::recursive_mutex> guard(gUxLock);
  if (gUxUses > 0) --gUxUses;
  if (gUxUses == 0 && gUxLibrary) {
    win::FreeLibrary(gUxLibrary);
    gUxLibrary = nullptr;
    gUxEntries.fill(nullptr);
  }
}

// Each pass drops one use, so the library is freed when the count reaches 0, whatever it was.
void DoneUxTheme() {
  std::lock_guard<std::recursive_mutex> guard(gUxLock);
  while (gUxUses > 0) UnloadUxTheme();
}

bool UxThemeLoaded() {
  std::lock_guard<std::recursive_mutex> guard(gUxLock);
  return gUxLibrary != nullptr;
}

int32_t UxThemeUseCount() {
  std::lock_guard<std::recursive_mutex> guard(gUxLock);
  return gUxUses;
}

// An entry outside the table answers null instead of indexing past it.
win::FARPROC UxThemeEntry(TUxEntry entry) {
  std::lock_guard<std::recursive_mutex> guard(gUxLock);
  return entry >= 0 && entry < uxEntryCount ? gUxEntries[entry] : nullptr;
}

bool UseThemes() {
  if (!UxThemeLoaded()) return false;
  // Both entries take no arguments and return BOOL, so one signature serves both.
  auto appThemed = Entry<TIsThemeActiveProc>(uxIsAppThemed);
  auto themeActive = Entry<TIsThemeActiveProc>(uxIsThemeActive);
  // A missing entry counts as themes off rather than being called.
  return appThemed && themeActive && appThemed() != 0 && themeActive() != 0;
}

// The library is loaded and freed on each call, so nothing is cached. Major 6 and minor 0 give
// 0x60000, exactly the threshold the service constructor asks for; major 5 and minor 82 give
// 0x50052 and fall below it.
uint32_t GetComCtlVersion() {
  win::HMODULE library = win::LoadLibraryW(u"comctl32.dll");
  if (!library) return 0;
  uint32_t version = 0;
  if (auto getVersion = reinterpret_cast<TDllGetVersionProc>(win::GetProcAddress(library, "DllGetVersion"))) {
    TDllVersionInfo info;
    // The minor number is masked to 16 bits so it cannot spill into the major half.
    if (getVersion(&info) == win::S_OK) version = (info.dwMajorVersion << 16) | (info.dwMinorVersion & 0xFFFF);
  }
  win::FreeLibrary(library);
  return version;
}

// ---- element details ----------------------------------------------------------------------------

namespace {

// One span of a family's element values: First..Last map to Part, with the state counting up from
// FirstState.
struct TElementRange {
  int32_t First, Last, Part, FirstState;
};

// Families without a table get the empty list, so every value of theirs takes the fallback in
// GetElementDetails.
const std::vector<TElementRange>& RangesOf(TThemedClass family) {
  static const std::vector<TElementRange> none;
  static const std::vector<TElementRange> button = {
      {2, 7, 1, 1}, {8, 15, 2, 1}, {16, 27, 3, 1}, {28, 29, 4, 1}, {30, 30, 5, 1}};
  static const std::vector<TElementRange> combo = {{2, 5, 1, 1}};
  static const std::vector<TElementRange> edit = {{2, 8, 1, 1}, {9, 9, 2, 1}};
  static const std::vector<TElementRange> listView = {
      {2, 6, 1, 1}, {7, 7, 2, 1}, {8, 8, 3, 1}, {9, 9, 4, 1}, {10, 10, 5, 1}};
  // The last span reuses part 1 with states from 17, so value 61 gives part 1, state 18.
  static const std::vector<TElementRange> scrollBar = {
      {2, 17, 1, 1},   {18, 22, 2, 1}, {23, 27, 3, 1}, {28, 32, 4, 1}, {33, 37, 5, 1},
      {38, 42, 6, 1},  {43, 47, 7, 1}, {48, 52, 8, 1}, {53, 57, 9, 1}, {58, 59, 10, 1},
      {60, 63, 1, 17}};
  static const std::vector<TElementRange> spin = {
      {2, 5, 1, 1}, {6, 9, 2, 1}, {10, 13, 3, 1}, {14, 17, 4, 1}};
  static const std::vector<TElementRange> tab = {
      {2, 6, 1, 1},   {7, 11, 2, 1},  {12, 16, 3, 1}, {17, 21, 4, 1}, {22, 26, 5, 1},
      {27, 31, 6, 1}, {32, 36, 7, 1}, {37, 41, 8, 1}, {42, 42, 9, 1}, {43, 43, 10, 1}};
  static const std::vector<TElementRange> toolBar = {
      {2, 7, 1, 1}, {8, 13, 2, 1}, {14, 19, 3, 1}, {20, 25, 4, 1}, {26, 31, 5, 1}, {32, 37, 6, 1}};
  switch (family) {
    case tcButton: return button;
    case tcComboBox: return combo;
    case tcEdit: return edit;
    case tcListView: return listView;
    case tcScrollBar: return scrollBar;
    case tcSpin: return spin;
    case tcTab: return tab;
    case tcToolBar: return toolBar;
    default: return none;
  }
}

}  // namespace

// Takes the first span that holds value: for the button family, value 9 lies in 8..15 and gives
// part 2, state 9 - 8 + 1 = 2. A value outside every span gives part 0 and state value + 1, so
// value 0 gives part 0, state 1.
TThemedElementDetails GetElementDetails(TThemedClass family, int32_t value) {
  for (const TElementRange& range : RangesOf(family))
    if (value >= range.First && value <= range.Last)
      return {family, range.Part, value - range.First + range.FirstState};
  return {family, 0, value + 1};
}

// ---- service ------------------------------------------------------------------------------------

TThemeServices::TThemeServices() {
  TOxApplication* application = OxApplication();
  KAV_ASSERT(application, "TThemeServices: the application's hook manager is not set up");
  application->HookMessages({WM_THEMECHANGED},
                            TMsgHookHandler::Of<&TThemeServices::ThemeMessage>(this));
  // Themes are considered only from common-controls 6.0 on; below that the library is never loaded
  // and available_ stays false.
  useThemes_ = GetComCtlVersion() >= 0x60000;
  // available_ records that this service holds one library use, which the destructor gives back.
  if (useThemes_) available_ = LoadUxTheme();
}

TThemeServices::~TThemeServices() {
  if (TOxApplication* application = OxApplication())
    application->UnhookMessages({WM_THEMECHANGED},
                                TMsgHookHandler::Of<&TThemeServices::ThemeMessage>(this));
  // The close entry is fetched while the library is still loaded, and every handle is closed and
  // nulled before UnloadUxTheme may free the module.
  auto close = Entry<TCloseThemeDataProc>(uxCloseThemeData);
  for (HTHEME& theme : themes_) {
    if (theme && close) close(theme);
    theme = nullptr;
  }
  if (available_) UnloadUxTheme();
}

void TThemeServices::DoThemeChange() {
  if (OnThemeChange) OnThemeChange(this);
}

void TThemeServices::ThemeMessage(win::HWND, TMsgRecord& message, bool&) {
  if (message.Msg == WM_THEMECHANGED) DoThemeChange();
}

// All three conditions are needed: the version check, this service's library use, and the system's
// current answer. The last is asked on every call, so a switch of theme shows without rebuilding
// the service.
bool TThemeServices::ThemesEnabled() const { return useThemes_ && available_ && ::UseThemes(); }

// Opens the class's theme on first use and caches it; a failed open leaves the slot null, so the
// next call tries again.
HTHEME TThemeServices::GetTheme(TThemedClass cls) {
  if (cls >= tcClassCount) return nullptr;
  if (!themes_[cls] && ThemesEnabled()) {
    if (auto open = Entry<TOpenThemeDataProc>(uxOpenThemeData)) themes_[cls] = open(nullptr, kThemedClassNames[cls]);
  }
  return themes_[cls];
}

// The calls from here on share one pattern: resolve the entry, require enabled themes, get the
// handle for details.Element, and treat anything but S_OK as failure. An Element past the class
// table yields no handle and so false.
bool TThemeServices::DrawElement(win::HDC dc, const TThemedElementDetails& details, const win::RECT& rect,
                                 const win::RECT* clip) {
  auto draw = Entry<TDrawThemeBackgroundProc>(uxDrawThemeBackground);
  if (!draw || !ThemesEnabled()) return false;
  HTHEME theme = GetTheme(static_cast<TThemedClass>(details.Element));
  return theme && draw(theme, dc, details.Part, details.State, &rect, clip) == win::S_OK;
}

bool TThemeServices::DrawEdge(win::HDC dc, const TThemedElementDetails& details, const win::RECT& rect,
                              uint32_t edge, uint32_t flags, win::RECT* contentRect) {
  auto draw = Entry<TDrawThemeEdgeProc>(uxDrawThemeEdge);
  if (!draw || !ThemesEnabled()) return false;
  HTHEME theme = GetTheme(static_cast<TThemedClass>(details.Element));
  return theme && draw(theme, dc, details.Part, details.State, &rect, edge, flags, contentRect) == win::S_OK;
}

bool TThemeServices::ContentRect(win::HDC dc, const TThemedElementDetails& details, const win::RECT& bounds,
                                 win::RECT& content) {
  auto get = Entry<TGetThemeBackgroundContentRectProc>(uxGetThemeBackgroundContentRect);
  if (!get || !ThemesEnabled()) return false;
  HTHEME theme = GetTheme(static_cast<TThemedClass>(details.Element));
  return theme && get(theme, dc, details.Part, details.State, &bounds, &content) == win::S_OK;
}

bool TThemeServices::PartSize(win::HDC dc, const TThemedElementDetails& details, const win::RECT* rect,
                              int32_t sizeKind, win::SIZE& size) {
  auto get = Entry<TGetThemePartSizeProc>(uxGetThemePartSize);
  if (!get || !ThemesEnabled()) return false;
  HTHEME theme = GetTheme(static_cast<TThemedClass>(details.Element));
  return theme && get(theme, dc, details.Part, details.State, rect, sizeKind, &size) == win::S_OK;
}

bool TThemeServices::PartDefined(const TThemedElementDetails& details) {
  auto defined = Entry<TIsThemePartDefinedProc>(uxIsThemePartDefined);
  if (!defined || !ThemesEnabled()) return false;
  HTHEME theme = GetTheme(static_cast<TThemedClass>(details.Element));
  // This entry returns a BOOL rather than an HRESULT, so any nonzero answer means defined.
  return theme && defined(theme, details.Part, details.State) != 0;
}

bool TThemeServices::Metric(win::HDC dc, const TThemedElementDetails& details, int32_t property, int32_t& value) {
  auto get = Entry<TGetThemeMetricProc>(uxGetThemeMetric);
  if (!get || !ThemesEnabled()) return false;
  HTHEME theme = GetTheme(static_cast<TThemedClass>(details.Element));
  return theme && get(theme, dc, details.Part, details.State, property, &value) == win::S_OK;
}

namespace {
TThemeServices* gThemeServices = nullptr;
}

// Built on the first call; DoneThemeServices deletes it and resets the pointer, so a later call
// builds a fresh one.
TThemeServices& ThemeServices() {
  if (!gThemeServices) gThemeServices = new TThemeServices();
  return *gThemeServices;
}

void DoneThemeServices() {
  delete gThemeServices;
  gThemeServices = nullptr;
}

void InitUxThemeBinding() {}
void InitCommonControls() {}
