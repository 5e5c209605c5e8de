// Modules: the program's own module and the libraries loaded at run time, by Windows name.
//
// LoadLibraryW maps the base name of what it is asked for:
//   - system library names ("kernel32.dll", "user32.dll", "shell32.dll", ...) answer with a
//     built-in module whose entries are the layer's own functions registered for that name
//     (RegisterSystemEntry); GetProcAddress of anything else there is "not found";
//   - names mapped to a system shared object ("lcms2.dll" -> Little CMS 2) dlopen that object;
//   - a library of ours built into the program (RegisterBuiltinLibrary) answers its base name in
//     whatever folder it is asked for, with the entries it was registered with; no file is
//     looked for, so a program file copied anywhere finds it, and a library lying beside the
//     copy is never taken in its place;
//   - any other name is one of ours: "<folder>\<base>.dll" loads "<folder>/<base>.so", the
//     folder found as the file layer finds paths (relative to the current folder; a bare name
//     from the program's folder). A file that exists under the exact name given is loaded as is.
// Nothing here changes the current folder. Loads are counted per module; the last FreeLibrary
// unloads it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"

namespace win {

using HMODULE = void*;
using FARPROC = void*;

// The program's own module for a null name; else a loaded module of that base name, or null.
HMODULE GetModuleHandleW(const char16_t* name);
// The module's file in Windows form (the program's for null); empty with the last error.
std::u16string GetModuleFileNameW(HMODULE module);
// Null with ERROR_MOD_NOT_FOUND when nothing can be loaded.
HMODULE LoadLibraryW(const std::u16string& name);
// The shared object LoadLibraryW would load for the name, without loading it: the mapped system
// object's name ("liblcms2.so.2"), the path of one of ours, "builtin:<name>" for a system
// library or one built in; empty when nothing would load.
std::string LibraryFileForName(const std::u16string& name);
HMODULE LoadLibraryA(const std::string& name);
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND when the module has no such entry.
FARPROC GetProcAddress(HMODULE module, const char* name);

// An entry of a built-in system library ("user32.dll") that GetProcAddress answers.
void RegisterSystemEntry(const std::u16string& library, const std::string& name, FARPROC entry);
// Takes a registered entry away again (tests that fake a system library).
void UnregisterSystemEntry(const std::u16string& library, const std::string& name);
// Loads a base name ("lcms2.dll") from a system shared object ("liblcms2.so.2").
void MapLibraryName(const std::u16string& baseName, const std::string& sharedObject);

// A library of ours built into the program ("oxPngLib.dll"), with its entries by name. From then
// on every LoadLibraryW of that base name answers a module whose GetProcAddress gives these
// entries; GetModuleFileNameW of it is the base name. Registered once at start-up.
void RegisterBuiltinLibrary(const std::u16string& baseName,
                            const std::vector<std::pair<std::string, FARPROC>>& entries);

// Why the calling thread's last LoadLibraryW, LibraryFileForName or GetProcAddress found nothing:
// the file looked for and not found, the system loader's message, or the entry a module lacks.
// Empty after one that succeeded.
std::string LastModuleError();

}  // namespace win
