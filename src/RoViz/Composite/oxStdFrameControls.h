// The standard frame controls: thin controls that keep a control's logical state and raise the
// control events when it changes. Their look and mouse handling come from themed subclasses,
// which themed units install through the allocator hooks below; until then a hook asserts.
//
// The scroll bar, check box, radio button, speed button and progress bar take their own
// reference to the source given to their constructor (the themed ones get the style set their
// theme belongs to) and hold it as long as they live.
#pragma once

#include <string>

#include "RoViz/Composite/oxFrameControls.h"

class TFrameButton;
class TFrameCaption;

// Enter / Escape routing of one top control: kept in its helper list, subscribed to its key
// event 15.
class TButtonHandler : public TFrameEventHandler {
 public:
  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;

  void SetDefault(TFrameButton* button);
  void SetCancel(TFrameButton* button) { cancel_ = button; }
  void SetFocusedButton(TFrameButton* button);
  TFrameButton* Default() const { return default_; }
  TFrameButton* Cancel() const { return cancel_; }
  TFrameButton* FocusedButton() const { return focused_; }
  // Forgets the button in every role.
  void Forget(TFrameButton* button);

  // The handler of the control's top control, made and subscribed on first use.
  static TButtonHandler* Of(TFrameControl* control);
  // The handler of the control's top control; nil when it has none.
  static TButtonHandler* Find(TFrameControl* control);

 private:
  TFrameButton* default_ = nullptr;
  TFrameButton* cancel_ = nullptr;
  TFrameButton* focused_ = nullptr;
};

// Lets the focused button take Enter in place of the default button.
extern bool FocusedButtonTakesEnter;
// The appearance flags new buttons take.
extern uint8_t DefaultButtonAppearance;

class TFrameButton : public TFrameControl {
 public:
  explicit TFrameButton(TDrawFrame* frame);

  void FocusChanged() override;
  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;
  void ChildRemoved(TFrameControl* child) override;

  // The label, made through AllocFrameCaption on first use; its changes call CaptionChanged.
  TFrameCaption* GetCaption();

  virtual void CaptionChanged();                 // 42
  virtual void DefaultChanged();                 // 43
  virtual void InvalidateHook();                 // 44
  virtual void SetAppearanceFlag1(uint8_t value);  // 45
  virtual void SetAppearanceFlag2(uint8_t value);  // 46

  bool IsDefault();
  bool IsCancel();
  bool IsDefaultActive();
  uint8_t AppearanceFlag1() const { return flag1_; }
  uint8_t AppearanceFlag2() const { return flag2_; }

 protected:
  void Dispose() override;

 private:
  uint8_t flag1_, flag2_;
  TFrameCaption* caption_ = nullptr;  // a child control: freed with the button
};

class TFrameScrollBar : public TFrameControl {
 public:
  TFrameScrollBar(TDrawFrame* frame, TRefObject* source, uint8_t orientation);
  virtual void SetLargeStep(float value);  // 42
  virtual void SetSmallStep(float value);  // 43
  virtual void SetRange(float position, float pageSize);  // 44

  bool Vertical() const { return orientation_ == 0 || orientation_ == 2; }
  float Position() const { return position_; }
  float PageSize() const { return pageSize_; }
  float SmallStep() const { return smallStep_; }
  float LargeStep() const { return largeStep_; }

 protected:
  TRef<TRefObject> source_;
  uint8_t orientation_;
  float position_ = 0, pageSize_ = 0, smallStep_ = 0.01f, largeStep_ = 0.1f;
};

class TFrameCheckBox : public TFrameControl {
 public:
  static constexpr uint8_t kUnchecked = 0, kGrayed = 1, kChecked = 2;
  TFrameCheckBox(TDrawFrame* frame, TRefObject* source);

  void FocusedKeyEvent(TKeyboardData* key) override;
  virtual void Relayout() {}        // 42
  virtual void CheckChanged();      // 43

  void Toggle();
  void SetState(uint8_t state);
  uint8_t State() const { return state_; }
  bool AutoToggle = true;
  uint8_t ThreeState = 0;
  uint8_t GrayedAfterChecked = 0;

 protected:
  TRef<TRefObject> source_;
  uint8_t state_ = kUnchecked;
};

class TFrameRadioButton : public TFrameControl {
 public:
  TFrameRadioButton(TDrawFrame* frame, TRefObject* source);

  uint8_t GetNavigationKinds() override;
  void FocusChanged() override;
  virtual void Relayout() {}    // 42
  virtual void CheckChanged();  // 43

  void SetChecked(bool checked);
  bool Checked() const { return checked_ != 0; }
  // Re-applies the check state, focuses and clicks.
  void Select();
  bool AutoCheck = true;

 protected:
  TRef<TRefObject> source_;
  uint8_t checked_ = 0;
};

class TFrameSpeedButton : public TFrameControl {
 public:
  TFrameSpeedButton(TDrawFrame* frame, TRefObject* source);

  void Click() override;
  virtual void DownChanged();      // 44
  virtual void SecondaryClick();   // 46
  virtual void Toggle();           // 47

  void SetDown(bool down);
  bool Down() const { return down_ != 0; }
  int32_t ClickKind() const { return clickKind_; }
  uint8_t ToggleAllowed = 0;
  uint8_t ToggleLocked = 0;

 protected:
  TRef<TRefObject> source_;
  uint8_t down_ = 0;
  int32_t clickKind_ = 0;
};

class TFrameProgressBar : public TFrameControl {
 public:
  TFrameProgressBar(TDrawFrame* frame, TRefObject* source);
  virtual void ProgressChanged();  // 42
  virtual void ProgressClick() {}  // 45

 protected:
  TRef<TRefObject> source_;
};

// A page of a tab control: the area shown while its tab is selected. Pages never take the
// mouse themselves; their children do.
class TFramePage : public TFrameControl {
 public:
  explicit TFramePage(TDrawFrame* frame) : TFrameControl(frame) {}
  int32_t PointInside(int32_t, int32_t) override { return 0; }

  virtual TFrameControl* GetTabButton() = 0;         // 42
  virtual TFrameCaption* GetCaptionControl() = 0;    // 43
  virtual bool GetTabVisible() = 0;                  // 44
  virtual void SetTabVisible(bool visible) = 0;      // 45
};

// A row of tabs over pages. Tab positions: 0 above the body, 1 below. Layout modes: 0 one
// scrolling row, 1 one row squeezed to fit. Auto-size bits: 1 width, 2 height.
class TFrameTabControl : public TFrameControl {
 public:
  explicit TFrameTabControl(TDrawFrame* frame) : TFrameControl(frame) {}

  virtual TFramePage* GetPage(int32_t index) = 0;        // 42
  virtual int32_t GetPageCount() = 0;                    // 43
  virtual void SetTabPosition(uint8_t value) = 0;        // 44
  virtual uint8_t GetTabPosition() = 0;                  // 45
  virtual void SetAlignment(uint8_t value) = 0;          // 46
  virtual uint8_t GetAlignment() = 0;                    // 47
  virtual TFramePage* GetActivePage() = 0;               // 48
  virtual void SetActivePage(TFramePage* page) = 0;      // 49
  virtual uint8_t GetLayoutMode() = 0;                   // 50
  virtual void SetLayoutMode(uint8_t value) = 0;         // 51
  virtual int32_t GetFixedTabWidth() = 0;                // 52
  virtual void SetFixedTabWidth(int32_t value) = 0;      // 53
  virtual uint8_t GetAutoSize() = 0;                     // 54
  virtual void SetAutoSize(uint8_t value) = 0;           // 55
  virtual TFramePage* GetCommonPage() = 0;               // 56
  virtual TFramePage* AddPage() = 0;                     // 57
};

// The text without accelerator marks: each "&" goes and the character after it stays.
std::u16string StripAmpersands(const std::u16string& text);
using TCaptionTextHook = std::u16string (*)(const std::u16string& text);
extern TCaptionTextHook CaptionTextHook;

// Allocator hooks: each makes the control on a new child frame of the parent, with the theme of
// the style set (the global one when nil).
using TAllocFrameButtonHook = TFrameButton* (*)(TFrameControl* parent, TControlStyles* styles);
using TAllocFrameScrollBarHook = TFrameScrollBar* (*)(TFrameControl* parent, TControlStyles* styles,
                                                      uint8_t orientation);
using TAllocFrameCheckBoxHook = TFrameCheckBox* (*)(TFrameControl* parent, TControlStyles* styles);
using TAllocFrameRadioButtonHook = TFrameRadioButton* (*)(TFrameControl* parent, TControlStyles* styles);
using TAllocFrameSpeedButtonHook = TFrameSpeedButton* (*)(TFrameControl* parent, TControlStyles* styles);
using TAllocFrameProgressBarHook = TFrameProgressBar* (*)(TFrameControl* parent, TControlStyles* styles);
extern TAllocFrameButtonHook AllocFrameButton;
extern TAllocFrameScrollBarHook AllocFrameScrollBar;
extern TAllocFrameCheckBoxHook _AllocFrameCheckBox;
extern TAllocFrameRadioButtonHook _AllocFrameRadioButton;
extern TAllocFrameSpeedButtonHook _AllocFrameSpeedButton;
extern TAllocFrameProgressBarHook _AllocFrameProgressBar;
// The tab-control allocator: parent and style set (the global one when nil); nil until a
// themed unit installs one, and from an allocator that finds nothing to make.
using TAllocFrameTabControlHook = TFrameTabControl* (*)(TFrameControl* parent, TControlStyles* styles);
extern TAllocFrameTabControlHook AllocFrameTabControl;

// Start-up: CaptionTextHook := StripAmpersands; every allocator hook := its asserting stub.
void InitStdFrameControls();
