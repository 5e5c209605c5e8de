// The coloured shadow of an image: its alpha blurred by a TDropShadow and painted in one colour.
//
// A mask value a gives the colour with alpha = colour alpha x a div 255 (a = 255 the colour
// exactly, a = 0 the colour's blue, green and red with alpha 0). Sizes the drop shadow refuses
// give no image (null), never an exception.
#pragma once

#include "RoViz/Graphics/DropShadow2.h"
#include "RoViz/Graphics/oxImage.h"

class TShadowProducer : public TRefObject {
 public:
  explicit TShadowProducer(TResampleProgress progress = nullptr);

  TCurvesData& GetContour() { return DropShadow->Contour; }
  // The shadow image under the image's name; null when the drop shadow refuses the size.
  TRef<TImage> Produce(TImage* image);

  TRef<TDropShadow> DropShadow;
  TResampleProgress OnProgress;
  TColor32 Colour = 0xFF000000;  // "A8R8G8B8"
  double Blur = 2.0;
};

// The colouring of one mask value.
uint32_t ShadowPixel(TColor32 colour, uint8_t mask);
