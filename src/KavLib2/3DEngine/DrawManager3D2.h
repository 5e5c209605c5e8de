// The slide drawer's unit: T3DDrawer (the drawer every frame goes through), TSlideEffFilter, the
// per-image texture store, how the drawer gets the code of its pixel shaders, and the decisions
// of its drawing that need no device (kept apart so each can be checked on its own).
//
// The programs are our own GLSL (KavLib2/Shaders/oxPixelShaders.h), carried in the program and
// handed out as shader strings: four bytes of size (little-endian), then the code, the form
// the renderer's CreateShader takes. There is no compile path from shader sources on disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "KavLib2/3DEngine/Dev3DEffects2.h"
#include "KavLib2/3DEngine/Dev3DExt2.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/3DBasics/Dev3DRTPool.h"
#include "RoViz/oxLists.h"

// The shader string of the named role into code; false (code emptied) for a name that is not
// one of the fourteen the drawer loads.
bool LoadShader(std::string_view name, std::string& code);

// Kept for the unit's finalisation; there is no shader version list to save.
void SaveShaderVersions();

// ---------------------------------------------------------------------------------------------
// The slide drawer's decisions that need no device: which effect an item gets, the blur pass
// plan, the box corner colours, the frame strips, the mask pattern grid and the texture keys.
// The drawer follows them; they are kept apart so each can be checked on its own.

// The unit's source path, named by its assertions.
inline constexpr const char* kDrawManager3DSource = "KavLib2/3DEngine/DrawManager3D2";

// Shader levels of the adapter: none, basic, full.
inline constexpr int32_t kShaderLevelNone = 0;
inline constexpr int32_t kShaderLevelBasic = 1;
inline constexpr int32_t kShaderLevelFull = 2;

// Focus values below this (and not below 0) are drawn plainly.
inline constexpr double kMinEffectValue = 0.00001;

enum class TItemEffect { Plain, Blur, Sharpen };

// The effect DrawItem gives an item of focus value `value` (above 0 blurs, below 0 sharpens).
// Plain inside another effect, for a value that is not finite, for a blur without shaders and
// for a sharpening while an effect target is already taken.
TItemEffect ChooseItemEffect(double value, bool inEffect, bool effectTargetTaken, int32_t shaderLevel);

// Whole alpha of an opacity in percent: round(2.55 x opacity) clamped to 0..255, NaN giving 0.
uint8_t OpacityToAlpha(double opacity);

// One pass of a blur: the mixed pass, or a horizontal or vertical separable pass.
enum class TBlurPassKind { Mixed, Horizontal, Vertical };
struct TBlurPass {
  TBlurPassKind Kind;
  int32_t Step;     // tap spacing in half-size pixels
  double Fraction;  // between the two tap sets (the mixed pass: between full and half size)
  bool ToScreen;    // the last pass, drawn onto the screen's target
  bool operator==(const TBlurPass&) const = default;
};

// The passes of a blur of `radius` onto half-size targets whose larger side is halfSide. The
// doubling pairs stop once the step would exceed that side (kept to at least 1); the last pair
// then blurs fully at the largest step reached.
std::vector<TBlurPass> PlanBlur(double radius, int32_t halfSide);

// The corner colours of a box, in the order top-left, top-right, bottom-right, bottom-left;
// each colour's alpha scaled by an opacity below 100. A gradient code outside 0..8 is an
// assertion failure.
void BoxCornerColours(const TBoxRecord& box, TColor32 corners[4]);

// A strip of a frame: the anchor and the box record DrawAntialiased gets.
struct TFrameStrip {
  TFloatPoint Anchor;
  TBoxRecord Box;
};

// The four strips of DrawFrame (left, right, top, bottom); none when either border side is not
// above 0.
std::vector<TFrameStrip> FrameStrips(const TFloatPoint& anchor, const TFloatPoint& border, const TFloatPoint& size,
                                     TColor32 colour, float opacity, uint8_t antialias);

// The number of columns (or rows) of a background pattern of image side `side` over a target
// side `target`: (target - 1) div side + 2, or 0 for an image with a side not above 0.
int32_t PatternCount(int32_t target, int32_t side);

// The texture store's key of a drawing record: "MultiTexID: " and the record's mip level, two
// size values, and two flags written "True" or "False", joined by ":".
std::u16string TextureKey(const TImageDrawRecord& record);

// ---------------------------------------------------------------------------------------------
// The per-image texture store and the unit's texture lock.

class TBitmapStore;
class TMultiTexture6;
class TTextureManager6;

// Guards shader set-up, closing, texture preparation and release, and disposal; drawing holds
// it while it uses a texture. Lock order: the draw lock, this lock, then the device lock.
// Re-entrant for its owner.
std::recursive_mutex& TextureLock();

// One multi-texture of an image and its key (TextureKey).
class TTextureWrapper : public TRefObject {
 public:
  TTextureWrapper(TRef<TMultiTexture6> texture, std::u16string key);
  TRef<TMultiTexture6> Texture;
  std::u16string Key;

 protected:
  void Dispose() override;
};

// The textures a drawer made of one image's store, attached to the store's tags and released
// with it. Its clean-up takes TextureLock, so the last image may be dropped on any thread.
class TTextureStore2 : public TRefObject {
 public:
  // The wrapper of the key (compared exactly), null when there is none.
  TTextureWrapper* Find(const std::u16string& key) const;
  // Takes the wrapper's reference.
  void Add(TTextureWrapper* wrapper);
  int32_t Count() const { return int32_t(wrappers_.size()); }

 protected:
  void Dispose() override;

 private:
  std::vector<TTextureWrapper*> wrappers_;
};

// The store's texture store; with create, attached when there is none. Call under TextureLock.
TTextureStore2* FindTextureStore(TBitmapStore* store, bool create);

// The multi-texture of the record's key, built on a miss from the record's mip level of the
// store (the whole bitmap) through the manager; null when the level cannot be had. Call under
// TextureLock.
TMultiTexture6* StoreTexture(TBitmapStore* store, const TImageDrawRecord& record, TTextureManager6* manager);

// Removes and frees every texture store attached to the store (takes TextureLock).
void ReleaseTextureStores(TBitmapStore* store);

// ---------------------------------------------------------------------------------------------
// Quad placement and the bounds an effect gathers.

// A point (x, y) of an item's plane: origin + (offset, 0) + (x - anchor x) x first edge +
// (y - anchor y) x second edge.
TPoint3D PlacePoint(const TPoint3D& origin, const TFloatPoint& offset, const TFloatPoint& anchor,
                    const TVector3& firstEdge, const TVector3& secondEdge, float x, float y);

// The four corners of the rectangle in the plane: top-left, top-right, bottom-right,
// bottom-left.
void PlaceQuad(const TPoint3D& origin, const TFloatPoint& offset, const TFloatPoint& anchor, const TVector3& firstEdge,
               const TVector3& secondEdge, const TFloatRect& rect, TPoint3D corners[4]);

// The device-pixel bounds of the corners seen from the camera: each corner projected onto the
// screen plane, divided by the source-per-pixel scales and moved by minus the camera's pixel
// offset; a corner at or behind the camera's depth goes to the device rectangle's edge on its
// side of the camera.
TFloatRect QuadDeviceBounds(const TPoint3D corners[4], const TPoint3D& camera, float scaleX, float scaleY,
                            const TRect& device, const TFloatPoint& offset = {});

// The rectangle an effect starts from: nothing drawn yet.
inline constexpr TRect kEmptyEffectRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};
inline bool EffectRectIsEmpty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Widens the effect rectangle by the bounds: left and top rounded and never below 0, right and
// bottom rounded up and never beyond the device rectangle.
void WidenEffectRect(TRect& effect, const TFloatRect& bounds, const TRect& device);

// ---------------------------------------------------------------------------------------------
// Transition routing and the projection restore.

// What DrawTransition draws before any filter work: only the first item (the description is not
// a slide effect description), only the second (no filter, a time below 0, at or past the
// duration, or not a number), or the transition through its filter.
enum class TTransitionRoute { FirstOnly, SecondOnly, Filter };
TTransitionRoute RouteTransition(TFilterParams* description, bool hasFilter, double time, double duration);

// Who restores the projection.
enum class TRestoreCaller { EndEffect, DrawBlurred, DrawMasked };

// The drawer state the projection restore reads.
struct TRestoreState {
  bool TileItem = false;      // a transition tile is being drawn
  bool HasViewSize = false;   // a fixed view size is in force
  int32_t StencilDepth = 0;
  int32_t ContentDepth = 0;
  bool InEffect = false;
  bool EffectTarget = false;  // an effect target is taken
};

// True when the camera is set again for the screen's back-buffer rectangle, false for the
// clip rectangle in force.
bool RestoreToBackBuffer(TRestoreCaller caller, const TRestoreState& state);

// ---------------------------------------------------------------------------------------------
// The slide drawer.
//
// ## How DrawImage places a picture (the convention every slide object follows)
//
// A point (x, y) of a picture is in texels of its mip level 0: (0, 0) is the top-left corner of
// the top-left texel, (w, h) the bottom-right corner of the last one, so texel (i, j) covers
// (i, j) .. (i + 1, j + 1) and its centre is (i + 0.5, j + 0.5). The drawing record's Rect
// picks the part drawn in those units (empty: the whole picture). The point lands at
//
//     origin + (Offset.x, Offset.y, 0) + (x - anchor.x) x firstEdge + (y - anchor.y) x secondEdge
//
// in drawing coordinates: pixels of the source mapping (SetSourceMapping; with the default
// mapping, device pixels), x right, y down, z away from the viewer. The anchor is the picture
// point that sits at the origin; the edges are what one texel of level 0 spans. A corner of the
// drawn rectangle is therefore a texel corner, and a drawing point (X, Y, 0) is the top-left
// corner of pixel (X, Y) of the target: with anchor (0, 0), edges (1, 0, 0) and (0, 1, 0) and an
// integer origin the picture is copied texel for pixel. Points off depth 0 go through the
// camera of the 3D screen (eye at the view's centre, at a distance of the view's height), once:
// the drawer hands the device 3D points and never projects them itself, except to measure what
// an effect covers. On mip level n the drawer divides the rectangle and the anchor by 2^n and
// multiplies the edges by 2^n, so the quad keeps its size. DrawAntialiased (the box spans
// (0, 0) .. (Scale1, Scale2)) and DrawVideo (the record's source rectangle, in frame pixels)
// place their quads the same way.
//
// ## Locks
//
// The outermost DrawItem of a frame holds the draw lock (the base), then TextureLock for the
// whole frame, then the screen holds the device lock from BeginScene to EndScene. Loader threads
// take TextureLock alone (PrepareImage, ReleaseImage, the texture stores' clean-up), so a texture
// is never released while a frame may draw it. PrepareImage decodes without it and holds it for
// turns of UploadTurn, tiles (or tile-array layers) one after another; a frame (or another of the
// drawer's calls) that waits for the lock gets it when the turn in progress ends, so it waits for
// one turn at most.
//
// ## Failure inside a frame
//
// An exception out of an item's Draw leaves the drawer clean: the render targets it took go back
// to their pools, the screen's target stack back to the back buffer, the shader stack empties,
// the effect and transition state is cleared (a slide effect's two items unmarked, and the
// filter finished once it was prepared) and the screen's scene ends without presenting.
//
// Threads: one drawing thread at a time (the draw lock); PrepareImage and ReleaseImage from any
// thread.

// Slide-to-slide effects that compose both slides themselves. The drawer draws each slide into
// one of the effecter's buffers (the items' EffectMark set to Mark meanwhile), then hands them
// over through the slots below and draws EffectItem.
class TSlideEffFilter : public TDrawFilter {
 public:
  uint8_t Mark = 0;
  TRef<TDrawItem> EffectItem;  // shows the composed effect; set by the implementation

  // Slot 3 of the base: nothing; the drawer composes these filters itself.
  void Draw(TEffController* controller) override { (void)controller; }
  virtual void Prepare(TCustomD3DEffecter* effecter) = 0;  // 5
  virtual void Finish() = 0;                               // 6
  // 7: readies the filter's resources on the drawer; whoever makes the filter calls it before
  // the filter's first frame.
  virtual void PrepareResources(TDeviceDrawer* drawer) = 0;
  virtual void SetProgress(double progress) = 0;           // 8: 0 .. 1
  virtual void Update(TDrawItem* first, TDrawItem* second) = 0;  // 9
};

// The names of the fourteen shaders, in the order of T3DDrawer::Shaders.
enum TDrawerShader : int32_t {
  kShaderUnsharp = 0,
  kShaderVideoMask,
  kShaderColorGrading,
  kShaderColorGradeLinear,
  kShaderColorGradeVideo,
  kShaderColorGradeDeinter,
  kShaderColorGradeChromaKey,
  kShaderColorGradeChromaDeinter,
  kShaderPremul,
  kShaderPremul2,
  kShaderPremul3,
  kShaderGaussBlurH7,
  kShaderGaussBlurV7,
  kShaderGaussMix,
  kShaderCount
};

class T3DDrawer : public TDeviceDrawer {
  using Parent = TDeviceDrawer;

 public:
  T3DDrawer();

  // ---- fields after TDeviceDrawer's ----
  TRef<T3DScreen> OwnScreen;  // the screen the drawer owns; TDeviceDrawer::Screen points at it
  TRef<TRenderTargetManager> TargetPool;
  TRef<TRenderTargetManager> HalfTargetPool;
  TRef<TTextureManager6> TextureManager;
  TRef<TBoxAntialiaser> Antialiaser;
  TRef<TList> YUVTextures;
  TSize ViewSize{};
  TRef<TCustomD3DEffecter> Effecter;
  TRef<TRenderTargetTexture> EffectTarget;
  TDrawItem* TileItem = nullptr;  // not held
  uint8_t InEffect = 0;
  int32_t StencilDepth = 0;
  int32_t ContentDepth = 0;
  uint8_t InTransition = 0;
  TRef<TShader> Shaders[kShaderCount];
  TRect EffectRect = kEmptyEffectRect;
  TRect SavedClipRect{};      // BeginEffect's
  T3DViewState EffectViewState{};
  T3DViewState BlurViewState{};
  std::vector<TShader*> ShaderStack;  // not held (Shaders holds them)
  TRef<TVolumeTexture> IdentityGrade;  // stands for a video frame's missing grade table
  // A plain cross-fade whose incoming item draws as one opaque layer over the whole back buffer
  // draws that item straight onto it at the fade's opacity, not through the effect buffer (the
  // same pixels, without the buffer's clear, edge copies and composite). False: every cross-fade
  // goes through the buffer.
  bool DirectDissolve = true;
  // The opacity every picture is drawn at on top of its own (255: its own alone); set while a
  // direct cross-fade draws its incoming item.
  uint8_t LayerAlpha = 255;
  // PrepareImage fills a picture's tiles in turns of about this long under TextureLock (the
  // tile or layer begun is finished); a frame that waits for the lock takes it between two
  // turns.
  std::chrono::microseconds UploadTurn{4000};

  // ---- slots ----
  bool BeginDraw() override;                                        // 1
  bool Present() override;                                          // 3
  bool IsReady() override;                                          // 4
  void GetBackBufferRect(TRect& rect) override;                     // 6
  bool IsInTransition() override;                                   // 7
  void SetupShaders(TDrawDevice* device) override;                  // 8
  void Close() override;                                            // 9
  void PrepareImage(TImage* image, const TImageDrawRecord& record) override;  // 10
  void ReleaseImage(TBitmapStore* store) override;                  // 11
  void SetViewSize(const TSize& size) override;                     // 12
  bool ResetStates() override;                                      // 13
  void Clear(TColor32 colour, uint32_t flags) override;             // 14
  void FillRect(TColor32 colour, const TRect& rect) override;       // 15
  bool DrawItem(TDrawItem* item) override;                          // 17
  void DrawTransition(TDrawItem* first, TDrawItem* second, TFilterParams* description) override;  // 18
  void DrawImage(TImage* image, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& firstEdge,
                 const TVector3& secondEdge, const TImageDrawRecord& record) override;  // 19
  void DrawAntialiased(const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& firstEdge,
                       const TVector3& secondEdge, const TBoxRecord& box) override;  // 20
  void DrawFrame(const TDrawFrameRecord& frame, const TFloatPoint& anchor, const TFloatPoint& border,
                 const TFloatPoint& size, TColor32 colour, float opacity, uint8_t antialias) override;  // 21
  TRef<TYUVImage> CreateVideoTexture(int32_t width, int32_t height, uint8_t alpha) override;  // 22
  void DrawVideo(TYUVImage* video, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& firstEdge,
                 const TVector3& secondEdge, const TVideoDrawRecord& record) override;  // 23
  void FillQuad(const TFloatPoint& first, const TFloatPoint& opposite, TColor32 colour) override;  // 24
  void DrawMasked(TDrawItem* stencil, TDrawItem* content, TImage* background, double opacity) override;  // 25
  void BeginEffect() override;                                      // 26
  void EndEffect(float amount) override;                            // 27
  bool CopyToBitmap(TBitmap* bitmap) override;                      // 28
  void SetSourceMapping(const TFloatRect& rect, const TFloatSize& size, const TPoint3D& origin,
                        uint8_t setViewport) override;              // 30
  // The effecter's buffers the filter takes (both for a slide effect): one step of
  // TCustomD3DEffecter::PrepareBuffers per pass, whatever the number of transitions held. A pass
  // calls once for each; a call for a filter called before since the last step begins the next.
  void PrepareTransition(TDrawFilter* filter) override;

  // ---- helpers ----
  // The adapter's shader level (kShaderLevelNone without a renderer or engine).
  int32_t ShaderLevel() const;
  void PushShader(TShader* shader);
  void PopShader();
  // A render target of the drawer's size as the screen's target, cleared to transparent black;
  // the camera stays as it was. Virtual so that the slide's use of them can be recorded.
  virtual TRef<TRenderTargetTexture> BeginRenderTarget();
  // Back to the previous target, the texture composed onto it at alpha (the premultiplied flag
  // for this call), and the texture back to the pool. Targets nest: each End returns to the
  // target that was current at its Begin, with the camera in force when End is called.
  virtual void EndRenderTarget(TRenderTargetTexture* texture, bool premultiplied, uint8_t alpha = 255);
  // Runs draw in the slides' own frame (the source mapping's camera, no offset), then puts back
  // the camera, offset and origin in force: what an item drawn in the view's pixels borrows from a
  // slide (its background objects) lies where that slide shows it.
  void DrawInMappedCamera(const std::function<void()>& draw);
  void DrawBlurred(TDrawItem* item, double radius);

 protected:
  void Dispose() override;  // 0

 private:
  void Layout();
  TTextureManager6* Textures();
  // Widens EffectRect by the quad while an effect gathers it.
  void CoverQuad(const TPoint3D corners[4]);
  void RestoreProjection(TRestoreCaller caller, const TRect& clip);
  // The camera that maps the source rectangle onto the view rectangle moved by r's corner.
  void SetCameraFor(const TRect& r);
  // The source mapping's camera for the back buffer's rectangle, and the camera of plain
  // back-buffer pixels (what the screen's own coordinates need), on the current target.
  void SetMappedCamera();
  void SetPixelCamera();
  // The origin of the screen's current target ((0, 0) for the back buffer).
  void TargetOrigin(int32_t& x, int32_t& y) const;
  void DrawRenderTargetImage(TCustomTexture* texture, const TPoint3D& origin, const TFloatPoint& anchor,
                             const TVector3& firstEdge, const TVector3& secondEdge, const TImageDrawRecord& record);
  // Binds the record's grade and pushes its shader; false when no grade applies.
  bool BeginGrade(uint8_t mode, float amount, TCustomColoringTexture* const* textures);
  void EndGrade();
  void AbortFrame();
  void Flush();
  // A blur pass target made current and cleared, with a camera in its own pixels; and back.
  void BeginPassTarget(TRenderTargetTexture* target);
  void EndPassTarget();
  // The textures' source rectangles drawn at `at`, scaled, opaque white.
  void DrawPassQuad(TCustomTexture* const* textures, int32_t stages, const TPoint3D& at,
                    const TFloatPoint& sourceOrigin, float scale, const TFloatRect* sources);
  bool inScene_ = false;
  // PrepareTransition's pass: whether its step was taken, and the filters called in it (compared,
  // never used).
  bool transitionStepTaken_ = false;
  std::vector<const TDrawFilter*> transitionsThisPass_;
  T3DRenderer* identityRenderer_ = nullptr;  // the renderer IdentityGrade was made on
};
