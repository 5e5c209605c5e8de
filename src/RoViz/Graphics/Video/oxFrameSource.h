// Video frame sources: the base of every source of moving pictures (video files, animated
// GIFs), the YUV frame image the device fills from them, the hook through which sources are
// opened, and the process-wide cache of the parameters of every source opened so far.
//
// The cache: keys are the UTF-8 source name, ":" and the file's last-write time as
// SystemTimeToText gives it ("DD.MM.YYYY hh:mm:ss"; a file that is not found has the empty
// time "00.00.0000 00:00:00"); values sit in an array of slots grown by doubling from 16. Its
// lock is held only inside the cache functions.
//
// Sources install the factory and the name filter at start-up, each keeping the hook it
// replaces and passing on the requests it does not serve. The frame argument of GetFrame and
// GetFrame24 is a frame index at the source's own FrameRate (VideoParams).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "RoViz/oxLists.h"
#include "RoViz/oxMonitors.h"

class TBitmap;
class TStream;

struct TVideoParams {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t AspectKind = 0;     // 2 for 16:9, 1 for 4:3, else 0
  uint8_t Interlaced = 0;
  uint8_t Progressive = 0;    // the inverse of Interlaced
  uint8_t TopFieldFirst = 1;  // the field order of interlaced frames (1 top first, 0 bottom first)
  double FrameRate = 0;       // frames per second
  uint8_t FormatFlag = 0;
  int64_t FrameCount = 0;     // frames at FrameRate
  std::u16string CodecName;
};

// A video frame guarded by its monitor; the device's YUV texture implements the planes.
// Planes: 0 luma (full size), 1 and 2 chroma (half size), 3 one 16-bit RGB plane, 4 one 32-bit
// plane with alpha.
class TYUVImage : public TMonitor {
 public:
  TYUVImage(int32_t width, int32_t height) : Width(width), Height(height) {}
  // The planes 0 .. 4 (kLumaPlane ...).
  static constexpr int32_t kLumaPlane = 0, kChromaUPlane = 1, kChromaVPlane = 2, kRgb16Plane = 3,
                           kRgbaPlane = 4;
  // Slot 2: the bitmap of the plane to write into, or null when the frame has no such plane.
  virtual TBitmap* LockPlane(int32_t plane) = 0;
  // Slot 3: the plane is written and goes back.
  virtual void UnlockPlane(int32_t plane, TBitmap* bitmap) = 0;
  // Slot 4: makes the planes ready for drawing.
  virtual void Bind() = 0;

  int32_t Width;
  int32_t Height;
  // Set by the extractor's seek on the frames queued then: they rank first for reuse, yet still
  // hold their frames. Cleared by the decoder after it wrote a frame. Any thread.
  std::atomic<uint8_t> Stale{0};
  // Set when the device dropped the frame's textures (device loss or release): the picture is
  // gone and the frame must be decoded again before it is drawn. Cleared by the decoder after
  // it wrote a frame. Any thread.
  std::atomic<uint8_t> TexturesLost{0};

  // The release callback: the owner's hook, called once when the image is freed (from
  // Dispose, on the thread that dropped the last reference, under YUVReleaseHookLock()).
  // Set and cleared under that lock, so a cleared hook is never called afterwards. Lock order:
  // YUVReleaseHookLock before any lock of the owner; an owner holding its own lock never drops
  // an image's last reference.
  using TReleaseCallback = void (*)(void* owner, TYUVImage* image);
  void SetReleaseCallback(TReleaseCallback callback, void* owner);
  // Clears the hook when it is owner's.
  void ClearReleaseCallback(void* owner);
  void* ReleaseOwner() const { return releaseOwner_; }

 protected:
  // Slot 0: calls the release callback, then the inherited clean-up.
  void Dispose() override;

 private:
  TReleaseCallback onRelease_ = nullptr;
  void* releaseOwner_ = nullptr;
};

// The lock of every image's release callback (re-entrant).
std::recursive_mutex& YUVReleaseHookLock();

class TFrameSource : public TRefObject {
 public:
  TFrameSource();
  // Slot 1: draws frame n into the image; false when it cannot.
  virtual bool GetFrame(int64_t frame, TYUVImage* image) = 0;
  // Slot 2: draws frame n into the bitmap; false when it cannot.
  virtual bool GetFrame24(int64_t frame, TBitmap* bitmap) = 0;

  TList* Frames;
  TVideoParams VideoParams;

 protected:
  // Slot 0: clears and frees the frame list.
  void Dispose() override;
};

using TVideoSourceFactory = TRef<TFrameSource> (*)(TStream* stream, bool ownsStream, const std::u16string& name);
using TVideoNameFilter = bool (*)(const std::u16string& name);

// Each answers the hook it replaced.
TVideoSourceFactory SetVideoSourceFactory(TVideoSourceFactory factory);
TVideoNameFilter SetVideoNameFilter(TVideoNameFilter filter);

// Null without a factory (the stream stays the caller's); null when the filter refuses the
// name (an owned stream is released). A source's parameters are registered under the name and
// the file's time stamp.
TRef<TFrameSource> OpenVideoSource(TStream* stream, bool ownsStream, const std::u16string& name);

// Adds the parameters under the key unless the key is present; answers the slot index.
int32_t RegisterVideoParams(const std::string& key, const TVideoParams& params);
// The parameters registered under the key; false when none.
bool FindVideoParams(const std::string& key, TVideoParams& params);
// Empties the cache (tests).
void ClearVideoParams();
// The slots the cache holds now (16, 32, ...; 0 before the first registration).
int32_t VideoParamsCapacity();

// The unit's start-up and finalisation: an empty cache; Done frees the cache (the hooks are
// their installers').
void InitFrameSource();
void DoneFrameSource();
