// A fixed process environment for the platform layer, for the lifetime of the object: only the
// variables given here are set. Optionally the layer also acts for another user id.
#pragma once

#include <map>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/sysinfo.h"

class FakeEnvironment {
 public:
  explicit FakeEnvironment(std::map<std::string, std::string> variables = {}) : variables_(std::move(variables)) {
    win::SetEnvironmentHook([this](const std::string& name, std::string& value) {
      auto it = variables_.find(name);
      if (it == variables_.end()) return false;
      value = it->second;
      return true;
    });
  }
  ~FakeEnvironment() {
    win::SetEnvironmentHook(nullptr);
    win::SetUserIdHook(nullptr);
  }
  FakeEnvironment(const FakeEnvironment&) = delete;
  FakeEnvironment& operator=(const FakeEnvironment&) = delete;

  // Set before the layer reads the environment on another thread.
  void Set(const std::string& name, const std::string& value) { variables_[name] = value; }
  void Unset(const std::string& name) { variables_.erase(name); }
  void ActAsUser(uint32_t uid) {
    win::SetUserIdHook([uid] { return uid; });
  }

 private:
  std::map<std::string, std::string> variables_;
};
