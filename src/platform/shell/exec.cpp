/*
 * Turns a ShellExecuteW call into either a direct program start or a hand-off to the desktop
 * opener. ShellExecuteW copies its pointers into a ShellRequest, and SplitParameters turns the
 * parameter string into words. PlanLaunch then resolves the file through HostPath, the working
 * folder and the search path into a Launch or a failure code. ExecuteWords hands a planned Launch
 * to the backend that CurrentShellBackend returns. The process backend spawns through posix_spawn,
 * while RecordingShell only stores the request and the plan; the backend pointer is a plain global
 * with no lock.
 */
#include "platform/shell/exec.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/kernel/files.h"
#include "platform/kernel/textconv.h"

// The process's own environment, passed unchanged to every spawned program.
extern char** environ;

namespace shell {
namespace {

// Run through the search path with posix_spawnp, with the address or document as its only
// argument.
constexpr const char* kOpener = "xdg-open";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The stat result lands in info for the caller to inspect; an empty path is rejected before stat
// is called.
bool Exists(const std::string& path, struct stat& info) { return !path.empty() && ::stat(path.c_str(), &info) == 0; }

// The folder part of a path: "a/b" gives "a", "/x" gives "/", and a name without a slash gives
// ".".
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The program of a bare name on the search path, or empty.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // With PATH unset the fallback list is searched instead; an empty PATH is kept as set and yields
  // no folders, so nothing is found.
  std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= bound lets the entry after the last colon be read; for "/bin:" the empty last item is
  // visited and skipped.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    // Relative and empty entries are skipped, so the current folder is never searched through
    // PATH.
    if (!folder.empty() && folder[0] == '/') {
      std::string candidate = folder + "/" + name;
      struct stat info {};
      // Only a regular file with execute permission counts; a folder or non-executable file of
      // that name lets the search go on.
      if (Exists(candidate, info) && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Starts the program without a shell; a thread reaps it so that no zombie is left.
int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& directory,
          bool searchPath) {
  // argv points into program and args, which outlive the spawn call; argv[0] is the program itself
  // and the list ends with the null that posix_spawn requires.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes to the folder before it runs; an empty directory leaves it in the parent's
  // current folder.
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = 0;
  // posix_spawnp looks the program up on PATH, which the opener needs; posix_spawn takes the
  // program as a path.
  int error = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                         : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The detached thread blocks in waitpid until the child exits, retrying when a signal interrupts
  // the wait; the exit status is collected and dropped, so the caller never learns how the child
  // ended.
  if (error == 0) std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  return error;
}

class ProcessShell : public ShellBackend {
 public:
  // The request is ignored and only the launch matters; an Open launch passes just its Program to
  // the opener, so launch.Args is not used.
  intptr_t Run(const ShellRequest&, const Launch& launch) override {
    int error = launch.Kind == LaunchKind::Open
                    ? Spawn(kOpener, {launch.Program}, launch.Directory, true)
                    : Spawn(launch.Program, launch.Args, launch.Directory, false);
    if (error == 0) return win::kShellSuccess;
    // Any failure to start the opener is reported as no association.
    if (launch.Kind == LaunchKind::Open) return win::SE_ERR_NOASSOC;
    // For a program, ENOENT becomes file not found; every other spawn error is reported as access
    // denied.
    return error == ENOENT ? win::SE_ERR_FNF : win::SE_ERR_ACCESSDENIED;
  }
};

// The default when nothing is installed; SetShellBackend only stores the raw pointer, so an
// installed backend must outlive its use.
ProcessShell gProcessShell;
ShellBackend* gBackend = nullptr;

}  // namespace

ShellBackend& CurrentShellBackend() { return gBackend ? *gBackend : gProcessShell; }
void SetShellBackend(ShellBackend* backend) { gBackend = backend; }

// Example: a "b c" d""e gives the words a, b c and de, because a quote only toggles whether blanks
// split; a lone "" gives one empty word, and an unclosed quote runs to the end.
std::vector<std::string> SplitParameters(const std::u16string& parameters) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < parameters.size()) {
    while (i < parameters.size() && IsBlank(parameters[i])) ++i;
    if (i >= parameters.size()) break;
    std::u16string word;
    bool quoted = false;
    for (; i < parameters.size() && (quoted || !IsBlank(parameters[i])); ++i) {
      if (parameters[i] == u'"')
        quoted = !quoted;
      else
        word += parameters[i];
    }
    // Each word is converted to UTF-8 only after its quotes are removed.
    words.push_back(win::Utf16ToUtf8(word));
  }
  return words;
}

// At least two characters must precede the first colon, so a drive path such as "C:\a" is not an
// address; "mailto:x" passes, while "1a:b" fails because the scheme must begin with a letter.
bool IsAddress(const std::u16string& file) {
  size_t colon = file.find(u':');
  if (colon == std::u16string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char16_t c = file[i];
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    bool other = i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.');
    if (!letter && !other) return false;
  }
  return true;
}

std::string HostPath(const std::u16string& file) {
  if (file.empty()) return {};
  // An absolute Linux path, also when its slashes became backslashes ("\home\me\x"); a doubled
  // leading backslash is a network name, which has no host path.
  bool rooted = file[0] == u'/' || (file[0] == u'\\' && (file.size() < 2 || file[1] != u'\\'));
  // Example: "\home\me\x" becomes "/home/me/x" and is returned when it exists; otherwise it is
  // read in Windows form and mapped through the file layer, falling back to the slashed spelling
  // when that mapping is empty.
  if (rooted) {
    std::u16string slashed = file;
    for (char16_t& c : slashed)
      if (c == u'\\') c = u'/';
    std::string direct = win::Utf16ToUtf8(slashed);
    struct stat info {};
    if (Exists(direct, info)) return direct;
    std::string mapped = win::PosixPathOf(win::WindowsFormOf(slashed));
    return mapped.empty() ? direct : mapped;
  }
  // A drive-letter path is mapped through the file layer first; only when that gives nothing is it
  // returned with slashes swapped, "C:\a" becoming "C:/a".
  if (file.size() >= 2 && file[1] == u':') {
    std::string mapped = win::PosixPathOf(file);
    if (!mapped.empty()) return mapped;
    std::u16string slashed = file;
    for (char16_t& c : slashed)
      if (c == u'\\') c = u'/';
    return win::Utf16ToUtf8(slashed);
  }
  // Relative names keep their form with backslashes turned into slashes; PlanLaunch resolves them
  // against the working folder later.
  std::u16string slashed = file;
  for (char16_t& c : slashed)
    if (c == u'\\') c = u'/';
  return win::Utf16ToUtf8(slashed);
}

intptr_t PlanLaunch(const ShellRequest& request, const std::vector<std::string>& words, Launch& launch) {
  // The launch is reset first, so a failed plan leaves nothing from an earlier call in it.
  launch = Launch{};
  launch.Directory = HostPath(request.Directory);
  // Addresses skip every file check and keep their original text rather than a host path.
  if (IsAddress(request.File)) {
    launch.Kind = LaunchKind::Open;
    launch.Program = win::Utf16ToUtf8(request.File);
    return 0;
  }
  std::string path = HostPath(request.File);
  if (path.empty()) return win::SE_ERR_FNF;
  if (path[0] != '/') {
    std::string base = launch.Directory.empty() ? std::string() : launch.Directory + "/";
    struct stat info {};
    // A bare name with no file of that name in the working folder is looked up on PATH; a name
    // containing a slash is joined to the working folder, or stays relative to the current folder
    // when none was given.
    if (path.find('/') == std::string::npos && !Exists(base + path, info)) {
      std::string found = FindOnPath(path);
      if (found.empty()) return win::SE_ERR_FNF;
      path = found;
    } else if (!base.empty()) {
      path = base + path;
    }
  }
  struct stat info {};
  if (!Exists(path, info)) {
    struct stat folder {};
    // A missing target answers 3 when its parent folder is missing too, else 2; a relative name
    // with no folder has parent "." and answers 2.
    return Exists(ParentOf(path), folder) ? win::SE_ERR_FNF : win::SE_ERR_PNF;
  }
  // Only a regular file this process may execute is spawned with the words as arguments; anything
  // else goes to the opener.
  if (S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0) {
    launch.Kind = LaunchKind::Spawn;
    launch.Program = path;
    launch.Args = words;
  } else {
    // A document or a folder: the desktop's opener shows it; parameters have no meaning then.
    launch.Kind = LaunchKind::Open;
    launch.Program = path;
  }
  return 0;
}

intptr_t ExecuteWords(const ShellRequest& request, const std::vector<std::string>& words) {
  Launch launch;
  // A nonzero plan result is returned as is and the backend is never called.
  if (intptr_t failure = PlanLaunch(request, words, launch)) return failure;
  return CurrentShellBackend().Run(request, launch);
}

// Every call is recorded even when an answer applies; the first Answer registered for a program
// wins, so a later one for the same program has no effect.
intptr_t RecordingShell::Run(const ShellRequest& request, const Launch& launch) {
  entries_.push_back({request, launch});
  for (const auto& [program, code] : answers_)
    if (program == launch.Program) return code;
  return win::kShellSuccess;
}

void RecordingShell::Answer(const std::string& program, intptr_t code) { answers_.emplace_back(program, code); }

}  // namespace shell

namespace win {

// Null strings become empty; the window is unused, and verb and show are only carried in the
// request, so they do not change the launch.
intptr_t ShellExecuteW(HWND, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                       const char16_t* directory, int32_t show) {
  shell::ShellRequest request;
  request.Verb = verb ? verb : u"";
  request.File = file ? file : u"";
  request.Parameters = parameters ? parameters : u"";
  request.Directory = directory ? directory : u"";
  request.Show = show;
  return shell::ExecuteWords(request, shell::SplitParameters(request.Parameters));
}

}  // namespace win
