// Fuzz target of the contour curve stream: any bytes are read as a curve, and as a preset
// string (counted name, then curve). The checks: a refused curve is the identity, a loaded one
// has the last point exactly in its table (control points are written last).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RoViz/Graphics/CurvesData.h"
#include "RoViz/oxStream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TCurvesData curve;
  TRef<TStringStream> stream = MakeRef<TStringStream>(bytes);
  if (curve.LoadFromStream(stream.get())) {
    Check(curve.Table[size_t(curve.Last.X)] == curve.Last.Y);
  } else {
    for (int i = 0; i < 256; ++i) Check(curve.Table[size_t(i)] == i);
  }
  TRef<TStringStream> preset = MakeRef<TStringStream>(bytes);
  std::string name;
  if (ReadCountedText(preset.get(), name)) curve.LoadFromStream(preset.get());
  return 0;
}
