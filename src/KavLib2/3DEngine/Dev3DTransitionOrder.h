// Which slide of a transition is drawn plainly and which through the filter's tiles, in what
// order, and where the outgoing slide is moved by a push.
//
// The slide drawer, the tests, the benchmark and the transition sheet tool all compose a frame
// through this routine; they differ only in the two drawing callbacks:
// - DrawPlain (slide, offset): draw the slide straight onto the target, moved by offset;
// - DrawThroughTiles (slide, movesSlide): draw the slide into the effect buffer (wide padding
//   when movesSlide is set) and let the filter draw it through the tiles.
// The filter's time must be set before the call.
#pragma once

#include <functional>

#include "KavLib2/3DEngine/oxDrawFilter.h"

enum class TTransitionSlide { First, Second };

struct TTransitionDrawCallbacks {
  std::function<void(TTransitionSlide slide, const TVector2& offset)> DrawPlain;
  std::function<void(TTransitionSlide slide, bool movesSlide)> DrawThroughTiles;
};

// view: the rectangle of the transition (the push moves the outgoing slide by its size).
void DrawTransitionSlides(const TDrawFilter& filter, const TRect& view, const TTransitionDrawCallbacks& draw);
