#include "platform/user/charcase.h"

#include <gtest/gtest.h>

TEST(CharCase, MapsUnitsByTheSimpleMappings) {
  std::u16string text = u"a\u00FF\u0131\u1E9E\uFB00\xD801\xDC28z";
  EXPECT_EQ(win::CharUpperBuffW(text.data(), static_cast<win::DWORD>(text.size())), text.size());
  // U+00FF uppers to U+0178, dotless i to I; U+FB00 has no simple mapping; a pair's units are
  // mapped one by one, so Deseret is left alone.
  EXPECT_EQ(text, u"A\u0178I\u1E9E\uFB00\xD801\xDC28Z");
  EXPECT_EQ(win::CharLowerBuffW(text.data(), 4), 4u);
  EXPECT_EQ(text.substr(0, 4), u"a\u00FFi\u00DF");
  // In 1252: y diaeresis uppers to U+0178 at 0x9F; micro sign uppers to U+039C, which 1252
  // lacks, so it stays.
  char bytes[] = "a\xE9\xFF\xB5";
  EXPECT_EQ(win::CharUpperBuffA(bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), "A\xC9\x9F\xB5");
}
