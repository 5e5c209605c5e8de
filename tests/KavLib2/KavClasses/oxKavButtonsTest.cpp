/*
 * Tests the button picture generator against a tiny 9 x 6 skin whose every pixel records its
 * state, column and row, so any misplaced piece shows up. The fixture writes the skin's ini and
 * raw files into the test's in-memory file system, then opens pictures by their button cache keys,
 * either directly or through slides built from a show text. SetUp must initialise the generator
 * before the host exists, and TearDown drops the host and accessor before shutting the generator
 * down. The tests cover key parsing, width rules, piece placement, colour changes, error pictures,
 * theme fallback, sharing, opacity, shadows, captions, mouse handling, two threads and damaged
 * skins.
 */
#include "KavLib2/KavClasses/oxKavButtons.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KavLib2/ShadowGenerator2.h"
#include "KavLib2/support/GlFrameSupport.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/Graphics/SysBitmap.h"

namespace {

using slidetest::SlideTest;

// ---- a tiny skin -------------------------------------------------------------------------------
// 9 x 6: columns 0-2 left, 3-4 middle, 5-8 right; rows 0-1 top, 2-3 middle, 4-5 bottom. Each
// state's pieces all live in one picture whose every pixel is distinct (PiecePixel).

constexpr int kSkinW = 9, kSkinH = 6, kLeftW = 3, kRightW = 4;

// Each colour channel holds one coordinate: red from the state (10, 90, 170), green from x (5 to
// 165), blue from y (7 to 157). All of these fit in a byte, so no two pixels of the skin or of
// different states are equal. For example, state 1 at x 2, y 3 gives 0xFF5A2D61.
uint32_t PiecePixel(int state, int x, int y) {
  return 0xFF000000u | uint32_t(state * 80 + 10) << 16 | uint32_t(x * 20 + 5) << 8 | uint32_t(y * 30 + 7);
}

// Builds a raw picture file: the "RAWP" tag, then the width and height, then every pixel row by
// row, each value as four little-endian bytes.
std::string RawOf(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
  std::string bytes = "RAWP";
  auto put = [&](uint32_t v) {
    // The low byte goes first.
    for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
  };
  put(uint32_t(width));
  put(uint32_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) put(pixel(x, y));
  return bytes;
}

// The state sections with the nine pieces of the 9 x 6 layout in the files given per state.
std::string SkinIni(const std::string files[3], const std::string& extra = "") {
  // Kept in state index order, so files[s] supplies the pieces of state s.
  static const char* const kStates[] = {"NormalState", "HoverState", "ClickState"};
  std::string ini;
  for (int s = 0; s < 3; ++s) {
    const std::string f = files[s];
    ini += std::string("[") + kStates[s] + "]\r\n";
    // Each piece is file,left,top,right,bottom in skin pixels, with the right and bottom ends
    // exclusive, so Top takes columns 3-4 of rows 0-1.
    ini += "LeftTop=" + f + ",0,0,3,2\r\nTop=" + f + ",3,0,5,2\r\nRightTop=" + f + ",5,0,9,2\r\n";
    ini += "Right=" + f + ",5,2,9,4\r\nRightBottom=" + f + ",5,4,9,6\r\nBottom=" + f + ",3,4,5,6\r\n";
    ini += "LeftBottom=" + f + ",0,4,3,6\r\nLeft=" + f + ",0,2,3,4\r\nCenter=" + f + ",3,2,5,4\r\n";
  }
  // The text parameters follow all three states and are shared by them. BtnMinWidth=150 is what
  // makes a captionless button 9 wide (150 % of 6). The extra text goes last so a test can append
  // further sections.
  return ini + "[TextParams]\r\nColor=#102030\r\nBtnOffset=20\r\nBtnMinWidth=150\r\nFiltering=Nearest\r\n" + extra;
}

// The source column of the skin that button column x of a button W wide shows.
int SourceColumn(int x, int width) {
  // The last four button columns show skin columns 5-8. For a width of 10, x 7 maps to 7 - 6 + 5 =
  // 6. The right piece is tested first, so it takes priority.
  if (x >= width - kRightW) return x - (width - kRightW) + (kSkinW - kRightW);
  // Left columns map one to one; everything in between falls to skin column 3, even at the natural
  // width of 9.
  if (x < kLeftW) return x;
  return kLeftW;  // the middle repeats its piece's first column
}

// Reads mip level 0 converted to A8R8G8B8 into a width x height vector, one row per call at offset
// y x width, and reports the size through the references.
std::vector<uint32_t> Pixels(TImage* image, int32_t& width, int32_t& height) {
  TBitmap* bitmap = image->Store()->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr);
  width = bitmap->Width;
  height = bitmap->Height;
  std::vector<uint32_t> pixels(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y)
    bitmap->GetPixels32(pixels.data(), int32_t(pixels.size()) - 1, width, y, 0, y * width);
  return pixels;
}

// Gives an empty name for a null image, so failed opens can still be compared by name.
std::u16string NameOf(TImage* image) { return image ? image->Store()->ImageParams().Name : u""; }

// Callbacks handed to the host: a fixed buffer size of 16 and an eye callback that does nothing.
int32_t BufferSize(void*, int32_t) { return 16; }
void NoEye(void*, float*) {}

class ButtonTest : public SlideTest {
 protected:
  // The generator is initialised first and the skin files are written next; the accessor and host
  // are built last, after the files they read exist.
  void SetUp() override {
    SlideTest::SetUp();
    InitButtonGenerator2();
    const std::string files[3] = {"n.raw", "h.raw", "c.raw"};
    AddSkin("skin", SkinIni(files));
    // n.raw, h.raw and c.raw hold the normal, hover and click pictures, each made with its own
    // state, so a pixel tells which state's file was used.
    for (int s = 0; s < 3; ++s)
      Memory()->Files[u"Buttons\\skin\\" + std::u16string(1, u"nhc"[s]) + u".raw"] =
          RawOf(kSkinW, kSkinH, [s](int x, int y) { return PiecePixel(s, x, y); });
    accessor_ = MakeRef<TFileAccessor>(Memory());
    // The host reads from the same memory files under the "Buttons\" folder. ProvideImage calls in
    // the tests go through it.
    Host = MakeRef<TKavSlideHost>(accessor_.get(), &BufferSize, nullptr, &NoEye, nullptr, u"Buttons\\", false);
  }
  // Torn down in the reverse order of SetUp, so nothing still holds generator resources when
  // DoneButtonGenerator2 runs.
  void TearDown() override {
    Host.reset();
    accessor_.reset();
    DoneButtonGenerator2();
    SlideTest::TearDown();
  }
  void AddSkin(const std::string& theme, const std::string& ini) {
    // The theme is widened byte by byte, so only ASCII theme names work here.
    Memory()->Files[u"Buttons\\" + std::u16string(theme.begin(), theme.end()) + u"\\btn.ini"] = ini;
  }
  TRef<TImage> Open(const std::u16string& theme, int32_t state, int32_t width, int32_t hue = 0, int32_t saturation = 0,
                    int32_t lightness = 0) {
    // Goes through the accessor by cache key, the same path any named image takes.
    return accessor_->OpenImage(ButtonCacheKey(theme, state, width, hue, saturation, lightness));
  }
  // A show of one slide whose buttons folder is "Buttons\".
  std::string Show(const std::string& objects) {
    // One slide of 800 x 600 lasting 5000, with the given objects inside the Root container.
    return "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\nPathToButtons=Buttons\\\r\n"
           "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=5000\r\n"
           "[Slide1]\r\nobject Container:Root\r\n" + objects + "end\r\n";
  }
  static std::string Button(const std::string& name, const std::string& keys) {
    // The GUID is made from the object's name, and the keys sit inside the object block.
    return "object " + name + ":Button\r\nGUID={" + name + "}\r\n" + keys + "end\r\n";
  }

  TRef<TKavSlideHost> Host;

 private:
  TRef<TFileAccessor> accessor_;
};

// A field that is not a number or that overflows reads as 0 while the later fields still parse,
// missing fields read as 0, and a name without the full prefix gives an empty theme.
TEST(ButtonCacheKeyTest, RoundTripAndInvalidNumbers) {
  const std::u16string key = ButtonCacheKey(u"aqua", 2, 600, -30, 15, 7);
  EXPECT_EQ(key, u"Button: aqua:2:600:-30:15:7");
  EXPECT_EQ(ParseButtonCacheKey(key), (TButtonKey{u"aqua", 2, 600, -30, 15, 7}));
  struct Case {
    std::u16string name;
    TButtonKey key;
  } cases[] = {
      {u"Button: gel:1:x:5", {u"gel", 1, 0, 5, 0, 0}},
      {u"Button: gel:1:99999999999:5:1:2", {u"gel", 1, 0, 5, 1, 2}},
      {u"Button: gel", {u"gel", 0, 0, 0, 0, 0}},
      {u"Button: :::::::", {u"", 0, 0, 0, 0, 0}},
      {u"Butt", {u"", 0, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) EXPECT_EQ(ParseButtonCacheKey(k.name), k.key) << std::string(k.name.begin(), k.name.end());
}

// Width = h x captionSize/100 x aspect + h x offsetX/100, raised to minWidth % of h and capped at
// kMaxButtonWidth. For example, h 64, size 50, aspect 3 and offset 100 give 32 x 3 + 64 = 160, and
// a minimum of 500 gives 320.
TEST(ButtonWidthTest, Table) {
  const double nan = std::nan(""), inf = INFINITY;
  struct Case {
    int32_t h;
    double aspect, captionSize, offsetX, minWidth;
    int32_t width;
  } cases[] = {
      {64, 0, 100, 100, 0, 64},      // no caption: the skin's height
      {64, 3, 100, 100, 0, 256},     // 64 x 3 + 64
      {64, 3, 50, 100, 0, 160},      // a margin of 32: 32 x 3 + 64
      {64, 0, 100, 100, 500, 320},   // the minimum width wins
      {64, 3, 100, 0, 0, 192},       // no offset
      {64, 0, 100, 0, 0, 64},        // never narrower than high
      {64, 1e12, 100, 100, 0, kMaxButtonWidth},
      {64, 0, 100, 100, 1e12, kMaxButtonWidth},
      {64, nan, 100, 100, 0, 64},
      {64, 2, nan, inf, nan, 192},   // defaults: size 100, offset 100, minimum 0
      {64, -5, 100, 100, 0, 64},
      {0, 3, 100, 100, 100, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(ButtonWidth(k.h, k.aspect, k.captionSize, k.offsetX, k.minWidth), k.width)
        << k.h << " " << k.aspect << " " << k.captionSize << " " << k.offsetX << " " << k.minWidth;
}

TEST_F(ButtonTest, NinePiecesPlacedPerState) {
  // Width 9 is the skin's own width, 10 adds one middle column and 23 stretches the middle well
  // beyond it; every pixel of every state is checked.
  for (int32_t width : {9, 10, 23}) {
    for (int state = 0; state < 3; ++state) {
      TRef<TImage> image = Open(u"skin", state, width);
      ASSERT_TRUE(image);
      int32_t w = 0, h = 0;
      const std::vector<uint32_t> pixels = Pixels(image.get(), w, h);
      ASSERT_EQ(w, width);
      ASSERT_EQ(h, kSkinH) << "rows never stretch";
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(pixels[size_t(y * w + x)], PiecePixel(state, SourceColumn(x, width), y))
              << "width " << width << " state " << state << " at " << x << "," << y;
      // A picture's name is its own cache key, with zero hue, saturation and lightness.
      EXPECT_EQ(NameOf(image.get()), ButtonCacheKey(u"skin", state, width, 0, 0, 0));
    }
  }
}

TEST_F(ButtonTest, NarrowButtonsClipTheirPieces) {
  // Narrower than the left and right pieces together: the middle cell has a negative width and
  // copies nothing; pieces copy in the skin's order, so the right top corner covers the left
  // top one while the left and left bottom pieces cover the right ones.
  TRef<TImage> image = Open(u"skin", 0, 5);
  ASSERT_TRUE(image);
  int32_t w = 0, h = 0;
  const std::vector<uint32_t> pixels = Pixels(image.get(), w, h);
  ASSERT_EQ(w, 5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // At width 5 the right pieces start at column 1. In rows 0-1 only column 0 keeps the left
      // piece, and columns 1-4 show skin 5-8. In rows 2-5, columns 0-2 stay left and columns 3-4
      // show skin 7-8, since x - 1 + 5 for x = 3 gives 7.
      const int leftEnd = y < 2 ? 1 : 3;
      EXPECT_EQ(pixels[size_t(y * w + x)], PiecePixel(0, x < leftEnd ? x : x - 1 + 5, y)) << x << "," << y;
    }
}

TEST_F(ButtonTest, HueSaturationAndLightness) {
  const std::string files[3] = {"red.raw", "red.raw", "red.raw"};
  AddSkin("red", SkinIni(files));
  // Every pixel of the red skin is pure opaque red, so the result of a colour change is one
  // expected value.
  Memory()->Files[u"Buttons\\red\\red.raw"] = RawOf(kSkinW, kSkinH, [](int, int) { return 0xFFFF0000u; });
  int32_t w = 0, h = 0;
  TRef<TImage> turned = Open(u"red", 0, 12, 120);
  ASSERT_TRUE(turned);
  // A hue turn of 120 makes pure red into 0xFF01FF01.
  for (uint32_t p : Pixels(turned.get(), w, h)) ASSERT_EQ(p, 0xFF01FF01u);
  // The extremes of int32, applied to one of hue, saturation and lightness at a time, must still
  // give a picture whose alpha stays opaque.
  const int32_t big = 2147483647;
  for (int32_t v : {big, -big}) {
    for (int which = 0; which < 3; ++which) {
      TRef<TImage> image = Open(u"red", 0, 12, which == 0 ? v : 0, which == 1 ? v : 0, which == 2 ? v : 0);
      ASSERT_TRUE(image) << v << " " << which;
      for (uint32_t p : Pixels(image.get(), w, h)) ASSERT_EQ(p >> 24, 0xFFu) << "alpha stays";
    }
  }
}

TEST_F(ButtonTest, ErrorPictures) {
  const std::string files[3] = {"n.raw", "small.raw", "n.raw"};
  AddSkin("wrong", SkinIni(files));
  Memory()->Files[u"Buttons\\wrong\\n.raw"] = RawOf(kSkinW, kSkinH, [](int, int) { return 0xFF000000u; });
  // The hover file is 4 x 4, too small for pieces reaching x 9 and y 6, so state 1 gives the
  // "Incorrect Image" picture while state 0 opens normally.
  Memory()->Files[u"Buttons\\wrong\\small.raw"] = RawOf(4, 4, [](int, int) { return 0xFF000000u; });
  EXPECT_EQ(NameOf(Open(u"wrong", 0, 20).get()), ButtonCacheKey(u"wrong", 0, 20, 0, 0, 0));
  EXPECT_EQ(NameOf(Open(u"wrong", 1, 20).get()), u"Incorrect Image: wrong\\small.raw");
  EXPECT_EQ(NameOf(Open(u"missing", 0, 20).get()), u"FileOpenError") << "a skin that does not open";
  // Zero, negative and too-large widths give no picture at all, not an error picture.
  for (int32_t width : {0, -3, kMaxButtonWidth + 1})
    EXPECT_FALSE(TKavSlideHost::ProvideImage(Host.get(), Memory(), ButtonCacheKey(u"skin", 0, width, 0, 0, 0)))
        << width;
}

TEST_F(ButtonTest, ThemeFallsBackToAquaThenToTheErrorPicture) {
  // The unknown theme "nothing" falls back to aqua; B uses the fixture's skin.
  TRef<TKavSource> source = MakeMemorySource(Show(Button("A", "Theme=nothing\r\n") + Button("B", "Theme=skin\r\n")));
  {
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    TRef<TDrawContainer> container = producer->CreateContainer(0);
    container->SetTime(100);
    auto* a = static_cast<TKavButton*>(container->Slide->Child(0));
    auto* b = static_cast<TKavButton*>(container->Slide->Child(1));
    EXPECT_EQ(a->Theme, u"aqua");
    EXPECT_EQ(NameOf(a->Image.get()), u"FileOpenError") << "no aqua skin either";
    EXPECT_EQ(b->Theme, u"skin");
    EXPECT_EQ(b->SkinHeight, kSkinH);
    EXPECT_EQ(b->Filtering, kFilterNearest) << "the skin's filtering";
    EXPECT_EQ(b->CaptionColor & 0xFFFFFFu, 0x102030u);
    EXPECT_EQ(b->BtnMinWidth, 150.0);
    // With no caption size in the skin, the button reads 80.
    EXPECT_EQ(b->CaptionSize, 80.0);
    // No caption: the minimum width, 150 % of 6.
    EXPECT_EQ(b->Width, 9.0f);
  }
  // Once an aqua skin exists, a fresh producer gives A the real aqua picture, 9 wide from the
  // minimum width.
  AddSkin("aqua", SkinIni(std::array<std::string, 3>{"n.raw", "n.raw", "n.raw"}.data()));
  Memory()->Files[u"Buttons\\aqua\\n.raw"] = RawOf(kSkinW, kSkinH, [](int x, int y) { return PiecePixel(1, x, y); });
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(100);
  auto* a = static_cast<TKavButton*>(container->Slide->Child(0));
  EXPECT_EQ(a->Theme, u"aqua");
  EXPECT_EQ(NameOf(a->Image.get()), ButtonCacheKey(u"aqua", 0, 9, 0, 0, 0));
}

TEST_F(ButtonTest, EqualButtonsShareOnePictureAndStatesAreKept) {
  // A and B have identical keys; C differs only by its hue. At 300 % of a height of 6, all three
  // are 18 wide.
  TRef<TKavSource> source = MakeMemorySource(
      Show(Button("A", "Theme=skin\r\nBtnMinWidth=300\r\n") + Button("B", "Theme=skin\r\nBtnMinWidth=300\r\n") +
           Button("C", "Theme=skin\r\nBtnMinWidth=300\r\nHue=10\r\n")));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(100);
  auto* a = static_cast<TKavButton*>(container->Slide->Child(0));
  auto* b = static_cast<TKavButton*>(container->Slide->Child(1));
  auto* c = static_cast<TKavButton*>(container->Slide->Child(2));
  ASSERT_TRUE(a->Image && b->Image && c->Image);
  EXPECT_EQ(a->Width, 18.0f);
  // Equal cache names lead to one shared store, while C's hue gives it a different name and so a
  // different store.
  EXPECT_EQ(a->Image->Store(), b->Image->Store()) << "one picture through the cache name";
  EXPECT_NE(a->Image->Store(), c->Image->Store());

  Drawer.Log.clear();
  // Preparing makes one texture for each of the three states, and the normal state's picture is
  // the one already shown.
  a->PrepareResources(&Drawer);
  for (int s = 0; s < 3; ++s) ASSERT_TRUE(a->Pictures[s]) << s;
  EXPECT_EQ(a->Image->Store(), a->Pictures[0]->Store());
  EXPECT_EQ(std::count(Drawer.Log.begin(), Drawer.Log.end(), "PrepareImage"), 3) << "every state's texture";
  a->ReleaseResources(&Drawer);
  EXPECT_EQ(std::count(Drawer.Log.begin(), Drawer.Log.end(), "ReleaseImage"), 3);
  // After the switch to the click state and a new time, the button shows the kept Pictures[2],
  // named with state 2.
  a->SetState(2);
  container->SetTime(200);
  EXPECT_EQ(a->Image->Store(), a->Pictures[2]->Store()) << "the kept click picture";
  EXPECT_EQ(NameOf(a->Image.get()), ButtonCacheKey(u"skin", 2, 18, 0, 0, 0));
}

TEST_F(ButtonTest, OpacityIsTheObjectsTimesTheButtons) {
  TRef<TKavSource> source = MakeMemorySource(Show(Button(
      "A", "Theme=skin\r\nBtnOpacity=40\r\nobject K:KeyPoint\r\nTime=0\r\nOpacity=50\r\nend\r\n")));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(100);
  auto* a = static_cast<TKavButton*>(container->Slide->Child(0));
  // The key point's 50 % times the button's 40 % gives 20 %.
  EXPECT_NEAR(a->GetOpacity(), 20.0, 1e-9);
  Drawer.DrawItem(container->Slide.get());
  ASSERT_EQ(Drawer.Images.size(), 1u);
  EXPECT_NEAR(Drawer.Images[0].Record.Opacity, 20.0f, 1e-4);
}

// A button's shadow follows its height: cast from the current state's picture (reopened by its
// cache name), blurred by 0.5^level x height / 400 x the factor, moved by a percent of
// 3 x height. Another state keeps it; another skin makes it anew. Its caption casts none.
TEST_F(ButtonTest, ShadowFollowsTheButtonsHeight) {
  // The "other" skin is half-transparent white in every state, so a switch to it must build a new
  // shadow.
  AddSkin("other", SkinIni(std::array<std::string, 3>{"n.raw", "h.raw", "c.raw"}.data()));
  for (int s = 0; s < 3; ++s)
    Memory()->Files[u"Buttons\\other\\" + std::u16string(1, u"nhc"[s]) + u".raw"] =
        RawOf(kSkinW, kSkinH, [](int, int) { return 0x80FFFFFFu; });
  TRef<TKavSource> source = MakeMemorySource(Show(Button(
      "A", "Theme=skin\r\nShadowEnable=1\r\nShadowSize=20\r\nShadowDistance=10\r\nShadowAngle=90\r\n")));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(100);
  auto* a = static_cast<TKavButton*>(container->Slide->Child(0));
  ASSERT_TRUE(a->Image && a->Shadow && a->Shadow->Image);
  Drawer.DrawItem(container->Slide.get());
  // The shadow is drawn first so that the button lies over it.
  ASSERT_EQ(Drawer.Images.size(), 2u) << "the shadow, then the button";
  const auto& shadow = Drawer.Images[0];
  const auto& button = Drawer.Images[1];
  EXPECT_EQ(shadow.Image, a->Shadow->Image.get());
  TShadowParams made;
  ParseShadowCacheKey(shadow.Image->Store()->ImageParams().Name, made);
  EXPECT_EQ(made.Name, ButtonCacheKey(u"skin", 0, a->ButtonWidthNow, 0, 0, 0));
  // With size 20, a height of 6 and texture level 0, the blur is 20 x 6 / 400 = 0.3 times the
  // factor.
  EXPECT_NEAR(made.Blur, 20 * std::ldexp(double(kSkinH), -a->TextureLevel) / 400 * kSizedShadowFactor, 1e-4);
  // Without a ShadowOpacity key, the shadow is drawn at 59 % of the button's current opacity.
  EXPECT_NEAR(shadow.Record.Opacity, a->CurrentOpacity * 59 / 100, 1e-4);
  // Down by 10 % of 3 x height, in slide units.
  const double shift = 0.1 * 3 * kSkinH * a->Placement.X.x;
  // An angle of 90 moves the shadow straight down, so x is unchanged.
  EXPECT_NEAR(shadow.Origin.x, button.Origin.x, 1e-3);
  EXPECT_NEAR(shadow.Origin.y, button.Origin.y + shift, 1e-3);

  TShadow* first = a->Shadow.get();
  a->SetState(1);
  a->Transform(false);
  ASSERT_EQ(a->Image->Store()->ImageParams().Name, ButtonCacheKey(u"skin", 1, a->ButtonWidthNow, 0, 0, 0));
  // The hover state has the same outline, so the existing shadow is kept.
  EXPECT_EQ(a->Shadow.get(), first) << "the hover picture has the same outline";
  a->SetTheme(u"other");
  a->Transform(false);
  // Another skin means another source picture, so the shadow is made anew from the "other" theme.
  EXPECT_NE(a->Shadow.get(), first);
  EXPECT_EQ(ParseButtonCacheKey(a->ShadowSourceName()).Theme, u"other");
}

// The button's shadow on GL: a half-transparent white button over white leaves only its
// shadow (moved clear of it), with the mass of the button's alpha at the shadow's opacity and
// its centroid moved by the distance along the angle.
TEST_F(ButtonTest, ShadowOnGlLiesWhereTheButtonCastsIt) {
  // A half-transparent white button is scaled 800 % on a white background, so only its shadow
  // darkens pixels.
  constexpr int32_t kW = 400, kH = 300;
  AddSkin("glass", SkinIni(std::array<std::string, 3>{"n.raw", "h.raw", "c.raw"}.data()));
  for (int s = 0; s < 3; ++s)
    Memory()->Files[u"Buttons\\glass\\" + std::u16string(1, u"nhc"[s]) + u".raw"] =
        RawOf(kSkinW, kSkinH, [](int, int) { return 0x80FFFFFFu; });
  TRef<TKavSource> source = MakeMemorySource(
      Show(Button("A", "Theme=glass\r\nFitMode=None\r\nShadowEnable=1\r\nShadowDistance=70\r\nShadowAngle=135\r\n"
                       "ShadowOpacity=90\r\nobject K:KeyPoint\r\nTime=0\r\nScaleX=800\r\nScaleY=800\r\nend\r\n")));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(100);
  auto* a = static_cast<TKavButton*>(container->Slide->Child(0));
  ASSERT_TRUE(a->Image && a->Shadow && a->Shadow->Image);
  {
    glframe::TGlFrame gl(kW, kH);
    ASSERT_TRUE(gl.Ready());
    auto draw = [&](TDeviceDrawer* d) { a->DrawContent(d); };
    const glframe::TDarkness expected = glframe::ExpectedShadowDarkness(a);
    ASSERT_GT(expected.Mass, 0);
    const glframe::TDarkness seen = glframe::DarknessOf(gl.Draw(0xFFFFFFFFu, draw), kW, kH);
    // The shadow's darkness must match the expected mass within 8 % and its centroid within one
    // pixel.
    EXPECT_NEAR(seen.Mass, expected.Mass, 0.08 * expected.Mass);
    EXPECT_NEAR(seen.X, expected.X, 1.0);
    EXPECT_NEAR(seen.Y, expected.Y, 1.0);
    // Without the shadow, the white button over white leaves at most a darkness of 2.
    a->ShadowEnabled = false;
    EXPECT_LE(glframe::DarknessOf(gl.Draw(0xFFFFFFFFu, draw), kW, kH).Deepest, 2) << "the white button alone";
    // Resources are released inside the block, while the GL frame that owns them still exists.
    container->Slide->ReleaseResources(gl.Drawer());
    a->ReleaseResources(gl.Drawer());
  }
}

TEST_F(ButtonTest, LongCaptionWidensTheButton) {
  // The caption picture is 40 x 4, ten times wider than high.
  Memory()->Files[u"wide.raw"] = RawOf(40, 4, [](int, int) { return 0xFFFFFFFFu; });
  TRef<TKavSource> source = MakeMemorySource(Show(Button("A", "Theme=skin\r\n")));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(100);
  auto* a = static_cast<TKavButton*>(container->Slide->Child(0));
  // Without a caption the width is the minimum, 150 % of 6.
  EXPECT_EQ(a->Width, 9.0f);
  // The caption: a text record as the button's first child, 10 times wider than high.
  TRef<TKavObjectProps> record = MakeRef<TKavObjectProps>();
  // The text kind makes this child count as the button's caption.
  record->Kind = kKavKindText;
  TRef<TKavImage> caption = MakeRef<TKavImage>(a, record.get());
  caption->ImageName = u"wide.raw";
  // Producing the image again measures the caption and widens the button.
  a->ProduceImage();
  // Caption size 80 %: margin round(6 x 0.2) = 1; (6 - 1) x 10 + 6 = 56.
  EXPECT_EQ(a->Width, 56.0f);
  EXPECT_EQ(a->Height, float(kSkinH));
  caption->Free();
}

TEST_F(ButtonTest, ProcessMouseRows) {
  TRef<TKavSource> source = MakeMemorySource(
      Show(Button("A", "Theme=skin\r\nAction=nextslide\r\n") + Button("B", "Theme=skin\r\n")));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  struct Case {
    const char* label;
    // held is the mouse flag set, phase is 0 move, 1 press, 2 release, and mouse is which button
    // acts. state, pressed and kind are the expected results. With flag 16 held while moving, the
    // state becomes 2; with flag 8, the state becomes 0. A release on a pressed button with a
    // command goes back to hover and gives action kind 3.
    int button;  // which object: 0 with a command, 1 without
    uint32_t held;
    int32_t phase, mouse;
    int32_t state;
    uint8_t pressed, kind;
  } cases[] = {
      {"move", 0, 0, 0, 1, 1, 0, 0},
      {"move with the left button held", 0, 16, 0, 1, 2, 0, 0},
      {"press", 0, 0, 1, 1, 2, 1, 0},
      {"release", 0, 0, 2, 1, 1, 0, 3},
      {"press with another button", 0, 0, 1, 2, 0, 0, 0},
      {"other held flags hit nothing", 0, 8, 0, 1, 0, 0, 0},
      {"no command: move", 1, 0, 0, 1, 0, 0, 0},
      {"no command: press", 1, 0, 1, 1, 0, 1, 0},
      {"no command: release", 1, 0, 2, 1, 0, 0, 0},
  };
  for (const Case& k : cases) {
    // A new container for each case, so no state carries over from the case before.
    TRef<TDrawContainer> container = producer->CreateContainer(0);
    container->SetTime(100);
    TKavSlide* slide = container->Slide.get();
    // Only the object asked about stays visible to the hit test.
    slide->Child(1 - k.button)->TranspForClick = true;
    auto* button = static_cast<TKavButton*>(slide->Child(k.button));
    // Every case starts from hover, so a change to 0 or 2 shows.
    button->SetState(1);
    // Release cases start pressed, as after a press.
    if (k.phase == 2) button->Pressed = 1;
    TKavActionInfo action;
    ProcessMouse(slide, k.held, 0, 0, true, k.phase, k.mouse, action);
    EXPECT_EQ(button->State, k.state) << k.label;
    EXPECT_EQ(button->Pressed, k.pressed) << k.label;
    EXPECT_EQ(action.Kind, k.kind) << k.label;
  }
}

TEST_F(ButtonTest, NamesAndPiecesOnTwoThreads) {
  // Both threads open pictures of widths 9-15 with differing hues and states at once, and each
  // also asks the host for the hover picture of the same width.
  auto work = [&](int seed) {
    for (int round = 0; round < 200; ++round) {
      const int32_t width = 9 + (round + seed) % 7;
      TRef<TImage> image = Open(u"skin", round % 3, width, (round * seed) % 40);
      ASSERT_TRUE(image);
      ASSERT_EQ(image->GetBitmap()->Width, width);
      TRef<TImage> piece = TKavSlideHost::ProvideImage(Host.get(), Memory(), ButtonCacheKey(u"skin", 1, width, 0, 0, 0));
      ASSERT_TRUE(piece);
    }
  };
  std::thread first(work, 1), second(work, 2);
  first.join();
  second.join();
}

TEST_F(ButtonTest, DamagedSkinsGiveAPictureOrNone) {
  const std::string n[3] = {"n.raw", "n.raw", "n.raw"};
  const std::string skins[] = {
      "[NormalState]\r\nRight=n.raw,0,0,999999999,4\r\nBottom=n.raw,0,0,4,999999999\r\n",  // huge
      "[NormalState]\r\nRight=n.raw,-50,-50,-1,-1\r\nBottom=n.raw,-5,-5,-1,-1\r\n",        // negative
      "[NormalState]\r\nRight=n.raw,9,0,5,6\r\nBottom=n.raw,0,6,9,4\r\nLeft=n.raw,5,4,0,0\r\n"
      "Center=n.raw,8,8,2,2\r\nTop=n.raw,0,0,3,99\r\n",                                       // crossed
      "[NormalState]\r\nRight=n.raw,0,0,0,0\r\n",                                            // size 0
      "\x01\x02garbage ]]][[[ = = =\r\n\xff\xfe",                                           // not an ini
      SkinIni(n, "[NormalState]\r\nRight=n.raw,5,2,9,4,7,7,7\r\nLeft=,,,\r\n"),              // extra fields
      "[NormalState]\r\nRight=n.raw,x,y,9,z\r\nBottom=n.raw,0,0,9,6\r\nCenter=n.raw,3,2,5,4\r\n",
  };
  int index = 0;
  for (const std::string& ini : skins) {
    std::string theme("d");
    theme.append(std::to_string(index++));
    AddSkin(theme, ini);
    Memory()->Files[u"Buttons\\" + std::u16string(theme.begin(), theme.end()) + u"\\n.raw"] =
        RawOf(kSkinW, kSkinH, [](int x, int y) { return PiecePixel(0, x, y); });
    for (int32_t width : {1, 9, 40}) {
      TRef<TImage> image = Open(std::u16string(theme.begin(), theme.end()), 0, width);
      ASSERT_TRUE(image) << theme;
      const TBitmap* bitmap = image->GetBitmap();
      ASSERT_TRUE(bitmap) << theme;
      EXPECT_LE(int64_t(bitmap->Width) * bitmap->Height, int64_t(kMaxButtonWidth) * 64) << theme;
    }
  }
  // Damaged names reach no picture of their own or one of the skin's size.
  for (const std::u16string name : {u"Button: ", u"Button: skin:9:9", u"Button: skin:-1:12:1:1:1",
                                    u"Button: ..\\..\\x:0:12:0:0:0", u"Button: skin:0:16384:0:0:0"}) {
    TRef<TImage> image = TKavSlideHost::ProvideImage(Host.get(), Memory(), name);
    if (image) {
      EXPECT_LE(image->GetBitmap()->Height, 1024);
    }
  }
}

}  // namespace
