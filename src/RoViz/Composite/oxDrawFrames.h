// The frame tree: drawable frames (TDrawFrame) placed relative to their parents, each carrying
// at most one handler (TFrameHandler, the control that lives on it); the abstract drawing
// surface of a tree (TDrawSurface), its mouse record (TFrameMouseData) and its device.
//
// Ownership: a parent owns its children (freeing a frame unlinks it and frees its subtree); a
// frame does not own its handler. Frames are made only through a parent's InsertAfter or
// InsertBefore (CreateFrame of the tree's own class), or by a window form for a root frame.
// A handler attaches itself with SetFrame; SetHandler checks the handshake and raises the
// assertion "Assertion failure" when it is broken.
//
// The tree is platform-neutral: invalid areas, painting and windows belong to the window side.
// Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Composite/oxFrameEvents.h"
#include "RoViz/Text/oxTextElement.h"
#include "RoViz/oxGeometry.h"

class TBitmap;
class TDrawFrame;
class TDrawSurface;

// A colour with alpha: 0xAARRGGBB.
using TFrameColor = uint32_t;

// A font of the frame toolkit: face, size in points, style bits, text and background colour.
struct TFrameFontInfo {
  std::u16string Name;
  float Size = 0;
  uint8_t Style = 0;  // 1 bold, 2 italic, 4 underline, 8 strike-out
  TFrameColor Color = 0;
  TFrameColor BackColor = 0;
  bool operator==(const TFrameFontInfo&) const = default;
};

// The mouse record handed through a frame tree.
class TFrameMouseData : public TRefObject {
 public:
  static constexpr uint8_t kMove = 0, kDown = 1, kUp = 2, kDoubleClick = 3, kWheel = 4;

  uint8_t Action = 0;
  uint8_t KeyState = 0;  // 1 Windows key, 2 Shift, 4 Alt, 8 Control, 16/32/64 left/right/middle
  int32_t Button = 0;    // 0 none, 1 left, 4 right, 5 middle
  int32_t WheelSteps = 0;
  int32_t WindowX = 0, WindowY = 0;
  int32_t HitResult = 0;
  uint8_t Captured = 0;
  int32_t CapturedButton = 0;
  intptr_t CaptureWindow = 0;
  int32_t LocalX = 0, LocalY = 0;
  TDrawFrame* Target = nullptr;

  // Slot 1: copies everything but the local position.
  virtual void Assign(const TFrameMouseData& other);
};

// The device behind a frame tree. Scale: the screen's pixels per inch that font sizes are
// divided by (0 = unknown).
class TFrameDevice : public TRefObject {
 public:
  float Scale = 0;
};

// What lives on a frame (a control).
class TFrameHandler : public TFrameEventHandler {
 public:
  TDrawFrame* GetFrame() const { return frame_; }

  virtual void SetFrame(TDrawFrame* frame);                  // 1
  virtual void ThemeChanged();                               // 2
  virtual void BeforeMove();                                 // 3
  virtual void AfterMove();                                  // 4
  // Answers the rectangle the handler wants repainted and forgets it.
  virtual void TakeUpdateRect(TRect& out) = 0;               // 5
  virtual void Paint(TDrawSurface* surface);                 // 6
  // 0 = not hit.
  virtual int32_t HitTest(TFrameMouseData* mouse);           // 7
  virtual void MouseEvent(TFrameMouseData* mouse);           // 8
  virtual void MouseLeave();                                 // 9

 protected:
  // Detaches from the frame.
  void Dispose() override;

 private:
  TDrawFrame* frame_ = nullptr;
};

class TDrawFrame : public TRefObject {
 public:
  // Slot 2: attaching needs a free frame and a handler that already names it; detaching (nil)
  // needs the current handler to name it.
  virtual void SetHandler(TFrameHandler* handler);
  // Slot 3: the clip rectangle, the clip flag or the visible flag changed.
  virtual void Changed() = 0;
  // Slot 4: a new frame of the tree's own class (not linked).
  virtual TDrawFrame* CreateFrame() = 0;
  // Slot 5: the handler's BeforeMove, the new position, the handler's AfterMove.
  virtual void SetPosition(TPoint position);
  virtual TFrameDevice* GetDevice();                                             // 6
  virtual void GetAbsolutePos(TPoint& out);                                      // 7
  // Slots 8, 9: a new child behind (in front of) the sibling; with nil behind the last child
  // (in front of the first child) of this frame.
  virtual TDrawFrame* InsertAfter(TDrawFrame* sibling);
  virtual TDrawFrame* InsertBefore(TDrawFrame* sibling);
  // Slot 10: a text element of the font, drawn on the tree's surface.
  virtual TRef<TTextElement> CreateTextElement(const TFrameFontInfo& font, const std::u16string& text) = 0;
  virtual void GetFontMetrics(const TFrameFontInfo& font, TTextFontMetrics& out) = 0;  // 11
  // Slot 12: the size becomes size x pixelsPerInch / device scale when the scale is finite and
  // not 0; then GetFontMetrics.
  virtual void GetScaledFontMetrics(const TFrameFontInfo& font, float pixelsPerInch, TTextFontMetrics& out);
  virtual void ClientToAbsolute(TPoint point, TPoint& out);                      // 13
  // Slot 14: takes the handler's update rectangle into the frame's invalid area.
  virtual void Invalidate() = 0;

  void SetPositionXY(int32_t x, int32_t y) { SetPosition(TPoint{x, y}); }
  void SetClipRect(const TRect& rect);
  void SetClipped(bool clipped);
  void SetVisible(bool visible);
  void GetUpdateRect(TRect& out);
  // The handler's hit test; on a hit (or when forced) the hit value goes into the record and
  // the handler's MouseEvent runs. Answers the hit value (0 without handler).
  int32_t DispatchMouse(TFrameMouseData* mouse, bool force);
  void MouseLeave();
  void Paint(TDrawSurface* surface);
  void AbsoluteToClient(TPoint point, TPoint& out);
  // ThemeChanged of the frame's handler, then of every descendant's, in sibling order.
  static void NotifyThemeChangedTree(TDrawFrame* frame);

  TFrameHandler* Handler() const { return handler_; }
  TDrawFrame* Parent() const { return parent_; }
  TDrawFrame* NextSibling() const { return next_; }
  TDrawFrame* PrevSibling() const { return prev_; }
  TDrawFrame* FirstChild() const { return first_; }
  TDrawFrame* LastChild() const { return last_; }
  TPoint Position() const { return position_; }
  const TRect& ClipRect() const { return clipRect_; }
  bool Clipped() const { return clipped_; }
  bool Visible() const { return visible_; }

 protected:
  // Detaches the handler, unlinks from the parent, frees the children.
  void Dispose() override;
  void Unlink();

  TPoint position_{0, 0};

 private:
  void LinkBetween(TDrawFrame* parent, TDrawFrame* prev, TDrawFrame* next);

  TFrameHandler* handler_ = nullptr;
  TDrawFrame* parent_ = nullptr;
  TDrawFrame* next_ = nullptr;
  TDrawFrame* prev_ = nullptr;
  TDrawFrame* first_ = nullptr;
  TDrawFrame* last_ = nullptr;
  TRect clipRect_{0, 0, 0, 0};
  bool clipped_ = false;
  bool visible_ = true;
};

// The drawing surface of a tree. Colours are 0xAARRGGBB; rectangles are in the coordinates of
// the frame being painted.
class TDrawSurface : public TRefObject {
 public:
  virtual void FillRect(const TRect& rect, TFrameColor color) = 0;                        // 1
  // Slot 2: covers the rectangle with copies of the bitmap on the grid origin + (i w, j h),
  // the first tile found by floor division (origins right of or below the rectangle too); a
  // bitmap below 1 pixel wide or high draws nothing.
  virtual void TileImage(TBitmap* bitmap, const TRect& rect, TPoint origin);
  virtual void DrawText(TTextElement* element, const TRect& clip, int32_t x, int32_t y) = 0;  // 3
  virtual void DrawImage(TBitmap* bitmap, const TRect& clip, int32_t x, int32_t y) = 0;    // 4
  // Slot 5: the bitmap through the affine matrix (a, b, c, d, tx, ty), clipped.
  virtual void DrawImageTransformed(TBitmap* bitmap, const TRect& clip, const double matrix[6]) = 0;
};
