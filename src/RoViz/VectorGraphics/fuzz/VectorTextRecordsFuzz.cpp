// Vector-text and glyph-cache records and text descriptors come from shows. The first byte picks
// what the rest is:
//   0  a vector-text record, drawn over a small glyph cache made here;
//   1  a glyph-cache record, loaded into the font cache and drawn as one line of its glyphs;
//   2  a descriptor (UTF-16LE), parsed, named and marked (marking must undo exactly);
//   3  a uint32 length n, a glyph-cache record of n bytes, then a vector-text record drawn
//      over it.
// What loads is drawn through the text producer at a scale from the second byte; texts whose
// bitmap would be large are measured only, to keep runs fast.
//
// Seeds: records of a show made by `kvpack pack --text`, read back with `kvpack cat`, behind
// their mode bytes, and a descriptor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/VectorGraphics/oxGlyphCache.h"
#include "RoViz/VectorGraphics/oxTextParams.h"

namespace {

constexpr float kMaxDrawnSide = 2048;

TRef<TMemoryStream> StreamOf(const uint8_t* data, size_t size) {
  auto stream = MakeRef<TMemoryStream>();
  if (size) stream->WriteBuf(data, int32_t(size));
  stream->SetPosition(0);
  return stream;
}

void Draw(TVectorText* text, float scale) {
  const TFloatSize size = GetVectorTextSize(text, 25, scale);
  GetVectorTextBounds(text, 25, scale);
  if (!(size.width < kMaxDrawnSide && size.height < kMaxDrawnSide)) return;
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text, false);
  producer->Alignment = kAlignCenter;
  producer->Spacing = 25;
  producer->RenderEx(0xFF000000u, 0, u"txtbitmapstore", {0.5f, -0.5f}, true, true, scale);
}

void SeedCache() {
  TRef<TGlyphCache> font = FontCache()->AddFont(u"F:");
  int32_t position;
  if (font->FindGlyph(1, position)) return;
  TGlyphInfo info;
  info.FontKey = u"F:";
  info.GlyphIndex = 1;
  info.FontSize = 20;
  info.InkWidth = 10;
  info.Ascent = 10;
  TPath path;
  path.Add({0, -10, kPathMove});
  path.Add({10, -10, kPathLine});
  path.Add({5, 0, kPathQuadratic});
  path.Add({0, 0, kPathLine});
  path.Add({0, 0, kPathClose});
  font->AddGlyph(info, path);
}

void LoadAndDrawText(const uint8_t* data, size_t size, float scale) {
  TRef<TVectorText> text;
  try {
    LoadVectorText(text, StreamOf(data, size).get(), nullptr, nullptr);
  } catch (const EStreamReadError&) {
    return;
  }
  Draw(text.get(), scale);
}

bool LoadCache(const uint8_t* data, size_t size) {
  auto cache = MakeRef<TGlyphCache>(u"");
  try {
    cache->LoadFromStream(StreamOf(data, size).get());
  } catch (const EStreamReadError&) {
    if (cache->Count() != 0) __builtin_trap();  // a refused record leaves nothing behind
    return false;
  }
  FontCache()->MergeFont(cache);
  return true;
}

void Descriptor(const uint8_t* data, size_t size) {
  std::u16string descriptor(size / 2, u'\0');
  if (!descriptor.empty()) std::memcpy(descriptor.data(), data, descriptor.size() * 2);
  std::vector<std::u16string> lines;
  TTextParams params;
  StringToTextParams(UnmarkUpperCaseRuns(descriptor), lines, params);
  const std::u16string written = TextParamsToString(params, lines);
  std::vector<std::u16string> again;
  TTextParams reread;
  StringToTextParams(UnmarkUpperCaseRuns(written), again, reread);
  // (The font name is not compared: unmarking the whole descriptor drops brackets in it.)
  if (reread.Style != params.Style || reread.Alignment != params.Alignment) __builtin_trap();
  for (const std::u16string& line : lines)
    if (UnmarkUpperCaseRuns(MarkUpperCaseRuns({line})[0]) != line) __builtin_trap();
  TFontParams font = DefaultVectorFontParams();
  ParseVectTextName(UnmarkUpperCaseRuns(MakeVectTextName(descriptor)), lines, font);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialised = [] {
    InitBitmaps();
    InitSysImage();
    InitGlyphCache();
    return true;
  }();
  (void)initialised;
  if (size < 2) return 0;
  const uint8_t mode = data[0] & 3;
  const float scale = 0.05f + float(data[1]) / 64;
  data += 2;
  size -= 2;
  FontCache()->SetShowGUID(u"fuzz");
  FontCache()->Clear();
  switch (mode) {
    case 0:
      SeedCache();
      LoadAndDrawText(data, size, scale);
      break;
    case 1:
      if (LoadCache(data, size)) {
        auto cache = MakeRef<TGlyphCache>(u"");
        cache->LoadFromStream(StreamOf(data, size).get());
        auto text = MakeRef<TCachedVectorText>(1);
        int32_t x = 0;
        for (int32_t i = 0; i < cache->Count() && i < 64; ++i) {
          TRef<TGlyphData> glyph = cache->GlyphAt(i);
          text->Lines[0].AddGlyph(cache->Key(), glyph->Info.GlyphIndex, 72, x);
          x += 40;
        }
        Draw(text.get(), scale);
      }
      break;
    case 2:
      Descriptor(data, size);
      break;
    case 3: {
      if (size < 4) return 0;
      uint32_t n;
      std::memcpy(&n, data, 4);
      data += 4;
      size -= 4;
      if (n > size) n = uint32_t(size);
      LoadCache(data, n);
      LoadAndDrawText(data + n, size - n, scale);
      break;
    }
  }
  return 0;
}
