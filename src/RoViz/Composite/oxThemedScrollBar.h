// The themed scroll bar: a TFrameScrollBar made of five part controls (two arrow buttons, the
// thumb, the track pieces before and after it) that a TFrameScrollBarTheme of the style set
// lays out and draws.
//
// Buttons and track pieces repeat while pressed: one step at once, the next after 500 ms, then
// every 50 ms while the pointer stays on the part (moving off pauses). Dragging the thumb moves
// the position by the pointer's travel over the free track length; a pointer more than 128
// pixels across the bar (64 along it) away from the track snaps it back. Timers run on the
// multi-timer. Application thread only.
#pragma once

#include "RoViz/Composite/oxScrollBarThemes.h"
#include "RoViz/Composite/oxStdFrameControls.h"
#include "RoViz/Composite/oxThemedControlImages.h"
#include "RoViz/oxTimer2.h"

class TThemedScrollBarPart;

class TThemedFrameScrollBar : public TFrameScrollBar {
 public:
  TThemedFrameScrollBar(TDrawFrame* frame, TRefObject* source, uint8_t orientation, TFrameScrollBarTheme* theme);

  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void StateChanged(intptr_t parameter) override;
  void EnabledChanged() override;

  TFrameScrollBarTheme* Theme() const { return theme_; }
  // The orientation as themes take it: 0 horizontal, 1 vertical.
  uint8_t ThemeOrientation() const { return Vertical() ? 1 : 0; }
  TThemedScrollBarPart* Part(int32_t kind) const { return parts_[kind]; }
  // Recomputes every part's bar-hot flag: set on all when any part is hot or pressed.
  void UpdateBarHot();
  void LayoutParts();

 private:
  TFrameScrollBarTheme* theme_;
  TThemedScrollBarPart* parts_[5] = {};
};

class TThemedScrollBarPart : public TThemedControlAnimatedPart {
 public:
  TThemedScrollBarPart(TDrawFrame* frame, TThemedFrameScrollBar* bar, uint8_t kind);

  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave() override;
  void PrepareImages() override {}
  void UpdateState() override;
  void GetStateImage(const std::u16string& key, TPoint& offset, TRef<TImage>& image) override;
  virtual void PressedChanged() {}  // 48

  void SetHot(bool hot);
  void SetPressed(bool pressed);
  void SetBarHot(bool barHot);
  bool Hot() const { return hot_; }
  bool Pressed() const { return pressed_; }
  uint8_t State() const { return lastState_; }
  uint8_t Kind() const { return kind_; }

 protected:
  TThemedFrameScrollBar* bar_;
  uint8_t kind_;
  bool hot_ = false, pressed_ = false, barHot_ = false;
  uint8_t lastState_ = 0;
};

// Buttons and track pieces: the repeating step.
class TThemedScrollBarRepeater : public TThemedScrollBarPart {
 public:
  using TThemedScrollBarPart::TThemedScrollBarPart;
  void PressedChanged() override;

 protected:
  void Dispose() override;
  void Step();
  virtual void OnRepeat(TMultiTimerEvent* event);
  void StopTimer();

  TMultiTimerEvent* timer_ = nullptr;
  bool firstTick_ = false;
};

class TThemedScrollBarButton : public TThemedScrollBarRepeater {
 public:
  using TThemedScrollBarRepeater::TThemedScrollBarRepeater;
};

class TThemedScrollBarTrack : public TThemedScrollBarRepeater {
 public:
  using TThemedScrollBarRepeater::TThemedScrollBarRepeater;
  void MouseEvent(TFrameMouseData* mouse) override;

 protected:
  void OnRepeat(TMultiTimerEvent* event) override;

 private:
  TPoint lastMouse_{};  // in scroll-bar coordinates
};

class TThemedScrollBarThumb : public TThemedScrollBarPart {
 public:
  using TThemedScrollBarPart::TThemedScrollBarPart;
  void MouseEvent(TFrameMouseData* mouse) override;

 private:
  TPoint pressMouse_{}, pressThumb_{};
  float pressPosition_ = 0;
};

// Start-up: keeps AllocFrameScrollBar and installs the themed allocator, which makes a themed
// bar when the parent's style set (the global one when it has none) holds a scroll-bar theme and
// calls the kept allocator otherwise.
void InitThemedScrollBar();
// Finalization: puts the kept allocator back.
void DoneThemedScrollBar();
