/*
 * Builds the fourteen fragment programs by joining a shared GLSL prelude with role-specific
 * pieces, and keeps each one both as text and as a blob with a length prefix. The table is made
 * once, on the first lookup, as a function-local static. Both public functions find a role by a
 * linear scan over the names. Pieces are joined in declaration order, because GLSL needs a
 * function declared before it is used: first the colour-table addressing text, then Grade, then
 * the video helpers, then main.
 */
#include "KavLib2/Shaders/oxPixelShaders.h"

#include <array>
#include <cstdint>
#include <utility>

#include "RoViz/3DBasics/Dev3DColorLUT.h"

namespace {

// Every program starts with this prelude. Straight undoes premultiplication: (0.25, 0, 0, 0.5)
// becomes (0.5, 0, 0, 0.5), and alpha 0 gives black.
constexpr const char* kPrelude = R"(#version 330 core
in vec4 vColor;
in vec2 vTex[8];
uniform vec4 c[32];
uniform bool premultiplied0;
out vec4 colour;
// A result in stage 0's convention scaled by the vertex colour.
vec4 Modulate(vec4 raw) {
  return premultiplied0 ? raw * vec4(vColor.rgb * vColor.a, vColor.a) : raw * vColor;
}
// Straight colour of a stage 0 texel.
vec4 Straight(vec4 t) {
  if (!premultiplied0) return t;
  return vec4(t.a > 0.0 ? min(t.rgb / t.a, vec3(1.0)) : vec3(0.0), t.a);
}
vec4 InStage0Convention(vec4 s) { return premultiplied0 ? vec4(s.rgb * s.a, s.a) : s; }
)";

// Samples s0 and only applies the vertex colour; three roles share this body.
constexpr const char* kPassThrough = R"(uniform sampler2D s0;
void main() { colour = Modulate(texture(s0, vTex[0])); }
)";

// Step is not defined here: each blur program puts its own Step before this body, giving a
// horizontal or vertical offset of c[1].x. c[0].w weights the centre tap and c[0].x the taps three
// steps away.
constexpr const char* kBlurBody = R"(uniform sampler2D s0;
void main() {
  vec2 uv = vTex[0];
  vec2 d = Step();
  vec4 sum = c[0].w * texture(s0, uv);
  sum += c[0].z * (texture(s0, uv + d) + texture(s0, uv - d));
  sum += c[0].y * (texture(s0, uv + 2.0 * d) + texture(s0, uv - 2.0 * d));
  sum += c[0].x * (texture(s0, uv + 3.0 * d) + texture(s0, uv - 3.0 * d));
  colour = Modulate(sum);
}
)";

// A c[0].x of 0 gives s0 alone, and 1 gives s1 alone.
constexpr const char* kGaussMix = R"(uniform sampler2D s0;
uniform sampler2D s1;
void main() { colour = Modulate(mix(texture(s0, vTex[0]), texture(s1, vTex[1]), c[0].x)); }
)";

// The box average uses nine taps spaced c[0].xy apart. With an amount of 1, p at 0.6 and a box
// average of 0.5, the result is 0.7. After the clamp, premultiplied colour is held at or below
// alpha so the pixel stays valid.
constexpr const char* kUnsharp = R"(uniform sampler2D s0;
void main() {
  vec2 uv = vTex[0];
  vec4 p = texture(s0, uv);
  vec4 box = vec4(0.0);
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) box += texture(s0, uv + vec2(float(i), float(j)) * c[0].xy);
  vec4 s = clamp(p + c[0].z * (p - box / 9.0), 0.0, 1.0);
  if (premultiplied0) s.rgb = min(s.rgb, vec3(s.a));
  colour = Modulate(s);
}
)";

// Writes straight colour times the vertex colour without Modulate, so premultiplied0 has no effect
// here; content (0.3, 0.3, 0.3, 0.6) gives a colour of 0.5.
constexpr const char* kPremul3 = R"(uniform sampler2D s0;
uniform sampler2D s1;
void main() {
  vec4 stencil = texture(s0, vTex[0]);
  vec4 content = texture(s1, vTex[1]);
  float mask = dot(stencil.rgb, vec3(0.299, 0.587, 0.114));
  vec3 rgb = content.a > 0.0 ? min(content.rgb / content.a, vec3(1.0)) : vec3(0.0);
  colour = vec4(rgb, content.a * mask) * vColor;
}
)";

// ColorCubeCoord comes from the lut text joined before this piece; both tables are read at the
// same coordinate and mixed by c[0].x.
constexpr const char* kVolumeGrade = R"(uniform sampler3D s3;
uniform sampler3D s4;
vec3 Grade(vec3 rgb) {
  vec3 t = ColorCubeCoord(clamp(rgb, 0.0, 1.0));
  return mix(texture(s3, t).rgb, texture(s4, t).rgb, c[0].x);
}
)";

// Each channel is looked up in its own channel of the strip, at ColorCurveCoord of that channel's
// value.
constexpr const char* kCurveGrade = R"(uniform sampler2D s3;
uniform sampler2D s4;
vec3 Curve(sampler2D table, vec3 v) {
  return vec3(texture(table, ColorCurveCoord(v.r)).r, texture(table, ColorCurveCoord(v.g)).g,
              texture(table, ColorCurveCoord(v.b)).b);
}
vec3 Grade(vec3 rgb) {
  rgb = clamp(rgb, 0.0, 1.0);
  return mix(Curve(s3, rgb), Curve(s4, rgb), c[0].x);
}
)";

// The grade works on straight colour, and the result is put back into stage 0's convention before
// the vertex colour is applied.
constexpr const char* kImageGradeMain = R"(uniform sampler2D s0;
void main() {
  vec4 s = Straight(texture(s0, vTex[0]));
  colour = Modulate(InStage0Convention(vec4(Grade(s.rgb), s.a)));
}
)";

// 1.1643835616438356 is 255/219: luma 16/255 maps to 0 and 235/255 to 1. ChromaCoord returns uv
// itself when the chroma texture is exactly half the luma size. FieldCoord with 480 rows and field
// 1 reads row 5 for rows 4 and 5, and clamps to the last row. The result is multiplied by vColor
// without Modulate, so it is straight colour.
constexpr const char* kVideoCommon = R"(uniform sampler2D s0;
uniform sampler2D s1;
uniform sampler2D s2;
vec3 YuvToRgb(float y, float u, float v) {
  float l = (y - 16.0 / 255.0) * 1.1643835616438356;
  u -= 128.0 / 255.0;
  v -= 128.0 / 255.0;
  return clamp(vec3(l + 1.596 * v, l - 0.813 * v - 0.391 * u, l + 2.018 * u), 0.0, 1.0);
}
// Chroma at half the luma texel position.
vec2 ChromaCoord(vec2 uv) {
  return uv * vec2(textureSize(s0, 0)) * 0.5 / vec2(textureSize(s1, 0));
}
// Line doubling of field c[2].x: luma row r comes from row 2 (r div 2) + field.
vec2 FieldCoord(vec2 uv) {
  float row = floor(uv.y * c[2].z);
  float source = min(2.0 * floor(row * 0.5) + c[2].x, c[2].z - 1.0);
  return vec2(uv.x, (source + 0.5) * c[2].w);
}
float KeyAlpha(vec2 chroma) {
  float d = distance(chroma, c[4].xy);
  if (c[4].z <= 0.0) return d > 0.5 / 255.0 ? 1.0 : 0.0;
  return clamp((d - c[4].z) * c[4].w, 0.0, 1.0);
}
vec4 Video(vec2 uv, bool keyed) {
  vec2 cuv = ChromaCoord(uv);
  float u = texture(s1, cuv).r, v = texture(s2, cuv).r;
  vec3 rgb = Grade(YuvToRgb(texture(s0, uv).r, u, v));
  return vec4(rgb, keyed ? KeyAlpha(vec2(u, v)) : 1.0) * vColor;
}
)";

// The four video mains differ only in the use of FieldCoord and in the keyed flag.
constexpr const char* kVideoMain = "void main() { colour = Video(vTex[0], false); }\n";
constexpr const char* kDeinterMain = "void main() { colour = Video(FieldCoord(vTex[0]), false); }\n";
constexpr const char* kKeyMain = "void main() { colour = Video(vTex[0], true); }\n";
constexpr const char* kKeyDeinterMain = "void main() { colour = Video(FieldCoord(vTex[0]), true); }\n";

// blob is source with a four-byte length prefix, filled in by MakePrograms.
struct TProgram {
  const char* name;
  std::string source;
  std::string blob;
};

std::string Join(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* part : parts) out += part;
  return out;
}

std::array<TProgram, 14> MakePrograms() {
  // lut is the GLSL text from Dev3DColorLUT.h; the grading pieces call its coordinate functions,
  // so it is joined before them.
  const char* lut = kColorLUTAddressingGLSL;
  // The entries follow the order of kPixelShaderNames.
  std::array<TProgram, 14> programs{{
      {"unsharp", Join({kPrelude, kUnsharp}), {}},
      {"videomask", Join({kPrelude, kPassThrough}), {}},
      {"color_grading", Join({kPrelude, lut, kVolumeGrade, kImageGradeMain}), {}},
      {"color_grade_linear", Join({kPrelude, lut, kCurveGrade, kImageGradeMain}), {}},
      {"color_grade_video", Join({kPrelude, lut, kVolumeGrade, kVideoCommon, kVideoMain}), {}},
      {"color_grade_deinter", Join({kPrelude, lut, kVolumeGrade, kVideoCommon, kDeinterMain}), {}},
      {"color_grade_chromakey", Join({kPrelude, lut, kVolumeGrade, kVideoCommon, kKeyMain}), {}},
      {"color_grade_chroma_deinter",
       Join({kPrelude, lut, kVolumeGrade, kVideoCommon, kKeyDeinterMain}), {}},
      {"premul", Join({kPrelude, kPassThrough}), {}},
      {"premul2", Join({kPrelude, kPassThrough}), {}},
      {"premul3", Join({kPrelude, kPremul3}), {}},
      {"gauss_blur_h7", Join({kPrelude, "vec2 Step() { return vec2(c[1].x, 0.0); }\n", kBlurBody}), {}},
      {"gauss_blur_v7", Join({kPrelude, "vec2 Step() { return vec2(0.0, c[1].x); }\n", kBlurBody}), {}},
      {"gauss_mix", Join({kPrelude, kGaussMix}), {}},
  }};
  for (TProgram& program : programs) {
    const uint32_t size = uint32_t(program.source.size());
    program.blob.assign(4, '\0');
    // The prefix is the source length, low byte first: a 300-byte source gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i) program.blob[size_t(i)] = char((size >> (8 * i)) & 0xFF);
    program.blob += program.source;
  }
  return programs;
}

const TProgram* Find(std::string_view name) {
  // Built on the first call; C++ makes this initialisation thread-safe, and the returned pointers
  // stay valid for the rest of the process.
  static const std::array<TProgram, 14> programs = MakePrograms();
  for (const TProgram& program : programs)
    if (name == program.name) return &program;
  return nullptr;
}

}  // namespace

std::string_view PixelShaderSource(std::string_view name) {
  const TProgram* program = Find(name);
  // An unknown name gives an empty view.
  return program ? std::string_view(program->source) : std::string_view();
}

const std::string* PixelShaderBlob(std::string_view name) {
  const TProgram* program = Find(name);
  return program ? &program->blob : nullptr;
}
