// Colour profiles attached to image stores, and the registry of profile readers.
//
// A reader looks at an image's stream (or opens the named file) and answers the picture's
// colour profile or null. Readers are asked in registration order; an entry with no name
// patterns is asked for every name (so is a name without an extension), the others when the
// name's extension equals one of the patterns, ignoring case. The first profile found ends the
// walk; the stream position is restored after every refusal.
//
// The colour-profiles-off switch (start-up "noicc") makes FindColorProfile answer null without
// asking any reader. Readers are registered and the switch set at start-up, before other
// threads run; FindColorProfile itself may then run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"

class TStream;
class TSysBitmap;

class TColorProfile : public TRefObject {
 public:
  // Slot 1: maps the identity colour cube held in the lookup bitmap through the profile.
  virtual void Apply(TSysBitmap* lookup) = 0;
};

// A reader: the profile of the picture in the stream (positioned at its start) or null. It may
// move the stream; the registry restores the position.
using TColorProfileReader = TRef<TColorProfile> (*)(TStream* stream, const std::u16string& fileName);

// Extensions are normalised like image-loader extensions (".icc", "*.icc" and "icc" alike).
void RegisterColorProfileReader(TColorProfileReader reader, const std::vector<std::u16string>& patterns);
// Removes every reader (finalisation, tests).
void ClearColorProfileReaders();
// Takes every registration of reader out.
void UnregisterColorProfileReader(TColorProfileReader reader);
// The first profile a matching reader finds; without a stream the named file is opened through
// the stream layer's file hook (null when it cannot be opened) and released afterwards.
TRef<TColorProfile> FindColorProfile(TStream* stream, const std::u16string& fileName);

void SetColorProfilesOff(bool off);
bool ColorProfilesOff();

// ".ext" from "*.ext", "ext" or ".ext" after skipping leading characters below 33.
std::u16string NormalizeExtension(const std::u16string& extension);
// Same text ignoring ASCII case.
bool SameExtension(const std::u16string& a, const std::u16string& b);
