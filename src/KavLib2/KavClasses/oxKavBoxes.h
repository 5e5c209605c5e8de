// Box and frame objects: a filled rectangle (one colour or a two-colour gradient in one of four
// directions, each colour with its own alpha) with the object's drop shadow. A frame is a box
// under its own name.
//
// Opacity is in percent: a box at or below kBoxInvisibleOpacity (half of one 255th) draws
// nothing, nor does a solid box whose first alpha is 0 or a gradient whose alphas are both 0.
// The shadow is drawn before the fill at the object's opacity x the shadow opacity / 100.
#pragma once

#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/ShadowGenerator2.h"

constexpr double kBoxInvisibleOpacity = 0.196;

enum TBoxFillMode : uint8_t { kFillSolid, kFillHGradient, kFillVGradient, kFillTLBRGradient, kFillTRBLGradient };

// The drawer's gradient kind of a fill mode (Solid 8, HGradient 6, VGradient 5, TLBR 0, TRBL 1).
uint8_t BoxGradientKind(uint8_t fillMode);

class TKavBox : public TKavObject {
 public:
  using TKavObject::TKavObject;

  uint8_t FillMode = kFillSolid;
  TColor32 Color1 = 0, Color2 = 0;  // RGB
  uint8_t Alpha1 = 255, Alpha2 = 255;
  bool Antialiased = false;
  TRef<TShadow> Shadow;
  TBoxRecord Box;  // the last fill record given to the drawer

  void DrawContent(TDeviceDrawer* drawer) override;
  void LoadProperties(TKavObjectProps* props, bool reused) override;

  bool Invisible();
  // The fill record at the current opacity.
  TBoxRecord FillRecord();
  // Makes the shadow anew when its parameters changed (enabled, positive size only).
  void PrepareShadow();
  TShadowParams ShadowParams() const;

 protected:
  void Dispose() override;
};

class TKavFrame : public TKavBox {
 public:
  using TKavBox::TKavBox;
};

// Codes 1 and 2 (masked with 127) make frames and boxes; nil for other codes.
TKavObject* CreateKavBox(int32_t code, TKavObject* parent, TKavObjectProps* props);
