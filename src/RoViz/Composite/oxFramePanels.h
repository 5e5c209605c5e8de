// The two simplest drawing controls: TFramePanel (a brush-filled area with one line of text)
// and TFrameImage (a bitmap over an optional background colour). Both are made through the
// allocator hooks AllocFramePanel and AllocFrameImage, which InitFramePanels installs.
#pragma once

#include <string>

#include "RoViz/Composite/oxFrameControls.h"
#include "RoViz/Graphics/oxBitmap.h"

class TFramePanel : public TFrameControl {
 public:
  static constexpr uint8_t kAlignLeft = 1, kAlignRight = 2, kAlignCenter = 0;
  static constexpr uint8_t kMouseNone = 0, kMouseNormal = 1, kMouseClickOnPress = 2;

  TFramePanel(TDrawFrame* frame, TControlStyles* styles);

  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  int32_t HitTest(TFrameMouseData* mouse) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  // The own font when set, else the parent's; children hear of a change.
  void GetFont(TFrameFontInfo& out) override;
  void ParentFontChanged(bool& descend) override;
  void EnabledChanged() override;

  void SetBrush(TFrameBrush* brush);
  TFrameBrush* Brush() const { return brush_.get(); }
  void SetText(const std::u16string& text);
  const std::u16string& Text() const { return text_; }
  // nil: the control's font (GetFont).
  void SetOwnFont(const TFrameFontInfo* font);
  void SetAlignment(uint8_t alignment);
  uint8_t Alignment() const { return alignment_; }
  TPoint TextPosition() const { return textPosition_; }
  TTextElement* TextElement() const { return element_.get(); }

  uint8_t AutoClip = 0;
  uint8_t MouseMode = kMouseNormal;

 protected:
  void Dispose() override;
  // Makes the text element again and places it.
  void LayoutText();

  TRef<TControlStyles> styles_;

 private:
  TRef<TFrameBrush> brush_;
  std::u16string text_;
  bool hasOwnFont_ = false;
  TFrameFontInfo ownFont_;
  TRef<TTextElement> element_;
  TPoint textPosition_{0, 0};
  uint8_t alignment_ = kAlignCenter;
};

class TFrameImage : public TFrameControl {
 public:
  static constexpr int32_t kDrawNothing = -1, kDrawPlain = 0, kDrawTransformed = 1;

  explicit TFrameImage(TDrawFrame* frame);

  void Paint(TDrawSurface* surface) override;
  int32_t PointInside(int32_t x, int32_t y) override;

  // owned: the control is the bitmap's only keeper of record (it frees it on a change); either
  // way the control holds a reference while it shows the bitmap.
  void SetBitmap(TBitmap* bitmap, bool owned);
  TBitmap* Bitmap() const { return bitmap_.get(); }
  bool OwnsBitmap() const { return owned_; }
  // The bitmap a disabled control shows: a 32-bit copy with every pixel's alpha halved, made on
  // first use; nil without a bitmap it can read.
  TBitmap* DisabledBitmap();
  // Invalidates the control before and after the change.
  void SetBackground(TFrameColor color);
  TFrameColor Background() const { return background_; }
  // (a, b, c, d, tx, ty) for draw mode 1.
  void SetTransform(const double matrix[6]);

  int32_t DrawMode = kDrawPlain;
  // A point hits when the background's or the bitmap pixel's alpha is at or above it.
  int32_t HitThreshold = 256;

 protected:
  void Dispose() override;

 private:
  // The alpha of the bitmap pixel at (x, y) as it is drawn; -1 outside it or when unreadable.
  int32_t PixelAlpha(TBitmap* bitmap, int32_t x, int32_t y);

  TRef<TBitmap> bitmap_;
  bool owned_ = false;
  TRef<TBitmap> disabled_;
  TFrameColor background_ = 0;
  double transform_[6] = {1, 0, 0, 1, 0, 0};
};

using TAllocFramePanelHook = TFramePanel* (*)(TFrameControl* parent, TControlStyles* styles);
using TAllocFrameImageHook = TFrameImage* (*)(TFrameControl* parent);
extern TAllocFramePanelHook AllocFramePanel;
extern TAllocFrameImageHook AllocFrameImage;

// Start-up: AllocFramePanel := a TFramePanel with the given style set (else the global one);
// AllocFrameImage := a TFrameImage.
void InitFramePanels();
