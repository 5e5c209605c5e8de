/*
 * Checks the picture LoadErrorImage makes for a missing file. With the font back end it draws
 * text: solid ink pixels 0xFFE6E6E6 on the 0xFF646464 background, with some blended edge pixels.
 * After DoneWinVectorizer the 256-wide plain picture comes back.
 */
#include <gtest/gtest.h>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/support/FontBackEnd.h"

namespace {

class VectorErrorPicture : public FontBackEnd {};

TEST_F(VectorErrorPicture, AMissingFileShowsItsLinesInTheTextColour) {
  InitBitmapUnits();
  TRef<TImage> image = LoadErrorImage(u"C:\\Shows\\pic 1.jpg", false, false);
  ASSERT_TRUE(image);
  TBitmap* bitmap = image->GetBitmap();
  ASSERT_GT(bitmap->Width, 100);
  int ink = 0, back = 0, other = 0;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      uint32_t p = 0;
      // Reads the one pixel at (x, y) into p.
      bitmap->GetPixels32(&p, 0, 1, y, x, 0);
      if (p == 0xFFE6E6E6u)
        ++ink;
      else if (p == 0xFF646464u)
        ++back;
      else
        ++other;
    }
  EXPECT_GT(ink, 100);  // solid text-coloured ink
  EXPECT_GT(back, ink);
  EXPECT_GT(other, 0);  // anti-aliased edges
  // Without a vectorizer the plain picture stands in.
  DoneWinVectorizer();
  TRef<TImage> plain = LoadErrorImage(u"C:\\Shows\\pic 1.jpg", false, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->GetBitmap()->Width, 256);
}

}  // namespace
