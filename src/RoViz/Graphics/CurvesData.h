// Contour curves: tone curves mapping 0..255 to 0..255 through control points joined by a
// Catmull-Rom spline, read from their stream form or chosen among ten presets.
//
// Stream form (all big-endian):
//   uint16 count (2..255) | count x (uint16 x, uint16 y), each 0..255
// Preset byte string: int32 little-endian name length (0..999,999) | name bytes | curve.
// A curve that does not read completely (short stream, bad count, a point outside 0..255)
// leaves the identity curve and answers false. Control points must rise in x for a useful
// table; repeated middle x values keep the first of each run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TStream;

struct TContourPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

constexpr int32_t kContourPresetCount = 10;
constexpr int32_t kMaxContourText = 999999;

class TCurvesData {
 public:
  TCurvesData();

  // Identity: points (0, 0) and (255, 255), entry i = i, no middle points.
  void Reset();
  bool LoadFromStream(TStream* stream);
  uint8_t Lookup(uint8_t value) const { return Table[value]; }
  // 0 "Linear", 1 "Cone", 2 "Cone - Inverted", 3 "Cove - Deep", 4 "Cove - Shallow",
  // 5 "Gaussian", 6 "Half Round", 7 "Ring", 8 "Ring - Double", 9 "Tooth"; any other index sets
  // PresetIndex -1 and clears the name, keeping the curve.
  void SetPreset(int32_t index);
  // Builds Table from the points.
  void BuildTable();

  std::string Name;
  int32_t Value = -4;
  int32_t PresetIndex = 0;
  int32_t Flag = 0;
  std::array<uint8_t, 256> Table{};
  TContourPoint First, Last;
  std::vector<TContourPoint> Middle;
};

// The byte string of a preset (see the file comment); empty for other indexes.
std::string ContourPresetBytes(int32_t index);

// A counted text: false (and empty) when the length is outside 0..kMaxContourText or the
// stream ends first.
bool ReadCountedText(TStream* stream, std::string& text);

uint16_t SwapBytes16(uint16_t value);
int32_t ClampByte(int32_t value);
