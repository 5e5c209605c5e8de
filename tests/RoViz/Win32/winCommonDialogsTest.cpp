/*
 * Tests the common-dialog wrappers. These turn option bits into flag words for the old-style and
 * COM file dialogs and convert filter and multi-selection strings. The tests cover TSaveDialog's
 * requests and results in both styles, the old-style hook and picture preview, the print dialog's
 * placement, flags and copy rule, and printing a DIB page as a PDF job. The fixture sends every
 * file dialog to a provider that records each win::FileDialogRequest and returns answer. Print
 * jobs go to a FilePrinterBackend writing into a temporary tree with the single destination
 * "Laser". Without UseOldStyle the COM dialog is used; UseOldStyle reports version 5.1. TearDown
 * removes each provider and runs InitSysInfo again, so the default version is in force afterwards.
 */
#include "RoViz/Win32/winCommonDialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <zlib.h>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/oxGfxImage.h"
#include "RoViz/Win32/oqFileStream.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/Win32/winAppEventList.h"
#include "RoViz/Win32/winHooks.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxTimer2.h"
#include "RoViz/Win32/winPrinters.h"
#include "RoViz/Win32/winShlObj.h"
#include "platform/dialogs/dialogbox.h"
#include "platform/kernel/TempTree.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/sysinfo.h"

namespace {

class CommonDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    DoneShlObj();
    InitCommonDialogs();
    InitSysInfo();
    // The file makes T:\pics an existing folder for the start-folder cases. Its content "x" is not
    // a picture, which the preview test relies on.
    tree.MakeFile("pics/slide.jpg", "x");
    // Every request is recorded before the reply; an empty answer stands for a cancelled dialog.
    win::SetFileDialogProvider([this](const win::FileDialogRequest& request) {
      requests.push_back(request);
      return answer;
    });
    // A printer backend with the single destination "Laser", writing its job files under the
    // temporary root.
    backend = std::make_shared<win::FilePrinterBackend>(tree.Root(), std::vector<win::PrinterDestination>{
                                                                         {u"Laser", true}});
    win::SetPrinterBackend(backend);
  }
  void TearDown() override {
    win::SetFileDialogProvider(nullptr);
    win::SetPrintDialogProvider(nullptr);
    // Resets the version report and runs InitSysInfo again, since the layer only reads the report
    // at init.
    win::ResetReportedVersion();
    InitSysInfo();
    DonePrinter();
    win::SetPrinterBackend(nullptr);
    // Other tests of this program expect a shell without shell items.
    win::RegisterSystemEntry(u"shell32.dll", "SHCreateItemFromParsingName", nullptr);
    DoneShlObj();
  }
  // Reports 5.1 and reinitialises, which makes the dialogs take the old-style path.
  static void UseOldStyle() {
    win::SetReportedVersion(5, 1, 2600, win::VER_PLATFORM_WIN32_NT, u"Service Pack 3");
    InitSysInfo();
  }
  // Reads the index-th job file whole, in binary, as the backend wrote it.
  std::string JobText(size_t index) {
    std::ifstream in(backend->JobFile(index), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempTree tree;
  std::vector<win::FileDialogRequest> requests;
  // nullopt answers as a cancel; a vector answers with the paths chosen.
  std::optional<std::vector<std::u16string>> answer;
  std::shared_ptr<win::FilePrinterBackend> backend;
};

}  // namespace

TEST(FileDialogTables, OptionBitsMapToBothFlagColumns) {
  // The option bits 0 to 20 map one-to-one onto the old-style flags. The COM column holds 0 for
  // the bits that are not passed to the COM dialog.
  const uint32_t oldStyle[21] = {0x1,    0x2,     0x4,     0x8,     0x10,     0x100,    0x200,
                                 0x400,  0x800,   0x1000,  0x2000,  0x4000,   0x8000,   0x10000,
                                 0x20000, 0x40000, 0x100000, 0x400000, 0x800000, 0x2000000, 0x10000000};
  const uint32_t com[21] = {0,      0x2,    0,      0x8,    0,        0x100, 0x200, 0x4,       0x800,     0x1000,    0x2000,
                            0x4000, 0x8000, 0x10000, 0, 0, 0x100000, 0,     0,     0x2000000, 0x10000000};
  for (int bit = 0; bit < 21; ++bit) {
    EXPECT_EQ(FileDialogFlags(1u << bit, false), oldStyle[bit]) << bit;
    EXPECT_EQ(FileDialogFlags(1u << bit, true), com[bit]) << bit;
  }
  // 0x800004 is the old-style flags 0x4 and 0x800000 (bits 2 and 18), and both bits are 0 in the
  // COM column, hence 0 there.
  EXPECT_EQ(FileDialogFlags(kDefaultSaveOptions, false), 0x800004u);
  EXPECT_EQ(FileDialogFlags(kDefaultSaveOptions, true), 0u);
  // Bit 21 is past the table and maps to nothing.
  EXPECT_EQ(FileDialogFlags(1u << 21, false), 0u);  // no such option
}

TEST(FileDialogTables, FiltersInBothForms) {
  // Each label and pattern is followed by a NUL: "Pictures" (8) + 1 + "*.jpg" (5) + 1 = 15
  // characters.
  EXPECT_EQ(OldStyleFilter(u"Pictures|*.jpg"), std::u16string(u"Pictures\0*.jpg\0", 15));
  using Types = std::vector<std::pair<std::u16string, std::optional<std::u16string>>>;
  EXPECT_EQ(SplitFileTypes(u"JPEG|*.jpg|Bitmap|*.bmp"), (Types{{u"JPEG", u"*.jpg"}, {u"Bitmap", u"*.bmp"}}));
  // A name with no pattern after it gets nullopt, while a trailing "|" gives an empty pattern. An
  // empty filter gives no types.
  EXPECT_EQ(SplitFileTypes(u"JPEG|*.jpg|Bitmap"), (Types{{u"JPEG", u"*.jpg"}, {u"Bitmap", std::nullopt}}));
  EXPECT_EQ(SplitFileTypes(u"Only"), (Types{{u"Only", std::nullopt}}));
  EXPECT_EQ(SplitFileTypes(u"Empty|"), (Types{{u"Empty", u""}}));
  EXPECT_EQ(SplitFileTypes(u""), Types{});
}

TEST(FileDialogTables, MultiSelectionResultsSplit) {
  using Paths = std::vector<std::u16string>;
  // The first part is the folder and each further part a name joined to it with a backslash. The
  // double NUL ends the list.
  EXPECT_EQ(SplitMultiSelection(std::u16string(u"C:\\dir\0a.jpg\0b.jpg\0\0", 21)), (Paths{u"C:\\dir\\a.jpg", u"C:\\dir\\b.jpg"}));
  // A folder that already ends in a backslash gets no second one.
  EXPECT_EQ(SplitMultiSelection(std::u16string(u"C:\\\0a.jpg\0\0", 11)), (Paths{u"C:\\a.jpg"}));
  // A single part is taken as a complete path.
  EXPECT_EQ(SplitMultiSelection(std::u16string(u"C:\\one.jpg\0\0", 12)), (Paths{u"C:\\one.jpg"}));
  EXPECT_EQ(SplitMultiSelection(std::u16string(u"\0", 1)), Paths{});
}

// If the file name's folder exists and no InitialDir is given, that folder is where the dialog
// starts. A given InitialDir wins. A missing folder leaves the folder empty, and the bare name is
// passed either way.
TEST_F(CommonDialogs, TheComDialogStartsInTheFolderOfTheNameOrKeepsItsOwn) {
  struct Case {
    std::u16string initialDir, fileName;
    std::u16string folder, name;
  } cases[] = {
      {u"", u"T:\\pics\\slide.jpg", u"T:\\pics\\", u"slide.jpg"},
      {u"T:\\", u"T:\\pics\\slide.jpg", u"T:\\", u"slide.jpg"},
      {u"", u"T:\\missing\\slide.jpg", u"", u"slide.jpg"},  // a missing folder keeps the dialog's own
      {u"", u"", u"", u""},
  };
  answer = std::vector<std::u16string>{u"T:\\pics\\out.jpg"};
  for (const Case& c : cases) {
    auto dialog = MakeRef<TSaveDialog>();
    dialog->InitialDir = c.initialDir;
    dialog->FileName = c.fileName;
    dialog->Filter = u"JPEG|*.jpg|Bitmap";
    dialog->FilterIndex = 2;
    dialog->DefaultExt = u"jpg";
    dialog->Options = kDefaultSaveOptions | kOptOverwritePrompt;
    ASSERT_TRUE(dialog->Execute());
    const win::FileDialogRequest& request = requests.back();
    EXPECT_TRUE(request.comDialog);
    EXPECT_EQ(request.folder, c.folder) << std::string(c.fileName.begin(), c.fileName.end());
    EXPECT_EQ(request.fileName, c.name);
    // kDefaultSaveOptions maps to 0 for the COM dialog, so 0x2 comes from kOptOverwritePrompt
    // alone.
    EXPECT_EQ(request.flags, 0x2u);
    // FilterIndex passes through as typeIndex, and the second type has no pattern because "Bitmap"
    // ends the filter without one.
    EXPECT_EQ(request.typeIndex, 2u);
    ASSERT_EQ(request.types.size(), 2u);
    EXPECT_FALSE(request.types[1].second.has_value());
    EXPECT_EQ(request.defaultExtension, u"jpg");
    // The chosen path replaces FileName after a successful Execute.
    EXPECT_EQ(dialog->FileName, u"T:\\pics\\out.jpg");
  }
  // Several chosen with multi-selection; cancel keeps the name.
  answer = std::vector<std::u16string>{u"T:\\a.jpg", u"T:\\b.jpg", u"T:\\c.jpg"};
  auto dialog = MakeRef<TSaveDialog>();
  dialog->Options |= kOptAllowMultiSelect;
  ASSERT_TRUE(dialog->Execute());
  // With multi-selection every chosen path lands in Files, and FileName takes the first.
  EXPECT_EQ(dialog->Files, *answer);
  EXPECT_EQ(dialog->FileName, u"T:\\a.jpg");
  answer.reset();
  // A cancel empties Files but leaves FileName as it was.
  EXPECT_FALSE(dialog->Execute());
  EXPECT_TRUE(dialog->Files.empty());
  EXPECT_EQ(dialog->FileName, u"T:\\a.jpg");
}

TEST_F(CommonDialogs, TheOldStyleDialogBelowVersion6) {
  UseOldStyle();
  answer = std::vector<std::u16string>{u"T:\\pics\\a.jpg", u"T:\\pics\\b.jpg"};
  auto dialog = MakeRef<TSaveDialog>();
  dialog->Filter = u"JPEG|*.jpg";
  dialog->Options |= kOptAllowMultiSelect;
  // 300 characters, so the test can check that none are cut from the request.
  dialog->FileName = std::u16string(300, u'n');  // longer than the plain buffer
  ASSERT_TRUE(dialog->Execute());
  const win::FileDialogRequest& request = requests.back();
  EXPECT_FALSE(request.comDialog);
  EXPECT_EQ(request.fileName, std::u16string(300, u'n'));
  // The flags combine 0x800004 from the default options, 0x200 from multi-selection (bit 6 in the
  // table) and 0x88020 added by the old-style call.
  EXPECT_EQ(request.flags, 0x800004u | 0x200u | 0x88020u);
  ASSERT_EQ(request.types.size(), 1u);
  EXPECT_EQ(request.types[0].second, std::optional<std::u16string>(u"*.jpg"));
  // In old style the multi-selection answer is split into Files as well.
  EXPECT_EQ(dialog->Files, (std::vector<std::u16string>{u"T:\\pics\\a.jpg", u"T:\\pics\\b.jpg"}));

  // Without multi-selection the single result is taken whole, even from a plain buffer.
  auto single = MakeRef<TSaveDialog>();
  single->FileName = std::u16string(300, u'n');
  answer = std::vector<std::u16string>{u"T:\\pics\\one.jpg"};
  ASSERT_TRUE(single->Execute());
  EXPECT_EQ(single->Files, (std::vector<std::u16string>{u"T:\\pics\\one.jpg"}));
  // The single answer becomes both the only entry of Files and the FileName.
  EXPECT_EQ(single->FileName, u"T:\\pics\\one.jpg");
}

// Records what the old-style dialog's window procedure hands on.
class TWatchedSaveDialog : public TSaveDialog {
 public:
  // The callbacks run in order, and the test compares the whole sequence.
  std::vector<std::string> Events;

 protected:
  void SelectionChanged(win::HWND) override { Events.push_back("selection"); }
  void FolderChanged(win::HWND) override { Events.push_back("folder"); }
  void TypeChanged(win::HWND) override { Events.push_back("type"); }
  void DialogDestroyed(win::HWND) override { Events.push_back("destroyed"); }
};

TEST_F(CommonDialogs, TheOldStyleHookTurnsNotificationsIntoCalls) {
  UseOldStyle();
  auto dialog = MakeRef<TWatchedSaveDialog>();
  win::HWND window = nullptr;
  // The provider sends WM_NOTIFY to the hooked dialog window. The fourth code, 12345, is not one
  // the hook handles, so it produces no event.
  win::SetFileDialogProvider([&](const win::FileDialogRequest& request) {
    window = request.dialog;
    EXPECT_TRUE(request.flags & win::OFN_ENABLEHOOK);
    EXPECT_TRUE(win::IsWindow(window));
    for (win::UINT code : {win::CDN_SELCHANGE, win::CDN_FOLDERCHANGE, win::CDN_TYPECHANGE, win::UINT{12345}}) {
      win::NMHDR header{window, 0, code};
      win::SendMessageW(window, win::WM_NOTIFY, 0, reinterpret_cast<win::LPARAM>(&header));
    }
    EXPECT_TRUE(dialog->Events == (std::vector<std::string>{"selection", "folder", "type"}));
    return std::optional<std::vector<std::u16string>>(std::vector<std::u16string>{u"T:\\x.jpg"});
  });
  ASSERT_TRUE(dialog->Execute());
  // "destroyed" comes only after the provider returns, when the dialog window is torn down.
  EXPECT_EQ(dialog->Events, (std::vector<std::string>{"selection", "folder", "type", "destroyed"}));
  EXPECT_FALSE(win::IsWindow(window));  // the window went with the dialog call

  // A cancelled dialog is torn down the same way.
  dialog->Events.clear();
  // A cancelling provider still produces the destroyed call, and nothing else.
  win::SetFileDialogProvider([](const win::FileDialogRequest&) { return std::nullopt; });
  EXPECT_FALSE(dialog->Execute());
  EXPECT_EQ(dialog->Events, (std::vector<std::string>{"destroyed"}));
}

TEST_F(CommonDialogs, ThePrintHookCentresOverAnOwnerWindow) {
  win::RegisterDialogClasses();
  // A dialog-class owner at (100, 50), 800 x 600, to centre over.
  win::HWND owner = win::CreateWindowExW(0, u"#32770", u"owner", win::WS_POPUP, 100, 50, 800, 600, nullptr, nullptr,
                                         nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  struct Case {
    win::HWND owner;
    win::POINT expected;
  } cases[] = {
      {owner, {100 + (800 - win::kPrintDialogSize.cx) / 2, 50 + (600 - win::kPrintDialogSize.cy) / 3}},
      {nullptr, {0, 0}},  // no owner: the dialog stays where the system put it
  };
  for (const Case& c : cases) {
    // The -1 values show whether the provider ran and measured the window.
    win::RECT placed{-1, -1, -1, -1};
    win::SetPrintDialogProvider([&](win::PrintDialogRequest& request) {
      win::GetWindowRect(request.dialog, &placed);
      // Returning false cancels, so Execute returns false after the placement has been measured.
      return false;
    });
    auto print = MakeRef<TPrintDialog>();
    print->Owner = c.owner;
    EXPECT_FALSE(print->Execute());
    EXPECT_EQ(placed.left, c.expected.x);
    EXPECT_EQ(placed.top, c.expected.y);
    EXPECT_EQ(placed.right - placed.left, win::kPrintDialogSize.cx);
  }
  win::DestroyWindow(owner);
}

// Over the application's hidden main window (the owner a dialog without one gets) the print
// dialog stays where the system put it.
TEST_F(CommonDialogs, ThePrintHookLeavesADialogOverTheApplicationWindowInPlace) {
  win::RegisterDialogClasses();
  InitGlobalWndAPI();
  InitHookManager();
  InitAppEventList();
  InitWinApplication();
  // CreateApplication's reference is detached and recast, so the test holds the application as
  // TOxApplication.
  auto app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
  app->Initialize();
  ASSERT_NE(app->Handle(), nullptr);
  for (win::HWND owner : {win::HWND{nullptr}, app->Handle()}) {
    win::HWND seenOwner = nullptr;
    win::RECT placed{-1, -1, -1, -1};
    win::SetPrintDialogProvider([&](win::PrintDialogRequest& request) {
      seenOwner = request.owner;
      win::GetWindowRect(request.dialog, &placed);
      return false;
    });
    auto print = MakeRef<TPrintDialog>();
    print->Owner = owner;
    EXPECT_FALSE(print->Execute());
    // With or without an explicit owner, the request's owner is the application's window, and the
    // dialog stays at (0, 0).
    EXPECT_EQ(seenOwner, app->Handle());
    EXPECT_EQ(placed.left, 0);
    EXPECT_EQ(placed.top, 0);
  }
  // Shutdown and release come before the Done calls, which undo the setup from the most recent
  // Init call back to the first.
  app->Shutdown();
  app.reset();
  DoneMultiTimer();
  DoneWinApplication();
  DoneHookManager();
  DoneGlobalWndAPI();
}

// A 24-bit bottom-up BMP of the given rows (top row first, 0xRRGGBB).
std::string Bmp(const std::vector<std::vector<uint32_t>>& rows) {
  // Rows are padded to a multiple of 4 bytes: a 2-pixel row needs 6 bytes and is stored in 8.
  const int32_t width = int32_t(rows[0].size()), height = int32_t(rows.size());
  const int32_t stride = (width * 3 + 3) & ~3;
  // 54 bytes of headers (14 file + 40 info) come before the pixel rows.
  std::string out(54 + size_t(stride) * size_t(height), '\0');
  auto put = [&](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + size_t(i)] = char((value >> (8 * i)) & 0xFF);
  };
  out[0] = 'B';
  out[1] = 'M';
  // The file size goes at offset 2, the pixel offset 54 at 10, the info header size 40 at 14, one
  // plane at 26, and 24 bits per pixel at 28.
  put(2, uint32_t(out.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, uint32_t(width), 4);
  put(22, uint32_t(height), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) put(54 + size_t(height - 1 - y) * size_t(stride) + size_t(x) * 3, rows[size_t(y)][size_t(x)], 3);
  return out;
}

TEST_F(CommonDialogs, ThePictureDialogPreviewsTheSelectedFile) {
  UseOldStyle();
  InitFileStream();
  InitBitmapUnits();
  InitGfxImage();
  InitBitmapLoader();
  tree.MakeFile("pics/wide.bmp", Bmp({{0x102030, 0x405060, 0x708090, 0xA0B0C0}, {0x111111, 0x222222, 0x333333, 0x444444}}));
  auto dialog = MakeRef<TXPOpenPictureDialog>();
  std::vector<std::u16string> labels;
  win::SetFileDialogProvider([&](const win::FileDialogRequest& request) {
    EXPECT_EQ(request.templateName, u"OXDLGTEMPLATE");
    EXPECT_TRUE(request.flags & win::OFN_ENABLETEMPLATE);
    // ImagePanel exists only while the dialog is open; it is null again after Execute.
    TImagePanel* image = dialog->ImagePanel();
    if (!image) {
      ADD_FAILURE() << "no preview";
      return std::optional<std::vector<std::u16string>>();
    }
    // Selecting a file in the dialog window drives the preview and the size label, which reads
    // "(4x2)".
    win::SelectDialogFile(request.dialog, u"T:\\pics\\wide.bmp");
    labels.push_back(dialog->SizeLabel()->Text());
    // 4 x 2 into 160 x 289 fits the width: 160 x 80, centred at row 104, on the button face.
    const std::vector<uint32_t>& view = image->View();
    EXPECT_EQ(view.size(), 160u * 289u);
    if (view.size() == 160u * 289u) {
      const win::DWORD face = win::GetSysColor(win::COLOR_BTNFACE);
      // GetSysColor gives 0x00BBGGRR; the red and blue bytes are swapped and the alpha byte is set
      // to opaque, to compare with the view's pixels.
      const uint32_t background = 0xFF000000u | ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF);
      // Row 103, just above the picture, shows the background.
      EXPECT_EQ(view[103 * 160], background);
      EXPECT_EQ(view[104 * 160] & 0xFFFFFFu, 0x102030u);
      // Row 183, column 159 is the picture's bottom-right pixel, 0x444444; row 184 below it is
      // background again.
      EXPECT_EQ(view[(104 + 79) * 160 + 159] & 0xFFFFFFu, 0x444444u);
      EXPECT_EQ(view[(104 + 80) * 160 + 159], background);
    }
    // The dialog grows by 100: the preview follows its height.
    win::RECT before{}, after{};
    win::GetWindowRect(dialog->PreviewPanel()->Handle(), &before);
    // The dialog grows by 100 in height only and keeps its position and z-order.
    win::SetWindowPos(request.dialog, nullptr, 0, 0, win::kFileDialogSize.cx, win::kFileDialogSize.cy + 100,
                      win::SWP_NOMOVE | win::SWP_NOZORDER);
    win::GetWindowRect(dialog->PreviewPanel()->Handle(), &after);
    EXPECT_EQ(after.bottom - before.bottom, 100);
    // A file that is gone, then a file that is no picture: nothing is shown.
    for (const char16_t* path : {u"T:\\pics\\missing.bmp", u"T:\\pics\\slide.jpg"}) {
      win::SelectDialogFile(request.dialog, path);
      labels.push_back(dialog->SizeLabel()->Text());
      EXPECT_EQ(image->PictureWidth(), 0);
    }
    return std::optional<std::vector<std::u16string>>(std::vector<std::u16string>{u"T:\\pics\\wide.bmp"});
  });
  EXPECT_TRUE(dialog->Execute());
  // One label for the picture, then an empty label for each failed selection.
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"(4x2)", u"", u""}));
  EXPECT_EQ(dialog->ImagePanel(), nullptr);  // the preview went with the dialog
  DoneBitmapLoader();
  DoneGfxImage();
  DoneFileStream();

  // A template nobody registered fails the dialog.
  std::u16string buffer(260, u'\0');
  // An old-style call asking for a template nobody registered.
  win::OPENFILENAMEW record;
  record.lpstrFile = buffer.data();
  record.nMaxFile = 260;
  record.Flags = win::OFN_ENABLETEMPLATE;
  record.lpTemplateName = u"NOSUCHTEMPLATE";
  EXPECT_FALSE(win::GetSaveFileNameW(&record));
  // The failure reason is CDERR_FINDRESFAILURE.
  EXPECT_EQ(win::CommDlgExtendedError(), win::CDERR_FINDRESFAILURE);
}

TEST_F(CommonDialogs, ALabelClicksOnAReleaseInsideWhileItHoldsTheCapture) {
  win::RegisterDialogClasses();
  win::HWND parent = win::CreateWindowExW(0, u"#32770", u"", win::WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                                          nullptr);
  // The label is 40 x 20, so a release at x 50 in its own coordinates is outside it.
  auto label = MakeRef<TWinLabel>(parent, 6, 6, 40, 20);
  int clicks = 0;
  label->OnClick = [&] { ++clicks; };
  // Packs x into the low 16 bits and y into the high 16, the mouse-message layout.
  auto at = [](int x, int y) { return win::LPARAM((y << 16) | (x & 0xFFFF)); };
  struct Case {
    bool press;
    win::LPARAM release;
    int clicks;
  } cases[] = {{true, at(5, 5), 1}, {true, at(50, 5), 0}, {false, at(5, 5), 0}};
  for (const Case& c : cases) {
    clicks = 0;
    if (c.press) win::SendMessageW(label->Handle(), win::WM_LBUTTONDOWN, 0, at(5, 5));
    win::SendMessageW(label->Handle(), win::WM_LBUTTONUP, 0, c.release);
    EXPECT_EQ(clicks, c.clicks);
    // The capture is given up in every case, whether or not it clicked.
    EXPECT_EQ(win::GetCapture(), nullptr);
  }
  win::DestroyWindow(parent);
  // Destroying the parent window also clears the label's handle.
  EXPECT_EQ(label->Handle(), nullptr);
}

TEST_F(CommonDialogs, PrintDialogFlagsAndTheCopyRule) {
  auto dialog = MakeRef<TPrintDialog>();
  // Defaults: 0x3000 plus the flags that hide print-to-file and turn off page numbers, selection
  // and warnings.
  EXPECT_EQ(dialog->DialogFlags(), 0x3000u | win::PD_HIDEPRINTTOFILE | win::PD_NOPAGENUMS | win::PD_NOSELECTION |
                                       win::PD_NOWARNING);
  dialog->Options = TPrintDialog::kPrintToFileAllowed | TPrintDialog::kPageNumbersAllowed |
                    TPrintDialog::kSelectionAllowed | TPrintDialog::kWarnings | TPrintDialog::kHelp |
                    TPrintDialog::kPrintToFileDisabled;
  dialog->PrintRange = 2;
  dialog->Collate = true;
  dialog->PrintToFile = true;
  dialog->TemplateName = u"PRINTTEMPLATE";
  // Enabling each option drops its "no" flag. PrintRange 2 maps to PD_PAGENUMS, and a TemplateName
  // adds PD_ENABLEPRINTTEMPLATE.
  EXPECT_EQ(dialog->DialogFlags(), win::PD_PAGENUMS | 0x3000u | win::PD_COLLATE | win::PD_DISABLEPRINTTOFILE |
                                       win::PD_PRINTTOFILE | win::PD_SHOWHELP | win::PD_ENABLEPRINTTEMPLATE);

  struct Case {
    uint16_t confirmedCopies;
    int16_t modeCopies;
    int32_t expected;
  } cases[] = {{1, 4, 4}, {3, 4, 3}, {1, 1, 1}};
  for (const Case& c : cases) {
    win::SetPrintDialogProvider([&](win::PrintDialogRequest& request) {
      EXPECT_EQ(request.names.device, u"Laser");
      request.copies = c.confirmedCopies;
      request.mode->dmCopies = c.modeCopies;
      // PD_SELECTION as the only returned flag gives PrintRange 1 and clears Collate.
      request.flags = win::PD_SELECTION;
      return true;
    });
    auto print = MakeRef<TPrintDialog>();
    ASSERT_TRUE(print->Execute());
    EXPECT_EQ(print->Copies, c.expected);
    // The chosen count is also passed to the printer.
    EXPECT_EQ(Printer()->GetCopies(), c.expected);
    EXPECT_EQ(print->PrintRange, 1);
    EXPECT_FALSE(print->Collate);
  }
  // A provider that refuses makes Execute return false.
  win::SetPrintDialogProvider([](win::PrintDialogRequest&) { return false; });
  EXPECT_FALSE(MakeRef<TPrintDialog>()->Execute());
}

// The first picture's pixels of a job's PDF, inflated (RGB bytes).
std::string FirstPicturePixels(const std::string& pdf, size_t size) {
  // Finds the first Flate-compressed stream in the job's PDF, or returns empty if there is none.
  const size_t filter = pdf.find("/FlateDecode");
  const size_t start = pdf.find("stream\n", filter);
  if (filter == std::string::npos || start == std::string::npos) return {};
  const size_t end = pdf.find("\nendstream", start);
  std::string out(size, '\0');
  uLongf outSize = static_cast<uLongf>(size);
  // start + 7 skips the "stream\n" marker to reach the compressed bytes.
  const auto* in = reinterpret_cast<const Bytef*>(pdf.data() + start + 7);
  // zlib's uncompress fills at most size bytes; on any error the result is empty.
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outSize, in, static_cast<uLong>(end - start - 7)) != Z_OK)
    return {};
  // Shrinks the result to the bytes actually inflated.
  out.resize(outSize);
  return out;
}

// Pictures the page does not take as they are (16 bits) go through a 32-bit copy in a context
// of their own and print with their colours; kinds no copy reads still abort the job.
TEST_F(CommonDialogs, PicturesThePageRefusesArePrintedFromTheirOwnContext) {
  // 2 x 3, bottom-up, 5-5-5: rows of red, green and blue from the top; rows padded to 4 bytes.
  const uint16_t red = 0x7C00, green = 0x03E0, blue = 0x001F;
  // Bottom-up, so memory row 0 (blue) is the bottom row. Each 2-pixel row is 4 bytes, already
  // aligned to 4.
  const uint16_t rows[3][2] = {{blue, blue}, {green, green}, {red, red}};
  TDibRecord dib;
  dib.Info.bmiHeader.biWidth = 2;
  dib.Info.bmiHeader.biHeight = 3;
  dib.Info.bmiHeader.biBitCount = 16;
  dib.Bits = rows;
  const size_t jobs = backend->Jobs().size();
  ASSERT_TRUE(PrintDibPage(dib, "Sixteen"));
  ASSERT_EQ(backend->Jobs().size(), jobs + 1);
  // 2 x 3 pixels at 3 bytes each gives 18 RGB bytes.
  const std::string pixels = FirstPicturePixels(JobText(jobs), 2 * 3 * 3);
  // The printed pixels come out top row first: red, green, blue, two of each per row.
  const std::string expected = std::string("\xFF\0\0\xFF\0\0", 6) + std::string("\0\xFF\0\0\xFF\0", 6) +
                               std::string("\0\0\xFF\0\0\xFF", 6);
  EXPECT_EQ(pixels, expected);

  uint8_t indexes[4] = {};
  TDibRecord paletted;
  paletted.Info.bmiHeader.biWidth = 2;
  paletted.Info.bmiHeader.biHeight = 2;
  paletted.Info.bmiHeader.biBitCount = 8;
  paletted.Bits = indexes;
  // An 8-bit paletted picture is refused. No job is added and the printer is left idle.
  EXPECT_FALSE(PrintDibPage(paletted, "Eight"));
  EXPECT_FALSE(Printer()->Printing());
  EXPECT_EQ(backend->Jobs().size(), jobs + 1);
}

TEST_F(CommonDialogs, PicturesFitThePageCentredAndAnEmptyOneAbortsTheJob) {
  struct Case {
    int width, height;
    const char* placement;
  } cases[] = {
      // Wider than the page: the page width, centred vertically (2480 x 620 at y 1444).
      {40, 10, "q 595.20 0 0 148.80 0.00 346.56 cm"},
      // Taller: the page height, centred horizontally (877 x 3508 at x 801).
      {10, 40, "q 210.48 0 0 841.92 192.24 0.00 cm"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pixels(static_cast<size_t>(c.width * c.height * 4), 0x80);
    TDibRecord dib;
    dib.Info.bmiHeader.biWidth = c.width;
    // A negative height marks a top-down picture.
    dib.Info.bmiHeader.biHeight = -c.height;
    dib.Info.bmiHeader.biBitCount = 32;
    dib.Bits = pixels.data();
    ASSERT_TRUE(PrintDibPage(dib, "Slide"));
    const std::string pdf = JobText(backend->Jobs().size() - 1);
    EXPECT_NE(pdf.find(c.placement), std::string::npos) << c.width << "x" << c.height;
  }
  const size_t jobs = backend->Jobs().size();
  TDibRecord empty;
  empty.Info.bmiHeader.biWidth = 0;
  empty.Info.bmiHeader.biHeight = 10;
  empty.Info.bmiHeader.biBitCount = 32;
  uint8_t pixel[4] = {};
  empty.Bits = pixel;
  // A zero-width picture fails, leaves the printer idle and adds no job.
  EXPECT_FALSE(PrintDibPage(empty, "Nothing"));
  EXPECT_FALSE(Printer()->Printing());
  EXPECT_EQ(backend->Jobs().size(), jobs);
}
