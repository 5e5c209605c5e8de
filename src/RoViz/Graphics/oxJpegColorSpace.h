// ICC colour profiles embedded in JPEG files, applied with Little CMS 2 loaded at run time.
//
// The JPEG profile reader answers a TJpegColorSpace holding the profile's bytes; applied to a
// lookup bitmap it transforms the bitmap's rows in place from that profile to the default sRGB
// profile "..\Common\sRGB.icm", or Little CMS's own sRGB where that file is missing. Whatever
// is missing (the library, an entry point, any default profile, a readable profile) leaves the
// pixels as they are.
//
// The marker walk takes only "ICC_PROFILE" APP2 segments before the first SOS, joins their
// chunks in sequence order and answers nothing for an incomplete set, a cut file or a segment
// length below 2.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "RoViz/Graphics/oxColorProfile.h"
#include "platform/kernel/modules.h"

class TStream;

inline constexpr int64_t kMaxIccJpegStreamSize = 104857600;
inline constexpr const char16_t* kLcmsLibraryName = u"..\\Common\\lcms2.dll";
inline constexpr const char16_t* kDefaultProfileName = u"..\\Common\\sRGB.icm";
inline constexpr uint32_t kTypeBGR8 = 0x40419;

class TLcmsDll : public TRefObject {
 public:
  // Loads the library and looks the nine entries up (null when missing).
  explicit TLcmsDll(const std::u16string& path);
  bool Complete() const;

  using TGetColorSpace = uint32_t (*)(void* profile);
  using TGetDeviceClass = uint32_t (*)(void* profile);
  using TGetProfileInfo = uint32_t (*)(void* profile, int info, const char* language, const char* country,
                                       wchar_t* buffer, uint32_t size);
  using TCloseProfile = int (*)(void* profile);
  using TOpenProfileFromMem = void* (*)(const void* data, uint32_t size);
  using TSetAdaptationState = double (*)(double state);
  using TCreateTransform = void* (*)(void* input, uint32_t inputFormat, void* output, uint32_t outputFormat,
                                     uint32_t intent, uint32_t flags);
  using TDoTransform = void (*)(void* transform, const void* input, void* output, uint32_t count);
  using TDeleteTransform = void (*)(void* transform);

  win::HMODULE Module = nullptr;
  TGetColorSpace cmsGetColorSpace = nullptr;
  TGetDeviceClass cmsGetDeviceClass = nullptr;
  TGetProfileInfo cmsGetProfileInfo = nullptr;
  TCloseProfile cmsCloseProfile = nullptr;
  TOpenProfileFromMem cmsOpenProfileFromMem = nullptr;
  TSetAdaptationState cmsSetAdaptationState = nullptr;
  TCreateTransform cmsCreateTransform = nullptr;
  TDoTransform cmsDoTransform = nullptr;
  TDeleteTransform cmsDeleteTransform = nullptr;

 protected:
  // Slot 0: frees the library.
  void Dispose() override;
};

// The one instance, made on first use under its lock.
TLcmsDll* LcmsDll();
// Frees the instance and sets the library path (resolved against the program's folder) for the
// next one; tests point it at a missing library.
void SetLcmsLibraryPath(const std::u16string& path);

class TJpegColorSpace : public TColorProfile {
 public:
  explicit TJpegColorSpace(std::string profile) : Profile(std::move(profile)) {}
  // Transforms a 24- or 32-bit lookup bitmap's rows to sRGB (alpha stays); other bitmaps stay,
  // with a log line.
  void Apply(TSysBitmap* lookup) override;
  std::string Profile;
};

// The ICC profile of the JPEG in the stream (from its position), or of the named file when the
// stream is null; empty when there is none.
std::string ReadJpegIcc(TStream* stream, const std::u16string& fileName);
// The bytes of "..\Common\sRGB.icm"; empty when it does not exist.
std::string ReadDefaultProfile();
// Little CMS's own sRGB profile, the one the file is made from, for a program without the file
// beside it; empty (with the reason in why) when the library cannot make it.
std::string BuiltinDefaultProfile(std::string* why = nullptr);
// cmsCreateTransform flags.
uint32_t TransformFlags(bool blackPointCompensation, int32_t precalculation, bool nullTransform);
// Transforms count rows of pixels BGR pixels from one profile to the other; copies them
// unchanged when no transform can be made.
void TransformRows(const std::string& source, const std::string& destination, uint8_t* const* sourceRows,
                   uint8_t* const* destinationRows, int32_t rowCount, int32_t pixels, int32_t precalculation);

// The JPEG profile reader: null while colour profiles are off or without a profile.
TRef<TColorProfile> ReadJpegColorProfile(TStream* stream, const std::u16string& fileName);
// Registers the JPEG reader for ".jpg", ".jpeg", ".jpe", ".jfif" when the library loads;
// answers whether it did.
bool RegisterJpegColorProfileReader();
// Frees the library instance.
void DoneJpegColorSpace();
// The unit's start-up: RegisterJpegColorProfileReader. Its shutdown takes the reader out and
// frees the library instance. Counted.
void InitJpegColorProfiles();
void DoneJpegColorProfiles();
