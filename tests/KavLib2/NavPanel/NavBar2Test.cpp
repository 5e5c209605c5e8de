#include "KavLib2/NavPanel/NavBar2.h"

#include <gtest/gtest.h>

#include <array>

#include "KavLib2/NavPanel/NavBarTestSupport.h"

namespace {

const uint32_t kCellColour = MakeColor32(0, 0, 200, 255);
const uint32_t kBackColour = MakeColor32(0, 120, 0, 255);
const uint32_t kButtonColour = MakeColor32(255, 0, 0, 255);
const uint32_t kPlayColour = MakeColor32(30, 60, 90, 255);
const uint32_t kHoverColour = MakeColor32(200, 200, 0, 255);

// A 3 x 1 grid of 10 x 10 cells; the buttons in the middle cell with offsets 5 / 5. Home is 20
// wide, Exit 30; every object has Space 4. Extra text is appended (later keys win).
std::string Skin(const std::string& extra = "") {
  return "[Common]\nColsCount=3\nRowsCount=1\n"
         "[CellWithObjects]\nCell=2,1\nLeftOffset=5\nRightOffset=5\n"
         "[Cell(1:1)]\nBounds=0,0,10,10\nflnm_Texture=cell.bmp\n"
         "[Cell(2:1)]\nTextureType=repeat\nBounds=0,0,10,10\nflnm_Texture=cell.bmp\n"
         "[Cell(3:1)]\nBounds=0,0,10,10\nflnm_Texture=cell.bmp\n"
         "[Objects]\nCount=5\n"
         "[Object1]\nSpace=4\n[Object2]\nSpace=4\n[Object3]\nSpace=4\n"
         "[Action-Home]\nActionType=home\n"
         "BtnTextureNormalBounds=0,0,6,6\nflnm_BtnTextureNormal=btn.bmp\n"
         "BtnTextureHoverBounds=0,0,6,6\nflnm_BtnTextureHover=hover.bmp\n"
         "BtnTexturePressedBounds=0,0,6,6\nflnm_BtnTexturePressed=btn.bmp\n"
         "BgTextureNormalBounds=0,0,20,12\nflnm_BgTextureNormal=back.bmp\n"
         "BgTexturePressedBounds=0,0,20,12\nflnm_BgTexturePressed=back.bmp\n"
         "[Action-Exit]\nActionType=Exit\n"
         "BtnTextureNormalBounds=0,0,6,6\nflnm_BtnTextureNormal=btn.bmp\n"
         "BgTextureNormalBounds=0,0,30,12\nflnm_BgTextureNormal=back.bmp\n"
         "[Action-Unknown]\nActionType=home\n" +
         extra;
}

struct SkinnedBar {
  TBarRecorder rec;
  TRef<TNavBar> bar = MakeRef<TNavBar>();

  explicit SkinnedBar(const std::u16string& folder = u"skin/") {
    rec.Pictures[folder + u"cell.bmp"] = FlatPicture(10, 10, kCellColour);
    rec.Pictures[folder + u"back.bmp"] = FlatPicture(30, 12, kBackColour);
    rec.Pictures[folder + u"btn.bmp"] = FlatPicture(8, 8, kButtonColour);
    rec.Pictures[folder + u"hover.bmp"] = FlatPicture(8, 8, kHoverColour);
    rec.Pictures[folder + u"play.bmp"] = FlatPicture(8, 8, kPlayColour);
    rec.Wire(bar.get());
  }
  void Load(const std::string& text, std::vector<int32_t> buttons = {0, 0, 1},
            const std::u16string& folder = u"skin/") {
    TRef<TIniFile> ini = IniOf(text);
    bar->ReadSkin(ini.get(), folder);
    bar->SetUp(buttons);
  }
};

}  // namespace

TEST(NavBar, ReadsGridActionsAndLayout) {
  SkinnedBar s;
  s.Load(Skin());
  // Skin actions: the known "Action-" sections in file order, spelled as the skin spells them.
  ASSERT_EQ(s.bar->SkinActions()->GetCount(), 2);
  EXPECT_EQ(s.bar->SkinActions()->Get(0), u"Home");
  EXPECT_EQ(s.bar->SkinActions()->IndexOf(u"EXIT"), 1);
  // Objects Count 5 with 3 buttons: 3 objects.
  ASSERT_EQ(s.bar->Objects().size(), 3u);
  // Object cell: 5 + (20 + 4) + (20 + 4) + (30 + 4) + 5 = 92, after a 10-pixel cell.
  EXPECT_EQ(s.bar->Cells().Cell(2, 1)->Width, 92);
  EXPECT_EQ(s.bar->Cells().Cell(2, 1)->Left, 10);
  EXPECT_EQ(s.bar->Cells().Cell(3, 1)->Left, 102);
  const std::array<int32_t, 3> lefts{15, 39, 63};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.bar->Objects()[i].Left, lefts[i]) << i;
    EXPECT_EQ(s.bar->Objects()[i].Top, 0);
  }
  EXPECT_EQ(s.bar->NaturalWidth(), 112);
  EXPECT_EQ(s.bar->NaturalHeight(), 12);
  ASSERT_TRUE(s.bar->BarImage());
  EXPECT_EQ(s.bar->BarImage()->Width, 112);
  ASSERT_EQ(s.rec.Changes.size(), 1u);
  EXPECT_EQ(s.rec.Changes[0], (TRect{0, 0, 112, 12}));
  // One load per shared file, by folder + name.
  for (const auto& [path, count] : s.rec.Loads) EXPECT_EQ(count, 1) << WideToUtf8(path);
  EXPECT_EQ(s.rec.Loads.count(u"skin/cell.bmp"), 1u);

  // A 3 x 3 grid reads Cell(1:1) .. Cell(3:3): each cell's size from its own section.
  std::string grid = "[Common]\nColsCount=3\nRowsCount=3\n[CellWithObjects]\nCell=9,9\n";
  for (int c = 1; c <= 3; ++c)
    for (int r = 1; r <= 3; ++r)
      grid += "[Cell(" + std::to_string(c) + ":" + std::to_string(r) + ")]\nBounds=0,0," + std::to_string(c * 10 + r) +
              ",5\n";
  SkinnedBar g;
  g.Load(grid, {});
  for (int c = 1; c <= 3; ++c)
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(g.bar->Cells().Cell(c, r)->Width, c * 10 + r) << c << ":" << r;
  EXPECT_EQ(g.bar->Cells().Cell(4, 1), nullptr);
}

TEST(NavBar, ActionCodes) {
  const std::pair<std::u16string, uint8_t> cases[] = {
      {u"home", 1}, {u"Backward", 2}, {u"FORWARD", 3}, {u"pause", 4}, {u"print", 5},
      {u"help", 6}, {u"Exit", 7},     {u"stop", 0},    {u"", 0},      {u" exit", 0},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(TNavBar::ActionCodeOf(name), code) << WideToUtf8(name);
  SkinnedBar s;
  s.Load(Skin());
  EXPECT_EQ(s.bar->Objects()[0].ActionCode, 1);
  EXPECT_EQ(s.bar->Objects()[2].ActionCode, 7);
}

TEST(NavBar, RefusedSkins) {
  struct Case {
    std::string extra;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"[CellWithObjects]\nCell=2\n", "Incorrect number of parameters in field \"Cell\""},
      {"[CellWithObjects]\nCell=1,2,3\n", "Incorrect number of parameters in field \"Cell\""},
      {"[Cell(3:1)]\nBounds=0,0,10\n", "Incorrect number of parameters in field \"Bounds\" in [Cell(3:1)]"},
      {"[Action-Exit]\nBgTextureHoverBounds=1,2,3\n",
       "Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But KAV found only 3 values."},
      {"[Common]\nColsCount=65\n", "Value out of range in field \"ColsCount\""},
      {"[Objects]\nCount=65\n", "Value out of range in field \"Count\""},
      {"[Object2]\nSpace=9000\n", "Value out of range in field \"Space\""},
      {"[Object1]\nShiftPressed=-2147483648\n", "Value out of range in field \"ShiftPressed\""},
      {"[Cell(1:1)]\nBounds=0,0,8192,10\n[Cell(3:1)]\nBounds=0,0,8000,10\n", "Value out of range in field \"Bounds\""},
      {"[Action-Home]\nBgTextureNormalBounds=0,0,99999999999999999999,12\n", "Value out of range in field \"BgTextureNormalBounds\""},
      {"[CellWithObjects]\nLeftOffset=-8192\n", ""},  // negative but within bounds: kept
      {"[Action-Exit]\nBgTextureHoverBounds=\n", ""},  // an empty value is an empty texture
      {"[CellWithObjects]\nCell=\"2,1\",x\n", ""},       // quotes keep "2,1" together: a cell off the grid
  };
  for (const Case& c : cases) {
    SkinnedBar s;
    const std::string message = AssertionMessageOf([&] { s.Load(Skin(c.extra)); });
    if (c.message.empty()) {
      EXPECT_EQ(message, "") << c.extra;
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << c.extra << " gave: " << message;
    }
  }
}

TEST(NavBar, GridsThatDrawNothingOrSkipTheObjectCell) {
  struct Case {
    std::string extra;
    bool drawn;
    int32_t width;
  };
  const Case cases[] = {
      {"[Common]\nColsCount=0\n", false, 0},
      {"[Common]\nRowsCount=-3\n", false, 0},
      {"[CellWithObjects]\nCell=9,9\n", true, 30},    // object cell outside: skipped
      {"[CellWithObjects]\nCell=0,1\n", true, 30},
      {"[Cell(1:1)]\nBounds=0,0,-50,10\n[Cell(3:1)]\nBounds=0,0,-50,10\n", false, -8},  // negative sum
  };
  for (const Case& c : cases) {
    SkinnedBar s;
    s.Load(Skin(c.extra));
    EXPECT_EQ(bool(s.bar->BarImage()), c.drawn) << c.extra;
    EXPECT_EQ(s.bar->NaturalWidth(), c.width) << c.extra;
    s.bar->MouseEvent(1, 0, 20, 5, kNavMouseDown);  // never reaches a missing picture
    s.bar->MouseEvent(1, 0, 20, 5, kNavMouseUp);
    s.bar->UpdateTime(0);
  }
}

TEST(NavBar, PicturesTiledCompositedGreyAndHueShifted) {
  SkinnedBar s;
  s.Load(Skin("[Object1]\nGrayNormal=1\nGrayDisabled=1\n[Object2]\nGrayNormal=1\n"
              "[Action-Home]\nBtnTextureDisabledBounds=4,4,6,6\nflnm_BtnTextureDisabled=btn.bmp\n"));
  TSysBitmap* bar = s.bar->BarImage();
  // Cells: the 10 x 10 texture repeated from each cell's corner; the middle cell is 92 wide.
  for (int32_t x : {0, 9, 112 - 1}) EXPECT_EQ(PixelOf(bar, x, 11), kCellColour) << x;
  EXPECT_EQ(PixelOf(bar, 50, 11), kBackColour);  // object background over the cell
  EXPECT_EQ(PixelOf(bar, 60, 11), kCellColour);  // the space after object 2
  // Objects 1 and 2 grey: (255 + 0 + 0) div 3 = 85; object 3 plain red. Button 6 x 6 centred.
  const uint32_t grey = MakeColor32(85, 85, 85, 255);
  EXPECT_EQ(PixelOf(bar, 15 + 7, 3), grey);
  EXPECT_EQ(PixelOf(bar, 39 + 7, 3), grey);
  EXPECT_EQ(PixelOf(bar, 63 + 12, 3), kButtonColour);
  EXPECT_EQ(PixelOf(bar, 15 + 6, 3), kBackColour);
  // Two objects share one grey cut-out of btn.bmp at (0, 0, 6, 6), made once.
  TBmpCacheItem* item = s.bar->Cache().Find(u"BTN.bmp", [] { return TRef<TSysBitmap>(); });
  ASSERT_TRUE(item->Source);
  EXPECT_EQ(item->CutOuts.size(), 2u);  // the grey one and object 1's disabled one
  // The disabled picture: grey and a quarter of the alpha, cut at (4, 4) and clipped to 4 x 4.
  const TNavTexture& disabled = s.bar->Objects()[0].Button[kNavStateDisabled];
  ASSERT_TRUE(disabled.Bitmap);
  EXPECT_EQ(disabled.Bounds, (TRect{0, 0, 4, 4}));
  EXPECT_EQ(PixelOf(disabled.Bitmap, 0, 0), MakeColor32(85, 85, 85, 63));

  // Hue 120: pure red becomes (1, 255, 1); the grey stays grey.
  SkinnedBar h;
  h.bar->Hue = 120;
  h.Load(Skin("[Object1]\nGrayNormal=1\n"));
  EXPECT_EQ(PixelOf(h.bar->BarImage(), 63 + 12, 3), MakeColor32(1, 255, 1, 255));
  EXPECT_EQ(PixelOf(h.bar->BarImage(), 15 + 7, 3), MakeColor32(85, 85, 85, 255));
}

TEST(NavBar, MouseStatesClicksAndPressedShift) {
  SkinnedBar s;
  s.Load(Skin("[Object1]\nShiftPressed=2\n"));
  s.rec.Changes.clear();
  // Hover over object 1 shows its hover picture.
  s.bar->MouseEvent(0, 0, 20, 5, kNavMouseMove);
  EXPECT_EQ(s.bar->Objects()[0].State, kNavStateHover);
  EXPECT_EQ(PixelOf(s.bar->BarImage(), 15 + 7, 3), kHoverColour);
  // Pressed: picture 2 px right and down; the redrawn area reaches 2 px past the object.
  s.rec.Changes.clear();
  s.bar->MouseEvent(1, 0, 20, 5, kNavMouseDown);
  EXPECT_EQ(s.bar->Objects()[0].State, kNavStatePressed);
  ASSERT_EQ(s.rec.Changes.size(), 1u);
  EXPECT_EQ(s.rec.Changes[0], (TRect{15, 0, 37, 12}));  // 14 clipped to the bar's 12 rows
  EXPECT_EQ(PixelOf(s.bar->BarImage(), 15 + 7, 2), kBackColour);
  EXPECT_EQ(PixelOf(s.bar->BarImage(), 15 + 7 + 6, 3 + 4), kButtonColour);
  // Released over another object: nothing fires.
  s.bar->MouseEvent(1, 0, 45, 5, kNavMouseUp);
  EXPECT_TRUE(s.rec.Clicks.empty());
  EXPECT_EQ(s.bar->Objects()[1].State, kNavStateHover);
  // Pressed and released on object 3: its index.
  s.bar->MouseEvent(1, 0, 70, 5, kNavMouseDown);
  s.bar->MouseEvent(0, kNavShiftButtonHeld, 71, 6, kNavMouseMove);
  s.bar->MouseEvent(1, 0, 72, 5, kNavMouseUp);
  EXPECT_EQ(s.rec.Clicks, std::vector<int32_t>{2});
  // Leaving the bar returns everything to normal; a move with a button held outside does nothing.
  s.bar->MouseEvent(0, 0, 500, 5, kNavMouseMove);
  for (const TNavObject& object : s.bar->Objects()) EXPECT_EQ(object.State, kNavStateNormal);
  EXPECT_NE(AssertionMessageOf([&] { s.bar->MouseEvent(1, 0, 0, 0, 3); }), "");
}

TEST(NavBar, PlayPicturesFollowThePlayState) {
  SkinnedBar s;
  s.rec.Playing = false;
  s.Load(Skin("[Action-Home]\nflnm_BtnTextureNormalPlay=play.bmp\n"));
  // Paused: object 1 (and 2, same action) show the play picture.
  EXPECT_EQ(PixelOf(s.bar->BarImage(), 15 + 7, 3), kPlayColour);
  EXPECT_EQ(PixelOf(s.bar->BarImage(), 63 + 12, 3), kButtonColour);
  // The first poll always redraws the first object with play pictures, later ones on a change.
  s.rec.Changes.clear();
  s.bar->UpdateTime(0);
  EXPECT_EQ(s.rec.Changes, std::vector<TRect>{(TRect{15, 0, 35, 12})});
  s.bar->UpdateTime(10);
  EXPECT_EQ(s.rec.Changes.size(), 1u);
  s.rec.Playing = true;
  s.bar->UpdateTime(20);
  EXPECT_EQ(s.rec.Changes.size(), 2u);
  EXPECT_EQ(PixelOf(s.bar->BarImage(), 15 + 7, 3), kButtonColour);
}

TEST(NavBar, SkinFolderPrefix) {
  // An empty folder (a skin at the show's root) means no prefix.
  SkinnedBar root(u"");
  root.Load(Skin(), {0}, u"");
  EXPECT_EQ(root.rec.Asked.front(), u"cell.bmp");
  EXPECT_TRUE(root.bar->BarImage());
  // Without a loader the bar stops with an assertion.
  TRef<TNavBar> bare = MakeRef<TNavBar>();
  TRef<TIniFile> ini = IniOf(Skin());
  EXPECT_NE(AssertionMessageOf([&] { bare->ReadSkin(ini.get(), u"x/"); }), "");
}

TEST(NavBar, CellTextureRepeatsAcrossItsColumn) {
  // The object cell below makes the column 5 + 30 + 5 = 40 wide; the 10 x 10 cell above tiles
  // its texture 4 times (first column marked), whatever TextureType says.
  for (const char* type : {"", "repeat"}) {
    SkinnedBar s;
    const uint32_t mark = MakeColor32(9, 9, 9, 255);
    TRef<TSysBitmap> marked = FlatPicture(10, 10, kCellColour);
    marked->FillRect(TRect{0, 0, 1, 10}, mark);
    s.rec.Pictures[u"skin/cell.bmp"] = marked;
    s.Load(std::string("[Common]\nColsCount=1\nRowsCount=2\n[CellWithObjects]\nCell=1,2\nLeftOffset=5\nRightOffset=5\n"
                       "[Cell(1:1)]\nBounds=0,0,10,10\nflnm_Texture=cell.bmp\nTextureType=") +
               type + "\n[Cell(1:2)]\nBounds=0,0,10,10\n[Objects]\nCount=1\n[Action-Exit]\nBgTextureNormalBounds=0,0,30,12\n",
           {0});
    ASSERT_TRUE(s.bar->BarImage());
    EXPECT_EQ(s.bar->NaturalWidth(), 40);
    EXPECT_EQ(s.bar->NaturalHeight(), 22);
    for (int32_t x = 0; x < 40; ++x)
      EXPECT_EQ(PixelOf(s.bar->BarImage(), x, 5), x % 10 == 0 ? mark : kCellColour) << type << " " << x;
  }
}
