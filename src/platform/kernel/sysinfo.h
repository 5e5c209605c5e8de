// System facts of the platform layer: the Windows version the layer reports (6.1 by default,
// settable for tests of version-dependent code), the locale, environment expansion and the
// multimedia timer period. The code pages are in codepage.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/kernel/kernel.h"

namespace win {

constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  std::u16string szCSDVersion;  // at most 128 characters
};

struct OSVERSIONINFOA {
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  std::string szCSDVersion;
};

BOOL GetVersionExW(OSVERSIONINFOW* info);
BOOL GetVersionExA(OSVERSIONINFOA* info);
// What GetVersionEx reports from now on; the default is Windows 6.1 build 7601, NT platform,
// "Service Pack 1".
void SetReportedVersion(DWORD major, DWORD minor, DWORD build, DWORD platform, const std::u16string& csd);
void ResetReportedVersion();

using LCID = DWORD;
// The locale from LC_ALL, LC_MESSAGES or LANG ("de_CH.UTF-8" -> 0x0807); 1033 when none is set
// or the language is not known.
LCID GetThreadLocale();
LCID GetUserDefaultLCID();
// The locale id of a POSIX locale name; 0 when the language is not known.
LCID LocaleNameToLCID(const std::string& name);

// The process environment as the layer reads it: getenv, unless a hook answers instead (tests
// give the layer a fixed environment). The hook answers false for a variable that is not set.
// Set it before other threads read the environment; an empty hook restores getenv.
using EnvironmentHook = std::function<bool(const std::string& name, std::string& value)>;
void SetEnvironmentHook(EnvironmentHook hook);
bool GetEnvironmentUtf8(const std::string& name, std::string& value);

// %NAME% replaced by the variable's value; a name without a value stays as written. Names
// compare without regard to case. When not set themselves, TEMP and TMP come from TMPDIR (else
// /tmp), USERPROFILE from HOME, and APPDATA, LOCALAPPDATA and PROGRAMDATA are the shell's
// special folders (shell/folders.h), all in Windows form.
std::u16string ExpandEnvironmentStringsW(const std::u16string& text);

// The timer resolution is always fine here; both answer TIMERR_NOERROR (0).
UINT timeBeginPeriod(UINT ms);
UINT timeEndPeriod(UINT ms);

}  // namespace win
