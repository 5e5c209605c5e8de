// The ELF hash and TIntHashList, a table from byte-string keys to 32-bit values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ELF hash: h := (h shl 4) + c; when h > 0x0FFFFFFF, h := (h xor ((h shr 28) shl 4)) and
// 0x0FFFFFFF. ElfHash takes bytes, ElfHashW the low byte of each UTF-16 unit. Empty text is 0.
uint32_t ElfHash(const std::string& bytes);
uint32_t ElfHash(const char* data, size_t count);
uint32_t ElfHashW(const std::u16string& text);
uint32_t ElfHashW(const char16_t* data, size_t count);

// Byte-string keys (compared exactly) to signed 32-bit values, chained in one array of
// entries. The capacity is a power of two, 16 at first, doubled when the count reaches it.
struct TIntHashItem {
  std::string Key;
  uint32_t Hash = 0;
  int32_t Value = 0;
  int32_t Next = -1;  // the next entry of the same bucket, or -1
  int32_t Head = 0;   // index + 1 of the first entry of bucket <this entry's index>, 0 when empty
};

struct TIntHashList {
  std::vector<TIntHashItem> Entries;
  int32_t Capacity = 0;
  int32_t Count = 0;

  int32_t GetValue(const std::string& key, int32_t def) const;
  // Replaces the value of a key or adds the key.
  void SetValue(const std::string& key, int32_t value);
  void Clear();

 private:
  int32_t Lookup(const std::string& key, uint32_t hash) const;
  void Rebuild(int32_t capacity);
};
