// Fuzzes the JPEG segment walker, the Adobe block enumerator and the IPTC reader: any bytes are
// read as a JPEG; damaged data may raise EInvalidIPTCData, nothing may crash, hang or allocate
// without bound.
#include <cstdint>
#include <string>

#include "KavLib2/Qdm.Exif/QdmExifIPTC.h"
#include "KavLib2/Qdm.Exif/QdmExifJpegUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto stream = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(data), size));
  auto iptc = MakeRef<TIPTCData>();
  try {
    iptc->LoadFromJPEG(stream.get());
    for (const auto& property : kIPTCProperties) {
      iptc->Texts(property.Record, property.Dataset);
      iptc->Date(property.Record, property.Dataset);
      iptc->Number(property.Record, property.Dataset);
    }
    iptc->Bylines();
  } catch (const EInvalidIPTCData&) {
  }
  // Every segment, with an EOI search after the scan.
  try {
    TJPEGMarkerSet all;
    all.set();
    stream->SetPosition(0);
    TJPEGHeaderParser parser(stream, false, all);
    while (parser.MoveNext()) {
      TAdobeApp13Enumerator blocks(parser.Current());
      while (blocks.MoveNext()) blocks.Current().IsIPTCBlock();
    }
  } catch (const EInvalidJPEGHeader&) {
  }
  return 0;
}
