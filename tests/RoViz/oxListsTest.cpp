/*
 * Exercises the reference-counted list, the abstract sorter and the callback sorts. TTracked logs
 * its value when disposed, so tests can see which items a list released. TIntSorter adapts an int
 * vector to TSorter's count, compare, key-compare and exchange hooks. MiddlePivotKiller builds an
 * input order that is worst-case for middle-pivot partitioning. The tests cover capacity growth,
 * editing with out-of-range indices, releasing items while the list appears empty, sorting against
 * std::sort, the insertion points found by binary search, sorting on a small thread stack and the
 * stable shaker sort.
 */
#include "RoViz/oxLists.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <random>

#include "RoViz/Win32/SysExceptions.h"
#include "support/Capture.h"

namespace {

// An object that records its release in a shared log.
class TTracked : public TRefObject {
 public:
  // released may be null, in which case disposal records nothing. The log vector is not owned.
  TTracked(int value, std::vector<int>* released = nullptr) : Value(value), released_(released) {}
  int Value;

 protected:
  // Logs the value first, then lets the base class complete the release.
  void Dispose() override {
    if (released_) released_->push_back(Value);
    TRefObject::Dispose();
  }

 private:
  std::vector<int>* released_;
};

int CompareTracked(TRefObject* a, TRefObject* b) {
  // Subtraction gives the sign the sorts need. The values in these tests stay below 1000, so it
  // cannot overflow.
  return static_cast<TTracked*>(a)->Value - static_cast<TTracked*>(b)->Value;
}

// Sorts and searches a vector of ints through TSorter.
class TIntSorter : public TSorter {
 public:
  explicit TIntSorter(std::vector<int> values) : Values(std::move(values)) {}
  int32_t GetCount() override { return static_cast<int32_t>(Values.size()); }
  // Subtracting the two comparison results yields -1, 0 or 1 without risking overflow.
  int Compare(int32_t i, int32_t j) override { return (Values[i] > Values[j]) - (Values[i] < Values[j]); }
  int CompareKey(const void* key, int32_t i) override {
    const int k = *static_cast<const int*>(key);
    // The key comes first, so the result is positive when the key is larger than element i.
    return (k > Values[i]) - (k < Values[i]);
  }
  void Exchange(int32_t i, int32_t j) override { std::swap(Values[i], Values[j]); }
  std::vector<int> Values;
};

// An order in which the middle element of every range is that range's largest once the
// previous largest has been moved to the end: each partition then splits off one item, and a
// sort that recursed into the left part would nest once per item.
std::vector<int> MiddlePivotKiller(int n) {
  // slot[k] tracks which original position sits at index k once each earlier largest value has
  // been swapped to the end. Value hi therefore lands at the middle of range 0..hi. For n = 3 this
  // gives {1, 2, 0}. The middle 2 is the largest, and after 2 swaps with the end, {1, 0} has its
  // largest, 1, in the middle.
  std::vector<int> slot(n), value(n);
  for (int i = 0; i < n; ++i) slot[i] = i;
  for (int hi = n - 1; hi >= 1; --hi) {
    value[slot[hi / 2]] = hi;
    std::swap(slot[hi / 2], slot[hi]);
  }
  value[slot[0]] = 0;
  return value;
}

}  // namespace

// The recorded steps are +4 up to 12, then +16 up to 76, then a jump to 152.
TEST(List, CapacityGrowsInTheSystemsSteps) {
  TRef<TList> list = MakeRef<TList>();
  std::vector<int32_t> capacities;
  for (int i = 0; i < 100; ++i) {
    list->Add(nullptr);
    // A capacity is recorded only when it changes, so each step appears once.
    if (capacities.empty() || capacities.back() != list->Capacity()) capacities.push_back(list->Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 152}));
}

TEST(List, EditingOperations) {
  TTracked a(1), b(2), c(3);
  TRef<TList> list = MakeRef<TList>();
  // Put past the end grows the list to index + 1 and fills the gap with null.
  list->Put(10, &a);
  EXPECT_EQ(list->Count(), 11);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(list->Get(i), nullptr);
  list->SetCount(0);
  EXPECT_EQ(list->Add(&a), 0);
  EXPECT_EQ(list->Add(&c), 1);
  EXPECT_TRUE(list->Insert(1, &b));
  // Insert refuses an index beyond Count and returns false.
  EXPECT_FALSE(list->Insert(4, &b));
  EXPECT_EQ(list->IndexOf(&c), 2);
  // Get outside 0..Count-1 returns null rather than failing.
  EXPECT_EQ(list->Get(3), nullptr);
  EXPECT_EQ(list->Get(-1), nullptr);
  list->Exchange(0, 2);
  EXPECT_EQ(list->First(), &c);
  EXPECT_EQ(list->Last(), &a);
  // Remove returns the index the item had, or -1 when the item is absent.
  EXPECT_EQ(list->Remove(&b), 1);
  EXPECT_EQ(list->Remove(&b), -1);
  EXPECT_EQ(list->ExtractAt(0), &c);
  // After the remove and the extract only a remains. Delete with an out-of-range index is ignored.
  list->Delete(5);
  EXPECT_EQ(list->Count(), 1);
  list->SetCount(3);
  EXPECT_EQ(list->Get(1), nullptr);
  // SetItem at Count and Put at -1 both throw EAbort and leave the count at 3. Unlike Put, SetItem
  // does not extend the list.
  DebugCapture debug;
  EXPECT_THROW(list->SetItem(3, &b), EAbort);
  EXPECT_THROW(list->Put(-1, &b), EAbort);
  EXPECT_EQ(list->Count(), 3);
}

TEST(List, FreeItemsSafeShowsAnEmptyListToCleanUps) {
  // An item whose clean-up looks at the list it was in.
  class TWatcher : public TRefObject {
   public:
    explicit TWatcher(TList* list, std::vector<int>* seen) : list_(list), seen_(seen) {}
   protected:
    void Dispose() override {
      // Records the list's count at the moment this item is released.
      seen_->push_back(list_->Count());
      TRefObject::Dispose();
    }
   private:
    TList* list_;
    std::vector<int>* seen_;
  };
  TRef<TList> list = MakeRef<TList>();
  std::vector<int> seen;
  list->Add(new TWatcher(list.get(), &seen));
  list->Add(nullptr);
  list->Add(new TWatcher(list.get(), &seen));
  // Both watchers see 0 because the list is emptied before its items are released. The null entry
  // releases nothing. The capacity of 4 is kept.
  list->FreeItemsSafe();
  EXPECT_EQ(seen, (std::vector<int>{0, 0}));
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 4);

  std::vector<int> released;
  list->Add(new TTracked(7, &released));
  TList* variable = list.get();
  // The variable still points at the same list afterwards, and item 7 has been released.
  TList::ClearListDetached(variable);
  EXPECT_EQ(variable, list.get());
  EXPECT_EQ(released, (std::vector<int>{7}));
}

TEST(List, SortsLikeStdSort) {
  std::mt19937 random(7);
  // Range 3 yields many equal values, and range 1000 yields few.
  for (int range : {3, 1000}) {
    std::vector<int> values(500);
    for (int& v : values) v = static_cast<int>(random() % range);
    std::vector<int> released;
    TRef<TList> list = MakeRef<TList>();
    for (int v : values) list->Add(new TTracked(v, &released));
    list->Sort(&CompareTracked);
    std::vector<int> sorted;
    for (int i = 0; i < list->Count(); ++i) sorted.push_back(list->ItemAs<TTracked>(i)->Value);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(sorted, values);
    // SortByMethod takes a callable. Negating the comparison sorts in descending order, so the
    // largest value comes first.
    list->SortByMethod([](TRefObject* a, TRefObject* b) { return -CompareTracked(a, b); });
    EXPECT_EQ(list->ItemAs<TTracked>(0)->Value, values.back());
    // FreeItems releases every item, and the released log has one entry per item.
    list->FreeItems();
    EXPECT_EQ(released.size(), values.size());
  }
}

TEST(Sorter, FindGivesTheInsertionPoint) {
  struct Case {
    std::vector<int> values;
    int key;
    bool found;
    int32_t index;
  };
  // Find returns true with the index of a match. Otherwise it returns false with the position
  // where the key would be inserted to keep the order. An empty sorter gives 0, and a key above
  // every element gives Count.
  const Case cases[] = {
      {{}, 5, false, 0},           {{5}, 5, true, 0},           {{5}, 9, false, 1},
      {{1, 3}, 2, false, 1},       {{1, 3}, 4, false, 2},       {{1, 3, 5, 7}, 0, false, 0},
      {{1, 3, 5, 7}, 6, false, 3}, {{1, 3, 5, 7}, 7, true, 3},  {{1, 3, 5, 7, 9}, 10, false, 5},
      {{1, 3, 5, 7, 9}, 3, true, 1},
  };
  for (const auto& c : cases) {
    TRef<TIntSorter> sorter = MakeRef<TIntSorter>(c.values);
    // The -9 start shows that Find writes the index whether or not the key is found.
    int32_t index = -9;
    EXPECT_EQ(sorter->Find(&c.key, index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
}

// Sorts 6000 items in the worst-case order on a 128 KiB thread stack. A sort that nested once per
// item would run out of stack, so success shows that the recursion depth stays bounded.
TEST(Sorter, WorstOrderSortsOnASmallStack) {
  struct Job {
    std::vector<int> values;
    bool sorted = false;
  } job{MiddlePivotKiller(6000)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  // The lambda has no captures, so it converts to the plain function pointer pthread_create needs.
  // The job data arrives through the void pointer.
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* data) -> void* {
    auto* job = static_cast<Job*>(data);
    TRef<TIntSorter> sorter = MakeRef<TIntSorter>(std::move(job->values));
    sorter->Sort();
    job->sorted = std::is_sorted(sorter->Values.begin(), sorter->Values.end());
    return nullptr;
  }, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.sorted);
}

TEST(CallbackSorts, IntroSortAndShakerSort) {
  struct Data {
    std::vector<std::pair<int, int>> items;  // value, original position
    int exchanges = 0;
  };
  TSortCallbacks callbacks;
  callbacks.Compare = [](void* d, int32_t i, int32_t j) {
    auto& items = static_cast<Data*>(d)->items;
    return items[i].first - items[j].first;
  };
  callbacks.Exchange = [](void* d, int32_t i, int32_t j) {
    auto* data = static_cast<Data*>(d);
    std::swap(data->items[i], data->items[j]);
    ++data->exchanges;
  };
  std::mt19937 random(3);
  std::vector<int> small(10), large(400);
  for (int& v : small) v = static_cast<int>(random() % 50);
  for (int& v : large) v = static_cast<int>(random() % 50);
  // Covers a short input, a longer one with values 0..49 repeated, and the worst-case order.
  for (const auto& input : {small, large, MiddlePivotKiller(3000)}) {
    Data data;
    for (size_t i = 0; i < input.size(); ++i) data.items.push_back({input[i], static_cast<int>(i)});
    callbacks.CompareData = callbacks.ExchangeData = &data;
    // The range bounds are inclusive, from 0 to size - 1.
    SortByCallbacks(callbacks, 0, static_cast<int32_t>(data.items.size()) - 1);
    EXPECT_TRUE(std::is_sorted(data.items.begin(), data.items.end(),
                               [](auto& a, auto& b) { return a.first < b.first; }));
  }
  // The shaker sort is stable and makes one exchange per inversion.
  Data data;
  // Inversions: the first 3 forms 4 (with 1, 2, 1 and 0), the first 1 forms 1, the 2 forms 2, the
  // second 1 forms 1 and the last 3 forms 1, giving 9 in total.
  const int values[] = {3, 1, 2, 1, 3, 0};
  for (int i = 0; i < 6; ++i) data.items.push_back({values[i], i});
  callbacks.CompareData = callbacks.ExchangeData = &data;
  EXPECT_EQ(ShakerSortByCallbacks(callbacks, 0, 5), 9);
  // Equal values keep their input order: the 1s from positions 1 and 3, and the 3s from positions
  // 0 and 4.
  EXPECT_EQ(data.items, (std::vector<std::pair<int, int>>{{0, 5}, {1, 1}, {1, 3}, {2, 2}, {3, 0}, {3, 4}}));
}
