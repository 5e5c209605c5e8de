/*
 * Builds the ANSI code page's byte tables by asking the platform converter about each single byte
 * and each lead and trail pair, then decodes a converter's buffered bytes through those tables.
 * Refill moves the unread bytes to the front before each read, so Decode can see a lead byte next
 * to its trail once both have arrived. The process-wide page is built under a lock on the first
 * InitAnsiCodePage and released by DoneAnsiCodePage.
 */
#include "RoViz/oxCodePages.h"

#include <cstring>
#include <mutex>

#include "platform/kernel/codepage.h"

TAnsiCodePage::TAnsiCodePage(uint32_t codePage) : codePage_(codePage) {
  win::CPINFO info{};
  std::array<bool, 256> isLead{};
  if (win::GetCPInfo(codePage, &info)) {
    // LeadByte holds inclusive ranges as byte pairs and ends with a zero byte. For example, the
    // pair 0x81, 0x9F marks 31 bytes as lead bytes.
    for (int i = 0; i + 1 < win::MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2)
      for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) isLead[b] = true;
  }
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    char16_t out[4] = {};
    if (!isLead[b]) {
      // A byte that does not give exactly one character keeps 0 in single_.
      if (win::MultiByteToWideChar(codePage, 0, &byte, 1, out, 4) == 1) single_[b] = out[0];
      continue;
    }
    auto info2 = std::make_unique<TDBCSInfo>();
    for (unsigned t = 0; t < 256; ++t) {
      const char pair[2] = {byte, static_cast<char>(t)};
      // A pair giving no character, or more than one, keeps 0, which Decode treats as a missing
      // pair.
      if (win::MultiByteToWideChar(codePage, 0, pair, 2, out, 4) == 1) info2->Chars[t] = out[0];
    }
    lead_[b] = std::move(info2);
  }
}

TRef<TCharConverter> TAnsiCodePage::CreateConverter() { return MakeRef<TAnsiConverter>(this); }

int32_t TCharConverter::Refill(TStream* stream) {
  if (offset_ > 0) {
    // For example, with length 4096 and offset 4095, one byte moves to the front and the length
    // becomes 1.
    std::memmove(buffer_.data(), buffer_.data() + offset_, static_cast<size_t>(length_ - offset_));
    length_ -= offset_;
    offset_ = 0;
  }
  // When the whole buffer holds unread bytes, nothing is read and the answer is 0, the same as at
  // the end of the stream.
  if (length_ >= kBufferSize) return 0;
  const int32_t got = stream->Read(buffer_, kBufferSize - length_, length_);
  if (got > 0) length_ += got;
  return got > 0 ? got : 0;
}

// The reference taken here is given back in Dispose.
TAnsiConverter::TAnsiConverter(TAnsiCodePage* page) : page_(page) { page_->_AddRef(); }

void TAnsiConverter::Dispose() {
  FreeAndNil(page_);
  TCharConverter::Dispose();
}

int32_t TAnsiConverter::Decode(char16_t* out, int32_t count) {
  int32_t done = 0;
  while (done < count && offset_ < length_) {
    const uint8_t byte = buffer_[static_cast<size_t>(offset_)];
    const TDBCSInfo* lead = page_->Lead(byte);
    if (!lead) {
      out[done++] = page_->Single(byte);
      ++offset_;
      continue;
    }
    // The offset stays on the lead byte, so the next Refill moves it to the front together with
    // whatever follows.
    if (offset_ + 1 >= length_) break;  // the trail byte comes with the next refill
    const char16_t c = lead->Chars[buffer_[static_cast<size_t>(offset_) + 1]];
    if (c != 0) {
      out[done++] = c;
      offset_ += 2;
    } else {
      out[done++] = 0xFFFD;  // no such pair: the trail byte is read on its own
      offset_ += 1;
    }
  }
  return done;
}

namespace {
std::mutex gAnsiLock;
TAnsiCodePage* gAnsiCodePage = nullptr;
}  // namespace

TAnsiCodePage* InitAnsiCodePage() {
  std::lock_guard<std::mutex> guard(gAnsiLock);
  // The tables for GetACP's page are built only while the pointer is null, so a later call reuses
  // them until DoneAnsiCodePage clears it.
  if (!gAnsiCodePage) gAnsiCodePage = MakeRef<TAnsiCodePage>(win::GetACP()).detach();
  return gAnsiCodePage;
}

void DoneAnsiCodePage() {
  std::lock_guard<std::mutex> guard(gAnsiLock);
  FreeAndNil(gAnsiCodePage);
}
