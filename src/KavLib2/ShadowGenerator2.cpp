/*
 * Turns shadow parameters into cache names and back, opens shadow images from a file accessor
 * under those names, generates new shadow images, and draws them. CreateImageShadow and
 * CreateBoxShadow build a TShadow whose image is looked up under ShadowCacheKey of its parameters,
 * with a scaled blur. GenerateShadow makes a black alpha bitmap from a reduced crop of a picture's
 * mip level, a filled box or a gradient, then passes it to the producer for blur, colour and
 * contour. Draw places that image back over the object, undoing the halving that ShadowLevels
 * chose. The shadow colour and texture flags are process-wide values read by both generation and
 * drawing.
 */
#include "KavLib2/ShadowGenerator2.h"

#include <cmath>
#include <vector>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Graphics/SysBitmapUtils.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxNumbers.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"

// The box-shadow name, "N\A" once the escape is read.
const char16_t kNoShadowName[] = u"N\\A";

namespace {

TColor32 gShadowColour = 0xFFFFFFFF;
uint32_t gShadowTextureFlags = 0;

// Limits on the padded shadow before generation: at most 700000 pixels, and at most 10000 on a
// side.
constexpr double kMaxShadowPixels = 700000;
constexpr double kMaxShadowSide = 10000;

// How many times the padded shadow of w x h is halved before it is made (w and h halved too).
int32_t ShadowLevels(double& w, double& h) {
  // Example: 1000 x 1000 has 1e6 pixels and is halved once to 500 x 500 (1 level). 30000 x 10
  // passes the area test, but its long side is halved twice, to 7500 x 2.5.
  int32_t levels = 0;
  while (w * h > kMaxShadowPixels) w /= 2, h /= 2, ++levels;
  while (w > kMaxShadowSide || h > kMaxShadowSide) w /= 2, h /= 2, ++levels;
  return levels;
}

double FieldFloat(const std::u16string& field, double def) {
  // The text is converted to UTF-8 for the float parser; integers are parsed from UTF-16 directly.
  const std::string bytes = WideToUtf8(field);
  return ParseFloat(bytes.data(), bytes.size(), def);
}

int32_t FieldInt(const std::u16string& field, int32_t def) { return ParseInt32(field.data(), field.size(), def); }

// Keeps the low 8 bits: 300 becomes 44 and -1 becomes 255.
uint8_t LowByte(int32_t v) { return uint8_t(v & 0xFF); }

// Rounds under the current rounding mode, which is ties-to-even by default.
int32_t Round(double v) { return int32_t(std::nearbyint(v)); }

}  // namespace

TColor32 ShadowColour() { return gShadowColour; }
void SetShadowColour(TColor32 colour) { gShadowColour = colour; }
uint32_t ShadowTextureFlags() { return gShadowTextureFlags; }
void SetShadowTextureFlags(uint32_t flags) { gShadowTextureFlags = flags; }

// ---- parameters ------------------------------------------------------------------------------

std::u16string ShadowCacheKey(const TShadowParams& p) {
  std::u16string key = u"Shadow: ";
  // Example: a box 100 x 50 with spread 4 starts "Shadow: 0:0:100:50:4:4:", then carries the
  // integer and blur fields and ends with "N\A".
  for (float v : {p.Crop.left, p.Crop.top, p.Crop.right, p.Crop.bottom, p.SpreadX, p.SpreadY})
    key += FloatToStrTrimmed(v, 2) + u":";
  key += IntToStr(p.FillAlpha) + u":" + FloatToStrTrimmed(p.Blur, 16) + u":" + IntToStr(p.ContourPreset) + u":" +
         IntToStr(p.GradientKind) + u":" + IntToStr(p.FirstAlpha) + u":" + IntToStr(p.SecondAlpha) + u":" +
         IntToStr(p.MipLevel) + u":" + p.Name;
  return key;
}

void ParseShadowCacheKey(const std::u16string& text, TShadowParams& p) {
  // The appended ":" ends the last numeric field. The 8 skips "Shadow: ", whose text is not
  // checked.
  const std::u16string t = text + u":";
  if (t.size() < 9) return;
  size_t pos = 8;
  for (int field = 1; field <= 13; ++field) {
    const size_t end = t.find(u':', pos);
    // A key with fewer fields stops here, leaving the rest of params as they were.
    if (end == std::u16string::npos) return;
    const std::u16string f = t.substr(pos, end - pos);
    switch (field) {
      case 1: p.Crop.left = float(FieldFloat(f, 0)); break;
      case 2: p.Crop.top = float(FieldFloat(f, 0)); break;
      case 3: p.Crop.right = float(FieldFloat(f, 0)); break;
      case 4: p.Crop.bottom = float(FieldFloat(f, 0)); break;
      case 5: p.SpreadX = float(FieldFloat(f, 0)); break;
      case 6: p.SpreadY = float(FieldFloat(f, 0)); break;
      case 7: p.FillAlpha = FieldInt(f, 255); break;
      case 8: p.Blur = float(FieldFloat(f, 0)); break;
      case 9: p.ContourPreset = FieldInt(f, 0); break;
      case 10: p.GradientKind = LowByte(FieldInt(f, 8)); break;
      case 11: p.FirstAlpha = LowByte(FieldInt(f, 0)); break;
      case 12: p.SecondAlpha = LowByte(FieldInt(f, 0)); break;
      case 13: p.MipLevel = FieldInt(f, 0); break;
    }
    pos = end + 1;
  }
  // The name is everything after the thirteenth colon, minus the appended one, so names holding
  // ":" survive.
  p.Name = pos < t.size() ? t.substr(pos, t.size() - 1 - pos) : u"";
}

bool SameShadowParams(const TShadowParams& a, const TShadowParams& b) {
  // Blur is compared within 0.001; Name and Flag1 are not compared.
  return a.Crop.left == b.Crop.left && a.Crop.top == b.Crop.top && a.Crop.right == b.Crop.right &&
         a.Crop.bottom == b.Crop.bottom && a.SpreadX == b.SpreadX && a.SpreadY == b.SpreadY &&
         a.FillAlpha == b.FillAlpha && std::fabs(double(a.Blur) - double(b.Blur)) <= 0.001 &&
         a.ContourPreset == b.ContourPreset && a.FirstAlpha == b.FirstAlpha && a.SecondAlpha == b.SecondAlpha &&
         a.GradientKind == b.GradientKind && a.MipLevel == b.MipLevel && a.Flag2 == b.Flag2;
}

bool NormalizeBoxShadow(TShadowParams& p) {
  KAV_ASSERT(p.Crop.left == 0, "NormalizeBoxShadow - Left is not 0");
  KAV_ASSERT(p.Crop.top == 0, "NormalizeBoxShadow - Top is not 0");
  // Padded size of the box. A zero, negative, NaN or infinite area returns false before params are
  // touched.
  const double w = double(p.Crop.right) + 2.0 * p.SpreadX, h = double(p.Crop.bottom) + 2.0 * p.SpreadY;
  const double area = w * h;
  if (!(area > 0) || !std::isfinite(area)) return false;
  // f scales the padded area to 40000 (200 x 200). With spreads 0, a box 800 x 200 gives f = 0.5,
  // so right becomes 400 and bottom 100.
  const double f = std::sqrt(40000.0 / area);
  p.Crop.right = float(std::nearbyint(p.Crop.right * f));
  p.Crop.bottom = float(std::nearbyint(p.Crop.bottom * f));
  p.SpreadX = float(std::nearbyint(p.SpreadX * f));
  p.SpreadY = float(std::nearbyint(p.SpreadY * f));
  return true;
}

// ---- TShadow -----------------------------------------------------------------------------------

namespace {

// The accessor's image when it is a picture (not the error picture).
TRef<TImage> OpenShadowImage(TFileAccessor* accessor, const std::u16string& key) {
  if (!accessor) return nullptr;
  TRef<TImage> image = accessor->OpenImage(key);
  // An image that decoded with an error is treated as absent.
  if (image && ImageErrorOf(image.get()) != TImageError::None) return nullptr;
  return image;
}

}  // namespace

bool TShadow::SameParams(const TShadowParams& params) const {
  TShadowParams p = params;
  // Box shadows store normalised parameters, so the incoming ones are normalised the same way
  // first; an empty box never matches.
  if (SizeRelative && !NormalizeBoxShadow(p)) return false;
  return SameShadowParams(p, Params);
}

void TShadow::SetParams(const TShadowParams& params) {
  // The stored name survives, and fill alpha keeps only its low byte.
  const std::u16string name = Params.Name;
  Params = params;
  Params.Name = name;
  Params.FillAlpha = LowByte(params.FillAlpha);
}

void TShadow::PrepareTexture(TDeviceDrawer* drawer) {
  if (!Image || !drawer) return;
  TImageDrawRecord record;
  record.Flags = ShadowTextureFlags();
  drawer->PrepareImage(Image.get(), record);
}

void TShadow::ReleaseTexture(TDeviceDrawer* drawer) {
  if (Image && drawer) drawer->ReleaseImage(Image->Store());
}

void TShadow::Draw(TDeviceDrawer* drawer, const TPoint3D& origin, const TVector3& xAxis, const TVector3& yAxis,
                   TColor32 colour, float angle, float distance, float opacity) {
  // Drawing needs opacity above 0 and an image of at least 1 x 1.
  if (!Image || !drawer || !(opacity > 0) || Image->Params.Width < 1 || Image->Params.Height < 1) return;
  const double cropW = double(Params.Crop.right) - Params.Crop.left, cropH = double(Params.Crop.bottom) - Params.Crop.top;
  const double paddedW = cropW + 2.0 * Params.SpreadX, paddedH = cropH + 2.0 * Params.SpreadY;
  if (!(cropW > 0 && cropH > 0) || !std::isfinite(paddedW) || !std::isfinite(paddedH)) return;
  // Object units per shadow pixel: the mip divisor of GenerateShadow, or for a box the padded
  // size, so that the padded shadow spans the box.
  TVector3 ex = xAxis, ey = yAxis;
  // Box shadows get axes per padded pixel, so the whole padded shadow spans xAxis and yAxis.
  if (SizeRelative) {
    ex = Vector3Scale(xAxis, float(1.0 / paddedW));
    ey = Vector3Scale(yAxis, float(1.0 / paddedH));
  }
  // The image is the shadow bitmap (the padded crop, reduced d times) with the blur's margin
  // around it: one image pixel spans d crop pixels, and the crop's corner lies the spread and
  // the margin in.
  double w = paddedW, h = paddedH;
  // This repeats the halving GenerateShadow chose, with d = 2^levels; e1 and e2 each span d padded
  // pixels.
  const double d = std::ldexp(1.0, ShadowLevels(w, h));
  // Blur margin: the image is wider than the reduced padded size by twice this. An image 520 wide
  // around a reduced width of 500 gives 10.
  const double marginX = (Image->Params.Width - std::nearbyint(w)) / 2.0;
  const double marginY = (Image->Params.Height - std::nearbyint(h)) / 2.0;
  const TVector3 e1 = Vector3Scale(ex, float(d)), e2 = Vector3Scale(ey, float(d));
  // Angle is converted to radians. The shift is distance percent of the x and y extent of the span
  // axes: the whole axes for boxes, the per-pixel axes for images.
  const double a = angle * 3.14159265358979323846 / 180.0;
  const double shift = distance / 100.0;
  const TVector3 spanX = SizeRelative ? xAxis : ex, spanY = SizeRelative ? yAxis : ey;
  const double lx = std::sqrt(double(spanX.x) * spanX.x + double(spanX.y) * spanX.y);
  const double ly = std::sqrt(double(spanY.x) * spanY.x + double(spanY.y) * spanY.y);
  TPoint3D moved = Point3D(float(origin.x + std::cos(a) * shift * lx), float(origin.y + std::sin(a) * shift * ly),
                           origin.z);
  if (SizeRelative) {
    // The box's corner is the padded shadow's: the crop's corner lies the spread inside.
    moved.x += float(ex.x * Params.SpreadX + ey.x * Params.SpreadY);
    moved.y += float(ex.y * Params.SpreadX + ey.y * Params.SpreadY);
    moved.z += float(ex.z * Params.SpreadX + ey.z * Params.SpreadY);
  }
  TImageDrawRecord record;
  record.Opacity = opacity;
  record.Colour = colour;
  record.Flags = ShadowTextureFlags();
  // The anchor is the crop corner in image pixels: spread 50 with d = 2 and margin 10 gives 35.
  drawer->DrawImage(Image.get(), moved,
                    FloatPoint(float(Params.SpreadX / d + marginX), float(Params.SpreadY / d + marginY)), e1, e2,
                    record);
}

TRef<TShadow> CreateImageShadow(TBitmap* bitmap, const std::u16string& name, const TShadowParams& params,
                                TFileAccessor* accessor, float factor) {
  TRef<TShadow> shadow = MakeRef<TShadow>();
  TShadowParams p = params;
  // The picture's name is kept only for an A8R8G8B8 bitmap with a non-empty name and Flag2 clear;
  // anything else becomes a box shadow.
  p.Name = bitmap && bitmap->PixelFormat == PixelFormatA8R8G8B8() && !name.empty() && p.Flag2 == 0 ? name
                                                                                                    : kNoShadowName;
  TShadowParams keyed = p;
  // Only the lookup key carries the blur scaled by factor; Params keep the given blur.
  keyed.Blur = p.Blur * factor;
  shadow->Image = OpenShadowImage(accessor, ShadowCacheKey(keyed));
  shadow->Params = p;
  return shadow;
}

TRef<TShadow> CreateBoxShadow(const TShadowParams& params, TFileAccessor* accessor) {
  TRef<TShadow> shadow = MakeRef<TShadow>();
  shadow->SizeRelative = true;
  TShadowParams p = params;
  p.Name = kNoShadowName;
  // An empty box keeps its unnormalised params and gets no image.
  if (!NormalizeBoxShadow(p)) {
    shadow->Params = p;
    return shadow;
  }
  TShadowParams keyed = p;
  // The key's blur scales with the box size: right 400 and bottom 100 give sqrt(40000) / 400, so
  // half the blur.
  keyed.Blur = float(p.Blur * std::sqrt(double(p.Crop.right) * p.Crop.bottom) / 400.0);
  shadow->Image = OpenShadowImage(accessor, ShadowCacheKey(keyed));
  shadow->Params = p;
  return shadow;
}

// ---- generation --------------------------------------------------------------------------------

void FillBoxGradient(TSysBitmap* bitmap, uint8_t kind, uint8_t a0, uint8_t a1) {
  const int32_t W = bitmap->Width, H = bitmap->Height;
  // Kinds 8 and above fill uniformly with the first alpha.
  if (kind >= 8) {
    bitmap->FillRect(TRect{0, 0, W, H}, uint32_t(a0) << 24);
    return;
  }
  // Diagonal kinds 0-3 run over W + H, kinds 4-5 over the height and kinds 6-7 over the width. y
  // counts up from the bottom row.
  const int64_t D = kind <= 3 ? int64_t(W) + H : kind <= 5 ? H : W;
  for (int32_t row = 0; row < H; ++row) {
    const int64_t y = H - 1 - row;
    uint32_t* d = bitmap->Row32(row);
    for (int32_t x = 0; x < W; ++x) {
      int64_t t = 0;
      switch (kind) {
        case 0: t = H + x - y - 1; break;
        case 1: t = int64_t(W) + H - x - y - 2; break;
        case 2: t = W - x - 1 + y; break;
        case 3: t = x + y; break;
        case 4: t = y; break;
        case 5: t = H - y - 1; break;
        case 6: t = x; break;
        case 7: t = W - x - 1; break;
      }
      // Colour is black and the division truncates. Kind 4 with H = 4 and alphas 0 and 255 gives
      // 0, 63, 127, 191 from bottom to top. t never reaches D, so the second alpha is never
      // reached in full.
      d[x] = uint32_t(uint8_t(a0 + (int64_t(a1) - a0) * t / D)) << 24;
    }
    // A false answer returns before the remaining rows are written.
    if (!LoadCallback(0)) return;
  }
}

TShadowGenerator::TShadowGenerator(TResampleProgress progress) : Producer(MakeRef<TShadowProducer>(progress)) {}

namespace {

// The crop reduced `levels` times by 2:1 into the target, through intermediate bitmaps.
void ReduceInto(TSysBitmap* crop, TSysBitmap* target, int32_t levels) {
  // With no reduction, the crop is copied at its own size.
  if (levels == 0) {
    target->CopyPixels(TRect{0, 0, target->Width, target->Height}, crop, TPoint{0, 0});
    return;
  }
  TRef<TSysBitmap> current = TRef<TSysBitmap>::Share(crop);
  // Runs levels - 1 halvings into intermediate bitmaps, rounding odd sizes up, then the last one
  // straight into the target; three levels make two intermediates.
  for (int32_t i = 1; i < levels; ++i) {
    TRef<TSysBitmap> next =
        CreateSysBitmap((current->Width + 1) / 2, (current->Height + 1) / 2, PixelFormatA8R8G8B8());
    MipReduce32(current.get(), next.get());
    current = next;
  }
  MipReduce32(current.get(), target);
}

}  // namespace

TRef<TImage> TShadowGenerator::GenerateShadow(const TShadowParams& params, TFileAccessor* accessor) {
  const double cropW = double(params.Crop.right) - params.Crop.left;
  const double cropH = double(params.Crop.bottom) - params.Crop.top;
  double w = cropW + 2.0 * params.SpreadX, h = cropH + 2.0 * params.SpreadY;
  TSize size;
  // The padded size must pass the size check before halving, and again afterwards for the bitmap
  // actually made.
  if (!std::isfinite(w) || !std::isfinite(h) || !GeneratedBitmapSize(w, h, 4, u"Shadow bitmap", size)) return nullptr;
  const int32_t levels = ShadowLevels(w, h);
  const double d = std::ldexp(1.0, levels);
  if (!GeneratedBitmapSize(w, h, 4, u"Shadow bitmap", size)) return nullptr;
  TRef<TSysBitmap> shadow = CreateSysBitmap(size.cx, size.cy, PixelFormatA8R8G8B8());
  // Black throughout with the fill alpha clamped to 0..255, so the spread margin keeps this alpha.
  shadow->FillRect(TRect{0, 0, size.cx, size.cy}, uint32_t(std::clamp(params.FillAlpha, 0, 255)) << 24);
  const bool spread = params.SpreadX > 0 || params.SpreadY > 0;
  // The crop's place in the reduced bitmap: inset by the spread divided by d on each side.
  const TRect inner{Round(params.SpreadX / d), Round(params.SpreadY / d), Round(w - params.SpreadX / d),
                    Round(h - params.SpreadY / d)};

  if (params.Name != kNoShadowName) {
    TRef<TImage> image = OpenShadowImage(accessor, params.Name);
    if (!image) {
      WriteToGlobalLog(u"Shadow: no image " + params.Name);
      return nullptr;
    }
    TRef<TBitmap> held;  // a level of 1 or more may be let go to a texture meanwhile
    try {
      // A level the store cannot make is an assertion of the store: here it means no shadow.
      if (params.MipLevel >= 0 && params.MipLevel < 32)
        held = image->Store()->HoldMipLevel(params.MipLevel, PixelFormatA8R8G8B8(), &TSysBitmap::Class);
    } catch (const EAbort&) {
      // EAbort from the store leaves no level, which the next check reports as an empty crop.
      held.reset();
    }
    // Only a TSysBitmap level can be cropped and reduced.
    auto* level = dynamic_cast<TSysBitmap*>(held.get());
    TRect cropRect{Round(params.Crop.left), Round(params.Crop.top), Round(params.Crop.right), Round(params.Crop.bottom)};
    if (!level || !ClipRectToSize(cropRect, level->Width, level->Height)) {
      WriteToGlobalLog(u"Shadow: empty crop of " + params.Name);
      return nullptr;
    }
    TRef<TCropBitmap> crop = MakeRef<TCropBitmap>(cropRect, false, level);
    TRef<TSysBitmap> target = shadow;
    // With a spread, the crop is reduced into its own bitmap and then copied inside the margin;
    // without one, it fills the whole shadow.
    if (spread) {
      TSize targetSize;
      if (!GeneratedBitmapSize(cropW / d, cropH / d, 4, u"Shadow bitmap", targetSize)) return nullptr;
      target = CreateSysBitmap(targetSize.cx, targetSize.cy, PixelFormatA8R8G8B8());
    }
    ReduceInto(crop.get(), target.get(), levels);
    if (spread) shadow->CopyPixels(inner, target.get(), TPoint{0, 0});
  } else if (params.FirstAlpha == 255 && params.SecondAlpha == 255) {
    // An opaque box fills only the inner rectangle; the spread keeps the fill alpha.
    shadow->FillRect(inner, 0xFF000000u);
  } else {
    // The gradient covers the whole bitmap, margins included.
    FillBoxGradient(shadow.get(), params.GradientKind, params.FirstAlpha, params.SecondAlpha);
  }

  // detach hands the bitmap to the image, which is named by the unscaled parameters.
  TRef<TImage> source = ImageFromBitmap(shadow.detach(), true, ShadowCacheKey(params));
  // Blur is expressed in pixels of the reduced bitmap.
  Producer->Blur = params.Blur / d;
  Producer->Colour = ShadowColour();
  // An unknown preset keeps the curve it finds: start from the identity so that no shadow
  // takes the contour of the one made before it.
  Producer->GetContour().Reset();
  Producer->GetContour().SetPreset(params.ContourPreset);
  return Producer->Produce(source.get());
}

// The shadow texts are constants: start-up only counts.
namespace {
// gShadowInit counts start-ups; shutdown never takes it below 0.
int32_t gShadowInit = 0;
}  // namespace

void InitShadowGenerator() { ++gShadowInit; }
void DoneShadowGenerator() {
  if (gShadowInit > 0) --gShadowInit;
}
