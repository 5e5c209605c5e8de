// Code pages for the text readers: the ANSI code page as byte tables, and the converter that
// turns a byte buffer into wide characters through them.
//
// TAnsiCodePage asks the platform once per table entry (MultiByteToWideChar of the same code
// page), so a reader decodes exactly as the platform's converter does, undefined bytes included.
// A lead byte (GetCPInfo's ranges) gets a TDBCSInfo of the 256 characters of lead + trail; a
// pair that does not give exactly one character holds 0 there.
//
// TAnsiConverter never reads past its buffer: a lead byte whose trail has not arrived waits for
// the next refill, and a lead byte at the very end of the stream stays undelivered. A pair
// without a character gives U+FFFD for the lead byte alone and leaves the trail byte to be
// decoded on its own, so no byte of the text is lost.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxStream.h"

class TCharConverter;

// The characters of one lead byte followed by each trail byte (0: no character).
struct TDBCSInfo {
  std::array<char16_t, 256> Chars{};
};

class TCodePage : public TRefObject {
 public:
  // Slot 1.
  virtual TRef<TCharConverter> CreateConverter() = 0;
};

class TAnsiCodePage : public TCodePage {
 public:
  explicit TAnsiCodePage(uint32_t codePage);
  TRef<TCharConverter> CreateConverter() override;

  uint32_t CodePage() const { return codePage_; }
  // The character of a single byte (meaningless for a lead byte).
  char16_t Single(uint8_t byte) const { return single_[byte]; }
  // The table of a lead byte, null for any other byte.
  const TDBCSInfo* Lead(uint8_t byte) const { return lead_[byte].get(); }

 private:
  uint32_t codePage_;
  std::array<char16_t, 256> single_{};
  std::array<std::unique_ptr<TDBCSInfo>, 256> lead_;
};

// A byte buffer and its read offset.
class TCharConverter : public TRefObject {
 public:
  static constexpr int32_t kBufferSize = 4096;

  // Moves the unread bytes to the front and reads the stream once into the rest; answers the
  // bytes read (0 at the end of the stream).
  int32_t Refill(TStream* stream);
  // Decodes up to count characters from the buffer into out; answers how many.
  virtual int32_t Decode(char16_t* out, int32_t count) = 0;
  // Bytes read from the stream but not yet delivered.
  int32_t Pending() const { return length_ - offset_; }
  void Reset() { length_ = offset_ = 0; }

 protected:
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBufferSize);
  int32_t length_ = 0;
  int32_t offset_ = 0;
};

class TAnsiConverter : public TCharConverter {
 public:
  explicit TAnsiConverter(TAnsiCodePage* page);
  int32_t Decode(char16_t* out, int32_t count) override;

 protected:
  void Dispose() override;

 private:
  TAnsiCodePage* page_;  // one reference held
};

// The system ANSI code page, built once from GetACP; DoneAnsiCodePage forgets it so that the
// next InitAnsiCodePage follows a changed setting.
TAnsiCodePage* InitAnsiCodePage();
void DoneAnsiCodePage();
