/*
 * Implements file streams over the gate. TFileStream forwards each stream operation to the
 * handle-level file routines and turns their EFileError into EStreamReadError or EStreamWriteError
 * carrying the same message. TReadAheadFileStream keeps its own position and a cached block, and
 * touches the file only through its private ReadFile, which seeks lazily by comparing against
 * filePosition_. OpenReadStream and OpenWriteStream become the stream unit's file hooks through
 * the counted InitFileStream and DoneFileStream pair.
 */
#include "RoViz/Win32/oqFileStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/kernel/resources.h"

namespace {

// These are the CopyFrom thresholds. A planned copy of at least 0x100001 bytes (1 MiB plus one)
// gets a buffer of its own size, up to 8 MiB; anything smaller uses 32 KiB.
constexpr int64_t kLargeCopy = 0x100001;
constexpr int64_t kLargeCopyBuffer = 0x800000;
constexpr int64_t kSmallCopyBuffer = 32768;

bool Open(win::HANDLE handle) { return handle != nullptr && handle != win::INVALID_HANDLE_VALUE; }

}  // namespace

TFileStream::TFileStream(const std::u16string& name, win::DWORD disposition, win::DWORD shareMode,
                         win::DWORD access)
    : Access(access), ShareMode(static_cast<uint8_t>(shareMode)), FileName(name) {
  Handle = FileAPI().CreateFile(name, access, nullptr, win::FILE_ATTRIBUTE_NORMAL, disposition, nullptr, shareMode);
  // A failed open leaves Handle as INVALID_HANDLE_VALUE, the closed state that Dispose checks,
  // before raising from the last error.
  if (!Open(Handle)) {
    Handle = win::INVALID_HANDLE_VALUE;
    RaiseLastFileError<EFileOpenError>();
  }
}

void TFileStream::Dispose() {
  // The close result is ignored; resetting Handle makes a second Dispose do nothing.
  if (Open(Handle)) FileAPI().CloseHandle(Handle);
  Handle = win::INVALID_HANDLE_VALUE;
  FileName.clear();
  TStream::Dispose();
}

int64_t TFileStream::GetPosition() { return TFileAPI::Seek(Handle, win::FILE_CURRENT, 0); }

int64_t TFileStream::SetPosition(int64_t position) { return TFileAPI::Seek(Handle, win::FILE_BEGIN, position); }

int64_t TFileStream::GetSize() { return FileAPI().GetFileSize(Handle); }

void TFileStream::SetSize(int64_t size) {
  try {
    FileSetSize(Handle, size);
  } catch (const EFileError& e) {
    throw EStreamWriteError(e.Message);
  }
}

void TFileStream::Clear() {
  // A closed stream clears nothing. Otherwise the file is emptied and rewound.
  if (!Open(Handle)) return;
  try {
    FileTruncate(Handle, 0, 0);
  } catch (const EFileError& e) {
    throw EStreamWriteError(e.Message);
  }
}

int32_t TFileStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) {
  try {
    return FileRead(Handle, buffer, count, offset);
  } catch (const EFileError& e) {
    throw EStreamReadError(e.Message);
  } catch (const EStreamError&) {
    throw;
  } catch (const std::exception&) {
    throw EStreamReadError();
  }
}

int32_t TFileStream::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) {
  try {
    return FileWrite(Handle, buffer, count, offset);
  } catch (const EFileError& e) {
    throw EStreamWriteError(e.Message);
  } catch (const EStreamError&) {
    throw;
  } catch (const std::exception&) {
    throw EStreamWriteError();
  }
}

int64_t TFileStream::CopyFrom(TStream* source, int64_t count) {
  bool unknown = source->GetSize() < 0;
  // Without a known source size, count alone limits the copy, and the loop ends when the source
  // runs dry.
  int64_t want = unknown ? count : std::min(count, source->Remaining());
  if (want <= 0) return 0;
  // The size only chooses the buffer: a source of unknown size counts as a large copy.
  int64_t planned = unknown ? kLargeCopy : want;
  // For want = 2 MiB the buffer is 2 MiB; for exactly 1 MiB it is 32 KiB. An unknown size plans
  // 0x100001 and so takes a 0x100001-byte buffer.
  size_t bufferSize = static_cast<size_t>(planned >= kLargeCopy ? std::min(planned, kLargeCopyBuffer) : kSmallCopyBuffer);
  std::vector<uint8_t> buffer(bufferSize);
  int64_t done = 0;
  while (done < want) {
    int32_t ask = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(bufferSize), want - done));
    int32_t got = source->Read(buffer, ask, 0);
    if (got <= 0) break;
    if (Write(buffer, got, 0) != got) throw EStreamWriteError();
    done += got;
  }
  return done;
}

// ---- TReadAheadFileStream -------------------------------------------------------------------------

TReadAheadFileStream::TReadAheadFileStream(const std::u16string& name, win::DWORD shareMode)
    : TFileStream(name, win::OPEN_EXISTING, shareMode, win::GENERIC_READ) {}

int64_t TReadAheadFileStream::SetPosition(int64_t position) {
  if (position < 0) {
    win::SetLastError(win::ERROR_NEGATIVE_SEEK);
    return -1;
  }
  // Only the stream's own position moves. A position past the end is accepted, and later reads
  // there return 0.
  position_ = position;
  return position;
}

void TReadAheadFileStream::SetSize(int64_t) { throw EStreamWriteError(); }

void TReadAheadFileStream::Clear() { throw EStreamWriteError(); }

int32_t TReadAheadFileStream::Write(std::span<const uint8_t>, int32_t, int32_t) { throw EStreamWriteError(); }

int32_t TReadAheadFileStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) {
  if (count <= 0 || offset < 0 || static_cast<size_t>(offset) >= buffer.size()) return 0;
  const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size()) - offset));
  uint8_t* out = buffer.data() + offset;
  int32_t done = 0;
  while (done < wanted) {
    const int64_t blockEnd = blockStart_ + blockLength_;
    // There are three cases: serve from the cached block; read a request of a block or more
    // straight into the caller's buffer; or refill the block at position_ and loop. With a
    // 65536-byte block at 0, position 65000 and 1000 bytes wanted, 536 come from the block, then a
    // refill at 65536 supplies the other 464.
    if (position_ >= blockStart_ && position_ < blockEnd) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(wanted - done, blockEnd - position_));
      std::memcpy(out + done, block_.data() + (position_ - blockStart_), static_cast<size_t>(n));
      position_ += n;
      done += n;
    } else if (wanted - done >= kReadAheadBytes) {
      const int32_t got = ReadFile(out + done, wanted - done);
      position_ += got;
      done += got;
      break;  // all of it, or the file ended
    } else {
      block_.resize(kReadAheadBytes);
      // The block is emptied before the refill so that, if ReadFile raises, the block does not
      // claim stale bytes at the new start.
      blockLength_ = 0;
      blockStart_ = position_;
      blockLength_ = ReadFile(block_.data(), kReadAheadBytes);
      if (blockLength_ == 0) break;
    }
  }
  return done;
}

int32_t TReadAheadFileStream::ReadFile(uint8_t* destination, int32_t count) {
  const int64_t at = position_;
  // Seeks only when the file is not already at position_, so back-to-back block reads cost one
  // call each.
  if (filePosition_ != at) {
    // The file position is marked unknown before the seek and the read so that, if either raises,
    // the next call seeks again instead of trusting a stale position.
    filePosition_ = -1;
    try {
      FileSeek(Handle, win::FILE_BEGIN, at);
    } catch (const EFileError& e) {
      throw EStreamReadError(e.Message);
    }
  }
  filePosition_ = -1;
  const int32_t got = TFileStream::Read(std::span<uint8_t>(destination, static_cast<size_t>(count)), count, 0);
  filePosition_ = at + got;
  return got;
}

// ---- hooks and helpers --------------------------------------------------------------------------

TRef<TStream> OpenReadStream(const std::u16string& name) {
  auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  if (name.size() >= 4 && lower(name[0]) == u'r' && lower(name[1]) == u'e' && lower(name[2]) == u's' &&
      name[3] == u':') {
    std::u16string resource = name.substr(4);
    // Everything after the first dot is dropped, so "res:Logo.png" opens resource "Logo". The
    // prefix test folds only ASCII letters.
    resource = resource.substr(0, resource.find(u'.'));
    return CreateResourceStream(resource, win::RT_RCDATA);
  }
  win::DWORD attributes = FileAPI().GetFileAttributes(name);
  // A missing path or a folder answers null. An existing file that cannot be opened raises
  // EFileOpenError.
  if (attributes == win::INVALID_FILE_ATTRIBUTES || (attributes & win::FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  return MakeRef<TFileStream>(name, win::OPEN_EXISTING, win::FILE_SHARE_READ, win::GENERIC_READ);
}

TRef<TStream> OpenWriteStream(const std::u16string& name, bool truncate) {
  return MakeRef<TFileStream>(name, truncate ? win::CREATE_ALWAYS : win::OPEN_ALWAYS, win::FILE_SHARE_READ,
                              win::GENERIC_READ | win::GENERIC_WRITE);
}

bool SaveStreamToFile(TStream* stream, const std::u16string& name) {
  try {
    auto file = MakeRef<TFileStream>(name, win::CREATE_ALWAYS, win::FILE_SHARE_READ, win::GENERIC_WRITE);
    file->LoadFromStream(stream);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {
int32_t gFileStreamInit = 0;
}  // namespace

void InitFileStream() {
  // The count lets init and done pairs nest: only the first InitFileStream installs the hooks, and
  // only the matching last DoneFileStream removes them. A DoneFileStream without a matching init
  // does nothing.
  if (gFileStreamInit++ != 0) return;
  SetFileHooks(OpenReadStream, OpenWriteStream);
}

void DoneFileStream() {
  if (gFileStreamInit <= 0 || --gFileStreamInit != 0) return;
  SetFileHooks(nullptr, nullptr);
}
