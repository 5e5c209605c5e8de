// The classes that join the document model to the renderer, and the process-wide draw lock.
//
// - TDrawItem: a node of the tree of things that get drawn (the slide objects, the player's root
//   item). An item draws itself and its children through the drawer's operations, its children
//   through DrawItem.
// - TDeviceDrawer: what a draw item draws onto. Thirty-one virtual slots in a fixed order, most
//   abstract; the slide drawer implements them. The base gives the frame protocol of DrawItem,
//   the view and source rectangles and a few helpers built on the abstract slots.
// - TFilterParams: the empty base of transition descriptions.
//
// The draw lock serialises whole frames across threads: only the outermost DrawItem of a frame
// takes it, so items drawn inside another never wait. It is the only lock of this unit; the
// slide drawer's texture lock may be taken while it is held, never the other way round.
//
// Threads: a drawer is used by one drawing thread at a time (the draw lock makes sure of it for
// frames); its fields are written by that thread.
#pragma once

#include <cstdint>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/oxGeometry.h"

class TImage;
class TBitmap;
class TBitmapStore;
class TDrawDevice;
class TYUVImage;
class TCustomColoringTexture;
class TDeviceDrawer;
class TDrawFilter;
class T3DScreen;

// The source path the unit's assertions name.
inline constexpr const char kDrawManagerSource[] = "KavLib2/3DEngine/oxDrawManager2";

// The empty base of a transition description (the slide's TKavFilter derives from it; the
// drawer tests a description for that class). No fields and no operations beyond the clean-up.
class TFilterParams : public TRefObject {
 protected:
  void Dispose() override { TRefObject::Dispose(); }
};

// A node of the drawn tree.
class TDrawItem : public TRefObject {
 public:
  uint8_t HasOwnContent = 0;    // the item draws something itself
  uint8_t HasChildContent = 0;  // a descendant draws something
  // The slide-effect filter's mark while the item is drawn into a transition's buffers, else 0.
  // Set by the slide drawer.
  uint8_t EffectMark = 0;

  // Slot 1: either content byte is set.
  virtual bool HasContent() { return HasOwnContent != 0 || HasChildContent != 0; }
  // Slot 2: the focus value: above 0 drawn blurred, below 0 sharpened. 0 in the base.
  virtual double GetFloat() { return 0.0; }
  // Slot 3: called once after the outermost item of a frame was drawn. Empty in the base.
  virtual void Broadcast(TDeviceDrawer* drawer) { (void)drawer; }
  // Slot 4: draws the item and its children (children through drawer->DrawItem).
  virtual void Draw(TDeviceDrawer* drawer) = 0;
  // Whether everything Draw draws is one opaque picture covering area (drawing coordinates),
  // with no alpha of its own: the slide drawer may then fade the item in by drawing it straight
  // at the fade's opacity. False in the base; false whenever an item is in doubt.
  virtual bool DrawsAsOneOpaqueLayer(const TFloatRect& area) {
    (void)area;
    return false;
  }
};

// Gradient codes of TBoxRecord::Gradient.
inline constexpr uint8_t kBoxGradientOneColour = 8;  // 0-3 diagonal, 4-7 edge gradients

// The box record handed to DrawAntialiased: 28 bytes, packed. The defaults are the drawer's.
#pragma pack(push, 1)
struct TBoxRecord {
  uint8_t EdgeLeft = 0, EdgeTop = 0, EdgeRight = 0, EdgeBottom = 0;  // antialiased edges (0 off)
  uint8_t Gradient = kBoxGradientOneColour;
  TColor32 Color1 = 0xFF000000;  // ARGB
  TColor32 Color2 = 0xFF000000;  // ARGB
  uint8_t Reserved[3] = {0, 0, 0};
  float Scale1 = 1.0f;     // the box spans (0, 0) .. (Scale1, Scale2) in edge units
  float Scale2 = 1.0f;
  float Opacity = 100.0f;  // percent
};
#pragma pack(pop)
static_assert(sizeof(TBoxRecord) == 28, "the box record is 28 bytes");
using BoxRecord = TBoxRecord;

// Filtering of TImageDrawRecord::Filtering.
inline constexpr uint8_t kFilterNearest = 0;
inline constexpr uint8_t kFilterBilinear = 1;
inline constexpr uint8_t kFilterDefault = 2;

// Grade modes of the drawing records: no grade, a volume table, a strip table.
inline constexpr uint8_t kGradeNone = 0;
inline constexpr uint8_t kGradeVolume = 1;
inline constexpr uint8_t kGradeStrip = 2;

// TImageDrawRecord::LevelReaders: who reads a picture's decoded level beside its texture.
//   Unknown (also: a shadow is made of it while the slide is prepared): the store lets the level
//   go after the texture's first draw through its filled tile array. Texture only: as soon as
//   PrepareImage has filled the texture. Others (a colour grade, which draws tile by tile from
//   the level): the store keeps it, so that a grade that starts later in the slide decodes
//   nothing on the frame that starts it.
inline constexpr uint8_t kLevelReadersUnknown = 0;
inline constexpr uint8_t kLevelReadersTextureOnly = 1;
inline constexpr uint8_t kLevelReadersOthers = 2;

// The drawing record of an image (slots 10 and 19), filled by the image objects. An empty Rect
// means the whole image. The grade textures are the image object's; the record does not hold
// them.
struct TImageDrawRecord {
  float Opacity = 100.0f;  // percent
  TFloatRect Rect{};       // source rectangle at mip level 0
  int32_t MipLevel = 0;    // the texture level drawn; the quad keeps its size on it
  uint32_t Flags = 0;      // texture flags
  TColor32 Colour = 0xFFFFFFFF;  // modulates the image
  uint8_t Antialiased = 0;       // fade the image's outer edges
  uint8_t Filtering = kFilterDefault;
  uint8_t NotPremultiplied = 0;  // a render-target picture is drawn as not premultiplied
  float MipLodBias = 0.0f;
  int32_t Columns = 1, Rows = 1;  // the cell grid of a picture strip
  float BorderWidth = 0.0f;
  uint8_t GradeMode = kGradeNone;
  float GradeAmount = 0.0f;  // the Color group's time fraction between the two textures
  TCustomColoringTexture* GradeTextures[2] = {nullptr, nullptr};
  // Who reads the picture's level beside its texture, as the drawing object knows it.
  uint8_t LevelReaders = kLevelReadersUnknown;
};

// Deinterlace modes of TVideoDrawRecord::Deinterlace.
inline constexpr uint8_t kDeinterlaceNone = 0;

// The drawing record of a video frame (slot 23), filled by the video objects.
struct TVideoDrawRecord {
  float Opacity = 100.0f;  // percent
  uint8_t Outline = 0;     // antialiased edges
  uint8_t Deinterlace = kDeinterlaceNone;  // 0 none, 1 or 2
  TFloatRect SourceRect{};  // must not be empty
  uint8_t ChromaKey = 0;
  float KeyValue1 = 0.0f, KeyValue2 = 0.0f;
  float Tolerance = 0.0f;
  float GradeAmount = 0.0f;
  // Both set whenever the frame is drawn from its planes.
  TCustomColoringTexture* GradeTextures[2] = {nullptr, nullptr};
};

// A frame's placement: its origin and two edge vectors.
struct TDrawFrameRecord {
  TPoint3D Origin;
  TVector3 FirstEdge;
  TVector3 SecondEdge;
};

// Stages of OnDraw.
inline constexpr int32_t kDrawStageBegin = 0;
inline constexpr int32_t kDrawStageBeforeItem = 1;
inline constexpr int32_t kDrawStageAfterItem = 2;
inline constexpr int32_t kDrawStageEnd = 3;

// The frame-stage handler: (drawer, item or nil, stage); its object is the method's data.
using TDrawStageHandler = TMethod<bool(TDeviceDrawer* drawer, TDrawItem* item, int32_t stage)>;

class TDeviceDrawer : public TRefObject {
 public:
  // ---- fields, written by the drawing thread --------------------------------------------------
  uint8_t HasOffset = 0;  // false only when both offset components are 0
  TFloatPoint Offset{};   // a shift applied to what is drawn next
  int32_t Depth = 0;      // nesting of DrawItem calls, 0 outside a frame
  TFloatRect SourceRect{};  // the area of the show that maps onto the device
  TFloatSize SourceSize{};  // the show's logical canvas
  TRect DeviceRect{};       // the whole drawing area of the device
  TRect ViewRect{};         // the part the show is drawn into; empty: the whole device
  TRect ActiveRect{};       // the effective view rectangle of the frame being drawn
  TPoint3D Origin{};        // the camera position, stored with the source mapping
  uint8_t HasViewSize = 0;  // a fixed view size is in force
  uint8_t Offscreen = 0;    // frames are not presented; CopyToBitmap reads the back buffer
  T3DScreen* Screen = nullptr;  // the device's screen, for textures objects make; nil without one
  // Assigned before any drawing (DrawItem asserts it).
  TDrawStageHandler OnDraw;

  // ---- slots 1-30 (slot 0 is Dispose) ---------------------------------------------------------
  virtual bool BeginDraw();                                       // 1: OnDraw(nil, 0)
  virtual void EndDraw();                                         // 2: OnDraw(nil, 3)
  virtual bool Present() = 0;                                     // 3
  virtual bool IsReady() = 0;                                     // 4
  virtual void SetViewRect(const TRect& rect);                    // 5: stores ViewRect
  virtual void GetBackBufferRect(TRect& rect) = 0;                // 6
  virtual bool IsInTransition();                                  // 7: false in the base
  virtual void SetupShaders(TDrawDevice* device) = 0;             // 8
  virtual void Close() = 0;                                       // 9
  // 10: loads the textures of an image ahead of drawing.
  virtual void PrepareImage(TImage* image, const TImageDrawRecord& record) = 0;
  // 11: drops the textures kept for a bitmap store.
  virtual void ReleaseImage(TBitmapStore* store) = 0;
  virtual void SetViewSize(const TSize& size) = 0;                // 12
  virtual bool ResetStates() = 0;                                 // 13
  virtual void Clear(TColor32 colour, uint32_t flags) = 0;        // 14
  virtual void FillRect(TColor32 colour, const TRect& rect) = 0;  // 15
  virtual void SetOffset(const TFloatPoint& offset);              // 16
  // 17: draws an item; the outermost call of a frame brackets it (see the source). Answers
  // Present's result for the outermost call, whether it was drawn for a nested one.
  virtual bool DrawItem(TDrawItem* item);
  virtual void DrawTransition(TDrawItem* first, TDrawItem* second, TFilterParams* description) = 0;  // 18
  // 19: a point (x, y) of the image goes to origin + (x - anchor.x) firstEdge +
  // (y - anchor.y) secondEdge.
  virtual void DrawImage(TImage* image, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& firstEdge,
                         const TVector3& secondEdge, const TImageDrawRecord& record) = 0;
  // 20: a box over (0, 0) .. (Scale1, Scale2), placed as for DrawImage.
  virtual void DrawAntialiased(const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& firstEdge,
                               const TVector3& secondEdge, const TBoxRecord& box) = 0;
  // 21: a rectangular frame of the given border around an outer size.
  virtual void DrawFrame(const TDrawFrameRecord& frame, const TFloatPoint& anchor, const TFloatPoint& border,
                         const TFloatPoint& size, TColor32 colour, float opacity, uint8_t antialias) = 0;
  // 22: a new video texture (the caller's reference).
  virtual TRef<TYUVImage> CreateVideoTexture(int32_t width, int32_t height, uint8_t alpha) = 0;
  // 23
  virtual void DrawVideo(TYUVImage* video, const TPoint3D& origin, const TFloatPoint& anchor,
                         const TVector3& firstEdge, const TVector3& secondEdge, const TVideoDrawRecord& record) = 0;
  // 24: an axis-aligned quad in the screen's own coordinates.
  virtual void FillQuad(const TFloatPoint& first, const TFloatPoint& opposite, TColor32 colour) = 0;
  // 25: the content item seen through the stencil item; background may be nil; opacity percent.
  virtual void DrawMasked(TDrawItem* stencil, TDrawItem* content, TImage* background, double opacity) = 0;
  virtual void BeginEffect();              // 26: nothing in the base
  virtual void EndEffect(float amount);    // 27: nothing in the base
  virtual bool CopyToBitmap(TBitmap* bitmap) = 0;  // 28
  // 29: a picture of the device's size (the default 32-bit format) filled by CopyToBitmap; nil
  // when that fails or the device has no area.
  virtual TRef<TImage> GrabImage();
  // 30: stores SourceRect, SourceSize and Origin; the byte is the implementation's.
  virtual void SetSourceMapping(const TFloatRect& rect, const TFloatSize& size, const TPoint3D& origin,
                                uint8_t setViewport);
  // Readies, between frames on the drawing thread, what the first frame of a transition through
  // the filter would otherwise make (its off-screen buffers), a bounded step per call: whoever
  // made the filter calls it once a pass until that frame. Nothing in the base.
  virtual void PrepareTransition(TDrawFilter* filter);

  // ---- helpers ---------------------------------------------------------------------------------
  // ViewRect when it is not empty, else DeviceRect.
  TRect GetViewRect() const;
  // SourceRect when it is not empty, else DeviceRect as floats.
  TFloatRect GetSourceRect() const;
  // SourceSize when both sides are above 0, else DeviceRect's size.
  TFloatSize GetSourceSize() const;
  // Fills, through FillRect, the bands between the device rectangle grown by one pixel and the
  // view rectangle: top (full width), left, right, bottom (full width). rgb is 0x00RRGGBB; it is
  // drawn opaque. Bands without area are skipped.
  void FillOutsideView(TColor32 rgb);
  // A one-colour box spanning origin .. corner1 along its first edge and origin .. corner2 along
  // its second, at depth 0, with opacity alpha / 255 x 100. The record's colour is the colour
  // made opaque, so the box is drawn at the colour's alpha (not its square).
  void DrawColorBox(const TFloatPoint& origin, const TFloatPoint& corner1, TColor32 colour,
                    const TFloatPoint& corner2);

 private:
  // Fires OnDraw when assigned; true without a handler.
  bool FireDraw(TDrawItem* item, int32_t stage);
  // Stages 1, Draw, 2 when ready; answers IsReady.
  bool DrawReadyItem(TDrawItem* item);
  // DrawItem's outermost call: the lock, the frame's brackets, Present and Broadcast. Out of
  // line, so that the nested calls (every object of a frame) stay short.
  [[gnu::noinline]] bool DrawFrameItem(TDrawItem* item);
};

// The draw lock. Counted: the first InitDrawManager2 creates it, the last DoneDrawManager2 frees
// it. The player's start-up list calls them; DrawItem asserts the lock exists.
void InitDrawManager2();
void DoneDrawManager2();
// Whether the lock exists (tests).
bool DrawLockReady();
// The draw lock's holders, for code that must not run while a frame is drawn.
void EnterDrawLock();
void LeaveDrawLock();
