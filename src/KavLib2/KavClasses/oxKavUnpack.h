// The packed-show container: every file of a show appended, with a deflated ini directory and
// a tail, behind the player program (or alone in a show file). TKavUnpack finds the tail,
// reads the directory, applies the "$protection$" relocation rule and hands out records as
// streams: stored, inflated into memory, or de-scrambled.
//
// Layout (little-endian; S the file size):
//   D .. T-8     directory: raw deflate of UTF-8 ini text, one section per packed file
//   T-8 .. T     P: int64 directory position relative to the base B
//   T .. T+4     ".dne"
//   T+4 .. T+12  long form only: V, int64 bytes from B up to V itself
// Short form: the file ends with ".dne", B = 0. Long form: S-12 .. S-8 is ".dne",
// B = (S - 8) - V. D = P + B.
//
// Failures are results, never exceptions out of the constructor: the unpacker stays closed
// with ErrorText set ("Slideshow File not Found", "Slide-show File Modified",
// "Slide-show File Damaged"; empty when the file simply holds no container). Damaged covers
// a tail that cannot hold P, D outside 0..T-8, a directory that does not inflate whole
// (corrupt, cut inside a block, or larger than kMaxDirectorySize) and an impossible
// "strucpos".
//
// Opening reads only the tail and the directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/oqFileStream.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxStream.h"

// The scrambling key: the 32 characters themselves are the key bytes.
inline constexpr const char* kKavScrambleKey = "3D1F29E11AC3A0463A9A6E6181F8C5A5";
// Inflated sizes beyond which the directory and a deflated record are refused.
constexpr int64_t kMaxDirectorySize = 0x8000000;
constexpr int64_t kMaxInflatedRecord = 0x7FFFFFFF;

// Packing modes of the directory's "_pm".
constexpr uint8_t kPackStored = 0;
constexpr uint8_t kPackDeflated = 1;
constexpr uint8_t kPackScrambled = 2;

inline constexpr const char16_t* kProtectionSection = u"$protection$";

// The section name of a path: "[" -> "<", "]" -> ">", every character below 32 -> "#" and
// two upper-case hex digits; everything else kept.
std::u16string MakeSectionName(std::u16string_view path);

// Looks for the tail: dirEnd = S (short form) or S - 8 (long form), base as above. False,
// with nothing reported, when there is none.
bool FindPackedTrailer(TStream* stream, int64_t& dirEnd, int64_t& base);

// A stream over one record of parent: the window [start, start + size) (owning the parent
// when asked, also when this raises), then by mode: 1 inflated whole into a memory stream
// (positioned at its end; more than inflateLimit bytes raise), 2 de-scrambled with key, else
// the window. Null for a null parent. Raises EStreamError "Insufficient Source Size" for a
// window outside the parent and EZDecompressionError for deflate data that does not inflate.
TRef<TStream> OpenRecord(TStream* parent, uint8_t mode, bool ownsParent, const std::string& key, int64_t start,
                         int64_t size, int64_t inflateLimit = kMaxInflatedRecord);

class TUnpackStruc : public TRefObject {
 public:
  // Loads the directory text (UTF-8); Loaded tells whether it could be read.
  explicit TUnpackStruc(TStream* stream);
  TIniSection* FindSection(std::u16string_view name) const;

  TRef<TIniFile> Ini;
  bool Loaded = false;
};

class TKavUnpack : public TRefObject {
 public:
  explicit TKavUnpack(const std::u16string& fileName);

  bool IsOpen() const { return static_cast<bool>(Stream); }
  void Close();
  // Position (with Shift), stored size and mode of a packed file; false when closed, when the
  // name is not in the directory, or when its "_ps" or "_sz" is missing or not a number.
  bool FindRecord(std::u16string_view name, int64_t& position, int64_t& size, uint8_t& mode) const;
  // A new read-only file stream on FileName; null when closed or when the file cannot be
  // opened any more.
  TRef<TStream> OpenPackedFile() const;
  // OpenRecord over the unpacker's own stream (not owned): valid while the unpacker is open.
  TRef<TStream> OpenRecordStream(uint8_t mode, int64_t start, int64_t size,
                                 int64_t inflateLimit = kMaxInflatedRecord);

  TRef<TFileStream> Stream;
  int64_t DirEnd = 0;
  int64_t Shift = 0;
  TRef<TUnpackStruc> Directory;
  std::u16string FileName;
  std::u16string Version;
  std::u16string ErrorText;
  std::string Key;

 protected:
  void Dispose() override;

 private:
  // False with ErrorText set (or empty for no container).
  bool ReadDirectory();
  bool ApplyProtection(int64_t directoryPosition);
};

// Whether the file holds a usable container, and the version that built it.
bool GetPackedShowVersion(const std::u16string& fileName, std::u16string& version);

// Unit start-up and shutdown, counted.
void InitKavUnpack();
void DoneKavUnpack();
