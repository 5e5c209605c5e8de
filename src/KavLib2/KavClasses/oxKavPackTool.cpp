#include "KavLib2/KavClasses/oxKavPackTool.h"

#include <charconv>
#include <exception>
#include <string_view>

#include "KavLib2/KavClasses/oxKavPack.h"
#include "KavLib2/KavClasses/oxKavUnpack.h"
#include "RoViz/oxUTF8.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int32_t kPiece = 65536;

using TArgs = std::vector<std::string>;

struct TCommand {
  const char* name;
  const char* usage;
  int (*run)(const TArgs& args, std::ostream& out, std::ostream& err);
};

std::u16string Wide(const std::string& text) { return Utf8ToWide(text); }

// The unpacker of a usable show, or null after reporting why not.
TRef<TKavUnpack> OpenShow(const std::string& path, std::ostream& err) {
  auto unpack = MakeRef<TKavUnpack>(Wide(path));
  if (unpack->IsOpen()) return unpack;
  err << (unpack->ErrorText.empty() ? std::string("no container") : WideToUtf8(unpack->ErrorText)) << '\n';
  return nullptr;
}

int Pack(const TArgs& args, std::ostream&, std::ostream& err) {
  if (args.empty()) return kUsage;
  std::u16string prefix;
  int64_t offset = 0;
  uint8_t mode = kPackDeflated;
  bool convert = false;
  TKavPackOptions options;
  std::vector<TKavPackItem> items;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool hasValue = i + 1 < args.size();
    if (arg == "--prefix" && hasValue) {
      prefix = Wide(args[++i]);
    } else if (arg == "--offset" && hasValue) {
      const std::string& text = args[++i];
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), offset);
      if (error != std::errc() || end != text.data() + text.size() || offset < 0) return kUsage;
    } else if (arg == "--long") {
      options.LongForm = true;
    } else if (arg == "--allowmodify") {
      options.AllowModify = true;
    } else if (arg == "--kavversion" && hasValue) {
      options.KavVersion = Wide(args[++i]);
    } else if (arg == "--deflate") {
      mode = kPackDeflated;
    } else if (arg == "--store") {
      mode = kPackStored;
    } else if (arg == "--scramble") {
      mode = kPackScrambled;
    } else if (arg == "--convert") {
      convert = true;
    } else if (arg == "--no-convert") {
      convert = false;
    } else if (arg.rfind("--", 0) == 0) {
      return kUsage;
    } else {
      size_t split = arg.rfind('=');
      if (split == std::string::npos || split == 0 || split + 1 == arg.size()) return kUsage;
      items.push_back({Wide(arg.substr(0, split)), Wide(arg.substr(split + 1)), mode, convert});
    }
  }
  try {
    WriteKavContainer(Wide(args[0]), prefix, offset, items, options);
  } catch (const std::exception& e) {
    err << "kvpack: " << e.what() << '\n';
    return kFailed;
  }
  return kDone;
}

int List(const TArgs& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return kUsage;
  TRef<TKavUnpack> unpack = OpenShow(args[0], err);
  if (!unpack) return kFailed;
  for (TIniSection* section : unpack->Directory->Ini->Sections->Members()) {
    // Only names that lead back to their own section: a section name no path gives (one with
    // "[" or a tab, or bytes that are not UTF-8) holds no packed file.
    std::u16string name = Utf8ToWide(section->Name);
    if (MakeSectionName(name) != name || WideToUtf8(name) != section->Name) continue;
    int64_t position, size;
    uint8_t mode;
    if (!unpack->FindRecord(name, position, size, mode)) continue;
    out << section->Name << '\t' << int(mode) << '\t' << size << '\n';
  }
  return kDone;
}

int Cat(const TArgs& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) return kUsage;
  TRef<TKavUnpack> unpack = OpenShow(args[0], err);
  if (!unpack) return kFailed;
  int64_t position, size;
  uint8_t mode;
  if (!unpack->FindRecord(Wide(args[1]), position, size, mode)) {
    err << "not in the show: " << args[1] << '\n';
    return kFailed;
  }
  try {
    TRef<TStream> file = unpack->OpenPackedFile();
    TRef<TStream> record = OpenRecord(file.detach(), mode, true, unpack->Key, position, size);
    if (!record) throw EStreamError("Slideshow File not Found");
    record->SetPosition(0);
    std::vector<uint8_t> piece(kPiece);
    for (int32_t got; (got = record->Read(piece, kPiece, 0)) > 0;)
      out.write(reinterpret_cast<const char*>(piece.data()), got);
  } catch (const std::exception& e) {
    err << args[1] << ": " << e.what() << '\n';
    return kFailed;
  }
  return out ? kDone : kFailed;
}

const TCommand kCommands[] = {
    {"pack",
     "kvpack pack OUT [--prefix FILE] [--offset N] [--long] [--allowmodify] [--kavversion TEXT] "
     "[--deflate|--store|--scramble] [--convert|--no-convert] NAME=PATH ...",
     Pack},
    {"list", "kvpack list SHOW", List},
    {"cat", "kvpack cat SHOW NAME", Cat},
};

void Usage(std::ostream& err) {
  err << "usage:\n";
  for (const TCommand& command : kCommands) err << "  " << command.usage << '\n';
}

}  // namespace

int RunKvPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) {
    for (const TCommand& command : kCommands) {
      if (args[0] != command.name) continue;
      int result = command.run(TArgs(args.begin() + 1, args.end()), out, err);
      if (result == kUsage) err << "usage: " << command.usage << '\n';
      return result;
    }
  }
  Usage(err);
  return kUsage;
}
