// The themed bevel and its classic look. A bevel theme measures the border for a side mask and
// a style (0: the theme's default), prepares a border image record once per size, mask, style
// and appearance flag, and draws it. The classic theme draws rings of one-pixel lines straight
// onto the surface: style 1 one ring in the border colour, style 2 button shadow / highlight
// then 3D dark shadow / 3D light, other styles button shadow twice then highlight twice; the
// interior is filled with the window colour unless the appearance flag is set.
#pragma once

#include <cstdint>
#include <vector>

#include "RoViz/Composite/oxControlThemes.h"
#include "RoViz/Composite/oxFrameBevel.h"
#include "RoViz/Graphics/oxImage.h"

// Up to four pieces of a border picture, each at its place (owned images).
class TParts : public TRefObject {
 public:
  struct TPiece {
    int32_t X = 0, Y = 0;
    TRef<TImage> Image;
  };
  void Add(int32_t x, int32_t y, TRef<TImage> image);
  int32_t Count() const { return static_cast<int32_t>(pieces_.size()); }
  const TPiece& Piece(int32_t index) const { return pieces_[static_cast<size_t>(index)]; }

 protected:
  // Releases the pictures from the last to the first.
  void Dispose() override;

 private:
  std::vector<TPiece> pieces_;
};

struct TBevelImage {
  int32_t Width = 0, Height = 0;
  uint8_t Sides = 0;
  uint8_t Style = 0;  // never 0 once prepared
  uint8_t Appearance = 0;
  TRef<TRefObject> Object;  // none for the classic look; a TParts for visual styles
};

class TBevelTheme : public TFrameControlTheme {
 public:
  using TFrameControlTheme::TFrameControlTheme;

  virtual uint8_t GetDefaultStyle();                                                             // 1
  virtual void ClientRectForSize(uint8_t sides, uint8_t style, TRect& out, TSize size);          // 2
  virtual void BevelRectForClient(uint8_t sides, uint8_t style, TPoint& origin, TSize& size, TSize client);  // 3
  virtual void PrepareImage(uint8_t sides, uint8_t style, TBevelImage& image, TSize size, uint8_t appearance);  // 4
  virtual void DrawImage(TDrawSurface* surface, int32_t x, int32_t y, TBevelImage& image, const TRect& clip);  // 5

  // The border width of a style: 1 for style 1, 2 otherwise.
  static int32_t BorderWidth(uint8_t style) { return style == 1 ? 1 : 2; }

 protected:
  uint8_t Resolve(uint8_t style) { return style == 0 ? GetDefaultStyle() : style; }
};

class TThemedBevel : public TFrameBevel {
 public:
  TThemedBevel(TDrawFrame* frame, TBevelTheme* theme);

  void Paint(TDrawSurface* surface) override;
  void ThemeChanged() override;
  void Resized() override;
  uint8_t GetSides() override { return sides_; }
  void SetSides(uint8_t sides) override;
  void ClientRectForSize(TSize size, TRect& out) override;
  void BevelRectForClient(TSize client, TPoint& origin, TSize& size) override;
  void GetClientArea(TRect& out) override;

  TBevelTheme* Theme() const { return theme_; }
  const TBevelImage& Image() const { return image_; }

 protected:
  void Dispose() override;
  void LookChanged() override;

 private:
  void DropImage();

  TBevelTheme* theme_;
  uint8_t sides_ = 15;
  TBevelImage image_;
  bool ready_ = false;
};

// The bevel theme of a style set: the first TBevelTheme in its theme list.
TBevelTheme* FindBevelTheme(TControlStyles* styles);

// Makes the visual-styles bevel theme for a style set (installed by its unit); nil: none.
using TAllocWinBevelThemeHook = TBevelTheme* (*)(TControlStyles* styles);
extern TAllocWinBevelThemeHook AllocWinBevelTheme;

// Start-up: AllocFrameBevel := the themed bevel allocator, which takes the style set's bevel
// theme or registers a new one (AllocWinBevelTheme's, else a classic one).
void InitThemedBevel();
