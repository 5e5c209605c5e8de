// Byte-string text from show files: UTF-8 decoding (strict-with-replacement and lenient),
// the name hashes, comparisons, number parsers, line scanning and delimiter lists. Checks the
// invariants that hold for any input: the wide and UTF-8 name hashes of a decoded text agree
// when the bytes were valid, and the comma list covers the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "RoViz/oxByteString.h"
#include "RoViz/oxByteStringLists.h"
#include "RoViz/oxByteStringUtils.h"
#include "RoViz/oxCaseFolding.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    win::SetDebugSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  const TByteString text(std::string(reinterpret_cast<const char*>(data), size));
  const std::u16string wide = text.ToWide();
  // Re-encoded text is valid in the system's encoding, so both hashes must agree on it.
  const TByteString reencoded = TByteString::FromWide(wide);
  if (reencoded.HashNoCase() != HashNameW(wide)) std::abort();
  text.Hash();
  text.CompareTextW(wide, 1, static_cast<int32_t>(wide.size()));
  CaseFold(wide);
  text.ToIntDef(0);
  text.ToInt64Def(0);
  text.ToFloatDef(0.0);
  text.HexToIntDef(0);
  int32_t start = 0, length = 0;
  if (FirstLine(text, 0, length))
    while (NextLine(text, start, length)) {
    }
  TCommaList list;
  list.Init(text, ',');
  int32_t total = 0;
  for (int32_t i = 0; i < list.Count(); ++i) {
    int32_t from, n;
    if (!list.GetRange(i, from, n) || from < 0 || n < 0 || from + n > text.Length()) std::abort();
    total += n;
  }
  if (list.Count() > 0 && total + list.Count() - 1 != text.Length()) std::abort();
  return 0;
}
