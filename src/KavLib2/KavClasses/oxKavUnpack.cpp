/*
 * Opens a packed show container read-only. It finds the tail mark in the short or long layout,
 * inflates the directory into an ini, and compares the directory's recorded position with its
 * actual one to derive Shift. FindRecord maps a path to its section and reads "_ps" plus Shift,
 * "_sz" and "_pm". OpenRecordStream then wraps that window as stored, inflated or de-scrambled.
 * Every failure in the constructor closes the stream, which leaves IsOpen false, and ErrorText
 * tells why.
 */
#include "KavLib2/KavClasses/oxKavUnpack.h"

#include <charconv>
#include <cstring>

#include "RoViz/oqZLib.h"
#include "RoViz/oxStreamUtils.h"
#include "RoViz/oxUTF8.h"

namespace {

constexpr const char16_t* kNotFound = u"Slideshow File not Found";
constexpr const char16_t* kModified = u"Slide-show File Modified";
constexpr const char16_t* kDamaged = u"Slide-show File Damaged";
constexpr char kTailMark[4] = {'.', 'd', 'n', 'e'};

// A signed 64-bit decimal number and nothing else.
bool ParseDecimal(std::string_view text, int64_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes a leading minus but not a plus, so one plus is skipped here; "+" alone then
  // fails the emptiness test.
  if (first != last && *first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  // The whole text must be consumed: "12x" and "" both fail.
  return first != last && error == std::errc() && end == last;
}

bool ReadMark(TStream* stream, int64_t position) {
  char mark[4];
  // Files shorter than the mark's offset give a negative position, which is rejected before
  // seeking.
  if (position < 0 || stream->SetPosition(position) != position) return false;
  return stream->ReadBuf(mark, 4) == 4 && std::memcmp(mark, kTailMark, 4) == 0;
}

}  // namespace

std::u16string MakeSectionName(std::u16string_view path) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string name;
  name.reserve(path.size());
  for (char16_t c : path) {
    if (c == u'[') {
      name += u'<';
    } else if (c == u']') {
      name += u'>';
    } else if (c < 32) {
      name += u'#';
      // Example: a tab (9) becomes "#09"; since c < 32 the first digit is only ever 0 or 1.
      name += kDigits[c >> 4];
      name += kDigits[c & 15];
    } else {
      name += c;
    }
  }
  return name;
}

bool FindPackedTrailer(TStream* stream, int64_t& dirEnd, int64_t& base) {
  int64_t size = stream->GetSize();
  // The short form is tried first; only when the last four bytes are not the mark is S-12
  // examined.
  if (ReadMark(stream, size - 4)) {
    dirEnd = size;
    base = 0;
    return true;
  }
  if (!ReadMark(stream, size - 12)) return false;
  dirEnd = size - 8;
  // The mark was read at S-12..S-8, so the stream now stands at S-8 and this reads V.
  int64_t length = stream->ReadInt64();
  if (__builtin_sub_overflow(dirEnd, length, &base)) base = -1;  // no real base: D will not fit
  return true;
}

TRef<TStream> OpenRecord(TStream* parent, uint8_t mode, bool ownsParent, const std::string& key, int64_t start,
                         int64_t size, int64_t inflateLimit) {
  if (!parent) return nullptr;
  auto window = MakeRef<TPartialStream>(parent, start, size, ownsParent);
  if (mode == kPackDeflated) {
    window->SetPosition(0);
    auto inflating = MakeRef<TInflateStream>(window.get(), -1);
    return InflateToMemory(inflating.get(), inflateLimit);
  }
  if (mode == kPackScrambled) return MakeRef<TCryptStream>(window.detach(), key, true);
  return window;
}

bool GetPackedShowVersion(const std::u16string& fileName, std::u16string& version) {
  auto unpack = MakeRef<TKavUnpack>(fileName);
  bool open = unpack->IsOpen();
  if (open) version = unpack->Version;
  return open;
}

// ---- TUnpackStruc ------------------------------------------------------------------------------

TUnpackStruc::TUnpackStruc(TStream* stream) : Ini(MakeRef<TIniFile>()) {
  // Loaded reports whether the ini parser accepted the stream.
  Loaded = Ini->LoadFromStream(stream);
}

TIniSection* TUnpackStruc::FindSection(std::u16string_view name) const {
  // Callers pass plain paths; they are mapped here with the same escaping the section names use.
  return Ini->FindSection(MakeSectionName(name));
}

// ---- TKavUnpack --------------------------------------------------------------------------------

TKavUnpack::TKavUnpack(const std::u16string& fileName) : Key(kKavScrambleKey) {
  try {
    // Any failure to open leaves FileName empty and the unpacker closed.
    Stream = MakeRef<TFileStream>(fileName, win::OPEN_EXISTING, win::FILE_SHARE_READ, win::GENERIC_READ);
  } catch (const std::exception&) {
    ErrorText = kNotFound;
    return;
  }
  FileName = fileName;
  bool read = false;
  try {
    read = ReadDirectory();
  } catch (const std::exception&) {
    // Whatever the stream chain raised (corrupt deflate data, a window outside the file, a
    // failed read), the directory is unusable.
    ErrorText = kDamaged;
  }
  // A false result without ErrorText means the trailer was not found: the file holds no container.
  if (!read) Close();
}

void TKavUnpack::Dispose() {
  Close();
  TRefObject::Dispose();
}

void TKavUnpack::Close() {
  // Safe to call twice, since a closed unpacker returns at once.
  if (!Stream) return;
  Directory.reset();
  Stream.reset();
}

bool TKavUnpack::ReadDirectory() {
  int64_t base = 0;
  if (!FindPackedTrailer(Stream.get(), DirEnd, base)) return false;
  // P stands just before ".dne" at dirEnd - 4.
  int64_t pPosition = DirEnd - 12;
  int64_t p = 0;
  int64_t d = 0;
  // For S = 1000 in the short form, DirEnd = 1000 and P is read at 988; in the long form DirEnd =
  // 992 and P is read at 980.
  if (pPosition < 0 || Stream->SetPosition(pPosition) != pPosition) {
    ErrorText = kDamaged;
    return false;
  }
  p = Stream->ReadInt64();
  // D must lie within 0..pPosition. With P = 500 and base 0, the directory spans 500..988, i.e.
  // 488 bytes.
  if (__builtin_add_overflow(p, base, &d) || d < 0 || d > pPosition) {
    ErrorText = kDamaged;
    return false;
  }
  int64_t length = pPosition - d;
  // The directory is always inflated and capped at kMaxDirectorySize; corrupt or oversized data
  // raises, which the constructor reports as Damaged.
  TRef<TStream> text = OpenRecordStream(kPackDeflated, d, length, kMaxDirectorySize);
  text->SetPosition(0);
  Directory = MakeRef<TUnpackStruc>(text.get());
  if (!Directory->Loaded) {
    ErrorText = kDamaged;
    return false;
  }
  // Runs after loading because it reads the directory's own "$protection$" section.
  if (!ApplyProtection(d)) return false;
  Version = TIniList::ReadString(Directory->Ini->FindSection(kProtectionSection), u"kavversion", u"");
  return true;
}

bool TKavUnpack::ApplyProtection(int64_t directoryPosition) {
  TIniSection* protection = Directory->Ini->FindSection(kProtectionSection);
  std::string recorded = TIniItem::GetRawValue(protection ? protection->Find(u"strucpos") : nullptr);
  Shift = 0;
  // The comparison is textual, so "0500" recorded for position 500 does not match and goes on to
  // the allowmodify test.
  if (recorded.empty() || recorded == std::to_string(directoryPosition)) return true;
  if (!TIniItem::GetBool(protection ? protection->Find(u"allowmodify") : nullptr, false)) {
    ErrorText = kModified;
    return false;
  }
  // A directory recorded at a negative place or behind where it is now cannot be.
  int64_t position = 0;
  // A recorded position after the current one would make Shift negative and is refused.
  if (!ParseDecimal(recorded, position) || position < 0 || position > directoryPosition) {
    ErrorText = kDamaged;
    return false;
  }
  // Example: recorded 500, found at 700, gives Shift 200, and each record's "_ps" is read 200
  // bytes further on.
  Shift = directoryPosition - position;
  return true;
}

bool TKavUnpack::FindRecord(std::u16string_view name, int64_t& position, int64_t& size, uint8_t& mode) const {
  // An empty name would find the lines before the first section.
  if (!IsOpen() || name.empty()) return false;
  TIniSection* section = Directory->FindSection(name);
  if (!section) return false;
  TIniItem* ps = section->Find(u"_ps");
  TIniItem* sz = section->Find(u"_sz");
  int64_t start = 0;
  int64_t length = 0;
  // Both keys must be plain decimal numbers; anything else hides the record.
  if (!ps || !sz || !ParseDecimal(ps->Value, start) || !ParseDecimal(sz->Value, length)) return false;
  // A start that overflows once Shift is added is refused, not wrapped.
  if (__builtin_add_overflow(start, Shift, &position)) return false;
  size = length;
  // A missing "_pm" means mode 0, kPackStored.
  mode = static_cast<uint8_t>(TIniItem::GetInt(section->Find(u"_pm"), 0));
  return true;
}

TRef<TStream> TKavUnpack::OpenPackedFile() const {
  if (!IsOpen()) return nullptr;
  try {
    // A separate stream, so reads through it never move the unpacker's own Stream position.
    return MakeRef<TReadAheadFileStream>(FileName, win::FILE_SHARE_READ);
  } catch (const std::exception&) {
    return nullptr;
  }
}

TRef<TStream> TKavUnpack::OpenRecordStream(uint8_t mode, int64_t start, int64_t size, int64_t inflateLimit) {
  // The record stream borrows Stream without owning it, so it must not be read after Close.
  return OpenRecord(Stream.get(), mode, false, Key, start, size, inflateLimit);
}

// The unit's texts are constants: start-up only counts.
namespace {
int32_t gKavUnpackInit = 0;
}  // namespace

void InitKavUnpack() { ++gKavUnpackInit; }
void DoneKavUnpack() {
  // Kept from going below zero by unmatched calls.
  if (gKavUnpackInit > 0) --gKavUnpackInit;
}
