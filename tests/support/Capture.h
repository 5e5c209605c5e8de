// Test helpers that capture what the platform layer would show: debug-output lines, message
// boxes and beeps. Each capture installs its hook for its own lifetime.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

class DebugCapture {
 public:
  DebugCapture() {
    // The sink captures this object, so the capture must outlive any debug output the test makes;
    // output can come from other threads, hence the lock around every read and write of the lines.
    win::SetDebugSink([this](const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(text);
    });
  }
  ~DebugCapture() { win::SetDebugSink(nullptr); }

  // Answers a copy taken under the lock, so callers can walk it while new lines keep arriving.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  // Substring match against a snapshot of the lines; false when nothing was captured.
  bool Contains(const std::string& part) {
    for (const auto& line : Lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

struct RecordedBox {
  std::string text;
  std::string caption;
  win::UINT flags;
};

class MessageBoxCapture {
 public:
  MessageBoxCapture() {
    win::SetMessageBoxHook([this](const std::string& text, const std::string& caption, win::UINT flags) {
      std::lock_guard<std::mutex> guard(lock_);
      boxes_.push_back({text, caption, flags});
      // Every box answers as if OK were pressed, so the code under test goes on without waiting
      // for a user.
      return win::IDOK;
    });
    win::SetBeepHook([this](win::UINT) {
      std::lock_guard<std::mutex> guard(lock_);
      ++beeps_;
    });
  }
  // Both hooks are set to null before the members go, so no later box or beep reaches this
  // destroyed object.
  ~MessageBoxCapture() {
    win::SetMessageBoxHook(nullptr);
    win::SetBeepHook(nullptr);
  }
  std::vector<RecordedBox> Boxes() {
    std::lock_guard<std::mutex> guard(lock_);
    return boxes_;
  }
  int Beeps() {
    std::lock_guard<std::mutex> guard(lock_);
    return beeps_;
  }

 private:
  std::mutex lock_;
  std::vector<RecordedBox> boxes_;
  int beeps_ = 0;
};
