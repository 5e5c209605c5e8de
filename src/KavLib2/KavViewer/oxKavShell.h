// Shell commands of a show (actions that open web sites, e-mail, documents and programs, and
// the program run at exit) and the player's error boxes.
//
// Before anything runs, the text is split into commands at commas outside double quotes and
// every command's program name is checked against the refused list: command interpreters,
// file-deleting and -moving tools, registry editors, privilege tools and any redirection
// (">" anywhere). One refused command stops the whole text with the box "Command line contains
// prohibited command and will not be performed." Nothing runs through a shell: each program
// gets its parameters as words (SplitCommandLine).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "platform/user/window.h"

class TOxForm;
class TKavShowLocator;
class TImage;
class TStream;
class TFastDIB;

inline constexpr const char16_t* kErrorCaption = u"Slideshow Error";
inline constexpr const char16_t* kProhibitedCommandText =
    u"Command line contains prohibited command and will not be performed.";

// The refused program names, in lower case, in the order they are compared.
const std::vector<std::u16string>& RefusedCommands();
// The command's program name as the refused list compares it (see the source for the rules);
// ">" for any command with a redirection.
std::u16string NormalizedProgramName(const std::u16string& command);
bool IsAllowedCommand(const std::u16string& command);
// The commands of a text: the whole text without a comma, else the pieces between commas
// outside double quotes, trimmed.
std::vector<std::u16string> SplitCommands(const std::u16string& text);
// A command's program (to the end of its quotes when it starts with one, else to the first
// blank) and the rest; quotes are kept.
void SplitProgram(const std::u16string& command, std::u16string& program, std::u16string& parameters);

// A message box owned by the form's window with the text, "Slideshow Error" and the
// exclamation icon.
void ShowError(TOxForm* form, const std::u16string& text);
// Splits, checks and runs; nothing for an empty text. A program that is not found is tried in
// folder too.
void RunCommandLine(const std::u16string& text, const std::u16string& folder, win::HWND window);
// Shows the form inactive (message 134, wParam 0), then RunCommandLine on its window.
void RunFromForm(TOxForm* form, const std::u16string& text, const std::u16string& folder);
// The shell's execute; a topmost window is made non-topmost for the call and topmost again
// when it fails (result below 33). Parameters are split with SplitCommandLine.
intptr_t ShellRun(win::HWND window, const std::u16string& verb, const std::u16string& file,
                  const std::u16string& parameters, const std::u16string& directory, int32_t show);

// Picture modes of the print dialog's callback.
inline constexpr int32_t kPictureMainImage = 0;
inline constexpr int32_t kPictureFrame = 1;
inline constexpr int32_t kPictureMainImageFile = 2;

// The picture callback of the print dialog: (mode, out slide index, out name, stream, bitmap).
using TPictureCallback =
    TMethod<bool(int32_t mode, int32_t& slideIndex, std::u16string& name, TStream* stream, TRef<TFastDIB>& bitmap)>;

// The context of the print dialog's picture callback: the show, the frame picture received
// from the engine and the current slide index (-1 when none).
class TCallBackClass : public TRefObject {
  using Parent = TRefObject;

 public:
  TCallBackClass(TKavShowLocator* locator, TImage* frame, int32_t slideIndex);

  // Mode 0: the slide's main image ("picture" of section "slide<n>") into the bitmap; 1: the
  // frame picture; 2: the main image file into the stream, a JPEG byte for byte, any other
  // picture as a BMP (name then ends in ".bmp"). False when there is no such picture.
  bool GetPicture(int32_t mode, int32_t& slideIndex, std::u16string& name, TStream* stream, TRef<TFastDIB>& bitmap);
  TPictureCallback Callback() { return TPictureCallback::Of<&TCallBackClass::GetPicture>(this); }

  TRef<TKavShowLocator> Locator;
  TRef<TImage> Frame;
  int32_t SlideIndex;
};
