// The texture stage (sampler unit) each pixel-shader role reads, by meaning. The slide drawer
// binds textures by these names; the GLSL programs declare their samplers s<unit> with the
// same numbers and the C++ references read TShaderInputs::Stage[unit].
//
// Grade tables have units of their own (3 and 4) in every grading role, image roles included:
// an image with a second texture keeps it on unit 1 while it is graded.
#pragma once

#include <cstdint>

namespace ShaderStage {

// unsharp, gauss_blur_h7, gauss_blur_v7, the grading roles, videomask, premul, premul2: the
// picture drawn.
inline constexpr int32_t kPicture = 0;
// gauss_mix: the full-size picture (texture coordinates set 0) and the half-size picture (set 1).
inline constexpr int32_t kFullPicture = 0;
inline constexpr int32_t kHalfPicture = 1;
// premul3: the stencil picture (set 0) and the content picture (set 1).
inline constexpr int32_t kStencil = 0;
inline constexpr int32_t kContent = 1;
// The video roles: luma (full size) and the two chroma planes (half size); all three are read
// through texture coordinates set 0, which addresses the luma texture.
inline constexpr int32_t kLuma = 0;
inline constexpr int32_t kChromaU = 1;
inline constexpr int32_t kChromaV = 2;
// Every grading role: the tables of the left and right key frame, mixed by c0.x. Volume
// textures for color_grading and the video roles, 256 x 16 strips for color_grade_linear.
inline constexpr int32_t kGradeFirst = 3;
inline constexpr int32_t kGradeSecond = 4;

// Units 0 .. kStageCount - 1 are all a role reads.
inline constexpr int32_t kStageCount = 5;

}  // namespace ShaderStage
