// A project document for filter and modifier tests: loads a text and hands out its objects.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "KavLib2/KavClasses/oxKavObjectProps.h"
#include "RoViz/oxIni.h"
#include "support/ScopedUnit.h"

namespace filtertest {

// What a program's start-up does for the filters, modifiers and property records, for the
// life of this object: the filters are registered until it goes.
class TStartedUnits {
 public:
  TStartedUnits() {
    InitKavObjectMods();
    InitKavObjectProps();
  }

 private:
  TScopedUnit filters_{&InitKavObjectFilters, &DoneKavObjectFilters};
};

// The document must outlive the nodes handed out.
class TDoc {
 public:
  explicit TDoc(const std::string& text) : doc_(MakeRef<TIniFile>()) {
    EXPECT_TRUE(doc_->LoadFromText(text));
  }
  // The object of that name in section [S].
  TIniObject* Node(const char16_t* name) const {
    TIniObject* node = doc_->FindSection(u"S")->FindObject(name);
    EXPECT_NE(node, nullptr);
    return node;
  }
  static std::string Value(TIniObject* node, const char* key) {
    return TIniItem::GetRawValue(node->FindBytes(key), "<none>");
  }
  static void Set(TIniObject* node, const char* key, const char* value) {
    TIniItem::SetRawValue(node->FindOrAddBytes(key), value);
  }

 private:
  TRef<TIniFile> doc_;
};

// A translation handler that shows its arguments: "section|key|default".
inline std::u16string Bracket(std::u16string_view section, std::u16string_view key,
                              std::u16string_view fallback) {
  return std::u16string(section) + u"|" + std::u16string(key) + u"|" + std::u16string(fallback);
}

}  // namespace filtertest
