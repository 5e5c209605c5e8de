/*
 * Holds the reported Windows version behind a mutex, filled with the 6.1 default on first read and
 * replaceable for tests. It turns POSIX locale variables into Windows locale ids through two
 * lookup tables. It reads the environment through an optional hook, which
 * ExpandEnvironmentStringsW uses to replace %NAME% runs, falling back to POSIX equivalents for a
 * few Windows variables.
 */
#include "platform/kernel/sysinfo.h"

#include <cstdlib>
#include <mutex>

#include "platform/kernel/files.h"
#include "platform/kernel/textconv.h"
#include "platform/shell/folders.h"

namespace win {

namespace {

std::mutex gVersionLock;
OSVERSIONINFOW gVersion;
bool gVersionSet = false;

// The caller must already hold gVersionLock; both Version and ResetReportedVersion take it first.
void DefaultVersionLocked() {
  gVersion = OSVERSIONINFOW{6, 1, 7601, VER_PLATFORM_WIN32_NT, u"Service Pack 1"};
  gVersionSet = true;
}

// The default is filled in on first use, so GetVersionEx works without any set-up call.
OSVERSIONINFOW Version() {
  std::lock_guard<std::mutex> guard(gVersionLock);
  if (!gVersionSet) DefaultVersionLocked();
  return gVersion;
}

struct Language {
  const char* code;
  DWORD primary;
};

// ISO 639 codes and the Windows primary language ids.
const Language kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
    {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"nn", 0x14},
    {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sr", 0x1A},
    {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"id", 0x21}, {"uk", 0x22},
    {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"fa", 0x29}, {"vi", 0x2A},
    {"eu", 0x2D}, {"af", 0x36}, {"fo", 0x38},
};

struct Territory {
  const char* locale;
  DWORD sub;
};

// Territories whose sub-language is not the language's default (1).
const Territory kTerritories[] = {
    {"ar_IQ", 2},  {"ar_EG", 3},  {"ar_LY", 4},  {"ar_DZ", 5},  {"ar_MA", 6},  {"ar_TN", 7},  {"ar_OM", 8},
    {"ar_YE", 9},  {"ar_SY", 10}, {"ar_JO", 11}, {"ar_LB", 12}, {"ar_KW", 13}, {"ar_AE", 14}, {"ar_BH", 15},
    {"ar_QA", 16}, {"zh_CN", 2},  {"zh_HK", 3},  {"zh_SG", 4},  {"de_CH", 2},  {"de_AT", 3},  {"de_LU", 4},
    {"de_LI", 5},  {"en_GB", 2},  {"en_AU", 3},  {"en_CA", 4},  {"en_NZ", 5},  {"en_IE", 6},  {"en_ZA", 7},
    {"en_JM", 8},  {"en_BZ", 10}, {"en_TT", 11}, {"fr_BE", 2},  {"fr_CA", 3},  {"fr_CH", 4},  {"fr_LU", 5},
    {"it_CH", 2},  {"nl_BE", 2},  {"pt_PT", 2},  {"sr_RS", 3},  {"es_MX", 2},
};

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  *info = Version();
  return 1;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  OSVERSIONINFOW wide = Version();
  info->dwMajorVersion = wide.dwMajorVersion;
  info->dwMinorVersion = wide.dwMinorVersion;
  info->dwBuildNumber = wide.dwBuildNumber;
  info->dwPlatformId = wide.dwPlatformId;
  info->szCSDVersion = Utf16ToUtf8(wide.szCSDVersion);
  return 1;
}

void SetReportedVersion(DWORD major, DWORD minor, DWORD build, DWORD platform, const std::u16string& csd) {
  std::lock_guard<std::mutex> guard(gVersionLock);
  // The service-pack text is cut to 128 characters.
  gVersion = OSVERSIONINFOW{major, minor, build, platform, csd.substr(0, 128)};
  gVersionSet = true;
}

void ResetReportedVersion() {
  std::lock_guard<std::mutex> guard(gVersionLock);
  DefaultVersionLocked();
}

// The language is the part before the first '_', '.' or '@', and the territory is the part before
// '.' or '@'. For example, with "de_CH.UTF-8", "de" gives primary 0x07 and "de_CH" gives sub 2, so
// (2 << 10) | 0x07 = 0x0807. With "en_US.UTF-8", the territory is not listed and keeps sub 1,
// giving 0x0409 (1033).
LCID LocaleNameToLCID(const std::string& name) {
  std::string language = name.substr(0, name.find_first_of("_.@"));
  for (const Language& l : kLanguages) {
    if (language != l.code) continue;
    DWORD sub = 1;
    std::string territory = name.substr(0, name.find_first_of(".@"));
    for (const Territory& t : kTerritories)
      if (territory == t.locale) sub = t.sub;
    return (sub << 10) | l.primary;
  }
  return 0;
}

LCID GetThreadLocale() {
  // The first variable that is set and not empty decides. An unknown value such as "C" in LC_ALL
  // gives 1033 without looking at LANG.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    LCID lcid = LocaleNameToLCID(value);
    return lcid ? lcid : 1033;
  }
  return 1033;
}

LCID GetUserDefaultLCID() { return GetThreadLocale(); }

namespace {
std::mutex gEnvironmentLock;
EnvironmentHook gEnvironmentHook;
}  // namespace

void SetEnvironmentHook(EnvironmentHook hook) {
  std::lock_guard<std::mutex> guard(gEnvironmentLock);
  gEnvironmentHook = std::move(hook);
}

// The hook is copied under the lock and called outside it, so a hook that itself reads or replaces
// the hook does not deadlock.
bool GetEnvironmentUtf8(const std::string& name, std::string& value) {
  EnvironmentHook hook;
  {
    std::lock_guard<std::mutex> guard(gEnvironmentLock);
    hook = gEnvironmentHook;
  }
  if (hook) return hook(name, value);
  const char* set = std::getenv(name.c_str());
  if (!set) return false;
  value = set;
  return true;
}

std::u16string ExpandEnvironmentStringsW(const std::u16string& text) {
  // Names are upper-cased in ASCII before the lookup, so "%temp%" reads TEMP. The fallbacks apply
  // only when that upper-case variable is not set, and an empty HOME leaves USERPROFILE
  // unexpanded.
  auto lookup = [](const std::u16string& name, std::u16string& value) {
    std::string key = Utf16ToUtf8(name);
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    std::string set;
    if (GetEnvironmentUtf8(key, set)) {
      value = Utf8ToUtf16(set);
      return true;
    }
    std::string posix;
    if (key == "TEMP" || key == "TMP") {
      std::string tmp;
      posix = GetEnvironmentUtf8("TMPDIR", tmp) && !tmp.empty() ? tmp : "/tmp";
    } else if (key == "USERPROFILE") {
      GetEnvironmentUtf8("HOME", posix);
    } else if (key == "APPDATA") {
      posix = SpecialFolderPosixPath(CSIDL_APPDATA);
    } else if (key == "LOCALAPPDATA") {
      posix = SpecialFolderPosixPath(CSIDL_LOCAL_APPDATA);
    } else if (key == "PROGRAMDATA") {
      posix = SpecialFolderPosixPath(CSIDL_COMMON_APPDATA);
    }
    if (posix.empty()) return false;
    // Fallback values are POSIX paths and are turned into Windows form before use.
    value = WindowsPathOf(posix);
    return true;
  };
  std::u16string result;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find(u'%', i);
    // Without a closing '%', the rest of the text is copied as it is.
    size_t close = open == std::u16string::npos ? open : text.find(u'%', open + 1);
    if (close == std::u16string::npos) {
      result += text.substr(i);
      break;
    }
    result += text.substr(i, open - i);
    std::u16string value;
    // For "50% %HOME%", the first pair encloses " ", which is no variable, so "50%" is kept and
    // the scan resumes at the second '%', which then opens HOME. "%%" has an empty name and is
    // kept.
    if (close > open + 1 && lookup(text.substr(open + 1, close - open - 1), value)) {
      result += value;
      i = close + 1;
    } else {
      // Not a variable: the first "%" stays, and the second may open the next name.
      result += u'%';
      i = open + 1;
    }
  }
  return result;
}

// Both only report success; nothing here depends on the timer period.
UINT timeBeginPeriod(UINT) { return 0; }
UINT timeEndPeriod(UINT) { return 0; }

}  // namespace win
