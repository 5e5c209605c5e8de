// The caption control: one line of text with optional child controls (icons) beside it, as
// buttons use for their labels. When the text does not fit it is cut between clusters and an
// ellipsis is drawn after it (before it for right-to-left text).
#pragma once

#include <string>

#include "RoViz/Composite/oxFrameControls.h"

// The ellipsis drawn after a cut caption text.
extern std::u16string CaptionEllipsisText;

class TFrameCaption : public TFrameControl {
 public:
  // The font parts the caption's own font sets on top of its parent's current font (mask bits;
  // none at construction: the caption follows its parent).
  static constexpr uint8_t kFontFace = 1, kFontSize = 2, kFontStyle = 4, kFontColors = 8;
  static constexpr uint8_t kAlignByDirection = 0, kAlignCenter = 1, kAlignStart = 2, kAlignEnd = 3;
  static constexpr uint8_t kDrawNothing = 0, kDrawFull = 1, kDrawTruncated = 2;

  explicit TFrameCaption(TDrawFrame* frame);

  void HandleEvent(TRefObject* sender, int32_t tag, intptr_t parameter) override;
  void Paint(TDrawSurface* surface) override;
  int32_t HitTest(TFrameMouseData* mouse) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void Resized() override;
  void GetFont(TFrameFontInfo& out) override;
  void ParentFontChanged(bool& descend) override;
  void EnabledChanged() override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;

  void SetText(const std::u16string& text);
  const std::u16string& Text() const { return text_; }
  // The parts of font named by mask replace the parent's; the others keep following it.
  void SetFont(const TFrameFontInfo& font, uint8_t mask);
  void SetAlignment(uint8_t alignment);
  void SetRightToLeft(bool value);
  // 0: the children before the text; other values: after it.
  void SetArrangement(uint8_t value);
  void SetGap(int32_t gap);
  void SetEllipsisAllowed(bool value);
  // Measures the children and the text and places them.
  void Relayout();

  uint8_t WholeAreaHit = 1;
  // Set on a control's label: the pointer goes through it to the owner.
  uint8_t IsButtonCaption = 0;

  uint8_t DrawMode() const { return drawMode_; }
  TPoint TextPosition() const { return textPosition_; }
  // The width of what is drawn: the full text, or the cut text and the ellipsis.
  int32_t DrawnWidth() const { return drawnWidth_; }
  TTextElement* FullElement() const { return full_.get(); }
  TTextElement* TruncatedElement() const { return truncated_.get(); }

 protected:
  void Dispose() override;

 private:
  TRef<TTextElement> MakeElement(const std::u16string& text);

  TFrameFontInfo ownFont_;
  uint8_t fontMask_ = 0;
  std::u16string text_;
  uint8_t rightToLeft_ = 0, alignment_ = kAlignByDirection, arrangement_ = 0, ellipsisAllowed_ = 1;
  int32_t gap_ = 0;
  TRef<TTextElement> full_, truncated_, ellipsis_;
  TPoint textPosition_{0, 0};
  uint8_t drawMode_ = kDrawNothing;
  int32_t drawnWidth_ = 0, textHeight_ = 0;
  int32_t contentWidth_ = 0, contentHeight_ = 0;
};

using TAllocFrameCaptionHook = TFrameCaption* (*)(TFrameControl* parent);
extern TAllocFrameCaptionHook AllocFrameCaption;

// Start-up: the ellipsis text; AllocFrameCaption := a TFrameCaption on a new child frame.
void InitFrameCaption();
