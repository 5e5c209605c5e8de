// TStringList: a list of wide strings, each with an optional attached object, sortable and
// searchable through TSorter, optionally without regard to case.
//
// Items are created lazily: a slot may be empty (nil), standing for an empty string without
// object until something writes to it. The list owns its items; the attached objects are not
// owned (Clear leaves them alone, ClearWithObjects(true) releases them).
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/oxLists.h"

// What AssignStrings and AddStrings read: a count and an indexed text getter.
class IStrings {
 public:
  virtual int32_t StringCount() = 0;
  virtual std::u16string StringAt(int32_t index) = 0;

 protected:
  ~IStrings() = default;
};

class TStringItem : public TRefObject {
  using Parent = TRefObject;

 public:
  virtual void SetText(const std::u16string& text) { Text = text; }
  virtual void SetObject(TRefObject* object) { Object = object; }
  // Copies text and object from another item.
  virtual void Assign(const TStringItem& source);

  std::u16string Text;
  TRefObject* Object = nullptr;
};

class TStringList : public TSorter, public IStrings {
  using Parent = TSorter;

 public:
  TStringList();

  // Slots 1-8 of TSorter. Keys of CompareKey, Find and FindInRange point at a std::u16string.
  int32_t GetCount() override;
  int Compare(int32_t i, int32_t j) override;
  int CompareKey(const void* key, int32_t i) override;
  void Exchange(int32_t i, int32_t j) override;
  void SortRange(int32_t lo, int32_t hi) override;
  bool FindInRange(const void* key, int32_t lo, int32_t& index, int32_t hi) override;

  // Slots 9-29.
  virtual TStringItem* NewItem();
  virtual bool SameString(const std::u16string& a, const std::u16string& b);
  virtual int CompareStrings(const std::u16string& a, const std::u16string& b);
  // Releases the items past n; new slots are empty.
  virtual void SetCount(int32_t n);
  // The item, created when the slot is empty; nil outside the list.
  virtual TStringItem* GetItem(int32_t index);
  // The text; empty for an empty slot or outside the list.
  virtual std::u16string Get(int32_t index);
  virtual void Put(int32_t index, const std::u16string& text);
  // Releases all items; their objects are untouched.
  virtual void Clear();
  virtual void ClearWithObjects(bool freeObjects);
  virtual void Assign(TStringList* source);
  virtual void AssignStrings(IStrings* source);
  virtual void AddList(TStringList* source);
  virtual void AddStrings(IStrings* source);
  virtual int32_t Add(const std::u16string& text);
  // Sorted: at the insertion point Find gives (in front of an equal text); else appended.
  virtual int32_t AddObject(const std::u16string& text, TRefObject* object);
  virtual void Insert(int32_t index, const std::u16string& text);
  virtual void Delete(int32_t index);
  // Removes the slot, releases its item and answers its object.
  virtual TRefObject* Extract(int32_t index);
  virtual int32_t IndexOf(const std::u16string& text);
  virtual bool FindText(const std::u16string& key, int32_t& index);
  virtual bool FindTextInRange(const std::u16string& key, int32_t lo, int32_t& index, int32_t hi);

  TRefObject* GetObject(int32_t index);
  bool Sorted() const { return sorted_; }
  bool IgnoreCase() const { return ignoreCase_; }
  // Switching on sorts at once.
  void SetSorted(bool sorted);
  // Re-sorts when sorted.
  void SetIgnoreCase(bool ignoreCase);
  // The item in a slot without creating it.
  TStringItem* PeekItem(int32_t index) const;

  int32_t StringCount() override { return GetCount(); }
  std::u16string StringAt(int32_t index) override { return Get(index); }

 protected:
  void Dispose() override;

 private:
  void ResortIfSorted();
  void ReleaseSlot(int32_t index);

  TList* itemList_;
  bool ignoreCase_ = false;
  bool sorted_ = false;
};

// Clear and Add of the string list a holder keeps; a null holder is ignored.
void HeldStringsClear(TStringList* holder);
void HeldStringsAdd(TStringList* holder, const std::u16string& text);
