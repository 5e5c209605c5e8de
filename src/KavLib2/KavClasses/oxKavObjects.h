// Slide objects: the per-show host, the object base with its tree, time, transform, drawing and
// hit testing, the image object, the masking objects and the creator chain that makes objects
// from the type codes of their property records.
//
// Sound rules kept here where the data can be degenerate:
//   - an object's opacity is the slide's opacity x Opacity x 0.01 (percent), the slide's own is
//     its Opacity;
//   - fit scales never divide by zero (a zero-sided parent or object gives 0); fit mode None is
//     scale 1, centre mode Absolute takes Center.X/Y as units from the quad's top left corner;
//   - a degenerate placement never hits; the animation frame index is bounded for every time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KavLib2/3DEngine/oxColorGradeTextures.h"
#include "KavLib2/ButtonGenerator2.h"
#include "KavLib2/BorderGenerator.h"
#include "KavLib2/ImageAnimation.h"
#include "KavLib2/ImageTaskList.h"
#include "KavLib2/ShadowGenerator2.h"
#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "KavLib2/KavClasses/oxKavObjectProps.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/oxGeometry.h"

class TBitmap;
class TSysBitmap;
class TTextProducer;
class TKavObject;
class TKavSlide;
class TKavSlideHost;

// ---- host ------------------------------------------------------------------------------------

// The camera record's first three floats are the eye position.
using TCameraCallback = void (*)(void* data, float camera[3]);
// The size of a slide effect buffer (asked value: 0 width, 1 height).
using TEffectBufferCallback = int32_t (*)(void* data, int32_t value);
// The picture of a slide's effect resource: an image whose "ReplaceWithEffectBuffer" is n > 0
// opens "<slide index>, <repetition>, <n>EffectResource". The provider hands the callback the
// name's first number, the slide index, and its last, n (the buffer of that slide; the
// repetition between them is left out: every repetition of a slide shows the same resource).
// The callback answers a 32-bit picture of any size (nil when it has none); the provider
// stretches it (bilinear) to the effect-buffer size.
using TEffectResourceCallback = TRef<TSysBitmap> (*)(void* data, int32_t slide, int32_t buffer);
using TObjectCallback = bool (*)(void* data, TKavObject* object);

// Effect-resource and text sizes above this are refused.
constexpr int32_t kMaxGeneratedImageSide = 16384;
// The factor of button and text shadow blurs (texture-level height / 400 x this). With 3 a
// button's blur is the same share of its shadow size (3 x its height) as a picture's blur is of
// its own (sqrt(width x height)).
constexpr double kSizedShadowFactor = 3.0;

// An entry of the host's extractor list: a frame extractor the video objects of one key share.
// The list holds no reference: an entry leaves it when it is freed, and a host freed first
// leaves its entries without an owner.
class THostExtractor : public TRefObject {
 public:
  TKavSlideHost* Owner = nullptr;  // under the owner's ExtractorLock
  std::u16string Key;

 protected:
  void Dispose() override;
};
using THostExtractorMaker = TRef<THostExtractor> (*)(TKavSlideHost* host, const std::u16string& key);

class TKavSlideHost : public TRefObject {
 public:
  // Registers the named-resource provider on the accessor's source. Raises (assertion) when the
  // camera or effect-buffer callback is missing.
  TKavSlideHost(TFileAccessor* accessor, TEffectBufferCallback effectBuffer, void* effectBufferData,
                TCameraCallback camera, void* cameraData, const std::u16string& skinPrefix, bool ownsAccessor);

  TEffectBufferCallback EffectBuffer;
  void* EffectBufferData;
  TEffectResourceCallback EffectResource = nullptr;
  void* EffectResourceData = nullptr;
  TCallbackHandle* Provider = nullptr;
  TRef<TButtonProducerHost> Buttons;  // its opener is OpenSkinImage
  int32_t SlideCount = 0;
  double DisplayScale = 1.0;
  TFileAccessor* Accessor;
  bool OwnsAccessor;
  std::u16string SkinPrefix;
  TImage* EffectImage = nullptr;  // the further object shown by an empty view-port content
  TObjectCallback ObjectCallback = nullptr;
  void* ObjectData = nullptr;
  TCameraCallback Camera;
  void* CameraData;
  int32_t ShowData[4] = {0, 0, 0, 0};  // output origin (x, y) and design size
  // Called by the owner of the camera and effect-buffer callbacks when it goes: slides made over
  // this host may outlive it, and are answered its last eye and buffer size from then on.
  void KeepLastAnswers();
  // The background picture jobs (optional; attached by whoever runs their worker). Stopped and
  // cleared before the host lets it go.
  TRef<TImageTaskList> ImageTasks;

  // Renders the "TextWithSize:" pictures, with the continue test; one at a time (TextLock).
  TRef<TTextProducer> TextProducer;
  std::mutex TextLock;

  // The extractor list (see THostExtractor).
  std::vector<THostExtractor*> Extractors;
  std::mutex ExtractorLock;
  // The listed entry of the key (exact match), else a new one made by make and listed; nil when
  // make gives none. An entry being freed is not handed out.
  TRef<THostExtractor> FindOrAddExtractor(const std::u16string& key, THostExtractorMaker make);

  void GetEye(float eye[3]) const;
  float LastEye[3] = {0, 0, 0};
  int32_t LastBuffer[2] = {0, 0};
  static int32_t LastBufferSize(void* data, int32_t value);
  static void LastCameraPosition(void* data, float camera[3]);
  int32_t QueryEffectBuffer(int32_t value) const { return EffectBuffer(EffectBufferData, value); }
  TRef<TImage> OpenSkinImage(const std::u16string& name);
  // The continue test of the generators: the loading-yield callback's answer.
  static bool ContinueTest(void* data);
  // The continue test the slides' resolution pass asks (with the host) after each key time;
  // false ends the pass early. StopNotAsked unless replaced.
  bool (*ContinueHook)(TKavSlideHost* host) = &StopNotAsked;
  // The loading-yield callback's stop without its yield: the pass runs on the engine thread,
  // which must not sleep inside a frame. False while the loading mode asks to abort.
  static bool StopNotAsked(TKavSlideHost* host);
  // The named-resource provider (an image hook of the accessor's source).
  static TRef<TImage> ProvideImage(void* data, TFileSource* source, const std::u16string& name);
  // The "TextWithSize:" picture (width ":" height ":" text): the text in the default face, white
  // on transparent, scaled so that its width is 0.9 x width or, when that would make it higher,
  // its height 0.2 x height, centred. Nil for a side below 1 or above kMaxGeneratedImageSide.
  TRef<TImage> SizedText(const std::u16string& name);

 protected:
  void Dispose() override;
};


// ---- objects ---------------------------------------------------------------------------------

// A placement is invertible when the determinant of its axes lies outside +-this.
constexpr double kMinPlacementDeterminant = 2.9411764705882355e-39;

// The origin and the three axes (rows) of an object's plane. The reciprocal of the axes'
// determinant is formed only when asked for: the transform keeps the determinant.
struct TPlacement {
  TPoint3D Origin;
  TVector3 X, Y, Z;
  double Determinant = 0.0;
  bool Invertible() const { return Determinant < -kMinPlacementDeterminant || Determinant > kMinPlacementDeterminant; }
  // 1 / Determinant; 0 when the placement is not invertible.
  double Reciprocal() const { return Invertible() ? 1.0 / Determinant : 0.0; }
  bool operator==(const TPlacement&) const = default;
};

using THitFilter = bool (*)(void* data, TKavObject* object);

class TKavParams : public TDrawItem {
 public:
  TKavObjectProps* Props = nullptr;
  float Value(int32_t param) const { return Props ? Props->Values[param] : 0.0f; }
  virtual double Opacity() { return Value(kKavOpacity); }
};

class TKavObject : public TKavParams {
 private:
  // Per-frame state, first in the object (see the public fields).
  TKavSlide* rootSlide_ = nullptr;
  // What the fit scale was last computed from (mode, parent width and height, own width and
  // height) and the scale.
  uint8_t fitMode_ = 255;
  // How many objects of the subtree, this one included, act on Broadcast; a subtree without
  // any is not walked after a frame.
  int32_t broadcastListeners_ = 0;
  float fitInputs_[4] = {};
  double fitScale_ = 0.0;

 public:
  // Binds the record (asserting it is free) and joins the parent's children.
  TKavObject(TKavObject* parent, TKavObjectProps* props);

  // The fields every frame's passes read come first, so that they share few cache lines (a
  // slide's objects do not stay in the first-level cache from one pass to the next).
  TKavObject* Parent = nullptr;
  std::vector<TKavObject*> Children;  // owned references
  float Width = 0.0f, Height = 0.0f;
  uint8_t FitMode = 1, PosMode = 1, CenterMode = 1;
  bool TranspForClick = false, TreeNode = true, ChildInvis = false;
  bool HidePositive = false, HideNegative = false, BackgroundStopper = false;
  bool ShadowEnabled = false, Shadow3D = false;
  bool Visible = false, Hidden = false;
  bool ContentChanged = true, PlacementChanged = true;
  bool Invertible = false;
  float DrawnOpacity = -1.0f;
  // Drawing reads the fields above and these next ones; the transform writes the rest of the
  // block down to PreviousPlacement.
  double CurrentOpacity = 0.0;  // GetOpacity at the last transform
  TPlacement Placement;
  TFloatPoint CenterOffset;
  TFloatRect FrameRect;
  // Magnification: the pixel sizes the object's largest on-screen width and height over the
  // slide's key times call for (MaxScaleX, MaxScaleY and MinDepth below, with the perspective
  // counted). 0 until the slide's resolution pass ran.
  float MagnificationX = 0.0f, MagnificationY = 0.0f;
  // Angle.X, Angle.Y and Angle with their sines and cosines, recomputed when an angle changes.
  float Angles[3] = {0, 0, 0};
  double EffScaleX = 0.0, EffScaleY = 0.0;
  double Sines[3] = {0, 0, 0}, Cosines[3] = {1, 1, 1};
  float World[3][3] = {};
  TPlacement PreviousPlacement;
  // What the last draw showed besides opacity: blur (GetFloat at the transform), the frame
  // rectangle and the Color group's time fraction. A change of any marks the placement changed.
  double CurrentBlur = 0.0, DrawnBlur = 0.0;
  double DrawnColorFraction = -1.0;
  TFloatRect DrawnFrameRect{};
  std::u16string KindName;
  std::u16string Action;
  float ShadowSize = 16.0f, ShadowOpacity = 59.0f, ShadowDistance = 1.5f;
  TColor32 ShadowColor = 0x90000000;
  double ShadowAngle = 45.0;
  int32_t ShadowSpread = 0;
  uint8_t Pressed = 0;
  bool MagnificationSet = false;
  // The largest on-screen width and height the object reaches over the slide's key times (times
  // Frame.S) and its nearest depth.
  double MaxScaleX = 0.0, MaxScaleY = 0.0, MinDepth = 1e6;

  // Final here: the opacity of every object and slide is its value, read inline per frame.
  double Opacity() final { return Value(kKavOpacity); }

  // Virtual operations, in slot order.
  bool HasContent() override;
  double GetFloat() override;
  void Broadcast(TDeviceDrawer* drawer) override;
  void Draw(TDeviceDrawer* drawer) override;
  virtual double GetOpacity();
  virtual void Transform(bool recurse);
  virtual double GetSlideValue(int32_t kind);
  virtual void CopySize(float& width, float& height);
  virtual void CopyState(TPlacement& placement);
  virtual bool HitTestSelf(TFloatPoint screen, float& x, float& y);
  virtual void DrawContent(TDeviceDrawer* drawer) { (void)drawer; }
  // A bitmap the object's colour grading reads its colours through (not owned); nil here.
  virtual TBitmap* GetResource() { return nullptr; }
  virtual void BuildChildren();
  virtual void LoadProperties(TKavObjectProps* props, bool reused);
  virtual void Assign(TKavObjectProps* props, bool reused);
  virtual void SetTime(bool recurse, double t);
  virtual void Reset() {}
  virtual void DefaultSize(float& width, float& height);
  virtual TKavSlideHost* GetHost();
  virtual TKavSlide* GetSlide();
  virtual bool FireAction();
  virtual TKavObject* HitTest(TFloatPoint& point, THitFilter filter, void* data, float x, float y);
  virtual void Update(bool recurse, double t);
  void UpdateTree(double t);
  virtual void MarkDrawn(bool recurse);
  // Whether drawing the object paints every point of the area (axis-aligned, in the plane
  // z = 0, before the drawer's offset) with an opaque colour, so that nothing drawn under it
  // there can show. False here.
  virtual bool CoversOpaque(const TFloatRect& area);
  // Device resources: the base passes the call to the children (preparing only on a ready
  // drawer).
  virtual void PrepareResources(TDeviceDrawer* drawer);
  // Readies what the object shows from the slide-relative time t (ms) on, ahead of drawing; the
  // base passes the call to the children on a ready drawer.
  virtual void RefreshResources(TDeviceDrawer* drawer, double t);
  virtual void ReleaseResources(TDeviceDrawer* drawer);
  // Readies the pictures of the subtree ahead of drawing, on the thread that owns the tree (the
  // slide loader's, for a slide it just made and has not handed over): each decoded at the level
  // it will be drawn at and its textures filled, so that PrepareResources on the drawing thread
  // finds them made. The drawer is reached only through PrepareImage (safe beside frames); other
  // device resources stay with PrepareResources. The base passes the call to the children.
  virtual void PreparePictures(TDeviceDrawer* drawer);

  // The objects of the subtree acting on Broadcast; the walk passes by a subtree without any.
  int32_t BroadcastListeners() const { return broadcastListeners_; }

  // The slide when this object is one (a cheap test for the walk to the root).
  virtual TKavSlide* AsSlide() { return nullptr; }
  // The slide at the root of the tree, nil when the root is no slide: what GetSlide's walk finds,
  // kept by every change of Parent (SetParent), so the per-frame passes need no walk.
  TKavSlide* RootSlide() const { return rootSlide_; }
  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
  TKavObject* Child(int32_t i) const { return Children[static_cast<size_t>(i)]; }
  std::u16string RecordName() const;
  void SetSize(float width, float height);
  // Whether the side turned to the eye is one the object hides (HidePositive, HideNegative);
  // false at once when it hides neither, as nearly every object does.
  bool FacingHidden() { return (HidePositive || HideNegative) && SideToEyeHidden(); }
  // Whether a colour grade cross-fades further: the Color group's segment joins two key frames
  // of which one carries a colour filter, and its time fraction moved since the last draw.
  bool GradeAnimationPending() const;
  // Where the drawer's camera sits in this tree's coordinates: the slide's eye (TKavSlide::Eye),
  // else the host's; (0, 0, 0) without either.
  void TreeEye(float eye[3]);
  // The four corners of the quad in world space.
  void Corners(TPoint3D corners[4]) const;
  // The steps of the magnification pass, each over the whole subtree: reset the accumulators;
  // take in the current placement; compute the magnifications with the eye position (stored
  // directly when forced or on the first run, else only when they moved).
  void ResetMagnification();
  void AccumulateMagnification();
  void FinishMagnification(const float eye[3], bool forced);
  // Told when the magnification pass moved this object's magnification (not on its first run).
  virtual void MagnificationChanged() {}
  // A background picture job named like the record, on the host's list (replacing a waiting
  // one of that name); false when there is no host, list or record name. The list and name are
  // kept: the clean-up takes the job out again (marks it cancelled once the worker took it),
  // even when the host is gone by then.
  bool QueueRecordTask(const std::u16string& text1, const std::u16string& text2, uint8_t flag,
                       TImageTaskCallback callback, void* data, TRefObject* object = nullptr);
  // Takes out this object's record-named job, if it queued one.
  void CancelRecordTask();

 protected:
  void Dispose() override;
  void ReleaseChildren();
  // Every change of Parent goes through here: it sets the root slide of the whole subtree again.
  void SetParent(TKavObject* parent);
  void RefreshRootSlide();
  // A class that overrides Broadcast calls this from its constructor: the walk after a frame
  // passes by subtrees where no object did.
  void ListenToBroadcast();

 private:
  bool SideToEyeHidden();

  TRef<TImageTaskList> recordTasks_;
  std::u16string recordTaskName_;
};

// Keeps a colour-grade texture in step with its grade (a filter chain): the texture is graded
// again only when the source or its stamp changed, or the shape asked for changed.
class TColorGradeWrapper : public TRefObject {
 public:
  explicit TColorGradeWrapper(TObjectFilter* source);
  void SetSource(TObjectFilter* source);
  // The texture on the screen (made again for another shape); graded when dirty, the lookup
  // source (when given) set first. Nil without a screen.
  TCustomColorGradeTexture* GetTexture(T3DScreen* screen, bool volume, TBitmap* lookup);

  TObjectFilter* Source() const { return source_.get(); }
  const std::u16string& Identity() const { return identity_; }
  bool Dirty() const { return dirty_; }

 protected:
  void Dispose() override;

 private:
  TRef<TCustomColorGradeTexture> texture_;
  std::u16string identity_;
  TRef<TObjectFilter> source_;
  bool dirty_ = true;
};

// An object's colour grading state: one grade wrapper per key frame (same index), made as
// grading needs them, and whether a key frame of the record carries a filter (known since the
// keys were last read). The fields are the object's own, referred to here.
struct TObjectGrades {
  std::vector<TRef<TColorGradeWrapper>>& Wrappers;
  bool& Known;
  bool& Filters;
};
// The grading pair of a draw: the two textures, the Color group's time fraction between them
// and the mode (kGradeVolume, kGradeStrip; kGradeNone without textures).
struct TGradeChoice {
  uint8_t Mode = kGradeNone;
  float Amount = 0.0f;
  TCustomColoringTexture* Textures[2] = {nullptr, nullptr};
};
// The grading pair for the Color group's current segment of the record: each side's key-frame
// filter made into a texture on the screen (a volume when a filter mixes colours, when volumeOnly
// is set, or when a lookup forces grading, else the curve strip). A lookup (the picture's colour
// profile) forces grading and is the textures' source. Without a right key frame (a single key
// frame, or after the last) the left one grades alone, at fraction 0. False (no textures) when
// there is nothing to grade with, no key frame in force (unless a lookup forces) or no screen.
bool BuildColorGrading(TKavObjectProps* props, TObjectGrades& grades, TBitmap* lookup, T3DScreen* screen,
                       bool volumeOnly, TGradeChoice& out);
// Whether a key frame of the record carries a colour filter (what grading grades with).
bool KeyFramesCarryFilters(const TKavObjectProps& props);

// A picture made on the host's task worker for an image or a text (a shadow; a text's new
// rendering with its shadow). Make runs on the worker; what it made waits in the job until the
// object takes it on the drawing thread (Ready tells HasContent, so the slide is drawn again).
// The object detaches a job it replaces or drops: a detached job's result is thrown away, so a
// job already running never reaches a freed or changed object.
class TPictureJob : public TRefObject {
 public:
  // Set before queuing; read-only after. Runs on the worker.
  std::function<void(TRef<TImage>& image, TRef<TShadow>& shadow)> Make;
  TShadowParams Params;  // the shadow asked for (a shadow job)
  std::mutex Lock;
  bool Attached = true;  // under Lock
  TRef<TImage> Image;    // under Lock
  TRef<TShadow> Shadow;  // under Lock
  std::atomic<bool> Ready{false};

  // The task's callback (on the worker).
  static void Run(void* data, TImageTask* task);
  // Cuts the job off from its object; what it made is released (outside the lock).
  void Detach();
  // Not made and held by its object alone: its task left the list without making it (the list
  // replaces and cancels waiting tasks by the record's name, which the copies of an object on
  // other slides share), so it never will be. Its object asks again.
  bool Lost() const { return !Ready && RefCount() == 1; }

 protected:
  void Dispose() override;
};

// The shadow description of a picture's drawn part (frame, level-0 pixels) at a texture level,
// blurred by size x radius and padded by as much; false when there is nothing to cast (an empty
// part, a radius below 0 or not finite).
bool DescribePictureShadow(const TFloatRect& frame, double radius, int32_t level, float size, int32_t spread,
                           TShadowParams& params);

class TKavImage : public TKavObject {
 public:
  using TKavObject::TKavObject;

  // Per-frame fields first (see TKavObject).
  TRef<TImage> Image;
  int32_t NaturalWidth = 0, NaturalHeight = 0;
  bool Antialiased = true, RestoreAlpha = false;
  uint8_t Filtering = kFilterDefault;
  bool OpenFailed = false;
  float MipLodBias = -0.5f;
  // FrameRect (the base's) is the part of the picture drawn, in level-0 pixels; the border width
  // is in the same units and the frame size is that part plus the border on each side. The own
  // size is drawn over the frame size.
  float FrameBorder = 0.0f;
  TFloatSize FrameSize;
  // What the drawn frame and the texture level were last computed from.
  float FrameValues[5] = {0, 0, 0, 0, 0};  // Frame.S, Frame.X, Frame.Y, the natural size
  float LevelInputs[6] = {};
  bool FrameDirty = true;
  bool FrameDirtyLevel = true;
  // Whether a key frame of the record carries a filter, known since the keys were last read
  // (filters come with the key frames, which are read with the record).
  bool GradeFiltersKnown = false, GradeFilters = false;
  int32_t DrawnFrame = -1;
  // The texture level drawn (chosen from the magnification) and the one last uploaded (-1).
  int32_t TextureLevel = 0;
  int32_t UploadedLevel = -1;
  // The drawer PreparePictures readied the picture for (compared, never used): PrepareResources
  // on that drawer at that level has nothing left to upload.
  const TDeviceDrawer* ReadiedFor = nullptr;
  // The colour lookup bitmap of the picture's profile; grading is forced with one. Made by
  // ProduceImage when the picture's store carries a colour profile (then held in OwnColorLookup
  // and released with the picture).
  TBitmap* ColorLookup = nullptr;
  TRef<TSysBitmap> OwnColorLookup;
  // The drop shadow made of the picture and the shadow settings; ShadowRenew asks for a new one
  // (a new picture was produced).
  TRef<TShadow> Shadow;
  bool ShadowRenew = true;
  TImageAnimationParams Animation;
  // The border and crop record as read, and its working copy with the frame zoom and offset.
  TBorderParams Border, WorkBorder;
  std::u16string ImageName;
  int32_t ImageIndex = static_cast<int32_t>(0x80000001);
  int32_t ReplaceWithEffectBuffer = 0;
  // One grade wrapper per key frame (same index), made as grading needs them.
  std::vector<TRef<TColorGradeWrapper>> Grades;
  // The queued picture job (drawing thread only); the old picture and shadow are drawn until
  // the object takes what it made.
  TRef<TPictureJob> PictureJob;

  // Builds the colour lookup of the picture's profile (the identity cube mapped by the first
  // TColorProfile in the store's tags), or drops the one made before when there is none.
  void TakeColorProfile();
  // True also while a queued picture waits to be taken.
  bool HasContent() override;
  void Transform(bool recurse) override;
  void DrawContent(TDeviceDrawer* drawer) override;
  // The colour lookup bitmap of the picture's profile, or nil.
  TBitmap* GetResource() override { return ColorLookup; }
  void LoadProperties(TKavObjectProps* props, bool reused) override;
  void Reset() override;
  void DefaultSize(float& width, float& height) override;
  void MarkDrawn(bool recurse) override;
  // A visible picture without alpha, unblurred, at full opacity, ungraded and drawn flat and
  // upright over the whole area.
  bool CoversOpaque(const TFloatRect& area) override;
  // Uploads the picture (only with a positive own size, a picture and a ready drawer), then
  // prepares the children; releasing drops the picture's textures, then the children's.
  void PrepareResources(TDeviceDrawer* drawer) override;
  void ReleaseResources(TDeviceDrawer* drawer) override;
  // A plain picture (not a text or button, whose pictures are made otherwise) with a positive
  // own size: its level decoded and its texture filled, as PrepareResources would upload it.
  // A picture that cannot be readied here is left to PrepareResources.
  void PreparePictures(TDeviceDrawer* drawer) override;
  // The texture level PreparePictures would ready (a plain picture with an own size, not
  // readied yet); false when it would ready none.
  bool LevelToReady(int32_t& level) const;
  // The texture level from the magnification (see the source); kept when there is none yet.
  void ChooseTextureLevel();
  // The fields of the drawing record that pick the picture's texture (its level, cells,
  // filtering, edge antialiasing and level bias).
  void TextureRecord(TImageDrawRecord& record) const;
  // Whether a draw may be colour graded: a profile's lookup, or a key frame with a filter.
  bool MayBeGraded() const;
  virtual void BuildDrawParams(TDeviceDrawer* drawer, TImageDrawRecord& record);
  // The colour-grading pair of the record for the Color group's current segment.
  void BuildGrading(TDeviceDrawer* drawer, TImageDrawRecord& record);
  virtual void ProduceImage();
  virtual double GetDrawOpacity() { return CurrentOpacity; }
  // The factor of the shadow's blur at the texture level: sqrt(0.5^(2 level) x width x height)
  // / 400 for a picture (buttons and texts go by their height); below 0 the object casts no
  // shadow.
  virtual double ShadowRadius();
  // The size the shadow's distance is a percent of: sqrt(width x height) (3 x height for buttons).
  virtual double ShadowExtent();
  // The name that opens the picture the shadow is cast from through the file accessor.
  virtual std::u16string ShadowSourceName() { return ResourceName(); }
  // The shadow description at the texture level: the drawn part of the picture on that level,
  // padded by the blur; false when there is nothing to cast.
  bool ShadowDescription(TShadowParams& params);
  // Makes the shadow again when the description changed or a new picture came (shadow enabled,
  // a picture held and a positive own size). With the host's task list (and for objects other
  // than texts and buttons) the shadow is made by a job named like the record instead; the old
  // one is drawn until it comes.
  void UpdateShadow();
  // Takes what a finished job made (InstallQueued); true when it took something.
  bool TakeQueuedPicture();
  // Installs a job's result: the shadow here, a text's rendering first.
  virtual void InstallQueued(TRef<TImage>& image, TRef<TShadow>& shadow);
  // Detaches the queued job (if any) and takes its task out.
  void DropPictureJob();
  // Queues the job under the record's name, replacing (and detaching) any job before it.
  void QueuePictureJob(const TRef<TPictureJob>& job, const std::u16string& description);

  int32_t FrameIndex() const;
  // Recomputes the frame from the picture, the border record and the animation record, and
  // takes the frame size as the own size.
  void RecomputeFrame();
  // The placement of the picture's level-0 pixels in the drawer's terms: a pixel (x, y) lands at
  // origin + (x - anchor.x) first + (y - anchor.y) second, filling the object's quad. False when
  // the frame has no size.
  bool PicturePlacement(TPoint3D& origin, TFloatPoint& anchor, TVector3& first, TVector3& second) const;
  // The name the picture is opened by.
  std::u16string ResourceName();

 protected:
  void Dispose() override;
};

class TKavMaskStencil : public TKavObject {
 public:
  using TKavObject::TKavObject;
  void LoadProperties(TKavObjectProps* props, bool reused) override;
};
class TKavMaskContent : public TKavObject {
 public:
  using TKavObject::TKavObject;
  void LoadProperties(TKavObjectProps* props, bool reused) override;
};
class TKavViewPort : public TKavObject {
 public:
  using TKavObject::TKavObject;
  TKavMaskStencil* Stencil = nullptr;
  TKavMaskContent* Content = nullptr;
  TImage* EmptyTexture = nullptr;
  void LoadProperties(TKavObjectProps* props, bool reused) override;
  void Reset() override { SetSize(1.0f, 1.0f); }
  void Draw(TDeviceDrawer* drawer) override;
  void DrawContent(TDeviceDrawer* drawer) override;
};

// ---- creator chain -----------------------------------------------------------------------------

using TSlideObjectCreator = TKavObject* (*)(int32_t code, TKavObject* parent, TKavObjectProps* props);
// A new object of class T: a parent holds it, else the caller takes the reference.
template <class T>
TKavObject* MakeSlideObject(TKavObject* parent, TKavObjectProps* props) {
  TRef<T> object = MakeRef<T>(parent, props);
  if (!parent) return object.detach();
  return object.get();
}
TSlideObjectCreator SetSlideObjectCreator(TSlideObjectCreator creator);
TSlideObjectCreator SlideObjectCreator();
// Codes 1-6 (masked with 127) make frames, boxes, images, texts and buttons.
TKavObject* BaseCreateSlideObject(int32_t code, TKavObject* parent, TKavObjectProps* props);
// Codes 8, 9, 10 make the masking objects, else the chained creator answers.
TKavObject* ViewPortCreateSlideObject(int32_t code, TKavObject* parent, TKavObjectProps* props);
// Through the hook; nil for codes nobody makes.
TKavObject* CreateSlideObject(int32_t code, TKavObject* parent, TKavObjectProps* props);
// The main-image finder: an object whose class is exactly TKavImage with an ImageIndex set
// answers (its image name, and its picture's size when one is loaded; else 0 x 0); otherwise
// its children are searched depth first through the hook. Nil when none.
using TMainImageFinder = TKavObject* (*)(TKavObject* object, std::u16string& path, TSize& size);
TMainImageFinder SetMainImageFinder(TMainImageFinder finder);
TKavObject* FindMainImage(TKavObject* object, std::u16string& path, TSize& size);
TKavObject* BaseFindMainImage(TKavObject* object, std::u16string& path, TSize& size);
// Unit initialisations: the objects unit installs the base creator and finder, the view-port
// unit chains its creator.
// Counted: the first call installs, later ones only count; Done undoes at the last count.
void InitKavObjects();
void DoneKavObjects();
void InitKavViewPort();
void DoneKavViewPort();
