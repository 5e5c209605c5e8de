/*
 * Implements TStringList on a TList of TStringItem pointers whose slots may be null. PeekItem
 * reads a slot without creating anything, and GetItem fills an empty slot on demand. Sorting and
 * binary search come from TSorter through the Compare, CompareKey, Exchange, SortRange and
 * FindInRange overrides. Every text comparison goes through CompareStrings or SameString, which
 * follow ignoreCase_. A change that can break the order ends with ResortIfSorted, except
 * AddObject, which inserts at the point Find reports. Items are freed by ReleaseSlot, SetCount and
 * Extract; attached objects are freed only by ClearWithObjects(true).
 */
#include "RoViz/oxStrings.h"

#include <algorithm>

#include "RoViz/oxCaseFolding.h"

void TStringItem::Assign(const TStringItem& source) {
  SetText(source.Text);
  SetObject(source.Object);
}

// The list is held through a detached reference, and Dispose frees it.
TStringList::TStringList() : itemList_(MakeRef<TList>().detach()) {}

void TStringList::Dispose() {
  // FreeAndNil leaves itemList_ null, so a second Dispose skips this block.
  if (itemList_) {
    Clear();
    FreeAndNil(itemList_);
  }
  Parent::Dispose();
}

TStringItem* TStringList::PeekItem(int32_t index) const {
  return static_cast<TStringItem*>(itemList_->Get(index));
}

// The slot is nulled before the item is freed, so the list never holds a freed pointer; the slot
// count stays the same.
void TStringList::ReleaseSlot(int32_t index) {
  if (TStringItem* item = PeekItem(index)) {
    itemList_->SetItem(index, nullptr);
    item->Free();
  }
}

void TStringList::ResortIfSorted() {
  if (sorted_) Sort();
}

// ---- sorter slots -----------------------------------------------------------------------------

int32_t TStringList::GetCount() { return itemList_->Count(); }

int TStringList::Compare(int32_t i, int32_t j) {
  if (i == j) return 0;
  TStringItem* a = PeekItem(i);
  TStringItem* b = PeekItem(j);
  // An empty slot sorts before a present item, and two empty slots are equal: a null and b present
  // gives 0 - 1 = -1.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  return CompareStrings(a->Text, b->Text);
}

int TStringList::CompareKey(const void* key, int32_t i) {
  const std::u16string& text = *static_cast<const std::u16string*>(key);
  TStringItem* item = PeekItem(i);
  // An empty slot matches only an empty key; any other key sorts after it.
  if (!item) return text.empty() ? 0 : 1;
  // An empty key compares with a present item's text like any other key, so a sorted list finds
  // an item whose text is empty.
  return CompareStrings(text, item->Text);
}

void TStringList::Exchange(int32_t i, int32_t j) { itemList_->Exchange(i, j); }

// The range is clamped to the list before TSorter sees it: SortRange(-5, 100) on 10 items sorts
// 0..9.
void TStringList::SortRange(int32_t lo, int32_t hi) {
  int32_t last = GetCount() - 1;
  Parent::SortRange(std::max(lo, 0), std::min(hi, last));
}

bool TStringList::FindInRange(const void* key, int32_t lo, int32_t& index, int32_t hi) {
  int32_t last = GetCount() - 1;
  return Parent::FindInRange(key, std::max(lo, 0), index, std::min(hi, last));
}

// ---- own slots ----------------------------------------------------------------------------------

TStringItem* TStringList::NewItem() { return MakeRef<TStringItem>().detach(); }

bool TStringList::SameString(const std::u16string& a, const std::u16string& b) {
  return ignoreCase_ ? SameText(a, b) : a == b;
}

// Both branches fold the result to -1, 0 or 1; the case-sensitive branch orders by UTF-16 code
// units.
int TStringList::CompareStrings(const std::u16string& a, const std::u16string& b) {
  if (ignoreCase_) {
    int32_t c = CompareStr(a, b, true);
    return (c > 0) - (c < 0);
  }
  int c = a.compare(b);
  return (c > 0) - (c < 0);
}

// A negative n counts as 0. Items are released from the end down, before the TList shrinks, so no
// item is lost with its slot.
void TStringList::SetCount(int32_t n) {
  n = std::max(n, 0);
  for (int32_t i = GetCount() - 1; i >= n; --i) ReleaseSlot(i);
  itemList_->SetCount(n);
}

TStringItem* TStringList::GetItem(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  TStringItem* item = PeekItem(index);
  if (!item) {
    item = NewItem();
    itemList_->SetItem(index, item);
  }
  return item;
}

std::u16string TStringList::Get(int32_t index) {
  TStringItem* item = PeekItem(index);
  return item ? item->Text : std::u16string();
}

// Put does nothing outside the list. After a resort the text may no longer be at index.
void TStringList::Put(int32_t index, const std::u16string& text) {
  TStringItem* item = GetItem(index);
  if (!item) return;
  item->SetText(text);
  ResortIfSorted();
}

void TStringList::Clear() { SetCount(0); }

// Object is nulled before its object is freed, so no item points at a freed object.
void TStringList::ClearWithObjects(bool freeObjects) {
  if (freeObjects) {
    for (int32_t i = 0; i < GetCount(); ++i) {
      TStringItem* item = PeekItem(i);
      if (!item || !item->Object) continue;
      TRefObject* object = item->Object;
      item->SetObject(nullptr);
      object->Free();
    }
  }
  Clear();
}

// A null source empties the list. SetCount keeps the old items below count, so a slot that is
// empty in the source must be released here to stay empty. Objects are shared, not copied.
void TStringList::Assign(TStringList* source) {
  int32_t count = source ? source->GetCount() : 0;
  SetCount(count);
  for (int32_t i = 0; i < count; ++i) {
    TStringItem* from = source->PeekItem(i);
    if (!from) {
      ReleaseSlot(i);
      continue;
    }
    GetItem(i)->Assign(*from);
  }
  ResortIfSorted();
}

void TStringList::AssignStrings(IStrings* source) {
  int32_t count = source ? source->StringCount() : 0;
  SetCount(count);
  for (int32_t i = 0; i < count; ++i) GetItem(i)->SetText(source->StringAt(i));
  ResortIfSorted();
}

void TStringList::AddList(TStringList* source) {
  if (!source) return;
  // Because count is taken before adding, appending a list to itself copies only its first items:
  // 3 items become 6.
  int32_t count = source->GetCount();  // the source may be this list
  for (int32_t i = 0; i < count; ++i) {
    TStringItem* from = source->PeekItem(i);
    TStringItem* item = NewItem();
    if (from) item->Assign(*from);
    itemList_->Add(item);
  }
  ResortIfSorted();
}

void TStringList::AddStrings(IStrings* source) {
  if (!source) return;
  int32_t count = source->StringCount();
  for (int32_t i = 0; i < count; ++i) {
    TStringItem* item = NewItem();
    item->SetText(source->StringAt(i));
    itemList_->Add(item);
  }
  ResortIfSorted();
}

int32_t TStringList::Add(const std::u16string& text) { return AddObject(text, nullptr); }

// When the insert fails, the item is freed but the object is not, and the answer is -1.
int32_t TStringList::AddObject(const std::u16string& text, TRefObject* object) {
  TStringItem* item = NewItem();
  item->SetText(text);
  item->SetObject(object);
  int32_t index = GetCount();
  if (sorted_) Find(&text, index);
  if (!itemList_->Insert(index, item)) {
    item->Free();
    return -1;
  }
  return index;
}

// The null slot is filled by GetItem. After the resort the text may have moved away from index.
void TStringList::Insert(int32_t index, const std::u16string& text) {
  if (!itemList_->Insert(index, nullptr)) return;
  GetItem(index)->SetText(text);
  ResortIfSorted();
}

void TStringList::Delete(int32_t index) { Extract(index); }

TRefObject* TStringList::Extract(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  TStringItem* item = static_cast<TStringItem*>(itemList_->ExtractAt(index));
  if (!item) return nullptr;
  TRefObject* object = item->Object;
  item->Free();
  return object;
}

// A sorted list is searched with CompareStrings; an unsorted list is scanned with SameString,
// where an empty slot matches an empty text.
int32_t TStringList::IndexOf(const std::u16string& text) {
  if (sorted_) {
    int32_t index;
    return Find(&text, index) ? index : -1;
  }
  for (int32_t i = 0; i < GetCount(); ++i) {
    TStringItem* item = PeekItem(i);
    if (item ? SameString(item->Text, text) : text.empty()) return i;
  }
  return -1;
}

bool TStringList::FindText(const std::u16string& key, int32_t& index) { return Find(&key, index); }

bool TStringList::FindTextInRange(const std::u16string& key, int32_t lo, int32_t& index, int32_t hi) {
  return FindInRange(&key, lo, index, hi);
}

TRefObject* TStringList::GetObject(int32_t index) {
  TStringItem* item = PeekItem(index);
  return item ? item->Object : nullptr;
}

// Switching off keeps the current order.
void TStringList::SetSorted(bool sorted) {
  if (sorted_ == sorted) return;
  sorted_ = sorted;
  ResortIfSorted();
}

// This resorts even when the flag does not change, as long as the list is sorted.
void TStringList::SetIgnoreCase(bool ignoreCase) {
  ignoreCase_ = ignoreCase;
  ResortIfSorted();
}

void HeldStringsClear(TStringList* holder) {
  if (holder) holder->Clear();
}

void HeldStringsAdd(TStringList* holder, const std::u16string& text) {
  if (holder) holder->Add(text);
}
