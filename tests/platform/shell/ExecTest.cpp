/*
 * Checks how ShellExecuteW decides to launch a target: addresses are opened, executable files are
 * spawned with their parameters split into words, other files are opened, and missing targets
 * return the matching SE_ERR code. SetUp installs a RecordingShell backend, so most launches are
 * only recorded as plans; the last test removes it to run a real script through the process
 * backend. Each test gets a scratch folder named after the process id, holding an executable
 * script in a folder whose name has a space, and a plain text file.
 */
#include "platform/shell/exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

class ShellExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test runs apart.
    root_ = fs::temp_directory_path() / ("shell-exec-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "My Shows");
    // The script writes its arguments to args.txt beside itself, so the real launch can be
    // checked.
    Write(root_ / "My Shows" / "run me.sh", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args.txt\"\n", true);
    Write(root_ / "notes.txt", "text", false);
    // The recorder takes launch plans instead of running them.
    shell::SetShellBackend(&recorder_);
  }
  void TearDown() override {
    shell::SetShellBackend(nullptr);
    fs::remove_all(root_);
  }
  static void Write(const fs::path& path, const std::string& text, bool executable) {
    // The temporary stream is flushed and closed at the end of this statement, before chmod.
    std::ofstream(path) << text;
    if (executable) ::chmod(path.c_str(), 0755);
  }
  // The backslashed form checks that Windows-style paths reach the same POSIX file.
  static std::u16string Backslashed(const fs::path& path) {
    std::u16string text = path.u16string();
    for (char16_t& c : text)
      if (c == u'/') c = u'\\';
    return text;
  }

  fs::path root_;
  shell::RecordingShell recorder_;
};

TEST_F(ShellExecTest, PlansByWhatTheFileIs) {
  const std::string script = (root_ / "My Shows" / "run me.sh").string();
  struct Case {
    std::u16string file;
    std::u16string parameters;
    intptr_t result;
    shell::LaunchKind kind;
    std::string program;
    std::vector<std::string> args;
  };
  using K = shell::LaunchKind;
  // Parameters are dropped for opened files and addresses; a missing file in an existing folder
  // gives SE_ERR_FNF, one in a missing folder SE_ERR_PNF; a bare name found nowhere and an empty
  // name give SE_ERR_FNF.
  const Case cases[] = {
      {u"http://example.com/a b", u"", win::kShellSuccess, K::Open, "http://example.com/a b", {}},
      {u"mailto:me@example.com", u"x", win::kShellSuccess, K::Open, "mailto:me@example.com", {}},
      {(root_ / "My Shows" / "run me.sh").u16string(), u"one \"two three\"", win::kShellSuccess, K::Spawn, script,
       {"one", "two three"}},
      {Backslashed(root_ / "My Shows" / "run me.sh"), u"", win::kShellSuccess, K::Spawn, script, {}},
      {Backslashed(root_ / "notes.txt"), u"ignored", win::kShellSuccess, K::Open, (root_ / "notes.txt").string(), {}},
      {(root_ / "missing.exe").u16string(), u"", win::SE_ERR_FNF, K::Open, "", {}},
      {(root_ / "nowhere" / "missing.exe").u16string(), u"", win::SE_ERR_PNF, K::Open, "", {}},
      {u"no-such-program-anywhere", u"", win::SE_ERR_FNF, K::Open, "", {}},
      {u"", u"", win::SE_ERR_FNF, K::Open, "", {}},
  };
  for (const Case& c : cases) {
    recorder_.Clear();
    // No verb and no directory; 5 is the show command passed through.
    intptr_t result = win::ShellExecuteW(nullptr, nullptr, c.file.c_str(), c.parameters.c_str(), nullptr, 5);
    EXPECT_EQ(result, c.result) << fs::path(c.file).string();
    if (c.result != win::kShellSuccess) {
      // A failed launch records nothing.
      EXPECT_TRUE(recorder_.Entries().empty());
      continue;
    }
    ASSERT_EQ(recorder_.Entries().size(), 1u);
    const shell::Launch& plan = recorder_.Entries()[0].Plan;
    EXPECT_EQ(plan.Kind, c.kind);
    EXPECT_EQ(plan.Program, c.program);
    EXPECT_EQ(plan.Args, c.args);
  }
}

TEST_F(ShellExecTest, RecordedAnswersAndAddresses) {
  // A recorded answer is returned in place of success.
  recorder_.Answer("mailto:x", win::SE_ERR_NOASSOC);
  EXPECT_EQ(win::ShellExecuteW(nullptr, nullptr, u"mailto:x", nullptr, nullptr, 5), win::SE_ERR_NOASSOC);
  // A drive letter, a bare letter with colon, no colon, a scheme starting with a digit and an
  // empty scheme are not addresses; the first character is printed on failure.
  for (const char16_t* text : {u"C:\\x.exe", u"c:", u"x", u"1a:b", u":ab"}) EXPECT_FALSE(shell::IsAddress(text)) << int(text[0]);
  // Schemes may contain '+' and are matched without case.
  for (const char16_t* text : {u"ftp:x", u"svn+ssh://h", u"HTTPS://x"}) EXPECT_TRUE(shell::IsAddress(text));
  // Spaces and tabs split words; quotes group text and join it to text next to them, and "" gives
  // an empty word.
  EXPECT_EQ(shell::SplitParameters(u"  a\t\"b  c\"d \"\" e"), (std::vector<std::string>{"a", "b  cd", "", "e"}));
}

TEST_F(ShellExecTest, ProcessBackendRunsWithoutAShell) {
  // Without the recorder the default process backend really runs the script.
  shell::SetShellBackend(nullptr);
  const fs::path script = root_ / "My Shows" / "run me.sh";
  // The parameters reach the program as words; a ";" is just text.
  EXPECT_EQ(win::ShellExecuteW(nullptr, nullptr, script.u16string().c_str(), u"a;b \"c d\"", nullptr, 5),
            win::kShellSuccess);
  const fs::path out = root_ / "My Shows" / "args.txt";
  // The script's line once it is whole: the shell makes the file before the line is written.
  std::string text;
  // Polls up to a minute for the script's output.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(out);
    text.assign(std::istreambuf_iterator<char>(in), {});
    // The output is whole only once it ends in a newline.
    if (!text.empty() && text.back() == '\n') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The ';' stays as text and "c d" arrives as one argument, which echo joins with spaces.
  EXPECT_EQ(text, "a;b c d\n");
}

}  // namespace
