// A 6000 x 4000 picture as a mosaic of tiles, against the same picture as one GL texture in the
// same context:
// - preparing: laying the tiles out again, filling each from the picture with its borders and
//   uploading it (a tile array's layer at its unlock, a tile at PreLoad), against one
//   glTexSubImage2D of the same bytes into an 8192 x 4096 texture; the tiles copy every byte
//   once more and add the borders, so they should stay within 2 x the plain upload;
// - drawing the whole picture onto a 1920 x 1080 frame through the mosaic (its tiles are of one
//   size on a regular grid, so it draws one quad through the device's tile array; the counter
//   one_quad says so), against one quad of the single texture drawn by a plain GL program;
//   target within 1.2 x. Beside them, the same tiles drawn by plain GL: the floor of drawing
//   tile by tile; and the tiles as layers of one array texture, drawn as a quad per tile in one
//   draw (no texture changes, the same seams) and as one quad whose program picks the tile
//   under each pixel (no seams); and that one quad over the tiles laid side by side as the cells
//   of one 2D texture, as the device's tile array holds them: the floor of the mosaic's draw.
// The reference samples as the mosaic does: bilinear, no mip levels, clamped at the edges, with
// the drawer's blending.
// Both sides end with glFinish. Runs on SDL's offscreen driver unless another video driver is
// asked for.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchWorld.h"
#include "KavLib2/3DEngine/Dev3DExt2.h"
#include "RoViz/Application2/winApplication.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/Win32/winAppEventList.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/Win32/winWndAPI.h"
#include "platform/user/presenter.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

constexpr int32_t kPictureW = 6000, kPictureH = 4000, kTexW = 8192, kTexH = 4096;
constexpr int32_t kFrameW = 1920, kFrameH = 1080;

// A scene of one benchmark run; it goes with everything it started when the run ends.
struct Scene {
  kavbench::TWindowWorld world;
  HWND window = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<T3DScreen> screen;
  TRef<TTextureManager6> manager;
  TRef<TMultiTexture6> multi;
  TRef<TSysBitmap> picture;
  FunctionProcedure procedure{[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return DefWindowProcW(w, m, wp, lp);
  }};

  Scene() {
    // One rasterizer thread, as in the screen's quad benchmark: the figures then count the
    // drawing work rather than how the shared machine schedules llvmpipe's threads
    // (LP_NUM_THREADS set by hand wins).
    setenv("LP_NUM_THREADS", "0", 0);
    if (!world.Ready()) return;
    WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"MultiTextureBench";
    RegisterClassW(&cls);
    window = CreateWindowExW(0, u"MultiTextureBench", u"bench", WS_POPUP, 0, 0, kFrameW, kFrameH, nullptr, nullptr,
                             ProgramInstance(), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    device = MakeRef<TSysDeviceEx>(window, nullptr);
    device->SetBounds(TRect{0, 0, kFrameW, kFrameH}, TPoint{0, 0}, false);
    screen = MakeRef<T3DScreen>();
    screen->SetDevice(device.get());
    picture = CreateSysBitmap(kPictureW, kPictureH, PixelFormatA8R8G8B8());
    std::mt19937 random(1);
    for (int32_t y = 0; y < kPictureH; ++y)
      for (int32_t x = 0; x < kPictureW; ++x) picture->Row32(y)[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    manager = MakeRef<TTextureManager6>(screen.get());
    multi = manager->CreateMultiTexture();
    screen->BeginScene();
    Prepare();
    screen->EndScene(false);
  }
  ~Scene() {
    multi.reset();
    manager.reset();
    screen.reset();
    device.reset();
    picture.reset();
    if (window) DestroyWindow(window);
  }
  bool Ready() const { return screen && screen->IsReady(); }
  // Tiles laid out again (from the free lists), filled, bordered and uploaded.
  void Prepare() {
    multi->SetSource(picture.get(), false, 1, 1, TRect{0, 0, kPictureW, kPictureH});
    multi->Prepare();
    for (const TRef<TTextureTile>& tile : multi->Tiles)
      if (tile->DeviceTexture) tile->DeviceTexture->PreLoad();
    if (multi->TileArray && multi->TileArray->DeviceTexture) multi->TileArray->DeviceTexture->PreLoad();
  }
  void Finish();
};

// Whether the scene has a GL screen; without one the benchmark is skipped.
bool Usable(const Scene& scene, benchmark::State& state) {
  if (scene.Ready()) return true;
  state.SkipWithError("no GL screen");
  return false;
}

// The scene's GL context, current under the graphics lock while this is held.
class SceneContext {
 public:
  explicit SceneContext(const Scene& scene) : guard_(TheGraphicsLock()) { PresenterOf(scene.window)->MakeCurrent(); }

 private:
  std::lock_guard<GraphicsLock> guard_;
};

void Scene::Finish() {
  const SceneContext context(*this);
  glFinish();
}

// Bilinear, one level, clamped at the edges: how the mosaic's tiles sample.
void SampleLinearClamped(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// One GL texture of the picture, made in the scene's context (the graphics lock held).
GLuint SingleTexture(const Scene& scene, bool upload) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTexW, kTexH, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  SampleLinearClamped(GL_TEXTURE_2D);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (upload)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPictureW, kPictureH, GL_BGRA, GL_UNSIGNED_BYTE, scene.picture->Row8(0));
  return texture;
}

void BM_MultiTexturePrepare(benchmark::State& state) {
  Scene scene;
  if (!Usable(scene, state)) return;
  for (auto _ : state) {
    scene.Prepare();
    scene.Finish();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kPictureW) * kPictureH * 4);
}
BENCHMARK(BM_MultiTexturePrepare)->Unit(benchmark::kMillisecond);

void BM_SingleTextureUpload(benchmark::State& state) {
  Scene scene;
  if (!Usable(scene, state)) return;
  const SceneContext context(scene);
  const GLuint texture = SingleTexture(scene, false);
  for (auto _ : state) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPictureW, kPictureH, GL_BGRA, GL_UNSIGNED_BYTE, scene.picture->Row8(0));
    glFinish();
  }
  glDeleteTextures(1, &texture);
  state.SetBytesProcessed(state.iterations() * int64_t(kPictureW) * kPictureH * 4);
}
BENCHMARK(BM_SingleTextureUpload)->Unit(benchmark::kMillisecond);

void BM_MultiTextureDraw(benchmark::State& state) {
  Scene scene;
  if (!Usable(scene, state)) return;
  const float sx = float(kFrameW) / kPictureW, sy = float(kFrameH) / kPictureH;
  for (auto _ : state) {
    scene.screen->BeginScene();
    scene.multi->Draw(TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, TFloatRect{0, 0, kPictureW, kPictureH},
                      TVector3{sx, 0, 0}, TVector3{0, sy, 0});
    scene.screen->EndScene(false);
    scene.Finish();
  }
  state.counters["one_quad"] = scene.multi->DrewAsOneQuad ? 1 : 0;  // through the tile array
}
BENCHMARK(BM_MultiTextureDraw)->Unit(benchmark::kMillisecond);

GLuint Compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

// The plain fragment program: the texture at the vertices' coordinates.
constexpr const char* kPlainFragment =
    "#version 330 core\n"
    "in vec2 vTex;\n"
    "uniform sampler2D uTexture;\n"
    "out vec4 colour;\n"
    "void main() { colour = texture(uTexture, vTex); }\n";

// The plain GL side: a frame-sized target and a program drawing textured quads given in clip
// space (x, y, then texComponents texture coordinates per vertex), blending as the drawer does.
// Made and freed with the graphics lock held.
struct BareQuads {
  GLuint framebuffer = 0, target = 0, program = 0, vao = 0, vbo = 0;

  explicit BareQuads(const std::vector<float>& vertices, int texComponents = 2,
                     const char* fragment = kPlainFragment) {
    const std::string texType = texComponents == 3 ? "vec3" : "vec2";
    const std::string vertex = "#version 330 core\n"
                               "layout(location = 0) in vec2 aPosition;\n"
                               "layout(location = 1) in " + texType + " aTex;\n"
                               "out " + texType + " vTex;\n"
                               "void main() { vTex = aTex; gl_Position = vec4(aPosition, 0.0, 1.0); }\n";
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kFrameW, kFrameH, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    program = glCreateProgram();
    glAttachShader(program, Compile(GL_VERTEX_SHADER, vertex.c_str()));
    glAttachShader(program, Compile(GL_FRAGMENT_SHADER, fragment));
    glLinkProgram(program);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    const GLsizei stride = GLsizei((2 + texComponents) * sizeof(float));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, texComponents, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(8));
    glUseProgram(program);
    glViewport(0, 0, kFrameW, kFrameH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  ~BareQuads() {
    glDisable(GL_BLEND);
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteProgram(program);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
};

void BM_SingleTextureQuad(benchmark::State& state) {
  Scene scene;
  if (!Usable(scene, state)) return;
  const SceneContext context(scene);
  const GLuint texture = SingleTexture(scene, true);
  const float u = float(kPictureW) / kTexW, v = float(kPictureH) / kTexH;
  const BareQuads bare({-1, -1, 0, v, -1, 1, 0, 0, 1, -1, u, v, 1, 1, u, 0});
  glBindTexture(GL_TEXTURE_2D, texture);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFinish();
  }
  glDeleteTextures(1, &texture);
}
BENCHMARK(BM_SingleTextureQuad)->Unit(benchmark::kMillisecond);

// The mosaic's tiles as plain GL sees them: 512 x 512, inner 510 x 510, each with a one-pixel
// border from its neighbours (the picture's edge pixels repeated past its edges), laid row by
// row from the top left.
constexpr int32_t kTile = 512, kInner = kTile - 2;
constexpr int32_t kCols = (kPictureW + kInner - 1) / kInner, kRows = (kPictureH + kInner - 1) / kInner;

void TileTexels(const Scene& scene, int32_t col, int32_t row, std::vector<uint32_t>& pixels) {
  pixels.resize(size_t(kTile) * kTile);
  for (int32_t y = 0; y < kTile; ++y)
    for (int32_t x = 0; x < kTile; ++x)
      pixels[size_t(y) * kTile + size_t(x)] = scene.picture->Row32(std::clamp(row * kInner - 1 + y, 0, kPictureH - 1))
                                                  [std::clamp(col * kInner - 1 + x, 0, kPictureW - 1)];
}

// The corners of a tile's quad in the order left bottom, left top, right bottom, right top:
// clip-space position and texture coordinates of the tile's inner area.
struct TileCorner {
  float x, y, u, v;
};
void TileQuad(int32_t col, int32_t row, TileCorner out[4]) {
  auto clipX = [](float x) { return x / kPictureW * 2 - 1; };
  auto clipY = [](float y) { return 1 - y / kPictureH * 2; };
  const float x0 = float(col * kInner), y0 = float(row * kInner);
  const float x1 = std::min(x0 + kInner, float(kPictureW)), y1 = std::min(y0 + kInner, float(kPictureH));
  const float u0 = 1.0f / kTile, v0 = 1.0f / kTile, u1 = (x1 - x0 + 1) / kTile, v1 = (y1 - y0 + 1) / kTile;
  out[0] = {clipX(x0), clipY(y1), u0, v1};
  out[1] = {clipX(x0), clipY(y0), u0, v0};
  out[2] = {clipX(x1), clipY(y1), u1, v1};
  out[3] = {clipX(x1), clipY(y0), u1, v0};
}

// The floor of drawing tile by tile: the tiles as plain GL textures, one quad each through the
// plain program.
void BM_TiledQuadsGL(benchmark::State& state) {
  Scene scene;
  if (!Usable(scene, state)) return;
  const SceneContext context(scene);
  std::vector<GLuint> tiles(size_t(kCols * kRows));
  glGenTextures(GLsizei(tiles.size()), tiles.data());
  std::vector<uint32_t> pixels;
  std::vector<float> vertices;
  for (int32_t r = 0; r < kRows; ++r)
    for (int32_t c = 0; c < kCols; ++c) {
      TileTexels(scene, c, r, pixels);
      glBindTexture(GL_TEXTURE_2D, tiles[size_t(r * kCols + c)]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTile, kTile, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
      SampleLinearClamped(GL_TEXTURE_2D);
      TileCorner corners[4];
      TileQuad(c, r, corners);
      for (const TileCorner& k : corners) vertices.insert(vertices.end(), {k.x, k.y, k.u, k.v});
    }
  const BareQuads bare(vertices);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    for (size_t i = 0; i < tiles.size(); ++i) {
      glBindTexture(GL_TEXTURE_2D, tiles[i]);
      glDrawArrays(GL_TRIANGLE_STRIP, GLint(i * 4), 4);
    }
    glFinish();
  }
  glDeleteTextures(GLsizei(tiles.size()), tiles.data());
}
BENCHMARK(BM_TiledQuadsGL)->Unit(benchmark::kMillisecond);

// The tiles as the layers of one GL 2D array texture, so no draw changes texture:
// - /0: one draw of a quad per tile, its layer a texture coordinate. This is the floor of any
//   mosaic that keeps a quad per tile, however few texture changes it makes: the software
//   rasterizer pays most for the seams and diagonals of the 96 quads, which cut through nearly
//   every one of its 64 x 64 bins and are shaded block by block with coverage masks;
// - /1: one quad of the whole picture whose fragment program picks the tile under each pixel
//   (cell = floor(p / inner), clamped to the grid) and samples it at p less the tile's origin,
//   the same texels and weights as the tile's own quad.
constexpr const char* kArrayFragment =
    "#version 330 core\n"
    "in vec3 vTex;\n"
    "uniform sampler2DArray uTexture;\n"
    "out vec4 colour;\n"
    "void main() { colour = texture(uTexture, vTex); }\n";

// The start of a fragment program that samples a picture position (vTex, in pixels) through the
// given sampler: up to the tile cell under it.
std::string CellPickingStart(const char* sampler) {
  return std::string("#version 330 core\n"
                     "in vec2 vTex;\n"
                     "uniform ") + sampler + " uTexture;\n"
         "out vec4 colour;\n"
         "void main() {\n"
         "  vec2 cell = clamp(floor(vTex / " + std::to_string(kInner) + ".0), vec2(0.0), vec2(" +
         std::to_string(kCols - 1) + ".0, " + std::to_string(kRows - 1) + ".0));\n";
}

// One quad over the whole frame whose texture coordinates are the picture's pixels.
std::vector<float> WholePictureQuad() {
  const float w = kPictureW, h = kPictureH;
  return {-1, -1, 0, h, -1, 1, 0, 0, 1, -1, w, h, 1, 1, w, 0};
}

std::string PickingFragment() {
  const std::string inner = std::to_string(kInner) + ".0", tile = std::to_string(kTile) + ".0";
  return CellPickingStart("sampler2DArray") +
         "  colour = texture(uTexture, vec3((vTex - cell * " + inner + " + 1.0) / " + tile + ", cell.y * " +
         std::to_string(kCols) + ".0 + cell.x));\n"
         "}\n";
}

void BM_TileArray(benchmark::State& state) {
  Scene scene;
  if (!Usable(scene, state)) return;
  const SceneContext context(scene);
  GLuint array = 0;
  glGenTextures(1, &array);
  glBindTexture(GL_TEXTURE_2D_ARRAY, array);
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, kTile, kTile, kCols * kRows, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  SampleLinearClamped(GL_TEXTURE_2D_ARRAY);
  std::vector<uint32_t> pixels;
  std::vector<float> quads;
  for (int32_t r = 0; r < kRows; ++r)
    for (int32_t c = 0; c < kCols; ++c) {
      TileTexels(scene, c, r, pixels);
      const int32_t layer = r * kCols + c;
      glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, layer, kTile, kTile, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
      TileCorner k[4];
      TileQuad(c, r, k);
      // Two triangles: left bottom, left top, right bottom; right bottom, left top, right top.
      for (int i : {0, 1, 2, 2, 1, 3}) quads.insert(quads.end(), {k[i].x, k[i].y, k[i].u, k[i].v, float(layer)});
    }
  const bool picking = state.range(0) != 0;
  const std::string picker = PickingFragment();
  const BareQuads bare = picking ? BareQuads(WholePictureQuad(), 2, picker.c_str()) : BareQuads(quads, 3, kArrayFragment);
  glBindTexture(GL_TEXTURE_2D_ARRAY, array);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    if (picking)
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    else
      glDrawArrays(GL_TRIANGLES, 0, GLsizei(quads.size() / 5));
    glFinish();
  }
  glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
  glDeleteTextures(1, &array);
}
BENCHMARK(BM_TileArray)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor of the one-quad path as the device layer draws it: the tiles side by side as the
// cells of one 2D texture, one quad of the whole picture whose fragment program picks the cell
// under each pixel and samples it at p + cell x (tile - inner) + 1.
std::string AtlasFragment() {
  const std::string border = std::to_string(kTile - kInner) + ".0";
  return CellPickingStart("sampler2D") +
         "  colour = texture(uTexture, (vTex + cell * " + border + " + 1.0) / vec2(" + std::to_string(kCols * kTile) +
         ".0, " + std::to_string(kRows * kTile) + ".0));\n"
         "}\n";
}

void BM_TileAtlas(benchmark::State& state) {
  Scene scene;
  if (!Usable(scene, state)) return;
  const SceneContext context(scene);
  GLuint atlas = 0;
  glGenTextures(1, &atlas);
  glBindTexture(GL_TEXTURE_2D, atlas);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kCols * kTile, kRows * kTile, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  SampleLinearClamped(GL_TEXTURE_2D);
  std::vector<uint32_t> pixels;
  for (int32_t r = 0; r < kRows; ++r)
    for (int32_t c = 0; c < kCols; ++c) {
      TileTexels(scene, c, r, pixels);
      glTexSubImage2D(GL_TEXTURE_2D, 0, c * kTile, r * kTile, kTile, kTile, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    }
  const std::string picker = AtlasFragment();
  const BareQuads bare(WholePictureQuad(), 2, picker.c_str());
  glBindTexture(GL_TEXTURE_2D, atlas);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFinish();
  }
  glDeleteTextures(1, &atlas);
}
BENCHMARK(BM_TileAtlas)->Unit(benchmark::kMillisecond);

}  // namespace
