#include "RoViz/Graphics/Video/oxKavVideoExtractor.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxLog.h"
#include "platform/kernel/textconv.h"

namespace {

// Frame indexes are kept far below the 64-bit limit before a double becomes one.
constexpr double kMaxFrameIndex = 9.0e15;

// Takes the monitor for a scope.
class TMonitorGuard {
 public:
  explicit TMonitorGuard(TMonitor* monitor) : monitor_(monitor) { monitor_->Lock(); }
  ~TMonitorGuard() { monitor_->Unlock(); }
  TMonitorGuard(const TMonitorGuard&) = delete;
  TMonitorGuard& operator=(const TMonitorGuard&) = delete;

 private:
  TMonitor* monitor_;
};

}  // namespace

TKavVideoExtractor::TKavVideoExtractor(TFrameSource* source, bool owns)
    : source_(owns ? TRef<TFrameSource>(source) : TRef<TFrameSource>::Share(source)), owns_(owns) {
  KAV_ASSERT(source, "TKavVideoExtractor.Create: no source");
  params_ = source->VideoParams;
  queue_.reserve(kFirstQueueSlots);
  if (StartJob(false, &TKavVideoExtractor::Job, this)) {
    if (TActiveThread* worker = Worker()) worker->SetPriority(worker->GetPriority() - 1);
  } else {
    finished_ = true;
    WriteToGlobalLog(u"TKavVideoExtractor: the extraction job did not start");
  }
}

void TKavVideoExtractor::Dispose() {
  StopAndClear();
  source_.reset();
  Parent::Dispose();
}

// ---- time ---------------------------------------------------------------------------------------

double TKavVideoExtractor::FrameRate() const {
  const double rate = params_.FrameRate;
  return std::isfinite(rate) && rate > 0 ? rate : 0;
}

int64_t TKavVideoExtractor::FrameIndexAtTime(double time) const {
  const double fps = FrameRate();
  if (fps <= 0) return 0;
  double x = std::isnan(time) ? 0 : time * fps * 0.001;
  x = std::clamp(x, 0.0, kMaxFrameIndex);  // before the conversion: +inf and huge times too
  int64_t index = static_cast<int64_t>(std::nearbyint(x));
  const int64_t count = params_.FrameCount;
  if (count >= 1 && index >= count) index = Looping ? index % count : count - 1;
  return index;
}

void TKavVideoExtractor::FrameTimeRange(int64_t frame, double& start, double& end) const {
  const double fps = FrameRate();
  if (fps <= 0) {
    start = end = 0;
    return;
  }
  start = (static_cast<double>(frame) - 0.5) * 1000 / fps;
  end = (static_cast<double>(frame) + 0.5) * 1000 / fps;
}

// ---- queue (under the monitor) ------------------------------------------------------------------

bool TKavVideoExtractor::Holds(int64_t frame) const {
  // A stale entry still holds its frame: stale only ranks it for reuse by the job. An entry
  // whose textures were lost holds nothing.
  return frame >= 0 && std::any_of(queue_.begin(), queue_.end(), [&](const TQueued& q) {
           return q.Frame == frame && !q.Image->TexturesLost.load();
         });
}

void TKavVideoExtractor::RemoveAt(size_t index) { queue_.erase(queue_.begin() + static_cast<ptrdiff_t>(index)); }

void TKavVideoExtractor::Append(TYUVImage* image, double time, int64_t frame) {
  if (queue_.size() == queue_.capacity()) queue_.reserve(queue_.capacity() * 2);
  queue_.push_back(TQueued{image, time, frame});
}

void TKavVideoExtractor::Hook(TYUVImage* image) {
  std::lock_guard<std::recursive_mutex> hooks(YUVReleaseHookLock());
  TMonitorGuard guard(this);
  if (stopped_) return;
  if (image->ReleaseOwner() != this) {
    image->SetReleaseCallback(&TKavVideoExtractor::OnImageReleased, this);
    hooked_.push_back(image);
  }
}

void TKavVideoExtractor::OnImageReleased(void* owner, TYUVImage* image) {
  auto* self = static_cast<TKavVideoExtractor*>(owner);
  TMonitorGuard guard(self);
  auto& q = self->queue_;
  q.erase(std::remove_if(q.begin(), q.end(), [&](const TQueued& e) { return e.Image == image; }), q.end());
  auto& h = self->hooked_;
  h.erase(std::remove(h.begin(), h.end(), image), h.end());
}

// ---- the owner's side -----------------------------------------------------------------------------

void TKavVideoExtractor::RecycleImage(TYUVImage* image) {
  if (!image) return;
  Hook(image);
  TMonitorGuard guard(this);
  if (stopped_) return;
  Append(image, kNoFrame, kNoFrame);
}

void TKavVideoExtractor::PutFrame(TVideoFrameEntry& entry) {
  TRef<TYUVImage> image = std::move(entry.Image);
  const int64_t frame = entry.Frame;
  const double time = entry.Time;
  entry.Frame = kNoFrame;
  entry.Time = kNoFrame;
  if (!image) return;
  Hook(image.get());
  {
    TMonitorGuard guard(this);
    if (!stopped_) {
      if (frame >= 0)
        Append(image.get(), time, frame);
      else
        Append(image.get(), kNoFrame, kNoFrame);
    }
  }
  // image's reference goes here, outside the monitor.
}

bool TKavVideoExtractor::TakeFrame(double time, TVideoFrameEntry& entry) {
  TRef<TYUVImage> previous = std::move(entry.Image);  // dropped outside the monitor
  entry.Frame = kNoFrame;
  entry.Time = kNoFrame;
  TMonitorGuard guard(this);
  const int64_t k = FrameIndexAtTime(time);
  for (;;) {
    if (queue_.empty()) {
      ScheduleAfter(time, -1);
      return false;
    }
    size_t best = queue_.size();
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < queue_.size(); ++i) {
      if (queue_[i].Frame < 0 || queue_[i].Image->TexturesLost.load()) continue;
      const int64_t distance = queue_[i].Frame > k ? queue_[i].Frame - k : k - queue_[i].Frame;
      // Ties go to the earlier frame.
      if (distance < bestDistance || (distance == bestDistance && queue_[i].Frame < queue_[best].Frame)) {
        best = i;
        bestDistance = distance;
      }
    }
    const bool marker = best == queue_.size();
    if (marker) best = 0;  // no decoded frame: the first (free) entry stands as the end marker
    TQueued q = queue_[best];
    RemoveAt(best);
    // An image whose last reference is being dropped is on its way out: its callback waits for
    // the monitor to drop the entry, which is gone already.
    if (!q.Image->TryAddRef()) continue;
    entry.Image = TRef<TYUVImage>(q.Image);  // adopts the reference just taken
    entry.Frame = marker ? kNoFrame : q.Frame;
    entry.Time = marker ? kNoFrame : q.Time;
    ScheduleAfter(time, entry.Frame);
    return true;
  }
}

void TKavVideoExtractor::ScheduleAfter(double time, int64_t taken) {
  const double fps = FrameRate();
  int64_t next;
  if (fps <= 0) {
    next = taken >= 0 ? taken + 1 : 0;
    if (params_.FrameCount >= 1 && next >= params_.FrameCount) next = Looping ? next % params_.FrameCount : taken;
  } else {
    // Nothing taken, or a frame behind the time's own: the time's own frame is the one due (the
    // caller seeks to it next). Past it, the job would decode it after the frame following it,
    // and a decoder goes back from its key frame for a frame behind the one it has. The frame
    // the job is decoding now is left to it.
    const int64_t own = FrameIndexAtTime(time);
    if (taken < own && !(busy_ && decoding_ == own)) {
      next = own;
    } else {
      next = FrameIndexAtTime(time + 1000 / fps);
      if (next == taken) next = FrameIndexAtTime(time + 2000 / fps);
    }
  }
  if (next == taken || Holds(next)) {
    // Nothing to decode: a request left behind the frame due would send the job backwards.
    if (nextFrame_ < next) nextFrame_ = kNoFrame;
    return;
  }
  nextFrame_ = next;
}

void TKavVideoExtractor::SeekTo(double time, bool wait) {
  TMonitorGuard guard(this);
  for (const TQueued& q : queue_)
    if (q.Frame >= 0) q.Image->Stale = 1;
  failed_.clear();
  const int64_t k = FrameIndexAtTime(time);
  if (Holds(k)) {
    // The frame is there for the caller's take. A next frame asked for before the seek would
    // send the job on, and with one image left it would decode into the one holding this frame.
    nextFrame_ = kNoFrame;
    return;
  }
  nextFrame_ = k;
  if (!wait) return;
  while (nextFrame_ == k && !stopped_ && !Request() && !finished_ && (busy_ || !queue_.empty())) Wait();
}

void TKavVideoExtractor::StopAndClear() {
  std::lock_guard<std::recursive_mutex> hooks(YUVReleaseHookLock());
  TMonitorGuard guard(this);
  stopped_ = true;
  Signal();
  for (TYUVImage* image : hooked_) image->ClearReleaseCallback(this);
  hooked_.clear();
  queue_.clear();
  nextFrame_ = kNoFrame;
}

int32_t TKavVideoExtractor::QueuedCount() {
  TMonitorGuard guard(this);
  return static_cast<int32_t>(queue_.size());
}

bool TKavVideoExtractor::IsQueued(int64_t frame) {
  TMonitorGuard guard(this);
  if (frame >= 0) return Holds(frame);
  return std::any_of(queue_.begin(), queue_.end(),
                     [](const TQueued& q) { return q.Frame >= 0 && !q.Image->TexturesLost.load(); });
}

bool TKavVideoExtractor::Failed(int64_t frame) {
  TMonitorGuard guard(this);
  return failed_.count(frame) != 0;
}

int64_t TKavVideoExtractor::NextFrame() {
  TMonitorGuard guard(this);
  return nextFrame_;
}

bool TKavVideoExtractor::Finished() {
  TMonitorGuard guard(this);
  return finished_;
}

std::vector<int64_t> TKavVideoExtractor::QueuedFrames() {
  TMonitorGuard guard(this);
  std::vector<int64_t> frames;
  for (const TQueued& q : queue_) frames.push_back(q.Frame);
  return frames;
}

// ---- the job ----------------------------------------------------------------------------------------

void TKavVideoExtractor::Job(void* data) { static_cast<TKavVideoExtractor*>(data)->RunJob(); }

void TKavVideoExtractor::RunJob() {
  TRef<TFrameSource> source = source_;
  for (;;) {
    TRef<TYUVImage> image;
    int64_t frame = kNoFrame;
    {
      TMonitorGuard guard(this);
      while (!Request() && !(nextFrame_ >= 0 && !queue_.empty())) Wait();
      if (Request()) break;
      frame = nextFrame_;
      if (Holds(frame) || failed_.count(frame)) {
        nextFrame_ = kNoFrame;
        continue;
      }
      // A free entry (or one whose textures were lost) first, then a stale one, then the finished
      // frame farthest from the next.
      size_t pick = 0;
      int rank = -1;
      int64_t farthest = -1;
      for (size_t i = 0; i < queue_.size(); ++i) {
        const TQueued& q = queue_[i];
        const int r = q.Frame < 0 || q.Image->TexturesLost.load() ? 3 : q.Image->Stale.load() ? 2 : 1;
        const int64_t distance = q.Frame > frame ? q.Frame - frame : frame - q.Frame;
        if (r > rank || (r == rank && distance > farthest)) {
          pick = i;
          rank = r;
          farthest = distance;
        }
      }
      TYUVImage* candidate = queue_[pick].Image;
      RemoveAt(pick);
      if (!candidate->TryAddRef()) continue;  // being freed: its entry is gone already
      image = TRef<TYUVImage>(candidate);  // adopts the reference just taken
      busy_ = true;
      decoding_ = frame;
    }
    std::this_thread::yield();

    bool decoded = false;
    std::u16string failure;
    try {
      decoded = source->GetFrame(frame, image.get());
      if (!decoded) failure = u"no plane to write";
    } catch (const std::exception& e) {
      failure = win::Utf8ToUtf16(e.what());
    }
    if (decoded) {
      image->Stale = 0;
      image->TexturesLost = 0;
      if (!raisedPriority_) {
        raisedPriority_ = true;
        if (TActiveThread* worker = Worker()) worker->SetPriority(worker->GetPriority() + 1);
      }
    } else {
      WriteToGlobalLog(u"TKavVideoExtractor: frame " + win::Utf8ToUtf16(std::to_string(frame)) + u": " + failure);
    }
    {
      TMonitorGuard guard(this);
      if (!stopped_) {
        double start = 0, end = 0;
        FrameTimeRange(frame, start, end);
        if (decoded) {
          Append(image.get(), FrameRate() > 0 ? frame * 1000 / FrameRate() : 0, frame);
        } else {
          failed_.insert(frame);
          Append(image.get(), kNoFrame, kNoFrame);
        }
      }
      if (nextFrame_ == frame) nextFrame_ = kNoFrame;
      busy_ = false;
      decoding_ = kNoFrame;
    }
    // image's reference goes here, outside the monitor.
  }
  TMonitorGuard guard(this);
  finished_ = true;
  source.reset();  // the job's reference; the extractor keeps its own
}
