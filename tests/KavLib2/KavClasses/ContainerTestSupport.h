// Shows for the container tests: files in a scratch folder, containers made by the packer (the
// kvpack commands in-process, or TKavPacker where a test must change the directory), and the
// tail read back by hand.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavPack.h"
#include "KavLib2/KavClasses/oxKavPackTool.h"
#include "KavLib2/KavClasses/oxKavUnpack.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/TempTree.h"

struct KvRun {
  int code;
  std::string out;
  std::string err;
};

inline KvRun Kv(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = RunKvPack(args, out, err);
  return {code, out.str(), err.str()};
}

inline std::u16string W(const std::string& utf8) { return Utf8ToWide(utf8); }

// Text-like bytes of a given length, different for each seed.
inline std::string SampleText(size_t n, uint32_t seed) {
  std::string text(n, ' ');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    text[i] = "abcdefghij klmnop\r\n0123"[(x >> 16) % 24];
  }
  return text;
}

inline int64_t Int64At(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return static_cast<int64_t>(v);
}

inline std::string Int64Bytes(int64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
  return bytes;
}

// A show built in memory with TKavPacker, written to a file.
class MemoryShow {
 public:
  explicit MemoryShow(std::string prefix = "") : out_(MakeRef<TMemoryStream>()) {
    out_->WriteBuf(prefix.data(), static_cast<int32_t>(prefix.size()));
    packer_ = MakeRef<TKavPacker>(out_.get());
  }
  MemoryShow& Add(const std::u16string& name, const std::string& data, uint8_t mode) {
    auto source = MakeRef<TStringStream>(data);
    packer_->Add(name, source.get(), mode);
    return *this;
  }
  TIniFile& Directory() { return packer_->Directory(); }
  std::string Finish(const TKavPackOptions& options) {
    packer_->Finish(options);
    return std::string(reinterpret_cast<const char*>(out_->Memory()), static_cast<size_t>(out_->GetSize()));
  }

 private:
  TRef<TMemoryStream> out_;
  TRef<TKavPacker> packer_;
};

// Where a short or long tail says the directory is: D and the directory's end (T - 8).
struct DirectoryPlace {
  int64_t start;
  int64_t end;
};

inline DirectoryPlace PlaceOf(const std::string& show, int64_t fileSize = -1) {
  // The bytes are the file's last bytes when fileSize is given (a show with a hole).
  int64_t size = fileSize < 0 ? static_cast<int64_t>(show.size()) : fileSize;
  int64_t shift = size - static_cast<int64_t>(show.size());
  bool shortForm = show.compare(show.size() - 4, 4, ".dne") == 0;
  int64_t dirEnd = shortForm ? size : size - 8;
  int64_t base = shortForm ? 0 : dirEnd - Int64At(show, show.size() - 8);
  int64_t p = Int64At(show, static_cast<size_t>(dirEnd - 12 - shift));
  return {p + base, dirEnd - 12};
}
