// TKavVideoExtractor: decodes the frames of a video frame source ahead of need, on the job
// thread of its monitor, into a small pool of YUV images, so that drawing never waits for the
// decoder. The extractor follows the times it is asked for (TakeFrame, SeekTo); it never paces
// itself by a clock.
//
// The pool: the owner gives images with RecycleImage (and back with PutFrame); they wait in
// the queue as free entries (frame -2) until the job decodes a frame into one, and then as
// finished entries (frame >= 0) until TakeFrame hands one out. The queue does not hold its
// images: every image in it has its release callback hooked to the extractor, which drops the
// image's entry when it is freed. A taken entry holds its image.
//
// The job: waits until a next frame is set and the queue holds an entry; reuses a free entry
// first (or one whose textures the device dropped: its picture is gone), else a stale one (marked
// by a seek: it still holds its frame), else the finished entry farthest from the next frame; decodes
// outside the monitor (the source's calls are its own) and queues the result. A frame that
// fails (an exception or false from the source) is logged, its image goes back as a free
// entry and that frame is not tried again until the next SeekTo; the job goes on. It starts
// one priority step below normal until its first frame is ready, so a clip readied ahead of its
// slide decodes its first frame after the work of the clip that plays (the platform makes the
// thread kinder where the system lets it come back, see win::SetThreadPriority).
//
// Stopping: StopAndClear requests the stop, unhooks the release callback of every image the
// extractor hooked (so none calls it once it is freed) and empties the queue. The job holds a
// reference to the extractor while it runs, so the owner calls StopAndClear before it drops
// its reference; Dispose does it too.
//
// Locks: YUVReleaseHookLock before the monitor; no image's last reference is dropped while the
// monitor is held. Every operation may come from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "RoViz/Graphics/Video/oxFrameSource.h"
#include "RoViz/oxMonitors.h"

// A frame handed out by TakeFrame: its image (held), its start time (ms) and its index; an
// index below 0 is the end marker (no decoded frame was there: the image is a free one).
struct TVideoFrameEntry {
  TRef<TYUVImage> Image;
  double Time = -2;
  int64_t Frame = -2;
  bool IsEndMarker() const { return Frame < 0; }
};

class TKavVideoExtractor : public TActiveMonitor {
  using Parent = TActiveMonitor;

 public:
  static constexpr int64_t kNoFrame = -2;
  static constexpr size_t kFirstQueueSlots = 4;

  // Asserts a source; copies its parameters and starts the job. With owns the extractor takes
  // over the caller's reference to the source, else it takes one of its own; the job holds one
  // more while it runs.
  TKavVideoExtractor(TFrameSource* source, bool owns);

  // Marks every finished queued frame stale, forgets the frames that failed, and makes the
  // frame of the time the next one unless a queued entry (stale or not; one whose textures were
  // lost holds nothing) holds it, in which case no frame is next (the job leaves that entry for
  // the caller's take); with wait, returns once the
  // job has moved past it, a stop was requested, the job ended, or the queue holds no image
  // while the job decodes none.
  void SeekTo(double time, bool wait);
  // Takes the finished entry (stale or not, its textures not lost) nearest to the frame of the time (the earlier on a
  // tie) into entry; without one a free entry as the end marker; false (entry cleared) when the queue
  // is empty. Then sets the next frame to extract: the time's own when the take found none or
  // one behind it (and the job is not decoding it now), else the one after.
  bool TakeFrame(double time, TVideoFrameEntry& entry);
  // Puts the entry's image back (a finished frame stays one; an end marker becomes a free
  // entry) and clears the caller's entry (no image, frame and time -2).
  void PutFrame(TVideoFrameEntry& entry);
  // Hooks the image's release callback and queues it as a free entry.
  void RecycleImage(TYUVImage* image);
  void StopAndClear();

  // round(time x fps x 0.001), at least 0; from the frame count on it wraps when Looping, else
  // it is the last frame; a frame count below 1 neither wraps nor clamps. A rate that is not
  // positive and finite gives 0; a time that is not finite counts as 0 (+inf: the end).
  int64_t FrameIndexAtTime(double time) const;
  // From (i - 0.5) x 1000 / fps to (i + 0.5) x 1000 / fps ms; 0 to 0 without a rate.
  void FrameTimeRange(int64_t frame, double& start, double& end) const;
  double FrameRate() const;

  const TVideoParams& Params() const { return params_; }
  TFrameSource* Source() const { return source_.get(); }
  bool Looping = false;

  // Whether a finished entry whose textures were not lost holds the frame (below 0: any
  // frame); takes the monitor.
  bool IsQueued(int64_t frame);
  // Whether decoding the frame failed since the last SeekTo; takes the monitor.
  bool Failed(int64_t frame);

  // State (tests, diagnostics); each takes the monitor.
  int32_t QueuedCount();
  int64_t NextFrame();
  bool Finished();
  // The frame indexes queued now in queue order (free entries -2).
  std::vector<int64_t> QueuedFrames();

 protected:
  void Dispose() override;

 private:
  struct TQueued {
    TYUVImage* Image;  // not held: hooked (see above)
    double Time;
    int64_t Frame;
  };

  static void Job(void* data);
  void RunJob();
  static void OnImageReleased(void* owner, TYUVImage* image);
  // Under the monitor.
  bool Holds(int64_t frame) const;
  void RemoveAt(size_t index);
  void Append(TYUVImage* image, double time, int64_t frame);
  void ScheduleAfter(double time, int64_t taken);
  // Hooks an image (outside the monitor); false once stopped.
  void Hook(TYUVImage* image);

  TRef<TFrameSource> source_;
  bool owns_;
  TVideoParams params_;
  std::vector<TQueued> queue_;
  std::vector<TYUVImage*> hooked_;  // images whose callback is ours, under the monitor
  std::set<int64_t> failed_;        // frames not tried again until the next seek
  int64_t nextFrame_ = kNoFrame;
  bool stopped_ = false;
  bool finished_ = false;
  bool busy_ = false;               // the job is decoding into an image it took
  int64_t decoding_ = kNoFrame;     // the frame it decodes while busy
  bool raisedPriority_ = false;
};
