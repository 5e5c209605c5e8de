// Catalogue transitions: the transition is itself a small slide made from the effect's section.
// Its objects move between the outgoing and the incoming slide, it may show either slide's
// background and background objects, and images marked with ReplaceWithEffectBuffer show the
// outgoing (1) or incoming (2) slide's picture. TRealSlideFilter wraps that slide so that the
// slide drawer drives it like any slide-composing filter.
//
// Sound rules kept here: a missing section, an effect section whose design size is below 1, a
// slide whose Scale.X or Scale.Y is not positive, or a section that gives no slide plays a
// cross-fade; images without a picture are skipped when buffers are attached and detached.
#pragma once

#include <cstdint>

#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/KavClasses/oxKavSlide.h"

class TIniSection;

class TRealSlideFilter : public TSlideEffFilter {
 public:
  // Reads TransparentBg and CustomEffBg of the section.
  explicit TRealSlideFilter(TIniSection* section);

  bool TransparentBg = false;
  int32_t BackgroundSource = 0;  // 0 own, 1 outgoing, 2 incoming, 3 outgoing faded into incoming
  TRef<TKavSlide> Slide;         // the custom-effect slide; also the effect item
  float Progress = 0.0f;

  // Takes the slide; it becomes the item the drawer draws.
  void TakeSlide(TRef<TKavSlide> slide);
  void Done() override;
  // The effecter's buffer 0 (outgoing) or 1 (incoming) is tagged onto every plain image of the
  // slide whose ReplaceWithEffectBuffer is 1 or 2; Finish takes them off again.
  void Prepare(TCustomD3DEffecter* effecter) override;
  void Finish() override;
  // The custom slide's resources on the drawer (once per drawer, as every slide's).
  void PrepareResources(TDeviceDrawer* drawer) override;
  // The slide runs from its start to its end over progress 0 .. 1.
  void SetProgress(double progress) override;
  // Backgrounds and background objects by the background source.
  void Update(TDrawItem* first, TDrawItem* second) override;

 protected:
  void Dispose() override;
};

// The catalogue-transition maker (owner: the slide the transition leads out of; mark: fit the
// effect to the output). A cross-fade when there is nothing to play.
TRef<TDrawFilter> CreateRealSlideFilter(TRefObject* owner, TIniSection* section, uint8_t mark);

// Installs CreateRealSlideFilter as the transition factory's catalogue maker.
void InitRealSlideFilter();
