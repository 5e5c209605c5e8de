#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
