// The GL side of a device (internal to src/platform/d3d9): uploads of host copies, targets as
// framebuffer objects, generated programs, draws, copies, read-back and presents. Every member
// runs under the graphics lock after Enter made the presenter's context current.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>

#include "platform/d3d9/d3d9_objects.h"

namespace win::d3d9 {

class GlRenderer {
 public:
  explicit GlRenderer(DeviceShared& shared) : shared_(shared) {}
  ~GlRenderer();
  // Makes the context current and deletes the buried objects; false without a context.
  bool Enter();
  bool Upload(Texture& texture);
  bool Upload(VertexBuffer& buffer);
  // The framebuffer of a surface's level; 0 when the surface cannot be a target.
  uint32_t FramebufferOf(Surface& surface);
  HRESULT Clear(Surface& target, DWORD count, const D3DRECT* rects, D3DCOLOR colour,
                const D3DVIEWPORT9& viewport);
  HRESULT Draw(const DrawState& state, D3DPRIMITIVETYPE type, UINT start, UINT count);
  HRESULT Blit(Surface& source, const RECT& sourceRect, Surface& dest, const RECT& destRect);
  // Reads a target's level into a surface with a host copy.
  HRESULT ReadBack(Surface& target, Surface& dest);
  // Copies the rectangle of the back buffer into the panel's kept frame and presents.
  HRESULT PresentFrame(Surface& backBuffer, const RECT& source, HWND panel);

 private:
  // What the renderer last gave a program: its uniform locations and values, so that a draw
  // sets only what changed (uniforms are the program's own state; only this renderer sets them).
  struct ProgramUniforms {
    int32_t transform = -1, constants = -1, premultiplied = -1;
    bool transformKnown = false, constantsKnown = false;
    int32_t premultipliedValue = -1;
    int32_t tileGrid[kMaxStages] = {}, tileCells[kMaxStages] = {}, tileAtlas[kMaxStages] = {};  // tile arrays' stages
    float transformValue[16] = {};
    float constantsValue[kShaderRegisters][4] = {};
  };
  // What the renderer last set on a stage's sampler object (owned by it alone).
  struct SamplerSettings {
    int32_t wrapS = -1, wrapT = -1, wrapR = -1, mag = -1, min = -1;
    float anisotropy = -1, bias = -1;
  };
  uint32_t ProgramFor(const DrawState& state, const VertexLayout& layout);
  ProgramUniforms& UniformsOf(uint32_t program);
  uint32_t LinkProgram(const std::string& vertex, const std::string& fragment);
  // sourceOpaque: every fragment of the draw has alpha 1.
  void ApplyBlend(const DrawState& state, bool sourceOpaque);
  // A level that GL wrote (drawn, cleared, copied into) is no longer known opaque.
  void WrittenByGl(Surface& surface);
  void ApplySampler(int32_t stage, const DrawState& state, const Texture& texture);
  void DeleteBuried();

  DeviceShared& shared_;
  std::map<std::string, uint32_t> programs_;  // generated programs by their fragment and vertex key
  // Generated programs by a short key of what their sources are made from (no text per draw).
  std::map<std::string, uint32_t> fixedPrograms_;
  std::map<uint32_t, ProgramUniforms> uniforms_;
  SamplerSettings samplerSettings_[kMaxStages];
  uint32_t vertexArray_ = 0;
  uint32_t samplers_[kMaxStages] = {};
  uint32_t scratchFramebuffers_[2] = {};
};

// Counts a GL entry and whether the graphics lock was held (the check of d3d9.h).
void CountGlCall();

}  // namespace win::d3d9
