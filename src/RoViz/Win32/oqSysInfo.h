// Process-wide system facts: the Windows version and its class, the locale, libraries loaded
// from the program's own folder, environment expansion, the user's language name and the
// millisecond clock. InitSysInfo fills the globals once at start-up.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/modules.h"

// ---- version ---------------------------------------------------------------------------------

struct TWindowsVersion {
  uint32_t Platform = 0;
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Build = 0;          // only the low 16 bits on platform 1
  std::string ServicePack;     // at most 128 characters
};

// The version class byte: 1-5 the 9x family, 6 NT 3, 7-9 Windows 5.0-5.2, 10-12 Windows
// 6.0-6.2, 13 any later major version, 0 major 5 or 6 with another minor version.
uint8_t ComputeWindowsVersionClass(uint32_t major, uint32_t minor, const std::string& servicePack);

const TWindowsVersion& WindowsVersion();
uint8_t GetWindowsVersionClass();
bool IsWin2000OrLater();
// The 9x family (classes 1-5), which takes the ANSI case functions.
bool IsWin9xClass();

// ---- locale -----------------------------------------------------------------------------------

struct TLocaleInfo {
  uint32_t LCID = 1033;
  uint32_t PrimaryLanguage = 9;  // LCID and 0x3FF
  uint32_t SubLanguage = 1;      // LCID shr 10
  bool DBCSEnabled = false;
  bool RightToLeft = false;
  std::bitset<256> LeadBytes;    // filled only when DBCS is enabled
};

const TLocaleInfo& SysLocale();

// The English name of the thread locale's language; the default for a language not in the
// list of 86.
void GetUserLanguageName(const std::u16string& defaultName, std::u16string& name);
// The name for a locale id, or the default.
std::u16string LanguageNameOf(uint32_t lcid, const std::u16string& defaultName);

// ---- libraries and environment ------------------------------------------------------------

// Loads a library, a relative name taken from the program's own folder. The current folder is
// never changed (the system this was made for switched it for the duration of the call).
// 0 when the program's folder is not known.
win::HMODULE LoadLibraryInAppDirW(const std::u16string& name);
win::HMODULE LoadLibraryInAppDirA(const std::string& name);
win::HMODULE LoadLibraryInAppDir(const std::u16string& name);

std::u16string ExpandEnvironmentStr(const std::u16string& text);

// The modules loaded at start-up.
win::HMODULE Kernel32Module();
win::HMODULE User32Module();

// A mutex through the kernel layer, the owner flag as a boolean.
win::HANDLE SysCreateMutexA(void* attributes, bool initialOwner, const char* name);

// ---- clock -------------------------------------------------------------------------------------

// Milliseconds since InitSysInfo (wraps with timeGetTime).
uint32_t GetRunTimeMs();
void SleepMs(uint32_t ms);
void BeginTimerPeriod(uint32_t ms);
void EndTimerPeriod(uint32_t ms);
void GetLocalSystemTime(win::SYSTEMTIME& time);

void InitSysInfo();
void DoneSysInfo();
