#include "KavLib2/3DEngine/oxDrawManager2.h"
