// What the show engine needs of the overlay layer (logo, navigation panel, dialog slides): how
// one is made for an open show, and the operations the engine calls on it. The player installs
// the overlay's factory at start-up; without one the engine plays without an overlay (the root
// item then fills the background itself).
//
// Threads: made, updated, asked and drawn on the engine's thread (the first open on the
// application thread before the engine runs). HidePanel is set by the engine around a picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "KavLib2/KavClasses/oxKavActions.h"
#include "RoViz/Win32/SysMethod.h"

class TKavSource;
class TRootItem;

// A mouse event of the show window.
struct TOverlayMouse {
  uint8_t Kind = 0;
  uint8_t Button = 0;
  int32_t X = 0, Y = 0;
  uint32_t Flags = 0;
};

struct TOverlayParams {
  TKavSource* Source = nullptr;
  TRect VisibleRect{};  // the producer's visible rectangle
  TRootItem* Root = nullptr;
  bool Flag = false;  // the engine's overlay flag
  TMethod<void(float volume)> SetVolume;
  TMethod<void(double time)> SeekToTime;
  TMethod<bool()> IsPlaying;
  int32_t Width = 0, Height = 0;  // the loader's output size
  float Volume = 0;               // the player's volume, 0 without one
  int32_t DurationMs = 0;
  bool SecondFlag = false;
};

// Its content is the drawn item's (HasContent: the overlay changed since it was drawn).
class TKavOverlay : public TDrawItem {
 public:
  // Every pass, with the show time.
  virtual void Update(double time) = 0;
  // Offers a mouse event. True when the overlay took it; action is the hit's action (Kind 0:
  // none), link its link target (empty: none); overPanel tells the pointer is over the panel.
  virtual bool Mouse(const TOverlayMouse& mouse, TKavActionInfo& action, std::u16string& link, bool& overPanel) = 0;
  // A dialog slide that pauses the show is open.
  virtual bool ModalDialogOpen() = 0;
  virtual bool DialogOpen() = 0;
  virtual void OpenDialog(const std::u16string& name) = 0;
  virtual void CloseTopDialog() = 0;
  // Removes the dialog slides marked to close on navigation but the topmost marked one, which
  // starts closing.
  virtual void CloseNavigationDialogs() = 0;

  std::atomic<bool> HidePanel{false};
};

using TOverlayFactory = TRef<TKavOverlay> (*)(const TOverlayParams& params);
void SetOverlayFactory(TOverlayFactory factory);
TOverlayFactory GetOverlayFactory();
