/*
 * Tests the dialog layer on the in-memory window backend. A template built with
 * DialogTemplateWriter is run modally by DialogBoxIndirectParamW, while a script set with
 * SetDialogScript drives the open dialog through injected keys, characters and messages. Drawing
 * is checked in two ways: by rendering the client area through WM_PRINTCLIENT into a 32-bit DIB
 * and comparing pixels with system colors, or by reading the backing image of a shown dialog. The
 * file and print tests switch on the layer's own dialogs, whose answers come back through the
 * usual common-dialog records and the COM save dialog.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs/commdlg.h"
#include "platform/dialogs/dialogbox.h"
#include "platform/dialogs/owndialogs.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/font.h"
#include "platform/kernel/TempTree.h"
#include "platform/print/print.h"
#include "platform/user/memory_backend.h"
#include "platform/user/paint.h"
#include "platform/user/sysparams.h"

using namespace win;

namespace {

// SetUp gives each test a fresh window layer on a new in-memory backend. TearDown also clears the
// dialog script, turns the own dialogs off and drops the printer backend, because tests set these
// globally.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowLayer();
    SetWindowBackend(std::make_shared<MemoryWindowBackend>());
  }
  void TearDown() override {
    SetDialogScript(nullptr);
    UseOwnDialogs(false);
    SetPrinterBackend(nullptr);
    ResetWindowLayer();
    SetWindowBackend(nullptr);
  }

  // Sends each character of text to the dialog as a typed character, in order.
  static void Type(HWND dialog, const std::u16string& text) {
    for (char16_t c : text) InjectChar(dialog, c);
  }
  // Presses and releases key the given number of times, one full stroke each.
  static void Key(HWND dialog, int32_t key, int times = 1) {
    for (int i = 0; i < times; ++i) InjectKey(dialog, key, true), InjectKey(dialog, key, false);
  }
  // Reads at most 63 characters of the window's title; longer captions come back cut short.
  static std::u16string Caption(HWND window) {
    char16_t text[64] = {};
    GetWindowTextW(window, text, 64);
    return text;
  }
};

// A 32-bit picture of the dialog's client area drawn through WM_PRINTCLIENT; pixels as COLORREF.
struct Rendering {
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;
  // Row-major, top row first, the same order in which Render fills the vector.
  COLORREF At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Builds a bitmap the size of the client area, asks the dialog to print its client area into it,
// then copies every pixel out.
Rendering Render(HWND dialog) {
  RECT client{};
  GetClientRect(dialog, &client);
  Rendering out;
  out.width = client.right, out.height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biWidth = out.width;
  // A negative height makes the DIB top-down, so the first row in memory is the top row and
  // Rendering's index y * width + x lines up with it.
  info.bmiHeader.biHeight = -out.height;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bitmap);
  SendMessageW(dialog, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), 0);
  for (int i = 0; i < out.width * out.height; ++i) {
    // Each DIB pixel is four bytes in blue, green, red order; reordering them through RGB gives a
    // COLORREF comparable with GetSysColor.
    const auto* p = static_cast<const uint8_t*>(bits) + i * 4;
    out.pixels.push_back(RGB(p[2], p[1], p[0]));
  }
  // The DC goes first so the bitmap is no longer selected into it when it is deleted.
  DeleteDC(dc);
  DeleteObject(bitmap);
  return out;
}

// Moves a child's screen rectangle into the dialog's client coordinates by converting its top-left
// corner and keeping its size, so it can index a Rendering.
RECT ChildRect(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  POINT origin{r.left, r.top};
  ScreenToClient(dialog, &origin);
  return RECT{origin.x, origin.y, origin.x + r.right - r.left, origin.y + r.bottom - r.top};
}

// Counts pixels exactly equal to color; the box's right and bottom edges are excluded.
int CountIn(const Rendering& picture, const RECT& box, COLORREF color) {
  int count = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) count += picture.At(x, y) == color;
  return count;
}

// Pixels of the box much darker than the button face: the drawn text.
int DarkIn(const Rendering& picture, const RECT& box) {
  int count = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) count += (picture.At(x, y) & 0xFF) < 100;
  return count;
}

// IDs of the template's controls, which are also the results expected when a button ends a dialog.
constexpr int kOk = 1, kOther = 10, kChecked = 11, kUnchecked = 12, kLabel = 13, kField = 14;

// The template holds a default push button, a second button, two auto check boxes, a static label
// and an edit field. All but the label are tab stops, so Tab moves from OK to Other, On, Off and
// the field, then back to OK.
std::vector<uint8_t> ControlsTemplate(DWORD dialogStyle) {
  DialogTemplateWriter writer(dialogStyle, 200, 100, u"Controls");
  writer.Add(kButtonClass, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 10, 60, 16, kOk, u"OK");
  writer.Add(kButtonClass, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 80, 10, 60, 16, kOther, u"Other");
  writer.Add(kButtonClass, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 35, 80, 10, kChecked, u"On");
  writer.Add(kButtonClass, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 100, 35, 80, 10, kUnchecked, u"Off");
  writer.Add(kStaticClass, WS_CHILD | WS_VISIBLE, 10, 55, 150, 10, kLabel, u"Label");
  writer.Add(kEditClass, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 70, 150, 14, kField, u"");
  return writer.Bytes();
}

// The procedure handles no message itself, so only the script and the layer's default handling act
// on the dialog. Returns the dialog's result.
INT_PTR RunControls(DWORD style, const DialogScript& script) {
  const std::vector<uint8_t> bytes = ControlsTemplate(style);
  FunctionProcedure procedure([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  SetDialogScript(script);
  return DialogBoxIndirectParamW(ProgramInstance(), bytes.data(), bytes.size(), nullptr, &procedure, 0);
}

TEST_F(Dialogs, ControlsDrawFramesCaptionsChecksAndStates) {
  const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
  const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME), highlight = GetSysColor(COLOR_HIGHLIGHT);
  RunControls(WS_POPUP, [&](HWND dialog) {
    // The check box is set and the focus moved before rendering, so both states show in the
    // picture.
    SendMessageW(GetDlgItem(dialog, kChecked), BM_SETCHECK, 1, 0);
    SetFocus(GetDlgItem(dialog, kOther));
    const Rendering picture = Render(dialog);
    const RECT ok = ChildRect(dialog, kOk), other = ChildRect(dialog, kOther);
    // Sampling the middle row keeps each test pixel off the corners of the frames.
    const int mid = (ok.top + ok.bottom) / 2;
    // The default button has a frame of two pixels, the other of one; the faces are plain.
    EXPECT_EQ(picture.At(ok.left, mid), frame);
    EXPECT_EQ(picture.At(ok.left + 1, mid), frame);
    EXPECT_EQ(picture.At(ok.left + 2, mid), face);
    EXPECT_EQ(picture.At(other.left, mid), shadow);
    EXPECT_EQ(picture.At(other.left + 1, mid), face);
    // The focused button shows the highlight inside its frame; the other does not.
    EXPECT_EQ(picture.At(other.left + 3, mid), highlight);
    EXPECT_EQ(CountIn(picture, ok, highlight), 0);
    // Each caption lies inside its frame, in the middle half of the button.
    for (const RECT& b : {ok, other}) {
      const int w = b.right - b.left;
      // Dark pixels must appear in the middle half, a quarter of the width in from each side. None
      // may appear in the strip from 5 pixels in to a fifth of the width, so a caption pushed to
      // the left edge fails.
      EXPECT_GT(DarkIn(picture, RECT{b.left + w / 4, b.top + 2, b.right - w / 4, b.bottom - 2}), 10);
      EXPECT_EQ(DarkIn(picture, RECT{b.left + 5, b.top + 5, b.left + w / 5, b.bottom - 5}), 0);
    }
    // A check mark only in the checked box (the boxes are the left 13 pixels).
    const RECT on = ChildRect(dialog, kChecked), off = ChildRect(dialog, kUnchecked);
    const COLORREF mark = GetSysColor(COLOR_WINDOWTEXT);
    // The box interior runs from one pixel inside to column 12, within the 13-pixel box.
    EXPECT_GT(CountIn(picture, RECT{on.left + 1, on.top + 1, on.left + 12, on.bottom - 1}, mark), 8);
    EXPECT_EQ(CountIn(picture, RECT{off.left + 1, off.top + 1, off.left + 12, off.bottom - 1}, mark), 0);
    EXPECT_GT(DarkIn(picture, RECT{on.left + 14, on.top, on.right, on.bottom}), 5);  // its caption
    EXPECT_GT(DarkIn(picture, ChildRect(dialog, kLabel)), 5);

    // Pressed with the mouse: a darker face, back to plain when released outside (no click).
    const HWND otherButton = GetDlgItem(dialog, kOther);
    // lParam packs x in the low word and y in the high word, so the press lands at 5, 5 inside the
    // button.
    SendMessageW(otherButton, WM_LBUTTONDOWN, 0, 0x00050005);
    EXPECT_NE(Render(dialog).At(other.left + 5, other.top + 5), face);
    // The release is at x 0x7FFF, far outside the button, so the press ends without a click.
    SendMessageW(otherButton, WM_LBUTTONUP, 0, 0x00050000 | 0x7FFF);
    EXPECT_EQ(Render(dialog).At(other.left + 5, other.top + 5), face);
  });
}

TEST_F(Dialogs, AShownDialogAndItsChangedControlsReachTheBackingImage) {
  // WS_VISIBLE is added so the dialog is shown and has a backing image to read.
  RunControls(WS_POPUP | WS_VISIBLE, [&](HWND dialog) {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(ReadBackingImage(dialog, width, height, pixels));
    const RECT on = ChildRect(dialog, kChecked);
    auto marked = [&] {
      // Rereads the image and counts pure black pixels, whose low 24 bits are zero, inside the
      // check box.
      ReadBackingImage(dialog, width, height, pixels);
      int count = 0;
      for (int y = on.top + 1; y < on.bottom - 1; ++y)
        for (int x = on.left + 1; x < on.left + 12; ++x)
          count += (pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF) == 0;
      return count;
    };
    const uint32_t face = GetSysColor(COLOR_BTNFACE);
    // The backing image keeps red in bits 16 to 23 and blue in the low byte, the reverse of a
    // COLORREF, so the face color is swapped before comparing. Pixel 5 lies on the top row.
    EXPECT_EQ(pixels[5] & 0xFFFFFF, ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF));
    EXPECT_EQ(marked(), 0);
    // A click on the box checks it; its WM_PAINT brings the mark into the dialog's image.
    SendMessageW(GetDlgItem(dialog, kChecked), BM_CLICK, 0, 0);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_GT(marked(), 8);
  });
}

TEST_F(Dialogs, KeysMoveTheFocusAndPressButtons) {
  // checked is the On box's state when the dialog ended. Five Tabs from OK wrap back to OK. Four
  // Shift+Tabs go to the field, Off, On and then Other.
  struct Case {
    const char* name;
    std::vector<int32_t> keys;
    INT_PTR result;
    int checked;
  } cases[] = {
      {"enter on the first stop", {VK_RETURN}, kOk, 0},
      {"tab to the other button", {VK_TAB, VK_RETURN}, kOther, 0},
      {"space clicks the focused button", {VK_TAB, VK_SPACE}, kOther, 0},
      {"space toggles a check box", {VK_TAB, VK_TAB, VK_SPACE, VK_ESCAPE}, IDCANCEL, 1},
      {"enter on a check box is the default", {VK_TAB, VK_TAB, VK_RETURN}, kOk, 0},
      {"tab from the last wraps", {VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_SPACE}, kOk, 0},
      {"shift tab from the first wraps round", {-VK_TAB, -VK_TAB, -VK_TAB, -VK_TAB, VK_SPACE}, kOther, 0},
  };
  for (const Case& c : cases) {
    // Stays -1 only if no command reached the procedure.
    int checked = -1;
    // Commands from the check boxes are ignored so toggling one never ends the dialog. Any other
    // command records the On box's check state and ends the dialog with that command's ID.
    FunctionProcedure procedure([&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
      if (message != WM_COMMAND || LowWord(wParam) == kChecked || LowWord(wParam) == kUnchecked) return 0;
      checked = static_cast<int>(SendMessageW(GetDlgItem(dialog, kChecked), BM_GETCHECK, 0, 0));
      EndDialog(dialog, LowWord(wParam));
      return 1;
    });
    SetDialogScript([&](HWND dialog) {
      for (int32_t key : c.keys) {
        // A negative key in a case stands for that key pressed with Shift held down around it.
        if (key < 0) InjectKey(dialog, VK_SHIFT, true);
        Key(dialog, key < 0 ? -key : key);
        if (key < 0) InjectKey(dialog, VK_SHIFT, false);
      }
    });
    const std::vector<uint8_t> bytes = ControlsTemplate(WS_POPUP);
    EXPECT_EQ(DialogBoxIndirectParamW(ProgramInstance(), bytes.data(), bytes.size(), nullptr, &procedure, 0), c.result)
        << c.name;
    EXPECT_EQ(checked, c.checked) << c.name;
  }
}

// Ending every running dialog ends a dialog and the one it runs over, before a command already
// queued to the inner one is handled; with none running it ends nothing.
TEST_F(Dialogs, EndAllDialogsEndsEachRunningLoop) {
  const std::vector<uint8_t> bytes = ControlsTemplate(WS_POPUP);
  FunctionProcedure procedure([](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message != WM_COMMAND) return 0;
    EndDialog(dialog, LowWord(wParam));
    return 1;
  });
  int ended = -1;
  INT_PTR inner = 0;
  // The inner run posts a command that would end it with kOk, then ends every dialog at once. If
  // the posted command were handled first, inner would be kOk.
  const DialogScript innerScript = [&](HWND dialog) {
    PostMessageW(dialog, WM_COMMAND, MakeWParam(kOk, 0), 0);  // would end it with kOk
    ended = EndAllDialogs(IDCANCEL);
  };
  SetDialogScript([&](HWND outer) {
    // Set before the nested run, so the inner dialog gets innerScript instead of running this
    // outer script again.
    SetDialogScript(innerScript);
    inner = DialogBoxIndirectParamW(ProgramInstance(), bytes.data(), bytes.size(), outer, &procedure, 0);
  });
  EXPECT_EQ(DialogBoxIndirectParamW(ProgramInstance(), bytes.data(), bytes.size(), nullptr, &procedure, 0), IDCANCEL);
  // Two dialogs were running, the inner one and the outer one it runs over.
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(inner, IDCANCEL);
  EXPECT_EQ(EndAllDialogs(IDCANCEL), 0);
}

// ---- the file dialog ----

class OwnFileDialog : public Dialogs {
 protected:
  // Turns on the layer's own dialogs and places an existing Taken.bmp in the temporary tree for
  // the overwrite test.
  void SetUp() override {
    Dialogs::SetUp();
    UseOwnDialogs(true);
    tree.MakeFile("Taken.bmp", "old");
  }
  // Runs the old-style save dialog for "Slide1.bmp" in T:\ with the script; the path or empty.
  std::u16string Save(const std::function<void(HWND)>& script, DWORD flags = 0) {
    // Every dialog the save run opens, a confirmation included, gets this script. Confirmations
    // are counted by caption before the caller's script runs.
    SetDialogScript([&](HWND dialog) {
      if (Caption(dialog) == u"Confirm Save As") ++confirmations;
      script(dialog);
    });
    char16_t file[260] = u"Slide1.bmp";
    OPENFILENAMEW record;
    // The filter is a list of string pairs ended by an extra null.
    record.lpstrFilter = u"Bitmap\0*.bmp\0";
    record.lpstrFile = file;
    record.nMaxFile = 260;
    record.lpstrInitialDir = u"T:\\";
    record.lpstrDefExt = u"bmp";
    record.Flags = flags;
    // A false return gives an empty string, so a cancel and a dialog left open both show up as
    // empty.
    return GetSaveFileNameW(&record) ? std::u16string(file) : u"";
  }

  TempTree tree;
  int confirmations = 0;
};

TEST_F(OwnFileDialog, TheUserEditsTheProposedPath) {
  // A default extension is added only to a name without one: "shot" becomes shot.bmp, while
  // "Slide1.bm" and "Slide1.bmpx" are kept as typed.
  struct Case {
    const char* name;
    std::function<void(HWND)> script;
    std::u16string expected;
  } cases[] = {
      {"as proposed", [](HWND d) { Key(d, VK_RETURN); }, u"T:\\Slide1.bmp"},
      {"a new name gets the default extension",
       [](HWND d) { Key(d, VK_BACK, 10), Type(d, u"shot"), Key(d, VK_RETURN); }, u"T:\\shot.bmp"},
      {"an extension given is kept", [](HWND d) { Key(d, VK_BACK, 3), Type(d, u"png"), Key(d, VK_RETURN); },
       u"T:\\Slide1.png"},
      {"typing before the extension", [](HWND d) { Key(d, VK_LEFT, 4), Type(d, u"x"), Key(d, VK_RETURN); },
       u"T:\\Slide1x.bmp"},
      {"home, delete and end", [](HWND d) { Key(d, VK_HOME), Key(d, VK_DELETE), Type(d, u"/"), Key(d, VK_END),
                                            Key(d, VK_BACK, 4), Key(d, VK_RETURN); },
       u"T:\\Slide1.bmp"},
      {"a bare name goes into the folder shown",
       [](HWND d) { Key(d, VK_BACK, 200), Type(d, u"bare"), Key(d, VK_RETURN); }, u"T:\\bare.bmp"},
      {"right stops at the end", [](HWND d) { Key(d, VK_RIGHT, 3), Key(d, VK_BACK), Key(d, VK_RETURN); },
       u"T:\\Slide1.bm"},
      {"the focus comes back on activation",
       [](HWND d) { InjectActivation(d, false), InjectActivation(d, true), Type(d, u"x"), Key(d, VK_RETURN); },
       u"T:\\Slide1.bmpx"},
      {"space on save", [](HWND d) { Key(d, VK_TAB), Key(d, VK_SPACE); }, u"T:\\Slide1.bmp"},
      {"escape cancels", [](HWND d) { Key(d, VK_ESCAPE); }, u""},
      {"enter on the focused cancel button", [](HWND d) { Key(d, VK_TAB, 2), Key(d, VK_RETURN); }, u""},
      {"an empty name keeps the dialog open", [](HWND d) { Key(d, VK_BACK, 200), Key(d, VK_RETURN); }, u""},
      {"a folder keeps the dialog open", [](HWND d) { Key(d, VK_BACK, 10), Key(d, VK_RETURN); }, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Save(c.script), c.expected) << c.name;
}

TEST_F(OwnFileDialog, AnExistingFileIsReplacedOnlyAfterYes) {
  // One script serves both the save dialog and its confirmation. On the confirmation it runs
  // confirm; otherwise it replaces the name with Taken and presses Enter.
  const auto saveTaken = [&](const std::function<void(HWND)>& confirm, DWORD flags) {
    confirmations = 0;
    return Save(
        [&](HWND d) {
          if (Caption(d) == u"Confirm Save As") return confirm(d);
          Key(d, VK_BACK, 10), Type(d, u"Taken"), Key(d, VK_RETURN);
        },
        flags);
  };
  // With flags 0x2, saving over Taken.bmp asks first, and Enter on the confirmation accepts the
  // path.
  EXPECT_EQ(saveTaken([](HWND d) { Key(d, VK_RETURN); }, 0x2), u"T:\\Taken.bmp");
  EXPECT_EQ(confirmations, 1);
  // Tab then Space answers no, and Escape also cancels. Each run asks exactly once, so after the
  // Escape run the count is 1 again.
  EXPECT_EQ(saveTaken([](HWND d) { Key(d, VK_TAB), Key(d, VK_SPACE); }, 0x2), u"");  // No
  EXPECT_EQ(saveTaken([](HWND d) { Key(d, VK_ESCAPE); }, 0x2), u"");
  EXPECT_EQ(confirmations, 1);
  // With flags 0 the existing file is taken without any confirmation.
  EXPECT_EQ(saveTaken([](HWND) {}, 0), u"T:\\Taken.bmp");
  EXPECT_EQ(confirmations, 0);
}

TEST_F(OwnFileDialog, ShowsTheTypeAndServesTheComDialogUnlessAProviderIsInstalled) {
  std::u16string typeLine;
  // Reads the type line, deletes the four characters ".png" from "photo.png" and accepts.
  SetDialogScript([&](HWND d) {
    char16_t text[64] = {};
    GetWindowTextW(GetDlgItem(d, kFileTypeText), text, 64);
    typeLine = text;
    Key(d, VK_BACK, 4), Key(d, VK_RETURN);
  });
  IFileSaveDialog* dialog = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                             reinterpret_cast<void**>(&dialog)),
            S_OK);
  const COMDLG_FILTERSPEC types[] = {{u"JPEG picture", u"*.jpg"}, {u"Bitmap", u"*.bmp"}};
  dialog->SetFileTypes(2, types);
  // The index counts from 1, so 2 picks Bitmap, as the type line confirms.
  dialog->SetFileTypeIndex(2);
  // The default extension jpg is added to the bare "photo" even though the chosen type is Bitmap.
  dialog->SetDefaultExtension(u"jpg");
  dialog->SetFileName(u"photo.png");
  ASSERT_EQ(dialog->Show(nullptr), S_OK);
  IShellItem* item = nullptr;
  ASSERT_EQ(dialog->GetResult(&item), S_OK);
  char16_t* path = nullptr;
  item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  const std::u16string chosen = path;
  CoTaskMemFree(path);
  item->Release();
  EXPECT_EQ(typeLine, u"Save as type: Bitmap");
  // "\\photo.jpg" is 10 characters, so the size check below makes sure a folder precedes it.
  EXPECT_EQ(chosen.substr(chosen.size() - 10), u"\\photo.jpg") << "the folder is the current one";
  EXPECT_NE(chosen.size(), 10u);
  // An installed provider answers instead of the user.
  SetFileDialogProvider([](const FileDialogRequest&) { return std::vector<std::u16string>{u"T:\\given.bmp"}; });
  EXPECT_EQ(dialog->Show(nullptr), S_OK);
  SetFileDialogProvider(nullptr);
  dialog->Release();
  // Without our dialogs nobody answers: cancelled.
  UseOwnDialogs(false);
  EXPECT_EQ(Save([](HWND) { ADD_FAILURE() << "no dialog expected"; }), u"");
}

// ---- the print dialog ----

TEST_F(Dialogs, ThePrintDialogChoosesAPrinterAndCopies) {
  TempTree tree;
  struct Case {
    const char* name;
    std::function<void(HWND)> script;
    bool confirmed;
    std::u16string device;
    uint16_t copies;
  } cases[] = {
      {"as asked", [](HWND d) { Key(d, VK_RETURN); }, true, u"Ink", 2},
      {"the next printer, round the end", [](HWND d) { Key(d, VK_TAB), Key(d, VK_SPACE, 2), Key(d, VK_TAB),
                                                        Key(d, VK_RETURN); },
       true, u"Laser", 2},
      {"copies typed, letters refused", [](HWND d) { Key(d, VK_BACK), Type(d, u"1a2"), Key(d, VK_RETURN); }, true,
       u"Ink", 12},
      {"no copies is one", [](HWND d) { Key(d, VK_BACK), Type(d, u"0"), Key(d, VK_RETURN); }, true, u"Ink", 1},
      {"cancel", [](HWND d) { Key(d, VK_TAB), Key(d, VK_SPACE), Key(d, VK_ESCAPE); }, false, u"Ink", 2},
  };
  // Laser is the only default and is listed first, so the order is Laser, Ink, Photo. Two Spaces
  // on the printer control step from Ink to Photo and then wrap round to Laser.
  SetPrinterBackend(std::make_shared<FilePrinterBackend>(
      tree.Root(), std::vector<PrinterDestination>{{u"Ink", false}, {u"Laser", true}, {u"Photo", false}}));
  UseOwnDialogs(true);
  for (const Case& c : cases) {
    SetDialogScript(c.script);
    PRINTDLGW record;
    record.hDevNames = std::make_shared<DEVNAMES>(DEVNAMES{u"", u"Ink", u"", false});
    // The mode asks for Ink in landscape with 4 copies, but nCopies says 2. The dialog starts from
    // 2, writes the result into both fields and keeps the orientation.
    record.hDevMode = std::make_shared<DEVMODEW>(DEVMODEW{u"Ink", DM_COPIES | DM_ORIENTATION, DMORIENT_LANDSCAPE, 4});
    record.nCopies = 2;
    ASSERT_EQ(PrintDlgW(&record) != 0, c.confirmed) << c.name;
    if (!c.confirmed) continue;
    EXPECT_EQ(record.hDevNames->device, c.device) << c.name;
    EXPECT_EQ(record.hDevMode->dmDeviceName, c.device) << c.name;
    EXPECT_EQ(record.hDevMode->dmOrientation, DMORIENT_LANDSCAPE) << c.name;
    EXPECT_EQ(record.nCopies, c.copies) << c.name;
    EXPECT_EQ(record.hDevMode->dmCopies, c.copies) << c.name;
  }
  // The default printer comes first; without any printer Print cancels.
  PrintDialogRequest request;
  request.names.device = u"Gone";
  SetDialogScript([](HWND d) { Key(d, VK_RETURN); });
  // The requested printer is unknown, so the dialog starts on the first one and Enter accepts it.
  ASSERT_TRUE(RunOwnPrintDialog(request));
  EXPECT_EQ(request.names.device, u"Laser");
  EXPECT_TRUE(request.names.isDefault);
  SetPrinterBackend(std::make_shared<FilePrinterBackend>(tree.Root(), std::vector<PrinterDestination>{}));
  // The backend now has no destinations at all.
  EXPECT_FALSE(RunOwnPrintDialog(request));
}

}  // namespace
