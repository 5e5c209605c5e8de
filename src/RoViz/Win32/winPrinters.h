// Printing: the process-wide printer (Printer) over the layer's spooler calls
// (platform/print/print.h): the installed printers, the selected one with its device mode,
// information and device contexts, and print jobs on a canvas.
//
// Errors raise EPrinter with fixed texts:
//   "Printer selected is not valid"                   a context cannot be created
//   "Printer is not currently printing"               an operation that needs a running job
//   "Printing in progress"                            an operation that needs no job
//   "Operation not supported on selected printer"     a device-mode operation without one
//   "There is no default printer currently selected"  nothing to select
// A printer met only through SetPrinter is listed as "<device> on <port>".
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "platform/print/print.h"

KAV_DECLARE_EXCEPTION(EPrinter, Exception);

class TPrinter;

// The canvas font's resolution; starts as the screen's LOGPIXELSY (InitFontPixelsPerInch).
struct TCanvasFont {
  int32_t PixelsPerInch = 96;
  int32_t Size = 9;
};

class TCanvas : public TRefObject {
 public:
  TCanvas();
  virtual void SetHandle(win::HDC dc) { handle_ = dc; }  // 1
  virtual win::HDC GetHandle() { return handle_; }       // 2
  virtual void Refresh() {}                              // 3
  TCanvasFont Font;

 protected:
  win::HDC handle_ = nullptr;
};

class TPrinterCanvas : public TCanvas {
 public:
  explicit TPrinterCanvas(TPrinter* printer) : printer_(printer) {}
  // Without a context the printer opens an information context; the font follows its DPI.
  win::HDC GetHandle() override;

 private:
  TPrinter* printer_;
};

struct TPrinterDevice {
  std::u16string Driver, Device, Port;
};

class TPrinter {
 public:
  static constexpr uint8_t kCanCopies = 1;
  static constexpr uint8_t kCanOrientation = 2;
  static constexpr uint8_t kCanCollate = 4;
  static constexpr uint8_t kNoContext = 0;
  static constexpr uint8_t kInformationContext = 1;
  static constexpr uint8_t kDeviceContext = 2;

  TPrinter() = default;
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  void SetState(uint8_t state);
  void BeginDoc();
  void EndDoc();
  void Abort();
  void GetPrinter(std::u16string& device, std::u16string& driver, std::u16string& port,
                  std::unique_ptr<win::DEVMODEW>& mode);
  // The device mode is copied; null asks the printer for its own.
  void SetPrinter(const std::u16string& device, const std::u16string& driver, const std::u16string& port,
                  const win::DEVMODEW* mode);
  // The display names.
  const std::vector<std::u16string>& GetPrinters();
  int32_t GetPrinterIndex();
  void SetToDefaultPrinter();
  int32_t GetCopies();
  void SetCopies(int32_t copies);
  // 0 portrait, 1 landscape.
  void SetOrientation(int32_t orientation);
  int32_t PageWidth();
  int32_t PageHeight();
  TCanvas* Canvas();

  std::string Title;
  bool Printing() const { return printing_; }
  bool Aborted() const { return aborted_; }
  int32_t PageNumber() const { return pageNumber_; }
  uint8_t Capabilities() const { return capabilities_; }
  uint8_t State() const { return state_; }
  const win::DEVMODEW* DeviceMode() const { return deviceMode_.get(); }
  // Called by the spooler's abort procedure at each page's end.
  TMethod<void(TPrinter* printer)> OnAbortCheck;

 private:
  void RequirePrinting();
  void RequireNotPrinting();
  void RequireDeviceMode();
  void ReadCapabilities();
  void FreeContext();
  static win::BOOL AbortProc(win::HDC dc, int error, void* data);

  TRef<TPrinterCanvas> canvas_;
  std::vector<std::u16string> fonts_;
  int32_t pageNumber_ = 0;
  bool listBuilt_ = false;
  std::vector<std::u16string> names_;
  std::vector<TPrinterDevice> devices_;
  int32_t index_ = -1;
  bool printing_ = false;
  bool aborted_ = false;
  uint8_t capabilities_ = 0;
  uint8_t state_ = kNoContext;
  win::HDC dc_ = nullptr;
  std::unique_ptr<win::DEVMODEW> deviceMode_;
  win::HANDLE printerHandle_ = nullptr;
};

// The global printer, created on first use; DonePrinter frees it (at exit, and in tests).
TPrinter* Printer();
void DonePrinter();
// The canvas font's starting resolution: the screen's LOGPIXELSY.
void InitFontPixelsPerInch();
