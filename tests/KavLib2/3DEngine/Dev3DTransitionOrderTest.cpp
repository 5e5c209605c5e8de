/*
 * Checks the order in which DrawTransitionSlides calls its two drawing callbacks for transition
 * filters over a 400 x 200 rectangle. CallsOf turns each callback into a line of text, so a whole
 * draw reduces to a list of strings that can be compared. Each case makes a filter, calls Init
 * with duration 100, sets a time, and compares the recorded sequence. The sequence records which
 * slide is drawn plainly and at what offset, and which slide goes through the tiles, wide or
 * narrow.
 */
#include "KavLib2/3DEngine/Dev3DTransitionOrder.h"

#include <gtest/gtest.h>

#include "KavLib2/3DEngine/oxDrawFilter2.h"

#include <functional>
#include <string>

namespace {

// Each call as text: "plain first (dx,dy)" or "tiles second wide".
std::vector<std::string> CallsOf(const TDrawFilter& filter) {
  std::vector<std::string> calls;
  // Any slide other than First is printed as "second".
  const auto name = [](TTransitionSlide s) { return s == TTransitionSlide::First ? "first" : "second"; };
  TTransitionDrawCallbacks draw;
  // Offsets are cut to int, so fractional positions show only their whole part.
  draw.DrawPlain = [&](TTransitionSlide s, const TVector2& o) {
    calls.push_back(std::string("plain ") + name(s) + " (" + std::to_string(static_cast<int>(o.x)) + "," +
                    std::to_string(static_cast<int>(o.y)) + ")");
  };
  draw.DrawThroughTiles = [&](TTransitionSlide s, bool wide) {
    calls.push_back(std::string("tiles ") + name(s) + (wide ? " wide" : " narrow"));
  };
  // The rectangle is fixed here, so a filter's offsets depend only on its own Init rectangle and
  // time.
  DrawTransitionSlides(filter, TRect{0, 0, 400, 200}, draw);
  return calls;
}

TEST(TransitionOrder, PlainAndTiledSlides) {
  const TRect rect{0, 0, 400, 200};
  struct Case {
    const char* name;
    std::function<TRef<TDrawFilter>()> make;
    std::vector<std::string> calls;
  };
  // Every case runs a quarter of the way through: time 25 of a duration of 100.
  const auto at = [&](TRef<TDrawFilter> f) {
    f->Init(rect, 100, 0);
    f->SetTime(25);
    return f;
  };
  // At a quarter of the way, a push from the left moves the plain slide by 400 × 0.25 = 100 in x.
  // A push from the bottom moves it by 200 × 0.25 = 50, shown as −50 in y.
  const Case cases[] = {
      {"cross-fade", [&] { return at(MakeRef<TAlphaFilter>()); }, {"plain first (0,0)", "tiles second narrow"}},
      {"reversed circle", [&] { return at(MakeRef<TCircleFilter>(true, 0.5f, 0.5f)); },
       {"plain second (0,0)", "tiles first narrow"}},
      {"slide", [&] { return at(MakeRef<TSlideFilter>(1)); }, {"plain first (0,0)", "tiles second wide"}},
      {"push from the left", [&] { return at(MakeRef<TPushFilter>(1)); }, {"plain first (100,0)", "tiles second wide"}},
      {"push from the bottom", [&] { return at(MakeRef<TPushFilter>(4)); },
       {"plain first (0,-50)", "tiles second wide"}},
      {"reversed push: the flag wins", [&] {
         // Reversed is set after Init and SetTime, and the draw still swaps the slides, so the
         // draw reads the flag itself, over direction 2.
         auto f = at(MakeRef<TPushFilter>(2));
         f->Reversed = 1;
         return f;
       },
       {"plain second (0,0)", "tiles first wide"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CallsOf(*c.make()), c.calls);
  }
}

// The overturn draws one slide and the two slides both, switching at half the duration; the
// reversed flag swaps the halves.
TEST(TransitionOrder, TurningEffectsSwitchAtHalfTime) {
  const TRect rect{0, 0, 400, 200};
  struct Case {
    bool twoSlides;
    float time;  // of 100
    bool reversed;
    std::vector<std::string> calls;
  };
  // At 49.9 the order is still that of the first half, and 50 is already in the second. Reversed
  // swaps the two halves for both effects.
  const Case cases[] = {
      {false, 0, false, {"tiles first narrow"}},
      {false, 49.9f, false, {"tiles first narrow"}},
      {false, 50, false, {"tiles second narrow"}},
      {false, 100, false, {"tiles second narrow"}},
      {false, 49.9f, true, {"tiles second narrow"}},
      {false, 50, true, {"tiles first narrow"}},
      {true, 0, false, {"tiles second narrow", "tiles first narrow"}},
      {true, 49.9f, false, {"tiles second narrow", "tiles first narrow"}},
      {true, 50, false, {"tiles first narrow", "tiles second narrow"}},
      {true, 49.9f, true, {"tiles first narrow", "tiles second narrow"}},
      {true, 50, true, {"tiles second narrow", "tiles first narrow"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.twoSlides ? "two slides" : "overturn") + " at " + std::to_string(c.time) +
                 (c.reversed ? " reversed" : ""));
    TRef<TDrawFilter> f;
    if (c.twoSlides) f = MakeRef<TTwoSlidesEffect>(1, 1, 0.5f, 30);
    else f = MakeRef<TOverturnEffect>(2, 0.5f, false, false);
    f->Init(rect, 100, 0);
    // The flag is set before SetTime, unlike the push case above.
    f->Reversed = c.reversed;
    f->SetTime(c.time);
    EXPECT_EQ(CallsOf(*f), c.calls);
  }
}

}  // namespace
