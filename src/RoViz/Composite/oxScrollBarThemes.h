// Scroll-bar themes: the geometry of a scroll bar's five parts (two arrow buttons, the thumb and
// the two track pieces beside it) and the pictures of each part in each state.
//
// Orientation as themes take it: 0 horizontal, 1 vertical. Part kinds: 0 first button (up or
// left), 1 second button, 2 thumb, 3 upper track, 4 lower track, 5 size box. State bits:
// 1 disabled, 2 hot, 4 pressed, 8 bar-hot. Pictures are cached by name
// (orientation letter, part, state: "HsbThumbPressed").
//
// The classic theme measures from the system metrics the window side reads. A bar shorter
// than its two buttons keeps every part at a size of 0 or more: the track is at least 0 long
// and the thumb never longer than the track.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Composite/oxControlThemes.h"
#include "RoViz/Graphics/oxImage.h"

class TFrameScrollBarTheme : public TFrameControlTheme {
 public:
  using TFrameControlTheme::TFrameControlTheme;

  virtual void GetDefaultSize(TControlStyles* styles, uint8_t orientation, TSize& out) = 0;          // 1
  virtual void GetButtonRect(TSize bar, uint8_t orientation, TRect& out, int32_t index) = 0;         // 2
  virtual int32_t GetThumbLength(const TRect& track, uint8_t orientation, float pageSize) = 0;       // 3
  // Slot 4: false when the track has no length.
  virtual bool GetTrackRect(TSize bar, uint8_t orientation, TRect& out) = 0;
  // Slot 5: whether to animate a change of state, and over how many milliseconds.
  virtual bool GetTransitionTime(uint8_t oldState, uint8_t newState, int32_t& ms) = 0;
  virtual void GetPartImageName(uint8_t part, uint8_t state, std::u16string& out, uint8_t orientation) = 0;  // 6
  virtual TRef<TImage> DrawPartImage(const std::u16string& name, TSize size, TPoint& offset) = 0;  // 7
  virtual void LastHook() {}                                                                         // 8
};

// The parts of a bar: the rectangles of the five parts (kinds 0..4) for a position and page
// size in 0..1.
void LayoutScrollBarParts(TFrameScrollBarTheme* theme, TSize bar, uint8_t orientation, float position, float pageSize,
                          TRect out[5]);

// Name -> orientation, part and state; unknown orientations and parts are assertion failures.
void ParseScrollBarImageName(const std::u16string& name, uint8_t& orientation, uint8_t& part, uint8_t& state);

class TWin9xFrameScrollBarTheme : public TFrameScrollBarTheme {
 public:
  using TFrameScrollBarTheme::TFrameScrollBarTheme;

  void GetDefaultSize(TControlStyles* styles, uint8_t orientation, TSize& out) override;
  void GetButtonRect(TSize bar, uint8_t orientation, TRect& out, int32_t index) override;
  int32_t GetThumbLength(const TRect& track, uint8_t orientation, float pageSize) override;
  bool GetTrackRect(TSize bar, uint8_t orientation, TRect& out) override;
  bool GetTransitionTime(uint8_t oldState, uint8_t newState, int32_t& ms) override;
  void GetPartImageName(uint8_t part, uint8_t state, std::u16string& out, uint8_t orientation) override;
  // A 24-bit picture at offset (0, 0); nil for a size without area.
  TRef<TImage> DrawPartImage(const std::u16string& name, TSize size, TPoint& offset) override;
};

// The visual-styles look: while visual styles are enabled, parts are elements of the
// "scrollbar" family drawn by the visual-styles service and state changes fade; otherwise every
// operation answers as the classic look, checked at each call.
class TWinXPFrameScrollBarTheme : public TWin9xFrameScrollBarTheme {
 public:
  using TWin9xFrameScrollBarTheme::TWin9xFrameScrollBarTheme;

  bool GetTransitionTime(uint8_t oldState, uint8_t newState, int32_t& ms) override;
  // A 32-bit picture of the element at offset (0, 0); nil for a size without area.
  TRef<TImage> DrawPartImage(const std::u16string& name, TSize size, TPoint& offset) override;
};

// Fade time between two part states in the visual-styles look: 30 ms when nothing changes,
// 100 ms when the new state adds a bit, 500 ms when it only removes bits, 50 ms whenever the
// pressed bit changes.
int32_t ScrollBarTransitionTime(uint8_t oldState, uint8_t newState);
// The "scrollbar" element value of a part in a state (orientation 0 horizontal, 1 vertical).
// With hover pictures a part whose state is exactly bar-hot (8) takes its hover element.
int32_t ScrollBarElement(uint8_t orientation, uint8_t part, uint8_t state, bool hoverPictures);
