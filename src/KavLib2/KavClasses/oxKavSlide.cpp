#include "KavLib2/KavClasses/oxKavSlide.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <mutex>
#include <string>
#include <typeinfo>

#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/KavClasses/oxKavButtons.h"
#include "KavLib2/KavClasses/oxKavPictureLevels.h"
#include "KavLib2/KavClasses/oxKavText.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysBitmapUtils.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxByteStringLists.h"
#include "RoViz/oxIni.h"

namespace {

constexpr const char kSlideSource[] = "KavLib2/KavClasses/oxKavSlide";
const double kTan30 = std::tan(3.14159265358979323846 / 6);

TIniItem* Key(TIniSection* section, const std::string& name) { return section ? section->FindBytes(name) : nullptr; }

double Finite(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

// ---- slide -----------------------------------------------------------------------------------

TKavSlide::TKavSlide(TKavSlideHost* host, int32_t repetition)
    : TKavObject(nullptr, nullptr), Host(host), Repetition(repetition) {
  if (!host) AssertionFailed("Assertion failure", kSlideSource, __LINE__);
  OwnProps = MakeRef<TKavObjectProps>();
  Props = OwnProps.get();
  Props->Object = this;
  RefreshRootSlide();
}

std::u16string TKavSlide::EffectBufferName() const {
  const std::string s = std::to_string(Index) + ", " + std::to_string(Repetition);
  return std::u16string(s.begin(), s.end());
}

void TKavSlide::Load(TIniSection* main, TIniSection* slide, double outDuration, double inDuration, int32_t index,
                     TIniSection* times, bool dialog) {
  if (!dialog) {
    const int32_t count = TIniItem::GetInt(Key(times, "opt_slidescount"), 0);
    Start = index >= 1 && index <= count ? TIniItem::GetInt(Key(times, "opt_synchpos" + std::to_string(index)), 0) : 0;
    End = index >= 0 && index < count ? TIniItem::GetInt(Key(times, "opt_synchpos" + std::to_string(index + 1)),
                                                         static_cast<int32_t>(std::nearbyint(Start)))
                                      : Start;
  }
  InDuration = Finite(inDuration, 0);
  OutDuration = Finite(outDuration, 0);
  LoadBackground(main, slide);
  auto whole = [](double v) { return static_cast<int32_t>(std::clamp(std::nearbyint(v), 0.0, 2.0e9)); };
  const int32_t o = whole(OutDuration), i = whole(InDuration);
  const int32_t l = whole(std::clamp(std::nearbyint(End - Start), 0.0, 2.0e9) + o);
  // Time scaling: the key frames were designed for other slide times.
  const int32_t mode = TIniItem::GetInt(Key(slide, "ScaleMode"), 0);
  double factor = 0;
  int64_t design[3] = {0, 0, 0};
  if (mode == 1 || mode == 2) {
    const TCommaList list = TIniItem::GetList(Key(slide, "ScaleTimes"));
    for (int32_t k = 0; k < 3 && k < list.Count(); ++k) design[k] = std::max(list.GetInt(k, 0), 0);
    const double numerator = mode == 2 ? double(l) - o : double(l);
    const double denominator = mode == 2 ? double(design[0]) : double(design[0] + design[2]);
    if (denominator != 0) factor = static_cast<float>(numerator / denominator);
  }
  TIniObject* root = slide ? slide->FindObject(u"Container") : nullptr;
  if (root && factor == 0) {
    Props->Load(root, l, i, o);
  } else if (root) {
    Props->Load(root, static_cast<int32_t>(std::min<int64_t>(design[0] + design[2], 2000000000)),
                static_cast<int32_t>(design[1]), static_cast<int32_t>(design[2]));
    Props->ScaleTimes(l, i, o, factor);
  }
  BuildChildren();
}

void TKavSlide::LoadBackground(TIniSection* main, TIniSection* slide) {
  Background = {};
  const int32_t own = TIniItem::GetInt(Key(slide, "bstyle"), 0);
  TIniSection* from = own == 0 ? main : slide;
  const std::string prefix = own == 0 ? "opt_" : "";
  const int32_t style = own == 0 ? TIniItem::GetInt(Key(main, "opt_bstyle"), 0) : own;
  auto colour = [&](const char* name, TColor32 fallback) {
    return StrToColor32(TIniItem::GetString(Key(from, prefix + name)), fallback);
  };
  switch (style) {
    case 1:
      Background.Color1 = colour("bcolor", Background.Color1);
      break;
    case 2:
      Background.Picture = TIniItem::GetString(Key(from, prefix + "bfn"));
      if (!Background.Picture.empty()) Background.Style = 3;
      Background.Size = static_cast<float>(Finite(TIniItem::GetFloat(Key(from, prefix + "bsize"), 100.0), 100.0));
      break;
    case 3: {
      const int32_t kind = TIniItem::GetInt(Key(from, prefix + "bcolorstyle"), 0);
      if (kind != 1 && kind != 2) break;
      Background.Style = kind == 1 ? 2 : 1;
      Background.Color1 = colour("bcolor1", Background.Color1);
      Background.Color2 = colour("bcolor2", Background.Color2);
      break;
    }
    default:
      break;
  }
}

void TKavSlide::CopySize(float& width, float& height) {
  width = Width;
  height = Height;
}

void TKavSlide::CopyState(TPlacement& placement) {
  placement = TPlacement{{}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1.0};
  if (PlacedAtOrigin) placement.Origin = {static_cast<float>(OutputOrigin.x), static_cast<float>(OutputOrigin.y), 0};
}

void TKavSlide::SetTime(bool recurse, double t) {
  SlideTime = t - Start;
  TKavObject::SetTime(recurse, t);
}

void TKavSlide::Update(bool recurse, double t) {
  if (t == LastUpdate && !ContentChanged && !PlacementChanged) return;
  TKavObject::Update(recurse, t);
  LastUpdate = t;
}

void TKavSlide::Eye(float eye[3]) {
  Host->GetEye(eye);
  if (!LaidOutInWindow()) eye[0] = eye[1] = 0.0f;
}

void TKavSlide::Transform(bool recurse) {
  float eye[3];
  Host->GetEye(eye);
  const double d = -eye[2];
  PerspectiveFactor = static_cast<float>(d > 0 && Width > 0 ? kTan30 / Width * d : kTan30);
  if (!LaidOut && !InLayout) RunResolutionPass(false);
  TKavObject::Transform(recurse);
}

namespace {
void CollectKeyTimes(TKavObject* object, std::vector<double>& times) {
  if (object->Props)
    for (const TKavKeyFrame* frame : object->Props->KeyFrames)
      if (std::find(times.begin(), times.end(), frame->Time) == times.end()) times.push_back(frame->Time);
  for (TKavObject* child : object->Children) CollectKeyTimes(child, times);
}
}  // namespace

void TKavSlide::RunResolutionPass(bool forced) {
  const double now = SlideTime + Start;
  InLayout = true;
  KeyTimes.clear();
  CollectKeyTimes(this, KeyTimes);
  ResetMagnification();
  // A tree without key frames stands still: it is measured once, where it is. Unmeasured, its
  // pictures would have no magnification and be made at their full size.
  const std::vector<double> measured = KeyTimes.empty() ? std::vector<double>{now - Start} : KeyTimes;
  for (double time : measured) {
    TKavObject::Update(true, time + Start);
    AccumulateMagnification();
    // A stop asked for (the show is closing) ends the pass: the extents stay those of the key
    // times updated so far.
    if (!Host->ContinueHook(Host)) break;
  }
  TKavObject::SetTime(true, now);
  SlideTime = now - Start;
  InLayout = false;
  LaidOut = true;
  float eye[3];
  Host->GetEye(eye);
  FinishMagnification(eye, forced);
}

void TKavSlide::PrepareResources(TDeviceDrawer* drawer) {
  if (!drawer || !drawer->IsReady() || drawer == ResourcesDevice) return;
  Transform(true);
  if (Background.Style == 3) {
    // The tiled picture is opened, scaled and uploaded here, off the drawing path.
    float tileWidth = 0, tileHeight = 0;
    if (TImage* picture = FetchBackgroundPicture(Background, tileWidth, tileHeight)) {
      TImageDrawRecord record;
      record.Rect = {0, 0, float(picture->Params.Width), float(picture->Params.Height)};
      drawer->PrepareImage(picture, record);
    }
  }
  TKavObject::PrepareResources(drawer);
  ResourcesDevice = drawer;
}

namespace {
void CollectPictureLevels(TKavObject* object, std::vector<TPictureLevel>& levels) {
  int32_t level = 0;
  if (auto* image = dynamic_cast<TKavImage*>(object); image && image->LevelToReady(level))
    levels.push_back({image->Image, level});
  for (TKavObject* child : object->Children) CollectPictureLevels(child, levels);
}
}  // namespace

void TKavSlide::PreparePictures(TDeviceDrawer* drawer) {
  if (!drawer || drawer == ResourcesDevice) return;
  Transform(true);
  // The levels the pictures draw are decoded side by side first; the walk below fills their
  // textures one after another from the levels made.
  std::vector<TPictureLevel> levels;
  CollectPictureLevels(this, levels);
  DecodePictureLevels(levels);
  if (Background.Style == 3) {
    float tileWidth = 0, tileHeight = 0;
    if (TImage* picture = FetchBackgroundPicture(Background, tileWidth, tileHeight)) {
      TImageDrawRecord record;
      record.Rect = {0, 0, float(picture->Params.Width), float(picture->Params.Height)};
      try {
        drawer->PrepareImage(picture, record);
      } catch (...) {
        // Left to PrepareResources, which meets it as it always did.
      }
    }
  }
  TKavObject::PreparePictures(drawer);
}

void TKavSlide::ReleaseResources(TDeviceDrawer* drawer) {
  if (drawer)
    for (const TBackgroundPicture& kept : BackgroundImages)
      if (kept.Image) drawer->ReleaseImage(kept.Image->Store());
  TKavObject::ReleaseResources(drawer);
  ResourcesDevice = nullptr;
}

namespace {
// The children up to and including the first background stopper; none without one.
std::vector<TKavObject*> BackgroundObjects(TKavSlide* slide) {
  for (size_t i = 0; i < slide->Children.size(); ++i)
    if (slide->Children[i]->BackgroundStopper)
      return std::vector<TKavObject*>(slide->Children.begin(), slide->Children.begin() + std::ptrdiff_t(i) + 1);
  return {};
}
}  // namespace

void TKavSlide::CollectBackgroundObjects(TKavSlide* previous, TKavSlide* next) {
  if (previous) LowerNeighbours = BackgroundObjects(previous);
  if (next) UpperNeighbours = BackgroundObjects(next);
}

void TKavSlide::SetEffectBackground(float level, const TKavBackground& background) {
  EffectBackground = background;
  EffectBackgroundLevel = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
  ContentChanged = true;
}

void TKavSlide::Draw(TDeviceDrawer* drawer) {
  // The drawer marks a slide (EffectMark) only while it draws it into a catalogue transition
  // whose backgrounds are drawn apart: the slide then paints no background and skips its
  // background objects. The mark is the drawer's, so it is there from the first frame and gone
  // once the transition is over.
  const bool transparent = EffectMark != 0;
  if (!transparent) {
    const uint8_t alpha = static_cast<uint8_t>(std::nearbyint((1.0f - EffectBackgroundLevel) * 255.0f));
    if (!BackgroundCovered()) PaintBackground(drawer, Background, 255);
    auto drawBorrowed = [&](const std::vector<TKavObject*>& objects) {
      if (objects.empty()) return;
      // Borrowed objects lie around their own slide's centre: they are drawn in the slides'
      // frame (the custom-effect slide itself may be drawn in the view's pixels), then the
      // drawer goes back to this slide's.
      auto drawAll = [&] {
        for (TKavObject* object : objects) drawer->DrawItem(object);
      };
      if (auto* device = dynamic_cast<T3DDrawer*>(drawer)) {
        device->DrawInMappedCamera(drawAll);
        return;
      }
      const TFloatPoint offset = drawer->Offset;
      drawer->SetOffset({0.0f, 0.0f});
      drawAll();
      drawer->SetOffset(offset);
    };
    if (BorrowedDrawing) drawBorrowed(LowerNeighbours);
    if (alpha < 255) {
      // The effect background and the next slide's background objects fade in together: drawn
      // opaque into a target, composed at 255 - alpha. Without a target to draw into (a drawer
      // that is not the device drawer, or one not ready) the objects are left out rather than
      // drawn over the fading background at full strength.
      auto* device = dynamic_cast<T3DDrawer*>(drawer);
      if (!UpperNeighbours.empty() && device && device->IsReady()) {
        TRef<TRenderTargetTexture> target = device->BeginRenderTarget();
        PaintBackground(drawer, EffectBackground, 255);
        drawBorrowed(UpperNeighbours);
        device->EndRenderTarget(target.get(), true, static_cast<uint8_t>(255 - alpha));
      } else {
        PaintBackground(drawer, EffectBackground, static_cast<uint8_t>(255 - alpha));
      }
    }
  }
  TKavObject::MarkDrawn(false);
  size_t first = 0;
  if (transparent && drawer->IsInTransition()) {
    const size_t stoppers = BackgroundObjects(this).size();
    first = stoppers;
  }
  for (size_t i = first; i < Children.size(); ++i) drawer->DrawItem(Children[i]);
}

namespace {
TColor32 WithAlpha(TColor32 colour, uint8_t alpha) { return (colour & 0x00FFFFFFu) | (TColor32(alpha) << 24); }
// Box gradients with colour 1 on the left and colour 2 on the right, and top to bottom: the
// kinds of the boxes' "HGradient" and "VGradient".
constexpr uint8_t kGradientLeftToRight = 6;
constexpr uint8_t kGradientTopToBottom = 5;
}  // namespace

bool TKavSlide::BackgroundCovered() {
  // A colour background lies within the slide's rectangle; a picture background's tiles run past
  // it and are always drawn.
  if (Background.Style > 2 || !(Width > 0) || !(Height > 0)) return false;
  const float left = Placement.Origin.x + CenterOffset.x, top = Placement.Origin.y + CenterOffset.y;
  const TFloatRect area{left, top, left + Width, top + Height};
  return std::any_of(Children.begin(), Children.end(), [&](TKavObject* child) { return child->CoversOpaque(area); });
}

bool TKavSlide::DrawsAsOneOpaqueLayer(const TFloatRect& area) {
  // A dialog draws more than its children; a marked slide is drawn into a catalogue transition.
  if (typeid(*this) != typeid(TKavSlide) || EffectMark != 0) return false;
  if (EffectBackgroundLevel != 0.0f || (BorrowedDrawing && !LowerNeighbours.empty())) return false;
  if (GetFloat() != 0.0 || Children.size() != 1 || !BackgroundCovered()) return false;
  auto* picture = dynamic_cast<TKavImage*>(Children[0]);
  if (!picture || typeid(*picture) != typeid(TKavImage) || !picture->Children.empty()) return false;
  if (picture->ShadowEnabled || picture->Border.BorderEnabled) return false;
  return picture->CoversOpaque(area);
}

void TKavSlide::PaintBackground(TDeviceDrawer* drawer, const TKavBackground& background, uint8_t alpha) {
  const TFloatPoint o{Placement.Origin.x + CenterOffset.x, Placement.Origin.y + CenterOffset.y};
  const float w = Width, h = Height;
  if (!(w > 0) || !(h > 0)) return;
  switch (background.Style) {
    case 0:
    case 1:
    case 2: {
      // An opaque colour at the alpha as opacity: a colour box would carry the alpha twice (in
      // the colour and in the opacity).
      TBoxRecord box;
      box.Gradient = background.Style == 0   ? kBoxGradientOneColour
                     : background.Style == 1 ? kGradientLeftToRight
                                             : kGradientTopToBottom;
      box.Color1 = WithAlpha(background.Color1, 255);
      box.Color2 = WithAlpha(background.Color2, 255);
      box.Opacity = static_cast<float>(alpha / 255.0 * 100.0);
      drawer->DrawAntialiased({o.x, o.y, 0.0f}, {0.0f, 0.0f}, {w, 0.0f, 0.0f}, {0.0f, h, 0.0f}, box);
      return;
    }
    case 3:
      break;
    default:
      return;
  }
  float tileWidth = 0, tileHeight = 0;
  TImage* picture = FetchBackgroundPicture(background, tileWidth, tileHeight);
  if (!picture) return;
  const double halfColumns = std::ceil(double(w) / tileWidth / 2), halfRows = std::ceil(double(h) / tileHeight / 2);
  if (!(halfColumns <= kMaxBackgroundTiles) || !(halfRows <= kMaxBackgroundTiles)) return;
  TImageDrawRecord record;
  record.Opacity = static_cast<float>(alpha / 255.0 * 100.0);
  record.Rect = {0, 0, float(picture->Params.Width), float(picture->Params.Height)};
  const TVector3 first{tileWidth / picture->Params.Width, 0, 0}, second{0, tileHeight / picture->Params.Height, 0};
  // Tile 0 is centred on the slide's centre; the others go outward from it.
  const float cx = o.x + w * 0.5f - tileWidth * 0.5f, cy = o.y + h * 0.5f - tileHeight * 0.5f;
  const int32_t columns = static_cast<int32_t>(halfColumns), rows = static_cast<int32_t>(halfRows);
  for (int32_t row = -rows; row <= rows; ++row)
    for (int32_t column = -columns; column <= columns; ++column)
      drawer->DrawImage(picture, {cx + column * tileWidth, cy + row * tileHeight, 0.0f}, {0.0f, 0.0f}, first, second,
                        record);
}

TImage* TKavSlide::FetchBackgroundPicture(const TKavBackground& background, float& tileWidth, float& tileHeight) {
  tileWidth = tileHeight = 0;
  const std::u16string name = u"SlideBg: " + FloatToStrTrimmed(background.Size, 4) + u":" + background.Picture;
  auto tiles = [&](double pw, double ph) {
    // At 100 % one tile covers the slide along the picture's relatively longer side.
    if (!(pw > 0) || !(ph > 0) || !(Width > 0) || !(Height > 0)) return false;
    const double scale = background.Size * 0.01;
    if (pw / ph > double(Width) / Height) {
      tileHeight = static_cast<float>(scale * Height);
      tileWidth = static_cast<float>(tileHeight * pw / ph);
    } else {
      tileWidth = static_cast<float>(scale * Width);
      tileHeight = static_cast<float>(tileWidth * ph / pw);
    }
    return tileWidth > 0 && tileHeight > 0 && std::isfinite(tileWidth) && std::isfinite(tileHeight);
  };
  for (const TBackgroundPicture& kept : BackgroundImages)
    if (kept.Name == name) {
      tileWidth = kept.TileWidth;
      tileHeight = kept.TileHeight;
      return kept.Image.get();
    }
  TRef<TImage> picture = Host->Accessor->OpenImage(background.Picture);
  if (!picture || ImageErrorOf(picture.get()) != TImageError::None || !picture->GetBitmap() ||
      !tiles(picture->Params.Width, picture->Params.Height))
    return nullptr;
  int64_t width = picture->Params.Width, height = picture->Params.Height;
  const int64_t fullWidth = width, fullHeight = height;
  while (width > 1 && height > 1 && 2.0 * tileWidth <= double((width + 1) / 2) &&
         2.0 * tileHeight <= double((height + 1) / 2)) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
  }
  TRef<TImage> kept = picture;
  if (width != fullWidth || height != fullHeight) {
    auto* source =
        dynamic_cast<TSysBitmap*>(picture->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TSysBitmap::Class));
    TRef<TSysBitmap> smaller = CreateSysBitmap(int32_t(width), int32_t(height), PixelFormatA8R8G8B8());
    if (source && ResizeBilinear32(source, smaller.get())) {
      smaller->_AddRef();
      if (TRef<TImage> made = ImageFromBitmap(smaller.get(), true, name)) kept = made;
    }
  }
  if (BackgroundImages.size() >= 2) BackgroundImages.erase(BackgroundImages.begin());
  BackgroundImages.push_back({name, kept, tileWidth, tileHeight});
  return kept.get();
}

// ---- mouse -----------------------------------------------------------------------------------

namespace {
bool SkipTransparent(void*, TKavObject* object) { return !object->TranspForClick; }

// Every button and text of the tree back to the normal state.
void ResetButtonStates(TKavObject* object) {
  if (auto* button = dynamic_cast<TKavButton*>(object)) button->SetState(0);
  if (auto* text = dynamic_cast<TKavText*>(object)) text->SetState(0);
  for (TKavObject* child : object->Children) ResetButtonStates(child);
}
}  // namespace

TKavObject* ProcessMouse(TKavSlide* root, uint32_t held, float x, float y, bool enabled, int32_t phase, int32_t button,
                         TKavActionInfo& result) {
  result = TKavActionInfo{};
  if (!root) return nullptr;
  ResetButtonStates(root);
  if (!enabled || (held != 0 && held != 16)) return nullptr;
  TFloatPoint point;
  TKavObject* hit = root->HitTest(point, SkipTransparent, nullptr, x, y);
  if (!hit) return nullptr;
  std::u16string argument;
  auto* pushButton = dynamic_cast<TKavButton*>(hit);
  auto* text = dynamic_cast<TKavText*>(hit);
  if ((pushButton || text) && ParseActionCommand(hit->Action, argument) != 0) {
    // A button's caption follows its button; a text with a command is its own button.
    auto setState = [&](int32_t state) {
      if (pushButton) pushButton->SetState(state);
      if (auto* caption = pushButton ? dynamic_cast<TKavText*>(pushButton->Caption()) : text) caption->SetState(state);
    };
    if (phase == 0) setState(held == 16 ? 2 : 1);
    if (phase == 1 && button == 1) {
      setState(2);
      hit->Pressed = 1;
    }
    if (phase == 2 && button == 1) {
      setState(1);
      if (!hit->Action.empty()) GetActionInfo(hit->Action, result);
      hit->Pressed = 0;
    }
    return hit;
  }
  // Every other object is pressed on phase 1 and hands its action over on phase 2.
  if (phase == 1) hit->Pressed = 1;
  if (phase == 2) {
    if (!hit->Action.empty()) GetActionInfo(hit->Action, result);
    hit->Pressed = 0;
  }
  return hit;
}

// ---- producer --------------------------------------------------------------------------------

int32_t TSlideProducer::EffectBufferSize(void* data, int32_t value) {
  auto* p = static_cast<TSlideProducer*>(data);
  return value == 0 ? p->SlideWidth : p->SlideHeight;
}

void TSlideProducer::CameraPosition(void* data, float camera[3]) {
  auto* p = static_cast<TSlideProducer*>(data);
  std::copy(p->Eye, p->Eye + 3, camera);
}

void TSlideProducer::Dispose() {
  if (Host && Host->CameraData == this) Host->KeepLastAnswers();
  TRefObject::Dispose();
}

TSlideProducer::TSlideProducer(TKavSource* source, TKavSlideHost* host, TEffectResourceCallback effectResource,
                               void* effectResourceData)
    : Source(source) {
  if (!source) AssertionFailed("Assertion failure", kSlideSource, __LINE__);
  TIniSection* main = source->MainSection;
  const std::u16string buttons = TIniItem::GetString(Key(main, "PathToButtons"));
  if (host) {
    Host = TRef<TKavSlideHost>::Share(host);
  } else {
    Host = MakeRef<TKavSlideHost>(source->Accessor, &EffectBufferSize, this, &CameraPosition, this, buttons, false);
    Host->EffectResource = effectResource;
    Host->EffectResourceData = effectResourceData;
    if (HostImageTasksHook) Host->ImageTasks = HostImageTasksHook();
  }
  const int32_t w = TIniItem::GetInt(Key(main, "opt_scr_width"), 0);
  const int32_t h = TIniItem::GetInt(Key(main, "opt_scr_height"), 0);
  DesignWidth = w >= 1 ? w : kDefaultDesignWidth;
  DesignHeight = h >= 1 ? h : kDefaultDesignHeight;
  SlideWidth = DesignWidth;
  SlideHeight = DesignHeight;
  AspectRatio = double(DesignWidth) / DesignHeight;
  FixedSize = TIniItem::GetBool(Key(main, "opt_scr_fullfixedsize"), false);
  Host->ShowData[2] = DesignWidth;
  Host->ShowData[3] = DesignHeight;
  Host->SlideCount = source->SlideCount;
  // Until the output is known the eye is where it would be over the design size, at 100 %.
  Eye[0] = static_cast<float>(DesignWidth * 0.5);
  Eye[1] = static_cast<float>(DesignHeight * 0.5);
  Eye[2] = static_cast<float>(-DesignHeight);
}

void TSlideProducer::PlaceEye() {
  Eye[0] = static_cast<float>(OutputWidth * 0.5);
  Eye[1] = static_cast<float>(OutputHeight * 0.5);
  Eye[2] = static_cast<float>(-(OutputHeight / double(ReferenceHeight)) * 100.0);
}

void TSlideProducer::SetOutputSize(int32_t width, int32_t height, bool cover, float referenceWidth,
                                   float referenceHeight) {
  OutputWidth = std::max(width, 0);
  OutputHeight = std::max(height, 0);
  ReferenceWidth = referenceWidth > 0 && std::isfinite(referenceWidth) ? referenceWidth : 1.0f;
  ReferenceHeight = referenceHeight > 0 && std::isfinite(referenceHeight) ? referenceHeight : 1.0f;
  TIniSection* main = Source->MainSection;
  if (TIniItem::GetInt(Key(main, "MinorVersion"), 13) >= 13) {
    AspectRatio = double(DesignWidth) / DesignHeight;
  } else {
    const double own = OutputHeight < 1 ? 1.333333333 : double(OutputWidth) / OutputHeight;
    AspectRatio = TIniItem::GetFloat(Key(main, "opt_scr_ratio"), own);
    if (!std::isfinite(AspectRatio) || AspectRatio <= 0.0001 || AspectRatio > 10000) AspectRatio = own;
  }
  FitMode = cover ? 1 : 0;
  PlaceEye();
  auto clampSide = [](double v) { return static_cast<int32_t>(std::clamp(std::nearbyint(v), 0.0, 1.0e7)); };
  if (FixedSize) {
    double w = OutputWidth, h = OutputHeight;
    if (double(OutputWidth) * DesignHeight > double(OutputHeight) * DesignWidth) {
      w = h * DesignWidth / DesignHeight;
    } else {
      h = w * DesignHeight / DesignWidth;
    }
    if (!MayEnlarge && (w > DesignWidth || h > DesignHeight)) {
      w = DesignWidth;
      h = DesignHeight;
    }
    SlideWidth = clampSide(w);
    SlideHeight = clampSide(h);
    return;
  }
  const double pw = std::nearbyint(OutputWidth / double(ReferenceWidth) * 100);
  const double ph = std::nearbyint(OutputHeight / double(ReferenceHeight) * 100);
  double sw = std::nearbyint(ph * AspectRatio), sh = ph;
  double factor = 1;
  if (sw > 0 && sh > 0 && pw > 0 && ph > 0) {
    factor = cover ? 1 / std::min(sw / pw, sh / ph) : std::min(pw / sw, ph / sh);
  } else {
    factor = 0;
  }
  if (factor != 1) {
    sw = std::nearbyint(sw * factor);
    sh = std::nearbyint(sh * factor);
  }
  SlideWidth = clampSide(sw * ReferenceWidth / 100);
  SlideHeight = clampSide(sh * ReferenceHeight / 100);
  if (SlideWidth % 2 == 1 && SlideWidth < OutputWidth) ++SlideWidth;
  if (SlideHeight % 2 == 1 && SlideHeight < OutputHeight) ++SlideHeight;
}

TPoint TSlideProducer::OutputCentre() const {
  return TPoint{static_cast<int32_t>(std::nearbyint(OutputWidth * 0.5)),
                static_cast<int32_t>(std::nearbyint(OutputHeight * 0.5))};
}

TRect TSlideProducer::GetVisibleRect() const {
  const int32_t left = static_cast<int32_t>(std::nearbyint(OutputWidth * 0.5 - SlideWidth / 2.0));
  const int32_t top = static_cast<int32_t>(std::nearbyint(OutputHeight * 0.5 - SlideHeight / 2.0));
  TRect r{std::max(left, 0), std::max(top, 0), std::min(left + SlideWidth, OutputWidth),
          std::min(top + SlideHeight, OutputHeight)};
  if (r.right <= r.left || r.bottom <= r.top) return TRect{};
  return r;
}

void TSlideProducer::GetTiming(int32_t position, TSlideTiming& timing) {
  timing = TSlideTiming{};
  Source->GetSlideTiming(position, timing);
}

void TSlideProducer::FindPosition(double time, int32_t& first, int32_t& second) {
  const int32_t n = Source->SlideCount;
  if (n <= 0 || !std::isfinite(time)) {
    first = second = -1;
    Cursor = -1;
    return;
  }
  // Jump straight to the repetition, then settle on the slide.
  const double t = std::nearbyint(time);
  int32_t cursor = -1;
  if (t >= 0) {
    const double total = Source->TotalTime;
    double repeats = total > 0 ? std::floor(t / total) : 0;
    repeats = std::min(repeats, static_cast<double>((INT32_MAX - 2 * int64_t{n}) / n));
    const int32_t inRepeat = Source->SlideIndexAtTime(t - repeats * total);
    cursor = static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(repeats) * n + std::max(inRepeat, 0), 0, INT32_MAX - 2));
  }
  TSlideTiming timing;
  // Back while the slide before is still on screen: while its transition out runs past its
  // end (the transition needs it held), and at the very start of the slide found, where a slide
  // coming in by a cut has not come yet. A show standing at the end of a slide stands at
  // exactly that time (the end of a repetition too, which the jump above passes over) and must
  // still hold the slide that stopped it. The pre-show slide (-1) is held while the first
  // slide's transition in runs, which starts from it; a first slide coming in by a cut is on
  // screen from its start.
  for (int64_t guard = 0; guard < 4 * int64_t{n} + 4 && cursor > -1; ++guard) {
    GetTiming(cursor, timing);
    const double start = std::nearbyint(timing.Start);
    GetTiming(cursor - 1, timing);
    if (!(t < std::nearbyint(timing.OutEnd) || (cursor > 0 && t <= start))) break;
    --cursor;
  }
  for (int64_t guard = 0; guard < 4 * int64_t{n} + 4; ++guard) {
    GetTiming(cursor, timing);
    if (t > std::nearbyint(timing.OutEnd) && cursor < INT32_MAX - 1) {
      TSlideTiming next;
      GetTiming(cursor + 1, next);
      if (t < next.Start) break;
      ++cursor;
    } else {
      break;
    }
  }
  first = second = Cursor = cursor;
  TSlideTiming next;
  if (cursor < INT32_MAX - 1) {
    GetTiming(cursor + 1, next);
    if (t >= std::nearbyint(next.Start) && t <= std::nearbyint(next.OutEnd)) second = cursor + 1;
  }
}

TRef<TKavSlide> TSlideProducer::CreateSlide(int32_t index, int32_t repetition) {
  const int32_t n = Source->SlideCount;
  if (n < 1) return nullptr;
  TRef<TKavSlide> slide = MakeRef<TKavSlide>(Host.get(), repetition);
  slide->Producer = this;
  slide->SetSize(static_cast<float>(SlideWidth), static_cast<float>(SlideHeight));
  slide->OutputOrigin = TPoint{Host->ShowData[0], Host->ShowData[1]};
  TSlideTiming timing;
  if (index >= 0) {
    index %= n;
    const std::string name = "Slide" + std::to_string(index + 1);
    TIniSection* section = Source->Project->FindSectionBytes(name);
    if (!section) return nullptr;
    Source->GetSlideTiming(index, timing);
    slide->Index = index;
    slide->Load(Source->MainSection, section, timing.TransOut, timing.TransIn, index, Source->TimesSection);
  } else {
    Source->GetSlideTiming(0, timing);
    slide->Index = index;
    slide->Start = kLeadInStart;
    slide->End = 0;
    slide->OutDuration = timing.TransIn;
    slide->LoadBackground(Source->MainSection, Source->Project->FindSectionBytes("Slide1"));
  }
  slide->Props->SetValue(kKavScaleX, 100.0f);
  slide->Props->SetValue(kKavScaleY, 100.0f);
  slide->Props->SetValue(kKavOpacity, 100.0f);
  return slide;
}

TRef<TDrawContainer> TSlideProducer::CreateContainer(int32_t position) {
  TRef<TDrawContainer> container = MakeRef<TDrawContainer>();
  container->Position = position;
  GetTiming(position, container->Timing);
  const int32_t n = Source->SlideCount;
  int32_t repetition = 0, index = position;
  if (n > 0 && position >= n) {
    repetition = position / n;
    index = position % n;
    container->Offset = repetition * Source->TotalTime;
  }
  container->Slide = CreateSlide(index, repetition);
  container->CurrentTiming = CurrentTiming;
  if (container->Slide && n > 0 && index >= 0) {
    TRef<TKavFilter> filter = MakeRef<TKavFilter>();
    filter->Effect = Source->GetSlideTransition(index, filter->Time, filter->Smooth);
    // A transition longer than the slide it brings in plays over the slide's length: it ends
    // whole where the next slide's transition begins, instead of being cut off part-way.
    filter->Time = std::min(filter->Time, container->Timing.Stop - container->Timing.Start);
    if (filter->Effect && filter->Time > 0) container->Filter = filter;
  }
  return container;
}

double TDrawContainer::CurrentTime() const {
  return CurrentTiming ? CurrentTiming->GetTime() : -std::numeric_limits<double>::infinity();
}

void TDrawContainer::SetTime(double t) {
  if (Slide) Slide->Update(true, t - Offset);
  if (Filter) Filter->CurrentTime = t - Timing.Start;
}

// ---- cache -----------------------------------------------------------------------------------

TSlideCache::TSlideCache(TSlideProducer* producer, int32_t depth) : Producer(TRef<TSlideProducer>::Share(producer)) {
  if (!producer) AssertionFailed("Assertion failure", kSlideSource, __LINE__);
  Depth = std::clamp(depth, 1, 3);
}

bool TSlideCache::Update(double time) {
  int32_t first = 0, second = 0;
  Producer->FindPosition(time, first, second);
  const int64_t last = int64_t{first} + Depth - 1;
  for (size_t i = 0; i < Containers.size() && Containers.size() >= 2;) {
    const int32_t p = Containers[i]->Position;
    if (p < first || p > last) {
      // The hook sees the list without it; the container goes after the hook returned.
      TRef<TDrawContainer> removed = Containers[i];
      Containers.erase(Containers.begin() + static_cast<std::ptrdiff_t>(i));
      FireChanged();
    } else {
      ++i;
    }
  }
  for (int64_t p = first; p <= last; ++p) {
    const bool held = std::any_of(Containers.begin(), Containers.end(),
                                  [&](const TRef<TDrawContainer>& c) { return c->Position == p; });
    if (held) continue;
    if (Containers.size() >= 3) return false;
    Building = static_cast<int32_t>(p);
    struct TBuilt {
      std::atomic<int32_t>& building;
      ~TBuilt() { building = -1; }
    } built{Building};
    TRef<TDrawContainer> container = Producer->CreateContainer(static_cast<int32_t>(p));
    if (OnAdded) OnAdded(this, container.get());
    // A build still told to stop as it ends (the window left its slide, or the building thread
    // is to end) is not kept: handed on unreadied, whoever draws it would ready it in full.
    if (LoadStopAsked()) return false;
    auto at = std::find_if(Containers.begin(), Containers.end(),
                           [&](const TRef<TDrawContainer>& c) { return c->Position >= p; });
    Containers.insert(at, container);
    FireChanged();
    return true;
  }
  return false;
}

bool TSlideCache::Wants(int32_t position, double time) {
  int32_t first = 0, second = 0;
  Producer->FindPosition(time, first, second);
  return position >= first && int64_t{position} <= int64_t{first} + Depth - 1;
}

void TSlideCache::FireChanged() {
  if (!OnChanged) return;
  TDrawContainer* list[3] = {nullptr, nullptr, nullptr};
  const int32_t count = static_cast<int32_t>(std::min<size_t>(Containers.size(), 3));
  for (int32_t k = 0; k < count; ++k) list[k] = Containers[static_cast<size_t>(k)].get();
  OnChanged(this, list, count, kSlideCacheChanged);
}

TSlideProducer* GetSharedProducer(TKavSource* source, TKavSlideHost* host) {
  static std::mutex lock;
  static TRef<TSlideProducer> shared;
  static uint64_t sharedSerial = 0;  // of the source it was made for
  std::lock_guard<std::mutex> guard(lock);
  if (shared && source && shared->Source == source && sharedSerial == source->Serial) return shared.get();
  shared.reset();
  if (source) {
    shared = MakeRef<TSlideProducer>(source, host);
    sharedSerial = source->Serial;
  }
  return shared.get();
}
