/*
 * Builds a transition from an effect's ini section as a small slide, and wraps that slide in a
 * filter that the slide drawer drives like any other. CreateRealSlideFilter checks the owner
 * slide's scale and the section's design size, picks a pixel size, and lays the slide out through
 * the shared producer. It also stores everything needed to rebuild the slide later. For each
 * transition, Prepare tags the effecter's buffers onto marked images, SetProgress moves the slide
 * along its own timeline, Update copies backgrounds and background objects from the two real
 * slides, and Finish removes the tags again. FitSlideSize rebuilds the slide when the output size
 * changes; any case it cannot lay out falls back to a plain alpha cross-fade.
 */
#include "KavLib2/KavClasses/oxKavSlideEffect.h"

#include <cmath>
#include <typeinfo>

#include "KavLib2/3DEngine/Dev3DEffects2.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/KavClasses/oxKavSource.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxLists.h"

namespace {
constexpr const char kEffectSource[] = "KavLib2/KavClasses/oxKavSlideEffect";
constexpr double kDefaultCustomEffTime = 2000.0;

// A null section yields a null key, so every TIniItem getter below falls back to its default
// value.
TIniItem* Key(TIniSection* section, const char* name) { return section ? section->FindBytes(name) : nullptr; }

// Five fields are compared so that Update flags ContentChanged only when the background really
// differs.
bool SameBackground(const TKavBackground& a, const TKavBackground& b) {
  return a.Style == b.Style && a.Picture == b.Picture && a.Size == b.Size && a.Color1 == b.Color1 &&
         a.Color2 == b.Color2;
}

// Every object of the tree whose class is exactly the image object.
template <class F>
void ForEachPlainImage(TKavObject* object, const F& f) {
  // typeid matches the exact dynamic type, so subclasses of TKavImage are skipped; the tree is
  // walked depth-first through Children.
  if (typeid(*object) == typeid(TKavImage)) f(static_cast<TKavImage*>(object));
  for (TKavObject* child : object->Children) ForEachPlainImage(child, f);
}
}  // namespace

// ---- the custom-effect slide -------------------------------------------------------------------

TRef<TKavSlide> TSlideProducer::CreateCustomEffectSlide(TIniSection* section, TKavSlideHost* host) {
  // A null result makes the callers fall back to a cross-fade.
  if (!section || !Source) return nullptr;
  TRef<TKavSlide> slide = MakeRef<TKavSlide>(host ? host : Host.get(), 0);
  slide->Producer = this;
  // The size is a percentage of the reference size: a SlideWidth of 960 over a ReferenceWidth of
  // 1920 gives 50.
  slide->SetSize(static_cast<float>(SlideWidth) * 100.0f / ReferenceWidth,
                 static_cast<float>(SlideHeight) * 100.0f / ReferenceHeight);
  // The drawer shows it in the view's pixels: its objects lie around the output's centre.
  slide->OutputOrigin = OutputCentre();
  slide->PlacedAtOrigin = true;
  // Index -1 loads no slide timing.
  slide->Index = -1;
  // Its buffer pictures stand for the drawer's effect buffers, which hold a whole slide each:
  // they take the slide's size, not that of a resource of their own.
  slide->SharedEffectBuffers = true;
  slide->SharedBufferSize = TSize{SlideWidth, SlideHeight};
  // It loads as a dialog: its key frames are laid out over its own length, which is therefore
  // set first (a slide's timing would give it none, and every object would stand at time 0).
  slide->Start = 0;
  slide->End = TIniItem::GetFloat(Key(section, "CustomEffTime"), kDefaultCustomEffTime);
  // A missing, NaN, infinite or negative length becomes 2000; a length of 0 is kept.
  if (!std::isfinite(slide->End) || slide->End < 0) slide->End = kDefaultCustomEffTime;
  slide->Load(Source->MainSection, section, 0, 0, -1, Source->TimesSection, true);
  // The pixel size as a percentage of the slide's own loaded size: 960 pixels over an own width of
  // 480 gives 200. An own size of 0, or a non-finite result, gives 100.
  auto scale = [](float pixels, float own) {
    const float s = pixels * 100.0f / own;
    return own > 0 && std::isfinite(s) ? s : 100.0f;
  };
  slide->Props->SetValue(kKavScaleX, scale(static_cast<float>(SlideWidth), slide->Width));
  slide->Props->SetValue(kKavScaleY, scale(static_cast<float>(SlideHeight), slide->Height));
  slide->Props->SetValue(kKavOpacity, 100.0f);
  return slide;
}

// ---- the filter --------------------------------------------------------------------------------

TRealSlideFilter::TRealSlideFilter(TIniSection* section) {
  TransparentBg = TIniItem::GetBool(Key(section, "TransparentBg"), false);
  BackgroundSource = TIniItem::GetInt(Key(section, "CustomEffBg"), 0);
  // Mark becomes 1 only when the section asks for a transparent background.
  Mark = TransparentBg ? 1 : 0;
}

// Drops the slide, the section and the kept host before the base class disposes.
void TRealSlideFilter::Dispose() {
  EffectItem.reset();
  Slide.reset();
  section_.reset();
  host_.reset();
  TSlideEffFilter::Dispose();
}

void TRealSlideFilter::TakeSlide(TRef<TKavSlide> slide) {
  Slide = std::move(slide);
  // EffectItem holds the same slide, which is how the drawer comes to draw it.
  EffectItem = Slide;
}

void TRealSlideFilter::Done() {
  // The same broadcast is sent to an old slide in FitSlideSize before it is replaced.
  if (Slide) Slide->Broadcast(nullptr);
}

void TRealSlideFilter::Prepare(TCustomD3DEffecter* effecter) {
  if (!Slide || !effecter) return;
  ForEachPlainImage(Slide.get(), [&](TKavImage* image) {
    const int32_t mode = image->ReplaceWithEffectBuffer;
    if ((mode != 1 && mode != 2) || !image->Image) return;
    // Mode 1 maps to buffer 0 and mode 2 to buffer 1; images are left untagged when the effecter
    // has no buffer for that mode.
    if (TCustomTexture* buffer = effecter->GetEffectBuffer(mode - 1)) image->Image->GetTags()->Add(buffer);
  });
}

void TRealSlideFilter::Finish() {
  if (!Slide) return;
  ForEachPlainImage(Slide.get(), [&](TKavImage* image) {
    const int32_t mode = image->ReplaceWithEffectBuffer;
    if ((mode != 1 && mode != 2) || !image->Image) return;
    TList* tags = image->Image->GetTags();
    // Only the first texture tag is removed, which matches the single buffer that Prepare adds to
    // each image per call.
    for (int32_t i = 0; i < tags->Count(); ++i)
      if (dynamic_cast<TCustomTexture*>(tags->Get(i))) {
        tags->Delete(i);
        break;
      }
  });
}

void TRealSlideFilter::PrepareResources(TDeviceDrawer* drawer) {
  if (Slide && drawer) Slide->PrepareResources(drawer);
}

void TRealSlideFilter::SetProgress(double progress) {
  if (!Slide) AssertionFailed("Assertion failure", kEffectSource, __LINE__);
  // Non-finite progress counts as 0. Progress is not clamped, and the stored float is what
  // Update's case 3 uses as the fade level.
  if (!std::isfinite(progress)) progress = 0;
  Progress = static_cast<float>(progress);
  // The progress is mapped linearly onto the slide's own span: with Start 0, End 2000 and progress
  // 0.25, the slide is updated at time 500.
  Slide->Update(true, Slide->Start + (Slide->End - Slide->Start) * progress);
}

void TRealSlideFilter::Update(TDrawItem* first, TDrawItem* second) {
  auto* outgoing = dynamic_cast<TKavSlide*>(first);
  auto* incoming = dynamic_cast<TKavSlide*>(second);
  if (!Slide) AssertionFailed("Assertion failure", kEffectSource, __LINE__);
  if (!outgoing) AssertionFailed("Assertion failure", kEffectSource, __LINE__);
  if (!incoming) AssertionFailed("Assertion failure", kEffectSource, __LINE__);
  TKavSlide* slide = Slide.get();
  auto setBackground = [slide](const TKavBackground& background) {
    if (SameBackground(slide->Background, background)) return;
    slide->Background = background;
    slide->ContentChanged = true;
  };
  auto setNeighbours = [slide](TKavSlide* lower, TKavSlide* upper) {
    // The neighbour lists are copied before they are collected again, so a change in either list
    // can mark the content as changed.
    const auto lowerBefore = slide->LowerNeighbours, upperBefore = slide->UpperNeighbours;
    slide->CollectBackgroundObjects(lower, upper);
    if (slide->LowerNeighbours != lowerBefore || slide->UpperNeighbours != upperBefore) slide->ContentChanged = true;
  };
  // Case 3 reads Progress, so it follows the most recent SetProgress call.
  switch (BackgroundSource) {
    case 1:
      setBackground(outgoing->Background);
      setNeighbours(outgoing, nullptr);
      break;
    case 2:
      setBackground(incoming->Background);
      setNeighbours(incoming, nullptr);
      break;
    case 3:
      setBackground(outgoing->Background);
      if (!SameBackground(slide->EffectBackground, incoming->Background) || slide->EffectBackgroundLevel != Progress)
        slide->SetEffectBackground(Progress, incoming->Background);
      setNeighbours(outgoing, incoming);
      break;
    // Source 0, and any unknown value, keep the slide's own background and objects.
    default:
      break;
  }
}

namespace {
// The shared producer set to the section's design size and the output (width x height pixels,
// a reference of referenceWidth x referenceHeight standing for 100 %), and the section's slide
// made over it and the host of the slides it goes between (their eye, their pictures).
TRef<TKavSlide> LayOutCustomSlide(TSlideProducer* shared, TKavSlideHost* host, TIniSection* section,
                                  int32_t designWidth, int32_t designHeight, int32_t width, int32_t height,
                                  bool coverMode, float referenceWidth, float referenceHeight) {
  // The design size and output size are stored on the shared producer before the slide is made on
  // it, so the slide is laid out for these sizes.
  shared->DesignWidth = designWidth;
  shared->DesignHeight = designHeight;
  shared->Host->ShowData[2] = designWidth;
  shared->Host->ShowData[3] = designHeight;
  shared->SetOutputSize(width, height, coverMode, referenceWidth, referenceHeight);
  TRef<TKavSlide> custom = shared->CreateCustomEffectSlide(section, host);
  if (custom) custom->BorrowedDrawing = true;
  return custom;
}
}  // namespace

bool TRealSlideFilter::FitSlideSize(int32_t width, int32_t height, TKavSlideHost* host) {
  // A filter without its rebuild inputs, or fitted to the design size (SlideSize 0 x 0), is never
  // rebuilt.
  if (!section_ || !source_ || !host_ || SlideSize.cx < 1 || SlideSize.cy < 1) return false;
  if (width < 1 || height < 1 || (width == SlideSize.cx && height == SlideSize.cy)) return false;
  // Written as !(x > 0) so that a NaN owner size is refused as well.
  if (!(ownerWidth_ > 0) || !(ownerHeight_ > 0)) return false;
  // Uses the given host, taking a shared reference to it, or else the host this filter already
  // keeps.
  TRef<TKavSlideHost> over = host ? TRef<TKavSlideHost>::Share(host) : host_;
  TSlideProducer* shared = GetSharedProducer(source_, over.get());
  if (!shared) return false;
  // The reference is the new width as a percentage of the owner's own width: a width of 1280 over
  // an owner width of 640 gives 200.
  TRef<TKavSlide> custom = LayOutCustomSlide(shared, over.get(), section_.get(), designWidth_, designHeight_, width,
                                             height, coverMode_, static_cast<float>(width * 100.0 / ownerWidth_),
                                             static_cast<float>(height * 100.0 / ownerHeight_));
  if (!custom) return false;
  if (Slide) Slide->Broadcast(nullptr);
  TakeSlide(std::move(custom));
  // The slide before goes with TakeSlide: its host may go now too.
  host_ = std::move(over);
  // SlideSize changes only after a slide was actually made, so a failed call leaves the old size
  // and slide in place.
  SlideSize = TSize{width, height};
  return true;
}

// ---- the maker ---------------------------------------------------------------------------------

TRef<TDrawFilter> CreateRealSlideFilter(TRefObject* owner, TIniSection* section, uint8_t mark) {
  auto* slide = dynamic_cast<TKavSlide*>(owner);
  if (!slide) AssertionFailed("Assertion failure", kEffectSource, __LINE__);
  TSlideProducer* producer = slide->Producer;
  if (!producer) AssertionFailed("Assertion failure", kEffectSource, __LINE__);
  const bool cover = producer->IsCover();
  TSlideProducer* shared = GetSharedProducer(producer->Source, producer->Host.get());
  // Without a section or a shared producer there is nothing to lay out, so the transition is a
  // cross-fade.
  if (!section || !shared) return MakeRef<TAlphaFilter>();
  // CoverMode is true when the section does not set it.
  const bool coverMode = TIniItem::GetBool(Key(section, "CoverMode"), true);
  const double sx = slide->Value(kKavScaleX), sy = slide->Value(kKavScaleY);
  const int32_t dw = TIniItem::GetInt(Key(section, "opt_scr_width"), kDefaultDesignWidth);
  const int32_t dh = TIniItem::GetInt(Key(section, "opt_scr_height"), kDefaultDesignHeight);
  // Nothing sensible to scale: the cross-fade (the producer would stop on a zero design size).
  if (dw < 1 || dh < 1 || !(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy))
    return MakeRef<TAlphaFilter>();
  // Rounds to the nearest integer and clamps to 0 .. 1e7 before the cast, so that huge scales
  // cannot overflow int32.
  auto side = [](double v) { return static_cast<int32_t>(std::clamp(std::nearbyint(v), 0.0, 1.0e7)); };
  TRef<TKavSlide> custom;
  TSize size{0, 0};
  // With mark set, the design size is used as it is in cover mode; otherwise one side is cut to
  // the scale's aspect. For dw 1920, sx 50 and sy 100, w becomes 960; for dh 1080, sx 200 and sy
  // 100, h becomes 540.
  if (mark != 0) {
    int32_t w = dw, h = dh;
    if (!cover) {
      if (sx <= sy) {
        w = side(dw * sx / sy);
      } else {
        h = side(dh / sx * sy);
      }
    }
    custom = LayOutCustomSlide(shared, producer->Host.get(), section, dw, dh, w, h, coverMode, 100.0f, 100.0f);
  } else {
    // Without mark, the pixel size is the owner's own size times its scale percentage: a width of
    // 1920 at sx 50 gives 960.
    size = TSize{side(slide->Width * sx * 0.01), side(slide->Height * sy * 0.01)};
    custom = LayOutCustomSlide(shared, producer->Host.get(), section, dw, dh, size.cx, size.cy, coverMode,
                               static_cast<float>(sx), static_cast<float>(sy));
  }
  if (!custom) return MakeRef<TAlphaFilter>();
  TRef<TRealSlideFilter> filter = MakeRef<TRealSlideFilter>(section);
  filter->TakeSlide(std::move(custom));
  // In the mark branch, size stays 0 x 0, which makes FitSlideSize decline later resizes.
  filter->SlideSize = size;
  filter->section_ = TRef<TIniSection>::Share(section);
  filter->source_ = producer->Source;
  filter->host_ = producer->Host;
  filter->designWidth_ = dw;
  filter->designHeight_ = dh;
  filter->coverMode_ = coverMode;
  // The owner's own size is the base of the reference percentages used in FitSlideSize.
  filter->ownerWidth_ = slide->Width;
  filter->ownerHeight_ = slide->Height;
  return filter;
}

void InitRealSlideFilter() { SetSlideEffectFilterHook(&CreateRealSlideFilter); }
