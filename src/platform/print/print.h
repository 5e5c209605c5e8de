// Printing: the spooler calls the printing unit makes, over a printer back end.
//
// Printers come from the back end: CUPS destinations by default (the CUPS default is the
// default printer), a file printer in tests (SetPrinterBackend). A printer's device context
// is a page device of A4 paper at 300 pixels per inch (portrait 2480 x 3508, landscape
// 3508 x 2480) that records the pictures drawn on it with StretchDIBits. EndDoc turns the pages
// into a PDF (pdf.h) and hands it to the back end with the copy count, the orientation and the
// collation of the device mode; AbortDoc, or an abort procedure that answers FALSE at a page's
// end, drops the job. An information context answers the same device caps and refuses jobs.
//
// There is no profile string for a default printer here: GetProfileStringW answers the default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/dib.h"
#include "platform/gdi/handles.h"
#include "platform/kernel/kernel.h"

namespace win {

constexpr DWORD PRINTER_ENUM_DEFAULT = 0x00000001;
constexpr DWORD PRINTER_ENUM_LOCAL = 0x00000002;
constexpr DWORD PRINTER_ENUM_CONNECTIONS = 0x00000004;

constexpr DWORD DM_ORIENTATION = 0x00000001;
constexpr DWORD DM_COPIES = 0x00000100;
constexpr DWORD DM_COLLATE = 0x00008000;
constexpr int16_t DMORIENT_PORTRAIT = 1;
constexpr int16_t DMORIENT_LANDSCAPE = 2;
constexpr int16_t DMCOLLATE_FALSE = 0;
constexpr int16_t DMCOLLATE_TRUE = 1;
constexpr DWORD DM_OUT_BUFFER = 2;
constexpr int SP_ERROR = -1;

// The settings of one printer (not the system's binary layout).
struct DEVMODEW {
  std::u16string dmDeviceName;
  DWORD dmFields = 0;
  int16_t dmOrientation = DMORIENT_PORTRAIT;
  int16_t dmCopies = 1;
  int16_t dmCollate = DMCOLLATE_FALSE;
};

// Level 4 (name) and level 5 (name and ports) in one record.
struct PRINTER_INFO {
  std::u16string pPrinterName;
  std::u16string pPortName;  // comma-separated
};

struct DOCINFOW {
  std::u16string lpszDocName;
};

using ABORTPROC = BOOL (*)(HDC dc, int error, void* data);

// FALSE with the last error when the back end fails; TRUE and no entries when there is none.
BOOL EnumPrintersW(DWORD flags, DWORD level, std::vector<PRINTER_INFO>& printers);
std::u16string GetProfileStringW(const std::u16string& section, const std::u16string& key,
                                 const std::u16string& defaultValue);
// FALSE (ERROR_INVALID_PRINTER_NAME) for a printer the back end does not know.
BOOL OpenPrinterW(const std::u16string& name, HANDLE* printer, void* defaults);
BOOL ClosePrinter(HANDLE printer);
// With DM_OUT_BUFFER fills out with the printer's current settings; answers 1 (IDOK), or -1.
int32_t DocumentPropertiesW(void* window, HANDLE printer, const std::u16string& device, DEVMODEW* out,
                            const DEVMODEW* in, DWORD mode);
// Null (ERROR_INVALID_PRINTER_NAME) for an unknown device.
HDC CreateDCW(const std::u16string& driver, const std::u16string& device, const std::u16string& port,
              const DEVMODEW* mode);
HDC CreateICW(const std::u16string& driver, const std::u16string& device, const std::u16string& port,
              const DEVMODEW* mode);
int SetAbortProc(HDC dc, ABORTPROC procedure, void* data);
// A job id above 0, or SP_ERROR.
int StartDocW(HDC dc, const DOCINFOW* info);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);

constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;

// ---- back ends ----

struct PrinterDestination {
  std::u16string name;
  bool isDefault = false;
};

struct PrintJob {
  std::u16string printer;
  std::u16string title;
  int copies = 1;
  bool landscape = false;
  bool collate = false;
  std::string pdf;  // the whole document
};

class PrinterBackend {
 public:
  virtual ~PrinterBackend() = default;
  virtual std::vector<PrinterDestination> Destinations() = 0;
  // True when the job was taken.
  virtual bool Submit(const PrintJob& job) = 0;
};

// CUPS: its destinations and default; jobs go through a temporary file and cupsPrintFile
// with the options "copies", "orientation-requested" (3 portrait, 4 landscape) and "collate".
std::shared_ptr<PrinterBackend> MakeCupsPrinterBackend();

// Printers by name that write each job as "<folder>/job<n>.pdf" (n from 1) and keep the jobs.
class FilePrinterBackend : public PrinterBackend {
 public:
  FilePrinterBackend(std::string folder, std::vector<PrinterDestination> printers)
      : folder_(std::move(folder)), printers_(std::move(printers)) {}
  std::vector<PrinterDestination> Destinations() override { return printers_; }
  bool Submit(const PrintJob& job) override;
  const std::vector<PrintJob>& Jobs() const { return jobs_; }
  std::string JobFile(size_t index) const { return folder_ + "/job" + std::to_string(index + 1) + ".pdf"; }

 private:
  std::string folder_;
  std::vector<PrinterDestination> printers_;
  std::vector<PrintJob> jobs_;
};

// The back end in force (CUPS unless replaced); null restores CUPS.
void SetPrinterBackend(std::shared_ptr<PrinterBackend> backend);
std::shared_ptr<PrinterBackend> CurrentPrinterBackend();

// Page geometry of the printer device.
constexpr int kPrinterDpi = 300;
constexpr int kA4ShortSide = 2480;
constexpr int kA4LongSide = 3508;

}  // namespace win
