// COM base services the library calls: GUID creation.
#pragma once

#include <cstdint>

namespace win {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;

// The 16-byte GUID structure; Data1..Data3 are stored little-endian in files.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

// A new random (version 4) GUID from the system's random source; E_FAIL when that source
// cannot be read.
HRESULT CoCreateGuid(GUID* guid);

}  // namespace win
