#include "KavLib2/3DEngine/Dev3DTransitionOrder.h"

#include "KavLib2/3DEngine/oxDrawFilter2.h"

void DrawTransitionSlides(const TDrawFilter& filter, const TRect& view, const TTransitionDrawCallbacks& draw) {
  const bool movesSlide = filter.MovesSlide != 0;
  const bool reversed = filter.Reversed != 0;
  const bool firstHalf = filter.Progress() < 0.5;
  using enum TTransitionSlide;
  if (dynamic_cast<const TOverturnEffect*>(&filter)) {
    // One slide turns: the outgoing one in the first half, the incoming one in the second.
    draw.DrawThroughTiles(firstHalf != reversed ? First : Second, movesSlide);
    return;
  }
  if (dynamic_cast<const TTwoSlidesEffect*>(&filter)) {
    // Both planes; the one drawn last is in front.
    const bool firstLast = firstHalf != reversed;
    draw.DrawThroughTiles(firstLast ? Second : First, movesSlide);
    draw.DrawThroughTiles(firstLast ? First : Second, movesSlide);
    return;
  }
  if (reversed) {
    // The filter shrinks the first slide away over the second.
    draw.DrawPlain(Second, TVector2{});
    draw.DrawThroughTiles(First, movesSlide);
    return;
  }
  if (const auto* push = dynamic_cast<const TPushFilter*>(&filter)) {
    draw.DrawPlain(First, push->GetOldSlideOffset(view));
    draw.DrawThroughTiles(Second, movesSlide);
    return;
  }
  draw.DrawPlain(First, TVector2{});
  draw.DrawThroughTiles(Second, movesSlide);
}
