/*
 * Builds and queries a process-wide table of Unicode case foldings for UTF-16 text. The table is
 * split into pages of 256 code points, and a page exists only for a range that has an entry in the
 * data arrays. Code points on an absent page fold to themselves. The table is built once, lazily,
 * under gBuildLock and published through gReady; after that, FoldCodePoint reads pages without a
 * lock. The text routines take 1-based start positions, decode surrogate pairs, fold each code
 * point, and then re-encode or compare the results.
 */
#include "RoViz/oxCaseFolding.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "RoViz/Win32/SysAssert.h"

namespace {

struct TFoldPair {
  uint32_t from;
  uint32_t to;
};
struct TFullFolding {
  uint32_t from;
  const char16_t* to;
};

#include "RoViz/oxCaseFoldingData.inc"

// One slot for every 256 code points over the range 0 to 0x10FFFF.
constexpr size_t kPageCount = 0x110000 >> 8;  // 4352

std::array<TCharPage*, kPageCount> gPages{};
TCharPage* gChain = nullptr;
std::atomic<bool> gReady{false};
std::mutex gBuildLock;

// Only Build calls this, under gBuildLock, so creating a page needs no further locking. Each new
// page is linked into gChain so that DoneCaseFolding can free it.
TCharPage* PageFor(uint32_t codePoint) {
  KAV_ASSERT(codePoint <= 0x10FFFF, "Case folding code point out of range");
  TCharPage*& page = gPages[codePoint >> 8];
  if (!page) {
    page = new TCharPage(codePoint >> 8);
    page->AfterConstruction();
    page->Next = gChain;
    gChain = page;
  }
  return page;
}

void Build() {
  for (const auto& pair : kCommonFoldings) PageFor(pair.from)->SetFolding(pair.from, pair.to);
  for (const auto& pair : kSimpleFoldings) PageFor(pair.from)->SetFolding(pair.from, pair.to);
  for (const auto& full : kFullFoldings) PageFor(full.from)->AddFullFolding(full.from, full.to);
}

// The acquire load pairs with the release store in InitCaseFolding, so a caller that sees gReady
// also sees the filled pages.
void EnsureBuilt() {
  if (gReady.load(std::memory_order_acquire)) return;
  InitCaseFolding();
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Example: high 0xD801 and low 0xDC00 give (1 << 10) + 0 + 0x10000 = 0x10400.
uint32_t Combine(char16_t high, char16_t low) { return ((high - 0xD800u) << 10) + (low - 0xDC00u) + 0x10000u; }

// Turns a 1-based start and a count into an offset and a length clipped to the text. A start below
// 1 counts as 1, and a count below 1 gives 0. Example: length 5, start 4, count 10 gives from 3
// and n 2.
void Bounds(size_t length, int32_t start, int32_t count, size_t& from, size_t& n) {
  from = std::min(static_cast<size_t>(std::max<int32_t>(start, 1) - 1), length);
  n = count < 1 ? 0 : std::min(static_cast<size_t>(count), length - from);
}

// The folded code point at p (a pair inside [p, end) is one), advancing p.
int32_t NextFolded(const char16_t*& p, const char16_t* end) {
  uint32_t c = *p++;
  // A high surrogate with no low surrogate after it inside the range is folded on its own as one
  // code unit.
  if (IsHigh(static_cast<char16_t>(c)) && p < end && IsLow(*p)) c = Combine(static_cast<char16_t>(c), *p++);
  return FoldCodePoint(static_cast<int32_t>(c));
}

}  // namespace

// Each entry starts as its own code point, so characters without a folding map to themselves.
// Entries keep only the low 16 bits, and PlaneBase adds the plane back. Example: page 0x104 holds
// 0x0400 + i with PlaneBase 0x10000.
TCharPage::TCharPage(uint32_t pageIndex) : PageIndex(pageIndex), PlaneBase((pageIndex << 8) & 0xFF0000) {
  for (uint32_t i = 0; i < 256; ++i) Entries[i] = static_cast<uint16_t>((pageIndex << 8) + i);
}

// The array spans from the first registered code point to the end of the page, so later code
// points must not be lower. Example: a first code point of 0xDF gives 256 - 0xDF = 33 slots.
void TCharPage::AddFullFolding(uint32_t codePoint, const std::u16string& folded) {
  if (Full.empty()) {
    FullFirst = codePoint;
    Full.resize(256 - (codePoint & 255));
  }
  KAV_ASSERT(codePoint >= FullFirst, "Full case folding registered out of order");
  const int32_t index = static_cast<int32_t>(codePoint - FullFirst);
  Full[static_cast<size_t>(index)] = folded;
  FullCount = std::max(FullCount, index + 1);
}

const std::u16string* TCharPage::FullFolding(uint32_t codePoint) const {
  // Returns null outside the filled span and for slots that hold no folding.
  if (Full.empty() || codePoint < FullFirst || codePoint - FullFirst >= static_cast<uint32_t>(FullCount)) return nullptr;
  const std::u16string& folded = Full[codePoint - FullFirst];
  return folded.empty() ? nullptr : &folded;
}

void TCharPage::Dispose() {
  // The slot is cleared only while it still holds this page.
  if (gPages[PageIndex] == this) gPages[PageIndex] = nullptr;
  Parent::Dispose();
}

void InitCaseFolding() {
  std::lock_guard<std::mutex> guard(gBuildLock);
  // The recheck under the lock makes two threads that both pass EnsureBuilt build the table only
  // once.
  if (gReady.load(std::memory_order_relaxed)) return;
  Build();
  gReady.store(true, std::memory_order_release);
}

void DoneCaseFolding() {
  std::lock_guard<std::mutex> guard(gBuildLock);
  // gReady is cleared first, so a later EnsureBuilt builds the pages again.
  gReady.store(false, std::memory_order_release);
  while (TCharPage* page = gChain) {
    gChain = page->Next;
    page->Free();
  }
}

const TCharPage* CaseFoldingPage(uint32_t pageIndex) {
  EnsureBuilt();
  return pageIndex < kPageCount ? gPages[pageIndex] : nullptr;
}

int32_t FoldCodePoint(int32_t codePoint) {
  // Values outside the Unicode range are returned unchanged instead of being used as an index.
  if (codePoint < 0 || codePoint > 0x10FFFF) return codePoint;
  EnsureBuilt();
  const TCharPage* page = gPages[static_cast<uint32_t>(codePoint) >> 8];
  if (!page) return codePoint;
  return static_cast<int32_t>(page->Entries[codePoint & 255] + page->PlaneBase);
}

std::u16string CaseFoldRange(const std::u16string& text, int32_t start, int32_t count) {
  size_t from, n;
  Bounds(text.size(), start, count, from, n);
  std::u16string out;
  out.reserve(n);
  const char16_t* p = text.data() + from;
  const char16_t* end = p + n;
  while (p < end) {
    // Whether the unit starts a pair is decided before NextFolded advances p, because that decides
    // whether one or two units are written.
    const bool pair = IsHigh(*p) && p + 1 < end && IsLow(p[1]);
    const uint32_t folded = static_cast<uint32_t>(NextFolded(p, end));
    if (!pair) {
      // For a single unit the page's PlaneBase is 0 and entries are 16 bits wide, so the folded
      // value fits in one code unit.
      out.push_back(static_cast<char16_t>(folded));
      continue;
    }
    KAV_ASSERT(folded >= 0x10000 && folded <= 0x10FFFF, "Illegal char range for surrogates");
    // The folded code point is split back into high and low surrogates, the inverse of Combine.
    out.push_back(static_cast<char16_t>(0xD800 + ((folded - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((folded - 0x10000) & 0x3FF)));
  }
  return out;
}

bool SameText(const std::u16string& a, const std::u16string& b) {
  // Unequal lengths are rejected first; equal lengths plus a folded comparison of 0 mean the texts
  // match.
  return a.size() == b.size() && CompareTextRange(a, 1, static_cast<int32_t>(a.size()), b, 1, static_cast<int32_t>(b.size())) == 0;
}

int32_t CompareTextRange(const std::u16string& a, int32_t startA, int32_t countA, const std::u16string& b,
                         int32_t startB, int32_t countB) {
  size_t fromA, nA, fromB, nB;
  Bounds(a.size(), startA, countA, fromA, nA);
  Bounds(b.size(), startB, countB, fromB, nB);
  const size_t n = std::min(nA, nB);
  const char16_t* pa = a.data() + fromA;
  const char16_t* pb = b.data() + fromB;
  size_t k = 0;
  while (k < n && pa[k] == pb[k]) ++k;
  if (k < n) {
    // Compare a pair whole when the first difference is in its low half.
    if (k > 0 && IsHigh(pa[k - 1])) --k;
    // Folded comparison starts at the first raw difference, or one unit earlier when that
    // difference is the low half of a pair.
    const char16_t* endA = pa + n;
    const char16_t* endB = pb + n;
    pa += k;
    pb += k;
    while (pa < endA && pb < endB) {
      // Returns the difference between the first unequal folded code points; its sign orders the
      // texts.
      const int32_t diff = NextFolded(pa, endA) - NextFolded(pb, endB);
      if (diff != 0) return diff;
    }
  }
  // When the common part folds equal, the shorter range sorts first. Example: matching ranges of 2
  // and 3 units give -1.
  return static_cast<int32_t>(nA) - static_cast<int32_t>(nB);
}

int32_t CompareStr(const std::u16string& a, const std::u16string& b, bool ignoreCase) {
  if (ignoreCase)
    return CompareTextRange(a, 1, static_cast<int32_t>(a.size()), b, 1, static_cast<int32_t>(b.size()));
  // With case, code units are compared as numbers, and the length difference breaks a tie.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
  return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
}
