// Unicode character data of the text layer and operations on canonically decomposed text.
//
// A 65,536-record table, one record per UTF-16 code unit, is built by InitUnicodeCharInfo from
// tables generated out of the Unicode Character Database (version 6.1, tools/unicode): kind,
// simple case mappings, canonical two-unit decomposition, combining class, and the links the
// build derives (units mapping to a unit, composites built on a base). Until it runs, every
// unit is a plain character without data.
//
// Kinds: 0 none (unassigned), 1 letter, 2 combining mark, 3 number, 4 separator, 5
// punctuation, 6 symbol, 7 other (controls, formats, surrogates, private use).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr uint8_t kCharKindLetter = 1;
constexpr uint8_t kCharKindMark = 2;

struct TUnicodeCharInfo {
  char16_t MappingA = 0;  // upper case
  char16_t MappingB = 0;  // lower case
  uint8_t Kind = 0;
  bool HasComposites = false;
  bool CasePair = false;
  bool Special = false;
  bool RoundTripLetter = false;  // its mappings lead back to itself
  bool HasKind = false;
  uint8_t CombiningClass = 0;
  std::vector<char16_t> Decomposition;  // base and mark, or empty
  std::vector<char16_t> MappedFrom;     // units whose mapping A or B is this one
  std::vector<std::pair<char16_t, char16_t>> Composites;  // (mark, composite) on a base
};

// Builds the tables (again: the call is idempotent). Thread-safe.
void InitUnicodeCharInfo();
const TUnicodeCharInfo& UnicodeCharInfo(char16_t c);
// 1 for marks that keep their place (classes 0, 9 and 27 to 34), else 0.
uint8_t MarkClass(char16_t c);
// The character-class table of the platform's character placement (1 Latin, 2 Hebrew, 3
// Arabic-Indic digits, 4 ASCII digits, 5 Arabic letters, 6 marks, 7 separators of numbers, 12
// space, 14 to 18 the direction controls).
uint8_t CharClass(char16_t c);

bool IsCombiningMark(char16_t c);
// Follows the decomposition's first unit down to a unit without one.
char16_t BaseOf(char16_t c);
// Characters start .. start+count-1 (1-based; count < 0: to the end) with every character
// replaced by its base followed by its marks, and each mark moved behind the marks before it
// that have a higher class (or the same class and a larger code unit), stopping at a base, a
// mark that keeps its place, or a lower class.
std::u16string SeparateMarks(const std::u16string& text, int32_t start = 1, int32_t count = -1);
// SeparateMarks, then every unit by its mapping B.
std::u16string UnicodeLowerCase(const std::u16string& text, int32_t start = 1, int32_t count = -1);
// Compares the separated forms from their ends: 0 less, 1 equal, 2 greater.
int32_t CompareSeparated(const std::u16string& a, int32_t startA, int32_t countA, const std::u16string& b,
                         int32_t startB, int32_t countB);
bool SameWideString(const std::u16string& a, const std::u16string& b);
