// The files of the demo show: its pictures, painted here from gradients, shapes and noise; the
// navigation bar's skin; its music, a short generated piece encoded as MP3; its project text.
#include "Showcase.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "RoViz/Music/AvEncode.h"

// After <cstdio>: jpeglib.h uses FILE and size_t without including them.
#include <jpeglib.h>
#include <png.h>

namespace kavshowcase {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct TColour {
  double r = 0, g = 0, b = 0;
};
TColour operator+(TColour a, TColour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
TColour operator*(TColour a, double k) { return {a.r * k, a.g * k, a.b * k}; }
TColour Mix(TColour a, TColour b, double t) { return a * (1 - t) + b * t; }
TColour Hex(uint32_t rgb) { return {(rgb >> 16 & 0xFF) / 255.0, (rgb >> 8 & 0xFF) / 255.0, (rgb & 0xFF) / 255.0}; }
double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
double Smooth(double e0, double e1, double x) {
  const double t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// A picture of colour and coverage (alpha), rows top first.
struct TPicture {
  int W = 0, H = 0;
  std::vector<TColour> Px;
  std::vector<double> Alpha;
  TPicture(int w, int h) : W(w), H(h), Px(size_t(w) * h), Alpha(size_t(w) * h, 1.0) {}
  TColour& At(int x, int y) { return Px[size_t(y) * W + x]; }
  // Sets every pixel from its centre given as fractions of the width and height.
  void Paint(const std::function<TColour(double, double)>& colourAt) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) At(x, y) = colourAt((x + 0.5) / W, (y + 0.5) / H);
  }
  // Blends a soft disc (centre and radius in pixels).
  void Disc(double cx, double cy, double radius, TColour c, double opacity, double softness) {
    const int x0 = std::max(0, int(cx - radius - 2)), x1 = std::min(W - 1, int(cx + radius + 2));
    const int y0 = std::max(0, int(cy - radius - 2)), y1 = std::min(H - 1, int(cy + radius + 2));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        const double a = opacity * (1 - Smooth(radius * (1 - softness), radius, d));
        if (a > 0) At(x, y) = Mix(At(x, y), c, a);
      }
  }
};

// Value noise and its sum over octaves, in 0 .. 1.
double Hash(int x, int y, int seed) {
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFFFF) / double(0xFFFFFF);
}
double Noise(double x, double y, int seed) {
  const int xi = int(std::floor(x)), yi = int(std::floor(y));
  const double fx = x - xi, fy = y - yi;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = Hash(xi, yi, seed), b = Hash(xi + 1, yi, seed), c = Hash(xi, yi + 1, seed),
               d = Hash(xi + 1, yi + 1, seed);
  return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}
double Fbm(double x, double y, int seed, int octaves = 5) {
  double sum = 0, amplitude = 0.5, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amplitude * Noise(x, y, seed + i * 17);
    norm += amplitude;
    x *= 2.03;
    y *= 2.03;
    amplitude *= 0.5;
  }
  return sum / norm;
}

TColour Hue(double h) {
  h = h - std::floor(h);
  auto channel = [&](double offset) { return Clamp01(std::fabs(std::fmod(h * 6 + offset, 6.0) - 3) - 1); };
  return {channel(0), channel(4), channel(2)};
}

// ---- the pictures -----------------------------------------------------------------------------

// Title and closing background: a dusk gradient with out-of-focus lights and a vignette; dark
// in the middle band where the white title stands.
TPicture TitlePicture() {
  TPicture p(1280, 720);
  p.Paint([](double fx, double fy) {
    const TColour top = Hex(0x0B1230), bottom = Hex(0x3A1746), side = Hex(0x123F55);
    TColour c = Mix(Mix(top, bottom, fy), side, 0.45 * Smooth(0.3, 1.0, fx * (1 - fy)));
    const double vignette = 1 - 0.55 * Smooth(0.35, 0.95, std::hypot(fx - 0.5, (fy - 0.5) * 0.8) * 1.6);
    return c * vignette;
  });
  for (int i = 0; i < 46; ++i) {
    const double x = Hash(i, 1, 7) * p.W, y = Hash(i, 2, 7) * p.H;
    // Keep the lights off the title's band.
    if (y > 220 && y < 420 && x > 250 && x < 1030) continue;
    const TColour c = Mix(Hex(0xFF9A4A), Hex(0x5AC8FF), Hash(i, 3, 7));
    p.Disc(x, y, 18 + 70 * Hash(i, 4, 7), c, 0.12 + 0.22 * Hash(i, 5, 7), 0.35);
  }
  return p;
}

// A mountain lake at sunset, painted like a photograph: sky, sun, clouds, three ranges of
// mountains in haze, their reflection in rippled water, a dark shore.
TPicture LandscapePicture() {
  TPicture p(1600, 900);
  const double horizon = 0.64;
  auto sky = [&](double fx, double fy) {
    const double t = fy / horizon;
    TColour c = Mix(Hex(0x1D3461), Hex(0x6C5A8C), Smooth(0.0, 0.6, t));
    c = Mix(c, Hex(0xFFA45C), Smooth(0.45, 1.0, t));
    const double sun = std::hypot((fx - 0.68) * 16.0 / 9.0, fy - 0.36);
    c = c + Hex(0xFFC27A) * (0.55 * std::exp(-sun * 9));
    if (sun < 0.045) c = Mix(c, Hex(0xFFF1C8), Smooth(0.045, 0.040, sun));
    const double cloud = Fbm(fx * 5, fy * 22, 3);
    const double cover = Smooth(0.52, 0.75, cloud) * (1 - Smooth(0.2, 0.55, t)) * 0.8 +
                         Smooth(0.58, 0.8, cloud) * Smooth(0.3, 0.55, t) * 0.5;
    return Mix(c, Mix(Hex(0xF08C8C), Hex(0xFFD2A0), t), cover);
  };
  struct TRange {
    double base, amplitude, frequency;
    int seed;
    uint32_t colour;
    double haze;
  };
  const TRange ranges[] = {{0.56, 0.26, 1.6, 11, 0x4A5078, 0.5},
                           {0.60, 0.16, 3.0, 23, 0x2E3552, 0.25},
                           {0.635, 0.07, 6.0, 37, 0x1A2033, 0.08}};
  // Each range's height over each column: ridged noise, sharp peaks and rounded valleys.
  std::vector<double> heights[std::size(ranges)];
  for (size_t i = 0; i < std::size(ranges); ++i)
    for (int x = 0; x < p.W; ++x) {
      const double n = Fbm((x + 0.5) / p.W * ranges[i].frequency, ranges[i].seed, ranges[i].seed, 6);
      heights[i].push_back(std::pow(Clamp01((1 - std::fabs(2 * n - 1)) * 1.3 - 0.3), 1.4));
    }
  auto land = [&](double fx, double fy, TColour c) {
    const size_t column = size_t(std::clamp(int(fx * p.W), 0, p.W - 1));
    for (size_t i = 0; i < std::size(ranges); ++i) {
      const TRange& r = ranges[i];
      const double height = heights[i][column];
      const double ridge = r.base - r.amplitude * height;
      if (fy >= ridge) {
        const double rock = Fbm(fx * 40, fy * 40, r.seed + 5, 4);
        // Lit from the sun's side, snow near the tops of the far range.
        const double lit = 0.75 + 0.5 * Fbm(fx * 9 + fy * 6, fy * 9, r.seed + 9, 4) * (fx > 0.5 ? 1.0 : 0.7);
        TColour ground = Hex(r.colour) * (lit * (0.85 + 0.3 * rock));
        if (r.seed == 11 && fy < ridge + 0.03 * height)
          ground = Mix(ground, Hex(0xE8D8E8), 0.7 * height * Smooth(0.35, 0.6, rock));
        c = Mix(ground, Hex(0x9A86B0), r.haze * (1 - 0.5 * Smooth(ridge, horizon, fy)));
      }
    }
    return c;
  };
  p.Paint([&](double fx, double fy) {
    if (fy < horizon) return land(fx, fy, sky(fx, fy));
    const double depth = (fy - horizon) / (1 - horizon);
    // The shore in front.
    const double shore = 0.90 + 0.05 * Fbm(fx * 6, 1, 51);
    if (fy > shore) {
      const double grass = Fbm(fx * 300, fy * 60, 61, 3);
      return Mix(Hex(0x0E140E), Hex(0x2A3A1C), grass) * (0.6 + 0.4 * Fbm(fx * 8, fy * 8, 62));
    }
    // The water mirrors what stands above the horizon, rippled more toward the viewer.
    const double ripple = std::sin(fy * 900 + 6 * Fbm(fx * 12, fy * 80, 71)) * 0.004 * (0.3 + depth);
    const double my = horizon - (fy - horizon) * 1.1;
    TColour c = land(fx + ripple, std::max(0.0, my), sky(fx + ripple, std::max(0.0, my)));
    c = Mix(c, Hex(0x17263E), 0.25 + 0.35 * depth);
    const double glint = Smooth(0.62, 0.9, Noise(fx * 120, fy * 900, 81)) * std::exp(-std::fabs(fx - 0.68) * 14);
    return c + Hex(0xFFD8A0) * (0.5 * glint);
  });
  return p;
}

// Shapes and gradients: a colour wheel, rings, a band of triangles and a checkered floor in
// perspective under a teal glow.
TPicture ShapesPicture() {
  TPicture p(1280, 720);
  p.Paint([](double fx, double fy) {
    const double glow = std::exp(-std::hypot(fx - 0.3, fy - 0.35) * 2.5);
    TColour c = Mix(Hex(0x0A1A22), Hex(0x1F6E7A), glow);
    if (fy > 0.72) {
      // The floor: checks shrinking toward the horizon at 0.72.
      const double z = 0.06 / (fy - 0.70);
      const double u = (fx - 0.5) * z * 8, v = z * 6;
      const bool check = (int(std::floor(u)) + int(std::floor(v))) % 2 == 0;
      c = Mix(check ? Hex(0xE8E4D8) : Hex(0x24303A), c, Smooth(0.75, 0.72, fy) + 0.25);
    }
    // Colour wheel: hue by angle, saturation by radius.
    const double dx = (fx - 0.22) * 16.0 / 9.0, dy = fy - 0.38, r = std::hypot(dx, dy);
    if (r < 0.24) {
      const TColour wheel = Mix(Hex(0xFFFFFF), Hue(std::atan2(dy, dx) / (2 * kPi)), Clamp01(r / 0.24));
      c = Mix(c, wheel, Smooth(0.24, 0.235, r));
    }
    // Rings around the wheel.
    if (r > 0.26 && r < 0.36) c = c + Hex(0x40B0C0) * (0.35 * std::pow(std::fabs(std::sin(r * 140)), 8));
    // A band of triangles across the lower middle.
    if (fy > 0.60 && fy < 0.70) {
      const double u = fx * 24, t = u - std::floor(u), v = (fy - 0.60) / 0.10;
      if (std::fabs(t - 0.5) < 0.5 * (1 - v)) c = Mix(c, Hue(fx * 0.8 + 0.55), 0.85);
    }
    return c;
  });
  return p;
}

// A flower close up: petals in polar coordinates with veins, a seeded centre, a blurred green
// background of leaves and lights.
TPicture FlowerPicture() {
  TPicture p(1280, 720);
  p.Paint([](double fx, double fy) {
    TColour c = Mix(Hex(0x0E2A12), Hex(0x4F7A2A), Fbm(fx * 3, fy * 3, 91, 4));
    c = c + Hex(0xE8F0A0) * (0.25 * Smooth(0.7, 0.9, Fbm(fx * 6, fy * 6, 93, 3)));
    const double dx = (fx - 0.56) * 16.0 / 9.0, dy = fy - 0.52;
    const double r = std::hypot(dx, dy), a = std::atan2(dy, dx);
    for (int layer = 0; layer < 2; ++layer) {
      const double turn = layer * kPi / 8;
      const double petal = std::fabs(std::cos((a + turn) * 4));
      const double edge = (layer == 0 ? 0.40 : 0.30) * (0.35 + 0.65 * std::pow(petal, 0.6));
      if (r < edge) {
        const double along = r / edge;
        TColour pc = Mix(Hex(0xFFE0F0), layer == 0 ? Hex(0xD0307A) : Hex(0xF05A9A), Smooth(0.1, 0.9, along));
        pc = pc * (0.85 + 0.15 * std::sin((a + turn) * 60 + along * 3));  // veins
        pc = pc * (0.75 + 0.25 * petal);
        c = Mix(c, pc, Smooth(edge, edge * 0.96, r));
      }
    }
    if (r < 0.07) {
      const double seeds = 0.6 + 0.4 * std::pow(std::fabs(std::sin(r * 400) * std::sin(a * 34)), 0.5);
      c = Mix(c, Mix(Hex(0xFFD23A), Hex(0x8A4A0A), r / 0.07) * seeds, Smooth(0.07, 0.065, r));
    }
    return c;
  });
  return p;
}

// A starry night over a glowing grid floor, for the bouncing ball.
TPicture NightPicture() {
  TPicture p(1280, 720);
  p.Paint([](double fx, double fy) {
    TColour c = Mix(Hex(0x04040E), Hex(0x2A1050), Smooth(0.0, 0.62, fy));
    c = c + Hex(0xFF4AA0) * (0.6 * std::exp(-std::fabs(fy - 0.62) * 25));
    if (fy > 0.62) {
      const double z = 0.05 / (fy - 0.60);
      const double u = (fx - 0.5) * z * 10, v = z * 4;
      const double line =
          std::max(std::exp(-std::fabs(u - std::round(u)) * 40 / z), std::exp(-std::fabs(v - std::round(v)) * 18 / z));
      c = Mix(Hex(0x0A0418), Hex(0x2A0A3A), Smooth(1.0, 0.62, fy)) + Hex(0x38D8FF) * (0.8 * line);
    }
    return c;
  });
  for (int i = 0; i < 260; ++i) {
    const double x = Hash(i, 1, 5) * p.W, y = Hash(i, 2, 5) * p.H * 0.58;
    p.Disc(x, y, 1.0 + 1.6 * Hash(i, 3, 5), Hex(0xFFFFFF), 0.4 + 0.6 * Hash(i, 4, 5), 0.8);
  }
  return p;
}

// A shaded ball with a highlight, its outside transparent.
TPicture BallPicture() {
  TPicture p(256, 256);
  for (int y = 0; y < p.H; ++y)
    for (int x = 0; x < p.W; ++x) {
      const double dx = (x + 0.5) / 128 - 1, dy = (y + 0.5) / 128 - 1, r = std::hypot(dx, dy);
      p.Alpha[size_t(y) * p.W + x] = Smooth(1.0, 0.985, r);
      const double nz = std::sqrt(std::max(0.0, 1 - r * r));
      const double light = Clamp01(-0.45 * dx - 0.55 * dy + 0.7 * nz);
      TColour c = Mix(Hex(0x5A0A0A), Hex(0xFF6A28), light);
      // Stripes around the ball, so that its turning shows.
      if (std::fabs(dy + 0.3 * dx) < 0.12) c = Mix(c, Hex(0xFFF0D0) * (0.4 + 0.6 * light), 0.9);
      const double spec = std::pow(Clamp01(-0.35 * dx - 0.45 * dy + 0.82 * nz), 40);
      p.At(x, y) = c + Hex(0xFFFFFF) * spec;
    }
  return p;
}

// A navigation bar button: a rounded square of the bar's colour with a white glyph.
TPicture ButtonPicture(int kind) {
  constexpr int kSide = 48;
  TPicture p(kSide, kSide);
  const TColour bar = Hex(kBarColour);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // Glyph coordinates: -1 .. 1 over the middle 60 % of the button.
      const double u = ((x + 0.5) / kSide - 0.5) / 0.3, v = ((y + 0.5) / kSide - 0.5) / 0.3;
      bool glyph = false;
      auto triangle = [&](double tipX, double baseX, double half) {  // pointing from baseX to tipX
        const double t = (u - baseX) / (tipX - baseX);
        return t >= 0 && t <= 1 && std::fabs(v) <= half * (1 - t);
      };
      switch (kind) {
        case 0:  // home: a roof over a square
          glyph = (v > -0.05 && v < 0.8 && std::fabs(u) < 0.6) ||
                  (v <= -0.05 && v > -0.85 && std::fabs(u) < (v + 0.85) * 1.1);
          break;
        case 1:  // backward
          glyph = triangle(-0.9, 0.0, 0.8) || triangle(0.0, 0.9, 0.8);
          break;
        case 2:  // forward
          glyph = triangle(0.9, 0.0, 0.8) || triangle(0.0, -0.9, 0.8);
          break;
        case 3:  // pause
          glyph = std::fabs(v) < 0.8 && (std::fabs(u + 0.4) < 0.22 || std::fabs(u - 0.4) < 0.22);
          break;
        case 4:  // exit
          glyph = std::fabs(u) < 0.8 && (std::fabs(u - v) < 0.3 || std::fabs(u + v) < 0.3);
          break;
      }
      p.At(x, y) = glyph ? Hex(0xFFFFFF) : bar;
    }
  return p;
}

// ---- writing ----------------------------------------------------------------------------------

unsigned char Byte(double v) { return static_cast<unsigned char>(std::lround(Clamp01(v) * 255)); }

bool WriteJpeg(const std::string& path, const TPicture& picture) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = JDIMENSION(picture.W);
  info.image_height = JDIMENSION(picture.H);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 88, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(size_t(picture.W) * 3);
  while (info.next_scanline < info.image_height) {
    const TColour* line = &picture.Px[size_t(info.next_scanline) * picture.W];
    for (int x = 0; x < picture.W; ++x) {
      row[size_t(x) * 3] = Byte(line[x].r);
      row[size_t(x) * 3 + 1] = Byte(line[x].g);
      row[size_t(x) * 3 + 2] = Byte(line[x].b);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}

bool WritePng(const std::string& path, const TPicture& picture) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(picture.W), png_uint_32(picture.H), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(picture.W) * 4);
  for (int y = 0; y < picture.H; ++y) {
    for (int x = 0; x < picture.W; ++x) {
      const TColour& c = picture.Px[size_t(y) * picture.W + x];
      row[size_t(x) * 4] = Byte(c.r);
      row[size_t(x) * 4 + 1] = Byte(c.g);
      row[size_t(x) * 4 + 2] = Byte(c.b);
      row[size_t(x) * 4 + 3] = Byte(picture.Alpha[size_t(y) * picture.W + x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// ---- the music ----------------------------------------------------------------------------------

constexpr int kRate = 44100;

double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// A calm piece in C major, two seconds a chord (C, A minor, F, G): a soft pad, a plucked
// arpeggio in eighths and a bass on the beats, with an echo. Stereo 16-bit samples, at most
// half of full scale. The player's own fade ends it.
std::vector<int16_t> Music(int ms) {
  const size_t frames = size_t(ms) * kRate / 1000;
  std::vector<double> left(frames), right(frames);
  const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  const double beat = 0.5;  // seconds
  auto add = [&](std::vector<double>& to, size_t at, double v) {
    if (at < to.size()) to[at] += v;
  };
  // A note: harmonics of the frequency under an envelope (attack, exponential decay).
  auto note = [&](double start, double length, int midi, double level, double decay, double pan, int harmonics) {
    const double hz = NoteHz(midi);
    const size_t first = size_t(start * kRate), count = size_t(length * kRate);
    for (size_t i = 0; i < count; ++i) {
      const double t = double(i) / kRate;
      double v = 0;
      for (int h = 1; h <= harmonics; ++h) v += std::sin(2 * kPi * hz * h * t) / (h * h);
      const double envelope = Smooth(0, 0.01, t) * std::exp(-t * decay) * Smooth(length, length - 0.05, t);
      add(left, first + i, v * level * envelope * (1 - pan));
      add(right, first + i, v * level * envelope * (1 + pan));
    }
  };
  const double seconds = double(ms) / 1000;
  for (int bar = 0; bar * 4 * beat < seconds; ++bar) {
    const int* chord = chords[bar % 4];
    const double start = bar * 4 * beat;
    // The pad: the chord's three notes, slowly swelling.
    for (int n = 0; n < 3; ++n) {
      const double hz = NoteHz(chord[n]);
      const size_t first = size_t(start * kRate), count = size_t(4 * beat * kRate);
      for (size_t i = 0; i < count; ++i) {
        const double t = double(i) / kRate;
        const double envelope = Smooth(0, 0.6, t) * Smooth(4 * beat + 0.3, 4 * beat - 0.5, t);
        const double v = (std::sin(2 * kPi * hz * t) + std::sin(2 * kPi * hz * 1.003 * t)) * 0.035 * envelope;
        add(left, first + i, v * (n == 0 ? 1.2 : 0.8));
        add(right, first + i, v * (n == 2 ? 1.2 : 0.8));
      }
    }
    // Bass on each beat, the arpeggio an octave and two up in eighths.
    for (int b = 0; b < 4; ++b) note(start + b * beat, beat, chord[0] - 12, 0.16, 3.5, 0, 3);
    const int pattern[8] = {0, 1, 2, 1, 0, 2, 1, 2};
    for (int e = 0; e < 8; ++e) {
      const int midi = chord[pattern[e]] + (e % 4 == 3 ? 24 : 12);
      note(start + e * beat / 2, beat, midi, 0.10, 5.0, e % 2 ? 0.35 : -0.35, 4);
    }
  }
  // An echo, crossing sides.
  const size_t delay = size_t(0.375 * kRate);
  for (size_t i = delay; i < frames; ++i) {
    left[i] += 0.28 * right[i - delay];
    right[i] += 0.28 * left[i - delay];
  }
  double peak = 1e-9;
  for (size_t i = 0; i < frames; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  std::vector<int16_t> samples(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    samples[i * 2] = int16_t(std::lround(left[i] / peak * 16000));
    samples[i * 2 + 1] = int16_t(std::lround(right[i] / peak * 16000));
  }
  return samples;
}

// ---- the project ------------------------------------------------------------------------------

const char kFolder[] = "C:\\Demo\\";

std::string Line(const std::string& s) { return s + "\r\n"; }

// A key frame: its time and keys, one "Key=Value" a line, and more lines inside (modifiers).
std::string Key(const std::string& time, const std::string& keys, const std::string& inside = "") {
  std::string t = Line("object K:KeyPoint") + Line("Time=" + time);
  size_t at = 0;
  while (at < keys.size()) {
    const size_t end = keys.find(';', at);
    t += Line(keys.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return t + inside + Line("end");
}

// An object of a kind with its keys (";" separated), key frames and children.
std::string Object(const std::string& name, const std::string& kind, const std::string& keys,
                   const std::string& inside) {
  std::string t = Line("object " + name + ":" + kind) + Line("GUID={" + name + "}");
  size_t at = 0;
  while (at < keys.size()) {
    const size_t end = keys.find(';', at);
    t += Line(keys.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return t + inside + Line("end");
}

std::string Picture(const std::string& name, const std::string& file, const std::string& keys,
                    const std::string& frames) {
  return Object(name, "Image", "ImageName=" + std::string(kFolder) + file + (keys.empty() ? "" : ";" + keys), frames);
}

// A text in a DejaVu face: fades in from fadeIn over 700 ms at its place (x, y, height in
// percent of the view).
std::string Caption(const std::string& name, const std::string& text, const std::string& face, int x, int y,
                    double height, int fadeIn, const std::string& keys = "") {
  const std::string place = "Position=" + std::to_string(x) + "," + std::to_string(y) +
                            ";ScaleX=" + std::to_string(height) + ";ScaleY=" + std::to_string(height);
  return Object(
      name, "Text", "Text=" + text + ";FontName=" + face + (keys.empty() ? "" : ";" + keys),
      Key(std::to_string(fadeIn), place + ";Opacity=0") + Key(std::to_string(fadeIn + 700), place + ";Opacity=100"));
}

// A dark band across the bottom of the view, under a caption.
std::string Band(const std::string& name) {
  return Object(name, "Box", "Size=1280,96;FillMode=VGradient;Color1=#000000;Alpha1=40;Color2=#000000;Alpha2=170",
                Key("0", "Position=0,87;ScaleX=100;ScaleY=100"));
}

std::string SlideObjects(int slide) {
  const std::string L = std::to_string(kSlideMs);
  switch (slide) {
    case eTitle:
      return Picture("TitleBack", "title.jpg", "",
                     Key("0", "ScaleX=100;ScaleY=100") + Key(L, "ScaleX=108;ScaleY=108")) +
             Object("Rule", "Box", "Size=640,6;FillMode=HGradient;Color1=#FF8A3C;Color2=#FFD25A;ShadowEnable=1",
                    Key("500", "Position=0,6;ScaleX=0;ScaleY=50") + Key("1600", "Position=0,6;ScaleX=50;ScaleY=50")) +
             Object("Title", "Text",
                    std::string("Text=") + kTitle + ";FontName=DejaVu Sans;FontStyle=Bold;TextColor=#FFFFFF",
                    Key("0", "Position=0,-6;ScaleX=18;ScaleY=18;Opacity=0") +
                        Key(std::to_string(kTitleShownMs), "Position=0,-14;ScaleX=18;ScaleY=18;Opacity=100")) +
             Caption("Sub", "self-running slideshows on Linux", "DejaVu Serif", 0, 18, 7, 800,
                     "FontStyle=Italic;TextColor=#FFE2C0") +
             Caption("Made", "pictures, texts, music: all of it made by the build", "DejaVu Sans Mono", 0, 72, 3.4,
                     1600, "TextColor=#A8C8E8");
    case eKeyFrames:
      return Picture("Lake", "landscape.jpg", "",
                     Key("0", "Position=8,6;ScaleX=112;ScaleY=112") + Key(L, "Position=-14,-6;ScaleX=150;ScaleY=150")) +
             Band("LakeBand") +
             Caption("LakeText", "Key frames move and zoom a picture", "DejaVu Sans", 0, 87, 5, 1400);
    case eFrame:
      return Picture("Shapes", "shapes.jpg", "", Key("0", "")) +
             Object("Card", "Frame",
                    "Size=720,520;FillMode=TLBRGradient;Color1=#FFFFFF;Color2=#C8CED8;ShadowEnable=1;ShadowSize=28;"
                    "ShadowDistance=3;ShadowOpacity=80",
                    Key("0", "Position=36,-2;ScaleX=66;ScaleY=66;Angle=-5") +
                        Key(L, "Position=32,2;ScaleX=66;ScaleY=66;Angle=4") +
                        Picture("Flower", "flower.jpg", "EnableBorder=1;BorderWidth=2;BorderColor=#1E2838",
                                Key("0", "Position=0,-10;ScaleX=88;ScaleY=88")) +
                        Caption("CardText", "a frame, a border, a shadow", "DejaVu Serif", 0, 80, 8, 0,
                                "TextColor=#2A3448;ShadowEnable=0")) +
             Caption("FrameText", "Shadow\\nand frame", "DejaVu Sans", -52, 40, 16, 1300,
                     "FontStyle=Bold;TextAlign=Left");
    case eExpression:
      return Picture("Night", "night.jpg", "", Key("0", "")) +
             Picture("Ball", "ball.png", "ShadowEnable=1;ShadowDistance=4;ShadowSize=20",
                     Key("0", "Position=-78,40;ScaleX=24;ScaleY=24;Angle=0",
                         // Bounces on the floor: the height follows the position's own time.
                         Line("object Bounce:Mod") + Line("dst=Pos.Y") +
                             Line("fn=Top+(Floor-Top)*(1-Abs(Sin(T*Pi*Bounces)))") + Line("Top=-60") +
                             Line("Floor=40") + Line("Bounces=5") + Line("end")) +
                         Key(L, "Position=78,40;ScaleX=24;ScaleY=24;Angle=900")) +
             Caption("ExprText", "Pos.Y = an expression of the time: Abs(Sin(T*Pi*5))", "DejaVu Sans Mono", 0, -84, 4.6,
                     1300, "TextColor=#9FE8FF");
    case ePageRoll:
      return Picture("Bloom", "flower.jpg", "", Key("0", "ScaleX=104;ScaleY=104") + Key(L, "ScaleX=118;ScaleY=118")) +
             Band("BloomBand") +
             Caption("BloomText", "Wipe, push, flip, page roll and a catalogue transition", "DejaVu Sans", 0, 87, 4.6,
                     1400);
    case eEnd: {
      const std::string fade = std::to_string(kSlideMs - 1500);
      return Picture("EndBack", "title.jpg", "", Key("0", "ScaleX=108;ScaleY=108") + Key(L, "ScaleX=100;ScaleY=100")) +
             Caption("EndTitle", "Made by the build", "DejaVu Sans", 0, -10, 11, 900, "FontStyle=Bold") +
             Caption("EndSub", "kvdemo painted it, kvpack packed it, kavviewer plays it", "DejaVu Serif", 0, 12, 5,
                     1600, "FontStyle=Italic;TextColor=#FFE2C0") +
             // Black over everything at the end.
             Object("Curtain", "Box", "Size=1280,720;Color1=#000000",
                    Key(fade, "Position=0,0;ScaleX=100;ScaleY=100;Opacity=0") +
                        Key(L, "Position=0,0;ScaleX=100;ScaleY=100;Opacity=100"));
    }
  }
  return "";
}

std::string ProjectText() {
  const char* transitions[kSlideCount] = {"quick", "shapes", "push", "flip", "curling", "custom"};
  std::string t;
  t += Line("[Main]") + Line("opt_scr_full=0") + Line("opt_scr_width=" + std::to_string(kWindowWidth)) +
       Line("opt_scr_height=" + std::to_string(kWindowHeight)) + Line("opt_withoutborder=0") +
       Line("opt_scr_caption=kavviewer demo") + Line("opt_repeat=close") + Line("opt_pausewheninactive=0") +
       Line("opt_logo=0");
  // The navigation bar: five buttons at the bottom, shown while the pointer moves.
  t += Line("opt_fcp=1") + Line(std::string("opt_nav_inifile=") + kFolder + "Skin\\bar.ini") + Line("opt_cp=Bottom") +
       Line("opt_nav_viewscale=" + std::to_string(kBarPercent)) +
       Line("opt_newnavbuttons_count=" + std::to_string(kBarButtons));
  const char* buttons[kBarButtons] = {"home", "backward", "forward", "pause", "exit"};
  for (int i = 0; i < kBarButtons; ++i) t += Line("opt_newnavbutton" + std::to_string(i + 1) + "=" + buttons[i]);
  t += Line("opt_hidenavbar=1") + Line("opt_nav_hideinterval=" + std::to_string(kBarHideSeconds)) +
       Line("opt_nav_hidefadeout=400") + Line("opt_nav_fadein=200");
  // The transition catalogue: a shape wipe, a push, a 3D flip, the page roll and one of the
  // catalogue's own (the "custom" section below).
  t += Line("object TheEffect:AnEffect") + Line("time=" + std::to_string(kTransitionMs)) +
       Line("object shapes:Effect") + Line("stdidx=5") + Line("checked=1") + Line("action=10") + Line("direction=1") +
       Line("centerx=50") + Line("centery=50") + Line("end") + Line("object push:Effect") + Line("stdidx=9") +
       Line("checked=1") + Line("direction=1000") + Line("end") + Line("object flip:Effect") + Line("stdidx=12") +
       Line("checked=1") + Line("direction=1000") + Line("end") + Line("object curling:Effect") + Line("stdidx=11") +
       Line("checked=1") + Line("action=01") + Line("direction=1") + Line("radius=0.1") + Line("end") +
       Line("object custom:Effect") + Line("checked=1") + Line("end") + Line("end");
  // The catalogue transition: the incoming slide turns and grows out of the middle over the
  // outgoing one, which shrinks away.
  const std::string T = std::to_string(kTransitionMs);
  t += Line("[effect_custom]") + Line("CustomEffTime=" + T) + Line("opt_scr_width=" + std::to_string(kWindowWidth)) +
       Line("opt_scr_height=" + std::to_string(kWindowHeight)) + Line("object Container:Root") +
       Object("Out", "Image", "ReplaceWithEffectBuffer=1",
              Key("0", "Position=0,0;ScaleX=100;ScaleY=100;Opacity=100") +
                  Key(T, "Position=0,0;ScaleX=70;ScaleY=70;Opacity=0")) +
       Object("In", "Image", "ReplaceWithEffectBuffer=2",
              Key("0", "Position=0,0;ScaleX=10;ScaleY=10;Angle=-180;Opacity=0") +
                  Key(T, "Position=0,0;ScaleX=100;ScaleY=100;Angle=0;Opacity=100")) +
       Line("end");
  t += Line("[Times]") + Line("opt_slidescount=" + std::to_string(kSlideCount));
  for (int i = 0; i < kSlideCount; ++i)
    t += Line("opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string((i + 1) * kSlideMs));
  for (int i = 0; i < kSlideCount; ++i) {
    t += Line("[Slide" + std::to_string(i + 1) + "]") + Line("object TheEffect:AnEffect") +
         Line(std::string("ref=") + transitions[i]);
    if (i > 0) t += Line("time=" + T);
    // The page roll reads its direction from the slide's own entry, not through the reference.
    if (std::string(transitions[i]) == "curling") t += Line("direction=1");
    t += Line("end") + Line("object Container:Root") + SlideObjects(i) + Line("end");
  }
  // The music under the whole show, fading out with its last slide.
  t += Line("[Music]") + Line("object TMusicTrack:T") + Line("object TMusicItem:A") +
       Line(std::string("FileName=") + kFolder + "music.mp3") + Line("Duration=" + std::to_string(kShowMs)) +
       Line("FadeIn=300") + Line("FadeOut=" + std::to_string(kMusicFadeOutMs)) + Line("end") + Line("end");
  return t;
}

// One cell, five buttons in a row; every state drawn alike.
std::string SkinText() {
  const char* buttons[kBarButtons] = {"home", "backward", "forward", "pause", "exit"};
  std::string t =
      "[Common]\r\nColsCount=1\r\nRowsCount=1\r\n[CellWithObjects]\r\nCell=1,1\r\n[Cell(1:1)]\r\n"
      "Bounds=0,0,48,48\r\nflnm_Texture=cell.png\r\n[Objects]\r\nCount=" +
      std::to_string(kBarButtons) + "\r\n";
  for (int i = 0; i < kBarButtons; ++i) {
    t += std::string("[Action-") + buttons[i] + "]\r\nActionType=" + buttons[i] + "\r\n";
    for (const char* state : {"Normal", "Hover", "Pressed"})
      t += std::string("BgTexture") + state + "Bounds=0,0,48,48\r\nflnm_BgTexture" + state + "=b" + std::to_string(i) +
           ".png\r\n";
  }
  return t;
}

}  // namespace

bool WriteShow(const std::string& dir) {
  std::vector<std::string> parts;
  bool ok = true;
  auto part = [&](const std::string& inside, const std::string& file, bool written) {
    if (!written) {
      std::fprintf(stderr, "kvdemo: cannot write %s/%s\n", dir.c_str(), file.c_str());
      ok = false;
    }
    parts.push_back(inside + "=" + dir + "/" + file);
  };
  auto text = [&](const std::string& file, const std::string& bytes) {
    std::ofstream out(dir + "/" + file, std::ios::binary);
    out << bytes;
    return out.good();
  };
  part("Project.kav", "Project.kav", text("Project.kav", ProjectText()));
  const std::string folder = kFolder;
  part(folder + "title.jpg", "title.jpg", WriteJpeg(dir + "/title.jpg", TitlePicture()));
  part(folder + "landscape.jpg", "landscape.jpg", WriteJpeg(dir + "/landscape.jpg", LandscapePicture()));
  part(folder + "shapes.jpg", "shapes.jpg", WriteJpeg(dir + "/shapes.jpg", ShapesPicture()));
  part(folder + "flower.jpg", "flower.jpg", WriteJpeg(dir + "/flower.jpg", FlowerPicture()));
  part(folder + "night.jpg", "night.jpg", WriteJpeg(dir + "/night.jpg", NightPicture()));
  part(folder + "ball.png", "ball.png", WritePng(dir + "/ball.png", BallPicture()));
  part(folder + "Skin\\bar.ini", "bar.ini", text("bar.ini", SkinText()));
  TPicture cell(48, 48);
  cell.Paint([](double, double) { return Hex(kBarColour); });
  part(folder + "Skin\\cell.png", "cell.png", WritePng(dir + "/cell.png", cell));
  for (int i = 0; i < kBarButtons; ++i) {
    std::string file = "b";
    file += std::to_string(i) + ".png";
    part(folder + "Skin\\" + file, file, WritePng(dir + "/" + file, ButtonPicture(i)));
  }
  // A little beyond the show, so that the encoder's padding never falls inside it.
  const std::vector<uint8_t> music =
      av_fixtures::EncodeFile("libmp3lame", "mp3", Music(kShowMs + 1000), kRate, 2, 128000);
  if (music.empty()) std::fprintf(stderr, "kvdemo: no MP3 encoder (libmp3lame) in libavcodec\n");
  part(folder + "music.mp3", "music.mp3", !music.empty() && text("music.mp3", std::string(music.begin(), music.end())));
  std::string list;
  for (const std::string& p : parts) list += p + "\n";
  return text("parts.txt", list) && ok;
}

}  // namespace kavshowcase
