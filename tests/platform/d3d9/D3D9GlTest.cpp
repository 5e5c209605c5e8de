// The GL backend of the Direct3D 9 layer on SDL's offscreen driver: exact read-back of drawn
// textures, formats, volumes, copies, presents into the window and the graphics lock.
#include <GL/gl.h>
#include <SDL.h>
#include <sys/mman.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_backend.h"
#include "platform/kernel/largeblocks.h"
#include "platform/user/monitors.h"
#include "platform/user/presenter.h"
#include "platform/user/sdl_backend.h"
#include "platform/user/sdl_presenter.h"

using namespace win;

#include "support/FittedQuadrants.h"

namespace {

struct Vertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | (1 << D3DFVF_TEXCOUNT_SHIFT);

template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

class D3D9GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    backend = SdlWindowBackend::Create(&error);
    ASSERT_TRUE(backend) << error;
    ResetWindowLayer();
    SetWindowBackend(backend);
    SetD3D9Backend(nullptr);
    D3D9ResetLossHook();
    WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"D3D9Test";
    RegisterClassW(&cls);
    form = CreateWindowExW(0, u"D3D9Test", u"form", WS_POPUP, 10, 10, 160, 120, nullptr, nullptr,
                           ProgramInstance(), nullptr);
    panel = CreateWindowExW(0, u"D3D9Test", u"panel", WS_CHILD | WS_VISIBLE, 16, 8, 64, 48, form,
                            nullptr, ProgramInstance(), nullptr);
    ShowWindow(form, SW_SHOWNORMAL);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 48;
    pp.hDeviceWindow = panel;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, panel, D3DCREATE_MULTITHREADED, &pp, &device),
              D3D_OK);
  }
  void TearDown() override {
    if (device) device->Release();
    if (d3d) d3d->Release();
    DestroyWindow(form);
    ResetWindowLayer();
    SetWindowBackend(nullptr);
    backend.reset();
    ResetDisplayMonitors();
  }

  // A quad covering pixels [x, x + w) x [y, y + h) of a target of the given size, textured 0..1.
  IDirect3DVertexBuffer9* Quad(float x, float y, float w, float h, uint32_t colour = 0xFFFFFFFF) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(4 * sizeof(Vertex), 0, kFvf, D3DPOOL_MANAGED, &buffer,
                                         nullptr),
              D3D_OK);
    Vertex* v = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
    v[0] = {x, y, 0, colour, 0, 0};
    v[1] = {x + w, y, 0, colour, 1, 0};
    v[2] = {x, y + h, 0, colour, 0, 1};
    v[3] = {x + w, y + h, 0, colour, 1, 1};
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
    return buffer;
  }
  // Pixel coordinates of a target to clip space, top-left origin.
  void PixelTransform(UINT width, UINT height) {
    D3DMATRIX m{};
    m.m[0][0] = 2.0f / float(width);
    m.m[1][1] = -2.0f / float(height);
    m.m[2][2] = 1;
    m.m[3][0] = -1;
    m.m[3][1] = 1;
    m.m[3][3] = 1;
    ASSERT_EQ(device->SetTransform(D3DTS_WORLD, &m), D3D_OK);
  }
  void Draw(IDirect3DVertexBuffer9* buffer) {
    ASSERT_EQ(device->SetFVF(kFvf), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  }
  void SelectTexture(IDirect3DBaseTexture9* texture, DWORD filter) {
    device->SetTexture(0, texture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }
  IDirect3DTexture9* Texture(UINT w, UINT h, D3DFORMAT format, const std::vector<uint8_t>& bytes) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const size_t row = bytes.size() / h;
    for (UINT y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, bytes.data() + y * row, row);
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    return texture;
  }
  IDirect3DTexture9* Target(UINT w, UINT h) {
    IDirect3DTexture9* target = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                    D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    Com<IDirect3DSurface9> surface;
    target->GetSurfaceLevel(0, &surface);
    EXPECT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
    return target;
  }
  // The target's pixels, B, G, R, A, rows from the top.
  std::vector<uint8_t> ReadBack(IDirect3DSurface9* surface) {
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    Com<IDirect3DSurface9> copy;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8,
                                                  D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    EXPECT_EQ(device->GetRenderTargetData(surface, copy), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint8_t> out(size_t(desc.Width) * desc.Height * 4);
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(out.data() + y * desc.Width * 4, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch,
                  desc.Width * 4);
    copy->UnlockRect();
    return out;
  }
  std::vector<uint8_t> ReadBack(IDirect3DTexture9* texture) {
    Com<IDirect3DSurface9> surface;
    texture->GetSurfaceLevel(0, &surface);
    return ReadBack(surface.p);
  }

  std::shared_ptr<SdlWindowBackend> backend;
  HWND form = nullptr, panel = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  FunctionProcedure procedure{[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return DefWindowProcW(w, m, wp, lp);
  }};
};

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(bytes);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

TEST_F(D3D9GlTest, TextureDrawnOneToOneAtIntegerPositionsIsExact) {
  const std::vector<uint8_t> pixels = Noise(32 * 32 * 4, 7);
  Com<IDirect3DTexture9> texture;
  texture.p = Texture(32, 32, D3DFMT_A8R8G8B8, pixels);
  Com<IDirect3DTexture9> target;
  target.p = Target(64, 64);
  PixelTransform(64, 64);
  Com<IDirect3DVertexBuffer9> quad;
  quad.p = Quad(8, 4, 32, 32);
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 0, 0), D3D_OK);
    SelectTexture(texture, filter);
    Draw(quad);
    const std::vector<uint8_t> out = ReadBack(target.p);
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32 * 4; ++x)
        wrong += out[size_t(y + 4) * 64 * 4 + 8 * 4 + x] != pixels[size_t(y) * 32 * 4 + x];
    EXPECT_EQ(wrong, 0) << "filter " << filter;
    EXPECT_EQ(out[0], 0x30);  // cleared outside: B, G, R, A
    EXPECT_EQ(out[2], 0x10);
    EXPECT_EQ(out[3], 0xFF);
  }
}

TEST_F(D3D9GlTest, EachFormatKeepsWhatItCan) {
  for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                           D3DFMT_A1R5G5B5, D3DFMT_A8, D3DFMT_L8})
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, format),
              D3D_OK)
        << format;
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                   D3DRTYPE_SURFACE, D3DFMT_D24X8),
            D3DERR_NOTAVAILABLE);
  Com<IDirect3DTexture9> target;
  target.p = Target(32, 32);
  PixelTransform(32, 32);
  Com<IDirect3DVertexBuffer9> quad;
  quad.p = Quad(0, 0, 32, 32);
  // L8: grey with opaque alpha.
  std::vector<uint8_t> grey(32 * 32);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 7);
  Com<IDirect3DTexture9> l8;
  l8.p = Texture(32, 32, D3DFMT_L8, grey);
  SelectTexture(l8, D3DTEXF_POINT);
  Draw(quad);
  std::vector<uint8_t> out = ReadBack(target.p);
  for (size_t i = 0; i < grey.size(); i += 37) {
    EXPECT_EQ(out[i * 4], grey[i]);
    EXPECT_EQ(out[i * 4 + 1], grey[i]);
    EXPECT_EQ(out[i * 4 + 2], grey[i]);
    EXPECT_EQ(out[i * 4 + 3], 255);
  }
  // R5G6B5: each channel quantised to its bits, expanded by bit replication.
  std::vector<uint8_t> packed(32 * 32 * 2);
  std::vector<uint16_t> values(32 * 32);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    std::memcpy(&packed[i * 2], &values[i], 2);
  }
  Com<IDirect3DTexture9> r565;
  r565.p = Texture(32, 32, D3DFMT_R5G6B5, packed);
  SelectTexture(r565, D3DTEXF_POINT);
  Draw(quad);
  out = ReadBack(target.p);
  for (size_t i = 0; i < values.size(); i += 29) {
    const int r = values[i] >> 11, g = (values[i] >> 5) & 63, b = values[i] & 31;
    EXPECT_NEAR(out[i * 4 + 2], (r << 3) | (r >> 2), 1) << i;
    EXPECT_NEAR(out[i * 4 + 1], (g << 2) | (g >> 4), 1) << i;
    EXPECT_NEAR(out[i * 4 + 0], (b << 3) | (b >> 2), 1) << i;
    EXPECT_EQ(out[i * 4 + 3], 255);
  }
}

TEST_F(D3D9GlTest, VolumeLocksAsOneBlockAndDrawsWhatWasWritten) {
  Com<IDirect3DVolumeTexture9> volume;
  ASSERT_EQ(device->CreateVolumeTexture(32, 32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume,
                                        nullptr),
            D3D_OK);
  D3DLOCKED_BOX box;
  D3DBOX whole{0, 0, 32, 32, 0, 32};
  ASSERT_EQ(volume->LockBox(0, &box, &whole, D3DLOCK_NOSYSLOCK), D3D_OK);
  // Rows of all slices follow each other: row 32 of the block is slice 1's first row.
  ASSERT_EQ(box.SlicePitch, 32 * box.RowPitch);
  for (int slice = 0; slice < 32; ++slice)
    for (int row = 0; row < 32; ++row) {
      auto* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.pBits) +
                                               size_t(slice * 32 + row) * box.RowPitch);
      for (int x = 0; x < 32; ++x) line[x] = 0xFF000000u | uint32_t(slice) << 16 | uint32_t(row) << 8 | uint32_t(x);
    }
  ASSERT_EQ(volume->UnlockBox(0), D3D_OK);
  EXPECT_EQ(volume->UnlockBox(0), D3DERR_INVALIDCALL);  // an unlock without a lock

  // A fixed-function draw samples the middle slice (w = 0.5 between slices 15 and 16, linear).
  Com<IDirect3DTexture9> target;
  target.p = Target(32, 32);
  PixelTransform(32, 32);
  Com<IDirect3DVertexBuffer9> quad;
  quad.p = Quad(0, 0, 32, 32);
  SelectTexture(volume, D3DTEXF_POINT);
  Draw(quad);
  const std::vector<uint8_t> out = ReadBack(target.p);
  for (int y = 0; y < 32; y += 5)
    for (int x = 0; x < 32; x += 3) {
      const uint8_t* p = &out[size_t(y * 32 + x) * 4];
      EXPECT_EQ(p[0], x);
      EXPECT_EQ(p[1], y);
      EXPECT_TRUE(p[2] == 15 || p[2] == 16) << int(p[2]);
    }
}

// A picture of 16 x 10 as a tile array of 3 x 2 tiles of 8 x 8 (inner 6, one border texel of
// the neighbourhood, the picture's edge repeated past it), drawn as one quad 1:1: every pixel
// shows its own texel, through both filters, with and without kept copies.
TEST_F(D3D9GlTest, TileArrayQuadShowsThePictureAcrossItsCells) {
  constexpr int kW = 16, kH = 10, kTile = 8, kInner = 6;
  const D3DTILEGRID grid{3, 2, kInner, kInner};
  Com<IDirect3DTexture9> target;
  target.p = Target(kW, kH);
  PixelTransform(kW, kH);
  // Texture coordinates are picture positions in tile sizes.
  Com<IDirect3DVertexBuffer9> quad;
  ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(Vertex), 0, kFvf, D3DPOOL_MANAGED, &quad, nullptr), D3D_OK);
  Vertex* v = nullptr;
  ASSERT_EQ(quad->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
  const float u1 = float(kW) / kTile, v1 = float(kH) / kTile;
  v[0] = {0, 0, 0, 0xFFFFFFFF, 0, 0};
  v[1] = {kW, 0, 0, 0xFFFFFFFF, u1, 0};
  v[2] = {0, kH, 0, 0xFFFFFFFF, 0, v1};
  v[3] = {kW, kH, 0, 0xFFFFFFFF, u1, v1};
  ASSERT_EQ(quad->Unlock(), D3D_OK);
  for (const bool kept : {true, false}) {
    Com<IDirect3DTileArray9> array;
    ASSERT_EQ(device->CreateTileArray(kTile, kTile, &grid, D3DFMT_A8R8G8B8, &array), D3D_OK);
    EXPECT_EQ(array->GetLevelCount(), 1u);
    array->SetHostCopyKept(kept);
    // Filled twice: the second picture is the one drawn (without kept copies a lock gets an
    // earlier layer's bytes, and every texel is written again).
    for (const uint32_t seed : {1u, 2u}) {
      const std::vector<uint8_t> picture = Noise(kW * kH * 4, seed);
      for (UINT layer = 0; layer < 6; ++layer) {
        const int cx = int(layer % 3) * kInner - 1, cy = int(layer / 3) * kInner - 1;
        D3DLOCKED_RECT locked;
        ASSERT_EQ(array->LockLayer(layer, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < kTile; ++y)
          for (int x = 0; x < kTile; ++x)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4,
                        &picture[size_t(std::clamp(cy + y, 0, kH - 1) * kW + std::clamp(cx + x, 0, kW - 1)) * 4], 4);
        ASSERT_EQ(array->UnlockLayer(layer), D3D_OK);
      }
      for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        SelectTexture(array, filter);
        Draw(quad);
        EXPECT_EQ(ReadBack(target.p), picture) << "kept " << kept << " filter " << filter << " seed " << seed;
      }
    }
    D3DLOCKED_RECT locked;
    EXPECT_EQ(array->LockLayer(0, &locked, nullptr, D3DLOCK_READONLY), kept ? D3D_OK : D3DERR_INVALIDCALL);
    if (kept) {
      EXPECT_EQ(array->UnlockLayer(0), D3D_OK);
    }
    EXPECT_EQ(array->LockLayer(6, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // past the grid
    EXPECT_EQ(array->UnlockLayer(1), D3DERR_INVALIDCALL);                     // not locked
  }
  device->SetTexture(0, nullptr);
  // Grids the layer cannot hold: inner cells wider than a tile, no cells, more cells across or
  // down than the layers' shared texture holds.
  constexpr UINT kTooMany = kMaxTileArraySide / kTile + 1;
  const D3DTILEGRID wide{3, 2, kInner + 1, kInner}, empty{0, 2, kInner, kInner}, across{kTooMany, 1, kInner, kInner},
      down{1, kTooMany, kInner, kInner};
  for (const D3DTILEGRID* bad : {&wide, &empty, &across, &down}) {
    Com<IDirect3DTileArray9> array;
    EXPECT_EQ(device->CreateTileArray(kTile, kTile, bad, D3DFMT_A8R8G8B8, &array), D3DERR_INVALIDCALL);
    EXPECT_EQ(array.p, nullptr);
  }
}

// Filled without kept copies, a tile array passes one layer's copy from layer to layer, and holds
// none once its last layer is uploaded: a filled array's texels live in GL only.
TEST_F(D3D9GlTest, AFilledTileArrayHoldsNoLayerCopy) {
  constexpr UINT kTile = 512;  // a layer's copy is a large block of its own
  const D3DTILEGRID grid{2, 2, kTile - 2, kTile - 2};
  Com<IDirect3DTileArray9> array;
  ASSERT_EQ(device->CreateTileArray(kTile, kTile, &grid, D3DFMT_A8R8G8B8, &array), D3D_OK);
  array->SetHostCopyKept(false);
  std::vector<void*> copies;
  for (UINT layer = 0; layer < 4; ++layer) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(array->LockLayer(layer, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < kTile; ++y) std::memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, int(layer + 1), kTile * 4);
    copies.push_back(locked.pBits);
    ASSERT_EQ(array->UnlockLayer(layer), D3D_OK);
  }
  EXPECT_EQ(std::count(copies.begin(), copies.end(), copies[0]), 4) << "a layer's lock made a copy of its own";
  // A copy let go is kept for reuse (a block of the large-block unit) unless these go back.
  GiveBackKeptBlocks();
  const size_t bytes = size_t(kTile) * kTile * 4;
  std::vector<unsigned char> pages(bytes / size_t(sysconf(_SC_PAGESIZE)) + 1);
  EXPECT_NE(mincore(copies[0], bytes, pages.data()), 0) << "the filled array still holds a copy";
  // Filled again: each layer's lock gets a copy again.
  D3DLOCKED_RECT locked;
  ASSERT_EQ(array->LockLayer(0, &locked, nullptr, 0), D3D_OK);
  ASSERT_NE(locked.pBits, nullptr);
  std::memset(locked.pBits, 9, kTile * 4);
  EXPECT_EQ(array->UnlockLayer(0), D3D_OK);
}

TEST_F(D3D9GlTest, StretchRectCopiesRectangles) {
  const std::vector<uint8_t> pixels = Noise(32 * 32 * 4, 11);
  Com<IDirect3DTexture9> texture;
  texture.p = Texture(32, 32, D3DFMT_A8R8G8B8, pixels);
  Com<IDirect3DTexture9> target;
  target.p = Target(32, 32);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0, 0);
  Com<IDirect3DSurface9> from, to;
  texture->GetSurfaceLevel(0, &from);
  target->GetSurfaceLevel(0, &to);
  RECT source{4, 2, 20, 10}, dest{10, 20, 26, 28};
  ASSERT_EQ(device->StretchRect(from, &source, to, &dest, D3DTEXF_NONE), D3D_OK);
  RECT outside{30, 30, 40, 40};
  EXPECT_EQ(device->StretchRect(from, &outside, to, &dest, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  const std::vector<uint8_t> out = ReadBack(target.p);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16 * 4; ++x)
      ASSERT_EQ(out[size_t(20 + y) * 128 + 40 + x], pixels[size_t(2 + y) * 128 + 16 + x]);
  EXPECT_EQ(out[0], 0);
}

TEST_F(D3D9GlTest, PresentShowsTheSourceRectangleInThePanelRegion) {
  Com<IDirect3DSwapChain9> chain;
  ASSERT_EQ(device->GetSwapChain(0, &chain), D3D_OK);
  Com<IDirect3DSurface9> back;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);
  const std::vector<uint8_t> pixels = Noise(64 * 48 * 4, 3);
  Com<IDirect3DTexture9> texture;
  texture.p = Texture(64, 48, D3DFMT_A8R8G8B8, pixels);
  Com<IDirect3DSurface9> level;
  texture->GetSurfaceLevel(0, &level);
  ASSERT_EQ(device->StretchRect(level, nullptr, back, nullptr, D3DTEXF_NONE), D3D_OK);
  const std::vector<uint8_t> expected = ReadBack(back.p);
  RECT source{0, 0, 64, 48};
  ASSERT_EQ(chain->Present(&source, nullptr, nullptr, nullptr, 0), D3D_OK);

  auto presenter = std::dynamic_pointer_cast<SdlPresenter>(PresenterOf(panel));
  ASSERT_TRUE(presenter);
  const int32_t before = presenter->PresentCount();
  auto regionMatches = [&] {
    std::vector<uint8_t> shown(64 * 48 * 4);
    if (!presenter->ReadWindow(RECT{16, 8, 80, 56}, shown.data())) return false;
    for (size_t i = 0; i < shown.size(); ++i)
      if ((i & 3) != 3 && shown[i] != expected[i]) return false;  // the window's alpha is its own
    return true;
  };
  EXPECT_TRUE(regionMatches());
  // An expose re-presents from the kept frame.
  SDL_Event expose{};
  expose.type = SDL_WINDOWEVENT;
  expose.window.windowID = SDL_GetWindowID(backend->DisplayWindow(form));
  expose.window.event = SDL_WINDOWEVENT_EXPOSED;
  ASSERT_EQ(SDL_PushEvent(&expose), 1);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(presenter->PresentCount(), before + 1);
  EXPECT_TRUE(regionMatches());
}

TEST_F(D3D9GlTest, ExposeWhileTheLockIsHeldPresentsFromTheMessageLoop) {
  auto presenter = PresenterOf(panel);
  ASSERT_TRUE(presenter);
  const int32_t before = presenter->PresentCount();
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  presenter->Expose();  // returns at once
  EXPECT_EQ(presenter->PresentCount(), before);
  release = true;
  holder.join();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the loop pumps the backend
  EXPECT_EQ(presenter->PresentCount(), before + 1);
}

// A frame of four flat quadrants presented through a chain into the panel, as the panel's kept
// frame.
constexpr uint32_t kQuadrants[4] = {0xD03020, 0x20A040, 0x3050D0, 0xE0E040};  // TL, TR, BL, BR
void PresentQuadrants(IDirect3DDevice9* device, IDirect3DSwapChain9* chain, UINT w, UINT h) {
  Com<IDirect3DSurface9> back;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  Com<IDirect3DTexture9> texture;
  ASSERT_EQ(device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
          0xFF000000u | kQuadrants[(y >= h / 2) * 2 + (x >= w / 2)];
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  Com<IDirect3DSurface9> level;
  texture->GetSurfaceLevel(0, &level);
  ASSERT_EQ(device->StretchRect(level, nullptr, back, nullptr, D3DTEXF_NONE), D3D_OK);
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
}

// The panel's presenter, its bands set to fill, after the device's own chain presented a 64 x 48
// frame of quadrants into the panel.
std::shared_ptr<SdlPresenter> PresentQuadrantsInPanel(IDirect3DDevice9* device, HWND panel, uint32_t fill) {
  auto presenter = std::dynamic_pointer_cast<SdlPresenter>(PresenterOf(panel));
  if (!presenter) {
    ADD_FAILURE() << "the panel has no presenter of its own";
    return nullptr;
  }
  presenter->SetPanelFill(panel, fill);
  Com<IDirect3DSwapChain9> chain;
  if (device->GetSwapChain(0, &chain) != D3D_OK) {
    ADD_FAILURE() << "the device has no chain";
    return nullptr;
  }
  PresentQuadrants(device, chain, 64, 48);
  return presenter;
}

// The panel's region as presented now (an expose's present), against a frame of four quadrants
// of frameW x frameH scaled into it whole with its shape kept, centred, the rest in the fill
// colour: the pixels that differ (those within 1.5 of an edge left out: filtering, rounding).
int32_t OffFromQuadrantsFitted(SdlPresenter& presenter, const RECT& region, int32_t frameW, int32_t frameH,
                               uint32_t fill) {
  const int32_t w = region.right - region.left, h = region.bottom - region.top;
  std::vector<uint8_t> shown(size_t(w) * h * 4);
  if (!presenter.Present() || !presenter.ReadWindow(region, shown.data())) return -1;
  const int32_t off = playertest::OffFromFittedQuadrants(w, h, frameW, frameH, kQuadrants, fill, 1.5, 2, [&](int x, int y) {
    const uint8_t* p = &shown[(size_t(y) * w + x) * 4];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  });
  return off;
}

// A window resized before its device draws at the new size shows the last frame scaled into the
// panel whole, its shape kept, the bands beside it in the panel's fill colour: never stretched
// to the panel's shape, never 1:1 in a corner.
TEST_F(D3D9GlTest, AFrameOfAnotherSizeIsScaledIntoThePanelWithItsShape) {
  constexpr uint32_t kFill = 0x808080;
  const auto presenter = PresentQuadrantsInPanel(device, panel, kFill);
  if (!presenter || HasFatalFailure()) return;
  const struct Case {
    int32_t width, height;
  } cases[] = {{64, 48}, {96, 48}, {64, 96}, {128, 72}, {100, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    SetWindowPos(panel, nullptr, 16, 8, c.width, c.height, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(OffFromQuadrantsFitted(*presenter, RECT{16, 8, 16 + c.width, 8 + c.height}, 64, 48, kFill), 0);
  }
}

// The display window resized before the window layer hears of it (a window manager's drag; the
// layer follows on the application thread): the present shows the whole layout scaled into the
// display window, shape kept, centred, bands in the fill; never the panel's frame at its old
// place and size.
TEST_F(D3D9GlTest, ADisplayWindowResizedAheadOfTheLayoutShowsTheLayoutScaledIntoIt) {
  SDL_Window* display = backend->DisplayWindow(form);
  ASSERT_NE(display, nullptr);
  constexpr uint32_t kFill = 0x808080;
  const auto presenter = PresentQuadrantsInPanel(device, panel, kFill);
  if (!presenter || HasFatalFailure()) return;
  // The layout is the 160 x 120 form with the panel at 16, 8, 64 x 48: at half scale the panel
  // lands at 8, 4, 32 x 24 plus the band before it. (The offscreen driver's drawable does not
  // grow past the size it was made at: the cases shrink it.)
  const struct Case {
    int32_t width, height;
    RECT panelShown;
    POINT inBand;  // {-1, -1}: no band
  } cases[] = {{80, 60, {8, 4, 40, 28}, {-1, -1}},
               {120, 60, {28, 4, 60, 28}, {10, 30}},
               {80, 100, {8, 24, 40, 48}, {40, 10}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    SDL_SetWindowSize(display, c.width, c.height);
    EXPECT_EQ(OffFromQuadrantsFitted(*presenter, c.panelShown, 64, 48, kFill), 0);
    if (c.inBand.x < 0) continue;
    uint8_t pixel[4] = {};
    ASSERT_TRUE(presenter->ReadWindow(RECT{c.inBand.x, c.inBand.y, c.inBand.x + 1, c.inBand.y + 1}, pixel));
    EXPECT_EQ(uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0], kFill);
  }
}

// A resize makes the panel's chain again at the new size: until the new chain presents, the
// panel shows the old chain's last frame (scaled into it), not nothing.
TEST_F(D3D9GlTest, ANewChainForThePanelKeepsTheOldOnesFrameUntilItPresents) {
  auto presenter = std::dynamic_pointer_cast<SdlPresenter>(PresenterOf(panel));
  ASSERT_TRUE(presenter);
  constexpr uint32_t kFill = 0x406080;
  presenter->SetPanelFill(panel, kFill);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 48;
  pp.Windowed = 1;
  pp.hDeviceWindow = panel;
  IDirect3DSwapChain9* old = nullptr;
  ASSERT_EQ(device->CreateAdditionalSwapChain(&pp, &old), D3D_OK);
  PresentQuadrants(device, old, 64, 48);
  if (HasFatalFailure()) return;
  SetWindowPos(panel, nullptr, 16, 8, 96, 48, SWP_NOZORDER | SWP_NOACTIVATE);
  // The order the renderer's resize takes: the old chain goes, then the new one is made.
  old->Release();
  pp.BackBufferWidth = 96;
  Com<IDirect3DSwapChain9> made;
  ASSERT_EQ(device->CreateAdditionalSwapChain(&pp, &made), D3D_OK);
  EXPECT_EQ(OffFromQuadrantsFitted(*presenter, RECT{16, 8, 112, 56}, 64, 48, kFill), 0);
  // Its own first present replaces the frame.
  PresentQuadrants(device, made, 96, 48);
  if (HasFatalFailure()) return;
  EXPECT_EQ(OffFromQuadrantsFitted(*presenter, RECT{16, 8, 112, 56}, 96, 48, kFill), 0);
}

TEST_F(D3D9GlTest, ThreadsDrawAndFillUnderTheLockOnly) {
  D3D9ResetGlCalls();
  Com<IDirect3DTexture9> texture;
  ASSERT_EQ(device->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
            D3D_OK);
  Com<IDirect3DTexture9> target;
  target.p = Target(32, 32);
  PixelTransform(32, 32);
  Com<IDirect3DVertexBuffer9> quad;
  quad.p = Quad(0, 0, 32, 32);
  std::thread filler([&] {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
            0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 8);
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  });
  filler.join();
  std::vector<uint8_t> out;
  std::thread drawer([&] {
    SelectTexture(texture, D3DTEXF_POINT);
    Draw(quad);
    out = ReadBack(target.p);
  });
  drawer.join();
  ASSERT_EQ(out.size(), 32u * 32 * 4);
  EXPECT_EQ(out[(5 * 32 + 3) * 4 + 2], 3 * 8);
  EXPECT_EQ(out[(5 * 32 + 3) * 4 + 0], 5 * 8);
  // Released without the lock: its GL objects go at the device's next locked call.
  device->SetTexture(0, nullptr);
  std::thread releaser([&] { texture.p->Release(); });
  releaser.join();
  texture.p = nullptr;
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0, 0), D3D_OK);
  const D3D9GlCallCount calls = D3D9GlCalls();
  EXPECT_GT(calls.calls, 0u);
  EXPECT_EQ(calls.unlocked, 0u);
}

TEST_F(D3D9GlTest, LockedTextureDrawsItsLastUpload) {
  std::vector<uint8_t> red(32 * 32 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i + 2] = red[i + 3] = 0xFF;
  Com<IDirect3DTexture9> texture;
  texture.p = Texture(32, 32, D3DFMT_A8R8G8B8, red);
  Com<IDirect3DTexture9> target;
  target.p = Target(32, 32);
  PixelTransform(32, 32);
  Com<IDirect3DVertexBuffer9> quad;
  quad.p = Quad(0, 0, 32, 32);
  texture->PreLoad();
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  std::memset(locked.pBits, 0xFF, size_t(locked.Pitch) * 32);  // white, not yet unlocked
  SelectTexture(texture, D3DTEXF_POINT);
  Draw(quad);
  EXPECT_EQ(ReadBack(target.p)[0], 0);  // still red: blue 0
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  Draw(quad);
  EXPECT_EQ(ReadBack(target.p)[0], 0xFF);
}

// A new texture reads as zero where nothing was written, even where the memory of a released
// texture of the same size is used again; what was written shows from the first draw, and a
// level still locked at its first draw shows its content only once unlocked.
TEST_F(D3D9GlTest, NewTextureShowsWhatWasWrittenAndZeroElsewhere) {
  constexpr UINT kSize = 640;  // large levels come from the system's pages, not the small heap
  {
    Com<IDirect3DTexture9> old;
    old.p = Texture(kSize, kSize, D3DFMT_A8R8G8B8, std::vector<uint8_t>(kSize * kSize * 4, 0xFF));
    old->PreLoad();
  }
  Com<IDirect3DTexture9> target;
  target.p = Target(kSize, kSize);
  PixelTransform(kSize, kSize);
  Com<IDirect3DVertexBuffer9> quad;
  quad.p = Quad(0, 0, kSize, kSize);
  struct Case {
    const char* name;
    UINT rowsWritten;
    bool lockedAtFirstDraw;
    uint8_t top, bottom;  // a byte of rows 10 and kSize - 10 at the first draw
  };
  for (const Case& c : {Case{"never written", 0, false, 0, 0},
                        Case{"top half written", kSize / 2, false, 0xFF, 0},
                        Case{"locked at its first draw", kSize, true, 0, 0}}) {
    Com<IDirect3DTexture9> texture;
    ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                    &texture, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    std::memset(locked.pBits, 0xFF, size_t(locked.Pitch) * c.rowsWritten);
    if (!c.lockedAtFirstDraw) {
      ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    }
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 0, 0), D3D_OK);
    SelectTexture(texture, D3DTEXF_POINT);
    Draw(quad);
    std::vector<uint8_t> out = ReadBack(target.p);
    const size_t top = size_t(10) * kSize * 4 + 40, bottom = size_t(kSize - 10) * kSize * 4 + 40;
    EXPECT_EQ(out[top], c.top) << c.name;
    EXPECT_EQ(out[top + 3], c.top) << c.name;
    EXPECT_EQ(out[bottom], c.bottom) << c.name;
    EXPECT_EQ(out[bottom + 3], c.bottom) << c.name;
    if (c.lockedAtFirstDraw) {
      ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
      Draw(quad);
      out = ReadBack(target.p);
      EXPECT_EQ(out[top], 0xFF) << c.name;
      EXPECT_EQ(out[bottom], 0xFF) << c.name;
    }
  }
}

// A texture whose host copy is let go: what was written draws exactly; once uploaded its texels
// live in GL only, so a read-only lock fails (a kept copy still reads back), and a later lock of
// part of it changes that part only.
TEST_F(D3D9GlTest, TextureWithoutAHostCopyDrawsWhatEachLockWrote) {
  constexpr UINT kSize = 32;
  const std::vector<uint8_t> noise = Noise(kSize * kSize * 4, 7);
  Com<IDirect3DTexture9> target;
  target.p = Target(kSize, kSize);
  PixelTransform(kSize, kSize);
  Com<IDirect3DVertexBuffer9> quad;
  quad.p = Quad(0, 0, kSize, kSize);
  for (const bool kept : {true, false}) {
    Com<IDirect3DTexture9> texture;
    ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                    nullptr),
              D3D_OK);
    texture->SetHostCopyKept(kept);
    // Two locks before the first upload: each half keeps what it got.
    for (const LONG top : {LONG{0}, LONG(kSize / 2)}) {
      const RECT half{0, top, LONG(kSize), top + LONG(kSize / 2)};
      D3DLOCKED_RECT locked;
      ASSERT_EQ(texture->LockRect(0, &locked, &half, 0), D3D_OK);
      for (UINT y = 0; y < kSize / 2; ++y)
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch,
                    noise.data() + (size_t(top) + y) * kSize * 4, kSize * 4);
      ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    }
    SelectTexture(texture, D3DTEXF_POINT);
    Draw(quad);
    EXPECT_EQ(ReadBack(target.p), noise) << kept;
    D3DLOCKED_RECT locked;
    if (kept) {
      ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      EXPECT_EQ(std::memcmp(locked.pBits, noise.data(), noise.size()), 0);
      ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    } else {
      EXPECT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
    }
    // Rows 8 to 11 made white: the rest draws as before.
    const RECT band{0, 8, LONG(kSize), 12};
    ASSERT_EQ(texture->LockRect(0, &locked, &band, 0), D3D_OK);
    for (UINT y = 0; y < 4; ++y) std::memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, 0xFF, kSize * 4);
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    Draw(quad);
    std::vector<uint8_t> expected = noise;
    std::memset(expected.data() + 8 * kSize * 4, 0xFF, 4 * kSize * 4);
    EXPECT_EQ(ReadBack(target.p), expected) << kept;
  }
}


TEST_F(D3D9GlTest, PixelShaderReadsRegistersSamplersAndTheStageZeroPremultipliedFlag) {
  const char* source = R"(#version 330 core
in vec4 vColor;
in vec2 vTex[8];
uniform vec4 c[32];
uniform sampler2D s0;
uniform bool premultiplied0;
out vec4 colour;
void main() {
  vec4 t = texture(s0, vTex[0]);
  colour = premultiplied0 ? c[2] : vec4(t.rgb * c[0].rgb, 1.0);
}
)";
  Com<IDirect3DPixelShader9> shader;
  ASSERT_EQ(device->CreatePixelShader(source, &shader), D3D_OK);
  std::vector<uint8_t> grey(32 * 32 * 4, 200);
  Com<IDirect3DTexture9> texture;
  texture.p = Texture(32, 32, D3DFMT_A8R8G8B8, grey);
  Com<IDirect3DTexture9> target;
  target.p = Target(32, 32);
  PixelTransform(32, 32);
  Com<IDirect3DVertexBuffer9> quad;
  quad.p = Quad(0, 0, 32, 32);
  const float constants[3][4] = {{0.5f, 1.0f, 0.0f, 0}, {0, 0, 0, 0}, {0.0f, 0.0f, 1.0f, 1.0f}};
  ASSERT_EQ(device->SetPixelShaderConstantF(0, &constants[0][0], 3), D3D_OK);
  ASSERT_EQ(device->SetPixelShader(shader), D3D_OK);
  SelectTexture(texture, D3DTEXF_POINT);
  Draw(quad);
  std::vector<uint8_t> out = ReadBack(target.p);
  EXPECT_NEAR(out[2], 100, 1);  // red: 200 x 0.5
  EXPECT_EQ(out[1], 200);       // green: 200 x 1
  EXPECT_EQ(out[0], 0);         // blue: 200 x 0
  texture->SetPremultiplied(true);
  Draw(quad);
  out = ReadBack(target.p);
  EXPECT_EQ(out[0], 255);  // c[2]: blue
  EXPECT_EQ(out[2], 0);
  ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
}

// The renderer skips GL calls for uniforms and sampler settings it set before: each draw below
// changes only one thing, which must show; a shader made after another was released gets the
// registers (its GL name may be the released one's).
TEST_F(D3D9GlTest, DrawsThatChangeOneSettingEachShowTheChange) {
  const char* source = R"(#version 330 core
in vec4 vColor;
in vec2 vTex[8];
uniform vec4 c[32];
uniform sampler2D s0;
out vec4 colour;
void main() { colour = vec4(texture(s0, vTex[0]).rgb * c[0].rgb, 1.0); }
)";
  // Two texels, black and white: stretched over 32 pixels, point sampling keeps two halves
  // and linear sampling ramps between them.
  const std::vector<uint8_t> texels = {0, 0, 0, 255, 255, 255, 255, 255};
  Com<IDirect3DTexture9> texture;
  texture.p = Texture(2, 1, D3DFMT_A8R8G8B8, texels);
  Com<IDirect3DTexture9> target;
  target.p = Target(32, 8);
  PixelTransform(32, 8);
  Com<IDirect3DVertexBuffer9> quad;
  quad.p = Quad(0, 0, 32, 8, 0xFF808080);
  auto pixel = [&](int x) {  // B, G, R of row 4
    const std::vector<uint8_t> out = ReadBack(target.p);
    const size_t at = (size_t(4) * 32 + size_t(x)) * 4;
    return std::array<int, 3>{out[at], out[at + 1], out[at + 2]};
  };
  using Colour = std::array<int, 3>;

  SelectTexture(texture, D3DTEXF_POINT);
  Draw(quad);
  EXPECT_EQ(pixel(20), (Colour{255, 255, 255}));
  EXPECT_EQ(pixel(14), (Colour{0, 0, 0}));
  SelectTexture(texture, D3DTEXF_LINEAR);
  Draw(quad);
  const Colour ramp = pixel(14);
  EXPECT_GT(ramp[0], 60);
  EXPECT_LT(ramp[0], 200);
  SelectTexture(texture, D3DTEXF_POINT);
  Draw(quad);
  EXPECT_EQ(pixel(14), (Colour{0, 0, 0}));
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);  // the vertex grey 0x80
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  Draw(quad);
  EXPECT_NEAR(pixel(20)[1], 0x80, 1);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);

  const float red[4] = {1, 0, 0, 0}, blue[4] = {0, 0, 1, 0};
  {
    Com<IDirect3DPixelShader9> shader;
    ASSERT_EQ(device->CreatePixelShader(source, &shader), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(shader), D3D_OK);
    ASSERT_EQ(device->SetPixelShaderConstantF(0, red, 1), D3D_OK);
    Draw(quad);
    EXPECT_EQ(pixel(20), (Colour{0, 0, 255}));
    ASSERT_EQ(device->SetPixelShaderConstantF(0, blue, 1), D3D_OK);
    Draw(quad);
    EXPECT_EQ(pixel(20), (Colour{255, 0, 0}));
    ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
  }
  Com<IDirect3DPixelShader9> again;
  ASSERT_EQ(device->CreatePixelShader(source, &again), D3D_OK);
  ASSERT_EQ(device->SetPixelShader(again), D3D_OK);
  Draw(quad);  // the registers still hold blue
  EXPECT_EQ(pixel(20), (Colour{255, 0, 0}));
  ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
}

// Each lock of a part of a vertex buffer reaches the GL copy, and the parts not locked since the
// last draw keep what they held (only the written range is uploaded).
TEST_F(D3D9GlTest, PartlyRewrittenVertexBufferDrawsTheNewPartAndKeepsTheRest) {
  Com<IDirect3DTexture9> target;
  target.p = Target(32, 8);
  PixelTransform(32, 8);
  Com<IDirect3DVertexBuffer9> buffer;
  ASSERT_EQ(device->CreateVertexBuffer(8 * sizeof(Vertex), 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
  // Quad `index` (vertices 4 x index ..) as an 8-pixel-wide strip from x.
  auto write = [&](UINT index, float x, uint32_t colour) {
    Vertex* v = nullptr;
    ASSERT_EQ(buffer->Lock(index * 4 * sizeof(Vertex), 4 * sizeof(Vertex), reinterpret_cast<void**>(&v), 0), D3D_OK);
    v[0] = {x, 0, 0, colour, 0, 0};
    v[1] = {x + 8, 0, 0, colour, 1, 0};
    v[2] = {x, 8, 0, colour, 0, 1};
    v[3] = {x + 8, 8, 0, colour, 1, 1};
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
  };
  device->SetTexture(0, nullptr);
  ASSERT_EQ(device->SetFVF(kFvf), D3D_OK);
  ASSERT_EQ(device->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
  auto drawBoth = [&] {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 0, 0), D3D_OK);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
  };
  // B, G, R of the pixel at (x, 4) for each of the four 8-pixel columns.
  auto columns = [&] {
    const std::vector<uint8_t> out = ReadBack(target.p);
    std::array<uint32_t, 4> found{};
    for (int c = 0; c < 4; ++c) {
      const size_t at = (size_t(4) * 32 + size_t(c * 8 + 4)) * 4;
      found[size_t(c)] = uint32_t(out[at + 2]) << 16 | uint32_t(out[at + 1]) << 8 | out[at];
    }
    return found;
  };
  using Columns = std::array<uint32_t, 4>;
  const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, white = 0xFFFFFFFF;
  write(0, 0, red);
  write(1, 16, green);
  drawBoth();
  EXPECT_EQ(columns(), (Columns{0xFF0000, 0, 0x00FF00, 0}));
  write(1, 8, blue);  // the second quad moves; the first stays as uploaded
  drawBoth();
  EXPECT_EQ(columns(), (Columns{0xFF0000, 0x0000FF, 0, 0}));
  write(0, 24, white);
  drawBoth();
  EXPECT_EQ(columns(), (Columns{0, 0x0000FF, 0, 0xFFFFFF}));
  // Two locks before one draw: both parts arrive.
  write(1, 0, green);
  write(0, 16, red);
  drawBoth();
  EXPECT_EQ(columns(), (Columns{0x00FF00, 0, 0xFF0000, 0}));
}

// Source-over blending of a source whose alpha is 1 everywhere is drawn without blending (the
// same result, without reading the target back); every other source blends. Each case draws an
// 8 x 8 texture over a cleared target and checks every pixel against the blend's formula.
TEST_F(D3D9GlTest, SourceOverBlendingGivesTheSameResultAndIsSkippedOnlyForOpaqueSources) {
  constexpr uint8_t kB = 50, kG = 100, kR = 200;
  constexpr uint8_t kDstB = 0x60, kDstG = 0x40, kDstR = 0x20;
  struct Case {
    const char* name;
    D3DFORMAT format;
    uint8_t texelAlpha;       // of every texel
    int oddTexel;             // a texel whose alpha is oddAlpha (-1: none)
    uint8_t oddAlpha;
    uint8_t vertexAlpha;
    DWORD srcBlend, destBlend;
    bool relockOdd;           // the odd texel is written by a second lock after a first draw
    bool blendSkipped;
  };
  const Case cases[] = {
      {"opaque", D3DFMT_A8R8G8B8, 255, -1, 0, 255, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, true},
      {"premultiplied opaque", D3DFMT_A8R8G8B8, 255, -1, 0, 255, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, false, true},
      {"vertex alpha 128", D3DFMT_A8R8G8B8, 255, -1, 0, 128, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, false},
      {"one texel 254", D3DFMT_A8R8G8B8, 255, 27, 254, 255, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, false},
      {"texel cleared by a later lock", D3DFMT_A8R8G8B8, 255, 63, 0, 255, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true, false},
      {"half alpha", D3DFMT_A8R8G8B8, 128, -1, 0, 255, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, false},
      {"no alpha in the format", D3DFMT_X8R8G8B8, 7, -1, 0, 255, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, true},
      {"additive", D3DFMT_A8R8G8B8, 255, -1, 0, 255, D3DBLEND_ONE, D3DBLEND_ONE, false, false},
  };
  Com<IDirect3DTexture9> target;
  target.p = Target(8, 8);
  PixelTransform(8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> texels(8 * 8 * 4);
    for (size_t i = 0; i < 64; ++i) {
      texels[i * 4] = kB;
      texels[i * 4 + 1] = kG;
      texels[i * 4 + 2] = kR;
      texels[i * 4 + 3] = int(i) == c.oddTexel && !c.relockOdd ? c.oddAlpha : c.texelAlpha;
    }
    Com<IDirect3DTexture9> texture;
    texture.p = Texture(8, 8, c.format, texels);
    Com<IDirect3DVertexBuffer9> quad;
    quad.p = Quad(0, 0, 8, 8, uint32_t(c.vertexAlpha) << 24 | 0xFFFFFF);
    SelectTexture(texture, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, c.srcBlend);
    device->SetRenderState(D3DRS_DESTBLEND, c.destBlend);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | kDstR << 16 | kDstG << 8 | kDstB, 0, 0),
              D3D_OK);
    if (c.relockOdd) {
      Draw(quad);  // uploads the opaque texture
      ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | kDstR << 16 | kDstG << 8 | kDstB, 0, 0),
                D3D_OK);
      const RECT one{c.oddTexel % 8, c.oddTexel / 8, c.oddTexel % 8 + 1, c.oddTexel / 8 + 1};
      D3DLOCKED_RECT locked;
      ASSERT_EQ(texture->LockRect(0, &locked, &one, 0), D3D_OK);
      static_cast<uint8_t*>(locked.pBits)[3] = c.oddAlpha;
      ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
      texels[size_t(c.oddTexel) * 4 + 3] = c.oddAlpha;
    }
    Draw(quad);
    {
      std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
      ASSERT_TRUE(PresenterOf(panel)->MakeCurrent());
      EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_FALSE, c.blendSkipped);
    }
    const std::vector<uint8_t> out = ReadBack(target.p);
    const uint8_t dst[3] = {kDstB, kDstG, kDstR};
    int wrong = 0;
    for (size_t i = 0; i < 64; ++i) {
      const double texelAlpha = c.format == D3DFMT_X8R8G8B8 ? 1.0 : texels[i * 4 + 3] / 255.0;
      const double a = texelAlpha * c.vertexAlpha / 255.0;
      for (size_t k = 0; k < 3; ++k) {
        const double src = texels[i * 4 + k];
        const double s = c.srcBlend == D3DBLEND_ONE ? src : src * a;
        const double d = c.destBlend == D3DBLEND_ONE ? dst[k] : dst[k] * (1 - a);
        const double want = std::min(255.0, s + d);
        const bool exact = a == 1.0 && c.destBlend != D3DBLEND_ONE;
        if (exact ? out[i * 4 + k] != src : std::abs(out[i * 4 + k] - want) > 1.0) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
}
}  // namespace
