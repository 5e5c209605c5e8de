// THashList: named lists (TKeyItem) in a fixed number of buckets, found by an ELF hash over the
// low byte of each UTF-16 unit and compared exactly, case included. Descendants change the
// keying by overriding HashOf, BucketOf and SameKey.
//
// A one-entry cache remembers the last name looked up with its bucket and item (or nil). Any
// item created in or removed from the list drops the cache, so a lookup never answers from a
// stale entry.
//
// Ownership: the list owns its buckets, a bucket owns the key items of its chain. Not locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/oxLists.h"

class THashList;
class TKeyItem;

// One bucket: the doubly linked chain of its key items.
class THashItem : public TRefObject {
  using Parent = TRefObject;

 public:
  explicit THashItem(THashList* owner) : Owner(owner) {}

  THashList* const Owner;
  TKeyItem* First = nullptr;
  TKeyItem* Last = nullptr;

  // Releases the items of the chain, optionally with their contents (TList::FreeItems) first.
  void FreeChain(bool freeContents);

 protected:
  void Dispose() override;
};

// A named list stored in a hash list. Construction links it at the end of its bucket's chain;
// its last release unlinks it and drops the owner's cache.
class TKeyItem : public TList {
  using Parent = TList;

 public:
  TKeyItem(THashItem* bucket, std::u16string key);

  THashItem* Bucket() const { return bucket_; }
  TKeyItem* Prev() const { return prev_; }
  TKeyItem* Next() const { return next_; }
  const std::u16string& Key() const { return key_; }

 protected:
  void Dispose() override;

 private:
  friend class THashItem;
  friend class THashList;
  void Unlink();

  THashItem* bucket_;
  TKeyItem* prev_ = nullptr;
  TKeyItem* next_ = nullptr;
  std::u16string key_;
};

class THashList : public TRefObject {
  using Parent = TRefObject;

 public:
  // A count below 1 becomes 1.
  explicit THashList(int32_t bucketCount);

  int32_t BucketCount() const { return static_cast<int32_t>(buckets_.size()); }
  // The bucket at an index if it was created.
  THashItem* BucketAt(int32_t index) const { return buckets_[static_cast<size_t>(index)]; }

  // Slots 1-9 after Dispose.
  virtual uint32_t HashOf(const std::u16string& name);
  // The bucket for a hash (hash mod bucket count), created on first use.
  virtual THashItem* BucketOf(uint32_t hash);
  virtual TKeyItem* NewItem(THashItem* bucket, const std::u16string& name);
  // Drops the cache when it points at item; nil drops it whatever it holds.
  virtual void ForgetCache(TKeyItem* item);
  virtual bool SameKey(const std::u16string& a, const std::u16string& b);
  virtual bool Exists(const std::u16string& name);
  virtual TKeyItem* FindOrAdd(const std::u16string& name);
  virtual TKeyItem* FindOrAddEx(const std::u16string& name, bool& added);
  virtual bool TryFind(const std::u16string& name, TKeyItem*& item);

  // Releases the item stored under the name; whether it existed.
  bool Delete(const std::u16string& name);
  // Releases the key items of all buckets, last bucket first; with freeContents each item's
  // contents first.
  void Clear(bool freeContents);

 protected:
  void Dispose() override;

 private:
  // Looks the name up through the cache; the item or nil.
  TKeyItem* Lookup(const std::u16string& name);

  std::vector<THashItem*> buckets_;
  std::u16string cacheKey_;
  THashItem* cacheBucket_ = nullptr;
  TKeyItem* cacheItem_ = nullptr;
};
