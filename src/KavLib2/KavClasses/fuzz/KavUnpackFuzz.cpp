// Fuzz target of the packed-show reader: any bytes are a show file. It is opened the way the
// player opens one (TKavUnpack), listed, and every listed file, plus "Project.kav", is read the
// way kvpack cat reads it. The checks: nothing crashes, hangs or allocates without bound (the
// run's limits), a show that lists is also usable by cat, and a name that lists is found again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavPackTool.h"
#include "KavLib2/KavClasses/oxKavUnpack.h"
#include "RoViz/oxUTF8.h"

namespace {

constexpr size_t kMaxRecordsRead = 16;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The file each input is written to; removed when the run ends.
struct TShowFile {
  TShowFile() {
    std::string pattern = "/tmp/kavunpackfuzz.XXXXXX";
    int fd = mkstemp(pattern.data());
    Check(fd >= 0);
    close(fd);
    path = pattern;
  }
  ~TShowFile() { unlink(path.c_str()); }
  std::string path;
};

const std::string& ShowPath() {
  static const TShowFile file;
  return file.path;
}

int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::ostringstream sink, errors;
  int code = RunKvPack(args, sink, errors);
  if (out) *out = sink.str();
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ShowPath();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  std::u16string version;
  bool open = GetPackedShowVersion(Utf8ToWide(path), version);

  std::string listing;
  int listed = Run({"list", path}, &listing);
  Check(listed == (open ? 0 : 1));
  Check(Run({"cat", path, "Project.kav"}) != 2);

  auto unpack = MakeRef<TKavUnpack>(Utf8ToWide(path));
  Check(unpack->IsOpen() == open);
  std::istringstream lines(listing);
  std::string line;
  for (size_t n = 0; n < kMaxRecordsRead && std::getline(lines, line); ++n) {
    std::string name = line.substr(0, line.find('\t'));
    int64_t position, stored;
    uint8_t mode;
    Check(unpack->FindRecord(Utf8ToWide(name), position, stored, mode));
    Check(Run({"cat", path, name}) != 2);
  }
  return 0;
}
