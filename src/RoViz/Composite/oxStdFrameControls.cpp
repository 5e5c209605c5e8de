/*
 * Keeps the logical state of the standard frame controls and holds their allocator hooks. Buttons
 * share one TButtonHandler stored in their top control's helper list. Each button creates or finds
 * the handler when it is constructed, reports its focus changes to it and removes itself from
 * every role when disposed. The handler turns key-down events with key 13 or 27 into Click on the
 * focused, default or cancel button. The other controls clamp or cycle their state and call
 * StateChanged(0) only when the value really changes. The hooks start as asserting stubs, and
 * InitStdFrameControls resets them to those stubs, so themed code must install its allocators
 * after that call.
 */
#include "RoViz/Composite/oxStdFrameControls.h"

#include <algorithm>

#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Win32/SysAssert.h"

bool FocusedButtonTakesEnter = false;
uint8_t DefaultButtonAppearance = 0;

// ---- button handler ---------------------------------------------------------------------------

TButtonHandler* TButtonHandler::Find(TFrameControl* control) {
  // Returns nil when the control is nil, has no top control, or its top control is freed.
  // Otherwise returns the first TButtonHandler in the helper list, or nil if there is none.
  TFrameControl* top = control ? control->GetTopControl() : nullptr;
  if (!top || top->Freed()) return nullptr;
  TList* helpers = top->GetHelperList();
  for (int32_t i = 0; i < helpers->Count(); ++i)
    if (auto* handler = dynamic_cast<TButtonHandler*>(helpers->ItemAs<TRefObject>(i))) return handler;
  return nullptr;
}

TButtonHandler* TButtonHandler::Of(TFrameControl* control) {
  if (TButtonHandler* handler = Find(control)) return handler;
  TFrameControl* top = control ? control->GetTopControl() : nullptr;
  if (!top || top->Freed()) return nullptr;
  TList* helpers = top->GetHelperList();
  // AfterConstruction runs before the handler is listed or subscribed.
  auto* handler = new TButtonHandler();
  handler->AfterConstruction();
  helpers->Add(handler);  // the list keeps the creation reference
  // Subscribing to event 15 is what routes the top control's key events to HandleEvent.
  top->GetEvents()->Add(15, handler);
  return handler;
}

// Acts only on key-down events of tag 15. Key 13 goes to the focused button when
// FocusedButtonTakesEnter is set and a button is focused, otherwise to the default button. Key 27
// goes to the cancel button. Keys with no target are left alone.
void TButtonHandler::HandleEvent(TRefObject*, int32_t tag, intptr_t parameter) {
  auto* key = reinterpret_cast<TKeyboardData*>(parameter);
  if (tag != 15 || !key || key->Kind != TKeyboardData::kKeyDown) return;
  TFrameButton* target = nullptr;
  if (key->Key == 13)
    target = FocusedButtonTakesEnter && focused_ ? focused_ : default_;
  else if (key->Key == 27)
    target = cancel_;
  if (target) target->Click();
}

// Both the old and the new default are told; when they are the same button it is told once.
void TButtonHandler::SetDefault(TFrameButton* button) {
  TFrameButton* old = default_;
  default_ = button;
  if (old) old->DefaultChanged();
  if (button && button != old) button->DefaultChanged();
}

// The default button is redrawn as well, because IsDefaultActive depends on which button has
// focus. Each button is invalidated at most once.
void TButtonHandler::SetFocusedButton(TFrameButton* button) {
  TFrameButton* old = focused_;
  focused_ = button;
  if (old) old->InvalidateAll();
  if (button && button != old) button->InvalidateAll();
  if (default_ && default_ != old && default_ != button) default_->InvalidateAll();
}

// The handler keeps plain pointers, so a button must be forgotten before it is freed.
void TButtonHandler::Forget(TFrameButton* button) {
  if (default_ == button) default_ = nullptr;
  if (cancel_ == button) cancel_ = nullptr;
  if (focused_ == button) focused_ = nullptr;
}

// ---- button -----------------------------------------------------------------------------------

TFrameButton::TFrameButton(TDrawFrame* frame)
    : TFrameControl(frame), flag1_(DefaultButtonAppearance), flag2_(DefaultButtonAppearance) {
  tabStop_ = true;
  // Creating the handler here lets the later Find calls from this button succeed.
  TButtonHandler::Of(this);
}

void TFrameButton::Dispose() {
  caption_ = nullptr;
  // Runs before the base Dispose, while the top control can still be reached.
  if (TButtonHandler* handler = TButtonHandler::Find(this)) handler->Forget(this);
  TFrameControl::Dispose();
}

void TFrameButton::FocusChanged() {
  if (TButtonHandler* handler = TButtonHandler::Find(this)) {
    // Losing focus clears the record only while it still names this button. If the new button's
    // gain arrives first, the record keeps the new button.
    if (Focused())
      handler->SetFocusedButton(this);
    else if (handler->FocusedButton() == this)
      handler->SetFocusedButton(nullptr);
  }
  TFrameControl::FocusChanged();
}

TFrameCaption* TFrameButton::GetCaption() {
  // The caption is made lazily and stays nil while AllocFrameCaption is unset. The button
  // subscribes to the caption's event 1 to learn of its changes.
  if (!caption_ && AllocFrameCaption) {
    caption_ = AllocFrameCaption(this);
    caption_->IsButtonCaption = 1;
    caption_->GetEvents()->Add(1, this);
  }
  return caption_;
}

void TFrameButton::HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) {
  TFrameControl::HandleEvent(sender, tag, parameter);
  if (tag == 1 && caption_ && sender == caption_) CaptionChanged();
}

void TFrameButton::ChildRemoved(TFrameControl* child) {
  // Clearing the pointer lets GetCaption make a new caption later.
  if (child == caption_) caption_ = nullptr;
  TFrameControl::ChildRemoved(child);
}

void TFrameButton::CaptionChanged() { StateChanged(0); }
void TFrameButton::DefaultChanged() { InvalidateAll(); }
void TFrameButton::InvalidateHook() { InvalidateAll(); }

// Setting the current value does nothing, so no redraw happens.
void TFrameButton::SetAppearanceFlag1(uint8_t value) {
  if (flag1_ == value) return;
  flag1_ = value;
  StateChanged(0);
}

void TFrameButton::SetAppearanceFlag2(uint8_t value) {
  if (flag2_ == value) return;
  flag2_ = value;
  StateChanged(0);
}

bool TFrameButton::IsDefault() {
  TButtonHandler* handler = TButtonHandler::Find(this);
  return handler && handler->Default() == this;
}

bool TFrameButton::IsCancel() {
  TButtonHandler* handler = TButtonHandler::Find(this);
  return handler && handler->Cancel() == this;
}

// When the focused button takes Enter and some button is focused, only that button counts as
// active, so the default button loses its active look.
bool TFrameButton::IsDefaultActive() {
  TButtonHandler* handler = TButtonHandler::Find(this);
  if (FocusedButtonTakesEnter && handler && handler->FocusedButton())
    return handler->FocusedButton() == this;
  return IsDefault();
}

// ---- scroll bar -------------------------------------------------------------------------------

namespace {
// A NaN fails both comparisons and is returned unchanged.
float Clamp01(float value) { return value < 0 ? 0.0f : value > 1 ? 1.0f : value; }
}  // namespace

TFrameScrollBar::TFrameScrollBar(TDrawFrame* frame, TRefObject* source, uint8_t orientation)
    : TFrameControl(frame), source_(TRef<TRefObject>::Share(source)), orientation_(orientation) {}

void TFrameScrollBar::SetRange(float position, float pageSize) {
  position = Clamp01(position);
  pageSize = Clamp01(pageSize);
  if (position == position_ && pageSize == pageSize_) return;
  position_ = position;
  pageSize_ = pageSize;
  StateChanged(0);
}

void TFrameScrollBar::SetSmallStep(float value) {
  value = Clamp01(value);
  if (value == smallStep_) return;
  smallStep_ = value;
  StateChanged(0);
}

void TFrameScrollBar::SetLargeStep(float value) {
  value = Clamp01(value);
  if (value == largeStep_) return;
  largeStep_ = value;
  StateChanged(0);
}

// ---- check box --------------------------------------------------------------------------------

TFrameCheckBox::TFrameCheckBox(TDrawFrame* frame, TRefObject* source)
    : TFrameControl(frame), source_(TRef<TRefObject>::Share(source)) {
  tabStop_ = true;
}

void TFrameCheckBox::FocusedKeyEvent(TKeyboardData* key) {
  // Key 32 on key-down, while the control is enabled and focused, is marked handled and toggles
  // the box; the base class still receives the key.
  if (key && key->Kind == TKeyboardData::kKeyDown && key->Key == 32 && IsEnabled() && Focused()) {
    key->Handled = 1;
    Toggle();
  }
  TFrameControl::FocusedKeyEvent(key);
}

void TFrameCheckBox::Toggle() {
  // Two-state: unchecked goes to checked, checked to unchecked, and grayed to checked only with
  // GrayedAfterChecked. Three-state with GrayedAfterChecked cycles unchecked, grayed, checked.
  // Without it the cycle is unchecked, checked, grayed. Click fires even when AutoToggle is off.
  if (AutoToggle) {
    uint8_t next;
    if (!ThreeState)
      next = state_ == kUnchecked ? kChecked : state_ == kChecked ? kUnchecked : GrayedAfterChecked ? kChecked : kUnchecked;
    else if (GrayedAfterChecked)
      next = state_ == kUnchecked ? kGrayed : state_ == kGrayed ? kChecked : kUnchecked;
    else
      next = state_ == kUnchecked ? kChecked : state_ == kChecked ? kGrayed : kUnchecked;
    SetState(next);
  }
  Click();
}

void TFrameCheckBox::SetState(uint8_t state) {
  if (state == state_) return;
  state_ = state;
  CheckChanged();
}

void TFrameCheckBox::CheckChanged() { StateChanged(0); }

// ---- radio button -----------------------------------------------------------------------------

TFrameRadioButton::TFrameRadioButton(TDrawFrame* frame, TRefObject* source)
    : TFrameControl(frame), source_(TRef<TRefObject>::Share(source)) {
  tabStop_ = true;
}

uint8_t TFrameRadioButton::GetNavigationKinds() { return checked_ ? 3 : 2; }

void TFrameRadioButton::FocusChanged() {
  // With AutoCheck, gaining focus checks the button.
  if (Focused() && AutoCheck) SetChecked(true);
  TFrameControl::FocusChanged();
}

void TFrameRadioButton::SetChecked(bool checked) {
  if ((checked_ != 0) == checked) return;
  checked_ = checked ? 1 : 0;
  if (!checked) {
    // Unchecking gives up the parent's active-child slot if this button holds it.
    TFrameControl* parent = GetParentControl();
    if (parent && parent->ActiveChild() == this) parent->SetActiveChild(nullptr);
  }
  CheckChanged();
}

// Flips checked_ directly and then passes the old value to SetChecked, so SetChecked always sees a
// change. The state ends where it began, but SetChecked's side effects, CheckChanged among them,
// always run before Focus and Click.
void TFrameRadioButton::Select() {
  bool checked = checked_ != 0;
  checked_ = !checked;
  SetChecked(checked);
  Focus();
  Click();
}

void TFrameRadioButton::CheckChanged() { StateChanged(0); }

// ---- speed button -----------------------------------------------------------------------------

TFrameSpeedButton::TFrameSpeedButton(TDrawFrame* frame, TRefObject* source)
    : TFrameControl(frame), source_(TRef<TRefObject>::Share(source)) {}

void TFrameSpeedButton::Click() {
  clickKind_ = 1;
  TFrameControl::Click();
}

// Records kind 2 and fires event 13 instead of the base Click.
void TFrameSpeedButton::SecondaryClick() {
  clickKind_ = 2;
  FireEvent(13, 0);
}

void TFrameSpeedButton::Toggle() {
  // Flips Down only when ToggleAllowed is set and ToggleLocked is not; Click fires in every case.
  if (!ToggleLocked && ToggleAllowed) SetDown(!down_);
  Click();
}

void TFrameSpeedButton::SetDown(bool down) {
  if ((down_ != 0) == down) return;
  down_ = down ? 1 : 0;
  DownChanged();
}

void TFrameSpeedButton::DownChanged() { StateChanged(0); }

// ---- progress bar -----------------------------------------------------------------------------

TFrameProgressBar::TFrameProgressBar(TDrawFrame* frame, TRefObject* source)
    : TFrameControl(frame), source_(TRef<TRefObject>::Share(source)) {}

void TFrameProgressBar::ProgressChanged() { StateChanged(0); }

// ---- hooks ------------------------------------------------------------------------------------

std::u16string StripAmpersands(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (++i >= text.size()) break;
    }
    out.push_back(text[i]);
  }
  return out;
}

TCaptionTextHook CaptionTextHook = nullptr;

namespace {
// Each stub asserts, then returns nil if the assertion returns.
TFrameButton* NoButton(TFrameControl*, TControlStyles*) {
  KAV_ASSERT(false, "AllocFrameButton not Assigned");
  return nullptr;
}
TFrameScrollBar* NoScrollBar(TFrameControl*, TControlStyles*, uint8_t) {
  KAV_ASSERT(false, "AllocFrameScrollBar not Assigned");
  return nullptr;
}
TFrameCheckBox* NoCheckBox(TFrameControl*, TControlStyles*) {
  KAV_ASSERT(false, "_AllocFrameCheckBox not Assigned");
  return nullptr;
}
TFrameRadioButton* NoRadioButton(TFrameControl*, TControlStyles*) {
  KAV_ASSERT(false, "_AllocFrameRadioButton not Assigned");
  return nullptr;
}
TFrameSpeedButton* NoSpeedButton(TFrameControl*, TControlStyles*) {
  KAV_ASSERT(false, "_AllocFrameSpeedButton not Assigned");
  return nullptr;
}
TFrameProgressBar* NoProgressBar(TFrameControl*, TControlStyles*) {
  KAV_ASSERT(false, "_AllocFrameProgressBar not Assigned");
  return nullptr;
}
}  // namespace

TAllocFrameButtonHook AllocFrameButton = &NoButton;
// This hook has no stub, so callers must check for nil.
TAllocFrameTabControlHook AllocFrameTabControl = nullptr;
TAllocFrameScrollBarHook AllocFrameScrollBar = &NoScrollBar;
TAllocFrameCheckBoxHook _AllocFrameCheckBox = &NoCheckBox;
TAllocFrameRadioButtonHook _AllocFrameRadioButton = &NoRadioButton;
TAllocFrameSpeedButtonHook _AllocFrameSpeedButton = &NoSpeedButton;
TAllocFrameProgressBarHook _AllocFrameProgressBar = &NoProgressBar;

// Overwrites any allocator installed before this call. AllocFrameTabControl is left as it is.
void InitStdFrameControls() {
  CaptionTextHook = &StripAmpersands;
  AllocFrameButton = &NoButton;
  AllocFrameScrollBar = &NoScrollBar;
  _AllocFrameCheckBox = &NoCheckBox;
  _AllocFrameRadioButton = &NoRadioButton;
  _AllocFrameSpeedButton = &NoSpeedButton;
  _AllocFrameProgressBar = &NoProgressBar;
}
