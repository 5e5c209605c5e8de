/*
 * Tests the shell command layer: the text check, splitting a line into commands and a command into
 * program and parameters, running through a recording backend, falling back to the show folder,
 * refusing a program by the file it resolves to, and the error box. The fixture swaps in a window
 * API that records message boxes and a shell backend that records plans. It also writes executable
 * stub files under a temporary directory named for the process, and removes them in TearDown.
 */
#include "KavLib2/KavViewer/oxKavShell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "RoViz/Win32/winWndAPI.h"
#include "platform/shell/exec.h"

namespace {

namespace fs = std::filesystem;

// Wraps the text in double quotes, as a path with blanks needs on a command line.
std::u16string Quoted(const std::u16string& text) {
  std::u16string quoted(1, u'"');
  quoted.append(text);
  quoted.push_back(u'"');
  return quoted;
}

// Records each message box instead of showing it and answers 1.
class RecordingGate : public TWndAPI {
 public:
  struct Box {
    win::HWND Owner;
    std::u16string Text, Caption;
    uint32_t Flags;
  };
  std::vector<Box> Boxes;
  int32_t MessageBox(win::HWND owner, const std::u16string& text, const std::u16string& caption,
                     uint32_t flags) override {
    Boxes.push_back({owner, text, caption, flags});
    return 1;
  }
};

class ShellCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_ = MakeRef<RecordingGate>();
    // SetWndAPI returns the API it replaces, and TearDown restores it.
    previous_ = SetWndAPI(gate_);
    shell::SetShellBackend(&recorder_);
    // The process id keeps parallel test runs from sharing a directory.
    root_ = fs::temp_directory_path() / ("shell-commands-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "Program Files" / "Show Tools");
    for (const char* name : {"Program Files/Show Tools/viewer.exe", "tool.exe", "REGEDIT.x", "a.exe"}) {
      // Each stub is a shell script for /bin/true made executable, so lookups find real runnable
      // files.
      std::ofstream(root_ / name) << "#!/bin/true\n";
      ::chmod((root_ / name).c_str(), 0755);
    }
  }
  void TearDown() override {
    shell::SetShellBackend(nullptr);
    SetWndAPI(previous_);
    fs::remove_all(root_);
  }
  std::u16string Path(const char* name) { return (root_ / name).u16string(); }

  TRef<RecordingGate> gate_;
  TRef<TWndAPI> previous_;
  shell::RecordingShell recorder_;
  fs::path root_;
};

TEST(ShellCommands, RefusedNames) {
  struct Case {
    std::u16string command;
    bool allowed;
  };
  // Refusals here include refused names in any letter case, with or without a path or quotes, and
  // texts with redirection, a leading @ or |, or quotes splitting a name. A name that only
  // contains a refused one, such as deltree2, passes, as does an empty text.
  const Case cases[] = {
      {u"cmd /c del x", false},
      {u"C:\\WINDOWS\\SYSTEM32\\CMD.EXE", false},
      {u"regedit.x", false},
      {u"\"C:\\Tools\\regedit.anything\" /s", false},
      {u"notepad > out.txt", false},
      {u">", false},
      {u"@del x", false},
      {u"\"de\"l x", false},
      {u"|format c:", false},
      {u"/usr/bin/sudo ls", false},
      {u"\\bin\\sh -c x", false},
      {u"/sbin/mkfs.ext4 /dev/sda", false},
      {u"RM -rf /", false},
      {u"env x", false},
      {u"viewer.exe del", true},
      {u"\"C:\\Program Files\\cmd tools\\viewer.exe\"", true},
      {u"deltree2", true},
      {u"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsAllowedCommand(c.command), c.allowed) << std::string(c.command.begin(), c.command.end());
  // Leading blanks, quotes and folders are stripped, and the name is cut at its first dot and
  // lowered, so Run.Me.exe becomes run.
  EXPECT_EQ(NormalizedProgramName(u"  \"C:\\Program Files\\My App\\Run.Me.exe\" x"), u"run");
  EXPECT_EQ(RefusedCommands().size(), 37u + 19u);
}

TEST(ShellCommands, SplittingCommandsAndPrograms) {
  // A text without a comma comes back whole, blanks and all; a comma inside quotes does not split.
  EXPECT_EQ(SplitCommands(u" a b "), (std::vector<std::u16string>{u" a b "}));
  EXPECT_EQ(SplitCommands(u"a.exe, del x"), (std::vector<std::u16string>{u"a.exe", u"del x"}));
  EXPECT_EQ(SplitCommands(u"\"a,b.exe\" x,y"), (std::vector<std::u16string>{u"\"a,b.exe\" x", u"y"}));
  std::u16string program, parameters;
  // A quoted program keeps its quotes, and the parameters start after the blank that follows it.
  SplitProgram(u"\"C:\\My Dir\\a.exe\" \"p q\" r", program, parameters);
  EXPECT_EQ(program, u"\"C:\\My Dir\\a.exe\"");
  EXPECT_EQ(parameters, u"\"p q\" r");
  SplitProgram(u"a.exe", program, parameters);
  EXPECT_EQ(program, u"a.exe");
  EXPECT_EQ(parameters, u"");
}

TEST_F(ShellCommandsTest, RefusedTextsRunNothing) {
  // Each text carries one refused part, even the first, which starts with a valid program.
  // Refusing any part stops the whole line, and one box appears with an empty caption and flags 0.
  const std::u16string texts[] = {Path("a.exe") + u", del x", u"C:\\WINDOWS\\SYSTEM32\\CMD.EXE", Path("REGEDIT.x"),
                                  Path("a.exe") + u" x>y", Quoted(Path("a.exe")) + u", /bin/RM -rf x"};
  for (const std::u16string& text : texts) {
    gate_->Boxes.clear();
    RunCommandLine(text, u"", nullptr);
    EXPECT_TRUE(recorder_.Entries().empty());
    ASSERT_EQ(gate_->Boxes.size(), 1u);
    EXPECT_EQ(gate_->Boxes[0].Text, kProhibitedCommandText);
    EXPECT_EQ(gate_->Boxes[0].Caption, u"");
    EXPECT_EQ(gate_->Boxes[0].Flags, 0u);
  }
}

TEST_F(ShellCommandsTest, QuotedPathWithBlanksRuns) {
  // The quotes go from both the program path and the "slide one.jpg" argument, and the two
  // commands run in their order.
  RunCommandLine(Quoted(Path("Program Files/Show Tools/viewer.exe")) + u" \"slide one.jpg\" 2, " + Path("tool.exe"),
                 u"", nullptr);
  ASSERT_EQ(recorder_.Entries().size(), 2u);
  EXPECT_EQ(recorder_.Entries()[0].Plan.Program, (root_ / "Program Files/Show Tools/viewer.exe").string());
  EXPECT_EQ(recorder_.Entries()[0].Plan.Args, (std::vector<std::string>{"slide one.jpg", "2"}));
  EXPECT_EQ(recorder_.Entries()[1].Plan.Program, (root_ / "tool.exe").string());
  EXPECT_TRUE(gate_->Boxes.empty());
}

TEST_F(ShellCommandsTest, NotFoundTriesTheShowFolder) {
  std::u16string folder = root_.u16string();
  // Backslashes as in a Windows path; the show folder is passed with a trailing separator.
  for (char16_t& c : folder)
    if (c == u'/') c = u'\\';
  RunCommandLine(u"tool.exe -x", folder + u"\\", nullptr);
  ASSERT_EQ(recorder_.Entries().size(), 1u);
  EXPECT_EQ(recorder_.Entries()[0].Plan.Program, (root_ / "tool.exe").string());
  EXPECT_EQ(recorder_.Entries()[0].Plan.Args, (std::vector<std::string>{"-x"}));
}

TEST_F(ShellCommandsTest, ResolvedRefusedProgramIsStopped) {
  // Spelled so that the text check passes but the file found is a refused program.
  fs::create_directories(root_ / "bin");
  std::ofstream(root_ / "bin" / "sh") << "#!/bin/true\n";
  ::chmod((root_ / "bin" / "sh").c_str(), 0755);
  // The resolved file is refused, and ShellRun returns the access-denied code without recording a
  // run.
  EXPECT_EQ(ShellRun(nullptr, u"", (root_ / "bin" / "sh").u16string(), u"", u"", 5), win::SE_ERR_ACCESSDENIED);
  EXPECT_TRUE(recorder_.Entries().empty());
}

TEST_F(ShellCommandsTest, ErrorBox) {
  // Unlike a refusal, this box carries a fixed caption and non-zero flags.
  ShowError(nullptr, u"Can`t Load Show");
  ASSERT_EQ(gate_->Boxes.size(), 1u);
  EXPECT_EQ(gate_->Boxes[0].Caption, u"Slideshow Error");
  EXPECT_EQ(gate_->Boxes[0].Flags, 48u);
  EXPECT_EQ(gate_->Boxes[0].Text, u"Can`t Load Show");
}

}  // namespace
