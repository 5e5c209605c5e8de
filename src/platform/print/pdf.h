// A minimal PDF writer for print jobs: pages of RGB pictures placed in rectangles, nothing else.
//
// Output: PDF 1.7, one content stream and one image XObject (8-bit RGB, FlateDecode) per
// picture, the page size as the MediaBox in points, and the copy count as the catalog's
// /ViewerPreferences /NumCopies (also given to the spooler as a job option). Coordinates come
// in from the top-left (device style) and are turned for PDF's bottom-left origin here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win {

struct PdfPicture {
  // Placement on the page in points from the top-left.
  double x = 0, y = 0, width = 0, height = 0;
  int32_t pixelWidth = 0, pixelHeight = 0;
  std::vector<uint8_t> rgb;  // rows top first, 3 bytes per pixel (red, green, blue)
};

struct PdfPage {
  double width = 595.28, height = 841.89;  // A4 portrait in points
  std::vector<PdfPicture> pictures;
};

// The whole file; copies below 1 count as 1.
std::string WritePdf(const std::vector<PdfPage>& pages, int copies, const std::string& title);

}  // namespace win
