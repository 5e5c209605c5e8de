#include "platform/kernel/modules.h"

namespace win {

namespace {
// The program's own module: a fixed address that no loaded library can have.
char gMainModule;
}  // namespace

HMODULE GetModuleHandleW(const char16_t* name) {
  if (name == nullptr) return &gMainModule;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // namespace win
