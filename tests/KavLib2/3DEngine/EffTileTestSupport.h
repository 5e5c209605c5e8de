// A tile grid whose tiles record what they are given, and a reader of the recorded triangles.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "KavLib2/3DEngine/oxTriController.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"

struct TRecordedTriangle {
  TEffVertex v[3];
  bool blend = false;
};

struct TRecordedMove {
  TEffVertex source[3];
  TPoint3D destination[3];
};

// A call of slot 3, 5 or 6 in the order it came (mapped: with texture points and colours).
struct TRecordedDraw {
  enum TKind { Coloured, Mapped } Kind;
  TEffMappedVertex v[3];
};

class TRecordingTile final : public TEffTile {
 public:
  std::vector<TRecordedTriangle> Triangles;
  std::vector<TRecordedMove> Moves;
  std::vector<TRecordedDraw> Draws;
  int32_t Begins = 0, Ends = 0;
  bool Open = false, Blend = false;

  void Begin(bool blend) override {
    ++Begins;
    Open = true;
    Blend = blend;
  }
  void AddTriangle(const TEffVertex& a, const TEffVertex& b, const TEffVertex& c) override {
    Triangles.push_back({{a, b, c}, Blend});
  }
  void AddColoredTriangle(const TPoint3D* p, const TColor32* c) override {
    TRecordedDraw d{TRecordedDraw::Coloured, {}};
    for (int i = 0; i < 3; ++i) d.v[i] = {p[i].x, p[i].y, p[i].z, 1, 0, 0, c[i]};
    Draws.push_back(d);
  }
  void AddMovedTriangle(const TEffVertex* s, const TPoint3D* d) override {
    Moves.push_back({{s[0], s[1], s[2]}, {d[0], d[1], d[2]}});
  }
  void AddColoredTriangle4(int32_t count, const TEffVertex4* v, const TColor32* c) override {
    for (int32_t i = 0; i + 2 < count; i += 3) {
      TRecordedDraw d{TRecordedDraw::Coloured, {}};
      for (int k = 0; k < 3; ++k) d.v[k] = {v[i + k].x, v[i + k].y, v[i + k].z, v[i + k].w, 0, 0, c[i + k]};
      Draws.push_back(d);
    }
  }
  void AddMappedTriangle(int32_t count, const TEffMappedVertex* v) override {
    for (int32_t i = 0; i + 2 < count; i += 3) Draws.push_back({TRecordedDraw::Mapped, {v[i], v[i + 1], v[i + 2]}});
  }
  void End() override {
    ++Ends;
    Open = false;
  }
};

class TRecordingController final : public TEffController {
 public:
  TRect Bounds{};
  std::vector<TRecordingTile*> Made;

  TRect GetBounds() override { return Bounds; }

  // A uniform grid over rect.
  void SetUniformGrid(const TRect& rect, int32_t columns, int32_t rows) {
    std::vector<float> xs, ys;
    for (int32_t c = 0; c <= columns; ++c)
      xs.push_back(static_cast<float>(rect.left + (rect.right - rect.left) * c / columns));
    for (int32_t r = 0; r <= rows; ++r) ys.push_back(static_cast<float>(rect.top + (rect.bottom - rect.top) * r / rows));
    SetGrid(xs.data(), ys.data(), columns, rows);
    Bounds = rect;
    Made.clear();
  }
  TRecordingTile* Tile(int32_t column, int32_t row) { return static_cast<TRecordingTile*>(GetTile(column, row)); }
  // Every coloured and mapped triangle drawn into any tile, tile by tile.
  std::vector<TRecordedDraw> AllDraws() {
    std::vector<TRecordedDraw> all;
    for (TRecordingTile* t : Made) all.insert(all.end(), t->Draws.begin(), t->Draws.end());
    return all;
  }
  // Every triangle drawn into any tile.
  std::vector<TRecordedTriangle> AllTriangles() {
    std::vector<TRecordedTriangle> all;
    for (TRecordingTile* t : Made) all.insert(all.end(), t->Triangles.begin(), t->Triangles.end());
    return all;
  }
  void ForgetDrawn() {
    for (TRecordingTile* t : Made) {
      t->Triangles.clear();
      t->Moves.clear();
      t->Draws.clear();
    }
  }

 protected:
  TRef<TEffTile> CreateTile(const TRect& cellRect, const TPoint& cellOrigin) override {
    auto tile = MakeRef<TRecordingTile>();
    tile->CellRect = cellRect;
    tile->CellOrigin = cellOrigin;
    Made.push_back(tile.get());
    return tile;
  }
};

inline float SignedArea(const TEffVertex& a, const TEffVertex& b, const TEffVertex& c) {
  return 0.5f * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

// The opacity the recorded triangles give the point (x, y) (the last triangle covering it
// wins, as a blended draw of one opacity layer would show it), or -1 when none covers it.
inline float OpacityAt(const std::vector<TRecordedTriangle>& triangles, float x, float y) {
  float result = -1;
  const TEffVertex p{x, y, 0};
  for (const auto& t : triangles) {
    const float area = SignedArea(t.v[0], t.v[1], t.v[2]);
    if (std::fabs(area) < 1e-6f) continue;
    const float w0 = SignedArea(p, t.v[1], t.v[2]) / area;
    const float w1 = SignedArea(t.v[0], p, t.v[2]) / area;
    const float w2 = 1.0f - w0 - w1;
    constexpr float kEps = -1e-5f;
    if (w0 >= kEps && w1 >= kEps && w2 >= kEps)
      result = std::round((w0 * t.v[0].a + w1 * t.v[1].a + w2 * t.v[2].a) * 1000) / 1000;  // in thousandths
  }
  return result;
}

// The message of the assertion the call raises; empty when it raises none.
template <class F>
std::string EffAssertionOf(F call) {
  try {
    call();
  } catch (const EAbort& e) {
    return e.Message;
  }
  return {};
}
