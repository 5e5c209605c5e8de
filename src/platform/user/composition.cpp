/*
 * Answers that desktop composition is enabled, checking only the pointer.
 */
#include "platform/user/composition.h"

namespace win {

HRESULT DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_POINTER;
  *enabled = 1;
  return S_OK;
}

}  // namespace win
