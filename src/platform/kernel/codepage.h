// ANSI code pages: MultiByteToWideChar and WideCharToMultiByte over iconv.
//
// The ANSI code page (CP_ACP) is configurable, 1252 by default. Single-byte code pages are
// converted through a 256-entry table built from iconv on first use; bytes the code page
// leaves undefined (in 1252: 0x81, 0x8D, 0x8F, 0x90, 0x9D, which glibc's iconv rejects) map to
// the code point of the same value, as Windows does, so no byte is ever lost. Multi-byte code
// pages go through iconv; a byte sequence it cannot convert becomes U+FFFD. 65001 is UTF-8
// (the system's own encoder and decoder). Characters a code page cannot hold become "?".
//
// Flags are accepted and ignored. A code page iconv does not know fails with
// ERROR_INVALID_PARAMETER.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

namespace win {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

void SetAnsiCodePage(UINT codePage);
UINT GetACP();

// Windows semantics: a source length of -1 means up to and including the terminating NUL;
// a destination length of 0 asks for the length needed. Returns the units (bytes) written or
// needed, 0 on failure (GetLastError tells why; ERROR_INSUFFICIENT_BUFFER when it did not fit).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source, int sourceLength, char16_t* dest,
                        int destLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* source, int sourceLength, char* dest,
                        int destLength, const char* defaultChar, BOOL* usedDefault);

constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;

constexpr int MAX_LEADBYTES = 12;
constexpr int MAX_DEFAULTCHAR = 2;

struct CPINFO {
  UINT MaxCharSize;
  uint8_t DefaultChar[MAX_DEFAULTCHAR];
  // Ranges of lead bytes as (first, last) pairs, ended by a (0, 0) pair.
  uint8_t LeadByte[MAX_LEADBYTES];
};

// A lead byte is a byte that the code page's converter finds incomplete on its own. At most five
// ranges are reported (the record's room); MaxCharSize is 2 for a page with lead bytes, 4 for
// UTF-8 (which reports no lead bytes), else 1. FALSE with ERROR_INVALID_PARAMETER for an
// unknown page or a null record.
BOOL GetCPInfo(UINT codePage, CPINFO* info);

}  // namespace win
