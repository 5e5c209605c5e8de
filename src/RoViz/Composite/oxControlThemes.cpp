/*
 * Adds each control theme to its style set's theme list. Finds or makes the single focus helper
 * kept in a root control's helper list. InitControlThemes installs that lookup as the
 * AllocFocusHelper hook.
 */
#include "RoViz/Composite/oxControlThemes.h"

TAllocFocusHelperHook AllocFocusHelper = nullptr;

TFrameControlTheme::TFrameControlTheme(TControlStyles* styles) : styles_(styles) {
  if (styles_) styles_->GetThemeList()->Add(this);  // the list keeps the creation reference
}

bool TFocusHelper::ShowFocusRects() { return true; }

TFocusHelper* GetRootFocusHelper(TFrameControl* control) {
  TRootControl* root = control ? control->GetRootControl() : nullptr;
  // A root already marked freed gets no helper, so nothing is added to its list.
  if (!root || root->Freed()) return nullptr;
  TList* helpers = root->GetHelperList();
  for (int32_t i = 0; i < helpers->Count(); ++i)
    if (auto* helper = dynamic_cast<TFocusHelper*>(helpers->ItemAs<TRefObject>(i))) return helper;
  auto* helper = new TFocusHelper(root);
  helper->AfterConstruction();
  helpers->Add(helper);  // the list keeps the creation reference
  return helper;
}

void InitControlThemes() { AllocFocusHelper = &GetRootFocusHelper; }
