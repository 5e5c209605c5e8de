// The clipboard: one per process, kept in memory with every format it was given. Blocks handed
// to SetClipboardData belong to the clipboard from then on.
//
// With a backend that has a system clipboard (SDL), format 13 is the system's text: setting it
// sets the system text (UTF-8), and every query first takes over a system text that is not the
// one the layer last set (the formats held in the process, pictures among them, are dropped
// and the sequence number rises). The system carries no pictures: format 8 stays in the process,
// valid while the system text is the one the layer last set.
#pragma once

#include <cstdint>

#include "platform/kernel/globalmem.h"
#include "platform/user/window.h"

namespace win {

constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;

// Fails while another window holds it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees every format and makes the opener the owner; fails when not opened.
BOOL EmptyClipboard();
// Stores the block for the format (replacing and freeing one held); null when not opened.
HANDLE SetClipboardData(UINT format, HANDLE block);
// The block of the format; null when there is none or the clipboard is not opened.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
// Rises with every change of the content.
DWORD GetClipboardSequenceNumber();
// Empties and closes the clipboard (tests).
void ResetClipboard();

}  // namespace win
