/*
 * Tests for kvpack's start-up and for its pack, cat, list and slides commands. Most tests run the
 * tool through Kv, which gives back its exit code, stdout and stderr. Failures are checked by a
 * prefix of stderr: usage mistakes exit with 2 and other failures with 1. The start-up check runs
 * in a child process so that InitKvPack meets a process where nothing has been registered yet. The
 * picture test starts the image units it needs and stops them again at its end.
 */
#include "KavLib2/KavClasses/oxKavPackTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "KavLib2/KavClasses/ContainerTestSupport.h"
#include "KavLib2/KavClasses/FilterTestSupport.h"
#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "KavLib2/NavPanel/VideoNavBar.h"
#include "RoViz/CalcTestSupport.h"
#include "RoViz/Graphics/ImageFileTestSupport.h"
#include "RoViz/Graphics/oxGfxImage.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "support/ChildProcess.h"

namespace {

// A modifier easing its group's time through the curve function, with the time at 0.5.
bool CurveModifierCompiles(TIniObject* node) {
  // Static, because the captureless resolver lambda can only reach a variable with static storage,
  // and the TVar keeps a pointer to it.
  static double time = 0.5;
  TRef<TKavObjectMod> mod = MakeRef<TKavObjectMod>();
  // Only "Pos.T" resolves; any other name gets an empty reference.
  mod->Resolver = [](void*, const std::string& name) {
    return name == "Pos.T" ? TRef<TCalcFunc>(MakeRef<calctest::TVar>(name, &time)) : TRef<TCalcFunc>();
  };
  // Passes only if the modifier both compiles and yields 0.5 within 1e-6 at time 0.5.
  return mod->LoadFromNode(node) && std::abs(mod->GetValue() - 0.5) < 1e-6;
}

}  // namespace

// A fresh process that starts as the program does, and loads no property record. Exit codes:
// 0 ready; 2 the curve was known before start-up (the check would prove nothing); 3 a modifier
// compiled after start-up does not find it; 4 a filter node finds no type; 5 the bar factory
// does not answer "video" with the video bar.
TEST(KvPackStartUpChild, DISABLED_Run) {
  // One section S holding the curve modifier M and a filter object named Levels; the nodes are
  // looked up by those names below.
  filtertest::TDoc doc(
      "[S]\r\nobject M:Mod\r\nfn=QSplineGraph(T, 0.42, 0, 0.58, 1)\r\ndst=Pos.T\r\nend\r\n"
      "object Levels:Filter\r\nend\r\n");
  // Compiling before InitKvPack must fail, otherwise the later success would not show that
  // start-up registered the curve.
  if (CurveModifierCompiles(doc.Node(u"M"))) std::_Exit(2);
  InitKvPack();
  if (!CurveModifierCompiles(doc.Node(u"M"))) std::_Exit(3);
  if (!CreateObjectFilter(doc.Node(u"Levels"))) std::_Exit(4);
  if (!dynamic_cast<TVideoNavBar*>(CreateNavBar(u"video").get())) std::_Exit(5);
  // std::_Exit ends the process at once, without static destructors or gtest reporting, so the
  // parent sees nothing but this code.
  std::_Exit(0);
}

// Disabled, the child test never runs in the normal suite; here it is started by its full name in
// a separate process.
TEST(KvPack, StartUpReadiesModifiersAndFilters) {
  // Any exit code other than 0 names the step that failed, as listed above the child test.
  EXPECT_EQ(RunChildTest("KvPackStartUpChild.DISABLED_Run", {}), 0);
}

// Each pair packs one name normally and one with --store from the same file; the pack is refused
// because both names map to one directory section.
TEST(KvPack, RefusesNamesThatWouldShareASection) {
  TempTree tree;
  tree.MakeFile("a", "a");
  const std::string a = tree.Posix("a");
  const std::string out = tree.Posix("show.bin");
  struct Case { std::string first, second; };
  // The third pair repeats the letter-case case with UTF-8 letters.
  const Case cases[] = {
      {"C:\\x[1].jpg", "c:\\X<1>.JPG"},
      {"tab\there", "TAB#09HERE"},
      {"C:\\\xC3\x89t\xC3\xA9.jpg", "c:\\\xC3\xA9T\xC3\x89.JPG"},
      {"$Protection$", "unique"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    KvRun run = Kv({"pack", out, c.first + "=" + a, "--store", c.second + "=" + a});
    // Exit 1, not 2: the command line is well formed, and only the pair of names is refused.
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("share the section"), std::string::npos) << run.err;
  }
  // Names that stay distinct after mapping, here "[1]" and "[2]", pack without complaint.
  EXPECT_EQ(Kv({"pack", out, "C:\\x[1].jpg=" + a, "C:\\x[2].jpg=" + a}).code, 0);
}

TEST(KvPack, ReportsUnusableShowsMissingNamesAndBadCommandLines) {
  TempTree tree;
  tree.MakeFile("a", "content of a");
  tree.MakeFile("plain.txt", "no container here");
  const std::string show = tree.Posix("show.bin");
  ASSERT_EQ(Kv({"pack", show, "--scramble", "C:\\a=b=" + tree.Posix("a")}).code, 0);  // the last "=" splits
  // cat gives back the stored bytes as they were, so --scramble is undone on reading.
  EXPECT_EQ(Kv({"cat", show, "C:\\a=b"}).out, "content of a");

  struct Case { std::vector<std::string> args; int code; std::string err; };
  // Each err is a prefix of stderr, as checked by rfind(c.err, 0) == 0 below.
  const Case cases[] = {
      {{"cat", show, "C:\\b"}, 1, "not in the show: C:\\b\n"},
      {{"list", tree.Posix("plain.txt")}, 1, "no container\n"},
      {{"cat", tree.Posix("missing"), "x"}, 1, "Slideshow File not Found\n"},
      {{"pack", show, "no-equals-sign"}, 2, "usage: kvpack pack"},
      {{"pack", show, "--offset", "-1", "a=" + tree.Posix("a")}, 2, "usage: kvpack pack"},
      {{"pack", show, "--bogus"}, 2, "usage: kvpack pack"},
      {{"pack", show, "a=" + tree.Posix("missing")}, 1, "kvpack: "},
      {{"pack", show, "--prefix", tree.Posix("missing"), "a=" + tree.Posix("a")}, 1, "kvpack: "},
      {{"list"}, 2, "usage: kvpack list"},
      {{}, 2, "usage:\n"},
      {{"unpack"}, 2, "usage:\n"},
  };
  for (const Case& c : cases) {
    KvRun run = Kv(c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    // On every failure stdout stays empty.
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(tree.Exists("show.bin"));  // the failed pack removed it
}

TEST(KvPack, ListsOnlyNamesThatLeadBackToTheirSection) {
  TempTree tree;
  MemoryShow show;
  // Records written through real pack names; their sections are listed escaped as the expected
  // output shows: brackets become angle brackets and a tab becomes #09.
  show.Add(u"C:\\good[1].txt", "good", kPackStored).Add(u"tab\there", "tabs", kPackStored);
  // Sections no packed path can give, which would otherwise list the records above again under
  // names that are not theirs: raw brackets and a raw tab.
  for (const char16_t* raw : {u"C:\\good[1].txt", u"tab\there"}) {
    // Writes _ps and _sz by hand under the raw names, so these sections point at the records' data
    // without any packed path leading to them.
    show.Directory().WriteString(raw, u"_ps", u"0");
    show.Directory().WriteString(raw, u"_sz", u"4");
  }
  tree.MakeFile("show.bin", show.Finish({}));
  KvRun run = Kv({"list", tree.Posix("show.bin")});
  EXPECT_EQ(run.code, 0);
  // Each line is the escaped name, then the _ps and _sz values, tab-separated; the raw sections do
  // not appear.
  EXPECT_EQ(run.out, "C:\\good<1>.txt\t0\t4\ntab#09here\t0\t4\n");
}

TEST(KvPack, ConvertPacksPicturesAsConvertedImagesOfThemselves) {
  // The loaders used by --convert and LoadImageStore below; the matching Done calls run at the
  // end.
  InitBitmapUnits();
  InitSysImage();
  InitGfxImage();
  InitBitmapLoader();
  InitJpegLoader();
  TempTree tree;
  // A 24-bit BMP and a JPEG as sources; "notes.txt" is no picture.
  std::vector<std::string> rows;
  // Three rows of 12 bytes, which is 4 pixels at 3 bytes each for the 4 x 3, 24-bit BMP.
  for (int y = 0; y < 3; ++y) rows.push_back(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12));
  const std::string bmp = MakeBmp({4, 3, 24, 0, 40, 0, 1, {}, {}, BmpRows(rows, true)});
  // A 24 x 16 RGB picture with every sample set to 90.
  std::vector<uint8_t> samples(24 * 16 * 3, 90);
  const std::string jpeg = EncodeJpeg({24, 16, 3, JCS_RGB, JCS_YCbCr, 90, false}, samples);
  tree.MakeFile("a.bmp", bmp);
  tree.MakeFile("b.jpg", jpeg);
  tree.MakeFile("notes.txt", "text");
  const std::string show = tree.Posix("show.bin");
  // --convert stays on past --store, so b.bmp is converted too, until --no-convert switches it off
  // for raw.bmp.
  ASSERT_EQ(Kv({"pack", show, "--convert", "C:\\a.png=" + tree.Posix("a.bmp"), "--store", "C:\\b.bmp=" +
                tree.Posix("b.jpg"), "--no-convert", "C:\\raw.bmp=" + tree.Posix("a.bmp")})
                .code,
            0);

  struct Case {
    const char* name;
    std::string source;
    bool converted;
  } cases[] = {{"C:\\a.png", bmp, true}, {"C:\\b.bmp", jpeg, true}, {"C:\\raw.bmp", bmp, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string packed = Kv({"cat", show, c.name}).out;
    // Converted entries begin with the "OXGF" tag; raw.bmp keeps the BMP bytes as packed.
    EXPECT_EQ(packed.substr(0, 4) == "OXGF", c.converted);
    auto packedStream = StreamOf(packed);
    // The store is loaded under the packed name; its type shows whether the converted form was
    // recognised.
    TRef<TBitmapStore> store = LoadImageStore(packedStream.get(), W(c.name), false);
    ASSERT_TRUE(store);
    EXPECT_EQ(dynamic_cast<TGfxBitmapStore*>(store.get()) != nullptr, c.converted);
    // The same pixels as the source read by its own loader (colours only: a BMP has no alpha).
    auto sourceStream = StreamOf(c.source);
    // The source is decoded under a name with its own extension so that its own loader reads it.
    TRef<TBitmapStore> original = LoadImageStore(sourceStream.get(), c.source == bmp ? u"s.bmp" : u"s.jpg", false);
    ASSERT_TRUE(original);
    EXPECT_EQ(PixelsOf(store->GetMipLevel(0, PixelFormatR8G8B8(), nullptr)),
              PixelsOf(original->GetMipLevel(0, PixelFormatR8G8B8(), nullptr)));
    if (auto* gfx = dynamic_cast<TGfxBitmapStore*>(store.get())) {
      // A converted image keeps its packed name and the byte size of the source it came from.
      EXPECT_EQ(gfx->Image()->FileName, W(c.name));
      EXPECT_EQ(gfx->Image()->OriginalSize, static_cast<int32_t>(c.source.size()));
    }
  }

  // A file that is no picture makes --convert fail the whole pack with exit 1.
  KvRun bad = Kv({"pack", show, "--convert", "C:\\n.png=" + tree.Posix("notes.txt")});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("Cannot read the picture"), std::string::npos) << bad.err;
  DoneJpegLoader();
  DoneBitmapLoader();
  DoneGfxImage();
  DoneSysImage();
}

TEST(KvPack, SlidesListsTheObjectsShownAtATime) {
  InitBitmapUnits();
  InitSysImage();
  TempTree tree;
  const std::string objects =
      "object Container:Root\r\n"
      "object A:Image\r\nGUID={A}\r\nImageName=missing.bmp\r\nDeltaTime1=3000\r\nend\r\n"
      "object V:ViewPort\r\nGUID={V}\r\nSize=100,50\r\nFitMode=None\r\n"
      "object S:MaskStencil\r\nGUID={S}\r\nend\r\n"
      "end\r\n"
      "end\r\n";
  // An 800 x 600 project with one slide; opt_synchpos1 is 5000.
  tree.MakeFile("show/Project.kav", "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n"
                                    "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=5000\r\n[Slide1]\r\n" + objects);
  // Lists what is shown 1000 ms into the show.
  KvRun run = Kv({"slides", tree.Posix("show"), "1000"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("slide 0\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("TKavImage\tA\t256x64\thidden\t0,0,0\tmissing\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("TKavViewPort\tV\t100x50\tvisible"), std::string::npos) << run.out;
  // Nested objects are indented by four spaces; the stencil inside the viewport is listed with the
  // viewport's 100 x 50.
  EXPECT_NE(run.out.find("    TKavMaskStencil\tS\t100x50"), std::string::npos) << run.out;

  // A project with zero slides, so no slide can be listed.
  tree.MakeFile("empty/Project.kav", "[Main]\r\nopt_scr_width=800\r\n[Times]\r\nopt_slidescount=0\r\n");
  struct Case { std::vector<std::string> args; int code; std::string err; };
  // An empty err matches any stderr, because rfind("", 0) is always 0; those cases check only the
  // exit code.
  const Case cases[] = {
      {{"slides", tree.Posix("show"), "soon"}, 2, "soon: not a time"},
      {{"slides", tree.Posix("show")}, 2, "usage: kvpack slides"},
      {{"slides", tree.Posix("empty"), "0"}, 1, ""},
      {{"slides", tree.Posix("missing"), "0"}, 1, ""},
  };
  for (const Case& c : cases) {
    KvRun failed = Kv(c.args);
    EXPECT_EQ(failed.code, c.code) << failed.err;
    EXPECT_EQ(failed.err.rfind(c.err, 0), 0u) << failed.err;
  }
}
