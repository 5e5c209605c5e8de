// The file stream over the file gate, the two file hooks that documents open files through,
// and saving a stream to a file.
//
// File errors of the gate surface as stream exceptions: EStreamReadError or EStreamWriteError
// carrying the system's message text.
#pragma once

#include <string>
#include <vector>

#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/oxStream.h"

class TFileStream : public TStream {
 public:
  // Closed: Handle is INVALID_HANDLE_VALUE.
  TFileStream() = default;
  // Opens through the gate; raises EFileOpenError with the system text.
  TFileStream(const std::u16string& name, win::DWORD disposition, win::DWORD shareMode, win::DWORD access);

  int64_t GetPosition() override;
  int64_t SetPosition(int64_t position) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  void Clear() override;
  // Copies min(count, what the source has); from a source of unknown size until it is
  // exhausted or count is reached. Large copies go through a buffer of up to 8 MiB.
  int64_t CopyFrom(TStream* source, int64_t count) override;
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset = 0) override;

  win::HANDLE Handle = win::INVALID_HANDLE_VALUE;
  win::DWORD Access = 0;
  uint8_t ShareMode = 0;
  std::u16string FileName;

 protected:
  void Dispose() override;
};

// A file opened for reading (OPEN_EXISTING, GENERIC_READ) whose reads are served from a block of
// kReadAheadBytes read ahead of them: a reader that takes a few hundred bytes at a time (the
// stream windows with a read callback) costs one system call per block, not one or more per
// read. The position is the stream's own and moves the file only when a block is read; a read
// of a block or more goes to the file straight into the caller's buffer. The file is taken as
// not changing while it is open (a block once read is not read again). Writes, SetSize and
// Clear raise EStreamWriteError.
class TReadAheadFileStream : public TFileStream {
 public:
  static constexpr int32_t kReadAheadBytes = 65536;

  // Raises EFileOpenError like TFileStream.
  TReadAheadFileStream(const std::u16string& name, win::DWORD shareMode);

  int64_t GetPosition() override { return position_; }
  // A negative position is refused (-1) as the file refuses it; the stream stays where it was.
  int64_t SetPosition(int64_t position) override;
  void SetSize(int64_t size) override;
  void Clear() override;
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset = 0) override;

 private:
  // Reads up to count bytes at position_ from the file into destination.
  int32_t ReadFile(uint8_t* destination, int32_t count);

  std::vector<uint8_t> block_;
  int64_t blockStart_ = 0;
  int32_t blockLength_ = 0;
  int64_t position_ = 0;
  int64_t filePosition_ = 0;  // where the file stands; -1 when unknown (after a failed read)
};

// A stream for reading: "RES:<name>[.ext]" (any case) opens the program's RCDATA resource
// <name>; any other name the file, when it exists; else null.
TRef<TStream> OpenReadStream(const std::u16string& name);
// A file stream with read and write access: created anew with truncate, else opened or made.
TRef<TStream> OpenWriteStream(const std::u16string& name, bool truncate);
// Writes the stream's whole content to a new file; false on any failure.
bool SaveStreamToFile(TStream* stream, const std::u16string& name);

// Installs OpenReadStream and OpenWriteStream as the stream unit's file hooks.
void InitFileStream();
void DoneFileStream();
