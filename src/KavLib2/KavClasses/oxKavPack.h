// The writing side of the packed-show container (the format is described in oxKavUnpack.h):
// the developer tools and the tests build shows with it. The player itself never writes one.
//
// TKavPacker appends records to an output stream and keeps the directory as an ini document,
// which a caller may still change before Finish writes the "$protection$" section, the deflated
// directory and the tail. Names that would share a section (after MakeSectionName, without
// regard to case) are refused, since their sections would merge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavUnpack.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxStream.h"

// A packing failure, with a message for the user.
KAV_DECLARE_EXCEPTION(EKavPackError, Exception);

struct TKavPackOptions {
  bool LongForm = false;
  bool AllowModify = false;
  std::u16string KavVersion;
  // Written as "strucpos" instead of the directory's real position ("" records none).
  std::optional<std::string> StrucPos;
};

class TKavPacker : public TRefObject {
 public:
  // Writes from out's current position, which is the container's first byte (the base of the
  // long form). out must stay alive until Finish.
  explicit TKavPacker(TStream* out);

  // Appends the rest of data as the record of name; raises EKavPackError for an empty name or
  // one whose section another record (or "$protection$") has.
  void Add(const std::u16string& name, TStream* data, uint8_t mode);
  // The directory so far: "$protection$" and one section per record with "_ps", "_sz", "_pm".
  TIniFile& Directory() { return *directory_; }
  // Writes "$protection$", the directory and the tail; raises EKavPackError when a record's
  // name does not read back from the directory text.
  void Finish(const TKavPackOptions& options);

 private:
  void WriteStored(TStream* data, bool scramble);
  void WriteDeflated(TStream* data);
  void CheckNamesReadBack(const std::string& text) const;

  TStream* out_;
  int64_t base_;
  TRef<TIniFile> directory_;
  std::vector<std::u16string> sections_;
};

// Raw deflate (no header, no checksum) of bytes, as the container stores them.
std::string DeflateRaw(std::string_view bytes);

struct TKavPackItem {
  std::u16string Name;    // the name the player asks for, typically a full Windows path
  std::u16string Source;  // the file whose bytes are packed
  uint8_t Mode = kPackDeflated;
  // Packs the picture as a converted image (see ConvertToGfxImage) instead of its bytes.
  bool Convert = false;
  // Packs these bytes instead of a file's (Source is then unused).
  std::optional<std::string> Bytes;
};

// The picture file at path, read by the registered image loaders (chosen by its extension), as
// a converted image of a 32-bit BMP whose "File" is name; raises EKavPackError when no loader
// reads it.
std::string ConvertToGfxImage(const std::u16string& path, const std::u16string& name);

// Writes a whole show file: the prefix file's bytes (none when empty), a hole of offset bytes
// that costs no disk, then the container of the items. Raises EKavPackError, or the file
// layer's exceptions; a failed show file is removed.
void WriteKavContainer(const std::u16string& outName, const std::u16string& prefix, int64_t offset,
                       const std::vector<TKavPackItem>& items, const TKavPackOptions& options);
