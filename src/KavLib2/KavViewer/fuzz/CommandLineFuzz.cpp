// The shell commands of a show: any text split into commands and programs, checked and run on
// the recording shell. No refused program may ever reach the shell, whatever the spelling.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "KavLib2/KavViewer/oxKavShell.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/textconv.h"
#include "platform/shell/exec.h"

namespace {

class QuietGate : public TWndAPI {
 public:
  int32_t MessageBox(win::HWND, const std::u16string&, const std::u16string&, uint32_t) override { return 1; }
};

std::u16string BaseName(const std::string& path) {
  std::u16string name = win::Utf8ToUtf16(path.substr(path.find_last_of('/') + 1));
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  if (size_t dot = name.find(u'.'); dot != std::u16string::npos) name.erase(dot);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static shell::RecordingShell* recorder = [] {
    auto* shell = new shell::RecordingShell;
    shell::SetShellBackend(shell);
    SetWndAPI(MakeRef<QuietGate>());
    return shell;
  }();
  recorder->Clear();
  const std::u16string text = Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
  RunCommandLine(text, u"/usr/bin", nullptr);
  for (const auto& entry : recorder->Entries()) {
    if (entry.Plan.Kind != shell::LaunchKind::Spawn) continue;
    const std::u16string name = BaseName(entry.Plan.Program);
    for (const std::u16string& refused : RefusedCommands())
      if (name == refused) std::abort();
  }
  return 0;
}
