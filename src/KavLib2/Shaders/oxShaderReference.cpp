/*
 * Reproduces on the CPU, one fragment at a time, the colour each named pixel-shader role computes,
 * so it can be compared with what the device draws. FindShaderReference maps a role name to one of
 * the role functions here. Each role reads its TShaderInputs and samples the bound stages through
 * TReferenceTexture::Sample, which builds nearest, bilinear or trilinear results from Axis and
 * Texel. Image roles honour Premultiplied0 by un-premultiplying stage 0 where the math needs
 * straight colour and premultiplying again before the vertex colour is applied. Video roles
 * convert YUV planes through YuvToRgb and a volume grade.
 */
#include "KavLib2/Shaders/oxShaderReference.h"

#include <algorithm>
#include <cmath>

#include "RoViz/3DBasics/Dev3DColorLUT.h"

namespace {

using C = TShaderColor;

C Add(C a, C b) { return {a.R + b.R, a.G + b.G, a.B + b.B, a.A + b.A}; }
C Scale(C a, float k) { return {a.R * k, a.G * k, a.B * k, a.A * k}; }
C Mul(C a, C b) { return {a.R * b.R, a.G * b.G, a.B * b.B, a.A * b.A}; }
// Linear interpolation: f = 0 gives a, f = 1 gives b, and f = 0.25 gives 0.75a + 0.25b.
C Mix(C a, C b, float f) { return Add(Scale(a, 1 - f), Scale(b, f)); }
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
C Clamp01(C a) { return {Clamp01(a.R), Clamp01(a.G), Clamp01(a.B), Clamp01(a.A)}; }

// An unbound stage reads as opaque black.
C Sample(const TShaderInputs& in, int32_t stage, float u, float v) {
  const TReferenceTexture* t = in.Stage[stage];
  return t ? t->Sample(u, v) : C{0, 0, 0, 1};
}
C Sample(const TShaderInputs& in, int32_t stage, const float uv[2]) { return Sample(in, stage, uv[0], uv[1]); }

// With premultiplied stage 0 the vertex colour is premultiplied as well, so (1, 0.5, 0, 0.5)
// multiplies as (0.5, 0.25, 0, 0.5); otherwise it multiplies as given.
C Modulate(const TShaderInputs& in, C raw) {
  const C& v = in.Color;
  return in.Premultiplied0 ? Mul(raw, {v.R * v.A, v.G * v.A, v.B * v.A, v.A}) : Mul(raw, v);
}
// Turns premultiplied stage-0 colour back into straight colour, capping each channel at 1; a texel
// with no alpha becomes black and keeps its alpha.
C Straight(const TShaderInputs& in, C t) {
  if (!in.Premultiplied0) return t;
  if (t.A <= 0) return {0, 0, 0, t.A};
  return {std::min(t.R / t.A, 1.0f), std::min(t.G / t.A, 1.0f), std::min(t.B / t.A, 1.0f), t.A};
}
C InStage0Convention(const TShaderInputs& in, C s) {
  return in.Premultiplied0 ? C{s.R * s.A, s.G * s.A, s.B * s.A, s.A} : s;
}

// Linear filtering of one axis: the two texels around u x size - 0.5 and the weight of the
// second, clamped to the edge.
void Axis(float u, int32_t size, int32_t& i0, int32_t& i1, float& f, bool linear) {
  // Nearest filtering picks the texel holding u: with size 4 and u 0.3, floor(1.2) gives texel 1.
  if (!linear) {
    i0 = i1 = std::clamp(int32_t(std::floor(u * float(size))), 0, size - 1);
    f = 0;
    return;
  }
  // Example with size 4 and u 0.3: p = 0.7, texels 0 and 1, f = 0.7. At u = 0, p = -0.5, so fl =
  // -1 and both indices clamp to 0, repeating the edge texel.
  const float p = u * float(size) - 0.5f;
  const float fl = std::floor(p);
  f = p - fl;
  i0 = std::clamp(int32_t(fl), 0, size - 1);
  i1 = std::clamp(int32_t(fl) + 1, 0, size - 1);
}

C PassThrough(const TShaderInputs& in) { return Modulate(in, Sample(in, 0, in.Tex[0])); }

// Seven symmetric taps along (dx, dy). c0.w weights the centre, and c0.z, c0.y and c0.x weight the
// pairs 1, 2 and 3 steps away.
C Blur(const TShaderInputs& in, float dx, float dy) {
  const float u = in.Tex[0][0], v = in.Tex[0][1];
  C sum = Scale(Sample(in, 0, u, v), in.C[0][3]);
  for (int k = 1; k <= 3; ++k) {
    const C pair = Add(Sample(in, 0, u + float(k) * dx, v + float(k) * dy),
                       Sample(in, 0, u - float(k) * dx, v - float(k) * dy));
    sum = Add(sum, Scale(pair, in.C[0][3 - k]));
  }
  return Modulate(in, sum);
}
C BlurH(const TShaderInputs& in) { return Blur(in, in.C[1][0], 0); }
C BlurV(const TShaderInputs& in) { return Blur(in, 0, in.C[1][0]); }

C GaussMix(const TShaderInputs& in) {
  // Blends the full-size picture (set 0) with the half-size one (set 1) by c0.x.
  return Modulate(in, Mix(Sample(in, 0, in.Tex[0]), Sample(in, 1, in.Tex[1]), in.C[0][0]));
}

C Unsharp(const TShaderInputs& in) {
  const float u = in.Tex[0][0], v = in.Tex[0][1];
  const C p = Sample(in, 0, u, v);
  C box;
  // The box sum starts from zero and adds a 3 x 3 neighbourhood spaced by c0.x and c0.y, centre
  // included.
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i)
      box = Add(box, Sample(in, 0, u + float(i) * in.C[0][0], v + float(j) * in.C[0][1]));
  // The sharpened value is p + (p - mean of the nine) x c0.z, clamped to 0..1.
  C s = Clamp01(Add(p, Scale(Add(p, Scale(box, -1.0f / 9.0f)), in.C[0][2])));
  // Premultiplied colour may not exceed its alpha, so the clamped channels are capped at it.
  if (in.Premultiplied0) {
    s.R = std::min(s.R, s.A);
    s.G = std::min(s.G, s.A);
    s.B = std::min(s.B, s.A);
  }
  return Modulate(in, s);
}

C Premul3(const TShaderInputs& in) {
  const C stencil = Sample(in, ShaderStage::kStencil, in.Tex[0]);
  const C content = Sample(in, ShaderStage::kContent, in.Tex[1]);
  // The stencil's luma, with weights 0.299, 0.587 and 0.114, scales the content's alpha.
  const float mask = stencil.R * 0.299f + stencil.G * 0.587f + stencil.B * 0.114f;
  C out{0, 0, 0, content.A * mask};
  if (content.A > 0) {
    out.R = std::min(content.R / content.A, 1.0f);
    out.G = std::min(content.G / content.A, 1.0f);
    out.B = std::min(content.B / content.A, 1.0f);
  }
  // The raw vertex colour is used here, not Modulate, because the result is straight colour.
  return Mul(out, in.Color);
}

// Both key frames' tables are read at the same clamped colour and mixed by c0.x; alpha passes
// through unchanged.
C VolumeGrade(const TShaderInputs& in, C rgb) {
  const float u = ColorCubeCoord(Clamp01(rgb.R)), v = ColorCubeCoord(Clamp01(rgb.G)),
              w = ColorCubeCoord(Clamp01(rgb.B));
  auto table = [&](int32_t stage) {
    const TReferenceTexture* t = in.Stage[stage];
    return t ? t->Sample(u, v, w) : C{0, 0, 0, 1};
  };
  C out = Mix(table(ShaderStage::kGradeFirst), table(ShaderStage::kGradeSecond), in.C[0][0]);
  out.A = rgb.A;
  return out;
}

C CurveGrade(const TShaderInputs& in, C rgb) {
  auto curve = [&](int32_t stage) {
    const TReferenceTexture* t = in.Stage[stage];
    if (!t) return C{0, 0, 0, 1};
    // Each channel looks up its own channel of the strip, at the position of its own value.
    return C{t->Sample(ColorCurveCoordX(Clamp01(rgb.R)), kColorCurveCoordY).R,
             t->Sample(ColorCurveCoordX(Clamp01(rgb.G)), kColorCurveCoordY).G,
             t->Sample(ColorCurveCoordX(Clamp01(rgb.B)), kColorCurveCoordY).B, 1};
  };
  C out = Mix(curve(ShaderStage::kGradeFirst), curve(ShaderStage::kGradeSecond), in.C[0][0]);
  out.A = rgb.A;
  return out;
}

template <C (*Grade)(const TShaderInputs&, C)>
C ImageGrade(const TShaderInputs& in) {
  // Grades straight colour, then returns to stage 0's convention before modulating.
  const C s = Straight(in, Sample(in, 0, in.Tex[0]));
  return Modulate(in, InStage0Convention(in, Grade(in, s)));
}

// The luma coordinates of the line-doubled field c2.x.
void FieldCoord(const TShaderInputs& in, float& u, float& v) {
  // c2.z is the height, c2.x the field parity and c2.w the row pitch. Row 7 with c2.x = 1 reads
  // source row 2 x 3 + 1 = 7, row 6 also reads row 7, and the last row is capped at height - 1.
  const float height = in.C[2][2];
  const float row = std::floor(v * height);
  const float source = std::min(2 * std::floor(row * 0.5f) + in.C[2][0], height - 1);
  v = (source + 0.5f) * in.C[2][3];
  (void)u;
}

float KeyAlpha(const TShaderInputs& in, float u, float v) {
  // Distance of the sample's chroma from the key colour (c4.x, c4.y). With no softness (c4.z <=
  // 0), only chroma within half a level of 255 is keyed out; otherwise alpha ramps up from 0 at
  // distance c4.z at the rate c4.w.
  const float d = std::hypot(u - in.C[4][0], v - in.C[4][1]);
  if (in.C[4][2] <= 0) return d > 0.5f / 255 ? 1.0f : 0.0f;
  return Clamp01((d - in.C[4][2]) * in.C[4][3]);
}

template <bool Deinterlace, bool Keyed>
C Video(const TShaderInputs& in) {
  float u = in.Tex[0][0], v = in.Tex[0][1];
  if (Deinterlace) FieldCoord(in, u, v);
  const TReferenceTexture* luma = in.Stage[ShaderStage::kLuma];
  const TReferenceTexture* chroma = in.Stage[ShaderStage::kChromaU];
  float cu = u, cv = v;
  // Scales set 0 so chroma is sampled at half the luma resolution in texels. Luma 1920 wide with
  // chroma 960 gives factor 1; chroma 1024 gives 0.9375. Without both textures, the luma
  // coordinates are used as they are.
  if (luma && chroma) {
    cu = u * float(luma->Width) * 0.5f / float(chroma->Width);
    cv = v * float(luma->Height) * 0.5f / float(chroma->Height);
  }
  const float y = Sample(in, ShaderStage::kLuma, u, v).R;
  const float pu = Sample(in, ShaderStage::kChromaU, cu, cv).R;
  const float pv = Sample(in, ShaderStage::kChromaV, cu, cv).R;
  C rgb = VolumeGrade(in, YuvToRgb(y, pu, pv));
  // Alpha comes from the key or is opaque; it is set after grading, so the grade cannot change it.
  rgb.A = Keyed ? KeyAlpha(in, pu, pv) : 1.0f;
  return Mul(rgb, in.Color);
}

}  // namespace

TShaderColor TReferenceTexture::Texel(int32_t x, int32_t y, int32_t z) const {
  // Texels are stored x fastest, then y, then slice z.
  return Texels[(size_t(z) * size_t(Height) + size_t(y)) * size_t(Width) + size_t(x)];
}

TShaderColor TReferenceTexture::Sample(float u, float v) const {
  int32_t x0, x1, y0, y1;
  float fx, fy;
  Axis(u, Width, x0, x1, fx, Linear);
  Axis(v, Height, y0, y1, fy, Linear);
  // Bilinear: mixes along x in rows y0 and y1, then along y. With Linear off, both weights are 0
  // and this returns the nearest texel.
  return Mix(Mix(Texel(x0, y0), Texel(x1, y0), fx), Mix(Texel(x0, y1), Texel(x1, y1), fx), fy);
}

TShaderColor TReferenceTexture::Sample(float u, float v, float w) const {
  int32_t x0, x1, y0, y1, z0, z1;
  float fx, fy, fz;
  Axis(u, Width, x0, x1, fx, Linear);
  Axis(v, Height, y0, y1, fy, Linear);
  Axis(w, Depth, z0, z1, fz, Linear);
  auto plane = [&](int32_t z) {
    return Mix(Mix(Texel(x0, y0, z), Texel(x1, y0, z), fx), Mix(Texel(x0, y1, z), Texel(x1, y1, z), fx), fy);
  };
  // Trilinear: computes a bilinear result per slice and mixes the two by fz.
  return Mix(plane(z0), plane(z1), fz);
}

TShaderColor YuvToRgb(float y, float u, float v) {
  // Maps video-range luma 16/255..235/255 to 0..1 with the 255/219 scale, and centres chroma on
  // 128/255 before the matrix; each result channel is clamped.
  const float l = (y - 16.0f / 255) * 1.1643835616438356f;
  u -= 128.0f / 255;
  v -= 128.0f / 255;
  return {Clamp01(l + 1.596f * v), Clamp01(l - 0.813f * v - 0.391f * u), Clamp01(l + 2.018f * u), 1};
}

TShaderReference FindShaderReference(std::string_view name) {
  struct Entry {
    const char* name;
    TShaderReference reference;
  };
  // Several names share PassThrough; lookup is a linear scan by exact name.
  static constexpr Entry kEntries[] = {
      {"unsharp", Unsharp},
      {"videomask", PassThrough},
      {"color_grading", ImageGrade<VolumeGrade>},
      {"color_grade_linear", ImageGrade<CurveGrade>},
      {"color_grade_video", Video<false, false>},
      {"color_grade_deinter", Video<true, false>},
      {"color_grade_chromakey", Video<false, true>},
      {"color_grade_chroma_deinter", Video<true, true>},
      {"premul", PassThrough},
      {"premul2", PassThrough},
      {"premul3", Premul3},
      {"gauss_blur_h7", BlurH},
      {"gauss_blur_v7", BlurV},
      {"gauss_mix", GaussMix},
  };
  for (const Entry& entry : kEntries)
    if (name == entry.name) return entry.reference;
  return nullptr;
}
