/*
 * Tests TKavPrintDialog over a two-slide project kept in memory, with the raw test loader, an
 * in-memory window layer, a printer back end that records its jobs as files under a temp tree, and
 * a file dialog provider that records each request and gives a set answer. Run scripts the clicks,
 * Frame supplies the current frame, and the save and print results are read back from the printer
 * jobs and the saved files.
 */
#include "KavLib2/KavViewer/KavDialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "KavLib2/KavViewer/AccessorTestSupport.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/oqFileStream.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/Win32/winCommonDialogs.h"
#include "RoViz/Win32/winPrinters.h"
#include "RoViz/Win32/winScreenDpi.h"
#include "RoViz/Win32/winShlObj.h"
#include "platform/dialogs/commdlg.h"
#include "platform/dialogs/dialogbox.h"
#include "platform/kernel/TempTree.h"
#include "platform/kernel/files.h"
#include "platform/print/print.h"
#include "platform/user/memory_backend.h"

namespace {

// The data is not "RAWP", so the raw loader, which is also registered for ".jpg", declines it. The
// explicit length keeps the embedded NUL and drops the terminating one.
constexpr char kJpegBytes[] = "\xFF\xD8\xFF\xE0 not decoded, copied \x00\x01\xFF\xD9";

class PrintDialogTest : public accessortest::AccessorTest {
 protected:
  // The base SetUp runs first, so the raw loader is registered before the project's pictures are
  // opened.
  void SetUp() override {
    AccessorTest::SetUp();
    win::ResetWindowLayer();
    win::SetWindowBackend(std::make_shared<win::MemoryWindowBackend>());
    InitGlobalWndAPI();
    InitSysInfo();
    InitScreenDpi();
    InitCommonDialogs();
    InitFileStream();
    printers_ = std::make_shared<win::FilePrinterBackend>(tree_.Root(), std::vector<win::PrinterDestination>{
                                                                            {u"Laser", true}});
    win::SetPrinterBackend(printers_);
    win::SetFileDialogProvider([this](const win::FileDialogRequest& request) {
      saveRequests_.push_back(request);
      return saveAnswer_;
    });
    memory_ = MakeRef<slidetest::TMemoryFileSource>();
    // Slide 1 shows wide.raw (40 x 20, seed 2) and slide 2 shows photo.jpg. CanRestore=1 is what
    // ControlsFollowTheProject pairs with the Save button.
    memory_->Files[u"Project.kav"] =
        "[Main]\r\nCanRestore=1\r\n[Slide1]\r\npicture=wide.raw\r\n[Slide2]\r\npicture=photo.jpg\r\n";
    memory_->Files[u"wide.raw"] = accessortest::RawPicture(40, 20, 2);
    memory_->Files[u"photo.jpg"] = std::string(kJpegBytes, sizeof kJpegBytes - 1);
    TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(memory_.get());
    locator_ = MakeRef<TKavShowLocator>(accessor.detach(), u"Project.kav", true);
  }
  // The locator and the files are released before the base TearDown, whose live-image-handle check
  // would otherwise count their images.
  void TearDown() override {
    locator_.reset();
    memory_.reset();
    win::SetDialogScript(nullptr);
    win::SetFileDialogProvider(nullptr);
    DoneFileStream();
    DonePrinter();
    win::SetPrinterBackend(nullptr);
    win::RegisterSystemEntry(u"shell32.dll", "SHCreateItemFromParsingName", nullptr);
    DoneShlObj();
    DoneGlobalWndAPI();
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
    AccessorTest::TearDown();
  }
  // Runs the dialog with a script that clicks the buttons of the given ids in order (0: the check
  // box); answers the dialog's result.
  intptr_t Run(TKavPrintDialog* dialog, std::vector<uint16_t> clicks, bool check) {
    // The check box is clicked with a sent message, so it is handled at once. The button clicks
    // are posted, so they arrive after it, in the given order.
    win::SetDialogScript([dialog, clicks, check](win::HWND) {
      for (TCustomDialogItem* item : dialog->Items())
        if (check && dialog->Items().size() && item->Id == 0)
          win::SendMessageW(item->Window, win::BM_CLICK, 0, 0);
      for (uint16_t id : clicks)
        for (TCustomDialogItem* item : dialog->Items())
          if (item->Id == id && id != 0) win::PostMessageW(item->Window, win::BM_CLICK, 0, 0);
    });
    // The cast reaches the TDialog instance Execute. TKavPrintDialog::Execute is the static
    // three-argument form.
    return static_cast<TDialog*>(dialog)->Execute(nullptr);
  }
  TRef<TKavPrintDialog> Dialog(TCallBackClass* context) {
    return MakeRef<TKavPrintDialog>(locator_->Project, nullptr, context->Callback());
  }
  // Seed 7 keeps the frame's pixels apart from the main image's (seed 2).
  TRef<TImage> Frame(int w, int h) {
    memory_->Files[u"frame.raw"] = accessortest::RawPicture(w, h, 7);
    return locator_->Accessor->OpenImage(u"frame.raw");
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempTree tree_;
  std::shared_ptr<win::FilePrinterBackend> printers_;
  std::vector<win::FileDialogRequest> saveRequests_;
  std::optional<std::vector<std::u16string>> saveAnswer_;
  TRef<slidetest::TMemoryFileSource> memory_;
  TRef<TKavShowLocator> locator_;
};

// A plain ini without CanRestore gives no Save button and takes its caption from
// opt_lng_print_caption. The static Execute throws EAbort with a null owner or a null project.
TEST_F(PrintDialogTest, ControlsFollowTheProject) {
  TRef<TCallBackClass> context = MakeRef<TCallBackClass>(locator_.get(), nullptr, 0);
  EXPECT_TRUE(Dialog(context.get())->HasSaveButton());
  TRef<TIniFile> plain = MakeRef<TIniFile>();
  plain->LoadFromText("[Main]\r\nopt_lng_print_caption=Drucken\r\n");
  TRef<TKavPrintDialog> dialog = MakeRef<TKavPrintDialog>(plain.get(), nullptr, context->Callback());
  EXPECT_FALSE(dialog->HasSaveButton());
  EXPECT_EQ(dialog->Caption, u"Drucken");
  std::vector<std::u16string> captions;
  for (TCustomDialogItem* item : dialog->Items()) captions.push_back(item->Caption);
  EXPECT_EQ(captions, (std::vector<std::u16string>{u"Print", u"Only Main Image", u"Change Printer"}));
  EXPECT_THROW(TKavPrintDialog::Execute(nullptr, plain.get(), context->Callback()), EAbort);
  EXPECT_THROW(TKavPrintDialog::Execute(reinterpret_cast<win::HWND>(0x20000), nullptr, context->Callback()), EAbort);
}

TEST_F(PrintDialogTest, PrintsTheFrameInItsOrientation) {
  struct Case {
    int w, h;
    bool onlyMain;
    bool landscape;
  };
  // The main image of slide 1 is 40 x 20; a frame taller than wide prints portrait.
  const Case cases[] = {{30, 60, false, false}, {60, 30, false, true}, {30, 60, true, true}};
  size_t jobs = 0;
  for (const Case& c : cases) {
    TRef<TImage> frame = Frame(c.w, c.h);
    TRef<TCallBackClass> context = MakeRef<TCallBackClass>(locator_.get(), frame.get(), 0);
    TRef<TKavPrintDialog> dialog = Dialog(context.get());
    EXPECT_EQ(Run(dialog.get(), {kCmdPrint}, c.onlyMain), kCmdPrint);
    ASSERT_EQ(printers_->Jobs().size(), ++jobs);
    const win::PrintJob& job = printers_->Jobs().back();
    EXPECT_EQ(job.landscape, c.landscape) << c.w << "x" << c.h;
    EXPECT_EQ(job.title, u"Slideshow");
    EXPECT_EQ(job.pdf.compare(0, 5, "%PDF-"), 0);
    memory_->Files.erase(u"frame.raw");
  }
  // No frame and no main image: nothing is printed.
  TRef<TCallBackClass> none = MakeRef<TCallBackClass>(locator_.get(), nullptr, 5);
  Run(Dialog(none.get()).get(), {kCmdPrint}, true);
  EXPECT_EQ(printers_->Jobs().size(), jobs);
}

TEST_F(PrintDialogTest, SavesTheMainImageFileOrTheFrame) {
  struct Case {
    int32_t slide;
    bool onlyMain;
    std::u16string proposed, ext;
  };
  // Slide indexes start at 0. Main-only saving of photo.jpg proposes that name and copies the
  // file. wide.raw is proposed as "wide.bmp" and written as a BMP. Saving the frame of index 1
  // proposes "Slide2.bmp".
  const Case cases[] = {{1, true, u"photo.jpg", u"jpg"}, {0, true, u"wide.bmp", u"bmp"}, {1, false, u"Slide2.bmp", u"bmp"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string target = tree_.Root() + "/saved" + std::to_string(n++);
    saveAnswer_ = std::vector<std::u16string>{win::WindowsPathOf(target)};
    saveRequests_.clear();
    TRef<TImage> frame = Frame(30, 20);
    TRef<TCallBackClass> context = MakeRef<TCallBackClass>(locator_.get(), frame.get(), c.slide);
    TRef<TKavPrintDialog> dialog = Dialog(context.get());
    EXPECT_EQ(Run(dialog.get(), {kCmdSave}, c.onlyMain), win::IDCANCEL) << "saving leaves the dialog open";
    ASSERT_EQ(saveRequests_.size(), 1u);
    EXPECT_EQ(saveRequests_[0].fileName, c.proposed);
    EXPECT_EQ(saveRequests_[0].defaultExtension, c.ext);
    const std::string saved = Read(target);
    if (c.ext == u"jpg") {
      EXPECT_EQ(saved, std::string(kJpegBytes, sizeof kJpegBytes - 1)) << "byte for byte";
    } else {
      int32_t w = 0, h = 0;
      std::vector<uint32_t> pixels = accessortest::BmpPixels(saved, w, h);
      EXPECT_EQ(w, c.onlyMain ? 40 : 30);
      EXPECT_EQ(h, 20);
      ASSERT_FALSE(pixels.empty());
      // Only the colour bits are compared. pixels[0] is the top-left pixel, because BmpPixels
      // turns the bottom-up rows over.
      EXPECT_EQ(pixels[0] & 0xFFFFFF, accessortest::PixelAt(0, 0, c.onlyMain ? 2 : 7) & 0xFFFFFF);
    }
    memory_->Files.erase(u"frame.raw");
  }
}

// A header copied from an empty TFastDIB makes PrintDibPage fail without starting a job.
TEST_F(PrintDialogTest, ZeroSidedPictureAbortsTheJob) {
  TRef<TFastDIB> empty = MakeRef<TFastDIB>();
  TDibRecord record;
  record.Info.bmiHeader = empty->Info.Header;
  EXPECT_FALSE(PrintDibPage(record, "Slideshow"));
  EXPECT_TRUE(printers_->Jobs().empty());
}

}  // namespace
