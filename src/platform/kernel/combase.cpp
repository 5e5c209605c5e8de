/*
 * Fills a GUID with 16 random bytes from getrandom, marked as a version 4, RFC 4122 variant
 * identifier.
 */
#include "platform/kernel/combase.h"

#include <sys/random.h>

#include <cstring>

namespace win {

HRESULT CoCreateGuid(GUID* guid) {
  uint8_t bytes[16];
  size_t got = 0;
  // Loops because getrandom may return fewer bytes than asked; an error or a zero-byte read gives
  // E_FAIL.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return static_cast<HRESULT>(0x80004005u);  // E_FAIL
    got += static_cast<size_t>(n);
  }
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4 (high nibble of Data3)
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::memcpy(&guid->Data1, bytes, 4);
  std::memcpy(&guid->Data2, bytes + 4, 2);
  std::memcpy(&guid->Data3, bytes + 6, 2);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return S_OK;
}

}  // namespace win
