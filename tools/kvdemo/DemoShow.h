// The flat test show (build/.../demo/flat.kvshow): what kvdemo writes without --show and what
// the end-to-end tests expect to see. The demo show proper is Showcase.h.
//
// Four 1920 x 1080 pictures, each split into four colour fields (quadrants), shown in a
// 1280 x 720 window; slides 2 to 4 come in by a transition of kTransitionMs that starts where
// the previous slide's time ends; a 400 x 200 logo in the view's top-left corner; the show
// closes itself after its last slide. Every colour is flat, so a JPEG of it decodes to within
// a few levels.
#pragma once

#include <cstdint>
#include <string>

namespace kavdemo {

constexpr int kPictureWidth = 1920, kPictureHeight = 1080;
constexpr int kWindowWidth = 1280, kWindowHeight = 720;
constexpr int kSlideCount = 4;
constexpr int kSlideMs = 5000;       // each slide's stay, transition included
constexpr int kTransitionMs = 1000;
constexpr int kLogoWidth = 400, kLogoHeight = 200;
constexpr int kLogoSizePercent = 10;  // of the view's height
constexpr uint32_t kLogoColour = 0xF0F0F0;

// The pictures' names inside the show, as an authoring machine records them.
inline std::string PictureName(int slide) { return "C:\\Demo\\slide" + std::to_string(slide + 1) + ".jpg"; }
inline const char* LogoName() { return "C:\\Demo\\logo.png"; }

// Quadrant colours (0xRRGGBB) of each slide: top-left, top-right, bottom-left, bottom-right.
constexpr uint32_t kFields[kSlideCount][4] = {
    {0xC82828, 0x28B43C, 0x283CC8, 0xDCC828},
    {0x1E1E1E, 0x50A0DC, 0xDC8C28, 0x8C28B4},
    {0x28C8C8, 0xC8288C, 0x78781E, 0x3C3C8C},
    {0xDCDCDC, 0x28288C, 0xB43C28, 0x287828},
};

// The colour of a picture at a point given as fractions of its width and height.
inline uint32_t FieldColour(int slide, double fx, double fy) {
  return kFields[slide][(fy >= 0.5 ? 2 : 0) + (fx >= 0.5 ? 1 : 0)];
}

// The project text. With barrierSlide >= 0 that slide (0-based) ends at a pause barrier.
inline std::string ProjectText(int barrierSlide = -1) {
  std::string t;
  auto line = [&](const std::string& s) { t += s + "\r\n"; };
  line("[Main]");
  line("opt_scr_full=0");
  line("opt_scr_width=" + std::to_string(kWindowWidth));
  line("opt_scr_height=" + std::to_string(kWindowHeight));
  line("opt_withoutborder=0");
  line("opt_scr_caption=Demo show");
  line("opt_repeat=close");
  line("opt_pausewheninactive=0");
  line("opt_fcp=0");
  line("opt_logo=1");
  line(std::string("opt_logo_fn=") + LogoName());
  line("opt_logo_pos=5");
  line("opt_logo_offset=0");
  line("opt_logo_opacity=100");
  line("opt_logo_size=" + std::to_string(kLogoSizePercent));
  line("object TheEffect:AnEffect");
  line("  time=" + std::to_string(kTransitionMs));
  line("  object dissolve:Effect");
  line("    stdidx=2");
  line("    checked=1");
  line("  end");
  line("  object shapes:Effect");
  line("    stdidx=5");
  line("    checked=1");
  line("  end");
  line("end");
  line("[Times]");
  line("opt_slidescount=" + std::to_string(kSlideCount));
  for (int i = 0; i < kSlideCount; ++i)
    line("opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string((i + 1) * kSlideMs));
  for (int i = 0; i < kSlideCount; ++i) {
    line("[Slide" + std::to_string(i + 1) + "]");
    if (i == barrierSlide) line("Pers_EndAction=pause");
    line("object TheEffect:AnEffect");
    line(std::string("  ref=") + (i == 0 ? "quick" : i == 2 ? "shapes" : "dissolve"));
    // A slide's entry carries its own time (the catalogue's does not count for it); the first
    // slide comes in without a transition.
    if (i > 0) line("  time=" + std::to_string(kTransitionMs));
    line("end");
    line("object Container:Root");
    line("  object Picture:Image");
    line("    GUID={DE40" + std::to_string(i + 1) + "}");
    line("    ImageName=" + PictureName(i));
    line("  end");
    line("end");
  }
  return t;
}

}  // namespace kavdemo
