// The engine's seam to the layer it draws above the slides in every frame (the show's logo,
// the navigation panel and the open dialog slides). The engine makes one overlay per open
// through the installed factory (none installed: the engine draws without an overlay), updates
// it with the show time in every pass, asks it first about every mouse event, opens and closes
// dialog slides through it, and has the root item draw it as the last item of each frame.
// HasContent (the inherited one: either change byte set) says the overlay changed since its
// last draw.
//
// Engine thread only, creation included.
#pragma once

#include <cstdint>
#include <string>

#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "KavLib2/KavClasses/oxKavActions.h"
#include "KavLib2/NavPanel/KavNavigationPanel3.h"

class TFileAccessor;
class TIniFile;
class TKavDialog;
class TKavObject;

// The root item's fill of the bands between the device rectangle and the view.
using TBackgroundFillMethod = TMethod<void(TDeviceDrawer* drawer)>;

struct TOverlayParams {
  TFileAccessor* FileAccessor = nullptr;  // required; not owned
  TIniFile* Document = nullptr;           // the project text; may be null
  TRect ViewRect{};                       // the show's visible rectangle, window pixels
  double Duration = 0;                    // ms
  double Volume = 0;
  TSize ViewSize{};                       // the show's width and height
  TSize OutputSize{};                     // the window's drawing size
  TIsPlayingMethod IsPlaying;
  TSeekToTimeMethod SeekToTime;
  TSetVolumeMethod SetVolume;
  bool NoPanel = false;
  bool OverlayFlag = false;
  TBackgroundFillMethod FillBackground;   // the root item's background fill
};

class TKavOverlay : public TDrawItem {
 public:
  // Set by the engine while it renders a picture of the frame: the panel is not drawn.
  bool HidePanel = false;

  // The per-frame update with the show time (ms).
  virtual void Update(double timeMs) = 0;
  // Readies the pictures the overlay draws (their textures filled) ahead of the frame that first
  // shows them; the engine calls it before each frame it draws. The base has none.
  virtual void PrepareResources(TDeviceDrawer* drawer) { (void)drawer; }
  // The first hit test of a mouse event (phase 0 move, 1 press, 2 release, 3 double click);
  // taken: the slides are not asked.
  virtual void ProcessMouse(uint8_t held, int32_t x, int32_t y, int32_t button, int32_t phase,
                            TKavActionInfo& action, TKavObject*& hit, bool& taken) = 0;
  // 0 no panel or rested, 1 idle interval running, 2 pointer over the panel.
  virtual int32_t PanelHitState() = 0;
  virtual bool HasPausingDialog() = 0;
  // Takes the dialog's reference.
  virtual void OpenDialog(TRef<TKavDialog> dialog) = 0;
  virtual void CloseDialog(int32_t index) = 0;   // -1: the topmost
  virtual void RemoveDialog(int32_t index) = 0;  // -1: the topmost
  virtual TKavDialog* TopDialog() = 0;
  virtual TKavDialog* FindDialog(const std::u16string& name, int32_t& index) = 0;
  virtual void ClosePausingDialogs() = 0;
};

using TOverlayFactory = TRef<TKavOverlay> (*)(const TOverlayParams& params);
void SetOverlayFactory(TOverlayFactory factory);
TOverlayFactory GetOverlayFactory();
