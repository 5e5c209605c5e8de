/*
 * Builds a whole PDF file in memory as one string. WritePdf reserves object numbers first, so
 * objects can refer to ones written later. It then writes each picture as a deflated image stream
 * and each page's content stream that draws them, followed by the page tree, document info and
 * catalog. Writer::Finish appends the cross-reference table from the byte offsets recorded as each
 * object was written.
 */
#include "platform/print/pdf.h"

#include <zlib.h>

#include <cstdio>
#include <sstream>

namespace win {
namespace {

// This uses zlib at level 6 and gives an empty string when compress2 fails.
std::string Deflate(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

// Every coordinate is written with two decimals, e.g. 595.28.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// A PDF text string: printable ASCII kept, "(", ")" and "\" escaped, anything else as "?".
std::string Literal(const std::string& text) {
  std::string out = "(";
  for (unsigned char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return out + ")";
}

class Writer {
 public:
  // Reserves an object number.
  int Reserve() {
    // Numbers start at 1, one more than the slot in offsets_. Each reserved number must be written
    // with Object before Finish, or its offset stays 0.
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size());
  }
  void Object(int number, const std::string& body) {
    offsets_[static_cast<size_t>(number - 1)] = out_.size();
    out_ += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  void Stream(int number, const std::string& dictionary, const std::string& data) {
    Object(number, "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                       "\nendstream");
  }
  // Each xref line is exactly 20 bytes. The count is one more than the objects, to include the
  // free object 0, and startxref points at the table's own offset.
  std::string Finish(int root, int info) {
    const size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets_) {
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " + std::to_string(root) +
            " 0 R /Info " + std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out_;
  }

 private:
  std::string out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets_;
};

}  // namespace

std::string WritePdf(const std::vector<PdfPage>& pages, int copies, const std::string& title) {
  Writer w;
  // Catalog, pages tree and info take numbers 1 to 3; page, content and image objects follow in
  // the order met.
  const int catalog = w.Reserve();
  const int tree = w.Reserve();
  const int info = w.Reserve();
  std::string kids;
  for (const PdfPage& page : pages) {
    const int pageObject = w.Reserve();
    const int content = w.Reserve();
    kids += std::to_string(pageObject) + " 0 R ";
    std::string resources, drawing;
    for (size_t i = 0; i < page.pictures.size(); ++i) {
      const PdfPicture& picture = page.pictures[i];
      const int image = w.Reserve();
      const std::string name = "/Im" + std::to_string(i);
      w.Stream(image,
               "/Type /XObject /Subtype /Image /Width " + std::to_string(picture.pixelWidth) + " /Height " +
                   std::to_string(picture.pixelHeight) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
               Deflate(picture.rgb));
      resources += name + " " + std::to_string(image) + " 0 R ";
      // The cm matrix stretches the unit-square image to width by height and moves it into place.
      // PDF measures y from the bottom, so a picture at y 100 that is 200 high on an 841.89-point
      // page has its bottom edge at 841.89 - 100 - 200 = 541.89.
      drawing += "q " + Number(picture.width) + " 0 0 " + Number(picture.height) + " " + Number(picture.x) + " " +
                 Number(page.height - picture.y - picture.height) + " cm " + name + " Do Q\n";
    }
    w.Stream(content, "", drawing);
    w.Object(pageObject, "<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 " +
                             Number(page.width) + " " + Number(page.height) + "] /Resources << /XObject << " +
                             resources + ">> >> /Contents " + std::to_string(content) + " 0 R >>");
  }
  w.Object(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  w.Object(info, "<< /Title " + Literal(title) + " /Producer (kavviewer) >>");
  w.Object(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R /ViewerPreferences << /NumCopies " +
                        std::to_string(copies < 1 ? 1 : copies) + " >> >>");
  return w.Finish(catalog, info);
}

}  // namespace win
