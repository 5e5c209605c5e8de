// Slides and their production: TKavSlide is the root object of one slide; TSlideProducer makes
// slides for positions on the endless slide sequence (position p is slide p mod n in repetition
// p div n); TSlideCache keeps a window of prepared slides around the show time, building at most
// one per pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavActions.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavSource.h"

class TIniSection;
class TKavDialog;

struct TKavBackground {
  uint8_t Style = 0;  // 0 solid, 1 horizontal gradient, 2 vertical gradient, 3 tiled picture
  std::u16string Picture;
  float Size = 100.0f;
  TColor32 Color1 = 0xFF000000, Color2 = 0xFF000000;
};

// Tiles beyond this many per side are not drawn.
constexpr int32_t kMaxBackgroundTiles = 256;

class TKavSlide : public TKavObject {
 public:
  // Asserts the host; the slide owns a fresh empty record.
  TKavSlide(TKavSlideHost* host, int32_t repetition);

  TKavSlideHost* Host;
  TRef<TKavObjectProps> OwnProps;
  TKavBackground Background;
  int32_t Index = 0;
  int32_t Repetition = 0;
  double Start = 0, End = 0, InDuration = 0, OutDuration = 0;
  double SlideTime = 0;
  float PerspectiveFactor = 1.0f;
  bool LaidOut = false;    // the resolution pass ran
  bool InLayout = false;   // the pass is running
  std::vector<double> KeyTimes;  // the distinct key-frame times of the tree (ms within the slide)
  TDeviceDrawer* ResourcesDevice = nullptr;  // the drawer resources were last prepared on
  bool SharedEffectBuffers = false;
  double LastUpdate = -1e300;

  void Load(TIniSection* main, TIniSection* slide, double outDuration, double inDuration, int32_t index,
            TIniSection* times);
  void LoadBackground(TIniSection* main, TIniSection* slide);
  std::u16string EffectBufferName() const;

  double GetOpacity() override { return Opacity(); }
  void Draw(TDeviceDrawer* drawer) override;
  void Transform(bool recurse) override;
  double GetSlideValue(int32_t kind) override;
  void CopySize(float& width, float& height) override;
  void CopyState(TPlacement& placement) override;
  bool HitTestSelf(TFloatPoint, float&, float&) override { return false; }
  void SetTime(bool recurse, double t) override;
  TKavSlideHost* GetHost() override { return Host; }
  TKavSlide* GetSlide() override { return this; }
  TKavSlide* AsSlide() override { return this; }
  void Update(bool recurse, double t) override;
  // Prepares once per drawer (a ready one): the slide is transformed, then its children.
  void PrepareResources(TDeviceDrawer* drawer) override;
  void ReleaseResources(TDeviceDrawer* drawer) override;
  virtual double GetScale() { return 100.0; }
  // The resolution pass: the tree is updated at each key time, every object takes in its extent,
  // then the tree goes back to the time it had and the magnifications are computed.
  void RunResolutionPass(bool forced);
};

// Mouse handling over a slide's tree; returns the object hit (nil when none).
TKavObject* ProcessMouse(TKavSlide* root, uint32_t held, float x, float y, bool enabled, int32_t phase,
                         int32_t button, TKavActionInfo& result);

class TDrawContainer : public TRefObject {
 public:
  TRef<TKavSlide> Slide;
  TSlideTiming Timing;
  double Offset = 0;
  int32_t Position = 0;
  void SetTime(double t) {
    if (Slide) Slide->Update(true, t - Offset);
  }
};

// Design sizes below 1 take these.
constexpr int32_t kDefaultDesignWidth = 1920;
constexpr int32_t kDefaultDesignHeight = 1080;

class TSlideProducer : public TRefObject {
 public:
  // Makes its own host over the source's accessor when none is given.
  TSlideProducer(TKavSource* source, TKavSlideHost* host);

  TKavSource* Source;
  TRef<TKavSlideHost> Host;
  int32_t DesignWidth = kDefaultDesignWidth, DesignHeight = kDefaultDesignHeight;
  int32_t SlideWidth = kDefaultDesignWidth, SlideHeight = kDefaultDesignHeight;
  int32_t Cursor = 0;
  float Eye[3] = {0, 0, 0};
  int32_t OutputWidth = kDefaultDesignWidth, OutputHeight = kDefaultDesignHeight;
  float ReferenceWidth = kDefaultDesignWidth, ReferenceHeight = kDefaultDesignHeight;
  double AspectRatio = double(kDefaultDesignWidth) / kDefaultDesignHeight;
  uint8_t FitMode = 0;  // 0 contain, 1 cover
  bool FixedSize = false;
  bool MayEnlarge = false;

  // The output in pixels and the pixel size that stands for 100 % (0 or less: 1 pixel);
  // computes the slide size.
  void SetOutputSize(int32_t width, int32_t height, bool cover, float referenceWidth, float referenceHeight);
  bool IsCover() const { return FitMode == 1; }
  // The output rectangle met by the slide rectangle centred on it.
  TRect GetVisibleRect() const;

  // The timing record of a position (the source's record, shifted for later repetitions).
  void GetTiming(int32_t position, TSlideTiming& timing);
  void FindPosition(double time, int32_t& first, int32_t& second);
  TRef<TKavSlide> CreateSlide(int32_t index, int32_t repetition);
  // The dialog of that name ("help" or a custom dialog); nil when the show has none.
  TRef<TKavDialog> CreateDialog(const std::u16string& name);
  TRef<TDrawContainer> CreateContainer(int32_t position);

 private:
  static int32_t EffectBufferSize(void* data, int32_t value);
  static void CameraPosition(void* data, float camera[3]);
};

// The producer kept for the slide transition filter (one per process): reused while its source
// is the given one, else the old one is let go and a new one made over source and host. Nil
// source: the kept one is let go and nil answered. Safe from any thread.
TSlideProducer* GetSharedProducer(TKavSource* source, TKavSlideHost* host);

class TSlideCache : public TRefObject {
 public:
  TSlideCache(TSlideProducer* producer, int32_t depth);
  TRef<TSlideProducer> Producer;
  int32_t Depth;
  std::vector<TRef<TDrawContainer>> Containers;  // by position
  // One pass: frees containers outside the window, builds at most one; true when it built.
  bool Update(double time);
};
