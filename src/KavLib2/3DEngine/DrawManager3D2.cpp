#include "KavLib2/3DEngine/DrawManager3D2.h"

#include "KavLib2/Shaders/oxPixelShaders.h"

bool LoadShader(std::string_view name, std::string& code) {
  const std::string* blob = PixelShaderBlob(name);
  if (!blob) {
    code.clear();
    return false;
  }
  code = *blob;
  return true;
}

void SaveShaderVersions() {}

#include <algorithm>
#include <cmath>
#include <limits>

#include "KavLib2/3DEngine/Dev3DExt2.h"
#include "KavLib2/KavClasses/oxKavEffects.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/oxLists.h"
#include "RoViz/Win32/SysAssert.h"

TItemEffect ChooseItemEffect(double value, bool inEffect, bool effectTargetTaken, int32_t shaderLevel) {
  if (inEffect || !std::isfinite(value)) return TItemEffect::Plain;
  if (value >= 0.0 && value < kMinEffectValue) return TItemEffect::Plain;
  if (value < 0.0) return effectTargetTaken ? TItemEffect::Plain : TItemEffect::Sharpen;
  return shaderLevel == kShaderLevelNone ? TItemEffect::Plain : TItemEffect::Blur;
}

uint8_t OpacityToAlpha(double opacity) {
  if (std::isnan(opacity)) return 0;
  const double a = std::round(2.55 * opacity);
  return static_cast<uint8_t>(std::clamp(a, 0.0, 255.0));
}

std::vector<TBlurPass> PlanBlur(double radius, int32_t halfSide) {
  std::vector<TBlurPass> passes;
  if (std::isnan(radius)) radius = 0.0;
  const double r = radius * 0.5;
  if (r >= kMinEffectValue && r < 1.0) {
    passes.push_back({TBlurPassKind::Mixed, 1, (r - kMinEffectValue) / 0.99999, true});
    return passes;
  }
  int64_t doublings = 0;
  double fraction = 0.0;
  if (r <= 7.0) {
    fraction = r > 1.0 ? (r - 1.0) / 6.0 : 0.0;
  } else {
    const double l = std::log2(r / 7.0);
    const double whole = std::floor(l);
    fraction = l - whole;
    doublings = whole >= 62.0 ? int64_t{62} : static_cast<int64_t>(whole);
    if (fraction <= 0.0)
      fraction += 1.0;
    else
      ++doublings;
  }
  const int64_t limit = std::max<int32_t>(halfSide, 1);
  int64_t step = 1;
  for (int64_t i = 0; i < doublings; ++i) {
    if (step * 2 > limit) {
      fraction = 1.0;  // the blur is as wide as the target allows
      break;
    }
    passes.push_back({TBlurPassKind::Horizontal, static_cast<int32_t>(step), 1.0, false});
    passes.push_back({TBlurPassKind::Vertical, static_cast<int32_t>(step), 1.0, false});
    step *= 2;
  }
  passes.push_back({TBlurPassKind::Horizontal, static_cast<int32_t>(step), fraction, false});
  passes.push_back({TBlurPassKind::Vertical, static_cast<int32_t>(step), fraction, true});
  return passes;
}

namespace {

TColor32 ScaleAlpha(TColor32 c, float opacity) {
  if (!(opacity < 100.0f)) return c;
  const double a = std::round(static_cast<double>(c >> 24) * opacity * 0.01);
  const uint32_t alpha = std::isnan(a) ? 0u : static_cast<uint32_t>(std::clamp(a, 0.0, 255.0));
  return (c & 0x00FFFFFFu) | (alpha << 24);
}

TColor32 Average(TColor32 a, TColor32 b) {
  TColor32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    out |= ((ca + cb) >> 1) << shift;
  }
  return out;
}

}  // namespace

void BoxCornerColours(const TBoxRecord& box, TColor32 corners[4]) {
  const TColor32 c1 = ScaleAlpha(box.Color1, box.Opacity);
  const TColor32 c2 = ScaleAlpha(box.Color2, box.Opacity);
  const uint8_t code = box.Gradient;
  if (code == kBoxGradientOneColour) {
    std::fill(corners, corners + 4, c1);
    return;
  }
  if (code > kBoxGradientOneColour) AssertionFailed("Assertion failure", kDrawManager3DSource, __LINE__);
  const int turn = code & 3;
  TColor32 base[4];
  if (code < 4) {  // diagonal: colour 1 at one corner, colour 2 opposite, the mean between
    const TColor32 mid = Average(c1, c2);
    base[0] = c1, base[1] = mid, base[2] = c2, base[3] = mid;
  } else {  // edge: two adjacent corners of each colour
    base[0] = c1, base[1] = c1, base[2] = c2, base[3] = c2;
  }
  for (int i = 0; i < 4; ++i) corners[(i + turn) & 3] = base[i];
}

std::vector<TFrameStrip> FrameStrips(const TFloatPoint& anchor, const TFloatPoint& border, const TFloatPoint& size,
                                     TColor32 colour, float opacity, uint8_t antialias) {
  std::vector<TFrameStrip> strips;
  if (!(border.x > 0.0f && border.y > 0.0f)) return strips;
  TBoxRecord box;
  box.Gradient = kBoxGradientOneColour;
  box.Color1 = colour;
  box.Opacity = opacity;
  TBoxRecord side = box;
  side.Scale1 = border.x, side.Scale2 = size.y;
  TBoxRecord across = box;
  across.Scale1 = size.x - 2.0f * border.x, across.Scale2 = border.y;

  TFrameStrip left{anchor, side};
  left.Box.EdgeLeft = left.Box.EdgeTop = left.Box.EdgeBottom = antialias;
  TFrameStrip right{{anchor.x - size.x + border.x, anchor.y}, side};
  right.Box.EdgeTop = right.Box.EdgeRight = right.Box.EdgeBottom = antialias;
  TFrameStrip top{{anchor.x - border.x, anchor.y}, across};
  top.Box.EdgeTop = antialias;
  TFrameStrip bottom{{anchor.x - border.x, anchor.y - size.y + border.y}, across};
  bottom.Box.EdgeBottom = antialias;
  strips = {left, right, top, bottom};
  return strips;
}

int32_t PatternCount(int32_t target, int32_t side) {
  if (side <= 0 || target <= 0) return 0;
  return (target - 1) / side + 2;
}

std::u16string TextureKey(const TImageDrawRecord& record) {
  auto flag = [](bool b) { return std::string(b ? "True" : "False"); };
  const std::string key = "MultiTexID: " + std::to_string(record.MipLevel) + ":" + std::to_string(record.Columns) +
                          ":" + std::to_string(record.Rows) + ":" + flag(record.Filtering != kFilterNearest) + ":" +
                          flag(record.Antialiased != 0);
  return std::u16string(key.begin(), key.end());
}

// ---- texture store ------------------------------------------------------------------------------

std::recursive_mutex& TextureLock() {
  static std::recursive_mutex lock;
  return lock;
}

TTextureWrapper::TTextureWrapper(TRef<TMultiTexture6> texture, std::u16string key)
    : Texture(std::move(texture)), Key(std::move(key)) {}

void TTextureWrapper::Dispose() {
  Texture.reset();
  TRefObject::Dispose();
}

TTextureWrapper* TTextureStore2::Find(const std::u16string& key) const {
  for (TTextureWrapper* w : wrappers_)
    if (w->Key == key) return w;
  return nullptr;
}

void TTextureStore2::Add(TTextureWrapper* wrapper) { wrappers_.push_back(wrapper); }

void TTextureStore2::Dispose() {
  // The last image may go on a loader thread while a frame is drawn: the textures leave their
  // manager's lists under the same lock the drawer holds.
  std::lock_guard<std::recursive_mutex> guard(TextureLock());
  for (TTextureWrapper* w : wrappers_) w->Free();
  wrappers_.clear();
  TRefObject::Dispose();
}

TTextureStore2* FindTextureStore(TBitmapStore* store, bool create) {
  if (!store) return nullptr;
  TList* tags = store->GetTags();
  for (int32_t i = 0; i < tags->Count(); ++i)
    if (auto* found = dynamic_cast<TTextureStore2*>(tags->Get(i))) return found;
  if (!create) return nullptr;
  TTextureStore2* made = MakeRef<TTextureStore2>().detach();  // the tags hold this reference
  tags->Add(made);
  return made;
}

TMultiTexture6* StoreTexture(TBitmapStore* store, const TImageDrawRecord& record, TTextureManager6* manager) {
  if (!store || !manager) return nullptr;
  TTextureStore2* textures = FindTextureStore(store, true);
  const std::u16string key = TextureKey(record);
  if (TTextureWrapper* w = textures->Find(key)) return w->Texture.get();
  TBitmap* level = store->GetMipLevel(record.MipLevel, PixelFormatA8R8G8B8(), &TSysBitmap::Class);
  if (!level || level->Width <= 0 || level->Height <= 0) return nullptr;
  TRef<TMultiTexture6> texture = manager->CreateMultiTexture();
  const bool cells = record.Columns > 1 || record.Rows > 1;
  texture->SetSource(level, cells, record.Columns, record.Rows, TRect{0, 0, level->Width, level->Height});
  texture->PointFilter = record.Filtering == kFilterNearest ? 1 : 0;
  texture->EdgeAntialias = record.Antialiased;
  texture->LodBias = record.MipLodBias;
  TMultiTexture6* result = texture.get();
  textures->Add(MakeRef<TTextureWrapper>(std::move(texture), key).detach());
  return result;
}

void ReleaseTextureStores(TBitmapStore* store) {
  if (!store) return;
  std::lock_guard<std::recursive_mutex> guard(TextureLock());
  TList* tags = store->GetTags();
  for (int32_t i = tags->Count() - 1; i >= 0; --i)
    if (auto* found = dynamic_cast<TTextureStore2*>(tags->Get(i))) {
      tags->ExtractAt(i);
      found->Free();
    }
}

// ---- quad placement -----------------------------------------------------------------------------

TPoint3D PlacePoint(const TPoint3D& origin, const TFloatPoint& offset, const TFloatPoint& anchor,
                    const TVector3& firstEdge, const TVector3& secondEdge, float x, float y) {
  const float u = x - anchor.x, v = y - anchor.y;
  return TPoint3D{origin.x + offset.x + u * firstEdge.x + v * secondEdge.x,
                  origin.y + offset.y + u * firstEdge.y + v * secondEdge.y, origin.z + u * firstEdge.z + v * secondEdge.z};
}

void PlaceQuad(const TPoint3D& origin, const TFloatPoint& offset, const TFloatPoint& anchor, const TVector3& firstEdge,
               const TVector3& secondEdge, const TFloatRect& rect, TPoint3D corners[4]) {
  corners[0] = PlacePoint(origin, offset, anchor, firstEdge, secondEdge, rect.left, rect.top);
  corners[1] = PlacePoint(origin, offset, anchor, firstEdge, secondEdge, rect.right, rect.top);
  corners[2] = PlacePoint(origin, offset, anchor, firstEdge, secondEdge, rect.right, rect.bottom);
  corners[3] = PlacePoint(origin, offset, anchor, firstEdge, secondEdge, rect.left, rect.bottom);
}

TFloatRect QuadDeviceBounds(const TPoint3D corners[4], const TPoint3D& camera, float scaleX, float scaleY,
                            const TRect& device) {
  const float sx = scaleX > 0 ? scaleX : 1.0f, sy = scaleY > 0 ? scaleY : 1.0f;
  TFloatRect b{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
               std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
  for (int i = 0; i < 4; ++i) {
    const TPoint3D& p = corners[i];
    float x, y;
    if (p.z <= camera.z) {  // at or behind the eye: to the device edge on its side
      x = float(p.x < camera.x ? device.left : device.right);
      y = float(p.y < camera.y ? device.top : device.bottom);
    } else {
      const TPoint3D s = T3DScreen::ProjectToScreenPlane(p, camera);
      x = s.x / sx, y = s.y / sy;
    }
    b.left = std::min(b.left, x), b.top = std::min(b.top, y);
    b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
  }
  return b;
}

void WidenEffectRect(TRect& effect, const TFloatRect& bounds, const TRect& device) {
  auto clampInt = [](double v) {
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
  };
  if (std::isnan(bounds.left) || std::isnan(bounds.top) || std::isnan(bounds.right) || std::isnan(bounds.bottom))
    return;
  effect.left = std::min(effect.left, std::max(clampInt(std::round(double(bounds.left))), int32_t{0}));
  effect.top = std::min(effect.top, std::max(clampInt(std::round(double(bounds.top))), int32_t{0}));
  effect.right = std::max(effect.right, std::min(clampInt(std::ceil(double(bounds.right))), device.right));
  effect.bottom = std::max(effect.bottom, std::min(clampInt(std::ceil(double(bounds.bottom))), device.bottom));
}

// ---- transition routing and projection restore --------------------------------------------------

TTransitionRoute RouteTransition(TFilterParams* description, bool hasFilter, double time, double duration) {
  if (!dynamic_cast<TKavFilter*>(description)) return TTransitionRoute::FirstOnly;
  if (!hasFilter || !(time >= 0.0) || !(time < duration)) return TTransitionRoute::SecondOnly;
  return TTransitionRoute::Filter;
}

bool RestoreToBackBuffer(TRestoreCaller caller, const TRestoreState& state) {
  if (state.StencilDepth > 0 || state.ContentDepth > 0) return false;
  if (caller == TRestoreCaller::DrawMasked) {
    if (state.InEffect) return false;
    return state.TileItem || (state.HasViewSize && !state.EffectTarget);
  }
  return state.TileItem || state.HasViewSize;
}
