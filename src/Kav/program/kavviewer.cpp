// The player program: everything is in the player library (KavViewer.h); this file hands it
// the process, after making the player's own decoder libraries, built into the program, known
// to the module layer.
#include "Kav/KavViewer/KavViewer.h"
#include "plugins/builtin/BuiltinLibraries.h"

int main() {
  RegisterBuiltinLibraries();
  return RunKavViewer();
}
