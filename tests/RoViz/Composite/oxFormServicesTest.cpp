/*
 * Tests the clipboard wrapper against a simulated system clipboard. It covers text, nested
 * opening, refusal while another owner holds the clipboard, change stamps, DIB blocks, the SDL
 * text backend, bitmaps and the edit context menu. The ClipboardTest fixture clears the simulated
 * clipboard and creates the global TClipboard before each test, then tears both down afterwards.
 * As a result, no data or open count carries over between tests. Many checks open the system
 * clipboard directly with a null owner to inspect the raw blocks that the wrapper left behind.
 */
#include "RoViz/Composite/oxFormServices.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/user/clipboard.h"

namespace {

// A handle other than the null owner the tests use, so opening the clipboard with it acts as a
// second owner competing with the wrapper.
win::HWND OtherWindow() { return reinterpret_cast<win::HWND>(uintptr_t{0x5151}); }

class ClipboardTest : public ::testing::Test {
 protected:
  // The system clipboard is reset before InitClipboard, so the wrapper never starts against blocks
  // from an earlier test.
  void SetUp() override {
    win::ResetClipboard();
    InitClipboard();
    clipboard = static_cast<TClipboard*>(GlobalClipboard());
  }
  // Teardown runs in reverse order of SetUp: the wrapper is released first, then the simulated
  // clipboard is wiped.
  void TearDown() override {
    DoneClipboard();
    win::ResetClipboard();
  }
  TClipboard* clipboard = nullptr;
};

// The text includes a character outside the BMP, so the round trip has to carry a surrogate pair
// intact.
TEST_F(ClipboardTest, TextRoundTripAndEmptyTextIsOneTerminator) {
  ASSERT_TRUE(clipboard->SetText(u"Hello \u00e9\U0001F600"));
  std::u16string out;
  EXPECT_TRUE(clipboard->GetText(out));
  EXPECT_EQ(out, u"Hello \u00e9\U0001F600");
  ASSERT_TRUE(clipboard->SetText(u""));
  ASSERT_TRUE(win::OpenClipboard(nullptr));
  win::HANDLE block = win::GetClipboardData(win::CF_UNICODETEXT);
  ASSERT_NE(block, nullptr);
  // Empty text is still stored as a block: 2 bytes, which is exactly one char16_t terminator.
  EXPECT_EQ(win::GlobalSize(block), 2u);
  EXPECT_EQ(*static_cast<char16_t*>(win::GlobalLock(block)), 0);
  win::GlobalUnlock(block);
  win::CloseClipboard();
  EXPECT_TRUE(clipboard->GetText(out));
  EXPECT_EQ(out, u"");
}

// A block of three UTF-16 units with no terminator must be read only up to the end of the block,
// giving "abc".
TEST_F(ClipboardTest, AnUnterminatedBlockIsReadOnlyToItsEnd) {
  ASSERT_TRUE(win::OpenClipboard(nullptr));
  win::EmptyClipboard();
  // 6 bytes is three char16_t units, leaving no room for a terminator.
  win::HGLOBAL block = win::GlobalAlloc(0, 6);
  auto* chars = static_cast<char16_t*>(win::GlobalLock(block));
  chars[0] = u'a', chars[1] = u'b', chars[2] = u'c';
  win::GlobalUnlock(block);
  win::SetClipboardData(win::CF_UNICODETEXT, block);
  win::CloseClipboard();
  std::u16string out;
  EXPECT_TRUE(clipboard->GetText(out));
  EXPECT_EQ(out, u"abc");
}

// Opening is counted. Only the first Open takes the system clipboard, and only the last Close
// releases it, so a competing owner is refused in between.
TEST_F(ClipboardTest, NestedOpeningReachesTheSystemOnce) {
  ASSERT_TRUE(clipboard->Open());
  ASSERT_TRUE(clipboard->Open());
  EXPECT_EQ(clipboard->OpenCount(), 2);
  clipboard->Close();
  EXPECT_FALSE(win::OpenClipboard(OtherWindow()));  // still held by the outer opening
  clipboard->Close();
  EXPECT_TRUE(win::OpenClipboard(OtherWindow()));
  win::CloseClipboard();
}

// When another window holds the clipboard, every call fails softly. GetText also clears its
// output, and no failed open is left counted.
TEST_F(ClipboardTest, SoftFailureWhenTheClipboardCannotBeOpened) {
  ASSERT_TRUE(clipboard->SetText(u"kept"));
  ASSERT_TRUE(win::OpenClipboard(OtherWindow()));
  std::u16string out = u"stale";
  EXPECT_FALSE(clipboard->GetText(out));
  EXPECT_EQ(out, u"");
  EXPECT_FALSE(clipboard->SetText(u"new"));
  EXPECT_FALSE(clipboard->ContainsText(u"kept", 0));
  EXPECT_EQ(clipboard->OpenCount(), 0);
  win::CloseClipboard();
  // Once released, the earlier text is still there, so the refused SetText changed nothing.
  EXPECT_TRUE(clipboard->GetText(out));
  EXPECT_EQ(out, u"kept");
}

// The stamp is the decimal form of the system sequence number. Repeated reads without a change
// give the same string, and any SetText changes it.
TEST_F(ClipboardTest, ChangeStampRisesOnlyWithAChange) {
  std::u16string a, b, c;
  clipboard->GetChangeStamp(a);
  clipboard->GetChangeStamp(b);
  EXPECT_EQ(a, b);
  clipboard->SetText(u"x");
  clipboard->GetChangeStamp(c);
  EXPECT_NE(c, a);
  // The lambda widens each ASCII digit of the sequence number into a UTF-16 unit.
  EXPECT_EQ(c, std::u16string(u"") + [&] {
    std::string d = std::to_string(win::GetClipboardSequenceNumber());
    return std::u16string(d.begin(), d.end());
  }());
}

// Mode 1 ignores case but still matches only at the start ("ello" fails), while mode 0 respects
// case. An empty needle matches in mode 0, and a needle longer than the text never does.
TEST_F(ClipboardTest, ContainsTextInBothModes) {
  clipboard->SetText(u"Hello World");
  struct Case {
    std::u16string text;
    int32_t mode;
    bool expected;
  };
  const Case cases[] = {
      {u"Hello", 0, true},  {u"hello", 0, false}, {u"Hello World!", 0, false}, {u"", 0, true},
      {u"hello", 1, true},  {u"HELLO WORLD", 1, true}, {u"Hello Worlds", 1, false}, {u"ello", 1, false},
  };
  for (const Case& c : cases) {
    // Each UTF-16 unit is narrowed to a char, which is enough for these ASCII-only cases.
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " mode " + std::to_string(c.mode));
    EXPECT_EQ(clipboard->ContainsText(c.text, c.mode), c.expected);
  }
}

// Separators are "-" items with command 0. The other seven items carry ids 1 to 7, none are
// disabled, nothing is selected, and DoneFormServices leaves no menu behind.
TEST(FormServicesTest, EditContextMenuItems) {
  InitFormServices();
  TMenuDesc* menu = EditContextMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Name(), u"EditContextMenu");
  const std::pair<std::u16string, int32_t> expected[] = {
      {u"Undo", 1}, {u"Redo", 2}, {u"-", 0}, {u"Cut", 3}, {u"Copy", 4},
      {u"Paste", 5}, {u"Delete", 6}, {u"-", 0}, {u"Select All", 7}};
  ASSERT_EQ(menu->Count(), 9);
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(menu->Item(i).Caption, expected[i].first);
    EXPECT_EQ(menu->Item(i).CommandId, expected[i].second);
    EXPECT_EQ(menu->Item(i).Disabled, 0);
  }
  EXPECT_EQ(menu->Selected, -1);
  DoneFormServices();
  EXPECT_EQ(EditContextMenu(), nullptr);
}

}  // namespace

#include <cstring>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Win32/FastDIB.h"

namespace {

// Builds a BITMAPINFOHEADER block. headerSize sets both biSize and the length of the buffer, but
// only the first 40 bytes are copied. A longer header such as 108 therefore gets zeroed tail bytes
// that the caller can fill, for example with the masks at offset 40.
std::vector<uint8_t> Header(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t sizeImage = 0,
                            uint32_t clrUsed = 0, uint32_t headerSize = 40) {
  win::BITMAPINFOHEADER header;
  header.biSize = headerSize;
  header.biWidth = w;
  header.biHeight = h;
  header.biBitCount = bits;
  header.biCompression = compression;
  header.biSizeImage = sizeImage;
  header.biClrUsed = clrUsed;
  std::vector<uint8_t> out(headerSize, 0);
  std::memcpy(out.data(), &header, 40);
  return out;
}

void Append(std::vector<uint8_t>& to, std::initializer_list<uint8_t> bytes) { to.insert(to.end(), bytes); }

// part is the header plus the table or masks: 40 + 4·2^bits for palette depths (1 bit gives 48, 8
// bits gives 1064), and 40 + 3·4 = 52 for bit fields. The clipboard block must be exactly part
// plus the pixel bytes.
TEST_F(ClipboardTest, DibRoundTrips) {
  struct Case {
    int32_t bits;
    bool masked;
    size_t part;  // header with table or masks
  };
  const Case cases[] = {{1, false, 48}, {4, false, 104}, {8, false, 1064}, {24, false, 40},
                        {16, true, 52}, {32, true, 52},  {32, false, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    auto dib = MakeRef<TFastDIB>();
    dib->UseSection = false;
    // Bit-field pictures use 5-6-5 masks at 16 bits and 8-8-8 at 32 bits.
    if (c.masked)
      dib->SetSizeMasked(5, 3, c.bits, c.bits == 16 ? 5 : 8, c.bits == 16 ? 6 : 8, c.bits == 16 ? 5 : 8);
    else
      dib->SetSize(5, 3, c.bits);
    // The pattern i*7+3 wraps in uint8_t, so every byte of the 5×3 picture differs from its
    // neighbours.
    for (int64_t i = 0; i < dib->Size; ++i) dib->Bits[i] = static_cast<uint8_t>(i * 7 + 3);
    if (c.bits <= 8)  // (the masks of a bit-field DIB live in the first entries)
      for (int i = 0; i < 256; ++i) dib->Info.Colors[i] = win::RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    ASSERT_TRUE(SetDIB(clipboard, dib.get()));
    ASSERT_TRUE(win::OpenClipboard(nullptr));
    const size_t blockSize = win::GlobalSize(win::GetClipboardData(win::CF_DIB));
    win::CloseClipboard();
    EXPECT_EQ(blockSize, c.part + static_cast<size_t>(dib->Size));
    TRef<TFastDIB> back = GetDIB(clipboard);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Width, 5);
    // The height is compared with the source's own value rather than a literal, so either row
    // order set by SetSize is accepted.
    EXPECT_EQ(back->Height, dib->Height);
    EXPECT_EQ(back->Bpp, c.bits);
    ASSERT_EQ(back->Size, dib->Size);
    EXPECT_EQ(std::memcmp(back->Bits, dib->Bits, static_cast<size_t>(dib->Size)), 0);
    if (c.bits <= 8) {
      // 4 << bits bytes covers exactly the 2^bits entries a picture of that depth uses, for
      // example 8 bytes at 1 bit.
      EXPECT_EQ(std::memcmp(back->Info.Colors, dib->Info.Colors, size_t(4) << c.bits), 0);
    }
    if (c.masked) {
      EXPECT_EQ(back->Compression, win::BI_BITFIELDS);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(back->Info.Mask(i), dib->Info.Mask(i));
    }
  }
}

// RLE8 runs: {4,9} gives four pixels of index 9, {0,0} ends the line, {0,4,…} copies four literal
// bytes, and {0,1} ends the bitmap. The first decoded row lands in Scanlines[0].
TEST(DibBlockTest, RunLengthBlocks) {
  std::vector<uint8_t> rle8 = Header(4, 2, 8, win::BI_RLE8);
  for (int i = 0; i < 256; ++i) Append(rle8, {uint8_t(i), 0, 0, 0});
  Append(rle8, {4, 9, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1});
  TRef<TFastDIB> dib = DIBFromBlock(rle8.data(), rle8.size());
  ASSERT_TRUE(dib);
  EXPECT_EQ(std::vector<uint8_t>(dib->Scanlines[0], dib->Scanlines[0] + 4), (std::vector<uint8_t>{9, 9, 9, 9}));
  EXPECT_EQ(std::vector<uint8_t>(dib->Scanlines[1], dib->Scanlines[1] + 4), (std::vector<uint8_t>{1, 2, 3, 4}));

  std::vector<uint8_t> rle4 = Header(4, 1, 4, win::BI_RLE4);
  for (int i = 0; i < 16; ++i) Append(rle4, {uint8_t(i), 0, 0, 0});
  // In RLE4, {4,0x12} gives four pixels alternating 1 and 2, packed two per byte as 0x12, 0x12,
  // and {0,1} ends the bitmap.
  Append(rle4, {4, 0x12, 0, 1});
  dib = DIBFromBlock(rle4.data(), rle4.size());
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->Scanlines[0][0], 0x12);
  EXPECT_EQ(dib->Scanlines[0][1], 0x12);
}

// Every case below must give nil. Examples: a 4×4 24-bit picture needs 4 rows of 12 bytes = 48,
// but gets 47. A run of 200 overflows a 4-wide row. A run list lacks its end marker. Only one of
// three masks is present. An RLE header has a negative height.
TEST(DibBlockTest, MalformedBlocksGiveNil) {
  auto rgb = [](int32_t w, int32_t h, uint32_t sizeImage, size_t bitsBytes) {
    std::vector<uint8_t> b = Header(w, h, 24, win::BI_RGB, sizeImage);
    b.resize(b.size() + bitsBytes, 0x55);
    return b;
  };
  std::vector<uint8_t> smallTable = Header(4, 1, 8, win::BI_RGB, 0, 2);
  Append(smallTable, {1, 2, 3, 0, 4, 5, 6, 0});  // two entries, no bits
  std::vector<uint8_t> runPastEnd = Header(4, 1, 8, win::BI_RLE8);
  runPastEnd.resize(runPastEnd.size() + 1024, 0);
  Append(runPastEnd, {200, 1, 0, 1});
  std::vector<uint8_t> unterminatedRuns = Header(4, 2, 8, win::BI_RLE8);
  unterminatedRuns.resize(unterminatedRuns.size() + 1024, 0);
  Append(unterminatedRuns, {4, 1});
  std::vector<uint8_t> masksMissing = Header(2, 1, 32, win::BI_BITFIELDS);
  Append(masksMissing, {0, 0, 0xFF, 0});
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"short", {40, 0, 0}},
      {"header only", Header(2, 2, 24, win::BI_RGB)},
      {"unknown header size", rgb(2, 2, 0, 64)},
      {"bits short of the picture", rgb(4, 4, 0, 47)},
      {"image size past the block", rgb(2, 2, 4096, 16)},
      {"huge picture", rgb(1 << 30, 1 << 20, 0, 16)},
      {"table past the block", Header(2, 2, 8, win::BI_RGB)},
      {"more colours than bits allow", Header(2, 2, 1, win::BI_RGB, 0, 3)},
      {"small table, bits missing", smallTable},
      {"run past the end", runPastEnd},
      {"runs without an end", unterminatedRuns},
      {"masks past the block", masksMissing},
      {"top-down runs", Header(4, -1, 8, win::BI_RLE8)},
      {"bad bit count", rgb(2, 2, 0, 64)},
  };
  for (const auto& [name, block] : cases) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = block;
    // Byte 0 is the low byte of biSize, turning a 40-byte header into an unknown size of 64.
    if (std::string(name) == "unknown header size") bytes[0] = 64;
    // Byte 14 is the low byte of biBitCount; 7 is not a valid depth.
    if (std::string(name) == "bad bit count") bytes[14] = 7;
    EXPECT_FALSE(DIBFromBlock(bytes.data(), bytes.size()));
  }
  // A table read by a small biClrUsed keeps the bits where they are.
  smallTable.insert(smallTable.end(), {7, 8, 9, 10});
  TRef<TFastDIB> dib = DIBFromBlock(smallTable.data(), smallTable.size());
  ASSERT_TRUE(dib);
  // The pixel 7 comes straight after the two-entry table, and the second entry's first byte (blue
  // in RGBQUAD order) is 4.
  EXPECT_EQ(dib->Scanlines[0][0], 7);
  EXPECT_EQ(dib->Info.Colors[1].rgbBlue, 4);
  // A 108-byte header with its masks inside.
  std::vector<uint8_t> v4 = Header(1, 1, 32, win::BI_BITFIELDS, 0, 0, 108);
  // The masks sit inside the 108-byte header at offset 40. Bits[2] == 3 shows the pixels start
  // right after the header, with no separate mask block.
  const uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
  std::memcpy(v4.data() + 40, masks, 12);
  Append(v4, {1, 2, 3, 4});
  dib = DIBFromBlock(v4.data(), v4.size());
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->Info.Mask(0), 0xFF0000u);
  EXPECT_EQ(dib->Bits[2], 3);
}

}  // namespace

#include <SDL.h>

#include "platform/user/backend.h"
#include "platform/user/sdl_backend.h"

namespace {

// Text set through the wrapper reaches SDL as UTF-8. A picture set later stays readable until
// SDL's text changes behind the wrapper's back. That change moves the stamp, the new text is read
// back, and the picture is dropped.
TEST_F(ClipboardTest, TextTravelsThroughSdlClipboard) {
  std::string error;
  std::shared_ptr<win::SdlWindowBackend> backend = win::SdlWindowBackend::Create(&error);
  ASSERT_TRUE(backend) << error;
  win::SetWindowBackend(backend);
  ASSERT_TRUE(clipboard->SetText(u"caf\u00e9 \U0001F600"));
  char* sdlText = SDL_GetClipboardText();
  ASSERT_NE(sdlText, nullptr);
  EXPECT_EQ(std::string(sdlText), "caf\xc3\xa9 \xf0\x9f\x98\x80");
  SDL_free(sdlText);
  // A picture stays while the system text is ours.
  auto dib = MakeRef<TFastDIB>();
  dib->UseSection = false;
  dib->SetSize(2, 2, 24);
  ASSERT_TRUE(SetDIB(clipboard, dib.get()));
  EXPECT_TRUE(GetDIB(clipboard));
  std::u16string before, after, text;
  clipboard->GetChangeStamp(before);
  ASSERT_EQ(SDL_SetClipboardText("from SDL \xc3\xa9"), 0);
  clipboard->GetChangeStamp(after);
  EXPECT_NE(after, before);  // the query found the text changed
  EXPECT_TRUE(clipboard->GetText(text));
  EXPECT_EQ(text, u"from SDL \u00e9");
  EXPECT_FALSE(GetDIB(clipboard));  // the picture belonged to the old text
  clipboard->GetChangeStamp(before);
  clipboard->GetChangeStamp(after);
  EXPECT_EQ(after, before);
  // The backend is cleared so later tests run without SDL.
  win::SetWindowBackend(nullptr);
}

}  // namespace

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"

namespace {

// The pixels of a bitmap as bytes, top row first.
std::vector<uint8_t> PixelBytes(TBitmap* bitmap) {
  // Rows are packed tightly at Width × BytesPerPixel, so two bitmaps compare by pixel value
  // whatever their own row stride.
  const int32_t rowBytes = bitmap->Width * bitmap->BytesPerPixel();
  std::vector<uint8_t> out(static_cast<size_t>(rowBytes * bitmap->Height));
  for (int32_t y = 0; y < bitmap->Height; ++y)
    bitmap->GetPixels(out.data() + y * rowBytes, rowBytes - 1, bitmap->Width, y, 0, 0);
  return out;
}

// A 3×2 A8R8G8B8 picture is 12 bytes per row. The name given to SetBitmap or SetImage is what
// ImageName reports afterwards.
TEST_F(ClipboardTest, BitmapsTravelAsDibs) {
  InitFastDIB();
  // A plain 32-bit picture goes through the DIB factory and comes back pixel for pixel.
  auto direct = MakeRef<TDirectBitmap>(3, 2, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t i = 0; i < 12; ++i) direct->Row(y)[i] = static_cast<uint8_t>(y * 40 + i * 3 + 1);
  ASSERT_TRUE(clipboard->SetBitmap(direct.get(), u"first"));
  EXPECT_EQ(clipboard->ImageName(), u"first");
  TRef<TBitmap> back = clipboard->GetBitmap();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Width, 3);
  EXPECT_EQ(back->Height, 2);
  EXPECT_EQ(PixelBytes(back.get()), PixelBytes(direct.get()));

  // A DIB bitmap is taken as it is; 24 bits stay 24 bits.
  TRef<TDibBitmap> dib24 = CreateDibBitmap(2, 2, 24);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t i = 0; i < 6; ++i) dib24->Row8(y)[i] = static_cast<uint8_t>(200 - y * 50 - i);
  ASSERT_TRUE(clipboard->SetImage(dib24.get(), u"second"));
  back = clipboard->GetBitmap();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->BytesPerPixel(), 3);
  EXPECT_EQ(PixelBytes(back.get()), PixelBytes(dib24.get()));
  EXPECT_EQ(clipboard->ImageName(), u"second");
}

// A 4-bit palette picture comes back as 32 bits per pixel. Each index is replaced by its table
// colour in blue-green-red order with alpha 255.
TEST_F(ClipboardTest, ColourTablePicturesComeBackInTheirColours) {
  InitFastDIB();
  auto dib = MakeRef<TFastDIB>();
  dib->UseSection = false;
  dib->SetSize(3, 2, 4);
  for (int i = 0; i < 16; ++i) dib->Info.Colors[i] = win::RGBQUAD{uint8_t(i), uint8_t(i * 10), uint8_t(i * 15), 0};
  // Memory row 0 is the bottom row of a bottom-up picture.
  const bool bottomUp = dib->Height > 0;
  // 0x12 and 0x30 hold indexes 1, 2, 3 (the last nibble is unused at width 3), and 0xF0, 0x50 hold
  // 15, 0, 5.
  dib->Scanlines[bottomUp ? 1 : 0][0] = 0x12, dib->Scanlines[bottomUp ? 1 : 0][1] = 0x30;  // top: 1, 2, 3
  dib->Scanlines[bottomUp ? 0 : 1][0] = 0xF0, dib->Scanlines[bottomUp ? 0 : 1][1] = 0x50;  // bottom: 15, 0, 5
  ASSERT_TRUE(SetDIB(clipboard, dib.get()));
  TRef<TBitmap> back = clipboard->GetBitmap();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->BytesPerPixel(), 4);
  auto bgra = [](int i) { return std::vector<uint8_t>{uint8_t(i), uint8_t(i * 10), uint8_t(i * 15), 255}; };
  std::vector<uint8_t> expected;
  for (int i : {1, 2, 3, 15, 0, 5}) {
    auto px = bgra(i);
    expected.insert(expected.end(), px.begin(), px.end());
  }
  EXPECT_EQ(PixelBytes(back.get()), expected);
}

// GetBitmap gives nil with no picture, and the setters refuse null. A 32-bit picture with 10-11-11
// fields is stored as a DIB but refused by GetBitmap. Setting the picture also removed the earlier
// text.
TEST_F(ClipboardTest, NoPictureGivesNil) {
  InitFastDIB();
  EXPECT_FALSE(clipboard->GetBitmap());  // an empty clipboard
  ASSERT_TRUE(clipboard->SetText(u"text only"));
  EXPECT_FALSE(clipboard->GetBitmap());
  EXPECT_FALSE(clipboard->SetBitmap(nullptr, u"none"));
  EXPECT_FALSE(clipboard->SetImage(nullptr, u"none"));
  // A 32-bit picture with unusual bit fields is refused, not read in the wrong layout.
  auto odd = MakeRef<TFastDIB>();
  odd->UseSection = false;
  odd->SetSizeMasked(2, 2, 32, 10, 11, 11);
  ASSERT_TRUE(SetDIB(clipboard, odd.get()));
  ASSERT_TRUE(GetDIB(clipboard));
  EXPECT_FALSE(clipboard->GetBitmap());
  std::u16string text;
  EXPECT_FALSE(clipboard->GetText(text));  // the picture replaced the text
}

}  // namespace
