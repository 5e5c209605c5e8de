/*
 * Keeps the window-side hook pointers and three global style slots, and implements the close
 * handling of frame forms. A frame form subscribes to application event 0 when an application
 * exists, and each such event runs CloseRequest. CloseRequest gets an action from GetCloseAction,
 * then does nothing, hides, frees or restores. Dispose drops the subscription, marks the form as
 * destroying, releases the handler object and finally removes the form's own frame-event
 * subscriptions.
 */
#include "RoViz/Composite/oxFrameForms.h"

#include "RoViz/Application2/oxApplication.h"
#include "RoViz/Win32/SysAssert.h"

TCreateFrameFormHook CreateFrameForm = nullptr;
TFormStateHook FormStateHook = nullptr;
TFormLayeredHook FormLayeredHook = nullptr;
TFormAlphaHook FormAlphaHook = nullptr;

namespace {

// Only indices 0 to 2 reach this array; FormStyle answers nil and SetFormStyle does nothing for
// any other index.
TRef<TFormStyle> gStyles[3];

bool NoState(TFrameForm*, uint8_t&, int32_t) { return false; }
bool NoLayered(TFrameForm*, TRefObject*, int32_t) { return false; }
bool NoAlpha(TFrameForm*, uint8_t) { return false; }

}  // namespace

TFormStyle* FormStyle(int32_t index) { return index >= 0 && index < 3 ? gStyles[index].get() : nullptr; }

void SetFormStyle(int32_t index, TRef<TFormStyle> style) {
  if (index >= 0 && index < 3) gStyles[index] = std::move(style);
}

// Installs hooks that do nothing and answer false, so these three hooks are non-null after
// start-up; CreateFrameForm is left unchanged.
void InitFrameForms() {
  FormLayeredHook = &NoLayered;
  FormAlphaHook = &NoAlpha;
  FormStateHook = &NoState;
}

void DoneFrameForms() {
  for (auto& style : gStyles) style.reset();
}

TFrameForm::TFrameForm(TOxForm* form) : form_(form) {
  KAV_ASSERT(form != nullptr, "Assertion failure");
  if (TApplication* application = Application()) {
    application->Add(0, TEventHandler::Of<&TFrameForm::OnApplicationEvent>(this));
    subscribed_ = true;
  }
}

void TFrameForm::HandleEvent(TRefObject*, int32_t, intptr_t) {}

void TFrameForm::OnApplicationEvent(TRefObject*, uint32_t, intptr_t) { CloseRequest(); }

void TFrameForm::SetHandler(TRef<TFrameFormHandler> handler) { handler_ = std::move(handler); }

bool TFrameForm::CopySurfaceTo(TRefObject*, int32_t, int32_t) { return false; }

// A hidden form always answers hide. A visible one starts from free, and the handler may rewrite
// it through the reference, for example to 0 to keep the form open.
int32_t TFrameForm::GetCloseAction() {
  if (!IsVisible()) return kCloseHide;
  int32_t action = kCloseFree;
  if (handler_) handler_->CloseQuery(action);
  return action;
}

void TFrameForm::CloseRequest() {
  const int32_t action = GetCloseAction();
  switch (action) {
    case kCloseNone: break;
    case kCloseHide: SetVisible(false); break;
    case kCloseFree: Free(); break;
    case kCloseRestore:
      // Restore only calls SetWindowState when the form is not already in state 1.
      if (GetWindowState() != 1) SetWindowState(1);
      break;
    default: AssertionFailed("Assertion failure", __FILE__, __LINE__);
  }
}

void TFrameForm::Dispose() {
  // subscribed_ is only set when the constructor found an application, so Remove is attempted only
  // after a matching Add.
  if (subscribed_) {
    if (TApplication* application = Application())
      application->Remove(0, TEventHandler::Of<&TFrameForm::OnApplicationEvent>(this));
    subscribed_ = false;
  }
  destroying_ = true;
  // The handler object may be what is freeing this form: it is released once, by whoever
  // holds the reference first.
  if (TFrameFormHandler* handler = handler_.detach()) {
    // The handler is freed only while its reference count is still above zero.
    if (handler->RefCount() > 0) handler->Free();
  }
  form_ = nullptr;
  // The base Dispose removes every subscription this form holds as a frame-event handler.
  TFrameEventHandler::Dispose();
}
