/*
 * Tests TStringList. Slots made by SetCount hold no item until they are written. Sorted lists keep
 * their order across case changes and Put. Objects follow their texts through Assign, AddList,
 * Extract and clearing. TCounted counts disposals to show which operations free objects and which
 * leave them to their owner.
 */
#include "RoViz/oxStrings.h"

#include <gtest/gtest.h>

#include "RoViz/oxCaseFolding.h"

namespace {

std::vector<std::u16string> Texts(TStringList& list) {
  std::vector<std::u16string> texts;
  for (int32_t i = 0; i < list.GetCount(); ++i) texts.push_back(list.Get(i));
  return texts;
}

class TCounted : public TRefObject {
 public:
  explicit TCounted(int* disposed) : disposed_(disposed) {}

 protected:
  void Dispose() override {
    ++*disposed_;
    TRefObject::Dispose();
  }

 private:
  int* disposed_;
};

}  // namespace

TEST(StringList, SlotsStayEmptyUntilWritten) {
  auto list = MakeRef<TStringList>();
  list->SetCount(5);
  // Unwritten slots read back as empty text while holding no item. IndexOf of an empty text still
  // matches the first such slot.
  EXPECT_EQ(Texts(*list), std::vector<std::u16string>(5));
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(list->PeekItem(i), nullptr);
  EXPECT_EQ(list->IndexOf(u""), 0);
  list->Put(2, u"two");
  EXPECT_NE(list->PeekItem(2), nullptr);
  EXPECT_EQ(list->PeekItem(1), nullptr);
  // Out-of-range indexes give no item and an empty text instead of raising.
  EXPECT_EQ(list->GetItem(7), nullptr);
  EXPECT_EQ(list->Get(-1), u"");
  list->Put(1, u"");  // makes the item with an empty text
  list->Insert(0, u"zero");
  EXPECT_EQ(Texts(*list), (std::vector<std::u16string>{u"zero", u"", u"", u"two", u"", u""}));
  EXPECT_EQ(list->IndexOf(u""), 1);
  EXPECT_EQ(list->IndexOf(u"TWO"), -1);
  list->SetIgnoreCase(true);
  EXPECT_EQ(list->IndexOf(u"TWO"), 3);
  list->SetCount(2);
  EXPECT_EQ(Texts(*list), (std::vector<std::u16string>{u"zero", u""}));
}

TEST(StringList, SortedListsKeepTheirOrder) {
  auto list = MakeRef<TStringList>();
  list->SetSorted(true);
  for (const char16_t* text : {u"b", u"a", u"b", u"B", u"c"}) list->Add(text);
  // Comparison is case-sensitive by code unit, so "B" sorts before "a", and duplicates are kept.
  EXPECT_EQ(Texts(*list), (std::vector<std::u16string>{u"B", u"a", u"b", u"b", u"c"}));
  int32_t index = -1;
  EXPECT_TRUE(list->FindText(u"b", index));
  EXPECT_EQ(list->IndexOf(u"b"), index);
  EXPECT_FALSE(list->FindText(u"bb", index));
  // When the text is missing, FindText reports its insertion point: "bb" would go before "c", at
  // 4.
  EXPECT_EQ(index, 4);
  // Switching case-insensitivity on re-sorts at once.
  list->SetIgnoreCase(true);
  EXPECT_EQ(list->Get(0), u"a");
  EXPECT_TRUE(SameText(list->Get(3), u"b"));
  EXPECT_EQ(list->Get(4), u"c");
  EXPECT_EQ(list->IndexOf(u"C"), 4);
  // Put re-sorts; an equal text goes in front of its equal.
  list->Put(0, u"z");
  EXPECT_EQ(list->Get(4), u"z");
  // AddObject returns the insertion index. The new "c" goes in front of the existing one, at 3.
  EXPECT_EQ(list->AddObject(u"c", nullptr), 3);
  // A negative start gives false. From 0 with a count past the end, "z" is found at 5.
  EXPECT_FALSE(list->FindTextInRange(u"z", -10, index, 2));
  EXPECT_TRUE(list->FindTextInRange(u"z", 0, index, 99));
  EXPECT_EQ(index, 5);
}

TEST(StringList, AnEmptyTextIsFoundInASortedList) {
  auto list = MakeRef<TStringList>();
  list->Add(u"x");
  list->Add(u"");
  list->SetSorted(true);
  EXPECT_EQ(Texts(*list), (std::vector<std::u16string>{u"", u"x"}));
  EXPECT_EQ(list->IndexOf(u""), 0);
}

TEST(StringList, ObjectsTravelWithTheirTexts) {
  int disposed = 0;
  TCounted* one = MakeRef<TCounted>(&disposed).detach();
  TCounted* two = MakeRef<TCounted>(&disposed).detach();
  auto list = MakeRef<TStringList>();
  list->AddObject(u"one", one);
  list->AddObject(u"two", two);
  list->SetCount(3);
  auto copy = MakeRef<TStringList>();
  copy->Add(u"old");
  // Assign replaces "old" and carries over the same object pointers. The empty third slot stays
  // without an item.
  copy->Assign(list.get());
  EXPECT_EQ(Texts(*copy), (std::vector<std::u16string>{u"one", u"two", u""}));
  EXPECT_EQ(copy->GetObject(1), two);
  EXPECT_EQ(copy->PeekItem(2), nullptr);
  // Adding the list to itself appends its three items once, giving 6.
  copy->AddList(copy.get());
  EXPECT_EQ(copy->GetCount(), 6);
  EXPECT_EQ(copy->GetObject(3), one);
  auto texts = MakeRef<TStringList>();
  // AssignStrings copies texts only, so no object comes along. AddStrings then appends after the
  // six, which puts "two" at 7.
  texts->AssignStrings(copy.get());
  EXPECT_EQ(texts->GetCount(), 6);
  EXPECT_EQ(texts->GetObject(0), nullptr);
  texts->AddStrings(list.get());
  EXPECT_EQ(texts->Get(7), u"two");

  // Extract removes the item and hands its object back without disposing it.
  EXPECT_EQ(list->Extract(0), one);
  EXPECT_EQ(Texts(*list), (std::vector<std::u16string>{u"two", u""}));
  // Clearing the copy frees no object. ClearWithObjects(true) disposes the one still held, and the
  // extracted one is freed by hand.
  copy->Clear();
  EXPECT_EQ(disposed, 0);
  list->ClearWithObjects(true);
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(list->GetCount(), 0);
  one->Free();
  EXPECT_EQ(disposed, 2);
}
