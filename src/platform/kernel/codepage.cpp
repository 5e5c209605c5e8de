/*
 * Converts between code-page bytes and UTF-16 for the Windows-style entry points at the end.
 * PageFor builds and caches one CodePage per number under a lock, probing iconv byte by byte to
 * fill a lookup table and find lead bytes. Single-byte pages then convert by table lookup in both
 * directions, multi-byte pages stream through iconv, and CP_UTF8 goes to the shared UTF-8 helpers.
 * CP_ACP is resolved through an atomic setting on each call, and SourceLength and Deliver apply
 * the length conventions of both exported converters.
 */
#include "platform/kernel/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/kernel/textconv.h"

namespace win {
namespace {

std::atomic<UINT> gAnsiCodePage{1252};

// How one code page converts: a byte table for single-byte pages, iconv names otherwise.
struct CodePage {
  // Stays true unless some byte probes as a lead byte.
  bool singleByte = false;
  std::array<bool, 256> lead{};
  // Byte to UTF-16 unit; consulted for conversion only when singleByte.
  std::array<char16_t, 256> toWide{};
  // Inverse of toWide; when several bytes map to one unit, the lowest byte is kept.
  std::unordered_map<char16_t, uint8_t> toByte;
  std::string iconvName;
};

std::mutex gPagesLock;
std::map<UINT, std::unique_ptr<CodePage>> gPages;

std::string IconvName(UINT codePage) { return "CP" + std::to_string(codePage); }

// Converts one buffer with iconv; false when the converter cannot be opened.
bool IconvOne(const std::string& from, const std::string& to, const char* in, size_t inSize, std::string& out,
              int& error) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Only a single input byte is ever converted here.
  char buffer[16];
  char* src = const_cast<char*>(in);
  char* dst = buffer;
  size_t left = inSize, room = sizeof buffer;
  error = 0;
  if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1)) error = errno;
  out.assign(buffer, static_cast<size_t>(dst - buffer));
  iconv_close(cd);
  return true;
}

// Builds the description of a code page; null when iconv does not know it.
std::unique_ptr<CodePage> Describe(UINT codePage) {
  auto page = std::make_unique<CodePage>();
  page->iconvName = IconvName(codePage);
  page->singleByte = true;
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    std::string out;
    int error;
    if (!IconvOne(page->iconvName, "UTF-16LE", &byte, 1, out, error)) return nullptr;
    // EINVAL means the byte begins a sequence that needs more input.
    if (error == EINVAL) {  // a lead byte of a multi-byte page
      page->singleByte = false;
      page->lead[b] = true;
    }
    // Exactly two output bytes means one UTF-16 unit, assembled little-endian.
    if (error == 0 && out.size() == 2) {
      page->toWide[b] = static_cast<char16_t>(static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8));
    } else {
      page->toWide[b] = static_cast<char16_t>(b);  // undefined in the code page: keep the value
    }
  }
  // Running from 255 down to 0 lets a lower byte overwrite a higher one that shares its unit, so
  // the lowest byte wins the reverse mapping.
  for (unsigned b = 256; b-- > 0;) page->toByte[page->toWide[b]] = static_cast<uint8_t>(b);
  return page;
}

const CodePage* PageFor(UINT codePage) {
  if (codePage == CP_ACP) codePage = gAnsiCodePage.load();
  // The lock also spans Describe, so a page is built once even when threads race for it; entries
  // are never removed, so the returned pointer stays valid.
  std::lock_guard<std::mutex> guard(gPagesLock);
  auto it = gPages.find(codePage);
  // A null description is cached as well, so a page iconv cannot open is probed only once.
  if (it == gPages.end()) it = gPages.emplace(codePage, Describe(codePage)).first;
  return it->second.get();
}

UINT Resolve(UINT codePage) { return codePage == CP_ACP ? gAnsiCodePage.load() : codePage; }

// Streams a multi-byte text to UTF-16 with iconv; undecodable bytes become U+FFFD one by one.
std::u16string MultiToWide(const CodePage& page, const char* source, size_t size) {
  std::u16string out;
  iconv_t cd = iconv_open("UTF-16LE", page.iconvName.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  char* src = const_cast<char*>(source);
  size_t left = size;
  std::string buffer(4096, '\0');
  while (left > 0) {
    char* dst = buffer.data();
    size_t room = buffer.size();
    const size_t result = iconv(cd, &src, &left, &dst, &room);
    const int error = result == static_cast<size_t>(-1) ? errno : 0;
    // Emits the units written this round; when the buffer fills, the loop simply resumes where
    // iconv stopped.
    for (char* p = buffer.data(); p + 1 < dst; p += 2)
      out.push_back(static_cast<char16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8)));
    // A bad or truncated sequence costs one byte, which becomes U+FFFD, and the converter's shift
    // state is reset before continuing.
    if (error == EILSEQ || error == EINVAL) {
      out.push_back(0xFFFD);
      ++src;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

std::string WideToMulti(const CodePage& page, const char16_t* source, size_t size, char fallback, bool& usedDefault) {
  std::string out;
  iconv_t cd = iconv_open(page.iconvName.c_str(), "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  // Lays out the units little-endian by hand to match the UTF-16LE name given to iconv, whatever
  // the host byte order.
  std::string in(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    in[2 * i] = static_cast<char>(source[i] & 0xFF);
    in[2 * i + 1] = static_cast<char>(source[i] >> 8);
  }
  char* src = in.data();
  size_t left = in.size();
  std::string buffer(4096, '\0');
  while (left > 0) {
    char* dst = buffer.data();
    size_t room = buffer.size();
    const size_t result = iconv(cd, &src, &left, &dst, &room);
    const int error = result == static_cast<size_t>(-1) ? errno : 0;
    out.append(buffer.data(), static_cast<size_t>(dst - buffer.data()));
    // An unconvertible unit becomes one fallback byte and its two input bytes are skipped;
    // usedDefault is only ever set here, never cleared.
    if (error == EILSEQ || error == EINVAL) {
      out.push_back(fallback);
      usedDefault = true;
      const size_t skip = std::min<size_t>(left, 2);
      src += skip;
      left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

size_t SourceLength(const char* source, int length) {
  // A length of -1 counts the terminating NUL, so it is converted and counted too: "ab" gives 3.
  return length < 0 ? std::strlen(source) + 1 : static_cast<size_t>(length);
}
size_t SourceLength(const char16_t* source, int length) {
  if (length >= 0) return static_cast<size_t>(length);
  size_t n = 0;
  while (source[n] != 0) ++n;
  return n + 1;
}

template <class Unit>
int Deliver(const std::basic_string<Unit>& converted, Unit* dest, int destLength) {
  // A zero destination length asks only for the size and leaves dest untouched.
  if (destLength == 0) return static_cast<int>(converted.size());
  // A buffer that is too small fails outright with nothing written, rather than truncating.
  if (converted.size() > static_cast<size_t>(destLength)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dest, converted.data(), converted.size() * sizeof(Unit));
  return static_cast<int>(converted.size());
}

std::u16string ToWide(UINT codePage, const char* source, size_t size, bool& ok) {
  // UTF-8 bypasses the page cache and leaves the caller's ok at true.
  if (Resolve(codePage) == CP_UTF8) return Utf8ToUtf16(std::string(source, size));
  const CodePage* page = PageFor(codePage);
  ok = page != nullptr;
  if (!ok) return {};
  if (!page->singleByte) return MultiToWide(*page, source, size);
  std::u16string converted(size, u'\0');
  // One unit per byte, so the result is exactly as long as the input.
  for (size_t i = 0; i < size; ++i) converted[i] = page->toWide[static_cast<uint8_t>(source[i])];
  return converted;
}

std::string FromWide(UINT codePage, const char16_t* source, size_t size, char fallback, bool& used, bool& ok) {
  if (Resolve(codePage) == CP_UTF8) return Utf16ToUtf8(std::u16string(source, size));
  const CodePage* page = PageFor(codePage);
  ok = page != nullptr;
  if (!ok) return {};
  if (!page->singleByte) return WideToMulti(*page, source, size, fallback, used);
  std::string converted(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    auto it = page->toByte.find(source[i]);
    // A unit missing from toByte becomes fallback; used is only ORed, so an earlier true stays.
    used |= it == page->toByte.end();
    converted[i] = it == page->toByte.end() ? fallback : static_cast<char>(it->second);
  }
  return converted;
}

}  // namespace

// Passing CP_ACP cannot refer to the setting itself, so it resets the setting to 1252.
void SetAnsiCodePage(UINT codePage) { gAnsiCodePage = codePage == CP_ACP ? 1252 : codePage; }
UINT GetACP() { return gAnsiCodePage.load(); }

BOOL GetCPInfo(UINT codePage, CPINFO* info) {
  // UTF-8 never builds a page; for any other number a null page means iconv could not open it.
  const CodePage* page = info && Resolve(codePage) != CP_UTF8 ? PageFor(codePage) : nullptr;
  if (!info || (!page && Resolve(codePage) != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *info = CPINFO{};
  info->MaxCharSize = page ? 1 : 4;
  info->DefaultChar[0] = '?';
  if (!page) return 1;
  int used = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (!page->lead[b]) continue;
    unsigned last = b;
    while (last + 1 < 256 && page->lead[last + 1]) ++last;
    // Twelve slots hold six pairs; stopping once used reaches 10 leaves the last pair zero from
    // the CPINFO{} reset, so at most five ranges are written, while MaxCharSize still becomes 2.
    if (used + 2 < MAX_LEADBYTES) {  // the last pair stays (0, 0)
      info->LeadByte[used++] = static_cast<uint8_t>(b);
      info->LeadByte[used++] = static_cast<uint8_t>(last);
    }
    info->MaxCharSize = 2;
    // Consecutive lead bytes from b to last form one pair, and the loop's ++b resumes just past
    // them.
    b = last;
  }
  return 1;
}

int MultiByteToWideChar(UINT codePage, DWORD, const char* source, int sourceLength, char16_t* dest, int destLength) {
  bool ok = true;
  std::u16string converted;
  // A null source, a negative destLength or an unknown page fails with ERROR_INVALID_PARAMETER.
  if (source && destLength >= 0) converted = ToWide(codePage, source, SourceLength(source, sourceLength), ok);
  else ok = false;
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Deliver(converted, dest, destLength);
}

int WideCharToMultiByte(UINT codePage, DWORD, const char16_t* source, int sourceLength, char* dest, int destLength,
                        const char* defaultChar, BOOL* usedDefault) {
  bool ok = true, used = false;
  std::string converted;
  if (source && destLength >= 0)
    converted = FromWide(codePage, source, SourceLength(source, sourceLength), defaultChar ? *defaultChar : '?', used, ok);
  else ok = false;
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Written before Deliver's size check, so a too-small buffer still reports whether the fallback
  // was used.
  if (usedDefault) *usedDefault = used ? 1 : 0;
  return Deliver(converted, dest, destLength);
}

}  // namespace win
