// Edit-box frame themes: the layout of a single-line edit box with up to two buttons at its
// right end, and the cached picture of its frame and of each button. `TFrameEditTheme` draws
// the classic look; `TWinFrameEditTheme` draws the "edit" frame and "spin" or "combobox"
// buttons while visual styles are enabled and the classic look otherwise.
//
// Button kinds: 0 plain, 1 one button, 2 two buttons; any other value is a plain box. Elements:
// 0 the frame, 1 button 1 (the lower one), 2 button 2 (the upper one).
#pragma once

#include <string>

#include "RoViz/Composite/oxDrawFrames.h"
#include "RoViz/Composite/oxFrameControls.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/oxImage.h"

struct TEditLayoutEntry {
  TRect Rect{0, 0, 0, 0};
  int32_t First = 500;
  int32_t Second = 300;
};

struct TEditLayout {
  TEditLayoutEntry Frame, Button1, Button2;
  int32_t Kind = 1;  // 1 plain, 2 one button, 3 two buttons
  TRect Client{0, 0, 0, 0};
  TRect Inner{0, 0, 0, 0};
};

class TFrameEditTheme : public TRefObject {
 public:
  // Joins the style set's theme list (which then owns it) only when asked and given a set.
  TFrameEditTheme(TControlStyles* styles, bool registerInStyles);
  TControlStyles* GetStyles() const { return styles_; }

  // The smallest box whose client rectangle is the client size.
  virtual void GetSizeForClient(int32_t clientWidth, int32_t clientHeight, TSize& out, uint8_t buttonKind);  // 1
  virtual void GetLayout(TEditLayout& out, int32_t width, int32_t height, uint8_t buttonKind);                // 2
  // Draws the element's picture into image unless image already carries the wanted key; true
  // when the image changed.
  virtual bool GetFrameImage(TRef<TImage>& image, int32_t element, int32_t width, int32_t height,
                             uint8_t buttonKind, float hot, bool pressed, bool enabled);  // 3

 protected:
  // The classic look: key "DefEditTh:W,H,PE" (pressed, enabled as "T" or "F"), a 24-bit picture.
  bool GetClassicFrameImage(TRef<TImage>& image, int32_t element, int32_t width, int32_t height, bool pressed,
                            bool enabled);

 private:
  TControlStyles* styles_;
};

class TWinFrameEditTheme : public TFrameEditTheme {
 public:
  using TFrameEditTheme::TFrameEditTheme;

  void GetLayout(TEditLayout& out, int32_t width, int32_t height, uint8_t buttonKind) override;
  // With visual styles: key "WinEditTh:W,H,weight,PE" (weight = hot fraction x 256, rounded half
  // to even, within 0..256), a 32-bit picture blended between the hot and normal states.
  bool GetFrameImage(TRef<TImage>& image, int32_t element, int32_t width, int32_t height, uint8_t buttonKind,
                     float hot, bool pressed, bool enabled) override;
};

// The hot fraction as a weight 0..256.
int32_t EditHotWeight(float hot);

// A visual-styles part drawn in state A mixed over state B: weight 256 (or at least 255) is A
// alone, 0 is B alone (also whenever A equals B). Each state's picture keeps the element's
// alpha; where the element leaves nothing the pixel is color at alpha 0. Nil without area.
TRef<TSysBitmap> BlendThemedPart(int32_t width, int32_t height, TColor32 color, int32_t weight, int32_t stateA,
                                 int32_t stateB, int32_t part, uint8_t themeClass);

// The one-pixel focus frame of rect, its tiles aligned to rect's top-left: top, left, right and
// bottom edges, each cut to clip (and skipped when nothing is left).
void DrawPatternFrame(TDrawSurface* surface, const TRect& rect, const TRect& clip, TBitmap* pattern);
