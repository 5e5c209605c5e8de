// The shell's special folders, mapped to the user's folders of a POSIX desktop.
//
//   CSIDL_APPDATA (26)          $XDG_CONFIG_HOME, else $HOME/.config
//   CSIDL_LOCAL_APPDATA (28)    $XDG_DATA_HOME, else $HOME/.local/share
//   CSIDL_COMMON_APPDATA (35)   the first folder of $XDG_DATA_DIRS, else /usr/local/share
// An XDG variable that is empty or not an absolute path counts as unset, as the XDG base
// directory rules say. There is no Windows folder (CSIDL_WINDOWS fails) and no other special
// folder here. The folders are named, not made: one that does not exist yet is answered all
// the same, as the shell does.
//
// Every variable is read through the layer's environment (SetEnvironmentHook), so tests give
// the folders a fixed environment. Paths come back in Windows form (files.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/combase.h"
#include "platform/kernel/kernel.h"

namespace win {

constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr int CSIDL_APPDATA = 26;
constexpr int CSIDL_LOCAL_APPDATA = 28;
constexpr int CSIDL_COMMON_APPDATA = 35;
constexpr int CSIDL_WINDOWS = 36;

// An item list names one folder of the file system here.
struct ITEMIDLIST {
  std::u16string path;
};

// S_OK and a new item list (freed with ILFree) for a known folder; E_FAIL with the list null
// when the folder has no place here (no home, no Windows folder); E_INVALIDARG for an
// unknown CSIDL.
HRESULT SHGetSpecialFolderLocation(void* owner, int csidl, ITEMIDLIST** list);
// The path of the list into a MAX_PATH + 1 buffer: FALSE (and an empty path) for a null list
// or a path that does not fit.
BOOL SHGetPathFromIDListW(const ITEMIDLIST* list, std::u16string& path);
void ILFree(ITEMIDLIST* list);

// The POSIX folder behind a CSIDL; empty when it has none.
std::string SpecialFolderPosixPath(int csidl);

}  // namespace win
