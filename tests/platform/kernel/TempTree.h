// A scratch folder for file tests: made under the system's temporary folder, mapped to drive
// T:, removed with everything in it (links are removed, not followed) when the test ends. The
// current folder is restored as well.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/files.h"

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavfiles.XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    oldCwd_ = std::filesystem::current_path();
    win::SetDriveRoot(u'T', root_);
  }
  ~TempTree() {
    std::filesystem::current_path(oldCwd_);
    win::ResetDriveRoots();
    std::error_code ignored;
    // Read-only entries must not stop the clean-up.
    for (auto& entry : std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::none, ignored))
      if (!entry.is_symlink()) chmod(entry.path().c_str(), 0777);
    std::filesystem::remove_all(root_, ignored);
  }

  const std::string& Root() const { return root_; }
  std::string Posix(const std::string& relative) const { return root_ + "/" + relative; }

  void MakeFile(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(Posix(relative)).parent_path());
    std::ofstream(Posix(relative), std::ios::binary) << content;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Posix(relative), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& relative) const {
    struct stat st;
    return lstat(Posix(relative).c_str(), &st) == 0;
  }

 private:
  std::string root_;
  std::filesystem::path oldCwd_;
};
