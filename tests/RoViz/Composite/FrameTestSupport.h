// A platform-free frame tree for the toolkit's tests: frames that count what they are asked,
// and a control with a name, a fill colour and configurable navigation kinds.
#pragma once

#include <string>

#include "RoViz/Composite/oxFrameControls.h"
#include "RoViz/oxTimer2.h"

class TTestFrame : public TDrawFrame {
 public:
  void Changed() override { ++changes; }
  TDrawFrame* CreateFrame() override {
    auto* frame = new TTestFrame();
    frame->AfterConstruction();
    return frame;
  }
  TRef<TTextElement> CreateTextElement(const TFrameFontInfo&, const std::u16string&) override { return nullptr; }
  void GetFontMetrics(const TFrameFontInfo& font, TTextFontMetrics& out) override {
    lastFontSize = font.Size;
    out = TTextFontMetrics{};
  }
  void Invalidate() override { ++invalidations; }
  TFrameDevice* GetDevice() override { return device ? device : TDrawFrame::GetDevice(); }

  int changes = 0;
  int invalidations = 0;
  float lastFontSize = 0;
  TFrameDevice* device = nullptr;
};

inline TRef<TTestFrame> MakeTestRootFrame() { return MakeRef<TTestFrame>(); }

class TTestControl : public TFrameControl {
 public:
  TTestControl(TDrawFrame* frame, std::string name) : TFrameControl(frame), Name(std::move(name)) {}
  uint8_t GetNavigationKinds() override { return Kinds; }
  void Paint(TDrawSurface* surface) override {
    if (Color) surface->FillRect(TRect{0, 0, width_, height_}, Color);
  }
  // A child control on a new child frame of this control, at (x, y) with the size.
  TTestControl* AddChild(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h) {
    auto* child = new TTestControl(CreateChildFrame(), name);
    child->AfterConstruction();
    child->SetPosition(x, y);
    child->AdjustSize(w, h);
    return child;
  }
  void ForceEnabledState(uint8_t state) { enabledState_ = state; }
  std::string Name;
  uint8_t Kinds = 3;
  TFrameColor Color = 0;
};

class TTestRoot : public TRootControl {
 public:
  explicit TTestRoot(TDrawFrame* frame) : TRootControl(frame) {}
  void AfterRefresh() override { ++afterRefresh; }
  void Paint(TDrawSurface* surface) override {
    if (Color) surface->FillRect(TRect{0, 0, width_, height_}, Color);
  }
  TFrameColor Color = 0;
  TTestControl* AddChild(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h) {
    auto* child = new TTestControl(CreateChildFrame(), name);
    child->AfterConstruction();
    child->SetPosition(x, y);
    child->AdjustSize(w, h);
    return child;
  }
  int afterRefresh = 0;
};

// A root control on a new test frame; freeing the control frees the frame.
inline TTestRoot* MakeTestRoot(int32_t w, int32_t h) {
  auto* frame = new TTestFrame();
  frame->AfterConstruction();
  auto* root = new TTestRoot(frame);
  root->AfterConstruction();
  root->AdjustSize(w, h);
  return root;
}

// A key record that reads no keyboard.
class TTestKey : public TKeyboardData {
 public:
  TTestKey(uint8_t kind, uint16_t key, uint8_t shift) {
    Kind = kind;
    Key = key;
    ShiftState = shift;
  }
  void GetKeysDown(int32_t, int32_t count, bool* out) override {
    for (int32_t i = 0; i < count; ++i) out[i] = false;
  }
};

// A timer that only records what the multi-timer asks of it; the test ticks by hand.
class ManualTimer : public TCustomTimer {
 public:
  bool GetEnabled() override { return enabled; }
  uint32_t GetInterval() override { return interval; }
  TTimerMethod GetOnTimer() override { return onTimer; }
  void SetEnabled(bool value) override { enabled = value; }
  void SetInterval(uint32_t value) override { interval = value; }
  void SetOnTimer(TTimerMethod value) override { onTimer = value; }
  void UpdateTimer() override {}
  bool enabled = false;
  uint32_t interval = 0;
  TTimerMethod onTimer;
};
