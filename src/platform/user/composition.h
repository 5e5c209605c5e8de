// Desktop composition as the system reports it here: always on (windows are composited by the
// display server or drawn off screen), so callers choose windowed presentation. The module
// layer answers "DwmIsCompositionEnabled" of "dwmapi.dll" with this function.
#pragma once

#include "platform/kernel/combase.h"
#include "platform/kernel/kernel.h"

namespace win {

constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);

// *enabled = TRUE; E_POINTER for a null pointer.
HRESULT DwmIsCompositionEnabled(BOOL* enabled);

}  // namespace win
