// The classes that join the document model to the renderer.
//
// So far: TFilterParams, the common type of transition descriptions handed to the drawer. The
// draw items, the device drawer and the process-wide draw lock join it with the renderer.
#pragma once

#include "RoViz/Win32/SysObj2.h"

// The empty base of a transition description (the slide's TKavFilter derives from it; the
// drawer tests a description for that class). No fields and no operations beyond the clean-up.
class TFilterParams : public TRefObject {
 protected:
  void Dispose() override { TRefObject::Dispose(); }
};
