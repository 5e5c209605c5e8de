// Image objects: where their pictures land through the drawer's placement, the border, crop and
// aspect frame, the frame zoom of the key frames and the picture sheet cells.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/ShadowGenerator2.h"
#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavClasses/FilterTestSupport.h"
#include "KavLib2/support/GlFrameSupport.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "KavLib2/KavViewer/oxKavColorProfile.h"
#include "RoViz/3DBasics/Dev3DColorCubes.h"
#include "RoViz/Graphics/ImageFileTestSupport.h"
#include "RoViz/Graphics/oxColorProfile.h"
#include "RoViz/Graphics/oxJpegColorSpace.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "RoViz/oxUTF8.h"

namespace {

using slidetest::SlideTest;

// One slide of 800 x 600 (its centre at (0, 0)) holding the image record P.
std::string OneImageShow(const std::string& keys) {
  return "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n"
         "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=5000\r\n"
         "[Slide1]\r\nobject Container:Root\r\nobject P:Image\r\nGUID={P}\r\n" +
         keys + "end\r\nend\r\n";
}

class ImageObjectTest : public SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    Memory()->Files[u"a.raw"] = accessortest::RawPicture(200, 100, 1);
    Memory()->Files[u"sheet.raw"] = accessortest::RawPicture(80, 20, 4);
  }
  // Builds the show, sets the time, draws the slide and answers the picture's draw call.
  const slidetest::TImageDrawer::ImageCall* DrawAt(const std::string& keys, double t, float eyeZ = 0) {
    source_ = MakeMemorySource(OneImageShow(keys));
    producer_ = MakeRef<TSlideProducer>(source_.get(), nullptr);
    producer_->Eye[2] = eyeZ;
    container_ = producer_->CreateContainer(0);
    TKavSlide* slide = container_->Slide.get();
    if (!slide || slide->ChildCount() != 1) return nullptr;
    image_ = dynamic_cast<TKavImage*>(slide->Child(0));
    if (!image_) return nullptr;
    container_->SetTime(t);
    Drawer.Images.clear();
    Drawer.DrawItem(slide);
    for (const auto& call : Drawer.Images)
      if (call.Image == image_->Image.get()) return &call;
    return nullptr;
  }
  void TearDown() override {
    container_.reset();
    producer_.reset();
    source_.reset();
    SlideTest::TearDown();
  }
  TKavImage* image_ = nullptr;
  TKavSlide* Slide() { return container_ ? container_->Slide.get() : nullptr; }

  TRef<TKavSource> source_;
  TRef<TSlideProducer> producer_;
  TRef<TDrawContainer> container_;
};

// The drawn corners of the recorded call: top-left, top-right, bottom-right, bottom-left.
void DrawnCorners(const slidetest::TImageDrawer::ImageCall& call, TPoint3D corners[4]) {
  PlaceQuad(call.Origin, {0, 0}, call.Anchor, call.First, call.Second, call.Record.Rect, corners);
}

TEST_F(ImageObjectTest, PictureFillsItsPlaceByTheDrawersPlacement) {
  // a.raw is 200 x 100; the slide's centre is (0, 0). Keys, time, the source rectangle drawn
  // and where its top-left and bottom-right corners land.
  struct Case {
    const char* name;
    std::string keys;
    double t;
    TFloatRect rect;
    float left, top, right, bottom;
  } cases[] = {
      {"own size", "ImageName=a.raw\r\nFitMode=None\r\n", 0, {0, 0, 200, 100}, -100, -50, 100, 50},
      {"placed into the slide", "ImageName=a.raw\r\n", 0, {0, 0, 200, 100}, -400, -200, 400, 200},
      {"moved and scaled",
       "ImageName=a.raw\r\nFitMode=None\r\nobject K:KeyPoint\r\nTime=0\r\nPosition=25,50\r\nScaleX=50\r\n"
       "ScaleY=200\r\nend\r\n",
       0, {0, 0, 200, 100}, 100 - 50, 150 - 100, 100 + 50, 150 + 100},
      {"centre at the top-left corner", "ImageName=a.raw\r\nFitMode=None\r\nCenterMode=Absolute\r\n", 0,
       {0, 0, 200, 100}, 0, 0, 200, 100},
      // A border keeps the picture where it was and puts the frame around it.
      {"border", "ImageName=a.raw\r\nFitMode=None\r\nEnableBorder=1\r\nBorderWidth=10\r\n", 0, {0, 0, 200, 100},
       -100, -50, 100, 50},
      // Crop margins 10 %, 20 %, 30 %, 0 % leave (20, 20) .. (140, 100): 120 x 80 around the centre.
      {"crop", "ImageName=a.raw\r\nFitMode=None\r\nEnableCrop=1\r\nCropRect=10,20,30,0\r\n", 0,
       {20, 20, 140, 100}, -60, -40, 60, 40},
      // A square aspect shows the middle 100 x 100.
      {"aspect", "ImageName=a.raw\r\nFitMode=None\r\nEnableAspect=1\r\nAspect=1\r\n", 0, {50, 0, 150, 100}, -50,
       -50, 50, 50},
      // A frame zoom of 200 % shows the middle half, magnified to the object's own size.
      {"frame zoom", "ImageName=a.raw\r\nFitMode=None\r\nobject K:KeyPoint\r\nTime=0\r\nZoom=200\r\nend\r\n", 0,
       {50, 25, 150, 75}, -100, -50, 100, 50},
      // ... moved right to the edge by a frame offset of 100.
      {"frame zoom and offset",
       "ImageName=a.raw\r\nFitMode=None\r\nobject K:KeyPoint\r\nTime=0\r\nZoom=200\r\nOffsX=100\r\nend\r\n", 0,
       {100, 25, 200, 75}, -100, -50, 100, 50},
      // A sheet of 4 x 2 cells of 20 x 10: the cell of the current frame fills the object.
      {"sheet frame 0",
       "ImageName=sheet.raw\r\nFitMode=None\r\nAnimEnable=1\r\nAnimColumns=4\r\nAnimRows=2\r\nAnimCount=8\r\n"
       "AnimInterval=100,100,100,100,100,100,100,100\r\n",
       50, {0, 0, 20, 10}, -10, -5, 10, 5},
      {"sheet frame 5",
       "ImageName=sheet.raw\r\nFitMode=None\r\nAnimEnable=1\r\nAnimColumns=4\r\nAnimRows=2\r\nAnimCount=8\r\n"
       "AnimInterval=100,100,100,100,100,100,100,100\r\n",
       550, {20, 10, 40, 20}, -10, -5, 10, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* call = DrawAt(c.keys, c.t);
    ASSERT_TRUE(call);
    EXPECT_FLOAT_EQ(call->Record.Rect.left, c.rect.left);
    EXPECT_FLOAT_EQ(call->Record.Rect.top, c.rect.top);
    EXPECT_FLOAT_EQ(call->Record.Rect.right, c.rect.right);
    EXPECT_FLOAT_EQ(call->Record.Rect.bottom, c.rect.bottom);
    TPoint3D corners[4];
    DrawnCorners(*call, corners);
    EXPECT_NEAR(corners[0].x, c.left, 1e-3);
    EXPECT_NEAR(corners[0].y, c.top, 1e-3);
    EXPECT_NEAR(corners[2].x, c.right, 1e-3);
    EXPECT_NEAR(corners[2].y, c.bottom, 1e-3);
    if (!image_->Border.BorderEnabled) {
      // Without a border the picture covers the object's quad exactly.
      TPoint3D quad[4];
      image_->Corners(quad);
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(corners[i].x, quad[i].x, 1e-3) << i;
        EXPECT_NEAR(corners[i].y, quad[i].y, 1e-3) << i;
      }
    }
  }
}

// A w x h raw picture of one colour (0xAARRGGBB).
std::string FlatRaw(int w, int h, uint32_t argb) {
  std::string bytes = "RAWP";
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
  };
  put(uint32_t(w));
  put(uint32_t(h));
  for (int i = 0; i < w * h; ++i) put(argb);
  return bytes;
}

using filtertest::ChannelDistance;
using filtertest::FilteredColour;

std::string KeyAt(int time, const std::string& inside) {
  return "object K:KeyPoint\r\nTime=" + std::to_string(time) + "\r\n" + inside + "end\r\n";
}

// The filter of the key frame in force grades the picture on GL: the filter of a single key
// frame holds all through the slide, and after the last key frame that one's filter holds, on
// every later drawing too.
TEST_F(ImageObjectTest, KeyFrameFiltersHoldOnOneKeyFrameAndAfterTheLast) {
  constexpr uint32_t kColour = 0x4080C0;
  Memory()->Files[u"flat.raw"] = FlatRaw(64, 32, 0xFF000000u | kColour);
  const std::string sepia = "object Colorization:Filter\r\nColor=#A07850\r\nAmount=100\r\nend\r\n";
  const std::string invert = "object Invert:Filter\r\nend\r\n";
  const std::string levels = "object Levels:Filter\r\nMin=60\r\nMax=160\r\nend\r\n";
  struct Case {
    const char* what;
    std::string keys;
    double first, later;  // two drawings, at these times
    int frame;            // the key frame whose filter holds
  } cases[] = {
      {"sepia on the only key frame", KeyAt(0, sepia), 100, 4000, 0},
      {"sepia on the only key frame, drawn before it", KeyAt(1000, sepia), 0, 4000, 0},
      {"invert after the last key frame", KeyAt(0, "") + KeyAt(1000, invert), 1500, 4000, 1},
      {"a curve after the last key frame", KeyAt(0, sepia) + KeyAt(1000, levels), 2000, 4500, 1},
  };
  glframe::TGlFrame gl(400, 300);
  ASSERT_TRUE(gl.Ready());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(DrawAt("ImageName=flat.raw\r\nFitMode=None\r\n" + c.keys, c.first));
    TObjectFilter* filter = image_->Props->KeyFrames.at(size_t(c.frame))->Filters;
    ASSERT_NE(filter, nullptr);
    const uint32_t want = FilteredColour(filter, kColour);
    ASSERT_GT(ChannelDistance(want, kColour), 40) << "the filter must change the colour";
    for (double t : {c.first, c.later}) {
      container_->SetTime(t);
      const std::vector<uint32_t> shot = gl.Draw(0xFF000000u, [&](TDeviceDrawer* d) { image_->DrawContent(d); });
      ASSERT_FALSE(shot.empty());
      const uint32_t seen = shot[150 * 400 + 200] & 0xFFFFFF;
      EXPECT_LE(ChannelDistance(seen, want), 6)
          << "at " << t << " ms: " << std::hex << seen << " drawn, " << want << " wanted, " << kColour << " unfiltered";
    }
    image_->ReleaseResources(gl.Drawer());
    image_->Grades.clear();
  }
}

// Only a picture that nothing but its texture reads (never graded, no shadow made of it) lets
// its decoded level go as soon as its slide is prepared; one casting a shadow, after its first
// draw; one that a grade may read keeps it.
TEST_F(ImageObjectTest, APictureTellsWhoReadsItsLevelBesideItsTexture) {
  const std::string sepia = "object Colorization:Filter\r\nColor=#A07850\r\nAmount=100\r\nend\r\n";
  const struct {
    const char* what;
    std::string keys;
    uint8_t readers;
  } cases[] = {
      {"a plain picture", "", kLevelReadersTextureOnly},
      {"a picture casting a shadow", "ShadowEnable=1\r\nShadowOpacity=50\r\nShadowSize=20\r\n", kLevelReadersUnknown},
      {"a filter on a later key frame", KeyAt(0, "") + KeyAt(3000, sepia), kLevelReadersOthers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(DrawAt("ImageName=a.raw\r\nFitMode=None\r\n" + c.keys, 0));
    TImageDrawRecord record;
    image_->TextureRecord(record);
    EXPECT_EQ(int(record.LevelReaders), int(c.readers));
  }
}

TEST_F(ImageObjectTest, TurnedPictureCoversTheTurnedQuad) {
  const auto* call = DrawAt("ImageName=a.raw\r\nFitMode=None\r\nobject K:KeyPoint\r\nTime=0\r\nAngle=30\r\n"
                            "AngleX=20\r\nPosition=10,-20\r\nCenterPos=30,-40\r\nend\r\n",
                            0);
  ASSERT_TRUE(call);
  TPoint3D corners[4], quad[4];
  DrawnCorners(*call, corners);
  image_->Corners(quad);
  EXPECT_GT(std::fabs(quad[0].z - quad[2].z), 1.0f) << "the quad leaves the screen plane";
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(corners[i].x, quad[i].x, 1e-3) << i;
    EXPECT_NEAR(corners[i].y, quad[i].y, 1e-3) << i;
    EXPECT_NEAR(corners[i].z, quad[i].z, 1e-3) << i;
  }
}

TEST_F(ImageObjectTest, ASwappedPictureOfAnotherSizeStillFillsTheQuad) {
  // As a button does when its state changes: another picture, its size as the own size.
  Memory()->Files[u"c.raw"] = accessortest::RawPicture(30, 10, 3);
  ASSERT_TRUE(DrawAt("ImageName=a.raw\r\nFitMode=None\r\n", 0));
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(Memory());
  image_->Image = accessor->OpenImage(u"c.raw");
  image_->NaturalWidth = 30;
  image_->NaturalHeight = 10;
  image_->SetSize(30, 10);
  image_->Transform(false);
  Drawer.Images.clear();
  image_->DrawContent(&Drawer);
  ASSERT_EQ(Drawer.Images.size(), 1u);
  const auto& call = Drawer.Images[0];
  EXPECT_FLOAT_EQ(call.Record.Rect.right, 30);
  TPoint3D corners[4], quad[4];
  DrawnCorners(call, corners);
  image_->Corners(quad);
  EXPECT_NEAR(quad[2].x - quad[0].x, 30, 1e-3);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(corners[i].x, quad[i].x, 1e-3) << i;
    EXPECT_NEAR(corners[i].y, quad[i].y, 1e-3) << i;
  }
}

TEST_F(ImageObjectTest, BorderIsAPercentOfThePictureAndFramesIt) {
  const auto* call = DrawAt("ImageName=a.raw\r\nFitMode=None\r\nEnableBorder=1\r\nBorderWidth=10\r\n", 0);
  ASSERT_TRUE(call);
  // 10 % of sqrt(200 x 100) on each side.
  const float border = static_cast<float>(std::sqrt(200.0 * 100.0) * 0.1);
  EXPECT_FLOAT_EQ(call->Record.BorderWidth, border);
  EXPECT_FLOAT_EQ(image_->Width, 200 + 2 * border);
  EXPECT_FLOAT_EQ(image_->Height, 100 + 2 * border);
  // The frame's outer rectangle is the object's quad.
  ASSERT_EQ(Drawer.Frames.size(), 1u);
  const auto& frame = Drawer.Frames[0];
  EXPECT_FLOAT_EQ(frame.Border.x, border);
  const TPoint3D outer = PlacePoint(frame.Frame.Origin, {0, 0}, frame.Anchor, frame.Frame.FirstEdge,
                                    frame.Frame.SecondEdge, frame.Size.x, frame.Size.y);
  const TPoint3D start = PlacePoint(frame.Frame.Origin, {0, 0}, frame.Anchor, frame.Frame.FirstEdge,
                                    frame.Frame.SecondEdge, 0, 0);
  EXPECT_NEAR(start.x, -100 - border, 1e-3);
  EXPECT_NEAR(start.y, -50 - border, 1e-3);
  EXPECT_NEAR(outer.x, 100 + border, 1e-3);
  EXPECT_NEAR(outer.y, 50 + border, 1e-3);
}

// A picture's drop shadow: made of the drawn part of the picture, blurred in proportion to the
// picture's size, drawn under it at its share of the opacity and moved by the distance (a
// percent of sqrt(width x height)) along the angle.
TEST_F(ImageObjectTest, ShadowLiesUnderThePictureItCastsFrom) {
  const auto* call = DrawAt("ImageName=a.raw\r\nFitMode=None\r\nShadowEnable=1\r\nShadowOpacity=50\r\n"
                            "ShadowDistance=10\r\nShadowAngle=90\r\nShadowSize=20\r\n",
                            0);
  ASSERT_TRUE(call);
  ASSERT_EQ(Drawer.Images.size(), 2u) << "the shadow, then the picture";
  EXPECT_EQ(Drawer.Images[1].Image, image_->Image.get());
  const auto& shadow = Drawer.Images[0];
  ASSERT_TRUE(image_->Shadow && image_->Shadow->Image);
  EXPECT_EQ(shadow.Image, image_->Shadow->Image.get());
  TShadowParams made;
  ParseShadowCacheKey(shadow.Image->Store()->ImageParams().Name, made);
  EXPECT_EQ(made.Name, u"a.raw");
  EXPECT_FLOAT_EQ(made.Crop.right, 200);
  EXPECT_FLOAT_EQ(made.Crop.bottom, 100);
  const float blur = float(20 * std::sqrt(200.0 * 100.0) / 400);  // 7.07
  EXPECT_NEAR(made.Blur, blur, 1e-3);
  EXPECT_FLOAT_EQ(made.SpreadX, 8);
  EXPECT_EQ(made.FillAlpha, 0);
  EXPECT_FLOAT_EQ(shadow.Record.Opacity, 50);
  EXPECT_EQ(uint32_t{shadow.Record.Colour}, 0x90000000u);
  // The picture's top-left corner (-100, -50), moved down by 10 % of sqrt(200 x 100).
  const double shift = 0.1 * std::sqrt(200.0 * 100.0);
  EXPECT_NEAR(shadow.Origin.x, -100, 1e-3);
  EXPECT_NEAR(shadow.Origin.y, -50 + shift, 1e-3);
  // The shadow keeps the picture's pixel size: the spread and the blur's margin (ceil(2.5 x
  // (blur + 1))) reach beyond the picture on every side.
  const float margin = std::ceil(2.5f * (blur + 1));
  const TPoint3D near = PlacePoint(shadow.Origin, {0, 0}, shadow.Anchor, shadow.First, shadow.Second, 0, 0);
  const TPoint3D far = PlacePoint(shadow.Origin, {0, 0}, shadow.Anchor, shadow.First, shadow.Second,
                                  float(shadow.Image->GetBitmap()->Width), float(shadow.Image->GetBitmap()->Height));
  EXPECT_NEAR(near.x, -100 - 8 - margin, 0.5);
  EXPECT_NEAR(far.x, 100 + 8 + margin, 0.5);
  EXPECT_NEAR(far.y, 50 + 8 + margin + shift, 0.5);

  // Kept while its description holds; made again for another size.
  TShadow* first = image_->Shadow.get();
  image_->Transform(false);
  EXPECT_EQ(image_->Shadow.get(), first);
  image_->ShadowSize = 40;
  image_->Transform(false);
  EXPECT_NE(image_->Shadow.get(), first);

  // No shadow without the key, for a missing picture or for a picture sheet.
  for (const char* keys : {"ImageName=a.raw\r\nFitMode=None\r\n",
                           "ImageName=missing.raw\r\nFitMode=None\r\nShadowEnable=1\r\n",
                           "ImageName=sheet.raw\r\nFitMode=None\r\nShadowEnable=1\r\nAnimEnable=1\r\nAnimColumns=4\r\n"
                           "AnimRows=2\r\nAnimCount=8\r\nAnimInterval=100,100,100,100,100,100,100,100\r\n"}) {
    SCOPED_TRACE(keys);
    DrawAt(keys, 0);
    EXPECT_LE(Drawer.Images.size(), 1u);
    EXPECT_FALSE(image_ && image_->Shadow);
  }
}

std::string TwoKeys(const std::string& first, const std::string& second, const std::string& own = "") {
  return "ImageName=a.raw\r\nFitMode=None\r\n" + own + "object K:KeyPoint\r\nTime=0\r\n" + first +
         "end\r\nobject L:KeyPoint\r\nTime=1000\r\n" + second + "end\r\n";
}

TEST_F(ImageObjectTest, MagnificationAndTextureLevel) {
  // The 200 x 100 picture at two key frames; the largest on-screen size over the key times (and
  // the frame zoom) chooses the level: halving 200 x 100 while both sides stay above the size
  // wanted.
  struct Case {
    const char* name;
    std::string keys;
    float eyeZ;
    float magX, magY;
    int32_t level;
  } cases[] = {
      {"own size at its largest", TwoKeys("ScaleX=20\r\nScaleY=20\r\n", "ScaleX=100\r\nScaleY=100\r\n"), 0, 200,
       100, 0},
      {"a fifth: level 2 (50 x 25)", TwoKeys("ScaleX=20\r\nScaleY=20\r\n", "ScaleX=10\r\nScaleY=10\r\n"), 0, 40,
       20, 2},
      {"frame zoom 200 doubles it", TwoKeys("ScaleX=20\r\nScaleY=20\r\nZoom=200\r\n", "ScaleX=10\r\nScaleY=10\r\n"),
       0, 80, 40, 0},
      // Nearer the eye: ZPos -100 is -300 units, at the slide's depth scale tan 30 / 800 x 600,
      // against an eye at -600: 1 / (1 - 300 tan 30 / 800) = 1.276335 times larger.
      {"nearer the eye", TwoKeys("ScaleX=20\r\nScaleY=20\r\nZPos=-100\r\n", "ScaleX=10\r\nScaleY=10\r\n"), -600,
       51.05338f, 25.52669f, 1},
      // A tree without key frames stands still and is measured where it is (unmeasured, it
      // had no magnification and its picture was made at full size whatever its screen size).
      {"no key frames", "ImageName=a.raw\r\nFitMode=None\r\n", 0, 200, 100, 0},
      {"a sheet draws level 0",
       TwoKeys("ScaleX=10\r\nScaleY=10\r\n", "ScaleX=10\r\nScaleY=10\r\n",
               "AnimEnable=1\r\nAnimColumns=2\r\nAnimCount=2\r\nAnimInterval=100,100\r\n"),
       0, 10, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* call = DrawAt(c.keys, 500, c.eyeZ);
    ASSERT_TRUE(call);
    EXPECT_NEAR(image_->MagnificationX, c.magX, 2e-3);
    EXPECT_NEAR(image_->MagnificationY, c.magY, 2e-3);
    EXPECT_EQ(call->Record.MipLevel, c.level);
    // The pass leaves the tree at the time it was asked for: halfway between the key frames.
    EXPECT_TRUE(Slide()->LaidOut);
    EXPECT_DOUBLE_EQ(image_->Props->LastTime, 500);
  }
}

TEST_F(ImageObjectTest, ResourcesArePreparedOncePerReadyDrawer) {
  Memory()->Files[u"c.raw"] = accessortest::RawPicture(10, 10, 3);
  ASSERT_TRUE(DrawAt(TwoKeys("ScaleX=20\r\nScaleY=20\r\n", "ScaleX=10\r\nScaleY=10\r\n") +
                         "object Q:Image\r\nGUID={Q}\r\nImageName=c.raw\r\nend\r\n",
                     0));
  ASSERT_EQ(image_->ChildCount(), 1);
  auto count = [&](const char* entry) { return std::count(Drawer.Log.begin(), Drawer.Log.end(), entry); };
  Drawer.Log.clear();
  Drawer.Ready = false;
  Slide()->PrepareResources(&Drawer);
  EXPECT_EQ(count("PrepareImage"), 0) << "not on a drawer that is not ready";
  Drawer.Ready = true;
  Slide()->PrepareResources(&Drawer);
  EXPECT_EQ(count("PrepareImage"), 2) << "the picture and its child's";
  EXPECT_EQ(image_->UploadedLevel, 2);
  Slide()->PrepareResources(&Drawer);
  EXPECT_EQ(count("PrepareImage"), 2) << "once per drawer";
  Slide()->ReleaseResources(&Drawer);
  EXPECT_EQ(count("ReleaseImage"), 2);
  EXPECT_EQ(image_->UploadedLevel, -1);
  Slide()->PrepareResources(&Drawer);
  EXPECT_EQ(count("PrepareImage"), 4) << "again after a release";
}

}  // namespace

namespace {

TEST_F(ImageObjectTest, BackgroundsPaintTheSlidesQuad) {
  ASSERT_TRUE(DrawAt("ImageName=a.raw\r\n", 0));
  TKavSlide* slide = Slide();
  const TColor32 c1 = 0xFF102030, c2 = 0xFF405060;
  // Solid and gradients: one box over the 800 x 600 quad centred on (0, 0); corner colours in the
  // order top-left, top-right, bottom-right, bottom-left.
  struct Case {
    uint8_t style;
    uint8_t alpha;
    TColor32 corners[4];
  } cases[] = {
      {0, 255, {c1, c1, c1, c1}},
      {0, 51, {0x33102030, 0x33102030, 0x33102030, 0x33102030}},  // the alpha counted once
      {1, 255, {c1, c2, c2, c1}},
      {2, 255, {c1, c1, c2, c2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    TKavBackground background;
    background.Style = c.style;
    background.Color1 = c1;
    background.Color2 = c2;
    Drawer.Boxes.clear();
    slide->PaintBackground(&Drawer, background, c.alpha);
    ASSERT_EQ(Drawer.Boxes.size(), 1u);
    const auto& box = Drawer.Boxes[0];
    const TPoint3D first = PlacePoint(box.Origin, {0, 0}, box.Anchor, box.First, box.Second, 0, 0);
    const TPoint3D last =
        PlacePoint(box.Origin, {0, 0}, box.Anchor, box.First, box.Second, box.Box.Scale1, box.Box.Scale2);
    EXPECT_FLOAT_EQ(first.x, -400);
    EXPECT_FLOAT_EQ(first.y, -300);
    EXPECT_FLOAT_EQ(last.x, 400);
    EXPECT_FLOAT_EQ(last.y, 300);
    TColor32 corners[4];
    BoxCornerColours(box.Box, corners);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(corners[i], c.corners[i]) << i;
  }
}

// Keeps the pictures whose textures are uploaded and not yet released.
class UploadDrawer : public slidetest::TImageDrawer {
 public:
  std::set<TBitmapStore*> Uploaded;
  void PrepareImage(TImage* image, const TImageDrawRecord& record) override {
    TImageDrawer::PrepareImage(image, record);
    Uploaded.insert(image->Store());
  }
  void ReleaseImage(TBitmapStore* store) override {
    TImageDrawer::ReleaseImage(store);
    Uploaded.erase(store);
  }
};

TEST_F(ImageObjectTest, TiledBackgroundIsUploadedWithTheSlidesResources) {
  Memory()->Files[u"big.raw"] = accessortest::RawPicture(1000, 500, 6);
  ASSERT_TRUE(DrawAt("ImageName=a.raw\r\n", 0));
  TKavSlide* slide = Slide();
  slide->Background.Style = 3;
  slide->Background.Picture = u"big.raw";
  slide->Background.Size = 10;
  UploadDrawer device;
  device.OnDraw = TDrawStageHandler::From(&slidetest::AcceptAll, nullptr);
  slide->PrepareResources(&device);
  // The picture is scaled down to its tiles and uploaded before the first draw, which draws it.
  ASSERT_EQ(slide->BackgroundImages.size(), 1u);
  TBitmapStore* tiles = slide->BackgroundImages[0].Image->Store();
  EXPECT_EQ(slide->BackgroundImages[0].Image->Params.Width, 250);
  EXPECT_TRUE(device.Uploaded.count(tiles));
  device.DrawItem(slide);
  ASSERT_FALSE(device.Images.empty());
  EXPECT_EQ(device.Images[0].Image->Store(), tiles);
  slide->ReleaseResources(&device);
  EXPECT_FALSE(device.Uploaded.count(tiles));
  EXPECT_TRUE(device.Uploaded.empty());
}

TEST_F(ImageObjectTest, TiledBackgroundsFromTheCentre) {
  Memory()->Files[u"bg.raw"] = accessortest::RawPicture(100, 50, 5);
  Memory()->Files[u"big.raw"] = accessortest::RawPicture(1000, 500, 6);
  ASSERT_TRUE(DrawAt("ImageName=a.raw\r\n", 0));
  TKavSlide* slide = Slide();
  // Picture, size, tiles drawn, the picture's size as drawn, the tile size.
  struct Case {
    std::u16string picture;
    float size;
    size_t tiles;
    int32_t width, height;
    float tileWidth, tileHeight;
  } cases[] = {
      // 2:1 is wider than 4:3: the tile is 50 % of the height, 300, and 600 wide; 3 x 3 tiles.
      {u"bg.raw", 50, 9, 100, 50, 600, 300},
      // 10 %: tiles of 120 x 60, 9 x 11 of them; the picture is halved to 250 x 125.
      {u"big.raw", 10, 99, 250, 125, 120, 60},
      {u"bg.raw", 0, 0, 0, 0, 0, 0},
      {u"bg.raw", -5, 0, 0, 0, 0, 0},
      {u"missing.raw", 50, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.picture.begin(), c.picture.end()) + " " + std::to_string(c.size));
    TKavBackground background;
    background.Style = 3;
    background.Picture = c.picture;
    background.Size = c.size;
    Drawer.Images.clear();
    slide->PaintBackground(&Drawer, background, 255);
    ASSERT_EQ(Drawer.Images.size(), c.tiles);
    if (c.tiles == 0) continue;
    // The middle tile is centred on the slide.
    const auto& middle = Drawer.Images[c.tiles / 2];
    EXPECT_EQ(middle.Image->Params.Width, c.width);
    EXPECT_EQ(middle.Image->Params.Height, c.height);
    TPoint3D corners[4];
    PlaceQuad(middle.Origin, {0, 0}, middle.Anchor, middle.First, middle.Second, middle.Record.Rect, corners);
    EXPECT_NEAR(corners[0].x, -c.tileWidth / 2, 1e-3);
    EXPECT_NEAR(corners[0].y, -c.tileHeight / 2, 1e-3);
    EXPECT_NEAR(corners[2].x, c.tileWidth / 2, 1e-3);
    EXPECT_NEAR(corners[2].y, c.tileHeight / 2, 1e-3);
    if (c.width != 100) {
      EXPECT_EQ(middle.Image->Params.Name, u"SlideBg: 10:big.raw");
    }
  }
  // The scaled picture is kept for the next frame.
  TKavBackground big;
  big.Style = 3;
  big.Picture = u"big.raw";
  big.Size = 10;
  Drawer.Images.clear();
  slide->PaintBackground(&Drawer, big, 255);
  ASSERT_FALSE(Drawer.Images.empty());
  const TImage* first = Drawer.Images[0].Image;
  Drawer.Images.clear();
  slide->PaintBackground(&Drawer, big, 255);
  EXPECT_EQ(Drawer.Images[0].Image, first);
  EXPECT_LE(slide->BackgroundImages.size(), 2u);
}

}  // namespace

namespace {

// A profile far from sRGB: very wide primaries and a 1.8 gamma.
std::string WideGamutProfile() {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 5003);
  const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(gamma);
  return bytes;
}

// An 8 x 8 JPEG, with the profile in an APP2 segment right after SOI when one is given.
std::string Jpeg(const std::string& profile) {
  const std::string jpeg = EncodeJpeg({8, 8, 3, JCS_RGB, JCS_YCbCr, 90, false}, std::vector<uint8_t>(8 * 8 * 3, 100));
  if (profile.empty()) return jpeg;
  const std::string payload = std::string("ICC_PROFILE\0", 12) + char(1) + char(1) + profile;
  const size_t length = payload.size() + 2;
  return jpeg.substr(0, 2) + std::string("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF) + payload +
         jpeg.substr(2);
}

class ColourProfileTest : public ImageObjectTest {
 protected:
  void SetUp() override {
    ImageObjectTest::SetUp();
    InitJpegLoader();
    ClearColorProfileReaders();
  }
  void TearDown() override {
    ClearColorProfileReaders();
    SetColorProfilesOff(false);
    DoneJpegLoader();
    ImageObjectTest::TearDown();
  }
};

// A picture whose store carries a colour profile gets the identity cube mapped by it as its
// colour lookup, which forces grading through it; "noicc" and a picture without a profile play
// raw.
TEST_F(ColourProfileTest, AnEmbeddedProfileMapsTheIdentityCubeIntoTheLookup) {
  ASSERT_TRUE(RegisterJpegColorProfileReader());
  const std::string profile = WideGamutProfile();
  Memory()->Files[u"icc.jpg"] = Jpeg(profile);
  Memory()->Files[u"plain.jpg"] = Jpeg("");
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();  // no device: textures stay unfilled
  Drawer.Screen = screen.get();
  struct Row {
    const char* what;
    const char* name;
    bool off;
    bool graded;
  } rows[] = {{"embedded profile", "icc.jpg", false, true},
              {"noicc", "icc.jpg", true, false},
              {"no profile", "plain.jpg", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetColorProfilesOff(row.off);
    const auto* call = DrawAt(std::string("ImageName=") + row.name + "\r\n", 100);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->Record.GradeMode, row.graded ? kGradeVolume : kGradeNone);
    ASSERT_EQ(image_->ColorLookup != nullptr, row.graded);
    if (!row.graded) continue;
    ASSERT_NE(call->Record.GradeTextures[0], nullptr);
    EXPECT_EQ(static_cast<TCustomColorGradeTexture*>(call->Record.GradeTextures[0])->LUTSource(), image_->ColorLookup);
    // Every cell: the profile's transform to sRGB of the cell's own colour, within 2 levels.
    auto* lookup = static_cast<TSysBitmap*>(image_->ColorLookup);
    ASSERT_EQ(lookup->Width, kColorCubeSize);
    ASSERT_EQ(lookup->Height, kColorCubeSize * kColorCubeSize);
    const std::string srgb = ReadDefaultProfile();
    ASSERT_FALSE(srgb.empty());
    std::vector<uint8_t> cells;
    for (int i = 0; i < kColorCubeSize; ++i)
      for (int j = 0; j < kColorCubeSize; ++j)
        for (int k = 0; k < kColorCubeSize; ++k)
          for (int v : {ColorCubeValue(i), ColorCubeValue(j), ColorCubeValue(k)}) cells.push_back(uint8_t(v));
    std::vector<uint8_t> expected(cells.size());
    cmsSetAdaptationState(0.0);
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE to = cmsOpenProfileFromMem(srgb.data(), cmsUInt32Number(srgb.size()));
    cmsHTRANSFORM transform = cmsCreateTransform(from, TYPE_BGR_8, to, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(transform, nullptr);
    cmsDoTransform(transform, cells.data(), expected.data(), cmsUInt32Number(cells.size() / 3));
    cmsDeleteTransform(transform);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    int worst = 0, moved = 0;
    for (int row = 0; row < lookup->Height; ++row)
      for (int x = 0; x < lookup->Width; ++x) {
        const uint8_t* got = lookup->Row8(row) + x * 4;
        const size_t at = size_t(row * kColorCubeSize + x) * 3;
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(got[c]) - int(expected[at + c])));
        moved += std::abs(int(got[1]) - int(cells[at + 1])) > 8;
        EXPECT_EQ(got[3], 255) << "alpha";
      }
    EXPECT_LE(worst, 2);
    EXPECT_GT(moved, 1000) << "the profile lies far from sRGB";
  }
}

// A show's own profile record (24-bit, as "ColorSpaceExe_" records are read) widens into the
// 32-bit lookup; a new picture without one drops it.
TEST_F(ColourProfileTest, AShowsProfileRecordBecomesTheLookup) {
  ASSERT_NE(DrawAt("ImageName=a.raw\r\n", 100), nullptr);
  ASSERT_EQ(image_->ColorLookup, nullptr);
  TSysBitmap* record = CreateSysBitmap(kColorCubeSize, kColorCubeSize * kColorCubeSize, PixelFormatR8G8B8()).detach();
  for (int y = 0; y < record->Height; ++y)
    for (int x = 0; x < record->Width * 3; ++x) record->Row8(y)[x] = uint8_t(255 - ((x + y) & 255));
  TKavColorProfile* profile = MakeRef<TKavColorProfile>(record).detach();  // the tag list holds it
  image_->Image->Store()->GetTags()->Add(profile);
  image_->TakeColorProfile();
  auto* lookup = static_cast<TSysBitmap*>(image_->ColorLookup);
  ASSERT_NE(lookup, nullptr);
  for (int y = 0; y < lookup->Height; y += 7)
    for (int x = 0; x < lookup->Width; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(lookup->Row8(y)[x * 4 + c], record->Row8(y)[x * 3 + c]) << x << "," << y;
  image_->Image->Store()->GetTags()->Remove(profile);
  profile->Free();
  image_->TakeColorProfile();
  EXPECT_EQ(image_->ColorLookup, nullptr);
  EXPECT_FALSE(image_->OwnColorLookup);
}

// A picture re-assigned (another ImageName) grades through its own profile's lookup, or with
// none when it has no profile: the grade textures never keep the lookup of the picture before.
TEST_F(ColourProfileTest, AReassignedPictureGradesThroughItsOwnLookup) {
  ASSERT_TRUE(RegisterJpegColorProfileReader());
  const std::string profile = WideGamutProfile();
  Memory()->Files[u"icc.jpg"] = Jpeg(profile);
  Memory()->Files[u"icc2.jpg"] = Jpeg(profile);
  Memory()->Files[u"plain.jpg"] = Jpeg("");
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();  // no device: textures stay unfilled
  Drawer.Screen = screen.get();
  struct Row {
    const char *from, *to;
  } rows[] = {{"icc.jpg", "plain.jpg"}, {"icc.jpg", "icc2.jpg"}, {"plain.jpg", "icc.jpg"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.from) + " -> " + row.to);
    // A colour-mixing filter grades through a volume with a lookup or without.
    const std::string sepia = "object Colorization:Filter\r\nColor=#A07850\r\nend\r\n";
    ASSERT_NE(DrawAt(std::string("ImageName=") + row.from + "\r\n" + KeyAt(0, sepia) + KeyAt(1000, sepia), 100),
              nullptr);
    // The old lookup is kept alive here, so that a new one cannot take its address.
    const TRef<TSysBitmap> before = image_->OwnColorLookup;
    TIniItem::SetString(image_->Props->Node->FindBytes("ImageName"), Utf8ToWide(row.to));
    image_->Assign(image_->Props, true);
    container_->SetTime(200);
    Drawer.Images.clear();
    Drawer.DrawItem(Slide());
    ASSERT_EQ(Drawer.Images.size(), 1u);
    const TImageDrawRecord& record = Drawer.Images[0].Record;
    ASSERT_EQ(image_->ImageName, Utf8ToWide(row.to));
    ASSERT_NE(record.GradeMode, kGradeNone);
    EXPECT_NE(image_->ColorLookup, before.get());
    for (TCustomColoringTexture* texture : record.GradeTextures) {
      ASSERT_NE(texture, nullptr);
      EXPECT_EQ(static_cast<TCustomColorGradeTexture*>(texture)->LUTSource(), image_->ColorLookup);
    }
  }
}

}  // namespace
