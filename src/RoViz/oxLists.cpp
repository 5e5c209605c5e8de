/*
 * A growable array of object pointers with a separate count and capacity, plus the sorting
 * machinery. TSorter's quick sort and binary search work only through the virtual Compare,
 * CompareKey and Exchange, and the two list sorters bind these to a TList and a compare callable.
 * The vector's size is the capacity, and slots from the count up to the capacity are kept nil by
 * Grow, Delete, SetCount, Clear and the free routines. Free functions sort any index range through
 * plain callbacks, either by introsort or by a stable shaker sort.
 */
#include "RoViz/oxLists.h"

#include <utility>

#include "RoViz/Win32/SysAssert.h"

// ---- TList ---------------------------------------------------------------------------------

bool TList::Grow(int32_t needed) {
  // A need equal to kMaxCount is refused as well, so the count always stays below kMaxCount.
  if (needed >= kMaxCount) return false;
  int64_t capacity = static_cast<int64_t>(items_.size());
  if (capacity >= needed) return true;
  // Capacity up to 8 grows by 4, up to 64 by 16, and beyond that doubles; e.g. from 0 a need of 1
  // gives 4, and from 12 a need of 13 gives 28.
  while (capacity < needed) {
    if (capacity <= 8) capacity += 4;
    else if (capacity <= 64) capacity += 16;
    else capacity *= 2;
  }
  // New slots start nil, which keeps the rule that slots past the count hold nil.
  items_.resize(static_cast<size_t>(capacity), nullptr);
  return true;
}

int32_t TList::Add(TRefObject* item) {
  if (!Grow(count_ + 1)) return -1;
  items_[static_cast<size_t>(count_)] = item;
  return count_++;
}

bool TList::Insert(int32_t index, TRefObject* item) {
  if (index < 0 || index > count_ || !Grow(count_ + 1)) return false;
  auto at = items_.begin() + index;
  // Shifts index..count-1 up by one; the target end count+1 lies within the capacity that Grow has
  // just ensured.
  std::move_backward(at, items_.begin() + count_, items_.begin() + count_ + 1);
  *at = item;
  ++count_;
  return true;
}

void TList::Delete(int32_t index) {
  if (index < 0 || index >= count_) return;
  std::move(items_.begin() + index + 1, items_.begin() + count_, items_.begin() + index);
  // Nilling the old last slot keeps no stale pointer past the count.
  items_[static_cast<size_t>(--count_)] = nullptr;
}

TRefObject* TList::ExtractAt(int32_t index) {
  // Get answers nil for a bad index and Delete then does nothing, so an out-of-range extract
  // returns nil and leaves the list as it was.
  TRefObject* item = Get(index);
  Delete(index);
  return item;
}

int32_t TList::Remove(TRefObject* item) {
  const int32_t index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

TRefObject* TList::Get(int32_t index) const {
  return index >= 0 && index < count_ ? items_[static_cast<size_t>(index)] : nullptr;
}

int32_t TList::IndexOf(const TRefObject* item) const {
  for (int32_t i = 0; i < count_; ++i)
    if (items_[static_cast<size_t>(i)] == item) return i;
  return -1;
}

void TList::SetItem(int32_t index, TRefObject* item) {
  KAV_ASSERT(index >= 0 && index < count_, ClassName() + ".SetItem index out of range");
  items_[static_cast<size_t>(index)] = item;
}

void TList::Put(int32_t index, TRefObject* item) {
  KAV_ASSERT(index >= 0, ClassName() + ".Put negative index");
  // Put at index 5 into a 2-item list first raises the count to 6 with nil slots 2..5; the next
  // assert catches a SetCount that refused, as it does when index + 1 reaches kMaxCount.
  if (index >= count_) SetCount(index + 1);
  KAV_ASSERT(index < count_, ClassName() + ".Put index out of range");
  items_[static_cast<size_t>(index)] = item;
}

void TList::SetCount(int32_t n) {
  // An n out of range is ignored silently and the count stays as it was.
  if (n < 0 || n >= kMaxCount) return;
  if (n > count_) {
    if (!Grow(n)) return;
  } else {
    // Only shrinking needs a fill, because growing reaches slots that are already nil.
    std::fill(items_.begin() + n, items_.begin() + count_, nullptr);
  }
  count_ = n;
}

void TList::Exchange(int32_t i, int32_t j) {
  if (i < 0 || j < 0 || i >= count_ || j >= count_) return;
  std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
}

void TList::Clear() {
  std::fill(items_.begin(), items_.begin() + count_, nullptr);
  count_ = 0;
}

void TList::FreeItems() {
  for (int32_t i = 0; i < count_; ++i)
    if (TRefObject* item = std::exchange(items_[static_cast<size_t>(i)], nullptr)) item->Free();
  count_ = 0;
}

void TList::FreeItemsSafe() {
  std::vector<TRefObject*> detached;
  // Takes the whole array out first, so anything running during the frees sees an empty list with
  // no capacity.
  detached.swap(items_);
  const int32_t count = std::exchange(count_, 0);
  for (int32_t i = 0; i < count; ++i)
    if (TRefObject* item = detached[static_cast<size_t>(i)]) item->Free();
  // The old array is nilled and put back for reuse only when nothing was added to the list during
  // the frees; otherwise it goes away with detached.
  if (count_ == 0 && items_.empty()) {
    std::fill(detached.begin(), detached.end(), nullptr);
    items_.swap(detached);
  }
}

void TList::ClearListDetached(TList*& list) {
  // The caller's variable reads nil while the items are freed, so code that reaches the list
  // through it sees no list.
  TList* held = std::exchange(list, nullptr);
  if (held) held->FreeItems();
  list = held;
}

void TList::Sort(TCompare compare) {
  TRef<TListSorter> sorter = MakeRef<TListSorter>(this, compare);
  sorter->Sort();
}

void TList::SortByMethod(const TCompareMethod& compare) {
  TRef<TListSorter2> sorter = MakeRef<TListSorter2>(this, compare);
  sorter->Sort();
}

void TList::Dispose() {
  // Releases the array storage itself before the parent's disposal.
  items_.clear();
  items_.shrink_to_fit();
  count_ = 0;
  Parent::Dispose();
}

// ---- TSorter -------------------------------------------------------------------------------

void TSorter::Sort() {
  const int32_t count = GetCount();
  if (count >= 2) QuickSort(0, count - 1);
}

void TSorter::SortRange(int32_t lo, int32_t hi) {
  if (hi > lo) QuickSort(lo, hi);
}

// Middle-pivot quick sort. The pivot element is followed through the exchanges. After each
// partition the smaller part is sorted by recursion and the larger one by the loop, so the
// depth stays within log2(count) whatever the order of the items.
void TSorter::QuickSort(int32_t lo, int32_t hi) {
  while (lo < hi) {
    int32_t i = lo;
    int32_t j = hi;
    // Writing lo + (hi - lo) / 2 avoids the overflow that lo + hi could reach near the int32
    // limit.
    int32_t p = lo + (hi - lo) / 2;
    do {
      while (Compare(i, p) < 0) ++i;
      while (Compare(j, p) > 0) --j;
      if (i <= j) {
        // Comparisons go by the pivot's index, not a copied value, so when the exchange moves the
        // pivot, p follows it to its new slot.
        if (i == p) p = j;
        else if (j == p) p = i;
        Exchange(i, j);
        ++i;
        --j;
      }
    } while (i <= j);
    // After partitioning j < i; the parts left are lo..j and i..hi, and any item strictly between
    // them equals the pivot.
    if (j - lo < hi - i) {
      if (j > lo) QuickSort(lo, j);
      lo = i;
    } else {
      if (i < hi) QuickSort(i, hi);
      hi = j;
    }
  }
}

// An empty collection passes hi = -1, so the search answers false with index 0.
bool TSorter::Find(const void* key, int32_t& index) { return FindInRange(key, 0, index, GetCount() - 1); }

bool TSorter::FindInRange(const void* key, int32_t lo, int32_t& index, int32_t hi) {
  for (;;) {
    // n is the width minus one; widths of one and two items are settled directly, so a midpoint
    // split only happens on three or more.
    const int32_t n = hi - lo;
    if (n < 0) {
      index = lo;
      return false;
    }
    if (n == 0) {
      const int c = CompareKey(key, lo);
      // A key above the single candidate inserts after it, otherwise at it.
      index = c > 0 ? lo + 1 : lo;
      return c == 0;
    }
    if (n == 1) {
      // Example: key 5 over items 3 and 7 compares above 3, then below 7, giving index hi and
      // false.
      int c = CompareKey(key, lo);
      if (c > 0) {
        c = CompareKey(key, hi);
        index = c > 0 ? hi + 1 : hi;
      } else {
        index = lo;
      }
      return c == 0;
    }
    const int32_t m = lo + n / 2;
    const int c = CompareKey(key, m);
    // With duplicate keys the first item hit is returned, which need not be the first of the run.
    if (c == 0) {
      index = m;
      return true;
    }
    if (c > 0) lo = m + 1;
    else hi = m - 1;
  }
}

int TListSorter::Compare(int32_t i, int32_t j) { return compare_(list_->Get(i), list_->Get(j)); }
int TListSorter::CompareKey(const void* key, int32_t i) {
  // The key goes in as the compare's first object argument, so Find on a list sorter takes a
  // TRefObject* as its key.
  return compare_(static_cast<TRefObject*>(const_cast<void*>(key)), list_->Get(i));
}
int TListSorter2::Compare(int32_t i, int32_t j) { return compare_(list_->Get(i), list_->Get(j)); }
int TListSorter2::CompareKey(const void* key, int32_t i) {
  return compare_(static_cast<TRefObject*>(const_cast<void*>(key)), list_->Get(i));
}

// ---- callback sorts ------------------------------------------------------------------------

namespace {

// Ranges with hi - lo below 16 go to selection sort.
constexpr int32_t kSelectionLimit = 16;
// Partition levels allowed before heap sort takes over the rest of a range.
constexpr int32_t kDepthBudget = 32;

struct CallbackSort {
  const TSortCallbacks& cb;
  int Compare(int32_t i, int32_t j) const { return cb.Compare(cb.CompareData, i, j); }
  void Exchange(int32_t i, int32_t j) const { cb.Exchange(cb.ExchangeData, i, j); }

  // Selection sort makes at most one exchange per position, which keeps callback exchanges few on
  // small ranges.
  void Selection(int32_t lo, int32_t hi) const {
    for (int32_t i = lo; i < hi; ++i) {
      int32_t least = i;
      for (int32_t k = i + 1; k <= hi; ++k)
        if (Compare(k, least) < 0) least = k;
      if (least != i) Exchange(i, least);
    }
  }

  // Max-heap over lo..lo+size-1 with heap indexes relative to lo; the larger child is taken, so
  // each parent ends no smaller than its children.
  void SiftDown(int32_t lo, int32_t root, int32_t size) const {
    for (;;) {
      int32_t child = 2 * root + 1;
      if (child >= size) return;
      if (child + 1 < size && Compare(lo + child, lo + child + 1) < 0) ++child;
      if (Compare(lo + root, lo + child) >= 0) return;
      Exchange(lo + root, lo + child);
      root = child;
    }
  }

  void Heap(int32_t lo, int32_t hi) const {
    const int32_t size = hi - lo + 1;
    // Builds the heap from the last parent down, then moves the maximum to the end each round;
    // e.g. a size of 5 starts at root 1.
    for (int32_t root = size / 2 - 1; root >= 0; --root) SiftDown(lo, root, size);
    for (int32_t end = size - 1; end > 0; --end) {
      Exchange(lo, lo + end);
      SiftDown(lo, 0, end);
    }
  }

  // The left part always goes to recursion and the right part to the loop, so here the depth
  // budget, not the part sizes, bounds the recursion.
  void Intro(int32_t lo, int32_t hi, int32_t depth) const {
    while (hi - lo >= kSelectionLimit) {
      if (depth == 0) {
        Heap(lo, hi);
        return;
      }
      int32_t i = lo;
      int32_t j = hi;
      int32_t p = lo + (hi - lo) / 2;
      do {
        while (Compare(i, p) < 0) ++i;
        while (Compare(j, p) > 0) --j;
        if (i <= j) {
          if (i == p) p = j;
          else if (j == p) p = i;
          Exchange(i, j);
          ++i;
          --j;
        }
      } while (i <= j);
      // A left part spanning under 16 gets selection sort directly; when j < lo that call does
      // nothing.
      if (j - lo < kSelectionLimit) Selection(lo, j);
      else Intro(lo, j, depth - 1);
      lo = i;
    }
    // Whatever range remains, below the limit, ends in selection sort.
    Selection(lo, hi);
  }
};

}  // namespace

void SortByCallbacks(const TSortCallbacks& callbacks, int32_t lo, int32_t hi) {
  // Empty and single-item ranges need nothing.
  if (hi <= lo) return;
  CallbackSort sort{callbacks};
  if (hi - lo < kSelectionLimit) sort.Selection(lo, hi);
  else sort.Intro(lo, hi, kDepthBudget);
}

int32_t ShakerSortByCallbacks(const TSortCallbacks& callbacks, int32_t lo, int32_t hi) {
  CallbackSort sort{callbacks};
  int32_t exchanges = 0;
  // Forward passes carry the largest item to the end and backward passes the smallest to the
  // front; only adjacent pairs in wrong order swap, so equal items keep their order.
  while (lo < hi) {
    int32_t last = lo;
    for (int32_t k = lo; k < hi; ++k) {
      if (sort.Compare(k, k + 1) > 0) {
        sort.Exchange(k, k + 1);
        ++exchanges;
        last = k;
      }
    }
    // hi drops to the left index of the last swap, since nothing above it moved; a pass with no
    // swap sets hi to lo and ends the loop.
    hi = last;
    last = hi;
    for (int32_t k = hi; k > lo; --k) {
      if (sort.Compare(k - 1, k) > 0) {
        sort.Exchange(k - 1, k);
        ++exchanges;
        last = k;
      }
    }
    // lo rises to the right index of the last backward swap, the mirror of the forward bound.
    lo = last;
  }
  return exchanges;
}
