/*
 * Builds the print dialog's buttons and check box from the project's "Main" texts, then turns its
 * commands into work. Printing asks the callback for the main image (when the box is checked) or
 * the current frame and prints it as one page. Saving writes either the main image's file bytes as
 * they are, or the frame as a BMP. A failing callback, save dialog or file ends the action without
 * a message; printer errors are logged instead.
 */
#include "KavLib2/KavViewer/KavDialogs.h"

#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/winCommonDialogs.h"
#include "RoViz/Win32/winPrinters.h"
#include "RoViz/Win32/winScreenDpi.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStream.h"
#include "RoViz/oxUTF8.h"
#include "platform/dialogs/dialogbox.h"

namespace {

constexpr char kAssertion[] = "Assertion failure";
// Execute asserts that the owner handle is at least this value.
constexpr uintptr_t kSmallestWindowHandle = 0x10000;
constexpr char kPrintTitle[] = "Slideshow";

template <class Item>
Item* AddControl(TDialog* dialog, const std::u16string& caption, uint16_t id, int32_t x, int32_t y) {
  // The dialog holds its own reference to the item, so the raw pointer returned below stays valid
  // after this TRef goes away.
  TRef<Item> item = MakeRef<Item>(dialog);  // the dialog keeps its own reference
  item->Caption = caption;
  item->Id = id;
  item->X = ScaleByDpi(x);
  item->Y = ScaleByDpi(y);
  item->Width = ScaleByDpi(125);
  item->Height = ScaleByDpi(25);
  return item.get();
}

// Print calls this while its TRef still holds the bitmap.
TDibRecord DibRecordOf(TFastDIB* dib) {
  TDibRecord record;
  record.Info.bmiHeader = dib->Info.Header;
  record.Bits = dib->Bits;
  return record;
}

// The extension of a name without its dot; empty when it has none.
std::u16string ExtensionOf(const std::u16string& name) {
  size_t dot = name.find_last_of(u'.');
  size_t slash = name.find_last_of(u"\\/");
  // A dot before the last slash is part of a folder name: "C:\a.b\file" gives empty, "a.jpg" gives
  // "jpg", and "name." gives empty.
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

std::u16string ChosenFile(TSaveDialog* dialog) {
  // The first of the dialog's Files list wins over FileName.
  if (!dialog->Files.empty()) return dialog->Files.front();
  return dialog->FileName;
}

}  // namespace

TKavPrintDialog::TKavPrintDialog(TIniFile* project, win::HWND owner, TPictureCallback callback)
    : project_(project), owner_(owner), callback_(callback) {
  auto text = [&](const char16_t* key, const char16_t* fallback) { return project_->ReadString(u"Main", key, fallback); };
  Caption = text(u"opt_lng_print_caption", u"Print");
  Width = ScaleByDpi(282);
  Height = ScaleByDpi(86);
  AddControl<TDialogButton>(this, text(u"opt_lng_print_button5", u"Print"), kCmdPrint, 12, 12);
  // Without "CanRestore" there is no Save button and saveButton_ stays null, which HasSaveButton
  // reports.
  if (project_->ReadBool(u"Main", u"CanRestore", false))
    saveButton_ = AddControl<TDialogButton>(this, text(u"opt_lng_print_button6", u"Save"), kCmdSave, 145, 12);
  onlyMain_ = AddControl<TDialogCheckBox>(this, text(u"opt_lng_print_button7", u"Only Main Image"), 0, 145, 49);
  AddControl<TDialogButton>(this, text(u"opt_lng_print_label", u"Change Printer"), kCmdChangePrinter, 12, 49);
}

void TKavPrintDialog::Execute(win::HWND owner, TIniFile* project, TPictureCallback callback) {
  KAV_ASSERT(project != nullptr && reinterpret_cast<uintptr_t>(owner) >= kSmallestWindowHandle, kAssertion);
  TRef<TKavPrintDialog> dialog = MakeRef<TKavPrintDialog>(project, owner, callback);
  // Qualified to call the base TDialog::Execute rather than this static one; the dialog is freed
  // when the TRef drops.
  dialog->TDialog::Execute(owner);
}

bool TKavPrintDialog::OnlyMainImage() { return onlyMain_->GetChecked(); }

win::LRESULT TKavPrintDialog::HandleMessage(TWndMessage& message) {
  if (message.Msg == win::WM_COMMAND) switch (win::LowWord(message.WParam)) {
      case kCmdChangePrinter: {
        TRef<TPrintDialog> printers = MakeRef<TPrintDialog>();
        printers->Owner = message.Window;
        printers->Execute();
        return 0;
      }
      case kCmdPrint:
        Print();
        // Print closes the dialog, while Save below leaves it open.
        EndModal(kCmdPrint);
        return 0;
      case kCmdSave:
        Save();
        return 0;
      default: break;
    }
  return Parent::HandleMessage(message);
}

void TKavPrintDialog::Print() {
  int32_t index = -1;
  std::u16string name;
  TRef<TFastDIB> bitmap;
  // When the main image is wanted but the callback has none, the current frame is printed instead.
  bool found = OnlyMainImage() && callback_(kPictureMainImage, index, name, nullptr, bitmap);
  if (!found) found = callback_(kPictureFrame, index, name, nullptr, bitmap);
  if (!found || !bitmap || bitmap->Width <= 0 || bitmap->AbsHeight <= 0) return;
  TPrinter* printer = Printer();
  try {
    // Square and taller pictures get orientation 0; wider ones get 1.
    printer->SetOrientation(bitmap->Width <= bitmap->AbsHeight ? 0 : 1);
    if (!PrintDibPage(DibRecordOf(bitmap.get()), kPrintTitle)) WriteToGlobalLog(u"TKavPrintDialog: the page failed");
  } catch (const EPrinter& error) {
    WriteToGlobalLog(u"TKavPrintDialog: " + Utf8ToWide(error.what()));
  }
}

void TKavPrintDialog::Save() {
  int32_t index = -1;
  std::u16string name;
  TRef<TSaveDialog> dialog = MakeRef<TSaveDialog>();
  dialog->Owner = Window;
  if (OnlyMainImage()) {
    TRef<TMemoryStream> stream = MakeRef<TMemoryStream>();
    TRef<TFastDIB> unused;
    // The callback writes the picture file's bytes into the stream, so the file is saved without
    // recoding.
    if (!callback_(kPictureMainImageFile, index, name, stream.get(), unused)) return;
    std::u16string ext = ExtensionOf(name);
    dialog->FileName = name;
    dialog->DefaultExt = ext;
    // The filter follows the file's own extension: "*.jpg" for "a.jpg", or "*.*" when the name has
    // none.
    dialog->Filter = u"*." + (ext.empty() ? std::u16string(u"*") : ext);
    if (!dialog->Execute()) return;
    TRef<TStream> file = WriteFile(ChosenFile(dialog.get()), true);
    if (!file) return;
    // The callback left the position at the stream's end, so it is rewound before copying.
    stream->SetPosition(0);
    file->CopyFrom(stream.get(), stream->GetSize());
    return;
  }
  TRef<TFastDIB> bitmap;
  if (!callback_(kPictureFrame, index, name, nullptr, bitmap) || !bitmap || bitmap->Width < 1 || bitmap->AbsHeight < 1)
    return;
  // The default name numbers the slide from 1: an index of 0 gives "Slide1.bmp".
  dialog->FileName = u"Slide" + Utf8ToWide(std::to_string(index + 1)) + u".bmp";
  dialog->DefaultExt = u"bmp";
  dialog->Filter = u"*.bmp";
  if (!dialog->Execute()) return;
  TRef<TStream> file = WriteFile(ChosenFile(dialog.get()), true);
  if (file) bitmap->SaveToStream(file.get());
}
