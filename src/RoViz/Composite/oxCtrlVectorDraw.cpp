/*
 * Paints check-box and radio-button marks as images by filling fixed path strings, one over
 * another, through a shared raster helper made on first use. Each draw resets the helper's
 * transform and maps the path grid onto the requested size. It then starts a paint with a
 * background colour and fills the layers in order, so later fills cover earlier ones. Finally it
 * turns the finished bitmap into an unnamed image. Because the helper and its transform are shared
 * state, every draw reconfigures them fully. DoneCtrlVectorDraw drops the helper, and the next
 * draw makes a new one.
 */
#include "RoViz/Composite/oxCtrlVectorDraw.h"

#include "RoViz/VectorGraphics/oxPathData.h"
#include "RoViz/VectorGraphics/oxRasterizerUtils.h"
#include "RoViz/Win32/SysAssert.h"

const char16_t* const kCheckBoxGlyphPaths[6] = {
    u"M0,0 L13,0 L12,1 L1,1 L1,12 L0,13",
    u"M13,0 L13,13 L0,13 L1,12 L12,12 L12,1",
    u"M1,1 L12,1 L12,12 L1,12",
    u"M2,2 L11,2 L11,11 L2,11",
    u"M3,5 L5.5,8 L10,3 L10,5.5 L5.5,10 L3,7.5",
    u"M3,3 L10,3 L10,10 L3,10",
};

const char16_t* const kRadioGlyphPaths[4] = {
    u"M 548.25549,291.37802 C 548.25549,431.74343 439.55141,545.66315 305.61254,545.66315 C 171.67365,545.66315 "
    u"62.969493,431.74343 62.969493,291.37802 C 62.969493,151.01258 171.67365,37.092934 305.61254,37.092934 C "
    u"439.55141,37.092934 548.25549,151.01258 548.25549,291.37802 z",
    u"M 497.96332,286.70553 C 497.96332,396.80081 409.98009,486.15321 301.57211,486.15321 C 193.16427,486.15321 "
    u"105.18097,396.80081 105.18097,286.70553 C 105.18097,176.61024 193.16427,87.257544 301.57211,87.257544 C "
    u"409.98009,87.257544 497.96332,176.61024 497.96332,286.70553 z",
    u"M 441.85673,283.2971 C 441.85673,366.86279 377.19888,434.68448 297.53113,434.68448 C 217.8634,434.68448 "
    u"153.20545,366.86279 153.20545,283.2971 C 153.20545,199.7311 217.8634,131.90939 297.53113,131.90939 C "
    u"377.19888,131.90939 441.85673,199.7311 441.85673,283.2971 z",
    u"M 377.01,282.69458 C 377.01,329.39869 340.87334,367.30338 296.34785,367.30338 C 251.82233,367.30338 "
    u"215.68566,329.39869 215.68566,282.69458 C 215.68566,235.99019 251.82233,198.08547 296.34785,198.08547 C "
    u"340.87334,198.08547 377.01,235.99019 377.01,282.69458 z",
};

namespace {

TRef<TRasterHelper> gRaster;

// Makes the helper on the first draw after start-up or after DoneCtrlVectorDraw. Later calls hand
// back the same object.
TRasterHelper* Raster() {
  if (!gRaster) gRaster = MakeRef<TRasterHelper>();
  return gRaster.get();
}

// Uses gRaster directly, so it may only run after Raster() in the same draw. The path is parsed
// anew on each call, and PenMode 0 with DrawPath's false argument gives a fill without outline.
void Fill(const char16_t* text, TColor32 color) {
  TPath path;
  ParseSvgPath(text, path);
  gRaster->FillColor = color;
  gRaster->PenMode = 0;
  gRaster->DrawPath(path, false);
}

}  // namespace

TRef<TImage> DrawCheckBoxGlyph(TControlStyles* styles, TSize size, uint8_t kind, bool enabled) {
  KAV_ASSERT(kind <= 2, "Assertion failure");
  if (size.cx < 1 || size.cy < 1 || !styles) return nullptr;
  TRasterHelper* raster = Raster();
  raster->ResetTransform();
  // Maps the 13-unit grid onto the picture. For example, a 26 x 26 picture scales by 2, so the
  // grid's far corner 13,13 lands on 26,26.
  raster->ApplyMatrix(ScalingMatrix(size.cx / 13.0f, size.cy / 13.0f));
  // The alpha byte is forced to full, so the check box background is opaque whatever alpha
  // FaceColor carries.
  raster->BeginPaint(size.cx, size.cy, styles->FaceColor | 0xFF000000u);
  // The first four fills always run, each layer covering part of the previous one. Only the last
  // layer depends on enabled.
  Fill(kCheckBoxGlyphPaths[0], styles->ShadowColor);
  Fill(kCheckBoxGlyphPaths[1], styles->HighlightColor);
  Fill(kCheckBoxGlyphPaths[2], styles->FaceColor);
  Fill(kCheckBoxGlyphPaths[3], enabled ? styles->WindowColor : styles->FaceColor);
  // Kind 2 adds layer 4 and kind 1 adds layer 5. Kind 0 stops after the four frame layers.
  if (kind == 2) Fill(kCheckBoxGlyphPaths[4], enabled ? (styles->ControlFont.Color | 0xFF000000u) : styles->ShadowColor);
  if (kind == 1) Fill(kCheckBoxGlyphPaths[5], enabled ? styles->DarkShadowColor : styles->ShadowColor);
  TRef<TDirectBitmap> bitmap = raster->EndPaint();
  return ImageFromBitmap(bitmap.detach(), true, u"");
}

TRef<TImage> DrawRadioGlyph(TControlStyles* styles, TSize size, bool checked, bool enabled) {
  if (size.cx < 1 || size.cy < 1 || !styles) return nullptr;
  TRasterHelper* raster = Raster();
  raster->ResetTransform();
  // Moves the circles' drawing coordinates before scaling by width / 486 and height / 509. This is
  // the only place the radio path's coordinate range is fitted to the picture.
  raster->ApplyMatrix(TranslationMatrix(-62.5f, -37.0f));
  raster->ApplyMatrix(ScalingMatrix(size.cx / 486.0f, size.cy / 509.0f));
  raster->BeginPaint(size.cx, size.cy, styles->FaceColor & 0x00FFFFFFu);
  // The outermost ring gets a fixed colour, independent of the style set and of enabled.
  Fill(kRadioGlyphPaths[0], 0xFFFCFAECu);
  Fill(kRadioGlyphPaths[1], styles->DarkShadowColor);
  Fill(kRadioGlyphPaths[2], enabled ? styles->WindowColor : styles->FaceColor);
  if (checked) Fill(kRadioGlyphPaths[3], enabled ? (styles->ControlFont.Color | 0xFF000000u) : styles->ShadowColor);
  TRef<TDirectBitmap> bitmap = raster->EndPaint();
  return ImageFromBitmap(bitmap.detach(), true, u"");
}

namespace {
int32_t gCtrlVectorDrawInit = 0;
}  // namespace

// Only counts calls; nothing is allocated here.
void InitCtrlVectorDraw() { ++gCtrlVectorDrawInit; }

// The counter never drops below 0. The shared helper is released on every call, whatever the
// count.
void DoneCtrlVectorDraw() {
  if (gCtrlVectorDrawInit > 0) --gCtrlVectorDrawInit;
  gRaster.reset();
}
