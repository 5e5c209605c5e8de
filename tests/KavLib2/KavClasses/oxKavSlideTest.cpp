/*
 * Tests the slide library's production path. Project text in an INI-like layout is turned into a
 * memory source and fed to a TSlideProducer. The producer builds containers whose slides hold
 * object trees. Setting a container's time evaluates key frames and places every object, and only
 * then do the tests check placement, hit tests, drawing through recording drawers, caching and the
 * slide positions found across the looping show. The helpers KeyPoint, Image and Show compose that
 * text, and SlideProductionTest registers the raw pictures the shows name. Other tests check
 * standalone pieces such as animation frames, action parsing, object creation, image providers,
 * grading wrappers and the shared producer registry.
 */
#include "KavLib2/KavClasses/oxKavSlide.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/Effects/oxKavEffectManager.h"
#include "KavLib2/KavClasses/oxKavActions.h"
#include "KavLib2/KavClasses/oxKavDialog.h"
#include "RoViz/3DBasics/Dev3DApp2.h"
#include "KavLib2/ShadowGenerator2.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "KavLib2/support/VideoTestSupport.h"
#include "KavLib2/KavClasses/oxKavVideo.h"
#include "KavLib2/KavViewer/oxKavSlideLoader2.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/oxIni.h"

namespace {

using slidetest::SlideTest;

// Each key line passed in must already end in CRLF, because the text is concatenated as is; for
// example KeyPoint("Time=0\r\n") gives "object K:KeyPoint\r\nTime=0\r\nend\r\n".
std::string KeyPoint(const std::string& lines) { return "object K:KeyPoint\r\n" + lines + "end\r\n"; }

// Nested records go in children before the closing end, which is how the tests build parent and
// child objects.
std::string Image(const std::string& name, const std::string& type, const std::string& keys,
                  const std::string& children = "") {
  // The GUID is the record name in braces, so distinct names give distinct GUIDs within one show.
  return "object " + name + ":" + type + "\r\nGUID={" + name + "}\r\n" + keys + children + "end\r\n";
}

// Three slides ending at 5000, 9000 and 12000 ms on an 800 x 600 design.
std::string Show(const std::string& slide1, const std::string& slide2 = "", const std::string& slide3 = "") {
  // opt_repeat=repeat makes the show loop, which is why the positions found later run past the
  // three slides. Each slide's content is wrapped in its own Root container record, and slides
  // left empty still get an empty root.
  return "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\nopt_repeat=repeat\r\n"
         "[Times]\r\nopt_slidescount=3\r\nopt_synchpos1=5000\r\nopt_synchpos2=9000\r\nopt_synchpos3=12000\r\n"
         "[Slide1]\r\nobject Container:Root\r\n" + slide1 + "end\r\n"
         "[Slide2]\r\nobject Container:Root\r\n" + slide2 + "end\r\n"
         "[Slide3]\r\nobject Container:Root\r\n" + slide3 + "end\r\n";
}

// The project of the main road: nested, animated and missing pictures, a view port with stencil
// and content, a splitter and an unknown kind.
std::string MainShow() {
  // A is placed in percent at 50 across and holds C, a child that is transparent for clicks; the
  // hit tests below rely on that pair.
  const std::string a = Image("A", "Image",
                              "ImageName=a.raw\r\nPosMode=Percent\r\n" + KeyPoint("Time=0\r\nPosition=50,0\r\n"),
                              Image("C", "Image", "ImageName=c.raw\r\nTranspForClick=1\r\n" +
                                                      KeyPoint("Time=0\r\nPosition=0,0\r\n")));
  // B is not visible before 1000 ms of its slide (see the visibility test), and FitMode=None keeps
  // its own 40 x 20 size.
  const std::string b = Image("B", "Image", "ImageName=b.raw\r\nDeltaTime1=1000\r\nFitMode=None\r\n" +
                                                KeyPoint("Time=0\r\nPosition=-50,0\r\n"));
  // missing.raw is never registered in the memory store, so this record exercises the error
  // picture.
  const std::string missing = Image("M", "Image", "ImageName=missing.raw\r\nFitMode=None\r\n");
  // An 80 x 20 sheet cut into 4 columns and 2 rows gives cells of 20 x 10, which is the size the
  // first test expects.
  const std::string anim = Image("N", "AniImage",
                                 "ImageName=sheet.raw\r\nFitMode=None\r\nAnimEnable=1\r\nAnimColumns=4\r\nAnimRows=2\r\n"
                                 "AnimCount=8\r\nAnimInterval=100,100,100,100,100,100,100,100\r\n");
  // The view port's two mask children are the only ones the first test expects to be drawn with a
  // masked opacity.
  const std::string view = Image("V", "ViewPort", "Size=100,50\r\nFitMode=None\r\n",
                                 Image("S", "MaskStencil", "") + Image("T", "MaskContent", ""));
  // Neither this splitter record nor the unknown kind below produces an object in the built tree.
  const std::string splitter = Image("X", "Splitter", "DrawToFoneStopper=1\r\n");
  const std::string unknown = Image("U", "Whatever", "");
  // Slide 2 holds only D, which the neighbour tests look for; slide 3 stays empty.
  return Show(a + b + missing + anim + view + splitter + unknown, Image("D", "Image", "ImageName=a.raw\r\n"));
}

// The arithmetic in the tests rests on these sizes: a.raw 200 x 100, b.raw 40 x 20, c.raw 10 x 10
// and sheet.raw 80 x 20.
class SlideProductionTest : public SlideTest {
 protected:
  // The base SetUp must run first, so that the memory store exists before the files are added to
  // it.
  void SetUp() override {
    SlideTest::SetUp();
    Memory()->Files[u"a.raw"] = accessortest::RawPicture(200, 100, 1);
    Memory()->Files[u"b.raw"] = accessortest::RawPicture(40, 20, 2);
    Memory()->Files[u"c.raw"] = accessortest::RawPicture(10, 10, 3);
    Memory()->Files[u"sheet.raw"] = accessortest::RawPicture(80, 20, 4);
  }
};

// Depth-first pre-order search by record name. The root is checked before its children, the first
// match wins, and nullptr comes back when nothing matches.
TKavObject* ByName(TKavObject* root, const std::u16string& name) {
  if (root->RecordName() == name) return root;
  // Recursing child by child in order means that, with duplicate names, an earlier sibling's
  // subtree wins over a later sibling.
  for (TKavObject* child : root->Children)
    if (TKavObject* hit = ByName(child, name)) return hit;
  return nullptr;
}

// Builds slide 0 of the main show and checks its tree, the placement at 2000 ms, the hit tests and
// drawing. It also checks that every image handle made inside the scope is released when the
// container goes.
TEST_F(SlideProductionTest, ProducerBuildsTreesPlacesAndHitTests) {
  TRef<TKavSource> source = MakeMemorySource(MainShow());
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  // The handle count is taken before the scoped container exists, so the final comparison shows
  // the container released all it opened.
  const int32_t live = LiveImageHandles();
  {
    // Position 0 is the first slide of the first pass through the show.
    TRef<TDrawContainer> container = producer->CreateContainer(0);
    TKavSlide* slide = container->Slide.get();
    ASSERT_TRUE(slide);
    EXPECT_EQ(slide->Width, 800.0f);
    // Seven records, the splitter and the unknown kind make no object: A, B, M, N, V.
    ASSERT_EQ(slide->ChildCount(), 5);
    // The test reads A, C, B, M and N by name rather than by child index, so it does not depend on
    // the order the producer keeps.
    TKavObject* a = ByName(slide, u"A");
    ASSERT_TRUE(a && a->ChildCount() == 1);
    EXPECT_EQ(a->Child(0)->RecordName(), u"C");
    TKavObject* view = ByName(slide, u"V");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->ChildCount(), 2);
    // Masks get TranspForClick even though neither record sets it.
    EXPECT_TRUE(view->Child(0)->TranspForClick) << "masks ignore clicks by default";

    // Placement is only computed once a time is set; before this call the objects' placements are
    // not checked.
    container->SetTime(2000);
    // A: 200 x 100 placed into 800 x 600 scales by 4; Position 50 % puts it 200 to the right.
    EXPECT_FLOAT_EQ(a->Placement.Origin.x, 200.0f);
    // Place-into takes the smaller ratio: 800 / 200 = 4 against 600 / 100 = 6 gives 4. The origin
    // of 200 is 50 % of the half width 400.
    EXPECT_FLOAT_EQ(a->Placement.X.x, 4.0f);
    // The centre offset is half of A's own 200-pixel width, in A's own units.
    EXPECT_FLOAT_EQ(a->CenterOffset.x, -100.0f);
    // C: 10 x 10 into A's 200 x 100 scales by 10 in A's frame: 40 on screen.
    TKavObject* c = a->Child(0);
    // 200 / 10 = 20 and 100 / 10 = 10, so the smaller ratio 10 applies. Times A's scale of 4, that
    // gives 40 on screen.
    EXPECT_FLOAT_EQ(c->Placement.X.x, 40.0f);
    // C's position 0,0 puts its origin on A's origin at x 200.
    EXPECT_FLOAT_EQ(c->Placement.Origin.x, 200.0f);
    // B keeps its own size (fit None) and sits 200 to the left.
    TKavObject* b = ByName(slide, u"B");
    // With fit None the scale is 1. Position -50 gives -50 % of the half width 400, which is -200.
    EXPECT_FLOAT_EQ(b->Placement.X.x, 1.0f);
    EXPECT_FLOAT_EQ(b->Placement.Origin.x, -200.0f);
    // The missing picture shows the error picture; the animation shows one cell of 20 x 10.
    auto* m = static_cast<TKavImage*>(ByName(slide, u"M"));
    // The object still exists and holds an image; only the image's error state tells that the file
    // was absent.
    EXPECT_EQ(ImageErrorOf(m->Image.get()), TImageError::Missing);
    auto* n = static_cast<TKavImage*>(ByName(slide, u"N"));
    // N's size is one cell of the sheet rather than the whole sheet: 80 / 4 = 20 and 20 / 2 = 10.
    EXPECT_EQ(n->Width, 20.0f);
    EXPECT_EQ(n->Height, 10.0f);

    // Hit tests: C is transparent for clicks, so A answers; A's border is inclusive.
    TKavActionInfo action;
    // A spans 800 x 400 on screen around x 200, from -200 to 600 across and -200 to 200 down. The
    // point 200,0 lies inside C, but ProcessMouse passes over C because it is transparent for
    // clicks and answers A.
    EXPECT_EQ(ProcessMouse(slide, 0, 200, 0, true, 0, 1, action), a);
    // The corner 600,200 lies exactly on A's border and still counts as a hit.
    EXPECT_EQ(ProcessMouse(slide, 0, 600, 200, true, 0, 1, action), a);
    // One pixel past the right edge nothing answers, since B, M and N lie elsewhere.
    EXPECT_EQ(ProcessMouse(slide, 0, 601, 0, true, 0, 1, action), nullptr);
    TFloatPoint point;
    // HitTest, unlike ProcessMouse, returns C here: it takes the topmost object and does not apply
    // TranspForClick.
    EXPECT_EQ(slide->HitTest(point, nullptr, nullptr, 200, 0), c) << "topmost first";

    // The slide is drawn through the fixture's recording drawer, whose lists the next two checks
    // read.
    Drawer.DrawItem(slide);
    // At least five pictures are recorded: A, C, B, the error picture of M, and a frame of N.
    EXPECT_GE(Drawer.Images.size(), 5u);
    EXPECT_EQ(Drawer.MaskedOpacities.size(), 1u);
  }
  // The container and its slide left scope at the closing brace, so any handle still open would
  // show here.
  EXPECT_EQ(LiveImageHandles(), live);
}

// Checks that an object appears at its delay and stays through the slide's end, and that a picture
// turned away from the viewer hides together with its children.
TEST_F(SlideProductionTest, VisibilityAtStartAndEndAndHiddenParents) {
  const std::string hidden = Image("H", "Image", "ImageName=a.raw\r\nChildInvis=1\r\nHideMode=1\r\n",
                                   Image("K", "Image", "ImageName=c.raw\r\n"));
  TRef<TKavSource> source = MakeMemorySource(Show(Image("B", "Image", "ImageName=b.raw\r\nDeltaTime1=1000\r\n") + hidden));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  TKavSlide* slide = container->Slide.get();
  TKavObject* b = ByName(slide, u"B");
  // The test treats the value the slide reports for index 3 as the last instant at which B is
  // still shown.
  const double end = slide->GetSlideValue(3);
  struct Case {
    double t;
    bool visible;
  } cases[] = {{999, false}, {1000, true}, {end, true}, {end + 1, false}};
  // The cases show that both ends are inclusive: 999 is hidden, 1000 is shown, the end is shown
  // and one millisecond later B is hidden.
  for (const Case& k : cases) {
    container->SetTime(k.t);
    EXPECT_EQ(b->Visible, k.visible) << k.t;
  }
  // H faces the eye (in front of the slide plane): shown. Turned away it hides, and its child
  // with it.
  container->SetTime(2000);
  // HideMode=1 hides only a back face, so at AngleY 0 H stays shown.
  EXPECT_FALSE(ByName(slide, u"H")->Hidden) << "a flat picture facing the viewer is shown";
  EXPECT_FALSE(ByName(slide, u"K")->Hidden);
  // The angle is written straight into H's record properties and the tree is only transformed,
  // with no new SetTime, so no key frame is evaluated over it.
  ByName(slide, u"H")->Props->SetValue(kKavAngleY, 180.0f);
  slide->Transform(true);
  // At AngleY 180 the back faces the viewer, and HideMode=1 hides it.
  EXPECT_TRUE(ByName(slide, u"H")->Hidden);
  EXPECT_TRUE(ByName(slide, u"K")->Hidden) << "a hidden parent hides its children";
}

// The eye at 1280 x 720, reference 100, over a show slide (objects around the slide centre) and
// a dialog (window pixels around the output centre).
TEST_F(SlideProductionTest, EyeFacingDepthMagnificationAndHitRays) {
  // tan 30° x 720 / 960: the 800 x 600 design fitted into a 720-pixel-high output is 960 wide.
  const double depth = std::tan(std::numbers::pi / 6) * 720.0 / 960.0;  // the 800 x 600 design shown 960 x 720
  // Origin.z is ZPos x 720 / 200 x depth (checked for T below), so ZPos = -100 / depth gives -100
  // x 3.6 = -360, half of the camera's 720 distance.
  const std::string halfway = std::to_string(-100.0 / depth);  // Pos.Z placing z at -360
  // Each picture is b.raw at its own size; the first keys go on the record, and the last string
  // becomes a key frame at time 0.
  auto picture = [](const std::string& name, const std::string& keys, const std::string& key) {
    return Image(name, "Image", "ImageName=b.raw\r\nFitMode=None\r\n" + keys, KeyPoint("Time=0\r\n" + key));
  };
  // F1 and B1 use HideMode 1, F2 and B2 use HideMode 2, and each pair differs only by AngleY 180,
  // which makes a card of two faces back to back.
  const std::string objects = picture("F1", "HideMode=1\r\n", "") + picture("B1", "HideMode=1\r\n", "AngleY=180\r\n") +
                              picture("F2", "HideMode=2\r\n", "") + picture("B2", "HideMode=2\r\n", "AngleY=180\r\n") +
                              picture("T", "", "AngleY=30\r\nZPos=50\r\n") + picture("N", "", "ZPos=" + halfway + "\r\n") +
                              picture("P", "", "AngleY=40\r\nZPos=-50\r\n");
  // The same objects go into a dialog section named help, so both trees are checked with identical
  // records.
  const std::string show = Show(objects) + "[dialog_1_]\r\nhelp=1\r\nobject Container:Root\r\n" + objects + "end\r\n";
  TRef<TKavSource> source = MakeMemorySource(show);
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  // 720 / 600 = 1.2 scales the 800 x 600 design to 960 x 720 inside the 1280 x 720 output.
  producer->SetOutputSize(1280, 720, false, 100, 100);
  // The output is wider than the design, so the height binds and the slide is 960 wide.
  ASSERT_EQ(producer->SlideWidth, 960);
  float hostEye[3];
  // The host eye sits over the output centre (640, 360), one output height (720) in front of the
  // plane.
  producer->Host->GetEye(hostEye);
  EXPECT_EQ(hostEye[0], 640.0f);
  EXPECT_EQ(hostEye[1], 360.0f);
  EXPECT_EQ(hostEye[2], -720.0f);

  // The show slide must have a time set before its objects are placed, and the dialog is scaled
  // before its objects are read.
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(1000);
  // The dialog is found by the name written in its section header.
  TRef<TKavDialog> dialog = producer->CreateDialog(u"help");
  ASSERT_TRUE(dialog);
  // The scale of 100 is applied before the loop reads the dialog's placements.
  dialog->SetScale(100);
  // Each tree is paired with the camera position expected in its own coordinates: the slide is
  // centred on its middle, the dialog on window pixels.
  struct Tree {
    const char* what;
    TKavSlide* root;
    TPoint3D camera;  // where the drawer's camera sits in the tree's coordinates
  } trees[] = {{"show slide", container->Slide.get(), {0, 0, -720}}, {"dialog", dialog.get(), {640, 360, -720}}};
  // The loop runs the same checks on both trees, so every expectation below holds in either
  // coordinate frame.
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.what);
    float eye[3];
    // TreeEye reports the camera in the coordinates of the tree the object belongs to, so P's
    // answer differs between the two trees.
    ByName(tree.root, u"P")->TreeEye(eye);
    EXPECT_EQ(eye[0], tree.camera.x);
    EXPECT_EQ(eye[1], tree.camera.y);
    EXPECT_EQ(eye[2], tree.camera.z);
    // HideMode 1 hides the back, 2 the front: a card of two back to back shows one side.
    struct Facing {
      // A char16_t name is printed as two narrow chars in the failure message, enough to tell F1,
      // B1, F2 and B2 apart.
      const char16_t* name;
      bool hidden;
    } facing[] = {{u"F1", false}, {u"B1", true}, {u"F2", true}, {u"B2", false}};
    // Each pair shows exactly one face: F1 and B2 are shown, B1 and F2 are hidden.
    for (const Facing& f : facing) EXPECT_EQ(ByName(tree.root, f.name)->FacingHidden(), f.hidden) << (char)f.name[0] << (char)f.name[1];
    // The depth factor: z of a turned axis is sin(angle) x tan 30 x output height / slide width.
    TKavObject* t = ByName(tree.root, u"T");
    // T is turned by 30°, so the z of its X axis divided by sin 30° leaves just the depth factor.
    EXPECT_NEAR(t->Placement.X.z / std::sin(std::numbers::pi / 6), depth, 1e-5);
    // ZPos 50 gives 50 x 720 / 200 x depth, the same scaling that puts N at -360.
    EXPECT_NEAR(t->Placement.Origin.z, 50 * 720 / 200.0 * depth, 1e-3);
    // Halfway to the eye the textures are made twice as large.
    TKavObject* n = ByName(tree.root, u"N");
    // N sits halfway between the plane and the camera at 720.
    EXPECT_NEAR(n->Placement.Origin.z, -360.0f, 1e-2);
    // The camera's distance to N is 720 - 360 = 360, half of F1's 720, so N's textures are made
    // twice as large.
    EXPECT_NEAR(n->MagnificationX / ByName(tree.root, u"F1")->MagnificationX, 2.0, 1e-4);
    EXPECT_NEAR(n->MagnificationY / ByName(tree.root, u"F1")->MagnificationY, 2.0, 1e-4);
    // Where the camera draws the tilted picture's corners: a pixel inside hits it, one outside
    // does not.
    TKavObject* p = ByName(tree.root, u"P");
    // P is both turned and pushed back, so its four projected corners form a general quadrilateral
    // rather than a rectangle.
    TPoint3D corners[4];
    p->Corners(corners);
    // The centre is the mean of the four projected corners and is used only to point each probe
    // inward or outward.
    TFloatPoint projected[4], centre{0, 0};
    // Corners are projected from the camera of the tree being checked, the same point the drawer
    // would use.
    for (int i = 0; i < 4; ++i) {
      const TPoint3D s = T3DScreen::ProjectToScreenPlane(corners[i], tree.camera);
      projected[i] = {s.x, s.y};
      centre.x += s.x / 4;
      centre.y += s.y / 4;
    }
    for (int i = 0; i < 4; ++i) {
      // dx, dy and len give the unit direction from the centre to the corner, so a step of one
      // moves one pixel.
      const double dx = projected[i].x - centre.x, dy = projected[i].y - centre.y, len = std::hypot(dx, dy);
      TFloatPoint point;
      // The step -1 moves one pixel inward, which must hit; +1 moves one pixel outward, which must
      // miss.
      for (double step : {-1.0, 1.0}) {
        const float x = static_cast<float>(projected[i].x + step * dx / len);
        const float y = static_cast<float>(projected[i].y + step * dy / len);
        point = {};
        // point is cleared before each call because HitTestSelf writes its output into it.
        EXPECT_EQ(p->HitTestSelf({x, y}, point.x, point.y), step < 0) << "corner " << i << " step " << step;
      }
    }
  }
}

// Eight frames of 100 ms in a 4 x 2 sheet, played once.
TEST(ImageAnimationFrameTest, Table) {
  TImageAnimationParams p;
  p.Enabled = true;
  p.Columns = 4;
  p.Rows = 2;
  p.Count = 8;
  // Every frame lasts 100 ms, so the full cycle is 800 ms.
  p.Intervals.assign(8, 100);
  // With one repetition the last frame is held after the cycle ends: 5000 ms still gives frame 7.
  p.RepCount = 1;
  struct Case {
    double t;
    int32_t frame;
  } once[] = {{0, 0}, {100, 0}, {101, 1}, {200, 1}, {700, 6}, {701, 7}, {5000, 7}};
  // Each interval is closed at its end: 100 is still frame 0, 101 is frame 1, 700 is frame 6 and
  // 701 is frame 7.
  for (const Case& k : once) EXPECT_EQ(ImageAnimationFrame(p, k.t), k.frame) << k.t;
  // A repetition count of 0 loops: 850 ms wraps to 50 ms into the 800 ms cycle, which is frame 0.
  p.RepCount = 0;
  EXPECT_EQ(ImageAnimationFrame(p, 850), 0);
  // Calling twice with the same huge time must give the same frame, so a huge time does not lead
  // to unbounded work or a changing answer.
  EXPECT_EQ(ImageAnimationFrame(p, 1e300), ImageAnimationFrame(p, 1e300)) << "bounded for huge times";
  // A NaN time falls back to frame 0.
  EXPECT_EQ(ImageAnimationFrame(p, std::nan("")), 0);
  TImageAnimationParams bad = p;
  // A count of zero frames gives frame 0 rather than a division by zero.
  bad.Count = 0;
  EXPECT_EQ(ImageAnimationFrame(bad, 500), 0);
  bad = p;
  // Intervals that sum to zero leave no period to wrap by, and the result is frame 0.
  bad.Intervals = {0, 0};
  EXPECT_EQ(ImageAnimationFrame(bad, 500), 0) << "a zero period";
  bad = p;
  // Only the first frame has a duration, so 50 ms lies inside frame 0.
  bad.Intervals = {100};  // missing durations count 0
  EXPECT_EQ(ImageAnimationFrame(bad, 50), 0);
  bad = p;
  // A grid with zero columns and negative rows still yields frame 0.
  bad.Columns = 0;
  bad.Rows = -3;
  EXPECT_EQ(ImageAnimationFrame(bad, 50), 0);
}

// Parses action strings into a kind, a numeric value and a text argument. The cases show that
// names are matched without regard to case, that quoted arguments lose their quotes but keep their
// case, and that anything else, including a trailing space or an empty string, leaves kind 0.
TEST(ActionTest, Table) {
  struct Case {
    std::u16string text;
    uint8_t kind;
    int32_t value;
    std::u16string argument;
  } cases[] = {
      {u"exit", 1, 0, u""},
      {u"NextSlide", 3, 0, u""},
      {u"prevslide", 2, 0, u""},
      {u"help", 4, 0, u""},
      {u"gotofirstslide", 7, 0, u""},
      {u"gotoslide(7)", 7, 7, u"7"},
      {u"gotoslide(x)", 7, -1, u"x"},
      {u"gotoslide(", 7, -1, u""},
      {u"pause", 5, 0, u""},
      {u"openwebsite(\"Http://Example.ORG\")", 8, 0, u"Http://Example.ORG"},
      {u"writeemail(\"a@b\")", 9, 0, u"a@b"},
      {u"runapp(", 10, 0, u""},
      {u"runapp(\"X.exe\")", 10, 0, u"X.exe"},
      {u"print", 6, 0, u""},
      {u"runappandexit(\"y\")", 11, 0, u"y"},
      {u"runpresentation(\"s.kav\")", 12, 0, u"s.kav"},
      {u"stop", 13, 0, u""},
      {u"runpresentationandreturn(\"s\")", 14, 0, u"s"},
      {u"opendialog(\"Help\")", 15, 0, u"Help"},
      {u"closedialog", 16, 0, u""},
      {u"saveslide", 17, 0, u""},
      {u"changeprinter", 18, 0, u""},
      {u"exit ", 0, 0, u""},
      {u"", 0, 0, u""},
  };
  // The gotoslide cases give value 7 for a number, -1 for a non-number, and -1 with an empty
  // argument for an unclosed bracket.
  for (const Case& k : cases) {
    TKavActionInfo info;
    // A fresh TKavActionInfo per case, so no field carries over from the case before.
    GetActionInfo(k.text, info);
    EXPECT_EQ(info.Kind, k.kind) << std::string(k.text.begin(), k.text.end());
    EXPECT_EQ(info.Value, k.value) << std::string(k.text.begin(), k.text.end());
    EXPECT_EQ(info.Text, k.argument) << std::string(k.text.begin(), k.text.end());
  }
}

// A holds the nextslide action, and the table shows which combinations of held flags, enabled
// state and phase hit A and which also fire the action.
TEST_F(SlideProductionTest, ProcessMouseByFlagsAndPhase) {
  // The nextslide action parses to kind 3 in the action table above, which is the kind the firing
  // case expects.
  TRef<TKavSource> source = MakeMemorySource(Show(Image("A", "Image", "ImageName=a.raw\r\nAction=nextslide\r\n")));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  // A time inside slide 1 is set so that A is placed before any mouse query.
  container->SetTime(100);
  TKavSlide* slide = container->Slide.get();
  struct Case {
    uint32_t held;
    bool enabled;
    int32_t phase;
    bool hit;
    uint8_t kind;
  } cases[] = {{0, true, 0, true, 0}, {16, true, 1, true, 0}, {0, true, 2, true, 3},
               {8, true, 2, false, 0}, {17, true, 2, false, 0}, {0, false, 2, false, 0}};
  for (const Case& k : cases) {
    TKavActionInfo action;
    // 0,0 is inside A at its default placement, so only the flags and the phase decide the
    // outcome.
    TKavObject* hit = ProcessMouse(slide, k.held, 0, 0, k.enabled, k.phase, 1, action);
    // Phases 0 and 1 hit without an action and phase 2 with no flag fires kind 3. Flag values 8
    // and 17, or a disabled slide, give neither a hit nor an action.
    EXPECT_EQ(hit != nullptr, k.hit) << k.held << " " << k.phase;
    EXPECT_EQ(action.Kind, k.kind) << k.held << " " << k.phase;
  }
}

// Creates a slide object for each code and checks which codes produce one; the made objects are
// freed straight away.
TEST_F(SlideTest, CreatorChainByCode) {
  TRef<TKavSlideHost> host;
  struct Case {
    int32_t code;
    bool made;
  } cases[] = {{1, true}, {2, true}, {3, true}, {4, true}, {0x83, true}, {6, true}, {8, true},
               {9, true}, {10, true}, {5, true}, {0x85, true}, {0x88, false}, {0, false}, {7, false}};
  for (const Case& k : cases) {
    TRef<TKavObjectProps> props = MakeRef<TKavObjectProps>();
    // No parent is given, so each object stands alone and is freed by the test itself.
    TKavObject* object = CreateSlideObject(k.code, nullptr, props.get());
    EXPECT_EQ(object != nullptr, k.made) << k.code;
    if (object) object->Free();
    // Whether or not an object was made, the record must not keep a pointer back to it.
    EXPECT_EQ(props->Object, nullptr) << "the clean-up clears the back reference";
  }
}

// The slide and buffer arguments are ignored; a 2 x 2 bitmap always comes back.
TRef<TSysBitmap> FillEffect(void*, int32_t, int32_t) { return CreateSysBitmap(2, 2, PixelFormatA8R8G8B8()); }
// The buffer-size hook answers 64 for the value 0 and 32 otherwise, and the cases below see 64 x
// 32 buffers.
int32_t BufferSize(void*, int32_t value) { return value == 0 ? 64 : 32; }
// NoEye leaves the eye array as the caller passed it.
void NoEye(void*, float*) {}

// Asks the host to provide images by name. The prefix or suffix of a name picks the kind of
// picture, and sizes that are missing, zero or overflowing yield no picture at all.
TEST_F(SlideTest, ProviderNames) {
  Memory()->Files[u"x.raw"] = accessortest::RawPicture(4, 2, 5);
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(Memory());
  // The host is built with the fake buffer-size and eye hooks above; its effect resource hook is
  // set on the next line.
  TRef<TKavSlideHost> host = MakeRef<TKavSlideHost>(accessor.get(), &BufferSize, nullptr, &NoEye, nullptr, u"", false);
  // The effect resource hook is set only after construction, and every effect resource below comes
  // through it.
  host->EffectResource = &FillEffect;
  struct Case {
    std::u16string name;
    int32_t width;  // 0: no picture
    int32_t height;
  } cases[] = {
      {u"Mask: x.raw", 4, 2},
      {u"1, 2, 3SlideEffectBuffer", 64, 32},
      // A buffer picture named with its size takes it, whatever the host answers.
      {u"-1, 0, 2, 400x300SlideEffectBuffer", 400, 300},
      {u"-1, 0, 2, 0x300SlideEffectBuffer", 0, 0},
      {u"16, 8, 1EffectResource", 64, 32},
      {u"1EffectResource", 0, 0},
      {u"99999999999, 8, 1EffectResource", 0, 0},
      {u"TextWithSize:30:20:hello", 30, 20},
      {u"TextWithSize:0:20:hello", 0, 0},
      {u"TextWithSize:30:999999999:hello", 0, 0},
      {u"Button: skin", 0, 0},
      {u"PresetedMask:40:30:1:10:5", 40, 30},
      {u"PresetedMask:99999999:99999999:0:0:0", 0, 0},
      {u"x.raw", 0, 0},  // a plain name: the hook answers nothing, the file does
  };
  // Each case either expects no image (width 0) or one of exactly the listed size.
  for (const Case& k : cases) {
    // ProvideImage is static and takes the host and the store explicitly.
    TRef<TImage> image = TKavSlideHost::ProvideImage(host.get(), Memory(), k.name);
    const std::string label(k.name.begin(), k.name.end());
    // A width of 0 marks the cases where the provider must decline.
    if (k.width == 0) {
      EXPECT_FALSE(image) << label;
      continue;
    }
    // An image without a bitmap fails the size checks, so the assert stops the case before they
    // run.
    ASSERT_TRUE(image) << label;
    EXPECT_EQ(image->GetBitmap()->Width, k.width) << label;
    EXPECT_EQ(image->GetBitmap()->Height, k.height) << label;
  }
  // Shadows: the generator's picture of the named parameters; none for a missing picture.
  TShadowParams shadow;
  // The shadow of x.raw over its whole 4 x 2 crop, blurred by 2 and filled fully opaque.
  shadow.Name = u"x.raw";
  shadow.Crop = {0, 0, 4, 2};
  shadow.Blur = 2;
  shadow.FillAlpha = 255;
  // The generator's own picture is the reference the provided one must match.
  TRef<TImage> made = MakeRef<TShadowGenerator>()->GenerateShadow(shadow, accessor.get());
  ASSERT_TRUE(made);
  // ShadowCacheKey turns the parameters into a name, and the provider rebuilds the shadow from
  // that name alone.
  TRef<TImage> provided = TKavSlideHost::ProvideImage(host.get(), Memory(), ShadowCacheKey(shadow));
  ASSERT_TRUE(provided);
  EXPECT_EQ(provided->GetBitmap()->Width, made->GetBitmap()->Width);
  EXPECT_EQ(provided->GetBitmap()->Height, made->GetBitmap()->Height);
  // The blur spreads the shadow beyond the 4-pixel source width.
  EXPECT_GT(provided->GetBitmap()->Width, 4) << "the blur widens the shadow";
  // The same parameters naming a file that does not exist yield no shadow.
  shadow.Name = u"missing.raw";
  EXPECT_FALSE(TKavSlideHost::ProvideImage(host.get(), Memory(), ShadowCacheKey(shadow)));
  // Opened through the accessor, a plain name reports no error state.
  TRef<TImage> plain = accessor->OpenImage(u"x.raw");
  ASSERT_TRUE(plain);
  EXPECT_EQ(ImageErrorOf(plain.get()), TImageError::None);
  // The Mask: prefix is understood by the accessor too, and it keeps the source's 4-pixel width.
  TRef<TImage> mask = accessor->OpenImage(u"Mask: x.raw");
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->GetBitmap()->Width, 4);
}

// Collects every slide and buffer pair the effect callback was asked for, in call order.
struct EffectCalls {
  std::vector<std::pair<int32_t, int32_t>> Asked;
};
// A 2 x 2 picture: black on the left, white on the right.
TRef<TSysBitmap> TwoByTwoEffect(void* data, int32_t slide, int32_t buffer) {
  // The opaque data pointer is the EffectCalls passed to the loader, so each call is recorded
  // before the picture is made.
  static_cast<EffectCalls*>(data)->Asked.push_back({slide, buffer});
  // A8R8G8B8 pixels, so each row holds two 32-bit values: opaque black on the left, opaque white
  // on the right.
  TRef<TSysBitmap> bitmap = CreateSysBitmap(2, 2, PixelFormatA8R8G8B8());
  // Both rows are filled alike, so the picture varies only across its width.
  for (int32_t y = 0; y < 2; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap->Row8(y));
    row[0] = 0xFF000000u;
    row[1] = 0xFFFFFFFFu;
  }
  return bitmap;
}

// Shows that an effect resource comes from the callback given to the loader, stretched to the
// slide's size with bilinear filtering. A producer built without a callback has none.
TEST_F(SlideProductionTest, EffectResourcesComeFromTheLoadersCallbackStretched) {
  // Both objects name this 8 x 8 picture, but because of ReplaceWithEffectBuffer the effect buffer
  // is shown in its place.
  Memory()->Files[u"frame.raw"] = accessortest::RawPicture(8, 8, 1);
  EffectCalls calls;
  // E sits on slide 1 with buffer 2 and F on slide 2 with buffer 1. Only F is checked.
  const std::string show = Show(Image("E", "Image", "ImageName=frame.raw\r\nReplaceWithEffectBuffer=2\r\n"),
                                Image("F", "Image", "ImageName=frame.raw\r\nReplaceWithEffectBuffer=1\r\n"));
  TRef<TKavSource> source = MakeMemorySource(show);
  // The callback and its data pointer go to the loader, which passes them on to its producer's
  // host.
  TRef<TKavSlideLoader> loader =
      MakeRef<TKavSlideLoader>(source.get(), 3, &TwoByTwoEffect, static_cast<void*>(&calls), false);
  // The loader owns this producer, so a raw pointer is enough while the loader lives.
  TSlideProducer* producer = loader->Producer.get();
  // The host holds exactly the function the loader was given.
  ASSERT_EQ(producer->Host->EffectResource, &TwoByTwoEffect);
  // The second slide (index 1) of the second repetition: the callback hears slide 1, buffer 1.
  TRef<TDrawContainer> container = producer->CreateContainer(4);
  // The time is taken relative to the slide's start because position 4 begins in the second pass,
  // not at 0.
  container->SetTime(container->Slide->Start + 100);
  // dynamic_cast confirms that F was built as an image before its picture is produced.
  auto* image = dynamic_cast<TKavImage*>(ByName(container->Slide.get(), u"F"));
  ASSERT_NE(image, nullptr);
  // ProduceImage is called explicitly so that the picture exists before its name and pixels are
  // read.
  image->ProduceImage();
  ASSERT_TRUE(image->Image);
  // The produced image's name marks it as an effect resource rather than a file.
  EXPECT_EQ(image->Image->Params.Name, u"effect resource");
  ASSERT_FALSE(calls.Asked.empty());
  // Position 4 is 3 + 1, the second slide of the second pass. Its index within the show is 1, and
  // F asks for buffer 1.
  EXPECT_EQ(calls.Asked.back(), (std::pair<int32_t, int32_t>{1, 1}));
  // Stretched to the effect buffer (the slide's size), bilinear: black at the left edge, white
  // at the right, and greys between.
  TBitmap* bitmap = image->Image->GetBitmap();
  // The 2 x 2 source has been stretched to exactly the slide's width and height.
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(bitmap->Width, producer->SlideWidth);
  ASSERT_EQ(bitmap->Height, producer->SlideHeight);
  // One middle row is enough because the source varies only across its width.
  std::vector<uint32_t> row(static_cast<size_t>(bitmap->Width));
  // Reads a full-width row at mid-height into the buffer.
  bitmap->GetPixels32(row.data(), bitmap->Width - 1, bitmap->Width, bitmap->Height / 2, 0, 0);
  // Only the low byte of each pixel is compared, and it runs from near 0 at the left edge to near
  // 255 at the right.
  EXPECT_LT(row.front() & 0xFF, 8u);
  EXPECT_GT(row.back() & 0xFF, 247u);
  // A nearest-pixel stretch would give a middle pixel of pure black or white; a bilinear one gives
  // a mid grey.
  const uint32_t middle = row[row.size() / 2] & 0xFF;
  EXPECT_GT(middle, 64u);
  EXPECT_LT(middle, 192u);
  // Counting the distinct values across the row shows a gradient rather than two flat halves.
  std::set<uint32_t> greys;
  for (uint32_t pixel : row) greys.insert(pixel & 0xFF);
  // More than ten different values means the pixels were blended.
  EXPECT_GT(greys.size(), 10u) << "a blend, not the nearest pixel";
  // Without a callback there is no picture.
  TRef<TSlideProducer> plain = MakeRef<TSlideProducer>(source.get(), nullptr);
  // A producer made directly, without a loader, has no effect resource hook.
  EXPECT_EQ(plain->Host->EffectResource, nullptr);
}

// Opens the same file as a mask and as a plain picture on two threads at once, 200 times each.
TEST_F(SlideTest, MaskAndPlainPictureOnTwoThreads) {
  // The host made below is not used by the threads; they call the accessor directly.
  Memory()->Files[u"x.raw"] = accessortest::RawPicture(8, 8, 6);
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(Memory());
  TRef<TKavSlideHost> host = MakeRef<TKavSlideHost>(accessor.get(), &BufferSize, nullptr, &NoEye, nullptr, u"", false);
  // The counter is atomic because both threads add to it.
  std::atomic<int> opened{0};
  // run counts only the opens that return a picture.
  auto run = [&](const std::u16string& name) {
    for (int i = 0; i < 200; ++i)
      if (accessor->OpenImage(name)) ++opened;
  };
  // One thread asks for the mask form while the other asks for the plain form of the same file.
  std::thread one(run, u"Mask: x.raw"), two(run, u"x.raw");
  one.join();
  two.join();
  // Every one of the 400 opens must succeed; none may fail because of the other thread.
  EXPECT_EQ(opened.load(), 400);
}

// Maps times to positions counted across repetitions: the show runs 12000 ms a pass, so position p
// is slide p % 3 of pass p / 3. For example 18000 = 12000 + 6000 lies in the second slide of pass
// 2, which is position 4.
TEST_F(SlideProductionTest, FindPositionAcrossRepetitions) {
  TRef<TKavSource> source = MakeMemorySource(MainShow());
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  // Some times are asked again after later ones, to show that FindPosition keeps no state that
  // depends on the order of queries.
  struct Case {
    double t;
    int32_t first;
  } cases[] = {{0, 0}, {4999, 0}, {6000, 1}, {11000, 2}, {12000 + 100, 3}, {12000 + 6000, 4}, {36000 + 100, 9},
               {6000, 1}, {100, 0},
               // At a cut's instant the slide before is still the first: it is on screen there.
               {5000, 0}, {5001, 1}, {12000, 2}, {24000, 5}, {24000 + 9000, 7}};
  // At a cut the slide ending there still owns the instant: 5000 gives 0 and 5001 gives 1; 24000
  // gives 5, and 33000 gives 7, the end of pass 3's second slide.
  for (const Case& k : cases) {
    int32_t first = -9, second = -9;
    // first and second start at -9 so that a call that writes nothing would fail the checks.
    producer->FindPosition(k.t, first, second);
    EXPECT_EQ(first, k.first) << k.t;
    // second is either first itself or the very next position.
    EXPECT_TRUE(second == first || second == first + 1);
  }
  // An infinite time and a huge finite one must both leave a first position that is not negative.
  int32_t first = 0, second = 0;
  producer->FindPosition(std::numeric_limits<double>::infinity(), first, second);
  producer->FindPosition(1e300, first, second);
  EXPECT_GE(first, 0);
}

// While the first slide comes in by its transition, the pre-show slide it comes in from (-1)
// is held before it; a first slide coming in by a cut is first from its start.
TEST_F(SlideProductionTest, FindPositionHoldsThePreShowSlideWhileTheFirstComesIn) {
  // A fade record that refers to the dissolve effect and lasts 1000 ms.
  const std::string fade = "object TheEffect:AnEffect\r\nref=dissolve\r\ntime=1000\r\nend\r\n";
  // The show starts with an empty slide 1, and the effect records are spliced into its text below.
  std::string text = Show("");
  // A replace of zero length inserts: the effect definitions go at the end of [Main], just before
  // [Times].
  text.replace(text.find("[Times]"), 0,
               "object TheEffect:AnEffect\r\ntime=1000\r\nobject dissolve:Effect\r\nstdidx=2\r\nchecked=1\r\n"
               "end\r\nend\r\n");
  // Skipping the 10 characters of "[Slide1]\r\n" puts the fade at the top of slide 1's section,
  // ahead of its Root container.
  text.replace(text.find("[Slide1]") + 10, 0, fade);
  TRef<TKavSource> source = MakeMemorySource(text);
  // The source reads slide 1's incoming transition as 1000 ms from that fade.
  ASSERT_EQ(source->SlideTimes[0].TransIn, 1000);
  // With the transition in place, the producer's positions now include the pre-show slide -1.
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  const struct Case {
    double t;
    int32_t first, second;
  } cases[] = {{-5, -1, -1}, {0, -1, 0}, {500, -1, 0}, {999, -1, 0}, {1000, 0, 0}, {4000, 0, 0}};
  // Before time 0 the pre-show slide alone; from 0 to 999 it is held under slide 0 coming in; from
  // 1000 on, slide 0 alone.
  for (const Case& c : cases) {
    int32_t first = -9, second = -9;
    producer->FindPosition(c.t, first, second);
    EXPECT_EQ(first, c.first) << c.t;
    EXPECT_EQ(second, c.second) << c.t;
  }
  // Position -1 builds a real container for the pre-show slide.
  TRef<TDrawContainer> before = producer->CreateContainer(-1);
  ASSERT_TRUE(before->Slide);
  // The pre-show slide's transition out ends at 1000 ms, which is where slide 1's transition in
  // ends.
  EXPECT_EQ(before->Timing.OutEnd, 1000) << "its transition out is the first slide's in";
  // The pre-show slide has no objects.
  EXPECT_EQ(before->Slide->ChildCount(), 0);
}

// Shows how the cache window moves as the time moves: each Update reports whether anything
// changed, and when a container is built or dropped the hooks hear of it.
TEST_F(SlideProductionTest, CacheWindowOfDepthThree) {
  TRef<TKavSource> source = MakeMemorySource(MainShow());
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  // The cache is made with new and adopted by hold, which then owns and frees it.
  TSlideCache* cache = new TSlideCache(producer.get(), 3);
  // The window depth is 3.
  TRef<TSlideCache> hold(cache);
  // positions lists the positions the cache holds, in its own order.
  auto positions = [&] {
    std::vector<int32_t> out;
    for (auto& c : cache->Containers) out.push_back(c->Position);
    return out;
  };
  // A lone far container stays until a second exists.
  cache->Containers.push_back(producer->CreateContainer(40));
  // At 12100 ms the current position is 3. The first pass builds it but keeps the lone far
  // container 40.
  EXPECT_TRUE(cache->Update(12000 + 100));  // position 3
  // 40 is kept because it is the only other container; it goes only once a second one exists.
  EXPECT_EQ(positions(), (std::vector<int32_t>{3, 40}));
  // Each pass makes one change: this second pass builds 4 and drops the far container 40.
  EXPECT_TRUE(cache->Update(12000 + 100));
  EXPECT_EQ(positions(), (std::vector<int32_t>{3, 4}));
  EXPECT_TRUE(cache->Update(12000 + 100));
  // The third pass fills the window to three containers: 3, 4 and 5.
  EXPECT_EQ(positions(), (std::vector<int32_t>{3, 4, 5}));
  // The window is full and holds the current position, so a fourth pass changes nothing and
  // returns false.
  EXPECT_FALSE(cache->Update(12000 + 100));
  // 4, 5, 6 held; a time in 5 frees 4 and builds 7 in one pass.
  cache->Containers.clear();
  // The window is reset to 4, 5 and 6 before the hooks are installed, so nothing is heard from
  // building them.
  for (int p : {4, 5, 6}) cache->Containers.push_back(producer->CreateContainer(p));
  // The hooks hear of it: the window after the removal, then the new container, then the
  // window after the insertion.
  struct Heard {
    std::vector<std::string> Events;
  } heard;
  // The added hook records the position of each container built, with the Heard object passed in
  // as the data pointer.
  cache->OnAdded = TContainerAddedHook::From([](void* data, TSlideCache*, TDrawContainer* c) {
    std::string text = "added ";
    text += std::to_string(c->Position);
    static_cast<Heard*>(data)->Events.push_back(text);
  }, &heard);
  // The changed hook records its code followed by the positions in the list it is given.
  cache->OnChanged = TCacheChangedHook::From([](void* data, TSlideCache*, TDrawContainer* const* list, int32_t count,
                                               int32_t code) {
    std::string text = "change ";
    text += std::to_string(code);
    text += ":";
    for (int32_t i = 0; i < count; ++i) {
      text += ' ';
      text += std::to_string(list[i]->Position);
    }
    static_cast<Heard*>(data)->Events.push_back(text);
  }, &heard);
  // 21100 ms lies in the second slide of pass 2, position 5. One pass drops 4 and builds 7.
  EXPECT_TRUE(cache->Update(12000 + 9000 + 100));  // inside position 5
  EXPECT_EQ(positions(), (std::vector<int32_t>{5, 6, 7}));
  // The removal is reported first, then the new container, then the window after the insertion;
  // both change reports carry code 2.
  EXPECT_EQ(heard.Events, (std::vector<std::string>{"change 2: 5 6", "added 7", "change 2: 5 6 7"}));
  heard.Events.clear();
  // A repeated Update at the same time returns false and calls no hook.
  EXPECT_FALSE(cache->Update(12000 + 9000 + 100));
  EXPECT_TRUE(heard.Events.empty()) << "a pass that changes nothing tells nothing";
}

// Loads shows with broken values and drives each through the cache, drawing, updating and resource
// preparation. Apart from the two checks made, the test only needs every step to finish.
TEST_F(SlideProductionTest, DamagedSectionsLoadAndDraw) {
  // The damaged cases include a record with no GUID, NaN and infinite numbers, sizes that are
  // zero, negative or huge, unknown colours, paths that climb out, a show with no slides, and
  // video records pointing at missing or odd clips.
  const std::string damaged[] = {
      Show("object A:Image\r\nImageName=a.raw\r\nend\r\n"),  // no GUID
      Show(Image("A", "Image", "ImageName=a.raw\r\nBorderWidth=nan\r\nAnimEnable=1\r\nAnimColumns=0\r\n"
                               "AnimCount=99999999\r\n" + KeyPoint("Time=abc\r\nScaleX=1e308\r\nPosition=nan,inf\r\n"))),
      Show(Image("A", "Image", "ImageName=a.raw\r\nAnimEnable=1\r\nAnimColumns=4\r\nAnimCount=4\r\n")),
      Show(Image("V", "ViewPort", "Size=0,0\r\n", Image("S", "MaskStencil", ""))),
      Show(Image("B", "Box", "Size=-1,99999999999\r\nFillMode=nan\r\nAlpha1=-7\r\nAlpha2=300\r\nColor1=zz\r\n"
                             "ShadowEnable=1\r\nShadowSize=1e30\r\n")),
      Show(Image("F", "Frame", "Size=,\r\nShadowEnable=1\r\n", Image("B", "Box", "Size=3,3\r\n"))),
      Show(Image("N", "Button", "Theme=..\\..\\x\r\nHue=abc\r\nBtnMinWidth=1e308\r\nBtnOffsetX=nan\r\nBtnOpacity=inf\r\n",
                 Image("T", "Text", "Text=x\r\n"))),
      Show(Image("T", "Text", "Text=\"\r\nTextColor=zz\r\nLineSpacing=-99999\r\nRasterize=1\r\n" +
                                  KeyPoint("ScaleX=1e308\r\nScaleY=nan\r\n")) +
           Image("U", "Text", "Text=\\\r\nFontStyle=,,\r\nTextAlign=x\r\n" + KeyPoint("ScaleY=1e308\r\n")) +
           Image("W", "Text", "Text=<%MainImg.Exif.Date%>\r\nIsComment=1\r\n" + KeyPoint("ScaleY=-1e-30\r\n"))),
      "[Main]\r\nopt_scr_width=0\r\nopt_scr_height=-5\r\n[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=10\r\nopt_synchpos2=20\r\n",
      Show(Image("V", "Video", "FileName=a.avi\r\nDuration=nan\r\nStartVideoTime=-inf\r\nStartKAVTime=1e308\r\n"
                               "FPSMultiplier=-0\r\nDeinterlaceType=zz\r\nChromaEnable=1\r\nChromaDelta=nan\r\n"
                               "EnableCrop=1\r\nCropRect=1e9,-5,x\r\nBorderWidth=inf\r\nEnableBorder=1\r\n")),
      Show(Image("V", "Video", "ClipGUID=gone\r\nFileName=..\\..\\nowhere.avi\r\nLoadFromDisk=1\r\n") +
           Image("W", "Video", "FileName=broken.avi\r\nImageIndex=abc\r\n"),
           Image("W", "Video", "FileName=short.avi\r\nFPSMultiplier=1e300\r\n") + Image("Z", "Video", "FileName=zero.avi\r\n")),
      Show(Image("V", "Video", "ClipGUID=K\r\n"), Image("V", "Video", "ClipGUID=K\r\n")) +
          "[Tracks]\r\nobject C:VideoClip\r\nClipGUID=K\r\nFileName=a.avi\r\nStartSlideIdx=99\r\nDuration=-1\r\nend\r\n"
          "object D:VideoClip\r\nClipGUID=K\r\nend\r\n",
  };
  // Video sections play fake clips (see the video support) on a drawer that hands out frames.
  InitKavVideoObject();
  // The video source factory is swapped for the test's fake one and is restored after the loop.
  const TVideoSourceFactory previousFactory = SetVideoSourceFactory(&videotest::OpenLevelSource);
  // The four clip files exist in the store with dummy content; the other names stay missing.
  for (const char16_t* name : {u"a.avi", u"broken.avi", u"short.avi", u"zero.avi"}) Memory()->Files[name] = "clip";
  // A drawer that collects the video frames it is handed.
  videotest::TVideoDrawer videos;
  // The draw-stage handler accepts every stage, so no stage stops the drawing.
  videos.OnDraw = TDrawStageHandler::From(&slidetest::AcceptAll, nullptr);
  // Each show gets its own source, producer and cache.
  for (const std::string& text : damaged) {
    TRef<TKavSource> source = MakeMemorySource(text);
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    // Even a zero or negative design size leaves a design width of at least 1.
    EXPECT_GE(producer->DesignWidth, 1);
    // The cache is made with new and adopted by its TRef, which frees it.
    TRef<TSlideCache> cache(new TSlideCache(producer.get(), 3));
    // Updates at 0, 3000, 6000 and 9000 ms move the window over the show's slides.
    for (int i = 0; i < 4; ++i) cache->Update(i * 3000.0);
    for (auto& c : cache->Containers) {
      // SetTime(1000) is applied to every container whatever its position.
      c->SetTime(1000);
      // A container may have no slide, and then it is skipped.
      if (!c->Slide) continue;
      Drawer.DrawItem(c->Slide.get());
      // A single Update at 1000 ms into the slide's own time, after the drawing above.
      c->Slide->Update(true, c->Slide->Start + 1000);
      // Resources are prepared through the video drawer before it draws, so that it can receive
      // frames.
      c->Slide->PrepareResources(&videos);
      videos.DrawItem(c->Slide.get());
    }
  }
  // Restored before the final check so that a failure does not leave the fake factory in place.
  SetVideoSourceFactory(previousFactory);
  DoneKavVideoObject();
  // At least one damaged video record still reached the video drawer.
  EXPECT_FALSE(videos.Videos.empty()) << "damaged video keys still play their clips";
}

// A lone slide of the given size with one plain object of the given size under it.
struct Placed {
  // The host this slide is built on.
  TRef<TKavSlideHost> Host;
  // The record is kept here so that it outlives the object bound to it.
  TRef<TKavObjectProps> Record;  // outlives the object bound to it
  // The slide holds the object under it.
  TRef<TKavSlide> Slide;
  // A plain pointer: the TRef made in PlaceObject is dropped on return, and the tests then use the
  // object only while the slide holds it.
  TKavObject* Object = nullptr;
};

// Builds a lone slide and one object under it, with the slide and record at opacity and scales of
// 100 so that the base is neutral, then applies the given values and transforms once. No time is
// set, so the placement comes from the props as written.
Placed PlaceObject(TFileAccessor* accessor, float slideW, float slideH, float w, float h, uint8_t fit, uint8_t center,
                   std::initializer_list<std::pair<int32_t, float>> values) {
  // Each call builds its own host, slide and record.
  Placed p;
  p.Host = MakeRef<TKavSlideHost>(accessor, &BufferSize, nullptr, &NoEye, nullptr, u"", false);
  // The second argument is 0 for every slide the tests build this way.
  p.Slide = MakeRef<TKavSlide>(p.Host.get(), 0);
  p.Slide->SetSize(slideW, slideH);
  // End is set to 1000 on every slide built this way.
  p.Slide->End = 1000;
  // The slide's own opacity and scales are 100.
  for (int32_t k : {kKavOpacity, kKavScaleX, kKavScaleY}) p.Slide->Props->SetValue(k, 100.0f);
  p.Record = MakeRef<TKavObjectProps>();
  // The record's opacity and scales are set to 100 before the given values, which may overwrite
  // them.
  for (int32_t k : {kKavOpacity, kKavScaleX, kKavScaleY}) p.Record->SetValue(k, 100.0f);
  // The given values are applied after the neutral ones, so a case can override them.
  for (auto [k, v] : values) p.Record->SetValue(k, v);
  // Constructing the object under the slide binds it to the record.
  TRef<TKavObject> object = MakeRef<TKavObject>(p.Slide.get(), p.Record.get());
  p.Object = object.get();
  p.Object->SetSize(w, h);
  p.Object->FitMode = fit;
  p.Object->CenterMode = center;
  // The single transform places the object from the props as they stand; nothing is evaluated from
  // key frames.
  p.Slide->Transform(true);
  return p;
}

// Traces placement for fit and centre modes. For example a 200 x 100 object placed into 400 x 400
// scales by min(2, 4) = 2 and cover takes max = 4; the centre offset is -100, half the width,
// unless the centre moves it.
TEST_F(SlideTest, TransformCases) {
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(Memory());
  struct Case {
    const char* label;
    float slideW, slideH, w, h;
    uint8_t fit, center;
    std::initializer_list<std::pair<int32_t, float>> values;
    // Only x components are compared, which is enough because each case changes the X axis or the
    // centre offset.
    float scaleX;     // the X axis' x
    float originX;    // the origin's x
    float offsetX;    // the centre offset's x
    float opacity;
  } cases[] = {
      {"place into", 400, 400, 200, 100, 1, 1, {}, 2, 0, -100, 100},
      {"cover", 400, 400, 200, 100, 2, 1, {}, 4, 0, -100, 100},
      {"zero side", 400, 400, 0, 100, 1, 1, {}, 0, 0, 0, 100},
      {"cover in zero parent", 0, 400, 200, 100, 2, 1, {}, 0, 0, -100, 100},
      {"fit none", 400, 400, 200, 100, 0, 1, {}, 1, 0, -100, 100},
      {"pos 100 %", 400, 400, 200, 100, 0, 1, {{kKavPosX, 100}}, 1, 200, -100, 100},
      {"centre left edge", 400, 400, 200, 100, 0, 1, {{kKavCenterX, -100}}, 1, 0, 0, 100},
      {"centre right edge", 400, 400, 200, 100, 0, 1, {{kKavCenterX, 100}}, 1, 0, -200, 100},
      {"centre absolute", 400, 400, 200, 100, 0, 0, {{kKavCenterX, 30}}, 1, 0, -30, 100},
      {"scale 50", 400, 400, 200, 100, 0, 1, {{kKavScaleX, 50}}, 0.5f, 0, -100, 100},
      {"angle 90", 400, 400, 200, 100, 0, 1, {{kKavAngle, 90}}, 0, 0, -100, 100},
      {"opacity", 400, 400, 200, 100, 0, 1, {{kKavOpacity, 40}}, 1, 0, -100, 40},
  };
  // Each case gets a fresh slide and object, so no state carries over between cases.
  for (const Case& k : cases) {
    // The values are applied to the object's record before the one transform.
    Placed p = PlaceObject(accessor.get(), k.slideW, k.slideH, k.w, k.h, k.fit, k.center, k.values);
    EXPECT_NEAR(p.Object->Placement.X.x, k.scaleX, 1e-5) << k.label;
    EXPECT_NEAR(p.Object->Placement.Origin.x, k.originX, 1e-4) << k.label;
    EXPECT_NEAR(p.Object->CenterOffset.x, k.offsetX, 1e-4) << k.label;
    EXPECT_NEAR(p.Object->GetOpacity(), k.opacity, 1e-4) << k.label;
    // Even a zero side or a zero-width parent must not produce an infinite or NaN placement.
    EXPECT_TRUE(std::isfinite(p.Object->Placement.X.x) && std::isfinite(p.Object->Placement.Origin.x)) << k.label;
  }
  // Rotated by 90 degrees the X axis points down; a degenerate placement never hits.
  Placed rotated = PlaceObject(accessor.get(), 400, 400, 200, 100, 0, 1, {{kKavAngle, 90}});
  // Turned by 90°, the X axis maps to y = 1: it points down on screen.
  EXPECT_NEAR(rotated.Object->Placement.X.y, 1.0f, 1e-6);
  // A scale of 0 collapses the X axis, which leaves the placement with no inverse.
  Placed flat = PlaceObject(accessor.get(), 400, 400, 200, 100, 0, 1, {{kKavScaleX, 0}});
  TFloatPoint point;
  // An object with no inverse is marked as such.
  EXPECT_FALSE(flat.Object->Invertible);
  // With no inverse a point cannot be mapped into the object, and the hit test returns nothing.
  EXPECT_EQ(flat.Slide->HitTest(point, nullptr, nullptr, 0, 0), nullptr);
}

// The transform keeps its fit scale and every object the slide at its root between frames: both
// must follow each change of what they come from.
TEST_F(SlideTest, KeptFitScaleAndRootSlideFollowTheirInputs) {
  // Shows that the kept fit scale follows each change to the object's size, the slide's size and
  // the fit mode, and that every object's root slide follows a rebuild into another slide.
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(Memory());
  // Fit 1 is place-into with the centre taken relative to the object.
  Placed p = PlaceObject(accessor.get(), 400, 400, 200, 100, 1, 1, {});
  TKavObject* object = p.Object;
  // This extra reference keeps the object alive after its slide lets it go in the rebuild below.
  TRef<TKavObject> held = TRef<TKavObject>::Share(object);
  // A child of the object, its record under the object's (so a reused object reuses it too).
  TRef<TKavObjectProps> childRecord = MakeRef<TKavObjectProps>();
  // The record's child list gets its own reference to the child record, so that both lists can
  // release their share.
  childRecord->_AddRef();
  // The child's record is listed under the object's record, so an object reused for that record
  // brings the child along.
  p.Record->Children.push_back(childRecord.get());
  // The child is made under the object, and its slide is found through the object.
  TKavObject* child = MakeSlideObject<TKavObject>(object, childRecord.get());
  // This reference keeps the child alive through the rebuild.
  TRef<TKavObject> heldChild = TRef<TKavObject>::Share(child);
  // Each step changes one input, and the kept scale must follow: own 100 x 100 in 400 x 400 gives
  // 4, a 200 x 400 parent gives 2, cover gives 4, fit none gives 1, and place-into again gives 2.
  const struct {
    const char* label;
    float ownW, ownH, slideW, slideH;
    uint8_t fit;
    float scaleX;  // the X axis' x
  } steps[] = {
      {"as placed", 200, 100, 400, 400, 1, 2},   {"own size", 100, 100, 400, 400, 1, 4},
      {"parent size", 100, 100, 200, 400, 1, 2}, {"cover", 100, 100, 200, 400, 2, 4},
      {"none", 100, 100, 200, 400, 0, 1},        {"place into again", 100, 100, 200, 400, 1, 2},
  };
  // The steps run in order, and each starts from the state the step before left.
  for (const auto& step : steps) {
    object->SetSize(step.ownW, step.ownH);
    p.Slide->SetSize(step.slideW, step.slideH);
    object->FitMode = step.fit;
    // A transform follows every change, so the kept values are checked on the very next frame.
    p.Slide->Transform(true);
    EXPECT_NEAR(object->Placement.X.x, step.scaleX, 1e-5) << step.label;
  }
  // The slide at the root is found both for the object and for its child.
  EXPECT_EQ(object->GetSlide(), p.Slide.get());
  EXPECT_EQ(child->GetSlide(), p.Slide.get());
  // Released by its slide the subtree has none; reused by another slide's record, it has that one
  // and is fitted into it.
  p.Slide->BuildChildren();
  // The slide's record lists no children, so rebuilding releases the object and leaves it without
  // a parent.
  EXPECT_EQ(object->Parent, nullptr);
  // Once released, the object and its child report no slide.
  EXPECT_EQ(object->GetSlide(), nullptr);
  EXPECT_EQ(child->GetSlide(), nullptr);
  // With no slide above it the opacity rests on a base of 100: 100 x 0.01 x 100 = 100.
  EXPECT_EQ(object->GetOpacity(), 100.0 * 0.01 * 100.0) << "no slide: a base of 100";
  // A second slide, 800 x 400 at scale and opacity 50, that reuses the object's record.
  TRef<TKavSlide> other = MakeRef<TKavSlide>(p.Host.get(), 0);
  other->SetSize(800, 400);
  other->End = 1000;
  // The scales of 50 below set the expected scale of 0.5 x 4 = 2.
  for (int32_t k : {kKavOpacity, kKavScaleX, kKavScaleY}) other->Props->SetValue(k, 50.0f);
  // The other slide's child list holds its own reference to the shared record.
  p.Record->_AddRef();
  other->Props->Children.push_back(p.Record.get());
  // The rebuild takes the existing object for the record rather than making a new one.
  other->BuildChildren();
  ASSERT_EQ(other->ChildCount(), 1);
  // The object reused is the very object that was released before, not a new one.
  EXPECT_EQ(other->Child(0), object);
  EXPECT_EQ(object->GetSlide(), other.get());
  ASSERT_EQ(object->ChildCount(), 1);
  EXPECT_EQ(object->Child(0), child);
  EXPECT_EQ(child->GetSlide(), other.get()) << "the reused object's children follow";
  // The new slide is transformed before its placement is read.
  other->Transform(true);
  // 800 / 100 = 8 and 400 / 100 = 4; place-into takes 4, and times the slide's 0.5 that gives 2.
  EXPECT_NEAR(object->Placement.X.x, 0.5f * 4, 1e-5) << "fit min(800 / 100, 400 / 100) at the slide's scale 50";
  EXPECT_NEAR(object->GetOpacity(), 50.0, 1e-9) << "the new slide's opacity";
}

// The world matrix is the local matrix times the parent's: each element the double sum from 0 in
// k order, rounded to float. An object turning only in its plane takes a shorter product, which
// must give the same bits (signed zeros included) and the same infinities and NaNs.
TEST_F(SlideTest, WorldMatrixIsTheLocalOneTimesTheParents) {
  // Recomputes each world matrix in double exactly as described above and compares the result bit
  // for bit, treating a NaN as a match for any NaN. Then it checks invertibility and the
  // reciprocal of the determinant.
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(Memory());
  // The infinite and NaN scale values are used by the last cases.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Scales in percent and angles in degrees, the same units as the record values they are written
  // to.
  struct TTurn {
    float scaleX, scaleY, angle, angleX, angleY;
  };
  // The cases cover in-plane turns, no turn, mirroring, signed zeros, zero scales, tilts on either
  // side, and infinite, NaN and overflowing scales.
  const struct {
    const char* label;
    TTurn parent, child;
  } cases[] = {
      {"in the plane", {100, 100, 30, 0, 0}, {80, 120, 15, 0, 0}},
      {"no turn", {100, 100, 0, 0, 0}, {100, 100, 0, 0, 0}},
      {"mirrored", {-100, 100, 0, 0, 0}, {50, -70, -90, 0, 0}},
      {"negative zero angle", {100, -100, -0.0f, -0.0f, -0.0f}, {-100, 100, -0.0f, 0, -0.0f}},
      {"zero scales", {0, 100, 45, 0, 0}, {100, 0, 10, 0, 0}},
      {"child tilted", {100, 100, 30, 0, 0}, {100, 100, 15, 20, -10}},
      {"parent tilted", {100, 100, 0, 40, 25}, {90, 110, 60, 0, 0}},
      {"infinite parent", {inf, 100, 30, 0, 0}, {100, 100, 15, 0, 0}},
      {"NaN parent", {100, nan, 0, 0, 0}, {100, 100, 15, 0, 0}},
      {"overflowing child", {3e38f, 100, 0, 0, 0}, {3e38f, 100, 30, 0, 0}},
      {"zero times infinity", {inf, 100, 0, 0, 0}, {0, 100, 0, 0, 0}},
  };
  // The local matrix is rebuilt from the object's own record values, and the parent matrix is
  // given as P.
  auto expect = [](TKavObject* object, const float P[3][3], const char* label, const char* who) {
    const float* v = object->Props->Values;
    // Multiplying by 1.0 first makes the value a double before the 0.01 scaling, so the product is
    // rounded in the same order as the code under test.
    const double sx = v[kKavScaleX] * 1.0 * 0.01, sy = v[kKavScaleY] * 1.0 * 0.01;
    // Angles are converted from degrees with this constant.
    const double pi = 3.14159265358979323846;
    // a is about the X axis, b about the Y axis, c the in-plane angle.
    const double a = v[kKavAngleX] * (pi / 180), b = v[kKavAngleY] * (pi / 180), c = v[kKavAngle] * (pi / 180);
    const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c), cc = std::cos(c);
    // The rows of L are the object's X, Y and Z axes. X carries sx and the two others carry sy.
    const double L[3][3] = {{sx * cb * cc, sx * cb * sc, sx * sb},
                            {sy * (sa * sb * cc - ca * sc), sy * (sa * sb * sc + ca * cc), sy * -sa * cb},
                            {sy * -(ca * sb * cc + sa * sc), sy * (-ca * sb * sc + sa * cc), sy * ca * cb}};
    // World[i][j] is the sum over k of L[i][k] x P[k][j]: the local matrix times the parent's.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Each sum starts from 0, and k runs 0, 1, 2; the test's wording requires that exact
        // order.
        double sum = 0;
        // P's float entries are widened to double before each product.
        for (int k = 0; k < 3; ++k) sum += L[i][k] * double(P[k][j]);
        // The double sum is rounded to float once, at the end.
        const float want = static_cast<float>(sum), got = object->World[i][j];
        // NaNs are compared only as NaNs, because their bits may differ.
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(got)) << label << ", " << who << " [" << i << "][" << j << "]";
        else
          EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want))
              << label << ", " << who << " [" << i << "][" << j << "]: " << got << " for " << want;
      }
    // The reciprocal of the determinant is formed on demand, and only for an invertible placement.
    const TPlacement& placement = object->Placement;
    // The stored flag must agree with the placement's own test.
    EXPECT_EQ(object->Invertible, placement.Invertible()) << label << ", " << who;
    const double d = placement.Determinant;
    // The determinant must lie outside a small symmetric band around zero to count as invertible;
    // a value on either bound counts as not invertible.
    const bool invertible = d < -2.9411764705882355e-39 || d > 2.9411764705882355e-39;
    EXPECT_EQ(object->Invertible, invertible) << label << ", " << who;
    // The reciprocal is 1 / d for an invertible placement and exactly 0 otherwise.
    EXPECT_EQ(placement.Reciprocal(), invertible ? 1.0 / d : 0.0) << label << ", " << who;
  };
  for (const auto& k : cases) {
    const TTurn& t = k.parent;
    // The parent is placed with fit none and its centre relative, and the case's scales and angles
    // are written to its record.
    Placed p = PlaceObject(accessor.get(), 400, 400, 200, 100, 0, 1,
                           {{kKavScaleX, t.scaleX}, {kKavScaleY, t.scaleY}, {kKavAngle, t.angle},
                            {kKavAngleX, t.angleX}, {kKavAngleY, t.angleY}});
    // The child record is listed under the parent's record with its own reference, as in the test
    // above.
    TRef<TKavObjectProps> childRecord = MakeRef<TKavObjectProps>();
    // The record's child list holds this extra reference.
    childRecord->_AddRef();
    p.Record->Children.push_back(childRecord.get());
    const TTurn& u = k.child;
    for (auto [param, value] : {std::pair{kKavOpacity, 100.0f}, {kKavScaleX, u.scaleX}, {kKavScaleY, u.scaleY},
                                {kKavAngle, u.angle}, {kKavAngleX, u.angleX}, {kKavAngleY, u.angleY}})
      childRecord->SetValue(param, value);
    // The child is made directly under the parent object, with no time set.
    TKavObject* child = MakeSlideObject<TKavObject>(p.Object, childRecord.get());
    // The child is 50 x 50 at fit none, so its scales come from its record alone.
    child->SetSize(50, 50);
    child->FitMode = 0;
    // Twice: the second transform starts from the kept sines and cosines.
    for (int pass = 0; pass < 2; ++pass) {
      // The second pass reuses the sines and cosines kept from the first and must give the same
      // bits.
      p.Slide->Transform(true);
      // The parent's own parent matrix is the slide's world matrix.
      expect(p.Object, p.Slide->World, k.label, "parent");
      expect(child, p.Object->World, k.label, "child");
    }
  }
}

// A frame's update walks the tree once, each object evaluated and then placed before its
// children: what it leaves is what setting the time on the whole tree and then transforming it
// leaves, bit for bit, at every time.
TEST_F(SlideProductionTest, OneWalkUpdateLeavesWhatTwoWalksLeave) {
  // Two key frames, at 0 and 3000 ms, so the values move across the times sampled below.
  auto keys = [](const std::string& first, const std::string& last) {
    return KeyPoint("Time=0\r\n" + first) + KeyPoint("Time=3000\r\n" + last);
  };
  // R, the grandchild, moves and fades between the two keys.
  const std::string grandchild =
      Image("R", "Image", "ImageName=c.raw\r\n" + keys("Position=10,10\r\n", "Position=-30,20\r\nOpacity=40\r\n"));
  // Q appears at 500 ms, tilts about X and widens, and holds R.
  const std::string child =
      Image("Q", "Image", "ImageName=b.raw\r\nDeltaTime1=500\r\n" + keys("AngleX=0\r\nScaleX=50\r\n", "AngleX=60\r\nScaleX=150\r\n"),
            grandchild);
  // H turns its back at 180° and, with ChildInvis, hides K along with it.
  const std::string hidden = Image("H", "Image", "ImageName=a.raw\r\nChildInvis=1\r\nHideMode=1\r\n" +
                                                     keys("AngleY=0\r\n", "AngleY=180\r\n"),
                                   Image("K", "Image", "ImageName=c.raw\r\n"));
  // P turns in its plane and fades, holding Q; B, added below, appears at 1000 ms.
  const std::string turning = Image("P", "Image", "ImageName=a.raw\r\nPosMode=Percent\r\n" +
                                                      keys("Angle=0\r\nOpacity=100\r\n", "Angle=90\r\nOpacity=20\r\n"),
                                    child);
  // The three trees share one slide.
  const std::string text = Show(turning + hidden + Image("B", "Image", "ImageName=b.raw\r\nDeltaTime1=1000\r\n"));
  TRef<TKavSource> source = MakeMemorySource(text);
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  // Two slides are made from the same section, one for each way of updating.
  TRef<TKavSlide> once = producer->CreateSlide(0, 0), twice = producer->CreateSlide(0, 0);
  std::vector<TKavObject*> a, b;
  // Collects the tree in pre-order, so that index i names the same object in both slides.
  std::function<void(TKavObject*, std::vector<TKavObject*>&)> collect = [&](TKavObject* o, std::vector<TKavObject*>& out) {
    out.push_back(o);
    for (TKavObject* c : o->Children) collect(c, out);
  };
  // The slide itself is at index 0 of each list.
  collect(once.get(), a);
  collect(twice.get(), b);
  ASSERT_EQ(a.size(), b.size());
  // At least seven entries: the slide plus P, Q, R, H, K and B.
  ASSERT_GE(a.size(), 7u);
  // Copies a value's raw bytes, so that equality is exact and counts signed zeros and NaN
  // payloads.
  auto bits = [](const auto& value) {
    std::vector<uint8_t> out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
  };
  // Distinct world matrices are gathered across the times, to show the scene really changes.
  std::set<std::vector<uint8_t>> worlds;  // of every object but the slide, over the times
  // The times bracket the interesting points: B at 999 and 1000, the last key at 2999, and the
  // slide's end at 4999 and 5001.
  for (double t : {0.0, 250.0, 999.0, 1000.0, 1700.0, 2999.0, 4999.0, 5001.0}) {
    // One walk: each object is evaluated and then placed before its children.
    once->Update(true, t);
    // Index 0, the slide, is left out of the set.
    for (size_t i = 1; i < a.size(); ++i) worlds.insert(bits(a[i]->World));
    // Two walks on the other slide: times for the whole tree first, then one transform.
    twice->SetTime(true, t);
    twice->Transform(true);
    // Every field the walk leaves must match byte for byte, the slide included.
    for (size_t i = 0; i < a.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "t " << t << ", object " << i);
      // Placement, world matrix and opacity are compared as bytes; the flags directly.
      EXPECT_EQ(bits(a[i]->Placement), bits(b[i]->Placement));
      EXPECT_EQ(bits(a[i]->World), bits(b[i]->World));
      EXPECT_EQ(bits(a[i]->CurrentOpacity), bits(b[i]->CurrentOpacity));
      EXPECT_EQ(a[i]->Visible, b[i]->Visible);
      EXPECT_EQ(a[i]->Hidden, b[i]->Hidden);
      EXPECT_EQ(a[i]->PlacementChanged, b[i]->PlacementChanged);
      EXPECT_EQ(a[i]->ContentChanged, b[i]->ContentChanged);
    }
  }
  // More than eight distinct matrices over the times means the keys really moved the objects.
  EXPECT_GT(worlds.size(), 8u) << "the objects turn, tilt and grow over the times";
}

// Loads a slide's background from its own section and from [Main], and checks the style, first
// colour and picture that result.
TEST_F(SlideTest, BackgroundsFromSlideOrMain) {
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(Memory());
  TRef<TKavSlideHost> host = MakeRef<TKavSlideHost>(accessor.get(), &BufferSize, nullptr, &NoEye, nullptr, u"", false);
  // Each case gives the text of [Main], the text of [Slide1], and the expected style, colour and
  // picture.
  struct Case {
    const char* main;
    const char* slide;
    uint8_t style;
    TColor32 color1;
    std::u16string picture;
  } cases[] = {
      {"opt_bstyle=1\r\nopt_bcolor=#102030\r\n", "bstyle=0\r\n", 0, StrToColor32(u"#102030", 0), u""},
      {"opt_bstyle=1\r\nopt_bcolor=#102030\r\n", "", 0, StrToColor32(u"#102030", 0), u""},
      {"", "bstyle=1\r\nbcolor=#405060\r\n", 0, StrToColor32(u"#405060", 0), u""},
      {"", "bstyle=2\r\nbfn=bg.raw\r\nbsize=50\r\n", 3, 0xFF000000, u"bg.raw"},
      {"", "bstyle=2\r\n", 0, 0xFF000000, u""},
      {"", "bstyle=3\r\nbcolorstyle=1\r\nbcolor1=#FF0000\r\n", 2, StrToColor32(u"#FF0000", 0), u""},
      {"", "bstyle=3\r\nbcolorstyle=2\r\n", 1, 0xFF000000, u""},
      {"", "bstyle=3\r\nbcolorstyle=0\r\nbcolor1=#FF0000\r\n", 0, 0xFF000000, u""},
      {"", "bstyle=9\r\n", 0, 0xFF000000, u""},
  };
  // The table fixes the mapping the loader produces. bstyle 1 keeps style 0 with the colour read.
  // bstyle 2 with a picture gives style 3. bstyle 3 with colour styles 1 and 2 gives styles 2 and
  // 1. Unknown or incomplete settings fall back to style 0 with opaque black.
  for (const Case& k : cases) {
    TRef<TIniFile> project = MakeRef<TIniFile>();
    // Each case builds a fresh project from its own [Main] and [Slide1] text.
    ASSERT_TRUE(project->LoadFromText(std::string("[Main]\r\n") + k.main + "[Slide1]\r\n" + k.slide));
    TRef<TKavSlide> slide = MakeRef<TKavSlide>(host.get(), 0);
    // Both sections are passed in, so the slide can fall back to [Main] when its own section sets
    // nothing: the second case, with an empty slide section, takes [Main]'s colour.
    slide->LoadBackground(project->FindSectionBytes("Main"), project->FindSectionBytes("Slide1"));
    // The slide text labels each failure.
    EXPECT_EQ(slide->Background.Style, k.style) << k.slide;
    EXPECT_EQ(slide->Background.Color1, k.color1) << k.slide;
    EXPECT_EQ(slide->Background.Picture, k.picture) << k.slide;
  }
}

// Shows that key frame times scale with the slide's length.
TEST_F(SlideProductionTest, ScaleModeScalesKeyFrameTimes) {
  // Slide 1 lasts 5000 ms; its key frames were designed for 2500 ms.
  const std::string keys = Image("A", "Image", "ImageName=a.raw\r\n" + KeyPoint("Time=0\r\nPosition=0,0\r\n") +
                                                   KeyPoint("Time=2000\r\nPosition=100,0\r\n"));
  // With the times doubled the key at 2000 moves to 4000, so at 2000 the position is halfway: 50.
  struct Case {
    const char* scale;
    float expected;  // Pos.X at 2000 ms
  } cases[] = {{"", 100.0f}, {"ScaleMode=1\r\nScaleTimes=2500,0,0\r\n", 50.0f},
               {"ScaleMode=2\r\nScaleTimes=0,0,0\r\n", 100.0f}, {"ScaleMode=2\r\nScaleTimes=2500\r\n", 50.0f}};
  // Each case inserts its scale lines into slide 1's section.
  for (const Case& k : cases) {
    std::string text = Show(keys);
    // The first "object Container" is slide 1's root, so the scale lines land just before it,
    // inside [Slide1].
    text.insert(text.find("object Container"), k.scale);
    TRef<TKavSource> source = MakeMemorySource(text);
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    TRef<TDrawContainer> container = producer->CreateContainer(0);
    // Slide 1 lasts 5000 ms. ScaleTimes 2500 makes the factor 5000 / 2500 = 2; the all-zero times
    // in the second ScaleMode=2 case leave the keys as they are.
    container->SetTime(2000);
    // Pos.X is read straight from the evaluated value, not from the placement.
    EXPECT_NEAR(ByName(container->Slide.get(), u"A")->Value(kKavPosX), k.expected, 0.01) << k.scale;
  }
}

// The hook counts its asks and answers stop only at ask number gStopAtAsk. The count starts at 1,
// so a target of 0 never stops.
int gContinueAsks = 0, gStopAtAsk = 0;
// Says stop at the ask numbered gStopAtAsk (0: never).
bool CountingContinue(TKavSlideHost*) { return ++gContinueAsks != gStopAtAsk; }

// The resolution pass asks the host's continue hook after each key time and stops the pass when
// told. The widest width reached is therefore only as wide as the keys visited so far.
TEST_F(SlideProductionTest, ResolutionPassAsksTheContinueTestAfterEachKeyTime) {
  // Four key times widening the 200-pixel picture to 100, 200, 300 and 400 %.
  const std::string keys = "ImageName=a.raw\r\nFitMode=None\r\n" + KeyPoint("Time=0\r\nScaleX=100\r\n") +
                           KeyPoint("Time=1000\r\nScaleX=200\r\n") + KeyPoint("Time=2000\r\nScaleX=300\r\n") +
                           KeyPoint("Time=3000\r\nScaleX=400\r\n");
  // The ask that says stop, the updates made, the widest on-screen width they reached.
  struct Case {
    // The number of asks equals the number of key times updated, because the pass asks once after
    // each.
    int stopAt, updates;
    double widest;
  } cases[] = {{1, 1, 200}, {3, 3, 600}, {0, 4, 800}};
  // Stop at the first ask: only key 1, 100 % of 200 = 200. Stop at the third: 300 % gives 600.
  // Never stop: all four keys, 400 % gives 800.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt);
    TRef<TKavSource> source = MakeMemorySource(Show(Image("W", "Image", keys)));
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    // The hook is installed on the producer's host before any container is built.
    producer->Host->ContinueHook = &CountingContinue;
    // The globals are reset for each case before the container is built.
    gContinueAsks = 0;
    gStopAtAsk = c.stopAt;
    // The pass runs while the container is built or when its time is first set; the checks follow
    // both.
    TRef<TDrawContainer> container = producer->CreateContainer(0);
    container->SetTime(500);
    TKavSlide* slide = container->Slide.get();
    // The slide is laid out even when the pass stopped early.
    ASSERT_TRUE(slide && slide->LaidOut);
    // The number of asks, not a count kept by the producer, tells how many key times were visited.
    EXPECT_EQ(gContinueAsks, c.updates);
    TKavObject* wide = ByName(slide, u"W");
    ASSERT_NE(wide, nullptr);
    // MaxScaleX is the widest on-screen width, in pixels, over the key times visited.
    EXPECT_NEAR(wide->MaxScaleX, c.widest, 1e-3);
  }
  // The player's own test: the loading mode's abort ends the pass after the first key time.
  TRef<TKavSource> source = MakeMemorySource(Show(Image("W", "Image", keys)));
  // No continue hook is set on this producer; the abort comes from the loading mode alone.
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  // The current mode is saved so it can be restored after the build.
  const uint8_t mode = LoadCallbackMode();
  // With the abort mode set, the pass ends after the first key time.
  SetLoadCallbackMode(kLoadModeAbort);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(500);
  // The mode is restored before the checks so that a failure does not leave it set.
  SetLoadCallbackMode(mode);
  TKavObject* wide = ByName(container->Slide.get(), u"W");
  ASSERT_NE(wide, nullptr);
  // Only the first key was visited: 100 % of 200 pixels.
  EXPECT_NEAR(wide->MaxScaleX, 200, 1e-3);
}

// Finds the main image: the first object in tree order that has an ImageIndex, whatever the
// index's value.
TEST_F(SlideProductionTest, FindMainImageSkipsImagesWithoutIndex) {
  // A has no index and is passed over. Its child B, with index 3, comes before C, with index 1, in
  // pre-order.
  const std::string tree = Image("A", "Image", "ImageName=a.raw\r\n",
                                 Image("B", "Image", "ImageName=b.raw\r\nImageIndex=3\r\n")) +
                           Image("C", "Image", "ImageName=c.raw\r\nImageIndex=1\r\n");
  // The three images are the only objects on slide 1.
  TRef<TKavSource> source = MakeMemorySource(Show(tree));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(0);
  std::u16string path;
  TSize size{};
  // B is returned, not C, although C's index is lower.
  EXPECT_EQ(FindMainImage(container->Slide.get(), path, size), ByName(container->Slide.get(), u"B"));
  EXPECT_EQ(path, u"b.raw");
  // The size is B's picture size, 40 x 20, as registered in the fixture.
  EXPECT_EQ(size.cx, 40);
  EXPECT_EQ(size.cy, 20);
}

// Fits the design into an output size. Without cover the ratio that binds wins: 800 x 600 into 400
// x 600 gives 400 x 300. With cover it fills: 800 x 600 into 1600 x 600 gives 1600 x 1200. A zero
// design takes the output size, and a zero output gives 0 x 0.
TEST_F(SlideProductionTest, ProducerLayouts) {
  struct Case {
    const char* main;
    int32_t outW, outH;
    bool cover;
    int32_t slideW, slideH;
  } cases[] = {
      {"opt_scr_width=800\r\nopt_scr_height=600\r\n", 800, 600, false, 800, 600},
      {"opt_scr_width=800\r\nopt_scr_height=600\r\n", 1600, 600, false, 800, 600},
      {"opt_scr_width=800\r\nopt_scr_height=600\r\n", 1600, 600, true, 1600, 1200},
      {"opt_scr_width=800\r\nopt_scr_height=600\r\n", 400, 600, false, 400, 300},
      {"opt_scr_width=0\r\nopt_scr_height=0\r\n", 1920, 1080, false, 1920, 1080},
      {"opt_scr_width=800\r\nopt_scr_height=600\r\nopt_scr_fullfixedsize=1\r\n", 1600, 1600, false, 800, 600},
      {"MinorVersion=12\r\n", 800, 0, false, 0, 0},
      {"opt_scr_width=800\r\nopt_scr_height=600\r\n", 0, 0, false, 0, 0},
  };
  // Each case starts from the main show and appends its own keys to [Main].
  for (const Case& k : cases) {
    std::string text = MainShow();
    // The keys go after MainShow's own width and height. The zero design case yields 1920 x 1080,
    // so the later keys are the ones read.
    text.insert(text.find("[Times]"), k.main);
    TRef<TKavSource> source = MakeMemorySource(text);
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    // The last two arguments are both 1 for every case.
    producer->SetOutputSize(k.outW, k.outH, k.cover, 1.0f, 1.0f);
    // The case text and the output size label each failure.
    EXPECT_EQ(producer->SlideWidth, k.slideW) << k.main << k.outW << "x" << k.outH;
    EXPECT_EQ(producer->SlideHeight, k.slideH) << k.main << k.outW << "x" << k.outH;
    // Whatever the layout, the visible rectangle is never wider than the output.
    const TRect visible = producer->GetVisibleRect();
    EXPECT_LE(visible.right - visible.left, k.outW);
  }
}

}  // namespace

namespace {

// One grading case: the filter lines of the two key frames, a shared grps line, whether to attach
// a lookup bitmap, and the expected grade mode.
struct GradeCase {
  const char* name;
  std::string first, second;  // the filter lines of the two key frames
  std::string groups;         // a grps line for both, or empty
  // Attaching a lookup bitmap forces volume grading even when no filter asks for it.
  bool lookup;                // a colour lookup bitmap forces grading
  // The mode expected once a screen is present.
  uint8_t mode;
};

// Shows that the grade mode follows the key frames' colour segment: colour mixing gives a volume,
// a curve alone gives a strip, and mixing wins over a curve. Nothing is graded without a screen.
// The two key frames get two distinct textures, and they are kept across draws.
TEST_F(SlideProductionTest, ColourGradingFollowsTheColorSegment) {
  // A Colorization filter counts as colour mixing.
  const std::string colorization = "object Colorization:Filter\r\nend\r\n";
  // A Levels filter counts as a curve.
  const std::string levels = "object Levels:Filter\r\nMin=10\r\nend\r\n";
  // The filters may sit on the left or the right key frame, and a case is graded from either.
  const GradeCase cases[] = {
      {"colour mixing on the left", colorization, "", "", false, kGradeVolume},
      {"a curve on the right", "", levels, "", false, kGradeStrip},
      {"mixing beats a curve", levels, colorization, "", false, kGradeVolume},
      {"no filters", "", "", "", false, kGradeNone},
      {"no key frame sets Color", colorization, colorization, "grps=63\r\n", false, kGradeNone},
      {"a lookup bitmap forces", "", "", "", true, kGradeVolume},
  };
  // The 32 x 1024 lookup bitmap used by the last case.
  TRef<TSysBitmap> lookup = CreateSysBitmap(32, 1024, PixelFormatA8R8G8B8());
  // A screen with no device: textures are made but never filled.
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();  // no device: textures stay unfilled
  // Each case starts with no screen, so the first build of draw parameters sees none.
  for (const GradeCase& c : cases) {
    // The screen is cleared at the start of each case so that the first check sees no screen.
    Drawer.Screen = nullptr;
    SCOPED_TRACE(c.name);
    // Both key frames get the same grps line, if any.
    const std::string keys = "ImageName=a.raw\r\n" + KeyPoint("Time=0\r\n" + c.groups + c.first) +
                             KeyPoint("Time=2000\r\n" + c.groups + c.second);
    TRef<TKavSource> source = MakeMemorySource(Show(Image("G", "Image", keys)));
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    TRef<TDrawContainer> container = producer->CreateContainer(0);
    auto* image = dynamic_cast<TKavImage*>(ByName(container->Slide.get(), u"G"));
    ASSERT_NE(image, nullptr);
    // The lookup is attached before the time is set.
    if (c.lookup) image->ColorLookup = lookup.get();
    // 500 ms between keys at 0 and 2000 gives a grade amount of 500 / 2000 = 0.25.
    container->SetTime(500);
    TImageDrawRecord record;
    // Without a screen the record is left ungraded.
    image->BuildDrawParams(&Drawer, record);
    // With no screen there is nothing to grade on, whatever the filters.
    EXPECT_EQ(record.GradeMode, kGradeNone) << "no screen, nothing to grade on";
    // With the screen in place the grade mode follows the filters.
    Drawer.Screen = screen.get();
    image->BuildDrawParams(&Drawer, record);
    EXPECT_EQ(record.GradeMode, c.mode);
    // With no grading, both textures are null and the amount is 0.
    if (c.mode == kGradeNone) {
      EXPECT_EQ(record.GradeTextures[0], nullptr);
      EXPECT_EQ(record.GradeTextures[1], nullptr);
      EXPECT_EQ(record.GradeAmount, 0.0f);
      continue;
    }
    // The amount is the position between the two key frames.
    EXPECT_FLOAT_EQ(record.GradeAmount, 0.25f);
    TKavObjectProps* props = image->Props;
    // Side 0 is the earlier key frame and side 1 the later.
    for (int side = 0; side < 2; ++side) {
      auto* texture = static_cast<TCustomColorGradeTexture*>(record.GradeTextures[side]);
      ASSERT_NE(texture, nullptr);
      EXPECT_EQ(texture->Volume(), c.mode == kGradeVolume);
      // Each texture grades with its own key frame's filters.
      EXPECT_EQ(texture->Grade(), props->KeyFrames[static_cast<size_t>(side)]->Filters);
      EXPECT_EQ(texture->LUTSource(), c.lookup ? lookup.get() : nullptr);
    }
    // The two sides have separate textures even when their filters are alike.
    EXPECT_NE(record.GradeTextures[0], record.GradeTextures[1]);
    // A second draw with nothing changed keeps the same textures.
    TImageDrawRecord again;
    // A second build with nothing changed returns the same texture pointers.
    image->BuildDrawParams(&Drawer, again);
    EXPECT_EQ(again.GradeTextures[0], record.GradeTextures[0]);
    // The lookup is detached so that it does not carry into the next case.
    image->ColorLookup = nullptr;
  }
  // The fixture's drawer is left without the local screen.
  Drawer.Screen = nullptr;
}

// Checks the grade wrapper: it fills its texture again only when the source's revision stamp or
// the texture shape changes, and it releases an old source when a new one replaces it.
TEST_F(SlideTest, GradeWrapperRegradesOnlyWhenTheStampOrShapeMoves) {
  // One section holding two filters, Levels and Invert.
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  ASSERT_TRUE(doc->LoadFromText("[S]\r\nobject Levels:Filter\r\nMin=10\r\nend\r\nobject Invert:Filter\r\nend\r\n"));
  // Both filters are built from their records in section S.
  TRef<TObjectFilter> levels = CreateObjectFilter(doc->FindSection(u"S")->FindObject(u"Levels"));
  TRef<TObjectFilter> invert = CreateObjectFilter(doc->FindSection(u"S")->FindObject(u"Invert"));
  ASSERT_TRUE(levels && invert);
  TRef<TSysBitmap> lookup = CreateSysBitmap(256, 16, PixelFormatA8R8G8B8());

  TRef<T3DScreen> screen = MakeRef<T3DScreen>();
  // The wrapper starts with Levels as its source.
  TRef<TColorGradeWrapper> wrapper = MakeRef<TColorGradeWrapper>(levels.get());
  // Without a screen the wrapper has no texture to give.
  EXPECT_EQ(wrapper->GetTexture(nullptr, false, nullptr), nullptr);
  // false asks for the strip shape rather than the volume.
  TCustomColorGradeTexture* strip = wrapper->GetTexture(screen.get(), false, nullptr);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->Grade(), levels.get());
  // Filling the texture clears the dirty state.
  EXPECT_FALSE(wrapper->Dirty());

  // The same source with an unchanged revision leaves the wrapper clean.
  wrapper->SetSource(levels.get());  // same filter, same stamp: nothing to do
  EXPECT_FALSE(wrapper->Dirty());
  // The same texture comes back even though a lookup is offered now.
  EXPECT_EQ(wrapper->GetTexture(screen.get(), false, lookup.get()), strip);
  // A clean texture is not filled again, so the offered lookup is not taken up.
  EXPECT_EQ(strip->LUTSource(), nullptr) << "a clean texture is not filled again";

  // Bumping the revision stands for a change in the filter's settings.
  levels->Revision += 1;  // the filter's settings moved
  wrapper->SetSource(levels.get());
  // The wrapper sees the new stamp and marks itself dirty.
  EXPECT_TRUE(wrapper->Dirty());
  EXPECT_EQ(wrapper->GetTexture(screen.get(), false, lookup.get()), strip);
  // The texture is filled again, and this time it takes up the lookup.
  EXPECT_EQ(strip->LUTSource(), lookup.get());

  // A different filter replaces the source.
  wrapper->SetSource(invert.get());
  EXPECT_EQ(wrapper->Source(), invert.get());
  EXPECT_EQ(wrapper->GetTexture(screen.get(), false, nullptr)->Grade(), invert.get());
  // Levels' count is back to 1, the test's own reference, so the wrapper let go of it.
  EXPECT_EQ(levels->RefCount(), 1) << "the old source was let go";

  // Asking for the volume shape gives a volume texture that grades with the current source.
  TCustomColorGradeTexture* volume = wrapper->GetTexture(screen.get(), true, nullptr);
  EXPECT_NE(volume, nullptr);
  EXPECT_TRUE(volume->Volume());
  EXPECT_EQ(volume->Grade(), invert.get());
}

// Checks the shared producer registry: a producer is reused for the same source and replaced, with
// the old one released, when another source is asked for. A null source gives none.
TEST_F(SlideProductionTest, SharedProducerFollowsItsSource) {
  TRef<TKavSource> first = MakeMemorySource(MainShow());
  TRef<TKavSource> second = MakeMemorySource(MainShow());
  // The first call makes a producer for the first source.
  TSlideProducer* producer = GetSharedProducer(first.get(), nullptr);
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(producer->Source, first.get());
  // held keeps the first producer alive so that its reference count can be read after the
  // replacement.
  TRef<TSlideProducer> held = TRef<TSlideProducer>::Share(producer);
  // Asking again with the same source returns the same producer.
  EXPECT_EQ(GetSharedProducer(first.get(), nullptr), producer) << "same source: reused";
  // A different source gets a new producer.
  TSlideProducer* other = GetSharedProducer(second.get(), nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, producer);
  EXPECT_EQ(other->Source, second.get());
  // The registry released its reference to the old producer, leaving only held's.
  EXPECT_EQ(held->RefCount(), 1) << "the old producer was let go";
  // A null source yields no producer.
  EXPECT_EQ(GetSharedProducer(nullptr, nullptr), nullptr);
  // held's reference is dropped explicitly at the end.
  held.reset();
}

// A source whose memory is one fixed block, kept when the source is freed: the next one made
// lies where the freed one lay.
class TReusedSource : public TKavSource {
 public:
  using TKavSource::TKavSource;
  // Every instance is placed in the one static block, so a new source lands exactly where the
  // freed one lay; only one may be alive at a time.
  static void* operator new(size_t size) {
    // Fails the test if the class ever grows past the block.
    EXPECT_LE(size, sizeof(block_));
    return block_;
  }
  // Freeing does nothing, so the block can be handed out again.
  static void operator delete(void*) {}

 private:
  // The block is aligned for any type and has 64 bytes to spare beyond the base class.
  alignas(std::max_align_t) static inline unsigned char block_[sizeof(TKavSource) + 64];
};

// Shows that the registry does not match a source by address alone: a new source placed where a
// freed one lay still gets a producer of its own.
TEST_F(SlideProductionTest, SharedProducerOfAFreedSourceIsNotReusedAtItsAddress) {
  // The accessor outlives both sources: the old producer's host still holds it when it goes.
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(Memory());
  // Each call builds a project from the main show and a source that owns it.
  auto make = [&] {
    TRef<TIniFile> project = MakeRef<TIniFile>();
    EXPECT_TRUE(project->LoadFromText(MainShow()));
    // project.detach() hands ownership of the project over to the source.
    return TRef<TKavSource>(MakeRef<TReusedSource>(accessor.get(), project.detach(), true));
  };
  // The first source's address is kept so the second can be checked against it.
  TRef<TKavSource> first = make();
  // The address is kept only for comparison; the first source is freed below.
  const TKavSource* address = first.get();
  // old shares the first source's producer so that its count can be read after the source is gone.
  TRef<TSlideProducer> old = TRef<TSlideProducer>::Share(GetSharedProducer(first.get(), nullptr));
  ASSERT_NE(old, nullptr);
  // Freeing the first source leaves its block free for the second.
  first.reset();
  // The second source is built in the same block.
  TRef<TKavSource> second = make();
  // The fixed block guarantees the same address.
  ASSERT_EQ(second.get(), address);
  // The registry is asked about the new source at the old address.
  TSlideProducer* producer = GetSharedProducer(second.get(), nullptr);
  // The new source gets its own producer despite sharing the address.
  EXPECT_NE(producer, old.get()) << "a new source at the freed one's address gets a producer of its own";
  EXPECT_EQ(old->RefCount(), 1) << "the freed source's producer was let go";
  EXPECT_EQ(GetSharedProducer(second.get(), nullptr), producer) << "the new source's producer is reused";
  EXPECT_EQ(GetSharedProducer(nullptr, nullptr), nullptr);
  second.reset();
  // The producer of the freed source is dropped last, after the second source.
  old.reset();
}

}  // namespace

namespace {

// Checks background objects borrowed from neighbouring slides and the effect background drawn over
// them, and the order in which the drawer records them.
TEST_F(SlideProductionTest, NeighbourObjectsAndTheEffectBackground) {
  TRef<TKavSource> source = MakeMemorySource(MainShow());
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  // Three containers for the first three positions, one for each slide of the main show.
  TRef<TDrawContainer> first = producer->CreateContainer(0), second = producer->CreateContainer(1),
                       third = producer->CreateContainer(2);
  TKavSlide* slide = second->Slide.get();
  // Both slides get a time before the neighbours are collected, so their objects are placed.
  first->SetTime(4000);
  second->SetTime(6000);
  // The first slide's background objects run to its first stopper (A, an image, is one); the
  // empty third slide has none.
  slide->CollectBackgroundObjects(first->Slide.get(), third->Slide.get());
  // A is the first object on slide 1.
  TKavObject* a = ByName(first->Slide.get(), u"A");
  // The lower neighbours stop at slide 1's first stopper, A, and A is included.
  EXPECT_EQ(slide->LowerNeighbours, (std::vector<TKavObject*>{a}));
  // The third slide is empty, so it gives no upper neighbours.
  EXPECT_TRUE(slide->UpperNeighbours.empty());

  // Set before drawing, together with the effect background below.
  slide->BorrowedDrawing = true;
  // 0xFF0000FF is the colour the borrowed box is checked for below.
  TKavBackground effect;
  effect.Color1 = 0xFF0000FF;
  // A level of 0.5 draws the effect background at 255 - round(127.5) = 127 out of 255.
  slide->SetEffectBackground(0.5f, effect);
  // The recording lists are cleared so that only this draw is counted.
  Drawer.Images.clear();
  Drawer.Boxes.clear();
  // The slide is drawn once, recording its boxes and images.
  Drawer.DrawItem(slide);
  // Own background at full opacity, the effect background at 255 - round(0.5 x 255) = 127.
  ASSERT_EQ(Drawer.Boxes.size(), 2u);
  // Copies: the box record is packed, and the macros bind references.
  const TBoxRecord own = Drawer.Boxes[0].Box, borrowed = Drawer.Boxes[1].Box;
  // The slide's own background is drawn at full opacity.
  EXPECT_FLOAT_EQ(float{own.Opacity}, 100.0f);
  // The effect background's colour is kept as set.
  EXPECT_EQ(uint32_t{borrowed.Color1}, 0xFF0000FFu);
  // 127 out of 255, expressed in percent.
  EXPECT_NEAR(float{borrowed.Opacity}, 127 / 255.0 * 100, 1e-4);
  // The borrowed picture and its child come before the slide's own.
  ASSERT_EQ(Drawer.Images.size(), 3u);
  // The borrowed A comes first, with its child C next, then the slide's own D.
  EXPECT_EQ(Drawer.Images[0].Image, static_cast<TKavImage*>(a)->Image.get());
  EXPECT_EQ(Drawer.Images[1].Image, static_cast<TKavImage*>(a->Child(0))->Image.get());
  EXPECT_EQ(Drawer.Images[2].Image, static_cast<TKavImage*>(ByName(slide, u"D"))->Image.get());
  // Drawing the borrowed objects leaves the drawer's offset at 0.
  EXPECT_EQ(Drawer.Offset.x, 0.0f);

  // A slide the drawer marks (its backgrounds drawn apart) paints none; unmarked again, it does.
  slide->EffectMark = 1;
  // With the mark set, the slide paints no background box.
  Drawer.Boxes.clear();
  Drawer.DrawItem(slide);
  EXPECT_TRUE(Drawer.Boxes.empty());
  // With the mark cleared again, the boxes return.
  slide->EffectMark = 0;
  Drawer.DrawItem(slide);
  EXPECT_FALSE(Drawer.Boxes.empty());
}

// The device drawer, with its render targets recorded instead of made.
class TargetLogDrawer : public T3DDrawer {
 public:
  // The drawing calls in the order they happened, as short text lines.
  std::vector<std::string> Log;
  // BeginDraw goes straight to the device drawer's version.
  bool BeginDraw() override { return TDeviceDrawer::BeginDraw(); }
  // No device is present, so Present just reports success.
  bool Present() override { return true; }
  // Ready is always reported, so drawing proceeds without a device.
  bool IsReady() override { return true; }
  // Each box is logged with its opacity rounded to a whole number.
  void DrawAntialiased(const TPoint3D&, const TFloatPoint&, const TVector3&, const TVector3&,
                       const TBoxRecord& box) override {
    // The box record is packed, so its field is read from a copy.
    const TBoxRecord copy = box;  // packed
    // Only the rounded opacity is logged, so the log compares simply.
    Log.push_back("box " + std::to_string(std::lround(float{copy.Opacity})));
  }
  // Every image draw is logged with the same line, whatever its picture.
  void DrawImage(TImage*, const TPoint3D&, const TFloatPoint&, const TVector3&, const TVector3&,
                 const TImageDrawRecord&) override {
    Log.push_back("image");
  }
  // Logs the start of a target but makes none, returning null.
  TRef<TRenderTargetTexture> BeginRenderTarget() override {
    // Logged even though no target is made.
    Log.push_back("begin target");
    // No texture is returned, but the log still records that a target was taken.
    return nullptr;
  }
  // The alpha and whether the content is premultiplied are logged at the end of each target.
  void EndRenderTarget(TRenderTargetTexture*, bool premultiplied, uint8_t alpha) override {
    Log.push_back("end target " + std::to_string(alpha) + (premultiplied ? " premultiplied" : ""));
  }
};

// The next slide's background objects fade in with the effect background: both drawn opaque
// into a render target that is composed at 255 - alpha.
TEST_F(SlideProductionTest, UpperNeighboursFadeInThroughARenderTarget) {
  // The main show again: slide 2 draws its neighbour A from slide 1.
  TRef<TKavSource> source = MakeMemorySource(MainShow());
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> first = producer->CreateContainer(0), second = producer->CreateContainer(1);
  TKavSlide* slide = second->Slide.get();
  // Both slides get a time before the neighbours are collected.
  first->SetTime(4000);
  second->SetTime(6000);
  // Slide 1 is passed as the upper neighbour, so A is now drawn above slide 2's own background.
  slide->CollectBackgroundObjects(nullptr, first->Slide.get());
  // Only A, the first stopper, is taken from slide 1.
  ASSERT_EQ(slide->UpperNeighbours, (std::vector<TKavObject*>{ByName(first->Slide.get(), u"A")}));
  TKavBackground effect;
  effect.Color1 = 0xFF0000FF;
  // A level of 0.5 composes the target at 255 - 128 = 127.
  slide->SetEffectBackground(0.5f, effect);

  // The logging drawer takes the fixture drawer's stage handler so that the same stages are
  // allowed.
  TRef<TargetLogDrawer> drawer = MakeRef<TargetLogDrawer>();
  // Without the handler the stages might be refused.
  drawer->OnDraw = Drawer.OnDraw;
  // Own background, then the target with the effect background and A with its child drawn opaque,
  // then slide 2's own D.
  drawer->DrawItem(slide);
  // Own background, then the target: effect background and A with its child opaque, composed
  // at 255 - 128; then the slide's own picture D.
  EXPECT_EQ(drawer->Log, (std::vector<std::string>{"box 100", "begin target", "box 100", "image", "image",
                                                   "end target 127 premultiplied", "image"}));

  // Without a level the effect background is not drawn at all, and no target is taken.
  slide->SetEffectBackground(0.0f, effect);
  // At level 0 neither the effect background nor a target is drawn, and A is left out too.
  drawer->Log.clear();
  drawer->DrawItem(slide);
  // Only the slide's own background and D remain.
  EXPECT_EQ(drawer->Log, (std::vector<std::string>{"box 100", "image"}));

  // A drawer with no targets paints the effect background faded and leaves the objects out.
  slide->SetEffectBackground(0.5f, effect);
  // The fixture's drawer, which makes no targets, draws the same slide.
  Drawer.Boxes.clear();
  Drawer.Images.clear();
  Drawer.DrawItem(slide);
  // Own background plus the effect background, now faded directly.
  ASSERT_EQ(Drawer.Boxes.size(), 2u);
  const TBoxRecord faded = Drawer.Boxes[1].Box;
  // The faded effect background is at 127 out of 255, in percent.
  EXPECT_NEAR(float{faded.Opacity}, 127 / 255.0 * 100, 1e-4);
  // Without a target the upper neighbours are not drawn; only D remains.
  ASSERT_EQ(Drawer.Images.size(), 1u);
  EXPECT_EQ(Drawer.Images[0].Image, static_cast<TKavImage*>(ByName(slide, u"D"))->Image.get());
}

}  // namespace
