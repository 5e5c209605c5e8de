/*
 * Tests device-independent bitmaps. It checks row padding and how rows are ordered for positive
 * (bottom-up) and negative (top-down) heights. It checks BitBlt clipping at the destination edge,
 * and that StretchDIBits and StretchBlt copy only unscaled blocks between bitmaps. Finally, a
 * StretchBlt onto a device context made from a GdiDevice is passed to that device unchanged.
 */
#include "platform/gdi/dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace win;

// Only width, height and bit count are set; the rest of the header is zeroed.
BITMAPINFO Info(LONG width, LONG height, WORD bits) {
  BITMAPINFO info{};
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biBitCount = bits;
  return info;
}

TEST(GdiDib, SectionsArePaddedRowsAndRefuseWhatTheyCannotHold) {
  // Rows round up to 4 bytes: 3 × 24 bits is 9 bytes, giving 12; 9 × 4 bits is 4.5 bytes, giving
  // 8; 33 × 1 bit is 5 bytes, giving 8.
  EXPECT_EQ(DibStride(3, 24), 12);
  EXPECT_EQ(DibStride(3, 32), 12);
  EXPECT_EQ(DibStride(9, 4), 8);
  EXPECT_EQ(DibStride(33, 1), 8);
  void* bits = nullptr;
  BITMAPINFO info = Info(3, 2, 24);
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(bits, nullptr);
  // With a stride of 12 and 2 rows the section is 24 bytes, and its last byte starts at zero.
  EXPECT_EQ(static_cast<uint8_t*>(bits)[23], 0);
  EXPECT_TRUE(DeleteObject(bitmap));
  // A 12-bit depth, a zero width or a zero height gives no bitmap and leaves bits null.
  for (BITMAPINFO bad : {Info(3, 2, 12), Info(0, 2, 24), Info(3, 0, 24)}) {
    EXPECT_EQ(CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
  }
  EXPECT_EQ(GetDeviceCaps(nullptr, BITSPIXEL), 32);
}

TEST(GdiDib, BlitsCopyBetweenBottomUpAndTopDownSurfacesWithClipping) {
  void* srcBits = nullptr;
  void* dstBits = nullptr;
  BITMAPINFO srcInfo = Info(2, 2, 32);   // bottom-up: memory row 0 is the bottom row
  BITMAPINFO dstInfo = Info(3, -3, 32);  // top-down
  HBITMAP src = CreateDIBSection(nullptr, &srcInfo, DIB_RGB_COLORS, &srcBits, nullptr, 0);
  HBITMAP dst = CreateDIBSection(nullptr, &dstInfo, DIB_RGB_COLORS, &dstBits, nullptr, 0);
  const uint32_t pixels[4] = {1, 2, 3, 4};  // bottom row 1 2, top row 3 4
  std::memcpy(srcBits, pixels, sizeof(pixels));
  HDC srcDC = CreateCompatibleDC(nullptr);
  HDC dstDC = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(srcDC, src), nullptr);
  SelectObject(dstDC, dst);
  EXPECT_FALSE(DeleteObject(src));  // selected
  // Only column 2 of the 3-wide target can take the 2-wide copy at x = 2. The source top row (3)
  // lands in row 1 at index 5, and the bottom row (1) lands in row 2 at index 8.
  EXPECT_TRUE(BitBlt(dstDC, 2, 1, 2, 2, srcDC, 0, 0, SRCCOPY));
  const auto* d = static_cast<const uint32_t*>(dstBits);
  EXPECT_EQ(std::vector<uint32_t>(d, d + 9), (std::vector<uint32_t>{0, 0, 0, 0, 0, 3, 0, 0, 1}));
  // The same through StretchDIBits from plain memory; a scaled copy is refused.
  std::memset(dstBits, 0, 36);
  // Returns the number of rows copied. The top row 3 4 fills indices 0 and 1, and the bottom row 1
  // 2 starts at index 3, one stride of 3 later.
  EXPECT_EQ(StretchDIBits(dstDC, 0, 0, 2, 2, 0, 0, 2, 2, pixels, &srcInfo, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(std::vector<uint32_t>(d, d + 9), (std::vector<uint32_t>{3, 4, 0, 1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(StretchDIBits(dstDC, 0, 0, 3, 3, 0, 0, 2, 2, pixels, &srcInfo, DIB_RGB_COLORS, SRCCOPY), 0);
  BITMAPINFO other = Info(2, 2, 24);
  // The same pixels described as 24-bit are refused.
  EXPECT_EQ(StretchDIBits(dstDC, 0, 0, 2, 2, 0, 0, 2, 2, pixels, &other, DIB_RGB_COLORS, SRCCOPY), 0);
  // StretchBlt between bitmaps copies equal blocks only; onto a device the device stretches.
  std::memset(dstBits, 0, 36);
  EXPECT_TRUE(StretchBlt(dstDC, 1, 0, 2, 2, srcDC, 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(std::vector<uint32_t>(d, d + 9), (std::vector<uint32_t>{0, 3, 4, 0, 1, 2, 0, 0, 0}));
  EXPECT_FALSE(StretchBlt(dstDC, 0, 0, 3, 3, srcDC, 0, 0, 2, 2, SRCCOPY));
  // A raster operation other than SRCCOPY is refused.
  EXPECT_FALSE(StretchBlt(dstDC, 0, 0, 2, 2, srcDC, 0, 0, 2, 2, 0x00EE0086));
  // A device that records the arguments of the stretch it is given and the first pixel of the
  // bits.
  struct Page : GdiDevice {
    int DeviceCaps(int) override { return 0; }
    int StretchDIBits(int x, int y, int w, int h, int xs, int ys, int ws, int hs, const void* bits,
                      const BITMAPINFO* info) override {
      seen = {x, y, w, h, xs, ys, ws, hs, info->bmiHeader.biWidth, info->bmiHeader.biHeight, info->bmiHeader.biBitCount};
      top = *static_cast<const uint32_t*>(bits);
      return hs;
    }
    std::vector<int> seen;
    uint32_t top = 0;
  };
  auto* page = new Page;
  HDC pageDC = CreateDeviceContext(page);
  EXPECT_TRUE(StretchBlt(pageDC, 5, 6, 40, 40, srcDC, 0, 1, 2, 1, SRCCOPY));
  // The source rectangle arrives as given (y 1, height 1), together with the header of the whole 2
  // × 2 32-bit section.
  EXPECT_EQ(page->seen, (std::vector<int>{5, 6, 40, 40, 0, 1, 2, 1, 2, 2, 32}));
  // The first pixel is memory row 0, the bottom row holding 1, so the section's memory is passed
  // as it lies.
  EXPECT_EQ(page->top, 1u) << "the section's own rows";
  EXPECT_TRUE(DeleteDC(pageDC));
  EXPECT_TRUE(DeleteDC(srcDC));
  EXPECT_TRUE(DeleteDC(dstDC));
  EXPECT_TRUE(DeleteObject(src));
  EXPECT_TRUE(DeleteObject(dst));
}

}  // namespace
