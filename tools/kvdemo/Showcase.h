// The demo show proper: six slides of generated pictures, texts in the system's DejaVu fonts,
// key-frame motion, an expression-driven object, a framed picture with a shadow, five families
// of transition, generated music under the whole show and a navigation bar that shows on
// pointer movement. What the show tests and the picture script need to know of it is here;
// kvdemo --show writes its files (Showcase.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace kavshowcase {

constexpr int kWindowWidth = 1280, kWindowHeight = 720;
constexpr int kSlideCount = 6;
constexpr int kSlideMs = 6000;  // each slide's stay, its incoming transition included
constexpr int kTransitionMs = 1200;
constexpr int kShowMs = kSlideCount * kSlideMs;
constexpr int kMusicFadeOutMs = 4000;

// The slides, 0-based, and the transition each comes in by.
enum TSlide { eTitle, eKeyFrames, eFrame, eExpression, ePageRoll, eEnd };

// The title's text, white, centred across the window; its middle lies kTitleY pixels from the
// top once it has faded in and risen into place (at kTitleShownMs).
constexpr const char* kTitle = "kavviewer";
constexpr int kTitleY = 310;
constexpr int kTitleShownMs = 1200;

// The navigation bar: kBarButtons buttons at the bottom centre, kBarPercent of the window's
// height tall, each button a square whose rim (away from its glyph) has kBarColour.
constexpr int kBarButtons = 5;
constexpr int kBarPercent = 8;
constexpr uint32_t kBarColour = 0x23406A;
constexpr int kBarHideSeconds = 2;

// Writes the show's files into dir and the list of its parts (one "NAME=PATH" a line, as kvpack
// pack takes them) into dir/parts.txt; false with a message on standard error when it could not.
bool WriteShow(const std::string& dir);

}  // namespace kavshowcase
