/*
 * Wraps the platform printer API in a lazily created global printer object and its canvas. The
 * printer keeps parallel lists of display names and devices, a selected index that resolves to the
 * default printer on first use, a copy of the device mode, and a context that SetState moves
 * between none, information and device. Selecting a printer drops the context and reopens the
 * printer to read the driver's mode; changing copies or orientation drops the context so that the
 * next one is made with the new settings. BeginDoc, EndDoc and Abort bracket a print job, and they
 * throw EPrinter when called in the wrong printing state.
 */
#include "RoViz/Win32/winPrinters.h"

#include "RoViz/Win32/oqSysInfo.h"
#include "platform/user/monitors.h"

namespace {

// Messages carried by the EPrinter exceptions thrown below.
const char* const kNotValid = "Printer selected is not valid";
const char* const kNotPrinting = "Printer is not currently printing";
const char* const kPrinting = "Printing in progress";
const char* const kNotSupported = "Operation not supported on selected printer";
const char* const kNoDefault = "There is no default printer currently selected";

// New canvases use this value until InitFontPixelsPerInch reads the screen's value.
int32_t gFontPixelsPerInch = 96;
TPrinter* gPrinter = nullptr;

std::u16string OnPort(const std::u16string& device, const std::u16string& port) { return device + u" on " + port; }

bool SameText(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    // Only ASCII letters are folded to upper case; every other character must match exactly.
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// ---- canvases ----

TCanvas::TCanvas() { Font.PixelsPerInch = gFontPixelsPerInch; }

win::HDC TPrinterCanvas::GetHandle() {
  // SetState hands the context it creates to this canvas through SetHandle, which fills handle_
  // before the resolution is read from it.
  if (!handle_) {
    printer_->SetState(TPrinter::kInformationContext);
    Font.PixelsPerInch = win::GetDeviceCaps(handle_, win::LOGPIXELSY);
  }
  return handle_;
}

// ---- TPrinter ----

TPrinter::~TPrinter() {
  // An open job is ended before the context is freed, and the printer handle is closed last.
  if (printing_) EndDoc();
  FreeContext();
  if (printerHandle_) win::ClosePrinter(printerHandle_);
}

void TPrinter::RequirePrinting() {
  if (!printing_) throw EPrinter(kNotPrinting);
}

void TPrinter::RequireNotPrinting() {
  if (printing_) throw EPrinter(kPrinting);
}

void TPrinter::RequireDeviceMode() {
  if (!deviceMode_) throw EPrinter(kNotSupported);
}

TCanvas* TPrinter::Canvas() {
  if (!canvas_) canvas_ = MakeRef<TPrinterCanvas>(this);
  return canvas_.get();
}

void TPrinter::FreeContext() {
  // The canvas lets go of the handle before the DC is deleted, so it does not keep a deleted
  // context.
  if (canvas_) canvas_->SetHandle(nullptr);
  if (dc_) win::DeleteDC(dc_);
  dc_ = nullptr;
  state_ = kNoContext;
}

void TPrinter::SetState(uint8_t state) {
  if (state == state_) return;
  if (state == kNoContext) {
    // Dropping the context throws while a job is printing.
    RequireNotPrinting();
    FreeContext();
    return;
  }
  // A request for an information context is met by an existing device context, so the device
  // context is kept.
  if (state == kInformationContext && state_ == kDeviceContext) return;  // a device context serves queries too
  FreeContext();
  // If no printer is selected, this picks the default one, which itself runs SetPrinter and
  // FreeContext before the new context is made.
  const int32_t index = GetPrinterIndex();
  const TPrinterDevice& device = devices_[static_cast<size_t>(index)];
  dc_ = state == kDeviceContext ? win::CreateDCW(device.Driver, device.Device, device.Port, deviceMode_.get())
                                : win::CreateICW(device.Driver, device.Device, device.Port, deviceMode_.get());
  if (!dc_) throw EPrinter(kNotValid);
  state_ = state;
  Canvas()->SetHandle(dc_);
}

win::BOOL TPrinter::AbortProc(win::HDC, int, void* data) {
  auto* printer = static_cast<TPrinter*>(data);
  if (printer->OnAbortCheck) printer->OnAbortCheck(printer);
  // Returning 0 tells the spooler to cancel the job; OnAbortCheck gives the program a chance to
  // set aborted_ first.
  return printer->aborted_ ? 0 : 1;
}

void TPrinter::BeginDoc() {
  RequireNotPrinting();
  SetState(kDeviceContext);
  Canvas()->Refresh();
  // Fonts are measured at the printer's vertical resolution rather than the screen's.
  canvas_->Font.PixelsPerInch = win::GetDeviceCaps(dc_, win::LOGPIXELSY);
  printing_ = true;
  aborted_ = false;
  // StartPage below has already opened the first page, so page numbering starts at 1.
  pageNumber_ = 1;
  // The abort procedure is registered before StartDocW so that it is active for the whole job.
  win::SetAbortProc(dc_, &TPrinter::AbortProc, this);
  win::DOCINFOW info;
  info.lpszDocName = std::u16string(Title.begin(), Title.end());
  // On failure the printing state is reset and the context freed, so a retry starts from no
  // context.
  if (win::StartDocW(dc_, &info) <= 0 || win::StartPage(dc_) <= 0) {
    printing_ = false;
    pageNumber_ = 0;
    FreeContext();
    throw EPrinter(kNotValid);
  }
}

void TPrinter::EndDoc() {
  RequirePrinting();
  win::EndPage(dc_);
  // After AbortDoc the job is already gone, so EndDoc is skipped, while EndPage is still called.
  if (!aborted_) win::EndDoc(dc_);
  printing_ = false;
  aborted_ = false;
  pageNumber_ = 0;
}

void TPrinter::Abort() {
  RequirePrinting();
  win::AbortDoc(Canvas()->GetHandle());
  aborted_ = true;
  EndDoc();
}

const std::vector<std::u16string>& TPrinter::GetPrinters() {
  // The list is built once; later calls, including those made by SetPrinter, return the cached
  // names.
  if (listBuilt_) return names_;
  listBuilt_ = true;
  std::vector<win::PRINTER_INFO> printers;
  // Outside IsWin9xClass, level 4 gives names only, with driver and port left empty, one entry per
  // printer.
  if (!IsWin9xClass()) {
    if (win::EnumPrintersW(win::PRINTER_ENUM_LOCAL | win::PRINTER_ENUM_CONNECTIONS, 4, printers))
      for (const win::PRINTER_INFO& p : printers) {
        names_.push_back(p.pPrinterName);
        devices_.push_back(TPrinterDevice{u"", p.pPrinterName, u""});
      }
    return names_;
  }
  // Otherwise level 5 is used with one entry per port: a port list "LPT1:, FILE:" yields "name on
  // LPT1:" and "name on FILE:", with leading spaces trimmed and empty pieces skipped. names_ and
  // devices_ stay index-aligned.
  if (win::EnumPrintersW(win::PRINTER_ENUM_LOCAL, 5, printers))
    for (const win::PRINTER_INFO& p : printers) {
      size_t start = 0;
      // Using <= lets the piece after the last comma be read; start then passes the size and the
      // loop ends.
      while (start <= p.pPortName.size()) {
        size_t comma = p.pPortName.find(u',', start);
        if (comma == std::u16string::npos) comma = p.pPortName.size();
        std::u16string port = p.pPortName.substr(start, comma - start);
        port.erase(0, port.find_first_not_of(u' '));
        if (!port.empty()) {
          names_.push_back(OnPort(p.pPrinterName, port));
          devices_.push_back(TPrinterDevice{u"", p.pPrinterName, port});
        }
        start = comma + 1;
      }
    }
  return names_;
}

void TPrinter::SetToDefaultPrinter() {
  std::vector<win::PRINTER_INFO> defaults;
  if (!win::EnumPrintersW(win::PRINTER_ENUM_DEFAULT, 5, defaults)) {
    // ERROR_INVALID_PRINTER_NAME means that no default is set; any other failure is raised as an
    // OS error.
    if (win::GetLastError() == win::ERROR_INVALID_PRINTER_NAME) throw EPrinter(kNoDefault);
    RaiseLastOSError();
  }
  std::u16string name;
  if (!defaults.empty()) {
    name = defaults.front().pPrinterName;
  } else {
    // Without an enumerated default, the text before the first comma of the profile value names
    // the default printer.
    name = win::GetProfileStringW(u"windows", u"device", u"");
    name = name.substr(0, name.find(u','));
    name.erase(0, name.find_first_not_of(u' '));
  }
  GetPrinters();
  if (devices_.empty()) throw EPrinter(kNoDefault);
  // If no device matches the name, the last device in the list is used.
  size_t chosen = devices_.size() - 1;
  for (size_t i = 0; i < devices_.size(); ++i)
    if (SameText(devices_[i].Device, name)) {
      chosen = i;
      break;
    }
  // The device is copied because SetPrinter may append to devices_, which could move the element a
  // reference would point into.
  const TPrinterDevice device = devices_[chosen];
  SetPrinter(device.Device, device.Driver, device.Port, nullptr);
}

int32_t TPrinter::GetPrinterIndex() {
  if (index_ == -1) SetToDefaultPrinter();
  return index_;
}

void TPrinter::ReadCapabilities() {
  capabilities_ = 0;
  if (!deviceMode_) return;
  if (deviceMode_->dmFields & win::DM_COPIES) capabilities_ |= kCanCopies;
  if (deviceMode_->dmFields & win::DM_ORIENTATION) capabilities_ |= kCanOrientation;
  if (deviceMode_->dmFields & win::DM_COLLATE) capabilities_ |= kCanCollate;
}

void TPrinter::SetPrinter(const std::u16string& device, const std::u16string& driver, const std::u16string& port,
                          const win::DEVMODEW* mode) {
  RequireNotPrinting();
  // The printer keeps its own copy of the caller's mode; a null mode is filled from the driver
  // further down.
  deviceMode_ = mode ? std::make_unique<win::DEVMODEW>(*mode) : nullptr;
  ReadCapabilities();
  fonts_.clear();
  if (printerHandle_) win::ClosePrinter(printerHandle_);
  printerHandle_ = nullptr;
  FreeContext();
  GetPrinters();
  index_ = -1;
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].Device == device && (devices_[i].Port.empty() || devices_[i].Port == port)) {
      devices_[i].Port = port;
      index_ = static_cast<int32_t>(i);
      break;
    }
  // A printer not in the list is appended as "device on port" and selected.
  if (index_ == -1) {
    names_.push_back(OnPort(device, port));
    devices_.push_back(TPrinterDevice{driver, device, port});
    index_ = static_cast<int32_t>(devices_.size() - 1);
  }
  // If the printer cannot be opened, the selection stays without a printer handle. With no mode
  // passed in there is then no device mode either, so copies and orientation throw kNotSupported.
  if (!win::OpenPrinterW(device, &printerHandle_, nullptr)) {
    printerHandle_ = nullptr;
    return;
  }
  if (!deviceMode_) {
    auto own = std::make_unique<win::DEVMODEW>();
    // DM_OUT_BUFFER asks the driver to write its current settings into own, which is kept only on
    // a non-negative result.
    if (win::DocumentPropertiesW(nullptr, printerHandle_, device, own.get(), nullptr, win::DM_OUT_BUFFER) >= 0)
      deviceMode_ = std::move(own);
  }
  // Capabilities are read again because the mode may just have been filled from the driver.
  ReadCapabilities();
}

void TPrinter::GetPrinter(std::u16string& device, std::u16string& driver, std::u16string& port,
                          std::unique_ptr<win::DEVMODEW>& mode) {
  const TPrinterDevice& d = devices_[static_cast<size_t>(GetPrinterIndex())];
  device = d.Device;
  driver = d.Driver;
  port = d.Port;
  mode = deviceMode_ ? std::make_unique<win::DEVMODEW>(*deviceMode_) : nullptr;
}

int32_t TPrinter::GetCopies() {
  // This call matters for its side effect: it selects the default printer, and with it a device
  // mode, when none has been chosen.
  GetPrinterIndex();
  RequireDeviceMode();
  return deviceMode_->dmCopies;
}

void TPrinter::SetCopies(int32_t copies) {
  RequireNotPrinting();
  GetPrinterIndex();
  RequireDeviceMode();
  // The context is dropped so that the next one is made with the changed mode.
  SetState(kNoContext);
  deviceMode_->dmCopies = static_cast<int16_t>(copies);
}

void TPrinter::SetOrientation(int32_t orientation) {
  RequireNotPrinting();
  GetPrinterIndex();
  RequireDeviceMode();
  SetState(kNoContext);
  // 1 means landscape; any other value means portrait.
  deviceMode_->dmOrientation = orientation == 1 ? win::DMORIENT_LANDSCAPE : win::DMORIENT_PORTRAIT;
}

int32_t TPrinter::PageWidth() {
  SetState(kInformationContext);
  // An information context is enough to query HORZRES, the printable width in pixels.
  return win::GetDeviceCaps(dc_, win::HORZRES);
}

int32_t TPrinter::PageHeight() {
  SetState(kInformationContext);
  return win::GetDeviceCaps(dc_, win::VERTRES);
}

TPrinter* Printer() {
  // The printer is created on the first call and lives until DonePrinter.
  if (!gPrinter) gPrinter = new TPrinter;
  return gPrinter;
}

void DonePrinter() {
  delete gPrinter;
  gPrinter = nullptr;
}

void InitFontPixelsPerInch() { gFontPixelsPerInch = win::GetScreenDeviceCaps(win::LOGPIXELSY); }
