// Fuzz target of the names of generated pictures: the input (UTF-8) is read as the fields of a
// "Shadow: " key and of a "PresetedMask:" name, and both pictures are generated. The accessor's
// source knows the pictures "pic WxH" (made here, at most 64 x 64); any other name is missing.
// The checks: a key written from a parsed key reads back to the same key, a mask comes out at
// its parsed size, and nothing past the low bitmap byte limit is ever made.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/MaskGenerator.h"
#include "KavLib2/ShadowGenerator2.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/kernel.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

TRef<TImage> Picture(void*, TFileSource*, const std::u16string& name) {
  int w = 0, h = 0;
  const std::string n = WideToUtf8(name);
  if (std::sscanf(n.c_str(), "pic %dx%d", &w, &h) != 2 || w < 1 || h < 1 || w > 64 || h > 64) return nullptr;
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->Row32(y)[x] = (x + y) % 3 ? 0xFF000000u : 0;
  return ImageFromBitmap(b.detach(), true, name);
}

TFileAccessor* Accessor() {
  static TFileAccessor* accessor = [] {
    win::SetDebugSink([](const std::string&) {});
    SetMaxBitmapBytes(int64_t(4) << 20);
    InitSysImage();
    InitFileUtils();
    InitFileAccessor();
    TRef<TMappedFileSource> source = MakeRef<TMappedFileSource>();
    auto* hook = new TCallbackHandle(source.get(), Picture, nullptr);
    hook->AfterConstruction();
    return MakeRef<TFileAccessor>(source.get()).detach();
  }();
  return accessor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFileAccessor* accessor = Accessor();
  const std::u16string text = Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));

  TShadowParams params;
  ParseShadowCacheKey(u"Shadow: " + text, params);
  TShadowParams again;
  ParseShadowCacheKey(ShadowCacheKey(params), again);
  TShadowParams third;
  ParseShadowCacheKey(ShadowCacheKey(again), third);
  Check(ShadowCacheKey(again) == ShadowCacheKey(third));
  TRef<TShadowGenerator> generator = MakeRef<TShadowGenerator>();
  if (TRef<TImage> shadow = generator->GenerateShadow(params, accessor))
    Check(int64_t(shadow->Params.Width) * shadow->Params.Height * 4 <= MaxBitmapBytes());

  TPresetMaskParams mask;
  ParsePresetMaskName(u"PresetedMask:" + text, mask);
  Check(mask.Kind == 0 || mask.Kind == 1);
  TRef<TMaskGenerator> masks = MakeRef<TMaskGenerator>();
  if (TRef<TImage> image = masks->GenerateMask(mask)) {
    Check(image->Params.Width == mask.Width && image->Params.Height == mask.Height);
    Check(image->Params.Name == MakePresetMaskName(mask));
  }
  return 0;
}
