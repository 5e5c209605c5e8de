/*
 * Implements the counted process-wide draw lock and the non-abstract slots of TDeviceDrawer.
 * DrawItem counts nesting in Depth; only the outermost call goes through DrawFrameItem, which
 * holds the lock around BeginDraw, the item's stages, EndDraw and Present, and then calls
 * Broadcast, while nested calls only fire the before and after stages around the item's Draw. The
 * rectangle helpers fall back to DeviceRect when the stored view or source rectangle is empty.
 * FillOutsideView and DrawColorBox are built on the abstract FillRect and DrawAntialiased slots.
 * InitDrawManager2 must run before the first frame, because DrawLock asserts that the lock exists.
 */
#include "KavLib2/3DEngine/oxDrawManager2.h"

#include <mutex>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqThreads2.h"

namespace {

// gInitLock guards only gInitCount and the creation and freeing of gDrawLock, not the drawing
// itself.
std::mutex gInitLock;
int32_t gInitCount = 0;
TSafeCriticalSection* gDrawLock = nullptr;

TSafeCriticalSection* DrawLock() {
  KAV_ASSERT(gDrawLock != nullptr, "TDeviceDrawer - the draw lock is not initialised");
  return gDrawLock;
}

// A rectangle with zero or negative width or height counts as empty, e.g. {10, 10, 10, 20}.
bool IsEmptyRect(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

void InitDrawManager2() {
  std::lock_guard<std::mutex> guard(gInitLock);
  // Only the step of the count from 0 to 1 creates the lock; later calls only raise the count.
  if (gInitCount++ == 0) gDrawLock = MakeRef<TSafeCriticalSection>().detach();
}

void DoneDrawManager2() {
  std::lock_guard<std::mutex> guard(gInitLock);
  // An unmatched Done call is ignored, so the count never goes below zero.
  if (gInitCount == 0) return;
  if (--gInitCount == 0) FreeAndNil(gDrawLock);
}

bool DrawLockReady() { return gDrawLock != nullptr; }
void EnterDrawLock() { DrawLock()->Enter(); }
void LeaveDrawLock() { DrawLock()->Leave(); }

// ---- TDeviceDrawer: base slots -----------------------------------------------------------------

bool TDeviceDrawer::FireDraw(TDrawItem* item, int32_t stage) { return OnDraw ? OnDraw(this, item, stage) : true; }

bool TDeviceDrawer::BeginDraw() { return FireDraw(nullptr, kDrawStageBegin); }
void TDeviceDrawer::EndDraw() { FireDraw(nullptr, kDrawStageEnd); }
void TDeviceDrawer::SetViewRect(const TRect& rect) { ViewRect = rect; }
bool TDeviceDrawer::IsInTransition() { return false; }

void TDeviceDrawer::SetOffset(const TFloatPoint& offset) {
  Offset = offset;
  // HasOffset is cleared only when both components compare equal to 0, and negative zero compares
  // equal too.
  HasOffset = offset.x != 0.0f || offset.y != 0.0f;
}

void TDeviceDrawer::BeginEffect() {}
void TDeviceDrawer::EndEffect(float) {}

bool TDeviceDrawer::DrawReadyItem(TDrawItem* item) {
  // When the device is not ready, neither stage fires and the item is not drawn; DrawFrameItem
  // ignores this result, so the false reaches the caller only for nested calls.
  if (!IsReady()) return false;
  FireDraw(item, kDrawStageBeforeItem);
  item->Draw(this);
  FireDraw(item, kDrawStageAfterItem);
  return true;
}

// The outermost call of a frame takes the draw lock and brackets the item with BeginDraw,
// EndDraw and Present; Broadcast follows whatever happened to the drawing. The lock is left and
// Depth restored on every path, exceptions included, so a failing item neither blocks other
// drawing threads nor leaves this drawer thinking it is inside a frame.
bool TDeviceDrawer::DrawItem(TDrawItem* item) {
  if (!OnDraw) AssertionFailed("TDeviceDrawer.DrawItem - OnDraw is not assigned", kDrawManagerSource, __LINE__);
  if (!item) AssertionFailed("TDeviceDrawer.DrawItem - Item = nil", kDrawManagerSource, __LINE__);
  struct DepthGuard {
    int32_t& depth;
    ~DepthGuard() { --depth; }
  } depthGuard{++Depth};
  return Depth != 1 ? DrawReadyItem(item) : DrawFrameItem(item);
}

bool TDeviceDrawer::DrawFrameItem(TDrawItem* item) {
  TSafeCriticalSection* lock = DrawLock();
  // The lock is entered before the guard is built, so the guard only ever leaves a lock that was
  // entered.
  lock->Enter();
  struct LockGuard {
    TSafeCriticalSection* lock;
    ~LockGuard() { lock->Leave(); }
  } lockGuard{lock};
  bool result = false;
  try {
    // BeginDraw's answer is ignored: the item is drawn whatever the begin-stage handler returns.
    BeginDraw();
    DrawReadyItem(item);
    EndDraw();
    result = Present();
  } catch (...) {
    // The item still hears of the frame; the first failure is the one reported.
    try {
      item->Broadcast(this);
    } catch (...) {
    }
    throw;
  }
  // Broadcast runs after Present and while the draw lock is still held, since lockGuard is
  // destroyed only on return.
  item->Broadcast(this);
  return result;
}

TRef<TImage> TDeviceDrawer::GrabImage() {
  // A DeviceRect of {0, 0, 1920, 1080} gives a 1920 x 1080 bitmap; a zero width or height returns
  // nil before any bitmap is made.
  const int32_t width = DeviceRect.right - DeviceRect.left, height = DeviceRect.bottom - DeviceRect.top;
  if (width < 1 || height < 1) return nullptr;
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, PixelFormatA8R8G8B8());
  if (!bitmap || !CopyToBitmap(bitmap.get())) return nullptr;
  return ImageFromBitmap(bitmap.detach(), true, u"");
}

void TDeviceDrawer::SetSourceMapping(const TFloatRect& rect, const TFloatSize& size, const TPoint3D& origin,
                                     uint8_t) {
  SourceRect = rect;
  SourceSize = size;
  Origin = origin;
}

void TDeviceDrawer::PrepareTransition(TDrawFilter*) {}

// ---- TDeviceDrawer: helpers ---------------------------------------------------------------------

TRect TDeviceDrawer::GetViewRect() const { return IsEmptyRect(ViewRect) ? DeviceRect : ViewRect; }

TFloatRect TDeviceDrawer::GetSourceRect() const {
  // This is the same emptiness rule as IsEmptyRect but on floats: a SourceRect of {0, 0, 0, 0}
  // answers DeviceRect.
  if (SourceRect.right > SourceRect.left && SourceRect.bottom > SourceRect.top) return SourceRect;
  return RectToFloatRect(DeviceRect);
}

TFloatSize TDeviceDrawer::GetSourceSize() const {
  // Both sides must be above 0: a size of 800 x 0 falls back to the device's size.
  if (SourceSize.width > 0 && SourceSize.height > 0) return SourceSize;
  return TFloatSize{float(DeviceRect.right - DeviceRect.left), float(DeviceRect.bottom - DeviceRect.top)};
}

void TDeviceDrawer::FillOutsideView(TColor32 rgb) {
  // The alpha is forced to 0xFF, so 0x00336699 and 0x40336699 both become 0xFF336699.
  const TColor32 colour = (rgb & 0x00FFFFFF) | 0xFF000000;
  // The device rectangle is grown by one pixel on each side, so the bands reach one pixel beyond
  // every device edge.
  const TRect d{DeviceRect.left - 1, DeviceRect.top - 1, DeviceRect.right + 1, DeviceRect.bottom + 1};
  const TRect v = GetViewRect();
  // Top and bottom span the whole width, corners included, while left and right lie only between
  // v.top and v.bottom, so no pixel is filled twice. For a device {0, 0, 100, 100} and a view {10,
  // 10, 90, 90}, top is {-1, -1, 101, 10} and left is {-1, 10, 10, 90}.
  const TRect bands[] = {
      {d.left, d.top, d.right, v.top},        // top, full width
      {d.left, v.top, v.left, v.bottom},      // left
      {v.right, v.top, d.right, v.bottom},    // right
      {d.left, v.bottom, d.right, d.bottom},  // bottom, full width
  };
  // Even a view equal to the device leaves one-pixel bands, such as a top of {-1, -1, 101, 0};
  // only bands cut to no area are skipped.
  for (const TRect& band : bands)
    if (!IsEmptyRect(band)) FillRect(colour, band);
}

void TDeviceDrawer::DrawColorBox(const TFloatPoint& origin, const TFloatPoint& corner1, TColor32 colour,
                                 const TFloatPoint& corner2) {
  TBoxRecord box;
  // The alpha travels once, as the opacity: DrawAntialiased scales the colour's alpha by it.
  box.Color1 = colour | 0xFF000000u;
  // An alpha of 0x80 (128) gives 128 / 255 x 100, about 50.2 percent.
  box.Opacity = float((colour >> 24) / 255.0 * 100.0);
  // The record keeps its defaults Scale1 = Scale2 = 1 and the anchor is (0, 0), so by the
  // DrawImage placement rule box point (1, 0) lands on corner1 and (0, 1) on corner2.
  const TVector3 first{corner1.x - origin.x, corner1.y - origin.y, 0.0f};
  const TVector3 second{corner2.x - origin.x, corner2.y - origin.y, 0.0f};
  DrawAntialiased(TPoint3D{origin.x, origin.y, 0.0f}, TFloatPoint{0.0f, 0.0f}, first, second, box);
}
