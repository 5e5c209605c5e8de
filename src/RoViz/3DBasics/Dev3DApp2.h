// The 3D screen of the application layer and the device resources registered with it.
//
// T3DScreen binds one draw device (a window or a whole monitor) to one renderer of the global
// 3D engine. Vertex buffers, textures, colouring textures and shaders register themselves in
// the screen's resource list; the screen drops their device objects when the device is lost,
// resized or replaced, and they make them again on next use. A frame is drawn between
// BeginScene and EndScene; render targets are stacked on the screen over the back buffer.
//
// ## The camera model
//
// Drawing coordinates are pixels of the output: x to the right, y down, z into the screen
// (away from the viewer). One frame goes through these steps (W x H the output size):
//
// 1. ScreenToDevice: d = ((x - area left) x 2 / W - 1, 1 - (y - area top) x 2 / H, z / H).
// 2. World: the identity with the translation (-2 a / W, 2 b / H), (a, b) the renderer's
//    pixel-centre offset (0 on our layer: GL samples pixel centres at half-integers).
// 3. View: the translation (-2 dx / W, 2 dy / H, 1), d = (offset - target origin) x scale
//    (below): the eye sits at device (0, 0, -1), i.e. at the drawing point
//    (W / 2 + dx, H / 2 + dy, -H) (CameraEye), and the view depth of a point is w = 1 + z / H.
// 4. Projection (row vectors, q = far / (far - near), near 0.01, far 1000000, in units of the
//    eye distance H), folded with the camera scales sx, sy about the output's top-left corner:
//        | 1/sx        0           0       0 |
//        | 0           1/sy        0       0 |
//        | 1/sx - 1    1 - 1/sy    q       1 |
//        | 0           0          -q near  0 |
//    so a point lands on pixel (P.x / sx - offset x, P.y / sy - offset y) of the current
//    target, P being the point projected onto the plane z = 0 by ProjectToScreenPlane from the
//    eye. With the camera of a new screen (offsets 0, scales 1) a point (x, y, 0) lands on
//    back-buffer pixel (x, y).
// 5. Viewport: the back-buffer rectangle moved by minus the current target's origin; it
//    shifts the picture by the origin once, and the view shifts it by the rest of the camera
//    offset. SetRenderTarget sets the offsets to the origin, so a target pushed at (x, y)
//    shows what the back buffer would show from pixel (x, y) on; a caller that wants another
//    mapping sets the camera after pushing (offsets and scales are the mapping's, in pixels of
//    the target). BuildEdgeOutline computes the same pixels on the CPU.
//
// The screen and its resources are used on the thread that owns the device.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/3DBasics/Dev3DCore.h"

class T3DScreen;
class TCustomTexture;
class TVertexBuffer;

// Near and far planes of the camera, in units of the eye distance (the output height).
constexpr float kCameraNear = 0.01f;
constexpr float kCameraFar = 1000000.0f;
// A projection divisor whose magnitude is not above this is replaced by it.
constexpr float kProjectionMinDivisor = 1e-6f;

// Edge flags of BuildEdgeOutline and DrawOutlinedQuad.
constexpr uint32_t kEdgeLeft = 1, kEdgeTop = 2, kEdgeRight = 4, kEdgeBottom = 8;

// Draw flags the vertex buffer hands the renderer (DrawPrimitives).
constexpr uint32_t kDrawTexture = 1;         // texture colour and alpha alone
constexpr uint32_t kDrawTextureAlpha = 5;    // texture colour, alpha modulated by the vertex
constexpr uint32_t kDrawUntextured = 6;      // colour and alpha from the vertices
constexpr uint32_t kDrawModulated = 7;       // texture modulated by vertex colour and alpha

// Texture kinds: 0 and 3 ordinary (uploaded by the application; 3 one byte a pixel), 1 and 2
// render targets (without and with alpha).
constexpr int32_t kTextureKindOrdinary = 0;
constexpr int32_t kTextureKindTarget = 1;
constexpr int32_t kTextureKindTargetAlpha = 2;
constexpr int32_t kTextureKindGrey = 3;

// The largest texture side the screen asks for; larger images get no device texture.
constexpr int32_t kMaxTextureSide = 1 << 14;

// Viewport, drawing area, clip rectangle and reciprocal sizes of a screen.
struct T3DViewState {
  TRect Viewport{};
  float MinZ = 0, MaxZ = 1;
  TRect DrawArea{};
  TRect ClipRect{};
  double InvWidth = 0, InvHeight = 0;
};

// The 16 points of an antialiased quad and their texture positions (source pixels), in grid
// order: four rows of four, top row first, left to right. 5, 6, 9, 10 are the quad's corners.
struct TEdgeOutline {
  TPoint3D Points[16];
  TFloatPoint TexPos[16];
};

// Sits in the draw device's listener list. When the device frees it, the screen forgets the
// device and the messenger.
class TDeviceKilledMessenger : public TRefObject {
  using Parent = TRefObject;

 public:
  explicit TDeviceKilledMessenger(T3DScreen* screen) : Screen(screen) {}
  T3DScreen* Screen;  // not held; cleared by the screen when it goes first

 protected:
  void Dispose() override;
};

// One entry of the render-target stack.
class TRenderTargetWrapper : public TRefObject {
 public:
  TRenderTargetWrapper(int32_t x, int32_t y, TRef<T3DSurface> surface)
      : OriginX(x), OriginY(y), Surface(std::move(surface)) {}
  int32_t OriginX, OriginY;
  TRef<T3DSurface> Surface;
};

// A compiled shader kept across device loss.
class TShader : public TRefObject {
  using Parent = TRefObject;

 public:
  // Registers in the screen's resource list (assertion when screen is nil).
  TShader(T3DScreen* screen, std::string code, bool vertex);
  T3DScreen* Screen;  // not held; nil once the screen is gone
  std::string Code;   // the compiled code
  uint8_t Kind;       // 1 vertex shader, 0 pixel shader
  TRef<T3DShader> DeviceShader;  // nil while the device is lost

  // Makes the device shader when missing (screen ready); answers it.
  T3DShader* Make();
  void Release();

 protected:
  void Dispose() override;

 private:
  static void DeviceLostHandler(void* self, TRefObject* object);
};

class T3DScreen : public TRefObject {
  using Parent = TRefObject;

 public:
  using TRendererReleased = TMethod<void(T3DScreen* screen)>;

  T3DScreen();

  // Binds the screen to the device (assertion "DrawDevice=nil" for nil).
  void SetDevice(TDrawDevice* device);
  // A renderer in State 0 (neither pending nor lost).
  bool IsReady() const;
  // Prepares a frame: follows the device (FollowDevice) unless FollowsDeviceInScene is cleared,
  // remakes lost shaders, begins the renderer's scene. Drawing may proceed when IsReady.
  void BeginScene();
  // (Re)makes the renderer when needed; a window's new size on the same device only resizes
  // its back buffer.
  void FollowDevice();
  // BeginScene follows the device (the default). A drawing thread that lays its frames out for
  // the output size clears it and calls FollowDevice itself before it lays a frame out: a window
  // resized in between then cannot give the frame another size than its layout's. (A renderer
  // that is missing is still made in BeginScene.)
  bool FollowsDeviceInScene = true;
  // Ends the renderer's scene; presents the output when asked.
  void EndScene(bool present);
  void Clear(uint32_t colour, bool withDepth);
  // Stores and applies the viewport.
  void SetViewport(const TRect& rect, float minZ, float maxZ);
  // The same, ignoring an empty rectangle.
  void SetViewportChecked(const TRect& rect, float minZ, float maxZ);
  void SaveViewState(T3DViewState& out) const;
  void RestoreViewState(const T3DViewState& state);
  void GetBackBufferRect(TRect& out) const;
  // The clip rectangle, or (0, 0, output width, output height) when it is empty.
  void GetClipRect(TRect& out) const;
  // Drawing coordinates to device coordinates (only for a non-empty drawing area).
  TPoint3D ScreenToDevice(const TPoint3D& point) const;

  // The triangle's normal (b - a) x (c - a) points away from the viewer: its dot product with
  // the viewing vector is negative.
  static bool IsBackFacing(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c,
                           const TVector3& view);
  // The point projected onto the plane z = 0 from the camera (assertion "  Camera.Z = 0  ").
  static TPoint3D ProjectToScreenPlane(const TPoint3D& point, const TPoint3D& camera);
  // Where the ray from the camera through the screen point (z = 0) meets the plane through
  // origin spanned by the two edges; the screen point itself when the ray runs along the plane.
  static TPoint3D UnprojectToObjectPlane(const TFloatPoint& point, const TPoint3D& camera,
                                         const TPoint3D& origin, const TVector3& edge1,
                                         const TVector3& edge2);

  // Sets the transforms of the camera model (header) when both scales and the output size
  // (width, height) are positive, then stores the camera values. Offsets are pixels of the
  // current target, scales drawing units per pixel. Flushes the batched vertices first.
  void SetCamera(float offsetX, float offsetY, float scaleX, float scaleY, int32_t width,
                 int32_t height);
  // The drawing point the eye of the current camera sits over (z = -output height).
  TPoint3D CameraEye() const;

  // Two untextured triangles; points and colours in the order bottom left, top left, bottom
  // right, top right.
  void FillQuad(const TPoint3D points[4], const uint32_t colours[4]);
  // Textures on a plane quad: the corner for source point (u, v) is origin + xAxis x (u -
  // sourceOrigin.x) + yAxis x (v - sourceOrigin.y); one source rectangle per stage. Colour 1
  // belongs to the bottom-left corner, 2 top left, 3 bottom right, 4 top right.
  void DrawTexturedQuad(TCustomTexture* const* textures, int32_t stageCount, const TPoint3D& origin,
                        const TFloatPoint& sourceOrigin, const TVector3& xAxis,
                        const TVector3& yAxis, const TFloatRect* sourceRects, uint32_t colour1,
                        uint32_t colour2, uint32_t colour3, uint32_t colour4);
  void DrawTexture(TCustomTexture* texture, const TPoint3D& origin, const TFloatPoint& sourceOrigin,
                   const TVector3& xAxis, const TVector3& yAxis, const TFloatRect& sourceRect);
  void BuildEdgeOutline(const TPoint3D& origin, const TFloatPoint& sourceOrigin,
                        const TVector3& xAxis, const TVector3& yAxis, const TFloatRect& sourceRect,
                        uint32_t edgeFlags, TEdgeOutline& out) const;
  // Stage count 0, 1 or 3 (assertion otherwise).
  void DrawOutlinedQuad(TCustomTexture* const* textures, int32_t stageCount,
                        const TEdgeOutline& outline, uint32_t topLeft, uint32_t topRight,
                        uint32_t bottomLeft, uint32_t bottomRight, uint32_t edgeFlags);

  // Pushes the texture (nil: pops) as render target at the origin; when ready.
  void SetRenderTarget(TCustomTexture* texture, int32_t x, int32_t y);
  void PopRenderTarget() { SetRenderTarget(nullptr, 0, 0); }

  // Drops every registered resource's device object.
  void ReleaseDeviceResources();
  // Frees the renderer, clears the shaders-ready flag and the target stack, runs the handler.
  void ReleaseRenderer();

  TDrawDevice* Device() const { return DrawDevice; }
  T3DRenderer* Renderer() const { return Renderer_.get(); }
  TVertexBuffer* Buffer() const { return VertexBuffer.get(); }
  TList* Resources() const { return ResourceList.get(); }
  TList* Targets() const { return TargetStack.get(); }

  // ---- fields, in order ----
  TRef<T3DRenderer> Renderer_;
  TDrawDevice* DrawDevice = nullptr;  // not held
  TRect Viewport{};
  float MinZ = 0, MaxZ = 1;
  TRect DrawArea{};
  TRect ClipRect{};
  TRect OutputRect{};
  double InvWidth = 0, InvHeight = 0;
  uint8_t MonitorMode = 0;
  int32_t Adapter = 0;
  int32_t ChangeStamp = 0;
  int32_t OriginX = 0, OriginY = 0;
  TRef<TVertexBuffer> VertexBuffer;
  TRef<TList> TargetStack;   // holds a reference of each TRenderTargetWrapper
  TRef<TList> ResourceList;  // not held
  TDeviceKilledMessenger* Messenger = nullptr;  // held by the device's listener list
  float CameraOffsetX = 0, CameraOffsetY = 0, CameraScaleX = 1, CameraScaleY = 1;
  float CameraNear = 0, CameraFar = 0;
  uint8_t ShadersReady = 0;
  TRendererReleased OnRendererReleased;

  int32_t OutputWidth() const { return OutputRect.right - OutputRect.left; }
  int32_t OutputHeight() const { return OutputRect.bottom - OutputRect.top; }

 protected:
  void Dispose() override;

 private:
  friend class TDeviceKilledMessenger;
  void Initialise();
  // A window's new rectangle on the same device: the renderer's back buffer follows it, the
  // renderer and every resource stay. False when the renderer must be made again.
  bool FollowWindowRect(const TRect& rect);
  // The camera offset less the current target's origin, in drawing units.
  TFloatPoint CameraShift(float offsetX, float offsetY, float scaleX, float scaleY) const;
  // The device's output rectangle: its monitor's in monitor mode, else its bounds.
  static void DeviceOutputRect(TDrawDevice* device, TRect& out);
  void ApplyTarget(int32_t x, int32_t y);
  static void RendererLostHandler(void* self, TRefObject* object);

  // A renderer whose device went while it was inside one of its calls; freed at the next
  // BeginScene or with the screen.
  TRef<T3DRenderer> lostRenderer_;
};

// The vertex of a batch as the device list takes it.
using T3DVertex = TVertexRecord;

class TVertexBuffer : public TRefObject {
  using Parent = TRefObject;

 public:
  explicit TVertexBuffer(T3DScreen* screen);

  // Flushes; keeps a device list that is large enough and has at least textureSets sets,
  // else makes a new one of capacity x 3 vertices (renderer ready).
  void Reset(int32_t capacity, int32_t textureSets);
  void Release();
  // Starts a batch of the first stageCount textures (assertion when fewer are given).
  void BeginBatch(TCustomTexture* const* textures, int32_t textureCount, int32_t stageCount);
  // Points in drawing coordinates; stageCount texture points (source pixels) per vertex.
  void AddTriangle(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c,
                   const TFloatPoint* texA, const TFloatPoint* texB, const TFloatPoint* texC,
                   uint32_t colourA, uint32_t colourB, uint32_t colourC, int32_t stageCount);
  // Draws the pending triangles and ends the batch.
  void Flush();

  T3DScreen* Screen;  // not held; nil once the screen is gone
  TRef<T3DVertexList> DeviceList;
  int32_t ListSize = 0;       // triangles the device list holds
  int32_t CapacityInUse = 0;  // triangles
  int32_t Pending = 0;
  std::vector<TCustomTexture*> TextureSet;  // one per stage, not held
  int32_t StageCount = 0;
  std::vector<T3DVertex> Vertices;  // ListSize x 3
  uint8_t BlendFlag = 1;
  uint8_t ColourModulation = 0;
  // Texture-coordinate sets of the device list (0 without one).
  int32_t ListTextureSets = 0;

 protected:
  void Dispose() override;

 private:
  static void DeviceLostHandler(void* self, TRefObject* object);
};

class TCustomTexture : public TRefObject {
  using Parent = TRefObject;

 public:
  // Registers in the screen's resource list (assertion when screen is nil).
  explicit TCustomTexture(T3DScreen* screen);

  // Slot 1: the device texture, made when missing (nil when it cannot be).
  virtual T3DTexture* CreateDeviceTexture();
  // Slot 2.
  virtual void SetSize(int32_t width, int32_t height);
  // Slot 3: writes the image into the locked top level (bits, row pitch in bytes).
  virtual void FillLevel0(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) = 0;
  // Slot 4: fills every level.
  virtual void Upload();
  // Slot 5: frees the device texture and the auxiliary object.
  virtual void Release();
  // Slot 6: makes sure the device texture exists and preloads it.
  virtual void Bind();

  void SetMipFlag(bool flag);
  void SetDeviceFlag(bool flag);
  void SetKind(int32_t kind);
  // u = x / texture width, v = y / texture height into the vertex's pair `stage`.
  void SetTexCoord(T3DVertex* vertices, int32_t index, int32_t stage, float x, float y) const;

  T3DScreen* Screen;  // not held; nil once the screen is gone
  TRef<T3DTexture> DeviceTexture;
  int32_t Kind = kTextureKindOrdinary;
  TRef<TRefObject> Auxiliary;
  int32_t Width = 0, Height = 0;
  int32_t TexWidth = 0, TexHeight = 0;
  double InvTexWidth = 0, InvTexHeight = 0;
  uint8_t MipFlag = 0;
  float LodBias = 0;
  uint8_t Dirty = 0;
  uint8_t DeviceFlag = 0;  // the texture holds premultiplied colour
  // False when Upload writes every level whole from a source kept elsewhere: the device then
  // lets its own copy of the texels go once they are uploaded.
  bool HostCopyKept = true;
  uint8_t PointFilter = 0;
  uint8_t Opacity = 255;

 protected:
  // Slot 0: releases, then leaves the screen's list.
  void Dispose() override;
  // The device texture CreateDeviceTexture makes: the renderer's texture of the kind, the
  // texture size and, unless a target, the mip flag.
  virtual TRef<T3DTexture> MakeDeviceTexture(T3DRenderer* renderer, bool target);

 private:
  static void DeviceLostHandler(void* self, TRefObject* object);
};

// The texture side for an image side: the next power of two, at least 32; 0 below 1 and above
// kMaxTextureSide.
int32_t TextureSideFor(int32_t size);

class TCustomColoringTexture : public TRefObject {
  using Parent = TRefObject;

 public:
  // Registers in the screen's resource list (assertion when screen is nil).
  explicit TCustomColoringTexture(T3DScreen* screen);
  // Drops the device texture.
  virtual void Release();

  T3DScreen* Screen;  // not held; nil once the screen is gone
  TRef<TBaseTexture> DeviceTexture;

 protected:
  // Slot 0: drops the device texture and leaves the screen's list.
  void Dispose() override;
};

// The global engine, made on first use under a lock by the installed factory; nil without one
// or when it fails.
T3DEngine* Get3DEngine();
// Frees the global engine (the unit's finalization).
void Free3DEngine();

// Unit start-up and shutdown, counted. The engine lock is a constant-initialised mutex; the
// engine is freed by Free3DEngine.
void InitDev3DApp();
void DoneDev3DApp();
