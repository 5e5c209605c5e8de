// The registry: the wide and ANSI Reg* calls over a tree of our own.
//
// Nothing here touches any system-wide setting. The tree lives in memory; when a file is set
// (SetRegistryFile) it is read from that file and every change writes the whole tree again to a
// temporary file beside it, which then replaces the file by rename, so a crash leaves either
// the old or the new tree. A file that cannot be parsed reads as an empty tree and writes one
// line to the debug output.
//
// Keys and value names compare without regard to case (ASCII and Latin letters folded) and
// enumerate in that folded order. Handles are pointer-sized numbers that name a key by its
// path: a handle whose key was deleted answers ERROR_KEY_DELETED. A handle opened without
// write access refuses changes with ERROR_ACCESS_DENIED. The four predefined roots always
// exist. All calls may come from any thread.
//
// RegSaveKey(Ex) writes the key's subtree in the same file format. RegisterRegistryEntries
// makes "advapi32.dll" answer "RegSaveKeyExA" and "RegSaveKeyExW" by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/kernel.h"

namespace win {

using HKEY = struct RegistryKey*;
using LSTATUS = DWORD;  // LONG on Windows; every code here is one of the DWORD error codes
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
constexpr DWORD REG_STANDARD_FORMAT = 1;

// Besides the kernel's codes (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER, ERROR_MORE_DATA):
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_WRITE_FAULT = 29;  // the registry file could not be written

// ---- wide calls (names are zero-terminated; a null sub-key or value name means "") ----

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* className, DWORD options,
                        REGSAM access, void* security, HKEY* result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);
// Deletes a sub-key without sub-keys of its own.
LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey);
// nameLength: in, the buffer's room in characters; out, the name's length without its zero.
// ERROR_MORE_DATA (and the length needed) when the name and its zero do not fit.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved,
                      char16_t* className, DWORD* classLength, FILETIME* lastWrite);
LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved, DWORD* type,
                      uint8_t* data, DWORD* dataSize);
// size: in, the room of data; out, the value's size. Without data only the size and the type
// are answered; ERROR_MORE_DATA when data is too small.
LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, uint8_t* data, DWORD* size);
LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const uint8_t* data, DWORD size);
LSTATUS RegDeleteValueW(HKEY key, const char16_t* name);
LSTATUS RegSaveKeyW(HKEY key, const char16_t* file, void* security);
LSTATUS RegSaveKeyExW(HKEY key, const char16_t* file, void* security, DWORD flags);

// ---- ANSI calls: names through the ANSI code page; REG_SZ data stays as given ----

LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options,
                        REGSAM access, void* security, HKEY* result, DWORD* disposition);
LSTATUS RegDeleteKeyA(HKEY key, const char* subKey);
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, char* className,
                      DWORD* classLength, FILETIME* lastWrite);
LSTATUS RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, DWORD* type,
                      uint8_t* data, DWORD* dataSize);
LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, uint8_t* data, DWORD* size);
LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const uint8_t* data, DWORD size);
LSTATUS RegDeleteValueA(HKEY key, const char* name);
LSTATUS RegSaveKeyA(HKEY key, const char* file, void* security);
LSTATUS RegSaveKeyExA(HKEY key, const char* file, void* security, DWORD flags);

// ---- storage ----

// Reads the tree from the file (Windows or POSIX form; a missing file is an empty tree) and
// writes every change back to it. An empty path keeps the tree in memory only.
void SetRegistryFile(const std::u16string& path);
std::u16string RegistryFile();
// Forgets every key and value and every open handle; the file, if any, is left alone (tests).
void ResetRegistry();
// The "advapi32.dll" entries RegSaveKeyExA and RegSaveKeyExW; calling it again changes nothing.
void RegisterRegistryEntries();

}  // namespace win
