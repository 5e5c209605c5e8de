// Character case mapping of the window layer: CharUpperBuffW/CharLowerBuffW map each UTF-16
// unit by the simple upper/lower case mapping of the Unicode Character Database (BMP
// characters of Unicode 6.1); the A forms map bytes of the ANSI code page through the same
// tables.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

namespace win {

// Map length units in place; return the number of units processed (length).
DWORD CharUpperBuffW(char16_t* buffer, DWORD length);
DWORD CharLowerBuffW(char16_t* buffer, DWORD length);
// The same for bytes of the ANSI code page (single-byte pages; other pages map ASCII only).
DWORD CharUpperBuffA(char* buffer, DWORD length);
DWORD CharLowerBuffA(char* buffer, DWORD length);

// One unit's mapping.
char16_t UpperOf(char16_t c);
char16_t LowerOf(char16_t c);

}  // namespace win
