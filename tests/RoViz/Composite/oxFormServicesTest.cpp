#include "RoViz/Composite/oxFormServices.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/user/clipboard.h"

namespace {

win::HWND OtherWindow() { return reinterpret_cast<win::HWND>(uintptr_t{0x5151}); }

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ResetClipboard();
    InitClipboard();
    clipboard = static_cast<TClipboard*>(GlobalClipboard());
  }
  void TearDown() override {
    DoneClipboard();
    win::ResetClipboard();
  }
  TClipboard* clipboard = nullptr;
};

TEST_F(ClipboardTest, TextRoundTripAndEmptyTextIsOneTerminator) {
  ASSERT_TRUE(clipboard->SetText(u"Hello \u00e9\U0001F600"));
  std::u16string out;
  EXPECT_TRUE(clipboard->GetText(out));
  EXPECT_EQ(out, u"Hello \u00e9\U0001F600");
  ASSERT_TRUE(clipboard->SetText(u""));
  ASSERT_TRUE(win::OpenClipboard(nullptr));
  win::HANDLE block = win::GetClipboardData(win::CF_UNICODETEXT);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(win::GlobalSize(block), 2u);
  EXPECT_EQ(*static_cast<char16_t*>(win::GlobalLock(block)), 0);
  win::GlobalUnlock(block);
  win::CloseClipboard();
  EXPECT_TRUE(clipboard->GetText(out));
  EXPECT_EQ(out, u"");
}

TEST_F(ClipboardTest, AnUnterminatedBlockIsReadOnlyToItsEnd) {
  ASSERT_TRUE(win::OpenClipboard(nullptr));
  win::EmptyClipboard();
  win::HGLOBAL block = win::GlobalAlloc(0, 6);
  auto* chars = static_cast<char16_t*>(win::GlobalLock(block));
  chars[0] = u'a', chars[1] = u'b', chars[2] = u'c';
  win::GlobalUnlock(block);
  win::SetClipboardData(win::CF_UNICODETEXT, block);
  win::CloseClipboard();
  std::u16string out;
  EXPECT_TRUE(clipboard->GetText(out));
  EXPECT_EQ(out, u"abc");
}

TEST_F(ClipboardTest, NestedOpeningReachesTheSystemOnce) {
  ASSERT_TRUE(clipboard->Open());
  ASSERT_TRUE(clipboard->Open());
  EXPECT_EQ(clipboard->OpenCount(), 2);
  clipboard->Close();
  EXPECT_FALSE(win::OpenClipboard(OtherWindow()));  // still held by the outer opening
  clipboard->Close();
  EXPECT_TRUE(win::OpenClipboard(OtherWindow()));
  win::CloseClipboard();
}

TEST_F(ClipboardTest, SoftFailureWhenTheClipboardCannotBeOpened) {
  ASSERT_TRUE(clipboard->SetText(u"kept"));
  ASSERT_TRUE(win::OpenClipboard(OtherWindow()));
  std::u16string out = u"stale";
  EXPECT_FALSE(clipboard->GetText(out));
  EXPECT_EQ(out, u"");
  EXPECT_FALSE(clipboard->SetText(u"new"));
  EXPECT_FALSE(clipboard->ContainsText(u"kept", 0));
  EXPECT_EQ(clipboard->OpenCount(), 0);
  win::CloseClipboard();
  EXPECT_TRUE(clipboard->GetText(out));
  EXPECT_EQ(out, u"kept");
}

TEST_F(ClipboardTest, ChangeStampRisesOnlyWithAChange) {
  std::u16string a, b, c;
  clipboard->GetChangeStamp(a);
  clipboard->GetChangeStamp(b);
  EXPECT_EQ(a, b);
  clipboard->SetText(u"x");
  clipboard->GetChangeStamp(c);
  EXPECT_NE(c, a);
  EXPECT_EQ(c, std::u16string(u"") + [&] {
    std::string d = std::to_string(win::GetClipboardSequenceNumber());
    return std::u16string(d.begin(), d.end());
  }());
}

TEST_F(ClipboardTest, ContainsTextInBothModes) {
  clipboard->SetText(u"Hello World");
  struct Case {
    std::u16string text;
    int32_t mode;
    bool expected;
  };
  const Case cases[] = {
      {u"Hello", 0, true},  {u"hello", 0, false}, {u"Hello World!", 0, false}, {u"", 0, true},
      {u"hello", 1, true},  {u"HELLO WORLD", 1, true}, {u"Hello Worlds", 1, false}, {u"ello", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " mode " + std::to_string(c.mode));
    EXPECT_EQ(clipboard->ContainsText(c.text, c.mode), c.expected);
  }
}

TEST(FormServicesTest, EditContextMenuItems) {
  InitFormServices();
  TMenuDesc* menu = EditContextMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Name(), u"EditContextMenu");
  const std::pair<std::u16string, int32_t> expected[] = {
      {u"Undo", 1}, {u"Redo", 2}, {u"-", 0}, {u"Cut", 3}, {u"Copy", 4},
      {u"Paste", 5}, {u"Delete", 6}, {u"-", 0}, {u"Select All", 7}};
  ASSERT_EQ(menu->Count(), 9);
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(menu->Item(i).Caption, expected[i].first);
    EXPECT_EQ(menu->Item(i).CommandId, expected[i].second);
    EXPECT_EQ(menu->Item(i).Disabled, 0);
  }
  EXPECT_EQ(menu->Selected, -1);
  DoneFormServices();
  EXPECT_EQ(EditContextMenu(), nullptr);
}

}  // namespace
