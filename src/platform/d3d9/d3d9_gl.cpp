// The GL side of a device: everything it draws goes through here, under the graphics lock.
#include "platform/d3d9/d3d9_gl.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

namespace win {

namespace {
std::atomic<uint64_t> gGlCalls{0};
std::atomic<uint64_t> gGlCallsUnlocked{0};
std::atomic<uint64_t> gTargetsMade{0};
std::atomic<uint64_t> gProgramsLinked{0};
}  // namespace

D3D9GlCallCount D3D9GlCalls() {
  return {gGlCalls.load(), gGlCallsUnlocked.load(), gTargetsMade.load(), gProgramsLinked.load()};
}
void D3D9ResetGlCalls() {
  gGlCalls = 0;
  gGlCallsUnlocked = 0;
  gTargetsMade = 0;
  gProgramsLinked = 0;
}

}  // namespace win

namespace win::d3d9 {

namespace {

constexpr GLenum kMaxAnisotropyParameter = 0x84FE;  // GL_TEXTURE_MAX_ANISOTROPY

struct GlFormat {
  GLenum internal, format, type;
  GLint swizzle[4];
};

GlFormat GlFormatOf(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_X8R8G8B8:
      return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}};
    case D3DFMT_R5G6B5:
      return {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}};
    case D3DFMT_X1R5G5B5:
      return {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
              {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}};
    case D3DFMT_A1R5G5B5:
      return {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
              {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}};
    case D3DFMT_A8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}};
    case D3DFMT_L8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_ONE}};
    default:
      return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}};
  }
}

GLenum BlendFactor(DWORD factor) {
  switch (factor) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    default: return GL_ONE;
  }
}

GLenum BlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

GLint Address(DWORD mode) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

GLenum PrimitiveMode(D3DPRIMITIVETYPE type, UINT count, GLsizei* vertices) {
  switch (type) {
    case D3DPT_POINTLIST: *vertices = static_cast<GLsizei>(count); return GL_POINTS;
    case D3DPT_LINELIST: *vertices = static_cast<GLsizei>(count * 2); return GL_LINES;
    case D3DPT_LINESTRIP: *vertices = static_cast<GLsizei>(count + 1); return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP: *vertices = static_cast<GLsizei>(count + 2); return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: *vertices = static_cast<GLsizei>(count + 2); return GL_TRIANGLE_FAN;
    default: *vertices = static_cast<GLsizei>(count * 3); return GL_TRIANGLES;
  }
}

GLenum TargetOf(const Texture& texture) {
  return texture.Volume() ? GL_TEXTURE_3D : GL_TEXTURE_2D;
}

D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
      out.m[r][c] = sum;
    }
  return out;
}

// The vertex program of a layout: the transform (row vectors, as the callers' matrices are
// made), y turned so that row 0 of every target is the top, depth from [0, 1] to GL's range.
// outputs texture-coordinate pairs go out (the pixel shaders' 8; the generated programs need
// no more than the layout has, and every pair costs the rasterizer an interpolation).
std::string VertexSource(const VertexLayout& layout, int outputs = kMaxStages) {
  std::ostringstream s;
  s << "#version 330 core\n"
       "layout(location = 0) in vec3 aPosition;\n"
       "layout(location = 1) in vec4 aColour;\n";
  for (int i = 0; i < layout.texSets; ++i)
    s << "layout(location = " << 2 + i << ") in vec2 aTex" << i << ";\n";
  s << "uniform mat4 uTransform;\n"
       "out vec4 vColor;\n"
       "out vec2 vTex[" << outputs << "];\n"
       "void main() {\n"
       "  vec4 p = uTransform * vec4(aPosition, 1.0);\n"
       "  gl_Position = vec4(p.x, -p.y, 2.0 * p.z - p.w, p.w);\n"
       "  vColor = aColour;\n";
  for (int i = 0; i < outputs; ++i) {
    if (i < layout.texSets) s << "  vTex[" << i << "] = aTex" << i << ";\n";
    else s << "  vTex[" << i << "] = vec2(0.0);\n";
  }
  s << "}\n";
  return s.str();
}

const char* Argument(DWORD argument) {
  switch (argument & 0xF) {
    case D3DTA_DIFFUSE: return "diffuse";
    case D3DTA_TEXTURE: return "t";
    default: return "current";
  }
}

std::string Operation(DWORD op, const std::string& a1, const std::string& a2) {
  switch (op) {
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case 7: return "min(" + a1 + " + " + a2 + ", 1.0)";  // add
    default: return a1;
  }
}

// The generated fragment program of the fixed-function stages: the chain ends at the first
// stage whose colour operation is disabled or that has no texture. inputs: the pairs the vertex
// program gives (a stage reading past them reads (0, 0), as a pair the layout lacks).
std::string FixedFragmentSource(const DrawState& state, int inputs) {
  std::ostringstream s;
  s << "#version 330 core\n"
       "in vec4 vColor;\n"
       "in vec2 vTex[" << inputs << "];\n"
       "uniform bool premultiplied0;\n"
       "out vec4 colour;\n";
  int stages = 0;
  while (stages < kMaxStages && state.textures[stages] &&
         state.stageStates[stages][D3DTSS_COLOROP] != D3DTOP_DISABLE)
    ++stages;
  for (int i = 0; i < stages; ++i) {
    const Texture& texture = *state.textures[i];
    if (texture.TileArray())
      s << "uniform sampler2D s" << i << ";\n"
        << "uniform vec4 tileGrid" << i << ";\n"    // tile size / inner size
        << "uniform vec4 tileCells" << i << ";\n"   // last column, last row, 1 / tile size
        << "uniform vec4 tileAtlas" << i << ";\n";  // tile units to the cells' texture, one cell's step
    else
      s << "uniform " << (texture.Volume() ? "sampler3D" : "sampler2D") << " s" << i << ";\n";
  }
  s << "void main() {\n"
       "  vec4 diffuse = vColor;\n"
       "  vec4 current = diffuse;\n"
       "  vec4 t;\n";
  for (int i = 0; i < stages; ++i) {
    const DWORD* ts = state.stageStates[i];
    const DWORD index = std::min<DWORD>(ts[D3DTSS_TEXCOORDINDEX] & 7, 7);
    const std::string coord = index < DWORD(inputs) ? "vTex[" + std::to_string(index) + "]" : "vec2(0.0)";
    if (state.textures[i]->TileArray()) {
      // The cell under the position (in tile sizes), and the position in that cell's tile, whose
      // texel (1, 1) is the cell's first pixel; the tiles lie side by side in one texture, so
      // that is p + cell x (tile - inner) + 1 in its texels. One level, so the level is 0 (the
      // jumps of the position between cells would make any derived level wrong).
      const std::string n = std::to_string(i), g = "tileGrid" + n, c = "tileCells" + n, a = "tileAtlas" + n;
      s << "  {\n"
           "    vec2 p = " << coord << ";\n"
           "    vec2 cell = clamp(floor(p * " << g << ".xy), vec2(0.0), " << c << ".xy);\n"
           "    t = textureLod(s" << i << ", (p + " << c << ".zw) * " << a << ".xy + cell * " << a << ".zw, 0.0);\n"
           "  }\n";
    } else if (state.textures[i]->Volume()) {
      s << "  t = texture(s" << i << ", vec3(" << coord << ", 0.5));\n";
    } else {
      s << "  t = texture(s" << i << ", " << coord << ");\n";
    }
    const std::string c1 = std::string(Argument(ts[D3DTSS_COLORARG1])) + ".rgb";
    const std::string c2 = std::string(Argument(ts[D3DTSS_COLORARG2])) + ".rgb";
    const std::string a1 = std::string(Argument(ts[D3DTSS_ALPHAARG1])) + ".a";
    const std::string a2 = std::string(Argument(ts[D3DTSS_ALPHAARG2])) + ".a";
    const std::string alpha =
        ts[D3DTSS_ALPHAOP] == D3DTOP_DISABLE ? "current.a" : Operation(ts[D3DTSS_ALPHAOP], a1, a2);
    s << "  current = vec4(" << Operation(ts[D3DTSS_COLOROP], c1, c2) << ", " << alpha << ");\n";
  }
  s << "  colour = current;\n"
       "}\n";
  return s.str();
}

// Formats whose samples always have alpha 1 (the swizzle gives it).
bool FormatOpaque(D3DFORMAT format) {
  return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 ||
         format == D3DFMT_L8;
}

// Whether every 32-bit pixel of the rectangle has alpha 255.
bool AlphaFull(const uint8_t* bits, int32_t pitch, UINT left, UINT top, UINT right, UINT bottom) {
  for (UINT y = top; y < bottom; ++y) {
    const uint8_t* row = bits + size_t(y) * size_t(pitch) + size_t(left) * 4 + 3;
    uint8_t all = 0xFF;
    for (UINT x = 0; x < right - left; ++x) all &= row[size_t(x) * 4];
    if (all != 0xFF) return false;
  }
  return true;
}

// Keeps a level's opacity across an upload of its dirty rectangle from the host copy: a
// rectangle covering the level decides alone; a part keeps it only while it is opaque too.
void NoteUploadedAlpha(D3DFORMAT format, Level& l, const DirtyRect& d) {
  if (format != D3DFMT_A8R8G8B8 || l.depth != 1 || l.host.empty()) {
    l.glOpaque = false;
    return;
  }
  const bool whole = d.left == 0 && d.top == 0 && d.right >= l.width && d.bottom >= l.height;
  if (!whole && !l.glOpaque) return;
  l.glOpaque = AlphaFull(l.host.data(), l.pitch, d.left, d.top, std::min(d.right, l.width),
                         std::min(d.bottom, l.height));
}

// Whether every sample of the texture has alpha 1, as far as this renderer knows.
bool TextureOpaque(Texture& texture) {
  if (FormatOpaque(texture.Format())) return true;
  if (texture.Volume() || texture.RenderTarget()) return false;
  for (const Level& l : texture.Levels())
    if (!l.glOpaque) return false;
  return true;
}

// Whether the vertices a draw reads all carry a diffuse alpha of 255 (1 without colours).
bool DiffuseOpaque(VertexBuffer& buffer, const VertexLayout& layout, UINT streamOffset, UINT start,
                   GLsizei count) {
  if (layout.colour < 0) return true;
  std::lock_guard<std::mutex> guard(buffer.HostLock());
  if (buffer.locked || count <= 0) return false;  // the GL copy may differ from the host's
  const std::vector<uint8_t>& host = buffer.Host();
  const size_t first = size_t(streamOffset) + size_t(start) * size_t(layout.stride) + size_t(layout.colour) + 3;
  const size_t last = first + size_t(count - 1) * size_t(layout.stride);
  if (last >= host.size()) return false;
  for (size_t at = first; at <= last; at += size_t(layout.stride))
    if (host[at] != 0xFF) return false;
  return true;
}

// Whether the generated fragment program of the fixed-function stages writes alpha 1: the
// alpha chain of FixedFragmentSource followed with "is it 1" in place of values.
bool FixedAlphaIsOne(const DrawState& state, bool diffuseOpaque) {
  bool current = diffuseOpaque;
  for (int i = 0; i < kMaxStages && state.textures[i] &&
                  state.stageStates[i][D3DTSS_COLOROP] != D3DTOP_DISABLE;
       ++i) {
    const DWORD* ts = state.stageStates[i];
    const bool t = TextureOpaque(*state.textures[i]);
    auto one = [&](DWORD argument) {
      switch (argument & 0xF) {
        case D3DTA_DIFFUSE: return diffuseOpaque;
        case D3DTA_TEXTURE: return t;
        default: return current;
      }
    };
    const bool a1 = one(ts[D3DTSS_ALPHAARG1]), a2 = one(ts[D3DTSS_ALPHAARG2]);
    switch (ts[D3DTSS_ALPHAOP]) {
      case D3DTOP_DISABLE: break;
      case D3DTOP_SELECTARG2: current = a2; break;
      case D3DTOP_MODULATE: current = a1 && a2; break;
      case 7: current = a1 || a2; break;  // add, clamped to 1
      default: current = a1; break;
    }
  }
  return current;
}

// Source-over blending (the colour by source alpha or premultiplied, alpha either way) of a
// source whose alpha is 1 writes the source unchanged: the same as not blending.
bool BlendIsOverOf(const DrawState& state) {
  const DWORD* rs = state.renderStates.data();
  auto over = [](DWORD src, DWORD dst, DWORD op) {
    return (src == D3DBLEND_SRCALPHA || src == D3DBLEND_ONE) && dst == D3DBLEND_INVSRCALPHA &&
           op == D3DBLENDOP_ADD;
  };
  if (!over(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], rs[D3DRS_BLENDOP])) return false;
  return !rs[D3DRS_SEPARATEALPHABLENDENABLE] ||
         over(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], rs[D3DRS_BLENDOPALPHA]);
}

GLuint CompileShader(GLenum kind, const std::string& source) {
  GLuint shader = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "d3d9: shader does not compile: %s\n", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// The software rasterizer builds each frame's command lists in 64 KB blocks and frees them when
// the frame is done; the C library then hands the freed top of the heap back to the system, and
// the next frame faults every page in again (on a virtual machine under load that cost more than
// drawing the frame). A heap that keeps up to kKeptFrameMemory free serves every frame from pages
// already mapped. Blocks from kOwnMappingFrom up (the rasterizer's texture storage, mostly: our
// own pictures and copies are mapped blocks already, see platform/kernel/largeblocks.h) get
// their own mapping and leave the process when freed: kept in the heap, a freed one stays
// resident wherever smaller blocks made after it hold the heap, in every thread's arena.
constexpr int kKeptFrameMemory = 64 << 20;
constexpr int kOwnMappingFrom = 1 << 20;

void KeepFrameMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("GLIBC_TUNABLES")) return;  // whoever runs the player chose the heap's settings
    mallopt(M_TRIM_THRESHOLD, kKeptFrameMemory);
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  });
}

}  // namespace

void CountGlCall() {
  ++gGlCalls;
  if (!TheGraphicsLock().HeldByMe()) ++gGlCallsUnlocked;
}

GlRenderer::~GlRenderer() {
  // Made current by the owner's lock when possible; the objects go with the context otherwise.
  if (!shared_.presenter || !shared_.presenter->MakeCurrent()) return;
  CountGlCall();
  DeleteBuried();
  for (auto& [key, program] : programs_)
    if (program) glDeleteProgram(program);
  if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
  glDeleteSamplers(kMaxStages, samplers_);
  glDeleteFramebuffers(2, scratchFramebuffers_);
}

bool GlRenderer::Enter() {
  CountGlCall();
  if (!shared_.presenter || !shared_.presenter->MakeCurrent()) return false;
  DeleteBuried();
  if (!vertexArray_) {
    KeepFrameMemory();
    glGenVertexArrays(1, &vertexArray_);
    glGenSamplers(kMaxStages, samplers_);
    glGenFramebuffers(2, scratchFramebuffers_);
  }
  return true;
}

void GlRenderer::DeleteBuried() {
  std::vector<uint32_t> textures, buffers, framebuffers, programs;
  {
    std::lock_guard<std::mutex> guard(shared_.deadLock);
    textures.swap(shared_.deadTextures);
    buffers.swap(shared_.deadBuffers);
    framebuffers.swap(shared_.deadFramebuffers);
    programs.swap(shared_.deadPrograms);
  }
  if (!textures.empty()) glDeleteTextures(GLsizei(textures.size()), textures.data());
  if (!buffers.empty()) glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
  if (!framebuffers.empty()) glDeleteFramebuffers(GLsizei(framebuffers.size()), framebuffers.data());
  for (uint32_t program : programs) {
    uniforms_.erase(program);  // the name may come back for another program
    glDeleteProgram(program);
  }
}

bool GlRenderer::Upload(Texture& texture) {
  CountGlCall();
  if (texture.glAllocated) {
    // Nothing new in the host copy: no GL call at all (the common case of every draw).
    if (texture.RenderTarget()) return true;
    std::lock_guard<std::mutex> guard(texture.HostLock());
    bool pending = false;
    for (const Level& l : texture.Levels()) pending |= !l.locked && !l.dirty.Empty();
    if (!pending) return true;
  }
  const GLenum target = TargetOf(texture);
  const GlFormat f = GlFormatOf(texture.Format());
  std::vector<Level>& levels = texture.Levels();
  if (!texture.glTexture) glGenTextures(1, &texture.glTexture);
  glBindTexture(target, texture.glTexture);
  if (!texture.glAllocated && texture.TileArray()) {
    // One texture holding every layer as a cell of the grid, row by row; the layers come below
    // as parts.
    const D3DTILEGRID& g = texture.Grid();
    glTexImage2D(target, 0, GLint(f.internal), GLsizei(levels[0].width * g.Columns),
                 GLsizei(levels[0].height * g.Rows), 0, f.format, f.type, nullptr);
    for (Level& l : levels) l.glOpaque = false;
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
    texture.glAllocated = true;
  }
  if (!texture.glAllocated) {
    // A level whose host copy is whole and unlocked is handed over as the storage is made, so
    // the storage is written once instead of cleared and then written.
    std::unique_lock<std::mutex> hostGuard(texture.HostLock(), std::defer_lock);
    if (!texture.RenderTarget()) {
      hostGuard.lock();
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    for (size_t i = 0; i < levels.size(); ++i) {
      Level& l = levels[i];
      const bool whole = !l.host.empty() && !l.locked && l.dirty.left == 0 && l.dirty.top == 0 &&
                         l.dirty.right >= l.width && l.dirty.bottom >= l.height * l.depth;
      const void* pixels = whole ? l.host.data() : nullptr;
      if (texture.Volume())
        glTexImage3D(target, GLint(i), GLint(f.internal), GLsizei(l.width), GLsizei(l.height),
                     GLsizei(l.depth), 0, f.format, f.type, pixels);
      else
        glTexImage2D(target, GLint(i), GLint(f.internal), GLsizei(l.width), GLsizei(l.height), 0,
                     f.format, f.type, pixels);
      if (whole) {
        NoteUploadedAlpha(texture.Format(), l, l.dirty);
        l.dirty = DirtyRect{};
      } else {
        l.glOpaque = false;  // made empty (alpha 0) before its parts come
      }
    }
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(levels.size()) - 1);
    glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
    texture.glAllocated = true;
    if (texture.RenderTarget()) {
      ++gTargetsMade;
      glGenFramebuffers(1, &texture.glFramebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, texture.glFramebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                             texture.glTexture, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
  }
  if (!texture.RenderTarget()) {
    const int32_t bpp = D3D9BytesPerPixel(texture.Format());
    std::lock_guard<std::mutex> guard(texture.HostLock());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (size_t i = 0; i < levels.size(); ++i) {
      Level& l = levels[i];
      // A locked level draws from its last upload; a layer never locked has nothing to give.
      if (l.locked || l.dirty.Empty() || l.host.empty()) continue;
      const DirtyRect d = l.dirty;
      glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(l.width));
      if (texture.Volume()) {
        glTexSubImage3D(target, GLint(i), 0, 0, 0, GLsizei(l.width), GLsizei(l.height),
                        GLsizei(l.depth), f.format, f.type, l.host.data());
      } else if (texture.TileArray()) {
        const UINT columns = texture.Grid().Columns;
        const GLint x = GLint((i % columns) * l.width), y = GLint((i / columns) * l.height);
        glTexSubImage2D(target, 0, x + GLint(d.left), y + GLint(d.top), GLsizei(d.right - d.left),
                        GLsizei(d.bottom - d.top), f.format, f.type,
                        l.host.data() + size_t(d.top) * l.pitch + size_t(d.left) * bpp);
      } else {
        glTexSubImage2D(target, GLint(i), GLint(d.left), GLint(d.top), GLsizei(d.right - d.left),
                        GLsizei(d.bottom - d.top), f.format, f.type,
                        l.host.data() + size_t(d.top) * l.pitch + size_t(d.left) * bpp);
      }
      NoteUploadedAlpha(texture.Format(), l, d);
      l.dirty = DirtyRect{};
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (!texture.HostCopyKept())
      for (size_t i = 0; i < levels.size(); ++i) {
        Level& l = levels[i];
        if (l.locked || !l.dirty.Empty() || l.host.empty()) continue;
        // A tile array keeps one layer's bytes for the next layer's lock; the last layer's go
        // (the layers are filled in order: a filled array holds no copy).
        if (texture.TileArray() && texture.scratch.empty() && i + 1 < levels.size())
          texture.scratch = std::move(l.host);
        else
          l.host = HostBytes{};
      }
  }
  glBindTexture(target, 0);
  return true;
}

bool GlRenderer::Upload(VertexBuffer& buffer) {
  CountGlCall();
  if (!buffer.glBuffer) {
    glGenBuffers(1, &buffer.glBuffer);
    buffer.glSize = 0;
  }
  glBindBuffer(GL_ARRAY_BUFFER, buffer.glBuffer);
  std::lock_guard<std::mutex> guard(buffer.HostLock());
  if (buffer.dirty && !buffer.locked) {
    const std::vector<uint8_t>& host = buffer.Host();
    const size_t end = std::min(buffer.dirtyEnd, host.size());
    if (buffer.glSize != host.size()) {
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(host.size()), host.data(), GL_DYNAMIC_DRAW);
      buffer.glSize = host.size();
    } else if (buffer.dirtyBegin < end) {
      // Only the written range: a batch of one quad writes a few hundred bytes of a list made
      // for thousands of vertices.
      glBufferSubData(GL_ARRAY_BUFFER, GLintptr(buffer.dirtyBegin), GLsizeiptr(end - buffer.dirtyBegin),
                      host.data() + buffer.dirtyBegin);
    }
    buffer.dirty = false;
  }
  return true;
}

void GlRenderer::WrittenByGl(Surface& surface) {
  Texture* texture = surface.Owner();
  if (texture && surface.LevelIndex() < texture->Levels().size())
    texture->Levels()[surface.LevelIndex()].glOpaque = false;
}

uint32_t GlRenderer::FramebufferOf(Surface& surface) {
  Texture* texture = surface.Owner();
  if (!texture || texture->Volume() || texture->TileArray()) return 0;
  Upload(*texture);
  if (texture->RenderTarget()) return texture->glFramebuffer;
  // A level of a managed texture: read through the scratch framebuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, scratchFramebuffers_[0]);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->glTexture,
                         GLint(surface.LevelIndex()));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return scratchFramebuffers_[0];
}

HRESULT GlRenderer::Clear(Surface& target, DWORD count, const D3DRECT* rects, D3DCOLOR colour,
                          const D3DVIEWPORT9& viewport) {
  CountGlCall();
  const uint32_t framebuffer = FramebufferOf(target);
  if (!framebuffer) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glClearColor(float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
               float(colour & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glEnable(GL_SCISSOR_TEST);
  const LONG vl = LONG(viewport.X), vt = LONG(viewport.Y);
  const LONG vr = vl + LONG(viewport.Width), vb = vt + LONG(viewport.Height);
  auto clearRect = [&](LONG l, LONG t, LONG r, LONG b) {
    l = std::max(l, vl);
    t = std::max(t, vt);
    r = std::min(r, vr);
    b = std::min(b, vb);
    if (r <= l || b <= t) return;
    glScissor(l, t, r - l, b - t);
    glClear(GL_COLOR_BUFFER_BIT);
  };
  if (count == 0) clearRect(vl, vt, vr, vb);
  for (DWORD i = 0; i < count; ++i) clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  target.Owner()->glContentKnown = true;
  WrittenByGl(target);
  return D3D_OK;
}

uint32_t GlRenderer::LinkProgram(const std::string& vertex, const std::string& fragment) {
  GLuint vs = CompileShader(GL_VERTEX_SHADER, vertex);
  GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragment);
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return 0;
  }
  ++gProgramsLinked;
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(program);
    return 0;
  }
  glUseProgram(program);
  char name[8];
  for (int i = 0; i < kMaxStages; ++i) {
    std::snprintf(name, sizeof name, "s%d", i);
    GLint location = glGetUniformLocation(program, name);
    if (location >= 0) glUniform1i(location, i);
  }
  glUseProgram(0);
  return program;
}

uint32_t GlRenderer::ProgramFor(const DrawState& state, const VertexLayout& layout) {
  if (state.pixelShader) {
    const uint32_t key = uint32_t(layout.texSets);
    for (auto& [k, program] : state.pixelShader->glPrograms)
      if (k == key) return program;
    const uint32_t program = LinkProgram(VertexSource(layout), state.pixelShader->source);
    state.pixelShader->glPrograms.emplace_back(key, program);
    return program;
  }
  // The short key holds everything the two sources are made from.
  std::string shortKey(1, char(layout.texSets));
  for (int i = 0; i < kMaxStages && state.textures[i] &&
                  state.stageStates[i][D3DTSS_COLOROP] != D3DTOP_DISABLE;
       ++i) {
    const DWORD* ts = state.stageStates[i];
    const DWORD kind = state.textures[i]->Volume() ? 1u : state.textures[i]->TileArray() ? 2u : 0u;
    const DWORD values[] = {kind,                           ts[D3DTSS_COLOROP],
                            ts[D3DTSS_COLORARG1] & 0xF,     ts[D3DTSS_COLORARG2] & 0xF,
                            ts[D3DTSS_ALPHAOP],             ts[D3DTSS_ALPHAARG1] & 0xF,
                            ts[D3DTSS_ALPHAARG2] & 0xF,     ts[D3DTSS_TEXCOORDINDEX] & 7};
    shortKey.append(reinterpret_cast<const char*>(values), sizeof values);
  }
  auto known = fixedPrograms_.find(shortKey);
  if (known != fixedPrograms_.end()) return known->second;
  const int pairs = std::max(layout.texSets, 1);
  const std::string vertex = VertexSource(layout, pairs);
  const std::string fragment = FixedFragmentSource(state, pairs);
  const std::string key = vertex + fragment;
  auto it = programs_.find(key);
  uint32_t program = 0;
  if (it != programs_.end()) {
    program = it->second;
  } else {
    program = LinkProgram(vertex, fragment);
    programs_[key] = program;
  }
  fixedPrograms_[shortKey] = program;
  return program;
}

GlRenderer::ProgramUniforms& GlRenderer::UniformsOf(uint32_t program) {
  auto it = uniforms_.find(program);
  if (it != uniforms_.end()) return it->second;
  ProgramUniforms& u = uniforms_[program];
  u.transform = glGetUniformLocation(program, "uTransform");
  u.constants = glGetUniformLocation(program, "c");
  u.premultiplied = glGetUniformLocation(program, "premultiplied0");
  char name[16];
  for (int i = 0; i < kMaxStages; ++i) {
    std::snprintf(name, sizeof name, "tileGrid%d", i);
    u.tileGrid[i] = glGetUniformLocation(program, name);
    std::snprintf(name, sizeof name, "tileCells%d", i);
    u.tileCells[i] = glGetUniformLocation(program, name);
    std::snprintf(name, sizeof name, "tileAtlas%d", i);
    u.tileAtlas[i] = glGetUniformLocation(program, name);
  }
  return u;
}

void GlRenderer::ApplyBlend(const DrawState& state, bool sourceOpaque) {
  const DWORD* rs = state.renderStates.data();
  if (!rs[D3DRS_ALPHABLENDENABLE] || (sourceOpaque && BlendIsOverOf(state))) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  const GLenum src = BlendFactor(rs[D3DRS_SRCBLEND]), dst = BlendFactor(rs[D3DRS_DESTBLEND]);
  const GLenum op = BlendOp(rs[D3DRS_BLENDOP]);
  if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
    glBlendFuncSeparate(src, dst, BlendFactor(rs[D3DRS_SRCBLENDALPHA]),
                        BlendFactor(rs[D3DRS_DESTBLENDALPHA]));
    glBlendEquationSeparate(op, BlendOp(rs[D3DRS_BLENDOPALPHA]));
  } else {
    glBlendFunc(src, dst);
    glBlendEquation(op);
  }
}

void GlRenderer::ApplySampler(int32_t stage, const DrawState& state, const Texture& texture) {
  const DWORD* ss = state.samplerStates[stage];
  const GLuint sampler = samplers_[stage];
  SamplerSettings& known = samplerSettings_[stage];
  auto set = [sampler](int32_t& was, GLenum name, GLint value) {
    if (was == value) return;
    glSamplerParameteri(sampler, name, value);
    was = value;
  };
  auto setFloat = [sampler](float& was, GLenum name, float value) {
    if (was == value) return;
    glSamplerParameterf(sampler, name, value);
    was = value;
  };
  set(known.wrapS, GL_TEXTURE_WRAP_S, Address(ss[D3DSAMP_ADDRESSU]));
  set(known.wrapT, GL_TEXTURE_WRAP_T, Address(ss[D3DSAMP_ADDRESSV]));
  set(known.wrapR, GL_TEXTURE_WRAP_R, Address(ss[D3DSAMP_ADDRESSW]));
  const bool linearMag = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
  const bool linearMin = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
  set(known.mag, GL_TEXTURE_MAG_FILTER, linearMag ? GL_LINEAR : GL_NEAREST);
  GLint min = linearMin ? GL_LINEAR : GL_NEAREST;
  const bool mips = const_cast<Texture&>(texture).GetLevelCount() > 1;
  if (mips && ss[D3DSAMP_MIPFILTER] == D3DTEXF_POINT)
    min = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  else if (mips && ss[D3DSAMP_MIPFILTER] >= D3DTEXF_LINEAR)
    min = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  set(known.min, GL_TEXTURE_MIN_FILTER, min);
  const float anisotropy = ss[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC
                               ? float(std::clamp<DWORD>(ss[D3DSAMP_MAXANISOTROPY], 1, 16))
                               : 1.0f;
  setFloat(known.anisotropy, kMaxAnisotropyParameter, anisotropy);
  float bias = 0;
  std::memcpy(&bias, &ss[D3DSAMP_MIPMAPLODBIAS], sizeof bias);
  setFloat(known.bias, GL_TEXTURE_LOD_BIAS, bias);
  glBindSampler(GLuint(stage), sampler);
}

HRESULT GlRenderer::Draw(const DrawState& state, D3DPRIMITIVETYPE type, UINT start, UINT count) {
  CountGlCall();
  const uint32_t framebuffer = FramebufferOf(*state.target);
  if (!framebuffer) return D3DERR_INVALIDCALL;
  if (state.pixelShader)
    for (Texture* texture : state.textures)
      if (texture && texture->TileArray()) return D3DERR_INVALIDCALL;  // pixel shaders read sampler2D
  const VertexLayout layout = LayoutOfFvf(state.fvf);
  const uint32_t program = ProgramFor(state, layout);
  if (!program) return D3DERR_INVALIDCALL;
  for (int i = 0; i < kMaxStages; ++i)
    if (state.textures[i]) Upload(*state.textures[i]);
  Upload(*state.stream);
  GLsizei vertices = 0;
  const GLenum mode = PrimitiveMode(type, count, &vertices);
  // An opaque picture drawn over the target needs no blending (llvmpipe reads every target
  // pixel back for it); the test runs only for a fixed-function draw that blends.
  const bool sourceOpaque = state.renderStates[D3DRS_ALPHABLENDENABLE] && !state.pixelShader &&
                            FixedAlphaIsOne(state, DiffuseOpaque(*state.stream, layout, state.streamOffset,
                                                                 start, vertices));

  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  const D3DVIEWPORT9& vp = state.viewport;
  glViewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
  glDepthRange(vp.MinZ, vp.MaxZ);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  const DWORD cull = state.renderStates[D3DRS_CULLMODE];
  if (cull == D3DCULL_NONE) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glCullFace(cull == D3DCULL_CCW ? GL_BACK : GL_FRONT);
  }
  ApplyBlend(state, sourceOpaque);

  glBindVertexArray(vertexArray_);
  glBindBuffer(GL_ARRAY_BUFFER, state.stream->glBuffer);
  const GLsizei stride = layout.stride;
  auto at = [&](int32_t offset) {
    return reinterpret_cast<const void*>(uintptr_t(state.streamOffset) + uintptr_t(offset));
  };
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, at(0));
  if (layout.colour >= 0) {
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(layout.colour));
  } else {
    glDisableVertexAttribArray(1);
    glVertexAttrib4f(1, 1, 1, 1, 1);
  }
  for (int i = 0; i < kMaxStages; ++i) {
    if (i < layout.texSets) {
      glEnableVertexAttribArray(GLuint(2 + i));
      glVertexAttribPointer(GLuint(2 + i), 2, GL_FLOAT, GL_FALSE, stride,
                            at(layout.texCoords + 8 * i));
    } else {
      glDisableVertexAttribArray(GLuint(2 + i));
    }
  }

  glUseProgram(program);
  // Uniforms are set only when they differ from what this program was last given.
  ProgramUniforms& u = UniformsOf(program);
  const D3DMATRIX transform = Multiply(Multiply(state.world, state.view), state.projection);
  if (u.transform >= 0 &&
      (!u.transformKnown || std::memcmp(u.transformValue, &transform.m[0][0], sizeof u.transformValue))) {
    glUniformMatrix4fv(u.transform, 1, GL_FALSE, &transform.m[0][0]);
    std::memcpy(u.transformValue, &transform.m[0][0], sizeof u.transformValue);
    u.transformKnown = true;
  }
  if (u.constants >= 0 &&
      (!u.constantsKnown || std::memcmp(u.constantsValue, state.constants, sizeof u.constantsValue))) {
    glUniform4fv(u.constants, kShaderRegisters, &state.constants[0][0]);
    std::memcpy(u.constantsValue, state.constants, sizeof u.constantsValue);
    u.constantsKnown = true;
  }
  const int32_t premultiplied = state.textures[0] && state.textures[0]->Premultiplied() ? 1 : 0;
  if (u.premultiplied >= 0 && u.premultipliedValue != premultiplied) {
    glUniform1i(u.premultiplied, premultiplied);
    u.premultipliedValue = premultiplied;
  }
  // Between draws every unit is empty: only the stages with a texture are bound, and emptied
  // again after the draw.
  for (int i = 0; i < kMaxStages; ++i) {
    Texture* texture = state.textures[i];
    if (!texture) continue;
    glActiveTexture(GL_TEXTURE0 + GLenum(i));
    glBindTexture(TargetOf(*texture), texture->glTexture);
    ApplySampler(i, state, *texture);
    if (texture->TileArray() && u.tileGrid[i] >= 0) {
      const D3DTILEGRID& g = texture->Grid();
      const float w = float(texture->Levels()[0].width), h = float(texture->Levels()[0].height);
      const float cols = float(g.Columns), rows = float(g.Rows);
      glUniform4f(u.tileGrid[i], w / float(g.InnerWidth), h / float(g.InnerHeight), 0.0f, 0.0f);
      glUniform4f(u.tileCells[i], cols - 1, rows - 1, 1.0f / w, 1.0f / h);
      glUniform4f(u.tileAtlas[i], 1.0f / cols, 1.0f / rows, (w - float(g.InnerWidth)) / (cols * w),
                  (h - float(g.InnerHeight)) / (rows * h));
    }
  }
  glDrawArrays(mode, GLint(start), vertices);

  for (int i = 0; i < kMaxStages; ++i) {
    Texture* texture = state.textures[i];
    if (!texture) continue;
    glActiveTexture(GL_TEXTURE0 + GLenum(i));
    glBindTexture(TargetOf(*texture), 0);
    glBindSampler(GLuint(i), 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  state.target->Owner()->glContentKnown = true;
  WrittenByGl(*state.target);
  return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT GlRenderer::Blit(Surface& source, const RECT& s, Surface& dest, const RECT& d) {
  CountGlCall();
  const uint32_t from = FramebufferOf(source);
  const uint32_t to = FramebufferOf(dest);
  if (!from || !to) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
  glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  WrittenByGl(dest);
  return D3D_OK;
}

HRESULT GlRenderer::ReadBack(Surface& target, Surface& dest) {
  CountGlCall();
  const uint32_t from = FramebufferOf(target);
  if (!from) return D3DERR_INVALIDCALL;
  std::lock_guard<std::mutex> guard(dest.PlainLock());
  Level& plain = dest.Plain();
  if (plain.host.empty()) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, GLsizei(plain.width), GLsizei(plain.height), GL_BGRA, GL_UNSIGNED_BYTE,
               plain.host.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT GlRenderer::PresentFrame(Surface& backBuffer, const RECT& s, HWND panel) {
  CountGlCall();
  const uint32_t from = FramebufferOf(backBuffer);
  if (!from) return D3DERR_INVALIDCALL;
  const int32_t w = s.right - s.left, h = s.bottom - s.top;
  const uint32_t kept = shared_.presenter->KeptFrame(panel, w, h);
  if (!kept) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratchFramebuffers_[1]);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, kept, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
  glBlitFramebuffer(s.left, s.top, s.right, s.bottom, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return shared_.presenter->Present() ? D3D_OK : D3DERR_INVALIDCALL;
}

}  // namespace win::d3d9
