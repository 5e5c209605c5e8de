// Progress-bar themes: the interfaces of a bar's theme, its per-bar drawer and the drawer's
// animator, the block geometry shared by the looks, and the theme allocator hook.
//
// One theme serves every bar of a style set and drives all their animations from a single
// subscription to the global refresh notifier, held exactly while it has drawers (it ends at
// the first tick after the last drawer went, also when that drawer goes during a tick).
//
// Bar styles: 0 the style set's selection colour (the window font's background,
// COLOR_HIGHLIGHT) in blocks, 1 red blocks, 2 yellow blocks, 3 blue smooth, 4 red smooth; any
// other style is an assertion failure. Application thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "RoViz/Composite/oxControlThemes.h"
#include "RoViz/Graphics/oxImage.h"

// Blocks of a W x H bar: width (H - 8) / 1.5 truncated (at least 1), gap 2, count (W - 8) /
// (width + gap) rounded up; all 0 unless W - 4 and H - 4 are both at least 5.
struct TProgressBlocks {
  int32_t Width = 0, Gap = 0, Count = 0;
  // The marquee cycle: (count + 5) x (width + gap) pixels.
  int32_t CycleLength() const { return (Count + 5) * (Width + Gap); }
};
TProgressBlocks ProgressBlockGeometry(int32_t width, int32_t height);

// The fill colour of a style, and whether it draws blocks.
TColor32 ProgressStyleColor(TControlStyles* styles, uint8_t style);
bool ProgressStyleBlocks(uint8_t style);

class TProgressAnimator : public TRefObject {
 public:
  // Slot 1: moves towards fraction over duration ms; changed tells that it jumped at once.
  virtual void SetPosition(int32_t duration, bool reverse, float fraction, bool& changed) = 0;
  virtual void StartMarquee(int32_t length, int32_t speed, bool reverse) = 0;   // 2
  virtual float GetFraction() = 0;                                               // 3
  virtual int32_t GetMarqueeOffset() = 0;                                        // 4
  virtual bool IsAnimating() = 0;                                                // 5
};

class TProgressBarDrawer : public TRefObject {
 public:
  // The owner's repaint, called from ticks when the visible picture changes.
  std::function<void()> Repaint;

  virtual void Tick() = 0;                                                       // 1
  virtual void SetSize(TSize size) = 0;                                          // 2
  virtual void SetStyle(uint8_t style) = 0;                                      // 3
  virtual void SetMarquee(bool reverse) = 0;                                     // 4
  virtual void SetPosition(bool reverse, bool& changed, float position) = 0;     // 5
  // Slot 6: the cached picture, drawn when missing; nil for a bar without area.
  virtual TImage* GetImage() = 0;
  // Slot 7: draws into the bitmap; answers the visible count, width or first marquee block.
  virtual int32_t Draw(TDirectBitmap* bitmap) = 0;
  virtual bool NeedsRedraw() = 0;                                                // 8
};

class TProgressBarTheme : public TFrameControlTheme {
 public:
  using TFrameControlTheme::TFrameControlTheme;

  // Slot 1: the first drawer starts the theme's tick subscription.
  virtual void AddDrawer(TProgressBarDrawer* drawer);
  // Slot 2: asserts that the drawer is in the list.
  virtual void RemoveDrawer(TProgressBarDrawer* drawer);
  virtual TRef<TProgressBarDrawer> CreateDrawer() = 0;                           // 3
  virtual TSize GetDefaultSize() = 0;                                            // 4
  // Slot 5: one refresh tick: ends the subscription without drawers, else ticks each drawer.
  virtual void Tick() = 0;

  int32_t DrawerCount() const { return static_cast<int32_t>(drawers_.size()); }
  bool Subscribed() const { return subscribed_; }

 protected:
  // Asserts that no drawer is left.
  void Dispose() override;
  // Subscribes the handler to the global refresh notifier's ticks, or ends that.
  void Subscribe(TFrameEventHandler* handler);
  void Unsubscribe(TFrameEventHandler* handler);
  // Ticks every drawer in list order (a drawer removed meanwhile is skipped); false when none
  // is left, after ending the subscription.
  bool TickDrawers(TFrameEventHandler* handler);
  virtual TFrameEventHandler* TickHandler() = 0;

  std::vector<TProgressBarDrawer*> drawers_;  // not owned: each bar owns its drawer
  bool subscribed_ = false;
};

using TAllocProgressBarThemeHook = TProgressBarTheme* (*)(TControlStyles* styles);
extern TAllocProgressBarThemeHook AllocProgressBarTheme;

// Start-up: AllocProgressBarTheme := a routine that reports "AllocProgressBarTheme undefined".
void InitThemedProgressBarTheme();
