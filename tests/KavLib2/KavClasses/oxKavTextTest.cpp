// Text objects on the stand-in vectorizer: every character is 50 wide and a line 71 high at the
// vectorising size (72), so sizes follow from the metrics.
#include "KavLib2/KavClasses/oxKavText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KavLib2/ImageTaskList.h"
#include "KavLib2/KavClasses/FilterTestSupport.h"
#include "KavLib2/KavClasses/oxCompoundBitmap.h"
#include "KavLib2/KavClasses/oxKavButtons.h"
#include "KavLib2/KavClasses/oxKavTextRules.h"
#include "KavLib2/ShadowGenerator2.h"
#include "KavLib2/support/GlFrameSupport.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "KavLib2/support/TestJpegWriter.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/support/TestRandom.h"
#include "RoViz/VectorGraphics/oxGlyphCache.h"
#include "support/SvgGlyphVectorizer.h"

namespace {

using slidetest::SlideTest;

std::string Text(const std::string& name, const std::string& keys) {
  return "object " + name + ":Text\r\nGUID={" + name + "}\r\n" + keys + "end\r\n";
}
std::string Key(const std::string& keys) { return "object K:KeyPoint\r\nTime=0\r\n" + keys + "end\r\n"; }

class TextObjectTest : public SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    InitGlyphCache();
    FontCache()->SetShowGUID(u"texts");
    SetVectorizerFactory(&svgglyphs::Create);
  }
  void TearDown() override {
    container_.reset();
    producer_.reset();
    source_.reset();
    SetVectorizerFactory(nullptr);
    DoneGlyphCache();
    SlideTest::TearDown();
  }
  // A show of two slides (800 x 600) whose first holds the objects; the slide at time 100.
  TKavSlide* Load(const std::string& objects) {
    source_ = MakeMemorySource(
        "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\nPathToButtons=Buttons\\\r\n"
        "[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=5000\r\nopt_synchpos2=10000\r\n"
        "[Slide1]\r\nobject Container:Root\r\n" + objects + "end\r\n[Slide2]\r\nobject Container:Root\r\nend\r\n");
    producer_ = MakeRef<TSlideProducer>(source_.get(), nullptr);
    producer_->Host->SlideCount = 2;
    container_ = producer_->CreateContainer(0);
    container_->SetTime(100);
    return container_->Slide.get();
  }
  TKavText* TextAt(int index) { return dynamic_cast<TKavText*>(container_->Slide->Child(index)); }
  // The button skin "skin": one 9 x 6 picture cut into nine pieces for each state; captions in
  // #102030.
  void AddButtonSkin() {
    std::string ini;
    for (const char* state : {"NormalState", "HoverState", "ClickState"})
      ini += std::string("[") + state + "]\r\nLeftTop=p.raw,0,0,3,2\r\nTop=p.raw,3,0,5,2\r\nRightTop=p.raw,5,0,9,2\r\n"
             "Right=p.raw,5,2,9,4\r\nRightBottom=p.raw,5,4,9,6\r\nBottom=p.raw,3,4,5,6\r\n"
             "LeftBottom=p.raw,0,4,3,6\r\nLeft=p.raw,0,2,3,4\r\nCenter=p.raw,3,2,5,4\r\n";
    Memory()->Files[u"Buttons\\skin\\btn.ini"] = ini + "[TextParams]\r\nColor=#102030\r\n";
    Memory()->Files[u"Buttons\\skin\\p.raw"] = accessortest::RawPicture(9, 6, 1);
  }
  // The caption of the slide's first object, a button.
  TKavText* FirstCaption() {
    TKavObject* button = container_->Slide->ChildCount() ? container_->Slide->Child(0) : nullptr;
    return dynamic_cast<TKavText*>(button && button->ChildCount() ? button->Child(0) : nullptr);
  }
  // The draw call of the text's picture (nil when it drew none).
  const slidetest::TImageDrawer::ImageCall* Draw(TKavText* text) {
    Drawer.Images.clear();
    Drawer.DrawItem(container_->Slide.get());
    for (const auto& call : Drawer.Images)
      if (text->Image && call.Image == text->Image.get()) return &call;
    return nullptr;
  }

  // A slide of a magnified text and a shadowed picture whose host leaves its picture jobs to a
  // task list the test works itself: tasks run only when it calls RunImageTask.
  struct WithTasks {
    TKavSlide* slide = nullptr;
    TKavText* text = nullptr;
    TKavImage* picture = nullptr;
    TRef<TImageTaskList> tasks;
  };
  WithTasks LoadWithTasks() {
    Memory()->Files[u"p.raw"] = accessortest::RawPicture(40, 20, 1);
    WithTasks w;
    w.slide = Load(Text("A", "Text=ab\r\n" + Key("ScaleY=50\r\nScaleX=50\r\n")) +
                   "object P:Image\r\nGUID={P}\r\nImageName=p.raw\r\nShadowEnable=1\r\nShadowSize=10\r\nend\r\n");
    w.text = TextAt(0);
    w.picture = dynamic_cast<TKavImage*>(w.slide->Child(1));
    w.tasks = MakeRef<TImageTaskList>();
    w.slide->Host->ImageTasks = w.tasks;
    return w;
  }
  // A new rendering of the text and a new shadow of the picture: Transform leaves both to the
  // worker.
  static void AskForNewPictures(const WithTasks& w) {
    w.text->MagnificationChanged();
    w.text->Transform(false);
    w.picture->ShadowSize = 30;
    w.picture->Transform(false);
  }

  TRef<TKavSource> source_;
  TRef<TSlideProducer> producer_;
  TRef<TDrawContainer> container_;
};

TEST_F(TextObjectTest, CreatorMakesTextsForCodeFive) {
  TRef<TKavObjectProps> record = MakeRef<TKavObjectProps>();
  for (int32_t code : {int32_t(kKavKindText), kKavKindText | 0x80}) {
    TKavObject* object = CreateSlideObject(code, nullptr, record.get());
    EXPECT_TRUE(dynamic_cast<TKavText*>(object)) << code;
    if (object) object->Free();
  }
}

TEST_F(TextObjectTest, KeysAndTheirDefaults) {
  TKavSlide* slide = Load(Text("A", "Text=x\r\n") +
                          Text("B", "Text=x\r\nTextColor=#102030\r\nTextColorClick=#405060\r\nFontName=Serif\r\n"
                                    "FontStyle=Bold,StrikeOut\r\nTextAlign=Right\r\nLineSpacing=30\r\n"
                                    "Antialiased=1\r\nRasterizedGUID={R}\r\n"));
  ASSERT_EQ(slide->ChildCount(), 2);
  TKavText* a = TextAt(0);
  TKavText* b = TextAt(1);
  ASSERT_TRUE(a && b);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a->Colors[i], 0xFFFFFFu) << i;
  EXPECT_EQ(a->TextAlign, 1);
  EXPECT_EQ(a->LineSpacing, 0);
  EXPECT_EQ(a->FontStyle, 0);
  EXPECT_FALSE(a->Rasterize);
  EXPECT_FALSE(a->IsComment);
  EXPECT_EQ(b->Colors[0], 0x102030u);
  EXPECT_EQ(b->Colors[1], 0x102030u) << "hover defaults to the normal colour";
  EXPECT_EQ(b->Colors[2], 0x405060u);
  EXPECT_EQ(b->FontName, u"Serif");
  EXPECT_EQ(b->FontStyle, 1 | 8);
  EXPECT_EQ(b->TextAlign, 2);
  EXPECT_EQ(b->LineSpacing, 30);
  EXPECT_EQ(b->RasterizedGUID, u"{R}");
  EXPECT_FALSE(b->Antialiased) << "texts are never antialiased";
}

TEST_F(TextObjectTest, LinesFromTheTextKey) {
  struct Case {
    const char* label;
    std::string keys;
    std::vector<std::u16string> lines;
  } cases[] = {
      {"escapes and quotes", "Text=\"one\\ntwo \\\\ three\"\r\n", {u"one", u"two \\ three"}},
      {"UTF-8", "Text=Z\xC3\xBCrich\r\n", {u"Z\u00FCrich"}},
      {"empty", "Text=\"\"\r\n" + Key("ScaleY=10\r\n"), {u" "}},
      {"missing", "", {u" "}},
  };
  std::string objects;
  for (size_t i = 0; i < std::size(cases); ++i) objects += Text("L" + std::to_string(i), cases[i].keys);
  TKavSlide* slide = Load(objects);
  ASSERT_EQ(slide->ChildCount(), int32_t(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    TKavText* text = TextAt(int(i));
    ASSERT_TRUE(text) << cases[i].label;
    EXPECT_EQ(text->Lines, cases[i].lines) << cases[i].label;
  }
  // An empty text is one blank line with a picture of one line's height.
  TKavText* empty = TextAt(2);
  ASSERT_TRUE(empty->Image);
  EXPECT_NEAR(empty->TextSize.height, 71.0f, 1.0f);
}

TEST_F(TextObjectTest, ScaleYIsTheHeightInPercentOfTheParents) {
  // Two lines of 4 and 2 characters: 200 x 142 at scale 1.
  TKavSlide* slide = Load(Text("A", "Text=abcd\\nab\r\n" + Key("ScaleX=50\r\nScaleY=50\r\n")) +
                          Text("B", "Text=abcd\r\n" + Key("ScaleX=100\r\nScaleY=25\r\n")));
  float pw = 0, ph = 0;
  slide->CopySize(pw, ph);
  ASSERT_GT(ph, 0);
  TKavText* a = TextAt(0);
  TKavText* b = TextAt(1);
  ASSERT_TRUE(a && b && a->Image && b->Image);
  EXPECT_NEAR(a->TextSize.width, 200.0f, 1.0f);
  EXPECT_NEAR(a->TextSize.height, 142.0f, 2.0f);
  // On screen: Scale.Y percent of the parent's height, the width stretched by Scale.X / Scale.Y.
  EXPECT_NEAR(a->EffScaleY * a->Height, 0.5 * ph, 1e-3 * ph);
  EXPECT_NEAR(a->EffScaleX * a->Width / (a->EffScaleY * a->Height), a->Width / a->Height, 1e-4);
  EXPECT_NEAR(b->EffScaleY * b->Height, 0.25 * ph, 1e-3 * ph);
  EXPECT_NEAR(b->EffScaleX / b->EffScaleY, 4.0, 1e-4) << "stretched four times";
  // The picture is rendered at the size the parent's magnification calls for.
  const double expected = 50.0 * slide->MagnificationY / 100.0;
  EXPECT_NEAR(a->RasterScale, expected / a->TextSize.height, 1e-6);
  EXPECT_NEAR(a->Image->GetBitmap()->Height, expected, 3.0);
  // The drawn quad is the object's quad.
  const auto* call = Draw(a);
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->Record.Antialiased);
  EXPECT_EQ(call->Record.Rect.right, float(a->Image->GetBitmap()->Width));
}

TEST_F(TextObjectTest, CompoundPictureDrawsPartByPart) {
  Load(Text("A", "Text=ab\r\n" + Key("ScaleX=50\r\nScaleY=50\r\n")));
  TKavText* text = TextAt(0);
  ASSERT_TRUE(text && text->Image);
  const TImageDrawRecord plain = Draw(text)->Record;
  // Two parts: an opaque one at (2, 1), a half-transparent one at (40, 3).
  auto part = [](int32_t w, int32_t h) {
    return new TWrapperBitmapStore(u"part", nullptr, nullptr, true,
                                   PatternBitmap(w, h, Fmt(u"A8R8G8B8"), [](int, int, int) { return 7; }).detach());
  };
  auto compound = MakeRef<TCompoundBitmap>(60, 20, Fmt(u"A8R8G8B8"));
  compound->AddPart(part(10, 8), true, 2, 1);
  compound->AddPart(part(6, 4), true, 40, 3, 0x80FFFFFF);
  TCompoundBitmap* parts = compound.get();
  TRef<TBitmapStore> store(new TWrapperBitmapStore(u"compound", nullptr, nullptr, true, compound.detach()));
  text->Image = MakeRef<TImage>(store.get());
  // Jitter: part 0 by (-5, +4), part 1 by (0, 0).
  randomtest::TScriptedRandom script;
  script.Push(0, 10), script.Push(9, 10), script.Push(5, 10), script.Push(5, 10);
  randomtest::TInstalledRandom installed(&script);
  Drawer.Images.clear();
  Drawer.DrawItem(container_->Slide.get());
  ASSERT_EQ(Drawer.Images.size(), 2u) << "each part its own quad, the compound itself never";
  TPoint3D origin;
  TFloatPoint anchor;
  TVector3 first, second;
  ASSERT_TRUE(text->PicturePlacement(origin, anchor, first, second));
  struct Expected {
    float cornerX, cornerY;
    double share;
  } expected[] = {{2 - 5, 1 + 4, 1.0}, {40, 3, 128 / 255.0}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& call = Drawer.Images[size_t(i)];
    EXPECT_EQ(call.Image->Store(), parts->Part(i).Source);
    EXPECT_FLOAT_EQ(call.Anchor.x, anchor.x - expected[i].cornerX);
    EXPECT_FLOAT_EQ(call.Anchor.y, anchor.y - expected[i].cornerY);
    EXPECT_EQ(call.Origin.x, origin.x);
    EXPECT_EQ(call.First.x, first.x);
    EXPECT_EQ(call.Second.y, second.y);
    EXPECT_NEAR(call.Record.Opacity, text->GetDrawOpacity() * expected[i].share, 1e-4);
    EXPECT_EQ(call.Record.Colour, plain.Colour);
    EXPECT_FALSE(call.Record.Rect.right > call.Record.Rect.left) << "the whole part";
  }
  EXPECT_GT(text->GetDrawOpacity(), 0.0);
}

// A button's caption is drawn at its own opacity times the button's TxtOpacity; the button's
// BtnOpacity does not reach it.
TEST_F(TextObjectTest, CaptionDrawsAtTheButtonsTxtOpacity) {
  const struct Row {
    const char* txtOpacity;
    double drawn;  // -1: not drawn
  } rows[] = {{"100", 80.0}, {"50", 40.0}, {"0", -1.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.txtOpacity);
    TKavSlide* slide = Load("object B:Button\r\nGUID={B}\r\nBtnOpacity=30\r\nTxtOpacity=" + std::string(row.txtOpacity) +
                            "\r\n" + Text("T", "Text=ab\r\n" + Key("Opacity=80\r\n")) + "end\r\n");
    ASSERT_EQ(slide->ChildCount(), 1);
    auto* caption = dynamic_cast<TKavText*>(slide->Child(0)->ChildCount() ? slide->Child(0)->Child(0) : nullptr);
    ASSERT_TRUE(caption && caption->Image);
    const auto* call = Draw(caption);
    if (row.drawn < 0) {
      EXPECT_EQ(call, nullptr);
      continue;
    }
    ASSERT_NE(call, nullptr);
    EXPECT_NEAR(call->Record.Opacity, row.drawn, 1e-4);
  }
}

// A text casts its shadow from its rendered picture (reopened by the store's descriptor),
// blurred by its line height on the texture level, drawn before the text and moved by a percent
// of sqrt(width x height). A new rendering makes a new shadow even at the same size; a caption
// (tested with buttons) and a text with the key off cast none.
TEST_F(TextObjectTest, ShadowFollowsTheLineHeight) {
  TKavSlide* slide = Load(Text("A", "Text=ab\r\nShadowSize=20\r\nShadowDistance=10\r\nShadowAngle=0\r\n"
                                    "ShadowOpacity=50\r\n" + Key("ScaleX=20\r\nScaleY=20\r\n")) +
                          Text("B", "Text=ab\r\nShadowEnable=0\r\n" + Key("ScaleX=20\r\nScaleY=20\r\n")));
  ASSERT_EQ(slide->ChildCount(), 2);
  TKavText* a = TextAt(0);
  TKavText* b = TextAt(1);
  ASSERT_TRUE(a && b && a->Image && b->Image);
  EXPECT_TRUE(a->ShadowEnabled) << "on by default for texts";
  EXPECT_FALSE(b->Shadow);
  ASSERT_TRUE(a->Shadow && a->Shadow->Image);
  const auto* text = Draw(a);
  ASSERT_TRUE(text);
  const auto* shadow = &Drawer.Images.front();
  ASSERT_EQ(shadow->Image, a->Shadow->Image.get()) << "the shadow first";
  ASSERT_LT(shadow, text);

  TShadowParams made;
  ParseShadowCacheKey(shadow->Image->Store()->ImageParams().Name, made);
  EXPECT_EQ(made.Name, a->Descriptor);
  EXPECT_EQ(made.MipLevel, a->TextureLevel);
  ASSERT_GT(a->RasterLineHeight, 10.0f);
  const int32_t line = int32_t(a->RasterLineHeight) >> a->TextureLevel;
  EXPECT_NEAR(made.Blur, 20 * line / 400.0 * kSizedShadowFactor, 1e-3);
  EXPECT_FLOAT_EQ(made.Crop.right, std::ldexp(float(a->NaturalWidth), -a->TextureLevel));
  EXPECT_FLOAT_EQ(shadow->Record.Opacity, float(a->CurrentOpacity * 0.5));
  // Moved right by 10 % of sqrt(width x height), in slide units.
  const double shift = 0.1 * std::sqrt(double(a->Width) * a->Height) * a->Placement.X.x;
  EXPECT_NEAR(shadow->Origin.x, text->Origin.x + shift, 1e-3);
  EXPECT_NEAR(shadow->Origin.y, text->Origin.y, 1e-3);

  // Kept while nothing changes; made anew for a new rendering.
  TShadow* first = a->Shadow.get();
  a->Transform(false);
  EXPECT_EQ(a->Shadow.get(), first);
  a->RenderPending = true;
  a->Transform(false);
  EXPECT_NE(a->Shadow.get(), first);
}

// The text's shadow on GL: a white text over white leaves only its shadow (moved clear of the
// text, down and to the left), whose darkness has the mass of the text's alpha at the shadow's
// opacity and its centroid moved by the distance along the angle.
TEST_F(TextObjectTest, ShadowOnGlLiesWhereTheTextCastsIt) {
  constexpr int32_t kW = 400, kH = 300;
  Load(Text("A", "Text=ab\r\nShadowSize=10\r\nShadowDistance=150\r\nShadowAngle=135\r\nShadowOpacity=80\r\nShadowColor=#000000\r\n" +
                     Key("ScaleX=15\r\nScaleY=15\r\n")));
  TKavText* text = TextAt(0);
  ASSERT_TRUE(text && text->Image && text->Shadow && text->Shadow->Image);
  {
    glframe::TGlFrame gl(kW, kH);
    ASSERT_TRUE(gl.Ready());
    auto draw = [&](TDeviceDrawer* d) { text->DrawContent(d); };
    const glframe::TDarkness expected = glframe::ExpectedShadowDarkness(text);
    ASSERT_GT(expected.Mass, 0);
    const glframe::TDarkness seen = glframe::DarknessOf(gl.Draw(0xFFFFFFFFu, draw), kW, kH);
    EXPECT_NEAR(seen.Mass, expected.Mass, 0.08 * expected.Mass);
    EXPECT_NEAR(seen.X, expected.X, 1.0);
    EXPECT_NEAR(seen.Y, expected.Y, 1.0);
    text->ShadowEnabled = false;
    EXPECT_LE(glframe::DarknessOf(gl.Draw(0xFFFFFFFFu, draw), kW, kH).Deepest, 2) << "the white text alone";
    text->ReleaseResources(gl.Drawer());
  }
}

// A filter on a text's key frame acts on the text's colour: where the ink covers a pixel (there
// a drawing over black and one over white agree) it shows the filtered colour, the colours of
// the states applied when drawing or not.
TEST_F(TextObjectTest, FiltersActOnTheTextsColour) {
  constexpr uint32_t kRed = 0xC03020;
  const std::string invert = "object Invert:Filter\r\nend\r\n";
  struct Case {
    const char* what;
    std::string filter, colours;
  } cases[] = {
      {"invert", invert, ""},
      {"hue", "object HSL:Filter\r\nHue=120\r\nend\r\n", ""},
      {"levels", "object Levels:Filter\r\nMin=60\r\nMax=160\r\nend\r\n", ""},
      {"invert, a colour for each state", invert, "TextColorHover=#00FF00\r\n"},
  };
  constexpr int32_t kW = 400, kH = 300;
  glframe::TGlFrame gl(kW, kH);
  ASSERT_TRUE(gl.Ready());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Load(Text("A", "Text=ab\r\nTextColor=#C03020\r\n" + c.colours + Key("ScaleX=40\r\nScaleY=40\r\n" + c.filter)));
    TKavText* text = TextAt(0);
    ASSERT_TRUE(text && text->Image);
    text->ShadowEnabled = false;
    TObjectFilter* filter = text->Props->KeyFrames.at(0)->Filters;
    ASSERT_NE(filter, nullptr);
    const uint32_t want = filtertest::FilteredColour(filter, kRed);
    ASSERT_GT(filtertest::ChannelDistance(want, kRed), 40) << "the filter must change the colour";
    auto draw = [&](TDeviceDrawer* d) { text->DrawContent(d); };
    const std::vector<uint32_t> overBlack = gl.Draw(0xFF000000u, draw), overWhite = gl.Draw(0xFFFFFFFFu, draw);
    ASSERT_EQ(overBlack.size(), size_t(kW * kH));
    ASSERT_EQ(overWhite.size(), overBlack.size());
    int covered = 0, worst = 0;
    uint32_t farthest = want;
    for (size_t i = 0; i < overBlack.size(); ++i) {
      const uint32_t seen = overBlack[i] & 0xFFFFFF;
      if (filtertest::ChannelDistance(seen, overWhite[i] & 0xFFFFFF) > 2) continue;
      ++covered;
      if (filtertest::ChannelDistance(seen, want) > worst) {
        worst = filtertest::ChannelDistance(seen, want);
        farthest = seen;
      }
    }
    EXPECT_GT(covered, 500) << "the ink covers whole pixels";
    EXPECT_LE(worst, 6) << std::hex << farthest << " drawn, " << want << " wanted, " << kRed << " unfiltered";
    text->ReleaseResources(gl.Drawer());
    text->Grades.clear();
  }
}

TEST_F(TextObjectTest, RasterScaleStaysWithinItsLimits) {
  struct Case {
    const char* label;
    std::string scale;
    bool picture;
  } cases[] = {
      {"ordinary", "ScaleY=50\r\nScaleX=50\r\n", true},
      {"tall: halved to 30000 pixels", "ScaleY=1000000\r\nScaleX=1\r\n", true},
      {"too large to stay finite", "ScaleY=1e308\r\nScaleX=1\r\n", false},
      {"not a number: the default", "ScaleY=nan\r\nScaleX=nan\r\n", true},
      {"zero", "ScaleY=0\r\nScaleX=0\r\n", false},
  };
  std::string objects;
  for (size_t i = 0; i < std::size(cases); ++i) objects += Text("R" + std::to_string(i), "Text=ab\r\n" + Key(cases[i].scale));
  TKavSlide* slide = Load(objects);
  ASSERT_EQ(slide->ChildCount(), int32_t(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    TKavText* text = TextAt(int(i));
    ASSERT_TRUE(text);
    EXPECT_EQ(bool(text->Image), cases[i].picture);
    if (!text->Image) {
      EXPECT_FALSE(Draw(text));
      continue;
    }
    const double w = text->RasterScale * text->TextSize.width, h = text->RasterScale * text->TextSize.height;
    EXPECT_LE(h, kMaxTextRasterSide);
    EXPECT_LE(w * h, kMaxTextRasterPixels);
    // Halving stops as soon as the raster fits: twice the scale would not.
    if (i == 1) {
      EXPECT_GT(4 * w * h, kMaxTextRasterPixels);
    }
  }
}

TEST_F(TextObjectTest, ColoursRenderedOrAppliedByState) {
  TKavSlide* slide = Load(Text("Same", "Text=ab\r\nTextColor=#102030\r\n") +
                          Text("Mixed", "Text=ab\r\nTextColor=#102030\r\nTextColorHover=#00FF00\r\n"
                                        "TextColorClick=#0000FF\r\nAction=nextslide\r\n" +
                                        Key("PosX=0\r\nScaleY=50\r\nScaleX=50\r\n")) +
                          Text("Plain", "Text=ab\r\nTextColor=#102030\r\nTextColorHover=#00FF00\r\n"));
  TKavText* same = TextAt(0);
  TKavText* mixed = TextAt(1);
  TKavText* plain = TextAt(2);
  ASSERT_TRUE(same && mixed && plain);
  const auto* call = Draw(same);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->Record.Colour, 0xFF102030u);
  // Only the text with a command is hit and follows the mouse.
  same->TranspForClick = plain->TranspForClick = true;
  struct Case {
    const char* label;
    uint32_t held;
    int32_t phase, button;
    int32_t state;
    uint32_t colour;
  } cases[] = {
      {"move", 0, 0, 1, 1, 0xFF00FF00u},
      {"move with the left button held", 16, 0, 1, 2, 0xFF0000FFu},
      {"press", 0, 1, 1, 2, 0xFF0000FFu},
      {"release", 0, 2, 1, 1, 0xFF00FF00u},
      {"press with another button", 0, 1, 2, 0, 0xFF102030u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TKavActionInfo action;
    EXPECT_EQ(ProcessMouse(slide, c.held, 0, 0, true, c.phase, c.button, action), mixed);
    EXPECT_EQ(mixed->State, c.state);
    call = Draw(mixed);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->Record.Colour, c.colour);
  }
  // A text without a command keeps the normal state.
  mixed->TranspForClick = true;
  plain->TranspForClick = false;
  TKavActionInfo action;
  EXPECT_EQ(ProcessMouse(slide, 0, 0, 0, true, 0, 1, action), plain);
  EXPECT_EQ(plain->State, 0);
  EXPECT_EQ(mixed->State, 0) << "every text back to normal first";
}

TEST_F(TextObjectTest, ColourChangesRenderAgainOnlyWhileAllAreEqual) {
  Load(Text("A", "Text=ab\r\n" + Key("ScaleY=10\r\n")));
  TKavText* a = TextAt(0);
  ASSERT_TRUE(a && a->Image);
  EXPECT_FALSE(a->RenderPending);
  a->SetColor(1, 0xFFFFFF);
  EXPECT_FALSE(a->RenderPending) << "no change";
  a->SetColor(1, 0x00FF00);
  EXPECT_TRUE(a->RenderPending) << "the colours were equal";
  a->RenderPending = false;
  a->SetColor(2, 0x0000FF);
  EXPECT_FALSE(a->RenderPending) << "still differing";
  EXPECT_TRUE(a->ContentChanged);
  a->SetColor(1, 0xFFFFFF);
  a->SetColor(2, 0xFFFFFF);
  EXPECT_TRUE(a->RenderPending) << "equal again";
}

TEST_F(TextObjectTest, MagnificationChangeRendersAgain) {
  TKavSlide* slide = Load(Text("A", "Text=ab\r\n" + Key("ScaleY=50\r\nScaleX=50\r\n")));
  TKavText* a = TextAt(0);
  ASSERT_TRUE(a && a->Image);
  TImage* first = a->Image.get();
  const int32_t height = first->GetBitmap()->Height;
  container_->SetTime(200);
  EXPECT_EQ(a->Image.get(), first) << "nothing changed: the picture stays";
  // The slide grows twice as large on screen.
  slide->AccumulateMagnification();
  slide->MaxScaleX *= 2;
  slide->MaxScaleY *= 2;
  a->MaxScaleX *= 2;
  a->MaxScaleY *= 2;
  float eye[3];
  slide->Host->GetEye(eye);
  slide->FinishMagnification(eye, false);
  EXPECT_TRUE(a->RenderPending);
  container_->SetTime(300);
  ASSERT_TRUE(a->Image);
  EXPECT_NE(a->Image.get(), first);
  EXPECT_NEAR(a->Image->GetBitmap()->Height, 2 * height, 3);
}

TEST_F(TextObjectTest, RenderingsAndShadowsWaitForTheTaskWorker) {
  const WithTasks w = LoadWithTasks();
  TKavSlide* slide = w.slide;
  TKavText* text = w.text;
  TKavImage* picture = w.picture;
  const TRef<TImageTaskList>& tasks = w.tasks;
  ASSERT_TRUE(text && text->Image && text->Shadow && picture && picture->Shadow);
  TImage* oldText = text->Image.get();
  TShadow* oldTextShadow = text->Shadow.get();
  TShadow* oldShadow = picture->Shadow.get();

  // The old pictures are drawn meanwhile.
  AskForNewPictures(w);
  EXPECT_EQ(tasks->Tasks.size(), 2u);
  EXPECT_EQ(text->Image.get(), oldText);
  EXPECT_EQ(picture->Shadow.get(), oldShadow);
  ASSERT_TRUE(Draw(text));
  bool oldShadowDrawn = false;
  for (const auto& call : Drawer.Images) oldShadowDrawn = oldShadowDrawn || call.Image == oldShadow->Image.get();
  EXPECT_TRUE(oldShadowDrawn);
  slide->MarkDrawn(true);
  EXPECT_FALSE(slide->HasContent());

  // The worker runs them: the slide has something new to draw, which the next transform installs.
  ASSERT_TRUE(RunImageTask(tasks.get()));
  ASSERT_TRUE(RunImageTask(tasks.get()));
  EXPECT_FALSE(RunImageTask(tasks.get()));
  EXPECT_TRUE(slide->HasContent());
  text->Transform(false);
  picture->Transform(false);
  EXPECT_NE(text->Image.get(), oldText);
  ASSERT_TRUE(text->Shadow);
  EXPECT_NE(text->Shadow.get(), oldTextShadow);
  EXPECT_EQ(text->Shadow->Params.MipLevel, text->TextureLevel);
  ASSERT_TRUE(picture->Shadow);
  EXPECT_NE(picture->Shadow.get(), oldShadow);
  EXPECT_NEAR(picture->Shadow->Params.Blur, 30 * picture->ShadowRadius(), 1e-3);
  // Nothing more is asked for once they are in.
  text->Transform(false);
  picture->Transform(false);
  EXPECT_TRUE(tasks->Tasks.empty());

  // Switching Rasterize on takes a waiting rendering out.
  text->MagnificationChanged();
  text->Transform(false);
  ASSERT_EQ(tasks->Tasks.size(), 1u);
  text->SetRasterize(true);
  EXPECT_TRUE(tasks->Tasks.empty());
  EXPECT_FALSE(text->PictureJob);
  slide->Host->ImageTasks.reset();
}

// The task list replaces a waiting job by its record's name, which the copies of an object on
// other slides share: a rendering or a shadow whose job was taken out that way is asked again,
// never waited for.
TEST_F(TextObjectTest, AJobTakenOutOfTheListIsAskedAgain) {
  const WithTasks w = LoadWithTasks();
  TKavText* text = w.text;
  TKavImage* picture = w.picture;
  const TRef<TImageTaskList>& tasks = w.tasks;
  ASSERT_TRUE(text && text->Image && picture && picture->Shadow);
  TImage* oldText = text->Image.get();
  TShadow* oldShadow = picture->Shadow.get();
  AskForNewPictures(w);
  ASSERT_EQ(tasks->Tasks.size(), 2u);
  // The copies' own jobs (here ones that make nothing) take theirs out of the list.
  for (TKavObject* object : {static_cast<TKavObject*>(text), static_cast<TKavObject*>(picture)})
    AddImageTask(tasks.get(), object->RecordName(), u"copy", u"", 0, [](void*, TImageTask*) {}, nullptr, nullptr);
  for (int pass = 0; pass < 3; ++pass) {
    while (RunImageTask(tasks.get())) {
    }
    text->Transform(false);
    picture->Transform(false);
  }
  EXPECT_NE(text->Image.get(), oldText) << "the text's new rendering came";
  ASSERT_TRUE(picture->Shadow);
  EXPECT_NE(picture->Shadow.get(), oldShadow) << "the picture's new shadow came";
  EXPECT_NEAR(picture->Shadow->Params.Blur, 30 * picture->ShadowRadius(), 1e-3);
  w.slide->Host->ImageTasks.reset();
}

TEST_F(TextObjectTest, OneCommentPerTree) {
  TKavSlide* slide = Load(Text("A", "Text=a\r\nIsComment=1\r\n") + Text("B", "Text=b\r\nIsComment=1\r\n") +
                          Text("C", "Text=c\r\n"));
  ASSERT_EQ(slide->ChildCount(), 3);
  EXPECT_FALSE(TextAt(0)->IsComment);
  EXPECT_TRUE(TextAt(1)->IsComment);
  TextAt(2)->SetComment(true);
  EXPECT_FALSE(TextAt(1)->IsComment);
  EXPECT_TRUE(TextAt(2)->IsComment);
}

TEST_F(TextObjectTest, MacrosQuoteTheSlideAndItsMainPicture) {
  using namespace testjpeg;
  TTiffWriter w(true);
  const std::string tiff = w.Build({w.Ascii(0x0132, "2009:07:14 18:30:05")}, {});
  Memory()->Files[u"C:\\Photos\\2009\\lake.jpg"] =
      Jpeg({JfifApp0(), ExifApp1(tiff),
            Photoshop3App13(AdobeBlock(0x0404, "", IptcRecord(2, 80, " Ann ") + IptcRecord(2, 80, "Bob")))});
  TKavSlide* slide = Load(
      "object P:Image\r\nGUID={P}\r\nImageName=C:\\Photos\\2009\\lake.jpg\r\nImageIndex=0\r\nend\r\n" +
      Text("A", "Text=<%SlideIndex%>/<%SlidesCount%> <%MainImg.FolderName%>\\\\<%MainImg.FileName%>\\n"
                "<%MainImg.Exif.Date%> by <%MainImg.IPTC.AuthorByline%>\r\n"));
  ASSERT_EQ(slide->ChildCount(), 2);
  TKavText* a = TextAt(1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Expanded, (std::vector<std::u16string>{u"1/2 2009\\lake", u"2009:07:14 by Ann"}));
  // The expanded lines are what is rendered: the wider line has 17 characters.
  EXPECT_NEAR(a->TextSize.width, 17 * 50.0f, 1.0f);
}

TEST_F(TextObjectTest, MacrosWithoutAMainPictureAreEmpty) {
  TKavSlide* slide = Load(Text("A", "Text=[<%MainImg.Width%>|<%MainImg.Exif.Time%>|<%MainImg.IPTC.City%>]\r\n"));
  ASSERT_EQ(slide->ChildCount(), 1);
  EXPECT_EQ(TextAt(0)->Expanded, std::vector<std::u16string>{u"[||]"});
}

TEST_F(TextObjectTest, HitOnlyInsideItsLines) {
  // Centred lines of 4 and 2 characters: the second line leaves the quad's lower corners free.
  TKavSlide* slide = Load(Text("A", "Text=abcd\\nab\r\n" + Key("ScaleX=50\r\nScaleY=50\r\n")));
  TKavText* a = TextAt(0);
  ASSERT_TRUE(a && a->Image);
  // The screen point at a fraction of the quad (the eye has no depth: rays run along z).
  auto at = [&](double fu, double fv) {
    const double u = a->CenterOffset.x + fu * a->Width, v = a->CenterOffset.y + fv * a->Height;
    const TPlacement& p = a->Placement;
    return TFloatPoint{float(p.Origin.x + u * p.X.x + v * p.Y.x), float(p.Origin.y + u * p.X.y + v * p.Y.y)};
  };
  struct Case {
    const char* label;
    double fu, fv;
    bool hit;
  } cases[] = {
      {"first line, left", 0.05, 0.25, true},
      {"second line, middle", 0.5, 0.75, true},
      {"beside the second line", 0.05, 0.75, false},
      {"outside the quad", 1.2, 0.25, false},
  };
  for (const Case& c : cases) {
    float x = 0, y = 0;
    EXPECT_EQ(a->HitTestSelf(at(c.fu, c.fv), x, y), c.hit) << c.label;
  }
  // Through the mouse: nothing is hit beside the line.
  TKavActionInfo action;
  const TFloatPoint beside = at(0.05, 0.75), inside = at(0.5, 0.75);
  EXPECT_EQ(ProcessMouse(slide, 0, beside.x, beside.y, true, 0, 1, action), nullptr);
  EXPECT_EQ(ProcessMouse(slide, 0, inside.x, inside.y, true, 0, 1, action), a);
}

TEST_F(TextObjectTest, TallerTextKeepsItsLineSizeOnScreen) {
  TKavSlide* slide = Load(Text("A", "Text=ab\\nab\r\nLineSpacing=0\r\n" + Key("ScaleX=30\r\nScaleY=30\r\n")));
  TKavText* a = TextAt(0);
  ASSERT_TRUE(a && a->Image);
  float pw = 0, ph = 0;
  slide->CopySize(pw, ph);
  EXPECT_NEAR(a->EffScaleY * a->Height, 0.3 * ph, 1e-3 * ph);
  const float height = a->TextSize.height;
  // Line spacing 200 adds one line height between the lines: the text grows by half, and its
  // Scale keys with it, so that the lines keep their size on screen.
  TIniItem::SetRawValue(a->Props->Node->FindBytes("LineSpacing"), "200");
  a->Assign(a->Props, true);
  container_->SetTime(200);
  ASSERT_TRUE(a->Image);
  EXPECT_NEAR(a->SizeRatio, 1.5, 0.05);
  EXPECT_NEAR(a->SizeRatio, a->TextSize.height / height, 1e-6);
  EXPECT_NEAR(a->Props->KeyFrames[0]->KeyValues[kKavScaleY], 30.0 * a->SizeRatio, 1e-4);
  EXPECT_NEAR(a->EffScaleY * a->Height, 0.3 * a->SizeRatio * ph, 1e-3 * ph);
}

TEST_F(TextObjectTest, RasterizedTextShowsItsPicture) {
  Memory()->Files[u"r.raw"] = accessortest::RawPicture(60, 50, 3);
  Load(Text("A", "Text=a\\nb\r\nRasterize=1\r\nImageName=r.raw\r\nLineSpacing=50\r\n" +
                     Key("ScaleX=30\r\nScaleY=30\r\n")));
  TKavText* a = TextAt(0);
  ASSERT_TRUE(a && a->Image);
  EXPECT_EQ(a->Width, 60.0f) << "the picture's size becomes the own size";
  EXPECT_EQ(a->Height, 50.0f);
  // 50 / ((2 - 1) x 50 / 200 + 2)
  EXPECT_NEAR(a->RasterLineHeight, 50.0 / 2.25, 1e-4);
  EXPECT_TRUE(a->Descriptor.empty()) << "nothing rendered from the lines";
  a->SetRasterize(false);
  EXPECT_FALSE(a->Image) << "switching drops the picture";
}

TEST_F(TextObjectTest, ButtonCaption) {
  InitButtonGenerator2();
  AddButtonSkin();
  TKavSlide* slide = Load("object N:Button\r\nGUID={N}\r\nTheme=skin\r\nAction=nextslide\r\n" +
                          Key("ScaleX=20\r\nScaleY=20\r\n") +
                          Text("C", "Text=Go\\nsecond\r\nTranspForClick=0\r\nShadowEnable=1\r\n" +
                                        Key("ScaleX=80\r\nScaleY=80\r\n")) +
                          "end\r\n");
  ASSERT_EQ(slide->ChildCount(), 1);
  auto* button = dynamic_cast<TKavButton*>(slide->Child(0));
  ASSERT_TRUE(button && button->ChildCount() == 1);
  auto* caption = dynamic_cast<TKavText*>(button->Child(0));
  ASSERT_TRUE(caption);
  EXPECT_EQ(button->Caption(), caption);
  EXPECT_EQ(caption->CaptionOf(), button);
  EXPECT_EQ(caption->Lines, std::vector<std::u16string>{u"Go"}) << "a caption keeps its first line";
  EXPECT_TRUE(caption->TranspForClick);
  EXPECT_TRUE(caption->ShadowEnabled) << "its record asks for a shadow";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(caption->Colors[i], 0x102030u) << i;
  // Rendered for its largest scale of the button's magnification, which holds the button's scale.
  ASSERT_TRUE(caption->Image);
  EXPECT_NEAR(caption->RasterScale, 80.0 * button->MagnificationY / 100.0 / caption->TextSize.height, 1e-6);
  // The caption follows its button's state.
  TKavActionInfo action;
  EXPECT_EQ(ProcessMouse(slide, 0, 0, 0, true, 0, 1, action), button);
  EXPECT_EQ(button->State, 1);
  EXPECT_EQ(caption->State, 1);
  EXPECT_EQ(ProcessMouse(slide, 0, 0, 0, true, 1, 1, action), button);
  EXPECT_EQ(caption->State, 2);
  container_.reset();
  DoneButtonGenerator2();
}

// A caption is rendered at the size it shows at, Scale.Y percent of its button's on-screen
// height, whatever the button's own scale: the button's magnification counts that scale already.
TEST_F(TextObjectTest, CaptionRasterIsMadeAtItsButtonsPlacedSize) {
  InitButtonGenerator2();
  AddButtonSkin();
  for (const std::string scale : {"100", "25", "15"}) {
    SCOPED_TRACE(scale);
    Load("object N:Button\r\nGUID={N}\r\nTheme=skin\r\n" + Key("ScaleX=" + scale + "\r\nScaleY=" + scale + "\r\n") +
         Text("C", "Text=Go\r\n" + Key("ScaleX=80\r\nScaleY=80\r\n")) + "end\r\n");
    TKavText* caption = FirstCaption();
    ASSERT_TRUE(caption && caption->CaptionOf() && caption->Image);
    EXPECT_FALSE(caption->ShadowEnabled) << "a caption casts no shadow unless its record asks for one";
    TPoint3D c[4];
    caption->Corners(c);
    const double shown = std::hypot(double(c[3].x) - c[0].x, double(c[3].y) - c[0].y);
    ASSERT_GT(shown, 20.0);
    EXPECT_NEAR(caption->RasterScale * caption->TextSize.height, shown, 0.01 * shown);
    EXPECT_NEAR(caption->Image->GetBitmap()->Height, shown, 5.0) << "a few pixels of margin at most";
  }
  container_.reset();
  DoneButtonGenerator2();
}

// A caption shows only while its button does and fades with the button's Opacity (BtnOpacity
// stays the button's own); its picture is drawn at TxtOpacity of that. A shadow its record asks
// for is drawn at the caption's opacity, even where TxtOpacity 0 hides the text.
TEST_F(TextObjectTest, CaptionShowsAndFadesWithItsButton) {
  InitButtonGenerator2();
  AddButtonSkin();
  const struct Row {
    const char* txtOpacity;
    double text;  // -1: not drawn
  } rows[] = {{"100", 40.0}, {"50", 20.0}, {"0", -1.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.txtOpacity);
    // The button appears 500 ms into the slide, at half opacity.
    Load("object N:Button\r\nGUID={N}\r\nTheme=skin\r\nDeltaTime1=500\r\nBtnOpacity=30\r\nTxtOpacity=" +
         std::string(row.txtOpacity) + "\r\n" + Key("ScaleX=20\r\nScaleY=20\r\nOpacity=50\r\n") +
         Text("C", "Text=Go\r\nShadowEnable=1\r\n" + Key("ScaleX=80\r\nScaleY=80\r\nOpacity=80\r\n")) +
         "end\r\n");
    TKavText* caption = FirstCaption();
    ASSERT_TRUE(caption && caption->Image);
    ASSERT_TRUE(caption->Visible) << "the caption's own time has come";
    Drawer.Images.clear();
    Drawer.DrawItem(container_->Slide.get());
    EXPECT_TRUE(Drawer.Images.empty()) << "nothing before the button appears";

    container_->SetTime(600);
    ASSERT_TRUE(caption->Shadow && caption->Shadow->Image);
    const auto* text = Draw(caption);
    const slidetest::TImageDrawer::ImageCall* shadow = nullptr;
    for (const auto& call : Drawer.Images)
      if (call.Image == caption->Shadow->Image.get()) shadow = &call;
    ASSERT_NE(shadow, nullptr);
    EXPECT_NEAR(shadow->Record.Opacity, 40.0 * 59 / 100, 1e-4);
    if (row.text < 0) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_NEAR(text->Record.Opacity, row.text, 1e-4);
  }
  container_.reset();
  DoneButtonGenerator2();
}

}  // namespace
