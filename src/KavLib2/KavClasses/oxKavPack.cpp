/*
 * Builds the packed-show container. TKavPacker appends each record to an output stream as stored,
 * key-scrambled or raw-deflated bytes, and notes its start, size and mode in an ini directory.
 * Finish then appends the deflated directory text and a tail holding the directory's position and
 * the ".dne" marker. DeflateStream is the shared zlib loop, fed by pull and push callbacks so that
 * in-memory text and streams both go through it. WriteKavContainer writes the whole file: prefix
 * bytes, a gap, one Add per item in order, then Finish, and it deletes the output on any
 * exception.
 */
#include "KavLib2/KavClasses/oxKavPack.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <exception>

#include "RoViz/Graphics/oxGfxImage.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "RoViz/oxIniText.h"
#include "RoViz/oxStreamUtils.h"
#include "RoViz/oxUTF8.h"

namespace {

// The chunk size for every read, write and deflate buffer here; it also keeps each WriteBuf count
// within int32_t.
constexpr int32_t kPiece = 65536;

// to_string yields only ASCII, so widening each char is exact: -42 becomes u"-42".
std::u16string Decimal(int64_t value) {
  std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// Splits the write into pieces of at most kPiece bytes; a short write raises EStreamWriteError
// rather than leaving a partial record unnoticed. A zero count writes nothing.
void WriteAll(TStream* out, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(count, kPiece));
    if (out->WriteBuf(bytes, n) != n) throw EStreamWriteError();
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

// Little-endian: byte i holds bits 8i to 8i+7, so 0x0102 is written as 02 01 00 00 00 00 00 00; a
// negative value goes out as its two's-complement uint64_t form.
void WriteInt64(TStream* out, int64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  WriteAll(out, bytes, 8);
}

// Deflates everything read from next() (raw, no header) and hands the output to put().
template <class Next, class Put>
void DeflateStream(Next next, Put put) {
  // Value-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream z{};
  // Negative window bits (-MAX_WBITS) select raw deflate with no zlib header or adler checksum;
  // memory level 8 is zlib's default.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EKavPackError("zlib refused to start");
  std::vector<uint8_t> in(kPiece);
  std::vector<uint8_t> out(kPiece);
  try {
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
      int32_t got = next(in.data(), kPiece);
      // A zero count from next() marks the end: that last, empty input is passed with Z_FINISH and
      // the outer loop then stops.
      flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(got);
      // A full output buffer (avail_out 0) means deflate may hold more output, so it is called
      // again on the same input until some room is left over.
      do {
        z.next_out = out.data();
        z.avail_out = kPiece;
        deflate(&z, flush);
        // put can receive a count of zero when deflate kept everything in its own state.
        put(out.data(), kPiece - z.avail_out);
      } while (z.avail_out == 0);
    }
  } catch (...) {
    // Frees zlib's state whatever next() or put() throws, then rethrows.
    deflateEnd(&z);
    throw;
  }
  deflateEnd(&z);
}

}  // namespace

std::string DeflateRaw(std::string_view bytes) {
  std::string result;
  size_t at = 0;
  DeflateStream(
      [&](uint8_t* buffer, int32_t room) {
        // The cursor at walks through bytes; once it reaches the end the callback returns 0, which
        // finishes the stream. An empty input still yields the short final deflate block.
        size_t n = std::min(bytes.size() - at, static_cast<size_t>(room));
        std::copy_n(bytes.data() + at, n, buffer);
        at += n;
        return static_cast<int32_t>(n);
      },
      [&](const uint8_t* data, size_t count) { result.append(reinterpret_cast<const char*>(data), count); });
  return result;
}

// ---- TKavPacker ------------------------------------------------------------------------------------

TKavPacker::TKavPacker(TStream* out) : out_(out), base_(out->GetPosition()), directory_(MakeRef<TIniFile>()) {
  // The protection section is created first so it heads the directory and its name is taken: Add
  // refuses a record mapping to it. It also joins sections_ so CheckNamesReadBack checks it.
  directory_->FindOrAddSection(kProtectionSection);
  sections_.push_back(kProtectionSection);
}

void TKavPacker::Add(const std::u16string& name, TStream* data, uint8_t mode) {
  if (name.empty()) throw EKavPackError("A packed file needs a name");
  // Records are found by section, so two names that map to the same section are refused before any
  // of the second record's bytes are written.
  std::u16string section = MakeSectionName(name);
  if (directory_->FindSection(section))
    throw EKavPackError("Two files share the section \"" + WideToUtf8(section) + "\"");
  // An absolute stream position, not relative to base_; only the tail's directory position uses
  // base_, and only in the long form.
  int64_t start = out_->GetPosition();
  // Every mode other than kPackDeflated is written uncompressed, and only kPackScrambled passes
  // through the key stream.
  if (mode == kPackDeflated)
    WriteDeflated(data);
  else
    WriteStored(data, mode == kPackScrambled);
  // The bytes actually written, so for a deflated record this is the compressed length.
  int64_t size = out_->GetPosition() - start;
  directory_->WriteString(section, u"_ps", Decimal(start));
  directory_->WriteString(section, u"_sz", Decimal(size));
  directory_->WriteString(section, u"_pm", Decimal(mode));
  sections_.push_back(section);
}

// Copies data from its current position to its end in kPiece chunks. offset runs across chunks so
// the key stream resumes where the last chunk stopped: the second 65536-byte chunk is scrambled
// from offset 65536.
void TKavPacker::WriteStored(TStream* data, bool scramble) {
  std::vector<uint8_t> piece(kPiece);
  int64_t offset = 0;  // the key runs from the record's first byte
  for (;;) {
    int32_t got = data->Read(piece, kPiece, 0);
    // A read returning zero or less ends the record, whether it hit the end or failed.
    if (got <= 0) break;
    if (scramble) ApplyKeyStream(piece.data(), static_cast<size_t>(got), kKavScrambleKey, offset);
    WriteAll(out_, piece.data(), static_cast<size_t>(got));
    offset += got;
  }
}

void TKavPacker::WriteDeflated(TStream* data) {
  DeflateStream(
      [&](uint8_t* buffer, int32_t room) {
        // A negative Read result is clamped to 0, which DeflateStream takes as the end of input.
        return std::max(data->Read(std::span<uint8_t>(buffer, static_cast<size_t>(room)), room, 0), 0);
      },
      [&](const uint8_t* bytes, size_t count) { WriteAll(out_, bytes, count); });
}

// Reparses the text just produced and requires every recorded section to come back under the same
// name with the same "_ps" raw value, so a name the ini text cannot carry raises here. Any load
// failure is reported as an oversized directory.
void TKavPacker::CheckNamesReadBack(const std::string& text) const {
  auto check = MakeRef<TIniFile>();
  if (!check->LoadFromText(text)) throw EKavPackError("The directory is too large");
  for (const std::u16string& section : sections_) {
    TIniSection* written = directory_->FindSection(section);
    TIniSection* read = check->FindSection(section);
    if (!read || read->Name != written->Name ||
        TIniItem::GetRawValue(read->Find(u"_ps")) != TIniItem::GetRawValue(written->Find(u"_ps")))
      throw EKavPackError("The name \"" + WideToUtf8(section) + "\" cannot be stored in the directory");
  }
}

void TKavPacker::Finish(const TKavPackOptions& options) {
  // The position after the last record, where the deflated directory begins.
  int64_t d = out_->GetPosition();
  TIniSection* protection = directory_->FindOrAddSection(kProtectionSection);
  // An explicit StrucPos, even an empty one, replaces the real position; otherwise d is written in
  // decimal.
  std::string strucpos = options.StrucPos ? *options.StrucPos : std::to_string(d);
  TIniItem::SetRawValue(protection->FindOrAdd(u"strucpos"), strucpos);
  TIniItem::SetBool(protection->FindOrAdd(u"allowmodify"), options.AllowModify);
  TIniItem::SetString(protection->FindOrAdd(u"kavversion"), options.KavVersion);
  std::string text = directory_->SaveToText(false);
  // Checked before anything is written, so a bad name raises while the stream still ends at the
  // last record.
  CheckNamesReadBack(text);
  std::string packed = DeflateRaw(text);
  WriteAll(out_, reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
  // Example long form with base_ 100, d 1100 and 200 deflated bytes: 1000 is written at 1300,
  // ".dne" at 1308, then 1312 - 100 = 1212, the length from base_ to the end of the marker. The
  // short form writes the absolute d and the marker only.
  WriteInt64(out_, options.LongForm ? d - base_ : d);
  WriteAll(out_, reinterpret_cast<const uint8_t*>(".dne"), 4);
  if (options.LongForm) WriteInt64(out_, out_->GetPosition() - base_);
}

// ---- converted images ----------------------------------------------------------------------------

std::string ConvertToGfxImage(const std::u16string& path, const std::u16string& name) {
  // The loaders are registered for the conversion only (their registrations are counted).
  InitSysImage();
  // Registers the image units and loaders needed by LoadImageStore and BitmapToGfxImage.
  InitGfxImage();
  InitBitmapLoader();
  InitJpegLoader();
  // TDone's destructor undoes the registrations in reverse order on both return and exception.
  struct TDone {
    ~TDone() {
      DoneJpegLoader();
      DoneBitmapLoader();
      DoneGfxImage();
      DoneSysImage();
    }
  } done;
  auto file = MakeRef<TFileStream>(path, win::OPEN_EXISTING, win::FILE_SHARE_READ, win::GENERIC_READ);
  // Read before loading; clamped to INT32_MAX when passed on below.
  const int64_t size = file->GetSize();
  TRef<TBitmapStore> store;
  try {
    // Loader exceptions are rewrapped with the path; a null store without an exception is reported
    // separately below.
    store = LoadImageStore(file.get(), path, false);
  } catch (const std::exception& e) {
    throw EKavPackError("Cannot read the picture " + WideToUtf8(path) + ": " + e.what());
  }
  if (!store) throw EKavPackError("Cannot read the picture " + WideToUtf8(path));
  // Level 0 in the store's own pixel format (no format is requested).
  TBitmap* picture = store->GetMipLevel(0, nullptr, nullptr);
  return BitmapToGfxImage(picture, name, static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)));
}

// ---- whole files --------------------------------------------------------------------------------------

void WriteKavContainer(const std::u16string& outName, const std::u16string& prefix, int64_t offset,
                       const std::vector<TKavPackItem>& items, const TKavPackOptions& options) {
  // A negative offset would seek back into the prefix bytes, so it is refused before the output
  // file is created.
  if (offset < 0) throw EKavPackError("The offset must not be negative");
  // CREATE_ALWAYS replaces any existing file of that name.
  auto out = MakeRef<TFileStream>(outName, win::CREATE_ALWAYS, win::FILE_SHARE_READ,
                                  win::GENERIC_READ | win::GENERIC_WRITE);
  try {
    if (!prefix.empty()) {
      auto head = MakeRef<TFileStream>(prefix, win::OPEN_EXISTING, win::FILE_SHARE_READ, win::GENERIC_READ);
      // The whole prefix file comes first, so the container's base lies after it and after the
      // gap.
      out->CopyFrom(head.get(), head->GetSize());
    }
    // Seeking past the end leaves a hole: the file system stores no bytes for it.
    int64_t start = out->GetPosition() + offset;
    // Any other position means the gap could not be made.
    if (out->SetPosition(start) != start) throw EKavPackError("Cannot leave a hole of that size");
    // The packer's base_ is start, the first byte after the gap.
    auto packer = MakeRef<TKavPacker>(out.get());
    for (const TKavPackItem& item : items) {
      TRef<TStream> data;
      // Bytes take precedence over Convert, and a plain file is read only when neither is set.
      if (item.Bytes)
        data = MakeRef<TStringStream>(*item.Bytes);
      else if (item.Convert)
        data = MakeRef<TStringStream>(ConvertToGfxImage(item.Source, item.Name));
      else
        data = MakeRef<TFileStream>(item.Source, win::OPEN_EXISTING, win::FILE_SHARE_READ, win::GENERIC_READ);
      // Add packs from the stream's current position, so each source is rewound first.
      data->SetPosition(0);
      packer->Add(item.Name, data.get(), item.Mode);
    }
    packer->Finish(options);
  } catch (...) {
    // No half-written show is left behind.
    out.reset();
    FileAPI().DeleteFile(outName);
    throw;
  }
}
