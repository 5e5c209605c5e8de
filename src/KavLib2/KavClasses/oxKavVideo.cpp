#include "KavLib2/KavClasses/oxKavVideo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavClasses/oxKavVideoClips.h"
#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/3DBasics/Dev3DColorCubes.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/oxUTF8.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStream.h"

namespace {

constexpr const char kVideoSource[] = "KavLib2/KavClasses/oxKavVideo";

TSlideObjectCreator gVideoNext = nullptr;
TMainImageFinder gFinderNext = nullptr;

double Finite(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

TIniItem* Key(TIniObject* node, const char* name) { return node ? node->FindBytes(name) : nullptr; }

// The project file a node belongs to.
TIniFile* ProjectOf(TIniItem* node) {
  TIniItem* top = node;
  while (top && top->Parent) top = top->Parent;
  return dynamic_cast<TIniFile*>(top);
}

}  // namespace

// ---- clips ---------------------------------------------------------------------------------------

TVideoClip2::TVideoClip2(TExtractorWrapper* wrapper, TKavSlideHost* host)
    : Host(host), Wrapper(TRef<TExtractorWrapper>::Share(wrapper)) {
  if (wrapper) {
    std::lock_guard<std::recursive_mutex> lock(wrapper->Lock);
    wrapper->Clips.push_back(this);
  }
}

void TVideoClip2::Dispose() {
  if (Wrapper) {
    std::lock_guard<std::recursive_mutex> lock(Wrapper->Lock);
    auto& list = Wrapper->Clips;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  Wrapper.reset();
  TRefObject::Dispose();
}

void TVideoClip2::Load(TIniObject* node, TIniSection* times) {
  Node = node;
  FromDisk = TIniItem::GetBool(Key(node, "LoadFromDisk"), false);
  FileName = TIniItem::GetString(Key(node, "FileName"));
  Duration = Finite(TIniItem::GetFloat(Key(node, "Duration"), 10000.0), 10000.0);
  StartVideoTime = Finite(TIniItem::GetFloat(Key(node, "StartVideoTime"), 0.0), 0.0);
  StartKavTime = Finite(TIniItem::GetFloat(Key(node, "StartKAVTime"), 0.0), 0.0);
  FpsMultiplier = TIniItem::GetFloat(Key(node, "FPSMultiplier"), 1.0);
  Caption = TIniItem::GetString(Key(node, "ClipCaption"));
  StartSlideIndex = TIniItem::GetInt(Key(node, "StartSlideIdx"), 0);
  Mute = TIniItem::GetBool(Key(node, "Mute"), false);
  MasterId = TIniItem::GetString(Key(node, "MasterID"));
  Guid = TIniItem::GetString(Key(node, "ClipGUID"));
  StartOffset = 0;
  if (StartSlideIndex != 0 && times)
    StartOffset = Finite(TIniItem::GetFloat(times->FindNumbered(u"opt_synchpos", StartSlideIndex), 0.0), 0.0);
}

void TVideoClip2::Save() {
  if (!Node) return;
  TIniItem::SetString(Node->FindOrAddBytes("FileName"), FileName);
  TIniItem::SetFloat(Node->FindOrAddBytes("Duration"), Duration);
  TIniItem::SetFloat(Node->FindOrAddBytes("StartVideoTime"), StartVideoTime);
  TIniItem::SetFloat(Node->FindOrAddBytes("StartKAVTime"), StartKavTime);
  TIniItem::SetFloat(Node->FindOrAddBytes("FPSMultiplier"), FpsMultiplier);
  TIniItem::SetBool(Node->FindOrAddBytes("LoadFromDisk"), FromDisk);
  TIniItem::SetString(Node->FindOrAddBytes("ClipCaption"), Caption);
  TIniItem::SetBool(Node->FindOrAddBytes("Mute"), Mute);
  TIniItem::SetString(Node->FindOrAddBytes("ClipGUID"), Guid);
}

void TVideoClip2::SetFileName(const std::u16string& name) {
  if (name == FileName) return;
  FileName = name;
  Save();
}
void TVideoClip2::SetFromDisk(bool fromDisk) {
  if (fromDisk == FromDisk) return;
  FromDisk = fromDisk;
  Save();
}
void TVideoClip2::SetDuration(double duration) {
  if (duration == Duration || !std::isfinite(duration)) return;
  Duration = duration;
  Save();
}
void TVideoClip2::SetStartVideoTime(double time) {
  if (time == StartVideoTime || !std::isfinite(time)) return;
  StartVideoTime = time;
  Save();
}

// ---- wrapper -------------------------------------------------------------------------------------

TRef<THostExtractor> TExtractorWrapper::Make(TKavSlideHost*, const std::u16string&) {
  return MakeRef<TExtractorWrapper>();
}

void TExtractorWrapper::Stop() {
  TRef<TKavVideoExtractor> extractor;
  TRef<TYUVImage> buffers[2];
  {
    std::lock_guard<std::recursive_mutex> lock(Lock);
    extractor = std::move(Extractor);
    Frame = {};
    Last = {};
    UseCount = 0;
    LastPosition = std::numeric_limits<double>::quiet_NaN();
    Floor = 0;
    LastBy = nullptr;
    DrawnBy = nullptr;
    HeldFor = -1;
    Asked = -1;
    buffers[0] = std::move(Buffers[0]);
    buffers[1] = std::move(Buffers[1]);
    BuffersGiven = false;
    Sought = false;
  }
  if (extractor) {
    extractor->StopAndClear();
    // The job may be writing a frame: it ends before the source and the frames go (the frames
    // are still held here, so its own reference is never their last). It writes through the
    // device lock, so a caller holding that lock cannot wait; the job then ends by itself.
    if (!DeviceLock().HeldByMe()) extractor->WaitForJob();
  }
  extractor.reset();
  buffers[0].reset();
  buffers[1].reset();
  Source.reset();
  Stream.reset();
}

void TExtractorWrapper::Dispose() {
  Stop();
  THostExtractor::Dispose();
}

bool TExtractorWrapper::SetFileName(TFileAccessor* accessor, const std::u16string& name, bool fromDisk) {
  Stop();
  FileName = name;
  FromDisk = fromDisk;
  DiskPath = name;
  Status = kVideoNotOpened;
  if (!accessor || name.empty()) return false;
  try {
    if (fromDisk) {
      if (accessor->ResolveDiskPath(DiskPath)) Stream = accessor->OpenDiskStream(DiskPath);
    } else {
      Stream = accessor->OpenStream(name);
    }
    if (!Stream) return false;
    Status = kVideoNoSource;
    Source = OpenVideoSource(Stream.get(), false, name);
    if (!Source || Source->VideoParams.Width < 1 || Source->VideoParams.Height < 1) {
      Source.reset();
      Stream.reset();
      return false;
    }
    Extractor = MakeRef<TKavVideoExtractor>(Source.get(), false);
    Status = kVideoOpen;
    return true;
  } catch (const std::exception& e) {
    WriteToGlobalLog(u"The video " + name + u" cannot be opened: " + Utf8ToWide(e.what()));
    Stop();
    return false;
  }
}

double TExtractorWrapper::GetDuration() const {
  if (!Source) return 0;
  const TVideoParams& p = Source->VideoParams;
  if (!(p.FrameRate > 0) || !std::isfinite(p.FrameRate) || p.FrameCount < 1) return 0;
  return static_cast<double>(p.FrameCount) / p.FrameRate * 1000.0;
}

bool TExtractorWrapper::EnsureBuffers(TDeviceDrawer* drawer) {
  TRef<TKavVideoExtractor> extractor;
  TVideoParams p;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock);
    if (BuffersGiven) return true;
    if (!Extractor || !drawer || Status != kVideoOpen) return false;
    extractor = Extractor;
    p = Source->VideoParams;
  }
  // Made (and, when not wanted, let go) outside the lock: making a frame takes the drawer's
  // texture lock and the device lock, which a frame drawing a clip holds while it takes this
  // lock, and the thread building a slide makes them while another slide sharing the clip may be
  // drawn.
  TRef<TYUVImage> made[2];
  for (auto& buffer : made) {
    buffer = drawer->CreateVideoTexture(p.Width, p.Height, p.FormatFlag);
    if (!buffer) break;
  }
  TRef<TYUVImage> unused[2];
  bool given = false;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock);
    if (BuffersGiven || Extractor != extractor || Status != kVideoOpen) {
      // Given meanwhile by another thread, or the clip was opened again.
      given = BuffersGiven;
      unused[0] = std::move(made[0]);
      unused[1] = std::move(made[1]);
    } else if (!made[0] || !made[1]) {
      Status = kVideoNoSource;
      unused[0] = std::move(made[0]);
    } else {
      for (int k = 0; k < 2; ++k) {
        Buffers[k] = std::move(made[k]);
        Extractor->RecycleImage(Buffers[k].get());
      }
      BuffersGiven = given = true;
    }
  }
  return given;
}

void TExtractorWrapper::Seek(bool force, double position) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  if (!Extractor || (Sought && !force)) return;
  Extractor->SeekTo(position, false);
  Sought = true;
  Asked = Extractor->FrameIndexAtTime(position);
}

void TExtractorWrapper::Ready(double position) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  if (!Extractor) return;
  const int64_t wanted = Extractor->FrameIndexAtTime(position);
  if ((Last.Image && Last.Frame == wanted && !Last.Image->TexturesLost.load()) || Extractor->IsQueued(wanted)) {
    Sought = true;
    return;
  }
  // The worker needs the device lock to write a frame: a caller holding it only sends it there.
  Extractor->SeekTo(position, !DeviceLock().HeldByMe());
  Sought = true;
  Asked = wanted;
}

bool TExtractorWrapper::LastStandsIn(int64_t frame) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  return Extractor && Last.Image && GaveUpLocked(frame);
}

bool TExtractorWrapper::GaveUpLocked(int64_t frame) {
  // Sent there, the worker has nothing left to do, and it failed on the frame. A frame decoded
  // and then written over (two buffers: a take may send the worker on into the one holding it)
  // is not lost: it is asked for again.
  return frame >= 0 && Asked == frame && Extractor->NextFrame() < 0 && !Extractor->IsQueued(frame) &&
         Extractor->Failed(frame);
}

bool TExtractorWrapper::AcquireFrame(double position, const void* by) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  if (!Extractor) AssertionFailed("Assertion failure", kVideoSource, __LINE__);
  if (UseCount > 0) {
    // Another object sharing the clip took a frame in this pass: it serves a position of the
    // same frame only. One at another position has none of its own (the other buffer is the
    // worker's) and shows nothing rather than a frame of another moment.
    if (Extractor->FrameIndexAtTime(position) != HeldFor) return false;
    ++UseCount;
    return true;
  }
  if (!BuffersGiven) return false;
  const int64_t wanted = Extractor->FrameIndexAtTime(position);
  // A jump (the first position, one behind the last, or one far ahead of it): no frame decoded
  // for the time before it stands in for the position's own. While the clip plays on, the
  // newest frame from the jump's on may stand in for one not decoded yet; the frame drawn last
  // also when the clock wavered back a little. Another object taking the clip over (the next
  // slide showing it, or a jump onto one) may be near the last position without following it:
  // a frame stands in for its position only when it is the frame before the position's own.
  // The first position follows the one the clip was readied from (its slide's start), when the
  // pass that first draws it comes a little later: the frame decoded for that start stands in.
  const bool first = std::isnan(LastPosition);
  double from = LastPosition;
  if (first && Asked >= 0) {
    double start = 0, end = 0;
    Extractor->FrameTimeRange(Asked, start, end);
    from = (start + end) / 2;
  }
  const bool follows = position >= from - kJumpBackMs && position <= from + kJumpAheadMs;
  const bool handover = !first && by != LastBy;
  LastPosition = position;
  LastBy = by;
  HeldFor = wanted;
  if (!follows)
    Floor = wanted;
  else if (first)
    Floor = std::min(Asked, wanted);
  else if (handover)
    Floor = std::max(Floor, wanted - 1);
  const auto standsIn = [&](const TVideoFrameEntry& e, int64_t after) {
    return e.Image && !e.IsEndMarker() && e.Frame >= Floor && e.Frame <= wanted + after;
  };
  if (Last.Image && Last.Image->TexturesLost.load()) Extractor->PutFrame(Last);  // its picture is gone
  // The frame drawn last is still the one of the position (the clip stands: paused, or past its
  // end): it is drawn again, and the frames decoded ahead stay queued.
  if (Last.Image && Last.Frame == wanted) {
    Frame = std::move(Last);
    Last = {};
    FrameStart = LastStart;
    FrameEnd = LastEnd;
    UseCount = 1;
    DrawnBy = by;
    return true;
  }
  // The frame cannot come (a clip cut short): asked before a take sends the worker on.
  bool lost = GaveUpLocked(wanted);
  TVideoFrameEntry entry;
  bool exact = Sought && Extractor->TakeFrame(position, entry) && !entry.IsEndMarker() && entry.Frame == wanted;
  if (!exact && (lost || !DeviceLock().HeldByMe())) {
    if (entry.Image) Extractor->PutFrame(entry);
    if (!lost) {
      Extractor->SeekTo(position, true);
      Sought = true;
      Asked = wanted;
      exact = Extractor->TakeFrame(position, entry) && !entry.IsEndMarker() && entry.Frame == wanted;
      if (!exact) {
        // The take sent the worker on to the frame after the position: back to the position's
        // own, drawn as soon as it is there.
        Extractor->SeekTo(position, false);
        lost = true;  // waited for, and not there
      }
    }
  } else if (!exact) {
    // Under the device lock, which the worker may need to write a frame, the caller only sends
    // the worker to the position's frame. A decoded frame taken stays in hand meanwhile: put
    // back, it would be the worker's one free image, decoded over before it could stand in,
    // and the frame drawn before would stand again.
    if (entry.Image && entry.IsEndMarker()) Extractor->PutFrame(entry);
    Extractor->SeekTo(position, false);
    Sought = true;
    Asked = wanted;
  }
  // Else a stand-in newer than the frame drawn last, else that frame; when the frame cannot
  // come, the frame drawn last whatever it is; else nothing.
  // The allowance of one frame ahead is for the object that drew it: the frame another object
  // drew, even one pass ago, is of a moment before this object took the clip over.
  const bool keepLast = Last.Image && (lost || standsIn(Last, follows && !handover && DrawnBy == by ? 1 : 0));
  if (exact || (standsIn(entry, 0) && (!keepLast || entry.Frame > Last.Frame))) {
    if (Last.Image) Extractor->PutFrame(Last);
    Frame = std::move(entry);
    Extractor->FrameTimeRange(Frame.Frame, FrameStart, FrameEnd);
  } else {
    if (entry.Image) Extractor->PutFrame(entry);
    if (!keepLast) return false;
    Frame = std::move(Last);
    Last = {};
    FrameStart = LastStart;
    FrameEnd = LastEnd;
  }
  UseCount = 1;
  DrawnBy = by;
  return true;
}

void TExtractorWrapper::ReleaseFrame() {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  if (UseCount < 1) AssertionFailed("Assertion failure", kVideoSource, __LINE__);
  if (--UseCount > 0) return;
  Last = std::move(Frame);
  Frame = {};
  LastStart = FrameStart;
  LastEnd = FrameEnd;
}

void TExtractorWrapper::FrameTimeRange(double& start, double& end) const {
  start = FrameStart;
  end = FrameEnd;
}

// ---- object --------------------------------------------------------------------------------------

bool TExtractorWrapper::IsDecoded(int64_t frame) {
  std::lock_guard<std::recursive_mutex> lock(Lock);
  return Extractor && Extractor->IsQueued(frame);
}

void TKavVideo::Dispose() {
  DropShadowJob();
  if (Held && Wrapper) Wrapper->ReleaseFrame();
  Held = false;
  Clip.reset();
  Wrapper.reset();
  Placeholder.reset();
  Shadow.reset();
  ShadowDrawer.reset();
  Grades.clear();
  TKavObject::Dispose();
}

void TKavVideo::SetDuration(double duration) {
  const double file = Wrapper ? Wrapper->GetDuration() : 0.0;
  if (!std::isfinite(duration)) duration = file > 0 ? file : 0.0;
  if (duration < 0 || (file > 0 && duration > file)) duration = std::max(file, 0.0);
  Duration = duration;
}

void TKavVideo::SetStartVideoTime(double time) {
  const double file = Wrapper ? Wrapper->GetDuration() : 0.0;
  if (!std::isfinite(time) || time < 0 || (file > 0 && time > file)) time = 0;
  StartVideoTime = time;
}

void TKavVideo::TakeSize() {
  if (Playable()) {
    const TVideoParams& p = Wrapper->Source->VideoParams;
    PixelAspect = p.AspectKind == 1 ? p.Height * 1.333333 / p.Width
                  : p.AspectKind == 2 ? p.Height * 1.777778 / p.Width
                                      : 1.0;
    TBorderGeometry geometry;
    CalcBorderGeometry(Border, p.Width * PixelAspect, p.Height, 1.0, geometry);
    // The crop in frame pixels: the aspect counts along the width only.
    FrameRect = {static_cast<float>(geometry.Crop.left / PixelAspect), geometry.Crop.top,
                 static_cast<float>(geometry.Crop.right / PixelAspect), geometry.Crop.bottom};
    FrameBorder = geometry.Border;
    SetSize(FloatRectWidth(geometry.Crop) + 2 * FrameBorder, FloatRectHeight(geometry.Crop) + 2 * FrameBorder);
  } else {
    PixelAspect = 1.0;
    FrameBorder = 0;
    const float w = Placeholder ? static_cast<float>(Placeholder->GetBitmap()->Width) : 0.0f;
    const float h = Placeholder ? static_cast<float>(Placeholder->GetBitmap()->Height) : 0.0f;
    FrameRect = {0, 0, w, h};
    SetSize(w, h);
  }
  FrameDirty = true;
  ContentChanged = true;
}

void TKavVideo::ZoomFrame() {
  if (!Playable()) return;  // a placeholder is drawn whole
  const TVideoParams& p = Wrapper->Source->VideoParams;
  const float values[5] = {Value(kKavFrameS), Value(kKavFrameX), Value(kKavFrameY), static_cast<float>(p.Width),
                           static_cast<float>(p.Height)};
  if (!FrameDirty && std::equal(values, values + 5, FrameValues)) return;
  std::copy(values, values + 5, FrameValues);
  FrameDirty = false;
  TBorderGeometry geometry;
  CalcBorderGeometry(ZoomedBorder(Border, values[0], values[1], values[2]), p.Width * PixelAspect, p.Height, 1.0,
                     geometry);
  // The aspect counts along the width only.
  const TFloatRect rect{static_cast<float>(geometry.Crop.left / PixelAspect), geometry.Crop.top,
                        static_cast<float>(geometry.Crop.right / PixelAspect), geometry.Crop.bottom};
  if (!FloatRectsEqual(rect, FrameRect) || geometry.Border != FrameBorder) ContentChanged = true;
  FrameRect = rect;
  FrameBorder = geometry.Border;
}

void TKavVideo::UpdateShadow() {
  if (!ShadowEnabled || !Playable() || !(Width > 0) || !(Height > 0)) return;
  if (!(FrameRect.right > FrameRect.left) || !(FrameRect.bottom > FrameRect.top)) return;
  // The drawn part is an opaque rectangle: a nameless shadow filled at full alpha, blurred and
  // padded as a picture of the same size would be.
  const float size = std::isfinite(ShadowSize) ? std::clamp(ShadowSize, 0.0f, 1000.0f) : 0.0f;
  TShadowParams params;
  params.Crop = FrameRect;
  params.Blur = static_cast<float>(size * std::sqrt(double(Width) * double(Height)) / 400.0);
  params.SpreadX = params.SpreadY = std::ceil(params.Blur);
  params.FillAlpha = 255;
  params.ContourPreset = ShadowSpread;
  params.FirstAlpha = params.SecondAlpha = 255;
  params.GradientKind = kBoxGradientOneColour;
  if (Shadow && Shadow->SameParams(params)) {
    DropShadowJob();
    return;
  }
  // One job at a time: while the zoom keeps changing, the shadow follows at the worker's pace
  // (the newest description is queued once the job's shadow is taken); a lost job is asked again.
  if (ShadowJob && !ShadowJob->Lost()) return;
  ShadowJob.reset();
  TKavSlideHost* host = GetHost();
  if (!host) return;
  if (Shadow && host->ImageTasks) {
    // A changed shadow (a key-framed zoom changes it at every frame) is made by the host's
    // picture job, its texture filled there too (the drawer's PrepareImage is safe beside
    // frames); the old one is drawn meanwhile. The job holds the drawer until it is freed.
    TRef<TPictureJob> job = MakeRef<TPictureJob>();
    job->Params = params;
    TRef<TFileAccessor> accessor = TRef<TFileAccessor>::Share(host->Accessor);
    job->Make = [params, accessor, drawer = ShadowDrawer](TRef<TImage>&, TRef<TShadow>& shadow) {
      shadow = CreateImageShadow(nullptr, u"", params, accessor.get(), 1.0f);
      if (!shadow || !drawer) return;
      try {
        shadow->PrepareTexture(drawer.get());
      } catch (...) {
        // Left to the pass that draws it, which meets it as it always did.
      }
    };
    ShadowJob = job;
    if (QueueRecordTask(ShadowCacheKey(params), RecordName(), 0, &TPictureJob::Run, job.get(), job.get())) return;
    ShadowJob.reset();
  }
  Shadow = CreateImageShadow(nullptr, u"", params, host->Accessor, 1.0f);
}

void TKavVideo::DropShadowJob() {
  if (!ShadowJob) return;
  ShadowJob->Detach();
  ShadowJob.reset();
  CancelRecordTask();
}

bool TKavVideo::TakeShadowJob() {
  if (!ShadowJob || !ShadowJob->Ready) return false;
  TRef<TShadow> shadow;
  {
    std::lock_guard<std::mutex> guard(ShadowJob->Lock);
    shadow = std::move(ShadowJob->Shadow);
  }
  ShadowJob.reset();
  if (!shadow) return false;
  Shadow = std::move(shadow);
  ContentChanged = true;
  return true;
}

bool TKavVideo::HasContent() {
  if ((ShadowJob && ShadowJob->Ready) || TKavObject::HasContent()) return true;
  if (WaitingSource && Playable()) return true;
  // The frame of the position was not there at the last draw: it asks for a draw once the
  // extractor has it, or any frame while none was drawn yet; after a draw that showed nothing,
  // also once the extractor gave up on it and the frame drawn last stands in.
  return WaitingFrame >= 0 && Wrapper &&
         (Wrapper->IsDecoded(Drawn ? WaitingFrame : -1) || (Missed && Wrapper->LastStandsIn(WaitingFrame)));
}

void TKavVideo::Transform(bool recurse) {
  TakeShadowJob();
  ZoomFrame();
  UpdateShadow();
  TKavObject::Transform(recurse);
}

void TKavVideo::PrepareResources(TDeviceDrawer* drawer) {
  if (drawer && drawer->IsReady()) {
    if (ShadowDrawer.get() != drawer) ShadowDrawer = TRef<TDeviceDrawer>::Share(drawer);
    UpdateShadow();
    if (ShadowEnabled && Shadow) Shadow->PrepareTexture(drawer);
  }
  TKavObject::PrepareResources(drawer);
}

void TKavVideo::ReleaseResources(TDeviceDrawer* drawer) {
  if (drawer && Shadow) Shadow->ReleaseTexture(drawer);
  if (drawer == ShadowDrawer.get()) ShadowDrawer.reset();
  TKavObject::ReleaseResources(drawer);
}

void TKavVideo::PreparePictures(TDeviceDrawer* drawer) {
  TKavObject::PreparePictures(drawer);
  // The clip's first use: its frame buffers are made and its extractor sent to where the slide
  // will be shown from, so the worker decodes the first frames while the slide waits its turn
  // and the pass that first readies the slide finds them (a clip the slide shares with one
  // already playing was given both before).
  if (drawer && drawer->IsReady() && EnsureBuffers(drawer)) Wrapper->Seek(false, PositionAt(0));
  // The slide's walk transformed the tree first, which made the first shadow.
  if (!drawer || !ShadowEnabled || !Shadow) return;
  try {
    Shadow->PrepareTexture(drawer);
  } catch (...) {
    // Left to PrepareResources, which meets it as it always did.
  }
}

void TKavVideo::DrawShadow(TDeviceDrawer* drawer, const TPoint3D& origin, const TFloatPoint& anchor,
                           const TVector3& first, const TVector3& second) {
  // As a picture's at level 0: the drawn part's corner, axes per frame pixel, the distance a
  // percent of sqrt(width x height) moved along those axes.
  const float u = FrameRect.left - anchor.x, v = FrameRect.top - anchor.y;
  const TPoint3D corner{origin.x + u * first.x + v * second.x, origin.y + u * first.y + v * second.y,
                        origin.z + u * first.z + v * second.z};
  const double axis = std::sqrt(double(first.x) * first.x + double(first.y) * first.y);
  const TVector3& X = Placement.X;
  const double placed = std::sqrt(std::max(double(Width) * Height, 0.0)) * std::sqrt(double(X.x) * X.x + double(X.y) * X.y);
  const double distance = axis > 0 ? ShadowDistance * placed / axis : 0.0;
  Shadow->Draw(drawer, corner, first, second, ShadowColor, static_cast<float>(ShadowAngle),
               static_cast<float>(distance), static_cast<float>(CurrentOpacity * ShadowOpacity / 100.0));
}

void TKavVideo::LoadProperties(TKavObjectProps* props, bool reused) {
  TIniObject* node = props ? props->Node : nullptr;
  TIniFile* project = ProjectOf(node);
  TIniSection* tracks = project ? project->FindSection(u"Tracks") : nullptr;
  TIniSection* times = project ? project->FindSection(u"Times") : nullptr;
  ClipGuid = TIniItem::GetString(Key(node, "ClipGUID"));
  TIniObject* clipNode = ClipGuid.empty() ? nullptr : FindVideoClipNode(tracks, ClipGuid);
  // The clip's own spelling keys the shared extractor (GUIDs match without case).
  ClipGuid = clipNode ? TIniItem::GetString(Key(clipNode, "ClipGUID")) : u"";
  Mute = TIniItem::GetBool(Key(node, "Mute"), false);
  StartKavTime = Finite(TIniItem::GetFloat(Key(node, "StartKAVTime"), 0.0), 0.0);
  FpsMultiplier = TIniItem::GetFloat(Key(node, "FPSMultiplier"), 1.0);

  const bool fromDisk = clipNode ? TIniItem::GetBool(Key(clipNode, "LoadFromDisk"), false)
                                 : TIniItem::GetBool(Key(node, "LoadFromDisk"), false);
  const std::u16string fileName = TIniItem::GetString(Key(clipNode ? clipNode : node, "FileName"));
  TKavSlide* slide = GetSlide();
  if (!Wrapper || fileName != Wrapper->FileName || fromDisk != Wrapper->FromDisk) {
    if (Held && Wrapper) Wrapper->ReleaseFrame();
    Held = false;
    WaitingFrame = -1;
    Clip.reset();
    Wrapper.reset();
    Placeholder.reset();
    TKavSlideHost* host = GetHost();
    const std::u16string key = MakeIndexedName(ClipGuid.empty() ? RecordName() : ClipGuid, slide ? slide->Repetition : 0);
    if (host) {
      TRef<THostExtractor> entry = host->FindOrAddExtractor(key, &TExtractorWrapper::Make);
      Wrapper = TRef<TExtractorWrapper>(static_cast<TExtractorWrapper*>(entry.detach()));
    }
    if (Wrapper && (Wrapper->FileName != fileName || Wrapper->FromDisk != fromDisk || Wrapper->Status != kVideoOpen))
      Wrapper->SetFileName(host ? host->Accessor : nullptr, fileName, fromDisk);
    if (Wrapper && Wrapper->Status != kVideoOpen) {
      Placeholder = LoadErrorImage(fileName, Wrapper->Status == kVideoNoSource, true);
      if (!Placeholder) WriteToGlobalLog(u"No placeholder for the video " + fileName);
    }
  }
  if (clipNode && Wrapper) {
    {
      std::lock_guard<std::recursive_mutex> lock(Wrapper->Lock);
      for (TVideoClip2* clip : Wrapper->Clips)
        if ((clip->Guid == ClipGuid || clip->Node == clipNode) && clip->TryAddRef()) {
          Clip = TRef<TVideoClip2>(clip);
          break;
        }
    }
    if (!Clip) Clip = MakeRef<TVideoClip2>(Wrapper.get(), GetHost());
    Clip->Load(clipNode, times);
    Duration = Clip->Duration;
    StartVideoTime = Clip->StartVideoTime;
  } else {
    Clip.reset();
    SetDuration(TIniItem::GetFloat(Key(node, "Duration"), 10000.0));
    SetStartVideoTime(TIniItem::GetFloat(Key(node, "StartVideoTime"), 0.0));
  }

  TBorderParams border;
  border.BorderEnabled = TIniItem::GetBool(Key(node, "EnableBorder"), false);
  border.CropEnabled = TIniItem::GetBool(Key(node, "EnableCrop"), false);
  border.AspectEnabled = TIniItem::GetBool(Key(node, "EnableAspect"), false);
  border.BorderWidth = static_cast<float>(TIniItem::GetFloat(Key(node, "BorderWidth"), 3.4));
  if (!std::isfinite(border.BorderWidth) || border.BorderWidth < 0 || border.BorderWidth > 1e6f) border.BorderWidth = 0;
  border.Color = StrToColor32(TIniItem::GetString(Key(node, "BorderColor")), 0xFFFFFFFF);
  ReadCropMargins(TIniItem::GetString(Key(node, "CropRect")), border.Crop);
  border.Aspect = static_cast<float>(Finite(TIniItem::GetFloat(Key(node, "Aspect"), 0.0), 0.0));
  Border = border;
  AntialiasedBorder = TIniItem::GetBool(Key(node, "AntialiasedBorder"), true);
  static constexpr std::array<std::u16string_view, 4> kTypes{u"Auto", u"Wave", u"BobEven", u"BobOdd"};
  DeinterlaceType = static_cast<uint8_t>(TIniItem::GetEnum(Key(node, "DeinterlaceType"), kTypes, 3, 0, true));
  WaitForConvert = TIniItem::GetBool(Key(node, "WaitForConvert"), false);
  ChromaEnable = TIniItem::GetBool(Key(node, "ChromaEnable"), false);
  ChromaKey = StrToColor32(TIniItem::GetString(Key(node, "Chromakey")), 0xFF00FF00);
  ChromaDelta = TIniItem::GetFloat(Key(node, "ChromaDelta"), 0.0);
  ImageIndex = TIniItem::GetInt(Key(node, "ImageIndex"), static_cast<int32_t>(0x80000001));
  GradeFiltersKnown = false;  // the key frames are read again with the record
  TakeSize();
  TKavObject::LoadProperties(props, reused);
}

TBitmap* TKavVideo::GetResource() { return Playable() ? nullptr : GetIdentityLUTBitmap(); }

void TKavVideo::SetTime(bool recurse, double t) {
  TKavObject::SetTime(recurse, t);
  Time = t - GetSlideValue(0);
  // The show clock moved the position off the frame drawn last: a newer one is due.
  if (Drawn && !Held) {
    const double now = PositionAt(Time);
    if (now < DrawnStart || now >= DrawnEnd) ContentChanged = true;
  }
}

void TKavVideo::Reset() { TakeSize(); }

void TKavVideo::DefaultSize(float& width, float& height) {
  if (Playable()) {
    width = static_cast<float>(Wrapper->Source->VideoParams.Width);
    height = static_cast<float>(Wrapper->Source->VideoParams.Height);
  } else {
    TKavObject::DefaultSize(width, height);
  }
}

double TKavVideo::PositionAt(double t) {
  TVideoTiming timing;
  timing.StartKavTime = StartKavTime;
  timing.StartVideoTime = StartVideoTime;
  timing.Duration = Duration;
  timing.FpsMultiplier = FpsMultiplier;
  timing.AppearDelay = Props ? Props->DeltaTime1 : 0.0;
  if (Clip) {
    TKavSlide* slide = GetSlide();
    timing.Continued = true;
    timing.SlideStart = slide ? slide->Start : 0.0;
    timing.ClipStartOffset = Clip->StartOffset;
  }
  return VideoPosition(timing, t);
}

int32_t TKavVideo::FrameStateAt(double t) {
  if (!Playable()) return 1;
  const double position = PositionAt(t - GetSlideValue(0));
  std::lock_guard<std::recursive_mutex> lock(Wrapper->Lock);
  TKavVideoExtractor* extractor = Wrapper->Extractor.get();
  if (!extractor) return 1;
  const int64_t wanted = extractor->FrameIndexAtTime(position);
  const TVideoFrameEntry& last = Wrapper->Last;
  if ((last.Image && last.Frame == wanted && !last.Image->TexturesLost.load()) || extractor->IsQueued(wanted)) return 1;
  const int64_t asked = Wrapper->Asked;
  if (!Wrapper->BuffersGiven || asked < wanted || extractor->Failed(asked)) return -1;
  // Sent to a frame ahead: it comes while the clock reaches it.
  return 0;
}

bool TKavVideo::EnsureBuffers(TDeviceDrawer* drawer) {
  if (!Playable()) return false;
  if (Wrapper->EnsureBuffers(drawer)) return true;
  if (Wrapper->Status != kVideoOpen && !Placeholder) {
    // The device refused the frame buffers: the clip shows as one without a usable source.
    Placeholder = LoadErrorImage(Wrapper->FileName, true, true);
    TakeSize();
  }
  return false;
}

void TKavVideo::RefreshResources(TDeviceDrawer* drawer, double t) {
  // The first seek of the clip goes where the slide will be shown from, so the extractor
  // decodes ahead of the first frame (made with the slide's pictures when they were readied); a
  // later call for a slide still ahead (its start) does not move it again. A slide readied from
  // a time inside it is shown from there next (a jump, the show going on): the frame of that
  // time is decoded first.
  TKavSlide* slide = GetSlide();
  const bool inside = t > 0 && (!slide || slide->Start + t < slide->End + slide->OutDuration);
  if (drawer && drawer->IsReady() && EnsureBuffers(drawer)) {
    if (inside)
      Wrapper->Ready(PositionAt(t));
    else
      Wrapper->Seek(false, PositionAt(t));
  }
  TKavObject::RefreshResources(drawer, t);
}

void TKavVideo::Broadcast(TDeviceDrawer* drawer) {
  if (Held && Wrapper) {
    Wrapper->ReleaseFrame();
    Held = false;
    // A newer frame is due when the position moved off the one drawn.
    Wrapper->FrameTimeRange(DrawnStart, DrawnEnd);
    Drawn = true;
    const double now = PositionAt(Time);
    if (now < DrawnStart || now >= DrawnEnd) ContentChanged = true;
  }
  TKavObject::Broadcast(drawer);
}

void TKavVideo::DrawContent(TDeviceDrawer* drawer) {
  if (!Visible || CurrentOpacity == 0) return;
  // The quad's corner; frame pixels scaled so the drawn part and the border fill the own size.
  const float fullW = FloatRectWidth(FrameRect) + 2 * FrameBorder, fullH = FloatRectHeight(FrameRect) + 2 * FrameBorder;
  if (!(fullW > 0) || !(fullH > 0)) return;
  const double sx = Width / fullW, sy = Height / fullH;
  const TVector3& X = Placement.X;
  const TVector3& Y = Placement.Y;
  const TPoint3D origin{static_cast<float>(Placement.Origin.x + CenterOffset.x * X.x + CenterOffset.y * Y.x),
                        static_cast<float>(Placement.Origin.y + CenterOffset.x * X.y + CenterOffset.y * Y.y),
                        static_cast<float>(Placement.Origin.z + CenterOffset.x * X.z + CenterOffset.y * Y.z)};
  const TVector3 first{static_cast<float>(X.x * sx), static_cast<float>(X.y * sx), static_cast<float>(X.z * sx)};
  const TVector3 second{static_cast<float>(Y.x * sy), static_cast<float>(Y.y * sy), static_cast<float>(Y.z * sy)};
  const TFloatPoint anchor{FrameRect.left - FrameBorder, FrameRect.top - FrameBorder};
  TObjectGrades grades{Grades, GradeFiltersKnown, GradeFilters};
  TGradeChoice grading;
  T3DScreen* screen = drawer ? drawer->Screen : nullptr;
  WaitingSource = false;
  if (!EnsureBuffers(drawer)) {
    // Nothing to draw yet (the source is not open, or the drawer not ready): asks again once
    // the source can be drawn.
    WaitingSource = !Placeholder;
    if (!Placeholder) return;
    TImageDrawRecord record;
    record.Opacity = static_cast<float>(CurrentOpacity);
    BuildColorGrading(Props, grades, GetResource(), screen, false, grading);
    record.GradeMode = grading.Mode;
    record.GradeAmount = grading.Amount;
    record.GradeTextures[0] = grading.Textures[0];
    record.GradeTextures[1] = grading.Textures[1];
    record.Rect = {0, 0, static_cast<float>(Placeholder->GetBitmap()->Width), static_cast<float>(Placeholder->GetBitmap()->Height)};
    // Centred in the quad.
    const TFloatPoint centre{(record.Rect.right - fullW) * 0.5f + anchor.x, (record.Rect.bottom - fullH) * 0.5f + anchor.y};
    drawer->DrawImage(Placeholder.get(), origin, centre, first, second, record);
    return;
  }
  if (!Held) {
    HeldPosition = PositionAt(Time);
    const bool acquired = Wrapper->AcquireFrame(HeldPosition, this);
    const int64_t wanted = Wrapper->Extractor ? Wrapper->Extractor->FrameIndexAtTime(HeldPosition) : -1;
    WaitingFrame = acquired && Wrapper->Frame.Frame == wanted ? -1 : wanted;
    Missed = !acquired;
    if (!acquired) return;
    Held = true;
  }
  // A pass that moved nothing did not transform the object: the shadow is taken here, and the
  // next one asked for when the zoom moved on meanwhile.
  if (drawer && ShadowDrawer.get() != drawer) ShadowDrawer = TRef<TDeviceDrawer>::Share(drawer);
  if (TakeShadowJob()) UpdateShadow();
  if (ShadowEnabled && Shadow) DrawShadow(drawer, origin, anchor, first, second);
  if (FrameBorder > 0) {
    const TDrawFrameRecord frame{origin, first, second};
    drawer->DrawFrame(frame, {0.0f, 0.0f}, {FrameBorder, FrameBorder}, {fullW, fullH}, Border.Color,
                      static_cast<float>(CurrentOpacity), AntialiasedBorder ? 1 : 0);
  }
  double start = 0, end = 0;
  Wrapper->FrameTimeRange(start, end);
  const TVideoParams& p = Wrapper->Source->VideoParams;
  TVideoDrawRecord record;
  record.Opacity = static_cast<float>(CurrentOpacity);
  record.Outline = AntialiasedBorder ? 1 : 0;
  record.Deinterlace =
      VideoFieldMode(DeinterlaceType, p.Interlaced != 0, p.TopFieldFirst != 0, HeldPosition < (start + end) * 0.5);
  record.SourceRect = FrameRect;
  if (ChromaEnable) {
    const TChromaKeyUV key = ChromaKeyUV(static_cast<uint8_t>(ChromaKey >> 16), static_cast<uint8_t>(ChromaKey >> 8),
                                         static_cast<uint8_t>(ChromaKey), ChromaDelta);
    record.ChromaKey = 1;
    record.KeyValue1 = key.U;
    record.KeyValue2 = key.V;
    record.Tolerance = key.Tolerance;
  }
  BuildColorGrading(Props, grades, GetResource(), screen, true, grading);
  record.GradeAmount = grading.Amount;
  record.GradeTextures[0] = grading.Textures[0];
  record.GradeTextures[1] = grading.Textures[1];
  drawer->DrawVideo(Wrapper->Frame.Image.get(), origin, anchor, first, second, record);
}

// ---- creator and finder --------------------------------------------------------------------------

TKavObject* VideoCreateSlideObject(int32_t code, TKavObject* parent, TKavObjectProps* props) {
  if (code == kKavKindVideo) return MakeSlideObject<TKavVideo>(parent, props);
  return gVideoNext ? gVideoNext(code, parent, props) : nullptr;
}

TKavObject* VideoFindMainImage(TKavObject* object, std::u16string& path, TSize& size) {
  if (auto* video = dynamic_cast<TKavVideo*>(object); video && video->ImageIndex != static_cast<int32_t>(0x80000001)) {
    path = video->Wrapper ? video->Wrapper->FileName : u"";
    size = {0, 0};
    if (video->Playable()) size = {video->Wrapper->Source->VideoParams.Width, video->Wrapper->Source->VideoParams.Height};
    return video;
  }
  return gFinderNext ? gFinderNext(object, path, size) : nullptr;
}

namespace {
int32_t gVideoObjectInit = 0;
}  // namespace

void InitKavVideoObject() {
  if (gVideoObjectInit++ != 0) return;
  if (SlideObjectCreator() != VideoCreateSlideObject) gVideoNext = SetSlideObjectCreator(VideoCreateSlideObject);
  TMainImageFinder previous = SetMainImageFinder(VideoFindMainImage);
  if (previous != VideoFindMainImage) gFinderNext = previous;
}

void DoneKavVideoObject() {
  if (gVideoObjectInit <= 0 || --gVideoObjectInit != 0) return;
  if (SlideObjectCreator() == VideoCreateSlideObject) SetSlideObjectCreator(gVideoNext);
  TMainImageFinder current = SetMainImageFinder(gFinderNext);
  if (current != VideoFindMainImage) SetMainImageFinder(current);  // someone chained in front
  gVideoNext = nullptr;
  gFinderNext = nullptr;
}
