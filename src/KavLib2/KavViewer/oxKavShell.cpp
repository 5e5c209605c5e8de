/*
 * Checks and runs a show's shell commands, and answers the print dialog's picture requests.
 * RunFromForm and RunCommandLine split the text with SplitCommands and reject the whole text when
 * any command's NormalizedProgramName is on the refused list. Each command is then split with
 * SplitProgram and passed to ShellRun, which is retried from the show's folder and without quotes
 * when the program is not found. ShellRun checks a spawned program's resolved path against the
 * same list. TCallBackClass::GetPicture reads the slide's picture name from the project and turns
 * images into bottom-up 32-bit DIBs.
 */
#include "KavLib2/KavViewer/oxKavShell.h"

#include <algorithm>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "RoViz/Application2/oxForms.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxCommandLine.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxStream.h"
#include "RoViz/oxStrings.h"
#include "platform/kernel/textconv.h"
#include "platform/shell/exec.h"

namespace {

constexpr uint32_t kErrorBoxFlags = 48;  // exclamation icon
constexpr win::UINT kNonClientActivate = 134;
constexpr int32_t kShowNormal = 5;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string Trimmed(const std::u16string& text) {
  size_t start = 0, end = text.size();
  while (start < end && text[start] <= u' ') ++start;
  while (end > start && text[end - 1] <= u' ') --end;
  return text.substr(start, end - start);
}

std::u16string AsciiLower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return text;
}

// Null when there is no form or it has no controller yet; the message box and shell calls then get
// a null owner.
win::HWND FormWindow(TOxForm* form) {
  if (!form || !form->Controller()) return nullptr;
  return reinterpret_cast<win::HWND>(form->Controller()->GetHandle());
}

bool IsQuoted(const std::u16string& name) { return name.size() >= 2 && name.front() == u'"' && name.back() == u'"'; }

// Runs one program; a name not found runs again from the show's folder.
intptr_t RunWithFolder(win::HWND window, const std::u16string& program, const std::u16string& parameters,
                       const std::u16string& folder) {
  intptr_t result = ShellRun(window, u"", program, parameters, u"", kShowNormal);
  // Retried only for file-not-found or path-not-found with a non-empty folder. A separator is
  // added when missing, so folder C:\show and app.exe give C:\show\app.exe. Any other result,
  // success or failure, is returned as is.
  if ((result == win::SE_ERR_FNF || result == win::SE_ERR_PNF) && !folder.empty()) {
    std::u16string prefix = folder;
    if (prefix.back() != u'\\') prefix += u'\\';
    result = ShellRun(window, u"", prefix + program, parameters, u"", kShowNormal);
  }
  return result;
}

TRef<TFastDIB> DibOf(TImage* image) {
  if (!image) return nullptr;
  auto* level =
      static_cast<TSysBitmap*>(image->Store()->GetMipLevel(0, FindOrCreatePixelFormat(u"A8R8G8B8"), &TSysBitmap::Class));
  if (!level || level->Width <= 0 || level->Height <= 0) return nullptr;
  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  // Bottom-up, as BMP files are usually read.
  dib->SetSize(level->Width, level->Height, 32);
  // Source row y lands in scanline Height-1-y: with Height 3, row 0 goes to scanline 2 and row 2
  // to scanline 0.
  for (int32_t y = 0; y < level->Height; ++y)
    std::copy_n(level->Row8(y), size_t(level->Width) * 4, dib->Scanlines[size_t(level->Height - 1 - y)]);
  return dib;
}

bool IsJpegName(const std::u16string& name) {
  // The extension runs from the last dot and is lowered before comparing, so photo.JPG matches and
  // a name without a dot never does.
  size_t dot = name.find_last_of(u'.');
  if (dot == std::u16string::npos) return false;
  std::u16string ext = AsciiLower(name.substr(dot));
  return ext == u".jpg" || ext == u".jpeg" || ext == u".jpe" || ext == u".jfif";
}

}  // namespace

const std::vector<std::u16string>& RefusedCommands() {
  // Compared whole against the normalized name, so a program whose name only contains one of these
  // words, such as copyfiles, is not refused.
  static const std::vector<std::u16string> kRefused = {
      u">",        u"at",      u"attrib",  u"call",    u"cmd",     u"command", u"copy",     u"del",
      u"deltree",  u"erase",   u"for",     u"format",  u"fdisk",   u"runonce", u"move",     u"net",
      u"runas",    u"net1",    u"ren",     u"rename",  u"replace", u"rmdir",   u"rd",       u"recover",
      u"regedit",  u"rundll",  u"qstart",  u"start",   u"sys",     u"type",    u"xcopy",    u"regsrv",
      u"regedt32", u"regsvr32", u"rcp",    u"ftp",     u"tftp",
      // Their kin here: command interpreters, privilege tools and file-destroying tools.
      u"sh",       u"bash",    u"dash",    u"zsh",     u"ksh",     u"csh",     u"tcsh",     u"fish",
      u"sudo",     u"su",      u"pkexec",  u"env",     u"rm",      u"dd",      u"mkfs",     u"mv",
      u"cp",       u"chmod",   u"chown"};
  return kRefused;
}

std::u16string NormalizedProgramName(const std::u16string& command) {
  // A redirection anywhere, even inside quotes, makes the name ">", which is on the refused list.
  if (command.find(u'>') != std::u16string::npos) return u">";
  std::u16string cleaned;
  bool quoted = false;
  // Quotes are dropped and blanks inside them become underscores, so a quoted path stays one word;
  // @ and | vanish so they cannot split or hide the name.
  for (char16_t c : command) {
    if (c == u'"') {
      quoted = !quoted;
      continue;
    }
    if (c == u'@' || c == u'|') continue;
    cleaned += quoted && IsBlank(c) ? u'_' : c;
  }
  size_t start = 0;
  while (start < cleaned.size() && IsBlank(cleaned[start])) ++start;
  size_t end = start;
  while (end < cleaned.size() && !IsBlank(cleaned[end])) ++end;
  // Worked case: "C:\Program Files\cmd.exe" /c becomes c:\program_files\cmd.exe /c. The first word
  // is lowered, cut after the last backslash or slash, and everything from the first dot is
  // dropped, leaving cmd; a.b.exe compares as a.
  std::u16string name = AsciiLower(cleaned.substr(start, end - start));
  if (name.empty()) return name;
  if (size_t slash = name.find_last_of(u'\\'); slash != std::u16string::npos) name.erase(0, slash + 1);
  if (size_t slash = name.find_last_of(u'/'); slash != std::u16string::npos) name.erase(0, slash + 1);
  if (size_t dot = name.find(u'.'); dot != std::u16string::npos) name.erase(dot);
  return name;
}

namespace {

bool IsRefusedName(const std::u16string& name) {
  const auto& refused = RefusedCommands();
  return std::find(refused.begin(), refused.end(), name) != refused.end();
}

// The file the shell resolved is checked again: the file gate finds names without regard to
// case (and folds more than A-Z), so the text's spelling alone does not decide what runs.
bool IsRefusedProgramPath(const std::string& path) {
  // With no slash, npos + 1 wraps to 0 and the whole path is the name; the extension is cut at the
  // first dot, as in NormalizedProgramName.
  std::u16string name = AsciiLower(win::Utf8ToUtf16(path.substr(path.find_last_of('/') + 1)));
  if (size_t dot = name.find(u'.'); dot != std::u16string::npos) name.erase(dot);
  return IsRefusedName(name);
}

}  // namespace

bool IsAllowedCommand(const std::u16string& command) { return !IsRefusedName(NormalizedProgramName(command)); }

std::vector<std::u16string> SplitCommands(const std::u16string& text) {
  // Without a comma the text comes back whole and untrimmed. Otherwise every piece is trimmed,
  // empty ones included, so a,,b gives three commands.
  if (text.find(u',') == std::u16string::npos) return {text};
  std::vector<std::u16string> commands;
  std::u16string current;
  bool quoted = false;
  for (char16_t c : text) {
    // The quote itself stays in the piece; only the toggle matters, so a, "b,c" d gives a and
    // "b,c" d.
    if (c == u'"') quoted = !quoted;
    if (c == u',' && !quoted) {
      commands.push_back(Trimmed(current));
      current.clear();
    } else {
      current += c;
    }
  }
  commands.push_back(Trimmed(current));
  return commands;
}

void SplitProgram(const std::u16string& command, std::u16string& program, std::u16string& parameters) {
  size_t start = 0;
  while (start < command.size() && IsBlank(command[start])) ++start;
  size_t end;
  // A quoted program runs to its closing quote, which is kept; without one it takes the rest of
  // the command. So "my app.exe" -x gives "my app.exe" and -x.
  if (start < command.size() && command[start] == u'"') {
    end = command.find(u'"', start + 1);
    end = end == std::u16string::npos ? command.size() : end + 1;
  } else {
    end = start;
    while (end < command.size() && !IsBlank(command[end])) ++end;
  }
  program = command.substr(start, end - start);
  parameters = Trimmed(command.substr(end));
}

void ShowError(TOxForm* form, const std::u16string& text) {
  WndAPI().MessageBox(FormWindow(form), text, kErrorCaption, kErrorBoxFlags);
}

void RunCommandLine(const std::u16string& text, const std::u16string& folder, win::HWND window) {
  if (text.empty()) return;
  const std::vector<std::u16string> commands = SplitCommands(text);
  // Every command is checked before any runs, so one refused command also stops the commands
  // before it.
  for (const std::u16string& command : commands)
    if (!IsAllowedCommand(command)) {
      WndAPI().MessageBox(window, kProhibitedCommandText, u"", 0);
      return;
    }
  for (const std::u16string& command : commands) {
    std::u16string program, parameters;
    SplitProgram(command, program, parameters);
    if (program.empty()) continue;
    intptr_t result = RunWithFolder(window, program, parameters, folder);
    // A quoted program that was not found, even in folder, is tried once more with its quotes
    // stripped.
    if ((result == win::SE_ERR_FNF || result == win::SE_ERR_PNF) && IsQuoted(program) && program.size() > 5)
      RunWithFolder(window, program.substr(1, program.size() - 2), parameters, folder);
  }
}

void RunFromForm(TOxForm* form, const std::u16string& text, const std::u16string& folder) {
  win::HWND window = FormWindow(form);
  if (window) win::SendMessageW(window, kNonClientActivate, 0, 0);
  RunCommandLine(text, folder, window);
}

intptr_t ShellRun(win::HWND window, const std::u16string& verb, const std::u16string& file,
                  const std::u16string& parameters, const std::u16string& directory, int32_t show) {
  // After a successful launch the window stays non-topmost; only a failure restores it.
  bool topmost = window && (win::GetWindowLongW(window, win::GWL_EXSTYLE) & win::WS_EX_TOPMOST) != 0;
  constexpr win::UINT kKeepPlace = win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE;
  if (topmost) win::SetWindowPos(window, win::HWND_NOTOPMOST, 0, 0, 0, 0, kKeepPlace);
  TRef<TStringList> words = MakeRef<TStringList>();
  SplitCommandLine(parameters, words.get());
  std::vector<std::string> args;
  for (int32_t i = 0; i < words->GetCount(); ++i) args.push_back(win::Utf16ToUtf8(words->Get(i)));
  shell::ShellRequest request{verb, file, parameters, directory, show};
  shell::Launch launch;
  intptr_t result = shell::PlanLaunch(request, args, launch);
  // Only a planned launch (0) runs. A spawn whose resolved program is refused gets access-denied
  // instead; other plan results return unchanged.
  if (result == 0)
    result = launch.Kind == shell::LaunchKind::Spawn && IsRefusedProgramPath(launch.Program)
                 ? win::SE_ERR_ACCESSDENIED
                 : shell::CurrentShellBackend().Run(request, launch);
  if (topmost && result < 33) win::SetWindowPos(window, win::HWND_TOPMOST, 0, 0, 0, 0, kKeepPlace);
  return result;
}

// ---- TCallBackClass ------------------------------------------------------------------------------

TCallBackClass::TCallBackClass(TKavShowLocator* locator, TImage* frame, int32_t slideIndex)
    : Locator(TRef<TKavShowLocator>::Share(locator)), Frame(TRef<TImage>::Share(frame)), SlideIndex(slideIndex) {}

bool TCallBackClass::GetPicture(int32_t mode, int32_t& slideIndex, std::u16string& name, TStream* stream,
                                TRef<TFastDIB>& bitmap) {
  // The slide index goes out in every mode, even when the call returns false.
  slideIndex = SlideIndex;
  // Mode 1 needs no project: it only converts the frame picture received from the engine.
  if (mode == kPictureFrame) {
    bitmap = DibOf(Frame.get());
    return bitmap != nullptr;
  }
  if (!Locator || !Locator->Project || !Locator->Accessor || SlideIndex < 0) return false;
  // Sections count from 1: slide index 0 reads picture from section slide1. An empty name means
  // the slide has no picture.
  std::string section = "slide" + std::to_string(SlideIndex + 1);
  name = Locator->Project->ReadString(std::u16string(section.begin(), section.end()), u"picture", u"");
  if (name.empty()) return false;
  if (mode == kPictureMainImage) {
    TRef<TImage> image = Locator->Accessor->OpenImage(name);
    if (!image || ImageErrorOf(image.get()) != TImageError::None) return false;
    bitmap = DibOf(image.get());
    return bitmap != nullptr;
  }
  if (mode != kPictureMainImageFile || !stream) return false;
  TRef<TStream> file = Locator->Accessor->OpenStream(name);
  if (!file) return false;
  if (IsJpegName(name)) {
    file->SetPosition(0);
    stream->CopyFrom(file.get(), file->GetSize());
  } else {
    // Converted pictures and any other format go through the loaders of their extension.
    TRef<TImage> image = LoadImage(file.get(), name, false);
    TRef<TFastDIB> dib = DibOf(image.get());
    if (!dib) return false;
    dib->SaveToStream(stream);
    // The extension is replaced only when its dot follows the last separator. So pics.v2\photo
    // becomes pics.v2\photo.bmp, and photo.png becomes photo.bmp.
    size_t dot = name.find_last_of(u'.');
    size_t slash = name.find_last_of(u"\\/");
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) name.erase(dot);
    name += u".bmp";
  }
  // Rewound so the caller reads the picture from its first byte.
  stream->SetPosition(0);
  return true;
}
