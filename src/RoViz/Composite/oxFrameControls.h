// Frame controls: light-weight controls living on draw frames. A control owns no window; it
// paints itself onto its tree's surface and receives mouse, key, focus, size and refresh
// notifications as virtual operations, each of which also fires a numbered control event on
// the control's events object (created on first use) so that other objects can follow it.
//
// TRootControl is the top control of one tree: it owns the refresh notifier, routes keys,
// moves the focus with Tab and the arrow keys, and finds the control under a point.
//
// Control events (parameter in brackets): 0 being freed, 1 visible state changed (caller's
// value), 2 refresh tick, 3/4 became/stopped being the parent's active child, 5 focus changed,
// 6 effective enabled state changed, 7/8 before/after a size change, 9/10 before/after a move,
// 11 mouse record (the record), 12 mouse left, 13 clicked, 14 key at the focused control (the
// record), 15 key on its way up (the record), 16/17 child added/removed (the child), 18/19
// after/before a change of the active child, 20 Notify20.
//
// Lifetime: freeing a control runs its clean-up at once (children and frame go with it) but
// keeps its memory readable until FreeDeferredControls, which the window form calls after each
// outermost message; so a control freed inside a message may still be touched by the code that
// runs up the stack. Broken rules (no frame, a frame that has a handler, a root control under
// a parent control) raise "Assertion failure". Application thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "RoViz/Composite/oxDrawFrames.h"
#include "RoViz/oxLists.h"
#include "RoViz/oxTimer2.h"

class TRootControl;
class TFrameControl;

// A colour source.
class TFrameBrush : public TRefObject {
 public:
  virtual TFrameColor GetColor() = 0;                                                   // 1
  virtual void Fill(TDrawSurface* surface, const TRect& rect);                          // 2
  // Slot 3: fills the intersection; nothing when it is empty.
  virtual void FillClipped(TDrawSurface* surface, const TRect& rect, const TRect& clip);
};

// The style set shared by a tree of controls.
class TControlStyles : public TRefObject {
 public:
  TControlStyles();

  virtual void Assign(TControlStyles* other);  // 1

  // The registered control themes (created on first use; owned).
  TList* GetThemeList();

  TRef<TFrameBrush> FaceBrush;
  double ScaleX = 1.0, ScaleY = 1.0;
  TFrameFontInfo ControlFont;
  TFrameFontInfo WindowFont;  // the second font: selected window text
  TFrameFontInfo DefaultFont;
  TFrameColor BorderColor = 0xFF7F9DB9;
  TFrameColor InfoBackColor = 0xFFFFFFE1;
  TFrameColor WindowColor = 0, FaceColor = 0, FrameColor = 0, LightColor = 0, HighlightColor = 0,
              ShadowColor = 0, DarkShadowColor = 0, FaceWindowBlend = 0;
  TRef<TBitmap> Pattern;  // 32 x 32 checker

 protected:
  void Dispose() override;

 private:
  TRef<TList> themes_;
};

// The global style set (installed by the window side); nil before.
TControlStyles* GlobalControlStyles();
void SetGlobalControlStyles(TRef<TControlStyles> styles);

// The key record passed through the control tree.
class TKeyboardData : public TRefObject {
 public:
  static constexpr uint8_t kKeyUp = 0, kKeyDown = 1, kChar = 2;

  uint8_t Handled = 0;
  uint8_t Kind = 0;
  uint8_t ShiftState = 0;  // 1 Windows key, 2 Shift, 4 Alt, 8 Control
  uint16_t Key = 0;        // virtual key (kinds 0, 1) or UTF-16 character (kind 2)

  virtual bool IsKeyDown(int32_t key);                                              // 1
  virtual void GetKeysDown(int32_t firstKey, int32_t count, bool* out) = 0;         // 2
};

// The events object of a control, with the control's helper list (owned).
class TEventsWithTags : public TEvents {
 public:
  explicit TEventsWithTags(TRefObject* owner) : TEvents(owner, 16) {}
  TList* GetHelperList();

 protected:
  void Dispose() override;

 private:
  TRef<TList> helpers_;
};

// The refresh clock of a root.
class TRefreshNotifier : public TEvents {
 public:
  explicit TRefreshNotifier(TRefObject* owner) : TEvents(owner, 16) {}
  virtual void Stop() = 0;    // 2
  virtual void Update() = 0;  // 3
};

// Ticks every 1000 / display refresh rate ms (16 ms when the rate is unknown, at least 1 ms)
// while someone subscribes to event 2.
class TTimeRefreshNotifier : public TRefreshNotifier {
 public:
  explicit TTimeRefreshNotifier(TRootControl* root);
  void Stop() override;
  void Update() override;
  bool Running() const { return timer_ != nullptr; }
  // The period the timer runs with.
  static int32_t Period();

 protected:
  void Dispose() override;
  // One tick: fires event 2; answers whether somebody received it.
  bool Tick();
  virtual void OnTimer(TMultiTimerEvent* event);

  TRootControl* root_;

 private:
  TMultiTimerEvent* timer_ = nullptr;
};

// The refresh clock of controls outside any root, made on first use when asked to.
TRefreshNotifier* GlobalRefreshNotifier(bool create);

// The display refresh rate the refresh clock uses (Hz, <= 0 when unknown); tests replace it.
using TRefreshRateHook = std::function<int32_t()>;
void SetRefreshRateHook(TRefreshRateHook hook);

class TFrameControl : public TFrameHandler {
 public:
  explicit TFrameControl(TDrawFrame* frame);

  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;
  void SetFrame(TDrawFrame* frame) override;
  void ThemeChanged() override;
  void BeforeMove() override;
  void AfterMove() override;
  void TakeUpdateRect(TRect& out) override;
  void Paint(TDrawSurface* surface) override;
  int32_t HitTest(TFrameMouseData* mouse) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave() override;
  virtual bool GetTabStop();                                           // 12
  virtual void SetTabStop(bool value);                                 // 13
  // Bit 0 Tab, bit 1 arrow keys.
  virtual uint8_t GetNavigationKinds();                                // 14
  virtual TFrameControl* GetNextSibling();                             // 15
  virtual void BeforeActiveChange();                                   // 16
  virtual void AfterActiveChange();                                    // 17
  virtual void ChildAdded(TFrameControl* child);                       // 18
  virtual void ChildRemoved(TFrameControl* child);                     // 19
  virtual void ConstrainSize(int32_t& width, int32_t& height);         // 20
  virtual void BeforeResize();                                         // 21
  virtual void Resized();                                              // 22
  virtual void InvalidateAll();                                        // 23
  virtual void EnabledChanged();                                       // 24
  virtual void Notify20();                                             // 25
  virtual void FocusChanged();                                         // 26
  virtual void ActiveChanged(bool active);                             // 27
  virtual void FocusedKeyEvent(TKeyboardData* key);                    // 28
  virtual void KeyEvent(TKeyboardData* key);                           // 29
  virtual void StateChanged(intptr_t parameter);                       // 30
  virtual void Click();                                                // 31
  virtual void Refresh();                                              // 32
  virtual void GetFont(TFrameFontInfo& out);                           // 33
  virtual void ParentFontChanged(bool& descend);                       // 34
  virtual TControlStyles* GetStyles();                                 // 35
  virtual TDrawFrame* CreateChildFrame();                              // 36
  virtual int32_t PointInside(int32_t x, int32_t y);                   // 37
  virtual void RecheckMouse();                                         // 38
  virtual void ClientToRoot(int32_t x, int32_t y, TPoint& out);        // 39
  virtual int32_t GetWidth();                                          // 40
  virtual int32_t GetHeight();                                         // 41

  TEventsWithTags* GetEvents();
  TList* GetHelperList();
  void FireEvent(int32_t id, intptr_t parameter);
  bool HasEvents() const { return events_ != nullptr; }

  TFrameControl* GetParentControl();
  TFrameControl* GetTopControl();
  TRootControl* GetRootControl();
  TFrameControl* FirstChild();
  TFrameControl* LastChild();
  TFrameControl* NextChild(TFrameControl* child);
  TFrameControl* PrevChild(TFrameControl* child);

  void AdjustSize(int32_t width, int32_t height);
  void SetSize(TPoint size) { AdjustSize(size.x, size.y); }
  void SetWidth(int32_t width) { AdjustSize(width, height_); }
  void SetPosition(int32_t x, int32_t y);
  void SetPosition(TPoint point) { SetPosition(point.x, point.y); }
  void GetPosition(TPoint& out);
  void Invalidate(const TRect& rect);
  void SetEnabled(bool enabled);
  bool IsEnabled();
  uint8_t EnabledState() const { return enabledState_; }
  bool IsVisible();
  void SetActiveChild(TFrameControl* child);
  TFrameControl* ActiveChild() const { return activeChild_; }
  void SetFocused(bool focused);
  bool Focused() const { return focused_; }
  void Focus();
  bool Freed() const { return freed_; }

  int32_t Baseline = -1;
  uint8_t Wheel = 0;

  static void NotifyFontChangedChildren(TFrameControl* control);
  static void SubscribeRefresh(TFrameControl* control);
  static void UnsubscribeRefresh(TFrameControl* control);
  // Down the active children to the focused control, then up while unhandled.
  static void RouteKeyEvent(TFrameControl* control, TKeyboardData* key);

 protected:
  void Dispose() override;
  // Keeps the memory until FreeDeferredControls.
  void FreeInstance() override;

  int32_t width_ = 0, height_ = 0;
  TFrameControl* activeChild_ = nullptr;
  bool focused_ = false;
  bool tabStop_ = false;
  uint8_t enabledState_ = 0;  // 0 inherit, 1 enabled, 2 disabled

 private:
  friend void FreeDeferredControls();
  void ReleaseMemory() { TFrameHandler::FreeInstance(); }

  TRef<TEventsWithTags> events_;
  bool freed_ = false;
  TRect updateRect_{0, 0, 0, 0};
  int32_t updateCount_ = 0;
};

// The wheel flag new controls take.
extern uint8_t DefaultControlWheel;

class TRootControl : public TFrameControl {
 public:
  // Asserts that the frame's parent carries no control.
  explicit TRootControl(TDrawFrame* frame);

  void KeyEvent(TKeyboardData* key) override;
  void RecheckMouse() override;

  virtual TRef<TRefreshNotifier> CreateRefreshNotifier();              // 42
  virtual void AfterRefresh();                                         // 43
  // Slot 44: the control under a window point, its hit value and the local point; nil when
  // nothing is hit.
  virtual TFrameControl* FindControlAt(int32_t x, int32_t y, int32_t& hit, TPoint& local);
  virtual bool IsWindowFocused();                                      // 45

  void SetWindowFocused(bool focused) { SetFocused(focused); }
  // Moves the focus to the next (or previous) candidate of the running navigation kind.
  void MoveFocus(bool forward);
  // The root's refresh notifier, made by CreateRefreshNotifier on first use.
  TRefreshNotifier* RefreshNotifier();
  uint8_t NavigationKind = 0;  // 0 Tab, 1 arrows

 protected:
  void Dispose() override;

 private:
  friend class TFrameControl;
  TRef<TRefreshNotifier> notifier_;
};

// Queues a reference for release with the deferred controls.
void DeferRelease(TRefObject* object);
// Releases every queued control and reference.
void FreeDeferredControls();
int32_t DeferredCount();

// Start-up: creates the empty deferred-release list.
void InitFrameControls();
// Finalization: releases the queue, drops the global refresh notifier and style set.
void DoneFrameControls();
