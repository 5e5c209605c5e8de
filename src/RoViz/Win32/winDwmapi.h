// Desktop composition, asked of "DWMAPI.DLL" (loaded on first use). Without the library or its
// entry the answer is E_NOTIMPL, which callers take as "composition off".
#pragma once

#include "platform/kernel/combase.h"
#include "platform/kernel/kernel.h"

win::HRESULT DwmIsCompositionEnabled(win::BOOL& enabled);
// Frees the library (the unit's finalisation); the next call loads it again.
void DoneDwmapi();
