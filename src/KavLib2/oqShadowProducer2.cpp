/*
 * Turns an image into its coloured shadow. Produce takes level 0 of the image as 32-bit A8R8G8B8,
 * lets the shared TDropShadow blur it into a one-byte mask, and paints each mask value in Colour
 * through ShadowPixel. The progress callback runs once per painted row and can stop the painting.
 */
#include "KavLib2/oqShadowProducer2.h"

#include "RoViz/Win32/SysAssert.h"

// Alpha is scaled by mask / 255 with truncation, and the colour's blue, green and red are kept.
// For example, colour alpha 255 with mask 128 gives 128, and alpha 200 with mask 1 gives 0.
uint32_t ShadowPixel(TColor32 colour, uint8_t mask) {
  if (mask == 255) return colour;
  const uint32_t alpha = (colour >> 24) * mask / 255;
  return (colour & 0x00FFFFFFu) | alpha << 24;
}

TShadowProducer::TShadowProducer(TResampleProgress progress)
    : DropShadow(MakeRef<TDropShadow>(progress)), OnProgress(std::move(progress)) {}

TRef<TImage> TShadowProducer::Produce(TImage* image) {
  KAV_ASSERT(image && image->Store(), "TShadowProducer.Produce - Image not Assigned");
  auto* level = dynamic_cast<TSysBitmap*>(image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), &TSysBitmap::Class));
  KAV_ASSERT(level, "TShadowProducer.Produce - Bitmap not Assigned");
  KAV_ASSERT(level->BytesPerPixel() == 4, "TShadowProducer.Produce - Invalid Pixel Format");
  // The blur is set on every call, so a change to Blur takes effect on the next Produce.
  DropShadow->SetBlur(Blur);
  if (!DropShadow->Generate(level)) return nullptr;
  TSysBitmap* mask = DropShadow->Output.get();
  KAV_ASSERT(mask && mask->BytesPerPixel() == 1, "TShadowProducer.Produce - Invalid Mask");
  TSize size;
  if (!GeneratedBitmapSize(mask->Width, mask->Height, 4, u"Shadow", size)) return nullptr;
  TRef<TSysBitmap> shadow = CreateSysBitmap(size.cx, size.cy, PixelFormatA8R8G8B8());
  // A cancel from the progress callback stops the loop after the current row.
  for (int32_t y = 0; y < size.cy; ++y) {
    const uint8_t* m = mask->Row8(y);
    uint32_t* d = shadow->Row32(y);
    for (int32_t x = 0; x < size.cx; ++x) d[x] = ShadowPixel(Colour, m[x]);
    bool cancel = false;
    if (OnProgress) OnProgress(cancel);
    if (cancel) break;
  }
  return ImageFromBitmap(shadow.detach(), true, image->Params.Name);
}
