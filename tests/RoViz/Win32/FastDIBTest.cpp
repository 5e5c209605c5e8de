#include "RoViz/Win32/FastDIB.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/oxStream.h"
#include "platform/kernel/files.h"
#include "platform/kernel/largeblocks.h"

namespace {

uint32_t Dword(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(FastDIB, LayoutMasksAndBmpHeaders) {
  struct Case {
    int32_t width, height, bits;
    uint32_t compression, fileSize, offset;
    int32_t stride, gap;
  } cases[] = {
      {3, 2, 8, 0, 54 + 1024 + 8, 54 + 1024, 4, 1},  // 1024 palette bytes, pixel offset 1078
      {5, 2, 4, 0, 54 + 64 + 8, 54 + 64, 4, 1},
      {3, -2, 24, 0, 54 + 24, 54, 12, 3},
      {3, 2, 32, 0, 54 + 24, 54, 12, 0},
      {3, 2, 16, 0, 54 + 16, 54, 8, 2},
  };
  for (const Case& c : cases) {
    auto dib = MakeRef<TFastDIB>();
    dib->SetSize(c.width, c.height, c.bits);
    EXPECT_EQ(dib->BytesPerLine, c.stride);
    EXPECT_EQ(dib->Gap, c.gap);
    EXPECT_EQ(dib->Compression, c.compression);
    auto stream = MakeRef<TMemoryStream>();
    dib->SaveToStream(stream.get());
    const uint8_t* m = stream->Memory();
    ASSERT_EQ(stream->GetSize(), c.fileSize) << c.bits;
    EXPECT_EQ(m[0], 'B');
    EXPECT_EQ(m[1], 'M');
    EXPECT_EQ(Dword(m + 2), c.fileSize);
    EXPECT_EQ(Dword(m + 10), c.offset);
    EXPECT_EQ(Dword(m + 14), 40u);
    EXPECT_EQ(static_cast<int32_t>(Dword(m + 22)), c.height);
    EXPECT_EQ(Dword(m + 30), c.compression);
  }
  // Explicit channel counts are bit fields: masks from the counts, 12 palette bytes saved.
  auto dib = MakeRef<TFastDIB>();
  dib->SetSizeMasked(2, 2, 16, 5, 6, 5);
  EXPECT_EQ(dib->Compression, win::BI_BITFIELDS);
  EXPECT_EQ(dib->Info.Mask(0), 0xF800u);
  EXPECT_EQ(dib->Info.Mask(1), 0x07E0u);
  EXPECT_EQ(dib->Info.Mask(2), 0x001Fu);
  EXPECT_EQ(dib->PaletteBytes(), 12);
  dib->SetSize(2, 2, 0);  // the screen: 32 bits, 8-8-8
  EXPECT_EQ(dib->Bpp, 32);
  EXPECT_EQ(dib->Info.Mask(0), 0xFF0000u);
  // Masks given in an info header give the channel widths.
  TDibInfo info;
  info.Header.biWidth = 4;
  info.Header.biHeight = 1;
  info.Header.biBitCount = 16;
  info.Header.biCompression = win::BI_BITFIELDS;
  info.SetMask(0, 0x7C00);
  info.SetMask(1, 0x03E0);
  info.SetMask(2, 0x001F);
  dib->SetBitmapInfo(info);
  EXPECT_EQ(dib->RBits, 5);
  EXPECT_EQ(dib->GBits, 5);
  EXPECT_EQ(dib->GShift, 3);
}

TEST(FastDIB, SavingToAFileWritesTheSameBytesAsToAStream) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(3, 2, 24);
  dib->Scanlines[1][2] = 0x5A;
  auto stream = MakeRef<TMemoryStream>();
  dib->SaveToStream(stream.get());
  char folder[] = "/tmp/fastdibXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/saved.bmp";
  win::HANDLE file = win::CreateFileW(win::WindowsPathOf(path), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(dib->SaveToFile(file));
  win::CloseFileHandle(file);
  FILE* in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::vector<uint8_t> bytes(200);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
  std::fclose(in);
  std::remove(path.c_str());
  rmdir(folder);
  EXPECT_EQ(bytes, std::vector<uint8_t>(stream->Memory(), stream->Memory() + stream->GetSize()));
}

TEST(FastDIB, ReallocationOnlyWhenTheLayoutChanges) {
  auto dib = MakeRef<TFastDIB>();
  int allocations = 0;
  dib->OnAfterAlloc = [&] { ++allocations; };
  dib->SetSize(4, 4, 24);
  uint8_t* bits = dib->Bits;
  dib->SetSize(4, 4, 24);
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(dib->Bits, bits);
  dib->UseSection = false;
  dib->SetSize(4, 5, 24);
  EXPECT_EQ(allocations, 2);
  EXPECT_EQ(dib->DC, nullptr);
  EXPECT_EQ(dib->Scanlines.size(), 5u);
  EXPECT_EQ(dib->Scanlines[1] - dib->Scanlines[0], 12);
}

TEST(FastDIB, FixZeroAlphaOnlyWhenEveryAlphaIsZero) {
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(2, 2, 32);
  dib->Scanlines[1][0] = 7;
  dib->FixZeroAlpha();
  for (uint8_t* row : dib->Scanlines) EXPECT_EQ(row[3] + row[7], 510);
  dib->Scanlines[0][3] = 9;  // one non-zero alpha keeps the DIB as it is
  dib->FixZeroAlpha();
  EXPECT_EQ(dib->Scanlines[0][3], 9);
  auto rgb = MakeRef<TFastDIB>();
  rgb->SetSize(1, 1, 24);
  EXPECT_NE(AssertionMessageOf([&] { rgb->FixZeroAlpha(); }), "");
}

TEST(FastDIB, DibBitmapsAreTopDownOverBottomUpDibsAndDrawThroughTheDC) {
  InitBitmapUnits();
  TRef<TDibBitmap> bitmap = CreateDibBitmap(2, 3, 32);
  TFastDIB* dib = bitmap->DIB();
  EXPECT_EQ(bitmap->Row8(0), dib->Scanlines[2]);  // the top row is the last in memory
  for (int32_t y = 0; y < 3; ++y) bitmap->Row32(y)[0] = bitmap->Row32(y)[1] = static_cast<uint32_t>(y + 1);

  // Draw into another DIB through a memory DC.
  auto target = MakeRef<TFastDIB>();
  target->SetSize(3, -4, 32);  // top-down
  dib->Draw(target->DC, 1, 1);
  auto row = [&](int y) { return std::vector<uint32_t>((uint32_t*)target->Scanlines[y], (uint32_t*)target->Scanlines[y] + 3); };
  EXPECT_EQ(row(0), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(row(1), (std::vector<uint32_t>{0, 1, 1}));
  EXPECT_EQ(row(3), (std::vector<uint32_t>{0, 3, 3}));
  // A DIB in plain memory draws through StretchDIBits with the same result.
  auto plain = MakeRef<TFastDIB>();
  plain->UseSection = false;
  plain->Assign(dib, true);
  std::memset(target->Bits, 0, static_cast<size_t>(target->Size));
  plain->Draw(target->DC, 1, 1);
  EXPECT_EQ(row(1), (std::vector<uint32_t>{0, 1, 1}));
  EXPECT_EQ(row(3), (std::vector<uint32_t>{0, 3, 3}));

  EXPECT_NE(AssertionMessageOf([&] { MakeRef<TDibBitmap>(dib, PixelFormatR8G8B8(), false); })
                .find("Pixel Formats Not Compatible"),
            std::string::npos);
}

// Rows of a DIB as 0-based hex digits per pixel, memory order (row 0 first).
std::vector<std::string> Pixels(TFastDIB* dib) {
  std::vector<std::string> rows;
  for (uint8_t* row : dib->Scanlines) {
    std::string text;
    for (int32_t x = 0; x < dib->Width; ++x) {
      const int v = dib->Bpp == 8 ? row[x] : (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15);
      text += "0123456789ABCDEF"[v & 15];
    }
    rows.push_back(text);
  }
  return rows;
}

TEST(FastDIB, RunLengthDecodingAndItsFailures) {
  // Three rows of the given width; 8-bit rows of width 3 have one slot of padding, 4-bit rows of
  // width 4 have four.
  struct Case {
    const char* name;
    int32_t bits, width;
    std::vector<uint8_t> data;
    bool ok;
    std::vector<std::string> rows;
  } cases[] = {
      {"runs, end of line, absolute run with padding, end of bitmap", 8, 4,
       {3, 5, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1}, true, {"5550", "1230", "0000"}},
      {"a delta (+1, +1), then a run", 8, 4, {1, 7, 0, 2, 1, 1, 2, 9, 0, 1}, true, {"7000", "0099", "0000"}},
      {"RLE4 runs alternate the nibbles from the high one, also from an odd column", 4, 4,
       {1, 0xF0, 3, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1}, true, {"F121", "3450", "0000"}},
      {"the last row ends the picture without an end-of-bitmap escape", 8, 4, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0},
       true, {"1111", "2222", "3333"}},
      // The rows are one buffer: what passes the end of a row goes on in the next one.
      {"a run past the row", 8, 4, {6, 1, 0, 1}, true, {"1111", "1100", "0000"}},
      {"a run through the row's padding", 8, 3, {5, 2, 0, 1}, true, {"222", "200", "000"}},
      {"an absolute run past the row", 8, 4, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, true, {"1234", "5000", "0000"}},
      {"an RLE4 run past the row", 4, 4, {10, 0x12, 0, 1}, true, {"1212", "1200", "0000"}},
      {"end of line after a run past the row", 8, 4, {6, 1, 0, 0, 1, 3, 0, 1}, true, {"1111", "3100", "0000"}},
      {"a delta past the row", 8, 4, {0, 2, 6, 0, 1, 9, 0, 1}, true, {"0000", "0090", "0000"}},
      {"a delta past the last row ends the picture", 8, 4, {1, 4, 0, 2, 0, 5}, true, {"4000", "0000", "0000"}},
      {"a run into the padding of the last row", 8, 3, {0, 0, 0, 0, 4, 1, 0, 1}, true, {"000", "000", "111"}},
      // Refused: past the end of the last row, or data that ends early.
      {"a run past the last row", 8, 3, {0, 0, 0, 0, 5, 1}, false, {"000", "000", "000"}},
      {"an absolute run past the last row", 8, 4, {0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0}, false,
       {"0000", "0000", "0000"}},
      {"an RLE4 run past the last row", 4, 4, {0, 0, 0, 0, 9, 0x12}, false, {"0000", "0000", "0000"}},
      {"a run after deltas far past the picture", 8, 4, {0, 2, 255, 0, 0, 2, 255, 0, 1, 1}, false,
       {"0000", "0000", "0000"}},
      {"data ending after a delta", 8, 4, {0, 2, 5, 0}, false, {"0000", "0000", "0000"}},
      {"data ending in a delta", 4, 4, {0, 2, 1}, false, {"0000", "0000", "0000"}},
      {"data ending in absolute data", 8, 4, {0, 4, 1, 2}, false, {"0000", "0000", "0000"}},
      {"data ending before the last row", 8, 4, {2, 6, 0, 0}, false, {"6600", "0000", "0000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dib = MakeRef<TFastDIB>();
    dib->SetSize(c.width, 3, c.bits);
    // An exact-size copy, so that a read past the data is caught by AddressSanitizer.
    std::unique_ptr<uint8_t[]> data(new uint8_t[c.data.size()]);
    std::memcpy(data.get(), c.data.data(), c.data.size());
    const bool ok = c.bits == 8 ? dib->DecodeRLE8(data.get(), static_cast<int64_t>(c.data.size()))
                                : dib->DecodeRLE4(data.get(), static_cast<int64_t>(c.data.size()));
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(Pixels(dib.get()), c.rows);
  }
  auto dib = MakeRef<TFastDIB>();
  dib->SetSize(4, 3, 24);
  const uint8_t end[] = {0, 1};
  EXPECT_FALSE(dib->DecodeRLE8(end, 2));  // not an 8-bit DIB
}


// Resident memory of the process in bytes.
int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The pictures of slides gone, and their files' copies, leave the process once freed on the
// loader's thread, also where small blocks made after them stay and the heap keeps freed blocks
// of their size (as it does by itself once it has freed such a block); only the few kept for
// reuse stay.
TEST(FastDIB, PicturesAndFileCopiesFreedLeaveTheProcessWhileSmallerBlocksStay) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
  constexpr int32_t kWidth = 2000, kHeight = 1500;  // 9 MB at 24 bits
  constexpr size_t kBytes = size_t(kWidth) * 3 * kHeight;
  constexpr int kCount = 8;
  const struct {
    const char* name;
    std::function<std::function<void()>()> make;  // makes and fills one; answers its release
  } kinds[] = {
      {"DIB section",
       [] {
         auto dib = MakeRef<TFastDIB>();
         dib->SetSize(kWidth, kHeight, 24);
         std::memset(dib->Bits, 0x5A, size_t(dib->Size));
         return std::function<void()>([dib]() mutable { dib = nullptr; });
       }},
      {"plain DIB",
       [] {
         auto dib = MakeRef<TFastDIB>();
         dib->UseSection = false;
         dib->SetSize(kWidth, kHeight, 24);
         std::memset(dib->Bits, 0x5A, size_t(dib->Size));
         return std::function<void()>([dib]() mutable { dib = nullptr; });
       }},
      {"memory stream",
       [] {
         auto stream = MakeRef<TMemoryStream>();
         std::vector<uint8_t> part(256 * 1024, 0x5A);
         for (size_t done = 0; done < kBytes; done += part.size())
           stream->WriteBuf(part.data(), int32_t(part.size()));
         return std::function<void()>([stream]() mutable { stream = nullptr; });
       }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    int64_t held = 0, afterFree = 0;
    std::thread loader([&] {
      std::vector<std::function<void()>> releases;
      std::vector<void*> pins;
      for (int i = 0; i < kCount; ++i) {
        releases.push_back(kind.make());
        pins.push_back(std::malloc(64));  // a small block made after each
      }
      held = ResidentBytes();
      for (auto& release : releases) release();
      afterFree = ResidentBytes();
      for (void* pin : pins) std::free(pin);
    });
    loader.join();
    const int64_t leaving = int64_t(kBytes) * kCount - int64_t(win::kKeptBlockBytes);
    EXPECT_GE(held - afterFree, leaving * 3 / 4) << "held " << held << ", after the free " << afterFree;
  }
}

}  // namespace
