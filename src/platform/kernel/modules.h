// Modules: the program's own module and the libraries loaded at run time.
#pragma once

#include "platform/kernel/kernel.h"

namespace win {

using HMODULE = void*;

// The program's own module for a null name.
HMODULE GetModuleHandleW(const char16_t* name);

}  // namespace win
