/*
 * Names, parses and draws preset masks. MakePresetMaskName and ParsePresetMaskName turn parameters
 * into the record name and back, field by field. GenerateMask draws a 3-byte grey bitmap row by
 * row through MaskGrey, which maps a distance from a limit to a grey through MaskEase. After each
 * row GenerateMask asks OnProgress whether to stop, and it names the image with the name of its
 * parameters.
 */
#include "KavLib2/MaskGenerator.h"

#include <algorithm>
#include <cmath>

#include "RoViz/Graphics/DropShadow2.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxNumbers.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"

namespace {
const std::u16string kMaskPrefix = u"PresetedMask:";
}  // namespace

std::u16string MakePresetMaskName(const TPresetMaskParams& p) {
  return kMaskPrefix + IntToStr(p.Width) + u":" + IntToStr(p.Height) + u":" + IntToStr(p.Kind) + u":" +
         FloatToStrTrimmed(p.Softness, 16) + u":" + FloatToStrTrimmed(p.Border, 16);
}

void ParsePresetMaskName(const std::u16string& name, TPresetMaskParams& p) {
  const std::u16string t = name + u":";
  // A name shorter than the 13-character prefix leaves the record as it is; the prefix's
  // characters are not compared.
  if (t.size() < 14) return;
  size_t pos = kMaskPrefix.size();
  // A field starts before the appended ":"; the last character never starts one.
  for (int field = 1; field <= 5 && pos + 1 < t.size(); ++field) {
    while (pos + 1 < t.size() && t[pos] == u' ') ++pos;
    // The appended ":" guarantees that find succeeds.
    const size_t end = t.find(u':', pos);
    const std::u16string f = t.substr(pos, end - pos);
    const std::string bytes = WideToUtf8(f);
    switch (field) {
      case 1: p.Width = ParseInt32(f.data(), f.size(), 512); break;
      case 2: p.Height = ParseInt32(f.data(), f.size(), 512); break;
      case 3: {
        const int32_t kind = ParseInt32(f.data(), f.size(), -1);
        // Any kind but 0 or 1 becomes 0, so a name cannot lead GenerateMask to its assertion.
        p.Kind = kind == 0 || kind == 1 ? uint8_t(kind) : 0;
        break;
      }
      case 4: p.Softness = float(ParseFloat(bytes.data(), bytes.size(), 0)); break;
      case 5: p.Border = float(ParseFloat(bytes.data(), bytes.size(), 0)); break;
    }
    // An example: "PresetedMask:640:480:1:25:0" fills 640, 480, 1, 25 and 0, while
    // "PresetedMask:640" sets only Width.
    pos = end + 1;
  }
}

// Symmetric around 0.5: 0.25 gives 0.125 and 0.75 gives 0.875.
float MaskEase(float t) { return t < 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); }

uint8_t MaskGrey(float s, float r, float d) {
  int32_t v;
  if (d < r - s)
    v = 0;
  else if (d > r)
    v = 255;
  else if (s > 0) {
    // Between the limits t is 0..1; huge or NaN sizes from a show may round it out of that.
    float t = (d - r + s) / s;
    t = t > 0 ? std::min(t, 1.0f) : 0.0f;
    v = int32_t(std::nearbyint(MaskEase(t) * 255));
  }
  else
    v = 0;  // on the limit of a hard edge
  return uint8_t(255 - std::clamp(v, 0, 255));
}

TRef<TImage> TMaskGenerator::GenerateMask(const TPresetMaskParams& p) {
  KAV_ASSERT(p.Kind == 0 || p.Kind == 1, "TMaskGenerator.GenerateMask - Invalid Mask Kind");
  TSize size;
  if (!GeneratedBitmapSize(p.Width, p.Height, 3, u"Preset mask", size)) return nullptr;
  const int32_t W = size.cx, Ht = size.cy;
  TRef<TSysBitmap> bitmap = CreateSysBitmap(W, Ht, PixelFormatR8G8B8());
  // Centres sit between pixels for even sizes: W 100 gives cx 49.5.
  const float cx = float(W - 1) / 2, cy = float(Ht - 1) / 2, aspect = float(W) / float(Ht);
  const int32_t H = std::min(W / 2, Ht / 2);

  auto put = [&](uint8_t* row, int32_t x, uint8_t grey) { row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = grey; };
  auto stop = [&] {
    bool s = false;
    if (OnProgress) OnProgress(this, s);
    return s;
  };

  if (p.Kind == 1) {
    const float s = float(H) * p.Softness / 100;
    for (int32_t y = 0; y < Ht; ++y) {
      uint8_t* row = bitmap->Row8(y);
      const float dy = (float(y) - cy) * aspect;
      // dy is stretched by the aspect, so a circle of radius cx in those units becomes an ellipse
      // filling W x Ht.
      for (int32_t x = 0; x < W; ++x) put(row, x, MaskGrey(s, cx, std::sqrt((float(x) - cx) * (float(x) - cx) + dy * dy)));
      if (stop()) break;
    }
  } else {
    // A non-finite border counts as 0, and the clamp keeps H * border / 100 finite.
    const double border = std::isfinite(p.Border) ? std::clamp<double>(p.Border, -1e6, 1e6) : 0;
    const int32_t R = int32_t(std::trunc(H * border / 100));
    // The +1 keeps s at least 1 for non-negative inputs, so the soft path runs even at softness 0.
    const float s = float(R) * p.Softness / 100 + 1;
    const int32_t right = W - R - 1, bottom = Ht - R - 1;
    auto drawRow = [&](int32_t y) {
      uint8_t* row = bitmap->Row8(y);
      const bool band = y < R || y > bottom;
      for (int32_t x = 0; x < W; ++x) {
        const bool side = x < R || x > right;
        uint8_t grey = 255;
        // Corners fade around the corner centre at distance R; a negative R reaches no branch, so
        // every pixel stays 255.
        if (band && side) {
          const float ccx = float(x < R ? R : right), ccy = float(y < R ? R : bottom);
          grey = MaskGrey(s, float(R), std::hypot(float(x) - ccx, float(y) - ccy));
        } else if (band) {
          grey = MaskGrey(s, cy, std::fabs(float(y) - cy));
        } else if (side) {
          grey = MaskGrey(s, cx, std::fabs(float(x) - cx));
        }
        put(row, x, grey);
      }
      return !stop();
    };
    // The top zone, the bottom zone, then the middle rows.
    bool go = true;
    for (int32_t y = 0; go && y < std::min(R, Ht); ++y) go = drawRow(y);
    // The start is raised past the top rows, so a tall R draws no row twice.
    for (int32_t y = std::max(bottom + 1, std::min(R, Ht)); go && y < Ht; ++y) go = drawRow(y);
    for (int32_t y = std::max(R, 0); go && y <= bottom && y < Ht; ++y) go = drawRow(y);
  }
  return ImageFromBitmap(bitmap.detach(), true, MakePresetMaskName(p));
}
