/*
 * Wraps the system clipboard for wide text and device-independent pictures, and builds menu
 * descriptions, including the shared edit context menu. Every clipboard operation is bracketed by
 * Open and Close, which count nested openings so only the outermost pair reaches the system; the
 * emptied flag records whether this opening has already emptied the clipboard. Pictures leave as a
 * CF_DIB block written by SetDIB and come back through GetDIB, which checks the block in
 * DIBFromBlock before GetBitmap turns it into a bitmap. The clipboard and the menu live in module
 * globals set by the Init functions and released by the Done functions.
 */
#include "RoViz/Composite/oxFormServices.h"

#include <algorithm>
#include <cstring>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxCaseFolding.h"
#include "platform/user/clipboard.h"

namespace {
// The installed clipboard; InitClipboard sets it, and DoneClipboard or the object's own Dispose
// clears it.
TClipbrd* gClipboard = nullptr;
TMenuDesc* gEditMenu = nullptr;
}  // namespace

bool TClipboard::Open() {
  // Only the first opening of a nesting calls the system, so an operation that opens inside
  // another one does not fail on a clipboard that is already open.
  if (openCount_ == 0) {
    TOxApplication* application = OxApplication();
    win::HWND window = application ? application->Handle() : nullptr;
    if (!win::OpenClipboard(window)) return false;
    window_ = window;
    // Each fresh opening starts un-emptied, so the first write of that opening empties the
    // clipboard.
    emptied_ = false;
  }
  ++openCount_;
  return true;
}

void TClipboard::Close() {
  // An unmatched Close is ignored, so the count never goes below zero.
  if (openCount_ <= 0) return;
  if (--openCount_ == 0) {
    win::CloseClipboard();
    window_ = nullptr;
  }
}

void TClipboard::Clear() {
  // Inside an outer opening this only adds to the count, and emptied then stays set for the rest
  // of that opening.
  if (!Open()) return;
  win::EmptyClipboard();
  emptied_ = true;
  Close();
}

bool TClipboard::GetText(std::u16string& out) {
  out.clear();
  if (!Open()) return false;
  win::HANDLE block = win::GetClipboardData(win::CF_UNICODETEXT);
  if (block) {
    // The copy stops at the first zero or at the block's end, whichever comes first; a 10-byte
    // block gives at most 5 characters.
    const auto* chars = static_cast<const char16_t*>(win::GlobalLock(block));
    const size_t limit = win::GlobalSize(block) / 2;  // never read past the block
    size_t length = 0;
    while (length < limit && chars[length] != 0) ++length;
    out.assign(chars, length);
    win::GlobalUnlock(block);
  }
  Close();
  // True whenever Unicode text was present, even empty text; out is cleared first, so a failure
  // leaves it empty.
  return block != nullptr;
}

bool TClipboard::SetText(const std::u16string& text) {
  if (!Open()) return false;
  bool ok = false;
  // Two bytes per unit plus one unit for the terminating zero: a 3-character text takes 8 bytes.
  win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_SHARE, (text.size() + 1) * 2);
  if (block) {
    auto* chars = static_cast<char16_t*>(win::GlobalLock(block));
    std::copy(text.begin(), text.end(), chars);
    chars[text.size()] = 0;
    win::GlobalUnlock(block);
    // The clipboard is emptied only once the new block is filled, so a failed allocation leaves
    // the old contents in place.
    win::EmptyClipboard();
    emptied_ = true;
    ok = win::SetClipboardData(win::CF_UNICODETEXT, block) != nullptr;
    // On success the system holds the block; it is freed here only when SetClipboardData refused
    // it.
    if (!ok) win::GlobalFree(block);
  }
  Close();
  return ok;
}

bool TClipboard::ContainsText(const std::u16string& text, int32_t mode) {
  std::u16string held;
  if (!GetText(held)) return false;
  // Mode 0 is a case-sensitive test that the held text begins with text; no text on the clipboard
  // gives false in every mode.
  if (mode == 0) return held.compare(0, text.size(), text) == 0 && held.size() >= text.size();
  return SameText(held.substr(0, text.size()), text);
}

void TClipboard::GetChangeStamp(std::u16string& out) {
  // The system's clipboard sequence number in decimal, widened to UTF-16; comparing two stamps
  // shows whether the contents changed between them.
  const std::string digits = std::to_string(win::GetClipboardSequenceNumber());
  out.assign(digits.begin(), digits.end());
}

void TClipboard::Dispose() {
  while (openCount_ > 0) Close();
  if (gClipboard == this) gClipboard = nullptr;
  TClipbrd::Dispose();
}

// ---- DIB blocks -------------------------------------------------------------------------------

namespace {
// Bytes per DIB row, padded to a multiple of four: 3 pixels at 24 bits is 9 bytes, padded to 12.
int64_t RowBytes(int64_t width, int64_t bits) { return (width * bits + 31) / 32 * 4; }
}  // namespace

bool SetDIB(TClipboard* clipboard, TFastDIB* dib) {
  if (!clipboard || !dib || dib->Width < 1 || dib->AbsHeight < 1 || !dib->Bits) return false;
  const win::BITMAPINFOHEADER& header = dib->Info.Header;
  const bool masks = (dib->Bpp == 16 || dib->Bpp == 32) && dib->Compression == win::BI_BITFIELDS;
  // Colour table: 4 bytes for every index the depth allows, e.g. 1024 bytes for 8 bits; 12 bytes
  // of masks for bit fields; none otherwise.
  const size_t table = dib->Bpp <= 8 ? size_t(4) << dib->Bpp : masks ? 12 : 0;
  // Padded rows times the absolute height, so bottom-up and top-down pictures take the same room.
  const size_t bits = static_cast<size_t>(RowBytes(dib->Width, dib->Bpp) * dib->AbsHeight);
  if (!clipboard->Open()) return false;
  bool ok = false;
  win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_SHARE, 40 + table + bits);
  if (block) {
    auto* out = static_cast<uint8_t*>(win::GlobalLock(block));
    // Starts from the DIB's own header; the height keeps its sign, so the row order is written as
    // stored.
    win::BITMAPINFOHEADER written = header;
    written.biSize = 40;
    written.biWidth = dib->Width;
    written.biHeight = dib->Height;
    written.biBitCount = static_cast<win::WORD>(dib->Bpp);
    written.biCompression = masks ? win::BI_BITFIELDS : win::BI_RGB;
    written.biSizeImage = static_cast<win::DWORD>(bits);
    std::memcpy(out, &written, 40);
    if (masks) {
      for (int i = 0; i < 3; ++i) {
        const uint32_t mask = dib->Info.Mask(i);
        std::memcpy(out + 40 + 4 * i, &mask, 4);
      }
    } else if (table) {
      std::memcpy(out + 40, dib->Info.Colors, table);
    }
    std::memcpy(out + 40 + table, dib->Bits, bits);
    win::GlobalUnlock(block);
    // The clipboard is emptied only if this opening has not emptied it yet, so formats already put
    // on the clipboard in the same opening stay.
    if (!clipboard->Emptied()) clipboard->Clear();
    ok = win::SetClipboardData(win::CF_DIB, block) != nullptr;
    if (!ok) win::GlobalFree(block);
  }
  clipboard->Close();
  return ok;
}

bool TClipbrd::SetBitmap(TBitmap* bitmap, const std::u16string& name) {
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return false;
  // A DIB bitmap goes straight to SetImage; any other is copied into a standard DIB format, 32
  // bits when its pixel format has alpha and 24 otherwise.
  if (bitmap->ClassType()->InheritsFrom(&TDibBitmap::Class))
    return SetImage(static_cast<TDibBitmap*>(bitmap), name);
  const bool alpha = bitmap->PixelFormat && bitmap->PixelFormat->HasAlpha;
  TRef<TBitmap> converted = CreateSimilarBitmap(bitmap, StandardDibFormat(alpha ? 32 : 24), &TDibBitmap::Class);
  if (!converted || !converted->ClassType()->InheritsFrom(&TDibBitmap::Class)) return false;
  return SetImage(static_cast<TDibBitmap*>(converted.get()), name);
}

bool TClipboard::SetImage(TDibBitmap* image, const std::u16string& name) {
  if (!image || image->Width < 1 || image->Height < 1 || !image->DIB()) return false;
  if (!SetDIB(this, image->DIB())) return false;
  imageName_ = name;
  return true;
}

namespace {
// Row y counted from the top.
uint8_t* TopDownRow(TFastDIB* dib, int32_t y) {
  // A positive height means bottom-up storage: with 4 rows, y 0 is scanline 3.
  const int32_t index = dib->Height > 0 ? dib->AbsHeight - 1 - y : y;
  return dib->Scanlines[static_cast<size_t>(index)];
}
}  // namespace

TRef<TBitmap> TClipboard::GetBitmap() {
  TRef<TFastDIB> dib = GetDIB(this);
  if (!dib || dib->Width < 1 || dib->AbsHeight < 1) return nullptr;
  if (dib->Bpp > 8) {
    // The standard layouts only; a picture with other bit fields is not read as a wrong one.
    const bool fields = dib->Compression == win::BI_BITFIELDS;
    auto masks = [&](uint32_t r, uint32_t g, uint32_t b) {
      return dib->Info.Mask(0) == r && dib->Info.Mask(1) == g && dib->Info.Mask(2) == b;
    };
    int32_t format = 0;
    if (dib->Bpp == 24 && !fields) format = 24;
    // 32 bits is accepted without bit fields or with the standard red, green and blue masks; 16
    // bits gives format 15 for 5-5-5 and format 16 for 5-6-5 masks.
    if (dib->Bpp == 32 && (!fields || masks(0xFF0000, 0xFF00, 0xFF))) format = 32;
    if (dib->Bpp == 16 && (!fields || masks(0x7C00, 0x3E0, 0x1F))) format = 15;
    if (dib->Bpp == 16 && fields && masks(0xF800, 0x7E0, 0x1F)) format = 16;
    if (format == 0) return nullptr;
    // The new bitmap takes over the DIB's reference.
    TFastDIB* raw = dib.detach();
    return TRef<TBitmap>(MakeRef<TDibBitmap>(raw, StandardDibFormat(format), true).detach());
  }
  // Colour-table pictures: each index through the table (an index past it reads black).
  TRef<TDibBitmap> out = CreateDibBitmap(dib->Width, dib->AbsHeight, 32);
  const int32_t bits = dib->Bpp;
  const uint32_t used = dib->Info.Header.biClrUsed;
  // biClrUsed limits the table only between 1 and the full count; zero or larger means all 1 <<
  // bits entries.
  const uint32_t entries = used > 0 && used < (1u << bits) ? used : 1u << bits;
  for (int32_t y = 0; y < dib->AbsHeight; ++y) {
    const uint8_t* in = TopDownRow(dib.get(), y);
    uint8_t* row = TopDownRow(out->DIB(), y);
    for (int32_t x = 0; x < dib->Width; ++x) {
      const int32_t bit = x * bits;
      // Pixels are packed from each byte's high bits: at 4 bits, x 3 starts at bit 12, byte 1,
      // shifted by 8 - 4 - 4 = 0, so its low nibble.
      const uint32_t index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      const win::RGBQUAD c = index < entries ? dib->Info.Colors[index] : win::RGBQUAD{0, 0, 0, 0};
      row[4 * x] = c.rgbBlue, row[4 * x + 1] = c.rgbGreen, row[4 * x + 2] = c.rgbRed, row[4 * x + 3] = 255;
    }
  }
  return TRef<TBitmap>(out.detach());
}

// Checks each part against the block size before copying, then copies or decodes the bits into a
// new DIB that is not section-backed.
TRef<TFastDIB> DIBFromBlock(const uint8_t* data, size_t size) {
  if (!data || size < 4) return nullptr;
  uint32_t headerSize;
  std::memcpy(&headerSize, data, 4);
  // Only the first 40 header bytes are copied into the info; the rest of a longer header is read
  // only for masks.
  if (headerSize != 40 && headerSize != 108 && headerSize != 124) return nullptr;
  if (size < headerSize) return nullptr;
  TDibInfo info{};
  std::memcpy(&info.Header, data, 40);
  const win::BITMAPINFOHEADER& h = info.Header;
  const int32_t bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
  // INT32_MIN is refused because its negation does not fit in 32 bits.
  if (h.biWidth < 1 || h.biHeight == 0 || h.biHeight == INT32_MIN) return nullptr;
  const uint32_t compression = h.biCompression;
  const bool rle = compression == win::BI_RLE8 || compression == win::BI_RLE4;
  if (compression == win::BI_RLE8 && bits != 8) return nullptr;
  if (compression == win::BI_RLE4 && bits != 4) return nullptr;
  if (rle && h.biHeight < 0) return nullptr;
  if (compression == win::BI_BITFIELDS && bits != 16 && bits != 32) return nullptr;
  if (compression > win::BI_BITFIELDS) return nullptr;
  size_t offset = headerSize;
  if (compression == win::BI_BITFIELDS) {
    // A 40-byte header is followed by its masks; the longer headers carry them at 40.
    const size_t at = headerSize == 40 ? offset : 40;
    // Only a 40-byte header moves the offset past the masks; a longer header holds them within its
    // own size, already checked.
    if (headerSize == 40) offset += 12;
    if (size < offset) return nullptr;
    for (int i = 0; i < 3; ++i) {
      uint32_t mask;
      std::memcpy(&mask, data + at + 4 * i, 4);
      info.SetMask(i, mask);
    }
  }
  if (bits <= 8) {
    const uint32_t full = 1u << bits;
    if (h.biClrUsed > full) return nullptr;
    const size_t entries = h.biClrUsed ? h.biClrUsed : full;
    // Written as a subtraction so the size test cannot wrap; offset never exceeds size here.
    if (size - offset < entries * 4) return nullptr;
    std::memcpy(info.Colors, data + offset, entries * 4);
    offset += entries * 4;
  }
  const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  const int64_t row = RowBytes(h.biWidth, bits);
  // Dividing the limit by the height tests row times height against it without multiplying first.
  if (row <= 0 || row > MaxBitmapBytes() / height) return nullptr;
  const int64_t picture = row * height;
  const size_t remaining = size - offset;
  if (h.biSizeImage > remaining) return nullptr;
  // Uncompressed bits must fit in what is left; run data is checked by the decode call's result
  // instead.
  if (!rle && static_cast<uint64_t>(picture) > remaining) return nullptr;
  auto dib = MakeRef<TFastDIB>();
  dib->UseSection = false;
  dib->SetBitmapInfo(info);
  if (!dib->Bits || dib->Size < picture) return nullptr;
  if (rle) {
    // Run data spans biSizeImage bytes, or the rest of the block when that is zero; the bits are
    // zeroed first so pixels the runs skip read index 0.
    const int64_t length = h.biSizeImage ? h.biSizeImage : static_cast<int64_t>(remaining);
    std::memset(dib->Bits, 0, static_cast<size_t>(picture));
    const bool ok = compression == win::BI_RLE8 ? dib->DecodeRLE8(data + offset, length)
                                                 : dib->DecodeRLE4(data + offset, length);
    if (!ok) return nullptr;
  } else {
    std::memcpy(dib->Bits, data + offset, static_cast<size_t>(picture));
  }
  return dib;
}

// The block stays locked only while DIBFromBlock copies from it, so the returned DIB does not
// point into clipboard memory.
TRef<TFastDIB> GetDIB(TClipboard* clipboard) {
  if (!clipboard || !clipboard->Open()) return nullptr;
  TRef<TFastDIB> dib;
  if (win::HANDLE block = win::GetClipboardData(win::CF_DIB)) {
    const auto* bytes = static_cast<const uint8_t*>(win::GlobalLock(block));
    dib = DIBFromBlock(bytes, win::GlobalSize(block));
    win::GlobalUnlock(block);
  }
  clipboard->Close();
  return dib;
}

TClipbrd* GlobalClipboard() { return gClipboard; }

void InitClipboard() {
  DoneClipboard();
  auto* clipboard = new TClipboard();
  clipboard->AfterConstruction();
  gClipboard = clipboard;
}

void DoneClipboard() {
  if (TClipbrd* clipboard = gClipboard) {
    // The global is cleared before the release, so Dispose finds nothing left to clear.
    gClipboard = nullptr;
    clipboard->_Release();
  }
}

// ---- menu descriptions ------------------------------------------------------------------------

TMenuDesc::TMenuDesc(const std::u16string& name) : TEvents(nullptr, 16), name_(name) {}

// Capacity doubles from 16 (16, 32, 64...), asserted to stay within 0x3FFFFFFF items; the returned
// reference holds only until the next Grow.
TMenuItemDesc& TMenuDesc::Grow() {
  if (items_.size() == items_.capacity()) {
    const size_t next = items_.empty() ? 16 : items_.capacity() * 2;
    KAV_ASSERT(next <= 0x3FFFFFFF, "TMenuDesc: too many items");
    items_.reserve(next);
  }
  items_.emplace_back();
  return items_.back();
}

// Returns this so calls chain, as InitFormServices does.
TMenuDesc* TMenuDesc::AddCommandItem(const std::u16string& caption, int32_t commandId, bool enabled) {
  TMenuItemDesc& item = Grow();
  item.Caption = caption;
  item.CommandId = commandId;
  item.Disabled = enabled ? 0 : 1;
  return this;
}

TMenuDesc* TMenuDesc::AddTextItem(const std::u16string& caption, const std::string& text, bool enabled) {
  TMenuItemDesc& item = Grow();
  item.Caption = caption;
  item.Text = text;
  item.Disabled = enabled ? 0 : 1;
  return this;
}

TMenuDesc* EditContextMenu() { return gEditMenu; }

void InitFormServices() {
  // Any menu already built is released first, so a second call still leaves one menu.
  DoneFormServices();
  gEditMenu = new TMenuDesc(u"EditContextMenu");
  gEditMenu->AfterConstruction();
  // Command ids 1 to 7 run from Undo to Select All, with two "-" items between the groups.
  gEditMenu->AddCommandItem(u"Undo", 1, true)
      ->AddCommandItem(u"Redo", 2, true)
      ->AddTextItem(u"-", "", true)
      ->AddCommandItem(u"Cut", 3, true)
      ->AddCommandItem(u"Copy", 4, true)
      ->AddCommandItem(u"Paste", 5, true)
      ->AddCommandItem(u"Delete", 6, true)
      ->AddTextItem(u"-", "", true)
      ->AddCommandItem(u"Select All", 7, true);
}

void DoneFormServices() {
  if (gEditMenu) {
    gEditMenu->_Release();
    gEditMenu = nullptr;
  }
}
