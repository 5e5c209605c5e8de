/*
 * Holds a GDI DIB's header, its palette or bit-field masks, its pixel memory and one pointer per
 * row, and wraps the result as a top-down system bitmap. SetSize, SetSizeMasked, SetBitmapInfo and
 * Assign all go through Setup. Setup works out the masks, stride and row padding, keeps the
 * current memory when the layout is unchanged, and otherwise releases it and takes either a DIB
 * section with its own DC or a plain block. Saving writes header bytes built from Info and then
 * the pixels in pieces. InitFastDIB (counted) puts DibFactory in front of the factory that was in
 * force, and every request DibFactory declines passes on to that factory; DoneFastDIB puts it
 * back.
 */
#include "RoViz/Win32/FastDIB.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxStream.h"
#include "platform/kernel/files.h"
#include "platform/kernel/largeblocks.h"
#include "platform/kernel/modules.h"

const TBitmapClass TDibBitmap::Class{"TDibBitmap", &TSysBitmap::Class};

void* gTransparentBlt = nullptr;
void* gAlphaBlend = nullptr;

// The masks are stored as the raw bytes of the first palette entries, so four bytes of an RGBQUAD
// are copied into one 32-bit value rather than read through a cast pointer.
uint32_t TDibInfo::Mask(int index) const {
  uint32_t mask;
  std::memcpy(&mask, &Colors[index], 4);
  return mask;
}

void TDibInfo::SetMask(int index, uint32_t mask) { std::memcpy(static_cast<void*>(&Colors[index]), &mask, 4); }

namespace {

// Counts the span from the lowest to the highest set bit, which is the width of a contiguous mask.
// For 0x07E0, bits 5 to 10 are set, so the result is 10 - 5 + 1 = 6. Zero is answered first
// because each loop needs a set bit to stop on.
int32_t MaskBits(uint32_t mask) {
  if (mask == 0) return 0;
  int32_t low = 0, high = 31;
  while (!(mask & (1u << low))) ++low;
  while (!(mask & (1u << high))) --high;
  return high - low + 1;
}

// Returns the n low bits set, so 5 gives 0x1F. A count of 32 or more is handled apart because
// shifting a 32-bit value by 32 is undefined.
uint32_t LowBits(int32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

}  // namespace

TFastDIB::TFastDIB() = default;

// The GDI objects or the pixel block are given back before the base class finishes disposal.
void TFastDIB::Dispose() {
  Release();
  TRefObject::Dispose();
}

// With a DIB section, deleting the bitmap frees its pixels, so the block is given back only when
// there is no Handle, which means it came from TakeBlock. The DC goes first so the bitmap is no
// longer selected into any DC when it is deleted.
void TFastDIB::Release() {
  if (DC) {
    win::DeleteDC(DC);
    DC = nullptr;
  }
  if (Handle) {
    win::DeleteObject(Handle);
    Handle = nullptr;
  } else if (Bits) {
    win::GiveBlock(Bits);
  }
  Bits = nullptr;
  Scanlines.clear();
}

void TFastDIB::SetSize(int32_t width, int32_t height, int32_t bits) {
  if (bits == 0) {
    // The layer's screen is 32 bits deep: 8-8-8 bit fields.
    Setup(width, height, win::GetDeviceCaps(nullptr, win::BITSPIXEL), 8, 8, 8, true);
    return;
  }
  // Unmasked, so Setup gives 16 and 32 bits their default channel widths.
  Setup(width, height, bits, 0, 0, 0, false);
}

void TFastDIB::SetSizeMasked(int32_t width, int32_t height, int32_t bits, int32_t r, int32_t g, int32_t b) {
  Setup(width, height, bits, r, g, b, true);
}

// The pixels are always stored unpacked, so RLE compression is never kept. An RLE header becomes
// BI_BITFIELDS when any mask word is set, and BI_RGB otherwise. Masks reach Setup only as bit
// counts, and Setup rebuilds the mask words from those counts, packed upward from bit 0.
void TFastDIB::SetBitmapInfo(const TDibInfo& info) {
  const win::BITMAPINFOHEADER& h = info.Header;
  uint32_t compression = h.biCompression;
  const bool anyMask = info.Mask(0) || info.Mask(1) || info.Mask(2);
  if (compression == win::BI_RLE8 || compression == win::BI_RLE4) compression = anyMask ? win::BI_BITFIELDS : win::BI_RGB;
  // The whole 256-entry table is copied whatever biClrUsed says. This happens before Setup, so a
  // new section is created with this palette.
  if (h.biBitCount <= 8) std::copy(std::begin(info.Colors), std::end(info.Colors), Info.Colors);
  Info.Header.biClrUsed = h.biClrUsed;
  Info.Header.biClrImportant = h.biClrImportant;
  if ((h.biBitCount == 16 || h.biBitCount == 32) && compression == win::BI_BITFIELDS)
    Setup(h.biWidth, h.biHeight, h.biBitCount, MaskBits(info.Mask(0)), MaskBits(info.Mask(1)), MaskBits(info.Mask(2)),
          true);
  else
    Setup(h.biWidth, h.biHeight, h.biBitCount, 0, 0, 0, false);
}

void TFastDIB::Setup(int32_t width, int32_t height, int32_t bits, int32_t r, int32_t g, int32_t b, bool masked) {
  if (!masked) {
    if (bits == 16) r = g = b = 5;
    if (bits == 32) r = g = b = 8;
  }
  const uint32_t compression = masked ? win::BI_BITFIELDS : win::BI_RGB;
  // Masks are packed from bit 0 upward in the order blue, green, red. For r=5, g=6, b=5: blue =
  // 0x001F, green = LowBits(11) & ~blue = 0x07E0, red = LowBits(16) & ~(blue|green) = 0xF800.
  if (bits == 16 || bits == 32) {
    const uint32_t blue = LowBits(b);
    const uint32_t green = LowBits(g + b) & ~blue;
    const uint32_t red = LowBits(r + g + b) & ~(blue | green);
    Info.SetMask(0, red);
    Info.SetMask(1, green);
    Info.SetMask(2, blue);
  }
  // The current memory is kept when every layout value matches and pixels exist, or when there is
  // nothing to allocate. The masks above have already been rewritten, with the same values.
  if (width == Width && height == Height && bits == Bpp && r == RBits && g == GBits && b == BBits &&
      compression == Compression && (Bits || Size == 0))
    return;

  const int32_t absHeight = height < 0 ? -height : height;
  // A 32-bit row is width x 4 bytes, which is already a multiple of 4. A negative width counts as
  // 0.
  const int64_t stride = bits == 32 ? static_cast<int64_t>(std::max(width, 0)) * 4 : win::DibStride(width, bits);
  // The size is checked before Release, so a size that fails the check leaves the current bitmap
  // untouched.
  const int64_t size = CheckBitmapBytes(stride, absHeight);
  Release();
  Width = width;
  Height = height;
  AbsHeight = absHeight;
  Bpp = bits;
  Compression = compression;
  RBits = r, GBits = g, BBits = b;
  // Each shift is how far a channel of that width sits below 8 bits: 5 bits gives 3, 6 bits gives
  // 2, and a zero width gives 0.
  RShift = r ? 8 - r : 0, GShift = g ? 8 - g : 0, BShift = b ? 8 - b : 0;
  BytesPerLine = static_cast<int32_t>(stride);
  // Gap is the stride minus the bytes the pixels use, rounded up. For example, width 3 at 24 bits
  // uses 9 bytes, so a 12-byte stride leaves a Gap of 3.
  Gap = static_cast<int32_t>(stride - (static_cast<int64_t>(std::max(width, 0)) * bits + 7) / 8);
  Size = size;
  // 40 is the size of a BITMAPINFOHEADER.
  Info.Header.biSize = 40;
  Info.Header.biWidth = width;
  Info.Header.biHeight = height;
  Info.Header.biPlanes = 1;
  Info.Header.biBitCount = static_cast<win::WORD>(bits);
  Info.Header.biCompression = compression;
  Info.Header.biSizeImage = static_cast<win::DWORD>(size);

  // With a size of 0 nothing is allocated: Bits stays null and Scanlines stays empty, which the
  // early-return test above accepts.
  if (size > 0) {
    if (UseSection) {
      void* pixels = nullptr;
      // The palette or masks follow the header inside Info, so Info can be passed as a BITMAPINFO.
      Handle = win::CreateDIBSection(nullptr, reinterpret_cast<const win::BITMAPINFO*>(&Info), win::DIB_RGB_COLORS,
                                     &pixels, nullptr, 0);
      if (!Handle) throw EOutOfMemory("Out of memory");
      // The bitmap is kept selected into its own DC so that Draw can BitBlt from it.
      DC = win::CreateCompatibleDC(nullptr);
      win::SelectObject(DC, Handle);
      Bits = static_cast<uint8_t*>(pixels);
    } else {
      Bits = static_cast<uint8_t*>(win::TakeBlock(static_cast<size_t>(size)));
      if (!Bits) throw EOutOfMemory("Out of memory");
    }
    Scanlines.resize(static_cast<size_t>(absHeight));
    // Rows are stored in memory order, at y x stride bytes from Bits.
    for (int32_t y = 0; y < absHeight; ++y) Scanlines[static_cast<size_t>(y)] = Bits + y * stride;
  }
  // Called after every real reallocation, including one of size 0, but not on the early return.
  if (OnAfterAlloc) OnAfterAlloc();
}

// The palette is copied before Setup so that a section created there has it. After Setup both
// objects have the same layout, so the pixels can be copied as one block of Size bytes.
void TFastDIB::Assign(TFastDIB* other, bool copyBits) {
  if (!other || other == this) return;
  std::copy(std::begin(other->Info.Colors), std::end(other->Info.Colors), Info.Colors);
  Info.Header.biClrUsed = other->Info.Header.biClrUsed;
  Info.Header.biClrImportant = other->Info.Header.biClrImportant;
  Setup(other->Width, other->Height, other->Bpp, other->RBits, other->GBits, other->BBits,
        other->Compression == win::BI_BITFIELDS);
  if (copyBits && Bits && other->Bits) std::memcpy(Bits, other->Bits, static_cast<size_t>(Size));
}

// A section is blitted from its DC. Plain memory is drawn 1:1 through StretchDIBits with Info.
void TFastDIB::Draw(win::HDC dc, int32_t x, int32_t y) {
  if (DC)
    win::BitBlt(dc, x, y, Width, AbsHeight, DC, 0, 0, win::SRCCOPY);
  else if (Bits)
    win::StretchDIBits(dc, x, y, Width, AbsHeight, 0, 0, Width, AbsHeight, Bits,
                       reinterpret_cast<const win::BITMAPINFO*>(&Info), win::DIB_RGB_COLORS, win::SRCCOPY);
}

// A non-zero biClrUsed takes priority, capped at 256 entries of 4 bytes each. Otherwise bit fields
// take 12 bytes for the three masks, 8 bits takes 1024, 4 bits takes 64, and plain 16, 24 and 32
// bits take nothing.
int32_t TFastDIB::PaletteBytes() const {
  if (Info.Header.biClrUsed > 0) return static_cast<int32_t>(std::min<uint32_t>(Info.Header.biClrUsed, 256) * 4);
  if (Compression == win::BI_BITFIELDS) return 12;
  if (Bpp <= 8) return (1 << Bpp) * 4;
  return 0;
}

namespace {

// The 14-byte file header and the 40-byte info header make up the first 54 bytes. The palette
// bytes are copied straight from Colors, which is why the masks are kept there.
std::vector<uint8_t> BmpHead(const TFastDIB& dib) {
  const int32_t palette = dib.PaletteBytes();
  win::BITMAPFILEHEADER file;
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = static_cast<win::DWORD>(54 + palette);
  file.bfSize = static_cast<win::DWORD>(dib.Size + 54 + palette);
  std::vector<uint8_t> head(static_cast<size_t>(54 + palette));
  std::memcpy(head.data(), &file, 14);
  std::memcpy(head.data() + 14, &dib.Info.Header, 40);
  std::memcpy(head.data() + 54, dib.Info.Colors, static_cast<size_t>(palette));
  return head;
}

}  // namespace

// Pixels are written in pieces of at most 1 MiB so that each count fits the int32_t that WriteBuf
// takes. A short write throws.
void TFastDIB::SaveToStream(TStream* stream) {
  std::vector<uint8_t> head = BmpHead(*this);
  if (stream->WriteBuf(head.data(), static_cast<int32_t>(head.size())) != static_cast<int32_t>(head.size()))
    throw EStreamWriteError("Stream write error");
  for (int64_t done = 0; done < Size;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(Size - done, 1 << 20));
    if (stream->WriteBuf(Bits + done, n) != n) throw EStreamWriteError("Stream write error");
    done += n;
  }
}

// Follows the same order as SaveToStream, but returns false instead of throwing.
bool TFastDIB::SaveToFile(win::HANDLE file) {
  std::vector<uint8_t> head = BmpHead(*this);
  win::DWORD written = 0;
  if (!win::WriteFile(file, head.data(), static_cast<win::DWORD>(head.size()), &written, nullptr) ||
      written != head.size())
    return false;
  for (int64_t done = 0; done < Size;) {
    const auto n = static_cast<win::DWORD>(std::min<int64_t>(Size - done, 1 << 20));
    if (!win::WriteFile(file, Bits + done, n, &written, nullptr) || written != n) return false;
    done += n;
  }
  return true;
}

// Byte 3 of each 4-byte pixel is its alpha. The first pass returns at the first non-zero alpha, so
// only an image whose alphas are all zero is made opaque. Row padding past Width is not touched.
void TFastDIB::FixZeroAlpha() {
  KAV_ASSERT(Bpp == 32, "TFastDIB.FixZeroAlpha - 32 Bits Only");
  for (uint8_t* row : Scanlines)
    for (int32_t x = 0; x < Width; ++x)
      if (row[x * 4 + 3] != 0) return;
  for (uint8_t* row : Scanlines)
    for (int32_t x = 0; x < Width; ++x) row[x * 4 + 3] = 255;
}

bool TFastDIB::DecodeRLE8(const uint8_t* data, int64_t length) { return Bpp == 8 && DecodeRLE(data, length, false); }

bool TFastDIB::DecodeRLE4(const uint8_t* data, int64_t length) { return Bpp == 4 && DecodeRLE(data, length, true); }

bool TFastDIB::DecodeRLE(const uint8_t* data, int64_t length, bool four) {
  // The rows are one buffer of pixel slots (a row's padding included): a pixel's slot is
  // y x slots + x, with x allowed past the row, so runs and copies go on into the next row.
  const int64_t slots = four ? int64_t(BytesPerLine) * 2 : BytesPerLine;
  const int64_t total = slots * AbsHeight;
  // In 4-bit data an even slot is the byte's high nibble and an odd slot its low nibble; the other
  // nibble is kept.
  auto put = [&](int64_t at, uint8_t v) {
    uint8_t* row = Scanlines[static_cast<size_t>(at / slots)];
    const int64_t x = at % slots;
    if (!four)
      row[x] = v;
    else if (x % 2 == 0)
      row[x / 2] = static_cast<uint8_t>((row[x / 2] & 0x0F) | (v << 4));
    else
      row[x / 2] = static_cast<uint8_t>((row[x / 2] & 0xF0) | (v & 0x0F));
  };
  int64_t p = 0;
  int64_t x = 0, y = 0;
  while (y < AbsHeight) {
    if (length - p < 2) return false;
    const int32_t n = data[p];
    const uint8_t v = data[p + 1];
    p += 2;
    // The position comes from x and y, so an x beyond the row lands in the next row.
    const int64_t at = y * slots + x;
    if (n > 0) {
      // A run that would end past the last slot stops the decode, and nothing of the run is
      // written.
      if (at + n > total) return false;
      // A 4-bit run alternates the two nibbles of v, so n=3 with v=0x12 writes 1, 2, 1.
      for (int32_t i = 0; i < n; ++i) put(at + i, four ? (i % 2 == 0 ? v >> 4 : v & 0x0F) : v);
      x += n;
      continue;
    }
    switch (v) {
      // End of line.
      case 0:
        x = 0;
        ++y;
        break;
      // End of bitmap.
      case 1:
        return true;
      case 2:
        // A move past the last row ends the picture.
        if (length - p < 2) return false;
        x += data[p];
        y += data[p + 1];
        p += 2;
        break;
      // Absolute mode copies count literal pixels, two per byte in 4-bit data. The literal bytes
      // are padded to an even length, so 3 pixels in 8-bit data read 3 bytes and skip 4. The skip
      // is capped at what remains so p never passes length.
      default: {
        const int32_t count = v;
        const int64_t bytes = four ? (count + 1) / 2 : count;
        if (length - p < bytes || at + count > total) return false;
        for (int32_t i = 0; i < count; ++i) {
          const uint8_t byte = data[p + (four ? i / 2 : i)];
          put(at + i, four ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte);
        }
        x += count;
        p += std::min<int64_t>((bytes + 1) & ~int64_t(1), length - p);
        break;
      }
    }
  }
  // The rows ran out through end-of-line or a move, with no end-of-bitmap escape seen.
  return true;
}

// ---- TDibBitmap --------------------------------------------------------------------------------

namespace {

// For a bottom-up DIB the rows are reversed, so row 0 is the top row. A null DIB or format, or a
// bit-count mismatch, asserts here.
std::vector<uint8_t*> DibRows(TFastDIB* dib, TCommonPixelFormat* format) {
  KAV_ASSERT(dib && format, "TDibBitmap.Create - DIB not Assigned");
  KAV_ASSERT(dib->Bpp == format->BitsPerPixel, "Pixel Formats Not Compatible");
  std::vector<uint8_t*> rows(dib->Scanlines.size());
  const bool bottomUp = dib->Height > 0;
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = dib->Scanlines[bottomUp ? rows.size() - 1 - i : i];
  return rows;
}

}  // namespace

// The size takes the DIB's width, with a negative width treated as 0, and its absolute height.
TDibBitmap::TDibBitmap(TFastDIB* dib, TCommonPixelFormat* format, bool owns)
    : TSysBitmap(TSize{dib ? std::max(dib->Width, 0) : 0, dib ? dib->AbsHeight : 0}, DibRows(dib, format), format),
      dib_(dib),
      owns_(owns) {}

// The DIB is freed only when it is owned. dib_ is cleared so that a second Dispose cannot free it
// again.
void TDibBitmap::Dispose() {
  if (owns_ && dib_) dib_->Free();
  dib_ = nullptr;
  TSysBitmap::Dispose();
}

TCommonPixelFormat* StandardDibFormat(int32_t bits) {
  switch (bits) {
    case 8: return PixelFormatY8();
    case 15: return PixelFormatB5G5R5X1();
    case 16: return PixelFormatB5G6R5();
    case 24: return PixelFormatR8G8B8();
    case 32: return PixelFormatA8R8G8B8();
    default: return nullptr;
  }
}

// For a bit count without a standard format, such as 4, the format is null and DibRows asserts.
TRef<TDibBitmap> DibBitmapFromFastDIB(TFastDIB* dib, bool owns) {
  KAV_ASSERT(dib, "DibBitmapFromFastDIB - DIB not Assigned");
  return MakeRef<TDibBitmap>(dib, StandardDibFormat(dib->Bpp), owns);
}

// 15 bits becomes an unmasked 16-bit DIB, which Setup gives the 5-5-5 layout.
TRef<TDibBitmap> CreateDibBitmap(int32_t width, int32_t height, int32_t bits) {
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  // 16 bits is the 5-6-5 layout of "B5G6R5"; 15 bits a plain 5-5-5 DIB of 16 bits.
  if (bits == 16)
    dib->SetSizeMasked(width, height, 16, 5, 6, 5);
  else
    dib->SetSize(width, height, bits == 15 ? 16 : bits);
  // The bitmap owns the DIB and frees it in Dispose. The local reference is detached so that it is
  // not released at scope end.
  TRef<TDibBitmap> bitmap = MakeRef<TDibBitmap>(dib.get(), StandardDibFormat(bits), true);
  dib.detach();
  return bitmap;
}

// ---- the DIB factory ---------------------------------------------------------------------------

namespace {

// The factory in force before InitFastDIB. Every request DibFactory declines goes to it.
TBitmapFactory gBeforeDib = nullptr;
int gDibInit = 0;
win::HMODULE gMsimg32 = nullptr;

// Answers only for the TDibBitmap class with a format that is the very object StandardDibFormat
// gives for its bit count, compared by pointer. A non-standard format with a supported bit count
// falls through. Any source is copied over the full rectangle.
TRef<TBitmap> DibFactory(int32_t width, int32_t height, TCommonPixelFormat* format, const TProgressCallback& progress,
                         TBitmap* source, const TBitmapClass* cls) {
  if (cls == &TDibBitmap::Class && format) {
    const int32_t bits = format->BitsPerPixel;
    KAV_ASSERT(bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32,
               "TDibBitmap - Unsupported Bits Per Pixel");
    if (StandardDibFormat(bits) == format) {
      TRef<TDibBitmap> bitmap = CreateDibBitmap(width, height, bits);
      bitmap->OnProgress = progress;
      if (source) bitmap->CopyPixels(TRect{0, 0, width, height}, source, TPoint{0, 0});
      return TRef<TBitmap>(std::move(bitmap));
    }
  }
  // Returns null when there is no earlier factory.
  return gBeforeDib ? gBeforeDib(width, height, format, progress, source, cls) : nullptr;
}

}  // namespace

// Only the first of nested calls does the work.
void InitFastDIB() {
  if (gDibInit++ != 0) return;
  InitSysBitmap();
  gBeforeDib = SetBitmapFactory(&DibFactory);
  gMsimg32 = win::LoadLibraryW(u"msimg32.dll");
  // The entries are looked up only when the library loads; otherwise both stay null.
  if (gMsimg32) {
    gTransparentBlt = win::GetProcAddress(gMsimg32, "TransparentBlt");
    gAlphaBlend = win::GetProcAddress(gMsimg32, "AlphaBlend");
  }
}

void DoneFastDIB() {
  // Only the call that balances the first InitFastDIB restores anything, and extra calls at 0 do
  // nothing. The entry pointers are cleared before the library is freed.
  if (gDibInit <= 0 || --gDibInit != 0) return;
  SetBitmapFactory(gBeforeDib);
  gTransparentBlt = gAlphaBlend = nullptr;
  if (gMsimg32) win::FreeLibrary(gMsimg32);
  gMsimg32 = nullptr;
  DoneSysBitmap();
}
