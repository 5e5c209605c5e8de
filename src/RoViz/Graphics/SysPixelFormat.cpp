/*
 * Keeps one process-wide registry of pixel formats and converters, parses format names into
 * channel lists, and implements the row converters. Registry() builds a single TPixelRegistry on
 * first use, which creates the standard formats and files specialised converters for their common
 * pairs. The public lookups take its mutex and return the cached entry, creating and caching one
 * if there is none. Every converter funnels into ConvertLine. TByteConvertor and TBitConvertor
 * work out their channel moves in their constructors, so the per-pixel loop only copies, shifts
 * and looks up tables.
 */
#include "RoViz/Graphics/SysPixelFormat.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "RoViz/Graphics/SysCpuClones.h"

namespace {

// Case gives the same code; it only makes names differ, so "A8r8g8b8" is its own format object.
uint8_t ChannelCode(char16_t c) {
  switch (c) {
    case u'R': case u'r': return kChannelRed;
    case u'G': case u'g': return kChannelGreen;
    case u'B': case u'b': return kChannelBlue;
    case u'A': case u'a': case u'Y': case u'y': return kChannelAlpha;
    default: return kChannelPadding;  // "X", "x" and any other letter
  }
}

// Only ASCII letters set a code; any other non-digit only closes a run of digits.
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Reads a little-endian pixel value of n bytes (n <= 8).
inline uint64_t ReadPixel(const uint8_t* p, int32_t n) {
  uint64_t v = 0;
  // Built from the last byte down, so p[0] ends in the low bits: bytes 34 12 with n = 2 give
  // 0x1234.
  for (int32_t i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void WritePixel(uint8_t* p, int32_t n, uint64_t v) {
  for (int32_t i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// One mutex guards both maps; the pointer fields cache the standard formats for the accessors.
struct TPixelRegistry {
  std::mutex lock;
  std::unordered_map<std::u16string, TCommonPixelFormat*> formats;
  std::unordered_map<std::u16string, TConvertOperator*> converters;
  TCommonPixelFormat *y8, *a8, *r8g8b8, *a8r8g8b8, *x8b8g8r8, *b8g8r8, *a8b8g8r8, *b5g6r5, *b5g5r5x1,
      *a8r8g8b8p, *a8b8g8r8p;

  TPixelRegistry() {
    formats.reserve(251);
    converters.reserve(251);
    // The constructor runs inside the initialisation of the function-local static, so it calls the
    // unlocked helpers.
    y8 = Format(u"Y8");
    a8 = Format(u"A8");
    r8g8b8 = Format(u"R8G8B8");
    a8r8g8b8 = Format(u"A8R8G8B8");
    x8b8g8r8 = Format(u"X8B8G8R8");
    b8g8r8 = Format(u"B8G8R8");
    a8b8g8r8 = Format(u"A8B8G8R8");
    // Reversed after parsing, so blue takes the low 5 bits.
    b5g6r5 = LowFirst(u"B5G6R5");
    b5g5r5x1 = LowFirst(u"B5G5R5X1");
    a8r8g8b8p = Format(u"A8r8g8b8");
    // Set after creation because the name parser ignores case; the lower-case names only keep
    // these objects apart.
    a8r8g8b8p->Premultiplied = true;
    a8b8g8r8p = Format(u"A8b8g8r8");
    a8b8g8r8p->Premultiplied = true;

    // Created here only as sources for the two 16-bit converters below.
    TCommonPixelFormat* r5g6b5 = Format(u"R5G6B5");
    TCommonPixelFormat* x1r5g5b5 = Format(u"X1R5G5B5");
    for (TCommonPixelFormat* grey : {a8, y8}) {
      Register(b8g8r8, grey, new TAYtoRGBConvertor);
      Register(r8g8b8, grey, new TAYtoRGBConvertor);
      Register(b5g6r5, grey, new TAYto16Convertor(true));
      Register(b5g5r5x1, grey, new TAYto16Convertor(false));
    }
    Register(a8b8g8r8, b8g8r8, new TRGBToRGBA);
    Register(a8r8g8b8, r8g8b8, new TRGBToRGBA);
    Register(b8g8r8, a8b8g8r8, new TRGBAToRGB);
    Register(r8g8b8, a8r8g8b8, new TRGBAToRGB);
    Register(r8g8b8, r5g6b5, new TR5G6B5ToBGR8);
    Register(r8g8b8, x1r5g5b5, new TX1R5G5B5ToBGR8);
    // The source alpha is effectively 255, so premultiplying changes nothing and a plain expansion
    // to 255 alpha is enough.
    Register(a8r8g8b8p, r8g8b8, new TRGBToRGBA);
    Register(a8b8g8r8p, b8g8r8, new TRGBToRGBA);
    Register(a8r8g8b8p, a8r8g8b8, new TBGRAToPremulBGRA);
    Register(a8b8g8r8p, a8b8g8r8, new TBGRAToPremulBGRA);
  }

  // Runs when the static is destroyed at process exit; formats and converters live until then.
  ~TPixelRegistry() {
    for (auto& entry : converters) entry.second->Free();
    for (auto& entry : formats) entry.second->Free();
  }

  static std::u16string Key(const TCommonPixelFormat* dst, const TCommonPixelFormat* src) {
    // Keyed by name, "source->destination", for example "R8G8B8->A8R8G8B8".
    return src->Name + u"->" + dst->Name;
  }

  // Callers hold the lock (or run inside the constructor).
  TCommonPixelFormat* Format(const std::u16string& name) {
    // Looking up first is what keeps one object per name.
    auto found = formats.find(name);
    if (found != formats.end()) return found->second;
    auto* format = new TCommonPixelFormat(name);
    formats.emplace(name, format);
    return format;
  }

  TCommonPixelFormat* LowFirst(const std::u16string& name) {
    TCommonPixelFormat* format = Format(name);
    std::vector<TPixelChannel> lowFirst(format->Channels.rbegin(), format->Channels.rend());
    format->Channels = lowFirst;
    return format;
  }

  void Register(TCommonPixelFormat* dst, TCommonPixelFormat* src, TConvertOperator* converter) {
    // emplace does not overwrite, so on a duplicate key the old converter is released and
    // replaced.
    auto [it, added] = converters.emplace(Key(dst, src), converter);
    if (!added) {
      it->second->Free();
      it->second = converter;
    }
  }

  TConvertOperator* Converter(const TCommonPixelFormat* dst, const TCommonPixelFormat* src) {
    std::u16string key = Key(dst, src);
    auto found = converters.find(key);
    if (found != converters.end()) return found->second;
    TConvertOperator* converter;
    // Choice for an unregistered pair: the same format gives a byte copy; a bit-packed side gives
    // TBitConvertor (for example "B5G6R5" from "R8G8B8"); otherwise TByteConvertor.
    if (dst == src)
      converter = new TDirectConvertor(dst->BytesPerPixel);
    else if (dst->BitPacked || src->BitPacked)
      converter = new TBitConvertor(dst, src);
    else
      converter = new TByteConvertor(dst, src);
    // Cached, so later requests for the pair return the same object.
    converters.emplace(std::move(key), converter);
    return converter;
  }
};

TPixelRegistry& Registry() {
  // Function-local static: constructed once, and C++ makes concurrent first calls wait for it.
  static TPixelRegistry registry;
  return registry;
}

}  // namespace

// ---- formats ---------------------------------------------------------------------------------

TCommonPixelFormat::TCommonPixelFormat(const std::u16string& name) : Name(name) {
  // Channels as named (most significant first): a letter sets the code of the channel being
  // read, a run of digits gives its bit count and closes it.
  std::vector<TPixelChannel> named;
  // Trace of "X1R5G5B5": the letters in turn set padding, red, green and blue codes, and each
  // digit run closes one, giving named X1 R5 G5 B5 and Channels B5 G5 R5 X1.
  TPixelChannel current;
  bool inDigits = false;
  for (char16_t c : name) {
    if (c >= u'0' && c <= u'9') {
      // Accumulates multi-digit counts such as "16"; widths above 64 are held at 64.
      current.Bits = (inDigits ? current.Bits * 10 : 0) + (c - u'0');
      if (current.Bits > 64) current.Bits = 64;
      inDigits = true;
      continue;
    }
    if (inDigits) {
      named.push_back(current);
      current = TPixelChannel();
      inDigits = false;
    }
    // A later letter before any digits replaces the code, so the last letter before a count wins.
    if (IsLetter(c)) current.Code = ChannelCode(c);
  }
  // The final run has no letter after it to close it.
  if (inDigits) named.push_back(current);
  Channels.assign(named.rbegin(), named.rend());

  bool hasColor = false;
  for (const TPixelChannel& channel : Channels) {
    BitsPerPixel += channel.Bits;
    // Padding adds to the bit count but not to alpha, colour or BitPacked: in "X1R5G5B5" it is R5
    // that makes the format bit-packed.
    if (channel.Code == kChannelPadding) continue;
    if (channel.Code == kChannelAlpha)
      HasAlpha = true;
    else
      hasColor = true;
    if (channel.Bits % 8 != 0) BitPacked = true;
  }
  // Rounds up: 24 bits give 3 bytes, 16 give 2, and 12 give 2.
  BytesPerPixel = (BitsPerPixel - 1) / 8 + 1;
  // "Y8" and "A8" have only the alpha code, so they are of the no-colour kind.
  Kind = !hasColor ? kFormatNoColor : HasAlpha ? kFormatColorAlpha : kFormatColor;
}

namespace {
int32_t gPixelFormatsInit = 0;
}  // namespace

void InitPixelFormats() {
  if (gPixelFormatsInit++ != 0) return;
  // The first call builds the registry now; later calls only count.
  Registry();
}

void DonePixelFormats() {
  // Only counts down; the registry is never torn down here.
  if (gPixelFormatsInit > 0) --gPixelFormatsInit;
}

TCommonPixelFormat* FindOrCreatePixelFormat(const std::u16string& name) {
  TPixelRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.Format(name);
}

void RegisterPixelConverter(TCommonPixelFormat* dst, TCommonPixelFormat* src, TConvertOperator* converter) {
  TPixelRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.Register(dst, src, converter);
}

TConvertOperator* FindPixelConverter(const TCommonPixelFormat* dst, const TCommonPixelFormat* src) {
  TPixelRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.Converter(dst, src);
}

// No lock: these fields are set in the constructor and only read afterwards.
TCommonPixelFormat* PixelFormatY8() { return Registry().y8; }
TCommonPixelFormat* PixelFormatA8() { return Registry().a8; }
TCommonPixelFormat* PixelFormatR8G8B8() { return Registry().r8g8b8; }
TCommonPixelFormat* PixelFormatA8R8G8B8() { return Registry().a8r8g8b8; }
TCommonPixelFormat* PixelFormatX8B8G8R8() { return Registry().x8b8g8r8; }
TCommonPixelFormat* PixelFormatB8G8R8() { return Registry().b8g8r8; }
TCommonPixelFormat* PixelFormatA8B8G8R8() { return Registry().a8b8g8r8; }
TCommonPixelFormat* PixelFormatB5G6R5() { return Registry().b5g6r5; }
TCommonPixelFormat* PixelFormatB5G5R5X1() { return Registry().b5g5r5x1; }
TCommonPixelFormat* PixelFormatA8r8g8b8() { return Registry().a8r8g8b8p; }
TCommonPixelFormat* PixelFormatA8b8g8r8() { return Registry().a8b8g8r8p; }

// ---- converters ------------------------------------------------------------------------------

void TConvertOperator::Convert8(void* dstRow, int32_t count, int32_t dstIndex, const void* src, int32_t srcOffset) {
  // At one byte per pixel the pixel index is the byte offset; srcOffset is always in bytes.
  ConvertLine(static_cast<uint8_t*>(dstRow) + dstIndex, static_cast<const uint8_t*>(src) + srcOffset, count);
}
void TConvertOperator::Convert16(void* dstRow, int32_t count, int32_t dstIndex, const void* src, int32_t srcOffset) {
  ConvertLine(static_cast<uint8_t*>(dstRow) + dstIndex * 2, static_cast<const uint8_t*>(src) + srcOffset, count);
}
void TConvertOperator::Convert24(void* dstRow, int32_t count, int32_t dstIndex, const void* src, int32_t srcOffset) {
  ConvertLine(static_cast<uint8_t*>(dstRow) + dstIndex * 3, static_cast<const uint8_t*>(src) + srcOffset, count);
}
void TConvertOperator::Convert32(void* dstRow, int32_t count, int32_t dstIndex, const void* src, int32_t srcOffset) {
  ConvertLine(static_cast<uint8_t*>(dstRow) + dstIndex * 4, static_cast<const uint8_t*>(src) + srcOffset, count);
}

void TConvertOperator::ConvertTo(int32_t dstBytesPerPixel, void* dstRow, int32_t count, int32_t dstIndex,
                                 const void* src, int32_t srcOffset) {
  switch (dstBytesPerPixel) {
    case 1: Convert8(dstRow, count, dstIndex, src, srcOffset); break;
    case 2: Convert16(dstRow, count, dstIndex, src, srcOffset); break;
    case 3: Convert24(dstRow, count, dstIndex, src, srcOffset); break;
    case 4: Convert32(dstRow, count, dstIndex, src, srcOffset); break;
    default:
      // 64-bit product, so that a large index times a wide pixel does not overflow 32 bits.
      ConvertLine(static_cast<uint8_t*>(dstRow) + static_cast<int64_t>(dstIndex) * dstBytesPerPixel,
                  static_cast<const uint8_t*>(src) + srcOffset, count);
  }
}

void TDirectConvertor::ConvertLine(void* dst, const void* src, int32_t count) {
  // memmove also copies overlapping runs; a count of 0 or less copies nothing.
  if (count > 0) std::memmove(dst, src, static_cast<size_t>(count) * static_cast<size_t>(bytesPerPixel_));
}

void TAYtoRGBConvertor::ConvertLine(void* dst, const void* src, int32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (int32_t i = 0; i < count; ++i, d += 3) d[0] = d[1] = d[2] = s[i];
}

void TAYto16Convertor::ConvertLine(void* dst, const void* src, int32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (int32_t i = 0; i < count; ++i, d += 2) {
    const uint32_t g5 = s[i] >> 3;
    // Grey 200: five-bit value 25, six-bit green 50, giving 0xCE59, written low byte first as 0x59
    // 0xCE.
    const uint32_t v = green6_ ? g5 | (uint32_t(s[i] >> 2) << 5) | (g5 << 11) : g5 | (g5 << 5) | (g5 << 10);
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
  }
}

namespace {

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  // memcpy allows the unaligned addresses that rows of 3-byte pixels produce.
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// Four pixels at a time as whole 32-bit words (twelve 3-byte pixels are three words); the tail
// pixel by pixel, so a 3-byte row is never read past its end.
void TRGBToRGBA::ConvertLine(void* dst, const void* src, int32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4, d += 16, s += 12) {
    // The shifts take the word's low byte as the first byte in memory. w0 holds pixel 0 plus the
    // first byte of pixel 1, and w1 holds the rest of pixel 1 plus two bytes of pixel 2.
    const uint32_t w0 = Load32(s), w1 = Load32(s + 4), w2 = Load32(s + 8);
    Store32(d, w0 | 0xFF000000u);
    Store32(d + 4, (w0 >> 24) | (w1 << 8) | 0xFF000000u);
    Store32(d + 8, (w1 >> 16) | (w2 << 16) | 0xFF000000u);
    Store32(d + 12, (w2 >> 8) | 0xFF000000u);
  }
  // At most three leftover pixels, copied byte by byte.
  for (; i < count; ++i, d += 4, s += 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
  }
}

void TRGBAToRGB::ConvertLine(void* dst, const void* src, int32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4, d += 12, s += 16) {
    // The mask drops each alpha byte, leaving 24 bits per pixel.
    const uint32_t p0 = Load32(s) & 0xFFFFFFu, p1 = Load32(s + 4) & 0xFFFFFFu, p2 = Load32(s + 8) & 0xFFFFFFu,
                   p3 = Load32(s + 12) & 0xFFFFFFu;
    // Pixel 0 plus the low byte of pixel 1 fill the first word; the later words continue the same
    // way.
    Store32(d, p0 | (p1 << 24));
    Store32(d + 4, (p1 >> 8) | (p2 << 16));
    Store32(d + 8, (p2 >> 16) | (p3 << 8));
  }
  for (; i < count; ++i, d += 3, s += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

namespace {

// Built for AVX2 as well as the baseline (chosen when the program loads): the baseline has no
// 32-bit vector multiplication, which this loop is made of.
KAV_CPU_CLONES void PremultiplyWords(uint8_t* d, const uint8_t* s, int32_t count) {
  // A count of 0 or less writes nothing.
  for (int32_t i = 0; i < count; ++i) Store32(d + i * 4, PremultiplyPixelFast(Load32(s + i * 4)));
}

}  // namespace

void TBGRAToPremulBGRA::ConvertLine(void* dst, const void* src, int32_t count) {
  PremultiplyWords(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), count);
}

void TR5G6B5ToBGR8::ConvertLine(void* dst, const void* src, int32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (int32_t i = 0; i < count; ++i, d += 3, s += 2) {
    // 0xFFFF gives 248, 252 and 248; blue is in the low 5 bits.
    const uint32_t v = s[0] | (uint32_t(s[1]) << 8);
    d[0] = static_cast<uint8_t>((v & 31) * 8);
    d[1] = static_cast<uint8_t>(((v >> 5) & 63) * 4);
    // Bits 11 to 15 are already at the top of the high byte, so masking them is the same as
    // shifting by 3.
    d[2] = static_cast<uint8_t>((v >> 8) & 0xF8);
  }
}

void TX1R5G5B5ToBGR8::ConvertLine(void* dst, const void* src, int32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (int32_t i = 0; i < count; ++i, d += 3, s += 2) {
    const uint32_t v = s[0] | (uint32_t(s[1]) << 8);
    d[0] = static_cast<uint8_t>((v & 31) * 8);
    d[1] = static_cast<uint8_t>(((v >> 5) & 31) * 8);
    // Bit 15 is ignored.
    d[2] = static_cast<uint8_t>(((v >> 10) & 31) * 8);
  }
}

TByteConvertor::TByteConvertor(const TCommonPixelFormat* dst, const TCommonPixelFormat* src)
    : srcBytes_(src->BytesPerPixel), dstBytes_(dst->BytesPerPixel) {
  const int32_t dstChannels = static_cast<int32_t>(dst->Channels.size());
  // Each channel is one byte and the list runs from the low bits up, so a channel's index is its
  // byte offset in the pixel.
  for (int32_t di = 0; di < dstChannels && di < dstBytes_; ++di) {
    const uint8_t code = dst->Channels[static_cast<size_t>(di)].Code;
    int32_t from = -1;
    if (code != kChannelPadding) {
      // The first source channel with the same code is used.
      for (size_t si = 0; si < src->Channels.size() && static_cast<int32_t>(si) < srcBytes_; ++si)
        if (src->Channels[si].Code == code) {
          from = static_cast<int32_t>(si);
          break;
        }
    }
    // "X8B8G8R8" from "R8G8B8": the destination is R G B X and the source B G R, giving moves 2 to
    // 0, 1 to 1, 0 to 2, and a fill of byte 3 with 0.
    if (from >= 0)
      moves_.push_back({from, di});
    else
      fills_.push_back({di, TCommonPixelFormat::DefaultValue(code)});
  }
}

void TByteConvertor::ConvertLine(void* dst, const void* src, int32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (int32_t i = 0; i < count; ++i, d += dstBytes_, s += srcBytes_) {
    // Moves then fills, with no branching per pixel.
    for (const Move& move : moves_) d[move.Dst] = s[move.Src];
    for (const Fill& fill : fills_) d[fill.Dst] = fill.Value;
  }
}

uint32_t ScaleChannelBits(uint32_t value, int32_t fromBits, int32_t toBits) {
  // Examples: 5 to 8 bits maps 31 to 255 and 1 to 15, 8 to 5 bits maps 255 to 31, and 0 always
  // stays 0.
  if (fromBits == toBits) return value;
  if (toBits < fromBits) return value >> (fromBits - toBits);
  if (value == 0) return 0;
  const int32_t d = toBits - fromBits;
  return (value << d) | ((1u << d) - 1);
}

TBitConvertor::TBitConvertor(const TCommonPixelFormat* dst, const TCommonPixelFormat* src)
    : srcBytes_(src->BytesPerPixel), dstBytes_(dst->BytesPerPixel) {
  // Pixel values are read and written as at most 8 bytes; wider formats keep their low part.
  srcBytes_ = std::min(srcBytes_, 8);
  dstBytes_ = std::min(dstBytes_, 8);
  struct Pending {
    Part part;
    int32_t fromBits, toBits;
  };
  std::vector<Pending> pending;
  int32_t dstShift = 0;
  for (const TPixelChannel& channel : dst->Channels) {
    Part part;
    part.DstShift = dstShift;
    // Held to 32 bits because the tables and ScaleChannelBits work in uint32_t.
    const int32_t toBits = std::min(channel.Bits, 32);
    dstShift += channel.Bits;
    if (toBits == 0) continue;
    // Channels that would lie beyond the 64-bit pixel value are dropped.
    if (dstShift > 64) break;
    int32_t srcShift = 0, fromBits = -1;
    if (channel.Code != kChannelPadding) {
      for (const TPixelChannel& from : src->Channels) {
        if (from.Code == channel.Code) {
          fromBits = std::min(from.Bits, 32);
          break;
        }
        // srcShift sums the widths below the match: red in "R5G6B5" (channels B G R) gets shift
        // 11.
        srcShift += from.Bits;
      }
    }
    if (fromBits > 0 && srcShift + fromBits <= 64) {
      part.SrcShift = srcShift;
      part.SrcMask = fromBits >= 64 ? ~uint64_t(0) : (uint64_t(1) << fromBits) - 1;
      pending.push_back({part, fromBits, toBits});
    } else {
      // A missing channel takes its default cut to the width: alpha 255 gives 1 in 1 bit and 31 in
      // 5 bits.
      part.Constant = static_cast<uint64_t>(TCommonPixelFormat::DefaultValue(channel.Code) >> std::max(0, 8 - toBits));
      parts_.push_back(part);
    }
  }
  // One table per pair of widths (for widths of up to 12 bits; wider channels are computed).
  std::vector<std::pair<int32_t, int32_t>> keys;
  // Reserving keeps tables_ from reallocating, so the Table pointers taken below stay valid.
  tables_.reserve(pending.size());
  for (Pending& p : pending) {
    // A table has 2^fromBits entries, at most 4096.
    if (p.fromBits <= 12) {
      size_t index = 0;
      while (index < keys.size() && keys[index] != std::make_pair(p.fromBits, p.toBits)) ++index;
      if (index == keys.size()) {
        keys.emplace_back(p.fromBits, p.toBits);
        std::vector<uint32_t> table(size_t(1) << p.fromBits);
        for (uint32_t v = 0; v < table.size(); ++v) table[v] = ScaleChannelBits(v, p.fromBits, p.toBits);
        tables_.push_back(std::move(table));
      }
      p.part.Table = &tables_[index];
    } else {
      // A wide channel has no table; Constant carries its widths (toBits high, fromBits low), and
      // its non-zero SrcMask marks it as read from the source.
      p.part.Constant = static_cast<uint64_t>(p.toBits) << 32 | static_cast<uint64_t>(p.fromBits);
    }
    parts_.push_back(p.part);
  }
}

void TBitConvertor::ConvertLine(void* dst, const void* src, int32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (int32_t i = 0; i < count; ++i, d += dstBytes_, s += srcBytes_) {
    const uint64_t value = ReadPixel(s, srcBytes_);
    uint64_t out = 0;
    for (const Part& part : parts_) {
      uint64_t channel;
      // A SrcMask of zero marks a padding or missing channel.
      if (part.SrcMask == 0) {
        channel = part.Constant;
      } else {
        const auto v = static_cast<uint32_t>((value >> part.SrcShift) & part.SrcMask);
        channel = part.Table ? (*part.Table)[v]
                             : ScaleChannelBits(v, static_cast<int32_t>(part.Constant & 0xFFFFFFFF),
                                                static_cast<int32_t>(part.Constant >> 32));
      }
      // Destination shifts are running sums of widths, so the channels never overlap.
      out |= channel << part.DstShift;
    }
    WritePixel(d, dstBytes_, out);
  }
}
