// What the engine's tests stand on: posters that keep or drop the engine's events, a device
// that is always active with recording drawers for its slides, and a music clock over the
// kernel's hooked clock that the test steps.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "KavLib2/KavViewer/oxKavEngine2.h"
#include "KavLib2/support/RecordingDrawer.h"
#include "platform/kernel/kernel.h"

namespace enginetest {

// Hooks the kernel's clock to `now`: a wait on the calling thread takes hooked time, other
// threads wait a little for real.
inline void HookClock(std::atomic<uint64_t>& now) {
  const std::thread::id owner = std::this_thread::get_id();
  win::SetClockHook([&now] { return now.load(); });
  win::SetSleepHook([&now, owner](win::DWORD ms) {
    if (std::this_thread::get_id() == owner)
      now += ms;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

// Asks the engine to pause or play, as the application does.
inline void PostPause(TKavEngine* engine, bool paused) {
  engine->Inbox()->Post(kEvPause, MakeRef<TModeData>(paused).detach());
}
// Asks the engine to go to `position` (ms) in the show it plays, as a jump does.
inline void PostPosition(TKavEngine* engine, int32_t position) {
  auto request = MakeRef<TOpenParams>();
  request->Generation = engine->CurrentGeneration + 1;
  request->Position = position;
  engine->Inbox()->Post(kEvOpen, request.detach());
}

// Drops every event the engine posts.
class TPostSink : public TPostEventList {
 public:
  void Post(uint32_t, TRefObject* data) override {
    if (data) data->Free();
  }
  void Send(uint32_t, TRefObject*) override {}
};

class TTestDevice : public TDrawDevice {
 public:
  TTestDevice() : TDrawDevice(1) {}
  bool IsActive() override { return true; }
};

inline bool AcceptStage(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }

// A drawer of type D over the device's client area that accepts every stage.
template <class D = drawertest::RecordingDrawer>
TRef<D> NewDrawer(TDrawDevice* device) {
  auto drawer = MakeRef<D>();
  drawer->DeviceRect = device->ClientRect();
  drawer->OnDraw = TDrawStageHandler::From(&AcceptStage, nullptr);
  return drawer;
}

// The slide drawer factory of a test that only records.
inline TRef<TDeviceDrawer> MakeDrawer(TDrawDevice* device) { return NewDrawer(device); }

class TRecordingPoster : public TPostEventList {
 public:
  void Post(uint32_t, TRefObject* data) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto* event = dynamic_cast<TKavEventData*>(data))
      events_.push_back(TRef<TKavEventData>(event));
    else if (data)
      data->Free();
  }
  void Send(uint32_t, TRefObject*) override {}
  std::vector<TRef<TKavEventData>> Events(int32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TRef<TKavEventData>> out;
    for (auto& e : events_)
      if (e->EventID == id) out.push_back(e);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<TRef<TKavEventData>> events_;
};

// The music player's clock over the kernel's hooked clock.
class TSteppedMusic : public TEngineMusic {
 public:
  explicit TSteppedMusic(std::atomic<uint64_t>* clock) : clock_(clock) {}
  bool Start() override { return true; }
  void Stop() override {}
  double GetTime() override {
    if (Raise) throw std::runtime_error("music clock failed");
    const double t = running_ ? double(clock_->load()) - base_ : base_;
    return std::min(t, limit_);
  }
  void SetActive(bool run) override {
    if (run == running_) return;
    base_ = double(clock_->load()) - base_;
    running_ = run;
    if (run) base_ -= StartStep;  // the sound's cursor moved before anyone read the clock
  }
  void SetTime(double position, double endLimit) override {
    if (endLimit >= 0) limit_ = endLimit;
    if (position >= 0) {
      running_ = false;
      base_ = position;
    }
  }
  double EndLimit() override { return limit_; }
  bool IsReady() override { return true; }
  float GetVolume() override { return volume_; }
  void SetVolume(float volume) override { volume_ = volume; }
  std::atomic<bool> Raise{false};
  double StartStep = 0;

 private:
  std::atomic<uint64_t>* clock_;
  bool running_ = false;
  double base_ = 0;
  double limit_ = 2147483647.0;
  float volume_ = 1.0f;
};

}  // namespace enginetest
