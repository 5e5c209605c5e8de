// Fuzzes the EXIF reader through its cache stream: any bytes are read as a JPEG. Nothing may
// raise, crash, hang or allocate without bound.
#include <cstdint>
#include <string>

#include "KavLib2/JpegExif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(data), size));
  TExif exif;
  exif.LoadFromStream(stream.get());
  return 0;
}
