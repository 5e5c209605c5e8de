// The classic progress-bar look: a sunken one-pixel frame, a face ring and the bar area two
// pixels in, filled with blocks or a smooth bar; a marquee of five blocks (or a 5-step bar)
// travels at 200 pixels per second.
//
// The animator runs on the program clock; time differences wrap modulo 2^32, so animations
// across the clock's wrap behave. A bar too small for blocks (cycle length 0) keeps its
// marquee at offset 0 and shows only its frame and face.
#pragma once

#include "RoViz/Composite/oxThemedProgressBarTheme.h"
#include "RoViz/Graphics/oxBitmap.h"

class TStdProgressAnimator : public TProgressAnimator {
 public:
  void SetPosition(int32_t duration, bool reverse, float fraction, bool& changed) override;
  void StartMarquee(int32_t length, int32_t speed, bool reverse) override;
  // Asserts that the marquee is off.
  float GetFraction() override;
  // Asserts that the marquee is on.
  int32_t GetMarqueeOffset() override;
  bool IsAnimating() override { return marquee_ || animating_; }

  bool Marquee() const { return marquee_; }

 private:
  bool animating_ = false;
  uint32_t startTime_ = 0, marqueeStart_ = 0;
  float target_ = 0, start_ = 0;
  int32_t duration_ = 0;
  int32_t length_ = 0, speed_ = 0;
  bool marquee_ = false, reverse_ = false;
};

class TProgressBarStdTheme;

class TStdDrawer : public TProgressBarDrawer {
 public:
  static constexpr int32_t kDuration = 200, kMarqueeSpeed = 200, kMarqueeBlocks = 5;

  TStdDrawer(TProgressBarTheme* theme, TRef<TProgressAnimator> animator);

  void Tick() override;
  void SetSize(TSize size) override;
  void SetStyle(uint8_t style) override;
  void SetMarquee(bool reverse) override;
  void SetPosition(bool reverse, bool& changed, float position) override;
  TImage* GetImage() override;
  int32_t Draw(TDirectBitmap* bitmap) override;
  bool NeedsRedraw() override;

  TProgressAnimator* Animator() const { return animator_.get(); }
  bool InMarquee() const { return marquee_; }
  int32_t LastDrawn() const { return lastDrawn_; }

 protected:
  void Dispose() override;
  // The classic picture; with a nil bitmap only the answer Draw would give.
  int32_t Render(TDirectBitmap* bitmap);
  void DropImage();

  TRef<TProgressAnimator> animator_;
  TProgressBarTheme* theme_;  // outlives its drawers
  TRef<TDirectBitmap> bitmap_;
  TRef<TImage> image_;
  int32_t width_ = 0, height_ = 0;
  uint8_t style_ = 0;
  float position_ = 0;
  bool marquee_ = false, reverse_ = false;
  int32_t lastDrawn_ = -1;
};

// Hands the global refresh ticks to its theme.
class TAnimateHandler : public TFrameEventHandler {
 public:
  explicit TAnimateHandler(TProgressBarTheme* theme) : theme_(theme) {}
  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;
  void Detach() { theme_ = nullptr; }

 private:
  TProgressBarTheme* theme_;
};

class TProgressBarStdTheme : public TProgressBarTheme {
 public:
  explicit TProgressBarStdTheme(TControlStyles* styles);

  TRef<TProgressBarDrawer> CreateDrawer() override;
  TSize GetDefaultSize() override { return TSize{152, 17}; }
  void Tick() override;

 protected:
  void Dispose() override;
  TFrameEventHandler* TickHandler() override { return handler_.get(); }

 private:
  TRef<TAnimateHandler> handler_;
};

// Start-up: AllocProgressBarTheme := creates a TProgressBarStdTheme.
void InitThemedProgressBarStdTheme();
