// The show's own colour profiles: for a picture of a show, the record "ColorSpaceExe_" + path +
// "].OXGFX" holds a converted image whose level 0 in "R8G8B8" is a colour-lookup cube of
// offsets from the identity cube. The reader answers a TKavColorProfile with the absolute cube;
// applying it copies the cube into the lookup bitmap.
#pragma once

#include <string>

#include "RoViz/Graphics/oxColorProfile.h"

class TKavColorProfile : public TColorProfile {
 public:
  // Takes over the caller's reference on the lookup bitmap.
  explicit TKavColorProfile(TSysBitmap* lookup) : Lookup(lookup) {}
  void Apply(TSysBitmap* lookup) override;
  TSysBitmap* Lookup;

 protected:
  void Dispose() override;
};

// The profile record of the picture in the current show; null without a show or a record.
TRef<TColorProfile> ReadKavColorProfile(TStream* stream, const std::u16string& fileName);

// Start-up: the show reader for every picture (the JPEG reader is its own unit's, started
// after it).
void InitColorProfiles();
void DoneColorProfiles();
