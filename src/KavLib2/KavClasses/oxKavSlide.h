// Slides and their production: TKavSlide is the root object of one slide; TSlideProducer makes
// slides for positions on the endless slide sequence (position p is slide p mod n in repetition
// p div n); TSlideCache keeps a window of prepared slides around the show time, building at most
// one per pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavActions.h"
#include "KavLib2/KavClasses/oxKavEffects.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavSource.h"

class TIniSection;
class TSlideProducer;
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
  // The background of the other slide in a slide transition, painted over the own one at this
  // level (0: the own background only, 1: the effect background only).
  TKavBackground EffectBackground;
  float EffectBackgroundLevel = 0.0f;
  // Borrowed background objects of the previous (lower) and next (upper) slide (not held), and
  // whether the lower ones are drawn.
  std::vector<TKavObject*> LowerNeighbours, UpperNeighbours;
  bool BorrowedDrawing = false;
  TSlideProducer* Producer = nullptr;  // the producer that made the slide (not held)
  int32_t Index = 0;
  int32_t Repetition = 0;
  // Where the producer puts the slide on the output: for a slide the host's show data, for a
  // dialog and a custom-effect slide the output centre. A dialog's objects lie around it, and so
  // do those of a slide drawn in the view's pixels (PlacedAtOrigin: a custom-effect slide).
  TPoint OutputOrigin{0, 0};
  bool PlacedAtOrigin = false;
  double Start = 0, End = 0, InDuration = 0, OutDuration = 0;
  double SlideTime = 0;
  float PerspectiveFactor = 1.0f;
  bool LaidOut = false;    // the resolution pass ran
  bool InLayout = false;   // the pass is running
  std::vector<double> KeyTimes;  // the distinct key-frame times of the tree (ms within the slide)
  TDeviceDrawer* ResourcesDevice = nullptr;  // the drawer resources were last prepared on
  bool SharedEffectBuffers = false;
  // With shared effect buffers: the size in pixels they hold, which their pictures take (a
  // custom-effect slide's own size; 0 x 0: the host's answer).
  TSize SharedBufferSize{0, 0};
  double LastUpdate = -1e300;

  // A dialog (and a custom-effect slide, which loads as one) keeps the start and end it was
  // given: its key frames are laid out over that length instead of a slide's timing.
  void Load(TIniSection* main, TIniSection* slide, double outDuration, double inDuration, int32_t index,
            TIniSection* times, bool dialog = false);
  void LoadBackground(TIniSection* main, TIniSection* slide);
  // Takes the background objects (the children up to and including the first background
  // stopper; none without a stopper) of the previous slide as the lower neighbours and of the
  // next as the upper ones; a nil slide leaves its list as it is.
  void CollectBackgroundObjects(TKavSlide* previous, TKavSlide* next);
  void SetEffectBackground(float level, const TKavBackground& background);
  // Whether a child covers the slide's colour background opaquely: Draw then leaves it out (the
  // frame is the same without it).
  bool BackgroundCovered();
  // Whether the slide draws nothing but one opaque picture covering area as well as its own
  // quad: no background (covered), no effect background, no borrowed objects, no other child,
  // the picture without children, shadow or frame, and no focus effect. False when in doubt.
  bool DrawsAsOneOpaqueLayer(const TFloatRect& area) override;
  // Paints a background record over the slide's quad at an alpha (0-255).
  void PaintBackground(TDeviceDrawer* drawer, const TKavBackground& background, uint8_t alpha);
  // The picture of a tiled background and its tile size: kept under "SlideBg: " size ":" name
  // (the last two kept), halved while twice the tile still fits; nil when it cannot be opened or
  // gives no tile size.
  TImage* FetchBackgroundPicture(const TKavBackground& background, float& tileWidth, float& tileHeight);
  struct TBackgroundPicture {
    std::u16string Name;
    TRef<TImage> Image;
    float TileWidth, TileHeight;
  };
  std::vector<TBackgroundPicture> BackgroundImages;
  std::u16string EffectBufferName() const;

  // The eye position in the tree's coordinates: the host's depth; x and y where the drawer's
  // camera sits over the tree. A slide's objects lie around the slide centre (the drawing origin),
  // so its eye is above the origin; a tree laid out in window pixels (LaidOutInWindow) takes the
  // host's x and y, the output centre.
  void Eye(float eye[3]);
  virtual bool LaidOutInWindow() const { return PlacedAtOrigin; }
  double GetOpacity() final { return Opacity(); }
  void Draw(TDeviceDrawer* drawer) override;
  void Transform(bool recurse) override;
  // 0 start, 1 end of the way in, 2 end, 3 end of the way out; 0 for other kinds. Inline: read
  // for every object every frame.
  double GetSlideValue(int32_t kind) final {
    switch (kind) {
      case 0: return Start;
      case 1: return Start + InDuration;
      case 2: return End;
      case 3: return End + OutDuration;
      default: return 0.0;
    }
  }
  void CopySize(float& width, float& height) override;
  void CopyState(TPlacement& placement) override;
  bool HitTestSelf(TFloatPoint, float&, float&) override { return false; }
  void SetTime(bool recurse, double t) override;
  TKavSlideHost* GetHost() override { return Host; }
  TKavSlide* GetSlide() final { return this; }
  TKavSlide* AsSlide() final { return this; }
  void Update(bool recurse, double t) override;
  // Prepares once per drawer (a ready one): the slide is transformed, a tiled background picture
  // uploaded, then its children. Releasing drops the background pictures' textures (the pictures
  // stay kept), then the children's.
  void PrepareResources(TDeviceDrawer* drawer) override;
  void ReleaseResources(TDeviceDrawer* drawer) override;
  // The slide is transformed (its layout measured, so every picture knows its level), then a
  // tiled background picture and the objects' pictures are readied (see TKavObject). A slide
  // prepared for the drawer already has nothing to ready.
  void PreparePictures(TDeviceDrawer* drawer) override;
  virtual double GetScale() { return 100.0; }
  // The resolution pass: the tree is updated at each key time, every object takes in its extent,
  // then the tree goes back to the time it had and the magnifications are computed.
  void RunResolutionPass(bool forced);
};

// Mouse handling over a slide's tree; returns the object hit (nil when none).
TKavObject* ProcessMouse(TKavSlide* root, uint32_t held, float x, float y, bool enabled, int32_t phase,
                         int32_t button, TKavActionInfo& result);

// The show time the slide loader hands to the producer and its containers. The engine thread
// writes both times every pass; the loader thread reads them.
class TTiming : public TRefObject {
 public:
  explicit TTiming(double time = 0) : Time(time) {}
  std::atomic<double> Time;          // the time slides are prepared for (the current time)
  std::atomic<double> DrawnTime{0};  // the time last drawn
  double GetTime() const { return Time.load(); }
};

// One made slide with its timing record and its place in the endless slide sequence.
class TDrawContainer : public TRefObject {
 public:
  TRef<TKavSlide> Slide;
  TSlideTiming Timing;
  double Offset = 0;
  int32_t Position = 0;
  // The transition into the slide, its time at most the slide's length; nil when it has none
  // (or the slide lasts nothing).
  TRef<TKavFilter> Filter;
  // The producer's timing: its current time is the holder's.
  TRef<TTiming> CurrentTiming;

  // The current time of the timing; -inf without one.
  double CurrentTime() const;
  // Updates the slide at t minus the repetition offset and the transition at t minus the start.
  void SetTime(double t);
};

// Design sizes below 1 take these.
constexpr int32_t kDefaultDesignWidth = 1920;
constexpr int32_t kDefaultDesignHeight = 1080;

class TSlideProducer : public TRefObject {
 public:
  // Makes its own host over the source's accessor when none is given, with the effect-resource
  // callback (optional; a given host keeps its own).
  TSlideProducer(TKavSource* source, TKavSlideHost* host, TEffectResourceCallback effectResource = nullptr,
                 void* effectResourceData = nullptr);

  TKavSource* Source;
  TRef<TKavSlideHost> Host;
  int32_t DesignWidth = kDefaultDesignWidth, DesignHeight = kDefaultDesignHeight;
  int32_t SlideWidth = kDefaultDesignWidth, SlideHeight = kDefaultDesignHeight;
  int32_t Cursor = 0;
  // The host's eye position: set by SetOutputSize; until then over the design size at 100 %
  // (half the design size, the design height in front).
  float Eye[3] = {0, 0, 0};
  int32_t OutputWidth = kDefaultDesignWidth, OutputHeight = kDefaultDesignHeight;
  float ReferenceWidth = kDefaultDesignWidth, ReferenceHeight = kDefaultDesignHeight;
  // Handed to every container made; set by the slide loader before the first.
  TRef<TTiming> CurrentTiming;
  double AspectRatio = double(kDefaultDesignWidth) / kDefaultDesignHeight;
  uint8_t FitMode = 0;  // 0 contain, 1 cover
  bool FixedSize = false;
  bool MayEnlarge = false;

  // Half the output size, rounded to whole pixels.
  TPoint OutputCentre() const;
  // The output in pixels and the pixel size that stands for 100 % (0 or less: 1 pixel);
  // computes the slide size.
  // Sets the eye too: (output width / 2, output height / 2, -output height / reference height x 100).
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
  // The slide of a catalogue transition's section (nil without one): it runs from 0 to the
  // section's CustomEffTime (2000 ms by default) over the producer's slide rectangle, made over
  // the given host (the producer's own when nil), which the caller keeps alive while it lives.
  TRef<TKavSlide> CreateCustomEffectSlide(TIniSection* section, TKavSlideHost* host = nullptr);

 protected:
  // A host of its own outlives the producer in the slides made over it: it keeps the last eye.
  void Dispose() override;

 private:
  void PlaceEye();
  static int32_t EffectBufferSize(void* data, int32_t value);
  static void CameraPosition(void* data, float camera[3]);
};

// The producer kept for the slide transition filter (one per process): reused while its source
// is the given one, else the old one is let go and a new one made over source and host. Nil
// source: the kept one is let go and nil answered. Safe from any thread.
TSlideProducer* GetSharedProducer(TKavSource* source, TKavSlideHost* host);

// The code the change hook is given.
constexpr int32_t kSlideCacheChanged = 2;

class TSlideCache;
// (cache, the new container): a container was made, before it joins the list.
using TContainerAddedHook = TMethod<void(TSlideCache* cache, TDrawContainer* container)>;
// (cache, the containers in order, their count, code): the list changed.
using TCacheChangedHook =
    TMethod<void(TSlideCache* cache, TDrawContainer* const* containers, int32_t count, int32_t code)>;

class TSlideCache : public TRefObject {
 public:
  TSlideCache(TSlideProducer* producer, int32_t depth);
  TRef<TSlideProducer> Producer;
  int32_t Depth;
  std::vector<TRef<TDrawContainer>> Containers;  // by position
  // Both run on the thread that calls Update; each is optional.
  TContainerAddedHook OnAdded;
  TCacheChangedHook OnChanged;
  // One pass: frees containers outside the window, builds at most one; true when it built one
  // and kept it. A build that the calling thread's stop test (oqLoadCallBack.h) still stops once
  // OnAdded returned is dropped.
  bool Update(double time);
  // The position of the slide Update is building (made and handed to OnAdded), -1 between builds.
  std::atomic<int32_t> Building{-1};
  // Whether the window for the time holds the position. It moves the producer's cursor: the
  // thread that runs Update calls it, or one that Update's thread waits for, one at a time.
  bool Wants(int32_t position, double time);

 private:
  void FireChanged();
};
