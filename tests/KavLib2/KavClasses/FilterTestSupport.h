// A project document for filter and modifier tests: loads a text and hands out its objects.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// What a filter chain makes of one colour (0xRRGGBB).
inline uint32_t FilteredColour(TObjectFilter* chain, uint32_t rgb) {
  uint8_t pixel[4] = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 255};
  ApplyFilterChain(chain, TFilterPixels{pixel, 4, 1, 1}, 1, 1);
  return uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0];
}

// The largest difference of a colour channel between two 0xRRGGBB colours.
inline int ChannelDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return worst;
}

}  // namespace filtertest
