/*
 * Checks the ELF string hash and the hash lists built on it. THashList keeps keyed items in
 * chained buckets and caches one lookup. A subclass that counts key comparisons shows when a
 * lookup is served by that cache instead of a bucket walk. Other tests check chain order after
 * deletes, freeing of item contents on Clear, and a string-to-int table that grows while keeping
 * its values.
 */
#include "RoViz/oxHashList.h"

#include <gtest/gtest.h>

#include "RoViz/oxHashUtils.h"

namespace {

// Counts the key comparisons, so a test sees when a lookup walks its bucket.
class TCountingHashList : public THashList {
 public:
  using THashList::THashList;
  // Each call is one comparison of a probe key against an item in the chain.
  bool SameKey(const std::u16string& a, const std::u16string& b) override {
    ++Comparisons;
    return THashList::SameKey(a, b);
  }
  int Comparisons = 0;
};

}  // namespace

// The expected constants pin the hash value for each input; the empty string hashes to 0.
TEST(ElfHash, IsTheElfHashOverLowBytes) {
  EXPECT_EQ(ElfHash(""), 0u);
  EXPECT_EQ(ElfHash("A"), 0x41u);
  EXPECT_EQ(ElfHash("AB"), 0x452u);
  // Past seven characters the high nibble folds back in.
  EXPECT_EQ(ElfHash("abcdefgh"), 0x089ABAA8u);
  EXPECT_EQ(ElfHashW(u"abcdefghij"), 0x0ABAA66Au);
  // Only the low byte of each UTF-16 unit enters the hash, so a unit whose low byte matches 'A'
  // hashes like 'A'.
  EXPECT_EQ(ElfHashW(u"\u0141x"), ElfHashW(u"Ax"));
}

TEST(HashList, CachesOneLookupAndDropsItWhenTheItemGoes) {
  TRef<TCountingHashList> list = MakeRef<TCountingHashList>(251);
  TKeyItem* one = list->FindOrAdd(u"one");
  list->FindOrAdd(u"two");
  bool added = true;
  EXPECT_EQ(list->FindOrAddEx(u"one", added), one);
  EXPECT_FALSE(added);
  // The last lookup of "one" is cached, so Exists on the same key must add no comparisons.
  const int walked = list->Comparisons;
  EXPECT_TRUE(list->Exists(u"one"));
  EXPECT_EQ(list->Comparisons, walked);
  // Keys are compared case-sensitively.
  EXPECT_FALSE(list->Exists(u"One"));
  // Deleting the item drops the cached lookup, so the next Exists misses and a second Delete finds
  // nothing.
  EXPECT_TRUE(list->Delete(u"one"));
  EXPECT_FALSE(list->Exists(u"one"));
  EXPECT_FALSE(list->Delete(u"one"));
  TKeyItem* found = nullptr;
  EXPECT_TRUE(list->TryFind(u"two", found));
  EXPECT_EQ(found->Key(), u"two");
}

// Exists records a miss on "late". An item then made directly in that key's bucket with NewItem
// must still be found, so a cached miss does not hide later items.
TEST(HashList, AnItemMadeOutsideFindOrAddIsFoundAfterACachedMiss) {
  TRef<THashList> list = MakeRef<THashList>(251);
  EXPECT_FALSE(list->Exists(u"late"));
  THashItem* bucket = list->BucketOf(list->HashOf(u"late"));
  TKeyItem* item = list->NewItem(bucket, u"late");
  TKeyItem* found = nullptr;
  EXPECT_TRUE(list->TryFind(u"late", found));
  EXPECT_EQ(found, item);
}

TEST(HashList, ChainsKeepOrderAndClearFreesContents) {
  // One bucket: every name shares the chain.
  TRef<THashList> list = MakeRef<THashList>(0);
  EXPECT_EQ(list->BucketCount(), 1);
  for (const char16_t* name : {u"a", u"b", u"c"}) list->FindOrAdd(name);
  list->Delete(u"b");
  THashItem* bucket = list->BucketAt(0);
  ASSERT_NE(bucket->First, nullptr);
  EXPECT_EQ(bucket->First->Key(), u"a");
  // After "b" is deleted, the chain links a and c directly in both directions.
  EXPECT_EQ(bucket->First->Next(), bucket->Last);
  EXPECT_EQ(bucket->Last->Prev(), bucket->First);

  class TContent : public TRefObject {
   public:
    explicit TContent(int* freed) : freed_(freed) {}
   protected:
    // Counts each disposal through a counter the test owns.
    void Dispose() override {
      ++*freed_;
      TRefObject::Dispose();
    }
   private:
    int* freed_;
  };
  int freed = 0;
  list->FindOrAdd(u"a")->Add(new TContent(&freed));
  list->FindOrAdd(u"c")->Add(new TContent(&freed));
  // Clear(true) also disposes each item's contents, here the two TContent objects, and empties the
  // bucket.
  list->Clear(true);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(bucket->First, nullptr);
  EXPECT_FALSE(list->Exists(u"a"));
}

TEST(IntHashList, StoresAcrossRebuilds) {
  TIntHashList table;
  EXPECT_EQ(table.GetValue("missing", -1), -1);
  // One hundred keys take the capacity to 128. Setting an existing key overwrites its value
  // without adding, so Count stays 100.
  for (int i = 0; i < 100; ++i) table.SetValue("key" + std::to_string(i), i);
  EXPECT_EQ(table.Capacity, 128);
  table.SetValue("key7", 700);
  EXPECT_EQ(table.Count, 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(table.GetValue("key" + std::to_string(i), -1), i == 7 ? 700 : i);
  // Keys are case-sensitive.
  EXPECT_EQ(table.GetValue("KEY1", -1), -1);
  table.Clear();
  EXPECT_EQ(table.GetValue("key1", -1), -1);
}
