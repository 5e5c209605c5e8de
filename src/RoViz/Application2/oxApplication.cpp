/*
 * Keeps one process-wide pointer to the living application: the constructor claims it, and Dispose
 * clears it only while it still points at this object.
 */
#include "RoViz/Application2/oxApplication.h"

#include <atomic>

#include "RoViz/Win32/SysAssert.h"

namespace {
std::atomic<TApplication*> gApplication{nullptr};
}

TApplication::TApplication() {
  KAV_ASSERT(gApplication.load() == nullptr, "Only one application object may exist");
  gApplication = this;
}

void TApplication::Dispose() {
  owned_.reset();
  TApplication* self = this;
  gApplication.compare_exchange_strong(self, nullptr);
  Parent::Dispose();
}

TApplication* Application() { return gApplication.load(); }
