// Small modal dialogs built in memory: a TDialog with its items writes a standard dialog
// template into a TDialogStream and runs it with the window layer's indirect dialog call
// (platform/dialogs/dialogbox.h).
//
// Template bytes (little-endian, strings UTF-16 with a zero):
//   header  style 0x94C809C5, ex style 0, item count (16), x, y, cx, cy (16 each)
//           menu 0, class 0, caption, point size (ScaleWordByDpi(8); 9 at exactly 120 DPI),
//           "MS Shell Dlg 2" (Windows 2000 and later) or "MS Shell Dlg"
//   item    padded to 4 bytes; style, ex style, x, y, cx, cy, id; class 0xFFFF 0x0080 (button);
//           the caption (nothing when empty) and its zero; creation-data size 0
//
// Items subclass their windows through the window API gate so that they see clicks. Sizes are
// dialog units; Resize maps them to pixels with the dialog's own units.
//
// Ownership: an item registers with its dialog, which holds a reference to it from then on
// and frees it with itself. A command with a non-zero id ends the dialog with that id (a check
// box with an id would end it too: give check boxes id 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxStream.h"

class TDialog;
class TCustomDialogItem;

using TDialogItemEvent = TMethod<void(TCustomDialogItem* item)>;

class TDialogStream : public TMemoryStream {};

class TCustomDialogItem : public TRefObject {
 public:
  // Registers with the owner (none for a dialog itself).
  explicit TCustomDialogItem(TDialog* owner);

  virtual void WriteTemplate(TStream* stream) = 0;  // 1
  virtual void Attach(win::HWND window);           // 2
  virtual void Init() {}                           // 3
  virtual void Resize();                           // 4
  virtual void Done();                             // 5
  virtual void Click();                            // 6
  virtual win::LRESULT WndProc(TWndMessage& message);  // 7

  std::u16string Caption;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  win::HWND Window = nullptr;
  win::WNDPROC PreviousWndProc = nullptr;
  bool Pressed = false;
  TDialogItemEvent OnClick;
  TDialog* Owner = nullptr;
  uint8_t Kind = 0;  // 0 static, 1 tab stop
  uint16_t Id = 0;
  bool State = false;  // button: default; check box: checked

 protected:
  void Dispose() override;  // unregisters from the owner
};

class TDialogItem : public TCustomDialogItem {
 public:
  using TCustomDialogItem::TCustomDialogItem;
  void WriteTemplate(TStream* stream) override;
  virtual void GetDefaultSize(int32_t& width, int32_t& height) { width = height = 0; }  // 8
  virtual uint32_t GetStyle();                                                         // 9
  virtual uint32_t GetExStyle() { return 0; }                                          // 10
  virtual void WriteClass(TStream* stream) = 0;                                        // 11

 protected:
  // The default size, taken by the constructors of the concrete items.
  void ApplyDefaultSize() { GetDefaultSize(Width, Height); }
};

class TDialogCustomButton : public TDialogItem {
 public:
  explicit TDialogCustomButton(TDialog* owner) : TDialogItem(owner) { Kind = 1; }
  uint32_t GetStyle() override { return TDialogItem::GetStyle() | GetButtonStyle(); }
  void WriteClass(TStream* stream) override;
  virtual uint32_t GetButtonStyle() { return 0; }  // 12
};

class TDialogButton : public TDialogCustomButton {
 public:
  explicit TDialogButton(TDialog* owner) : TDialogCustomButton(owner) { ApplyDefaultSize(); }
  void GetDefaultSize(int32_t& width, int32_t& height) override { width = 50, height = 14; }
  uint32_t GetButtonStyle() override;
};

class TDialogCheckBox : public TDialogCustomButton {
 public:
  explicit TDialogCheckBox(TDialog* owner) : TDialogCustomButton(owner) { ApplyDefaultSize(); }
  void GetDefaultSize(int32_t& width, int32_t& height) override { width = 50, height = 8; }
  uint32_t GetButtonStyle() override;
  void Init() override;
  void Done() override;
  bool GetChecked();
};

class TDialog : public TCustomDialogItem {
 public:
  static constexpr uint8_t kCentreOnWorkArea = 0;
  static constexpr uint8_t kCentreOnParent = 1;
  static constexpr uint8_t kKeepPlace = 2;

  TDialog() : TCustomDialogItem(nullptr) {}

  void WriteTemplate(TStream* stream) override;
  void Attach(win::HWND window) override;
  void Init() override;
  void Resize() override;
  void Done() override;
  virtual void EndModal(intptr_t result);                      // 8
  virtual win::LRESULT HandleMessage(TWndMessage& message);    // 9
  virtual intptr_t Execute(win::HWND parent);                  // 10

  void AddItem(TCustomDialogItem* item);
  void RemoveItem(TCustomDialogItem* item);
  const std::vector<TCustomDialogItem*>& Items() const { return items_; }

  win::HWND ParentWindow = nullptr;
  uint8_t Placement = kCentreOnWorkArea;
  intptr_t ModalResult = 0;

 protected:
  void Dispose() override;
  void Place();

 private:
  std::vector<TCustomDialogItem*> items_;  // one reference each
};

// Start-up and finalisation of the unit: common controls need nothing here; the finalisation
// unregisters "TOxCustomDrawDialogItem" when a window class of that name is registered.
void InitCustomDialog();
void DoneCustomDialog();
