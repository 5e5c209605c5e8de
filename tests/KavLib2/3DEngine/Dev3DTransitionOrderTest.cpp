#include "KavLib2/3DEngine/Dev3DTransitionOrder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Each call as text: "plain first (dx,dy)" or "tiles second wide".
std::vector<std::string> CallsOf(const TDrawFilter& filter) {
  std::vector<std::string> calls;
  const auto name = [](TTransitionSlide s) { return s == TTransitionSlide::First ? "first" : "second"; };
  TTransitionDrawCallbacks draw;
  draw.DrawPlain = [&](TTransitionSlide s, const TVector2& o) {
    calls.push_back(std::string("plain ") + name(s) + " (" + std::to_string(static_cast<int>(o.x)) + "," +
                    std::to_string(static_cast<int>(o.y)) + ")");
  };
  draw.DrawThroughTiles = [&](TTransitionSlide s, bool wide) {
    calls.push_back(std::string("tiles ") + name(s) + (wide ? " wide" : " narrow"));
  };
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
  const auto at = [&](TRef<TDrawFilter> f) {
    f->Init(rect, 100, 0);
    f->SetTime(25);
    return f;
  };
  const Case cases[] = {
      {"cross-fade", [&] { return at(MakeRef<TAlphaFilter>()); }, {"plain first (0,0)", "tiles second narrow"}},
      {"reversed circle", [&] { return at(MakeRef<TCircleFilter>(true, 0.5f, 0.5f)); },
       {"plain second (0,0)", "tiles first narrow"}},
      {"slide", [&] { return at(MakeRef<TSlideFilter>(1)); }, {"plain first (0,0)", "tiles second wide"}},
      {"push from the left", [&] { return at(MakeRef<TPushFilter>(1)); }, {"plain first (100,0)", "tiles second wide"}},
      {"push from the bottom", [&] { return at(MakeRef<TPushFilter>(4)); },
       {"plain first (0,-50)", "tiles second wide"}},
      {"reversed push: the flag wins", [&] {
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

}  // namespace
