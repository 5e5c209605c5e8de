// The player's unit initialisations: one explicit list in the order the units start, each
// entry an initialisation with its shutdown. Nothing registers itself on first use or in a
// global constructor: which routine ends in a hook that several units set is decided by this
// order alone (a unit that chains keeps the value in force when it starts).
//
// InitPlayerUnits runs every initialisation once, first to last; DonePlayerUnits runs the
// shutdowns of the units that were started, last to first. Both run on the main thread,
// before any other thread exists and after every other thread ended.
#pragma once

#include <cstdint>
#include <vector>

struct TPlayerUnit {
  int32_t Position;    // the unit's place in the whole start-up order
  const char* Name;
  void (*Init)();      // null when the unit makes its state on first use
  void (*Done)();      // null when the unit keeps nothing to free
};

const std::vector<TPlayerUnit>& PlayerUnits();
void InitPlayerUnits();
void DonePlayerUnits();
// How many units are started (for the shutdown; 0 before InitPlayerUnits and after Done).
int32_t StartedPlayerUnits();

// The program's start: InitPlayerUnits, where an exception from a unit stops the start-up.
// Then the units started so far are shut down, the text goes to standard error and to the log
// when one exists, and the answer is false.
bool StartPlayerUnits();

// For tests: starts the units not started yet up to and including lastPosition (later calls go
// on from there); DonePlayerUnits shuts them down.
void InitPlayerUnitsUpTo(int32_t lastPosition);

// The same over any list, for the tests of the runner itself. started counts the units of
// units that run.
void InitUnits(const std::vector<TPlayerUnit>& units, int32_t& started, int32_t lastPosition);
void DoneUnits(const std::vector<TPlayerUnit>& units, int32_t& started);
bool StartUnits(const std::vector<TPlayerUnit>& units, int32_t& started);
