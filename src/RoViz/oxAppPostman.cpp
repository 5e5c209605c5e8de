/*
 * Keeps a single global TAppPostman created on the first InitAppPostman call and released by
 * DoneAppPostman. Disposal frees any messages still listed and reports their presence as an
 * assertion instead of throwing.
 */
#include "RoViz/oxAppPostman.h"

#include "RoViz/Win32/SysAssert.h"

namespace {
TRef<TAppPostman> gAppPostman;
}

TAppPostman::TAppPostman() : messages_(MakeRef<TList>()) {}

void TAppPostman::Dispose() {
  const bool valid = messages_ && messages_->Count() == 0;
  if (messages_) messages_->FreeItems();
  messages_.reset();
  // Reported, not raised: the check runs inside the release.
  if (!valid) ReportAssertion("Invalid Messages List at " + ClassName() + ".Dispose", __FILE__, __LINE__, false);
  Parent::Dispose();
}

TAppPostman* AppPostman() { return gAppPostman.get(); }

void InitAppPostman() {
  if (!gAppPostman) gAppPostman = MakeRef<TAppPostman>();
}

void DoneAppPostman() { gAppPostman.reset(); }
