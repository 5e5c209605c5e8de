// kvtrans: draws the transitions on GL (headless) for a look at them.
//
//   kvtrans sheet OUT.png [--size WxH] [--progress LIST]
//
// Two generated slides that show motion (a gradient with a grid and a disc, and stripes with a
// bar) go through every variant of every transition group, as the transition factory makes it
// from a record narrowed to that variant, at each progress value
// (default 0,0.25,0.5,0.75,1), into one PNG: a row per transition, a column per progress value.
// Each filter's soft edge is its record's smoothing times the width, as a show has it; the
// flags that narrowing leaves alone (coloured back, strip mode, spin centre, eased turn) get a
// row each. The legend (row number, group, flags, name) goes to stdout.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "KavLib2/3DEngine/Dev3DEffects2.h"
#include "KavLib2/3DEngine/Dev3DTransitionOrder.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/3DEngine/oxHeadlessScreen.h"
#include "KavLib2/KavClasses/oxKavEffects.h"
#include "KavLib2/KavClasses/oxKavSource.h"
#include "RoViz/Graphics/oxBitmap.h"

using namespace win;

namespace {

using TArgs = std::vector<std::string>;
constexpr int kUsage = 2;
constexpr int32_t kMaxSide = 4096;
constexpr size_t kMaxProgressValues = 32;

struct TCommand {
  const char* name;
  const char* usage;
  int (*run)(const TArgs& args, std::ostream& out, std::ostream& err);
};

// ---- the slides

class TSlide final : public TCustomTexture {
 public:
  TSlide(T3DScreen* screen, int32_t w, int32_t h, bool second) : TCustomTexture(screen), Second(second) {
    SetSize(w, h);
  }
  void FillLevel0(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) override {
    for (int32_t y = 0; y < std::min(height, Height); ++y)
      for (int32_t x = 0; x < std::min(width, Width); ++x)
        reinterpret_cast<uint32_t*>(bits + size_t(y) * size_t(pitch))[x] = Second ? SecondPixel(x, y) : FirstPixel(x, y);
  }
  // A blue gradient with a white grid and an orange disc left of centre.
  uint32_t FirstPixel(int32_t x, int32_t y) const {
    const int32_t dx = x - Width / 3, dy = y - Height / 2, r = Height / 4;
    if (dx * dx + dy * dy < r * r) return 0xFFF08020u;
    if (x % 16 == 0 || y % 16 == 0) return 0xFFE0E0E0u;
    return 0xFF000000u | uint32_t(30 + 60 * y / Height) << 16 | uint32_t(60 + 80 * y / Height) << 8 |
           uint32_t(120 + 120 * x / Width);
  }
  // Green and yellow stripes with a dark bar right of centre.
  uint32_t SecondPixel(int32_t x, int32_t y) const {
    if (x > Width * 2 / 3 - Width / 20 && x < Width * 2 / 3 + Width / 20) return 0xFF202020u;
    return ((x + y) / 12) % 2 ? 0xFF30A040u : 0xFFE0D040u;
  }
  bool Second;
};

// ---- the variants: every record variant a show can hand out, made by the transition factory

struct TVariant {
  int32_t group;
  std::string flags;
  std::string name;
  // The filter over the view, its edge width the record's Smooth times the view's width.
  std::function<TRef<TDrawFilter>(const TRect& view)> make;
};

std::string FlagList(const TKavEffect& record) {
  std::string flags;
  for (size_t f = 0; f < record.Flags.size(); ++f) {
    if (!record.Flags[f]) continue;
    if (!flags.empty()) flags += ',';
    flags += std::to_string(f);
  }
  return flags.empty() ? "-" : flags;
}

std::vector<TVariant> Variants() {
  // Per group as its creator makes the record of an entry allowing every action and direction:
  // how many flags those are (all set), how many variants they give, the parameters and the
  // creator's default smoothing.
  struct TGroupRecord {
    int32_t group;
    std::string name;
    size_t flagCount;
    size_t flagTotal;
    int32_t variantCount;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    double smooth;
  };
  const TGroupRecord groups[] = {
      {kGroupDissolve, "dissolve", 0, 1, 1, {}, {}, 0.001},
      {kGroupHourhand, "hourhand", 11, 11, 18, {}, {0.2f}, 0.35},
      {kGroupShapes, "shapes", 5, 5, 6, {50, 50}, {}, 0.001},
      {kGroupGates, "gates", 8, 8, 8, {}, {}, 0.001},
      {kGroupPage, "page", 8, 8, 8, {}, {}, 0.001},
      {kGroupMosaic, "mosaic", 0, 1, 1, {12, 8, 100, 1}, {}, 0.001},
      {kGroupPush, "push", 4, 4, 4, {}, {}, 0.001},
      {kGroupSlide, "slide", 4, 4, 4, {}, {}, 0.001},
      {kGroupCurling, "curling", 10, 12, 16, {0, 0xFFFFFF}, {0.1f, 0.125f}, 0.001},
      {kGroupFlip, "flip", 4, 6, 4, {}, {0.5f}, 0.001},
      {kGroupSwap, "swap", 4, 4, 4, {}, {4.0f, 1.0f, 60.0f}, 0.001},
  };
  // Flags no narrowing touches, each shown once on the first variant of its group.
  const struct {
    int32_t group;
    size_t flag;
    std::string name;
  } extras[] = {
      {kGroupCurling, 10, "curling, coloured back"},
      {kGroupCurling, 11, "curling, strip mode"},
      {kGroupFlip, 4, "flip, spin centre"},
      {kGroupFlip, 5, "flip, eased turn"},
  };
  std::vector<TVariant> all;
  const auto add = [&](TRef<TKavEffect> record, std::string name) {
    all.push_back({record->Group, FlagList(*record), std::move(name), [record](const TRect& view) {
                     return CreateTransitionFilter(view, record.get(), nullptr, 1, record->Smooth, 0);
                   }});
  };
  for (const TGroupRecord& g : groups) {
    const auto narrowed = [&](int32_t v) {
      auto record = MakeRef<TKavEffect>(g.group);
      record->Flags.assign(g.flagTotal, 0);
      std::fill_n(record->Flags.begin(), g.flagCount, uint8_t{1});
      record->IntParams = g.ints;
      record->FloatParams = g.floats;
      record->SetSmooth(g.smooth);
      NarrowEffectVariant(*record, v);
      return record;
    };
    for (int32_t v = 0; v < g.variantCount; ++v) add(narrowed(v), g.name + " " + std::to_string(v));
    for (const auto& extra : extras) {
      if (extra.group != g.group) continue;
      auto record = narrowed(0);
      record->Flags[extra.flag] = 1;
      add(record, extra.name);
    }
  }
  return all;
}

bool ParseSize(const std::string& text, int32_t& w, int32_t& h) {
  int32_t a = 0, b = 0;
  char x = 0;
  std::istringstream in(text);
  if (!(in >> a >> x >> b) || (x != 'x' && x != 'X') || !in.eof()) return false;
  if (a < 16 || b < 16 || a > kMaxSide || b > kMaxSide) return false;
  w = a;
  h = b;
  return true;
}

bool ParseProgress(const std::string& text, std::vector<float>& values) {
  values.clear();
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const float v = std::strtof(item.c_str(), &end);
    if (item.empty() || *end != 0 || !(v >= 0 && v <= 1)) return false;
    values.push_back(v);
  }
  return !values.empty() && values.size() <= kMaxProgressValues;
}

bool WritePng(const std::string& path, int32_t w, int32_t h, const std::vector<uint32_t>& argb) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t c = argb[size_t(y) * size_t(w) + size_t(x)];
        row[size_t(x) * 3] = uint8_t(c >> 16);
        row[size_t(x) * 3 + 1] = uint8_t(c >> 8);
        row[size_t(x) * 3 + 2] = uint8_t(c);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
  } else {
    ok = false;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  return std::fclose(file) == 0 && ok;
}

int Sheet(const TArgs& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return kUsage;
  const std::string outPath = args[0];
  int32_t w = 240, h = 135;
  std::vector<float> progress{0, 0.25f, 0.5f, 0.75f, 1};
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--size" && i + 1 < args.size()) {
      if (!ParseSize(args[++i], w, h)) {
        err << "bad size (WxH, 16 .. " << kMaxSide << ")\n";
        return kUsage;
      }
    } else if (args[i] == "--progress" && i + 1 < args.size()) {
      if (!ParseProgress(args[++i], progress)) {
        err << "bad progress list (values 0 .. 1, comma-separated, at most " << kMaxProgressValues << ")\n";
        return kUsage;
      }
    } else {
      return kUsage;
    }
  }
  // Everything the headless screen starts is shut down when it goes, after the objects below.
  THeadlessScreen headless(w, h);
  T3DScreen* screen = headless.Screen.get();
  if (!screen || !screen->IsReady()) {
    err << "no GL screen\n";
    return 1;
  }
  InitEaseCurveTable();
  auto first = MakeRef<TSlide>(screen, w, h, false);
  auto second = MakeRef<TSlide>(screen, w, h, true);
  first->PointFilter = second->PointFilter = 1;
  auto pool = MakeRef<TRenderTargetManager>(false);
  pool->SetSize(w, h);
  auto effecter = MakeRef<TCustomD3DEffecter>(screen, nullptr, pool.get());
  const TRect view{0, 0, w, h};
  effecter->SetViewRect(view);
  effecter->SetClipRect(view);

  const std::vector<TVariant> variants = Variants();
  const int32_t gap = 4;
  const int32_t sheetW = int32_t(progress.size()) * (w + gap) + gap;
  const int32_t sheetH = int32_t(variants.size()) * (h + gap) + gap;
  std::vector<uint32_t> sheet(size_t(sheetW) * size_t(sheetH), 0xFF404040u);
  TRef<TDirectBitmap> frame = MakeRef<TDirectBitmap>(w, h, PixelFormatA8R8G8B8());
  const auto draw = [&](TCustomTexture* slide, const TVector2& o) {
    screen->DrawTexture(slide, Point3D(o.x, o.y, 0), FloatPoint(0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                        FloatRect(0, 0, float(w), float(h)));
  };
  for (size_t row = 0; row < variants.size(); ++row) {
    const TVariant& v = variants[row];
    out << row << "\tgroup " << v.group << "\tflags " << v.flags << '\t' << v.name << '\n';
    TRef<TDrawFilter> filter = v.make(view);
    if (!filter) {
      out << "\tno filter\n";
      continue;
    }
    filter->OutputRect = view;
    for (size_t column = 0; column < progress.size(); ++column) {
      filter->SetTime(progress[column]);
      screen->BeginScene();
      screen->Clear(0xFF000000u, false);
      effecter->AcquireBuffers(false);
      TTransitionDrawCallbacks callbacks;
      const auto slide = [&](TTransitionSlide s) { return s == TTransitionSlide::First ? first.get() : second.get(); };
      callbacks.DrawPlain = [&](TTransitionSlide s, const TVector2& o) { draw(slide(s), o); };
      callbacks.DrawThroughTiles = [&](TTransitionSlide s, bool wide) {
        screen->Buffer()->Flush();
        effecter->DrawIntoBuffer([&] { draw(slide(s), {}); }, wide);
        filter->Draw(effecter->TileController.get());
      };
      DrawTransitionSlides(*filter, view, callbacks);
      screen->Buffer()->Flush();
      effecter->ReleaseBuffers();
      screen->EndScene(false);
      if (!screen->Renderer()->GetBackBuffer()->CopyToBitmap(frame.get())) {
        err << "read-back failed\n";
        return 1;
      }
      const int32_t left = gap + int32_t(column) * (w + gap), top = gap + int32_t(row) * (h + gap);
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(&sheet[size_t(top + y) * size_t(sheetW) + size_t(left)], frame->Row(y), size_t(w) * 4);
    }
  }
  if (!WritePng(outPath, sheetW, sheetH, sheet)) {
    err << "cannot write " << outPath << '\n';
    return 1;
  }
  out << "progress";
  for (float p : progress) out << ' ' << p;
  out << "\nwrote " << outPath << " (" << sheetW << " x " << sheetH << ")\n";
  return 0;
}

const TCommand kCommands[] = {
    {"sheet", "kvtrans sheet OUT.png [--size WxH] [--progress LIST]", Sheet},
};

}  // namespace

int main(int argc, char** argv) {
  const TArgs args(argv + 1, argv + argc);
  if (!args.empty())
    for (const TCommand& command : kCommands)
      if (args[0] == command.name) {
        const int result = command.run(TArgs(args.begin() + 1, args.end()), std::cout, std::cerr);
        if (result == kUsage) std::cerr << "usage: " << command.usage << '\n';
        return result;
      }
  std::cerr << "commands:\n";
  for (const TCommand& command : kCommands) std::cerr << "  " << command.usage << '\n';
  return kUsage;
}
