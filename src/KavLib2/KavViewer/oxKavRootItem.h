// The root item: the top of the drawn tree of every frame.
//
// Before each draw the engine hands it the slide holders of the slide loader and the overlay
// (SetSlides). It picks the slide shown at the holders' current time, or the two slides of a
// running transition, sets their time and draws them, through the transition's filter when
// there is one and inside the drawer's unsharp pass when an amount is set, and then the
// overlay. Without an overlay it fills the bands outside the drawer's view itself.
//
// The items of a frame and of the one before are held by reference: a slide stays valid for
// the frame even when its loader lets it go meanwhile, and change detection never mistakes a
// new slide at an old address for the old one.
//
// Used by the engine thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "KavLib2/KavClasses/oxKavEffects.h"
#include "KavLib2/KavClasses/oxKavSlide.h"

// Whether a held slide has come at its holder's current time. A slide that follows another
// (followsAnother: a holder before it is held) and comes in by a cut, without a transition,
// comes only once its start has passed: at that instant the slide before is still shown, as a
// transition at its start still shows the slide before. The slide before ends there, and a show
// that stands at a pausing end stands at exactly that time: it shows the slide that paused it.
// Any other slide has come from its start on.
bool SlideHasCome(const TDrawContainer* holder, bool followsAnother);

class TRootItem : public TDrawItem {
  using Parent = TDrawItem;

 public:
  explicit TRootItem(bool clearBackground) : ClearBackground(clearBackground) {}

  // Picks the items of the frame from up to three holders (in position order); the overlay may
  // be nil. True when a slide is to be drawn.
  bool SetSlides(TDrawContainer* const* holders, TDrawItem* overlay, int32_t count);

  bool HasContent() override;
  void Broadcast(TDeviceDrawer* drawer) override;
  void Draw(TDeviceDrawer* drawer) override;
  // Fills the bands between the device and the drawer's view with the background colour when
  // ClearBackground is set; the view itself is not filled. The overlay calls it too.
  void FillBackground(TDeviceDrawer* drawer);
  // The overlay drawn in the window's pixels, the slides' source mapping kept around it.
  void DrawOverlay(TDeviceDrawer* drawer, TDrawItem* overlay);

  bool Changed = false;
  // [outgoing, incoming, overlay] during a transition, else [slide, overlay]; the overlay's
  // place holds nil without one.
  std::vector<TRef<TDrawItem>> Items;
  std::vector<TRef<TDrawItem>> PreviousItems;
  const bool ClearBackground;
  TRef<TKavFilter> Filter;  // the incoming slide's transition while one is drawn
  double FilterTime = 0;
  bool TwoSlides = false;
  TColor32 BackgroundColour = 0;  // 0x00RRGGBB
  float UnsharpAmount = 0;

 protected:
  void Dispose() override;

 private:
  void PutItem(TDrawItem* item);
};
