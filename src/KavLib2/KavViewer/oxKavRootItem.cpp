/*
 * Builds each frame's draw list from up to three slide holders and the overlay: SetSlides picks
 * the newest slide whose time has come, adds the outgoing one during a transition and notes
 * whether the list differs from the last frame. Draw then runs the transition on the first two
 * items and draws the overlay last.
 */
#include "KavLib2/KavViewer/oxKavRootItem.h"

#include <algorithm>

#include "KavLib2/3DEngine/oxDrawFilter.h"

void TRootItem::Dispose() {
  Items.clear();
  PreviousItems.clear();
  Filter.reset();
  Parent::Dispose();
}

void TRootItem::PutItem(TDrawItem* item) {
  const size_t k = Items.size();
  // Compared by pointer with the item at the same place in the last frame's list; any difference
  // marks the frame changed.
  if (k >= PreviousItems.size() || PreviousItems[k].get() != item) Changed = true;
  Items.push_back(TRef<TDrawItem>::Share(item));
}

bool SlideHasCome(const TDrawContainer* holder, bool followsAnother) {
  const double t = holder->CurrentTime();
  const bool cut = !holder->Filter || !(holder->Timing.TransIn > 0);
  // A cut slide after another needs its time strictly past Start: at t equal to Start 1000 the
  // earlier slide still shows; with a transition, or as the first holder, t 1000 already counts.
  return followsAnother && cut ? t > holder->Timing.Start : t >= holder->Timing.Start;
}

bool TRootItem::SetSlides(TDrawContainer* const* holders, TDrawItem* overlay, int32_t count) {
  PreviousItems = std::move(Items);
  Items.clear();
  Filter.reset();
  Changed = false;
  TwoSlides = false;
  count = std::clamp(count, 0, 3);
  if (count == 0 || !holders) return false;

  int32_t i = count - 1;
  while (i >= 0 && !(holders[i] && SlideHasCome(holders[i], i > 0))) --i;
  if (i < 0) return false;
  TDrawContainer* incoming = holders[i];

  // The slide before is still on screen while its time lies in its span: the transition runs.
  TDrawContainer* outgoing = nullptr;
  if (i > 0 && incoming->Filter && holders[i - 1]) {
    TDrawContainer* j = holders[i - 1];
    const double t = j->CurrentTime();
    if (t >= j->Timing.Start && t < j->Timing.OutEnd) outgoing = j;
  }

  if (outgoing) outgoing->SetTime(outgoing->CurrentTime());
  incoming->SetTime(std::min(incoming->CurrentTime(), incoming->Timing.OutEnd));

  if (!outgoing) {
    PutItem(incoming->Slide.get());
  } else if (incoming->Filter->DrawFilter) {
    PutItem(outgoing->Slide.get());
    PutItem(incoming->Slide.get());
    Filter = incoming->Filter;
    TwoSlides = true;
  } else {
    PutItem(outgoing->Slide.get());
  }
  // The overlay always goes last, even when null; Draw treats the last item as the overlay.
  PutItem(overlay);
  // A running transition changes the frame even when the items are unchanged.
  if (Filter && Filter->CurrentTime != FilterTime) {
    Changed = true;
    FilterTime = Filter->CurrentTime;
  }
  return true;
}

bool TRootItem::HasContent() {
  if (Changed) return true;
  return std::any_of(Items.begin(), Items.end(), [](const TRef<TDrawItem>& item) { return item && item->HasContent(); });
}

void TRootItem::Broadcast(TDeviceDrawer* drawer) {
  for (const TRef<TDrawItem>& item : Items)
    if (item) item->Broadcast(drawer);
  if (Filter && Filter->DrawFilter) Filter->DrawFilter->Done();
}

void TRootItem::Draw(TDeviceDrawer* drawer) {
  const bool unsharp = UnsharpAmount > 0;
  if (unsharp) drawer->BeginEffect();
  const size_t n = Items.size();
  size_t next = 0;
  // Example: items outgoing, incoming, overlay with a filter: the transition takes 0 and 1 and the
  // loop draws nothing, since it always stops before the last item.
  if (Filter && n >= 2) {
    drawer->DrawTransition(Items[0].get(), Items[1].get(), Filter.get());
    next = 2;
  }
  for (; next + 1 < n; ++next)
    if (Items[next]) drawer->DrawItem(Items[next].get());
  if (unsharp) drawer->EndEffect(UnsharpAmount);
  // Only a null last item makes the root fill the background here.
  if (n > 0 && Items[n - 1])
    DrawOverlay(drawer, Items[n - 1].get());
  else
    FillBackground(drawer);
}

void TRootItem::DrawOverlay(TDeviceDrawer* drawer, TDrawItem* overlay) {
  // The overlay is laid out in the window's pixels, the slides around their centre: the view
  // maps onto itself while it draws.
  const TFloatRect source = drawer->SourceRect;
  const TFloatSize size = drawer->SourceSize;
  const TPoint3D origin = drawer->Origin;
  const TRect view = drawer->GetViewRect();
  drawer->SetSourceMapping(TFloatRect{float(view.left), float(view.top), float(view.right), float(view.bottom)}, size,
                           origin, 0);
  drawer->DrawItem(overlay);
  drawer->SetSourceMapping(source, size, origin, 0);
}

void TRootItem::FillBackground(TDeviceDrawer* drawer) {
  if (ClearBackground) drawer->FillOutsideView(BackgroundColour);
}
