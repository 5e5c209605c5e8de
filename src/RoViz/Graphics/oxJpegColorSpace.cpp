/*
 * Reads an embedded ICC profile from a JPEG stream and converts lookup bitmaps from that profile
 * to a default profile through a Little CMS library loaded at run time. The library lives in one
 * global TLcmsDll, created on demand under gLcmsLock and released by SetLcmsLibraryPath or
 * DoneJpegColorSpace. ReadJpegColorProfile walks the markers, joins the profile chunks and wraps
 * the bytes in a TJpegColorSpace. Its Apply later transforms the bitmap's rows in place, loading
 * the default profile once, either from a file beside the program or built by Little CMS. A
 * failure at any step leaves the pixels as they were.
 */
#include "RoViz/Graphics/oxJpegColorSpace.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Win32/oqPathUtils.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStream.h"
#include "RoViz/oxUTF8.h"
#include "RoViz/oxTextUtils.h"
#include "platform/kernel/files.h"

// ---- TLcmsDll --------------------------------------------------------------------------------------

TLcmsDll::TLcmsDll(const std::u16string& path) {
  Module = win::LoadLibraryW(path);
  if (!Module) return;
  // Each pointer's type is taken from the field itself; a name the module lacks leaves that field
  // null.
  auto look = [this](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(win::GetProcAddress(Module, name));
  };
  look(cmsGetColorSpace, "cmsGetColorSpace");
  look(cmsGetDeviceClass, "cmsGetDeviceClass");
  look(cmsGetProfileInfo, "cmsGetProfileInfo");
  look(cmsCloseProfile, "cmsCloseProfile");
  look(cmsOpenProfileFromMem, "cmsOpenProfileFromMem");
  look(cmsSetAdaptationState, "cmsSetAdaptationState");
  look(cmsCreateTransform, "cmsCreateTransform");
  look(cmsDoTransform, "cmsDoTransform");
  look(cmsDeleteTransform, "cmsDeleteTransform");
}

// cmsGetColorSpace, cmsGetDeviceClass and cmsGetProfileInfo are not required here; the check
// covers the entries TransformRows calls.
bool TLcmsDll::Complete() const {
  return Module && cmsCloseProfile && cmsOpenProfileFromMem && cmsSetAdaptationState && cmsCreateTransform &&
         cmsDoTransform && cmsDeleteTransform;
}

void TLcmsDll::Dispose() {
  if (Module) win::FreeLibrary(Module);
  Module = nullptr;
  TRefObject::Dispose();
}

namespace {

std::mutex gLcmsLock;
TLcmsDll* gLcms = nullptr;
// Counts creations so that a reload after a release shows up in the log.
int32_t gLcmsCreated = 0;
std::u16string gLcmsPath = kLcmsLibraryName;

std::once_flag gDefaultOnce;
std::string gDefaultProfile;

}  // namespace

TLcmsDll* LcmsDll() {
  std::lock_guard<std::mutex> guard(gLcmsLock);
  // Created once per release; a load failure is kept too (Module null), so callers test Module or
  // Complete() rather than null.
  if (!gLcms) {
    gLcms = MakeRef<TLcmsDll>(ExpandProgramPath(gLcmsPath)).detach();
    // A library loaded again after it was freed: worth a line, not a dialog.
    if (++gLcmsCreated > 1) WriteToGlobalLog(u"Lcms.dll load load count = " + IntToStr(gLcmsCreated));
  }
  return gLcms;
}

void SetLcmsLibraryPath(const std::u16string& path) {
  std::lock_guard<std::mutex> guard(gLcmsLock);
  // Drops the loaded library so that the next LcmsDll call loads from the new path.
  FreeAndNil(gLcms);
  gLcmsPath = path;
}

void DoneJpegColorSpace() {
  std::lock_guard<std::mutex> guard(gLcmsLock);
  FreeAndNil(gLcms);
}

namespace {
int32_t gJpegProfilesInit = 0;
}  // namespace

void InitJpegColorProfiles() {
  // Counted like InitImageLib; only the first call registers the reader.
  if (gJpegProfilesInit++ != 0) return;
  RegisterJpegColorProfileReader();
}

void DoneJpegColorProfiles() {
  if (gJpegProfilesInit <= 0 || --gJpegProfilesInit != 0) return;
  // The last matching call unregisters the reader and frees the library.
  UnregisterColorProfileReader(&ReadJpegColorProfile);
  DoneJpegColorSpace();
}

// ---- the marker walk -------------------------------------------------------------------------------

namespace {

// Markers in these ranges are followed by a two-byte big-endian length; all others stand alone,
// and the walk moves straight to the next marker.
bool CarriesLength(int marker) {
  return (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDA && marker <= 0xDD) ||
         (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

int ReadOne(TStream* stream) {
  uint8_t b = 0;
  // -1 marks the end of the stream, distinct from any byte value 0..255.
  return stream->ReadBuf(&b, 1) == 1 ? b : -1;
}

std::u16string PositionText(int64_t position) { return Utf8ToWide(std::to_string(position)); }

std::string WalkMarkers(TStream* stream) {
  const int64_t start = stream->GetPosition();
  // Streams longer than kMaxIccJpegStreamSize from the current position are not searched.
  if (stream->GetSize() - start > kMaxIccJpegStreamSize) return {};
  // Keyed by sequence number, so chunks arriving in any order join in order, and a repeated number
  // keeps its first chunk.
  std::map<int, std::string> chunks;  // by sequence number
  int chunkCount = 0;
  bool first = true;
  for (;;) {
    const int64_t at = stream->GetPosition() - start;
    const int b = ReadOne(stream);
    // Running out of data where a marker should be ends the walk with no profile.
    if (b < 0) {
      WriteToGlobalLog(u"Jpeg Marker expected");
      return {};
    }
    // Any byte other than 0xFF where a marker should begin stops the walk.
    if (b < 0xFF) {
      WriteToGlobalLog(u"Error: marker expected at " + PositionText(at));
      return {};
    }
    int marker = ReadOne(stream);
    // Repeated 0xFF bytes are logged one by one and skipped until a marker byte follows.
    while (marker == 0xFF) {
      WriteToGlobalLog(u"Error: duplicate $FF encountered at " + PositionText(stream->GetPosition() - start - 1));
      marker = ReadOne(stream);
    }
    if (marker < 0) return {};
    // A stream whose first marker is not 0xD8 is not walked further.
    if (first && marker != 0xD8) return {};
    first = false;
    // Marker 0xDA or a zero marker ends the search, with no profile unless every chunk has already
    // arrived.
    if (marker == 0xDA || marker == 0) return {};
    if (!CarriesLength(marker)) continue;
    uint8_t be[2];
    if (stream->ReadBuf(be, 2) != 2) return {};
    // Big-endian: bytes 0x01 0x02 give 258, so 256 bytes of payload follow.
    const int length = be[0] << 8 | be[1];
    if (length < 2) return {};
    const int payload = length - 2;
    if (marker != 0xE2) {
      // Other segments are skipped without reading; a length running past the end stops the walk.
      if (stream->GetSize() - stream->GetPosition() < payload) return {};
      stream->SetPosition(stream->GetPosition() + payload);
      continue;
    }
    std::string bytes(size_t(payload), '\0');
    if (stream->ReadBuf(bytes.data(), payload) != payload) return {};
    // A chunk needs the 12-byte tag "ICC_PROFILE" with its zero byte, then sequence and count
    // bytes and at least one data byte; other segments with this marker are ignored.
    if (payload <= 14 || bytes.compare(0, 12, std::string("ICC_PROFILE\0", 12)) != 0) continue;
    const int sequence = uint8_t(bytes[12]), count = uint8_t(bytes[13]);
    // The sequence must lie in 1..count and every chunk must agree on count: a count of 3 followed
    // by a chunk saying 2 gives up.
    if (count == 0 || sequence == 0 || sequence > count || (chunkCount != 0 && count != chunkCount)) return {};
    chunkCount = count;
    chunks.emplace(sequence, bytes.substr(14));
    // Complete once the map holds count distinct numbers: chunks 2, 1, 3 of 3 join as 1, 2, 3.
    if (int(chunks.size()) == chunkCount) {
      std::string profile;
      for (auto& [n, chunk] : chunks) profile += chunk;
      return profile;
    }
  }
}

}  // namespace

std::string ReadJpegIcc(TStream* stream, const std::u16string& fileName) {
  // A given stream is read from its current position; otherwise the file is opened by name, and a
  // file that cannot be read gives an empty profile.
  if (stream) return WalkMarkers(stream);
  TRef<TStream> file = ReadFile(fileName);
  return file ? WalkMarkers(file.get()) : std::string();
}

std::string ReadDefaultProfile() {
  std::ifstream in(win::PosixPathOf(ExpandProgramPath(kDefaultProfileName)), std::ios::binary);
  // A missing file gives an empty string, which Apply then replaces with the built-in profile.
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds Little CMS's sRGB profile in memory; on failure it returns empty and, when why is given,
// stores the reason there.
std::string BuiltinDefaultProfile(std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return std::string();
  };
  TLcmsDll* lcms = LcmsDll();
  if (!lcms->Module) return fail("Little CMS not loaded");
  using TCreateSrgb = void* (*)();
  using TSaveToMem = int (*)(void* profile, void* memory, uint32_t* bytes);
  // These two entries are looked up here because TLcmsDll does not keep them.
  auto create = reinterpret_cast<TCreateSrgb>(win::GetProcAddress(lcms->Module, "cmsCreate_sRGBProfile"));
  auto save = reinterpret_cast<TSaveToMem>(win::GetProcAddress(lcms->Module, "cmsSaveProfileToMem"));
  if (!create || !save || !lcms->cmsCloseProfile) return fail(win::LastModuleError());
  void* profile = create();
  if (!profile) return fail("Little CMS made no sRGB profile");
  std::string bytes;
  uint32_t size = 0;
  // The first call asks only for the size, and the second fills a buffer of that size. The buffer
  // is cleared if the save fails or reports more than was reserved, and trimmed if it reports
  // less.
  if (save(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!save(profile, bytes.data(), &size) || size > bytes.size()) bytes.clear();
    bytes.resize(std::min<size_t>(size, bytes.size()));
  }
  // The profile is closed whether or not saving succeeded.
  lcms->cmsCloseProfile(profile);
  return bytes.empty() ? fail("Little CMS could not save its sRGB profile") : bytes;
}

// Each flag argument turns on its own bit; precalculation 0, 1 and 3 each add one bit, while 2 or
// any other value adds none.
uint32_t TransformFlags(bool blackPointCompensation, int32_t precalculation, bool nullTransform) {
  uint32_t flags = 0;
  if (blackPointCompensation) flags |= 0x2000;
  if (nullTransform) flags |= 0x200;
  switch (precalculation) {
    case 0: flags |= 0x100; break;
    case 1: flags |= 0x400; break;
    case 3: flags |= 0x800; break;
    default: break;
  }
  return flags;
}

void TransformRows(const std::string& source, const std::string& destination, uint8_t* const* sourceRows,
                   uint8_t* const* destinationRows, int32_t rowCount, int32_t pixels, int32_t precalculation) {
  // done stays false on any failed step, which turns the call into a plain copy.
  bool done = false;
  TLcmsDll* lcms = LcmsDll();
  if (lcms->Complete()) {
    lcms->cmsSetAdaptationState(0.0);
    // An empty source or destination profile skips the transform.
    if (!source.empty() && !destination.empty()) {
      void* from = lcms->cmsOpenProfileFromMem(source.data(), uint32_t(source.size()));
      void* to = lcms->cmsOpenProfileFromMem(destination.data(), uint32_t(destination.size()));
      if (from && to) {
        // Both sides use kTypeBGR8, so input and output rows are three bytes per pixel.
        void* transform = lcms->cmsCreateTransform(from, kTypeBGR8, to, kTypeBGR8, 0,
                                                   TransformFlags(false, precalculation, false));
        if (transform) {
          for (int32_t y = 0; y < rowCount; ++y)
            lcms->cmsDoTransform(transform, sourceRows[y], destinationRows[y], uint32_t(pixels));
          lcms->cmsDeleteTransform(transform);
          done = true;
        }
      }
      // Profiles are closed whether or not a transform was made.
      if (from) lcms->cmsCloseProfile(from);
      if (to) lcms->cmsCloseProfile(to);
    }
  }
  // On failure the pixels are copied unchanged, three bytes each; rows that share one buffer, as
  // in Apply, are left as they are.
  if (!done)
    for (int32_t y = 0; y < rowCount; ++y)
      if (sourceRows[y] != destinationRows[y]) std::memmove(destinationRows[y], sourceRows[y], size_t(pixels) * 3);
}

void TJpegColorSpace::Apply(TSysBitmap* lookup) {
  if (!lookup) return;
  // Only 24- and 32-bit lookups are transformed; other depths are logged and kept as they are.
  const int32_t bytes = lookup->PixelFormat->BytesPerPixel;
  if (bytes != 3 && bytes != 4) {
    WriteToGlobalLog(u"Colour profile: a lookup bitmap of " + IntToStr(bytes * 8) + u" bits stays as it is");
    return;
  }
  // The default profile is settled once per process; if both sources fail it stays empty, and
  // every later Apply only copies.
  std::call_once(gDefaultOnce, [] {
    // The profile file beside the program, else Little CMS's own sRGB, which it was made from.
    gDefaultProfile = ReadDefaultProfile();
    std::string why;
    if (gDefaultProfile.empty()) gDefaultProfile = BuiltinDefaultProfile(&why);
    if (gDefaultProfile.empty())
      WriteToGlobalLog(u"Colour profile: no default profile (" + std::u16string(kDefaultProfileName) +
                       u" not found, " + Utf8ToWide(why) + u"): pictures keep their own colours");
  });
  const std::vector<uint8_t*>& rows = lookup->Rows();
  if (bytes == 3) {
    // Precalculation 2 adds no precalculation bit to the flags.
    TransformRows(Profile, gDefaultProfile, rows.data(), rows.data(), lookup->Height, lookup->Width, 2);
    return;
  }
  // 32-bit rows: their blue, green and red bytes go through a 24-bit copy; alpha stays.
  const size_t width = static_cast<size_t>(std::max(lookup->Width, 0));
  std::vector<uint8_t> packed(width * 3 * static_cast<size_t>(std::max(lookup->Height, 0)));
  std::vector<uint8_t*> packedRows(static_cast<size_t>(std::max(lookup->Height, 0)));
  for (size_t y = 0; y < packedRows.size(); ++y) {
    packedRows[y] = packed.data() + y * width * 3;
    for (size_t x = 0; x < width; ++x) std::memcpy(packedRows[y] + x * 3, rows[y] + x * 4, 3);
  }
  TransformRows(Profile, gDefaultProfile, packedRows.data(), packedRows.data(), lookup->Height, lookup->Width, 2);
  for (size_t y = 0; y < packedRows.size(); ++y)
    for (size_t x = 0; x < width; ++x) std::memcpy(rows[y] + x * 4, packedRows[y] + x * 3, 3);
}

TRef<TColorProfile> ReadJpegColorProfile(TStream* stream, const std::u16string& fileName) {
  // Returns null when colour profiles are switched off or the stream holds no complete ICC
  // profile.
  if (ColorProfilesOff()) return nullptr;
  std::string profile = ReadJpegIcc(stream, fileName);
  if (profile.empty()) return nullptr;
  return MakeRef<TJpegColorSpace>(std::move(profile));
}

bool RegisterJpegColorProfileReader() {
  // The library is loaded only to see that it can be; it is freed at once, and LcmsDll loads it
  // again on first use.
  win::HMODULE module = win::LoadLibraryW(ExpandProgramPath(kLcmsLibraryName));
  if (!module) return false;
  win::FreeLibrary(module);
  // The reader is registered only after that load succeeded, for four JPEG extensions.
  RegisterColorProfileReader(&ReadJpegColorProfile, {u".jpg", u".jpeg", u".jpe", u".jfif"});
  return true;
}
