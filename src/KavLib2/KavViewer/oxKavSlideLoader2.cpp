/*
 * Builds slides ahead of the show on the loader's thread. The constructor sizes the output to the
 * screen and creates Timing, a producer and a cache of cacheDepth slides. It hooks the cache's
 * change event to SlidesChanged, then lets the project's main section override the window
 * settings. Each Pass updates the cache for Timing's time under BuildStopAsked, which any thread
 * of a build may call. SlidesChanged wraps each new list into a TSlideData for Target. Dispose
 * releases the hook first and the rest afterwards, but only once the thread no longer runs.
 */
#include "KavLib2/KavViewer/oxKavSlideLoader2.h"

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oxScreen.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxIni.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr const char kLoaderSource[] = "KavLib2/KavViewer/oxKavSlideLoader2";

// Source is declared before Project, so this check runs before the initializer of Project reads
// source->Project.
TKavSource* RequireSource(TKavSource* source) {
  if (!source) AssertionFailed("Assertion failure", kLoaderSource, __LINE__);
  return source;
}

TIniItem* Key(TIniSection* section, const char* name) { return section ? section->FindBytes(name) : nullptr; }

}  // namespace

TSlideData::TSlideData(TKavSlideLoader* loader, TDrawContainer* const* holders, int32_t count) : Loader(loader) {
  // Holders has three slots, so a count outside 0..3 would write past them.
  if (count < 0 || count > 3) AssertionFailed("Assertion failure", kLoaderSource, __LINE__);
  Count = count;
  for (int32_t k = 0; k < count; ++k) Holders[k] = TRef<TDrawContainer>::Share(holders[k]);
}

TKavSlideLoader::TKavSlideLoader(TKavSource* source, int32_t cacheDepth, TEffectResourceCallback effectCode,
                                 void* effectData, bool ownsSource)
    : Source(RequireSource(source)), OwnsSource(ownsSource), Project(source->Project) {
  TSize screen{};
  // The screen size is the default; ReadWindowParams replaces it for options 0 and 3.
  GetScreen()->GetScreenSize(screen);
  Width = screen.cx;
  Height = screen.cy;
  Timing = MakeRef<TTiming>(0.0);
  Producer = MakeRef<TSlideProducer>(Source, nullptr, effectCode, effectData);
  Producer->CurrentTiming = Timing;
  Cache = MakeRef<TSlideCache>(Producer.get(), cacheDepth);
  // Set after Producer and Timing exist, since a change can deliver a list at once.
  Cache->OnChanged = TCacheChangedHook::Of<&TKavSlideLoader::SlidesChanged>(this);
  ReadWindowParams();
}

void TKavSlideLoader::ReadWindowParams() {
  TIniSection* main = Source->MainSection;
  FullScreenOption = TIniItem::GetInt(Key(main, "opt_scr_full"), 1);
  // Only options 0 and 3 take a fixed size. For example, option 3 with no keys gives 640 x 480,
  // and Bordered stays false.
  if (FullScreenOption == 0 || FullScreenOption == 3) {
    Width = TIniItem::GetInt(Key(main, "opt_scr_width"), 640);
    Height = TIniItem::GetInt(Key(main, "opt_scr_height"), 480);
  }
  Name = TIniItem::GetString(Key(main, "projectname"), Name);
  // A border needs option 0 and an explicit false for opt_withoutborder, since a missing key reads
  // as true.
  Bordered = FullScreenOption == 0 && !TIniItem::GetBool(Key(main, "opt_withoutborder"), true);
  if (Bordered) Name = TIniItem::GetString(Key(main, "opt_scr_caption"), Name);
}

int32_t TKavSlideLoader::WindowMode() const {
  // Options other than 1 fall to Bordered, so option 3 is always borderless.
  if (FullScreenOption == 1) return kWindowFullScreen;
  return Bordered ? kWindowBordered : kWindowBorderless;
}

void TKavSlideLoader::SetupOutput(bool cover) { Producer->SetOutputSize(Width, Height, cover, 100.0f, 100.0f); }

TRect TKavSlideLoader::GetVisibleRect() const { return Producer->GetVisibleRect(); }

void TKavSlideLoader::Pass() {
  try {
    TLoadStopScope stop(&TKavSlideLoader::BuildStopAsked, this);
    Cache->Update(Timing->GetTime());
  } catch (const ELoadStopped&) {
    // A picture's open gave up part-way: the slide is dropped unfinished and made anew if it
    // is still wanted at the next pass.
  }
  // The sleep also follows a dropped build.
  win::Sleep(kPassSleepMs);
}

bool TKavSlideLoader::BuildStopAsked(void* data) {
  auto* self = static_cast<TKavSlideLoader*>(data);
  if (self->Terminated()) return true;
  // A negative index means no slide is being built, so there is nothing to stop.
  const int32_t building = self->Cache->Building.load();
  if (building < 0) return false;
  // Several decode threads of one build can ask at once; the lock makes their Wants look-ups run
  // one after another.
  std::lock_guard<std::mutex> guard(self->windowLock_);
  return !self->Cache->Wants(building, self->Timing->GetTime());
}

void TKavSlideLoader::SlidesChanged(TSlideCache*, TDrawContainer* const* holders, int32_t count, int32_t) {
  // Updated even without a target, so the count tracks the cache either way.
  ListCount = count;
  if (!Target) return;
  TRef<TSlideData> data = MakeRef<TSlideData>(this, holders, count);
  if (DirectDelivery)
    Target->Fire(this, TargetEventID, reinterpret_cast<intptr_t>(data.get()));
  else
    Target->Send(TargetEventID, data.get());
}

void TKavSlideLoader::Dispose() {
  Parent::Dispose();  // the thread has ended (or was detached) here
  // A detached thread may still be inside a pass: it keeps what it uses.
  if (ProcRunning()) return;
  // The hook is cleared before the cache goes, so no list change reaches SlidesChanged while
  // members are released.
  if (Cache) Cache->OnChanged = {};
  Cache.reset();
  Producer.reset();
  Target.reset();
  // The source is freed only when owned; Timing goes last, after the producer that holds it.
  if (OwnsSource) Source->Free();
  Timing.reset();
}
