/*
 * Computes button widths, loads button skins through the host and implements the button image
 * object. ButtonWidth turns the skin height and the caption's aspect into a clamped pixel width.
 * ProduceImage recomputes that width on every call, drops the kept state pictures when it changes,
 * and opens the current state's picture by its cache name through the host's accessor;
 * ProvideButtonImage, the "Button: " provider, builds such pictures from the theme's producer. All
 * producer access happens under the recursive ButtonLock, so LoadButtonSkin can take it again
 * while ProvideButtonImage already holds it. SetTheme has to run before any picture is opened,
 * because OpenPicture returns nothing without a producer.
 */
#include "KavLib2/KavClasses/oxKavButtons.h"

#include <algorithm>
#include <cmath>

#include "KavLib2/KavClasses/oxKavText.h"
#include "RoViz/oxIni.h"

namespace {

// NaN and infinities take the fallback, so the width arithmetic below only sees finite inputs.
double Finite(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Folds only ASCII A-Z by adding 32, so any other character must match exactly; strings of
// different length never match.
bool SameWithoutCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A whole integer key; the fallback when missing or unreadable.
int32_t IntKey(TIniItem* item, int32_t fallback) { return TIniItem::GetInt(item, fallback); }

}  // namespace

// Example: H 40, aspect 2.5, captionSize 80, offsetX 100, minWidth 0 gives margin round(40 x 20 /
// 100) = 8, caption round(32 x 2.5 + 40) = 120 and least 0, so the width is max(40, 120, 0) = 120.
int32_t ButtonWidth(int32_t skinHeight, double aspect, double captionSize, double offsetX, double minWidth) {
  const double h = skinHeight;
  // A negative aspect counts as 0, which leaves the caption term at H x offsetX / 100.
  aspect = std::max(Finite(aspect, 0.0), 0.0);
  captionSize = Finite(captionSize, 100.0);
  offsetX = Finite(offsetX, 100.0);
  minWidth = Finite(minWidth, 0.0);
  const double margin = std::nearbyint(h * (100.0 - captionSize) / 100.0);
  const double caption = std::nearbyint((h - margin) * aspect + h * offsetX / 100.0);
  const double least = std::nearbyint(h * minWidth / 100.0);
  double w = std::max({h, Finite(caption, 0.0), Finite(least, 0.0)});
  if (std::isnan(w)) w = 0;
  // Clamping to 0..kMaxButtonWidth before the cast keeps the double inside the int32_t range.
  return static_cast<int32_t>(std::clamp(w, 0.0, static_cast<double>(kMaxButtonWidth)));
}

// ---- skins through the host ----------------------------------------------------------------------

TRef<TButtonProducer> LoadButtonSkin(TKavSlideHost* host, const std::u16string& theme, bool& opened) {
  // Cleared first, so a missing host or button list reports the skin as not opened.
  opened = false;
  if (!host || !host->Buttons) return nullptr;
  // The stream is opened before the lock is taken; only the producer lookup and the skin load run
  // under it.
  TRef<TStream> stream = host->Accessor->OpenStream(host->SkinPrefix + theme + u"\\btn.ini");
  opened = stream != nullptr;
  std::lock_guard<std::recursive_mutex> guard(ButtonLock());
  TRef<TButtonProducer> producer = host->Buttons->GetProducer(theme);
  // A producer that is already loaded is reused as it is; without a stream, the producer comes
  // back unloaded.
  if (!producer->Loaded && stream) producer->LoadSkin(stream.get(), theme);
  return producer;
}

TRef<TImage> ProvideButtonImage(TKavSlideHost* host, const std::u16string& name) {
  const TButtonKey key = ParseButtonCacheKey(name);
  // The key is parsed first, and widths outside 1..kMaxButtonWidth are refused before any producer
  // is touched.
  if (!host || !host->Buttons || key.Width < 1 || key.Width > kMaxButtonWidth) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(ButtonLock());
  TRef<TButtonProducer> producer = host->Buttons->GetProducer(key.Theme);
  // A producer that is not loaded yet gets its skin here; the recursive mutex lets LoadButtonSkin
  // lock again while guard holds it.
  if (!producer->Loaded) {
    bool opened = false;
    producer = LoadButtonSkin(host, key.Theme, opened);
  }
  return producer->GetButtonBitmap(key.State, key.Width, key.Hue, key.Saturation, key.Lightness);
}

// ---- the button object -------------------------------------------------------------------------

void TKavButton::Dispose() {
  // Drops the kept pictures and the producer before the base disposes the current image.
  DropPictures();
  Producer.reset();
  TKavImage::Dispose();
}

void TKavButton::DropPictures() {
  for (TRef<TImage>& p : Pictures) p.reset();
}

void TKavButton::Reset() {
  TKavImage::Reset();
  State = 0;
  BtnOpacity = TxtOpacity = 100.0;
}

// The button's own opacity scales the inherited one: 80 inherited x BtnOpacity 50 / 100 = 40.
double TKavButton::GetOpacity() { return TKavImage::GetOpacity() * BtnOpacity / 100.0; }

void TKavButton::SetState(int32_t state) {
  // Setting the same state again does nothing, so there is no needless rebuild.
  if (state == State) return;
  State = state;
  Rebuild = true;
  ContentChanged = true;
}

double TKavButton::ShadowRadius() {
  // ldexp divides Height by 2^level, with the level clamped to 0..24. For example, Height 40 at
  // level 1 gives 20 / 400 = 0.05 x kSizedShadowFactor.
  return std::ldexp(double(Height), -std::clamp(TextureLevel, 0, 24)) / 400.0 * kSizedShadowFactor;
}

std::u16string TKavButton::ShadowSourceName() {
  // The state is clamped the same way ProduceImage clamps it, so the shadow is cast from the
  // picture that is current.
  return ButtonCacheKey(Theme, std::clamp(State, 0, 2), ButtonWidthNow, Hue, Saturation, Lightness);
}

void TKavButton::SetTheme(const std::u16string& theme) {
  Theme = theme;
  TKavSlideHost* host = GetHost();
  if (!host) return;
  bool opened = false;
  TRef<TButtonProducer> producer = LoadButtonSkin(host, Theme, opened);
  // Falls back to the fallback theme only once; if that fails too, Producer holds its unloaded
  // producer and the skin size reads 0.
  if (!opened) {
    Theme = kFallbackButtonTheme;
    producer = LoadButtonSkin(host, Theme, opened);
  }
  Producer = producer;
  {
    std::lock_guard<std::recursive_mutex> guard(ButtonLock());
    SkinWidth = Producer->Loaded ? Producer->SkinWidth : 0;
    SkinHeight = Producer->Loaded ? Producer->SkinHeight : 0;
    SkinFiltering = Producer->Filtering;
    CaptionColor = Producer->TextColor;
    // The skin's caption defaults are taken only while there is no image. LoadProperties clears
    // Image before calling, so a theme change there always takes them.
    if (!Image) {
      BtnOffsetX = 100.0;
      // For example, a skin BtnOffset of 20 gives a caption of 80 % of the button height.
      CaptionSize = 100.0 - Producer->BtnOffset;
      BtnMinWidth = Producer->BtnMinWidth;
    }
  }
  Filtering = SkinFiltering;
  Image.reset();
  DropPictures();
  Rebuild = true;
  ShadowRenew = true;  // another skin's picture may have the same size
}

void TKavButton::LoadProperties(TKavObjectProps* props, bool reused) {
  TIniObject* node = props ? props->Node : nullptr;
  auto find = [&](const char* key) -> TIniItem* { return node ? node->FindBytes(key) : nullptr; };
  // Dropping the image makes ProduceImage reopen the picture, and it lets SetTheme take the skin's
  // caption defaults.
  Image.reset();
  const std::u16string theme = TIniItem::GetString(find("Theme"));
  if (!Producer || !SameWithoutCase(theme, Theme)) SetTheme(theme);
  BtnOpacity = Finite(TIniItem::GetFloat(find("BtnOpacity"), 100.0), 100.0);
  TxtOpacity = Finite(TIniItem::GetFloat(find("TxtOpacity"), 100.0), 100.0);
  const int32_t hue = IntKey(find("Hue"), 0), saturation = IntKey(find("Saturation"), 0);
  const int32_t lightness = IntKey(find("Lightness"), 0);
  // The tint is part of the cache name, so a change invalidates every kept picture.
  if (hue != Hue || saturation != Saturation || lightness != Lightness) {
    Hue = hue;
    Saturation = saturation;
    Lightness = lightness;
    DropPictures();
    Rebuild = true;
  }
  TKavImage::LoadProperties(props, reused);
  // The skin's filtering serves unless the record names one.
  if (!find("Filtering")) Filtering = SkinFiltering;
  // A missing or non-finite key keeps the current minimum width, which may be the skin's value set
  // by SetTheme.
  BtnMinWidth = Finite(TIniItem::GetFloat(find("BtnMinWidth"), BtnMinWidth), BtnMinWidth);
  BtnOffsetX = Finite(TIniItem::GetFloat(find("BtnOffsetX"), 100.0), 100.0);
  Rebuild = true;
}

TKavImage* TKavButton::Caption() {
  if (Children.empty()) return nullptr;
  TKavObject* first = Children.front();
  if (!first->Props || first->Props->Kind != kKavKindText) return nullptr;
  return dynamic_cast<TKavImage*>(first);
}

double TKavButton::CaptionAspect() {
  TKavImage* caption = Caption();
  if (!caption) return 0.0;
  // The caption is produced first, so its bitmap reflects its current text.
  caption->ProduceImage();
  TBitmap* bitmap = caption->Image ? caption->Image->GetBitmap() : nullptr;
  if (bitmap && bitmap->Height > 0) return static_cast<double>(bitmap->Width) / bitmap->Height;
  // A text not rendered yet answers its measured size: the slide's resolution pass places the
  // button before any caption has a raster scale, and must measure it at the width it will have.
  auto* text = dynamic_cast<TKavText*>(caption);
  // A NaN or non-positive height fails the test and gives aspect 0.
  if (!text || !(text->TextSize.height > 0) || !std::isfinite(text->TextSize.width)) return 0.0;
  return static_cast<double>(text->TextSize.width) / text->TextSize.height;
}

TRef<TImage> TKavButton::OpenPicture(int32_t state) {
  if (!Producer) return nullptr;
  // A width below 1, for example from an unloaded skin of height 0, yields the producer's error
  // picture instead of a cache lookup.
  if (ButtonWidthNow < 1) return Producer->ErrorImage(u"FileOpenError");
  TKavSlideHost* host = GetHost();
  if (!host) return nullptr;
  // The cache name carries theme, state, width and tint, so buttons equal in all of these open the
  // same picture.
  return host->Accessor->OpenImage(ButtonCacheKey(Theme, state, ButtonWidthNow, Hue, Saturation, Lightness));
}

void TKavButton::ProduceImage() {
  // The width is computed on every call, so a caption change resizes the button.
  const int32_t width = ButtonWidth(SkinHeight, CaptionAspect(), CaptionSize, BtnOffsetX, BtnMinWidth);
  if (width != ButtonWidthNow) {
    ButtonWidthNow = width;
    DropPictures();
    Rebuild = true;
  }
  if (Image && !Rebuild) return;
  const int32_t state = std::clamp(State, 0, 2);
  // A kept picture is reused; otherwise one is opened, but it is not kept here, since only
  // PreparePictures fills Pictures.
  TRef<TImage> picture = Pictures[state] ? Pictures[state] : OpenPicture(state);
  // Cleared even when no bitmap comes back, so a failed open is retried only after something sets
  // Rebuild again.
  Rebuild = false;
  TBitmap* bitmap = picture ? picture->GetBitmap() : nullptr;
  if (!bitmap) {
    Image.reset();
    return;
  }
  Image = picture;
  NaturalWidth = bitmap->Width;
  NaturalHeight = bitmap->Height;
  FrameRect = {0, 0, static_cast<float>(NaturalWidth), static_cast<float>(NaturalHeight)};
  SetSize(static_cast<float>(NaturalWidth), static_cast<float>(NaturalHeight));
  ContentChanged = true;
}

void TKavButton::PreparePictures() {
  // Runs first so ButtonWidthNow is current before the state pictures are opened at that width.
  ProduceImage();
  for (int32_t state : {1, 2, 0})
    if (!Pictures[state]) Pictures[state] = OpenPicture(state);
  if (Pictures[0] && Pictures[0]->GetBitmap()) {
    Image = Pictures[0];
    // The normal picture becomes current; Rebuild stays set for a non-normal state, so the next
    // ProduceImage switches to that state's picture.
    Rebuild = State != 0;
  }
}

void TKavButton::PrepareResources(TDeviceDrawer* drawer) {
  PreparePictures();
  // Hover and click textures are prepared with the current image's draw parameters; the current
  // picture is left to the base.
  if (drawer && drawer->IsReady() && Image && Width > 0 && Height > 0) {
    TImageDrawRecord record;
    BuildDrawParams(drawer, record);
    for (int32_t state : {1, 2})
      if (Pictures[state] && Pictures[state] != Image) drawer->PrepareImage(Pictures[state].get(), record);
  }
  TKavImage::PrepareResources(drawer);  // the current picture, then the children
}

void TKavButton::ReleaseResources(TDeviceDrawer* drawer) {
  // A kept picture that is the current image is skipped, because the base releases that one.
  if (drawer)
    for (const TRef<TImage>& picture : Pictures)
      if (picture && picture != Image) drawer->ReleaseImage(picture->Store());
  TKavImage::ReleaseResources(drawer);
}

TKavObject* CreateKavButton(int32_t code, TKavObject* parent, TKavObjectProps* props) {
  return (code & 127) == kKavKindButton ? MakeSlideObject<TKavButton>(parent, props) : nullptr;
}
