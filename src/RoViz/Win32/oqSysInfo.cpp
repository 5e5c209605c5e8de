/*
 * Keeps process-wide facts that InitSysInfo fills once: the version numbers and class, the thread
 * locale, the clock's start time and two modules loaded from the program's folder. The readers,
 * such as WindowsVersion, GetWindowsVersionClass, SysLocale, GetRunTimeMs and the module getters,
 * just return these globals. Before InitSysInfo they give the struct defaults, class 0, null
 * modules, or a clock counting from zero. LanguageNameOf looks up a static table of English
 * language names with a primary-language fallback. DoneSysInfo frees the two modules and clears
 * their handles.
 */
#include "RoViz/Win32/oqSysInfo.h"

#include <atomic>

#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "platform/kernel/sysinfo.h"
#include "platform/kernel/textconv.h"

namespace {

TWindowsVersion gVersion;
uint8_t gVersionClass = 0;
TLocaleInfo gLocale;
win::HMODULE gKernel32 = nullptr;
win::HMODULE gUser32 = nullptr;
// Atomic so GetRunTimeMs can read it from any thread; relaxed order is enough for a single value.
std::atomic<uint32_t> gStartMs{0};

struct LanguageName {
  uint16_t langId;  // sub shl 10 + primary; a sub of 0 names the language's default
  const char16_t* name;
};

// The 86 names, in the system's order. A primary language's entry with sub 0 answers for every
// sub-language without an entry of its own.
const LanguageName kLanguageNames[] = {
    {0x0401, u"Arabic (Saudi Arabia)"}, {0x0801, u"Arabic (Iraq)"},      {0x0C01, u"Arabic (Egypt)"},
    {0x1001, u"Arabic (Libya)"},        {0x1401, u"Arabic (Algeria)"},   {0x1801, u"Arabic (Morocco)"},
    {0x1C01, u"Arabic (Tunisia)"},      {0x2001, u"Arabic (Oman)"},      {0x2401, u"Arabic (Yemen)"},
    {0x2801, u"Arabic (Syria)"},        {0x2C01, u"Arabic (Jordan)"},    {0x3001, u"Arabic (Lebanon)"},
    {0x3401, u"Arabic (Kuwait)"},       {0x3801, u"Arabic (U.A.E)"},     {0x3C01, u"Arabic (Bahrain)"},
    {0x4001, u"Arabic (Qatar)"},        {0x0001, u"Arabic"},             {0x0002, u"Bulgarian"},
    {0x0003, u"Catalan"},               {0x1004, u"Chinese (Singapore)"}, {0x0004, u"Chinese"},
    {0x0C04, u"Chinese (Hong Kong)"},   {0x0804, u"Chinese (PR China)"}, {0x0404, u"Chinese (Taiwan)"},
    {0x0005, u"Czech"},                 {0x0006, u"Danish"},             {0x1407, u"German (Liechtenstein)"},
    {0x0007, u"German"},                {0x1007, u"German (Luxembourg)"}, {0x0C07, u"German (Austrian)"},
    {0x0807, u"German (Swiss)"},        {0x0008, u"Greek"},              {0x0409, u"English (USA)"},
    {0x0809, u"English (UK)"},          {0x0C09, u"English (Australian)"}, {0x1009, u"English (Canadian)"},
    {0x1409, u"English (New Zealand)"}, {0x1809, u"English (Irish)"},    {0x1C09, u"English (South Africa)"},
    {0x2009, u"English (Jamaica)"},     {0x2409, u"English (Caribbean)"}, {0x2809, u"English (Belize)"},
    {0x2C09, u"English (Trinidad)"},    {0x0009, u"English"},            {0x000A, u"Spanish"},
    {0x000B, u"Finnish"},               {0x140C, u"French (Luxembourg)"}, {0x000C, u"French"},
    {0x100C, u"French (Swiss)"},        {0x0C0C, u"French (Canadian)"},  {0x080C, u"French (Belgian)"},
    {0x000D, u"Hebrew"},                {0x000E, u"Hungarian"},          {0x000F, u"Icelandic"},
    {0x0810, u"Italian (Swiss)"},       {0x0010, u"Italian"},            {0x0011, u"Japanese"},
    {0x0012, u"Korean"},                {0x0813, u"Dutch (Belgian)"},    {0x0013, u"Dutch"},
    {0x0014, u"Norwegian"},             {0x0015, u"Polish"},             {0x0416, u"Portugese (Brazilian)"},
    {0x0016, u"Portugese"},             {0x0018, u"Romanian"},           {0x0019, u"Russian"},
    {0x081A, u"Serbian (Latin)"},       {0x0C1A, u"Serbian (Cyrillic)"}, {0x001A, u"Croatian"},
    {0x001B, u"Slovak"},                {0x001C, u"Albanian"},           {0x001D, u"Swedish"},
    {0x001E, u"Thai"},                  {0x001F, u"Turkish"},            {0x0021, u"Indonesian"},
    {0x0022, u"Ukrainian"},             {0x0023, u"Belarusian"},         {0x0024, u"Slovenian"},
    {0x0025, u"Estonian"},              {0x0026, u"Latvian"},            {0x0027, u"Lithuanian"},
    {0x0029, u"Farsi"},                 {0x002A, u"Vietnamese"},         {0x002D, u"Basque"},
    {0x0036, u"Afrikaans"},             {0x0038, u"Faeroese"},
};
// Holds the table to the count of 86 that the header promises.
static_assert(sizeof kLanguageNames / sizeof kLanguageNames[0] == 86);

}  // namespace

// Worked cases: 4.0 gives 1; 4.10 gives 3, or 4 with service pack "A"; 4.90 gives 5; 5.1 gives 8;
// 6.2 gives 12; 6.3 gives 0. Any major other than 3 to 6 falls to 13.
uint8_t ComputeWindowsVersionClass(uint32_t major, uint32_t minor, const std::string& servicePack) {
  switch (major) {
    case 3: return 6;
    case 4:
      if (minor < 10) return 1;
      if (minor < 90) return servicePack == "A" ? 4 : 3;
      return 5;
    case 5: return minor <= 2 ? static_cast<uint8_t>(7 + minor) : 0;
    case 6: return minor <= 2 ? static_cast<uint8_t>(10 + minor) : 0;
    default: return 13;
  }
}

const TWindowsVersion& WindowsVersion() { return gVersion; }
uint8_t GetWindowsVersionClass() { return gVersionClass; }
// Classes 7 to 13 cover majors 5 and 6 with a known minor and any major outside 3 to 6. Class 0 is
// excluded.
bool IsWin2000OrLater() { return gVersionClass >= 7 && gVersionClass <= 13; }
bool IsWin9xClass() { return gVersionClass >= 1 && gVersionClass <= 5; }

const TLocaleInfo& SysLocale() { return gLocale; }

std::u16string LanguageNameOf(uint32_t lcid, const std::u16string& defaultName) {
  // The primary language is the low 10 bits. The language id is the low 16 bits, so higher bits of
  // the locale id are ignored.
  uint32_t primary = lcid & 0x3FF;
  uint32_t langId = lcid & 0xFFFF;
  const char16_t* fallback = nullptr;
  for (const LanguageName& entry : kLanguageNames) {
    // An exact id match returns at once. An entry equal to the bare primary id is remembered. For
    // example, 0x4809 has no entry of its own, so the 0x0009 entry, "English", answers for it.
    if (entry.langId == langId) return entry.name;
    if (entry.langId == primary) fallback = entry.name;
  }
  return fallback ? fallback : defaultName;
}

void GetUserLanguageName(const std::u16string& defaultName, std::u16string& name) {
  name = LanguageNameOf(win::GetThreadLocale(), defaultName);
}

win::HMODULE LoadLibraryInAppDirW(const std::u16string& name) {
  std::u16string program;
  // Without the program's path there is no folder to load from, and the result is null.
  if (!FileAPI().GetModuleFileName(win::GetModuleHandleW(nullptr), program)) return nullptr;
  std::u16string folder = ExtractFilePath(program);
  if (folder.empty()) return nullptr;
  // A name with a drive prefix or a leading "\" or "/" is used as given. Anything else is joined
  // to the program's folder.
  bool absolute = ExtractFileDriveLength(name) > 0 || (!name.empty() && (name[0] == u'\\' || name[0] == u'/'));
  return win::LoadLibraryW(absolute ? name : CombinePath(folder, name));
}

win::HMODULE LoadLibraryInAppDirA(const std::string& name) { return LoadLibraryInAppDirW(win::Utf8ToUtf16(name)); }

win::HMODULE LoadLibraryInAppDir(const std::u16string& name) { return LoadLibraryInAppDirW(name); }

std::u16string ExpandEnvironmentStr(const std::u16string& text) { return win::ExpandEnvironmentStringsW(text); }

win::HMODULE Kernel32Module() { return gKernel32; }
win::HMODULE User32Module() { return gUser32; }

win::HANDLE SysCreateMutexA(void* attributes, bool initialOwner, const char* name) {
  // A null name passes null and so asks for an unnamed mutex, not one named by an empty string.
  // Other names are converted from UTF-8.
  std::u16string wide = name ? win::Utf8ToUtf16(name) : std::u16string();
  return win::CreateMutexW(attributes, initialOwner ? 1 : 0, name ? wide.c_str() : nullptr);
}

// Unsigned subtraction survives the counter's wrap: a start of 0xFFFFFF00 and a reading of 0x100
// give 0x200, 512 ms.
uint32_t GetRunTimeMs() { return win::timeGetTime() - gStartMs.load(std::memory_order_relaxed); }
void SleepMs(uint32_t ms) { win::Sleep(ms); }
void BeginTimerPeriod(uint32_t ms) { win::timeBeginPeriod(ms); }
void EndTimerPeriod(uint32_t ms) { win::timeEndPeriod(ms); }
void GetLocalSystemTime(win::SYSTEMTIME& time) { win::GetLocalTime(&time); }

void InitSysInfo() {
  // The start time is taken first, so run time counts from the start of initialisation.
  gStartMs = win::timeGetTime();
  win::OSVERSIONINFOW wide;
  win::GetVersionExW(&wide);
  win::OSVERSIONINFOA ansi;
  win::GetVersionExA(&ansi);
  gVersion.Platform = wide.dwPlatformId;
  gVersion.Major = wide.dwMajorVersion;
  gVersion.Minor = wide.dwMinorVersion;
  // On the 9x platform only the low 16 bits of the build number are kept. Other platforms keep all
  // 32.
  gVersion.Build = ansi.dwPlatformId == win::VER_PLATFORM_WIN32_WINDOWS ? (ansi.dwBuildNumber & 0xFFFF)
                                                                         : ansi.dwBuildNumber;
  // substr caps the text at 128 characters and copies a shorter one whole.
  gVersion.ServicePack = ansi.szCSDVersion.substr(0, 128);
  gVersionClass = ComputeWindowsVersionClass(gVersion.Major, gVersion.Minor, gVersion.ServicePack);

  // Resetting to the defaults means a thread locale of 0 leaves 1033, 9 and 1 in place.
  gLocale = TLocaleInfo();
  uint32_t lcid = win::GetThreadLocale();
  if (lcid != 0) {
    gLocale.LCID = lcid;
    gLocale.PrimaryLanguage = lcid & 0x3FF;
    // SubLanguage takes every bit above the low 10, not just the next six.
    gLocale.SubLanguage = lcid >> 10;
  }
  // The layer's code page is single-byte and it reports no Middle-East support: DBCS stays off
  // and no lead bytes are filled.
  gLocale.DBCSEnabled = false;
  // Right-to-left support is reported only for the NT platform at major version 5 or later.
  gLocale.RightToLeft = gVersion.Platform == win::VER_PLATFORM_WIN32_NT && gVersion.Major >= 5;

  // Each module is loaded only while its handle is null, so calling InitSysInfo again takes no
  // extra references.
  if (!gKernel32) gKernel32 = LoadLibraryInAppDir(u"kernel32.dll");
  if (!gUser32) gUser32 = LoadLibraryInAppDir(u"user32.dll");
}

void DoneSysInfo() {
  if (gKernel32) win::FreeLibrary(gKernel32);
  if (gUser32) win::FreeLibrary(gUser32);
  // Clearing the handles lets a later InitSysInfo load the modules again.
  gKernel32 = gUser32 = nullptr;
}
