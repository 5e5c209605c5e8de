// Form services: the clipboard (wide text) and menu descriptions with the edit context menu.
#pragma once

#include <string>
#include <vector>

#include "RoViz/Composite/oxFrameEvents.h"
#include "RoViz/Win32/SysObj2.h"
#include "platform/user/window.h"

class TBitmap;
class TDibBitmap;

// The clipboard interface; one global instance.
class TClipbrd : public TRefObject {
 public:
  virtual bool GetText(std::u16string& out) = 0;                        // 2
  virtual bool SetText(const std::u16string& text) = 0;                 // 3
  // Slot 4: the bitmap as a DIB bitmap (converted through the bitmap factory when it is not
  // one), then SetImage.
  virtual bool SetBitmap(TBitmap* bitmap, const std::u16string& name);
  virtual bool SetImage(TDibBitmap* image, const std::u16string& name) = 0;  // 5
  // Slot 6: the clipboard picture as a bitmap; nil when there is none.
  virtual TRef<TBitmap> GetBitmap() = 0;
  // mode 0: the clipboard text begins with the text; else the text (cut to the given length)
  // equals it without regard to case.
  virtual bool ContainsText(const std::u16string& text, int32_t mode) = 0;  // 7
  virtual void GetChangeStamp(std::u16string& out) = 0;                 // 8
};

// Over the system clipboard. Calls nest: every public operation opens and closes once, and only
// the outermost opening reaches the system.
class TClipboard : public TClipbrd {
 public:
  bool GetText(std::u16string& out) override;
  bool SetText(const std::u16string& text) override;
  // False and nothing stored for a picture below 1 x 1; else SetDIB, keeping the name.
  bool SetImage(TDibBitmap* image, const std::u16string& name) override;
  // The clipboard DIB as a bitmap of at least 1 x 1; pictures of 8 bits or fewer are expanded
  // through their colour table into 32 bits.
  TRef<TBitmap> GetBitmap() override;
  bool ContainsText(const std::u16string& text, int32_t mode) override;
  void GetChangeStamp(std::u16string& out) override;

  virtual void Clear();  // 9
  virtual void Close();  // 10
  virtual bool Open();   // 11

  int32_t OpenCount() const { return openCount_; }
  // The clipboard was emptied during the current opening.
  bool Emptied() const { return emptied_; }
  // The name of the last picture put on the clipboard.
  const std::u16string& ImageName() const { return imageName_; }

 protected:
  void Dispose() override;

 private:
  int32_t openCount_ = 0;
  win::HWND window_ = nullptr;
  bool emptied_ = false;
  std::u16string imageName_;
};

class TFastDIB;

// Puts the DIB on the clipboard as format 8 (emptying it once per opening): the header, the
// colour table (4 << bits bytes for 8 bits or fewer) or the three masks (bit fields), the bits.
bool SetDIB(TClipboard* clipboard, TFastDIB* dib);
// The clipboard's format 8 block as a new DIB; nil when there is none or the block is not a
// sound one (unknown header size, parts past the block, a picture past the bitmap limit, run
// data that overruns).
TRef<TFastDIB> GetDIB(TClipboard* clipboard);
// The same over a block's bytes.
TRef<TFastDIB> DIBFromBlock(const uint8_t* data, size_t size);

TClipbrd* GlobalClipboard();
// Start-up: frees any clipboard object held, then installs a new TClipboard.
void InitClipboard();
void DoneClipboard();

struct TMenuItemDesc {
  std::u16string Caption;
  std::string Text;  // UTF-8 payload of a text item
  int32_t CommandId = 0;
  uint8_t Disabled = 0;
  TRef<TRefObject> Data;
};

class TMenuDesc : public TEvents {
 public:
  explicit TMenuDesc(const std::u16string& name);
  TMenuDesc* AddCommandItem(const std::u16string& caption, int32_t commandId, bool enabled);
  TMenuDesc* AddTextItem(const std::u16string& caption, const std::string& text, bool enabled);

  const std::u16string& Name() const { return name_; }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const TMenuItemDesc& Item(int32_t index) const { return items_.at(static_cast<size_t>(index)); }
  int32_t Selected = -1;
  int32_t Second = -1;

 private:
  TMenuItemDesc& Grow();
  std::u16string name_;
  std::vector<TMenuItemDesc> items_;
};

TMenuDesc* EditContextMenu();
// Start-up: builds "EditContextMenu".
void InitFormServices();
void DoneFormServices();
