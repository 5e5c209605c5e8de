/*
 * Keeps two lists for a draw device: its renderers, which add themselves when made and leave when
 * disposed, and its attached listeners, each held by one reference from Attach. Bound changes go
 * to every renderer in list order. Dispose releases the listeners, then cuts the renderers loose,
 * so they can outlive the device with a nil Device. The engine factory is one process-wide slot.
 */
#include "RoViz/3DBasics/Dev3DCore.h"

#include <atomic>

namespace {

std::atomic<T3DEngineFactory> gEngineFactory{nullptr};

// Empty when the width or height is not positive: {10, 0, 10, 5} has zero width.
bool IsEmpty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

// ---- TDrawDevice ------------------------------------------------------------------------------

TDrawDevice::TDrawDevice(intptr_t owner)
    : renderers_(MakeRef<TList>()), owner_(owner), listeners_(MakeRef<TList>()) {}

void TDrawDevice::Attach(TRefObject* object) {
  if (!object || !listeners_) return;
  object->_AddRef();
  listeners_->Add(object);
}

void TDrawDevice::Detach(TRefObject* object) {
  // A negative Remove result means the object was never attached, so no reference is released.
  if (!object || !listeners_ || listeners_->Remove(object) < 0) return;
  object->Free();
}

void TDrawDevice::Dispose() {
  // The list is empty while its objects go, so their clean-ups see nothing attached.
  if (listeners_) listeners_->FreeItemsSafe();
  listeners_.reset();
  if (renderers_) {
    for (int32_t i = 0; i < renderers_->Count(); ++i)
      renderers_->ItemAs<T3DRenderer>(i)->device_ = nullptr;
    renderers_->Clear();
  }
  renderers_.reset();
  Parent::Dispose();
}

bool TDrawDevice::SetBounds(const TRect& clientRect, const TPoint& origin, bool fullScreen) {
  const bool sameRect = clientRect == clientRect_ || (IsEmpty(clientRect) && IsEmpty(clientRect_));
  if (sameRect && origin == origin_ && fullScreen == fullScreen_) return false;
  clientRect_ = clientRect;
  origin_ = origin;
  fullScreen_ = fullScreen;
  for (int32_t i = 0; i < renderers_->Count(); ++i)
    renderers_->ItemAs<T3DRenderer>(i)->SetWindowBounds(clientRect_);
  return true;
}

bool TDrawDevice::IsActive() { return true; }

void TDrawDevice::GetBoundsRect(TRect& out) const {
  // Origin (100, 50) and client {0, 0, 640, 480} give {100, 50, 740, 530}.
  out = TRect{origin_.x, origin_.y, origin_.x + (clientRect_.right - clientRect_.left),
              origin_.y + (clientRect_.bottom - clientRect_.top)};
}

// ---- T3DEngine --------------------------------------------------------------------------------

bool T3DEngine::CheckDevice() { return true; }

void Set3DEngineFactory(T3DEngineFactory factory) { gEngineFactory = factory; }
T3DEngineFactory Get3DEngineFactory() { return gEngineFactory.load(); }

// ---- T3DRenderer ------------------------------------------------------------------------------

T3DRenderer::T3DRenderer(TDrawDevice* device) : device_(device) {
  if (device_) device_->Renderers()->Add(this);
}

void T3DRenderer::Dispose() {
  if (device_) {
    device_->Renderers()->Remove(this);
    device_ = nullptr;
  }
  Parent::Dispose();
}
