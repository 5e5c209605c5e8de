#include "KavLib2/KavClasses/oxKavObjects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "KavLib2/KavClasses/oxKavBoxes.h"
#include "KavLib2/KavClasses/oxKavButtons.h"
#include "KavLib2/KavClasses/oxKavText.h"
#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/BorderGenerator.h"
#include "KavLib2/ImageAnimation.h"
#include "KavLib2/MaskGenerator.h"
#include "KavLib2/ShadowGenerator2.h"
#include "KavLib2/KavViewer/oxTextBitmapStore.h"
#include "RoViz/3DBasics/Dev3DColorCubes.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/oxColorProfile.h"
#include "RoViz/VectorGraphics/oxGlyphCache.h"
#include "RoViz/VectorGraphics/oxTextProducer2.h"
#include "RoViz/oxIniUtils.h"
#include "RoViz/oxUTF8.h"
#include "RoViz/Graphics/SysBitmapUtils.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/oxIni.h"

namespace {

constexpr const char kObjectsSource[] = "KavLib2/KavClasses/oxKavObjects";
constexpr double kPi = 3.14159265358979323846;

TSlideObjectCreator gCreator = nullptr;
TSlideObjectCreator gViewPortNext = nullptr;

bool StartsWith(const std::u16string& s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && std::u16string_view(s).substr(0, prefix.size()) == prefix;
}
bool EndsWith(const std::u16string& s, std::u16string_view suffix) {
  return s.size() >= suffix.size() && std::u16string_view(s).substr(s.size() - suffix.size()) == suffix;
}

// Decimal integers of a text, in order (anything else separates them).
std::vector<int64_t> Numbers(std::u16string_view text) {
  std::vector<int64_t> out;
  size_t i = 0;
  while (i < text.size()) {
    bool negative = false;
    if (text[i] == u'-' && i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'9') {
      negative = true;
      ++i;
    }
    if (text[i] >= u'0' && text[i] <= u'9') {
      int64_t v = 0;
      while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        if (v < (int64_t{1} << 40)) v = v * 10 + (text[i] - u'0');
        ++i;
      }
      out.push_back(negative ? -v : v);
    } else {
      ++i;
    }
  }
  return out;
}

TRef<TSysBitmap> NewBitmap32(int32_t width, int32_t height) {
  return CreateSysBitmap(width, height, PixelFormatA8R8G8B8());
}

TRef<TImage> Announce(TSysBitmap* bitmap, const std::u16string& name) {
  bitmap->_AddRef();
  return ImageFromBitmap(bitmap, true, name);
}

bool ValidSide(int64_t v) { return v >= 1 && v <= kMaxGeneratedImageSide; }

// The size a slide-effect buffer's name ends with (", <w>x<h>SlideEffectBuffer"); w and h stay
// as they are when it gives none.
void SizeInBufferName(const std::u16string& name, int32_t& w, int32_t& h) {
  const std::u16string_view rest(name.data(), name.size() - std::u16string_view(u"SlideEffectBuffer").size());
  const size_t comma = rest.rfind(u',');
  if (comma == std::u16string_view::npos) return;
  int64_t side[2] = {0, 0};
  int32_t k = 0;
  bool digits = false;
  for (size_t i = comma + 1; i < rest.size(); ++i) {
    const char16_t c = rest[i];
    if (c == u' ' && k == 0 && !digits) continue;
    if (c == u'x' && k == 0 && digits) {
      k = 1;
      digits = false;
      continue;
    }
    if (c < u'0' || c > u'9') return;
    side[k] = std::min<int64_t>(side[k] * 10 + (c - u'0'), int64_t{1} << 40);
    digits = true;
  }
  if (k != 1 || !digits) return;
  w = int32_t(std::min<int64_t>(side[0], INT32_MAX));
  h = int32_t(std::min<int64_t>(side[1], INT32_MAX));
}

// The "Mask: " picture: a 32-bit copy whose alpha is its largest colour channel.
TRef<TImage> MaskImage(TKavSlideHost* host, const std::u16string& rest) {
  TRef<TImage> picture = host->Accessor->OpenImage(rest);
  if (!picture) return nullptr;
  TBitmap* bitmap = picture->GetBitmap();
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return nullptr;
  // Any format the picture comes in (a JPEG's or a BMP's 24 bits, a PNG's) converts on the copy.
  TRef<TSysBitmap> copy = NewBitmap32(bitmap->Width, bitmap->Height);
  if (!copy->CopyFrom(bitmap)) return nullptr;
  AlphaFromMaxChannel(copy.get(), false);
  return Announce(copy.get(), u"Mask: " + rest);
}

// The "EffectResource" picture (see TEffectResourceCallback): the callback's picture for the
// first and last number of the rest, stretched to the effect-buffer size.
TRef<TImage> EffectResourceImage(TKavSlideHost* host, const std::u16string& rest) {
  const std::vector<int64_t> n = Numbers(rest);
  if (n.size() < 2 || !host->EffectResource) return nullptr;
  const int64_t slide = n.front(), buffer = n.back();
  if (slide < INT32_MIN || slide > INT32_MAX || buffer < INT32_MIN || buffer > INT32_MAX) return nullptr;
  const int32_t w = host->QueryEffectBuffer(0), h = host->QueryEffectBuffer(1);
  if (!ValidSide(w) || !ValidSide(h)) return nullptr;
  TRef<TSysBitmap> made =
      host->EffectResource(host->EffectResourceData, static_cast<int32_t>(slide), static_cast<int32_t>(buffer));
  if (!made || !ValidSide(made->Width) || !ValidSide(made->Height)) return nullptr;
  if (made->PixelFormat != PixelFormatA8R8G8B8()) {
    TRef<TSysBitmap> wide = NewBitmap32(made->Width, made->Height);
    if (!wide->CopyFrom(made.get())) return nullptr;
    made = wide;
  }
  TRef<TSysBitmap> result = NewBitmap32(w, h);
  if (!ResizeBilinear32(made.get(), result.get())) return nullptr;
  return Announce(result.get(), u"effect resource");
}

}  // namespace

// ---- host ------------------------------------------------------------------------------------


TKavSlideHost::TKavSlideHost(TFileAccessor* accessor, TEffectBufferCallback effectBuffer, void* effectBufferData,
                             TCameraCallback camera, void* cameraData, const std::u16string& skinPrefix,
                             bool ownsAccessor)
    : EffectBuffer(effectBuffer),
      EffectBufferData(effectBufferData),
      Accessor(accessor),
      OwnsAccessor(ownsAccessor),
      SkinPrefix(skinPrefix),
      Camera(camera),
      CameraData(cameraData) {
  if (!accessor || !effectBuffer || !camera) AssertionFailed("Assertion failure", kObjectsSource, __LINE__);
  Provider = new TCallbackHandle(accessor->Source, &TKavSlideHost::ProvideImage, this);
  // Pieces are cached per source and buttons folder: shows never see each other's skins.
  const std::string scope = std::to_string(accessor->Source->SourceId);
  Buttons = MakeRef<TButtonProducerHost>(
      [](void* data, const std::u16string& name) { return static_cast<TKavSlideHost*>(data)->OpenSkinImage(name); },
      this, &TKavSlideHost::ContinueTest, this, std::u16string(scope.begin(), scope.end()) + u"|" + skinPrefix);
  TextProducer = MakeRef<TTextProducer>();
  TextProducer->OnProgress = [this](TTextProducer*, bool& abort) { abort = abort || !ContinueTest(this); };
  // The show's identity keys the glyphs taken from its records: another show's must not serve it.
  if (TFontCache* fonts = FontCache())
    if (TRef<TStream> stream = accessor->OpenStream(u"ExeGUID")) {
      constexpr int32_t kMaxIdentityBytes = 4096;
      std::string bytes(kMaxIdentityBytes, '\0');
      bytes.resize(static_cast<size_t>(std::max(stream->ReadBuf(bytes.data(), kMaxIdentityBytes), 0)));
      fonts->SetShowGUID(Utf8ToWide(bytes));
    }
}

bool TKavSlideHost::ContinueTest(void* data) { return LoadCallback(reinterpret_cast<intptr_t>(data)); }

bool TKavSlideHost::StopNotAsked(TKavSlideHost*) { return LoadCallbackMode() != kLoadModeAbort; }

void TKavSlideHost::Dispose() {
  {
    std::lock_guard<std::mutex> lock(ExtractorLock);
    for (THostExtractor* entry : Extractors) entry->Owner = nullptr;
    Extractors.clear();
  }
  if (Provider) std::exchange(Provider, nullptr)->Free();
  if (ImageTasks) StopImageTasks(ImageTasks.get());
  ImageTasks.reset();
  Buttons.reset();
  TextProducer.reset();
  if (OwnsAccessor && Accessor) std::exchange(Accessor, nullptr)->Free();
  TRefObject::Dispose();
}

TRef<THostExtractor> TKavSlideHost::FindOrAddExtractor(const std::u16string& key, THostExtractorMaker make) {
  std::lock_guard<std::mutex> lock(ExtractorLock);
  for (THostExtractor* entry : Extractors)
    if (entry->Key == key && entry->TryAddRef()) return TRef<THostExtractor>(entry);
  TRef<THostExtractor> entry = make ? make(this, key) : nullptr;
  if (!entry) return nullptr;
  entry->Owner = this;
  entry->Key = key;
  Extractors.push_back(entry.get());
  return entry;
}

void THostExtractor::Dispose() {
  // The owner goes first only after it cleared Owner under its lock; the host outlives the
  // objects that free their entries while it lives.
  if (TKavSlideHost* owner = Owner) {
    std::lock_guard<std::mutex> lock(owner->ExtractorLock);
    auto& list = owner->Extractors;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    Owner = nullptr;
  }
  TRefObject::Dispose();
}

void TKavSlideHost::GetEye(float eye[3]) const {
  eye[0] = eye[1] = eye[2] = 0.0f;
  Camera(CameraData, eye);
}

void TKavSlideHost::KeepLastAnswers() {
  GetEye(LastEye);
  LastBuffer[0] = QueryEffectBuffer(0);
  LastBuffer[1] = QueryEffectBuffer(1);
  Camera = &LastCameraPosition;
  CameraData = this;
  EffectBuffer = &LastBufferSize;
  EffectBufferData = this;
}

int32_t TKavSlideHost::LastBufferSize(void* data, int32_t value) {
  return static_cast<TKavSlideHost*>(data)->LastBuffer[value == 0 ? 0 : 1];
}

void TKavSlideHost::LastCameraPosition(void* data, float camera[3]) {
  const float* eye = static_cast<TKavSlideHost*>(data)->LastEye;
  std::copy(eye, eye + 3, camera);
}

TRef<TImage> TKavSlideHost::OpenSkinImage(const std::u16string& name) { return Accessor->OpenImage(SkinPrefix + name); }

TRef<TImage> TKavSlideHost::ProvideImage(void* data, TFileSource*, const std::u16string& name) {
  auto* host = static_cast<TKavSlideHost*>(data);
  if (StartsWith(name, u"Button: ")) return ProvideButtonImage(host, name);
  if (StartsWith(name, u"Shadow: ")) {
    TShadowParams params;
    ParseShadowCacheKey(name, params);
    return MakeRef<TShadowGenerator>()->GenerateShadow(params, host->Accessor);
  }
  if (StartsWith(name, u"Text: ")) {
    TRef<TBitmapStore> store = MakeRef<TTextBitmapStore>(name, host->Accessor, name);
    return MakeRef<TImage>(store.get());
  }
  if (StartsWith(name, u"Mask: ")) return MaskImage(host, name.substr(6));
  if (StartsWith(name, u"PresetedMask:")) {
    TPresetMaskParams params;
    ParsePresetMaskName(name, params);
    return MakeRef<TMaskGenerator>()->GenerateMask(params);
  }
  if (EndsWith(name, u"SlideEffectBuffer")) {
    // The size the name gives (", <w>x<h>" before the suffix), else the host's.
    int32_t w = host->QueryEffectBuffer(0), h = host->QueryEffectBuffer(1);
    SizeInBufferName(name, w, h);
    if (!ValidSide(w) || !ValidSide(h)) return nullptr;
    TRef<TSysBitmap> bitmap = NewBitmap32(w, h);
    return Announce(bitmap.get(), u"zaglushka for slide-effect buffer");
  }
  if (EndsWith(name, u"EffectResource")) return EffectResourceImage(host, name.substr(0, name.size() - 14));
  if (StartsWith(name, u"TextWithSize:")) {
    return host->SizedText(name);
  }
  return nullptr;
}

TRef<TImage> TKavSlideHost::SizedText(const std::u16string& name) {
  TSize size{0, 0};
  std::u16string text;
  ParseTextWithSize(name, size, text);
  if (!ValidSide(size.cx) || !ValidSide(size.cy)) return nullptr;
  TRef<TSysBitmap> bitmap = NewBitmap32(size.cx, size.cy);
  bitmap->FillRect(TRect{0, 0, size.cx, size.cy}, 0);
  const TFontParams params = MakeFontParams(u"", 72, 0, MakeRGBTriple(0, 0, 0), MakeRGBTriple(255, 255, 255), false);
  TRef<TVectorText> vector;
  if (!text.empty()) vector = CreateSimpleVectorText(params, {text});
  if (vector) {
    const TFloatSize extent = GetVectorTextSize(vector.get(), 0, 1.0f);
    const double w = size.cx * 0.9, h = size.cy * 0.2;
    // The width rules unless the text would then be higher than a fifth of the picture.
    const double scale = w / h <= double(extent.width) / extent.height ? w / extent.width : h / extent.height;
    TRef<TImage> rendered;
    {
      std::lock_guard<std::mutex> lock(TextLock);
      TextProducer->SetVectorText(vector.get(), false);
      rendered = TextProducer->Render(0xFFFFFFFF, 0, static_cast<float>(scale));
      TextProducer->SetVectorText(nullptr, false);
    }
    TBitmap* source = rendered ? rendered->GetBitmap() : nullptr;
    if (source && source->Width > 0 && source->Height > 0) {
      // Centred; a rendering larger than the picture loses its edges evenly.
      const int32_t x = (size.cx - source->Width) / 2, y = (size.cy - source->Height) / 2;
      const TRect from{std::max(-x, 0), std::max(-y, 0), std::min(source->Width, size.cx - x),
                       std::min(source->Height, size.cy - y)};
      std::vector<uint32_t> row(static_cast<size_t>(source->Width));
      for (int32_t sy = from.top; sy < from.bottom; ++sy) {
        source->GetPixels32(row.data(), static_cast<int32_t>(row.size()) - 1, source->Width, sy, 0, 0);
        std::copy(row.begin() + from.left, row.begin() + from.right, bitmap->Row32(sy + y) + from.left + x);
      }
    }
  }
  return Announce(bitmap.get(), u"Sized Text Zaglushka");
}

// ---- objects ---------------------------------------------------------------------------------

TKavObject::TKavObject(TKavObject* parent, TKavObjectProps* props) : Parent(parent) {
  // A slide sets its own root when its construction is done (AsSlide answers nil until then).
  rootSlide_ = parent ? parent->rootSlide_ : nullptr;
  Props = props;
  if (props) {
    if (props->Object) AssertionFailed("Assertion failure", kObjectsSource, __LINE__);
    props->Object = this;
  }
  if (parent) {
    _AddRef();
    parent->Children.push_back(this);
  }
}

void TKavObject::ReleaseChildren() {
  std::vector<TKavObject*> children;
  children.swap(Children);
  for (TKavObject* child : children) {
    child->SetParent(nullptr);
    child->Free();
  }
}

void TKavObject::Dispose() {
  if (Props && Props->Object == this) Props->Object = nullptr;
  ReleaseChildren();
  if (Parent) {
    auto& list = Parent->Children;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    SetParent(nullptr);
  }
  CancelRecordTask();
  TKavParams::Dispose();
}

bool TKavObject::QueueRecordTask(const std::u16string& text1, const std::u16string& text2, uint8_t flag,
                                 TImageTaskCallback callback, void* data, TRefObject* object) {
  TKavSlideHost* host = GetHost();
  const std::u16string name = RecordName();
  if (!host || !host->ImageTasks || name.empty()) return false;
  if (recordTasks_ && recordTasks_ != host->ImageTasks) CancelRecordTask();
  recordTasks_ = host->ImageTasks;
  recordTaskName_ = name;
  AddImageTask(recordTasks_.get(), name, text1, text2, flag, callback, data, object);
  return true;
}

void TKavObject::CancelRecordTask() {
  if (!recordTasks_) return;
  CancelImageTask(recordTasks_.get(), recordTaskName_);
  recordTasks_.reset();
  recordTaskName_.clear();
}

std::u16string TKavObject::RecordName() const {
  return Props && Props->Node ? TIniItem::GetName(Props->Node) : u"";
}

void TKavObject::SetSize(float width, float height) {
  if (width == Width && height == Height) return;
  Width = width;
  Height = height;
  ContentChanged = true;
}

bool TKavObject::HasContent() {
  if (ContentChanged || PlacementChanged) return true;
  for (TKavObject* child : Children)
    if (child->HasContent()) return true;
  return false;
}

double TKavObject::GetFloat() {
  TKavSlide* slide = GetSlide();
  return slide ? slide->Width * Value(kKavBlur) : 0.0;
}

void TKavObject::Broadcast(TDeviceDrawer* drawer) {
  if (broadcastListeners_ == 0) return;
  for (TKavObject* child : Children)
    if (child->broadcastListeners_ > 0) child->Broadcast(drawer);
}

void TKavObject::ListenToBroadcast() {
  for (TKavObject* object = this; object; object = object->Parent) ++object->broadcastListeners_;
}

double TKavObject::GetOpacity() {
  TKavSlide* slide = rootSlide_;
  const double base = slide ? slide->GetOpacity() : 100.0;
  return base * Opacity() * 0.01;
}

double TKavObject::GetSlideValue(int32_t kind) {
  TKavSlide* slide = GetSlide();
  return slide ? slide->GetSlideValue(kind) : 0.0;
}

void TKavObject::CopySize(float& width, float& height) {
  width = Parent ? Parent->Width : Width;
  height = Parent ? Parent->Height : Height;
}

void TKavObject::CopyState(TPlacement& placement) {
  if (Parent) {
    placement = Parent->Placement;
  } else {
    placement = TPlacement{{}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1.0};
  }
}

void TKavObject::DefaultSize(float& width, float& height) { width = height = 0.0f; }

TKavSlideHost* TKavObject::GetHost() { return Parent ? Parent->GetHost() : nullptr; }

TKavSlide* TKavObject::GetSlide() { return rootSlide_; }

void TKavObject::SetParent(TKavObject* parent) {
  if (broadcastListeners_ > 0) {
    for (TKavObject* object = Parent; object; object = object->Parent) object->broadcastListeners_ -= broadcastListeners_;
    for (TKavObject* object = parent; object; object = object->Parent) object->broadcastListeners_ += broadcastListeners_;
  }
  Parent = parent;
  RefreshRootSlide();
}

void TKavObject::RefreshRootSlide() {
  rootSlide_ = Parent ? Parent->rootSlide_ : AsSlide();
  for (TKavObject* child : Children) child->RefreshRootSlide();
}

bool TKavObject::FireAction() {
  TKavSlideHost* host = GetHost();
  return host && host->ObjectCallback ? host->ObjectCallback(host->ObjectData, this) : false;
}

void TKavObject::Assign(TKavObjectProps* props, bool reused) {
  LoadProperties(props, reused);
  BuildChildren();
}

void TKavObject::LoadProperties(TKavObjectProps* props, bool) {
  Props = props;
  TIniObject* node = props ? props->Node : nullptr;
  auto find = [&](const char* key) -> TIniItem* { return node ? node->FindBytes(key) : nullptr; };
  KindName = props ? props->KindName : u"";
  static constexpr std::array<std::u16string_view, 3> kFit{u"None", u"PlaceInto", u"Cover"};
  static constexpr std::array<std::u16string_view, 2> kModes{u"Absolute", u"Percent"};
  FitMode = static_cast<uint8_t>(TIniItem::GetEnum(find("FitMode"), kFit, 2, 1, true));
  PosMode = static_cast<uint8_t>(TIniItem::GetEnum(find("PosMode"), kModes, 1, 1, true));
  CenterMode = static_cast<uint8_t>(TIniItem::GetEnum(find("CenterMode"), kModes, 1, 1, true));
  std::u16string kind = KindName;
  for (char16_t& c : kind)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  BackgroundStopper = kind == u"splitter" ? TIniItem::GetBool(find("DrawToFoneStopper"), false) : true;
  TranspForClick = TIniItem::GetBool(find("TranspForClick"), false);
  TreeNode = TIniItem::GetBool(find("TreeNode"), true);
  ShadowEnabled = TIniItem::GetBool(find("ShadowEnable"), false);
  ShadowSize = static_cast<float>(TIniItem::GetFloat(find("ShadowSize"), 16.0));
  ShadowColor = StrToColor32(TIniItem::GetString(find("ShadowColor")), 0x90000000);
  ShadowOpacity = static_cast<float>(TIniItem::GetFloat(find("ShadowOpacity"), 59.0));
  ShadowDistance = static_cast<float>(TIniItem::GetFloat(find("ShadowDistance"), 1.5));
  ShadowAngle = TIniItem::GetFloat(find("ShadowAngle"), 45.0);
  ShadowSpread = TIniItem::GetInt(find("ShadowSpreadIndex"), 0);
  Shadow3D = TIniItem::GetBool(find("3DShadow"), false);
  const int32_t hide = TIniItem::GetInt(find("HideMode"), 0);
  HidePositive = (hide & 1) != 0;
  HideNegative = hide > 1;
  ChildInvis = TIniItem::GetBool(find("ChildInvis"), false);
  Action = TIniItem::GetString(find("Action"));
}

void TKavObject::BuildChildren() {
  ReleaseChildren();
  if (!Props) return;
  for (TKavObjectProps* record : Props->Children) {
    if (!record) AssertionFailed("Assertion failure", kObjectsSource, __LINE__);
    if (record->Object) {
      TKavObject* object = record->Object;
      object->_AddRef();
      object->SetParent(this);
      Children.push_back(object);
      object->Assign(record, true);
    } else if (TKavObject* object = CreateSlideObject(record->Kind, this, record)) {
      object->Assign(record, false);
    }
  }
}

void TKavObject::SetTime(bool recurse, double t) {
  // The slide's own values (a slide is its own root); 0 without a slide.
  TKavSlide* slide = rootSlide_;
  const double slideStart = slide ? slide->GetSlideValue(0) : GetSlideValue(0);
  const double slideEnd = slide ? slide->GetSlideValue(3) : GetSlideValue(3);
  if (Props) Props->Evaluate(t - slideStart, false);
  if (recurse)
    for (TKavObject* child : Children) child->SetTime(true, t);
  const double start = slideStart + (Props ? Props->DeltaTime1 : 0.0);
  const double end = slideEnd - (Props ? Props->DeltaTime2 : 0.0);
  const bool visible = t - start > -0.00001 && t - end < 0.00001;
  if (visible != Visible) PlacementChanged = true;
  Visible = visible;
}

void TKavObject::Update(bool recurse, double t) {
  if (!recurse) {
    SetTime(false, t);
    Transform(false);
    return;
  }
  UpdateTree(t);
}

// One walk: each object is evaluated and placed while it is at hand, then its children. It
// leaves what setting the time on the whole tree and then placing it would: an object's
// evaluation reads no placement, and its placement reads only its own values and what its
// parent, done before it, holds.
void TKavObject::UpdateTree(double t) {
  SetTime(false, t);
  Transform(false);
  for (TKavObject* child : Children) child->UpdateTree(t);
}

void TKavObject::Corners(TPoint3D corners[4]) const {
  const float xs[4] = {0, Width, Width, 0}, ys[4] = {0, 0, Height, Height};
  for (int i = 0; i < 4; ++i) {
    const float x = CenterOffset.x + xs[i], y = CenterOffset.y + ys[i];
    corners[i] = {Placement.Origin.x + x * Placement.X.x + y * Placement.Y.x,
                  Placement.Origin.y + x * Placement.X.y + y * Placement.Y.y,
                  Placement.Origin.z + x * Placement.X.z + y * Placement.Y.z};
  }
}

void TKavObject::ResetMagnification() {
  MaxScaleX = MaxScaleY = 0.0;
  MinDepth = 1e6;
  for (TKavObject* child : Children) child->ResetMagnification();
}

void TKavObject::AccumulateMagnification() {
  TPoint3D c[4];
  Corners(c);
  auto length = [](const TPoint3D& a, const TPoint3D& b) { return std::hypot(double(a.x) - b.x, double(a.y) - b.y); };
  const double zoom = Value(kKavFrameS) * 0.01;
  const double x = zoom * std::max(length(c[2], c[3]), length(c[0], c[1]));
  const double y = zoom * std::max(length(c[1], c[2]), length(c[0], c[3]));
  if (std::isfinite(x)) MaxScaleX = std::max(MaxScaleX, x);
  if (std::isfinite(y)) MaxScaleY = std::max(MaxScaleY, y);
  for (const TPoint3D& p : c)
    if (std::isfinite(p.z)) MinDepth = std::min(MinDepth, double(p.z));
  for (TKavObject* child : Children) child->AccumulateMagnification();
}

void TKavObject::FinishMagnification(const float eye[3], bool forced) {
  // An object nearer than the screen plane is drawn larger: 1 / (1 - depth / eye z). Without an
  // eye depth there is no perspective.
  const double eyeZ = eye[2];
  double factor = 1.0;
  if (eyeZ < 0 && MinDepth > eyeZ) factor = 1.0 / (1.0 - MinDepth / eyeZ);
  if (!std::isfinite(factor) || factor < 0) factor = 1.0;
  const float x = static_cast<float>(std::min(MaxScaleX * factor, 1e9));
  const float y = static_cast<float>(std::min(MaxScaleY * factor, 1e9));
  if (forced || !MagnificationSet) {
    MagnificationX = x;
    MagnificationY = y;
  } else {
    const bool moved = std::fabs(x - MagnificationX) > 0.000001 || std::fabs(y - MagnificationY) > 0.000001;
    if (std::fabs(x - MagnificationX) > 0.000001) MagnificationX = x;
    if (std::fabs(y - MagnificationY) > 0.000001) MagnificationY = y;
    if (moved) MagnificationChanged();
  }
  MagnificationSet = true;
  for (TKavObject* child : Children) child->FinishMagnification(eye, forced);
}

void TKavObject::PrepareResources(TDeviceDrawer* drawer) {
  if (!drawer || !drawer->IsReady()) return;
  for (TKavObject* child : Children) child->PrepareResources(drawer);
}

void TKavObject::RefreshResources(TDeviceDrawer* drawer, double t) {
  if (!drawer || !drawer->IsReady()) return;
  for (TKavObject* child : Children) child->RefreshResources(drawer, t);
}

void TKavObject::ReleaseResources(TDeviceDrawer* drawer) {
  for (TKavObject* child : Children) child->ReleaseResources(drawer);
}

void TKavObject::PreparePictures(TDeviceDrawer* drawer) {
  for (TKavObject* child : Children) child->PreparePictures(drawer);
}

void TKavObject::TreeEye(float eye[3]) {
  eye[0] = eye[1] = eye[2] = 0.0f;
  if (TKavSlide* slide = rootSlide_) {
    slide->Eye(eye);
  } else if (TKavSlideHost* host = GetHost()) {
    host->GetEye(eye);
  }
}

bool TKavObject::SideToEyeHidden() {
  float eye[3];
  TreeEye(eye);
  const TVector3& a = Placement.X;
  const TVector3& b = Placement.Y;
  const double nx = a.y * b.z - a.z * b.y, ny = a.z * b.x - a.x * b.z, nz = a.x * b.y - a.y * b.x;
  const double side = nx * (eye[0] - Placement.Origin.x) + ny * (eye[1] - Placement.Origin.y) +
                      nz * (eye[2] - Placement.Origin.z);
  return side >= 0 ? HidePositive : HideNegative;
}

namespace {
// The values of an object without a record.
constexpr float kNoValues[kKavParamCount] = {};

// A 3x3 matrix held in nine named elements (kept in registers; an array written on one branch
// and read after it goes through memory, where wide loads of narrow stores stall).
struct TMatrix3 {
  double m00, m01, m02, m10, m11, m12, m20, m21, m22;
};

// W = L x P (element i, j = the sum over k of L[i][k] P[k][j], summed from +0 in k order).
TMatrix3 MultiplyWorld(const TMatrix3& L, const TMatrix3& P) {
  return {0.0 + L.m00 * P.m00 + L.m01 * P.m10 + L.m02 * P.m20, 0.0 + L.m00 * P.m01 + L.m01 * P.m11 + L.m02 * P.m21,
          0.0 + L.m00 * P.m02 + L.m01 * P.m12 + L.m02 * P.m22, 0.0 + L.m10 * P.m00 + L.m11 * P.m10 + L.m12 * P.m20,
          0.0 + L.m10 * P.m01 + L.m11 * P.m11 + L.m12 * P.m21, 0.0 + L.m10 * P.m02 + L.m11 * P.m12 + L.m12 * P.m22,
          0.0 + L.m20 * P.m00 + L.m21 * P.m10 + L.m22 * P.m20, 0.0 + L.m20 * P.m01 + L.m21 * P.m11 + L.m22 * P.m21,
          0.0 + L.m20 * P.m02 + L.m21 * P.m12 + L.m22 * P.m22};
}

// Pairs of doubles and floats (GCC and Clang vector extensions; SSE2 on x86-64). Each lane
// computes what the scalar expression computes, in the same order: the same bits.
using TDoublePair = double __attribute__((vector_size(16)));
using TFloatPair = float __attribute__((vector_size(8)));

TDoublePair WidenPair(const float* p) {
  TFloatPair pair;
  std::memcpy(&pair, p, sizeof pair);
  return __builtin_convertvector(pair, TDoublePair);
}

void NarrowPair(TDoublePair value, float* p) {
  const TFloatPair pair = __builtin_convertvector(value, TFloatPair);
  std::memcpy(p, &pair, sizeof pair);
}

// The same product when the object turns only in its plane (sin a = sin b = 0, cos a = cos b =
// 1): L is then ((x cos c, x sin c, 0), (-y sin c, y cos c, 0), (0, 0, y)) up to the signs of
// its zeros, and while the scales, the sine, the cosine and P are finite the terms with a zero
// factor are zeros, which change no sum: the sums start from +0, so none is -0, and even an
// overflowed one stays as it is. Every element is then the general product's, bit for bit.
// False when an input is not finite: only the general product gives the same NaNs and
// infinities. The inputs are checked, not the results, so the check need not wait for the
// products. The rows are formed two elements at a time.
bool MultiplyWorldPlanar(double scaleX, double scaleY, double sine, double cosine, const float (&P)[3][3],
                         float (&W)[3][3]) {
  const TDoublePair p0 = WidenPair(P[0]), p1 = WidenPair(P[1]), p2 = WidenPair(P[2]);
  const TDoublePair p02p12 = {P[0][2], P[1][2]};
  const double p22 = P[2][2];
  const TDoublePair check = ((p0 + p1) + (p2 + p02p12)) + TDoublePair{p22 + scaleX, scaleY + (sine + cosine)};
  const TDoublePair zeroIfFinite = check - check;  // a sum of finite values may overflow: general then
  if (!(zeroIfFinite[0] == 0 && zeroIfFinite[1] == 0)) return false;
  const double a = scaleX * cosine, b = scaleX * sine, c = scaleY * -sine, d = scaleY * cosine;
  const TDoublePair zero = {0.0, 0.0};
  NarrowPair((zero + a * p0) + b * p1, W[0]);
  NarrowPair((zero + c * p0) + d * p1, W[1]);
  NarrowPair(zero + scaleY * p2, W[2]);
  // The third column's first two: (a P02 + b P12, c P02 + d P12).
  const TDoublePair column = (zero + TDoublePair{a, c} * p02p12[0]) + TDoublePair{b, d} * p02p12[1];
  const TFloatPair narrowColumn = __builtin_convertvector(column, TFloatPair);
  W[0][2] = narrowColumn[0], W[1][2] = narrowColumn[1];
  W[2][2] = static_cast<float>(0.0 + scaleY * p22);
  return true;
}
}  // namespace

void TKavObject::Transform(bool recurse) {
  float pw = 0, ph = 0;
  CopySize(pw, ph);
  // The fit scale is kept while the mode and both sizes stay (NaN sizes never match: computed
  // each time).
  const float fitInputs[4] = {pw, ph, Width, Height};
  if (FitMode != fitMode_ || !std::equal(fitInputs, fitInputs + 4, fitInputs_)) {
    auto fit = [](double aw, double ah, double bw, double bh) {
      return bw == 0 || bh == 0 ? 0.0 : std::min(aw / bw, ah / bh);
    };
    double scale = 1.0;
    if (FitMode == 1) {
      scale = fit(pw, ph, Width, Height);
    } else if (FitMode == 2) {
      const double f = fit(Width, Height, pw, ph);
      scale = f == 0 ? 0.0 : 1.0 / f;
    }
    fitScale_ = std::isfinite(scale) ? scale : 0.0;
    fitMode_ = FitMode;
    std::copy(fitInputs, fitInputs + 4, fitInputs_);
  }
  // What the arithmetic needs is fetched first, the virtual calls every object makes included,
  // so that no double has to be kept across them; the animated values are read into locals once
  // (the stores below could alias the record's floats, which would have to be read again).
  TPlacement parent;
  CopyState(parent);
  const double opacity = GetOpacity();
  const float* value = Props ? Props->Values : kNoValues;
  const float valueScaleX = value[kKavScaleX], valueScaleY = value[kKavScaleY];
  const float angles[3] = {value[kKavAngleX], value[kKavAngleY], value[kKavAngle]};
  const double posX = value[kKavPosX], posY = value[kKavPosY], posZ = value[kKavPosZ];
  const float centerX = value[kKavCenterX], centerY = value[kKavCenterY];
  // Sines and cosines of the angles, kept while an angle stays; read back from locals, not
  // from the fields just written (a wide load of two narrow stores stalls).
  double sine[3], cosine[3];
  for (int i = 0; i < 3; ++i) {
    const float angle = angles[i];
    if (angle == Angles[i]) {
      sine[i] = Sines[i], cosine[i] = Cosines[i];
      continue;
    }
    Angles[i] = angle;
    const double radians = angle * (kPi / 180);
    Sines[i] = sine[i] = std::sin(radians);
    Cosines[i] = cosine[i] = std::cos(radians);
  }
  const double fitScale = fitScale_;
  double scaleX = valueScaleX * fitScale * 0.01;
  double scaleY = valueScaleY * fitScale * 0.01;
  // A root slide is shown at its own scale (a dialog grows and shrinks around its origin as it
  // opens and closes); the resolution pass measures the tree at its full size.
  if (!Parent)
    if (TKavSlide* slide = AsSlide(); slide && !slide->InLayout) {
      const double shown = slide->GetScale() * 0.01;
      scaleX *= shown;
      scaleY *= shown;
    }
  EffScaleX = scaleX;
  EffScaleY = scaleY;
  const double sa = sine[0], ca = cosine[0], sb = sine[1], cb = cosine[1], sc = sine[2], cc = cosine[2];
  const float(&pw3)[3][3] = Parent ? Parent->World : World;
  // World is written in place (the planar product needs a parent, the general one reads P
  // first); the axes below read it back element by element.
  const bool planar = Parent && sa == 0 && sb == 0 && ca == 1 && cb == 1;
  if (!(planar && MultiplyWorldPlanar(scaleX, scaleY, sc, cc, pw3, World))) {
    const TMatrix3 P{pw3[0][0], pw3[0][1], pw3[0][2], pw3[1][0], pw3[1][1], pw3[1][2], pw3[2][0], pw3[2][1], pw3[2][2]};
    const TMatrix3 L{scaleX * cb * cc,
                     scaleX * cb * sc,
                     scaleX * sb,
                     scaleY * (sa * sb * cc - ca * sc),
                     scaleY * (sa * sb * sc + ca * cc),
                     scaleY * -sa * cb,
                     scaleY * -(ca * sb * cc + sa * sc),
                     scaleY * (-ca * sb * sc + sa * cc),
                     scaleY * ca * cb};
    const TMatrix3 w = Parent ? MultiplyWorld(L, P) : L;
    auto narrow = [](double v) { return static_cast<float>(v); };
    World[0][0] = narrow(w.m00), World[0][1] = narrow(w.m01), World[0][2] = narrow(w.m02);
    World[1][0] = narrow(w.m10), World[1][1] = narrow(w.m11), World[1][2] = narrow(w.m12);
    World[2][0] = narrow(w.m20), World[2][1] = narrow(w.m21), World[2][2] = narrow(w.m22);
  }
  TKavSlide* slide = rootSlide_;
  const float depth = slide ? slide->PerspectiveFactor : 1.0f;
  TPlacement next;
  next.X = {World[0][0], World[0][1], World[0][2] * depth};
  next.Y = {World[1][0], World[1][1], World[1][2] * depth};
  next.Z = {World[2][0], World[2][1], World[2][2] * depth};
  double x = posX, y = posY;
  if (PosMode == 1) {
    x *= pw * 0.005;
    y *= ph * 0.005;
  }
  const double z = posZ * ph / 200.0;
  // The parent's origin moved along its axes, x and y together.
  NarrowPair(((WidenPair(&parent.Origin.x) + x * WidenPair(&parent.X.x)) + y * WidenPair(&parent.Y.x)) +
                 z * WidenPair(&parent.Z.x),
             &next.Origin.x);
  next.Origin.z = static_cast<float>(parent.Origin.z + x * parent.X.z + y * parent.Y.z + z * parent.Z.z);
  const TVector3& ax = next.X;
  const TVector3& ay = next.Y;
  const TVector3& az = next.Z;
  next.Determinant = double(ax.x) * (double(ay.y) * az.z - double(ay.z) * az.y) -
                     double(ax.y) * (double(ay.x) * az.z - double(ay.z) * az.x) +
                     double(ax.z) * (double(ay.x) * az.y - double(ay.y) * az.x);
  Invertible = next.Invertible();
  // Compared before the fields are written: read back at once, the narrow stores just made would
  // be loaded wide.
  const bool moved = !(next == Placement);
  PreviousPlacement = Placement;
  Placement = next;
  const TFloatPoint previousOffset = CenterOffset;
  if (CenterMode == 1) {
    CenterOffset = {static_cast<float>(-Width * (0.5 + centerX * 0.005)),
                    static_cast<float>(-Height * (0.5 + centerY * 0.005))};
  } else {
    CenterOffset = {-centerX, -centerY};
  }
  Hidden = (ChildInvis && FacingHidden()) || (Parent && Parent->Hidden);
  CurrentOpacity = opacity;
  CurrentBlur = GetFloat();
  if (!PlacementChanged)
    PlacementChanged = static_cast<float>(CurrentOpacity) != DrawnOpacity || moved ||
                       !(CenterOffset == previousOffset) || CurrentBlur != DrawnBlur ||
                       !FloatRectsEqual(FrameRect, DrawnFrameRect) || GradeAnimationPending();
  if (recurse)
    for (TKavObject* child : Children) child->Transform(true);
}

void TKavObject::Draw(TDeviceDrawer* drawer) {
  if (Visible && !Hidden && !FacingHidden()) DrawContent(drawer);
  MarkDrawn(false);
  for (size_t i = 0; i < Children.size(); ++i) drawer->DrawItem(Children[i]);
}

bool TKavObject::GradeAnimationPending() const {
  if (!Props) return false;
  const TKavGroupState& segment = Props->Groups[kKavGroupColor];
  const int32_t count = static_cast<int32_t>(Props->KeyFrames.size());
  if (segment.Left < 0 || segment.Left >= count || segment.Right < 0 || segment.Right >= count ||
      segment.Left == segment.Right)
    return false;
  if (!Props->KeyFrames[static_cast<size_t>(segment.Left)]->Filters &&
      !Props->KeyFrames[static_cast<size_t>(segment.Right)]->Filters)
    return false;
  return segment.Fraction != DrawnColorFraction;
}

void TKavObject::MarkDrawn(bool recurse) {
  DrawnOpacity = static_cast<float>(CurrentOpacity);
  DrawnBlur = CurrentBlur;
  DrawnFrameRect = FrameRect;
  DrawnColorFraction = Props ? Props->Groups[kKavGroupColor].Fraction : -1.0;
  ContentChanged = PlacementChanged = false;
  if (recurse)
    for (TKavObject* child : Children) child->MarkDrawn(true);
}

bool TKavObject::CoversOpaque(const TFloatRect&) { return false; }

bool TKavObject::HitTestSelf(TFloatPoint screen, float& x, float& y) {
  if (!Invertible || Width <= 0 || Height <= 0) return false;
  float eye[3];
  TreeEye(eye);
  // The ray from the eye through the screen point (on the plane z = 0); without a depth the
  // ray runs straight along z.
  double ox = eye[0], oy = eye[1], oz = eye[2], dx = screen.x - eye[0], dy = screen.y - eye[1], dz = -eye[2];
  if (eye[2] == 0.0f) {
    ox = screen.x;
    oy = screen.y;
    oz = -1.0;
    dx = dy = 0.0;
    dz = 1.0;
  }
  // Solve origin + u X + v Y = o + s d.
  const TVector3& X = Placement.X;
  const TVector3& Y = Placement.Y;
  const double m[3][3] = {{X.x, Y.x, -dx}, {X.y, Y.y, -dy}, {X.z, Y.z, -dz}};
  const double r[3] = {ox - Placement.Origin.x, oy - Placement.Origin.y, oz - Placement.Origin.z};
  auto det3 = [](const double k[3][3]) {
    return k[0][0] * (k[1][1] * k[2][2] - k[1][2] * k[2][1]) - k[0][1] * (k[1][0] * k[2][2] - k[1][2] * k[2][0]) +
           k[0][2] * (k[1][0] * k[2][1] - k[1][1] * k[2][0]);
  };
  const double d = det3(m);
  if (std::fabs(d) < 1e-12) return false;
  double mu[3][3], mv[3][3];
  for (int i = 0; i < 3; ++i) {
    mu[i][0] = r[i], mu[i][1] = m[i][1], mu[i][2] = m[i][2];
    mv[i][0] = m[i][0], mv[i][1] = r[i], mv[i][2] = m[i][2];
  }
  const double u = det3(mu) / d, v = det3(mv) / d;
  if (!std::isfinite(u) || !std::isfinite(v)) return false;
  x = static_cast<float>(u);
  y = static_cast<float>(v);
  const double eps = 1e-4;
  return u >= CenterOffset.x - eps && u <= CenterOffset.x + Width + eps && v >= CenterOffset.y - eps &&
         v <= CenterOffset.y + Height + eps;
}

TKavObject* TKavObject::HitTest(TFloatPoint& point, THitFilter filter, void* data, float x, float y) {
  for (size_t i = Children.size(); i-- > 0;)
    if (TKavObject* hit = Children[i]->HitTest(point, filter, data, x, y)) return hit;
  float hx = 0, hy = 0;
  if (!HitTestSelf({x, y}, hx, hy)) return nullptr;
  if (filter && !filter(data, this)) return nullptr;
  point = {hx, hy};
  return this;
}

// ---- image -----------------------------------------------------------------------------------

// ---- picture jobs ----------------------------------------------------------------------------

void TPictureJob::Run(void* data, TImageTask* task) {
  auto* job = static_cast<TPictureJob*>(data);  // the task owns a reference
  {
    std::lock_guard<std::mutex> guard(job->Lock);
    if (!job->Attached) return;
  }
  TRef<TImage> image;
  TRef<TShadow> shadow;
  job->Make(image, shadow);
  std::lock_guard<std::mutex> guard(job->Lock);  // left before what was made is freed
  if (!job->Attached || task->State == kImageTaskCancelled) return;
  job->Image = std::move(image);
  job->Shadow = std::move(shadow);
  job->Ready = true;
}

void TPictureJob::Detach() {
  TRef<TImage> image;
  TRef<TShadow> shadow;
  std::lock_guard<std::mutex> guard(Lock);
  Attached = false;
  image = std::move(Image);
  shadow = std::move(Shadow);
}

void TPictureJob::Dispose() {
  Image.reset();
  Shadow.reset();
  Make = nullptr;
  TRefObject::Dispose();
}

bool DescribePictureShadow(const TFloatRect& frame, double radius, int32_t level, float size, int32_t spread,
                           TShadowParams& params) {
  if (!(radius >= 0) || !std::isfinite(radius)) return false;
  level = std::clamp(level, 0, 24);
  const float scale = std::ldexp(1.0f, -level);
  const TFloatRect crop{frame.left * scale, frame.top * scale, frame.right * scale, frame.bottom * scale};
  if (!(crop.right > crop.left) || !(crop.bottom > crop.top)) return false;
  size = std::isfinite(size) ? std::clamp(size, 0.0f, 1000.0f) : 0.0f;
  params = TShadowParams{};
  params.Crop = crop;
  // The blur in pixels of the level; the picture is padded by as much so the blur fits.
  params.Blur = static_cast<float>(size * radius);
  params.SpreadX = params.SpreadY = std::ceil(params.Blur);
  params.FillAlpha = 0;
  params.ContourPreset = spread;
  params.FirstAlpha = params.SecondAlpha = 255;
  params.GradientKind = kBoxGradientOneColour;
  params.MipLevel = level;
  return true;
}

// ---- image -----------------------------------------------------------------------------------

void TKavImage::DropPictureJob() {
  if (!PictureJob) return;
  PictureJob->Detach();
  PictureJob.reset();
  CancelRecordTask();
}

void TKavImage::QueuePictureJob(const TRef<TPictureJob>& job, const std::u16string& description) {
  if (PictureJob) PictureJob->Detach();  // its waiting task is replaced by the new one
  PictureJob = job;
  if (!QueueRecordTask(description, RecordName(), 0, &TPictureJob::Run, job.get(), job.get())) {
    // No list after all: made at once.
    TRef<TImage> image;
    TRef<TShadow> shadow;
    job->Make(image, shadow);
    PictureJob.reset();
    InstallQueued(image, shadow);
  }
}

bool TKavImage::TakeQueuedPicture() {
  if (!PictureJob || !PictureJob->Ready) return false;
  TRef<TImage> image;
  TRef<TShadow> shadow;
  {
    std::lock_guard<std::mutex> guard(PictureJob->Lock);
    image = std::move(PictureJob->Image);
    shadow = std::move(PictureJob->Shadow);
  }
  PictureJob.reset();
  InstallQueued(image, shadow);
  ContentChanged = true;
  return true;
}

void TKavImage::InstallQueued(TRef<TImage>&, TRef<TShadow>& shadow) {
  Shadow = std::move(shadow);
  ShadowRenew = false;
}

void TKavImage::Dispose() {
  DropPictureJob();
  Shadow.reset();
  Image.reset();
  TakeColorProfile();
  Grades.clear();
  TKavObject::Dispose();
}

void TKavImage::Reset() {
  Antialiased = true;
  Filtering = kFilterDefault;
  Border = WorkBorder = {};
  Animation = {};
  MipLodBias = -0.5f;
  ImageIndex = static_cast<int32_t>(0x80000001);
  UploadedLevel = -1;
}

int32_t TKavImage::FrameIndex() const {
  return ImageAnimationFrame(Animation, Props ? Props->LastTime : 0.0);
}

bool TKavImage::HasContent() {
  return (Animation.Enabled ? FrameIndex() : 0) != DrawnFrame || (PictureJob && PictureJob->Ready) ||
         TKavObject::HasContent();
}

void TKavImage::MarkDrawn(bool recurse) {
  DrawnFrame = Animation.Enabled ? FrameIndex() : 0;
  TKavObject::MarkDrawn(recurse);
}

bool TKavImage::CoversOpaque(const TFloatRect& area) {
  if (!Visible || Hidden || FacingHidden() || !Image || RestoreAlpha || Animation.Enabled) return false;
  if (!(GetDrawOpacity() >= 100.0) || GetFloat() != 0.0) return false;
  // A format with no byte for alpha (a 4-byte one might carry its spare byte into the texture).
  const TCommonPixelFormat* format = Image->Params.PixelFormat;
  if (!format || format->HasAlpha || format->BytesPerPixel == 4) return false;
  if (ImageErrorOf(Image.get()) != TImageError::None) return false;
  if (ColorLookup || (Props && (!GradeFiltersKnown || GradeFilters))) return false;
  TPoint3D origin;
  TFloatPoint anchor;
  TVector3 first, second;
  if (!PicturePlacement(origin, anchor, first, second)) return false;
  if (origin.z != 0 || first.y != 0 || first.z != 0 || second.x != 0 || second.z != 0) return false;
  if (!(first.x > 0) || !(second.y > 0)) return false;
  // The drawn part of the picture: the frame rectangle within the picture, placed as
  // DrawContent places it.
  const float u0 = std::max(FrameRect.left, 0.0f), u1 = std::min(FrameRect.right, float(Image->Params.Width));
  const float v0 = std::max(FrameRect.top, 0.0f), v1 = std::min(FrameRect.bottom, float(Image->Params.Height));
  const float left = origin.x + (u0 - anchor.x) * first.x, right = origin.x + (u1 - anchor.x) * first.x;
  const float top = origin.y + (v0 - anchor.y) * second.y, bottom = origin.y + (v1 - anchor.y) * second.y;
  return left <= area.left && top <= area.top && right >= area.right && bottom >= area.bottom;
}

void TKavImage::DefaultSize(float& width, float& height) {
  width = Image ? static_cast<float>(NaturalWidth) : 0.0f;
  height = Image ? static_cast<float>(NaturalHeight) : 0.0f;
}

void TKavImage::LoadProperties(TKavObjectProps* props, bool reused) {
  GradeFiltersKnown = false;
  TIniObject* node = props ? props->Node : nullptr;
  auto find = [&](const char* key) -> TIniItem* { return node ? node->FindBytes(key) : nullptr; };
  static constexpr std::array<std::u16string_view, 3> kFiltering{u"Nearest", u"Bilinear", u"Default"};
  Antialiased = TIniItem::GetBool(find("Antialiased"), true);
  Filtering = static_cast<uint8_t>(TIniItem::GetEnum(find("Filtering"), kFiltering, 2, 2, true));
  const float bias = static_cast<float>(TIniItem::GetFloat(find("MipLodBias"), 0.0));
  if (bias != MipLodBias) ContentChanged = true;
  MipLodBias = bias;
  const std::u16string name = TIniItem::GetString(find("ImageName"));
  const bool restore = TIniItem::GetBool(find("RestoreAlpha"), false);
  const bool animated = TIniItem::GetBool(find("AnimEnable"), false);
  if (name != ImageName || restore != RestoreAlpha || animated != Animation.Enabled) {
    Image.reset();
    OpenFailed = false;
    ContentChanged = true;
  }
  ImageName = name;
  RestoreAlpha = restore;
  ReplaceWithEffectBuffer = TIniItem::GetInt(find("ReplaceWithEffectBuffer"), 0);
  TBorderParams border;
  border.BorderEnabled = TIniItem::GetBool(find("EnableBorder"), false);
  border.CropEnabled = TIniItem::GetBool(find("EnableCrop"), false);
  border.AspectEnabled = TIniItem::GetBool(find("EnableAspect"), false);
  border.BorderWidth = static_cast<float>(TIniItem::GetFloat(find("BorderWidth"), 3.4));
  if (!std::isfinite(border.BorderWidth) || border.BorderWidth < 0 || border.BorderWidth > 1e6f) border.BorderWidth = 0.0f;
  border.Color = StrToColor32(TIniItem::GetString(find("BorderColor")), 0xFFFFFFFF);
  ReadCropMargins(TIniItem::GetString(find("CropRect")), border.Crop);
  border.Aspect = static_cast<float>(TIniItem::GetFloat(find("Aspect"), 0.0));
  if (!std::isfinite(border.Aspect)) border.Aspect = 0.0f;
  const TImageAnimationParams previousAnimation = Animation;
  Animation.Enabled = animated;
  Animation.Columns = std::max(TIniItem::GetInt(find("AnimColumns"), 1), 1);
  Animation.Rows = std::max(TIniItem::GetInt(find("AnimRows"), 1), 1);
  Animation.RepCount = TIniItem::GetInt(find("AnimRepCount"), 0);
  Animation.Offset = TIniItem::GetFloat(find("AnimOffset"), 0.0);
  if (!std::isfinite(Animation.Offset)) Animation.Offset = 0.0;
  Animation.Count = TIniItem::GetInt(find("AnimCount"), 0);
  Animation.Intervals.clear();
  for (int64_t v : Numbers(TIniItem::GetString(find("AnimInterval"))))
    Animation.Intervals.push_back(static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)));
  ImageIndex = TIniItem::GetInt(find("ImageIndex"), static_cast<int32_t>(0x80000001));
  const bool frameChanged = !SameBorderParams(border, Border) || !SameImageAnimationParams(previousAnimation, Animation);
  Border = border;
  WorkBorder = border;
  if (frameChanged && Image) RecomputeFrame();
  TKavObject::LoadProperties(props, reused);
}

std::u16string TKavImage::ResourceName() {
  if (ReplaceWithEffectBuffer > 0) {
    TKavSlide* slide = GetSlide();
    const std::u16string base = slide ? slide->EffectBufferName() : u"0, 0";
    const std::u16string n = std::u16string(u", ") + [&] {
      std::string s = std::to_string(ReplaceWithEffectBuffer);
      return std::u16string(s.begin(), s.end());
    }();
    if (!slide || !slide->SharedEffectBuffers) return base + n + u"EffectResource";
    // The size is part of the name: a picture opened for buffers of another size (a slide of
    // the window's size before) never stands for these.
    const TSize size = slide->SharedBufferSize;
    if (size.cx < 1 || size.cy < 1) return base + n + u"SlideEffectBuffer";
    const std::string sized = ", " + std::to_string(size.cx) + "x" + std::to_string(size.cy);
    return base + n + std::u16string(sized.begin(), sized.end()) + u"SlideEffectBuffer";
  }
  std::u16string name = ImageName;
  if (Animation.Enabled && name.size() >= 4) {
    std::u16string ext = name.substr(name.size() - 4);
    for (char16_t& ch : ext)
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch + 32);
    if (ext == u".gif") name += u"|framesatlas";
  }
  return RestoreAlpha ? u"Mask: " + name : name;
}

void TKavImage::ProduceImage() {
  if (Image || OpenFailed) return;
  TKavSlideHost* host = GetHost();
  if (!host) return;
  TRef<TImage> image = host->Accessor->OpenImage(ResourceName());
  // The size the store read from the file's header where it has one: decoding the whole
  // picture here would only be thrown away when a smaller level is drawn.
  const TImageParams params = image ? image->Store()->ImageParams() : TImageParams{};
  TSize size{params.Width, params.Height};
  if (image && (size.cx < 1 || size.cy < 1)) {
    if (TBitmap* bitmap = image->GetBitmap()) size = TSize{bitmap->Width, bitmap->Height};
  }
  if (!image || size.cx < 1 || size.cy < 1) {
    OpenFailed = true;
    return;
  }
  Image = image;
  TakeColorProfile();
  NaturalWidth = size.cx;
  NaturalHeight = size.cy;
  if (Props) Props->ApplyAspect(NaturalWidth, NaturalHeight);
  RecomputeFrame();
  ShadowRenew = true;
}

void TKavImage::TakeColorProfile() {
  // The grade textures were filled from the lookup going now (and fill from it again after a
  // device reset): they go with it, and grading makes them anew from the new one.
  if (ColorLookup || OwnColorLookup) Grades.clear();
  if (ColorLookup == OwnColorLookup.get()) ColorLookup = nullptr;
  OwnColorLookup.reset();
  TColorProfile* profile = nullptr;
  int32_t position = 0;
  if (!Image || !Image->Store() || !Image->Store()->GetTags()->FindByClass(position, profile) || !profile) return;
  // The identity cube (A8R8G8B8, as the grade textures read it), mapped by the profile.
  TSysBitmap* identity = GetIdentityLUTBitmap();
  TRef<TSysBitmap> lookup = CreateSysBitmap(identity->Width, identity->Height, PixelFormatA8R8G8B8());
  lookup->CopyFrom(identity);
  profile->Apply(lookup.get());
  OwnColorLookup = lookup;
  ColorLookup = OwnColorLookup.get();
  Grades.clear();
  GradeFiltersKnown = false;
}

double TKavImage::ShadowRadius() {
  return std::sqrt(std::ldexp(1.0, -2 * TextureLevel) * double(Width) * double(Height)) / 400.0;
}

double TKavImage::ShadowExtent() { return std::sqrt(std::max(double(Width) * Height, 0.0)); }

bool TKavImage::ShadowDescription(TShadowParams& params) {
  // A picture sheet shows one cell at a time: a shadow of the whole sheet would be wrong.
  if (Animation.Enabled) return false;
  return DescribePictureShadow(FrameRect, ShadowRadius(), TextureLevel, ShadowSize, ShadowSpread, params);
}

void TKavImage::UpdateShadow() {
  if (!ShadowEnabled || !Image || !(Width > 0) || !(Height > 0)) return;
  // The error picture of a missing or broken file stands in for the picture; it casts nothing.
  if (ImageErrorOf(Image.get()) != TImageError::None) {
    Shadow.reset();
    return;
  }
  TShadowParams params;
  if (!ShadowDescription(params)) return;
  if (Shadow && !ShadowRenew && Shadow->SameParams(params)) return;
  TKavSlideHost* host = GetHost();
  if (!host) return;
  // The blur is already the level's. Texts make their shadows with their renderings, buttons
  // with their pieces.
  if (host->ImageTasks && !dynamic_cast<TKavText*>(this) && !dynamic_cast<TKavButton*>(this)) {
    if (PictureJob && !PictureJob->Lost() && !ShadowRenew && SameShadowParams(PictureJob->Params, params))
      return;  // on its way
    TRef<TPictureJob> job = MakeRef<TPictureJob>();
    job->Params = params;
    // The picture is decoded here (its format names the shadow); the job keeps it alive.
    TRef<TImage> picture = Image;
    TBitmap* bitmap = picture->GetBitmap();
    const std::u16string name = ShadowSourceName();
    TRef<TFileAccessor> accessor = TRef<TFileAccessor>::Share(host->Accessor);
    job->Make = [picture, bitmap, name, params, accessor](TRef<TImage>&, TRef<TShadow>& shadow) {
      shadow = CreateImageShadow(bitmap, name, params, accessor.get(), 1.0f);
    };
    ShadowRenew = false;
    QueuePictureJob(job, ShadowCacheKey(params));
    return;
  }
  Shadow = CreateImageShadow(Image->GetBitmap(), ShadowSourceName(), params, host->Accessor, 1.0f);
  ShadowRenew = false;
}

void TKavImage::RecomputeFrame() {
  ContentChanged = true;
  FrameDirty = FrameDirtyLevel = true;
  const float w = static_cast<float>(NaturalWidth), h = static_cast<float>(NaturalHeight);
  if (Animation.Enabled) {
    const float cw = w / std::max(Animation.Columns, 1), ch = h / std::max(Animation.Rows, 1);
    FrameBorder = 0.0f;
    FrameSize = {cw, ch};
    FrameRect = {0, 0, w, h};
    SetSize(cw, ch);
    return;
  }
  Border.Zoom = 100.0f;
  Border.OffsetX = Border.OffsetY = 0.0f;
  TBorderGeometry geometry;
  CalcBorderGeometry(Border, w, h, 1.0, geometry);
  FrameRect = geometry.Crop;
  FrameBorder = geometry.Border;
  FrameSize = {FloatRectWidth(FrameRect) + 2 * FrameBorder, FloatRectHeight(FrameRect) + 2 * FrameBorder};
  SetSize(FrameSize.width, FrameSize.height);
}

void TKavImage::Transform(bool recurse) {
  TakeQueuedPicture();
  ProduceImage();
  // A subclass may swap the picture for one of another size: the size counts as an input.
  const float frameValues[5] = {Value(kKavFrameS), Value(kKavFrameX), Value(kKavFrameY),
                                static_cast<float>(NaturalWidth), static_cast<float>(NaturalHeight)};
  if (Image && !Animation.Enabled &&
      (FrameDirty || !std::equal(frameValues, frameValues + 5, FrameValues))) {
    // The frame zoom and offset of the key frames move the drawn part inside the object.
    std::copy(frameValues, frameValues + 5, FrameValues);
    FrameDirty = false;
    WorkBorder = ZoomedBorder(Border, frameValues[0], frameValues[1], frameValues[2]);
    TBorderGeometry geometry;
    CalcBorderGeometry(WorkBorder, NaturalWidth, NaturalHeight, 1.0, geometry);
    const TFloatSize size{FloatRectWidth(geometry.Crop) + 2 * geometry.Border,
                          FloatRectHeight(geometry.Crop) + 2 * geometry.Border};
    if (!FloatRectsEqual(geometry.Crop, FrameRect) || geometry.Border != FrameBorder || !(size == FrameSize))
      ContentChanged = true;
    FrameRect = geometry.Crop;
    FrameBorder = geometry.Border;
    FrameSize = size;
  }
  ChooseTextureLevel();
  UpdateShadow();
  TKavObject::Transform(recurse);
}

void TKavImage::ChooseTextureLevel() {
  if (!(MagnificationX > 0) || !(MagnificationY > 0)) return;
  const float inputs[6] = {MagnificationX, MagnificationY, FrameRect.left, FrameRect.top, FrameRect.right,
                           FrameRect.bottom};
  if (!FrameDirtyLevel && std::equal(inputs, inputs + 6, LevelInputs) && UploadedLevel <= TextureLevel) return;
  std::copy(inputs, inputs + 6, LevelInputs);
  FrameDirtyLevel = false;
  int32_t level = 0;
  if (!Animation.Enabled) {
    TKavSlideHost* host = GetHost();
    const double scale = host ? host->DisplayScale : 1.0;
    const double wantedX = std::max(std::nearbyint(scale * MagnificationX), 1.0);
    const double wantedY = std::max(std::nearbyint(scale * MagnificationY), 1.0);
    const double width = std::nearbyint(FloatRectWidth(FrameRect)), height = std::nearbyint(FloatRectHeight(FrameRect));
    if (wantedX < 2147483647.0 && wantedY < 2147483647.0 && width >= 1 && height >= 1 && width < 2147483647.0 &&
        height < 2147483647.0)
      level = GetMipLevelForSize(TSize{static_cast<int32_t>(width), static_cast<int32_t>(height)},
                                 static_cast<int32_t>(wantedX), static_cast<int32_t>(wantedY));
  }
  if (UploadedLevel > 0) level = std::max(level, UploadedLevel);
  if (level != TextureLevel) ContentChanged = true;
  TextureLevel = level;
}

void TKavImage::PrepareResources(TDeviceDrawer* drawer) {
  ProduceImage();
  if (!(Width > 0) || !(Height > 0) || !Image || !drawer || !drawer->IsReady()) return;
  TImageDrawRecord record;
  BuildDrawParams(drawer, record);
  if (ReadiedFor != drawer || UploadedLevel != record.MipLevel) drawer->PrepareImage(Image.get(), record);
  ReadiedFor = nullptr;
  UploadedLevel = record.MipLevel;
  UpdateShadow();
  if (ShadowEnabled && Shadow) Shadow->PrepareTexture(drawer);
  TKavObject::PrepareResources(drawer);
}

bool TKavImage::LevelToReady(int32_t& level) const {
  if (dynamic_cast<const TKavText*>(this) || dynamic_cast<const TKavButton*>(this)) return false;
  if (!(Width > 0) || !(Height > 0) || !Image || UploadedLevel >= 0) return false;
  level = TextureLevel;
  return true;
}

void TKavImage::PreparePictures(TDeviceDrawer* drawer) {
  TKavObject::PreparePictures(drawer);
  int32_t level = 0;
  if (!drawer || !LevelToReady(level)) return;
  TImageDrawRecord record;
  TextureRecord(record);
  try {
    drawer->PrepareImage(Image.get(), record);
  } catch (...) {
    // A level the store cannot give: PrepareResources meets it as it always did.
    return;
  }
  UploadedLevel = record.MipLevel;
  ReadiedFor = drawer;
}

void TKavImage::ReleaseResources(TDeviceDrawer* drawer) {
  if (drawer && Image) drawer->ReleaseImage(Image->Store());
  if (drawer && Shadow) Shadow->ReleaseTexture(drawer);
  UploadedLevel = -1;
  ReadiedFor = nullptr;
  TKavObject::ReleaseResources(drawer);
}

bool TKavImage::PicturePlacement(TPoint3D& origin, TFloatPoint& anchor, TVector3& first, TVector3& second) const {
  if (!(FrameSize.width > 0) || !(FrameSize.height > 0)) return false;
  // The quad's corner, then level-0 pixels scaled so the frame size fills the own size.
  const double sx = Width / FrameSize.width, sy = Height / FrameSize.height;
  const TVector3& X = Placement.X;
  const TVector3& Y = Placement.Y;
  origin = {static_cast<float>(Placement.Origin.x + CenterOffset.x * X.x + CenterOffset.y * Y.x),
            static_cast<float>(Placement.Origin.y + CenterOffset.x * X.y + CenterOffset.y * Y.y),
            static_cast<float>(Placement.Origin.z + CenterOffset.x * X.z + CenterOffset.y * Y.z)};
  first = {static_cast<float>(X.x * sx), static_cast<float>(X.y * sx), static_cast<float>(X.z * sx)};
  second = {static_cast<float>(Y.x * sy), static_cast<float>(Y.y * sy), static_cast<float>(Y.z * sy)};
  // The frame's top-left corner (the border's outer corner) sits at the quad's corner.
  anchor = {FrameRect.left - FrameBorder, FrameRect.top - FrameBorder};
  return true;
}

void TKavImage::TextureRecord(TImageDrawRecord& record) const {
  record.Antialiased = Antialiased && !Animation.Enabled;
  record.Filtering = Filtering;
  record.MipLodBias = MipLodBias;
  record.MipLevel = TextureLevel;
  record.Columns = Animation.Enabled ? Animation.Columns : 1;
  record.Rows = Animation.Enabled ? Animation.Rows : 1;
  // A shadow is made of the level while the slide is prepared, after the picture's texture: the
  // level waits for the first draw then.
  record.LevelReaders = MayBeGraded()    ? kLevelReadersOthers
                        : ShadowEnabled ? kLevelReadersUnknown
                                        : kLevelReadersTextureOnly;
}

bool TKavImage::MayBeGraded() const {
  if (ColorLookup) return true;
  if (GradeFiltersKnown) return GradeFilters;
  return Props && KeyFramesCarryFilters(*Props);
}

void TKavImage::BuildDrawParams(TDeviceDrawer* drawer, TImageDrawRecord& record) {
  TextureRecord(record);
  record.Opacity = static_cast<float>(GetDrawOpacity());
  record.BorderWidth = Border.BorderEnabled && !Animation.Enabled ? FrameBorder : 0.0f;
  record.Rect = FrameRect;
  if (Animation.Enabled) {
    const int32_t columns = std::max(Animation.Columns, 1);
    const int32_t index = FrameIndex();
    const TFloatRect cell = ImageAnimationCellRect(Animation, index % columns, index / columns);
    const float w = static_cast<float>(NaturalWidth), h = static_cast<float>(NaturalHeight);
    record.Rect = {cell.left * w, cell.top * h, cell.right * w, cell.bottom * h};
  }
  if (GradeFiltersKnown && !GradeFilters && !ColorLookup) {
    // Known to have nothing to grade with (BuildGrading's first answer, without the call).
    record.GradeMode = kGradeNone;
    record.GradeAmount = 0.0f;
    record.GradeTextures[0] = record.GradeTextures[1] = nullptr;
    return;
  }
  BuildGrading(drawer, record);
}

// ---- colour grading ----------------------------------------------------------------------------

TColorGradeWrapper::TColorGradeWrapper(TObjectFilter* source) { SetSource(source); }

void TColorGradeWrapper::SetSource(TObjectFilter* source) {
  std::u16string identity = FilterChainStamp(source);
  if (source != source_.get()) {
    source_ = TRef<TObjectFilter>::Share(source);
  } else if (identity == identity_) {
    return;
  }
  identity_ = std::move(identity);
  dirty_ = true;
}

TCustomColorGradeTexture* TColorGradeWrapper::GetTexture(T3DScreen* screen, bool volume, TBitmap* lookup) {
  if (!screen) return nullptr;  // no device to grade on
  if (!texture_ || texture_->Volume() != volume) {
    texture_ = MakeRef<TCustomColorGradeTexture>(screen, volume);
    dirty_ = true;
  }
  if (dirty_) {
    if (lookup) texture_->SetLUTSource(lookup, false);
    texture_->SetGrade(source_.get());
    dirty_ = false;
  }
  return texture_.get();
}

void TColorGradeWrapper::Dispose() {
  texture_.reset();
  source_.reset();
  TRefObject::Dispose();
}

namespace {
// 1 asks for the volume (colour-mixing filters), 0 for the curve strip; 0 without a filter.
int32_t GradeKind(TObjectFilter* filter) { return filter ? filter->IsActive() : 0; }
}  // namespace

bool KeyFramesCarryFilters(const TKavObjectProps& props) {
  return std::any_of(props.KeyFrames.begin(), props.KeyFrames.end(),
                     [](const TKavKeyFrame* frame) { return frame->Filters != nullptr; });
}

bool BuildColorGrading(TKavObjectProps* props, TObjectGrades& grades, TBitmap* lookup, T3DScreen* screen,
                       bool volumeOnly, TGradeChoice& out) {
  out = TGradeChoice{};
  if (!props || (grades.Known && !grades.Filters && !lookup)) return false;
  const std::vector<TKavKeyFrame*>& frames = props->KeyFrames;
  const int32_t count = static_cast<int32_t>(frames.size());
  const bool forced = lookup != nullptr;
  if (!grades.Known) {
    grades.Filters = KeyFramesCarryFilters(*props);
    grades.Known = true;
  }
  if (!forced && !grades.Filters) return false;  // nothing to grade with, no wrapper to keep
  bool colorSet = false;
  for (const TKavKeyFrame* frame : frames) colorSet = colorSet || frame->SetsGroup(kKavGroupColor);
  // A profile's lookup without key frames takes a wrapper of its own (slot 0).
  const size_t slots = forced ? std::max<size_t>(frames.size(), 1) : frames.size();
  if (grades.Wrappers.size() != slots) grades.Wrappers.resize(slots);
  auto gradeOf = [&](int32_t i) -> TObjectFilter* {
    return colorSet && i < count ? frames[static_cast<size_t>(i)]->Filters : nullptr;
  };
  auto wrapper = [&](int32_t i) -> TColorGradeWrapper* {
    TRef<TColorGradeWrapper>& slot = grades.Wrappers[static_cast<size_t>(i)];
    if (!slot)
      slot = MakeRef<TColorGradeWrapper>(gradeOf(i));
    else
      slot->SetSource(gradeOf(i));
    return slot.get();
  };
  for (int32_t i = 0; i < count; ++i)
    if (frames[static_cast<size_t>(i)]->Filters || forced) wrapper(i);
  const TKavGroupState& segment = props->Groups[kKavGroupColor];
  int32_t leftIndex = segment.Left, rightIndex = segment.Right;
  double amount = segment.Fraction;
  if (leftIndex < 0 || leftIndex >= count || rightIndex < 0 || rightIndex >= count) {
    // Without a right key frame (a single one, or after the last) the left one's grade holds
    // alone, as every parameter takes the left value; with no key frame in force only a
    // profile's lookup grades.
    const bool left = leftIndex >= 0 && leftIndex < count;
    if (!left && !forced) return false;
    leftIndex = rightIndex = left ? leftIndex : 0;
    amount = 0.0;
  }
  TObjectFilter* left = gradeOf(leftIndex);
  TObjectFilter* right = gradeOf(rightIndex);
  if (!forced && (!colorSet || (!left && !right))) return false;
  const int32_t kind = forced || volumeOnly ? 1 : std::max(GradeKind(left), GradeKind(right));
  const bool volume = kind == 1;
  TCustomColorGradeTexture* first = wrapper(leftIndex)->GetTexture(screen, volume, lookup);
  TCustomColorGradeTexture* second = wrapper(rightIndex)->GetTexture(screen, volume, lookup);
  if (!first || !second) return false;
  out.Textures[0] = first;
  out.Textures[1] = second;
  out.Amount = static_cast<float>(amount);
  out.Mode = volume ? kGradeVolume : kGradeStrip;
  return true;
}

void TKavImage::BuildGrading(TDeviceDrawer* drawer, TImageDrawRecord& record) {
  TObjectGrades grades{Grades, GradeFiltersKnown, GradeFilters};
  TGradeChoice choice;
  BuildColorGrading(Props, grades, ColorLookup, drawer ? drawer->Screen : nullptr, false, choice);
  record.GradeMode = choice.Mode;
  record.GradeAmount = choice.Amount;
  record.GradeTextures[0] = choice.Textures[0];
  record.GradeTextures[1] = choice.Textures[1];
}

void TKavImage::DrawContent(TDeviceDrawer* drawer) {
  if (CurrentOpacity == 0 || !Image) return;
  TPoint3D origin;
  TFloatPoint anchor;
  TVector3 first, second;
  if (!PicturePlacement(origin, anchor, first, second)) return;
  TImageDrawRecord record;
  BuildDrawParams(drawer, record);
  if (Animation.Enabled) {
    // One cell fills the quad: the cell's corner is the anchor.
    anchor = {record.Rect.left, record.Rect.top};
  }
  if (ShadowEnabled && Shadow && !Animation.Enabled) {
    // The shadow's pixels are those of the texture level; the drawn part's corner sits where
    // the picture puts it (the border, centre offset included, around it).
    const float level = std::ldexp(1.0f, std::clamp(TextureLevel, 0, 24));
    const TVector3 ex{first.x * level, first.y * level, first.z * level};
    const TVector3 ey{second.x * level, second.y * level, second.z * level};
    const float u = FrameRect.left - anchor.x, v = FrameRect.top - anchor.y;
    const TPoint3D corner{origin.x + u * first.x + v * second.x, origin.y + u * first.y + v * second.y,
                          origin.z + u * first.z + v * second.z};
    // The distance is a percent of the shadow's size (ShadowExtent, in object units); the
    // shadow moves it along its per-pixel axes.
    const double axis = std::sqrt(double(ex.x) * ex.x + double(ex.y) * ex.y);
    const TVector3& X = Placement.X;
    const double placed = ShadowExtent() * std::sqrt(double(X.x) * X.x + double(X.y) * X.y);
    const double distance = axis > 0 ? ShadowDistance * placed / axis : 0.0;
    Shadow->Draw(drawer, corner, ex, ey, ShadowColor, static_cast<float>(ShadowAngle), static_cast<float>(distance),
                 static_cast<float>(CurrentOpacity * ShadowOpacity / 100.0));
  }
  const float border = record.BorderWidth;
  if (border > 0) {
    // The frame spans the frame size from the quad's corner.
    const TDrawFrameRecord frame{origin, first, second};
    drawer->DrawFrame(frame, {0.0f, 0.0f}, {border, border}, {FrameSize.width, FrameSize.height}, Border.Color,
                      static_cast<float>(CurrentOpacity), Antialiased ? 1 : 0);
  }
  // A picture drawn at opacity 0 (a caption at TxtOpacity 0) leaves its shadow and border alone.
  if (record.Opacity != 0) drawer->DrawImage(Image.get(), origin, anchor, first, second, record);
}

// ---- masks -------------------------------------------------------------------------------------

namespace {
void TakeParentSizeAndClicks(TKavObject* object, TKavObjectProps* props) {
  if (object->Parent) object->SetSize(object->Parent->Width, object->Parent->Height);
  TIniObject* node = props ? props->Node : nullptr;
  object->TranspForClick = TIniItem::GetBool(node ? node->FindBytes("TranspForClick") : nullptr, true);
}
}  // namespace

void TKavMaskStencil::LoadProperties(TKavObjectProps* props, bool reused) {
  TKavObject::LoadProperties(props, reused);
  TakeParentSizeAndClicks(this, props);
}
void TKavMaskContent::LoadProperties(TKavObjectProps* props, bool reused) {
  TKavObject::LoadProperties(props, reused);
  TakeParentSizeAndClicks(this, props);
}

void TKavViewPort::LoadProperties(TKavObjectProps* props, bool reused) {
  TIniObject* node = props ? props->Node : nullptr;
  const std::vector<int64_t> size = Numbers(TIniItem::GetString(node ? node->FindBytes("Size") : nullptr));
  auto side = [&](size_t i) {
    return i < size.size() ? static_cast<float>(std::clamp<int64_t>(size[i], 0, kMaxGeneratedImageSide)) : 0.0f;
  };
  SetSize(side(0), side(1));
  TKavObject::LoadProperties(props, reused);
}

void TKavViewPort::Draw(TDeviceDrawer* drawer) {
  Stencil = nullptr;
  Content = nullptr;
  for (TKavObject* child : Children) {
    if (auto* s = dynamic_cast<TKavMaskStencil*>(child)) Stencil = s;
    if (auto* c = dynamic_cast<TKavMaskContent*>(child)) Content = c;
  }
  if (!Stencil || !Content) return;
  TKavSlideHost* host = GetHost();
  EmptyTexture = Content->ChildCount() > 0 || !host ? nullptr : host->EffectImage;
  if (Visible && !Hidden && !FacingHidden()) DrawContent(drawer);
  TKavObject::MarkDrawn(false);
}

void TKavViewPort::DrawContent(TDeviceDrawer* drawer) {
  drawer->DrawMasked(Stencil, Content, EmptyTexture, CurrentOpacity);
}

// ---- creator chain -----------------------------------------------------------------------------

TSlideObjectCreator SetSlideObjectCreator(TSlideObjectCreator creator) { return std::exchange(gCreator, creator); }
TSlideObjectCreator SlideObjectCreator() { return gCreator; }

TKavObject* BaseCreateSlideObject(int32_t code, TKavObject* parent, TKavObjectProps* props) {
  switch (code & 127) {
    case kKavKindImage:
    case kKavKindAniImage:
      return MakeSlideObject<TKavImage>(parent, props);
    case kKavKindFrame:
    case kKavKindBox:
      return CreateKavBox(code, parent, props);
    case kKavKindButton:
      return CreateKavButton(code, parent, props);
    case kKavKindText:
      return CreateKavText(code, parent, props);
    default:
      return nullptr;
  }
}

TKavObject* ViewPortCreateSlideObject(int32_t code, TKavObject* parent, TKavObjectProps* props) {
  switch (code) {
    case kKavKindViewPort:
      return MakeSlideObject<TKavViewPort>(parent, props);
    case kKavKindMaskStencil:
      return MakeSlideObject<TKavMaskStencil>(parent, props);
    case kKavKindMaskContent:
      return MakeSlideObject<TKavMaskContent>(parent, props);
    default:
      return gViewPortNext ? gViewPortNext(code, parent, props) : nullptr;
  }
}

TKavObject* CreateSlideObject(int32_t code, TKavObject* parent, TKavObjectProps* props) {
  return gCreator ? gCreator(code, parent, props) : nullptr;
}

namespace {
TMainImageFinder gFinder = nullptr;
}  // namespace

TMainImageFinder SetMainImageFinder(TMainImageFinder finder) { return std::exchange(gFinder, finder); }

TKavObject* FindMainImage(TKavObject* object, std::u16string& path, TSize& size) {
  return object && gFinder ? gFinder(object, path, size) : nullptr;
}

TKavObject* BaseFindMainImage(TKavObject* object, std::u16string& path, TSize& size) {
  if (!object) return nullptr;
  auto* image = dynamic_cast<TKavImage*>(object);
  if (image && typeid(*object) == typeid(TKavImage) && image->ImageIndex != static_cast<int32_t>(0x80000001)) {
    path = image->ImageName;
    size = image->Image ? TSize{image->NaturalWidth, image->NaturalHeight} : TSize{0, 0};
    return object;
  }
  for (TKavObject* child : object->Children)
    if (TKavObject* hit = FindMainImage(child, path, size)) return hit;
  return nullptr;
}

namespace {
int32_t gObjectsInit = 0;
int32_t gViewPortInit = 0;
}  // namespace

void InitKavObjects() {
  if (gObjectsInit++ != 0) return;
  gCreator = BaseCreateSlideObject;
  gFinder = BaseFindMainImage;
}

void DoneKavObjects() {
  if (gObjectsInit <= 0 || --gObjectsInit != 0) return;
  gCreator = nullptr;
  gFinder = nullptr;
}

void InitKavViewPort() {
  if (gViewPortInit++ != 0) return;
  if (gCreator == ViewPortCreateSlideObject) return;
  gViewPortNext = gCreator;
  gCreator = ViewPortCreateSlideObject;
}

void DoneKavViewPort() {
  if (gViewPortInit <= 0 || --gViewPortInit != 0) return;
  if (gCreator == ViewPortCreateSlideObject) gCreator = gViewPortNext;
  gViewPortNext = nullptr;
}
