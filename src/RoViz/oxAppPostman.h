// TAppPostman: a monitor-guarded list of messages kept by one global instance. Nothing in the
// program adds to it; what is fixed is that it is empty when freed at exit (asserted, with
// "Invalid Messages List at <class>.Dispose").
#pragma once

#include "RoViz/oxLists.h"
#include "RoViz/oxMonitors.h"

class TAppPostman : public TMonitor {
  using Parent = TMonitor;

 public:
  TAppPostman();
  // Lock the monitor around any use.
  TList* Messages() { return messages_.get(); }

 protected:
  void Dispose() override;

 private:
  TRef<TList> messages_;
};

TAppPostman* AppPostman();
void InitAppPostman();
void DoneAppPostman();
