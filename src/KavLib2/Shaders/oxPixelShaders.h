// The slide drawer's fourteen pixel shaders: GLSL 3.30 fragment programs in the form the
// Direct3D 9 layer takes (platform/d3d9/d3d9.h: `in vec4 vColor; in vec2 vTex[8];`,
// `uniform vec4 c[32];`, samplers s<unit>, `uniform bool premultiplied0`, `out vec4 colour`).
// Each program has a C++ reference of the same math (oxShaderReference.h); the units of the
// samplers are those of oxShaderStages.h.
//
// What every role shares:
// - the result is multiplied by the vertex colour; when stage 0's texture holds premultiplied
//   colour (premultiplied0) the result stays premultiplied (colour scaled by the vertex alpha
//   as well), except for premul3 and the video roles, whose output is straight colour;
// - samplers address with clamping; the math below is per fragment in 0..1 units.
//
// The roles (constants c<register>):
// - gauss_blur_h7 / gauss_blur_v7: s0; c0 = tap weights for distances 3, 2, 1, 0; c1.x = the
//   texel step in texture coordinates. Seven taps at -3..3 steps along x (h7) or y (v7), all
//   four channels: w0 s(uv) + sum over k of wk (s(uv + k d) + s(uv - k d)).
// - gauss_mix: s0 full-size picture (set 0), s1 half-size picture (set 1); c0.x = f:
//   mix(s0, s1, f), so f = 0 gives the full-size picture.
// - unsharp: s0; c0 = (1 / width, 1 / height, amount, 0): p + amount (p - box3x3(p)), clamped
//   to 0..1, colour clamped to alpha for premultiplied pictures.
// - premul3: s0 stencil (set 0, drawn over opaque black), s1 content (set 1, premultiplied);
//   the stencil's grey (Rec. 601 luma of its colour) is the mask: colour content.rgb /
//   content.a (0 where content.a is 0), alpha content.a x mask.
// - color_grading: s0 picture, s3 and s4 volume tables (32 a side) of the left and right key
//   frame; c0.x = the fraction between them: mix(T3(c), T4(c), c0.x) on un-premultiplied colour,
//   the cube addressed as Dev3DColorLUT.h says.
// - color_grade_linear: the same with 256 x 16 strips: per channel, row 0 at the channel's
//   value, (T(r).r, T(g).g, T(b).b).
// - color_grade_video, color_grade_deinter, color_grade_chromakey, color_grade_chroma_deinter:
//   s0 luma, s1 and s2 chroma (U, V; half size), s3 and s4 volume tables; texture coordinates
//   set 0 address the luma texture, chroma is read at half the luma texel position. The video
//   range matrix: Y' = (Y - 16) x 255 / 219, R = Y' + 1.596 V, G = Y' - 0.813 V - 0.391 U,
//   B = Y' + 2.018 U (U, V less 128), clamped, then graded as color_grading. c0.x = the grade
//   fraction; c2 = (field, -, luma texture height, 1 / height): the deinterlacing roles show
//   field c2.x (0 first, 1 second) line-doubled, luma row r taken from row 2 (r div 2) + field.
//   Chroma key: c4 = (key U, key V, tolerance, 1 / tolerance), all 0..1; alpha is 0 at the key,
//   rising from 0 at a chroma distance of tolerance to 1 at twice the tolerance; a tolerance
//   of 0 keys out only the key colour itself (distance below half a level).
// - videomask, premul, premul2: s0 passed through (times the vertex colour); nothing selects
//   them.
#pragma once

#include <string>
#include <string_view>

// The names in the order the drawer creates them.
inline constexpr const char* kPixelShaderNames[14] = {
    "unsharp",       "videomask",           "color_grading",         "color_grade_linear",
    "color_grade_video", "color_grade_deinter", "color_grade_chromakey",
    "color_grade_chroma_deinter", "premul",  "premul2",               "premul3",
    "gauss_blur_h7", "gauss_blur_v7",       "gauss_mix"};

// The GLSL text of a role; empty for a name that is not one of the fourteen.
std::string_view PixelShaderSource(std::string_view name);

// The process-wide shader string of a role: four bytes of size (little-endian, the string's
// length minus 4), then the program text. Null for an unknown name. Made on first use.
const std::string* PixelShaderBlob(std::string_view name);
