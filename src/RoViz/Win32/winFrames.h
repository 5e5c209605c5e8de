// The frame tree in a window: TWinFrame keeps its invalid area and the region it covers and
// paints onto a shared TWinSurface (a 24-bit DIB with an 8 x 8 dirty grid); TRootFrame is the
// top frame of one window: it owns the surface and the mouse record, turns window mouse
// messages into frame dispatches with capture, repaints what is invalid and copies it to the
// window. TWinFrameDevice (one global instance) keeps every root frame and re-reads the screen
// and repaints all trees when the system colours or the theme change.
//
// Painting: marks collect in the dirty grid; UpdateSurface paints every frame whose last region
// or invalid area meets the dirty area, only inside dirty cells, then lists the dirty cells as
// rectangles to copy (whole cells, cut at the surface's right and bottom edge) and builds the
// update region of them. A frame's region is exactly what it drew at its last paint.
//
// Drawing that reaches beyond the painting frame's expected rectangle writes three
// "EXTRA_PAINT ..." log lines and is drawn anyway. Application thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "RoViz/Composite/oxDrawFrames.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/oxRectUtils.h"
#include "platform/gdi/font.h"
#include "platform/gdi/region.h"
#include "platform/user/window.h"

class TWinFrame;
class TRootFrame;

// A font with its text colours, attached to a device context with a nesting count: the first
// Attach selects the font and applies the colours, the last Detach selects the previous font
// back. Attaching another context while attached, or detaching more often than attached,
// raises "Assertion failure". Starts as Tahoma 10 pt, window text on window colour.
class TWinContextWrapper : public TRefObject {
 public:
  TWinContextWrapper();

  void Attach(win::HDC dc);
  void Detach();
  // Re-creates the GDI font only when face, size or style differ; re-applies the colours only
  // when they differ.
  void SetFont(const TFrameFontInfo& font);
  // Needs an attached context (asserted).
  void GetTextMetrics(win::TEXTMETRICW& out);

  win::HDC DC() const { return dc_; }
  int32_t AttachCount() const { return count_; }
  win::HFONT Font() const { return font_; }
  const TFrameFontInfo& FontInfo() const { return info_; }

 protected:
  void Dispose() override;

 private:
  void MakeFont();
  void ApplyColors();

  TFrameFontInfo info_;
  win::HFONT font_ = nullptr;
  win::HDC dc_ = nullptr;
  win::HGDIOBJ previous_ = nullptr;
  int32_t count_ = 0;
};

class TWinSurface : public TDrawSurface {
 public:
  TWinSurface();

  void FillRect(const TRect& rect, TFrameColor color) override;
  void DrawText(TTextElement* element, const TRect& clip, int32_t x, int32_t y) override;
  void DrawImage(TBitmap* bitmap, const TRect& clip, int32_t x, int32_t y) override;
  void DrawImageTransformed(TBitmap* bitmap, const TRect& clip, const double matrix[6]) override;

  // Sizes below 1 become 1. The DIB is made anew when it is too small or more than 100 pixels
  // too large in either direction; keepContents copies the old pixels to (0, 0).
  void Resize(int32_t width, int32_t height, bool keepContents);
  // Clips to the surface; false when nothing remains. Unites into the drawing area and sets
  // every cell the rectangle touches.
  bool MarkDirty(const TRect& rect);
  bool MarkDirty(const TRectList& rects);
  // Calls visit with one rectangle per run of cells holding value under rect ∩ limit.
  void VisitRuns(uint8_t value, const TRect& rect, const TRect& limit,
                 const std::function<void(const TRect&)>& visit) const;
  bool CellDirty(int32_t column, int32_t row) const;
  bool AnyDirty() const;
  void ClearGrid();

  void SetChanged(bool changed);
  bool Changed() const { return changed_; }
  std::function<void()> OnChange;  // called when the changed flag flips on

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  TFastDIB* Dib() const { return dib_.get(); }
  // The wrapper of the surface's device context.
  TWinContextWrapper* Context() const { return context_.get(); }
  // A context for measuring text: the wrapper's attached one, else the shared screen context
  // (taken on the first request, each further one raising its use count).
  win::HDC AcquireMeasureDC();
  // Lowers the screen context's count, releasing it at 0; other contexts are ignored.
  void ReleaseMeasureDC(win::HDC dc);
  int32_t ScreenDCUses() const { return screenUses_; }
  // Row y from the top: Width x 3 bytes, blue, green, red.
  uint8_t* Row(int32_t y) const { return dib_->Scanlines[static_cast<size_t>(y)]; }
  // A bitmap view of the surface (made on first use).
  TBitmap* Bitmap();

  TRect Area{0, 0, 0, 0};       // the drawing area
  TPoint Origin{0, 0};          // the painting frame's absolute position
  TRectList* Painted = nullptr;  // object rectangles of the painting frame
  TRect Expected{0, 0, 0, 0};
  TRectList CopyRects;          // what UpdateSurface found to copy

 protected:
  void Dispose() override;

 private:
  template <class Draw>
  void DrawThrough(const char* what, const TRect& objectRect, Draw draw);
  void Allocate(int32_t width, int32_t height, bool keepContents);

  TRef<TFastDIB> dib_;
  TRef<TWinContextWrapper> context_;
  win::HDC screenDC_ = nullptr;
  int32_t screenUses_ = 0;
  TRef<TBitmap> view_;
  int32_t width_ = 0, height_ = 0, allocWidth_ = 0, allocHeight_ = 0;
  int32_t columns_ = 0, rows_ = 0;
  std::vector<std::vector<uint8_t>> grid_;
  bool changed_ = false;
};

class TWinFrame : public TDrawFrame {
 public:
  explicit TWinFrame(TWinSurface* surface);

  void Changed() override;
  TDrawFrame* CreateFrame() override;
  void SetPosition(TPoint position) override;
  TRef<TTextElement> CreateTextElement(const TFrameFontInfo& font, const std::u16string& text) override;
  void GetFontMetrics(const TFrameFontInfo& font, TTextFontMetrics& out) override;
  void Invalidate() override;

  // The frame or the first descendant with the identifier.
  TWinFrame* FindFrameById(uint32_t id);
  uint32_t Id() const { return id_; }
  TWinSurface* Surface() const { return surface_; }
  const TRectList& Region() const { return region_; }
  const TRect& WindowClip() const { return windowClip_; }
  const TRect& Bounds() const { return bounds_; }

  // Step 2 of the update: positions, moved areas and invalid rectangles into the dirty grid.
  void CollectTree(TPoint parentAbsolute);
  // Step 3: paints the frame and its subtree onto the surface.
  void PaintTree();
  // Routes the record to the topmost frame under its local point (relative to this frame) that
  // takes it; answers that frame or nil.
  TWinFrame* DispatchMouseTree(TFrameMouseData* mouse, int32_t x, int32_t y);

 protected:
  void Dispose() override;

 private:
  void MarkSubtreeRegions();
  void RecomputeWindowClip();

  uint32_t id_;
  TWinSurface* surface_;
  TRect windowClip_{0, 0, 0, 0};
  TRectList invalid_;           // frame coordinates
  TRect bounds_;                // absolute: last region and pending invalid areas
  TRectList region_;            // absolute
  TPoint absolute_{0, 0};
  bool placed_ = false;         // absolute_ is known
};

// The mouse record of a window tree.
class TMouseDataEx : public TFrameMouseData {
 public:
  uint32_t PreviousFrame = 0;  // identifiers
  uint32_t CurrentFrame = 0;
};

class TRootFrame : public TWinFrame {
 public:
  TRootFrame();

  TFrameDevice* GetDevice() override;
  void GetAbsolutePos(TPoint& out) override;

  virtual bool SetFrameCursor(int32_t cursor);
  virtual void MouseMessage(uint8_t keyState, int32_t x, uint8_t action, int32_t buttonOrSteps, int32_t y);
  virtual void ThemeChangedTree();

  void Resize(int32_t width, int32_t height);
  // Repaints what is invalid and builds the update region; false when nothing is to copy.
  bool UpdateSurface();
  // Copies the region's rectangles from the surface into the device context at (x, y).
  void PaintRegion(win::HDC dc, int32_t x, int32_t y, win::HRGN region, TPoint origin);
  // The same through the 32-bit DIB, magenta replaced by KeyOutput.
  void PaintRegionColorKeyed(win::HDC dc, int32_t x, int32_t y, win::HRGN region, TPoint origin);
  // Answers whether the message was a mouse message.
  bool HandleMouseMessage(win::UINT message, win::WPARAM wParam, win::HWND window, TPoint clientOffset,
                          win::LPARAM lParam);

  TWinSurface* OwnSurface() const { return surface_.get(); }
  TMouseDataEx* Mouse() const { return mouse_.get(); }
  win::HRGN UpdateRegion() const { return updateRegion_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void RequestReleaseCapture() { releaseRequest_ = true; }

  std::function<void(TRootFrame*, bool captured)> OnCaptureChanged;
  std::function<void(TPoint&)> OnGetAbsolutePos;
  uint32_t KeyOutput = 0x000000;  // 0xRRGGBB put where the surface is magenta

 protected:
  void Dispose() override;

 private:
  void Deliver(uint8_t action, uint8_t keyState, int32_t button, int32_t steps, int32_t x, int32_t y);

  TRef<TWinSurface> surface_;
  TRef<TMouseDataEx> mouse_;
  TRef<TFastDIB> dib32_;
  win::HWND window_ = nullptr;
  TPoint clientOffset_{0, 0};
  int32_t depth_ = 0;
  bool releaseRequest_ = false;
  uint32_t captureFrame_ = 0;
  win::HRGN updateRegion_ = nullptr;
  int32_t width_ = 1, height_ = 1;
};

class TWinFrameDevice : public TFrameDevice {
 public:
  TWinFrameDevice();
  void Register(TRootFrame* root);
  void Unregister(TRootFrame* root);
  // Messages 21 and 794: re-reads the screen and sends ThemeChanged through every tree.
  void SystemChanged();
  const std::vector<TRootFrame*>& Roots() const { return roots_; }
  float PixelsPerInchX = 96, PixelsPerInchY = 96;

 private:
  void ReadScreen();
  std::vector<TRootFrame*> roots_;
};

// The global frame device, made on first use.
TWinFrameDevice* GetFrameDevice();

// Region helpers.
void GetRegionRects(win::HRGN region, TRectList& out);
win::HRGN CreateRegionFromRects(const TRectList& rects, const TRect& clip);

// Cursors: identifiers from 1000 up are made cursors; smaller ones name system cursors.
int32_t CreateCursorFromBitmap(TBitmap* bitmap, TPoint hotSpot);
int32_t LoadNamedCursor(const std::u16string& name);
win::HCURSOR ResolveFrameCursor(int32_t cursor);

// Start-up: the cursor hooks.
using TLoadCursorHook = int32_t (*)(const std::u16string& name);
using TCursorFromBitmapHook = int32_t (*)(TBitmap* bitmap, TPoint hotSpot);
extern TLoadCursorHook LoadCursorHook;
extern TCursorFromBitmapHook CursorFromBitmapHook;
void InitMouseCursors();
void DoneMouseCursors();
// Start-up: no frame device until first use.
void InitWinFrames();
void DoneWinFrames();
