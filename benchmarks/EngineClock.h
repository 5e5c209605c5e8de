// What a benchmark of the show engine's passes hands the engine: a poster that notes the first
// frame, and a music clock that runs on a clock of the benchmark's own (the one it hooks into the
// kernel's), so that every pass steps the show by as much as the benchmark says.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "KavLib2/KavViewer/oxKavEngine2.h"
#include "KavLib2/KavViewer/oxKavEngineTypes.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxEvents.h"

namespace kavbench {

// Keeps whether the first frame was posted; every event's data is let go.
class TFramePoster : public TPostEventList {
 public:
  void Post(uint32_t, TRefObject* data) override {
    if (auto* event = dynamic_cast<TKavEventData*>(data))
      if (event->EventID == kEvFirstFrame) FirstFrame = true;
    if (data) data->Free();
  }
  void Send(uint32_t, TRefObject*) override {}
  std::atomic<bool> FirstFrame{false};
};

// The music clock: the benchmark's clock while playing.
class TClockMusic : public TEngineMusic {
 public:
  explicit TClockMusic(const std::atomic<uint64_t>& clock) : clock_(clock) {}
  bool Start() override { return true; }
  void Stop() override {}
  double GetTime() override { return running_ ? double(clock_.load()) - base_ : base_; }
  void SetActive(bool run) override {
    if (run == running_) return;
    base_ = double(clock_.load()) - base_;
    running_ = run;
  }
  void SetTime(double position, double endLimit) override {
    if (endLimit >= 0) limit_ = endLimit;
    if (position >= 0) running_ = false, base_ = position;
  }
  double EndLimit() override { return limit_; }
  bool IsReady() override { return true; }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}

 private:
  const std::atomic<uint64_t>& clock_;
  bool running_ = false;
  double base_ = 0, limit_ = 2147483647.0;
};

// A paused engine on the device, posting to poster and playing by the clock, whose inbox this
// thread owns, that has opened the show (its project text, its files from files) at position ms.
inline TRef<TKavEngine> OpenClockedShow(TPostEventList* poster, TDrawDevice* device, const std::atomic<uint64_t>& clock,
                                        TFileSource* files, const std::string& show, int32_t position) {
  TRef<TKavEngine> engine = MakeRef<TKavEngine>(poster, device, false, true, false);
  engine->MusicFactory = [&clock](TKavSource*) { return TRef<TEngineMusic>(MakeRef<TClockMusic>(clock)); };
  engine->Inbox()->SetOwnerThread(std::this_thread::get_id());
  TRef<TIniFile> project = MakeRef<TIniFile>();
  project->LoadFromText(show);
  engine->OpenShow(MakeRef<TFileAccessor>(files).detach(), project.detach(), position);
  return engine;
}

}  // namespace kavbench
