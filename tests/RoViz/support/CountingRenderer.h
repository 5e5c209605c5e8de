// A renderer for tests of draw devices: it does nothing but count the bounds it is told.
#pragma once

#include <vector>

#include "RoViz/3DBasics/Dev3DCore.h"

// A renderer that only counts the bounds it is told.
class CountingRenderer : public T3DRenderer {
 public:
  using T3DRenderer::T3DRenderer;
  // Collects every rectangle passed to SetWindowBounds, in call order, for tests to inspect.
  std::vector<TRect> told;

  void SetWindowBounds(const TRect& rect) override { told.push_back(rect); }
  // SetWindowBounds is the only override that records anything; every other call does nothing, or
  // returns false or nullptr.
  bool BeginScene() override { return false; }
  bool EndScene() override { return false; }
  bool Present(const TRect*, const TRect*, int32_t) override { return false; }
  bool Clear(const TRect*, int32_t, uint32_t, float, uint32_t) override { return false; }
  void DrawPrimerQuad() override {}
  bool SetRenderTarget(T3DSurface*) override { return false; }
  T3DSurface* GetRenderTarget() override { return nullptr; }
  // Each factory and getter returns nullptr, so code under test gets no surface, texture, vertex
  // list or shader from this renderer.
  TRef<T3DSurface> GetBackBuffer() override { return nullptr; }
  bool SetViewport(const TRect&, float, float) override { return false; }
  bool DrawPrimitives(TBaseTexture* const*, int32_t, T3DVertexList*, uint32_t) override { return false; }
  bool SetTexture(int32_t, TBaseTexture*) override { return false; }
  TRef<T3DTexture> CreateTexture(int32_t, int32_t, int32_t, bool) override { return nullptr; }
  TRef<TVolumeTexture> CreateVolumeTexture(int32_t, int32_t, int32_t) override { return nullptr; }
  TRef<T3DVertexList> CreateVertexList(int32_t, uint32_t, int32_t) override { return nullptr; }
  bool CopyRects(T3DSurface*, T3DSurface*, const TRect*, const TRect*, int32_t) override { return false; }
  bool SetBlendMode(int32_t) override { return false; }
  bool SetTransform(int32_t, const float*) override { return false; }
  bool SetCulling(bool) override { return false; }
  void GetTexelOffset(TFloatPoint&) override {}
  TRef<T3DShader> CreateShader(const void*, bool) override { return nullptr; }
  bool SetShader(T3DShader*) override { return false; }
  bool SetShaderConstants(int32_t, const float*, int32_t, bool) override { return false; }
};
