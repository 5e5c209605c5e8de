// Feeds arbitrary bytes to the stream-text reader (the first step of loading every project
// text) and to the typed readers over a memory stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "RoViz/oxStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = MakeRef<TMemoryStream>();
  stream->WriteBuf(data, static_cast<int32_t>(size));
  std::string text;
  ReadStreamText(stream.get(), text, 1252);
  stream->SetPosition(0);
  try {
    while (stream->Remaining() > 0) {
      switch (stream->ReadByte() % 4) {
        case 0: stream->ReadDWordBE(); break;
        case 1: stream->ReadInt64(); break;
        case 2: stream->ReadSingle(); break;
        default: {
          std::u16string chars(static_cast<size_t>(stream->ReadWord() % 64), u' ');
          stream->ReadWideChars(chars, 1, static_cast<int32_t>(chars.size()));
        }
      }
    }
  } catch (const EStreamReadError&) {
  }
  return 0;
}
