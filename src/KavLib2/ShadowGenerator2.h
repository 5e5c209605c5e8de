// Shadow parameters, their cache names, and the generation and drawing of shadows.
//
// A shadow is described by TShadowParams and kept under the cache name ShadowCacheKey makes:
//   "Shadow: " left:top:right:bottom:spreadX:spreadY:fillAlpha:blur:contour:kind:alpha1:alpha2:mip:name
// (crop and spread with 2 trimmed decimals, blur with 16, the rest decimal integers; the name
// runs to the end and may hold ":"; "N\A" names a box shadow without an image).
//
// Untrusted sizes: every bitmap size computed from a key is checked before allocating (not
// finite, below 1 or past the bitmap byte limit gives no image and a log line); the halving loop
// runs on finite sizes only. An empty crop (after clipping to the image), an empty box, a
// missing or undecodable image (the accessor's error picture) give no shadow. Gradient kinds
// above 8 fill as kind 8.
#pragma once

#include <cstdint>
#include <string>

#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "KavLib2/oqShadowProducer2.h"
#include "RoViz/Graphics/SysBitmap.h"

class TFileAccessor;

extern const char16_t kNoShadowName[];  // "N\A"

struct TShadowParams {
  std::u16string Name;
  TFloatRect Crop{};
  float SpreadX = 0, SpreadY = 0;
  int32_t FillAlpha = 0;
  float Blur = 0;
  int32_t ContourPreset = 0;
  uint8_t FirstAlpha = 0, SecondAlpha = 0, GradientKind = 0;
  int32_t MipLevel = 0;
  uint8_t Flag1 = 0;
  uint8_t Flag2 = 0;  // set: an image shadow is made nameless (a box shadow)
};

std::u16string ShadowCacheKey(const TShadowParams& params);
// Reads a key back into params (see the file comment); fields a short key does not reach keep
// their values, fields that do not convert take their defaults (0, fill alpha 255, kind 8).
void ParseShadowCacheKey(const std::u16string& text, TShadowParams& params);
// Equal but for the name, the first flag and blurs within 0.001.
bool SameShadowParams(const TShadowParams& a, const TShadowParams& b);
// Scales a box at (0, 0) (asserted) so that its padded size covers about 200 x 200 pixels,
// rounding the right, bottom and spreads; false (params unchanged) for an empty box.
bool NormalizeBoxShadow(TShadowParams& params);

// The colour the generator paints shadows in (opaque white at start-up) and the texture flags
// of shadow images; set by the player's start-up.
TColor32 ShadowColour();
void SetShadowColour(TColor32 colour);
uint32_t ShadowTextureFlags();
void SetShadowTextureFlags(uint32_t flags);

// One object's shadow: its parameters and its image (owned; none when it could not be made).
class TShadow : public TRefObject {
 public:
  bool SameParams(const TShadowParams& params) const;
  void SetParams(const TShadowParams& params);
  void PrepareTexture(TDeviceDrawer* drawer);
  void ReleaseTexture(TDeviceDrawer* drawer);
  // Draws the shadow of an object placed at origin with the axes, moved by distance percent of
  // the axes' lengths along angle (degrees, counter-clockwise from +x with y down), in colour
  // at opacity (percent). Nothing without an image or when opacity is not above 0. Image
  // shadows take axes per pixel of the cast picture's level; box shadows (size-relative) axes
  // spanning the box. The shadow image keeps its pixel size (the crop's, times the reduction
  // the generator made) and its blur margin reaches out around the padded crop.
  void Draw(TDeviceDrawer* drawer, const TPoint3D& origin, const TVector3& xAxis, const TVector3& yAxis,
            TColor32 colour, float angle, float distance, float opacity);

  TShadowParams Params;  // the name is not used
  bool SizeRelative = false;
  TRef<TImage> Image;
};

TRef<TShadow> CreateImageShadow(TBitmap* bitmap, const std::u16string& name, const TShadowParams& params,
                                TFileAccessor* accessor, float factor);
TRef<TShadow> CreateBoxShadow(const TShadowParams& params, TFileAccessor* accessor);

class TShadowGenerator : public TRefObject {
 public:
  explicit TShadowGenerator(TResampleProgress progress = nullptr);
  // The shadow image of the parameters; null when none can be made (see the file comment).
  TRef<TImage> GenerateShadow(const TShadowParams& params, TFileAccessor* accessor);

  TRef<TShadowProducer> Producer;
};

// Fills the whole bitmap ("A8R8G8B8") with black of the box gradient of kind 0-8; rows stop
// when the loading-yield callback answers false.
void FillBoxGradient(TSysBitmap* bitmap, uint8_t kind, uint8_t firstAlpha, uint8_t secondAlpha);

// Unit start-up and shutdown, counted.
void InitShadowGenerator();
void DoneShadowGenerator();
