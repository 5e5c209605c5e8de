// The converted-image format and BMP files.
//
// A converted image is the authoring tool's own picture file: "OXGF", a 16-bit count N, N pairs
// of strings (each a 16-bit byte count and that many bytes of UTF-8: a field name, then its
// value), then a raw deflate stream (no zlib header or trailer) of a complete BMP file. The
// fields "File", "Width", "Height" and "OriginalSize" are required (first occurrence counts);
// all integers are little-endian. The header is read when the picture is opened, the pixels
// when level 0 is first asked for.
//
// ReadBMP reads a BMP file with a 40-byte or larger info header: 1, 4 and 8 bits with a palette
// (also run-length coded, 8 bits as RLE8 and 4 bits as RLE4), 16 bits as 5-5-5 or 5-6-5, 24
// bits, and 32 bits taken as "A8R8G8B8" whatever its masks say. It does not read OS/2 headers,
// embedded JPEG or PNG data, or 16-bit masks other than the two standard ones.
//
// How they fail: a file either loader cannot read is declined (the stream goes back to where it
// was and the next loader may try); neither raises for bad data. A converted image whose pixels
// cannot be had (bad deflate data, an inner BMP that ReadBMP declines or whose size is not the
// header's) shows as an opaque green picture of the header's size. Sizes are checked before
// anything is allocated: a header may not ask for more than the bitmap byte limit (oxBitmap.h),
// a BMP not for more pixel rows than its file holds, and inflating stops past the size the
// header's picture can take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RoViz/Graphics/SysImage.h"
#include "RoViz/oxHashList.h"

class TStream;

// Buckets of a converted image's field table.
constexpr int32_t kGfxFieldBuckets = 251;
// Bytes a converted image's inflated BMP may have beyond 4 bytes per pixel of its header size
// (file and info headers, masks, a palette, row padding).
constexpr int64_t kGfxBmpOverhead = 65536;

// One value of a converted-image header field.
class TFieldValue : public TRefObject {
 public:
  explicit TFieldValue(std::u16string value) : Value(std::move(value)) {}
  std::u16string Value;
};

class TGfxImage : public TRefObject {
 public:
  TGfxImage();

  // Reads the header from the stream's position; without headerOnly also takes a private copy
  // of the compressed pixels (carrying a window's read callback). False, with the stream back
  // where it was, when the header is not a usable converted-image header.
  bool ReadHeader(TStream* stream, const std::u16string& name, bool headerOnly);
  // The picture, decoded on the first call (see the file comment for what a failed decode
  // gives); owned by the image. Null only before a header was read.
  TDirectBitmap* GetBitmap();

  // The first value of a field; empty when the field is missing.
  std::u16string FieldValue(const std::u16string& field);

  int32_t Width = 0;
  int32_t Height = 0;
  std::u16string FileName;  // "File"
  int32_t OriginalSize = 0;
  TCommonPixelFormat* PixelFormat = nullptr;  // "A8R8G8B8" once a header was read
  std::u16string Name;                        // the name the image was opened under

 protected:
  void Dispose() override;

 private:
  bool ReadFields(TStream* stream);
  TRef<TDirectBitmap> Decode();
  TRef<TDirectBitmap> GreenPicture() const;

  THashList* fields_ = nullptr;
  TStream* data_ = nullptr;  // compressed pixels, null once decoded
  TDirectBitmap* bitmap_ = nullptr;
};

// The store of one converted image: level 0 is the image's bitmap (not owned by the level),
// every other level is made by halving.
class TGfxBitmapStore : public TSysBitmapStore {
 public:
  // Asserts an image; takes over the caller's reference to it.
  TGfxBitmapStore(const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData, TGfxImage* image);
  TGfxImage* Image() const { return image_; }

 protected:
  void Dispose() override;
  void GetLevelFromSource(int32_t index, TLevelRecord& level) override;

 private:
  TGfxImage* image_;
};

// Reads one BMP file from the stream's position: the bitmap (1, 4, 8 bits give "R8G8B8"; 16 bits
// "B5G5R5X1" or "B5G6R5"; 24 "R8G8B8"; 32 "A8R8G8B8"), or null with the stream back at its start.
TRef<TDirectBitmap> ReadBMP(TStream* stream);

// The loaders, in the shape of the registry's (oxImage.h).
TRef<TBitmapStore> LoadGfxImageStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                     TPostLoadHookFactory hookFactory, void* hookData);
// Also makes a 32-bit picture whose alpha bytes are all 0 opaque: such files mean "no alpha".
TRef<TBitmapStore> LoadBmpStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                TPostLoadHookFactory hookFactory, void* hookData);

// ---- writing (tools and tests) -------------------------------------------------------------------

// A converted-image file of the fields (UTF-8 name, value) and the BMP file bytes.
std::string EncodeGfxImage(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view bmpFile);
// The bitmap as a 32-bit BMP file (bottom row first), in "A8R8G8B8".
std::string EncodeBmp32(TBitmap* bitmap);
// A converted image of the bitmap with "File" = fileName, its size and "OriginalSize".
std::string BitmapToGfxImage(TBitmap* bitmap, const std::u16string& fileName, int32_t originalSize);

// Registers the converted-image loader (".oxgfx", ".bmp", ".dib", ".png", ".gif|framesatlas");
// counted, DoneGfxImage removes it.
void InitGfxImage();
void DoneGfxImage();
// The BMP loader unit, started after InitGfxImage: registers the BMP loader (".bmp", ".dib");
// counted, DoneBitmapLoader removes it.
void InitBitmapLoader();
void DoneBitmapLoader();
