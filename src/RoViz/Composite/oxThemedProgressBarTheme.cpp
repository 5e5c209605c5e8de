/*
 * Holds the progress-bar logic shared by the looks: the block geometry, the style colour table,
 * and the drawer list with its subscription to the global refresh notifier. AddDrawer subscribes
 * when the first drawer arrives, while RemoveDrawer only shrinks the list. The subscription ends
 * at the next tick that finds the list empty, or at Dispose. Until a look installs itself, the
 * allocator hook is a routine that asserts.
 */
#include "RoViz/Composite/oxThemedProgressBarTheme.h"

#include <algorithm>

#include "RoViz/Win32/SysAssert.h"

TAllocProgressBarThemeHook AllocProgressBarTheme = nullptr;

namespace {

TProgressBarTheme* NoTheme(TControlStyles*) {
  KAV_ASSERT(false, "AllocProgressBarTheme undefined");
  return nullptr;
}

}  // namespace

TProgressBlocks ProgressBlockGeometry(int32_t width, int32_t height) {
  TProgressBlocks blocks;
  // The bar area lies 4 pixels inside the bar; below 5 pixels in either direction every field
  // stays 0.
  if (width - 4 < 5 || height - 4 < 5) return blocks;
  // E.g. for a 152 x 17 bar: width (17 - 8) / 1.5 = 6, step 8, and count 144 / 8 = 18 with no
  // remainder to round up.
  blocks.Width = std::max(static_cast<int32_t>((height - 8) / 1.5), 1);
  blocks.Gap = 2;
  const int32_t step = blocks.Width + blocks.Gap;
  blocks.Count = (width - 8) / step + ((width - 8) % step != 0 ? 1 : 0);
  return blocks;
}

TColor32 ProgressStyleColor(TControlStyles* styles, uint8_t style) {
  switch (style) {
    // Style 0 takes the style set's colour with full alpha forced, or a fixed colour without a
    // style set.
    case 0: return styles ? (styles->WindowFont.BackColor | 0xFF000000u) : 0xFF000080u;
    case 1: return 0xFFFF0000u;
    case 2: return 0xFFFFFF00u;
    case 3: return 0xFF0000FFu;
    case 4: return 0xFFFF0000u;
    default: KAV_ASSERT(false, "Assertion failure"); return 0;
  }
}

bool ProgressStyleBlocks(uint8_t style) {
  KAV_ASSERT(style <= 4, "Assertion failure");
  return style <= 2;
}

void TProgressBarTheme::AddDrawer(TProgressBarDrawer* drawer) {
  drawers_.push_back(drawer);
  // Only the first drawer subscribes; Subscribe also ignores a repeated call.
  if (drawers_.size() == 1) Subscribe(TickHandler());
}

void TProgressBarTheme::RemoveDrawer(TProgressBarDrawer* drawer) {
  auto it = std::find(drawers_.begin(), drawers_.end(), drawer);
  KAV_ASSERT(it != drawers_.end(), "Assertion failure");
  drawers_.erase(it);
}

void TProgressBarTheme::Dispose() {
  KAV_ASSERT(drawers_.empty(), "Assertion failure");
  if (subscribed_) Unsubscribe(TickHandler());
  TFrameControlTheme::Dispose();
}

void TProgressBarTheme::Subscribe(TFrameEventHandler* handler) {
  if (subscribed_ || !handler) return;
  TRefreshNotifier* notifier = GlobalRefreshNotifier(true);
  notifier->Add(2, handler);
  notifier->Update();
  subscribed_ = true;
}

void TProgressBarTheme::Unsubscribe(TFrameEventHandler* handler) {
  if (!subscribed_) return;
  // The flag is cleared even when no notifier exists, so a later Subscribe can start again.
  subscribed_ = false;
  if (TRefreshNotifier* notifier = GlobalRefreshNotifier(false)) {
    notifier->Remove(2, handler);
    notifier->Update();
  }
}

bool TProgressBarTheme::TickDrawers(TFrameEventHandler* handler) {
  if (drawers_.empty()) {
    Unsubscribe(handler);
    return false;
  }
  // Ticking a copy lets drawers be removed during the loop; each one is ticked only while it is
  // still in the live list.
  const std::vector<TProgressBarDrawer*> snapshot = drawers_;
  for (TProgressBarDrawer* drawer : snapshot)
    if (std::find(drawers_.begin(), drawers_.end(), drawer) != drawers_.end()) drawer->Tick();
  return true;
}

void InitThemedProgressBarTheme() { AllocProgressBarTheme = &NoTheme; }
