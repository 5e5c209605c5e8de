// Transition records: TKavEffect describes a transition between two slides (its group, integer
// and float parameters, and the variant flags the author allowed); TKavFilter wraps it with the
// transition time and smoothing width for slide production and the drawing side.
//
// Groups: 1 dissolve, 2 hourhand, 3 shapes, 4 gates, 5 page, 6 mosaic, 7 push, 8 slide,
// 9 curling, 10 flip, 11 swap, 12 catalogue transition (its parameters stay in Section, a copy
// of the catalogue section of the chosen sub-effect).
//
// The creators read a catalogue entry (values through its references, "checked" from the entry
// itself) and answer nil when the entry allows no variant. Texts that are not numbers give the
// defaults; a flag is set when its character is "1".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "RoViz/Win32/SysObj2.h"

class TEffectProp;
class TIniSection;

enum TKavEffectGroup : int32_t {
  kGroupDissolve = 1,
  kGroupHourhand = 2,
  kGroupShapes = 3,
  kGroupGates = 4,
  kGroupPage = 5,
  kGroupMosaic = 6,
  kGroupPush = 7,
  kGroupSlide = 8,
  kGroupCurling = 9,
  kGroupFlip = 10,
  kGroupSwap = 11,
  kGroupCatalogue = 12
};

class TKavEffect : public TRefObject {
 public:
  explicit TKavEffect(int32_t group);

  double Smooth = 0.001;
  int32_t Group;
  int32_t VariantCount = 0;
  std::vector<int32_t> IntParams;
  std::vector<float> FloatParams;
  std::vector<uint8_t> Flags;
  std::u16string Name;
  // One reference held; group 12 only. A group-12 record without one plays as a cross-fade.
  TIniSection* Section = nullptr;

  // Smooth = value when value >= 0.1, else 0.001.
  void SetSmooth(double value);
  // Same group, parameters, flags, name and section (another reference); Smooth through
  // SetSmooth; VariantCount is not copied.
  TRef<TKavEffect> Clone() const;
  // Holds a reference to the section, releasing the one held before.
  void SetSection(TIniSection* section);

 protected:
  void Dispose() override;
};

// A slide's transition description. Slide production fills Effect, Time and Smooth; the
// drawing side sets CurrentTime before each frame and keeps the live drawing filter it makes
// from the description in DrawFilter (released with the description).
class TKavFilter : public TFilterParams {
 public:
  TRef<TKavEffect> Effect;
  double Time = 0;          // milliseconds
  float Smooth = 0;         // smoothing width
  double CurrentTime = 0;
  TRef<TDrawFilter> DrawFilter;

 protected:
  void Dispose() override;
};

// The creators, by transition name.
TRef<TKavEffect> CreateDissolveEffect(TEffectProp* entry);
TRef<TKavEffect> CreateHourhandEffect(TEffectProp* entry);
TRef<TKavEffect> CreateShapesEffect(TEffectProp* entry);
TRef<TKavEffect> CreateGatesEffect(TEffectProp* entry);
TRef<TKavEffect> CreatePageEffect(TEffectProp* entry);
// Builds a record with every default for a missing entry.
TRef<TKavEffect> CreateMosaicEffect(TEffectProp* entry);
TRef<TKavEffect> CreatePushEffect(TEffectProp* entry);
TRef<TKavEffect> CreateSlideEffect(TEffectProp* entry);
TRef<TKavEffect> CreateCurlingEffect(TEffectProp* entry);
TRef<TKavEffect> CreateFlipEffect(TEffectProp* entry);
TRef<TKavEffect> CreateSwapEffect(TEffectProp* entry);
// A group-12 record over a section (one flag, set; VariantCount 1). The section is taken as
// given: the caller passes the copy the catalogue made, or null for none.
TRef<TKavEffect> CreateCatalogueEffect(TIniSection* section);

// The creator of one of the eleven names above (without case), or nil for another name.
using TEffectCreator = TRef<TKavEffect> (*)(TEffectProp* entry);
TEffectCreator FindEffectCreator(const std::u16string& name);
