// A packed show of one stored picture (or of several stored records), written to a private temporary folder and opened as the
// player opens a show beside it: the benchmarks of decoding through the file accessor share it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "KavLib2/KavClasses/oxKavPack.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "RoViz/oxUTF8.h"

class TPackedPictureShow {
 public:
  // `record` is the picture's full name in the show ("C:\Show\photo.jpg"); Show() is null when
  // the show did not open.
  TPackedPictureShow(const std::u16string& record, const std::string& picture)
      : TPackedPictureShow({{record, picture}}) {}
  // A show of several stored records (name, bytes).
  explicit TPackedPictureShow(const std::vector<std::pair<std::u16string, std::string>>& records) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavbench.XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    const std::string showPath = folder_ + "/show.kvshow";
    auto out = MakeRef<TMemoryStream>();
    auto packer = MakeRef<TKavPacker>(out.get());
    auto project = MakeRef<TStringStream>(std::string("[Main]\r\nKavVersion=1\r\n"));
    packer->Add(u"Project.kav", project.get(), kPackDeflated);
    for (const auto& [record, bytes] : records) {
      auto data = MakeRef<TStringStream>(bytes);
      packer->Add(record, data.get(), kPackStored);
    }
    packer->Finish({});
    std::ofstream(showPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(out->Memory()), static_cast<std::streamsize>(out->GetSize()));
    std::u16string windowsPath = u"Z:" + Utf8ToWide(showPath);
    for (char16_t& c : windowsPath)
      if (c == u'/') c = u'\\';
    std::u16string error;
    show_ = OpenExeShow(windowsPath, error);
  }
  ~TPackedPictureShow() {
    show_ = nullptr;
    SetCurrentShowLocator(nullptr);
    std::filesystem::remove_all(folder_);
  }

  TKavShowLocator* Show() const { return show_.get(); }

 private:
  std::string folder_;
  TRef<TKavShowLocator> show_;
};
