// Starts a unit for one scope and shuts it down when the scope ends. A unit's start-up is
// counted (only the first start installs, only the last shutdown undoes), so a test that starts
// a unit without shutting it down leaves the count raised, and a later test that clears the
// unit's hook by hand and starts the unit again finds the hook still cleared. Pairing every
// start with its shutdown leaves the unit as the test found it.
#pragma once

class TScopedUnit {
 public:
  TScopedUnit(void (*init)(), void (*done)()) : done_(done) { init(); }
  ~TScopedUnit() { done_(); }
  TScopedUnit(const TScopedUnit&) = delete;
  TScopedUnit& operator=(const TScopedUnit&) = delete;

 private:
  void (*done_)();
};
