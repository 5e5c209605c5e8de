/*
 * Tests the global printer object against a file-backed printer backend in a temporary directory:
 * which printer is the default, the error messages for calls made in the wrong state or on an
 * unusable printer, how a document moves the printer between contexts, and how copies, orientation
 * and title reach the written PDF job. Tests reach the printer through Printer(), while the
 * backend records each finished job and its file.
 */
#include "RoViz/Win32/winPrinters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "RoViz/Win32/oqSysInfo.h"
#include "platform/kernel/TempTree.h"

namespace {

class Printing : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSysInfo();
    // Laser is the only entry flagged true, and the first test shows it becomes the default (index
    // 1).
    UsePrinters({{u"Office", false}, {u"Laser", true}, {u"Photo", false}});
  }
  void TearDown() override {
    DonePrinter();
    win::SetPrinterBackend(nullptr);
  }
  void UsePrinters(std::vector<win::PrinterDestination> printers) {
    // Releasing the printer first makes the next Printer() call rebuild it from the new list.
    DonePrinter();
    backend = std::make_shared<win::FilePrinterBackend>(tree.Root(), std::move(printers));
    win::SetPrinterBackend(backend);
  }
  template <class F>
  static std::string MessageOf(F call) {
    try {
      call();
    } catch (const EPrinter& e) {
      return e.Message;
    }
    return {};
  }
  std::string JobText(size_t index) {
    std::ifstream in(backend->JobFile(index), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempTree tree;
  std::shared_ptr<win::FilePrinterBackend> backend;
};

}  // namespace

TEST_F(Printing, TheDefaultComesFromTheSpoolerElseTheLastPrinter) {
  EXPECT_EQ(Printer()->GetPrinters(), (std::vector<std::u16string>{u"Office", u"Laser", u"Photo"}));
  EXPECT_EQ(Printer()->GetPrinterIndex(), 1);
  EXPECT_EQ(Printer()->Capabilities(), TPrinter::kCanCopies | TPrinter::kCanOrientation | TPrinter::kCanCollate);
  EXPECT_EQ(Printer()->GetCopies(), 1);

  UsePrinters({{u"Office", false}, {u"Photo", false}});
  EXPECT_EQ(Printer()->GetPrinterIndex(), 1);  // no default: the last entry

  UsePrinters({});
  EXPECT_EQ(MessageOf([] { Printer()->GetPrinterIndex(); }), "There is no default printer currently selected");
  EXPECT_EQ(MessageOf([] { Printer()->PageWidth(); }), "There is no default printer currently selected");
}

TEST_F(Printing, JobsNeedTheRightStateAndContextsFollowIt) {
  TPrinter* printer = Printer();
  EXPECT_EQ(MessageOf([&] { printer->EndDoc(); }), "Printer is not currently printing");
  EXPECT_EQ(MessageOf([&] { printer->Abort(); }), "Printer is not currently printing");
  // 2480 x 3508 pixels at 300 pixels per inch is about 8.27 x 11.69 inches, the portrait page.
  EXPECT_EQ(printer->PageWidth(), 2480);
  EXPECT_EQ(printer->PageHeight(), 3508);
  // Before a document only an information context exists; BeginDoc switches to a device context,
  // and a settings change after EndDoc drops to no context.
  EXPECT_EQ(printer->State(), TPrinter::kInformationContext);
  printer->BeginDoc();
  EXPECT_EQ(printer->State(), TPrinter::kDeviceContext);
  EXPECT_EQ(printer->PageNumber(), 1);
  EXPECT_EQ(printer->Canvas()->Font.PixelsPerInch, 300);
  EXPECT_EQ(MessageOf([&] { printer->BeginDoc(); }), "Printing in progress");
  EXPECT_EQ(MessageOf([&] { printer->SetCopies(2); }), "Printing in progress");
  EXPECT_EQ(MessageOf([&] { printer->SetState(TPrinter::kNoContext); }), "Printing in progress");
  printer->EndDoc();
  EXPECT_FALSE(printer->Printing());
  EXPECT_EQ(printer->PageNumber(), 0);
  EXPECT_EQ(backend->Jobs().size(), 1u);
  printer->SetCopies(2);
  EXPECT_EQ(printer->State(), TPrinter::kNoContext);
}

TEST_F(Printing, CopiesAndLandscapeReachTheJob) {
  TPrinter* printer = Printer();
  printer->SetCopies(3);
  printer->SetOrientation(1);
  // Orientation 1 is stored as 2 in the device mode and swaps the page size, so the width becomes
  // the former height, 3508.
  EXPECT_EQ(printer->DeviceMode()->dmOrientation, 2);
  EXPECT_EQ(printer->PageWidth(), 3508);
  int checks = 0;
  struct Checker {
    int* checks;
    void Check(TPrinter*) { ++*checks; }
  } checker{&checks};
  printer->OnAbortCheck = TMethod<void(TPrinter*)>::Of<&Checker::Check>(&checker);
  printer->Title = "Slide 4";
  printer->BeginDoc();
  printer->EndDoc();
  EXPECT_EQ(checks, 1);
  ASSERT_EQ(backend->Jobs().size(), 1u);
  EXPECT_EQ(backend->Jobs()[0].printer, u"Laser");
  EXPECT_EQ(backend->Jobs()[0].copies, 3);
  EXPECT_TRUE(backend->Jobs()[0].landscape);
  EXPECT_EQ(backend->Jobs()[0].title, u"Slide 4");
  const std::string pdf = JobText(0);
  EXPECT_EQ(pdf.rfind("%PDF-1.7", 0), 0u);
  EXPECT_NE(pdf.find("/NumCopies 3"), std::string::npos);
  // The MediaBox is the landscape page in points: 3508 / 300 * 72 = 841.92 and 2480 / 300 * 72 =
  // 595.20.
  EXPECT_NE(pdf.find("/MediaBox [0 0 841.92 595.20]"), std::string::npos);
  EXPECT_NE(pdf.find("/Title (Slide 4)"), std::string::npos);

  // An aborted job reaches nobody.
  printer->BeginDoc();
  printer->Abort();
  EXPECT_FALSE(printer->Printing());
  EXPECT_EQ(backend->Jobs().size(), 1u);
}

TEST_F(Printing, UnknownDevicesAreAppendedAndNeedADeviceModeForSettings) {
  TPrinter* printer = Printer();
  // A name not in the list is appended as 'name on port' after the three known entries, hence
  // index 3; without a device mode it reports no capabilities.
  printer->SetPrinter(u"Plotter", u"drv", u"LPT2:", nullptr);
  EXPECT_EQ(printer->GetPrinters().back(), u"Plotter on LPT2:");
  EXPECT_EQ(printer->GetPrinterIndex(), 3);
  EXPECT_EQ(printer->Capabilities(), 0);
  EXPECT_EQ(MessageOf([&] { printer->SetCopies(2); }), "Operation not supported on selected printer");
  EXPECT_EQ(MessageOf([&] { printer->GetCopies(); }), "Operation not supported on selected printer");
  EXPECT_EQ(MessageOf([&] { printer->PageWidth(); }), "Printer selected is not valid");

  // A known device keeps its entry; a given device mode is used as it is.
  win::DEVMODEW mode;
  // Only DM_COPIES is flagged, so copies become the sole capability and the count 5 is taken from
  // this mode.
  mode.dmFields = win::DM_COPIES;
  mode.dmCopies = 5;
  printer->SetPrinter(u"Photo", u"", u"", &mode);
  EXPECT_EQ(printer->GetPrinterIndex(), 2);
  EXPECT_EQ(printer->GetPrinters().size(), 4u);
  EXPECT_EQ(printer->Capabilities(), TPrinter::kCanCopies);
  EXPECT_EQ(printer->GetCopies(), 5);
  std::u16string device, driver, port;
  std::unique_ptr<win::DEVMODEW> copy;
  printer->GetPrinter(device, driver, port, copy);
  EXPECT_EQ(device, u"Photo");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->dmCopies, 5);
}
