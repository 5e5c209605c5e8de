// The slide loader: the worker thread that builds slides ahead of the show time.
//
// Every pass brings the slide cache's window up to date for Timing's current time (building at
// most one slide) and sleeps 10 ms. Whenever the cache's list changes the new list goes to the
// target inbox (the engine's) as a TSlideData: with Send, so the loader waits until the engine
// took it, or with DirectDelivery through the target's Fire on the loader's own thread. A
// TSlideData holds references of its holders and names the loader it came from, so a receiver
// can tell lists of a loader it no longer uses.
//
// TSlideShowParams reads, once, the window parameters of the show from the project's "main"
// section; the engine passes them on to the viewer (event 17).
//
// Threads: created and configured on the engine's thread (or the application thread before
// the engine runs); Pass and the delivery run on the loader's thread. Timing's times are
// atomics written by the engine every pass.
//
// Stopping a build: while the cache builds a slide, the loader's thread (and the helper threads
// that decode the slide's pictures) carry the loader's stop test (oqLoadCallBack.h), which says
// stop once the loader is told to end (the show closes or opens anew) or once the slide is out
// of the window for Timing's current time (a jump went past it). Decodes and texture fills give
// up within rows or tiles then, and a picture's open within a part of its file's copy
// (ELoadStopped, oxKavFileAccessor2.h). The build is dropped, not handed on: the engine would
// ready its pictures in full on its own thread. Only a slide that came back into the window
// before its build ended goes on to the list, unreadied where a stop reached it (the first draw
// readies what it still needs); a dropped slide is built anew at a later pass if the window
// holds it again.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavViewer/oxKavEngineTypes.h"

class TKavSlideLoader;

// Window modes of event 17.
constexpr int32_t kWindowFullScreen = 0;
constexpr int32_t kWindowBordered = 1;
constexpr int32_t kWindowBorderless = 2;

class TSlideShowParams : public TKavThread {
 public:
  int32_t Width = 0, Height = 0;
  std::u16string Name = u"KavShow";
  bool Bordered = false;
};

// Up to three holders of the cache's list, in order.
class TSlideData : public TRefObject {
  using Parent = TRefObject;

 public:
  // More than three holders is an assertion.
  TSlideData(TKavSlideLoader* loader, TDrawContainer* const* holders, int32_t count);
  TKavSlideLoader* const Loader;  // identity only
  TRef<TDrawContainer> Holders[3];
  int32_t Count = 0;
};

class TKavSlideLoader : public TSlideShowParams {
  using Parent = TSlideShowParams;

 public:
  static constexpr uint32_t kPassSleepMs = 10;

  // source must be set (assertion). The two effect settings are the code and data of the
  // producer's effect-resource callback (handed to its host), which the player leaves empty.
  TKavSlideLoader(TKavSource* source, int32_t cacheDepth, TEffectResourceCallback effectCode, void* effectData,
                  bool ownsSource);

  // The producer's output: Width x Height pixels, cover or contain, 100 % at one pixel.
  void SetupOutput(bool cover);
  TRect GetVisibleRect() const;
  // 0 full screen (opt_scr_full 1), else 1 with a border, 2 without.
  int32_t WindowMode() const;

  void Pass() override;

  TKavSource* const Source;
  const bool OwnsSource;
  TIniFile* const Project;
  TRef<TSlideProducer> Producer;
  TRef<TSlideCache> Cache;  // its OnAdded is the engine's preload routine
  int32_t FullScreenOption = 1;
  TRef<TTiming> Timing;
  // The count of the list last delivered (or being delivered). Any thread.
  std::atomic<int32_t> ListCount{0};
  // Set before the thread starts.
  TRef<TThreadEventList> Target;
  uint32_t TargetEventID = kEvSlideList;
  bool DirectDelivery = false;

 protected:
  void Dispose() override;

 private:
  void SlidesChanged(TSlideCache* cache, TDrawContainer* const* holders, int32_t count, int32_t code);
  void ReadWindowParams();
  // The stop test of the slide being built (any thread of its build).
  static bool BuildStopAsked(void* loader);

  std::mutex windowLock_;  // the stop tests' window look-ups, one at a time
};
