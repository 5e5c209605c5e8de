// Frame forms: the platform-neutral face of a top-level window whose client area is a
// frame-control tree. A frame form answers the application's close request (event 0 of the
// application object) with a close action: 0 nothing, 1 hide, 2 free, 3 restore (window
// state 1); an optional handler object (owned) may change the action.
//
// Frame forms are made through the factory hook CreateFrameForm with one of the three global
// form styles (made by the window side) or a caller's own. Broken rules (no window form, a
// close action outside 0 to 3) raise "Assertion failure". Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Application2/oxForms.h"
#include "RoViz/Composite/oxFrameEvents.h"

// A set of window flags; the window side gives it fields.
class TFormStyle : public TRefObject {};

// What a frame form asks before it closes: the action may be changed through the reference.
class TFrameFormHandler : public TRefObject {
 public:
  virtual void CloseQuery(int32_t& action) = 0;
};

class TFrameForm : public TFrameEventHandler {
 public:
  static constexpr int32_t kCloseNone = 0, kCloseHide = 1, kCloseFree = 2, kCloseRestore = 3;

  // Asserts the window form; subscribes to the application's close request when an
  // application exists.
  explicit TFrameForm(TOxForm* form);

  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;
  // Stores (and owns) the handler object; a previous one is freed.
  virtual void SetHandler(TRef<TFrameFormHandler> handler);        // 2
  virtual bool IsVisible() = 0;                                    // 3
  virtual void SetVisible(bool visible) = 0;                       // 4
  virtual std::u16string GetCaption() = 0;                         // 5
  virtual void SetCaption(const std::u16string& caption) = 0;      // 6
  virtual int32_t GetWindowState() = 0;                            // 7
  virtual void SetWindowState(int32_t state) = 0;                  // 8
  virtual void GetBounds(TRect& out) = 0;                          // 9
  virtual void SetBounds(const TRect& rect) = 0;                   // 10
  virtual void Close() = 0;                                        // 11
  // Slot 12: copies the form's picture to a drawer; false in the base.
  virtual bool CopySurfaceTo(TRefObject* target, int32_t x, int32_t y);

  // 1 for a hidden form; 2 for a visible one, which the handler object may change.
  int32_t GetCloseAction();
  // The application's close request.
  void CloseRequest();

  TOxForm* Form() const { return form_; }
  TFrameFormHandler* Handler() const { return handler_.get(); }
  bool Destroying() const { return destroying_; }

 protected:
  void Dispose() override;

 private:
  void OnApplicationEvent(TRefObject* sender, uint32_t id, intptr_t parameter);

  TOxForm* form_;
  TRef<TFrameFormHandler> handler_;
  bool destroying_ = false;
  bool subscribed_ = false;
};

// The frame-form factory hook (style may be nil).
using TCreateFrameFormHook = TRef<TFrameForm> (*)(TFormStyle* style);
extern TCreateFrameFormHook CreateFrameForm;

// The three global styles (nil until the window side's initialisation makes them).
TFormStyle* FormStyle(int32_t index);  // 0, 1, 2
void SetFormStyle(int32_t index, TRef<TFormStyle> style);

// Window hooks chained by the window side: a hook answers false when it did nothing.
using TFormStateHook = bool (*)(TFrameForm* form, uint8_t& command, int32_t value);
using TFormLayeredHook = bool (*)(TFrameForm* form, TRefObject* bitmap, int32_t opacity);
using TFormAlphaHook = bool (*)(TFrameForm* form, uint8_t alpha);
extern TFormStateHook FormStateHook;
extern TFormLayeredHook FormLayeredHook;
extern TFormAlphaHook FormAlphaHook;

// Start-up: the three window hooks answer 0 and do nothing.
void InitFrameForms();
// Finalization: frees the global styles.
void DoneFrameForms();
