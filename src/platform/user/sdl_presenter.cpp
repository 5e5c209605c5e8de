#include "platform/user/sdl_presenter.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/user/x11_surface.h"

namespace win {

namespace {

// A full-region quad from four corner vertices made in the vertex shader; the kept frame's row
// 0 is the top of the panel, the default framebuffer's row 0 its bottom.
constexpr const char* kVertexSource = R"(#version 330 core
out vec2 uv;
void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  uv = vec2(corner.x, 1.0 - corner.y);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";
constexpr const char* kFragmentSource = R"(#version 330 core
in vec2 uv;
uniform sampler2D frame;
out vec4 colour;
void main() { colour = texture(frame, uv); }
)";

GLuint Compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

}  // namespace

std::shared_ptr<SdlPresenter> SdlPresenter::Create(HWND window, SDL_Window* display, std::string* error,
                                                   SDL_Window* surface) {
  if (!surface) surface = display;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
  SDL_GLContext context = SDL_GL_CreateContext(surface);
  if (!context) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  SDL_GL_MakeCurrent(surface, nullptr);
  return std::shared_ptr<SdlPresenter>(new SdlPresenter(window, display, surface, context));
}

SdlPresenter::SdlPresenter(HWND window, SDL_Window* display, SDL_Window* surface, void* context)
    : window_(window), display_(display), surface_(surface), context_(context), creator_(SDL_ThreadID()) {}

SdlPresenter::~SdlPresenter() {
  std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
  if (TheGraphicsLock().Current() == this) {
    ReleaseCurrent();
    TheGraphicsLock().SetCurrent(nullptr);
  }
  // The context goes with its objects (the backing texture too).
  SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
}

bool SdlPresenter::MakeCurrent() {
  GraphicsLock& lock = TheGraphicsLock();
  if (lock.Current() == this) return true;
  if (lock.Current()) lock.Current()->ReleaseCurrent();
  lock.SetCurrent(nullptr);
  if (SDL_GL_MakeCurrent(surface_, static_cast<SDL_GLContext>(context_)) != 0) return false;
  lock.SetCurrent(this);
  return true;
}

void SdlPresenter::ReleaseCurrent() {
  SDL_GL_MakeCurrent(surface_, nullptr);
  // SDL keeps per-thread data for the current context; a thread SDL did not make (a drawing
  // or loading thread) would leave it behind when it ends.
  if (SDL_ThreadID() != static_cast<SDL_threadID>(creator_)) SDL_TLSCleanup();
}

uint32_t SdlPresenter::KeptFrame(HWND panel, int32_t width, int32_t height) {
  Frame& frame = frames_[panel];
  if (frame.texture && frame.width == width && frame.height == height) return frame.texture;
  if (!frame.texture) glGenTextures(1, &frame.texture);
  glBindTexture(GL_TEXTURE_2D, frame.texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, std::max(width, 1), std::max(height, 1), 0, GL_BGRA,
               GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  frame.width = width;
  frame.height = height;
  return frame.texture;
}

void SdlPresenter::KeepPanel(HWND panel) {
  std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
  ++frames_[panel].chains;
}

void SdlPresenter::ForgetPanel(HWND panel) {
  std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
  auto it = frames_.find(panel);
  if (it == frames_.end() || --it->second.chains > 0) return;
  if (it->second.texture) dropped_.push_back(it->second.texture);
  frames_.erase(it);
}

void SdlPresenter::SetPanelFill(HWND panel, uint32_t rgb) {
  std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
  frames_[panel].fill = rgb & 0xFFFFFF;
}

bool SdlPresenter::EnsureProgram() {
  if (program_) return true;
  GLuint vs = Compile(GL_VERTEX_SHADER, kVertexSource);
  GLuint fs = Compile(GL_FRAGMENT_SHADER, kFragmentSource);
  program_ = glCreateProgram();
  glAttachShader(program_, vs);
  glAttachShader(program_, fs);
  glLinkProgram(program_);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (!linked) {
    glDeleteProgram(program_);
    program_ = 0;
    return false;
  }
  glGenVertexArrays(1, &vertexArray_);
  return true;
}

uint32_t SdlPresenter::UploadBacking() {
  WithBacking([this](Backing& backing) {
    if (backing.width < 1) return;
    if (!backingTexture_) glGenTextures(1, &backingTexture_);
    glBindTexture(GL_TEXTURE_2D, backingTexture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (backing.resized || backingWidth_ != backing.width || backingHeight_ != backing.height) {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, backing.width, backing.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                   backing.pixels.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      backingWidth_ = backing.width;
      backingHeight_ = backing.height;
      backing.resized = false;
      backing.dirty.clear();
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, backing.width);
    for (const RECT& r : backing.dirty)
      glTexSubImage2D(GL_TEXTURE_2D, 0, r.left, r.top, r.right - r.left, r.bottom - r.top, GL_BGRA, GL_UNSIGNED_BYTE,
                      backing.pixels.data() + static_cast<size_t>(r.top) * backing.width + r.left);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    backing.dirty.clear();
  });
  return backingTexture_;
}

void SdlPresenter::DrawPanels(int32_t shownWidth, int32_t shownHeight) {
  if (!dropped_.empty()) {
    glDeleteTextures(static_cast<GLsizei>(dropped_.size()), dropped_.data());
    dropped_.clear();
  }
  // The shown size: the display window's. The GL buffer is as large (the display window's own)
  // or larger (a fixed surface, of which the top-left part shows); rows count from its bottom.
  int32_t drawableWidth = 0, drawableHeight = 0, bufferWidth = 0, bufferHeight = 0;
  SDL_GL_GetDrawableSize(display_, &drawableWidth, &drawableHeight);
  SDL_GL_GetDrawableSize(surface_, &bufferWidth, &bufferHeight);
  if (surface_ == display_) {
    bufferWidth = drawableWidth;
    bufferHeight = drawableHeight;
  } else if (shownWidth > 0 && shownHeight > 0) {
    drawableWidth = std::min(shownWidth, bufferWidth);
    drawableHeight = std::min(shownHeight, bufferHeight);
  }
  // The layout: the window's rectangle and its shown panels', read whole. While the window layer
  // follows a new size, or when it began to while they were read, the last whole one instead.
  const uint32_t changes = layoutChanges_.load();
  RECT top{};
  GetWindowRect(window_, &top);
  std::map<HWND, RECT> regions;
  for (const auto& [panel, frame] : frames_)
    if (frame.texture && IsWindow(panel) && IsWindowVisible(panel)) GetWindowRect(panel, &regions[panel]);
  if (changes % 2 == 0 && layoutChanges_.load() == changes) {
    keptTop_ = top;
    keptRegions_ = regions;
    layoutKept_ = true;
  } else if (layoutKept_) {
    top = keptTop_;
    regions = keptRegions_;
  }
  const int32_t layoutWidth = top.right - top.left, layoutHeight = top.bottom - top.top;
  // The window's layout (the window's size and its panels' regions as the window layer has them)
  // goes 1:1 into the display window. A display window of another size was resized by the system
  // before the layout followed (the window layer hears of it later, on the application thread):
  // the layout goes in whole, scaled with its shape kept and centred, the rest in the fill, so a
  // frame drawn for the size before is never shown at its old size in a corner of the new one.
  const bool follows = layoutWidth == drawableWidth && layoutHeight == drawableHeight;
  double scale = 1, originX = 0, originY = 0;
  if (!follows && layoutWidth > 0 && layoutHeight > 0) {
    scale = std::min(double(drawableWidth) / layoutWidth, double(drawableHeight) / layoutHeight);
    originX = (drawableWidth - layoutWidth * scale) / 2;
    originY = (drawableHeight - layoutHeight * scale) / 2;
  }
  // A rectangle of the layout (rows from the top) as the viewport or scissor box it maps to.
  struct Box {
    GLint x, y;
    GLsizei w, h;
  };
  auto map = [&](double x, double y, double w, double h) {
    const GLint x0 = GLint(std::lround(originX + x * scale)), x1 = GLint(std::lround(originX + (x + w) * scale));
    const GLint y0 = GLint(std::lround(originY + y * scale)), y1 = GLint(std::lround(originY + (y + h) * scale));
    return Box{x0, bufferHeight - y1, std::max(x1 - x0, 1), std::max(y1 - y0, 1)};
  };
  auto fillColour = [](uint32_t rgb) {
    glClearColor(float(rgb >> 16 & 0xFF) / 255.0f, float(rgb >> 8 & 0xFF) / 255.0f, float(rgb & 0xFF) / 255.0f, 1.0f);
  };
  // Draws the bound texture into a rectangle of the layout; filtered unless it lands 1:1.
  auto draw = [&](double x, double y, double w, double h, bool oneToOne) {
    const Box box = map(x, y, w, h);
    const bool filtered = !oneToOne || scale != 1;
    if (filtered) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    glViewport(box.x, box.y, box.w, box.h);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (filtered) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
  };
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  uint32_t fill = 0;
  for (const auto& [panel, frame] : frames_)
    if (frame.texture) {
      fill = frame.fill;
      break;
    }
  if (surface_ != display_) {
    // The fixed surface beyond the shown area: in the fill, for a resize that uncovers it before
    // the layout follows (a present then swaps it as it is). Drawn once per shown size.
    if (clearedWidth_ != drawableWidth || clearedHeight_ != drawableHeight || clearedFill_ != fill) {
      fillColour(fill);
      glViewport(0, 0, std::max(bufferWidth, 1), std::max(bufferHeight, 1));
      glClear(GL_COLOR_BUFFER_BIT);
      clearedWidth_ = drawableWidth;
      clearedHeight_ = drawableHeight;
      clearedFill_ = fill;
    }
    if (background_ != fill) {
      SetFixedSurfaceBackground(surface_, fill);
      background_ = fill;
    }
  }
  if (!follows) {
    fillColour(fill);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, bufferHeight - drawableHeight, std::max(drawableWidth, 1), std::max(drawableHeight, 1));
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }
  glUseProgram(program_);
  glBindVertexArray(vertexArray_);
  glActiveTexture(GL_TEXTURE0);
  glBindSampler(0, 0);
  glUniform1i(glGetUniformLocation(program_, "frame"), 0);
  // The window's own picture, 1:1 from its client origin, under the panels.
  if (const uint32_t backing = UploadBacking()) {
    glBindTexture(GL_TEXTURE_2D, backing);
    draw(0, 0, backingWidth_, backingHeight_, true);
  }
  for (auto& [panel, frame] : frames_) {
    const auto placed = regions.find(panel);
    if (!frame.texture || placed == regions.end()) continue;
    const RECT& region = placed->second;
    const int32_t x = region.left - top.left, y = region.top - top.top;
    const int32_t w = region.right - region.left, h = region.bottom - region.top;
    glBindTexture(GL_TEXTURE_2D, frame.texture);
    if (frame.width == w && frame.height == h) {
      draw(x, y, w, h, true);
      continue;
    }
    // A frame of another size (drawn for the window before a resize): whole, its shape kept,
    // centred, the fill beside it.
    if (w < 1 || h < 1 || frame.width < 1 || frame.height < 1) continue;
    const Box box = map(x, y, w, h);
    glEnable(GL_SCISSOR_TEST);
    glScissor(box.x, box.y, box.w, box.h);
    fillColour(frame.fill);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    const double fit = std::min(double(w) / frame.width, double(h) / frame.height);
    const int32_t fw = std::max(1, int32_t(std::lround(frame.width * fit)));
    const int32_t fh = std::max(1, int32_t(std::lround(frame.height * fit)));
    draw(x + (w - fw) / 2, y + (h - fh) / 2, fw, fh, false);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindVertexArray(0);
  glUseProgram(0);
  drawnWidth_ = drawableWidth;
  drawnHeight_ = drawableHeight;
  drawnFill_ = fill;
}

bool SdlPresenter::Present() {
  std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
  if (!MakeCurrent() || !EnsureProgram()) return false;
  DrawPanels();
  if (surface_ == display_) {
    SDL_GL_SwapWindow(surface_);
    ++presents_;
    return true;
  }
  // The size the server shows now: a resize by the system is there before SDL hears of it (a
  // frame drawn for SDL's size would show at the size before in the corner), and a software
  // renderer draws when the frame is finished, which takes long enough for a resize to come
  // meanwhile. The frame is drawn once more for a size that differs.
  glFinish();
  bool dragged = false;
  {
    std::lock_guard<std::mutex> shown(shownLock_);
    dragged = presentsToKeep_ > 0;
    if (dragged) --presentsToKeep_;
  }
  // In a drag, the server holds its other clients off from the check to the swap, so the system
  // cannot resize the window in between (a window manager holds it so for a whole drag of its
  // own); a frame drawn again does not keep them waiting.
  bool held = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    held = dragged && HoldServer(display_);
    int32_t width = 0, height = 0, bufferWidth = 0, bufferHeight = 0;
    if (!ServerWindowSize(display_, width, height)) break;
    SDL_GL_GetDrawableSize(surface_, &bufferWidth, &bufferHeight);
    if (std::min(width, bufferWidth) == drawnWidth_ && std::min(height, bufferHeight) == drawnHeight_) break;
    if (held) ReleaseServer(display_);
    held = false;
    DrawPanels(width, height);
    glFinish();
  }
  // The swap's picture and a scaled one of ScaleShown's reach the X server in the order they
  // are sent: ScaleShown sends none while a swap is under way, so it always scales the newest.
  {
    std::lock_guard<std::mutex> shown(shownLock_);
    swapping_ = true;
  }
  SDL_GL_SwapWindow(surface_);
  ++presents_;
  // In a drag, the size the window has behind the swap: a size the system gave it while the
  // frame was swapped (not held) shows the frame at its old size in the corner (or cut), and the
  // server scales the right picture into the window at once.
  int32_t width = drawnWidth_, height = drawnHeight_;
  const bool known =
      drawnWidth_ > 0 && drawnHeight_ > 0 && (held || (dragged && ServerWindowSize(display_, width, height)));
  const bool whole = known && width >= drawnWidth_ && height >= drawnHeight_;
  {
    std::lock_guard<std::mutex> shown(shownLock_);
    swapping_ = false;
    shownWidth_ = drawnWidth_;
    shownHeight_ = drawnHeight_;
    shownFill_ = drawnFill_;
    if (known && !whole) {
      // Made smaller: the frame is cut, the one kept before it goes in (or none can).
      shownWidth_ = shownHeight_ = 0;
      if (keptWidth_ > 0 && ScaleKeptPicture(surface_, keptWidth_, keptHeight_, width, height, keptFill_)) {
        shownWidth_ = width;
        shownHeight_ = height;
      }
    } else if (known && (width != drawnWidth_ || height != drawnHeight_)) {
      // Made larger: the frame scaled (and kept by the scaling).
      keptWidth_ = keptHeight_ = 0;
      ScaleAndKeep(drawnWidth_, drawnHeight_, drawnFill_, width, height);
    } else {
      // In a drag each frame is also kept whole in the server, so a step that makes the window
      // smaller (which cuts what shows of it) can scale it too.
      keptWidth_ = keptHeight_ = 0;
      if (whole && KeepFixedSurfacePicture(surface_, drawnWidth_, drawnHeight_)) {
        keptWidth_ = drawnWidth_;
        keptHeight_ = drawnHeight_;
        keptFill_ = drawnFill_;
      }
    }
  }
  if (held) ReleaseServer(display_);
  swapEnded_.notify_all();
  return true;
}

bool SdlPresenter::ReadWindow(const RECT& rect, uint8_t* pixels) {
  std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
  if (!MakeCurrent() || !EnsureProgram()) return false;
  DrawPanels();
  int32_t bufferWidth = 0, bufferHeight = 0;
  SDL_GL_GetDrawableSize(surface_, &bufferWidth, &bufferHeight);
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (int32_t row = 0; row < h; ++row)
    glReadPixels(rect.left, bufferHeight - 1 - (rect.top + row), w, 1, GL_BGRA, GL_UNSIGNED_BYTE,
                 pixels + static_cast<size_t>(row) * w * 4);
  return glGetError() == GL_NO_ERROR;
}

void SdlPresenter::Expose() {
  // A present drawn for the size before a resize (the frame under way when it came) is scaled
  // again at once; a present of the new layout follows.
  if (surface_ != display_) ScaleShown(true);
  std::unique_lock<GraphicsLock> guard(TheGraphicsLock(), std::try_to_lock);
  if (!guard.owns_lock()) {
    pending_ = true;
    return;
  }
  Present();
}

// A drawing thread holds the lock for a whole frame, and a present of the new layout takes one
// too; a resize would leave the last picture at its old size in the corner of the window until
// then. The X server scales it into the new size at once instead: the picture a present of the
// kept frames draws into a window its layout has not followed yet.
void SdlPresenter::ScaleShown(bool waitForSwap) {
  int32_t width = 0, height = 0;
  SDL_GL_GetDrawableSize(display_, &width, &height);
  const bool shown = !(SDL_GetWindowFlags(display_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
  {
    std::unique_lock<std::mutex> guard(shownLock_);
    // A swap under way ends within a present's time; a later pump tries again if it has not.
    const auto swapEnded = [this] { return !swapping_; };
    if (!(waitForSwap ? swapEnded_.wait_for(guard, std::chrono::milliseconds(50), swapEnded) : swapEnded())) return;
    if (!shown || width < 1 || height < 1) {
      shownWidth_ = shownHeight_ = 0;  // an unmapped window keeps no picture
      keptWidth_ = keptHeight_ = 0;
      return;
    }
    if (width == shownWidth_ && height == shownHeight_) {
      // Shown as it is.
    } else if (keptWidth_ > 0 && keptHeight_ > 0) {
      // The last frame, kept whole in the server: into any size.
      if (ScaleKeptPicture(surface_, keptWidth_, keptHeight_, width, height, keptFill_)) {
        shownWidth_ = width;
        shownHeight_ = height;
      }
    } else if (width < shownWidth_ || height < shownHeight_) {
      shownWidth_ = shownHeight_ = 0;  // the smaller window cut the picture: it is not all there
    } else if (shownWidth_ > 0 && shownHeight_ > 0) {
      ScaleAndKeep(shownWidth_, shownHeight_, shownFill_, width, height);
    }
    // Ready for the next step, which scales a picture of this size (under the lock: a present's
    // own scaling uses the same copy). A copy made anew holds nothing yet.
    if (PrepareFixedSurfaceScale(surface_, width, height)) keptWidth_ = keptHeight_ = 0;
  }
}

bool SdlPresenter::ScaleAndKeep(int32_t fromWidth, int32_t fromHeight, uint32_t fill, int32_t width, int32_t height) {
  if (!ScaleFixedSurface(surface_, fromWidth, fromHeight, width, height, fill)) return false;
  keptWidth_ = fromWidth;
  keptHeight_ = fromHeight;
  keptFill_ = fill;
  shownWidth_ = width;
  shownHeight_ = height;
  return true;
}

void SdlPresenter::ShowResized() {
  {
    std::lock_guard<std::mutex> guard(shownLock_);
    presentsToKeep_ = kKeepPictureFrames;
  }
  // The window hears of its size next: a swap under way does not hold that up (the expose after
  // it scales once the swap is done).
  if (surface_ != display_) ScaleShown(false);
}

void SdlPresenter::LayoutChanging(bool) { layoutChanges_.fetch_add(1); }

void SdlPresenter::RetryPending() {
  if (pending_.exchange(false)) Expose();
}

}  // namespace win
