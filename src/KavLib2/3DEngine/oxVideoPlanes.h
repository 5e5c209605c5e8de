// The geometry of a YUV video frame's planes, apart from the device: plane sizes, the padded
// sizes, the plane layout a device gets, and the padding written after a decoder filled a
// plane.
#pragma once

#include <cstdint>

// Plane layouts of a frame.
enum class TVideoPlaneLayout : uint8_t {
  Planes,  // three 8-bit planes: luma (0) and two chroma planes (1, 2) through the shaders
  Rgb16,   // one 16-bit R5G6B5 plane (3)
  Rgba,    // one 32-bit A8R8G8B8 plane with alpha (4)
};

// Planes when shaders are there (level not 0), a renderer exists, it has L8 textures and no
// alpha is asked for; else one 16-bit plane without alpha, one 32-bit plane with it.
TVideoPlaneLayout ChooseVideoLayout(int32_t shaderLevel, bool hasRenderer, bool l8Supported, bool alpha);

// The margin of texels an 8-bit plane is padded with, right and below.
inline constexpr int32_t kVideoPadding = 8;

// min(size + 8, size rounded up to a power of two); 0 for a size below 1; never beyond the
// largest 32-bit value.
int32_t PaddedVideoSide(int32_t size);
// A chroma side: half the luma side rounded toward zero, at least 1.
inline int32_t ChromaSide(int32_t size) { return size >= 2 ? size / 2 : 1; }

// The visible size of a plane of a width x height frame: full for 0, 3, 4; chroma for 1, 2.
void VisiblePlaneSize(int32_t plane, int32_t width, int32_t height, int32_t& w, int32_t& h);

// After a decoder wrote the visible width x height bytes of an 8-bit plane locked as
// lockWidth x lockHeight rows of `pitch` bytes: each visible row's last byte is repeated to
// the right edge, then each row below the visible ones becomes a copy of the last visible row
// with its padding, so that the corner past both edges is padded too (a filtered read at the
// bottom-right pixel reaches it). Sizes are cut to the lock; nothing happens for an empty
// plane.
void PadVideoPlane(uint8_t* bits, int32_t pitch, int32_t lockWidth, int32_t lockHeight, int32_t width,
                   int32_t height);
