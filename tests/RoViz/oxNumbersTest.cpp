/*
 * Checks the text-to-number parsers, the hexadecimal parser and the float and integer text writers
 * against case tables. Every parser takes a pointer, a length and a default, and returns that
 * default when it refuses the text. Each row pairs a text with the value it must yield or with
 * that default. The 32-bit cases also run through the char16_t overload, so both character widths
 * must follow the same rule.
 */
#include "RoViz/oxNumbers.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Numbers, ParseInt32) {
  struct Case {
    std::string text;
    int32_t expected;
  };
  // No accepted case yields this default. Leading spaces and backspaces are skipped, but a tab, an
  // inner space or any trailing character fails the whole text. Leading zeros do not count toward
  // overflow.
  const int32_t d = -77;
  const Case cases[] = {
      {"  +12", 12},         {"\b\b-5", -5},        {"007", 7},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"2147483648", d},     {"-2147483649", d},    {"21474836470", d},
      {"00000000002147483647", 2147483647},
      {"+ 12", d},           {"12 ", d},            {"", d},
      {"-", d},              {"\t1", d},            {"1x", d},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInt32(c.text.data(), c.text.size(), d), c.expected) << c.text;
    // Widening one byte at a time keeps each case, control characters included, the same in the
    // char16_t form.
    const std::u16string wide(c.text.begin(), c.text.end());
    EXPECT_EQ(ParseInt32(wide.data(), wide.size(), d), c.expected) << c.text;
  }
}

TEST(Numbers, ParseInt64) {
  struct Case {
    std::string text;
    int64_t expected;
  };
  // The accepted negative range ends at -INT64_MAX: the text of INT64_MIN yields the default. A
  // 20-digit value also yields the default instead of wrapping.
  const int64_t d = 42;
  const Case cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775807", -INT64_MAX},
      {"-9223372036854775808", d},
      {"10000000000000000000", d},
      {"0009223372036854775807", INT64_MAX},
      {" -3000000000", -3000000000},
      {"3e9", d},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt64(c.text.data(), c.text.size(), d), c.expected) << c.text;
}

TEST(Numbers, ParseFloat) {
  struct Case {
    std::string text;
    double expected;
  };
  // A bare "." parses as zero. An exponent mark with no digits, or a second point, fails. A space
  // after the exponent mark is skipped.
  const double d = 99.5;
  const Case cases[] = {
      {"-2.5e-3", -0.0025}, {"12", 12.0},      {".", 0.0},        {"1.5E", d},
      {"1.5x", d},          {"1.2.3", d},      {"-", d},          {"1e 5", 1e5},
      {"1E+2", 100.0},      {"2.e1", 20.0},    {"0.1", 0.1},      {"1e2147483647", d},
      // The exponent is formed on 64 bits: minus one fraction digit must not wrap to +2^31.
      {"1.5E-2147483648", 0.0},
      {"1.5E2147483646", INFINITY},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseFloat(c.text.data(), c.text.size(), d), c.expected) << c.text;
}

TEST(Numbers, ParseHex32) {
  // Both letter cases are accepted, and an empty text gives 0 rather than the default. A "0x"
  // prefix is refused. A ninth digit pushes the first one out, so "123456789" keeps only
  // 0x23456789.
  EXPECT_EQ(ParseHex32("ff", 2, 7), 255u);
  EXPECT_EQ(ParseHex32("FF", 2, 7), 255u);
  EXPECT_EQ(ParseHex32("", 0, 7), 0u);
  EXPECT_EQ(ParseHex32("0x10", 4, 7), 7u);
  EXPECT_EQ(ParseHex32("123456789", 9, 7), 0x23456789u);
}

TEST(Numbers, TrimmedFloatText) {
  struct Case {
    double value;
    int32_t decimals;
    std::string expected;
  };
  // Trailing zeros and a bare point are dropped. 1e40 switches to a mantissa with a four-digit
  // exponent. A decimals count of 0 still gives "7".
  const Case cases[] = {
      {2.5, 16, "2.5"},        {3.0, 16, "3"},           {-0.25, 6, "-0.25"},
      {0.5, 16, "0.5"},        {100.0, 2, "100"},        {0.1, 16, "0.1"},
      {1e40, 16, "1.0E+0040"}, {-1e40, 2, "-1.0E+0040"}, {NAN, 3, "Nan"},
      {INFINITY, 3, "+Inf"},   {-INFINITY, 3, "-Inf"},   {7.0, 0, "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimmedFloatText(c.value, c.decimals), c.expected) << c.value;
}

TEST(Numbers, DecimalWriters) {
  // Each writer returns the end of what it wrote, which bounds the string. 24 bytes leave room for
  // the 20 characters of INT64_MIN.
  char buffer[24];
  EXPECT_EQ(std::string(buffer, WriteDecimal32(INT32_MIN, buffer)), "-2147483648");
  EXPECT_EQ(std::string(buffer, WriteDecimal32(0, buffer)), "0");
  EXPECT_EQ(std::string(buffer, WriteDecimal64(INT64_MIN, buffer)), "-9223372036854775808");
}
