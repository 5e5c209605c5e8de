// Message boxes on the display: their text.
#pragma once

#include <string>

namespace win {

// The box's text with its line breaks ("\r\n", or a lone "\r" or "\n") as "\n", the only
// break the box and a terminal know.
std::string MessageBoxLines(const std::string& text);

}  // namespace win
