// Fuzzes the transitions with any record a project can give: any group, parameter lists of any
// length with any values (floats not finite included), any flags, width factor and duration,
// over any rectangle, through the factory and then drawn, in the order the slide drawer draws
// them, at times around the transition's ends into a software tile grid whose tiles check every
// vertex. Nothing may crash, hang, draw a vertex that is not finite or draw without bound.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "KavLib2/3DEngine/Dev3DEffects2.h"
#include "KavLib2/3DEngine/BroomGenerator.h"
#include "KavLib2/3DEngine/Dev3DTransitionOrder.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/3DEngine/oxDrawFilter2.h"
#include "KavLib2/3DEngine/oxTriController.h"
#include "KavLib2/KavClasses/oxKavEffects.h"

namespace {

// More vertices than any transition draws into one frame of a 4096-pixel view.
constexpr int64_t kMaxVerticesPerFrame = 20'000'000;

int64_t verticesThisFrame = 0;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckVertex(float x, float y, float z = 0) {
  Check(std::isfinite(x) && std::isfinite(y) && std::isfinite(z));
  Check(++verticesThisFrame <= kMaxVerticesPerFrame);
}

class TCheckingTile final : public TEffTile {
 public:
  void Begin(bool) override {
    Check(!open_);
    open_ = true;
  }
  void AddTriangle(const TEffVertex& a, const TEffVertex& b, const TEffVertex& c) override {
    Check(open_);
    for (const TEffVertex* v : {&a, &b, &c}) {
      CheckVertex(v->x, v->y);
      Check(std::isfinite(v->a));
    }
  }
  void AddColoredTriangle(const TPoint3D* p, const TColor32*) override {
    Check(open_);
    for (int i = 0; i < 3; ++i) CheckVertex(p[i].x, p[i].y, p[i].z);
  }
  void AddMovedTriangle(const TEffVertex* s, const TPoint3D* d) override {
    Check(open_);
    for (int i = 0; i < 3; ++i) {
      CheckVertex(s[i].x, s[i].y);
      CheckVertex(d[i].x, d[i].y, d[i].z);
    }
  }
  void AddColoredTriangle4(int32_t count, const TEffVertex4* v, const TColor32*) override {
    Check(open_ && count >= 0);
    for (int32_t i = 0; i < count; ++i) CheckVertex(v[i].x, v[i].y, v[i].z);
  }
  void AddMappedTriangle(int32_t count, const TEffMappedVertex* v) override {
    Check(open_ && count >= 0);
    for (int32_t i = 0; i < count; ++i) {
      CheckVertex(v[i].x, v[i].y, v[i].z);
      Check(std::isfinite(v[i].u) && std::isfinite(v[i].v));
    }
  }
  void End() override {
    Check(open_);
    open_ = false;
  }

 private:
  bool open_ = false;
};

class TCheckingController final : public TEffController {
 public:
  TRect Bounds{};
  TRect GetBounds() override { return Bounds; }

 protected:
  TRef<TEffTile> CreateTile(const TRect&, const TPoint&) override { return MakeRef<TCheckingTile>(); }
};

class TReader {
 public:
  TReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <class T>
  T Next() {
    T value{};
    uint8_t bytes[sizeof(T)] = {};
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = at_ < size_ ? data_[at_++] : 0;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

bool Ready() {
  InitEaseCurveTable();
  InitBroomEaseTable();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Ready();
  (void)ready;
  TReader in(data, size);
  auto record = MakeRef<TKavEffect>(int32_t(in.Next<int8_t>()) % 16);
  record->IntParams.resize(in.Next<uint8_t>() % 6);
  for (int32_t& v : record->IntParams) v = in.Next<int32_t>();
  record->FloatParams.resize(in.Next<uint8_t>() % 5);
  for (float& v : record->FloatParams) v = in.Next<float>();
  record->Flags.resize(in.Next<uint8_t>() % 14);
  for (uint8_t& v : record->Flags) v = in.Next<uint8_t>() % 3 == 0;
  // A mosaic's cell counts are clamped by the filter; keep the grid it draws small enough to
  // fuzz quickly, as a project's counts go through the same clamp.
  if (record->IntParams.size() > 1) {
    record->IntParams[0] %= 40;
    record->IntParams[1] %= 40;
  }
  const double widthFactor = in.Next<double>();
  const double duration = in.Next<uint8_t>() % 4 == 0 ? in.Next<double>() : double(in.Next<uint16_t>());
  // Any rectangle up to 4096 on a side, empty or inverted too.
  const auto side = [&] { return int32_t(in.Next<int16_t>()) % 4097; };
  const int32_t left = side(), top = side();
  const TRect rect{left, top, left + side(), top + side()};
  const int32_t columns = 1 + in.Next<uint8_t>() % 3, rows = 1 + in.Next<uint8_t>() % 3;

  TRef<TDrawFilter> filter = CreateTransitionFilter(rect, record.get(), nullptr, duration, widthFactor, 0);
  if (!filter) return 0;
  Check(std::isfinite(filter->EdgeWidth) && filter->EdgeWidth >= 0);
  filter->OutputRect = rect;
  auto controller = MakeRef<TCheckingController>();
  controller->Bounds = rect;
  // The tile grid over the rectangle, or over one pixel when it is empty.
  const bool empty = rect.right <= rect.left || rect.bottom <= rect.top;
  const TRect grid = empty ? TRect{0, 0, 1, 1} : rect;
  std::vector<float> xs, ys;
  for (int32_t c = 0; c <= columns; ++c) xs.push_back(float(grid.left + int64_t(grid.right - grid.left) * c / columns));
  for (int32_t r = 0; r <= rows; ++r) ys.push_back(float(grid.top + int64_t(grid.bottom - grid.top) * r / rows));
  controller->SetGrid(xs.data(), ys.data(), columns, rows);

  TTransitionDrawCallbacks draw;
  draw.DrawPlain = [](TTransitionSlide, const TVector2& offset) { Check(std::isfinite(offset.x) && std::isfinite(offset.y)); };
  draw.DrawThroughTiles = [&](TTransitionSlide, bool) { filter->Draw(controller.get()); };
  const float d = filter->Duration;
  for (float t : {-1.0f, 0.0f, d * 0.25f, d * 0.5f, d * 0.9f, d, d + 1, in.Next<float>(),
                  std::numeric_limits<float>::quiet_NaN()}) {
    verticesThisFrame = 0;
    filter->SetTime(t);
    Check(filter->Time >= 0 && !(filter->Time > filter->Duration) && std::isfinite(filter->Time));
    DrawTransitionSlides(*filter, rect, draw);
  }
  return 0;
}
