// A file source over files held in memory by name: the shows of the slide tests and benchmarks.
#pragma once

#include <map>
#include <string>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/oxStream.h"

namespace slidetest {

class TMemoryFileSource : public TFileSource {
 public:
  std::map<std::u16string, std::string> Files;
  TRef<TStream> OpenFile(const std::u16string& name) override {
    auto it = Files.find(name);
    return it == Files.end() ? nullptr : MakeRef<TStringStream>(it->second);
  }
};

}  // namespace slidetest
