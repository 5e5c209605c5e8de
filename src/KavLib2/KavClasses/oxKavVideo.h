// Video objects: TKavVideo shows a clip on a slide through a TExtractorWrapper, the frame
// extractor the slide host shares between every video object of one key (the clip's GUID, or
// the object's name without one, and the slide's repetition). A clip listed under "Tracks" is
// a TVideoClip2 record shared by the objects naming its GUID; its setters write it back.
//
// Frames: an object takes the frame covering its position once per drawing (AcquireFrame
// raises the wrapper's use count) and gives it back in Broadcast; at a use count of 0 the frame
// is kept as the last one drawn and goes back to the extractor once a newer one is taken, so an
// end marker (a clip cut short) shows the frame last drawn instead of nothing, and a clip that
// stands (paused, or past its end) draws that frame again without asking the extractor.
//
// A file that does not open (status 2) or opens without a usable video source (status 1: no
// source, a side below 1, frame buffers the device refuses) shows a text picture naming the
// file and the reason, at its own size.
//
// A playing clip is framed as a picture is: the border and crop record, then the key frames'
// Frame.S, Frame.X and Frame.Y zoom and move the drawn part inside the object (in frame pixels);
// its colour grading follows the Color segment's key-frame filters (always as volumes, the
// tables the frame's shaders read); its drop shadow is the drawn part's rectangle, made and
// drawn as a picture's and drawn first. A placeholder is drawn whole, graded through the
// identity lookup (GetResource), and casts no shadow.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "KavLib2/BorderGenerator.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavVideoTiming.h"
#include "RoViz/Graphics/Video/oxKavVideoExtractor.h"

class TIniObject;
class TIniSection;
class TExtractorWrapper;

// The wrapper's status.
inline constexpr int32_t kVideoOpen = 0, kVideoNoSource = 1, kVideoNotOpened = 2;

class TVideoClip2 : public TRefObject {
 public:
  // Lists itself in the wrapper's clip list (the list holds no reference).
  TVideoClip2(TExtractorWrapper* wrapper, TKavSlideHost* host);

  TKavSlideHost* Host;
  TRef<TExtractorWrapper> Wrapper;
  TIniObject* Node = nullptr;  // the clip's node under "Tracks" (the project's)
  std::u16string Guid, FileName, Caption, MasterId;
  bool FromDisk = false, Mute = false;
  double Duration = 10000, StartKavTime = 0, StartVideoTime = 0, FpsMultiplier = 1;
  int32_t StartSlideIndex = 0;
  double StartOffset = 0;  // ms: [Times] opt_synchpos of StartSlideIdx, 0 without one

  void Load(TIniObject* node, TIniSection* times);
  void Save();
  // Each saves the clip when the value changes.
  void SetFileName(const std::u16string& name);
  void SetFromDisk(bool fromDisk);
  void SetDuration(double duration);
  void SetStartVideoTime(double time);

 protected:
  void Dispose() override;
};

class TExtractorWrapper : public THostExtractor {
 public:
  TRef<TKavVideoExtractor> Extractor;
  TRef<TFrameSource> Source;
  TRef<TStream> Stream;
  std::u16string FileName, DiskPath;
  bool FromDisk = false;
  int32_t Status = kVideoNotOpened;
  std::vector<TVideoClip2*> Clips;  // not held; each leaves at its Dispose
  // The frame given out (Frame.Image set while UseCount > 0), its time range, and the one last
  // given back (kept until a newer frame is taken).
  TVideoFrameEntry Frame, Last;
  double FrameStart = 0, FrameEnd = 0, LastStart = 0, LastEnd = 0;
  int32_t UseCount = 0;
  // The two frame buffers (the extractor's queue does not hold its images).
  TRef<TYUVImage> Buffers[2];
  bool BuffersGiven = false;
  bool Sought = false;
  // The position asked for by the last AcquireFrame (NaN before the first).
  double LastPosition = std::numeric_limits<double>::quiet_NaN();
  // A position this far behind the last one, or this far past it, is a jump (clip ms).
  static constexpr double kJumpBackMs = 100, kJumpAheadMs = 500;
  // The frame of the position jumped to last: no older frame is drawn after the jump.
  int64_t Floor = 0;
  // The object that took a frame first in the last pass (not held), and the frame of its
  // position.
  const void* LastBy = nullptr;
  const void* DrawnBy = nullptr;  // the object that took the frame now held or drawn last
  int64_t HeldFor = -1;
  // The frame the extractor was sent to last (-1 none).
  int64_t Asked = -1;
  std::recursive_mutex Lock;

  // Opens the file through the accessor (from disk, or from the show), a video source on it and
  // an extractor on the source, after stopping the old one. False when no source was made (the
  // status tells why).
  bool SetFileName(TFileAccessor* accessor, const std::u16string& name, bool fromDisk);
  // frame count / frame rate x 1000; 0 without a source or rate.
  double GetDuration() const;
  // Gives the extractor its two frame buffers once; false (status 1) when the device refuses
  // them. True when they were given before. Any thread: the buffers are made outside the lock.
  bool EnsureBuffers(TDeviceDrawer* drawer);
  // Seeks the extractor unless a seek was made and force is not set.
  void Seek(bool force, double position);
  // The clip is shown from the position next: unless its frame is at hand (drawn last, or
  // decoded), the extractor seeks there and, when the caller does not hold the device lock,
  // waits until the frame is decoded (or cannot be).
  void Ready(double position);
  // The extractor was sent to the frame and gave up on it (nothing left to do, and the frame
  // is not decoded: a clip cut short), and a frame drawn before is kept to show instead.
  bool LastStandsIn(int64_t frame);
  // The frame covering the position (the held one while it is in use); false when there is
  // none to draw. While that frame is not decoded yet, the clip playing on shows the newest
  // frame decoded since it last jumped and not past the position; after a jump nothing stands
  // in for it. The first position a little past the one the clip was readied from (its slide's
  // start, the pass at the cut coming late) follows it: the frame readied there stands in. When it cannot be decoded, the frame drawn last stays. By names the object
  // drawing: objects sharing the clip take turns, and after another drew, only the frame
  // before the position's own stands in for it. A second object in the same pass shares the
  // frame taken when its position has that frame, else it gets none.
  bool AcquireFrame(double position, const void* by = nullptr);
  void ReleaseFrame();
  void FrameTimeRange(double& start, double& end) const;
  // Whether the extractor has the frame (below 0: any frame) decoded and queued.
  bool IsDecoded(int64_t frame);

  static TRef<THostExtractor> Make(TKavSlideHost* host, const std::u16string& key);

 protected:
  void Dispose() override;

 private:
  void Stop();
  bool GaveUpLocked(int64_t frame);
};

class TKavVideo : public TKavObject {
 public:
  TKavVideo(TKavObject* parent, TKavObjectProps* props) : TKavObject(parent, props) { ListenToBroadcast(); }

  std::u16string ClipGuid;
  TRef<TVideoClip2> Clip;
  double Duration = 10000, StartKavTime = 0, StartVideoTime = 0, FpsMultiplier = 1;
  double FrameRate = 60;
  bool Mute = false, AntialiasedBorder = true;
  TBorderParams Border;
  uint8_t DeinterlaceType = dtAuto;
  bool WaitForConvert = false;
  bool ChromaEnable = false;
  TColor32 ChromaKey = 0xFF00FF00;
  double ChromaDelta = 0;
  int32_t ImageIndex = static_cast<int32_t>(0x80000001);
  double PixelAspect = 1.0;
  TRef<TExtractorWrapper> Wrapper;
  bool Held = false;      // a frame is taken for drawing
  double HeldPosition = 0;
  // The time range of the frame drawn last (Drawn once one was), for the redraw test of
  // SetTime and Broadcast.
  bool Drawn = false;
  double DrawnStart = 0, DrawnEnd = 0;
  // The frame of the position when the last draw could not have it (-1 when it had it): the
  // object asks for a draw once the extractor decoded it.
  int64_t WaitingFrame = -1;
  bool Missed = false;  // the last draw had no frame to show
  // The last draw found no source to draw (not open yet) and no placeholder.
  bool WaitingSource = false;
  TRef<TImage> Placeholder;
  double Time = 0;        // slide-relative, from SetTime
  // FrameRect (the base's) is the drawn part of the frame in frame pixels; the border around it
  // is in the same units. What the zoomed frame was last computed from: Frame.S, Frame.X,
  // Frame.Y and the frame size.
  float FrameBorder = 0;
  float FrameValues[5] = {0, 0, 0, 0, 0};
  bool FrameDirty = true;
  // The colour grading state (see TObjectGrades).
  std::vector<TRef<TColorGradeWrapper>> Grades;
  bool GradeFiltersKnown = false, GradeFilters = false;
  TRef<TShadow> Shadow;
  // The changed shadow on its way from the host's picture job (drawing thread only).
  TRef<TPictureJob> ShadowJob;
  // The drawer the object was drawn or prepared on last (drawing thread only): the picture job
  // fills a changed shadow's texture for it, so the pass that first draws the shadow only finds
  // it made. Let go with the resources.
  TRef<TDeviceDrawer> ShadowDrawer;

  // True also while the frame waited for is decoded, or a shadow made by a job waits.
  bool HasContent() override;
  void Broadcast(TDeviceDrawer* drawer) override;
  // Applies the frame zoom and makes the shadow, then places the object.
  void Transform(bool recurse) override;
  void DrawContent(TDeviceDrawer* drawer) override;
  // The identity colour lookup while no video source is ready (the placeholder's colours pass
  // unchanged), else nil.
  TBitmap* GetResource() override;
  void LoadProperties(TKavObjectProps* props, bool reused) override;
  void SetTime(bool recurse, double t) override;
  void Reset() override;
  void DefaultSize(float& width, float& height) override;
  void RefreshResources(TDeviceDrawer* drawer, double t) override;
  // The shadow's texture with the children's.
  void PrepareResources(TDeviceDrawer* drawer) override;
  void ReleaseResources(TDeviceDrawer* drawer) override;
  // On the thread that readies the slide's pictures: the clip's frame buffers and its first
  // seek (its worker decodes the first frames from then on), and the first shadow's texture.
  void PreparePictures(TDeviceDrawer* drawer) override;

  // The clip position (ms) at a slide-relative time.
  double PositionAt(double t);
  // Without a clip: a duration below 0 or above the file's becomes the file's; a start video
  // time below 0 or beyond the file's duration becomes 0 (no upper bound without a source).
  void SetDuration(double duration);
  void SetStartVideoTime(double time);
  bool Playable() const { return Wrapper && Wrapper->Status == kVideoOpen && Wrapper->Extractor; }
  // Whether the clip can be drawn at the show time t without waiting: 1 its frame is at hand
  // (decoded, or the one drawn last), 0 not yet but the extractor is sent to it or to a later
  // frame, -1 the extractor is behind it or gave up. A clip with nothing to decode is ready.
  // Asks only: moves neither the extractor nor the frames.
  int32_t FrameStateAt(double t);

 protected:
  void Dispose() override;

 private:
  void TakeSize();
  // The drawn part and border from the border record with the key frames' frame zoom.
  void ZoomFrame();
  // Makes the shadow again when its description changed (enabled, playing, positive size): the
  // first at once, a changed one by the host's picture job when the host has a task list (one
  // job at a time), which also fills its texture for ShadowDrawer.
  void UpdateShadow();
  void DropShadowJob();
  // Installs the shadow a finished job made; false when there was none.
  bool TakeShadowJob();
  void DrawShadow(TDeviceDrawer* drawer, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& first,
                  const TVector3& second);
  // The wrapper's frame buffers; a refusal makes the placeholder.
  bool EnsureBuffers(TDeviceDrawer* drawer);
};

// Code 7 makes a video object, else the chained creator answers.
TKavObject* VideoCreateSlideObject(int32_t code, TKavObject* parent, TKavObjectProps* props);
// A video object with ImageIndex set answers with its file name and frame size, else the
// chained finder.
TKavObject* VideoFindMainImage(TKavObject* object, std::u16string& path, TSize& size);
// Start-up: chains the creator and the main-image finder in front.
void InitKavVideoObject();
// Puts the kept creator and finder back at the last count (later Init calls only count).
void DoneKavVideoObject();
