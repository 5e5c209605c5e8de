/*
 * Loads BMP files and converted "OXGF" images into bitmap stores, writes converted images, and
 * registers both loaders. ReadBMP checks the headers, picks a pixel format from bit count and
 * compression, reads the palette and then plain or run-length rows, and puts the stream back on
 * any failure. A converted image is a signature, a count of name/value string pairs and raw
 * deflate data holding a BMP file. TGfxImage reads the fields and copies the compressed rest into
 * memory, inflating and reading it as a BMP only when the store first asks for level 0. The
 * Init/Done pairs are counted, so only the first Init registers and the last Done unregisters.
 */
#include "RoViz/Graphics/oxGfxImage.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <exception>

#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oqZlibUnpack.h"
#include "RoViz/oxNumbers.h"
#include "RoViz/oxStreamUtils.h"
#include "RoViz/oxUTF8.h"

// ---- BMP files -----------------------------------------------------------------------------------

namespace {

// Compared with the first two file bytes read little-endian, so the file must begin with 'B' then
// 'M'.
constexpr uint16_t kBmpSignature = 19778;  // "BM"
constexpr int32_t kFileHeaderSize = 14;
constexpr int32_t kInfoHeaderSize = 40;
// Bit-field masks stand right after the 40 bytes of the basic info header: after the header in
// files with a 40-byte header, inside it in files with the larger (V2 to V5) headers.
constexpr int64_t kMaskOffset = kFileHeaderSize + kInfoHeaderSize;

// The header fields the loader uses; the sign of Height gives the row order (see FileRow).
struct TBmpInfo {
  uint32_t HeaderSize = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t Compression = 0;
  uint32_t ColorsUsed = 0;
  uint32_t PixelOffset = 0;
};

// Both readers decode little-endian whatever the host's byte order; Le32 widens the top byte to
// uint32 so the shift by 24 stays unsigned.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// An absolute seek followed by a read of exactly count bytes; a failed seek or a short read gives
// false, the position left wherever it stopped.
bool ReadAt(TStream* stream, int64_t position, void* buffer, int32_t count) {
  return stream->SetPosition(position) == position && stream->ReadBuf(buffer, count) == count;
}

// The headers, refused as the format requires; end is the stream's size.
bool ReadBmpHeaders(TStream* stream, int64_t start, int64_t end, TBmpInfo& info) {
  uint8_t head[kFileHeaderSize + kInfoHeaderSize];
  // At least the 14-byte file header and the 40-byte info header must be in the stream after
  // start.
  if (end - start < kFileHeaderSize + kInfoHeaderSize || !ReadAt(stream, start, head, sizeof head)) return false;
  // The file-size field may be smaller than the stream but never larger.
  if (Le16(head) != kBmpSignature || Le32(head + 2) > end - start) return false;
  const uint8_t* h = head + kFileHeaderSize;
  info.PixelOffset = Le32(head + 10);
  info.HeaderSize = Le32(h);
  info.Width = static_cast<int32_t>(Le32(h + 4));
  info.Height = static_cast<int32_t>(Le32(h + 8));
  info.Planes = Le16(h + 12);
  info.BitCount = Le16(h + 14);
  info.Compression = Le32(h + 16);
  info.ColorsUsed = Le32(h + 32);
  // The info header must be at least 40 bytes and fit in the stream after the file header; the
  // palette starts right after it.
  if (info.HeaderSize < kInfoHeaderSize || info.HeaderSize > end - start - kFileHeaderSize) return false;
  // A bit count of 0 passes here only with compression 4 or 5, and BmpFormat then declines it
  // through its default case.
  if (info.BitCount == 0 && info.Compression != 4 && info.Compression != 5) return false;
  // A height of INT_MIN has no magnitude in 32 bits.
  if (info.Width < 1 || info.Height == 0 || info.Height == INT32_MIN || info.Planes != 1 || info.Compression >= 6)
    return false;
  return true;
}

// The format the bit count and compression give; null when the combination is refused.
TCommonPixelFormat* BmpFormat(TStream* stream, int64_t start, const TBmpInfo& info) {
  // Palette depths become R8G8B8 because MapRow writes 3 bytes per pixel; run-length 8 is allowed
  // only at 8 bits and run-length 4 only at 4 bits.
  const uint32_t c = info.Compression;
  switch (info.BitCount) {
    case 1:
    case 4:
    case 8:
      if (c == 0 || c == 3 || (c == 1 && info.BitCount == 8) || (c == 2 && info.BitCount == 4))
        return PixelFormatR8G8B8();
      return nullptr;
    case 16: {
      if (c == 0) return PixelFormatB5G5R5X1();
      if (c != 3) return nullptr;
      // Compression 3 at 16 bits reads the three masks; only the green mask decides, 0x3E0 giving
      // 5-5-5 and 0x7E0 giving 5-6-5, and any other is declined.
      uint8_t masks[12];
      if (!ReadAt(stream, start + kMaskOffset, masks, sizeof masks)) return nullptr;
      const uint32_t green = Le32(masks + 4);
      if (green == 0x3E0) return PixelFormatB5G5R5X1();
      if (green == 0x7E0) return PixelFormatB5G6R5();
      return nullptr;
    }
    case 24:
      // At 24 and 32 bits compression 3 is accepted without reading masks, and the bytes are taken
      // as they stand.
      return c == 0 || c == 3 ? PixelFormatR8G8B8() : nullptr;
    case 32:
      return c == 0 || c == 3 ? PixelFormatA8R8G8B8() : nullptr;
    default:
      return nullptr;
  }
}

using TPalette = std::array<RGBTriple, 256>;

bool ReadPalette(TStream* stream, int64_t start, const TBmpInfo& info, TPalette& palette) {
  palette.fill(RGBTriple{});
  // The colour count is ColorsUsed when it lies between 1 and 2^bits, else 2^bits; for 4 bits with
  // ColorsUsed 0 that is 16 entries, 64 bytes read.
  const uint32_t most = 1u << info.BitCount;
  const uint32_t count = info.ColorsUsed >= 1 && info.ColorsUsed <= most ? info.ColorsUsed : most;
  uint8_t entries[256 * 4];
  if (!ReadAt(stream, start + kFileHeaderSize + info.HeaderSize, entries, static_cast<int32_t>(count * 4)))
    return false;
  // Each file entry is 4 bytes with a reserved fourth; entries past count keep the zero colour
  // from fill.
  for (uint32_t i = 0; i < count; ++i) std::memcpy(&palette[i], entries + i * 4, 3);  // blue, green, red
  return true;
}

// The palette index of pixel x in a row of packed indices.
uint8_t IndexAt(const uint8_t* row, int32_t x, int32_t bits) {
  // Pixels pack from the high bits: at 1 bit x = 10 is byte 1, bit 5; at 4 bits even x is the high
  // nibble.
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default: return row[x];
  }
}

// Replaces each index with its 3 palette bytes, in the file's blue-green-red order.
void MapRow(uint8_t* out, const uint8_t* indices, int32_t width, int32_t bits, const TPalette& palette) {
  for (int32_t x = 0; x < width; ++x) std::memcpy(out + x * 3, &palette[IndexAt(indices, x, bits)], 3);
}

// The file row that bitmap row i comes from.
int32_t FileRow(const TBmpInfo& info, int32_t rows, int32_t i) { return info.Height > 0 ? rows - 1 - i : i; }

// Whether every padded row but the last, and the last row's own bytes, lie within the file's
// `available` bytes. The sizes come from the file: a 2^31-wide row of 32 bits times 2^31 rows
// passes 64 bits, so the row count is compared by division, never multiplied out.
bool PlainRowsFit(const TBmpInfo& info, int32_t rows, int64_t lastRowBytes, int64_t available) {
  // The room left after the pixel offset and the last row's own bytes must hold rows - 1 full
  // strides; with stride 12, 3 rows, offset 54, last row 10: available 100 leaves 36, 36 / 12 = 3
  // >= 2, fits; available 80 leaves 16, 1 < 2, refused.
  const int64_t stride = win::DibStride(info.Width, info.BitCount);
  const int64_t room = available - int64_t(info.PixelOffset) - lastRowBytes;
  if (stride <= 0 || room < 0) return false;
  return int64_t(rows) - 1 <= room / stride;
}

bool ReadPlainRows(TStream* stream, int64_t start, int64_t end, const TBmpInfo& info, const TPalette& palette,
                   TDirectBitmap* bitmap) {
  const int32_t rows = bitmap->Height;
  const int64_t stride = win::DibStride(info.Width, info.BitCount);
  // The pixel bytes of a row without padding: width 10 at 4 bits is (40 + 7) / 8 = 5 bytes.
  const int64_t rowBytes = (int64_t(info.Width) * info.BitCount + 7) / 8;
  // The last row may lack its padding; every other row must be in the file.
  if (!PlainRowsFit(info, rows, rowBytes, end - start)) return false;
  // The index buffer is needed only for palette depths; deeper rows go straight into the bitmap.
  std::vector<uint8_t> indices(info.BitCount <= 8 ? static_cast<size_t>(rowBytes) : 0);
  for (int32_t i = 0; i < rows; ++i) {
    // Rows are stride apart from the pixel offset, counted from the start of the file, not the
    // stream.
    const int64_t at = start + info.PixelOffset + FileRow(info, rows, i) * stride;
    if (info.BitCount > 8) {
      if (!ReadAt(stream, at, bitmap->Row(i), static_cast<int32_t>(rowBytes))) return false;
    } else {
      if (!ReadAt(stream, at, indices.data(), static_cast<int32_t>(rowBytes))) return false;
      MapRow(bitmap->Row(i), indices.data(), info.Width, info.BitCount, palette);
    }
  }
  return true;
}

// Run-length data is unpacked into a DIB of palette indices of the file's own layout, then
// mapped row by row.
bool ReadRleRows(TStream* stream, int64_t start, int64_t end, const TBmpInfo& info, const TPalette& palette,
                 TDirectBitmap* bitmap) {
  // All bytes from the pixel offset to the end of the stream are handed to the decoder, which must
  // fit in int32 for ReadAt.
  const int64_t from = start + info.PixelOffset;
  if (from >= end) return false;
  const int64_t length = end - from;
  if (length > INT32_MAX) return false;
  std::vector<uint8_t> data(static_cast<size_t>(length));
  if (!ReadAt(stream, from, data.data(), static_cast<int32_t>(length))) return false;
  auto dib = MakeRef<TFastDIB>();
  dib->UseSection = false;
  // The index DIB keeps the file's own signed height and bit count, so its scanlines follow the
  // file's order.
  dib->SetSize(info.Width, info.Height, info.BitCount);
  const bool decoded = info.BitCount == 8 ? dib->DecodeRLE8(data.data(), length) : dib->DecodeRLE4(data.data(), length);
  if (!decoded) return false;
  // Scanlines are in file order: the first is the first row of the data.
  const int32_t rows = bitmap->Height;
  // Each bitmap row maps the file row FileRow gives, as ReadPlainRows does.
  for (int32_t i = 0; i < rows; ++i)
    MapRow(bitmap->Row(i), dib->Scanlines[static_cast<size_t>(FileRow(info, rows, i))], info.Width, info.BitCount,
           palette);
  return true;
}

TRef<TDirectBitmap> ReadBmpPixels(TStream* stream, int64_t start) {
  const int64_t end = stream->GetSize();
  TBmpInfo info;
  // A stream that answers a negative size is declined before any header is read.
  if (end < 0 || !ReadBmpHeaders(stream, start, end, info)) return nullptr;
  TCommonPixelFormat* format = BmpFormat(stream, start, info);
  if (!format) return nullptr;
  TPalette palette{};
  if (info.BitCount <= 8 && !ReadPalette(stream, start, info, palette)) return nullptr;
  // The bitmap always has the height's magnitude; the sign only affects FileRow.
  const int32_t rows = info.Height < 0 ? -info.Height : info.Height;
  const bool rle = info.Compression == 1 || info.Compression == 2;
  // Plain rows must all be in the file before the bitmap is made; run-length data is bounded
  // by the bitmap byte limit, checked by the bitmap and the index DIB before they allocate.
  if (!rle && !PlainRowsFit(info, rows, 0, end - start)) return nullptr;
  auto bitmap = MakeRef<TDirectBitmap>(info.Width, rows, format);
  const bool read = rle ? ReadRleRows(stream, start, end, info, palette, bitmap.get())
                        : ReadPlainRows(stream, start, end, info, palette, bitmap.get());
  return read ? bitmap : nullptr;
}

}  // namespace

// On success the position stays where the last row read left it; only a failure puts it back at
// start.
TRef<TDirectBitmap> ReadBMP(TStream* stream) {
  const int64_t start = stream->GetPosition();
  TRef<TDirectBitmap> bitmap;
  try {
    bitmap = ReadBmpPixels(stream, start);
  } catch (const std::exception&) {
    bitmap = nullptr;  // a size past the bitmap byte limit, a stream that failed
  }
  if (!bitmap) stream->SetPosition(start);
  return bitmap;
}

namespace {

// True only when byte 3 (alpha in A8R8G8B8) of every pixel is 0.
bool AllAlphaZero(TDirectBitmap* bitmap) {
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    const uint8_t* row = bitmap->Row(y);
    for (int32_t x = 0; x < bitmap->Width; ++x)
      if (row[x * 4 + 3] != 0) return false;
  }
  return true;
}

void MakeOpaque(TDirectBitmap* bitmap) {
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    uint8_t* row = bitmap->Row(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) row[x * 4 + 3] = 255;
  }
}

}  // namespace

TRef<TBitmapStore> LoadBmpStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                TPostLoadHookFactory hookFactory, void* hookData) {
  const int64_t start = stream->GetPosition();
  TRef<TDirectBitmap> bitmap = ReadBMP(stream);
  if (!bitmap) {
    stream->SetPosition(start);
    return nullptr;
  }
  // A 32-bit BMP whose alpha bytes are all zero is treated as having no alpha and made opaque; any
  // nonzero alpha keeps the channel as read.
  if (bitmap->PixelFormat == PixelFormatA8R8G8B8() && AllAlphaZero(bitmap.get())) MakeOpaque(bitmap.get());
  // The bitmap's reference is detached into the wrapper, which the store then holds.
  auto* wrapper = new TSysDirectWrapper(bitmap.detach(), true);
  wrapper->AfterConstruction();
  auto store = MakeRef<TWrapperBitmapStore>(fileName, hookFactory, hookData, true, wrapper);
  // The stream is freed only on success; on failure the caller keeps it, back at start.
  if (ownsStream) stream->Free();
  return store;
}

// ---- converted images ----------------------------------------------------------------------------

namespace {

constexpr char kGfxSignature[4] = {'O', 'X', 'G', 'F'};

// Strict UTF-8 (RFC 3629), except that encoded surrogates, which the system's own encoder
// writes for characters outside the basic plane, are accepted.
bool IsValidUtf8(const std::string& bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const uint8_t lead = p[i];
    size_t more;
    uint32_t value, least;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3, value = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // The continuation bytes must all be present: n - i - 1 bytes follow the lead.
    if (n - i - 1 < more) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      value = (value << 6) | (p[i + k] & 0x3F);
    }
    // least refuses overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (value < least || value > 0x10FFFF) return false;
    i += more + 1;
  }
  return true;
}

// A header string; false when it cannot be read. Bytes running past the end read as empty
// (and the stream goes to its end).
bool ReadGfxString(TStream* stream, std::u16string& text) {
  text.clear();
  if (stream->Remaining() < 2) return false;
  const uint16_t length = stream->ReadWord();
  // A length past the stream's end reads as an empty string and moves to the end, so a following
  // string read finds fewer than 2 bytes and fails.
  if (length > stream->Remaining()) {
    stream->SetPosition(stream->GetSize());
    return true;
  }
  std::string bytes(length, '\0');
  if (length > 0 && stream->ReadBuf(bytes.data(), length) != length) return false;
  if (!IsValidUtf8(bytes)) return false;
  text = Utf8ToWide(bytes);
  return true;
}

bool ParseInt(const std::u16string& text, int32_t& value) {
  // An empty field (one absent, from FieldValue) fails without calling the parser.
  return !text.empty() && TryParseInt32(text.data(), text.size(), value);
}

// A memory stream that refuses to grow past a limit, so that inflating a lying deflate stream
// stops (the inflater raises when its destination takes less than it is given).
class TBoundedMemoryStream : public TMemoryStream {
 public:
  explicit TBoundedMemoryStream(int64_t limit) : limit_(limit) {}
  // Writes at most the room left up to the limit, clamped at 0, so it answers fewer bytes than
  // asked once the limit is reached.
  int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset = 0) override {
    const int64_t room = std::max<int64_t>(0, limit_ - GetPosition());
    return TMemoryStream::Write(buffer, static_cast<int32_t>(std::min<int64_t>(count, room)), offset);
  }

 private:
  int64_t limit_;
};

}  // namespace

TGfxImage::TGfxImage() : fields_(new THashList(kGfxFieldBuckets)) {}

void TGfxImage::Dispose() {
  if (fields_) fields_->Clear(true);
  FreeAndNil(fields_);
  FreeAndNil(bitmap_);
  FreeAndNil(data_);
  TRefObject::Dispose();
}

// Answers the first value stored under the name; later duplicates stay in the list unused here.
std::u16string TGfxImage::FieldValue(const std::u16string& field) {
  TKeyItem* item = nullptr;
  if (!fields_->TryFind(field, item) || item->Count() == 0) return {};
  return item->ItemAs<TFieldValue>(0)->Value;
}

bool TGfxImage::ReadFields(TStream* stream) {
  char signature[4];
  if (stream->ReadBuf(signature, 4) != 4 || std::memcmp(signature, kGfxSignature, 4) != 0) return false;
  if (stream->Remaining() < 2) return false;
  // A 16-bit little-endian count of name/value pairs follows the signature; duplicate names
  // collect under one key.
  const uint16_t count = stream->ReadWord();
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string name, value;
    if (!ReadGfxString(stream, name) || !ReadGfxString(stream, value)) return false;
    fields_->FindOrAdd(name)->Add(MakeRef<TFieldValue>(value).detach());
  }
  // File, Width, Height and OriginalSize must all be present, and the three sizes must parse as
  // integers.
  if (!fields_->Exists(u"File")) return false;
  FileName = FieldValue(u"File");
  if (!ParseInt(FieldValue(u"Width"), Width) || !ParseInt(FieldValue(u"Height"), Height) ||
      !ParseInt(FieldValue(u"OriginalSize"), OriginalSize))
    return false;
  // The size must make a bitmap: the green picture of a failed decode has it too.
  if (Width < 1 || Height < 1) return false;
  // Raises for a size past the bitmap byte limit; ReadHeader catches it and declines.
  CheckBitmapBytes(int64_t(Width) * 4, Height);
  return true;
}

bool TGfxImage::ReadHeader(TStream* stream, const std::u16string& name, bool headerOnly) {
  const int64_t start = stream->GetPosition();
  try {
    fields_->Clear(true);
    if (!ReadFields(stream)) {
      stream->SetPosition(start);
      return false;
    }
    if (!headerOnly) {
      // Every byte after the fields is copied into memory, so the image no longer needs the source
      // stream.
      const int64_t remaining = stream->Remaining();
      TRef<TMemoryStream> copy = MakeRef<TMemoryStream>();
      if (remaining < 0 || copy->CopyFrom(stream, remaining) != remaining) {
        stream->SetPosition(start);
        return false;
      }
      copy->SetPosition(0);
      TRef<TStream> data = copy;
      // When the source is a partial stream, the copy is wrapped in one carrying the same chunk
      // size and read callback, so its reads call that callback as the source's did.
      if (auto* window = dynamic_cast<TPartialStream*>(stream)) {
        auto carried = MakeRef<TPartialStream>(copy.detach(), 0, remaining, true);
        carried->SetReadCallback(window->ChunkSize, window->OnRead);
        data = carried;
      }
      FreeAndNil(data_);
      data_ = data.detach();
    }
  } catch (const std::exception&) {
    // Short reads, a copy too large for memory, a size past the bitmap limit.
    stream->SetPosition(start);
    return false;
  }
  // PixelFormat and Name are set only once the header and data were taken.
  PixelFormat = PixelFormatA8R8G8B8();
  Name = name;
  return true;
}

TRef<TDirectBitmap> TGfxImage::GreenPicture() const {
  auto green = MakeRef<TDirectBitmap>(Width, Height, PixelFormatA8R8G8B8());
  green->FillRect(TRect{0, 0, Width, Height}, 0xFF00FF00);
  return green;
}

TRef<TDirectBitmap> TGfxImage::Decode() {
  // data_ is taken and cleared first, so a picture is decoded at most once; GetBitmap keeps the
  // result.
  TRef<TStream> compressed(std::exchange(data_, nullptr));
  if (!compressed) return nullptr;
  try {
    compressed->SetPosition(0);
    // Inflation stops at the header's 4 bytes per pixel plus kGfxBmpOverhead: 10 x 10 allows 400
    // bytes plus the overhead.
    auto inflated = MakeRef<TBoundedMemoryStream>(int64_t(Width) * Height * 4 + kGfxBmpOverhead);
    auto inflator = MakeRef<TInflator>();
    inflator->Inflate(compressed.get(), inflated.get());
    const int64_t size = inflated->GetSize();
    inflated->SetPosition(0);
    auto window = MakeRef<TPartialStream>(inflated.detach(), 0, size, true);
    if (auto* source = dynamic_cast<TPartialStream*>(compressed.get()))
      window->SetReadCallback(source->ChunkSize, source->OnRead);
    TRef<TDirectBitmap> bitmap = ReadBMP(window.get());
    // Only the size is checked against the header; a mismatch, like any failure, gives the green
    // picture of the header's size.
    if (bitmap && bitmap->Width == Width && bitmap->Height == Height) return bitmap;
  } catch (const std::exception&) {
    // Bad deflate data, or an inflated BMP larger than the header's picture.
  }
  return GreenPicture();
}

TDirectBitmap* TGfxImage::GetBitmap() {
  // After Decode clears data_, a null result is never retried.
  if (!bitmap_ && data_) bitmap_ = Decode().detach();
  return bitmap_;
}

TGfxBitmapStore::TGfxBitmapStore(const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData,
                                 TGfxImage* image)
    : TSysBitmapStore(name, hookFactory, hookData, image ? image->PixelFormat : nullptr,
                      TSize{image ? image->Width : 0, image ? image->Height : 0}),
      image_(image) {
  // The base is built before the check, a null image giving no format and a 0 x 0 size.
  KAV_ASSERT(image, "TGfxBitmapStore.Create - Image not Assigned");
}

void TGfxBitmapStore::Dispose() {
  TSysBitmapStore::Dispose();  // the levels first: level 0 borrows the image's bitmap
  FreeAndNil(image_);
}

// Only level 0 comes from the source, borrowed from the image, which keeps ownership of its
// bitmap.
void TGfxBitmapStore::GetLevelFromSource(int32_t index, TLevelRecord& level) {
  if (index != 0) return;
  level.Bitmap = image_->GetBitmap();
  level.Owned = false;
  level.Level = 0;
}

TRef<TBitmapStore> LoadGfxImageStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                     TPostLoadHookFactory hookFactory, void* hookData) {
  const int64_t start = stream->GetPosition();
  char signature[4];
  // The signature is peeked and the stream rewound, so ReadHeader reads from start and a declined
  // file leaves the stream where it was.
  const bool ours = stream->ReadBuf(signature, 4) == 4 && std::memcmp(signature, kGfxSignature, 4) == 0;
  stream->SetPosition(start);
  if (!ours) return nullptr;
  auto image = MakeRef<TGfxImage>();
  if (!image->ReadHeader(stream, fileName, false)) return nullptr;
  auto store = MakeRef<TGfxBitmapStore>(fileName, hookFactory, hookData, image.detach());
  if (ownsStream) stream->Free();
  return store;
}

// ---- writing -------------------------------------------------------------------------------------

namespace {

// Writes the low 16 bits of value, low byte first, as ReadWord reads them.
void AppendWord(std::string& out, size_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void AppendGfxString(std::string& out, const std::string& text) {
  KAV_ASSERT(text.size() <= 0xFFFF, "EncodeGfxImage - String too Long");
  AppendWord(out, text.size());
  out += text;
}

// windowBits -15 makes raw deflate, no zlib header or checksum; the output buffer is sized by
// deflateBound so one Z_FINISH call finishes, then trimmed to total_out.
std::string DeflateRawBytes(std::string_view bytes) {
  z_stream z{};
  KAV_ASSERT(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK,
             "EncodeGfxImage - Deflate not Started");
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  KAV_ASSERT(result == Z_STREAM_END, "EncodeGfxImage - Deflate Failed");
  return out;
}

}  // namespace

// The layout ReadFields and Decode read: signature, field count, name/value pairs, then the
// deflated BMP bytes.
std::string EncodeGfxImage(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view bmpFile) {
  std::string out(kGfxSignature, 4);
  AppendWord(out, fields.size());
  for (const auto& [name, value] : fields) {
    AppendGfxString(out, name);
    AppendGfxString(out, value);
  }
  return out + DeflateRawBytes(bmpFile);
}

// The bitmap is copied through a view onto a 32-bit DIB, and the DIB is saved as a whole BMP file.
std::string EncodeBmp32(TBitmap* bitmap) {
  auto dib = MakeRef<TFastDIB>();
  dib->UseSection = false;
  dib->SetSize(bitmap->Width, bitmap->Height, 32);
  TRef<TDibBitmap> view = DibBitmapFromFastDIB(dib.get(), false);
  view->CopyFrom(bitmap);
  auto out = MakeRef<TStringStream>();
  dib->SaveToStream(out.get());
  return out->DataString();
}

// Writes exactly the four fields ReadFields requires, with the bitmap's own size so Decode's size
// check can pass.
std::string BitmapToGfxImage(TBitmap* bitmap, const std::u16string& fileName, int32_t originalSize) {
  return EncodeGfxImage({{"File", WideToUtf8(fileName)},
                         {"Width", std::to_string(bitmap->Width)},
                         {"Height", std::to_string(bitmap->Height)},
                         {"OriginalSize", std::to_string(originalSize)}},
                        EncodeBmp32(bitmap));
}

// ---- registration --------------------------------------------------------------------------------

namespace {
// Counts InitGfxImage calls not yet matched by DoneGfxImage.
int gGfxInit = 0;
}  // namespace

void InitGfxImage() {
  if (gGfxInit++ != 0) return;
  // Files under these names are declined unless they begin with the converted-image signature.
  RegisterImageLoader(&LoadGfxImageStore, {u".oxgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"});
}

void DoneGfxImage() {
  // A Done with no Init left does nothing; only the call that brings the count to 0 unregisters.
  if (gGfxInit <= 0 || --gGfxInit != 0) return;
  UnregisterImageLoader(&LoadGfxImageStore);
}

namespace {
int32_t gBmpInit = 0;
}  // namespace

void InitBitmapLoader() {
  // Only the first of nested calls registers the loader.
  if (gBmpInit++ != 0) return;
  RegisterImageLoader(&LoadBmpStore, {u".bmp", u".dib"});
}

void DoneBitmapLoader() {
  if (gBmpInit <= 0 || --gBmpInit != 0) return;
  UnregisterImageLoader(&LoadBmpStore);
}
