// Vector glyphs of the classic check-box and radio-button marks: path strings in the SVG path
// syntax, filled (no pen) in the style set's system colours through one shared raster helper.
//
// The check box is drawn on a 13 x 13 grid scaled to the picture, on an opaque button-face
// background; the radio button's circles are moved by (-62.5, -37) and scaled by
// (width / 486, height / 509), on a transparent background (button face at alpha 0). A
// picture without area is no picture; an unknown glyph kind is an assertion failure.
// Application thread only.
#pragma once

#include <cstdint>

#include "RoViz/Composite/oxFrameControls.h"
#include "RoViz/Graphics/oxImage.h"

extern const char16_t* const kCheckBoxGlyphPaths[6];
extern const char16_t* const kRadioGlyphPaths[4];

// Kind: 0 frame only (unchecked), 1 neutral square, 2 check mark.
TRef<TImage> DrawCheckBoxGlyph(TControlStyles* styles, TSize size, uint8_t kind, bool enabled);
TRef<TImage> DrawRadioGlyph(TControlStyles* styles, TSize size, bool checked, bool enabled);

// Start-up only counts (the raster helper is made on first use). Shutdown frees the shared
// raster helper.
void InitCtrlVectorDraw();
void DoneCtrlVectorDraw();
