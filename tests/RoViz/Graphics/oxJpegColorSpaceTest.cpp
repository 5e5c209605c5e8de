/*
 * Tests how ICC profiles are read from a JPEG and how they are applied. One part walks hand-built
 * JPEG byte strings through ReadJpegIcc and checks which APP2 chunks form a profile, and what gets
 * logged for bad marker bytes. A second part loads a real JPEG with an embedded 1.8-gamma profile,
 * applies the resulting TJpegColorSpace to a lookup bitmap and compares the bytes with a direct
 * Little CMS transform into the default profile. It also checks that the bitmap is left alone when
 * the library is missing or the pixel format is 16-bit, that 32-bit rows keep their alpha, that
 * the reader can be switched off, and that TransformFlags follows its mode arguments.
 */
#include "RoViz/Graphics/oxJpegColorSpace.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>

#include "RoViz/Graphics/ImageFileTestSupport.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "support/LogCapture.h"

namespace {

// An APP2 segment: marker, length, "ICC_PROFILE\0", sequence, count, the chunk.
std::string App2(const std::string& payload) {
  // The length field counts its own two bytes, high byte first: "ICC_PROFILE\0", sequence, count
  // and "abc" make 17 payload bytes, so the field is 00 13.
  const size_t length = payload.size() + 2;
  return std::string("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF) + payload;
}
std::string IccChunk(int sequence, int count, const std::string& bytes) {
  // The explicit 12 keeps the terminating NUL, which a plain literal conversion would drop; the
  // sequence number is 1-based, out of count chunks.
  return App2(std::string("ICC_PROFILE\0", 12) + char(sequence) + char(count) + bytes);
}
const std::string kSoi("\xFF\xD8", 2);
// A minimal one-component scan header with length 8; the walk stops looking for APP2 segments at
// this marker.
const std::string kSos("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);

std::string Walk(const std::string& bytes) {
  auto stream = StreamOf(bytes, "pre");
  return ReadJpegIcc(stream.get(), u"x.jpg");
}

// Chunks are joined in sequence order whatever order they arrive in. An incomplete set, a chunk
// after SOS, a missing SOI, a cut or too-short segment length, or an empty chunk each give an
// empty profile.
TEST(JpegIccWalk, TakesOnlyCompleteIccProfilesBeforeTheScan) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string profile;
  } cases[] = {
      {"one chunk", kSoi + IccChunk(1, 1, "abc") + kSos, "abc"},
      {"after other segments", kSoi + App2("JFIF-ish") + IccChunk(1, 1, "abc") + kSos, "abc"},
      {"a non-ICC APP2 first", kSoi + App2("Some other APP2 data") + IccChunk(1, 1, "xyz"), "xyz"},
      {"two chunks out of order", kSoi + IccChunk(2, 2, "def") + IccChunk(1, 2, "abc") + kSos, "abcdef"},
      {"an incomplete set", kSoi + IccChunk(1, 2, "abc") + kSos + IccChunk(2, 2, "def"), ""},
      {"APP2 after SOS", kSoi + kSos + IccChunk(1, 1, "abc"), ""},
      {"no SOI first", IccChunk(1, 1, "abc"), ""},
      {"a file cut after FF E1", kSoi + std::string("\xFF\xE1", 2), ""},
      {"a cut length", kSoi + std::string("\xFF\xE1\x00", 3), ""},
      {"a cut payload", kSoi + IccChunk(1, 1, "abcdef").substr(0, 12), ""},
      {"length 0", kSoi + std::string("\xFF\xE1\x00\x00", 4) + IccChunk(1, 1, "abc"), ""},
      {"length 1", kSoi + std::string("\xFF\xE1\x00\x01", 4) + IccChunk(1, 1, "abc"), ""},
      {"an empty chunk", kSoi + IccChunk(1, 1, ""), ""},
  };
  // The case name labels any mismatch.
  for (const Case& c : cases) EXPECT_EQ(Walk(c.bytes), c.profile) << c.what;
}

TEST(JpegIccWalk, LogsBadMarkerBytes) {
  {
    LogCapture log;
    // The two FF bytes before D8 are each logged as a duplicate, yet SOI is still found and the
    // profile read.
    EXPECT_EQ(Walk(std::string("\xFF\xFF\xFF\xD8", 4) + IccChunk(1, 1, "abc")), "abc");
    int duplicates = 0;
    for (const std::u16string& line : log.Lines())
      duplicates += line.find(u"Error: duplicate $FF encountered at ") != std::u16string::npos;
    EXPECT_EQ(duplicates, 2);
  }
  {
    LogCapture log;
    // The byte after SOI is not FF, so the walk logs the offset, 2, and gives up.
    EXPECT_EQ(Walk(kSoi + "x"), "");
    EXPECT_TRUE(log.Contains(u"Error: marker expected at 2"));
  }
  {
    LogCapture log;
    // The stream ends right after SOI, where a marker must follow.
    EXPECT_EQ(Walk(kSoi), "");
    EXPECT_TRUE(log.Contains(u"Jpeg Marker expected"));
  }
}

// ---- transforms ------------------------------------------------------------------------------------

std::string SaveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  // The first call, with a null buffer, only reports the size; the second fills the string.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  return bytes;
}

// sRGB primaries and white with a plain 1.8 gamma.
std::string AlteredGammaProfile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  // Each primary is given as x, y with luminance 1.0.
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  std::string bytes = SaveProfile(profile);
  cmsCloseProfile(profile);
  // The single curve served all three channels, so it is freed once, after the profile is saved
  // and closed.
  cmsFreeToneCurve(gamma);
  return bytes;
}

// A 32 x 64 lookup-like bitmap of varied colours.
TRef<TSysBitmap> Lookup(TCommonPixelFormat* format) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(32, 64, format);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 32 * format->BytesPerPixel; ++x) bitmap->Row8(y)[x] = uint8_t(x * 7 + y * 4);
  return bitmap;
}

class JpegProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFileUtils();
    InitBitmapUnits();
    InitSysImage();
    InitJpegLoader();
    // The readers are cleared so that each test decides for itself whether to register one.
    ClearColorProfileReaders();
  }
  void TearDown() override {
    // Global switches changed by tests are put back here, so a failing test does not leak its
    // settings.
    ClearColorProfileReaders();
    SetColorProfilesOff(false);
    SetLcmsLibraryPath(kLcmsLibraryName);
    DoneJpegLoader();
    DoneSysImage();
  }
  // A JPEG with the profile in an APP2 segment right after SOI.
  static std::string JpegWithProfile(const std::string& profile) {
    // An 8 x 8 mid-grey baseline JPEG stored as YCbCr.
    const std::string jpeg = EncodeJpeg({8, 8, 3, JCS_RGB, JCS_YCbCr, 90, false}, std::vector<uint8_t>(8 * 8 * 3, 128));
    // The chunk is spliced in right after the two SOI bytes.
    return jpeg.substr(0, 2) + IccChunk(1, 1, profile) + jpeg.substr(2);
  }
};

TEST_F(JpegProfiles, AnAlteredGammaProfileMapsTheLookupAsLittleCmsDoes) {
  // Without a registered reader the store would carry no colour space tag.
  ASSERT_TRUE(RegisterJpegColorProfileReader());
  const std::string profile = AlteredGammaProfile();
  auto stream = StreamOf(JpegWithProfile(profile));
  TRef<TBitmapStore> store = LoadImageStore(stream.get(), u"C:\\photo.JPG", false);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->GetTags()->Count(), 1);
  auto* space = dynamic_cast<TJpegColorSpace*>(store->GetTags()->Get(0));
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(space->Profile, profile);

  TRef<TSysBitmap> lookup = Lookup(PixelFormatR8G8B8());
  const std::vector<uint8_t> before = BytesOf(lookup.get());
  space->Apply(lookup.get());

  // The same transform made directly: the embedded profile to the default profile, which the
  // build wrote from Little CMS's own sRGB.
  const std::string srgb = ReadDefaultProfile();
  ASSERT_FALSE(srgb.empty());
  std::vector<uint8_t> expected = before;
  // The direct transform is built under adaptation state 0; the final EXPECT_EQ then requires
  // Apply to produce exactly the same bytes.
  cmsSetAdaptationState(0.0);
  cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
  cmsHPROFILE to = cmsOpenProfileFromMem(srgb.data(), cmsUInt32Number(srgb.size()));
  // The bitmap's bytes run blue, green, red, hence BGR on both sides.
  cmsHTRANSFORM transform = cmsCreateTransform(from, TYPE_BGR_8, to, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  ASSERT_NE(transform, nullptr);
  // 6144 bytes over 3 give 2048 pixels, one per sample of the 32 x 64 lookup.
  cmsDoTransform(transform, before.data(), expected.data(), cmsUInt32Number(before.size() / 3));
  cmsDeleteTransform(transform);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  // This guards against a vacuous match: the 1.8-gamma profile must really change the lookup.
  EXPECT_NE(expected, before);
  EXPECT_EQ(BytesOf(lookup.get()), expected);
}

TEST_F(JpegProfiles, WithoutTheLibraryOrForOtherDepthsTheLookupStays) {
  TJpegColorSpace space(AlteredGammaProfile());
  // A library path that cannot load: Apply then leaves the bitmap untouched.
  SetLcmsLibraryPath(u"..\\Common\\nolcms.dll");
  TRef<TSysBitmap> lookup = Lookup(PixelFormatR8G8B8());
  const std::vector<uint8_t> before = BytesOf(lookup.get());
  space.Apply(lookup.get());
  EXPECT_EQ(BytesOf(lookup.get()), before);
  SetLcmsLibraryPath(kLcmsLibraryName);

  LogCapture log;
  TRef<TSysBitmap> narrow = Lookup(PixelFormatB5G6R5());
  const std::vector<uint8_t> narrowBefore = BytesOf(narrow.get());
  space.Apply(narrow.get());
  EXPECT_EQ(BytesOf(narrow.get()), narrowBefore);
  // A 16-bit format is logged and skipped rather than transformed.
  EXPECT_TRUE(log.Contains(u"16 bits stays as it is"));
}

// The lookup the slide layer builds is 32-bit: its colour bytes map as a 24-bit one's do, its
// alpha stays.
TEST_F(JpegProfiles, ThirtyTwoBitRowsMapTheirColoursAndKeepAlpha) {
  TJpegColorSpace space(AlteredGammaProfile());
  TRef<TSysBitmap> wide = Lookup(PixelFormatA8R8G8B8());
  const std::vector<uint8_t> before = BytesOf(wide.get());
  TRef<TSysBitmap> packed = CreateSysBitmap(wide->Width, wide->Height, PixelFormatR8G8B8());
  for (int32_t y = 0; y < wide->Height; ++y)
    for (int32_t x = 0; x < wide->Width; ++x) std::memcpy(packed->Row8(y) + x * 3, wide->Row8(y) + x * 4, 3);
  space.Apply(packed.get());
  space.Apply(wide.get());
  size_t changed = 0;
  for (int32_t y = 0; y < wide->Height; ++y)
    for (int32_t x = 0; x < wide->Width; ++x) {
      const uint8_t* w = wide->Row8(y) + x * 4;
      ASSERT_EQ(std::memcmp(w, packed->Row8(y) + x * 3, 3), 0) << x << "," << y;
      // The alpha is byte 3 of pixel (y * Width + x) in the saved copy.
      ASSERT_EQ(w[3], before[size_t((y * wide->Width + x) * 4 + 3)]) << "alpha at " << x << "," << y;
      changed += std::memcmp(w, before.data() + (y * wide->Width + x) * 4, 3) != 0;
    }
  // More than 1024 of the 2048 pixels must change, so matching the twin cannot come from doing
  // nothing.
  EXPECT_GT(changed, size_t(wide->Width * wide->Height) / 2);
}

TEST_F(JpegProfiles, WithProfilesOffTheReaderAnswersNothing) {
  const std::string jpeg = JpegWithProfile(AlteredGammaProfile());
  auto stream = StreamOf(jpeg);
  EXPECT_TRUE(ReadJpegColorProfile(stream.get(), u"a.jpg"));
  SetColorProfilesOff(true);
  // The first read advanced the stream, so it is rewound before the second one.
  stream->SetPosition(0);
  EXPECT_FALSE(ReadJpegColorProfile(stream.get(), u"a.jpg"));
}

TEST(ColorTransformFlags, FollowTheMode) {
  // Each of modes 0, 1 and 2 yields its own flag value; the two true arguments add two further
  // bits on top of mode 3's own.
  EXPECT_EQ(TransformFlags(false, 0, false), 0x100u);
  EXPECT_EQ(TransformFlags(false, 1, false), 0x400u);
  EXPECT_EQ(TransformFlags(false, 2, false), 0u);
  EXPECT_EQ(TransformFlags(true, 3, true), 0x2000u | 0x200u | 0x800u);
}

}  // namespace
