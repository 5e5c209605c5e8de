// The classes that join the document model to the renderer.
//
// So far: TFilterParams, the common type of transition descriptions handed to the drawer, and
// the image slots of the device drawer that shadows call. The draw items, the drawer's other
// slots and the process-wide draw lock join them with the renderer.
#pragma once

#include <cstdint>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/oxGeometry.h"

class TImage;
class TBitmapStore;

// The empty base of a transition description (the slide's TKavFilter derives from it; the
// drawer tests a description for that class). No fields and no operations beyond the clean-up.
class TFilterParams : public TRefObject {
 protected:
  void Dispose() override { TRefObject::Dispose(); }
};

// The drawing record of an image: the fields named so far (the rest joins with the slide
// objects that fill it). An empty Rect means the whole image.
struct TImageDrawRecord {
  float Opacity = 100.0f;  // percent
  TFloatRect Rect{};
  int32_t MipLevel = 0;
  uint32_t Flags = 0;           // texture flags
  TColor32 Colour = 0xFFFFFFFF;  // modulates the image
};

// The object a draw item draws itself onto. Only the image slots exist so far; the others
// (1-9, 12-18, 20-30) are declared with the drawer that implements them, in slot order.
class TDeviceDrawer : public TRefObject {
 public:
  // Slot 10: loads the textures of an image ahead of drawing.
  virtual void PrepareImage(TImage* image, const TImageDrawRecord& record) = 0;
  // Slot 11: drops the textures kept for a bitmap store.
  virtual void ReleaseImage(TBitmapStore* store) = 0;
  // Slot 19: a point (x, y) of the image goes to origin + (x - anchor.x) firstEdge +
  // (y - anchor.y) secondEdge.
  virtual void DrawImage(TImage* image, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& firstEdge,
                         const TVector3& secondEdge, const TImageDrawRecord& record) = 0;
};
