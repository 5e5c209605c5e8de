/*
 * Reads, writes and evaluates contour curves. ContourPresetBytes encodes a preset in the stream
 * form, and SetPreset reads those bytes back through ReadCountedText and LoadFromStream.
 * LoadFromStream replaces the points only when the whole curve reads, then calls BuildTable.
 * BuildTable samples a Catmull-Rom spline through the points into the 256-entry Table that Lookup
 * reads. Reset restores the identity points and table but leaves Name and PresetIndex as they are.
 */
#include "RoViz/Graphics/CurvesData.h"

#include <algorithm>
#include <cmath>

#include "RoViz/oxStream.h"

namespace {

struct TPreset {
  const char* Name;
  std::vector<TContourPoint> Points;
};

const std::vector<TPreset>& Presets() {
  static const std::vector<TPreset> presets = {
      {"Linear", {{0, 0}, {255, 255}}},
      {"Cone", {{0, 0}, {128, 255}, {255, 0}}},
      {"Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
      {"Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
      {"Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
      {"Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
      {"Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
      {"Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
      {"Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
      {"Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
  };
  return presets;
}

bool ValidPoint(const TContourPoint& p) { return p.X >= 0 && p.X <= 255 && p.Y >= 0 && p.Y <= 255; }

// A big-endian (x, y) pair; false at the end of the stream.
bool ReadPoint(TStream* stream, TContourPoint& p) {
  uint8_t b[4];
  if (stream->ReadBuf(b, 4) != 4) return false;
  // Bytes 00 80 00 FF give (128, 255); values up to 65535 come through here and ValidPoint rejects
  // those past 255.
  p = {b[0] << 8 | b[1], b[2] << 8 | b[3]};
  return true;
}

// Only the low 16 bits of v are written, high byte first, so 2 becomes 00 02.
void PutWordBE(std::string& s, int32_t v) {
  s += char(v >> 8 & 0xFF);
  s += char(v & 0xFF);
}

}  // namespace

uint16_t SwapBytes16(uint16_t value) { return uint16_t(value << 8 | value >> 8); }

int32_t ClampByte(int32_t value) { return std::clamp(value, 0, 255); }

bool ReadCountedText(TStream* stream, std::string& text) {
  text.clear();
  uint8_t b[4];
  if (stream->ReadBuf(b, 4) != 4) return false;
  // The length is little-endian, unlike the points: 05 00 00 00 is 5, and a top byte of 0x80 or
  // more makes it negative and refused.
  const int32_t length = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  if (length < 0 || length > kMaxContourText) return false;
  if (length == 0) return true;
  text.resize(size_t(length));
  if (stream->ReadBuf(text.data(), length) != length) {
    text.clear();
    return false;
  }
  return true;
}

std::string ContourPresetBytes(int32_t index) {
  if (index < 0 || index >= kContourPresetCount) return {};
  const TPreset& p = Presets()[size_t(index)];
  const std::string name = p.Name;
  std::string s;
  // "Linear" becomes 06 00 00 00, the six name bytes, the big-endian count 00 02, then 00 00 00 00
  // 00 FF 00 FF.
  for (int i = 0; i < 4; ++i) s += char(name.size() >> (8 * i) & 0xFF);
  s += name;
  PutWordBE(s, int32_t(p.Points.size()));
  for (const TContourPoint& pt : p.Points) {
    PutWordBE(s, pt.X);
    PutWordBE(s, pt.Y);
  }
  return s;
}

TCurvesData::TCurvesData() { Reset(); }

void TCurvesData::Reset() {
  Middle.clear();
  First = {0, 0};
  Last = {255, 255};
  for (int i = 0; i < 256; ++i) Table[size_t(i)] = uint8_t(i);
}

// Reads into locals and assigns the members only after every point has passed ValidPoint. A null
// stream, a short stream or a count outside 2..255 therefore resets to the identity instead of
// leaving a half-read curve.
bool TCurvesData::LoadFromStream(TStream* stream) {
  uint8_t b[2];
  bool ok = stream && stream->ReadBuf(b, 2) == 2;
  const int32_t count = ok ? (b[0] << 8 | b[1]) : 0;
  ok = ok && count >= 2 && count <= 255;
  std::vector<TContourPoint> middle;
  TContourPoint first, last;
  ok = ok && ReadPoint(stream, first) && ValidPoint(first);
  for (int32_t i = 0; ok && i < count - 2; ++i) {
    TContourPoint p;
    ok = ReadPoint(stream, p) && ValidPoint(p);
    if (ok) middle.push_back(p);
  }
  ok = ok && ReadPoint(stream, last) && ValidPoint(last);
  if (!ok) {
    Reset();
    return false;
  }
  First = first;
  Last = last;
  Middle = std::move(middle);
  BuildTable();
  return true;
}

void TCurvesData::SetPreset(int32_t index) {
  if (index < 0 || index >= kContourPresetCount) {
    PresetIndex = -1;
    Name.clear();
    return;
  }
  PresetIndex = index;
  // The name precedes the curve in the preset bytes, so it is read first, leaving the stream at
  // the count.
  TRef<TStringStream> stream = MakeRef<TStringStream>(ContourPresetBytes(index));
  ReadCountedText(stream.get(), Name);
  LoadFromStream(stream.get());
}

void TCurvesData::BuildTable() {
  // A middle point whose X equals the last kept X is dropped. With First (0, 0) and Middle {(0,
  // 5), (128, 255)}, the spline runs through (0, 0), (128, 255) and Last.
  std::vector<TContourPoint> p{First};
  for (const TContourPoint& m : Middle)
    if (m.X != p.back().X) p.push_back(m);
  p.push_back(Last);
  const int32_t n = int32_t(p.size());
  auto put = [this](double x, double y) {
    Table[size_t(ClampByte(int32_t(std::nearbyint(x))))] = uint8_t(ClampByte(int32_t(std::nearbyint(y))));
  };
  static constexpr double kBasis[4][4] = {{-0.5, 1.5, -1.5, 0.5}, {1, -2.5, 2, -0.5}, {-0.5, 0, 0.5, 0}, {0, 1, 0, 0}};
  for (int32_t i = 0; i + 1 < n; ++i) {
    // A segment's outer points are its neighbours, with the end points repeated at either end of
    // the list.
    const TContourPoint q[4] = {p[size_t(std::max(i - 1, 0))], p[size_t(i)], p[size_t(i + 1)],
                                p[size_t(std::min(i + 2, n - 1))]};
    double cx[4], cy[4];  // t^3, t^2, t, 1
    for (int r = 0; r < 4; ++r) {
      cx[r] = cy[r] = 0;
      for (int k = 0; k < 4; ++k) {
        cx[r] += kBasis[r][k] * q[k].X;
        cy[r] += kBasis[r][k] * q[k].Y;
      }
    }
    // Forward differences with 1000 steps of 0.001.
    constexpr double h = 0.001;
    double x = cx[3], y = cy[3];
    // These are the forward differences of a t^3 + b t^2 + c t + d at step h. After 1000 additions
    // x reaches a + b + c + d, which the basis makes p[i+1].X.
    double dx1 = cx[0] * h * h * h + cx[1] * h * h + cx[2] * h, dy1 = cy[0] * h * h * h + cy[1] * h * h + cy[2] * h;
    double dx2 = 6 * cx[0] * h * h * h + 2 * cx[1] * h * h, dy2 = 6 * cy[0] * h * h * h + 2 * cy[1] * h * h;
    const double dx3 = 6 * cx[0] * h * h * h, dy3 = 6 * cy[0] * h * h * h;
    // Later samples overwrite earlier ones at the same rounded x. An entry no sample lands on
    // keeps its earlier value.
    put(x, y);
    for (int s = 0; s < 1000; ++s) {
      x += dx1, y += dy1;
      dx1 += dx2, dy1 += dy2;
      dx2 += dx3, dy2 += dy3;
      put(x, y);
    }
  }
  // Flat ends outside First.X..Last.X come first; the control points are then set exactly, over
  // any rounded samples.
  for (int32_t x = 0; x < First.X; ++x) Table[size_t(x)] = uint8_t(First.Y);
  for (int32_t x = Last.X; x < 256; ++x) Table[size_t(x)] = uint8_t(Last.Y);
  for (const TContourPoint& c : p) Table[size_t(c.X)] = uint8_t(c.Y);
}
