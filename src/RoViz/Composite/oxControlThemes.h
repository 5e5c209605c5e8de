// The focus helper of a control tree: one per root control, kept in the root's helper list,
// telling controls whether to draw focus rectangles and firing its event 1 (parameter: the
// helper) when that answer changes. Window roots get the window side's helper through the
// AllocFocusHelper hook. Application thread only.
#pragma once

#include "RoViz/Composite/oxFrameControls.h"

// The base of every control theme: made for a style set, which owns it from then on (the
// constructor adds it to the set's theme list).
class TFrameControlTheme : public TRefObject {
 public:
  explicit TFrameControlTheme(TControlStyles* styles);
  TControlStyles* GetStyles() const { return styles_; }

 private:
  TControlStyles* styles_;
};

class TFocusHelper : public TEvents {
 public:
  explicit TFocusHelper(TFrameControl* root) : TEvents(root, 16) {}
  // Slot 2: true in the base.
  virtual bool ShowFocusRects();
};

// The TFocusHelper in the root control's helper list, made and added on first use; nil for a
// control outside any root.
TFocusHelper* GetRootFocusHelper(TFrameControl* control);

// The focus-helper allocator hook: control -> the focus helper of its root.
using TAllocFocusHelperHook = TFocusHelper* (*)(TFrameControl* control);
extern TAllocFocusHelperHook AllocFocusHelper;

// Start-up: AllocFocusHelper := GetRootFocusHelper.
void InitControlThemes();
