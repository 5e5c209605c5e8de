// Writes the seed JPEGs of the EXIF and IPTC fuzz targets: kvjpegseeds <exif folder> <iptc folder>.
// The files come from the same writer the metadata tests use.
#include <fstream>
#include <iostream>
#include <string>

#include "../../tests/KavLib2/support/TestJpegWriter.h"

using namespace testjpeg;

namespace {

void Put(const std::string& folder, const std::string& name, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the file is complete on return.
  std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
}

std::string Tiff(bool big) {
  TTiffWriter w(big);
  // Build takes two tag lists. Both seeds use the same tags and differ only in the flag passed to
  // the writer.
  return w.Build({w.Ascii(0x010F, "Maker"), w.Short(0x0112, 6), w.Rational(0x011A, 72, 1), w.Ascii(0x0132, "2009:07:14 18:30:05")},
                 {w.Rational(0x829A, 1, 250), w.Short(0x8827, 400), w.Rational(0x9201, 8, 1, true), w.Short(0x9209, 25),
                  w.Undefined(0x9286, std::string("ASCII\0\0\0comment", 15)), w.Long(0xA002, 4000)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kvjpegseeds <exif folder> <iptc folder>\n";
    return 2;
  }
  Put(argv[1], "exif-ii.jpg", Jpeg({ExifApp1(Tiff(false))}));
  // Same tags as the first seed, but with a JFIF APP0 ahead of the EXIF APP1.
  Put(argv[1], "exif-mm-jfif.jpg", Jpeg({JfifApp0(), ExifApp1(Tiff(true))}));
  // Dataset 2:25 appears twice, so the seed carries a repeated record.
  const std::string iptc = IptcRecord(1, 90, "\x1B%G") + IptcRecord(2, 25, "one") + IptcRecord(2, 25, "two") +
                           IptcRecord(2, 80, "Ann") + IptcRecord(2, 85, "Photographer") +
                           IptcRecord(2, 120, "A caption", true) + IptcRecord(2, 55, "20090714");
  // A 0x03ED resource comes before the 0x0404 block holding the IPTC records.
  Put(argv[2], "iptc-photoshop3.jpg", Jpeg({JfifApp0(), Photoshop3App13(AdobeBlock(0x03ED, "", "xx") + AdobeBlock(0x0404, "", iptc))}));
  Put(argv[2], "iptc-photoshop25.jpg",
      Jpeg({Segment(0xED, "Adobe_Photoshop2.5:" + AdobeBlock(0x0404, "n", iptc))}));
  return 0;
}
