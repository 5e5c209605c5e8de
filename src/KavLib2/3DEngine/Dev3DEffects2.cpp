/*
 * Draws the effecter's triangles into vertex-list batches and manages the buffers they read from.
 * A TD3DTriTile, made per grid cell by TD3DTriController, opens a batch with Begin, adds
 * triangles, and hands it back with End. Textured triangles sample the effecter's active buffer.
 * TCustomD3DEffecter owns the two buffers taken from the pool, the work surface and both vertex
 * lists. Render draws a procedure into a buffer and then pads its edges through planned copies via
 * the work surface. PrepareBuffers returns false while a first-time step is still pending.
 * MakeTransitionFilter maps an effect record's group, flags and parameters to a draw filter.
 */
#include "KavLib2/3DEngine/Dev3DEffects2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/3DEngine/oxDrawFilter2.h"
#include "KavLib2/KavClasses/oxKavEffects.h"
#include "RoViz/Win32/SysAssert.h"

// Incremented for each triangle passed through AddTextured or AddColoredTriangle; it is never
// reset here.
int32_t D3DTileTriangleCount = 0;

namespace {

// The distance in pixels a border edge is pushed outward.
constexpr float kBorderOverdraw = 2.0f;

// White with alpha = rounded, clamped opacity. For example, 127.5 rounds to 128 (half to even
// under the default mode), giving 0x80FFFFFF.
TColor32 OpacityColour(float opacity) {
  const auto o = static_cast<uint32_t>(std::nearbyint(std::clamp(opacity, 0.0f, 255.0f)));
  return o << 24 | 0x00FFFFFFu;
}

// The work surface of rectangle copies: a render target of kScratchSide square.
class TScratchTexture final : public TCustomTexture {
 public:
  // A render-target texture with alpha. FillLevel0 does nothing because its content only ever
  // comes from device copies.
  explicit TScratchTexture(T3DScreen* screen) : TCustomTexture(screen) {
    SetKind(kTextureKindTargetAlpha);
    SetSize(kScratchSide, kScratchSide);
  }
  void FillLevel0(uint8_t*, int32_t, int32_t, int32_t) override {}
};

// Pushes an edge of the triangle that lies on a border line of the view (x = border when
// `horizontal`, else y = border) outward by kBorderOverdraw. Its two vertices move away from the
// third along their own edges, so the triangle only grows beyond the border and its part inside
// the view keeps its shape: moving the vertices straight left or up would slant the edges running
// into the view and shift the triangle's opacity ramp there. A triangle that only touches the
// border at a vertex, or whose third vertex lies nearer the border than the push (it would grow
// far out), is left as it is.
void PushBorderEdge(const TEffVertex* const v[3], float border, bool horizontal, TFloatPoint shift[3]) {
  const auto across = [&](int32_t i) { return horizontal ? v[i]->x : v[i]->y; };
  int32_t on[2] = {}, count = 0, third = -1;
  for (int32_t i = 0; i < 3; ++i) {
    // Each vertex off the line overwrites third. With two or more off the line, count stays below
    // 2 and the check below returns.
    if (across(i) != border) third = i;
    else if (count < 2) on[count++] = i;
    else return;  // the whole triangle lies on the border line
  }
  if (count != 2) return;
  // For example, with border x = 0, vertices (0,0) and (0,10) on it and third (8,4): depth 8 and k
  // = 0.25. The shifts are (-2,-1) and (-2,1.5), moving both exactly kBorderOverdraw past the
  // border.
  const float depth = across(third) - border;
  // A third vertex on the outer side (negative depth) or a NaN depth also leaves the triangle
  // unchanged. Shifts add up, so a vertex at the view's corner can be pushed by both calls.
  if (!(depth >= kBorderOverdraw)) return;
  const float k = kBorderOverdraw / depth;
  for (int32_t j : on) {
    shift[j].x += (v[j]->x - v[third]->x) * k;
    shift[j].y += (v[j]->y - v[third]->y) * k;
  }
}

// Returns null for a null texture or when no device texture results.
TRef<T3DSurface> SurfaceOf(TCustomTexture* texture) {
  T3DTexture* device = texture ? texture->CreateDeviceTexture() : nullptr;
  return device ? device->GetSurface(0) : nullptr;
}

}  // namespace

// ---- TD3DTriTile

void TD3DTriTile::Begin(bool blend) {
  KAV_ASSERT(Batch == nullptr, "TD3DTriTile.Begin: batch already open");
  // Blended and plain triangles go to separate vertex lists. Each Begin resets modulation, and the
  // batch is textured only when there is an active buffer.
  Batch = Effecter->GetVertexList(blend);
  Batch->BlendFlag = blend ? 1 : 0;
  Batch->ColourModulation = 0;
  untextured_ = false;
  TCustomTexture* buffer = Effecter->ActiveBuffer();
  if (buffer) Batch->BeginBatch(&buffer, 1, 1);
  else Batch->BeginBatch(nullptr, 0, 0);
}

void TD3DTriTile::UseTexture(bool textured) {
  TCustomTexture* buffer = Effecter->ActiveBuffer();
  // Nothing changes without a buffer or when the batch is already in the requested mode. A
  // StageCount above 0 marks the textured mode.
  if (!buffer || textured == (Batch->StageCount > 0)) return;
  // What is pending keeps its place in the drawing order.
  Batch->Flush();
  if (textured) Batch->BeginBatch(&buffer, 1, 1);
  else Batch->BeginBatch(nullptr, 0, 0);
}

void TD3DTriTile::AddTextured(const TPoint3D* positions, const TFloatPoint* texels, const TColor32* colours) {
  ++D3DTileTriangleCount;
  // An untextured batch draws the triangle with colours only, and the texels are dropped.
  if (Batch->StageCount == 0) {
    Batch->AddTriangle(positions[0], positions[1], positions[2], nullptr, nullptr, nullptr, colours[0], colours[1],
                       colours[2], 0);
    return;
  }
  Batch->AddTriangle(positions[0], positions[1], positions[2], &texels[0], &texels[1], &texels[2], colours[0],
                     colours[1], colours[2], 1);
}

void TD3DTriTile::AddTriangle(const TEffVertex& v1, const TEffVertex& v2, const TEffVertex& v3) {
  const TRect& view = Effecter->ViewRect;
  const TEffVertex* v[3] = {&v1, &v2, &v3};
  // The opacity as a plane over the triangle, so a moved vertex takes the opacity the triangle
  // has at its new place (moving it with its old opacity would skew the whole triangle's ramp).
  const float ux = v2.x - v1.x, uy = v2.y - v1.y, wx = v3.x - v1.x, wy = v3.y - v1.y;
  const float det = ux * wy - wx * uy;
  const float da = v2.a - v1.a, ea = v3.a - v1.a;
  // These are the opacity plane's slopes. For example, v1 (0,0,0), v2 (10,0,100), v3 (0,10,50)
  // give det 100, gx 10 and gy 5. A vertex moved by (-2,-1) gets -25, which clamps to 0. A
  // degenerate triangle (det 0) gets no slope, so each moved vertex keeps its own opacity.
  const float gx = det != 0 ? (da * wy - ea * uy) / det : 0, gy = det != 0 ? (ea * ux - da * wx) / det : 0;
  // The view's left and top border are overdrawn so no background seam shows there; the
  // texture follows the moved position (clamped at the buffer's edge), so it stays 1:1.
  TFloatPoint shift[3] = {};
  PushBorderEdge(v, static_cast<float>(view.left), true, shift);
  PushBorderEdge(v, static_cast<float>(view.top), false, shift);
  TPoint3D positions[3];
  TFloatPoint texels[3];
  TColor32 colours[3];
  for (int32_t i = 0; i < 3; ++i) {
    const float x = v[i]->x + shift[i].x, y = v[i]->y + shift[i].y;
    // Texels are relative to the view's top-left, the origin DrawIntoBuffer and RenderToFirst draw
    // the buffer from.
    texels[i] = {x - static_cast<float>(view.left), y - static_cast<float>(view.top)};
    positions[i] = {x, y, 0};
    colours[i] = OpacityColour(v[i]->a + gx * (x - v[i]->x) + gy * (y - v[i]->y));
  }
  AddTextured(positions, texels, colours);
}

void TD3DTriTile::AddColoredTriangle(const TPoint3D* positions, const TColor32* colours) {
  ++D3DTileTriangleCount;
  // This switches the batch to untextured mode, flushing what is pending first.
  UseTexture(false);
  Batch->AddTriangle(positions[0], positions[1], positions[2], nullptr, nullptr, nullptr, colours[0], colours[1],
                     colours[2], 0);
}

// Samples the buffer at the source positions, relative to CellOrigin, and draws there at the
// destination positions with the source opacity. It does not switch mode, so it is textured only
// if the batch already is.
void TD3DTriTile::AddMovedTriangle(const TEffVertex* source, const TPoint3D* destination) {
  TFloatPoint texels[3];
  TColor32 colours[3];
  for (int32_t i = 0; i < 3; ++i) {
    texels[i] = {source[i].x - static_cast<float>(CellOrigin.x), source[i].y - static_cast<float>(CellOrigin.y)};
    colours[i] = OpacityColour(source[i].a);
  }
  AddTextured(destination, texels, colours);
}

void TD3DTriTile::AddColoredTriangle4(int32_t count, const TEffVertex4* vertices, const TColor32* colours) {
  // Vertices left over beyond a multiple of three are ignored; colours are read per vertex,
  // alongside them.
  for (int32_t i = 0; i + 2 < count; i += 3) {
    const TPoint3D p[3] = {{vertices[i].x, vertices[i].y, vertices[i].z},
                           {vertices[i + 1].x, vertices[i + 1].y, vertices[i + 1].z},
                           {vertices[i + 2].x, vertices[i + 2].y, vertices[i + 2].z}};
    AddColoredTriangle(p, colours + i);
  }
}

void TD3DTriTile::AddMappedTriangle(int32_t count, const TEffMappedVertex* vertices) {
  UseTexture(true);
  // The colour is brightness here: the texture is modulated by it.
  Batch->ColourModulation = 1;
  for (int32_t i = 0; i + 2 < count; i += 3) {
    TPoint3D p[3];
    TFloatPoint t[3];
    TColor32 c[3];
    for (int32_t k = 0; k < 3; ++k) {
      const TEffMappedVertex& v = vertices[i + k];
      p[k] = {v.x, v.y, v.z};
      t[k] = {v.u - static_cast<float>(CellOrigin.x), v.v - static_cast<float>(CellOrigin.y)};
      c[k] = v.Color;
    }
    AddTextured(p, t, c);
  }
}

void TD3DTriTile::End() {
  // End clears Batch so that the next Begin, which asserts no open batch, can run.
  KAV_ASSERT(Batch != nullptr, "TD3DTriTile.End: no batch open");
  Effecter->SubmitVertexList(Batch);
  Batch = nullptr;
}

// ---- TD3DTriController

TRect TD3DTriController::GetBounds() { return Effecter->ClipRect; }

// The tile's CellOrigin is the texel origin for AddMovedTriangle and AddMappedTriangle.
TRef<TEffTile> TD3DTriController::CreateTile(const TRect& cellRect, const TPoint& cellOrigin) {
  auto tile = MakeRef<TD3DTriTile>(Effecter);
  tile->CellRect = cellRect;
  tile->CellOrigin = cellOrigin;
  return tile;
}

// ---- TCustomD3DEffecter

TCustomD3DEffecter::TCustomD3DEffecter(T3DScreen* screen, TRefObject* drawer, TRenderTargetManager* targetPool)
    : Screen(screen), Drawer(drawer), TargetPool(targetPool) {
  // The two vertex lists are what GetVertexList chooses between by the blend flag.
  KAV_ASSERT(screen != nullptr, "TCustomD3DEffecter: Screen=nil");
  BlendList = MakeRef<TVertexBuffer>(screen);
  PlainList = MakeRef<TVertexBuffer>(screen);
  TileController = MakeRef<TD3DTriController>(this);
}

void TCustomD3DEffecter::Dispose() {
  // The buffers go back to the pool before the lists and the work surface are dropped.
  ReleaseBuffers();
  BlendList.reset();
  PlainList.reset();
  TileController.reset();
  Scratch.reset();
  TRefObject::Dispose();
}

void TCustomD3DEffecter::SetViewRect(const TRect& rect) {
  ViewRect = rect;
  const float xs[2] = {static_cast<float>(rect.left), static_cast<float>(rect.right)};
  const float ys[2] = {static_cast<float>(rect.top), static_cast<float>(rect.bottom)};
  // A single cell covers the whole view.
  TileController->SetGrid(xs, ys, 1, 1);
}

void TCustomD3DEffecter::AcquireBuffers(bool both) {
  if (!TargetPool) return;
  // Only missing buffers are taken; the second only when both are asked for.
  if (!Buffers[0]) Buffers[0] = TargetPool->Acquire(Screen);
  if (both && !Buffers[1]) Buffers[1] = TargetPool->Acquire(Screen);
}

void TCustomD3DEffecter::ReleaseBuffers() {
  for (auto& buffer : Buffers)
    if (buffer && TargetPool && buffer->Manager == TargetPool) TargetPool->GiveBack(buffer.get());
  Buffers[0].reset();
  Buffers[1].reset();
  SecondActive = 0;
}

bool TCustomD3DEffecter::PrepareBuffers(bool both) {
  // False is also returned when the screen is not ready or the pool cannot prepare the count.
  if (!Screen->IsReady()) return false;
  const int32_t count = both ? 2 : 1;
  if (TargetPool && !TargetPool->Prepare(Screen, count)) return false;
  if (!Scratch) Scratch = MakeRef<TScratchTexture>(Screen);
  if (!Scratch->DeviceTexture) {
    // A new work surface: the first, or the first on a device made again.
    if (Scratch->CreateDeviceTexture()) PrepareBatches();
    // False even when creation succeeds, so the buffers' first drawing is left to later calls.
    return false;
  }
  if (!TargetPool) return true;
  // The first drawing into a buffer costs far more than any later one (its memory is written for
  // the first time): that is done here, one buffer per call, for the buffers the frame takes.
  TRef<TRenderTargetTexture> taken[2];
  // These are taken only for this check and each is given back below.
  for (int32_t i = 0; i < count; ++i) taken[i] = TargetPool->Acquire(Screen);
  bool drawn = true;
  // The loop stops after the first buffer it draws, so each call draws at most one.
  for (int32_t i = 0; i < count && drawn; ++i)
    if (!taken[i]->FirstDrawn) {
      DrawFirst(taken[i].get());
      drawn = false;
    }
  for (int32_t i = 0; i < count; ++i) TargetPool->GiveBack(taken[i].get());
  return drawn;
}

void TCustomD3DEffecter::DrawFirst(TRenderTargetTexture* buffer) {
  const TRect clip = ClipRect;
  // The clip is narrowed to at most the view's top-left 16 x 16, so the first draw is small. It is
  // a clear to 0 plus wide padding, and ClipRect is restored afterwards.
  ClipRect = TRect{ViewRect.left, ViewRect.top, std::min(ViewRect.right, ViewRect.left + 16),
                   std::min(ViewRect.bottom, ViewRect.top + 16)};
  Render(buffer, nullptr, true, true, 0, TPoint{ViewRect.left, ViewRect.top});
  ClipRect = clip;
  buffer->FirstDrawn = true;
}

void TCustomD3DEffecter::PrepareBatches() {
  if (!TargetPool) return;
  TRef<TRenderTargetTexture> buffer = TargetPool->Acquire(Screen);
  TCustomTexture* texture = buffer.get();
  const int32_t targets = Screen->Targets()->Count();
  Screen->SetRenderTarget(Scratch.get(), 0, 0);
  // The batches are drawn and the target popped only if setting the work surface as target
  // actually pushed it.
  if (Screen->Targets()->Count() > targets) {
    // The kinds TD3DTriTile draws with a buffer: blended, plain, and modulated by the vertex
    // colour. Each batch is one empty triangle: it draws no pixel, and the work surface holds
    // nothing between copies anyway; what it leaves made is each batch's program and list.
    const struct {
      bool blend;
      uint8_t modulated;
    } kinds[] = {{true, 0}, {false, 0}, {true, 1}};
    const TPoint3D p{};
    const TFloatPoint uv{};
    for (const auto& kind : kinds) {
      TVertexBuffer* batch = GetVertexList(kind.blend);
      batch->BlendFlag = kind.blend ? 1 : 0;
      batch->ColourModulation = kind.modulated;
      batch->BeginBatch(&texture, 1, 1);
      // All three vertices sit at one point with zero colour, so no pixel is drawn.
      batch->AddTriangle(p, p, p, &uv, &uv, &uv, 0, 0, 0, 1);
      batch->Flush();
    }
    Screen->PopRenderTarget();
  }
  TargetPool->GiveBack(buffer.get());
}

TCustomTexture* TCustomD3DEffecter::GetEffectBuffer(int32_t index) const {
  // Only 0 and 1 are valid.
  KAV_ASSERT(index == 0 || index == 1, "TCustomD3DEffecter.GetEffectBuffer: index");
  return Buffers[index].get();
}

void TCustomD3DEffecter::DrawIntoBuffer(const std::function<void()>& procedure, bool wide, TColor32 clear) {
  Render(ActiveBuffer(), procedure, true, wide, clear, TPoint{ViewRect.left, ViewRect.top});
}

void TCustomD3DEffecter::DrawViewIntoBuffer(const std::function<void()>& procedure, TColor32 clear) {
  // Here the buffer's origin is the corner of the view clipped to ClipRect, and padding is narrow.
  const TPoint corner{std::max(ViewRect.left, ClipRect.left), std::max(ViewRect.top, ClipRect.top)};
  Render(ActiveBuffer(), procedure, true, false, clear, corner);
}

TEffController* TCustomD3DEffecter::RenderToFirst(const std::function<void()>& procedure, bool pad) {
  // The buffer is cleared to alpha FF with zero colour channels. The controller returned makes the
  // tiles that draw from this buffer.
  Render(Buffers[0].get(), procedure, pad, false, 0xFF000000u, TPoint{ViewRect.left, ViewRect.top});
  return TileController.get();
}

void TCustomD3DEffecter::Render(TCustomTexture* buffer, const std::function<void()>& procedure, bool pad, bool wide,
                                TColor32 clear, const TPoint& origin) {
  if (!buffer || !Screen->IsReady()) return;
  // The target is the view within the clip and within the buffer placed at origin. For example,
  // view (0,0,800,600), an unlimited clip and a 1024-square buffer at (0,0) give (0,0,800,600).
  TRect target{std::max(ViewRect.left, ClipRect.left), std::max(ViewRect.top, ClipRect.top),
               std::min({ViewRect.right, ClipRect.right, origin.x + buffer->TexWidth}),
               std::min({ViewRect.bottom, ClipRect.bottom, origin.y + buffer->TexHeight})};
  if (target.right <= target.left || target.bottom <= target.top) return;
  Screen->SetRenderTarget(buffer, origin.x, origin.y);
  Screen->Clear(clear, false);
  if (procedure) procedure();
  // Pending draws are flushed while this buffer is still the target.
  Screen->Buffer()->Flush();
  Screen->PopRenderTarget();
  if (!pad) return;
  const TRef<T3DSurface> surface = SurfaceOf(buffer);
  if (!surface) return;
  // The drawn size counts from origin, not from target's left or top. In the example above: 800
  // wide, 224 free, and wide padding adds blocks 1, 2, 4, 8 and 16 (31 columns).
  const int32_t drawnW = target.right - origin.x, drawnH = target.bottom - origin.y;
  for (const TRectCopy& copy : PlanEdgePadding(drawnW, drawnH, buffer->TexWidth, buffer->TexHeight, wide))
    CopyWithinSurface(surface.get(), copy);
}

void TCustomD3DEffecter::CopyWithinSurface(T3DSurface* surface, const TRectCopy& copy) {
  if (!Scratch) Scratch = MakeRef<TScratchTexture>(Screen);
  const TRef<T3DSurface> scratch = SurfaceOf(Scratch.get());
  T3DRenderer* renderer = Screen->Renderer();
  // A device copy cannot read and write one surface, hence the round trip through the scratch
  // square.
  if (!scratch || !renderer) return;  // no work surface: the copy is skipped
  std::vector<TScratchBatch> batches;
  PlanScratchCopy(copy, batches);
  for (const TScratchBatch& b : batches) {
    const auto n = static_cast<int32_t>(b.Source.size());
    // The first failing copy stops the rest, leaving later batches uncopied.
    if (!renderer->CopyRects(surface, scratch.get(), b.Source.data(), b.Scratch.data(), n)) return;
    if (!renderer->CopyRects(scratch.get(), surface, b.Scratch.data(), b.Target.data(), n)) return;
  }
}

// ---- The transition factory ----

namespace {

// A single process-wide hook, used only for the catalogue group.
TSlideEffectFilterHook slideEffectFilterHook = nullptr;

// A missing parameter reads as 0, and a missing flag as not set.
int32_t IntParam(const TKavEffect& r, size_t i) { return i < r.IntParams.size() ? r.IntParams[i] : 0; }
float FloatParam(const TKavEffect& r, size_t i) { return i < r.FloatParams.size() ? r.FloatParams[i] : 0.0f; }

// A record float that becomes a whole number of pixels: rounded, clamped to 32 bits, NaN 0.
int32_t PixelsOf(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  // For example, 12.5 becomes 12 (half to even under the default mode), and 3e10 becomes the int32
  // maximum.
  return static_cast<int32_t>(std::clamp(std::nearbyint(v), kMin, kMax));
}
bool FlagSet(const TKavEffect& r, size_t i) { return i < r.Flags.size() && r.Flags[i] != 0; }

// The value of the first set flag of the list, or fallback when none is set.
int32_t FirstOf(const TKavEffect& r, std::initializer_list<std::pair<size_t, int32_t>> choices,
                int32_t fallback) {
  // Choices are tried in list order, not flag order. In the hourhand list, flags 2 and 3 both set
  // give 8.
  for (const auto& [flag, value] : choices)
    if (FlagSet(r, flag)) return value;
  return fallback;
}

template <class T>
TRef<TDrawFilter> Reversed(TRef<T> filter, bool reversed) {
  // Sets the flag on the concrete filter, then returns it as a TDrawFilter.
  filter->Reversed = reversed;
  return filter;
}

}  // namespace

TSlideEffectFilterHook GetSlideEffectFilterHook() { return slideEffectFilterHook; }

TSlideEffectFilterHook SetSlideEffectFilterHook(TSlideEffectFilterHook hook) {
  // The previous hook is returned, so it can be put back.
  TSlideEffectFilterHook previous = slideEffectFilterHook;
  slideEffectFilterHook = hook;
  return previous;
}

TRef<TDrawFilter> MakeTransitionFilter(int32_t w, int32_t h, const TKavEffect* record, TRefObject* owner,
                                       double duration, uint8_t mark) {
  (void)duration;
  // A null record, or a group whose direction flags are all clear, gives a null filter.
  if (record == nullptr) return nullptr;
  const TKavEffect& r = *record;
  switch (r.Group) {
    case kGroupHourhand: {
      if (FlagSet(r, 6)) return MakeRef<TClockEffect>(FlagSet(r, 1), 0.5f, 0.5f);
      const int32_t d = FirstOf(r, {{2, 8}, {3, 1}, {4, 5}, {5, 4}, {7, 2}, {8, 7}, {9, 3}, {10, 6}}, 0);
      if (d == 0) return nullptr;
      // The average of w and h times float 0. For example, 800 x 600 and 0.1 give 70.
      const double width = (double(w) + double(h)) * 0.5 * FloatParam(r, 0);
      // Flag 1 adds 8, so the value is 1..8 or 9..16.
      return MakeRef<TBroomEffect>((FlagSet(r, 1) ? 8 : 0) + d, static_cast<float>(width));
    }
    case kGroupCurling: {
      const bool diagonal = FlagSet(r, 2) || FlagSet(r, 4) || FlagSet(r, 7) || FlagSet(r, 9);
      const int32_t v = FirstOf(r, {{2, 3}, {3, 4}, {4, 4}, {5, 3}, {6, 1}, {7, 2}, {8, 2}, {9, 1}}, 1);
      auto roll = MakeRef<TRollEffect2>(diagonal ? 15 : 14, (FlagSet(r, 1) ? 4 : 0) + v);
      roll->RollFullTurn = IntParam(r, 0) == 1;
      // For example, w = 800 and float 0 = 0.25 give a radius of 200 pixels.
      roll->RollRadius = PixelsOf(double(w) * FloatParam(r, 0));
      roll->RollColoredBack = FlagSet(r, 10);
      roll->RollColor = ColorRefToColor32(static_cast<TColorRef>(IntParam(r, 1)), 255);
      roll->RollStripMode = FlagSet(r, 11);
      roll->RollParam = FloatParam(r, 1);
      return roll;
    }
    case kGroupFlip:
    case kGroupSwap: {
      const int32_t direction = FirstOf(r, {{0, 2}, {1, 4}, {2, 1}, {3, 3}}, 0);
      if (direction == 0) return nullptr;
      if (r.Group == kGroupFlip)
        return MakeRef<TOverturnEffect>(direction, FloatParam(r, 0), FlagSet(r, 4), FlagSet(r, 5));
      return MakeRef<TTwoSlidesEffect>(direction, FloatParam(r, 0), FloatParam(r, 1), FloatParam(r, 2));
    }
    case kGroupShapes: {
      // Integer parameters are in hundredths: 50 gives 0.5.
      const float fx = static_cast<float>(IntParam(r, 0) * 0.01);
      const float fy = static_cast<float>(IntParam(r, 1) * 0.01);
      const bool reversed = FlagSet(r, 0);
      if (FlagSet(r, 2)) return MakeRef<TCircleFilter>(reversed, fx, fy);
      if (FlagSet(r, 3)) return Reversed(MakeRef<TRhombFilter>(fx, fy), reversed);
      if (FlagSet(r, 4)) return Reversed(MakeRef<TSquareFilter>(fx, fy), reversed);
      return nullptr;
    }
    case kGroupGates:
      if (FlagSet(r, 0)) return Reversed(MakeRef<THLines>(0.5f, 0.5f), true);
      if (FlagSet(r, 1)) return Reversed(MakeRef<TVLines>(0.5f, 0.5f), true);
      if (FlagSet(r, 2)) return TDiagLines::CreateVariant(8, 1);
      if (FlagSet(r, 3)) return TDiagLines::CreateVariant(8, 3);
      if (FlagSet(r, 4)) return MakeRef<THLines>(0.5f, 0.5f);
      if (FlagSet(r, 5)) return MakeRef<TVLines>(0.5f, 0.5f);
      if (FlagSet(r, 6)) return TDiagLines::CreateVariant(8, 2);
      if (FlagSet(r, 7)) return TDiagLines::CreateVariant(8, 4);
      return nullptr;
    case kGroupPage:
      if (FlagSet(r, 0)) return TDiagLines::CreateVariant(10, 2);
      if (FlagSet(r, 1)) return MakeRef<TVLines>(0.0f, 1.0f);
      if (FlagSet(r, 2)) return TDiagLines::CreateVariant(10, 3);
      if (FlagSet(r, 3)) return MakeRef<THLines>(1.0f, 0.0f);
      if (FlagSet(r, 4)) return MakeRef<THLines>(0.0f, 0.0f);
      if (FlagSet(r, 5)) return TDiagLines::CreateVariant(10, 4);
      if (FlagSet(r, 6)) return MakeRef<TVLines>(0.0f, 0.0f);
      if (FlagSet(r, 7)) return TDiagLines::CreateVariant(10, 1);
      return nullptr;
    case kGroupMosaic: {
      auto filter = MakeRef<TRandomFilter>(IntParam(r, 0), IntParam(r, 1), IntParam(r, 3));
      const int32_t spread = IntParam(r, 2);
      // A spread of 100 or more is stored as 1000.
      filter->Spread = spread < 100 ? static_cast<float>(spread) : 1000.0f;
      return filter;
    }
    case kGroupPush:
    case kGroupSlide: {
      const int32_t direction = FirstOf(r, {{0, 2}, {1, 4}, {2, 1}, {3, 3}}, 0);
      if (direction == 0) return nullptr;
      if (r.Group == kGroupPush) return MakeRef<TPushFilter>(direction);
      return MakeRef<TSlideFilter>(direction);
    }
    case kGroupCatalogue:
      // The hook, if set, gets the record's section and the mark; without one, a TAlphaFilter is
      // used.
      if (slideEffectFilterHook != nullptr) return slideEffectFilterHook(owner, r.Section, mark);
      return MakeRef<TAlphaFilter>();
    default:
      // Any other group also gets a TAlphaFilter.
      return MakeRef<TAlphaFilter>();
  }
}

TRef<TDrawFilter> CreateTransitionFilter(const TRect& rect, const TKavEffect* record, TRefObject* owner,
                                         double duration, double widthFactor, uint8_t mark) {
  if (record == nullptr) return nullptr;
  const int32_t w = rect.right - rect.left;
  const int32_t h = rect.bottom - rect.top;
  TRef<TDrawFilter> filter = MakeTransitionFilter(w, h, record, owner, duration, mark);
  // Init runs only for a filter that was made. Its width is the rectangle's width times
  // widthFactor; for example, 800 x 0.05 = 40.
  if (filter) filter->Init(rect, static_cast<float>(duration), static_cast<float>(w * widthFactor));
  return filter;
}
