#include "KavLib2/KavClasses/oxKavText.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "KavLib2/3DEngine/oxColorGradeTextures.h"
#include "KavLib2/KavClasses/oxCompoundBitmap.h"
#include "KavLib2/KavClasses/oxKavButtons.h"
#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavClasses/oxKavTextRules.h"
#include "RoViz/VectorGraphics/oxTextParams.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxIniUtils.h"
#include "RoViz/oxLists.h"
#include "RoViz/oxRectUtils.h"
#include "RoViz/oxTextUtils.h"

namespace {
constexpr uint32_t kTextDefaultColor = 0xFFFFFF;
// Empty: the platform's default face.
constexpr const char16_t* kTextDefaultFontName = u"";

void ClearComments(TKavObject* object) {
  if (auto* text = dynamic_cast<TKavText*>(object)) text->IsComment = false;
  for (TKavObject* child : object->Children) ClearComments(child);
}

// The largest |Scale.X| and |Scale.Y| over the key frames that set the Scale group; a record
// without such key frames shows its current values all the time.
double MaxAbsScale(const TKavObjectProps* props) {
  double s = 0.0;
  if (!props) return s;
  bool found = false;
  for (const TKavKeyFrame* key : props->KeyFrames) {
    if (!key->SetsGroup(kKavGroupScale)) continue;
    found = true;
    s = std::max({s, std::fabs(key->KeyValues[kKavScaleX]), std::fabs(key->KeyValues[kKavScaleY])});
  }
  if (!found) s = std::max(std::fabs(double(props->Values[kKavScaleX])), std::fabs(double(props->Values[kKavScaleY])));
  return s;
}

// The colour graded by the grade of a texture (0xAARRGGBB; alpha kept).
uint32_t GradeOneColour(TCustomColoringTexture* texture, uint32_t colour) {
  auto* grade = dynamic_cast<TCustomColorGradeTexture*>(texture);
  if (!grade || !grade->Grade()) return colour;
  uint8_t pixel[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), uint8_t(colour >> 24)};
  ApplyFilterChain(grade->Grade(), TFilterPixels{pixel, 4, 1, 1}, 1, 1);
  return (colour & 0xFF000000u) | uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0];
}

// A text's shadow blur factor: its line height on the texture level / 400 x kSizedShadowFactor.
double TextShadowRadius(float lineHeight, int32_t level) {
  if (!std::isfinite(lineHeight)) return 0.0;
  const int32_t size = static_cast<int32_t>(std::clamp(lineHeight, 0.0f, 1e6f));
  return (size >> std::clamp(level, 0, 24)) / 400.0 * kSizedShadowFactor;
}
}  // namespace

TKavText::TKavText(TKavObject* parent, TKavObjectProps* props) : TKavImage(parent, props) {}

void TKavText::Dispose() {
  partImages_.clear();
  partsOf_.reset();
  MeasureStore.reset();
  Parser.reset();
  Iptc.reset();
  Exif.reset();
  TKavImage::Dispose();
}

TKavButton* TKavText::CaptionOf() const {
  auto* button = dynamic_cast<TKavButton*>(Parent);
  if (!button || button->Children.empty() || button->Children.front() != this) return nullptr;
  return button;
}

void TKavText::Reset() {
  TKavImage::Reset();
  Parser = MakeRef<TMTParser>(this);
  TextSize = {0.0f, 0.0f};
  Lines.clear();
  Expanded.clear();
  Exif = std::make_unique<TExif>();
  Iptc = MakeRef<TIPTCData>();
  IsComment = false;
  Antialiased = false;
  FontName = kTextDefaultFontName;
  FontStyle = 0;
  TextAlign = 1;
  LineSpacing = 0;
  if (TKavButton* button = CaptionOf()) {
    TranspForClick = true;
    ShadowEnabled = false;
    const uint32_t rgb = button->CaptionColor & 0xFFFFFF;
    std::fill(Colors, Colors + 3, rgb);
  } else {
    std::fill(Colors, Colors + 3, kTextDefaultColor);
    ShadowEnabled = true;
  }
}

void TKavText::SetState(int32_t state) {
  if (state == State) return;
  State = state;
  PlacementChanged = true;
}

void TKavText::SetColor(int32_t index, uint32_t rgb) {
  rgb &= 0xFFFFFF;
  if (Colors[index] == rgb) return;
  const bool wereEqual = !TextColorAppliedWhenDrawn(Colors[0], Colors[1], Colors[2]);
  Colors[index] = rgb;
  const bool areEqual = !TextColorAppliedWhenDrawn(Colors[0], Colors[1], Colors[2]);
  // The rendered picture carries the colour only while all three are equal.
  if (wereEqual || areEqual) RenderPending = true;
  ContentChanged = true;
}

void TKavText::SetComment(bool comment) {
  if (comment) {
    TKavObject* root = this;
    while (root->Parent) root = root->Parent;
    ClearComments(root);
  }
  IsComment = comment;
}

void TKavText::SetRasterize(bool rasterize) {
  if (rasterize == Rasterize) return;
  Rasterize = rasterize;
  if (rasterize) DropPictureJob();
  Image.reset();
  OpenFailed = false;
  ContentChanged = true;
}

void TKavText::LoadProperties(TKavObjectProps* props, bool reused) {
  TIniObject* node = props ? props->Node : nullptr;
  auto find = [&](const char* key) -> TIniItem* { return node ? node->FindBytes(key) : nullptr; };
  auto color = [&](const char* key, uint32_t fallback) {
    TIniItem* item = find(key);
    return item ? StrToColor32(TIniItem::GetString(item), 0xFF000000u | fallback) & 0xFFFFFF : fallback;
  };
  TKavButton* button = CaptionOf();
  // A caption's colour comes from its button's skin unless the record names one.
  const uint32_t normal = color("TextColor", button ? button->CaptionColor & 0xFFFFFF : kTextDefaultColor);
  SetColor(0, normal);
  SetColor(1, color("TextColorHover", normal));
  SetColor(2, color("TextColorClick", normal));
  FontName = TIniItem::GetString(find("FontName"), kTextDefaultFontName);
  FontStyle = ConfigReadFontStyle(find("FontStyle"));
  static constexpr std::array<std::u16string_view, 3> kAlign{u"Left", u"Center", u"Right"};
  TextAlign = static_cast<uint8_t>(TIniItem::GetEnum(find("TextAlign"), kAlign, 2, 1, true));
  LineSpacing = TIniItem::GetInt(find("LineSpacing"), 0);
  SetRasterize(TIniItem::GetBool(find("Rasterize"), false));
  RasterizedGUID = TIniItem::GetString(find("RasterizedGUID"));
  SetComment(TIniItem::GetBool(find("IsComment"), false));
  TKavImage::LoadProperties(props, reused);
  Antialiased = false;
  // Texts cast shadows unless told otherwise; a caption only when its record asks for one.
  if (!find("ShadowEnable")) ShadowEnabled = !button;
  if (button) TranspForClick = true;  // its button catches the clicks
}

void TKavText::Assign(TKavObjectProps* props, bool reused) {
  TIniItem* item = props && props->Node ? props->Node->FindBytes("Text") : nullptr;
  const std::string value = TIniItem::GetRawValue(item);
  if (value != TextValue || Lines.empty()) {
    TextValue = value;
    Image.reset();
    TextSize = {0.0f, 0.0f};
    Lines = TextLinesFromValue(value);
    if (CaptionOf() && Lines.size() > 1) Lines.resize(1);
    RenderPending = true;
    ContentChanged = true;
  }
  LoadProperties(props, reused);
}

void TKavText::SetTime(bool recurse, double t) {
  LastTime = t;
  TKavImage::SetTime(recurse, t);
}

void TKavText::MagnificationChanged() {
  RenderPending = true;
  ContentChanged = true;
}

void TKavText::ApplyMacros() {
  Expanded.clear();
  std::u16string out;
  for (const std::u16string& line : Lines) {
    Parser->Parse(line, out);
    Expanded.push_back(out);
  }
}

std::u16string TKavText::MakeDescriptor(double scale) const {
  TTextParams params;
  params.FontName = FontName;
  params.Style = FontStyle;
  params.Alignment = TextAlign;
  params.LineSpacing = LineSpacing;
  params.Scale = scale;
  return TextParamsToString(params, Expanded);
}

std::u16string TKavText::MacroValue(const std::u16string& name) {
  TKavSlide* slide = GetSlide();
  TKavSlideHost* host = GetHost();
  if (name == u"<%SlideIndex%>") return slide ? IntToStr(slide->Index + 1) : u"";
  if (name == u"<%SlidesCount%>") return host ? IntToStr(host->SlideCount) : u"";
  std::u16string path;
  TSize size{0, 0};
  TKavObject* main = slide ? FindMainImage(slide, path, size) : nullptr;
  if (name == u"<%MainImg.PathNameExt%>") return main ? path : u"";
  if (name == u"<%MainImg.Width%>") return main ? IntToStr(size.cx) : u"";
  if (name == u"<%MainImg.Height%>") return main ? IntToStr(size.cy) : u"";
  if (!IsPictureMacro(name) || !dynamic_cast<TKavImage*>(main) || !host) return u"";
  TRef<TStream> stream = host->Accessor->OpenStream(path);
  if (!stream) return u"";
  return PictureMacroValue(name, stream.get(), *Exif, *Iptc);
}

void TKavText::ProduceRasterized() {
  if (Image || OpenFailed) return;
  TKavImage::ProduceImage();
  if (!Image) return;
  if (Width == 0 && Height == 0) SetSize(static_cast<float>(NaturalWidth), static_cast<float>(NaturalHeight));
  const double lines = static_cast<double>(Lines.size());
  const double divisor = (lines - 1) * LineSpacing / 200.0 + lines;
  RasterLineHeight = divisor > 0 ? static_cast<float>(NaturalHeight / divisor) : 0.0f;
}

void TKavText::ProduceImage() {
  if (Rasterize) {
    ProduceRasterized();
    return;
  }
  TKavSlideHost* host = GetHost();
  if (!host || !Parser) return;
  TKavSlide* slide = GetSlide();
  if (slide && !slide->InLayout && !slide->LaidOut) slide->RunResolutionPass(false);
  // Macros may read the main picture's file: they are expanded only for a rendering.
  if (!Image || RenderPending || Expanded.empty()) ApplyMacros();
  TKavButton* button = CaptionOf();
  const std::u16string measured = MakeDescriptor(1.0);
  if (!MeasureStore || MeasureStore->ImageParams().Name != measured)
    MeasureStore = MakeRef<TTextBitmapStore>(measured, host->Accessor, measured);
  const TFloatSize previous = TextSize;
  TextSize = MeasureStore->GetTextSize();
  SizeRatio = previous.height <= 0 || button ? 1.0 : TextSize.height / previous.height;
  // A caption goes by its button's magnification as any text by its parent's: measured from the
  // placed corners, it holds the button's own scale already.
  const std::optional<double> scale =
      TextRasterScale(MaxAbsScale(Props), Parent ? Parent->MagnificationY : 0.0, TextSize.width, TextSize.height);
  if (!scale) {
    // Nothing to show: an empty measurement or a scale that is not finite and positive.
    DropPictureJob();
    if (Image) ContentChanged = true;
    Image.reset();
    Descriptor.clear();
    RenderPending = false;
    return;
  }
  const std::u16string descriptor = MakeDescriptor(*scale);
  if (Image && !RenderPending && descriptor == Descriptor && !(PictureJob && PictureJob->Lost())) return;
  Descriptor = descriptor;
  RasterScale = *scale;
  RenderPending = false;
  if (Image && host->ImageTasks) {
    // Rendered with its shadow off the drawing path, at the texture level of now.
    TRef<TPictureJob> job = MakeRef<TPictureJob>();
    TRef<TFileAccessor> accessor = TRef<TFileAccessor>::Share(host->Accessor);
    const bool shadowed = ShadowEnabled;
    const float size = ShadowSize;
    const int32_t spread = ShadowSpread, level = TextureLevel;
    job->Make = [accessor, descriptor, shadowed, size, spread, level](TRef<TImage>& image, TRef<TShadow>& shadow) {
      image = accessor->OpenImage(descriptor);
      TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
      if (!bitmap) {
        image.reset();
        return;
      }
      // A picture drawn part by part casts none (see ShadowRadius).
      auto* store = dynamic_cast<TTextBitmapStore*>(image->Store());
      if (!shadowed || !store || dynamic_cast<TCompoundBitmap*>(bitmap)) return;
      TShadowParams params;
      const TFloatRect frame{0, 0, static_cast<float>(bitmap->Width), static_cast<float>(bitmap->Height)};
      if (DescribePictureShadow(frame, TextShadowRadius(store->GetLineHeight(), level), level, size, spread, params))
        shadow = CreateImageShadow(bitmap, descriptor, params, accessor.get(), 1.0f);
    };
    QueuePictureJob(job, descriptor);
    return;
  }
  DropPictureJob();  // a rendering now replaces one on its way
  TRef<TImage> image = host->Accessor->OpenImage(descriptor);
  if (!image || !image->GetBitmap()) {
    Image.reset();
    return;
  }
  Install(image);
}

void TKavText::Install(const TRef<TImage>& image) {
  auto* store = dynamic_cast<TTextBitmapStore*>(image->Store());
  TBitmap* bitmap = image->GetBitmap();
  Image = image;
  NaturalWidth = bitmap->Width;
  NaturalHeight = bitmap->Height;
  const TFloatRect bounds = store ? store->GetTextBounds()
                                  : TFloatRect{0, 0, static_cast<float>(NaturalWidth), static_cast<float>(NaturalHeight)};
  if (store) RasterLineHeight = store->GetLineHeight();
  FrameRect = {0.0f, 0.0f, static_cast<float>(NaturalWidth), static_cast<float>(NaturalHeight)};
  FrameBorder = 0.0f;
  FrameSize = {FrameRect.right, FrameRect.bottom};
  SetSize(FloatRectWidth(bounds), FloatRectHeight(bounds));
  ContentChanged = true;
  UploadedLevel = -1;
  ShadowRenew = true;  // another text may render to the same size
  if (Installs++ > 0 && SizeRatio != 1.0 && Props) {
    // The text keeps its size on screen: its Scale keys follow the change of its height.
    for (TKavKeyFrame* key : Props->KeyFrames) {
      if (!key->SetsGroup(kKavGroupScale)) continue;
      key->KeyValues[kKavScaleX] *= SizeRatio;
      key->KeyValues[kKavScaleY] *= SizeRatio;
    }
    Props->Evaluate(LastTime - GetSlideValue(0), false);
  }
  float pw = 0, ph = 0;
  CopySize(pw, ph);
  if (!CaptionOf() && Height != 0 && ph != 0) FitMode = pw / ph >= Width / Height ? 1 : 2;
}

void TKavText::InstallQueued(TRef<TImage>& image, TRef<TShadow>& shadow) {
  if (!image || !image->GetBitmap()) return;  // the old picture stays
  Install(image);
  if (shadow) {
    Shadow = std::move(shadow);
    ShadowRenew = false;
  }
}

void TKavText::PreparePictures(TDeviceDrawer* drawer) {
  TKavObject::PreparePictures(drawer);
  if (!drawer || !Image || !(Width > 0) || !(Height > 0) || UploadedLevel >= 0) return;
  if (!Rasterize && dynamic_cast<TCompoundBitmap*>(Image->GetBitmap())) return;
  TImageDrawRecord record;
  TextureRecord(record);
  record.Antialiased = false;
  try {
    drawer->PrepareImage(Image.get(), record);
  } catch (...) {
    // A raster the store cannot give: PrepareResources meets it as it always did.
    return;
  }
  UploadedLevel = record.MipLevel;
  ReadiedFor = drawer;
  // The shadow made with the raster is filled alike; PrepareResources then finds it made.
  if (ShadowEnabled && Shadow) Shadow->PrepareTexture(drawer);
}

void TKavText::Transform(bool recurse) {
  (void)recurse;  // texts have no children
  TakeQueuedPicture();
  if (Rasterize) {
    TKavImage::Transform(false);
    return;
  }
  TKavSlide* slide = GetSlide();
  const bool laidOut = !slide || !slide->InLayout;
  if (laidOut) ProduceImage();
  ChooseTextureLevel();
  if (laidOut) UpdateShadow();
  // Scale.Y is the text's height in percent of the parent's and Scale.X / Scale.Y its stretch:
  // the fit that gives parent height / text height, centred by the percent formula.
  float pw = 0, ph = 0;
  CopySize(pw, ph);
  if (Width > 0 && Height > 0 && pw > 0 && ph > 0) FitMode = pw / ph >= Width / Height ? 1 : 2;
  CenterMode = 1;
  TKavObject::Transform(false);
}

bool TKavText::HitTestSelf(TFloatPoint screen, float& x, float& y) {
  if (!TKavImage::HitTestSelf(screen, x, y)) return false;
  if (Rasterize || !Image || !Image->Store() || Width <= 0 || Height <= 0) return true;
  int32_t position = 0;
  TRectListWrapper* lines = nullptr;
  if (!Image->Store()->GetTags()->FindByClass(position, lines) || !lines) return true;
  // Quad units to the picture's pixels, from the quad's corner.
  const double px = (x - CenterOffset.x) * NaturalWidth / Width;
  const double py = (y - CenterOffset.y) * NaturalHeight / Height;
  return lines->List.ContainsPoint(static_cast<int32_t>(std::lround(px)), static_cast<int32_t>(std::lround(py)));
}

void TKavText::BuildDrawParams(TDeviceDrawer* drawer, TImageDrawRecord& record) {
  TKavImage::BuildDrawParams(drawer, record);
  record.Antialiased = false;
  // The store renders white: the colour (of the state, when the three differ) tints it.
  record.Colour = TextColorAppliedWhenDrawn(Colors[0], Colors[1], Colors[2])
                      ? 0xFF000000u | Colors[std::clamp(State, 0, 2)]
                      : TextRenderColor(Colors[0], Colors[1], Colors[2]);
  if (Rasterize || record.GradeMode == kGradeNone) return;
  // The ink is the colour alone (the raster is white where it is drawn), so the colour is graded
  // here, once, in place of every pixel: grading the white raster before the tint would grade no
  // colour at all.
  const uint32_t first = GradeOneColour(record.GradeTextures[0], record.Colour);
  const uint32_t second = GradeOneColour(record.GradeTextures[1], record.Colour);
  const double amount = std::clamp(static_cast<double>(record.GradeAmount), 0.0, 1.0);
  uint32_t graded = record.Colour & 0xFF000000u;
  for (int shift : {0, 8, 16}) {
    const double a = (first >> shift) & 0xFF, b = (second >> shift) & 0xFF;
    graded |= static_cast<uint32_t>(std::nearbyint(a + (b - a) * amount)) << shift;
  }
  record.Colour = graded;
  record.GradeMode = kGradeNone;
  record.GradeAmount = 0.0f;
  record.GradeTextures[0] = record.GradeTextures[1] = nullptr;
}

double TKavText::ShadowRadius() {
  if (!Rasterize && Image && dynamic_cast<TCompoundBitmap*>(Image->GetBitmap())) return -1.0;
  return TextShadowRadius(RasterLineHeight, TextureLevel);
}

std::u16string TKavText::ShadowSourceName() { return Rasterize ? ResourceName() : Descriptor; }

double TKavText::GetOpacity() {
  const double own = TKavImage::GetOpacity();
  TKavButton* button = CaptionOf();
  return button ? own * button->Opacity() * 0.01 : own;
}

bool TKavText::ButtonShown() const {
  TKavButton* button = CaptionOf();
  return !button || (button->Visible && !button->Hidden && !button->FacingHidden());
}

double TKavText::GetDrawOpacity() {
  auto* button = dynamic_cast<TKavButton*>(Parent);
  if (!button || button->Caption() != this) return CurrentOpacity;
  return CurrentOpacity * button->TxtOpacity / 100.0;
}

void TKavText::DrawContent(TDeviceDrawer* drawer) {
  if (CurrentOpacity == 0 || !Image || !ButtonShown()) return;
  // Compound pictures come from the text store only; a rasterized text's picture is a file.
  if (auto* compound = Rasterize ? nullptr : dynamic_cast<TCompoundBitmap*>(Image->GetBitmap())) {
    if (GetDrawOpacity() != 0) DrawCompound(drawer, compound);
    return;
  }
  // The shadow first, at the text's opacity; the picture at its drawing opacity, when any.
  TKavImage::DrawContent(drawer);
}

void TKavText::DrawCompound(TDeviceDrawer* drawer, TCompoundBitmap* compound) {
  TPoint3D origin;
  TFloatPoint anchor;
  TVector3 first, second;
  if (!PicturePlacement(origin, anchor, first, second)) return;
  TImageDrawRecord shared;
  BuildDrawParams(drawer, shared);
  if (partsOf_.get() != Image.get() || partImages_.size() != size_t(compound->PartCount())) {
    partsOf_ = Image;
    partImages_.assign(size_t(compound->PartCount()), nullptr);
  }
  for (int32_t i = 0; i < compound->PartCount(); ++i) {
    TCompoundPartPlacement placement;
    if (!compound->GetPartPlacement(i, placement)) continue;
    const TCompoundPart& part = compound->Part(i);
    if (!part.Source) continue;
    // Each part is its own quad: its level-0 pixels start at its (jittered) corner in the
    // compound's pixels, which the compound's placement puts on screen.
    TImageDrawRecord record = shared;
    record.Rect = {};
    record.MipLevel = 0;
    record.Opacity = static_cast<float>(GetDrawOpacity() * ((part.Colour >> 24) / 255.0));
    const TFloatPoint corner{placement.X - placement.HalfWidth, placement.Y - placement.HalfHeight};
    TRef<TImage>& picture = partImages_[size_t(i)];
    if (!picture || picture->Store() != part.Source) picture = MakeRef<TImage>(part.Source);
    drawer->DrawImage(picture.get(), origin, {anchor.x - corner.x, anchor.y - corner.y}, first, second, record);
  }
}

TKavObject* CreateKavText(int32_t code, TKavObject* parent, TKavObjectProps* props) {
  if ((code & 127) != kKavKindText) return nullptr;
  TRef<TKavText> text = MakeRef<TKavText>(parent, props);
  text->Reset();
  if (!parent) return text.detach();
  return text.get();
}
