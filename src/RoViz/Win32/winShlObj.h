// Shell items, asked of "shell32.dll" (loaded on first use): a shell item from a path for the
// newer file dialogs. Without the entry the answer is E_NOTIMPL; this platform's shell has none.
#pragma once

#include <string>

#include "platform/kernel/combase.h"

win::HRESULT SHCreateItemFromParsingName(const std::u16string& path, void* bindContext,
                                         const win::GUID& interfaceId, void** item);
void DoneShlObj();
