// Installs a log that keeps its lines for the capture's lifetime; the plain log comes back
// afterwards. Lines may come from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "RoViz/oxLog.h"

class LogCapture {
 public:
  LogCapture() {
    TRef<TLog> log = MakeRef<TExclLog>();
    log->OutputHandler = [this](const std::u16string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(line);
    };
    SetLog(log);
  }
  ~LogCapture() { SetLog(nullptr); }

  std::vector<std::u16string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  bool Contains(const std::u16string& part) {
    for (const auto& line : Lines())
      if (line.find(part) != std::u16string::npos) return true;
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<std::u16string> lines_;
};
