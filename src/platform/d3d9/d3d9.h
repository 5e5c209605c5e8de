// Direct3D 9, as far as the 3D layer uses it, over our own backends.
//
// Direct3DCreate9 makes the interface of the installed backend: the GL backend by default
// (OpenGL 3.3 core in the window presenters' contexts, presenter.h), or a recording backend
// for tests (d3d9_recording.h) that logs every call and answers with what the test set.
// The built-in "d3d9.dll" module answers GetProcAddress("Direct3DCreate9") with it.
//
// What the layer keeps and how:
// - Textures, volume textures and vertex buffers of the managed pool keep host copies; locks
//   write those, and the copy is uploaded at the next use after its unlock (a texture still
//   locked is drawn from its last upload; SetHostCopyKept(false) lets a texture's copy go once
//   uploaded). Render targets and back buffers live in GL only
//   (framebuffer objects, whose storage CreateTexture makes); GetRenderTargetData reads them
//   into a system-memory surface.
// - Every picture is stored top row first, in both host copies and targets; clip space y points
//   up, as the callers' transforms expect. Pixel centres sit at half-integer positions, so a
//   texture drawn 1:1 at integer positions is an exact copy (the texel offset is 0, 0).
// - Fixed-function stage, sampler and blend states and the transforms are turned into
//   generated GLSL programs cached by state. A pixel shader is GLSL 3.30 text of our own
//   (CreatePixelShader takes the text): it reads `in vec4 vColor; in vec2 vTex[8];`, the
//   registers `uniform vec4 c[32];`, samplers `s0`..`s4` for the stages (sampler2D, or
//   sampler3D when it says so), `uniform bool premultiplied0` (stage 0's texture holds
//   premultiplied colour, SetPremultiplied) and writes `out vec4 colour`.
// - Formats kept: A8R8G8B8, X8R8G8B8, R5G6B5, X1R5G5B5, A1R5G5B5, A8, L8 (host layout as the
//   system's: little-endian, A8R8G8B8 in memory as B, G, R, A).
// - Device loss is never caused by GL here; the loss hook (D3D9LoseDevices) makes every device
//   answer D3DERR_DEVICELOST until D3D9AllowDeviceReset, after which TestCooperativeLevel
//   answers D3DERR_DEVICENOTRESET and Reset restores the device.
//
// Threads: a device is made on the application thread (its window's presenter is taken then).
// Every device call takes the graphics lock (presenter.h) and makes the presenter's context
// current; resource locks touch host memory only and may come from any thread. GL objects of
// resources released without the lock are deleted at the next locked call of their device.
//
// Not supported: depth buffers, vertex shaders (made, never run), lighting (ignored), mip
// generation by the device (levels are filled by locks), more than 8 stages, index buffers,
// tile arrays under a pixel shader (such a draw answers D3DERR_INVALIDCALL).
#pragma once

#include <cstdint>
#include <string>

#include "platform/user/monitors.h"
#include "platform/user/window.h"

namespace win {

using HRESULT = int32_t;
using D3DFORMAT = uint32_t;
using D3DCOLOR = uint32_t;
using ULONG = uint32_t;

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017C);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086A);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086C);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);

constexpr UINT D3D_SDK_VERSION = 32;

constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
constexpr D3DFORMAT D3DFMT_X1R5G5B5 = 24;
constexpr D3DFORMAT D3DFMT_A1R5G5B5 = 25;
constexpr D3DFORMAT D3DFMT_A8 = 28;
constexpr D3DFORMAT D3DFMT_L8 = 50;
constexpr D3DFORMAT D3DFMT_D24X8 = 77;
constexpr D3DFORMAT D3DFMT_D16 = 80;

using D3DPOOL = uint32_t;
constexpr D3DPOOL D3DPOOL_DEFAULT = 0;
constexpr D3DPOOL D3DPOOL_MANAGED = 1;
constexpr D3DPOOL D3DPOOL_SYSTEMMEM = 2;

constexpr DWORD D3DUSAGE_RENDERTARGET = 1;
constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 2;

constexpr DWORD D3DRTYPE_SURFACE = 1;
constexpr DWORD D3DRTYPE_TEXTURE = 3;
constexpr DWORD D3DRTYPE_VOLUMETEXTURE = 4;

constexpr DWORD D3DDEVTYPE_HAL = 1;
constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;

constexpr DWORD D3DSWAPEFFECT_DISCARD = 1;
constexpr DWORD D3DSWAPEFFECT_COPY = 3;
constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr UINT D3DPRESENT_INTERVAL_ONE = 1;
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000;

constexpr DWORD D3DLOCK_READONLY = 0x10;
constexpr DWORD D3DLOCK_NOSYSLOCK = 0x800;
constexpr DWORD D3DLOCK_NO_DIRTY_UPDATE = 0x8000;

constexpr DWORD D3DCLEAR_TARGET = 1;
constexpr DWORD D3DCLEAR_ZBUFFER = 2;

constexpr DWORD D3DPTRASTERCAPS_MIPMAPLODBIAS = 0x2000;
constexpr DWORD D3DPTRASTERCAPS_ANISOTROPY = 0x20000;

// Render states.
constexpr DWORD D3DRS_ZENABLE = 7;
constexpr DWORD D3DRS_FILLMODE = 8;
constexpr DWORD D3DRS_SHADEMODE = 9;
constexpr DWORD D3DRS_SRCBLEND = 19;
constexpr DWORD D3DRS_DESTBLEND = 20;
constexpr DWORD D3DRS_CULLMODE = 22;
constexpr DWORD D3DRS_ALPHABLENDENABLE = 27;
constexpr DWORD D3DRS_LIGHTING = 137;
constexpr DWORD D3DRS_BLENDOP = 171;
constexpr DWORD D3DRS_SEPARATEALPHABLENDENABLE = 206;
constexpr DWORD D3DRS_SRCBLENDALPHA = 207;
constexpr DWORD D3DRS_DESTBLENDALPHA = 208;
constexpr DWORD D3DRS_BLENDOPALPHA = 209;
constexpr DWORD kRenderStateCount = 256;

constexpr DWORD D3DBLEND_ZERO = 1, D3DBLEND_ONE = 2, D3DBLEND_SRCCOLOR = 3,
                D3DBLEND_INVSRCCOLOR = 4, D3DBLEND_SRCALPHA = 5, D3DBLEND_INVSRCALPHA = 6,
                D3DBLEND_DESTALPHA = 7, D3DBLEND_INVDESTALPHA = 8, D3DBLEND_DESTCOLOR = 9,
                D3DBLEND_INVDESTCOLOR = 10;
constexpr DWORD D3DBLENDOP_ADD = 1, D3DBLENDOP_SUBTRACT = 2, D3DBLENDOP_REVSUBTRACT = 3,
                D3DBLENDOP_MIN = 4, D3DBLENDOP_MAX = 5;
constexpr DWORD D3DCULL_NONE = 1, D3DCULL_CCW = 3;
constexpr DWORD D3DSHADE_GOURAUD = 2;
constexpr DWORD D3DFILL_SOLID = 3;

// Texture stage states and their values.
constexpr DWORD D3DTSS_COLOROP = 1, D3DTSS_COLORARG1 = 2, D3DTSS_COLORARG2 = 3,
                D3DTSS_ALPHAOP = 4, D3DTSS_ALPHAARG1 = 5, D3DTSS_ALPHAARG2 = 6,
                D3DTSS_TEXCOORDINDEX = 11;
constexpr DWORD kStageStateCount = 12;
constexpr DWORD D3DTOP_DISABLE = 1, D3DTOP_SELECTARG1 = 2, D3DTOP_SELECTARG2 = 3,
                D3DTOP_MODULATE = 4;
constexpr DWORD D3DTA_DIFFUSE = 0, D3DTA_CURRENT = 1, D3DTA_TEXTURE = 2;

// Sampler states and their values.
constexpr DWORD D3DSAMP_ADDRESSU = 1, D3DSAMP_ADDRESSV = 2, D3DSAMP_ADDRESSW = 3,
                D3DSAMP_MAGFILTER = 5, D3DSAMP_MINFILTER = 6, D3DSAMP_MIPFILTER = 7,
                D3DSAMP_MIPMAPLODBIAS = 8, D3DSAMP_MAXANISOTROPY = 10;
constexpr DWORD kSamplerStateCount = 14;
constexpr DWORD D3DTADDRESS_WRAP = 1, D3DTADDRESS_MIRROR = 2, D3DTADDRESS_CLAMP = 3;
constexpr DWORD D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2,
                D3DTEXF_ANISOTROPIC = 3;

constexpr DWORD D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_WORLD = 256;

using D3DPRIMITIVETYPE = DWORD;
constexpr D3DPRIMITIVETYPE D3DPT_POINTLIST = 1, D3DPT_LINELIST = 2, D3DPT_LINESTRIP = 3,
                           D3DPT_TRIANGLELIST = 4, D3DPT_TRIANGLESTRIP = 5,
                           D3DPT_TRIANGLEFAN = 6;

constexpr DWORD D3DFVF_XYZ = 0x2, D3DFVF_NORMAL = 0x10, D3DFVF_DIFFUSE = 0x40,
                D3DFVF_SPECULAR = 0x80, D3DFVF_TEXCOUNT_SHIFT = 8;

constexpr DWORD D3DBACKBUFFER_TYPE_MONO = 0;
constexpr int kMaxStages = 8;
constexpr UINT kMaxTileArraySide = 8192;  // of the one texture a tile array's layers share
constexpr int kShaderRegisters = 32;

struct D3DDISPLAYMODE {
  UINT Width = 0, Height = 0, RefreshRate = 0;
  D3DFORMAT Format = D3DFMT_UNKNOWN;
};

// The capabilities the layer reports (a subset of the system's record, same meanings).
struct D3DCAPS9 {
  DWORD PixelShaderVersion = 0;
  DWORD MaxTextureWidth = 0, MaxTextureHeight = 0, MaxVolumeExtent = 0;
  DWORD MaxAnisotropy = 0;
  DWORD RasterCaps = 0;
};

struct D3DADAPTER_IDENTIFIER9 {
  char Description[512] = {};
  DWORD VendorId = 0, DeviceId = 0;
};

struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth = 0, BackBufferHeight = 0;
  D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;
  UINT BackBufferCount = 0;
  DWORD SwapEffect = D3DSWAPEFFECT_COPY;
  HWND hDeviceWindow = nullptr;
  BOOL Windowed = 1;
  BOOL EnableAutoDepthStencil = 0;
  D3DFORMAT AutoDepthStencilFormat = D3DFMT_UNKNOWN;
  UINT FullScreen_RefreshRateInHz = 0;
  UINT PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
};

struct D3DLOCKED_RECT {
  int32_t Pitch = 0;
  void* pBits = nullptr;
};
struct D3DBOX {
  UINT Left = 0, Top = 0, Right = 0, Bottom = 0, Front = 0, Back = 0;
};
struct D3DLOCKED_BOX {
  int32_t RowPitch = 0, SlicePitch = 0;
  void* pBits = nullptr;
};
struct D3DSURFACE_DESC {
  D3DFORMAT Format = D3DFMT_UNKNOWN;
  DWORD Type = D3DRTYPE_SURFACE, Usage = 0;
  D3DPOOL Pool = D3DPOOL_DEFAULT;
  UINT Width = 0, Height = 0;
};
struct D3DVIEWPORT9 {
  DWORD X = 0, Y = 0, Width = 0, Height = 0;
  float MinZ = 0, MaxZ = 1;
};
struct D3DMATRIX {
  float m[4][4];
};
struct D3DRECT {
  LONG x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Reference counting as the system's interfaces do it: made with one reference; the last
// Release frees.
class IUnknown9 {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown9() = default;
};

class IDirect3DDevice9;

class IDirect3DResource9 : public IUnknown9 {
 public:
  virtual void PreLoad() = 0;
};

class IDirect3DSurface9 : public IDirect3DResource9 {
 public:
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;
};

class IDirect3DBaseTexture9 : public IDirect3DResource9 {
 public:
  virtual DWORD GetLevelCount() = 0;
  // Of this layer: the texels hold premultiplied colour; pixel shaders read it for stage 0.
  virtual void SetPremultiplied(bool premultiplied) = 0;
  // Of this layer: false when the owner writes each level whole at every lock and makes the
  // texture again after a loss: a level's host copy is then let go once it is uploaded, a later
  // lock gets fresh zeroed bytes and a read-only lock of such a level fails. True by default.
  virtual void SetHostCopyKept(bool kept) = 0;
};

class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
 public:
  virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
  virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect(UINT level) = 0;
};

class IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9 {
 public:
  virtual HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) = 0;
  virtual HRESULT UnlockBox(UINT level) = 0;
};

// Of this layer: a tile array, the tiles of a picture laid over a regular grid as the layers of
// one texture (one size and format, one level; layer = row x columns + column). In GL the layers
// lie side by side as the cells of one 2D texture, so a draw samples a plain 2D texture. The tile of cell
// (c, r) shows the picture from (c x inner width, r x inner height) at its texel (1, 1), with a
// one-texel border of its neighbourhood around it. Drawn in a stage, the stage's texture
// coordinates are picture positions in units of the tile size, and every pixel samples the
// layer of the cell under it (clamped to the grid) at the matching texel: one quad over the
// picture shows the texels, with the weights, that each tile's own quad would show. Managed
// pool: host copies per layer, made at a layer's first lock. Without kept copies
// (SetHostCopyKept(false): the owner writes every layer whole at every lock), a layer is
// uploaded at its unlock, and the next lock of a layer gets the same bytes again (an earlier
// layer's content, not zeroes): a fill holds one layer's copy at a time, and none once the last
// layer is uploaded.
struct D3DTILEGRID {
  UINT Columns = 1, Rows = 1;
  UINT InnerWidth = 1, InnerHeight = 1;
};

class IDirect3DTileArray9 : public IDirect3DBaseTexture9 {
 public:
  virtual HRESULT LockLayer(UINT layer, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockLayer(UINT layer) = 0;
};

class IDirect3DVertexBuffer9 : public IDirect3DResource9 {
 public:
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
};

class IDirect3DPixelShader9 : public IUnknown9 {};
class IDirect3DVertexShader9 : public IUnknown9 {};

class IDirect3DSwapChain9 : public IUnknown9 {
 public:
  // Windowed: the source rectangle of the back buffer (all of it for null) goes into the
  // panel's kept frame, and the window's presenter presents.
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow,
                          const void* dirtyRegion, DWORD flags) = 0;
  virtual HRESULT GetBackBuffer(UINT index, DWORD type, IDirect3DSurface9** surface) = 0;
};

class IDirect3DDevice9 : public IUnknown9 {
 public:
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
  virtual HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) = 0;
  virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters,
                                            IDirect3DSwapChain9** swapChain) = 0;
  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                void* shared) = 0;
  virtual HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels,
                                      DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DVolumeTexture9** texture, void* shared) = 0;
  // Of this layer (GL devices only; others answer D3DERR_NOTAVAILABLE and log nothing): a tile
  // array of columns x rows layers of tileWidth x tileHeight, columns x tileWidth and rows x
  // tileHeight at most kMaxTileArraySide, inner sizes from 1 to the tile size less 2.
  virtual HRESULT CreateTileArray(UINT tileWidth, UINT tileHeight, const D3DTILEGRID* grid,
                                  D3DFORMAT format, IDirect3DTileArray9** array) = 0;
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, void* shared) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DPOOL pool, IDirect3DSurface9** surface,
                                              void* shared) = 0;
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) = 0;
  virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                              IDirect3DSurface9* dest, const RECT* destRect, DWORD filter) = 0;
  virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                        DWORD stencil) = 0;
  virtual HRESULT SetTransform(DWORD state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT SetRenderState(DWORD state, DWORD value) = 0;
  virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) = 0;
  virtual HRESULT SetSamplerState(DWORD sampler, DWORD type, DWORD value) = 0;
  virtual HRESULT SetFVF(DWORD fvf) = 0;
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                  UINT stride) = 0;
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) = 0;
  virtual HRESULT CreateVertexShader(const char* code, IDirect3DVertexShader9** shader) = 0;
  virtual HRESULT CreatePixelShader(const char* code, IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
  virtual HRESULT SetVertexShaderConstantF(UINT start, const float* values, UINT count) = 0;
  virtual HRESULT SetPixelShaderConstantF(UINT start, const float* values, UINT count) = 0;
};

class IDirect3D9 : public IUnknown9 {
 public:
  virtual UINT GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags,
                                       D3DADAPTER_IDENTIFIER9* identifier) = 0;
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT CheckDeviceFormat(UINT adapter, DWORD deviceType, D3DFORMAT adapterFormat,
                                    DWORD usage, DWORD resourceType, D3DFORMAT format) = 0;
  virtual HRESULT GetDeviceCaps(UINT adapter, DWORD deviceType, D3DCAPS9* caps) = 0;
  virtual HMONITOR GetAdapterMonitor(UINT adapter) = 0;
  virtual HRESULT CreateDevice(UINT adapter, DWORD deviceType, HWND focusWindow, DWORD behaviour,
                               D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) = 0;
};

// Null when the installed backend cannot serve (no GL).
IDirect3D9* Direct3DCreate9(UINT sdkVersion);

// Registers Direct3DCreate9 as the built-in "d3d9.dll" entry (start-up and tests).
void RegisterD3D9Module();

// ---- the loss hook ------------------------------------------------------------------------

// Every device made so far is lost: its calls answer D3DERR_DEVICELOST, and no device can be
// made, until D3D9AllowDeviceReset; then TestCooperativeLevel answers D3DERR_DEVICENOTRESET
// and Reset restores the device.
void D3D9LoseDevices();
void D3D9AllowDeviceReset();
// No loss pending (tests).
void D3D9ResetLossHook();

// ---- the check that GL runs only under the graphics lock --------------------------------------

// Calls of the GL backend counted since the last reset, and how many of them came from a
// thread that did not hold the graphics lock (always 0 unless the layer is wrong). Besides, the
// two costly first uses a frame can meet: render targets given their GL storage, and programs
// linked.
struct D3D9GlCallCount {
  uint64_t calls = 0;
  uint64_t unlocked = 0;
  uint64_t targetsMade = 0;
  uint64_t programsLinked = 0;
};
D3D9GlCallCount D3D9GlCalls();
void D3D9ResetGlCalls();

}  // namespace win
