// Button objects: an image object whose picture is generated from a button skin for each of its
// three states (normal, hover, click), at the width its caption needs, tinted by hue,
// saturation and lightness. Pictures are opened by their "Button: " cache names through the
// host's file accessor, so equal buttons share one picture.
//
// Width rule (ButtonWidth): with the skin height H, the caption's aspect a (width / height; 0
// without a caption or for a caption of height 0) and p = 100 - the caption's size percent:
//   W = max(H, round((H - round(H p / 100)) a + H BtnOffsetX / 100), round(H BtnMinWidth / 100))
// clamped to kMaxButtonWidth; values that are not finite take their defaults.
//
// A theme whose "btn.ini" cannot be opened falls back to "aqua"; when that fails too the button
// shows the "FileOpenError" picture.
#pragma once

#include "KavLib2/ButtonGenerator2.h"
#include "KavLib2/KavClasses/oxKavObjects.h"

constexpr const char16_t* kFallbackButtonTheme = u"aqua";

int32_t ButtonWidth(int32_t skinHeight, double aspect, double captionSize, double offsetX, double minWidth);

class TKavButton : public TKavImage {
 public:
  using TKavImage::TKavImage;

  std::u16string Theme;
  double BtnOpacity = 100.0, TxtOpacity = 100.0;
  int32_t Hue = 0, Saturation = 0, Lightness = 0;
  double BtnMinWidth = 0.0, BtnOffsetX = 100.0;
  double CaptionSize = 100.0;  // the caption's height in percent of the button's
  int32_t State = 0;           // 0 normal, 1 hover, 2 click
  int32_t SkinWidth = 0, SkinHeight = 0;
  int32_t ButtonWidthNow = 0;
  TRef<TImage> Pictures[3];  // kept by PreparePictures, by state
  TColor32 CaptionColor = 0;  // the skin's "Color"
  uint8_t SkinFiltering = kFilterDefault;
  TRef<TButtonProducer> Producer;
  bool Rebuild = true;

  void LoadProperties(TKavObjectProps* props, bool reused) override;
  void Reset() override;
  void ProduceImage() override;
  double GetOpacity() override;
  // Builds and keeps the three state pictures and prepares each one's texture (the normal one
  // becomes current), then the children; releasing drops the textures of the kept pictures that
  // are not current, then the inherited resources.
  void PrepareResources(TDeviceDrawer* drawer) override;
  void ReleaseResources(TDeviceDrawer* drawer) override;
  // A button's shadow follows its height: the blur is 0.5^level x height / 400 x
  // kSizedShadowFactor, the distance a percent of 3 x height; it is cast from the current
  // state's picture, opened by its cache name.
  double ShadowRadius() override;
  double ShadowExtent() override { return 3.0 * Height; }
  std::u16string ShadowSourceName() override;

  void SetState(int32_t state);
  // Builds the hover, click and normal pictures and keeps them; the normal one becomes current.
  void PreparePictures();
  // Opens the theme's skin (falling back to "aqua") and takes its values.
  void SetTheme(const std::u16string& theme);
  // The caption: the first child when its record is a text; nil otherwise.
  TKavImage* Caption();
  // The caption's picture width over its height (a text caption not rendered yet: its measured
  // width over height); 0 without one or for a height of 0.
  double CaptionAspect();

 protected:
  void Dispose() override;

 private:
  TRef<TImage> OpenPicture(int32_t state);
  void DropPictures();
};

// The host's producer for the theme with its skin loaded from the buttons folder when it opens;
// null without a host. opened tells whether "btn.ini" opened.
TRef<TButtonProducer> LoadButtonSkin(TKavSlideHost* host, const std::u16string& theme, bool& opened);
// The "Button: " provider of the host: nil for a width outside 1..kMaxButtonWidth.
TRef<TImage> ProvideButtonImage(TKavSlideHost* host, const std::u16string& name);

// Code 6 (masked with 127) makes a button; nil for other codes.
TKavObject* CreateKavButton(int32_t code, TKavObject* parent, TKavObjectProps* props);
