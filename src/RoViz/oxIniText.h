// The text services the ini model uses, in the one form its code calls them: UTF-8 <-> wide,
// the case-insensitive name hash and comparison over UTF-8 bytes, and the number texts.
// The hash is the byte strings' name hash and the comparison folds code points as the byte
// strings' case-insensitive comparisons do (lenient decoding), so two names that compare equal
// always hash alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ini_text {

std::string ToUtf8(std::u16string_view text);
std::u16string ToWide(std::string_view bytes);

// Case-insensitive name hash of UTF-8 bytes (equal to the wide name hash of the same text).
uint32_t HashName(std::string_view bytes);
// Case-insensitive equality of two UTF-8 names.
bool SameName(std::string_view a, std::string_view b);

int32_t ToIntDef(std::string_view bytes, int32_t fallback);
int64_t ToInt64Def(std::string_view bytes, int64_t fallback);
double ToFloatDef(std::string_view bytes, double fallback);

}  // namespace ini_text
