// The Direct3D side of the transitions: the effect tile that turns the filters' triangles into
// textured vertices, its controller, and the effecter that owns the two off-screen slide buffers.
//
// Compositing: a tile's triangles sample the active buffer (the slide drawn through the filter)
// at the same place of the view. A blended batch carries each vertex's opacity o as its alpha,
// so the frame is that slide x o / 255 + what is below x (1 - o / 255); a plain batch draws
// opaque. The 3D effects' slots carry colour, not opacity: a mapped triangle (slot 6) is the
// buffer times its vertex colour (a grey darkens it), a coloured one (slots 3, 5) is its colour;
// a batch switches between the two in drawing order.
//
// Border: an edge of a filter's triangle (slot 2) that lies on the view's left or top edge is
// pushed 2 pixels outward along the triangle's own edges, so the border is covered and the part
// inside the view keeps its shape and its opacity ramp.
//
// Threads: the drawing thread, under the slide drawer's draw lock.
#pragma once

#include <functional>

#include "KavLib2/3DEngine/Dev3DEffectCopies.h"
#include "KavLib2/3DEngine/oxTriController.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "RoViz/3DBasics/Dev3DRTPool.h"

class TCustomD3DEffecter;

// Triangles added by every Direct3D tile of the process.
extern int32_t D3DTileTriangleCount;

class TD3DTriTile final : public TEffTile {
 public:
  explicit TD3DTriTile(TCustomD3DEffecter* effecter) : Effecter(effecter) {}

  void Begin(bool blend) override;
  void AddTriangle(const TEffVertex& v1, const TEffVertex& v2, const TEffVertex& v3) override;
  void AddColoredTriangle(const TPoint3D* positions, const TColor32* colours) override;
  void AddMovedTriangle(const TEffVertex* source, const TPoint3D* destination) override;
  void AddColoredTriangle4(int32_t count, const TEffVertex4* vertices, const TColor32* colours) override;
  void AddMappedTriangle(int32_t count, const TEffMappedVertex* vertices) override;
  void End() override;

  TCustomD3DEffecter* Effecter;     // not held
  TVertexBuffer* Batch = nullptr;  // open between Begin and End

 private:
  void AddTextured(const TPoint3D* positions, const TFloatPoint* texels, const TColor32* colours);
  // Switches the open batch between drawing the active buffer and drawing plain colours.
  void UseTexture(bool textured);
  bool untextured_ = false;
};

class TD3DTriController final : public TEffController {
 public:
  explicit TD3DTriController(TCustomD3DEffecter* effecter) : Effecter(effecter) {}
  TRect GetBounds() override;
  TCustomD3DEffecter* Effecter;  // not held

 protected:
  TRef<TEffTile> CreateTile(const TRect& cellRect, const TPoint& cellOrigin) override;
};

class TCustomD3DEffecter : public TRefObject {
 public:
  // Asserts the screen; targetPool: the render-target pool the buffers come from (not held).
  TCustomD3DEffecter(T3DScreen* screen, TRefObject* drawer, TRenderTargetManager* targetPool);

  // Slot 1: stores the view and makes the tile grid one cell of its size.
  virtual void SetViewRect(const TRect& rect);
  void SetClipRect(const TRect& rect) { ClipRect = rect; }

  // Takes the first buffer when missing, and the second too when both is set.
  void AcquireBuffers(bool both);
  void ReleaseBuffers();
  // Readies, between frames, what a transition's first frame would otherwise make, one step per
  // call: each of the pool's buffers it will acquire (two when both is set; see
  // TRenderTargetManager::Prepare), the work surface of the edge copies with the programs and
  // vertex lists of the tiles' batches, and each buffer's first drawing. Keeps no buffer: they
  // stay in the pool. Answers whether all was ready already; cheap once it is.
  bool PrepareBuffers(bool both);
  // index 0 or 1 (an assertion otherwise).
  TCustomTexture* GetEffectBuffer(int32_t index) const;
  void ToggleBuffer() { SecondActive = !SecondActive; }
  TCustomTexture* ActiveBuffer() const { return Buffers[SecondActive ? 1 : 0].get(); }

  // Renders procedure into the active buffer over the view (cut by ClipRect and the buffer's
  // size), cleared to `clear` first (transparent black keeps what the buffer's picture is drawn
  // over visible where the procedure draws nothing), then pads the edges (wide when wide is
  // set, else narrow).
  void DrawIntoBuffer(const std::function<void()>& procedure, bool wide, TColor32 clear = 0xFF000000u);
  // The same, but the buffer holds the view's visible part (ViewRect cut by ClipRect) from its
  // top-left corner, padded narrowly: the picture a slide effect reads at the view's size. The
  // tiles of DrawIntoBuffer sample at the device's places instead.
  void DrawViewIntoBuffer(const std::function<void()>& procedure, TColor32 clear);
  // The same into the first buffer; pads narrowly when pad is set. Answers the tile controller.
  TEffController* RenderToFirst(const std::function<void()>& procedure, bool pad);

  TVertexBuffer* GetVertexList(bool blend) { return blend ? BlendList.get() : PlainList.get(); }
  void SubmitVertexList(TVertexBuffer* list) { list->Flush(); }

  // Copies rectangles of one surface to another place of the same surface, through Scratch.
  void CopyWithinSurface(T3DSurface* surface, const TRectCopy& copy);

  T3DScreen* Screen;    // not held
  TRefObject* Drawer;   // not held
  TRenderTargetManager* TargetPool;  // not held
  TRect ViewRect{};
  TRect ClipRect{};
  TRef<TVertexBuffer> BlendList;
  TRef<TVertexBuffer> PlainList;
  TRef<TD3DTriController> TileController;
  TRef<TRenderTargetTexture> Buffers[2];
  TRef<TCustomTexture> Scratch;
  uint8_t SecondActive = 0;

 protected:
  // Slot 0.
  void Dispose() override;

 private:
  // Draws a batch of each kind the tiles draw, sampling a pooled buffer, into the work surface.
  void PrepareBatches();
  // Draws a buffer's first frame over a small corner of the view (cleared, edges copied).
  void DrawFirst(TRenderTargetTexture* buffer);
  // origin: the device point drawn at the buffer's top-left corner.
  void Render(TCustomTexture* buffer, const std::function<void()>& procedure, bool pad, bool wide, TColor32 clear,
              const TPoint& origin);
};

// The transition factory: a transition record becomes a live filter. The group picks the class,
// the first set flag picks the variant. A parameter the record does not hold reads as 0, 0.0 or
// clear.
class TDrawFilter;
class TIniSection;
class TKavEffect;

// The group-12 maker: (owner, the record's section, mark) -> a filter, or nil.
using TSlideEffectFilterHook = TRef<TDrawFilter> (*)(TRefObject* owner, TIniSection* section, uint8_t mark);
// Empty at start. The setter answers the hook it replaces.
TSlideEffectFilterHook GetSlideEffectFilterHook();
TSlideEffectFilterHook SetSlideEffectFilterHook(TSlideEffectFilterHook hook);

// A new, uninitialised filter for the record over a rectangle of size (w, h), or nil when the
// record is nil or its flags select nothing.
TRef<TDrawFilter> MakeTransitionFilter(int32_t w, int32_t h, const TKavEffect* record, TRefObject* owner,
                                       double duration, uint8_t mark);
// MakeTransitionFilter, then Init over rect with edge width w x widthFactor.
TRef<TDrawFilter> CreateTransitionFilter(const TRect& rect, const TKavEffect* record, TRefObject* owner,
                                         double duration, double widthFactor, uint8_t mark);
