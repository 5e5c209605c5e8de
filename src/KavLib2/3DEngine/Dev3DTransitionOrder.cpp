#include "KavLib2/3DEngine/Dev3DTransitionOrder.h"

void DrawTransitionSlides(const TDrawFilter& filter, const TRect& view, const TTransitionDrawCallbacks& draw) {
  const bool movesSlide = filter.MovesSlide != 0;
  if (filter.Reversed) {
    // The filter shrinks the first slide away over the second.
    draw.DrawPlain(TTransitionSlide::Second, TVector2{});
    draw.DrawThroughTiles(TTransitionSlide::First, movesSlide);
    return;
  }
  if (const auto* push = dynamic_cast<const TPushFilter*>(&filter)) {
    draw.DrawPlain(TTransitionSlide::First, push->GetOldSlideOffset(view));
    draw.DrawThroughTiles(TTransitionSlide::Second, movesSlide);
    return;
  }
  draw.DrawPlain(TTransitionSlide::First, TVector2{});
  draw.DrawThroughTiles(TTransitionSlide::Second, movesSlide);
}
