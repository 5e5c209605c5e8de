// TCompoundBitmap: a bitmap assembled from parts, each a picture placed at an integer offset
// inside the compound area. Reading a row span reads from the parts that cover it; pixels no
// part covers are left as the caller's buffer had them. Text objects use it for texts built
// from separately rendered pieces, each drawn with a small random jitter.
//
// Contracts: GetPixels writes only inside the asked span (and the caller's buffer) and reads
// only inside each part. The typed pixel accessors are not supported and answer 0. A part's
// bitmap is made on first use (GetPartPlacement) through the bitmap factory from level 0 of the
// part's store; GetPixels skips parts not made yet. The jitter comes from the process-wide
// generator (oxRandom.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/oxGeometry.h"

struct TCompoundPart {
  TBitmapStore* Source = nullptr;
  bool OwnsSource = false;
  int32_t X = 0;
  int32_t Y = 0;
  // The part's colour; its alpha is the part's share of the text's opacity when drawn (a text
  // drawn part by part). Opaque white unless the maker says otherwise.
  TColor32 Colour = 0xFFFFFFFF;
  std::array<int32_t, 3> Values{};  // further values, reset with the part
  TBitmap* Bitmap = nullptr;        // made on first use, owned
};

// Where a part is drawn: its centre (jittered), half size, and the default scale and rotation.
struct TCompoundPartPlacement {
  float HalfWidth = 0, HalfHeight = 0;
  float X = 0, Y = 0, Z = 0;
  TVector3 Scale{1, 1, 1};
  TVector3 Rotation{0, 0, 0};
};

// The values every cleared part takes.
extern const TCompoundPart kDefaultCompoundPart;

class TCompoundBitmap : public TBitmap {
  KAV_BITMAP_CLASS()

  TCompoundBitmap(int32_t width, int32_t height, TCommonPixelFormat* format);

  // Adds a part; with ownsSource the caller's reference on the store goes with the part.
  void AddPart(TBitmapStore* source, bool ownsSource, int32_t x, int32_t y, TColor32 colour = 0xFFFFFFFF);
  int32_t PartCount() const { return static_cast<int32_t>(parts_.size()); }
  const TCompoundPart& Part(int32_t index) const { return parts_.at(static_cast<size_t>(index)); }
  // Resets every part (sources released when owned, bitmaps released); the parts stay listed.
  void Clear();

  // The part's bitmap (made on first use; null when it cannot be made) and its placement, the
  // centre jittered by -5..+4 pixels on each axis per call.
  TBitmap* GetPartPlacement(int32_t index, TCompoundPartPlacement& placement);

  // Copies the covering parts into the span of count pixels of row y from column x, at
  // buffer[offset ..]; answers count x bytes per pixel (count cut to the buffer's room).
  int32_t GetPixels(void* buffer, int32_t bufferHigh, int32_t count, int32_t y, int32_t x, int32_t offset) override;
  int32_t GetPixels8(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) override;
  int32_t GetPixels16(uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t) override;
  int32_t GetPixels24(RGBTriple*, int32_t, int32_t, int32_t, int32_t, int32_t) override;
  int32_t GetPixels32(uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) override;

 protected:
  void Dispose() override;

 private:
  static void ResetPart(TCompoundPart& part);

  std::vector<TCompoundPart> parts_;
};
