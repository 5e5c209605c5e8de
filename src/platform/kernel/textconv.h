// UTF-16 <-> UTF-8 for the platform layer's own use at its edges (debug output, message
// boxes, file names handed to POSIX). Unpaired surrogates become U+FFFD; malformed UTF-8
// bytes become U+FFFD each. The library's own conversions with their exact rules live in the
// text utilities; this one only has to be safe.
#pragma once

#include <string>

namespace win {

std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace win
