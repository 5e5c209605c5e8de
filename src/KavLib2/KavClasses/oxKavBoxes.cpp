/*
 * Implements box objects. LoadProperties reads size, fill mode, two colours with alphas and
 * antialiasing from the object's node. DrawContent turns them into a TBoxRecord and draws the
 * shadow, then the box, on the object's quad. A shadow is made at once by CreateBoxShadow, or as a
 * TBoxShadowJob on the host's image task queue when that queue exists and a shadow is already
 * shown. PrepareShadow collects a finished job through TakeQueuedShadow. DropShadowJob clears the
 * job's Attached flag under its Lock, so a result that arrives later is discarded.
 */
#include "KavLib2/KavClasses/oxKavBoxes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RoViz/oxIni.h"

namespace {

// Keeps the RGB bits and sets the alpha: WithAlpha(0x00112233, 0x80) is 0x80112233.
TColor32 WithAlpha(TColor32 rgb, uint8_t alpha) { return (rgb & 0x00FFFFFFu) | (TColor32(alpha) << 24); }

// A missing item gives the fallback; 300 becomes 255 and -4 becomes 0.
uint8_t ClampedByte(TIniItem* item, int32_t fallback) {
  return static_cast<uint8_t>(std::clamp(TIniItem::GetInt(item, fallback), 0, 255));
}

// Decimal integers of a "w,h" text; missing or unreadable ones are 0, sides clamped to the
// generated-image limit.
void ReadSize(const std::u16string& text, float& width, float& height) {
  float sides[2] = {0, 0};
  size_t start = 0;
  // Only the first two comma-separated fields are read; anything after the second comma is
  // ignored.
  for (int i = 0; i < 2 && start <= text.size(); ++i) {
    const size_t comma = text.find(u',', start);
    const std::u16string part = text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start);
    std::string bytes;
    // Spaces are removed, and non-ASCII characters become '?', which makes that field unreadable
    // and so 0.
    for (char16_t c : part)
      if (c != u' ') bytes.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    char* end = nullptr;
    const long long v = bytes.empty() ? 0 : std::strtoll(bytes.c_str(), &end, 10);
    // A field counts only if strtoll consumed all of it: "640, 480" gives 640 x 480, "abc,5" gives
    // 0 x 5, "640" gives 640 x 0, and negatives become 0.
    if (!bytes.empty() && end && *end == 0) sides[i] = static_cast<float>(std::clamp<long long>(v, 0, kMaxGeneratedImageSide));
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  width = sides[0];
  height = sides[1];
}

}  // namespace

// The fill mode indexes the table, so mode 1 gives kind 6; modes from 5 up use
// kBoxGradientOneColour.
uint8_t BoxGradientKind(uint8_t fillMode) {
  static constexpr uint8_t kKinds[] = {8, 6, 5, 0, 1};
  return fillMode < 5 ? kKinds[fillMode] : kBoxGradientOneColour;
}

// The first check skips the costly build for a job already dropped. The build runs unlocked so
// DropShadowJob is not held up. The second check catches a drop or a cancel that happened during
// the build.
void TBoxShadowJob::Run(void* data, TImageTask* task) {
  auto* job = static_cast<TBoxShadowJob*>(data);  // the task owns a reference
  {
    std::lock_guard<std::mutex> guard(job->Lock);
    if (!job->Attached) return;
  }
  TRef<TShadow> made = CreateBoxShadow(job->Params, job->Accessor.get());
  std::lock_guard<std::mutex> guard(job->Lock);  // left before made is freed
  if (!job->Attached || task->State == kImageTaskCancelled) return;
  job->Made = std::move(made);
  job->Ready = true;
}

void TBoxShadowJob::Dispose() {
  Made.reset();
  Accessor.reset();
  TRefObject::Dispose();
}

// The job is dropped first so a result still in flight is discarded rather than kept.
void TKavBox::Dispose() {
  DropShadowJob();
  Shadow.reset();
  TKavObject::Dispose();
}

// A finished queued shadow counts as content even before TakeQueuedShadow installs it.
bool TKavBox::HasContent() { return (ShadowJob && ShadowJob->Ready) || TKavObject::HasContent(); }

void TKavBox::DropShadowJob() {
  if (!ShadowJob) return;
  TRef<TShadow> made;  // freed after the lock is left
  {
    std::lock_guard<std::mutex> guard(ShadowJob->Lock);
    // Once Attached is false, Run installs nothing, even if its build is already under way.
    ShadowJob->Attached = false;
    made = std::move(ShadowJob->Made);
  }
  // The name carries the job's address, so only this box's task is cancelled.
  if (ShadowTasks) CancelImageTask(ShadowTasks.get(), ShadowTaskName);
  ShadowJob.reset();
  ShadowTasks.reset();
  ShadowTaskName.clear();
}

// Once Ready, the job is let go whether or not it holds a shadow. Only a non-null result replaces
// Shadow and marks the content changed.
bool TKavBox::TakeQueuedShadow() {
  if (!ShadowJob || !ShadowJob->Ready) return false;
  TRef<TShadow> made;
  {
    std::lock_guard<std::mutex> guard(ShadowJob->Lock);
    made = std::move(ShadowJob->Made);
  }
  ShadowJob.reset();
  ShadowTasks.reset();
  ShadowTaskName.clear();
  if (!made) return false;
  Shadow = std::move(made);
  ContentChanged = true;
  return true;
}

void TKavBox::QueueShadow(TKavSlideHost* host, const TShadowParams& params) {
  if (ShadowJob && SameShadowParams(ShadowJob->Params, params)) return;  // already on its way
  DropShadowJob();  // a job for older parameters would install a stale shadow
  TRef<TBoxShadowJob> job = MakeRef<TBoxShadowJob>();
  job->Params = params;
  job->Accessor = TRef<TFileAccessor>::Share(host->Accessor);
  ShadowTasks = host->ImageTasks;
  // The cache name, made unique by the job: two boxes with equal shadows must not replace or
  // cancel each other's job.
  const std::u16string cacheName = ShadowCacheKey(params);
  // The job's address makes the task name unique, as the comment above requires.
  char tag[32];
  std::snprintf(tag, sizeof tag, "#%p", static_cast<void*>(job.get()));
  ShadowTaskName = cacheName + std::u16string(tag, tag + std::strlen(tag));
  // The job is passed both as the run data and as the task's reference holder, which keeps it
  // alive until Run finishes.
  AddImageTask(ShadowTasks.get(), ShadowTaskName, cacheName, RecordName(), 0, &TBoxShadowJob::Run, job.get(),
               job.get());
  ShadowJob = std::move(job);
}

void TKavBox::LoadProperties(TKavObjectProps* props, bool reused) {
  // With no node every value falls back: size 0 x 0, both colours black, both alphas 255, no
  // antialiasing.
  TIniObject* node = props ? props->Node : nullptr;
  auto find = [&](const char* key) -> TIniItem* { return node ? node->FindBytes(key) : nullptr; };
  float w = 0, h = 0;
  ReadSize(TIniItem::GetString(find("Size")), w, h);
  SetSize(w, h);
  static constexpr std::array<std::u16string_view, 5> kModes{u"Solid", u"HGradient", u"VGradient", u"TLBRGradient",
                                                             u"TRBLGradient"};
  FillMode = static_cast<uint8_t>(TIniItem::GetEnum(find("FillMode"), kModes, 4, 0, true));
  // Any alpha in the colour text is discarded; Alpha1 and Alpha2 supply the alpha instead.
  Color1 = StrToColor32(TIniItem::GetString(find("Color1")), 0xFF000000) & 0x00FFFFFFu;
  Color2 = StrToColor32(TIniItem::GetString(find("Color2")), 0xFF000000) & 0x00FFFFFFu;
  Alpha1 = ClampedByte(find("Alpha1"), 255);
  Alpha2 = ClampedByte(find("Alpha2"), 255);
  Antialiased = TIniItem::GetBool(find("Antialiased"), false);
  ContentChanged = true;
  TKavObject::LoadProperties(props, reused);
}

bool TKavBox::Invisible() {
  // Written as a negated comparison so a NaN opacity also counts as invisible; a solid box looks
  // only at Alpha1.
  if (!(CurrentOpacity > kBoxInvisibleOpacity)) return true;
  if (FillMode == kFillSolid) return Alpha1 == 0;
  return Alpha1 == 0 && Alpha2 == 0;
}

TBoxRecord TKavBox::FillRecord() {
  TBoxRecord box;
  const uint8_t edge = Antialiased ? 1 : 0;
  box.EdgeLeft = box.EdgeTop = box.EdgeRight = box.EdgeBottom = edge;
  box.Gradient = BoxGradientKind(FillMode);
  box.Color1 = WithAlpha(Color1, Alpha1);
  // A solid fill uses Color1 for both ends, so Color2 and Alpha2 have no effect.
  box.Color2 = FillMode == kFillSolid ? box.Color1 : WithAlpha(Color2, Alpha2);
  box.Opacity = static_cast<float>(CurrentOpacity);
  return box;
}

TShadowParams TKavBox::ShadowParams() const {
  TShadowParams p;
  p.Name = kNoShadowName;
  p.Crop = {0, 0, Width, Height};
  // NaN or infinite sizes become 0, others are clamped, e.g. 2500 becomes 1000; spread and blur
  // both use it.
  const float size = std::isfinite(ShadowSize) ? std::clamp(ShadowSize, 0.0f, 1000.0f) : 0.0f;
  p.SpreadX = p.SpreadY = size;
  p.FillAlpha = 255;
  p.Blur = size;
  p.ContourPreset = ShadowSpread;
  p.FirstAlpha = Alpha1;
  p.SecondAlpha = FillMode == kFillSolid ? Alpha1 : Alpha2;
  p.GradientKind = BoxGradientKind(FillMode);
  return p;
}

void TKavBox::PrepareShadow() {
  // Boxes with zero, negative or NaN sides get no shadow.
  if (!ShadowEnabled || !(Width > 0) || !(Height > 0)) return;
  // A finished queued shadow is taken first, so if it already matches params nothing more is done.
  TakeQueuedShadow();
  const TShadowParams params = ShadowParams();
  if (Shadow && Shadow->SameParams(params)) return;
  TKavSlideHost* host = GetHost();
  if (!host) return;
  // Only an existing shadow is replaced in the background, and it keeps drawing meanwhile; the
  // first shadow is built at once.
  if (host->ImageTasks && Shadow) {
    QueueShadow(host, params);
    return;
  }
  DropShadowJob();
  Shadow = CreateBoxShadow(params, host->Accessor);
}

void TKavBox::PrepareResources(TDeviceDrawer* drawer) {
  // Nothing is prepared until the drawer is ready.
  if (!drawer || !drawer->IsReady()) return;
  PrepareShadow();
  if (Shadow) Shadow->PrepareTexture(drawer);
  TKavObject::PrepareResources(drawer);
}

void TKavBox::ReleaseResources(TDeviceDrawer* drawer) {
  if (Shadow) Shadow->ReleaseTexture(drawer);
  TKavObject::ReleaseResources(drawer);
}

void TKavBox::DrawContent(TDeviceDrawer* drawer) {
  if (Invisible()) return;
  Box = FillRecord();
  PrepareShadow();
  // The quad where the box stands: its first corner, and the edges to the second and fourth.
  TPoint3D corners[4];
  Corners(corners);
  const TVector3 first{corners[1].x - corners[0].x, corners[1].y - corners[0].y, corners[1].z - corners[0].z};
  const TVector3 second{corners[3].x - corners[0].x, corners[3].y - corners[0].y, corners[3].z - corners[0].z};
  // The shadow is drawn before the box so the box covers it. Its opacity scales by ShadowOpacity /
  // 100: CurrentOpacity 0.5 with ShadowOpacity 80 gives 0.4.
  if (ShadowEnabled && Shadow)
    Shadow->Draw(drawer, corners[0], first, second, ShadowColor, static_cast<float>(ShadowAngle), ShadowDistance,
                 static_cast<float>(CurrentOpacity * ShadowOpacity / 100.0));
  drawer->DrawAntialiased(corners[0], TFloatPoint{0.0f, 0.0f}, first, second, Box);
}

TKavObject* CreateKavBox(int32_t code, TKavObject* parent, TKavObjectProps* props) {
  // Only the low seven bits choose the kind, so code 128 + kKavKindBox also makes a box; other
  // kinds give null.
  switch (code & 127) {
    case kKavKindFrame:
      return MakeSlideObject<TKavFrame>(parent, props);
    case kKavKindBox:
      return MakeSlideObject<TKavBox>(parent, props);
    default:
      return nullptr;
  }
}
