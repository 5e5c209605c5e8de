// Shared by the tests of the temporary folders and the instance lock: a test tree as drive T:
// whose "tmp" folder is %TMP%, a program living in T:\prog\, and nothing left of a previous
// temporary root.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxTempManager.h"
#include "platform/kernel/TempTree.h"
#include "support/FakeEnvironment.h"

// A gate whose program lives in a folder of the test tree.
class ProgramInTree : public TFileAPI {
 public:
  bool GetModuleFileName(win::HMODULE, std::u16string& path) override {
    path = u"T:\\prog\\kavviewer";
    return true;
  }
};

class TempRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DoneTempFolders();
    std::filesystem::create_directories(tree_.Posix("tmp"));
    tree_.MakeFile("prog/kavviewer", "");
    env_.Set("TMP", tree_.Posix("tmp"));
  }
  void TearDown() override {
    DoneTempFolders();
    SetFileAPI(nullptr);
    InitFileUtils();
  }
  void UseProgramInTree() {
    SetFileAPI(MakeRef<ProgramInTree>());
    InitFileUtils();
  }
  std::string UserFolder() const { return "tmp/kav-" + std::to_string(getuid()); }
  std::string RootFolder() const { return UserFolder() + "/OSTREL_TEMP_ROOT"; }
  std::u16string RootPath() const {
    std::string root = "T:\\" + RootFolder() + "\\";
    for (char& c : root)
      if (c == '/') c = '\\';
    return std::u16string(root.begin(), root.end());
  }

  TempTree tree_;
  FakeEnvironment env_;
};
