/*
 * Provides the ELF hash over bytes or UTF-16 units, and TIntHashList, which maps byte strings to
 * 32-bit values. All entries live in one vector; each entry also stores the chain head of the
 * bucket with its own index, so a single array serves as both buckets and storage. SetValue grows
 * the array by doubling, and Rebuild relinks every existing entry under the new mask.
 */
#include "RoViz/oxHashUtils.h"

#include "RoViz/Win32/SysAssert.h"

namespace {

template <class Char>
uint32_t Elf(const Char* data, size_t count) {
  uint32_t h = 0;
  for (size_t i = 0; i < count; ++i) {
    // The mask keeps one byte per unit; a signed char of -1 becomes 255. "AB" gives 0x41, then
    // 0x410 + 0x42 = 0x452.
    h = (h << 4) + (static_cast<uint32_t>(data[i]) & 255);
    // Folds the top nibble back into bits 4-7 and clears it, so the result stays within 28 bits.
    if (h > 0x0FFFFFFF) h = (h ^ ((h >> 28) << 4)) & 0x0FFFFFFF;
  }
  return h;
}

constexpr int32_t kFirstCapacity = 16;

}  // namespace

uint32_t ElfHash(const char* data, size_t count) { return Elf(data, count); }
uint32_t ElfHash(const std::string& bytes) { return Elf(bytes.data(), bytes.size()); }
uint32_t ElfHashW(const char16_t* data, size_t count) { return Elf(data, count); }
uint32_t ElfHashW(const std::u16string& text) { return Elf(text.data(), text.size()); }

int32_t TIntHashList::Lookup(const std::string& key, uint32_t hash) const {
  if (Capacity == 0) return -1;
  // Capacity is a power of two, so the mask equals hash mod Capacity.
  const size_t bucket = hash & static_cast<uint32_t>(Capacity - 1);
  // Head stores index + 1, so 0 means an empty bucket and the walk starts at -1; Next of -1 ends
  // the chain.
  for (int32_t k = Entries[bucket].Head - 1; k >= 0; k = Entries[static_cast<size_t>(k)].Next) {
    const TIntHashItem& entry = Entries[static_cast<size_t>(k)];
    if (entry.Hash == hash && entry.Key == key) return k;
  }
  return -1;
}

int32_t TIntHashList::GetValue(const std::string& key, int32_t def) const {
  const int32_t k = Lookup(key, ElfHash(key));
  return k < 0 ? def : Entries[static_cast<size_t>(k)].Value;
}

void TIntHashList::SetValue(const std::string& key, int32_t value) {
  const uint32_t hash = ElfHash(key);
  if (const int32_t k = Lookup(key, hash); k >= 0) {
    Entries[static_cast<size_t>(k)].Value = value;
    return;
  }
  // Growth happens before the slot is taken, so Entries[Count] always exists, going 16, 32, 64.
  if (Count == Capacity) Rebuild(Capacity == 0 ? kFirstCapacity : Capacity * 2);
  const int32_t k = Count++;
  TIntHashItem& entry = Entries[static_cast<size_t>(k)];
  entry.Key = key;
  entry.Hash = hash;
  entry.Value = value;
  TIntHashItem& head = Entries[hash & static_cast<uint32_t>(Capacity - 1)];
  // Head insertion: the new entry points at the old first entry and becomes the bucket's head.
  entry.Next = head.Head - 1;
  head.Head = k + 1;
}

void TIntHashList::Rebuild(int32_t capacity) {
  KAV_ASSERT(capacity > 0 && (capacity & (capacity - 1)) == 0, "TIntHashList capacity is not a power of two");
  // Resizing keeps the keys, hashes and values of entries 0 to Count-1; only the chains are
  // rebuilt.
  Entries.resize(static_cast<size_t>(capacity));
  Capacity = capacity;
  // Every head is reset because the mask changed, so old chains no longer match their buckets.
  for (auto& entry : Entries) entry.Head = 0;
  for (int32_t k = 0; k < Count; ++k) {
    TIntHashItem& entry = Entries[static_cast<size_t>(k)];
    TIntHashItem& head = Entries[entry.Hash & static_cast<uint32_t>(capacity - 1)];
    entry.Next = head.Head - 1;
    head.Head = k + 1;
  }
}

void TIntHashList::Clear() {
  Entries.clear();
  Capacity = 0;
  Count = 0;
}
