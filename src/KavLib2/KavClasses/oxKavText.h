// Text objects: an image object whose picture is its text, rendered through the text bitmap
// store at a raster scale chosen from how large the text appears on screen (or a picture the
// authoring tool rasterized). Every line passes the macro parser first.
//
// Sound rules kept here:
//   - a text that measures empty, or whose raster scale is not finite and positive, has no
//     picture (nothing is drawn) instead of stopping the slide;
//   - the macro values come from the slide and its main picture; a missing picture, or one
//     without EXIF or IPTC data, gives empty values;
//   - a button's caption is rendered for its own key frame scales and its button's
//     magnification, as any text for its parent's: the magnification is measured from the
//     button's placed corners, so the button's scale counts once;
//   - a caption is drawn only while its button is (visible, not hidden), and its opacity is its
//     own times the button's Opacity: it appears and fades with the button. BtnOpacity stays the
//     button's and TxtOpacity the caption picture's;
//   - a caption casts a shadow only when its record turns "ShadowEnable" on; like any text's,
//     the shadow is drawn at the text's opacity, also where the drawing opacity is 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KavLib2/JpegExif.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxTextMacros.h"
#include "KavLib2/Qdm.Exif/QdmExifIPTC.h"
#include "KavLib2/KavViewer/oxTextBitmapStore.h"

class TKavButton;
class TCompoundBitmap;

class TKavText : public TKavImage, public TMacroValueSource {
 public:
  TKavText(TKavObject* parent, TKavObjectProps* props);

  std::vector<std::u16string> Lines;     // as read from "Text"
  std::vector<std::u16string> Expanded;  // after macros
  std::string TextValue;                 // the "Text" bytes last read
  bool RenderPending = true;
  double LastTime = 0.0;
  uint32_t Colors[3] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF};  // normal, hover, click (0xRRGGBB)
  int32_t State = 0;
  std::u16string FontName;
  uint8_t FontStyle = 0, TextAlign = 1;
  int32_t LineSpacing = 0;
  bool IsComment = false, Rasterize = false;
  std::u16string RasterizedGUID;
  float RasterLineHeight = 0.0f;
  double RasterScale = 0.0;
  TFloatSize TextSize;      // measured at scale 1
  double SizeRatio = 1.0;   // of the last rendering
  std::u16string Descriptor;  // of the last rendering
  int32_t Installs = 0;
  TRef<TTextBitmapStore> MeasureStore;
  TRef<TMTParser> Parser;
  std::unique_ptr<TExif> Exif;
  TRef<TIPTCData> Iptc;

  void Transform(bool recurse) override;
  // A text that is not rasterized is hit only inside the rectangles of its lines (when its
  // picture carries them).
  bool HitTestSelf(TFloatPoint screen, float& x, float& y) override;
  // A picture that is a compound bitmap is drawn part by part, each part its own quad at its
  // jittered offset, at the text's opacity times its colour's alpha share.
  void DrawContent(TDeviceDrawer* drawer) override;
  // A text draws its own parts, never an opaque picture.
  bool CoversOpaque(const TFloatRect&) override { return false; }
  // A text's shadow blur follows its line height on the texture level (kSizedShadowFactor x
  // that / 400), not its picture's area. A picture drawn part by part casts none.
  double ShadowRadius() override;
  // The text store's descriptor (what the accessor renders the text from), or the picture's
  // name for a rasterized text.
  std::u16string ShadowSourceName() override;
  void LoadProperties(TKavObjectProps* props, bool reused) override;
  void Assign(TKavObjectProps* props, bool reused) override;
  void SetTime(bool recurse, double t) override;
  void Reset() override;
  // Renders the text when its description or magnification changed. While a picture is held and
  // the host keeps a task list, a job named like the record renders it and its shadow instead
  // (the old picture is drawn until it comes).
  void ProduceImage() override;
  void InstallQueued(TRef<TImage>& image, TRef<TShadow>& shadow) override;
  // The text's raster made and its texture (and its shadow's) filled ahead of drawing, as a
  // plain picture's (see TKavImage): rendered at the scale of the slide's layout, on the thread
  // that owns the tree. A picture drawn part by part is left to drawing.
  void PreparePictures(TDeviceDrawer* drawer) override;
  void BuildDrawParams(TDeviceDrawer* drawer, TImageDrawRecord& record) override;
  // A caption's opacity is its own times its button's Opacity (see above).
  double GetOpacity() override;
  // The opacity the text is drawn with: a button's caption at the button's TxtOpacity.
  double GetDrawOpacity() override;
  void MagnificationChanged() override;
  std::u16string MacroValue(const std::u16string& name) override;

  // The button this text is the caption of (its first child); nil for other texts.
  TKavButton* CaptionOf() const;
  // Whether the button this text is the caption of is drawn now; true for other texts.
  bool ButtonShown() const;
  void SetState(int32_t state);
  // Sets one colour (0 normal, 1 hover, 2 click); see the source for the flags it sets.
  void SetColor(int32_t index, uint32_t rgb);
  // Clears the flag on every text of the tree first, so that at most one carries it.
  void SetComment(bool comment);
  // Switching drops the picture; switching on also drops a queued rendering.
  void SetRasterize(bool rasterize);
  // The expanded lines from the source lines.
  void ApplyMacros();
  // The description of the text at the scale (colours are applied when drawing).
  std::u16string MakeDescriptor(double scale) const;

 protected:
  void Dispose() override;

 private:
  void ProduceRasterized();
  void DrawCompound(TDeviceDrawer* drawer, TCompoundBitmap* compound);

  // One image per part of the compound picture last drawn (Image held as the key).
  TRef<TImage> partsOf_;
  std::vector<TRef<TImage>> partImages_;
  void Install(const TRef<TImage>& image);
};

// Code 5 (masked with 127) makes a text; nil for other codes.
TKavObject* CreateKavText(int32_t code, TKavObject* parent, TKavObjectProps* props);
