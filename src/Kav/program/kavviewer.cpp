// The player program: everything is in the player library (KavViewer.h); this file only
// hands it the process.
#include "Kav/KavViewer/KavViewer.h"

int main() { return RunKavViewer(); }
