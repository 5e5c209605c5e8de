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

  // The slide's size in the output's pixels: that of the slide the transition leads out of
  // (0 x 0 for a slide fitted to the design size).
  TSize SlideSize{0, 0};
  // Makes the transition's slide again over slides of another size in pixels (the window
  // resized while the transition runs), from its section: its objects and its buffer pictures
  // at that size, over the host of the slides of that size (their eye; nil: the host it has).
  // The new slide still needs PrepareResources. False when nothing was made: the same size, a
  // slide fitted to the design, or a size the section cannot be laid out over.
  bool FitSlideSize(int32_t width, int32_t height, TKavSlideHost* host = nullptr);

 protected:
  void Dispose() override;

 private:
  friend TRef<TDrawFilter> CreateRealSlideFilter(TRefObject* owner, TIniSection* section, uint8_t mark);
  // What the slide is made again from: the section, the source of the slides it goes between
  // and the host its slide is made over (kept alive here: the slide holds it unreferenced), the
  // section's design size, its CoverMode, and the outgoing slide's own size (its units, which
  // its pixel size is a scale of).
  TRef<TIniSection> section_;
  TKavSource* source_ = nullptr;
  TRef<TKavSlideHost> host_;
  int32_t designWidth_ = 0, designHeight_ = 0;
  bool coverMode_ = true;
  float ownerWidth_ = 0, ownerHeight_ = 0;
};

// The catalogue-transition maker (owner: the slide the transition leads out of; mark: fit the
// effect to the output). A cross-fade when there is nothing to play.
TRef<TDrawFilter> CreateRealSlideFilter(TRefObject* owner, TIniSection* section, uint8_t mark);

// Installs CreateRealSlideFilter as the transition factory's catalogue maker.
void InitRealSlideFilter();
