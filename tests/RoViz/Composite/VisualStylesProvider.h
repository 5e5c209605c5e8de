// A scripted visual-styles provider for the toolkit's tests: "comctl32.dll" answers version 6.0
// and "uxtheme.dll" answers as active, with part sizes, content insets and undefined parts from
// tables the test fills. Each (class, part, state) is painted as a pattern computed from the
// triple (PatternAt), in one of several alpha modes, and every call is logged:
//   "draw tab 5 1 0,0,50,20"   "size tab 1 1"   "content tab 9 1 0,23,200,100"   "defined spin 3 1"
// Switching Active off makes the next visual-styles call answer "no visual styles".
//
// Install before the first ThemeServices() call (the service reads the common-controls version
// when it is made); Remove frees the service and the binding.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/winThemeServices.h"
#include "platform/gdi/dib.h"
#include "platform/user/memory_backend.h"
#include "platform/user/window.h"

struct VisualStylesProvider {
  enum AlphaMode : uint8_t {
    kOpaque,         // alpha 255
    kNoAlpha,        // the colour with alpha 0, as a plain device draw leaves it
    kPremultiplied,  // alpha 0x80 with the colour premultiplied
    kAllZero,        // every byte 0
  };

  static inline bool Active = true;
  static inline AlphaMode Alpha = kNoAlpha;
  static inline std::vector<std::string> Log;
  // By "class part": the part's size; content insets (left, top, right, bottom); undefined parts.
  static inline std::map<std::string, win::SIZE> PartSizes;
  static inline std::map<std::string, win::RECT> ContentInsets;
  static inline std::set<std::string> UndefinedParts;
  // By "class part property": integer metrics ("progress 3 2411").
  static inline std::map<std::string, int32_t> Metrics;

  // The straight colour 0xRRGGBB of the triple's pattern at (x, y) of the drawn rectangle.
  static uint32_t PatternAt(int32_t cls, int32_t part, int32_t state, int32_t x, int32_t y) {
    const uint32_t r = 0x20u + static_cast<uint32_t>(cls) * 8u;
    const uint32_t g = static_cast<uint32_t>(part) * 16u + static_cast<uint32_t>(state);
    const uint32_t b = 0x10u + static_cast<uint32_t>((x ^ y) & 3) * 0x40u;
    return (r & 0xFF) << 16 | (g & 0xFF) << 8 | b;
  }
  // The pixel 0xAARRGGBB the provider writes for a pattern colour in the current mode.
  static uint32_t Written(uint32_t rgb) {
    switch (Alpha) {
      case kOpaque:
        return 0xFF000000u | rgb;
      case kNoAlpha:
        return rgb;
      case kPremultiplied: {
        uint32_t out = 0x80000000u;
        for (int shift = 0; shift < 24; shift += 8) out |= (((rgb >> shift) & 0xFF) * 0x80 / 255) << shift;
        return out;
      }
      default:
        return 0;
    }
  }

  static std::string ClassOf(HTHEME theme) {
    const auto index = reinterpret_cast<intptr_t>(theme) - 1;
    if (index < 0 || index >= tcClassCount) return "?";
    const std::u16string name = kThemedClassNames[static_cast<size_t>(index)];
    return std::string(name.begin(), name.end());
  }
  static int32_t ClassIndex(HTHEME theme) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(theme) - 1); }
  static std::string Key(HTHEME theme, int32_t part) { return ClassOf(theme) + " " + std::to_string(part); }
  static std::string Text(const win::RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  }

  static win::HRESULT DllGetVersion(TDllVersionInfo* info) {
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 0;
    return win::S_OK;
  }
  static win::BOOL IsAppThemed() { return Active; }
  static win::BOOL IsThemeActive() { return Active; }
  static HTHEME OpenThemeData(win::HWND, const char16_t* name) {
    for (size_t i = 0; i < kThemedClassNames.size(); ++i)
      if (std::u16string(kThemedClassNames[i]) == name) return reinterpret_cast<HTHEME>(static_cast<intptr_t>(i + 1));
    return nullptr;
  }
  static win::HRESULT CloseThemeData(HTHEME) { return win::S_OK; }
  static win::HRESULT DrawThemeBackground(HTHEME theme, win::HDC dc, int32_t part, int32_t state, const win::RECT* rect,
                                          const win::RECT*) {
    Log.push_back("draw " + Key(theme, part) + " " + std::to_string(state) + " " + Text(*rect));
    const int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
    if (w < 1 || h < 1) return win::S_OK;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        pixels[static_cast<size_t>(y * w + x)] = Written(PatternAt(ClassIndex(theme), part, state, x, y));
    win::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    if (win::StretchDIBits(dc, rect->left, rect->top, w, h, 0, 0, w, h, pixels.data(), &info, 0, win::SRCCOPY))
      return win::S_OK;
    // A 24-bit target: the colours only.
    const auto stride = static_cast<size_t>(win::DibStride(w, 24));
    std::vector<uint8_t> rows(stride * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t c = pixels[static_cast<size_t>(y * w + x)];
        uint8_t* p = rows.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
        p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
      }
    info.bmiHeader.biBitCount = 24;
    win::StretchDIBits(dc, rect->left, rect->top, w, h, 0, 0, w, h, rows.data(), &info, 0, win::SRCCOPY);
    return win::S_OK;
  }
  static win::HRESULT GetThemePartSize(HTHEME theme, win::HDC, int32_t part, int32_t state, const win::RECT*, int32_t,
                                       win::SIZE* size) {
    Log.push_back("size " + Key(theme, part) + " " + std::to_string(state));
    auto it = PartSizes.find(Key(theme, part));
    if (it == PartSizes.end()) return static_cast<win::HRESULT>(0x80004005u);
    *size = it->second;
    return win::S_OK;
  }
  static win::HRESULT GetThemeBackgroundContentRect(HTHEME theme, win::HDC, int32_t part, int32_t state,
                                                    const win::RECT* bounds, win::RECT* content) {
    Log.push_back("content " + Key(theme, part) + " " + std::to_string(state) + " " + Text(*bounds));
    const auto it = ContentInsets.find(Key(theme, part));
    const win::RECT inset = it == ContentInsets.end() ? win::RECT{0, 0, 0, 0} : it->second;
    *content = win::RECT{bounds->left + inset.left, bounds->top + inset.top, bounds->right - inset.right,
                         bounds->bottom - inset.bottom};
    return win::S_OK;
  }
  static win::BOOL IsThemePartDefined(HTHEME theme, int32_t part, int32_t state) {
    Log.push_back("defined " + Key(theme, part) + " " + std::to_string(state));
    return UndefinedParts.count(Key(theme, part)) == 0;
  }

  static win::HRESULT GetThemeMetric(HTHEME theme, win::HDC, int32_t part, int32_t, int32_t property, int32_t* value) {
    const std::string key = Key(theme, part) + " " + std::to_string(property);
    Log.push_back("metric " + key);
    const auto it = Metrics.find(key);
    if (it == Metrics.end()) return static_cast<win::HRESULT>(0x80004005u);
    *value = it->second;
    return win::S_OK;
  }

  static constexpr const char* kUxEntries[] = {"IsAppThemed",      "IsThemeActive",
                                               "OpenThemeData",    "CloseThemeData",
                                               "DrawThemeBackground", "GetThemePartSize",
                                               "GetThemeBackgroundContentRect", "IsThemePartDefined",
                                               "GetThemeMetric"};

  static void Install() {
    Active = true;
    Alpha = kNoAlpha;
    Log.clear();
    PartSizes.clear();
    ContentInsets.clear();
    UndefinedParts.clear();
    Metrics.clear();
    win::RegisterSystemEntry(u"comctl32.dll", "DllGetVersion", reinterpret_cast<win::FARPROC>(&DllGetVersion));
    const win::FARPROC entries[] = {
        reinterpret_cast<win::FARPROC>(&IsAppThemed),         reinterpret_cast<win::FARPROC>(&IsThemeActive),
        reinterpret_cast<win::FARPROC>(&OpenThemeData),       reinterpret_cast<win::FARPROC>(&CloseThemeData),
        reinterpret_cast<win::FARPROC>(&DrawThemeBackground), reinterpret_cast<win::FARPROC>(&GetThemePartSize),
        reinterpret_cast<win::FARPROC>(&GetThemeBackgroundContentRect),
        reinterpret_cast<win::FARPROC>(&IsThemePartDefined), reinterpret_cast<win::FARPROC>(&GetThemeMetric)};
    for (size_t i = 0; i < std::size(kUxEntries); ++i) win::RegisterSystemEntry(u"uxtheme.dll", kUxEntries[i], entries[i]);
  }
  static void Remove() {
    DoneThemeServices();
    DoneUxTheme();
    win::UnregisterSystemEntry(u"comctl32.dll", "DllGetVersion");
    for (const char* name : kUxEntries) win::UnregisterSystemEntry(u"uxtheme.dll", name);
  }
};

// The application the visual-styles service hooks its messages into, on the in-memory window
// backend.
struct VisualStylesApplication {
  void Start() {
    win::ResetWindowLayer();
    win::SetWindowBackend(std::make_shared<win::MemoryWindowBackend>());
    InitGlobalWndAPI();
    InitHookManager();
    InitAppEventList();
    InitWinApplication();
    app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
    app->Initialize();
  }
  void Stop() {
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
