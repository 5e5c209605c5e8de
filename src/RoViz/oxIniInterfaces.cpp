/*
 * Implements the saver side of text output: every write ends in PutRaw, which copies bytes into
 * buffer_ and calls the subclass's Overflow whenever the buffer is full, so TBytesTextSaver grows
 * the buffer and TStreamTextSaver empties it into its stream. Text comes in as UTF-16 (converted
 * to UTF-8), as raw bytes, as indents cut from one fixed run of blanks, or as CR LF breaks.
 * TValueTextSaver changes only WriteBytes and WriteLineBreak, so escaping reaches everything
 * written through them. Finish marks the saver finished, and Dispose runs it when no caller did.
 */
#include "RoViz/oxIniInterfaces.h"

#include <algorithm>
#include <cstring>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxIniText.h"

namespace {
constexpr const char* kSource = "RoViz/oxIniInterfaces";
constexpr char kBlanks[TTextSaver::kIndentRun + 1] =
    "                                                                                                ";
static_assert(sizeof(kBlanks) == TTextSaver::kIndentRun + 1);
}  // namespace

void TTextSaver::Dispose() {
  // Finish runs only when nothing finished the saver before, so a stream saver's last block still
  // reaches the stream on release.
  if (!finished_) {
    try {
      Finish();
    } catch (...) {
      // A release cannot report a write error; callers that care call Finish first.
    }
  }
  TRefObject::Dispose();
}

void TTextSaver::Finish() { finished_ = true; }

void TTextSaver::PutRaw(const char* data, size_t count) {
  while (count > 0) {
    if (used_ >= buffer_.size()) {
      // Overflow must leave free room; if the buffer is still full afterwards, nothing more can be
      // copied and an assertion is reported.
      Overflow();
      if (used_ >= buffer_.size()) ReportAssertion("TTextSaver.WriteBytes: no room", kSource, 159);
    }
    // Copies as much as fits. For example, 5000 bytes into a fresh bytes saver: the first Overflow
    // gives 4096 bytes, all of which are filled, then the buffer doubles to 8192 and the other 904
    // bytes follow.
    size_t n = std::min(count, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, data, n);
    used_ += n;
    data += n;
    count -= n;
  }
}

void TTextSaver::WriteObject(TTextWriter& writer) { writer.WriteTo(*this); }

void TTextSaver::WriteBOM() { PutRaw("\xEF\xBB\xBF", 3); }

void TTextSaver::WriteIndent(int32_t count) {
  // An indent of 200 is written as 96, 96 and then 8 blanks.
  while (count > 0) {
    int32_t n = std::min(count, kIndentRun);
    PutRaw(kBlanks, static_cast<size_t>(n));
    count -= n;
  }
}

void TTextSaver::WriteText(std::u16string_view text, size_t start, size_t count) {
  // A start past the end writes nothing, and substr cuts count to the text.
  if (start >= text.size()) return;
  WriteBytes(ini_text::ToUtf8(text.substr(start, count)));
}

void TTextSaver::WriteLine(std::u16string_view text) {
  WriteText(text, 0, text.size());
  WriteLineBreak();
}

void TTextSaver::WriteLineBreak() { PutRaw("\r\n", 2); }

void TTextSaver::WriteBytes(std::string_view bytes, size_t start, size_t count) {
  if (start >= bytes.size()) return;
  // Cuts count so that start + count stays within the bytes.
  count = std::min(count, bytes.size() - start);
  PutRaw(bytes.data() + start, count);
}

void TBytesTextSaver::Overflow() {
  // The first overflow allocates 4096 bytes, and each later one doubles the size.
  size_t capacity = buffer_.empty() ? kFirstCapacity : buffer_.size() * 2;
  buffer_.resize(capacity);
}

void TBytesTextSaver::Finish() {
  buffer_.resize(used_);
  buffer_.shrink_to_fit();
  TTextSaver::Finish();
}

std::string TBytesTextSaver::TakeBytes() {
  // Copied straight out of the untrimmed buffer: trimming first would copy it twice.
  std::string bytes(buffer_.data(), used_);
  // Swapping with an empty vector frees the memory, and resetting used_ leaves Bytes() empty. The
  // base Finish is called so that the buffer is not trimmed for nothing.
  std::vector<char>().swap(buffer_);
  used_ = 0;
  TTextSaver::Finish();
  return bytes;
}

TStreamTextSaver::TStreamTextSaver(TRef<TStream> stream, bool ownsStream)
    : Stream(std::move(stream)), OwnsStream(ownsStream) {
  buffer_.resize(kBufferSize);
}

void TStreamTextSaver::Flush() {
  // With a null Stream, which an owning saver has after Finish, nothing is written.
  if (used_ == 0 || !Stream) return;
  int32_t count = static_cast<int32_t>(used_);
  used_ = 0;  // a failed block is not written again by a later Finish
  if (Stream->WriteBuf(buffer_.data(), count) != count) throw EStreamWriteError();
}

void TStreamTextSaver::Overflow() { Flush(); }

void TStreamTextSaver::Finish() {
  // A second Finish returns at once, so nothing is flushed twice.
  if (finished_) return;
  finished_ = true;
  Flush();
  if (OwnsStream) Stream = nullptr;
}

void TValueTextSaver::WriteBytes(std::string_view bytes, size_t start, size_t count) {
  if (start >= bytes.size()) return;
  std::string_view rest = bytes.substr(start, count);
  // Each backslash is doubled and the bytes between backslashes are copied as they are: "a\b" is
  // written as "a\\b".
  while (!rest.empty()) {
    size_t slash = rest.find('\\');
    size_t plain = slash == std::string_view::npos ? rest.size() : slash;
    PutRaw(rest.data(), plain);
    if (slash == std::string_view::npos) break;
    PutRaw("\\\\", 2);
    rest.remove_prefix(slash + 1);
  }
}

// The two characters backslash and n take the place of a break, so the whole document stays on one
// line and cannot be confused with a doubled backslash.
void TValueTextSaver::WriteLineBreak() { PutRaw("\\n", 2); }
