// Program resources: byte blocks compiled into the binary and found by type and name, in place
// of the resource section of a Windows executable.
//
// A program (or a test program) registers its blocks at start-up with RegisterResource; the
// data must stay valid for the life of the process (static arrays). Only the main module has
// resources. Names and types compare without regard to ASCII case; a type or name of the form
// "#<number>" is the numeric form, as RT_RCDATA below.
#pragma once

#include <cstddef>
#include <string>

#include "platform/kernel/modules.h"

namespace win {

using HRSRC = const void*;
using HGLOBAL = const void*;

inline constexpr const char16_t* RT_RCDATA = u"#10";

void RegisterResource(const std::u16string& type, const std::u16string& name, const void* data,
                      size_t size);
// Removes every registered resource (tests).
void ClearResources();

// Null, with ERROR_FILE_NOT_FOUND, when missing.
HRSRC FindResourceW(HMODULE module, const std::u16string& name, const std::u16string& type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
const void* LockResource(HGLOBAL data);

}  // namespace win
