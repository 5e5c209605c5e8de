/*
 * Implements a hash list of named key items held in a fixed array of lazily created buckets, each
 * bucket a doubly linked chain. Lookup hashes the name to a bucket, walks the chain and stores the
 * answer, even a miss, in a one-entry cache that FindOrAddEx, TryFind, Exists and Delete all read.
 * Items link themselves into their bucket when constructed and unlink on their last release,
 * calling the owner's ForgetCache each time so a cached answer never outlives a change.
 */
#include "RoViz/oxHashList.h"

#include <utility>

#include "RoViz/oxHashUtils.h"

// ---- THashItem -----------------------------------------------------------------------------

void THashItem::FreeChain(bool freeContents) {
  // Each pass unlinks the current First, so the loop ends once the chain is empty.
  while (TKeyItem* item = First) {
    if (freeContents) item->FreeItems();
    // Unlink first, so that an item somebody else still holds leaves the chain as well.
    item->Unlink();
    item->Free();
  }
}

void THashItem::Dispose() {
  // Contents are kept here; only Clear(true) frees them.
  FreeChain(false);
  Parent::Dispose();
}

// ---- TKeyItem ------------------------------------------------------------------------------

TKeyItem::TKeyItem(THashItem* bucket, std::u16string key) : bucket_(bucket), key_(std::move(key)) {
  // New items always go at the chain's tail, so a lookup meets older duplicates first.
  prev_ = bucket_->Last;
  if (prev_) prev_->next_ = this;
  else bucket_->First = this;
  bucket_->Last = this;
  // A cached miss of this name would now be stale.
  bucket_->Owner->ForgetCache(nullptr);
}

void TKeyItem::Unlink() {
  // A null bucket means already unlinked, so a second Unlink or Dispose does nothing.
  if (!bucket_) return;
  if (prev_) prev_->next_ = next_;
  else bucket_->First = next_;
  if (next_) next_->prev_ = prev_;
  else bucket_->Last = prev_;
  // The bucket is read before clearing because ForgetCache is reached through it.
  THashItem* bucket = std::exchange(bucket_, nullptr);
  prev_ = next_ = nullptr;
  bucket->Owner->ForgetCache(this);
}

void TKeyItem::Dispose() {
  Unlink();
  Parent::Dispose();
}

// ---- THashList -----------------------------------------------------------------------------

THashList::THashList(int32_t bucketCount) : buckets_(static_cast<size_t>(bucketCount < 1 ? 1 : bucketCount), nullptr) {}

uint32_t THashList::HashOf(const std::u16string& name) { return ElfHashW(name); }

THashItem* THashList::BucketOf(uint32_t hash) {
  // Any hash maps into range; with 16 buckets, hash 0x452 selects slot 2.
  THashItem*& bucket = buckets_[hash % buckets_.size()];
  if (!bucket) {
    bucket = new THashItem(this);
    bucket->AfterConstruction();
  }
  return bucket;
}

TKeyItem* THashList::NewItem(THashItem* bucket, const std::u16string& name) { return new TKeyItem(bucket, name); }

void THashList::ForgetCache(TKeyItem* item) {
  // A non-null item other than the cached one leaves the cache alone, so unrelated removals keep
  // it valid.
  if (item && item != cacheItem_) return;
  cacheBucket_ = nullptr;
  cacheItem_ = nullptr;
  cacheKey_.clear();
}

bool THashList::SameKey(const std::u16string& a, const std::u16string& b) { return a == b; }

TKeyItem* THashList::Lookup(const std::u16string& name) {
  // A cached miss also answers: cacheItem_ is then null.
  if (cacheBucket_ && cacheKey_ == name) return cacheItem_;
  THashItem* bucket = BucketOf(HashOf(name));
  TKeyItem* found = nullptr;
  for (TKeyItem* item = bucket->First; item; item = item->Next()) {
    if (SameKey(item->Key(), name)) {
      found = item;
      break;
    }
  }
  // Misses are cached too, with their bucket, which FindOrAddEx reuses.
  cacheKey_ = name;
  cacheBucket_ = bucket;
  cacheItem_ = found;
  return found;
}

bool THashList::Exists(const std::u16string& name) { return Lookup(name) != nullptr; }

TKeyItem* THashList::FindOrAdd(const std::u16string& name) {
  bool added;
  return FindOrAddEx(name, added);
}

TKeyItem* THashList::FindOrAddEx(const std::u16string& name, bool& added) {
  TKeyItem* item = Lookup(name);
  added = item == nullptr;
  if (added) {
    // The bucket is saved first because the TKeyItem constructor calls ForgetCache(nullptr), which
    // clears cacheBucket_; the cache is then refilled with the new item.
    THashItem* bucket = cacheBucket_;
    item = NewItem(bucket, name);
    item->AfterConstruction();
    cacheKey_ = name;
    cacheBucket_ = bucket;
    cacheItem_ = item;
  }
  return item;
}

bool THashList::TryFind(const std::u16string& name, TKeyItem*& item) {
  item = Lookup(name);
  return item != nullptr;
}

bool THashList::Delete(const std::u16string& name) {
  TKeyItem* item = Lookup(name);
  if (!item) return false;
  // Unlinking before Free removes the item from the chain and drops the cache even if another
  // reference keeps it alive.
  item->Unlink();
  item->Free();
  return true;
}

void THashList::Clear(bool freeContents) {
  // Buckets themselves stay allocated; only their chains are emptied.
  for (size_t b = buckets_.size(); b-- > 0;)
    if (buckets_[b]) buckets_[b]->FreeChain(freeContents);
  ForgetCache(nullptr);
}

void THashList::Dispose() {
  ForgetCache(nullptr);
  // Each bucket's Dispose frees its chain without contents.
  for (THashItem*& bucket : buckets_) FreeAndNil(bucket);
  Parent::Dispose();
}
