#include "KavLib2/KavClasses/oxKavDialogSections.h"

#include <algorithm>

#include "RoViz/oxIni.h"

namespace {

std::u16string NumberedSection(int32_t n) {
  const std::string digits = std::to_string(n);
  return u"dialog_" + std::u16string(digits.begin(), digits.end()) + u"_";
}

std::u16string Numbered(const char16_t* key, int32_t n) {
  const std::string digits = std::to_string(n);
  return key + std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string DialogSectionName(const TIniFile& project, const std::u16string& name) {
  if (name == u"help") {
    for (int32_t n = 1;; ++n) {
      const TIniSection* section = project.FindSection(NumberedSection(n));
      if (!section) return std::u16string();
      if (TIniList::ReadBool(section, u"help", false)) return NumberedSection(n);
    }
  }
  // The count comes from the show: past the keys [Main] holds, only the default "NotFound"
  // can match, and it matches at the first missing key, so the walk stops there.
  const int32_t count = project.ReadInteger(u"Main", u"opt_customdialogscount", 0);
  const TIniSection* main = project.FindSection(u"Main");
  const int32_t reachable = std::min(count, (main ? main->Count() : 0) + 1);
  for (int32_t n = 1; n <= reachable; ++n)
    if (project.ReadString(u"Main", Numbered(u"custom_dialog", n), u"NotFound") == name) return NumberedSection(n);
  return u"dialog_" + name;
}

TIniSection* FindDialogSection(const TIniFile& project, const std::u16string& name) {
  const std::u16string section = DialogSectionName(project, name);
  return section.empty() ? nullptr : project.FindSection(section);
}

bool DialogPause(const TIniSection* section) { return TIniList::ReadBool(section, u"DialogPause", true); }
