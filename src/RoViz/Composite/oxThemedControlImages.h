// State pictures of themed controls and the cross-fade between them.
//
// TThemedControlImages asks its owner for the picture of a state key once (GetStateImage),
// keeps it in a TImageCache until Reset, and on a state change either switches at once or
// cross-fades from the picture shown at that moment to the new one through a TImageAnimator.
// The fade runs on the program clock (GetRunTimeMs, differences taken modulo 2^32, so a fade
// across the clock's wrap ends normally); the owner supplies the ticks through StartTicks /
// StopTicks and calls Tick on each one.
//
// TThemedControlAnimatedPart is a frame control that owns such an object, is told its state
// pictures through GetStateImage, and is driven by its root's refresh ticks. Missing callbacks
// are assertion failures. Application thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "RoViz/Composite/oxFrameControls.h"
#include "RoViz/Composite/oxThemedControlImageCache.h"
#include "RoViz/Graphics/oxImageAnimator.h"

class TThemedControlImages : public TRefObject {
 public:
  // key -> the picture (owned by the caller until handed over; may be null) and its offset.
  using TGetStateImage = std::function<void(const std::u16string& key, TPoint& offset, TRef<TImage>& image)>;
  using TNotify = std::function<void()>;

  TThemedControlImages();

  // The cached picture, or the one GetStateImage makes for the key, then cached (a null picture
  // too).
  void GetImage(const std::u16string& key, TPoint& offset, TImage*& image);
  // Switches to the key's picture: at once when duration <= 0, the picture has no area or there
  // is nothing shown to fade from; otherwise starts a cross-fade over duration ms. Continuous
  // fades run past their end (the animator's back-and-forth shaping).
  void SetState(const std::u16string& key, int32_t duration, bool continuous);
  // Advances a running cross-fade from the clock.
  void Tick();
  // The picture shown now (the fade's result while animating); false when there is none.
  bool GetCurrent(TImage*& image, TPoint& offset);
  // Draws the picture shown now on a control of the given size, clipped to it; nothing when
  // there is none or it has no area.
  void PaintCurrent(TDrawSurface* surface, int32_t width, int32_t height);
  // Stops the ticks, empties the cache, forgets the shown picture.
  void Reset();

  bool Animating() const { return animating_ != 0; }
  TImageAnimator* Animator() const { return animator_.get(); }
  const TImageCache& Cache() const { return cache_; }

  TGetStateImage GetStateImage;
  TNotify StartTicks, StopTicks, AnimationDone;

 protected:
  void Dispose() override;

 private:
  void CallStartTicks();
  void CallStopTicks();
  void CallAnimationDone();

  TImageCache cache_;
  TRef<TImageAnimator> animator_;
  uint32_t startTime_ = 0;
  int64_t duration_ = 0;
  TImage* current_ = nullptr;  // into the cache
  TPoint currentOffset_{};
  uint8_t animating_ = 0;
  bool continuous_ = false;
};

class TThemedControlAnimatedPart : public TFrameControl {
 public:
  explicit TThemedControlAnimatedPart(TDrawFrame* frame);

  void ThemeChanged() override;
  void Resized() override;
  void Refresh() override;
  void Paint(TDrawSurface* surface) override;

  virtual void PrepareImages() = 0;                                                          // 42
  virtual void UpdateState() = 0;                                                            // 43
  // Slot 44: the base gives no picture at (0, 0).
  virtual void GetStateImage(const std::u16string& key, TPoint& offset, TRef<TImage>& image);
  virtual void StartTicks();                                                                 // 45
  virtual void StopTicks();                                                                  // 46
  virtual void AnimationDone() {}                                                            // 47

  // SetState without the continuous flag, then invalidates the picture's rectangle.
  void SetImageState(const std::u16string& key, int32_t duration);
  // Invalidates the rectangle of the current picture (with a frame and a picture only).
  void RepaintImage();
  TThemedControlImages* Images() const { return images_.get(); }

 protected:
  void Dispose() override;

 private:
  TRef<TThemedControlImages> images_;
  bool ticking_ = false;
};
