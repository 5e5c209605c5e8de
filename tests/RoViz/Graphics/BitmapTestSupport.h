// Helpers for the bitmap tests: the factory chain set up once, and bitmaps built from and read
// back as plain byte vectors (rows top first, each Width x BytesPerPixel bytes).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Win32/FastDIB.h"

inline void InitBitmapUnits() {
  static bool done = [] {
    InitFastDIB();
    return true;
  }();
  (void)done;
}

inline TCommonPixelFormat* Fmt(const char16_t* name) { return FindOrCreatePixelFormat(name); }

// A system bitmap holding the bytes given (row-major, top row first).
inline TRef<TSysBitmap> SysBitmapOf(int32_t width, int32_t height, TCommonPixelFormat* format,
                                    const std::vector<uint8_t>& bytes) {
  InitBitmapUnits();
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, format);
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(format->BytesPerPixel);
  for (int32_t y = 0; y < height && (y + 1) * rowBytes <= bytes.size(); ++y)
    std::memcpy(bitmap->Row8(y), bytes.data() + y * rowBytes, rowBytes);
  return bitmap;
}

inline std::vector<uint8_t> BytesOf(TSysBitmap* bitmap) {
  const size_t rowBytes = static_cast<size_t>(bitmap->Width) * static_cast<size_t>(bitmap->BytesPerPixel());
  std::vector<uint8_t> bytes(rowBytes * static_cast<size_t>(bitmap->Height));
  for (int32_t y = 0; y < bitmap->Height; ++y) std::memcpy(bytes.data() + y * rowBytes, bitmap->Row8(y), rowBytes);
  return bytes;
}

// A system bitmap whose every byte is the pattern (x, y, channel) -> byte.
template <class F>
TRef<TSysBitmap> PatternBitmap(int32_t width, int32_t height, TCommonPixelFormat* format, F byteAt) {
  InitBitmapUnits();
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, format);
  const int32_t bpp = format->BytesPerPixel;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = 0; c < bpp; ++c) bitmap->Row8(y)[x * bpp + c] = static_cast<uint8_t>(byteAt(x, y, c));
  return bitmap;
}

// The message of the assertion the call raises; empty when it raises none.
template <class F>
std::string AssertionMessageOf(F call) {
  try {
    call();
  } catch (const EAbort& e) {
    return e.Message;
  }
  return {};
}
