// Unicode simple case folding (Unicode 6.1 data) in 16-bit pages, and the case-insensitive
// comparisons of wide text built on it.
//
// Pages: one TCharPage per 256 code points that hold a folding. Each of its 256 entries is the
// low 16 bits of a character's simple folding; a character folds to its entry plus the page's
// plane base. A missing page means its characters fold to themselves. Characters first encoded
// after Unicode 6.1 (U+037F, U+1E9E's later relatives...) fold to themselves. Full (one-to-many)
// foldings are stored with the pages but no lookup uses them.
//
// The pages are built once, on the first lookup or by InitCaseFolding, and freed by
// DoneCaseFolding; building is thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"

class TCharPage : public TRefObject {
  using Parent = TRefObject;

 public:
  explicit TCharPage(uint32_t pageIndex);

  TCharPage* Next = nullptr;          // the global chain of pages
  const uint32_t PageIndex;           // code point shr 8
  const uint32_t PlaneBase;           // (PageIndex shl 8) and 0xFF0000
  std::array<uint16_t, 256> Entries;  // low 16 bits of each character's simple folding
  // Full foldings indexed by code point minus FullFirst; FullCount entries in use.
  std::vector<std::u16string> Full;
  uint32_t FullFirst = 0;
  int32_t FullCount = 0;

  void SetFolding(uint32_t codePoint, uint32_t folded) { Entries[codePoint & 255] = static_cast<uint16_t>(folded); }
  void AddFullFolding(uint32_t codePoint, const std::u16string& folded);
  // The full folding of a code point of this page; null when it has none.
  const std::u16string* FullFolding(uint32_t codePoint) const;

 protected:
  void Dispose() override;
};

void InitCaseFolding();
void DoneCaseFolding();
// The page of a page index (code point shr 8), null when its characters fold to themselves.
const TCharPage* CaseFoldingPage(uint32_t pageIndex);

// Simple folding of one code point. Any value outside 0..U+10FFFF (the lenient UTF-8 decoder
// yields -1 and values up to 0x7FFFFFFF) comes back unchanged.
int32_t FoldCodePoint(int32_t codePoint);

// The simple folding of text[start, start + count) (1-based). A high surrogate followed inside
// the range by a low one is folded as one code point; other surrogates fold to themselves.
std::u16string CaseFoldRange(const std::u16string& text, int32_t start, int32_t count);
inline std::u16string CaseFold(const std::u16string& text) { return CaseFoldRange(text, 1, static_cast<int32_t>(text.size())); }

// Equal lengths and equal after folding.
bool SameText(const std::u16string& a, const std::u16string& b);
// Compares the folded code points of two ranges (1-based starts): the difference of the first
// differing pair (so a supplementary character orders after every BMP character), or, when all
// match, countA - countB (both cut to their texts).
int32_t CompareTextRange(const std::u16string& a, int32_t startA, int32_t countA, const std::u16string& b,
                         int32_t startB, int32_t countB);
// Ordinal by code unit (the difference of the first differing units, else of the lengths), or
// CompareTextRange of the whole texts when ignoreCase.
int32_t CompareStr(const std::u16string& a, const std::u16string& b, bool ignoreCase);
