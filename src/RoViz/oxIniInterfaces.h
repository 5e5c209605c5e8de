// Text writers and text savers: the sinks the ini document model writes itself into.
//
// A saver collects UTF-8 bytes in a buffer and hands full buffers on through Overflow:
//   TStreamTextSaver   writes 32768-byte blocks to a stream (and at Finish);
//   TBytesTextSaver    keeps everything in memory (4096 bytes first, then doubling);
//   TValueTextSaver    the one-line escaped form: "\" is written as "\\", a line break as "\n".
// Line breaks are always CR LF. Finish is idempotent; the last release runs it, but callers that
// need to see a write error call Finish themselves (a release cannot throw).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxStream.h"

class TTextSaver;

// Anything that can write itself to a text saver.
class TTextWriter : public TRefObject {
 public:
  // Slot 1.
  virtual void WriteTo(TTextSaver& saver) = 0;
};

class TTextSaver : public TRefObject {
 public:
  // The blanks an indent is cut from; longer indents are written in pieces of this run.
  static constexpr int32_t kIndentRun = 96;

  // Slot 2: hands the rest of the buffer on. Safe to call more than once.
  virtual void Finish();
  // Slot 3: the writer writes itself (WriteTo).
  virtual void WriteObject(TTextWriter& writer);
  // Slot 4: EF BB BF.
  virtual void WriteBOM();
  // Slot 5: count blanks (nothing for count <= 0).
  virtual void WriteIndent(int32_t count);
  // Slot 6: UTF-8 of text[start, start + count) (0-based; the range is cut to the text).
  virtual void WriteText(std::u16string_view text, size_t start, size_t count);
  // Slot 7: the text, then a line break.
  virtual void WriteLine(std::u16string_view text);
  // Slot 8: CR LF.
  virtual void WriteLineBreak();
  // Slot 9: bytes[start, start + count) (cut to the bytes).
  virtual void WriteBytes(std::string_view bytes, size_t start, size_t count);
  void WriteBytes(std::string_view bytes) { WriteBytes(bytes, 0, bytes.size()); }

  size_t Used() const { return used_; }
  size_t Capacity() const { return buffer_.size(); }

 protected:
  TTextSaver() = default;
  // Slot 0: finishes (errors are swallowed here: see the file comment).
  void Dispose() override;
  // Slot 1: called when the buffer is full; must make room (grow it or empty it).
  virtual void Overflow() = 0;

  // Copies bytes into the buffer, overflowing as often as needed; no escaping.
  void PutRaw(const char* data, size_t count);

  std::vector<char> buffer_;
  size_t used_ = 0;
  bool finished_ = false;
};

// Collects everything in memory; Finish trims the buffer to the bytes written.
class TBytesTextSaver : public TTextSaver {
 public:
  static constexpr size_t kFirstCapacity = 4096;

  void Finish() override;
  // The bytes written so far (all of them after Finish).
  std::string_view Bytes() const { return std::string_view(buffer_.data(), used_); }
  // Moves the written bytes out (finishing first).
  std::string TakeBytes();

 protected:
  void Overflow() override;
};

// Writes 32768-byte blocks to a stream, and the rest at Finish. A short write raises
// EStreamWriteError; Finish frees an owned stream.
class TStreamTextSaver : public TTextSaver {
 public:
  static constexpr size_t kBufferSize = 32768;

  TStreamTextSaver(TRef<TStream> stream, bool ownsStream);

  void Finish() override;

  TRef<TStream> Stream;
  bool OwnsStream = false;

 protected:
  void Overflow() override;

 private:
  void Flush();
};

// The escaping saver of the one-line form.
class TValueTextSaver : public TBytesTextSaver {
 public:
  void WriteBytes(std::string_view bytes, size_t start, size_t count) override;
  using TTextSaver::WriteBytes;
  void WriteLineBreak() override;
};
