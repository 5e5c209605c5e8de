/*
 * Tests for the shadow module: the text format of the shadow cache key and how it parses back,
 * parameter comparison and box normalisation, how a mask value becomes a coloured pixel, the box
 * gradient fill, and the generator and shadow objects. The fixture hooks Picture onto a mapped
 * file source, so a name like "pic 40x20" yields a half-opaque picture and any other name finds no
 * image. Generated shadows are checked by their size (the padded crop plus the blur's margin on
 * each side) and by pixels read back from mip level 0. Drawing is checked through a drawer that
 * logs each override it receives, tagged with a slot number.
 */
#include "KavLib2/ShadowGenerator2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "KavLib2/KavViewer/AccessorTestSupport.h"
#include "KavLib2/oqShadowProducer2.h"
#include "KavLib2/support/RecordingDrawer.h"
#include "support/LogCapture.h"

using namespace accessortest;

namespace {

// Pictures by name: "pic WxH" is a W x H picture, opaque in its left half, clear in the right.
TRef<TImage> Picture(void*, TFileSource*, const std::u16string& name) {
  int w = 0, h = 0;
  const std::string n(name.begin(), name.end());
  // A name that is not of the form "pic WxH" gives no image, which is how the tests below get a
  // missing picture.
  if (std::sscanf(n.c_str(), "pic %dx%d", &w, &h) != 2) return nullptr;
  // Channel 3 is the alpha byte. For w = 40, columns 0 to 19 are opaque, and every colour channel
  // is 10.
  TRef<TSysBitmap> b = PatternBitmap(w, h, PixelFormatA8R8G8B8(), [w](int x, int, int c) {
    return c == 3 ? (x < w / 2 ? 255 : 0) : 10;
  });
  return ImageFromBitmap(b.detach(), true, name);
}

class Shadows : public AccessorTest {
 protected:
  void SetUp() override {
    AccessorTest::SetUp();
    source_ = MakeRef<TMappedFileSource>();
    // Picture is hooked onto the source before the accessor is built over it, and the generated
    // shadows get their pictures by name through that accessor.
    hook_ = new TCallbackHandle(source_.get(), Picture, nullptr);
    hook_->AfterConstruction();
    accessor_ = MakeRef<TFileAccessor>(source_.get());
  }
  // TearDown undoes SetUp in reverse order: the accessor goes first, then the hook (released with
  // Free because it was made with new), then the source.
  void TearDown() override {
    accessor_.reset();
    hook_->Free();
    source_.reset();
    AccessorTest::TearDown();
  }

  // The crop sits at the origin and is w x h, with the same spread on both axes and no fill in the
  // spread. Gradient kind 8 means a flat first alpha, as GradientAlpha shows.
  TShadowParams Params(const std::u16string& name, float w, float h, float spread, float blur) {
    TShadowParams p;
    p.Name = name;
    p.Crop = {0, 0, w, h};
    p.SpreadX = p.SpreadY = spread;
    p.FillAlpha = 0;
    p.Blur = blur;
    p.GradientKind = 8;
    return p;
  }

  TRef<TMappedFileSource> source_;
  TCallbackHandle* hook_ = nullptr;
  TRef<TFileAccessor> accessor_;
};

// A drawer that records the image slots.
class RecordingDrawer : public drawertest::RecordingDrawer {
 public:
  // Slot tags which override ran: 10 for prepare, 11 for release, 19 for draw. Fields that an
  // override does not receive stay default.
  struct Call {
    int Slot;
    TImage* Image;
    TPoint3D Origin;
    TFloatPoint Anchor;
    TVector3 First, Second;
    TImageDrawRecord Record;
  };
  void PrepareImage(TImage* image, const TImageDrawRecord& record) override {
    Calls.push_back({10, image, {}, {}, {}, {}, record});
  }
  void ReleaseImage(TBitmapStore*) override { Calls.push_back({11, nullptr, {}, {}, {}, {}, {}}); }
  void DrawImage(TImage* image, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& first,
                 const TVector3& second, const TImageDrawRecord& record) override {
    Calls.push_back({19, image, origin, anchor, first, second, record});
  }
  std::vector<Call> Calls;
};

TEST(ShadowKey, RoundTripAndDefaults) {
  TShadowParams p;
  p.Name = u"C:\\shows\\a:b.png";
  p.Crop = {1.25f, 2, 120.5f, 80.126f};
  p.SpreadX = 3.333f;
  p.SpreadY = 0;
  p.FillAlpha = 255;
  p.Blur = 4;
  p.ContourPreset = 5;
  p.GradientKind = 8;
  p.FirstAlpha = 7;
  p.SecondAlpha = 9;
  p.MipLevel = 2;
  // The key holds the crop (four values), both spreads, fill, blur, contour, gradient, both alphas
  // and mip, with the name last so that colons inside it survive. Floats are written to two
  // decimals, so 80.126 becomes 80.13 and 3.333 becomes 3.33.
  const std::u16string key = ShadowCacheKey(p);
  EXPECT_EQ(key, u"Shadow: 1.25:2:120.5:80.13:3.33:0:255:4:5:8:7:9:2:C:\\shows\\a:b.png");
  TShadowParams q;
  ParseShadowCacheKey(key, q);
  EXPECT_EQ(q.Name, p.Name);
  EXPECT_FLOAT_EQ(q.Crop.bottom, 80.13f);
  EXPECT_FLOAT_EQ(q.SpreadX, 3.33f);
  // The parsed values are already rounded, so p is rounded the same way before the two are
  // compared.
  p.Crop.bottom = 80.13f;
  p.SpreadX = 3.33f;
  EXPECT_TRUE(SameShadowParams(p, q));

  struct Case {
    std::u16string text;
    int32_t fill, kind;
    float right;
    std::u16string name;
  } cases[] = {
      {u"Shadow: :::::::::::::", 255, 8, 0, u""},          // every field empty: defaults
      {u"Shadow: 0:0:x:0:0:0:y:0:0:z:0:0:0:n", 255, 8, 0, u"n"},
      {u"Shadow: 0:0:50:0", 99, 3, 50, u"old"},             // short: the rest is kept
      {u"Shadow:", 99, 3, 7, u"old"},                       // too short to parse
  };
  for (const Case& c : cases) {
    TShadowParams r;
    // r starts from non-default values, so each case shows whether a field was parsed, reset to
    // its default (fill 255, kind 8, right 0, empty name) or left alone. A field that is not a
    // number, such as x, y or z, gets its default.
    r.FillAlpha = 99, r.GradientKind = 3, r.Crop.right = 7, r.Name = u"old";
    ParseShadowCacheKey(c.text, r);
    EXPECT_EQ(r.FillAlpha, c.fill);
    EXPECT_EQ(r.GradientKind, c.kind);
    EXPECT_EQ(r.Crop.right, c.right);
    EXPECT_EQ(r.Name, c.name);
  }
}

TEST(ShadowKey, BlurSamenessAndBoxNormalisation) {
  TShadowParams a, b;
  a.Blur = 4.0f;
  b.Blur = 4.0005f;
  // A blur difference of 0.0005 still counts as the same; a difference of 0.002 does not.
  EXPECT_TRUE(SameShadowParams(a, b));
  b.Blur = 4.002f;
  EXPECT_FALSE(SameShadowParams(a, b));
  b = a;
  // Flag2 also takes part in the comparison.
  b.Flag2 = 1;
  EXPECT_FALSE(SameShadowParams(a, b));

  TShadowParams box;
  box.Crop = {0, 0, 100, 100};
  box.SpreadX = box.SpreadY = 50;
  // 100 plus a spread of 50 on each side pads to 200, so the box is left as it is.
  ASSERT_TRUE(NormalizeBoxShadow(box));
  EXPECT_EQ(box.Crop.right, 100);
  EXPECT_EQ(box.SpreadX, 50);
  // With no spread, 400 pads to 400, so the box is halved to 200 x 200.
  box.Crop = {0, 0, 400, 400};
  box.SpreadX = box.SpreadY = 0;
  ASSERT_TRUE(NormalizeBoxShadow(box));  // f = 0.5
  EXPECT_EQ(box.Crop.right, 200);
  EXPECT_EQ(box.Crop.bottom, 200);
  TShadowParams empty;
  empty.Crop = {0, 0, 0, 50};
  // A zero width is refused, and the crop is left untouched.
  EXPECT_FALSE(NormalizeBoxShadow(empty));
  EXPECT_EQ(empty.Crop.bottom, 50);
  box.Crop.left = 1;
  // A crop whose left edge is not 0 raises an assertion message instead.
  EXPECT_FALSE(AssertionMessageOf([&] { NormalizeBoxShadow(box); }).empty());
}

TEST(ShadowProducer, ColouringOfMaskValues) {
  const TColor32 colour = 0xC8102030;  // alpha 200
  for (int a = 0; a < 256; ++a) {
    // At a full mask the colour comes back as given. Below that, RGB is kept and the alpha becomes
    // 200 * a / 255, truncated; for a = 128 that is 25600 / 255 = 100.
    const uint32_t want = a == 255 ? colour : (colour & 0xFFFFFF) | uint32_t(200 * a / 255) << 24;
    ASSERT_EQ(ShadowPixel(colour, uint8_t(a)), want) << a;
  }
  EXPECT_EQ(ShadowPixel(colour, 128) >> 24, 100u);
  EXPECT_EQ(ShadowPixel(colour, 255) >> 24, 200u);
  // A zero mask keeps the RGB and sets only the alpha to 0.
  EXPECT_EQ(ShadowPixel(colour, 0), 0x00102030u);
}

// The box gradient by the table of kinds, in plain arithmetic.
uint8_t GradientAlpha(int kind, int W, int H, int x, int row, int a0, int a1) {
  // y counts rows from the bottom, so the bitmap's top row has y = H - 1.
  const int y = H - 1 - row;
  // t is the position along the gradient and D is its span: kinds 0 to 3 run diagonally over W +
  // H, kinds 4 and 5 vertically over H, kinds 6 and 7 horizontally over W. t stays below D (kind 0
  // peaks at W + H - 2), so a1 itself is never reached.
  const int t[8] = {H + x - y - 1, W + H - x - y - 2, W - x - 1 + y, x + y, y, H - y - 1, x, W - x - 1};
  const int D[8] = {W + H, W + H, W + H, W + H, H, H, W, W};
  if (kind >= 8) return uint8_t(a0);
  // Integer division truncates toward zero, on falling ramps as well, so the fill must round the
  // same way to match exactly.
  return uint8_t(a0 + (a1 - a0) * t[kind] / D[kind]);
}

TEST(ShadowGradient, KindsZeroToNine) {
  InitBitmapUnits();
  for (int kind = 0; kind <= 9; ++kind)
    for (auto [a0, a1] : {std::pair{0, 200}, std::pair{250, 3}}) {
      TRef<TSysBitmap> b = CreateSysBitmap(13, 7, PixelFormatA8R8G8B8());
      FillBoxGradient(b.get(), uint8_t(kind), uint8_t(a0), uint8_t(a1));
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
          ASSERT_EQ(b->Row32(y)[x], uint32_t(GradientAlpha(kind, 13, 7, x, y, a0, a1)) << 24)
              << "kind " << kind << " at " << x << "," << y;
    }
  // Kind 4 over 100 rows: the bottom row has y = 0 and gives 0, and the top row has y = 99 and
  // gives 200 * 99 / 100 = 198.
  TRef<TSysBitmap> tall = CreateSysBitmap(3, 100, PixelFormatA8R8G8B8());
  FillBoxGradient(tall.get(), 4, 0, 200);
  EXPECT_EQ(tall->Row32(99)[0] >> 24, 0u);
  EXPECT_EQ(tall->Row32(0)[0] >> 24, 198u);
}

TEST_F(Shadows, ImageShadowIsReducedAboveTheLimit) {
  TRef<TShadowGenerator> generator = MakeRef<TShadowGenerator>();
  TShadowParams p = Params(u"pic 2000x1000", 2000, 1000, 0, 4);
  TRef<TImage> shadow = generator->GenerateShadow(p, accessor_.get());
  ASSERT_TRUE(shadow);
  // d = 2: a 1000 x 500 bitmap and blur 2 (radius 3, margin 8).
  EXPECT_EQ(shadow->Params.Width, 1016);
  // 500 rows plus a margin of 8 on each side gives 516.
  EXPECT_EQ(shadow->Params.Height, 516);
  // The blur is halved along with the picture.
  EXPECT_EQ(generator->Producer->Blur, 2.0);
  // The name is the key of the requested, unreduced parameters.
  EXPECT_EQ(shadow->Params.Name, ShadowCacheKey(p));
  // White (the start-up colour) where the picture was opaque, clear far right.
  TBitmap* level = shadow->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr);
  uint32_t left = 0, right = 0;
  // The arguments are row 258 and column 250. Less the margin of 8, column 250 is 242 in the
  // halved bitmap, which is 484 in the picture and lies in its opaque half. Column 900 maps to
  // 1784, which is clear.
  level->GetPixels32(&left, 0, 1, 258, 250, 0);
  level->GetPixels32(&right, 0, 1, 258, 900, 0);
  EXPECT_EQ(left, 0xFFFFFFFFu);
  EXPECT_EQ(right >> 24, 0u);
}

TEST_F(Shadows, SpreadPlacesTheCropInside) {
  TRef<TShadowGenerator> generator = MakeRef<TShadowGenerator>();
  TShadowParams p = Params(u"pic 40x20", 40, 20, 10, 0);
  p.FillAlpha = 0;
  TRef<TImage> shadow = generator->GenerateShadow(p, accessor_.get());
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->Params.Width, 60 + 6);  // blur 0: radius 1, margin 3
  TBitmap* level = shadow->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr);
  uint32_t inside = 0, spread = 0;
  // The crop starts at margin plus spread, 13, so pixel (18, 23) is crop point (5, 10), in the
  // opaque half.
  level->GetPixels32(&inside, 0, 1, 3 + 20, 3 + 15, 0);
  // Column 6 lies in the spread band (columns 3 to 12), which stays clear with fill 0.
  level->GetPixels32(&spread, 0, 1, 3 + 20, 3 + 3, 0);
  EXPECT_EQ(inside >> 24, 255u);
  EXPECT_EQ(spread >> 24, 0u);
}

TEST_F(Shadows, BoxShadowWithoutSpreadOrBlur) {
  TRef<TShadowGenerator> generator = MakeRef<TShadowGenerator>();
  TShadowParams p;
  // The crop is 50 x 30 at the origin, with no spread, fill or blur, kind 8, both alphas 255 and
  // mip 0.
  ParseShadowCacheKey(u"Shadow: 0:0:50:30:0:0:0:0:0:8:255:255:0:N\\A", p);
  TRef<TImage> shadow = generator->GenerateShadow(p, accessor_.get());
  ASSERT_TRUE(shadow);
  // 50 plus the blur-0 margin of 3 on each side gives 56; likewise 30 gives 36.
  EXPECT_EQ(shadow->Params.Width, 56);
  EXPECT_EQ(shadow->Params.Height, 36);
}

TEST_F(Shadows, RefusedKeysGiveNoShadowAtOnce) {
  LogCapture log;
  TRef<TShadowGenerator> generator = MakeRef<TShadowGenerator>();
  const auto start = std::chrono::steady_clock::now();
  // Each of these is refused: a negative blur, an infinite crop, a name Picture does not serve, a
  // crop beyond the 10 x 10 picture, and the box name with a zero-size crop.
  TShadowParams blur = Params(u"pic 100x100", 100, 100, 0, -0.999f);
  EXPECT_FALSE(generator->GenerateShadow(blur, accessor_.get()));
  TShadowParams infinite = Params(u"pic 100x100", 100, INFINITY, 0, 2);
  EXPECT_FALSE(generator->GenerateShadow(infinite, accessor_.get()));
  TShadowParams missing = Params(u"T:\\nowhere.jpg", 100, 100, 0, 2);
  EXPECT_FALSE(generator->GenerateShadow(missing, accessor_.get()));
  TShadowParams outside = Params(u"pic 10x10", 10, 10, 0, 2);
  outside.Crop = {20, 20, 30, 30};
  EXPECT_FALSE(generator->GenerateShadow(outside, accessor_.get()));
  TShadowParams empty = Params(kNoShadowName, 0, 0, 0, 2);
  EXPECT_FALSE(generator->GenerateShadow(empty, accessor_.get()));
  // The time bound shows that the refusals return at once; an infinite crop would otherwise send
  // the reduction into an endless loop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(log.Contains(u"Shadow: no image T:\\nowhere.jpg"));
}

TEST_F(Shadows, ShadowObjectsDrawThroughTheDrawer) {
  TRef<TShadowGenerator> generator = MakeRef<TShadowGenerator>();
  RecordingDrawer drawer;
  drawer.AfterConstruction();
  // The error picture of a missing image gives a shadow without an image, which draws nothing.
  TRef<TSysBitmap> bitmap = CreateSysBitmap(4, 4, PixelFormatA8R8G8B8());
  TRef<TShadow> none = CreateImageShadow(bitmap.get(), u"T:\\missing.raw", Params(u"", 4, 4, 0, 1), accessor_.get(), 1);
  EXPECT_FALSE(none->Image);
  none->Draw(&drawer, {}, Vector3(1, 0, 0), Vector3(0, 1, 0), 0xFF000000, 45, 10, 100);
  none->PrepareTexture(&drawer);
  EXPECT_TRUE(drawer.Calls.empty());
  // A nameless 24-bit picture gets the box name.
  TRef<TSysBitmap> rgb = CreateSysBitmap(4, 4, PixelFormatR8G8B8());
  EXPECT_EQ(CreateImageShadow(rgb.get(), u"pic 4x4", Params(u"", 4, 4, 0, 1), accessor_.get(), 1)->Params.Name,
            kNoShadowName);

  TRef<TShadow> shadow = MakeRef<TShadow>();
  shadow->Params = Params(u"", 40, 20, 10, 0);
  // Draw uses the shadow's own Params for placement and the generated image for its pixels.
  shadow->Image = generator->GenerateShadow(Params(u"pic 40x20", 40, 20, 10, 0), accessor_.get());
  ASSERT_TRUE(shadow->Image);
  shadow->Draw(&drawer, Point3D(100, 50, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), 0x80FF0000, 0, 0, 0);
  EXPECT_TRUE(drawer.Calls.empty());  // opacity 0
  shadow->PrepareTexture(&drawer);
  // The axes are doubled, and opacity 60 and the colour are passed through to the draw record.
  shadow->Draw(&drawer, Point3D(100, 50, 0), Vector3(2, 0, 0), Vector3(0, 2, 0), 0x80FF0000, 0, 50, 60);
  shadow->ReleaseTexture(&drawer);
  // The zero-opacity draw added nothing, leaving only prepare, draw and release, in that order.
  ASSERT_EQ(drawer.Calls.size(), 3u);
  EXPECT_EQ(drawer.Calls[0].Slot, 10);
  EXPECT_EQ(drawer.Calls[2].Slot, 11);
  const RecordingDrawer::Call& draw = drawer.Calls[1];
  EXPECT_EQ(draw.Slot, 19);
  EXPECT_EQ(draw.Image, shadow->Image.get());
  EXPECT_EQ(draw.Record.Opacity, 60);
  EXPECT_EQ(draw.Record.Colour, 0x80FF0000u);
  // Moved right by half the axis length. The image keeps the picture's pixel size: its 66
  // pixels are the 60 padded ones with the blur's margin of 3 around them, so the crop's corner
  // lies the spread and the margin in (squeezing the 66 into 60 shrank the shadow).
  ASSERT_EQ(shadow->Image->Params.Width, 66);
  // 100 plus half the length of First, which is 2.
  EXPECT_FLOAT_EQ(draw.Origin.x, 101);
  EXPECT_FLOAT_EQ(draw.Origin.y, 50);
  EXPECT_FLOAT_EQ(draw.First.x, 2);
  EXPECT_FLOAT_EQ(draw.Second.y, 2);
  EXPECT_FLOAT_EQ(draw.Anchor.x, 10 + 3);
  // Parameters with an infinite crop place nothing (the reduction would never end).
  shadow->Params.Crop.right = INFINITY;
  drawer.Calls.clear();
  shadow->Draw(&drawer, Point3D(100, 50, 0), Vector3(2, 0, 0), Vector3(0, 2, 0), 0x80FF0000, 0, 50, 60);
  EXPECT_TRUE(drawer.Calls.empty());
}

// A box shadow is made for the normalised box (about 200 x 200 with its spread); drawn on the
// box's quad, the padded shadow spans the box: its corners land on the box's corners, and the
// crop's corner (the anchor) lies the spread and the blur's margin into the image.
TEST_F(Shadows, BoxShadowSpansItsBox) {
  struct Box {
    float w, h, spread, blur;
  };
  const Box boxes[] = {{400, 300, 16, 0}, {120, 120, 0, 2}, {900, 30, 6, 1}};
  TRef<TShadowGenerator> generator = MakeRef<TShadowGenerator>();
  for (const Box& box : boxes) {
    SCOPED_TRACE(testing::Message() << box.w << " x " << box.h << " spread " << box.spread);
    TShadowParams p = Params(kNoShadowName, box.w, box.h, box.spread, box.blur);
    ASSERT_TRUE(NormalizeBoxShadow(p));
    TRef<TShadow> shadow = MakeRef<TShadow>();
    // The axes passed to Draw span the whole box rather than a single image pixel.
    shadow->SizeRelative = true;
    shadow->Params = p;
    shadow->Image = generator->GenerateShadow(p, accessor_.get());
    ASSERT_TRUE(shadow->Image);
    // The padded size is the crop plus the spread on both sides. The margin is half of whatever
    // the image adds beyond that; for example, 66 - 60 = 6 gives 3 at blur 0.
    const float paddedW = p.Crop.right + 2 * p.SpreadX, paddedH = p.Crop.bottom + 2 * p.SpreadY;
    const float marginX = (float(shadow->Image->Params.Width) - paddedW) / 2;
    const float marginY = (float(shadow->Image->Params.Height) - paddedH) / 2;
    RecordingDrawer drawer;
    drawer.AfterConstruction();
    const TPoint3D corner = Point3D(30, 40, 0);
    // The origin is the box's corner and the axes are its full edges.
    shadow->Draw(&drawer, corner, Vector3(box.w, 0, 0), Vector3(0, box.h, 0), 0xFF000000, 0, 0, 100);
    ASSERT_EQ(drawer.Calls.size(), 1u);
    const RecordingDrawer::Call& draw = drawer.Calls[0];
    EXPECT_FLOAT_EQ(draw.Anchor.x, p.SpreadX + marginX);
    EXPECT_FLOAT_EQ(draw.Anchor.y, p.SpreadY + marginY);
    // Where an image point lands.
    auto at = [&](float ix, float iy) {
      // An image point is offset from the anchor and stepped along First and Second per pixel from
      // the origin.
      return std::pair<float, float>{draw.Origin.x + (ix - draw.Anchor.x) * draw.First.x + (iy - draw.Anchor.y) * draw.Second.x,
                                     draw.Origin.y + (ix - draw.Anchor.x) * draw.First.y + (iy - draw.Anchor.y) * draw.Second.y};
    };
    // The padded region's two opposite corners must land on the box's corners.
    const auto [left, top] = at(marginX, marginY);
    const auto [right, bottom] = at(marginX + paddedW, marginY + paddedH);
    EXPECT_NEAR(left, corner.x, 1e-3);
    EXPECT_NEAR(top, corner.y, 1e-3);
    EXPECT_NEAR(right, corner.x + box.w, 1e-3);
    EXPECT_NEAR(bottom, corner.y + box.h, 1e-3);
  }
}

}  // namespace
