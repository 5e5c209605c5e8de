// The rectangle copies of the effecter: edge padding after a slide has been drawn into a buffer
// larger than the drawn rectangle, and the scratch-surface plan that carries copies within one
// surface (a device copy cannot read and write the same surface).
//
// Both are plans only (which rectangles go where); the effecter hands each batch to the
// renderer's CopyRects, once from the source into the scratch surface and once from the scratch
// into the destination.
#pragma once

#include <cstdint>
#include <vector>

#include "RoViz/oxGeometry.h"

inline constexpr int32_t kScratchSide = 256;        // the scratch surface is kScratchSide square
inline constexpr int32_t kScratchBatchPieces = 20;  // pieces per device copy at most
inline constexpr int32_t kWidePaddingLimit = 32;    // last drawn line plus padding, at most

// One rectangle copy: source rectangle to the same-sized rectangle at Destination.
struct TRectCopy {
  TRect Source{};
  TPoint Destination{};
  bool operator==(const TRectCopy&) const = default;
};

// The pieces of one batch: each Source goes to Scratch, then Scratch to Target.
struct TScratchBatch {
  std::vector<TRect> Source;
  std::vector<TRect> Scratch;
  std::vector<TRect> Target;
};

// Splits a copy into pieces of at most kScratchSide square (rows outer, columns inner) and packs
// them into the scratch surface from its far corner: a piece narrower than it is tall takes its
// width from the free width, any other piece its height from the free height. A batch closes
// when it holds kScratchBatchPieces pieces or the next piece does not fit. Appends to batches.
void PlanScratchCopy(const TRectCopy& copy, std::vector<TScratchBatch>& batches);

// The copies that pad a drawn width x height in a bufferWidth x bufferHeight buffer, in order:
// columns to the right first, then rows downward (as wide as the padded columns).
// Narrow: the last column one pixel right, the last row one pixel down.
// Wide: blocks of 1, 2, 4, ... lines copied outward from the last drawn line while the last
// line and its padding stay within min(kWidePaddingLimit, free + 1) lines.
std::vector<TRectCopy> PlanEdgePadding(int32_t width, int32_t height, int32_t bufferWidth, int32_t bufferHeight,
                                       bool wide);
