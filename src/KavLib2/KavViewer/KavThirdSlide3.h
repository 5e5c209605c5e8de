// TThirdSlide: the overlay the engine draws above the slides. It holds the show's logo and the
// navigation panel's pictures as sprites (pictures stretched onto window rectangles) and the
// open dialog slides, which open and close with a 200 ms scale animation.
//
// Each sprite holds a reference to its picture, so a picture the panel replaces stays alive
// until its sprite no longer shows it. Sprites are only appended or replaced, never removed: a
// sprite index stays valid for the overlay's life.
//
// A logo that cannot be opened, or whose picture has a zero side, is left out (logged). With
// "opt_fcp" 0 no navigation panel is made; at most 64 button keys are read.
//
// Engine thread only; no locks. Faults ("Assertion failure"): no file accessor at creation,
// RemoveDialog without a dialog at the index, a mouse phase outside 0-3.
#pragma once

#include <cstdint>
#include <vector>

#include "KavLib2/KavViewer/oxKavOverlaySeam.h"

class TMouseMoveDetector;
class TList;

struct TOverlaySprite {
  TRef<TImage> Picture;  // null: skipped when drawing
  TImageDrawRecord Parameters;
  TFloatPoint Origin;
  TFloatPoint Pivot;
  TFloatPoint AxisX;
  TFloatPoint AxisY;
  // The drawer the picture's texture was readied for (compared, never used); reset with a new
  // picture.
  const TDeviceDrawer* ReadiedFor = nullptr;
};

void MakeOverlaySprite(TImage* picture, const TImageDrawRecord& parameters, TOverlaySprite& sprite, const TRect& rect);

class TThirdSlide : public TKavOverlay {
  using Parent = TKavOverlay;

 public:
  static constexpr uint32_t kDialogAnimationMs = 200;

  // The engine's factory: reads the logo and navigation options of section "main".
  static TRef<TThirdSlide> CreateOverlay(const TOverlayParams& params);

  // TKavOverlay
  void Draw(TDeviceDrawer* drawer) override;
  void Update(double timeMs) override;
  // Each sprite's picture not yet readied for the drawer: its texture filled, also while the
  // sprite is hidden, so that the panel's first showing only draws.
  void PrepareResources(TDeviceDrawer* drawer) override;
  void ProcessMouse(uint8_t held, int32_t x, int32_t y, int32_t button, int32_t phase, TKavActionInfo& action,
                    TKavObject*& hit, bool& taken) override;
  int32_t PanelHitState() override;
  bool HasPausingDialog() override;
  void OpenDialog(TRef<TKavDialog> dialog) override;
  void CloseDialog(int32_t index) override;
  void RemoveDialog(int32_t index) override;
  TKavDialog* TopDialog() override;
  TKavDialog* FindDialog(const std::u16string& name, int32_t& index) override;
  void ClosePausingDialogs() override;

  int32_t AddSprite(TImage* picture, const TImageDrawRecord& parameters, const TRect& rect);
  // Nothing when index is outside the array.
  void ReplaceSprite(TImage* picture, const TImageDrawRecord& parameters, int32_t index, const TRect& rect);
  // The panel's picture callbacks.
  void SetBarSprite(TImage* picture, int32_t& spriteId, const TRect& rect);
  void SetCornerSprite(TImage* picture, int32_t& spriteId, const TRect& rect);

  // ---- state (read by tests and the engine) ----
  float HorizontalScale = 1.0f;
  bool PanelInWindow = true;
  TRect ViewRect{};
  TSize OutputSize{};
  TBackgroundFillMethod FillBackground;
  TNavPanel* Panel = nullptr;  // owned
  TMouseMoveDetector* IdleDetector = nullptr;  // owned
  TIsPlayingMethod IsPlaying;
  TSeekToTimeMethod SeekToTime;
  TSetVolumeMethod SetVolume;
  std::vector<TOverlaySprite> Sprites;
  bool AutoHide = false;
  int32_t FadeOutMs = 1000, FadeInMs = 500;
  float PanelOpacity = 100.0f;
  int32_t BarSprite = -1, CornerSprite = -1;
  TFileAccessor* FileAccessor = nullptr;  // not owned
  TRef<TImage> LogoPicture;
  std::vector<TRef<TKavDialog>> Dialogs;  // bottom to top
  uint32_t AnimStart = 0, AnimEnd = 0;
  bool AnimRestart = false;
  bool Closing = false;
  int32_t AnimatedDialog = -1;
  bool Hidden = false;
  uint32_t FadeStart = 0, FadeEnd = 0;

 protected:
  TThirdSlide();
  void Dispose() override;

 private:
  void ReadLogo(TIniFile* document, class TIniSection* main);
  void ReadPanel(TIniFile* document, class TIniSection* main, double volume, double duration);
  void AddLogoSprite(const std::u16string& name, const TImageDrawRecord& parameters, float size,
                     const TFloatPoint& anchorOffset, const TFloatPoint& anchorPos);
  TRect PlaceLogo(const TFloatPoint& anchorPos, TImage* picture, float size, const TFloatPoint& anchorOffset);
  void UpdateDialogAnimation();
  void UpdatePanelFade();
  void RunFill(TDeviceDrawer* drawer);
  template <class T, class... Args>
  friend TRef<T> MakeRef(Args&&... args);
};

// The anchor code of an "opt_logo_pos" value.
int32_t LogoAnchorCode(int32_t logoPos);

// Installs the overlay factory of the engine.
void InitThirdSlide();
void DoneThirdSlide();
