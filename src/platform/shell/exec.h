// The shell's "execute": opens web addresses, e-mail links and documents with the desktop's
// opener (xdg-open) and starts programs directly with posix_spawn. Nothing ever runs through a
// command interpreter: parameters are split into words here (blanks separate, double quotes
// group, the quotes are dropped) and handed to the program as its argument vector.
//
// ShellExecuteW answers like the system call it stands for: above 32 on success, 2 when the
// file (or the program) does not exist, 3 when its folder does not, 31 when no opener is
// installed for a document or address, 5 when a program exists but cannot be run.
//
// Paths go through the file gate's spelling rules: "C:\a\b", "\home\me\x" and "/home/me/x" all
// name files here; an absolute Linux path whose slashes became backslashes still opens.
//
// Backends: the process backend (the program) and a recording backend (tests), chosen with
// SetShellBackend. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/user/window.h"

namespace win {

constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_PNF = 3;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_NOASSOC = 31;
constexpr intptr_t kShellSuccess = 42;

// verb, parameters and directory may be null.
intptr_t ShellExecuteW(HWND window, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                       const char16_t* directory, int32_t show);

}  // namespace win

namespace shell {

// What ShellExecuteW was asked, after the path rules.
struct ShellRequest {
  std::u16string Verb;
  std::u16string File;
  std::u16string Parameters;
  std::u16string Directory;
  int32_t Show = 0;
};

// How a request is carried out.
enum class LaunchKind { Open, Spawn };

struct Launch {
  LaunchKind Kind = LaunchKind::Open;
  std::string Program;            // the program (Spawn) or the address or document (Open)
  std::vector<std::string> Args;  // argument vector without the program
  std::string Directory;          // working folder; empty: the current one
};

class ShellBackend {
 public:
  virtual ~ShellBackend() = default;
  // Runs the launch; answers ShellExecuteW's code.
  virtual intptr_t Run(const ShellRequest& request, const Launch& launch) = 0;
};

// The installed backend (the process backend when none was set).
ShellBackend& CurrentShellBackend();
// Installs a backend; null restores the process backend.
void SetShellBackend(ShellBackend* backend);

// The parameters split into words: blanks and tabs separate, double quotes group and are
// dropped.
std::vector<std::string> SplitParameters(const std::u16string& parameters);
// A web address or mail link ("scheme:" with a scheme of two or more letters).
bool IsAddress(const std::u16string& file);
// The host path of a file name the way the file gate spells it; empty for an empty name.
std::string HostPath(const std::u16string& file);
// Decides what to do with the file and the parameter words: addresses and documents are
// opened, executable files spawned. Answers 0 and fills launch, or a failure code (2, 3).
intptr_t PlanLaunch(const ShellRequest& request, const std::vector<std::string>& words, Launch& launch);
// ShellExecuteW with the parameters already split into words (request.Parameters is only
// recorded).
intptr_t ExecuteWords(const ShellRequest& request, const std::vector<std::string>& words);

// Records every launch instead of running it; answers kShellSuccess, or the code set for a
// program with Answer.
class RecordingShell : public ShellBackend {
 public:
  struct Entry {
    ShellRequest Request;
    shell::Launch Plan;
  };
  intptr_t Run(const ShellRequest& request, const Launch& launch) override;
  void Answer(const std::string& program, intptr_t code);
  const std::vector<Entry>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
  std::vector<std::pair<std::string, intptr_t>> answers_;
};

}  // namespace shell
