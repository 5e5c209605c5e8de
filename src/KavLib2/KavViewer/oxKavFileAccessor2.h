// TFileAccessor: the one object through which every file and picture of a show is read by name.
//
// Declared here as the reference-counted object that the show source stores and releases. Its
// file source, streams by name, disk paths and the decoded-image cache are added with the file
// sources; until then an accessor is only held, never asked for anything.
#pragma once

#include "RoViz/Win32/SysObj2.h"

class TFileAccessor : public TRefObject {
 protected:
  // Slot 0: releases what the accessor holds.
  void Dispose() override { TRefObject::Dispose(); }
};
