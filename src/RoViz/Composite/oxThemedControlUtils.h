// Small drawing routines shared by the classic control themes: the two-pixel button frame, the
// pixel-row triangle of tab arrows and the cache of filled arrow glyphs of scroll bars.
//
// Colours are 0xAARRGGBB and written as they are. Every fill is clipped to the bitmap. A glyph
// of zero width or height is no image. Application thread only (the glyph cache is global).
#pragma once

#include <cstdint>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"

// Fills, for the bitmap's W x H: (0, 0, W, 1) and (0, 1, 1, H) outer top-left; (1, 1, W - 1, 2)
// and (1, 2, 2, H - 1) inner top-left; (0, H - 1, W, H) and (W - 1, 0, W, H) outer
// bottom-right; (W - 2, 1, W - 1, H - 2) and (1, H - 2, W - 1, H - 1) inner bottom-right;
// (2, 2, W - 2, H - 2) face; in that order.
void DrawButtonFrame(TDirectBitmap* bitmap, uint32_t outerTopLeft, uint32_t innerTopLeft, uint32_t face,
                     uint32_t innerBottomRight, uint32_t outerBottomRight);

// A triangle of one-pixel rows, size s, h = s / 2: for k = 1 .. h the rows y + k - 1 and
// y + s - k span (x + h - k) .. (x + h) pointing left, x .. (x + k) pointing right (ends
// included); then the middle row y + h spans x .. (x + h).
void DrawSmallTriangle(TDirectBitmap* bitmap, int32_t x, int32_t y, bool pointsLeft, uint32_t color, int32_t size);

// The filled triangle of glyph index 0..7 (index mod 4: 0 up, 1 down, 2 left, 3 right) on a
// W x H picture, transparent around it. Cached per index: the entry is reused while the size
// and colour stay, and repainted otherwise. Nil for a zero width or height; an index outside
// 0..7 is an assertion failure. The cache keeps the image.
TImage* GetArrowGlyph(int32_t width, int32_t height, uint32_t color, int32_t index);

struct TThemedElementDetails;

// A picture of a visual-styles element: a device-independent bitmap of the size (32 or 24 bits)
// is filled with the face colour, the service draws the element over rect, and the pixels the
// drawing left at alpha 0 become opaque (32 bits; a 24-bit picture is opaque). Nil for a size
// without area or when the bitmap cannot be made.
TRef<TImage> DrawThemedElementImage(const TThemedElementDetails& details, TSize size, const TRect& rect, bool bits32,
                                    uint32_t face);

// Start-up only counts (the caches fill on first use). The last shutdown, or one without a
// start-up, frees the shared raster helper and every cached glyph.
void InitThemedControlUtils();
void DoneThemedControlUtils();
