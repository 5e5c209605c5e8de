/*
 * Caches state pictures and cross-fades between them. TThemedControlImages pulls each picture once
 * through its GetStateImage callback into the cache. It then either shows that picture at once or
 * fades from what is shown to it through the animator, and it asks for ticks through the
 * StartTicks and StopTicks callbacks. TThemedControlAnimatedPart ties those callbacks to its own
 * virtual methods in its constructor and stays subscribed to refresh while ticking. On each
 * refresh it calls Tick, then invalidates the picture's rectangle. The callbacks capture the part,
 * so its Dispose clears them before dropping the object.
 */
#include "RoViz/Composite/oxThemedControlImages.h"

#include <algorithm>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqSysInfo.h"

namespace {

bool HasArea(TImage* image) { return image && image->Params.Width > 0 && image->Params.Height > 0; }

}  // namespace

// ---- TThemedControlImages ----------------------------------------------------------------------

TThemedControlImages::TThemedControlImages() : animator_(MakeRef<TImageAnimator>()) {}

void TThemedControlImages::Dispose() {
  // Here StopTicks is called only when assigned, with no assertion, because the owning part may
  // already have cleared its callbacks.
  if (StopTicks) StopTicks();
  animator_.reset();
  current_ = nullptr;
  cache_.Clear();
  TRefObject::Dispose();
}

void TThemedControlImages::CallStartTicks() {
  KAV_ASSERT(static_cast<bool>(StartTicks), "oxThemedControlImages: StartTicks not Assigned");
  StartTicks();
}

void TThemedControlImages::CallStopTicks() {
  KAV_ASSERT(static_cast<bool>(StopTicks), "oxThemedControlImages: StopTicks not Assigned");
  StopTicks();
}

void TThemedControlImages::CallAnimationDone() {
  KAV_ASSERT(static_cast<bool>(AnimationDone), "oxThemedControlImages: AnimationDone not Assigned");
  AnimationDone();
}

// A miss asks the owner once and caches the result even when it is null, so a state the theme does
// not draw is not asked for again until Reset. The offset is zeroed first, so an owner that leaves
// it untouched gets (0, 0).
void TThemedControlImages::GetImage(const std::u16string& key, TPoint& offset, TImage*& image) {
  if (cache_.Get(key, image, offset)) return;
  KAV_ASSERT(static_cast<bool>(GetStateImage), "oxThemedControlImages: GetStateImage not Assigned");
  TRef<TImage> made;
  offset = TPoint{0, 0};
  GetStateImage(key, offset, made);
  image = made.get();
  cache_.Put(key, std::move(made), offset);
}

// Any running fade is stopped first, so each state change starts at phase 0. A fade needs duration
// > 0, a target with area, and a source (the fade's result or current_). Without all three, the
// picture switches at once and AnimationDone fires before returning. On the fade path current_
// still holds the old picture, and animating_ is only set by the first Tick.
void TThemedControlImages::SetState(const std::u16string& key, int32_t duration, bool continuous) {
  CallStopTicks();
  continuous_ = continuous;
  animator_->BackAndForth = continuous;
  if (duration > 0) {
    TPoint targetOffset{};
    TImage* target = nullptr;
    GetImage(key, targetOffset, target);
    if (HasArea(target)) {
      // The fade starts from what is shown now: mid-fade that is the animator's own result,
      // which it renders into again, so it gets a copy of it to keep.
      TRef<TImage> source;
      TPoint sourceOffset{};
      bool keep = false;
      if (animating_ && animator_->ResultImage()) {
        source = animator_->GetResultImage();
        sourceOffset = animator_->ResultOrigin;
        keep = true;
      } else if (current_) {
        source = TRef<TImage>::Share(current_);
        sourceOffset = currentOffset_;
      }
      if (source) {
        animator_->SetImage(0, source.get(), keep, sourceOffset);
        animator_->SetImage(1, target, false, targetOffset);
        animator_->SetPhase(0);
        startTime_ = GetRunTimeMs();
        duration_ = duration;
        CallStartTicks();
        return;
      }
    }
  }
  // current_ points into the cache, so it is valid until the next Reset or Dispose.
  GetImage(key, currentOffset_, current_);
  animating_ = 0;
  CallAnimationDone();
}

// Example: with duration 200 ms, 50 ms elapsed gives phase 0.25. At 200 ms or more, a
// non-continuous fade stops its ticks, sets phase 1 and reports done. A continuous fade keeps
// passing phases above 1 to the animator.
void TThemedControlImages::Tick() {
  const int64_t elapsed = static_cast<uint32_t>(GetRunTimeMs() - startTime_);
  // This stays 1 after the fade ends, so the animator's result remains the shown picture until an
  // immediate switch or Reset.
  animating_ = 1;
  if (elapsed >= duration_ && !continuous_) {
    CallStopTicks();
    animator_->SetPhase(1.0f);
    CallAnimationDone();
  } else {
    animator_->SetPhase(static_cast<float>(static_cast<double>(elapsed) / static_cast<double>(duration_)));
  }
}

bool TThemedControlImages::GetCurrent(TImage*& image, TPoint& offset) {
  if (animating_) {
    image = animator_->ResultImage();
    offset = animator_->ResultOrigin;
  } else {
    image = current_;
    offset = currentOffset_;
  }
  return image != nullptr;
}

// The picture is clipped to the control. Example: offset (-2, 3), a 20 by 20 bitmap and a 16 by 16
// control give the clip (0, 3, 16, 16), drawn with the picture's origin still at (-2, 3).
void TThemedControlImages::PaintCurrent(TDrawSurface* surface, int32_t width, int32_t height) {
  TImage* image = nullptr;
  TPoint offset{};
  if (!GetCurrent(image, offset)) return;
  TBitmap* bitmap = image->GetBitmap();
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return;
  const TRect clip{std::max(offset.x, 0), std::max(offset.y, 0), std::min(offset.x + bitmap->Width, width),
                   std::min(offset.y + bitmap->Height, height)};
  if (clip.left < clip.right && clip.top < clip.bottom) surface->DrawImage(bitmap, clip, offset.x, offset.y);
}

void TThemedControlImages::Reset() {
  // The assertion here means the callbacks must still be assigned when Reset runs.
  CallStopTicks();
  cache_.Clear();
  current_ = nullptr;
  currentOffset_ = TPoint{0, 0};
  animating_ = 0;
}

// ---- TThemedControlAnimatedPart ----------------------------------------------------------------

TThemedControlAnimatedPart::TThemedControlAnimatedPart(TDrawFrame* frame)
    : TFrameControl(frame), images_(MakeRef<TThemedControlImages>()) {
  // The lambdas capture the part, so they must be cleared before the part goes away, which Dispose
  // does.
  images_->GetStateImage = [this](const std::u16string& key, TPoint& offset, TRef<TImage>& image) {
    GetStateImage(key, offset, image);
  };
  images_->StartTicks = [this] { StartTicks(); };
  images_->StopTicks = [this] { StopTicks(); };
  images_->AnimationDone = [this] { AnimationDone(); };
}

// Reset must run while the callbacks are still assigned, because CallStopTicks asserts them.
// Clearing them afterwards means the images object, if it outlives this call, no longer calls into
// the disposed part.
void TThemedControlAnimatedPart::Dispose() {
  if (images_) {
    images_->Reset();
    images_->GetStateImage = nullptr;
    images_->StartTicks = images_->StopTicks = images_->AnimationDone = nullptr;
    images_.reset();
  }
  TFrameControl::Dispose();
}

void TThemedControlAnimatedPart::GetStateImage(const std::u16string&, TPoint& offset, TRef<TImage>& image) {
  offset = TPoint{0, 0};
  image = nullptr;
}

void TThemedControlAnimatedPart::StartTicks() {
  // The ticking_ flag keeps subscribe and unsubscribe paired, so repeated calls to either method
  // do nothing.
  if (ticking_) return;
  ticking_ = true;
  SubscribeRefresh(this);
}

void TThemedControlAnimatedPart::StopTicks() {
  if (!ticking_) return;
  ticking_ = false;
  UnsubscribeRefresh(this);
}

void TThemedControlAnimatedPart::SetImageState(const std::u16string& key, int32_t duration) {
  images_->SetState(key, duration, false);
  RepaintImage();
}

void TThemedControlAnimatedPart::RepaintImage() {
  TImage* image = nullptr;
  TPoint offset{};
  if (!GetFrame() || !images_->GetCurrent(image, offset)) return;
  TBitmap* bitmap = image->GetBitmap();
  if (!bitmap) return;
  Invalidate(TRect{offset.x, offset.y, offset.x + bitmap->Width, offset.y + bitmap->Height});
}

// The order matters. Reset drops the pictures of the old theme, PrepareImages lets the owner lay
// out again, UpdateState chooses and loads the new key, and only then is the new picture's
// rectangle invalidated.
void TThemedControlAnimatedPart::ThemeChanged() {
  TFrameControl::ThemeChanged();
  images_->Reset();
  PrepareImages();
  UpdateState();
  RepaintImage();
}

void TThemedControlAnimatedPart::Resized() {
  // Cached pictures were made for the old size, so they are dropped before UpdateState asks for
  // new ones.
  images_->Reset();
  UpdateState();
  TFrameControl::Resized();
}

void TThemedControlAnimatedPart::Refresh() {
  TFrameControl::Refresh();
  images_->Tick();
  RepaintImage();
}

void TThemedControlAnimatedPart::Paint(TDrawSurface* surface) {
  TImage* image = nullptr;
  TPoint offset{};
  if (!images_->GetCurrent(image, offset)) return;
  TBitmap* bitmap = image->GetBitmap();
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return;
  // Unlike PaintCurrent, this draw is not clipped to the control's size.
  surface->DrawImage(bitmap, TRect{offset.x, offset.y, offset.x + bitmap->Width, offset.y + bitmap->Height},
                     offset.x, offset.y);
}
