#include "platform/kernel/codepage.h"

#include <gtest/gtest.h>

namespace {
// Restores the default ANSI code page after a test that changes it.
struct AnsiCodePageGuard {
  ~AnsiCodePageGuard() { win::SetAnsiCodePage(1252); }
};
}  // namespace

TEST(CodePage, WindowsCallConventions) {
  // -1 takes the terminating NUL; a destination length of 0 asks for the size.
  EXPECT_EQ(win::MultiByteToWideChar(win::CP_ACP, 0, "ab", -1, nullptr, 0), 3);
  char16_t wide[4] = {};
  EXPECT_EQ(win::MultiByteToWideChar(1252, 0, "\x80z", 2, wide, 4), 2);
  EXPECT_EQ(wide[0], u'\u20AC');
  win::SetLastError(0);
  EXPECT_EQ(win::MultiByteToWideChar(1252, 0, "abc", 3, wide, 2), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(win::MultiByteToWideChar(4242, 0, "abc", 3, wide, 4), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);

  char bytes[8] = {};
  win::BOOL usedDefault = 0;
  EXPECT_EQ(win::WideCharToMultiByte(1252, 0, u"\u20AC\u4E00", 2, bytes, 8, nullptr, &usedDefault), 2);
  EXPECT_EQ(std::string(bytes, 2), "\x80?");
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(win::WideCharToMultiByte(win::CP_UTF8, 0, u"\u00E9", 1, bytes, 8, nullptr, nullptr), 2);
  EXPECT_EQ(std::string(bytes, 2), "\xC3\xA9");
}

TEST(CodePage, AnsiCodePageIsConfigurable) {
  AnsiCodePageGuard guard;
  EXPECT_EQ(win::GetACP(), 1252u);
  win::SetAnsiCodePage(1251);
  char16_t wide[2] = {};
  EXPECT_EQ(win::MultiByteToWideChar(win::CP_ACP, 0, "\xC0", 1, wide, 2), 1);
  EXPECT_EQ(wide[0], u'\u0410');
  // 1251 leaves 0x98 undefined: it keeps its value.
  EXPECT_EQ(win::MultiByteToWideChar(win::CP_ACP, 0, "\x98", 1, wide, 2), 1);
  EXPECT_EQ(wide[0], 0x98);
}

TEST(CodePage, LeadByteRangesAreTheBytesIncompleteAlone) {
  win::CPINFO info{};
  ASSERT_TRUE(win::GetCPInfo(932, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  // Shift-JIS: 0x81-0x9F and 0xE0 up to the end of the user-defined rows, then (0, 0).
  EXPECT_EQ(info.LeadByte[0], 0x81);
  EXPECT_EQ(info.LeadByte[1], 0x9F);
  EXPECT_EQ(info.LeadByte[2], 0xE0);
  EXPECT_GE(info.LeadByte[3], 0xEF);
  EXPECT_EQ(info.LeadByte[4], 0);
  EXPECT_EQ(info.LeadByte[5], 0);

  ASSERT_TRUE(win::GetCPInfo(1252, &info));
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_EQ(info.LeadByte[0], 0);
  ASSERT_TRUE(win::GetCPInfo(win::CP_UTF8, &info));
  EXPECT_EQ(info.MaxCharSize, 4u);
  EXPECT_FALSE(win::GetCPInfo(4242, &info));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}
