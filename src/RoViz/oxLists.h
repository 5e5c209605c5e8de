// TList, the ordered list of object references; TSorter, quick sort and binary search over any
// indexed collection; and the sorts driven by compare/exchange callbacks.
//
// A TList does not own what it holds: Add and Put store the pointer without taking a reference.
// FreeItems and its relatives release each held object once (TRefObject::Free).
//
// None of these containers locks; their owners guard them.
#pragma once

#include <cstdint>
#include <functional>
#include <typeinfo>
#include <vector>

#include "RoViz/Win32/SysObj2.h"

class TList : public TRefObject {
  using Parent = TRefObject;

 public:
  // Counts at or above this are refused.
  static constexpr int32_t kMaxCount = 0x7FFFFFF;

  TList() = default;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }

  // Appends; the new index, or -1 when the list cannot grow.
  int32_t Add(TRefObject* item);
  // Inserts at 0 <= index <= Count, shifting up; false for another index or a full list.
  bool Insert(int32_t index, TRefObject* item);
  // Removes and clears the vacated slot; an index outside the list is ignored.
  void Delete(int32_t index);
  // Removes and returns the item without releasing it; nil outside the list.
  TRefObject* ExtractAt(int32_t index);
  // Deletes the first occurrence; its former index or -1.
  int32_t Remove(TRefObject* item);

  // Nil outside 0..Count-1.
  TRefObject* Get(int32_t index) const;
  TRefObject* First() const { return Get(0); }
  TRefObject* Last() const { return Get(count_ - 1); }
  int32_t IndexOf(const TRefObject* item) const;
  template <class T>
  T* ItemAs(int32_t index) const {
    return static_cast<T*>(Get(index));
  }
  // The first item that is a T (or derives from it).
  template <class T>
  bool FindByClass(int32_t& index, T*& found) const {
    for (int32_t i = 0; i < count_; ++i) {
      if (T* item = dynamic_cast<T*>(items_[static_cast<size_t>(i)])) {
        index = i;
        found = item;
        return true;
      }
    }
    return false;
  }

  // Replaces an item; asserts 0 <= index < Count.
  void SetItem(int32_t index, TRefObject* item);
  // Slot 1: stores at index >= 0 (asserted), first growing the list to index + 1 with nil
  // slots when index is at or past Count.
  virtual void Put(int32_t index, TRefObject* item);
  // 0 <= n < kMaxCount; growing fills with nil, shrinking clears the vacated slots.
  void SetCount(int32_t n);
  void Exchange(int32_t i, int32_t j);

  // Empties without releasing the items.
  void Clear();
  // Releases every non-nil item, then empties.
  void FreeItems();
  // As FreeItems, but the list is already empty while the items are released, so clean-ups
  // that look at the list see no items. The array is reused when the list is still empty.
  void FreeItemsSafe();
  // Takes the list out of the variable while its items are released, then puts it back.
  static void ClearListDetached(TList*& list);

  using TCompare = int (*)(TRefObject* a, TRefObject* b);
  using TCompareMethod = std::function<int(TRefObject* a, TRefObject* b)>;
  void Sort(TCompare compare);
  void SortByMethod(const TCompareMethod& compare);

  // Direct access for sorters and tight loops; valid for 0..Count-1.
  TRefObject** Items() { return items_.data(); }

 protected:
  void Dispose() override;

 private:
  bool Grow(int32_t needed);

  std::vector<TRefObject*> items_;  // its size is the capacity
  int32_t count_ = 0;
};

// Quick sort and binary search over any indexed collection. Descendants give the count, the
// comparisons and the exchange.
class TSorter : public TRefObject {
  using Parent = TRefObject;

 public:
  virtual int32_t GetCount() = 0;
  // Negative, 0 or positive as item i orders before, with or after item j.
  virtual int Compare(int32_t i, int32_t j) = 0;
  // The sign of key - item i.
  virtual int CompareKey(const void* key, int32_t i) = 0;
  virtual void Exchange(int32_t i, int32_t j) = 0;
  // Sorts 0..GetCount-1 when there are at least 2 items.
  virtual void Sort();
  // Sorts lo..hi when hi > lo.
  virtual void SortRange(int32_t lo, int32_t hi);
  // Binary search of a sorted collection; index is the match, or the insertion point that
  // keeps the order.
  virtual bool Find(const void* key, int32_t& index);
  virtual bool FindInRange(const void* key, int32_t lo, int32_t& index, int32_t hi);

 private:
  void QuickSort(int32_t lo, int32_t hi);
};

// Sorts a TList with a compare function, exchanging slots directly.
class TListSorter : public TSorter {
 public:
  TListSorter(TList* list, TList::TCompare compare) : list_(list), compare_(compare) {}
  int32_t GetCount() override { return list_->Count(); }
  int Compare(int32_t i, int32_t j) override;
  int CompareKey(const void* key, int32_t i) override;
  void Exchange(int32_t i, int32_t j) override { list_->Exchange(i, j); }

 private:
  TList* list_;
  TList::TCompare compare_;
};

// Sorts a TList with a compare method (a callable bound to its object).
class TListSorter2 : public TSorter {
 public:
  TListSorter2(TList* list, TList::TCompareMethod compare) : list_(list), compare_(std::move(compare)) {}
  int32_t GetCount() override { return list_->Count(); }
  int Compare(int32_t i, int32_t j) override;
  int CompareKey(const void* key, int32_t i) override;
  void Exchange(int32_t i, int32_t j) override { list_->Exchange(i, j); }

 private:
  TList* list_;
  TList::TCompareMethod compare_;
};

// Compare and exchange callbacks over indexes, each with its own data.
struct TSortCallbacks {
  int (*Compare)(void* data, int32_t i, int32_t j) = nullptr;
  void* CompareData = nullptr;
  void (*Exchange)(void* data, int32_t i, int32_t j) = nullptr;
  void* ExchangeData = nullptr;
};

// Introspective sort of lo..hi: selection sort below 16 items, quick sort with a depth budget
// of 32, heap sort where the budget runs out. Not stable.
void SortByCallbacks(const TSortCallbacks& callbacks, int32_t lo, int32_t hi);
// Stable shaker sort of lo..hi; returns the number of exchanges made.
int32_t ShakerSortByCallbacks(const TSortCallbacks& callbacks, int32_t lo, int32_t hi);
