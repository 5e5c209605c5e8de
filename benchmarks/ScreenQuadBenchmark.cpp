// A frame of 1,000 textured 64 x 64 quads drawn by the 3D screen's DrawTexture (one batch, one
// DrawPrimitives each), against a plain GL loop in the same context drawing the same quads with
// the same 16 textures: one buffer upload (fresh storage) and one glDrawArrays per quad.
// Textures are uploaded before timing; each checks afterwards that the last quad is on the
// picture. The screen path should stay within 1.5 x the plain loop. Both run with the driver's
// default settings (llvmpipe's rasterizer threads included), as a user's machine does. Runs on
// SDL's offscreen driver unless another video driver is asked for.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "BenchWorld.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Application2/winApplication.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/Win32/winAppEventList.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/Win32/winWndAPI.h"
#include "platform/user/presenter.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

constexpr int32_t kSize = 512, kQuads = 1000, kTextures = 16, kSide = 64;

uint32_t Texel(int32_t index, int32_t x, int32_t y) {
  // Packs a texel as opaque ARGB, with red from the texture index, green from x and blue from y,
  // so each texture and each corner can be told apart on the picture; with index up to 15 and x, y
  // up to 63, red reaches 225 and green and blue 252, so no channel overflows into the next.
  return 0xFF000000u | uint32_t(index * 15) << 16 | uint32_t(x * 4) << 8 | uint32_t(y * 4);
}

// A 64 x 64 screen texture whose level 0 is filled with the same Texel pattern the plain GL loop
// uploads, so both paths draw identical pictures.
class TBenchTexture : public TCustomTexture {
 public:
  TBenchTexture(T3DScreen* screen, int32_t index) : TCustomTexture(screen), Index(index) {
    SetSize(kSide, kSide);
  }
  // Rows are addressed through pitch rather than width * 4, since the texture's rows may be
  // padded.
  void FillLevel0(uint8_t* bits, int32_t pitch, int32_t width, int32_t height) override {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        reinterpret_cast<uint32_t*>(bits + size_t(y) * size_t(pitch))[x] = Texel(Index, x, y);
  }
  int32_t Index;
};

// Positions run from 0 to 447 (512 - 64), so every quad lies wholly inside the window; for the
// last quad, i = 999, x = 36963 % 448 = 227 and y = 52947 % 448 = 83.
float QuadX(int32_t i) { return float((i * 37) % (kSize - kSide)); }
float QuadY(int32_t i) { return float((i * 53) % (kSize - kSide)); }

// A scene of one benchmark run; it goes with everything it started when the run ends.
struct Scene {
  // The world must be ready before any window is made; when it is not, the constructor leaves
  // screen null and Ready reports false.
  kavbench::TWindowWorld world;
  HWND window = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<T3DScreen> screen;
  std::vector<TRef<TBenchTexture>> textures;
  // Passes every message to the default window procedure; the window class below points at this
  // object.
  FunctionProcedure procedure{[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return DefWindowProcW(w, m, wp, lp);
  }};

  Scene() {
    if (!world.Ready()) return;
    WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"QuadBench";
    RegisterClassW(&cls);
    window = CreateWindowExW(0, u"QuadBench", u"bench", WS_POPUP, 0, 0, kSize, kSize, nullptr,
                             nullptr, ProgramInstance(), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    device = MakeRef<TSysDeviceEx>(window, nullptr);
    device->SetBounds(TRect{0, 0, kSize, kSize}, TPoint{0, 0}, false);
    screen = MakeRef<T3DScreen>();
    screen->SetDevice(device.get());
    // The textures are bound between BeginScene and EndScene so their upload happens here, before
    // any timing starts.
    screen->BeginScene();
    for (int32_t i = 0; i < kTextures; ++i) {
      textures.push_back(MakeRef<TBenchTexture>(screen.get(), i));
      textures.back()->Bind();
    }
    screen->EndScene(false);
  }
  // Releases in dependency order: textures belong to the screen, the screen draws through the
  // device, and the device draws on the window, which goes last.
  ~Scene() {
    textures.clear();
    screen.reset();
    device.reset();
    if (window) DestroyWindow(window);
  }
  bool Ready() const { return screen && screen->IsReady(); }
  // Takes the graphics lock, makes the window's context current and waits for the GL work to
  // finish, so each timed frame includes the rendering itself and not just its submission.
  void Finish() {
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    PresenterOf(window)->MakeCurrent();
    glFinish();
  }
};

void BM_ScreenDrawTexture(benchmark::State& state) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  for (auto _ : state) {
    scene.screen->BeginScene();
    scene.screen->Clear(0, false);
    for (int32_t i = 0; i < kQuads; ++i)
      scene.screen->DrawTexture(scene.textures[size_t(i % kTextures)].get(), Point3D(QuadX(i), QuadY(i), 0),
                                FloatPoint(0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0),
                                FloatRect(0, 0, kSide, kSide));
    scene.screen->EndScene(false);
    scene.Finish();
  }
  // The last quad lies on top: its first texel must be at its corner.
  TRef<TDirectBitmap> picture = MakeRef<TDirectBitmap>(kSize, kSize, PixelFormatA8R8G8B8());
  scene.screen->Renderer()->GetBackBuffer()->CopyToBitmap(picture.get());
  // Reads the pixel at the last quad's top-left corner, row QuadY and column QuadX (83, 227),
  // which must hold that quad's texel (0, 0) of texture 999 % 16 = 7.
  const uint32_t corner = reinterpret_cast<const uint32_t*>(picture->Row(int32_t(QuadY(kQuads - 1))))[int32_t(QuadX(kQuads - 1))];
  if (corner != Texel((kQuads - 1) % kTextures, 0, 0)) state.SkipWithError("the quads were not drawn");
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_ScreenDrawTexture)->Unit(benchmark::kMillisecond);

// Compiles one shader from source and returns its handle for attaching to the program.
GLuint Compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

// Draws the same quads into a 512 x 512 texture framebuffer of its own, with the graphics lock
// held and the window's context current for the whole run.
void BM_PlainGlQuads(benchmark::State& state) {
  Scene scene;
  if (!scene.Ready()) {
    state.SkipWithError("no GL screen");
    return;
  }
  std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
  PresenterOf(scene.window)->MakeCurrent();
  GLuint framebuffer = 0, target = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  // Allocates the render target's storage with no initial contents; the glClear in each iteration
  // defines it.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  std::vector<GLuint> textures(kTextures);
  glGenTextures(kTextures, textures.data());
  std::vector<uint32_t> texels(size_t(kSide) * kSide);
  for (int32_t t = 0; t < kTextures; ++t) {
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) texels[size_t(y) * kSide + size_t(x)] = Texel(t, x, y);
    glBindTexture(GL_TEXTURE_2D, textures[size_t(t)]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, Compile(GL_VERTEX_SHADER,
                                  "#version 330 core\n"
                                  "layout(location = 0) in vec2 aPosition;\n"
                                  "layout(location = 1) in vec2 aTex;\n"
                                  "out vec2 vTex;\n"
                                  "void main() { vTex = aTex; gl_Position = vec4(aPosition, 0.0, 1.0); }\n"));
  glAttachShader(program, Compile(GL_FRAGMENT_SHADER,
                                  "#version 330 core\n"
                                  "in vec2 vTex;\n"
                                  "uniform sampler2D uTexture;\n"
                                  "out vec4 colour;\n"
                                  "void main() { colour = texture(uTexture, vTex); }\n"));
  glLinkProgram(program);
  GLuint vao = 0, vbo = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  // Room for four vertices of four floats each: x, y in clip space, then u, v.
  glBufferData(GL_ARRAY_BUFFER, 4 * 4 * sizeof(float), nullptr, GL_STREAM_DRAW);
  glEnableVertexAttribArray(0);
  // Stride 16 bytes: the position is at offset 0 and the texture coordinate at offset 8; the
  // sampler uniform is never set, so it keeps its default of 0 and reads unit 0, where
  // glBindTexture binds each quad's texture.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
  glUseProgram(program);
  glViewport(0, 0, kSize, kSize);
  // Every texel's alpha is 0xFF, so blending leaves the colours opaque while still costing what
  // the screen's blended path costs.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    for (int32_t i = 0; i < kQuads; ++i) {
      // Pixels map to clip space with y flipped; for the last quad l = 227 * 2 / 512 - 1 ≈ -0.113,
      // t = 1 - 83 * 2 / 512 ≈ 0.676, and each side spans 2 * 64 / 512 = 0.25.
      const float l = QuadX(i) * 2 / kSize - 1, t = 1 - QuadY(i) * 2 / kSize;
      const float r = l + 2.0f * kSide / kSize, b = t - 2.0f * kSide / kSize;
      // Strip order is bottom-left, top-left, bottom-right, top-right, with v = 0 at the top, so
      // texel row 0 lands on the quad's top edge as on the screen path.
      const float v[16] = {l, b, 0, 1, l, t, 0, 0, r, b, 1, 1, r, t, 1, 0};
      glBindTexture(GL_TEXTURE_2D, textures[size_t(i % kTextures)]);
      glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);  // fresh storage: no stall
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glFinish();
  }
  uint32_t corner = 0;
  // GL rows count from the bottom, so the corner's row is 511 - QuadY.
  glReadPixels(GLint(QuadX(kQuads - 1)), GLint(kSize - 1 - QuadY(kQuads - 1)), 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &corner);
  if (corner != Texel((kQuads - 1) % kTextures, 0, 0)) state.SkipWithError("the quads were not drawn");
  glDeleteProgram(program);
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteTextures(kTextures, textures.data());
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  // Restores the default framebuffer before Scene tears down the screen that shares this context.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_PlainGlQuads)->Unit(benchmark::kMillisecond);

}  // namespace
