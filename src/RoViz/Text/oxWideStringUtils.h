// Unicode character data of the text layer and operations on canonically decomposed text.
#pragma once

#include <cstdint>
#include <string>

// True for a combining mark (general category Mn, Mc or Me).
bool IsCombiningMark(char16_t c);
