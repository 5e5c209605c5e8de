// A fontconfig configuration of only the fonts-dejavu-core files, for tests that use installed
// fonts. UseDejaVuFonts() writes it to a temporary folder and points FONTCONFIG_FILE at it; it
// must run before the first font call of the process (the font layer loads fontconfig's
// configuration once). Answers false when the fonts are not installed; tests skip then.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testfonts {

inline const char* const kDejaVuFolder = "/usr/share/fonts/truetype/dejavu";
inline const char* const kDejaVuCore[] = {"DejaVuSans.ttf",      "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf",
                                          "DejaVuSansMono-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"};

inline std::string DejaVuSansFile() { return std::string(kDejaVuFolder) + "/DejaVuSans.ttf"; }

// The configuration's folder, removed when the test program ends.
struct FontFolder {
  std::filesystem::path root;
  ~FontFolder() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

// The folders of test programs that ended without their static destructors (a child test that
// ends as a crash does, a program killed by its test): their process is gone.
inline void RemoveFontFoldersOfEndedPrograms(const std::filesystem::path& temp) {
  namespace fs = std::filesystem;
  const std::string prefix = "kav-fonts-";
  std::error_code error;
  for (fs::directory_iterator it(temp, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

inline bool UseDejaVuFonts() {
  static FontFolder folder;
  static const bool ready = [] {
    namespace fs = std::filesystem;
    RemoveFontFoldersOfEndedPrograms(fs::temp_directory_path());
    const fs::path root = fs::temp_directory_path() / ("kav-fonts-" + std::to_string(::getpid()));
    folder.root = root;
    const fs::path fonts = root / "fonts";
    std::error_code error;
    fs::create_directories(fonts, error);
    for (const char* name : kDejaVuCore) {
      const fs::path source = fs::path(kDejaVuFolder) / name;
      if (!fs::exists(source)) return false;
      fs::create_symlink(source, fonts / name, error);
    }
    std::ofstream conf(root / "fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
         << "  <dir>" << fonts.string() << "</dir>\n  <cachedir>" << (root / "cache").string() << "</cachedir>\n";
    const char* generic[][2] = {{"sans-serif", "DejaVu Sans"}, {"serif", "DejaVu Serif"},
                                {"monospace", "DejaVu Sans Mono"}};
    for (auto& g : generic)
      conf << "  <alias><family>" << g[0] << "</family><prefer><family>" << g[1] << "</family></prefer></alias>\n";
    conf << "</fontconfig>\n";
    conf.close();
    ::setenv("FONTCONFIG_FILE", (root / "fonts.conf").c_str(), 1);
    return true;
  }();
  return ready;
}

}  // namespace testfonts

#define KAV_REQUIRE_DEJAVU()                                                   \
  do {                                                                         \
    if (!testfonts::UseDejaVuFonts()) GTEST_SKIP() << "fonts-dejavu-core missing"; \
  } while (0)
