#include "RoViz/oxTextUtils.h"

#include <gtest/gtest.h>

TEST(TextUtils, NumberTexts) {
  EXPECT_EQ(IntToStr(-42), u"-42");
  EXPECT_EQ(IntToHex(255, 4), u"00FF");
  EXPECT_EQ(IntToHex(0x12345, 2), u"12345");
  EXPECT_EQ(IntToHex(-1, 1), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToStrPadded(7, 3, u'0'), u"007");
  EXPECT_EQ(IntToStrPadded(1234, 3, u' '), u"1234");
}

TEST(TextUtils, FloatToStrTrimmed) {
  struct Case {
    double value;
    int32_t decimals;
    std::u16string expected;
  };
  const Case cases[] = {
      {2.50, 3, u"2.5"}, {2.0, 3, u"2"},      {2.0, 0, u"2"},        {-0.126, 2, u"-0.13"},
      {10.0, 2, u"10"},  {0.001, 2, u"0"},    {1e15, 2, u"1.00000000000000E+015"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStrTrimmed(c.value, c.decimals), c.expected) << c.value;
}

TEST(TextUtils, StrToIntRaisesWithTheSystemsMessage) {
  EXPECT_EQ(StrToInt(u" -12"), -12);
  EXPECT_EQ(StrToIntDef(u"12x", 5), 5);
  for (const std::u16string bad : {u"12x", u"", u"99999999999"}) {
    try {
      StrToInt(bad);
      FAIL();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "\"" + std::string(bad.begin(), bad.end()) + "\" is not a valid integer value");
    }
  }
}

TEST(TextUtils, HexToIntRange) {
  uint32_t value32;
  EXPECT_TRUE(HexToIntRange(u"x1aFz", 2, 3, value32));
  EXPECT_EQ(value32, 0x1AFu);
  EXPECT_FALSE(HexToIntRange(u"12g4", 1, 4, value32));
  EXPECT_TRUE(HexToIntRange(u"12", 1, 0, value32));
  EXPECT_EQ(value32, 0u);
  uint16_t value16;
  EXPECT_TRUE(HexToIntRange(u"ABCDEF", 1, 6, value16));
  EXPECT_EQ(value16, 0xCDEF);
  uint8_t value8;
  EXPECT_TRUE(HexToIntRange(u"1FF", 1, 9, value8));
  EXPECT_EQ(value8, 0xFF);
}
