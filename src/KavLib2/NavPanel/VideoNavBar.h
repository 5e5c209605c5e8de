// The video navigation bar: a play/pause button, a row of list buttons (backward, forward), a
// track whose knob shows the show time and seeks when dragged, the time as digits ("mm:ss /
// mm:ss", or "hh:mm:ss / hh:mm:ss" for shows of an hour or more), a sound button that mutes,
// a volume control with its own knob, and a corner button drawn into a separate square image.
// Every picture is a nine-patch (oxNinePatchUtils.h) cut from the skin's files.
//
// Skin (keys without case):
//   [Common]          DefaultScale (10.0), BgLeft, BgRight, TrackLineLeft, TrackLineRight,
//                     flnm_back
//   [Pixel positions] BarSize, BtnSize, DigitSize ("w,h"), TrackHeight, VolumeControlLength,
//                     LeftSpace, ButtonsTrackSpace, TrackDigitsSpace, DigitsSoundBtnSpace,
//                     SoundBtnTrackSpace, RightSpace
//   [Trackbar]        flnm_Line (track and volume line), flnm_Polzun (knob)
//   [Buttons]         flnm_Normal, flnm_Hover, flnm_Click: strips of 7 button images, image k
//                     at (k x w, 0, (k + 1) x w, h) of the unscaled BtnSize: 0 play (paused),
//                     1 play (playing), 2 sound on, 3 muted, 4 + value list button, 6 corner.
//
// Sizes: s(v) = round(v x scale) for the bar height H, button bw x bh, digit dw x dh, knob
// kw x kh, track height th and volume length vl; spaces and the bar width W are used as they
// are. Along the bar with n list buttons: play at LeftSpace, list button i at LeftSpace +
// (i + 1) bw, track T0 = LeftSpace + (n + 1) bw + ButtonsTrackSpace .. T1 = D1 - 12 dw (18 dw
// with hours), volume V0 = W - RightSpace - vl .. V1 = W - RightSpace, digits end D1 = V0 -
// SoundBtnTrackSpace - bw - DigitsSoundBtnSpace, sound button at D1 + DigitsSoundBtnSpace.
//
// Fitting (FitToHeight, SetBarScale): collapsed when kw + T0 >= T1; otherwise the scale is
// halved while kw + T0 + 100 >= T1, and when halving no longer changes any scaled size the bar
// collapses. A collapsed bar ignores set-up, times, volumes and the mouse.
//
// Limits: every skin number, every scaled size and every position T0 .. V1 (and W) is checked
// in 64 bits against kNavMaxPixels; past it the skin is refused ("Value out of range in field
// ...", an assertion failure like NavBar2's). A BarSize height of 0, a scale that is not a
// finite positive number, and a bar below 1 px collapse or draw nothing; drag rules over a
// track or volume control no longer than the knob give 0; a duration below 1e-6 ms or a time
// that is not finite puts the knob at the start. An empty skin folder means no prefix; any
// other folder must end with "\" or "/" ("Path delimiter nof found!").
//
// Digits: the 12 glyphs ("0".."9", ":", " / ") are vector texts of the default font parameters,
// rendered opaque white on a transparent background at dh pixels high, made on first use. No
// vectorizer (no font back end) or dh below 1 shows no digits.
//
// Threads: everything runs on the thread of the window that owns the panel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "KavLib2/NavPanel/NavBar2.h"
#include "KavLib2/NavPanel/oxNinePatchUtils.h"

enum TBtnState : uint8_t { bs_Normal = 0, bs_Hover = 1, bs_Click = 2 };

// Part bits of the drawing mask.
constexpr uint32_t kVideoPartPlay = 1;
constexpr uint32_t kVideoPartList = 2;
constexpr uint32_t kVideoPartTrack = 4;
constexpr uint32_t kVideoPartSound = 8;
constexpr uint32_t kVideoPartVolume = 16;
constexpr uint32_t kVideoPartCorner = 32;

// Durations from this length on show hours.
constexpr double kVideoHoursFrom = 3600000.0;

// Positions along the bar (see the header comment); computed by fitting and set-up.
struct TVideoLayout {
  int32_t W = 0, H = 0, bw = 0, bh = 0, dw = 0, dh = 0, kw = 0, kh = 0, th = 0, vl = 0;
  int32_t T0 = 0, T1 = 0, V0 = 0, V1 = 0, D1 = 0, Sound = 0;
};

class TVideoNavBar : public TCustomNavBar {
 public:
  TVideoNavBar();

  void ReadSkin(TIniFile* ini, const std::u16string& folder) override;
  void SetUp(std::span<const int32_t> buttons) override;
  void MouseEvent(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) override;
  void UpdateTime(double time) override;
  void SetVolumeLevel(double volume) override;
  void SetBarWidth(int32_t width) override;
  int32_t FitToHeight(int32_t height) override;
  int32_t SetBarScale(double scale) override;

  bool Collapsed() const { return collapsed_; }
  double Scale() const { return scale_; }
  const TVideoLayout& Layout() const { return layout_; }
  double Time() const { return time_; }
  double Volume() const { return volume_; }
  double Duration() const { return duration_; }
  bool Paused() const { return paused_; }
  bool ShowHours() const { return showHours_; }
  const std::vector<TBtnState>& States() const { return states_; }
  int32_t TimeKnobCentre() const;
  int32_t VolumeKnobCentre() const;
  // The digits' text for the stored time and duration.
  std::u16string TimeText() const;
  // The time wrapped into the duration (as the knob and digits show it).
  double WrappedTime() const;

 protected:
  void Dispose() override;

 private:
  void ResetSkin();
  void ComputeLayout();
  int32_t Fit();
  int32_t Scaled(int32_t value) const;
  void Draw(uint32_t mask);
  void EnsureImages();
  void Erase(int64_t from, int64_t to);
  void DrawStripImage(int32_t image, TBtnState state, int32_t x);
  void DrawTrackAndTime();
  void DrawTime();
  bool MakeGlyphs();
  uint32_t MaskOfStates(bool clickOnly) const;
  void AllNormal();
  double DragFraction(int32_t x, int32_t grab, int32_t lo, int32_t hi) const;
  int64_t ShownSeconds() const;
  bool InTrackBand(int32_t y) const;
  bool InButtonBand(int32_t y) const;
  bool CornerHit(int32_t x, int32_t y) const;
  bool CornerActive() const { return OnQueryCorner && OnQueryCorner(); }
  void Press(int32_t x, int32_t y);
  void Move(int32_t x, int32_t y);
  void Release(int32_t x, int32_t y);

  TRef<TIniFile> ini_;
  std::u16string folder_;
  int32_t barSize_[2] = {0, 0}, btnSize_[2] = {0, 0}, digitSize_[2] = {0, 0}, knobSize_[2] = {0, 0};
  int32_t trackHeight_ = 0, volumeLength_ = 0;
  // LeftSpace, ButtonsTrackSpace, TrackDigitsSpace, DigitsSoundBtnSpace, SoundBtnTrackSpace,
  // RightSpace.
  int32_t spaces_[6] = {0, 0, 0, 0, 0, 0};
  int32_t edges_[4] = {0, 0, 0, 0};  // TrackLineLeft, TrackLineRight, BgLeft, BgRight
  double scale_ = 1.0;
  TVideoLayout layout_;
  double time_ = -1, duration_ = 0, volume_ = -1, savedVolume_ = 0;
  bool draggingTime_ = false, draggingVolume_ = false;
  int32_t timeGrab_ = 0, volumeGrab_ = 0;
  std::vector<TBtnState> states_;
  bool paused_ = false, pausedBeforeDrag_ = false, showHours_ = false;
  int32_t shownKnob_ = 0;
  int64_t shownSeconds_ = -1;
  TNinePatch background_, trackLine_, knob_;
  std::array<std::array<TNinePatch, 7>, 3> strips_;
  TRef<TSysBitmap> backgroundCache_, trackCache_;
  bool trackCacheMade_ = false;
  std::vector<TRef<TSysBitmap>> glyphs_;
  bool glyphsTried_ = false;
  bool collapsed_ = false;
};

// Start-up: keeps the factory in force and installs one that makes a TVideoNavBar for the name
// "video" (exact case) and asks the kept one for any other name.
void InstallVideoNavBarFactory();
// Puts the kept maker back at the last count (later calls of Install only count).
void DoneVideoNavBarFactory();
