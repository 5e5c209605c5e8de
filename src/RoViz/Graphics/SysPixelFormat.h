// Pixel formats and row converters.
//
// A format is named by its channels from the most significant bits down, each a letter and a
// bit count ("A8R8G8B8"); the pixel value is stored little-endian, so "A8R8G8B8" lies in memory
// as blue, green, red, alpha. The two 16-bit standard names "B5G6R5" and "B5G5R5X1" are read
// from the least significant bits up instead (the layouts of 16-bit BMP files and DIBs).
//
// Identity: FindOrCreatePixelFormat hands out one shared object per name, kept until the
// process ends; two bitmaps have the same format exactly when their format pointers are equal.
//
// Converters turn a run of pixels of one format into another. FindPixelConverter answers the
// converter registered for a pair or builds a generic one on first request and keeps it; the
// converter belongs to the registry and stays valid until the process ends (or until
// RegisterPixelConverter replaces it, which only start-up code does).
//
// Threads: every lookup that may create a format or a converter holds one registry lock, so
// decoding threads may create pairs at the same time; converters themselves hold no state and
// are used by any number of threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"

// Channel codes.
constexpr uint8_t kChannelPadding = 0;
constexpr uint8_t kChannelRed = 1;
constexpr uint8_t kChannelGreen = 2;
constexpr uint8_t kChannelBlue = 3;
constexpr uint8_t kChannelAlpha = 4;  // alpha or grey ("A", "a", "Y", "y")

// Format kinds.
constexpr uint8_t kFormatColor = 0;       // colour channels, no alpha
constexpr uint8_t kFormatNoColor = 2;     // a single grey or alpha channel
constexpr uint8_t kFormatColorAlpha = 3;  // colour channels and alpha

struct TPixelChannel {
  uint8_t Code = kChannelPadding;
  int32_t Bits = 0;
};

// Set once when the format is created; read-only afterwards.
class TCommonPixelFormat : public TRefObject {
 public:
  explicit TCommonPixelFormat(const std::u16string& name);

  std::u16string Name;
  uint8_t Kind = kFormatColor;
  bool BitPacked = false;
  bool HasAlpha = false;
  bool Premultiplied = false;
  int32_t BytesPerPixel = 0;
  int32_t BitsPerPixel = 0;
  std::vector<TPixelChannel> Channels;  // from the least significant bits up

  // The default of a channel that a source lacks: 255 for alpha, else 0.
  static uint8_t DefaultValue(uint8_t code) { return code == kChannelAlpha ? 255 : 0; }
};
using TPixelFormat = TCommonPixelFormat;

// Converts runs of pixels. Slots 1-4 take a destination row with a pixel index and a source
// buffer with a byte offset, and call ConvertLine at the addressed pixels.
class TConvertOperator : public TRefObject {
 public:
  virtual void Convert8(void* dstRow, int32_t count, int32_t dstIndex, const void* src, int32_t srcOffset);
  virtual void Convert16(void* dstRow, int32_t count, int32_t dstIndex, const void* src, int32_t srcOffset);
  virtual void Convert24(void* dstRow, int32_t count, int32_t dstIndex, const void* src, int32_t srcOffset);
  virtual void Convert32(void* dstRow, int32_t count, int32_t dstIndex, const void* src, int32_t srcOffset);
  // Converts count pixels; reads exactly count source pixels and writes exactly count
  // destination pixels, never a byte past either run.
  virtual void ConvertLine(void* dst, const void* src, int32_t count) = 0;
  // The slot for a destination of 1-4 bytes per pixel (others go straight to ConvertLine).
  void ConvertTo(int32_t dstBytesPerPixel, void* dstRow, int32_t count, int32_t dstIndex, const void* src,
                 int32_t srcOffset);
};

// Copies count x BytesPerPixel bytes (a format into itself).
class TDirectConvertor : public TConvertOperator {
 public:
  explicit TDirectConvertor(int32_t bytesPerPixel) : bytesPerPixel_(bytesPerPixel) {}
  void ConvertLine(void* dst, const void* src, int32_t count) override;

 private:
  int32_t bytesPerPixel_;
};

// One grey or alpha byte written three times.
class TAYtoRGBConvertor : public TConvertOperator {
 public:
  void ConvertLine(void* dst, const void* src, int32_t count) override;
};

// One grey or alpha byte to a 16-bit pixel whose colour channels take its top bits; green has
// 6 bits when green6 is set (5-6-5), else 5 (5-5-5).
class TAYto16Convertor : public TConvertOperator {
 public:
  explicit TAYto16Convertor(bool green6) : green6_(green6) {}
  void ConvertLine(void* dst, const void* src, int32_t count) override;

 private:
  bool green6_;
};

// Three bytes, then 255.
class TRGBToRGBA : public TConvertOperator {
 public:
  void ConvertLine(void* dst, const void* src, int32_t count) override;
};

// The low three bytes of four.
class TRGBAToRGB : public TConvertOperator {
 public:
  void ConvertLine(void* dst, const void* src, int32_t count) override;
};

// Straight to premultiplied 32-bit: alpha 0 gives four zero bytes, alpha 255 is copied, else
// each colour byte c becomes c * a shr 8.
class TBGRAToPremulBGRA : public TConvertOperator {
 public:
  void ConvertLine(void* dst, const void* src, int32_t count) override;
};

// 16-bit 5-6-5 to three bytes by shifting (31 gives 248).
class TR5G6B5ToBGR8 : public TConvertOperator {
 public:
  void ConvertLine(void* dst, const void* src, int32_t count) override;
};

// 16-bit 5-5-5 to three bytes by shifting.
class TX1R5G5B5ToBGR8 : public TConvertOperator {
 public:
  void ConvertLine(void* dst, const void* src, int32_t count) override;
};

// Any two formats whose channels are whole bytes: each destination byte is the source byte of
// the same channel code, or the channel's default.
class TByteConvertor : public TConvertOperator {
 public:
  TByteConvertor(const TCommonPixelFormat* dst, const TCommonPixelFormat* src);
  void ConvertLine(void* dst, const void* src, int32_t count) override;

 private:
  struct Move {
    int32_t Src, Dst;
  };
  struct Fill {
    int32_t Dst;
    uint8_t Value;
  };
  int32_t srcBytes_, dstBytes_;
  std::vector<Move> moves_;
  std::vector<Fill> fills_;
};

// Any two formats when either is bit-packed: each channel through a widening table (a wider
// destination maps v >= 1 to (v shl d) or (2^d - 1), so the maximum maps to the maximum).
class TBitConvertor : public TConvertOperator {
 public:
  TBitConvertor(const TCommonPixelFormat* dst, const TCommonPixelFormat* src);
  void ConvertLine(void* dst, const void* src, int32_t count) override;

 private:
  struct Part {
    int32_t SrcShift = 0;
    uint64_t SrcMask = 0;  // 0: the channel takes Constant
    int32_t DstShift = 0;
    uint64_t Constant = 0;
    const std::vector<uint32_t>* Table = nullptr;
  };
  int32_t srcBytes_, dstBytes_;
  std::vector<Part> parts_;
  std::vector<std::vector<uint32_t>> tables_;
};

// c * a shr 8 for the colours of a little-endian "A8R8G8B8" pixel value, two channels per
// multiplication; alpha 255 multiplies by 256 (a copy) and alpha 0 clears the pixel.
inline uint32_t PremultiplyPixelFast(uint32_t v) {
  const uint32_t a = v >> 24;
  const uint32_t m = a + (a == 255);
  const uint32_t rb = ((v & 0x00FF00FFu) * m >> 8) & 0x00FF00FFu;
  const uint32_t g = ((v & 0x0000FF00u) * m >> 8) & 0x0000FF00u;
  return rb | g | (a << 24);
}

// c * a div 255 for the colours, exact: for x = c * a <= 65025, x div 255 =
// (x + 1 + (x shr 8)) shr 8, which stays below 65536 and so fits a 16-bit lane; red and blue
// share one multiplication.
inline uint32_t PremultiplyPixelExact(uint32_t v) {
  const uint32_t a = v >> 24;
  uint32_t rb = (v & 0x00FF00FFu) * a;
  rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  uint32_t g = ((v >> 8) & 0xFFu) * a;
  g = (g + 1 + (g >> 8)) >> 8;
  return rb | (g << 8) | (a << 24);
}

// The value of width bits widened or narrowed to toBits as TBitConvertor maps it.
uint32_t ScaleChannelBits(uint32_t value, int32_t fromBits, int32_t toBits);

// The registered format of that name, created and registered when there is none.
TCommonPixelFormat* FindOrCreatePixelFormat(const std::u16string& name);

// The unit's start-up: builds the registry with the standard formats and their converters
// now, on the main thread, rather than on first use. The registry lives for the program (the
// formats are shared by every bitmap), so shutdown only counts.
void InitPixelFormats();
void DonePixelFormats();
// Files the converter (taking the caller's reference) under "source->destination", replacing
// and releasing a converter registered there before.
void RegisterPixelConverter(TCommonPixelFormat* dst, TCommonPixelFormat* src, TConvertOperator* converter);
// The converter for the pair: the registered one, else a generic one built and registered now.
TConvertOperator* FindPixelConverter(const TCommonPixelFormat* dst, const TCommonPixelFormat* src);

// The standard formats, created with the registry on first use.
TCommonPixelFormat* PixelFormatY8();
TCommonPixelFormat* PixelFormatA8();
TCommonPixelFormat* PixelFormatR8G8B8();
TCommonPixelFormat* PixelFormatA8R8G8B8();
TCommonPixelFormat* PixelFormatX8B8G8R8();
TCommonPixelFormat* PixelFormatB8G8R8();
TCommonPixelFormat* PixelFormatA8B8G8R8();
TCommonPixelFormat* PixelFormatB5G6R5();
TCommonPixelFormat* PixelFormatB5G5R5X1();
TCommonPixelFormat* PixelFormatA8r8g8b8();  // premultiplied
TCommonPixelFormat* PixelFormatA8b8g8r8();  // premultiplied
