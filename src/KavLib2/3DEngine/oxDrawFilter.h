// Transition filters: for one moment of a slide change, which parts of the slide drawn through
// the filter cover the other slide, and with what opacity.
//
// A filter never touches pixels. It emits triangles in output coordinates whose vertices carry
// an opacity 0 .. 255 (the share of the filtered slide at that point) into the software tile of
// the tile controller, which clips them to the tile grid. The drawer sets OutputRect after
// creation and before the first Draw, then calls SetTime and Draw per frame.
//
// Sound behaviour kept here: a filter whose rectangle (or output rectangle) is empty draws
// nothing; Init takes a negative or non-finite edge width as 0; the random filter clamps its
// cell counts to 1 .. kMaxRandomCells and its Spread to 0 .. kMaxRandomSpread.
//
// Threads: the drawing thread. The random generator state is one unsynchronised word, used only
// while a random filter initialises.
#pragma once

#include <cstdint>
#include <vector>

#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "KavLib2/3DEngine/oxTriController.h"

// The ease table: EaseX[i] = i x 255/14 (as a single), EaseY[i] = EaseInOut255(EaseX[i]).
inline constexpr int32_t kEaseSteps = 15;
extern float EaseX[kEaseSteps];
extern float EaseY[kEaseSteps];
// Builds the ease table; calling it again changes nothing.
void InitEaseCurveTable();

// x x x / 128 below 127.5, else 255 - (255 - x)^2 / 128.
float EaseInOut255(float x);
// 1 / x, or 0 when x is exactly 0.
double SafeReciprocal(double x);
double SquaredDistance(const TFloatPoint& p, const TFloatPoint& q);

// The filters' own random generator (one 32-bit state word, independent of every other
// generator of the program).
void FilterRandSeed(uint32_t seed);
uint32_t FilterRandNext();
// A single in [0, 1) from the low 23 bits of the next state.
float FilterRandom01();

class TDrawFilter : public TFilterParams {
 public:
  float Duration = 0;
  double InvDuration = 0;
  float Time = 0;
  float EdgeWidth = 0;
  TRect FilterRect{};
  uint8_t Reversed = 0;
  uint8_t CrossFade = 0;
  uint8_t MovesSlide = 0;
  TRect OutputRect{};

  // Slot 1.
  virtual void Init(const TRect& rect, float duration, float edgeWidth);
  // Slot 2: stores t clamped to 0 .. Duration; NaN becomes 0.
  virtual void SetTime(float t);
  // Slot 3: draws the current state into the controller's tiles.
  virtual void Draw(TEffController* controller) = 0;
  // Slot 4.
  virtual void Done() {}

  // Time x InvDuration.
  double Progress() const { return Time * InvDuration; }
};

// The cross-fade.
class TAlphaFilter final : public TDrawFilter {
 public:
  TAlphaFilter() { CrossFade = 1; }
  void Draw(TEffController* controller) override;
  // The incoming slide's opacity at the current time, 0 .. 255.
  float Level() const;
};

// The band engine behind the shape filters: time becomes a sweep position, and the eased soft
// edge behind it becomes up to 14 bands of falling opacity.
class TCommonFilter : public TDrawFilter {
 public:
  float CenterFracX = 0, CenterFracY = 0;
  TFloatPoint Center{};
  float Reach = 0;

  TCommonFilter(float centerFracX, float centerFracY) : CenterFracX(centerFracX), CenterFracY(centerFracY) {}

  void Init(const TRect& rect, float duration, float edgeWidth) override;
  void Draw(TEffController* controller) override;

  // Slot 5: the base takes the farthest corner plus EdgeWidth.
  virtual void ComputeReach();
  // Slot 6: the region between sweep distances rInner and rOuter; index -1 is the solid core.
  virtual void AddBand(int32_t index, float rInner, float rOuter, float alphaInner, float alphaOuter) = 0;

  // The eased soft edge from inner (opacity 255) to outer (opacity 0).
  void DrawRamp(float outer, float inner);

 protected:
  // Maps filter-rectangle coordinates into the output rectangle and adds the triangle.
  void EmitTriangle(const TEffVertex& a, const TEffVertex& b, const TEffVertex& c);
  // Four corners in order around the piece, as two triangles sharing the diagonal a-c.
  void EmitQuad(const TEffVertex& a, const TEffVertex& b, const TEffVertex& c, const TEffVertex& d);

  float FilterWidth() const { return static_cast<float>(FilterRect.right - FilterRect.left); }
  float FilterHeight() const { return static_cast<float>(FilterRect.bottom - FilterRect.top); }

 private:
  TMultiTile* target_ = nullptr;  // the software tile while Draw runs
};

class TCircleFilter final : public TCommonFilter {
 public:
  float NearDist = 0;
  float FarDist = 0;
  int32_t Segments = 128;

  TCircleFilter(bool reversed, float centerFracX, float centerFracY);
  void ComputeReach() override;
  void AddBand(int32_t index, float rInner, float rOuter, float alphaInner, float alphaOuter) override;
};

class THLines final : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  void ComputeReach() override;
  void AddBand(int32_t index, float rInner, float rOuter, float alphaInner, float alphaOuter) override;
};

class TVLines final : public TCommonFilter {
 public:
  using TCommonFilter::TCommonFilter;
  void ComputeReach() override;
  void AddBand(int32_t index, float rInner, float rOuter, float alphaInner, float alphaOuter) override;
};

class TDiagLines final : public TCommonFilter {
 public:
  uint8_t DiagMode = 0;  // 0 from the left, 1 both ways from the middle line, 2 from the right
  uint8_t DiagMirror = 0;
  float DiagTop = 0, DiagBottom = 0;

  TDiagLines(uint8_t mode, bool mirror);
  // The factory's variants: kind 8 opens from the middle diagonal, kind 10 sweeps from a corner.
  static TRef<TDiagLines> CreateVariant(int32_t kind, int32_t variant);
  void ComputeReach() override;
  void AddBand(int32_t index, float rInner, float rOuter, float alphaInner, float alphaOuter) override;
};

// The growing diamond (city-block distance).
class TRhombFilter final : public TCommonFilter {
 public:
  float RhombOffset = 0;
  using TCommonFilter::TCommonFilter;
  void ComputeReach() override;
  void AddBand(int32_t index, float rInner, float rOuter, float alphaInner, float alphaOuter) override;
};

// The growing box in the rectangle's proportions.
class TSquareFilter final : public TCommonFilter {
 public:
  double BoxAspect = 0;
  float BoxOffset = 0;
  using TCommonFilter::TCommonFilter;
  void ComputeReach() override;
  void AddBand(int32_t index, float rInner, float rOuter, float alphaInner, float alphaOuter) override;
};

// A mosaic of cells fading in in a seeded random order.
class TRandomFilter final : public TDrawFilter {
 public:
  static constexpr int32_t kMaxRandomCells = 512;  // per side; larger counts are clamped
  static constexpr float kMaxRandomSpread = 1000.0f;

  int32_t Columns = 1, Rows = 1;
  std::vector<std::vector<int32_t>> CellValues;  // [column][row]
  int32_t RandomSeed = 0;
  float Spread = 1000.0f;

  TRandomFilter(int32_t columns, int32_t rows, int32_t seed);
  void Init(const TRect& rect, float duration, float edgeWidth) override;
  void Draw(TEffController* controller) override;
};

// The incoming slide slides in (direction 1 from the left, 2 right, 3 top, 4 bottom).
class TSlideFilter : public TDrawFilter {
 public:
  int32_t SlideDirection = 1;
  explicit TSlideFilter(int32_t direction) : SlideDirection(direction) { MovesSlide = 1; }
  void Draw(TEffController* controller) override;
};

// As the slide, and the outgoing slide moves away on the opposite side.
class TPushFilter final : public TSlideFilter {
 public:
  using TSlideFilter::TSlideFilter;
  TVector2 GetOldSlideOffset(const TRect& rect) const;
};
