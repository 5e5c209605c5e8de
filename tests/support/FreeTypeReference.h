// FreeType's own unhinted rendering of glyphs at given origins, as the reference that text
// drawn or vectorised by the program is compared with.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ftref {

struct Coverage {
  int width = 0, height = 0;
  std::vector<int> alpha;  // 0..255, rows from the top
  int At(int x, int y) const { return x < 0 || y < 0 || x >= width || y >= height ? 0 : alpha[size_t(y * width + x)]; }
};

class Face {
 public:
  Face(const std::string& file, int ppem) {
    FT_Init_FreeType(&lib_);
    FT_New_Face(lib_, file.c_str(), 0, &face_);
    FT_Set_Pixel_Sizes(face_, 0, FT_UInt(ppem));
  }
  ~Face() {
    FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  FT_Face get() const { return face_; }
  FT_UInt Glyph(char32_t c) const { return FT_Get_Char_Index(face_, c); }
  // The unhinted advance rounded to whole pixels.
  int Advance(FT_UInt glyph) const {
    FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    return int((face_->glyph->linearHoriAdvance + 0x8000) >> 16);
  }
  // Adds the glyph's coverage with its origin at (x, baseline), y down (saturating).
  void Draw(FT_UInt glyph, double x, double baseline, Coverage& out) const {
    FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    FT_Outline* outline = &face_->glyph->outline;
    FT_Matrix flip{0x10000, 0, 0, -0x10000};
    FT_Outline_Transform(outline, &flip);
    FT_Outline_Translate(outline, FT_Pos(std::lround(x * 64)), FT_Pos(std::lround(baseline * 64)));
    FT_Raster_Params params{};
    params.source = outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = [](int y, int count, const FT_Span* spans, void* user) {
      auto* c = static_cast<Coverage*>(user);
      if (y < 0 || y >= c->height) return;
      for (int i = 0; i < count; ++i)
        for (int x = std::max<int>(spans[i].x, 0); x < std::min<int>(spans[i].x + spans[i].len, c->width); ++x) {
          int& a = c->alpha[size_t(y * c->width + x)];
          a = std::min(255, a + spans[i].coverage);
        }
    };
    params.user = &out;
    params.clip_box = FT_BBox{0, 0, out.width, out.height};
    FT_Outline_Render(lib_, outline, &params);
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace ftref
