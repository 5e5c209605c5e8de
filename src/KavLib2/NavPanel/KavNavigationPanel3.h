// The navigation panel, and the anchor routines the panel and the overlay's logo share.
//
// Anchor coordinates: a point of a rectangle as (x, y) from -100 (left, top edge) through 0
// (centre) to 100 (right, bottom edge). A box is placed by two such points: the anchor position
// (the point of the area) and the anchor offset (the point of the box put on it).
//
// TNavPanel is the bar over the show. The overlay owns it, fills its fields, places it, has it
// load its skin and routes the frame time and mouse events to it; the panel reports its two
// pictures back through OnBarPicture and OnCornerPicture. LoadSkin reads the skin file through
// the file accessor, has the bar made by the bar factory (the video bar when the skin's
// [Common] VideoStyle is 1), sizes it to the area and sets up the buttons the overlay names.
// A click on a bar button becomes an action record (exit 1, backward 2, forward 3, help 4,
// pause 5, print 6, home 7 with value 0; the video bar's play button 5 and corner button 1); any
// other event over the panel is marked taken with kind 20.
//
// Failures: a skin file that does not open, a bar the factory does not make, and a skin the bar
// refuses (its assertion failures, or memory running out while it is read, sized or set up) all
// leave the panel without a bar: the refusal is logged with its text, BarRect and CornerRect are
// empty, a picture already reported is reported again as none, and every mouse event passes
// through. A bar height that is not a finite number from 1 to kNavMaxPixels, a bar picture or
// part rectangle with a side below 1 px, or a rectangle that does not fit the 32-bit range shows
// no picture and takes no mouse event. LoadSkin and LoadSkinImage without a file accessor raise
// "Assertion failure".
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "KavLib2/KavClasses/oxKavActions.h"
#include "KavLib2/NavPanel/NavBar2.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxGeometry.h"

class TStringList;
class TFileAccessor;

// ---- anchors ------------------------------------------------------------------------------------

// Anchor codes: "Left-Top" 0, "Top" 1, "Right-Top" 2, "Right" 3, "Right-Bottom" 4, "Bottom" 5,
// "Left-Bottom" 6, "Left" 7, "Center" 8 (and any other code).
inline constexpr int32_t kAnchorCenter = 8;

struct TAnchorPlacement {
  TFloatPoint AnchorPos;
  TFloatPoint AnchorOffset;
};

// The margin moves the anchor point inwards from each edge it touches, in percent of half the
// area's size.
TAnchorPlacement AnchorToPlacement(int32_t code, float margin);
// The rectangle of a width x height box placed in area. Divisions in floating point, roundings
// half to even. Every sum saturates at the 32-bit range and a position that is not a number
// counts as 0, so huge margins put the box at an edge far outside the area instead of wrapping.
TRect PlaceRectByAnchor(const TFloatPoint& anchorPos, const TFloatPoint& anchorOffset, const TRect& area,
                        int32_t width, int32_t height);

// ---- the panel ------------------------------------------------------------------------------------

// The engine's callbacks, handed on to the bar.
using TIsPlayingMethod = TMethod<bool()>;
using TSeekToTimeMethod = TMethod<void(double timeMs)>;
using TSetVolumeMethod = TMethod<void(double volume)>;
// A picture of the panel for the overlay: spriteId -1 asks for a new sprite, whose index comes
// back in it; any other id replaces that sprite's picture and rectangle. A null picture leaves
// the sprite without one.
using TPanelPictureMethod = TMethod<void(TImage* picture, int32_t& spriteId, const TRect& rect)>;

// Action kind of an event the panel took without a button acting.
inline constexpr uint8_t kPanelTakenAction = 20;

class TNavPanel : public TRefObject {
  using Parent = TRefObject;

 public:
  TNavPanel();

  // Set by the overlay before LoadSkin.
  TStringList* ButtonNames = nullptr;  // owned; the names of the buttons to show, in order
  int32_t Hue = 0;
  bool ShowBackground = false;
  TIsPlayingMethod IsPlaying;
  TSeekToTimeMethod SeekToTime;
  TSetVolumeMethod SetVolume;
  TPanelPictureMethod OnBarPicture;
  TPanelPictureMethod OnCornerPicture;
  TFileAccessor* FileAccessor = nullptr;  // not owned

  // Kept by the panel; the overlay reads the sprite ids and Inside.
  bool Pressed = false;  // the left button went down over the panel and has not come up
  TRef<TImage> BarPicture, CornerPicture;
  int32_t BarSpriteId = -1;
  int32_t CornerSpriteId = -1;
  TRef<TCustomNavBar> Bar;  // none before LoadSkin and after a failed one
  TRect BarRect{}, CornerRect{};
  float ViewScale = 0;  // a skinned bar's height in percent of the area's
  TFloatPoint AnchorPos{}, AnchorOffset{};
  TRect Area{};
  bool Placed = false;
  bool Inside = false;  // the pointer was over the panel at the last mouse event
  bool OverCorner = false;
  TKavActionInfo Action;  // the action of the mouse event being handled
  double Duration = 0;    // ms
  bool VideoStyle = false;

  virtual void SetPlacement(const TFloatPoint& anchorPos, const TFloatPoint& anchorOffset, const TRect& area,
                            float viewScale);
  virtual void LoadSkin(const std::u16string& fileName, bool useViewScale, bool cornerAllowed, double volume,
                        double duration);
  virtual void UpdateTime(double timeMs);
  // x and y in window pixels. The action is written only when the panel took the event (the
  // no-action record or kind 20 when no button acted).
  virtual void MouseDown(int32_t button, uint8_t shift, int32_t x, int32_t y, TKavActionInfo& action);
  virtual void MouseMove(uint8_t shift, int32_t x, int32_t y, TKavActionInfo& action);
  virtual void MouseUp(int32_t button, uint8_t shift, int32_t x, int32_t y, TKavActionInfo& action);

  // The point is on the bar's picture, or with the video style on the corner picture.
  bool HitTest(int32_t x, int32_t y) const;
  double GetDuration() const { return Duration; }

 protected:
  void Dispose() override;  // frees the pictures, the bar and ButtonNames

 private:
  void ConnectBar(bool cornerAllowed);
  void SetUpBar(const std::u16string& fileName, TIniFile* skin, bool useViewScale, double volume);
  void DropBar();
  void BarPictureChanged(TCustomNavBar* bar, const TRect& rect);
  void CornerPictureChanged(TCustomNavBar* bar, const TRect& rect);
  void LoadSkinImage(TCustomNavBar* bar, const std::u16string& name, TRef<TSysBitmap>& bitmap);
  void ButtonClicked(TCustomNavBar* bar, int32_t index);
  bool CornerTest(int32_t y);
  void Route(int32_t kind, int32_t button, uint8_t shift, int32_t x, int32_t y);
  void MouseEvent(int32_t kind, int32_t button, uint8_t shift, int32_t x, int32_t y, TKavActionInfo& action);
};

using TNavPanelFactory = TRef<TNavPanel> (*)();
// The factory the overlay makes its panel with; null (the start) makes a TNavPanel.
void SetNavPanelFactory(TNavPanelFactory factory);
TNavPanelFactory GetNavPanelFactory();
