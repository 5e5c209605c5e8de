/*
 * Keeps the installed overlay factory; null until set, each call replacing it.
 */
#include "KavLib2/KavViewer/oxKavOverlaySeam.h"

namespace {
TOverlayFactory gOverlayFactory = nullptr;
}

void SetOverlayFactory(TOverlayFactory factory) { gOverlayFactory = factory; }
TOverlayFactory GetOverlayFactory() { return gOverlayFactory; }
