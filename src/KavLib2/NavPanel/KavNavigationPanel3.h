// The navigation panel's seam to the overlay, and the anchor routines the panel and the
// overlay's logo share.
//
// Anchor coordinates: a point of a rectangle as (x, y) from -100 (left, top edge) through 0
// (centre) to 100 (right, bottom edge). A box is placed by two such points: the anchor position
// (the point of the area) and the anchor offset (the point of the box put on it).
//
// TNavPanel is the bar over the show. The overlay owns it, fills its fields, places it, has it
// load its skin and routes the frame time and mouse events to it; the panel reports its two
// pictures back through OnBarPicture and OnCornerPicture. The concrete panel comes from the
// panel factory; while none is installed the overlay makes no panel.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "KavLib2/KavClasses/oxKavActions.h"
#include "RoViz/Win32/SysMethod.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxGeometry.h"

class TImage;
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
// back in it; any other id replaces that sprite's picture and rectangle.
using TPanelPictureMethod = TMethod<void(TImage* picture, int32_t& spriteId, const TRect& rect)>;

class TNavPanel : public TRefObject {
  using Parent = TRefObject;

 public:
  // Set by the overlay before LoadSkin.
  TStringList* ButtonNames = nullptr;  // owned
  int32_t Hue = 0;
  bool ShowBackground = false;
  TIsPlayingMethod IsPlaying;
  TSeekToTimeMethod SeekToTime;
  TSetVolumeMethod SetVolume;
  TPanelPictureMethod OnBarPicture;
  TPanelPictureMethod OnCornerPicture;
  TFileAccessor* FileAccessor = nullptr;  // not owned

  // Kept by the panel: the overlay reads them.
  int32_t BarSpriteId = -1;
  int32_t CornerSpriteId = -1;
  bool Inside = false;  // the pointer was over the panel at the last mouse event

  virtual void SetPlacement(const TFloatPoint& anchorPos, const TFloatPoint& anchorOffset, const TRect& area,
                            float viewScale) = 0;
  virtual void LoadSkin(const std::u16string& fileName, bool useViewScale, bool cornerAllowed, double volume,
                        double duration) = 0;
  virtual void UpdateTime(double timeMs) = 0;
  // The action is written only when the panel took the event.
  virtual void MouseDown(int32_t button, uint8_t shift, int32_t x, int32_t y, TKavActionInfo& action) = 0;
  virtual void MouseMove(uint8_t shift, int32_t x, int32_t y, TKavActionInfo& action) = 0;
  virtual void MouseUp(int32_t button, uint8_t shift, int32_t x, int32_t y, TKavActionInfo& action) = 0;

 protected:
  void Dispose() override;  // frees ButtonNames
};

using TNavPanelFactory = TRef<TNavPanel> (*)();
// The factory the overlay makes its panel with; null (the start) means no panel.
void SetNavPanelFactory(TNavPanelFactory factory);
TNavPanelFactory GetNavPanelFactory();
