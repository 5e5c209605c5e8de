/*
 * Supplies per-picture colour profiles read from show records. The registered reader opens the
 * picture's record in the current show and loads its level 0 as R8G8B8. It then copies that level
 * into a new bitmap and makes it an absolute lookup cube, which it wraps in a TKavColorProfile.
 */
#include "KavLib2/KavViewer/oxKavColorProfile.h"

#include "RoViz/3DBasics/Dev3DColorCubes.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxJpegColorSpace.h"

void TKavColorProfile::Apply(TSysBitmap* lookup) {
  if (lookup && Lookup) lookup->CopyFrom(Lookup);
}

void TKavColorProfile::Dispose() {
  FreeAndNil(Lookup);
  TColorProfile::Dispose();
}

TRef<TColorProfile> ReadKavColorProfile(TStream*, const std::u16string& fileName) {
  TRef<TKavShowLocator> show = CurrentShowLocator();
  if (!show || !show->Accessor) return nullptr;
  TRef<TStream> record = show->Accessor->OpenStream(u"ColorSpaceExe_" + fileName + u"].OXGFX");
  if (!record) return nullptr;
  // The record's own load looks for no profile.
  TRef<TBitmapStore> store = LoadImageStore(record.detach(), u".OXGFX", true, nullptr, nullptr, false);
  if (!store) return nullptr;
  TBitmap* level = store->GetMipLevel(0, PixelFormatR8G8B8(), &TSysBitmap::Class);
  if (!level) return nullptr;
  TRef<TSysBitmap> table = CreateSysBitmap(level->Width, level->Height, PixelFormatR8G8B8());
  table->CopyFrom(level);
  // The image store is released once its level is copied, since the table holds its own pixels.
  store = nullptr;
  // Adds the identity cube to the stored offsets, making them absolute.
  AddIdentityColorLUT(table.get());
  return MakeRef<TKavColorProfile>(table.detach());
}

namespace {
int gProfilesInit = 0;
}  // namespace

void InitColorProfiles() {
  // Only the first Init registers the reader.
  if (gProfilesInit++ != 0) return;
  RegisterColorProfileReader(&ReadKavColorProfile, {});
}

void DoneColorProfiles() {
  // Only the last matching Done unregisters it; surplus calls do nothing.
  if (gProfilesInit <= 0 || --gProfilesInit != 0) return;
  UnregisterColorProfileReader(&ReadKavColorProfile);
}
