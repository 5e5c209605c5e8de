/*
 * Turns Windows printing calls into PDF print jobs. A printer context owns a PageDevice: StartDocW
 * begins a job, StartPage opens a page sized from DeviceCaps, and StretchDIBits converts each
 * drawn bitmap into an RGB picture on the current page. EndDoc writes all pages with WritePdf and
 * hands the result to the current backend. The backend is shared process-wide and is created as
 * the CUPS one on first use unless one was set; it also lists the printers that CreateDCW and
 * OpenPrinterW accept. Printer handles are numbers kept in a map under the backend's mutex.
 */
#include "platform/print/print.h"

#include <cups/cups.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/kernel/textconv.h"
#include "platform/print/pdf.h"

namespace win {
namespace {

std::mutex gLock;
std::shared_ptr<PrinterBackend> gBackend;
std::map<uintptr_t, std::u16string> gOpenPrinters;
// Handle values step by 4 from here, so the first printer handle is 0x7004.
uintptr_t gNextPrinter = 0x7000;

class CupsBackend : public PrinterBackend {
 public:
  std::vector<PrinterDestination> Destinations() override {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<PrinterDestination> out;
    for (int i = 0; i < count; ++i)
      if (!dests[i].instance) out.push_back({Utf8ToUtf16(dests[i].name), dests[i].is_default != 0});
    cupsFreeDests(count, dests);
    return out;
  }
  bool Submit(const PrintJob& job) override {
    // The PDF goes through a temporary file because cupsPrintFile takes a path. The file is
    // removed whether or not the job was accepted.
    char path[] = "/tmp/kavprint.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const bool written = ::write(fd, job.pdf.data(), job.pdf.size()) == static_cast<ssize_t>(job.pdf.size());
    ::close(fd);
    int jobId = 0;
    if (written) {
      cups_option_t* options = nullptr;
      int count = 0;
      count = cupsAddOption("copies", std::to_string(job.copies < 1 ? 1 : job.copies).c_str(), count, &options);
      // IPP orientation 3 is portrait and 4 is landscape.
      count = cupsAddOption("orientation-requested", job.landscape ? "4" : "3", count, &options);
      count = cupsAddOption("collate", job.collate ? "true" : "false", count, &options);
      jobId = cupsPrintFile(Utf16ToUtf8(job.printer).c_str(), path, Utf16ToUtf8(job.title).c_str(), count, options);
      cupsFreeOptions(count, options);
    }
    std::remove(path);
    return jobId > 0;
  }
};

bool KnownPrinter(const std::u16string& name) {
  // The backend is asked afresh on every call, so a printer added or removed since is seen.
  for (const PrinterDestination& d : CurrentPrinterBackend()->Destinations())
    if (d.name == name) return true;
  return false;
}

// The page device behind a printer context.
class PageDevice : public GdiDevice {
 public:
  PageDevice(std::u16string printer, const DEVMODEW* mode, bool information)
      : printer_(std::move(printer)), information_(information) {
    if (mode) mode_ = *mode;
  }
  // This is landscape only when the DEVMODE both flags the orientation field and sets it to
  // landscape.
  bool Landscape() const { return (mode_.dmFields & DM_ORIENTATION) && mode_.dmOrientation == DMORIENT_LANDSCAPE; }
  int DeviceCaps(int index) override {
    switch (index) {
      case HORZRES: return Landscape() ? kA4LongSide : kA4ShortSide;
      case VERTRES: return Landscape() ? kA4ShortSide : kA4LongSide;
      case LOGPIXELSX:
      case LOGPIXELSY: return kPrinterDpi;
      case BITSPIXEL: return 24;
      default: return 0;
    }
  }
  int StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                    int srcHeight, const void* bits, const BITMAPINFO* info) override {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bpp = h.biBitCount / 8;
    const int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // Accepts only 24- and 32-bit uncompressed bitmaps, while a page is open, with a non-empty
    // source rectangle inside the bitmap. The 64-bit sums keep the bounds check itself from
    // overflowing.
    if (!inPage_ || (bpp != 3 && bpp != 4) || h.biCompression != BI_RGB || h.biWidth < 1 || rows < 1 ||
        destWidth < 1 || destHeight < 1 || srcWidth < 1 || srcHeight < 1 || xSrc < 0 || ySrc < 0 ||
        int64_t(xSrc) + srcWidth > h.biWidth || int64_t(ySrc) + srcHeight > rows) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const int64_t stride = DibStride(h.biWidth, h.biBitCount);
    PdfPicture picture;
    picture.pixelWidth = srcWidth;
    picture.pixelHeight = srcHeight;
    picture.rgb.reserve(static_cast<size_t>(srcWidth) * static_cast<size_t>(srcHeight) * 3);
    const auto* base = static_cast<const uint8_t*>(bits);
    for (int y = 0; y < srcHeight; ++y) {
      const int top = ySrc + y;  // rows counted from the top of the picture
      // A positive biHeight stores rows bottom up: with 100 rows, the top row (top 0) is stored
      // row 99.
      const int stored = h.biHeight > 0 ? rows - 1 - top : top;
      const uint8_t* p = base + stored * stride + static_cast<int64_t>(xSrc) * bpp;
      for (int x = 0; x < srcWidth; ++x, p += bpp) {
        // DIB pixels are stored blue, green, red; for 32-bit bitmaps, the fourth byte is skipped
        // by the bpp step.
        picture.rgb.push_back(p[2]);
        picture.rgb.push_back(p[1]);
        picture.rgb.push_back(p[0]);
      }
    }
    // Device pixels become points at 72 per inch. The picture keeps its source pixel size, and the
    // PDF scales it into the destination rectangle.
    const double scale = 72.0 / kPrinterDpi;
    picture.x = xDest * scale;
    picture.y = yDest * scale;
    picture.width = destWidth * scale;
    picture.height = destHeight * scale;
    pages_.back().pictures.push_back(std::move(picture));
    return srcHeight;
  }

  int StartDoc(const DOCINFOW* info) {
    // Information contexts from CreateICW cannot start a document, and a second StartDoc before
    // EndDoc fails.
    if (information_ || started_) return SP_ERROR;
    started_ = true;
    aborted_ = false;
    title_ = info ? info->lpszDocName : u"";
    pages_.clear();
    return 1;
  }
  int StartPage() {
    if (!started_ || aborted_ || inPage_) return SP_ERROR;
    PdfPage page;
    const double scale = 72.0 / kPrinterDpi;
    page.width = DeviceCaps(HORZRES) * scale;
    page.height = DeviceCaps(VERTRES) * scale;
    pages_.push_back(std::move(page));
    inPage_ = true;
    return 1;
  }
  int EndPage(HDC dc) {
    if (!started_ || aborted_ || !inPage_) return SP_ERROR;
    inPage_ = false;
    // The abort procedure is asked after each page. A false answer aborts the job and discards all
    // its pages.
    if (abortProc_ && !abortProc_(dc, 0, abortData_)) {
      Abort();
      return SP_ERROR;
    }
    return 1;
  }
  int EndDoc(HDC dc) {
    if (!started_ || aborted_) return SP_ERROR;
    // A page still open is closed first, which also asks the abort procedure.
    if (inPage_ && EndPage(dc) <= 0) return SP_ERROR;
    started_ = false;
    PrintJob job;
    job.printer = printer_;
    job.title = title_;
    // Copies and collation come from the DEVMODE only when their field flags are set; copies
    // default to 1.
    job.copies = (mode_.dmFields & DM_COPIES) && mode_.dmCopies > 0 ? mode_.dmCopies : 1;
    job.landscape = Landscape();
    job.collate = (mode_.dmFields & DM_COLLATE) && mode_.dmCollate == DMCOLLATE_TRUE;
    job.pdf = WritePdf(pages_, job.copies, Utf16ToUtf8(title_));
    pages_.clear();
    return CurrentPrinterBackend()->Submit(job) ? 1 : SP_ERROR;
  }
  int Abort() {
    if (!started_) return SP_ERROR;
    // Afterwards started_ is false, so EndPage, EndDoc and Abort fail until a new StartDoc.
    aborted_ = true;
    started_ = inPage_ = false;
    pages_.clear();
    return 1;
  }
  void SetAbort(ABORTPROC procedure, void* data) {
    abortProc_ = procedure;
    abortData_ = data;
  }

 private:
  std::u16string printer_;
  DEVMODEW mode_;
  bool information_;
  bool started_ = false, inPage_ = false, aborted_ = false;
  std::u16string title_;
  std::vector<PdfPage> pages_;
  ABORTPROC abortProc_ = nullptr;
  void* abortData_ = nullptr;
};

// This is null for any context whose device is not a PageDevice, so the document calls below
// answer SP_ERROR for it.
PageDevice* PageOf(HDC dc) { return dynamic_cast<PageDevice*>(DeviceOfContext(dc)); }

HDC CreateContext(const std::u16string& device, const DEVMODEW* mode, bool information) {
  if (!KnownPrinter(device)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  return CreateDeviceContext(new PageDevice(device, mode, information));
}

}  // namespace

void SetPrinterBackend(std::shared_ptr<PrinterBackend> backend) {
  std::lock_guard<std::mutex> guard(gLock);
  gBackend = std::move(backend);
}

std::shared_ptr<PrinterBackend> CurrentPrinterBackend() {
  std::lock_guard<std::mutex> guard(gLock);
  // The CUPS backend is made lazily. A shared pointer is returned so a caller keeps its backend
  // alive even if SetPrinterBackend replaces it meanwhile.
  if (!gBackend) gBackend = MakeCupsPrinterBackend();
  return gBackend;
}

std::shared_ptr<PrinterBackend> MakeCupsPrinterBackend() { return std::make_shared<CupsBackend>(); }

bool FilePrinterBackend::Submit(const PrintJob& job) {
  // Each job goes to the file for the count of jobs accepted so far, and the job is recorded only
  // when its PDF was fully written.
  std::ofstream out(JobFile(jobs_.size()), std::ios::binary | std::ios::trunc);
  out << job.pdf;
  if (!out) return false;
  jobs_.push_back(job);
  return true;
}

BOOL EnumPrintersW(DWORD flags, DWORD, std::vector<PRINTER_INFO>& printers) {
  printers.clear();
  for (const PrinterDestination& d : CurrentPrinterBackend()->Destinations()) {
    // With PRINTER_ENUM_DEFAULT, only the default destination is listed; the second field of each
    // entry stays empty.
    if ((flags & PRINTER_ENUM_DEFAULT) && !d.isDefault) continue;
    printers.push_back(PRINTER_INFO{d.name, u""});
  }
  return 1;
}

std::u16string GetProfileStringW(const std::u16string&, const std::u16string&, const std::u16string& defaultValue) {
  return defaultValue;
}

BOOL OpenPrinterW(const std::u16string& name, HANDLE* printer, void*) {
  if (!printer || !KnownPrinter(name)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return 0;
  }
  std::lock_guard<std::mutex> guard(gLock);
  // The counter advances under the lock, so concurrent opens get distinct handles.
  const uintptr_t id = gNextPrinter += 4;
  gOpenPrinters[id] = name;
  *printer = reinterpret_cast<HANDLE>(id);
  return 1;
}

BOOL ClosePrinter(HANDLE printer) {
  std::lock_guard<std::mutex> guard(gLock);
  return gOpenPrinters.erase(reinterpret_cast<uintptr_t>(printer)) ? 1 : 0;
}

int32_t DocumentPropertiesW(void*, HANDLE printer, const std::u16string& device, DEVMODEW* out, const DEVMODEW* in,
                            DWORD mode) {
  {
    std::lock_guard<std::mutex> guard(gLock);
    // An unknown or closed handle answers -1. Without DM_OUT_BUFFER or an output pointer, nothing
    // is written and the answer is 1.
    if (!gOpenPrinters.count(reinterpret_cast<uintptr_t>(printer))) return -1;
  }
  if (!(mode & DM_OUT_BUFFER) || !out) return 1;
  DEVMODEW settings;
  settings.dmDeviceName = device;
  // The result always flags orientation, copies and collation, taking each from the input only
  // where the input flags it.
  settings.dmFields = DM_ORIENTATION | DM_COPIES | DM_COLLATE;
  if (in) {
    if (in->dmFields & DM_ORIENTATION) settings.dmOrientation = in->dmOrientation;
    if (in->dmFields & DM_COPIES) settings.dmCopies = in->dmCopies;
    if (in->dmFields & DM_COLLATE) settings.dmCollate = in->dmCollate;
  }
  *out = settings;
  return 1;
}

HDC CreateDCW(const std::u16string&, const std::u16string& device, const std::u16string&, const DEVMODEW* mode) {
  return CreateContext(device, mode, false);
}

HDC CreateICW(const std::u16string&, const std::u16string& device, const std::u16string&, const DEVMODEW* mode) {
  return CreateContext(device, mode, true);
}

int SetAbortProc(HDC dc, ABORTPROC procedure, void* data) {
  PageDevice* page = PageOf(dc);
  if (!page) return SP_ERROR;
  page->SetAbort(procedure, data);
  return 1;
}

int StartDocW(HDC dc, const DOCINFOW* info) {
  PageDevice* page = PageOf(dc);
  return page ? page->StartDoc(info) : SP_ERROR;
}

int StartPage(HDC dc) {
  PageDevice* page = PageOf(dc);
  return page ? page->StartPage() : SP_ERROR;
}

int EndPage(HDC dc) {
  PageDevice* page = PageOf(dc);
  return page ? page->EndPage(dc) : SP_ERROR;
}

int EndDoc(HDC dc) {
  PageDevice* page = PageOf(dc);
  return page ? page->EndDoc(dc) : SP_ERROR;
}

int AbortDoc(HDC dc) {
  PageDevice* page = PageOf(dc);
  return page ? page->Abort() : SP_ERROR;
}

}  // namespace win
