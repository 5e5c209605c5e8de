// Pictures for the file-accessor tests without the real image loaders: a raw-pixels format made
// here ("RAWP", width, height as 32-bit numbers, then B G R A bytes row by row), read by a loader
// registered for ".raw" and ".jpg" that counts its decodes. A picture starting "BOOM" makes the
// loader raise, as a loader does on a damaged header. Like the real loaders, it gives up between
// rows with ELoadStopped when the thread's stop test says stop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxStream.h"

namespace accessortest {

inline std::atomic<int> gDecodes{0};

// The pixel of a test picture at (x, y), seeded so pictures differ.
inline uint32_t PixelAt(int x, int y, int seed) {
  return 0xFF000000u | (uint32_t(40 * x + seed) & 0xFF) << 16 | (uint32_t(30 * y + 7 * seed) & 0xFF) << 8 |
         (uint32_t(x * y + seed) & 0xFF);
}

inline std::string RawPicture(int width, int height, int seed) {
  std::string bytes = "RAWP";
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
  };
  put(uint32_t(width));
  put(uint32_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) put(PixelAt(x, y, seed));
  return bytes;
}

inline TRef<TBitmapStore> LoadRaw(TStream* stream, const std::u16string& name, bool ownsStream,
                                  TPostLoadHookFactory hookFactory, void* hookData) {
  const int64_t start = stream->GetPosition();
  uint8_t magic[4] = {};
  if (stream->ReadBuf(magic, 4) == 4 && std::memcmp(magic, "BOOM", 4) == 0) throw EStreamReadError("damaged header");
  if (std::memcmp(magic, "RAWP", 4) != 0 || stream->GetSize() < start + 12) {
    stream->SetPosition(start);
    return nullptr;
  }
  const int32_t width = stream->ReadInteger(), height = stream->ReadInteger();
  if (width < 1 || height < 1 || width > 4096 || height > 4096 ||
      stream->GetSize() - stream->GetPosition() < int64_t(width) * height * 4) {
    stream->SetPosition(start);
    return nullptr;
  }
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < height; ++y) {
    if (LoadStopAsked()) throw ELoadStopped("raw picture load stopped");
    stream->ReadBuf(bitmap->Row8(y), width * 4);
  }
  ++gDecodes;
  if (ownsStream) stream->Free();
  return MakeRef<TWrapperBitmapStore>(name, hookFactory, hookData, true, bitmap.detach());
}

// Level 0 of the image in "A8R8G8B8", row by row.
inline std::vector<uint32_t> PixelsOf(TImage* image) {
  TBitmap* bitmap = image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr);
  std::vector<uint32_t> pixels(size_t(bitmap->Width) * size_t(bitmap->Height));
  for (int32_t y = 0; y < bitmap->Height; ++y)
    bitmap->GetPixels32(pixels.data(), int32_t(pixels.size()) - 1, bitmap->Width, y, 0, y * bitmap->Width);
  return pixels;
}

inline std::vector<uint32_t> ExpectedPixels(int width, int height, int seed) {
  std::vector<uint32_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.push_back(PixelAt(x, y, seed));
  return pixels;
}

// The pixels of a 32-bit bottom-up BMP as top-down A8R8G8B8 values; empty when the header is not
// the one kvpack writes.
inline std::vector<uint32_t> BmpPixels(const std::string& bmp, int32_t& width, int32_t& height) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bmp[at + size_t(i)]);
    return v;
  };
  if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0 || u32(10) != 54 || u32(14) != 40) return {};
  width = int32_t(u32(18));
  height = int32_t(u32(22));
  if ((u32(26) >> 16) != 32 || bmp.size() != 54 + size_t(width) * size_t(height) * 4) return {};
  std::vector<uint32_t> pixels;
  for (int32_t y = height - 1; y >= 0; --y)
    for (int32_t x = 0; x < width; ++x) pixels.push_back(u32(54 + (size_t(y) * size_t(width) + size_t(x)) * 4));
  return pixels;
}

// True when the image is the plain error picture: 256 x 64 in the grey (100, 100, 100).
inline bool IsErrorPicture(TImage* image) {
  if (!image) return false;
  std::vector<uint32_t> pixels = PixelsOf(image);
  TBitmap* bitmap = image->Store()->GetMipLevel(0, nullptr, nullptr);
  if (bitmap->Width != 256 || bitmap->Height != 64) return false;
  for (uint32_t p : pixels)
    if (p != 0xFF646464u) return false;
  return true;
}

// The units the accessor needs, the raw loader registered, the decode count at 0.
class AccessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    InitFileUtils();
    InitFileAccessor();
    ClearImageLoaders();
    RegisterImageLoader(LoadRaw, {u".raw", u".jpg"});
    gDecodes = 0;
    liveAtStart_ = LiveImageHandles();
  }
  void TearDown() override {
    EXPECT_EQ(LiveImageHandles(), liveAtStart_) << "an image handle outlived its images";
    ClearImageLoaders();
    DoneFileAccessor();
  }

 private:
  int32_t liveAtStart_ = 0;
};

}  // namespace accessortest
