/*
 * Builds, once per process and on first use, a record for every UTF-16 code unit from generated
 * tables. Build fills case mappings, decompositions, kinds and combining classes, then derives
 * reverse links, round-trip letters and the mark-class table. Every accessor goes through Tables,
 * so none sees a half-built table. SeparateMarks decomposes units recursively and reorders marks
 * by insertion; lower-casing and comparison work on its result.
 */
#include "RoViz/Text/oxWideStringUtils.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace {

struct TKindRun {
  uint16_t first, last;
  uint8_t kind;
};
struct TCaseRecord {
  uint16_t unit, upper, lower;
};
struct TDecompositionRecord {
  uint16_t unit, base, mark;
};
struct TClassRun {
  uint16_t first, last;
  uint8_t klass;
};

#include "RoViz/Text/oxUnicodeData.inc"

// Decompositions are at most this deep (Unicode's deepest BMP chain is 4).
constexpr int kMaxDecompositionDepth = 8;

struct TTables {
  std::vector<TUnicodeCharInfo> chars = std::vector<TUnicodeCharInfo>(65536);
  std::array<uint8_t, 65536> markClass{};
  std::array<uint8_t, 65536> charClass{};
};

// Written only at the end of Build; call_once makes that write visible to every caller of Tables.
TTables* gTables = nullptr;
std::once_flag gOnce;

void Build() {
  auto* t = new TTables;  // lives for the process
  auto& c = t->chars;
  // Every unit starts as its own upper and lower case, so units without a case record map to
  // themselves.
  for (uint32_t u = 0; u < 65536; ++u) c[u].MappingA = c[u].MappingB = char16_t(u);
  for (const TCaseRecord& r : kCaseRecords) {
    c[r.unit].MappingA = r.upper;
    c[r.unit].MappingB = r.lower;
    c[r.unit].CasePair = true;
  }
  for (const TDecompositionRecord& r : kDecompositions) {
    c[r.unit].Decomposition = {r.base, r.mark};
    c[r.base].Composites.emplace_back(r.mark, r.unit);
    c[r.base].HasComposites = true;
  }
  // u is 32-bit, so a run ending at 0xFFFF ends instead of wrapping around.
  for (const TKindRun& r : kKindRuns)
    for (uint32_t u = r.first; u <= r.last; ++u) {
      c[u].Kind = r.kind;
      c[u].HasKind = true;
    }
  for (const TClassRun& r : kClassRuns)
    for (uint32_t u = r.first; u <= r.last; ++u) c[u].CombiningClass = r.klass;
  // Runs after all records are in, since it reads other units' mappings, kinds and classes. A unit
  // whose two mappings are the same other unit is listed once there. RoundTripLetter marks a cased
  // letter whose upper case lowers back to it, or whose lower case uppers back to it.
  for (uint32_t u = 0; u < 65536; ++u) {
    TUnicodeCharInfo& info = c[u];
    if (info.MappingA != u) c[info.MappingA].MappedFrom.push_back(char16_t(u));
    if (info.MappingB != u && info.MappingB != info.MappingA) c[info.MappingB].MappedFrom.push_back(char16_t(u));
    info.RoundTripLetter = info.Kind == kCharKindLetter && info.CasePair &&
                           (c[info.MappingA].MappingB == u || c[info.MappingB].MappingA == u);
    const uint8_t k = info.CombiningClass;
    t->markClass[u] = info.Kind == kCharKindMark && (k == 0 || k == 9 || (k >= 27 && k <= 34)) ? 1 : 0;
  }
  // Ranges are inclusive; a later call overwrites an earlier one for the same unit.
  auto set = [&](uint32_t first, uint32_t last, uint8_t value) {
    for (uint32_t u = first; u <= last; ++u) t->charClass[u] = value;
  };
  set(0x0041, 0x005A, 1), set(0x0061, 0x007A, 1), set(0x00C0, 0x00F6, 1), set(0x00F9, 0x02A8, 1);
  set(0x0401, 0x044F, 1), set(0x0451, 0x045C, 1);
  set(0x0591, 0x05F4, 2);
  set(0x0660, 0x0669, 3), set(0x06F0, 0x06F9, 3);
  set(0x0030, 0x0039, 4);
  set(0x0621, 0x064A, 5), set(0x066E, 0x06D3, 5);
  set(0x0300, 0x037F, 6), set(0x064B, 0x0652, 6);
  set(',', ',', 7), set('.', '.', 7), set('/', '/', 7), set(0x202F, 0x202F, 7);
  set(0x0020, 0x0020, 12);
  set(0x202E, 0x202E, 14), set(0x202B, 0x202B, 15), set(0x202D, 0x202D, 16), set(0x202A, 0x202A, 17);
  set(0x202C, 0x202C, 18);
  gTables = t;
}

const TTables& Tables() {
  std::call_once(gOnce, Build);
  return *gTables;
}

// The depth limit bounds the recursion; at the limit the unit is appended undecomposed.
void AppendDecomposed(char16_t c, std::u16string& out, int depth) {
  const TUnicodeCharInfo& info = Tables().chars[c];
  if (info.Decomposition.size() == 2 && depth < kMaxDecompositionDepth) {
    AppendDecomposed(info.Decomposition[0], out, depth + 1);
    AppendDecomposed(info.Decomposition[1], out, depth + 1);
  } else {
    out += c;
  }
}

// The range start .. start+count-1 (1-based, count < 0 to the end) as 0-based bounds.
std::pair<size_t, size_t> Range(const std::u16string& text, int32_t start, int32_t count) {
  // Example for a 5-unit text: (2, 10) gives 1..5, (0, 2) gives 0..2, and (7, 1) gives the empty
  // 5..5; count 0 is empty too.
  const size_t first = size_t(std::clamp<int64_t>(start, 1, int64_t(text.size()) + 1) - 1);
  const size_t end = count < 0 ? text.size() : std::min(text.size(), first + size_t(count));
  return {first, std::max(first, end)};
}

}  // namespace

void InitUnicodeCharInfo() { Tables(); }

const TUnicodeCharInfo& UnicodeCharInfo(char16_t c) { return Tables().chars[c]; }

uint8_t MarkClass(char16_t c) { return Tables().markClass[c]; }

uint8_t CharClass(char16_t c) { return Tables().charClass[c]; }

bool IsCombiningMark(char16_t c) { return Tables().chars[c].Kind == kCharKindMark; }

char16_t BaseOf(char16_t c) {
  for (int depth = 0; depth < kMaxDecompositionDepth && Tables().chars[c].Decomposition.size() == 2; ++depth)
    c = Tables().chars[c].Decomposition[0];
  return c;
}

std::u16string SeparateMarks(const std::u16string& text, int32_t start, int32_t count) {
  const auto [first, end] = Range(text, start, count);
  const TTables& t = Tables();
  std::u16string out;
  out.reserve(4);
  std::u16string piece;
  // Each unit is decomposed into piece. Each emitted mark is then bubbled left into place, so the
  // marks after a base stay sorted as they arrive.
  for (size_t i = first; i < end; ++i) {
    piece.clear();
    AppendDecomposed(text[i], piece, 0);
    for (char16_t c : piece) {
      out += c;
      const TUnicodeCharInfo& info = t.chars[c];
      // Bases and marks that keep their place are never moved, and they also stop marks behind
      // them.
      if (info.Kind != kCharKindMark || t.markClass[c]) continue;
      // Move the mark left past marks of a higher class (or the same class and a larger unit).
      size_t at = out.size() - 1;
      while (at > 0) {
        const char16_t before = out[at - 1];
        const TUnicodeCharInfo& b = t.chars[before];
        if (b.Kind != kCharKindMark || t.markClass[before]) break;
        if (b.CombiningClass < info.CombiningClass) break;
        if (b.CombiningClass == info.CombiningClass && before <= c) break;
        std::swap(out[at - 1], out[at]);
        --at;
      }
    }
  }
  return out;
}

std::u16string UnicodeLowerCase(const std::u16string& text, int32_t start, int32_t count) {
  std::u16string out = SeparateMarks(text, start, count);
  // Lowering follows separation, so a precomposed letter is lowered through its base and marks.
  for (char16_t& c : out) c = Tables().chars[c].MappingB;
  return out;
}

// Units are compared from the last toward the first, and when one form runs out the shorter is
// less. Example: "ab" against "b" matches b with b, then "b" is exhausted, giving 2.
int32_t CompareSeparated(const std::u16string& a, int32_t startA, int32_t countA, const std::u16string& b,
                         int32_t startB, int32_t countB) {
  const std::u16string x = SeparateMarks(a, startA, countA);
  const std::u16string y = SeparateMarks(b, startB, countB);
  size_t i = x.size(), j = y.size();
  while (i > 0 && j > 0) {
    --i, --j;
    if (x[i] != y[j]) return x[i] < y[j] ? 0 : 2;
  }
  if (i == 0 && j == 0) return 1;
  return i == 0 ? 0 : 2;
}

// Precomposed and decomposed spellings separate to the same units, so they count as equal.
bool SameWideString(const std::u16string& a, const std::u16string& b) {
  return CompareSeparated(a, 1, -1, b, 1, -1) == 1;
}
