/*
 * Tests the show locator on three kinds of show: packed show files built with the kvpack tool,
 * unpacked projects whose recorded Windows paths map onto a temporary tree, and damaged
 * containers. Each test builds its files in a TempTree, opens a TKavShowLocator with OpenExeShow
 * or OpenShowFile, then reads images and streams through the locator's Accessor and checks pixels,
 * error kinds and captured log text. The same shows are also run through the kvpack "image"
 * command, so its exit code and messages are checked against what the accessor gave. One test
 * counts the thread's read system calls to check buffered reading, and one checks that path
 * modifier sections are loaded within bounds.
 */
#include "KavLib2/KavViewer/oxKavLoader2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "KavLib2/KavClasses/ContainerTestSupport.h"
#include "KavLib2/KavClasses/oxKavSource.h"
#include "KavLib2/KavViewer/AccessorTestSupport.h"
#include "KavLib2/support/SourceTestSupport.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/oxIni.h"
#include "support/LogCapture.h"

using namespace accessortest;

namespace {

class ShowLocator : public AccessorTest {
 protected:
  // Held for the whole of each test in this fixture.
  sourcetest::TSourceScope scope_;
};

std::string ReadAll(TStream* stream) {
  if (!stream) return "<none>";
  std::string bytes(size_t(stream->GetSize()), '\0');
  stream->ReadBuf(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

// The read system calls the calling thread has made (the kernel's count).
uint64_t ThreadReadCalls() {
  // Each line of this file is a "key: value" pair, so the stream reads it as two fields.
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  // Without a "syscr:" line the test is marked failed, and 0 is returned so the caller can go on.
  ADD_FAILURE() << "no read count in /proc/thread-self/io";
  return 0;
}

}  // namespace

TEST_F(ShowLocator, PackedShowOpensEveryRecordByName) {
  TempTree tree;
  // The FileMap maps alias.raw onto Pic.raw and the RotationState gives tall.raw code 8; the keys
  // keep their leading ';' as written.
  tree.MakeFile("Project.kav",
                "[Main]\r\nKavVersion=9.1\r\n[FileMap]\r\n;\"alias.raw\"=\"C:\\Shows\\Pic.raw\"\r\n"
                "[RotationState]\r\n;\"C:\\Shows\\tall.raw\"=8\r\n");
  tree.MakeFile("pic.raw", RawPicture(3, 2, 1));
  tree.MakeFile("tall.raw", RawPicture(2, 3, 2));
  tree.MakeFile("frames.raw", RawPicture(1, 2, 3));
  const std::string show = tree.Posix("show.kvshow");
  // Each option applies to the entry after it. frames.raw is placed before the container as a
  // prefix, pic.raw takes the default (deflated), tall.raw is scrambled, and the record named with
  // "|frames" is stored.
  ASSERT_EQ(Kv({"pack", show, "--prefix", tree.Posix("frames.raw"), "Project.kav=" + tree.Posix("Project.kav"),
                "C:\\Shows\\pic.raw=" + tree.Posix("pic.raw"), "--scramble", "C:\\Shows\\tall.raw=" + tree.Posix("tall.raw"),
                "--store", "C:\\Shows\\x.raw|frames=" + tree.Posix("frames.raw")})
                .code,
            0);
  std::u16string error = u"unset";
  TRef<TKavShowLocator> locator = OpenExeShow(u"T:\\show.kvshow", error);
  ASSERT_TRUE(locator);
  EXPECT_EQ(error, u"");
  EXPECT_EQ(locator->Version, u"9.1");
  EXPECT_EQ(locator->Accessor->BaseFolder, u"T:\\");
  ASSERT_TRUE(locator->GetSource());
  EXPECT_EQ(locator->GetSource()->Accessor, locator->Accessor);

  struct Case { std::u16string name; int width, height, seed; };
  const Case cases[] = {
      {u"C:\\Shows\\pic.raw", 3, 2, 1},        // deflated
      {u"c:\\shows\\PIC.RAW", 3, 2, 1},        // names are keys without case
      {u"ALIAS.raw", 3, 2, 1},                 // through the FileMap
  };
  for (const Case& c : cases) {
    TRef<TImage> image = locator->Accessor->OpenImage(c.name);
    EXPECT_EQ(PixelsOf(image.get()), ExpectedPixels(c.width, c.height, c.seed)) << WideToUtf8(c.name);
  }
  // Scrambled, and turned by its rotation entry (code 8: a quarter turn counter-clockwise).
  TRef<TImage> tall = locator->Accessor->OpenImage(u"C:\\Shows\\tall.raw");
  // The 2x3 source becomes 3x2 after the quarter turn. Its new top-left pixel is the source's
  // (1,0), the top of its right column.
  TBitmap* level0 = tall->Store()->GetMipLevel(0, nullptr, nullptr);
  EXPECT_EQ(level0->Width, 3);
  EXPECT_EQ(level0->Height, 2);
  EXPECT_EQ(PixelsOf(tall.get())[0], PixelAt(1, 0, 2));
  // A name with "|" is a record of its own (stored here): no "|" cut and no disk fallback.
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"C:\\Shows\\x.raw|frames").get()), RawPicture(1, 2, 3));
  // The record's name includes "|frames", so the name without it finds nothing.
  EXPECT_EQ(ImageErrorOf(locator->Accessor->OpenImage(u"C:\\Shows\\x.raw").get()), TImageError::Missing);
  // A real disk path outside the show is not opened, because a packed show has no disk fallback.
  EXPECT_FALSE(locator->Accessor->OpenStream(W(tree.Posix("pic.raw"))));

  // kvpack image writes what the accessor decoded.
  KvRun run = Kv({"image", show, "alias.raw", tree.Posix("out.bmp")});
  ASSERT_EQ(run.code, 0) << run.err;
  int32_t width = 0, height = 0;
  EXPECT_EQ(BmpPixels(tree.Read("out.bmp"), width, height), ExpectedPixels(3, 2, 1));
  // Checks width 3 and height 2 in one comparison.
  EXPECT_EQ(width * 10 + height, 32);
}

// The file sources' streams hand their data on in pieces of a few hundred bytes (the loading
// callback runs after each), and a picture's open copies its whole file through them: the file
// under them is read in large blocks, not a system call for each piece.
TEST_F(ShowLocator, AFileCopiedThroughItsSourceIsReadInLargeBlocks) {
  TempTree tree;
  std::string big(1 << 20, '\0');
  // The pattern changes with the index and also every 2048 bytes, so a block copied from the wrong
  // offset does not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + (i >> 11));
  tree.MakeFile("Project.kav", "[Main]\r\nKavVersion=9.1\r\n");
  tree.MakeFile("big.bin", big);
  ASSERT_EQ(Kv({"pack", tree.Posix("show.kvshow"), "Project.kav=" + tree.Posix("Project.kav"), "--store",
                "C:\\Shows\\stored.bin=" + tree.Posix("big.bin"), "--scramble",
                "C:\\Shows\\scrambled.bin=" + tree.Posix("big.bin")})
                .code,
            0);
  std::u16string error;
  TRef<TKavShowLocator> locator = OpenExeShow(u"T:\\show.kvshow", error);
  ASSERT_TRUE(locator) << WideToUtf8(error);
  // A plain disk source is measured by the same bound as the show's two records.
  TRef<TFileSource> disk = MakeRef<TRealFileSource>();
  struct Case { const char* name; TRef<TStream> stream; };
  const Case cases[] = {
      {"stored in a packed show", locator->Accessor->OpenStream(u"C:\\Shows\\stored.bin")},
      {"scrambled in a packed show", locator->Accessor->OpenStream(u"C:\\Shows\\scrambled.bin")},
      {"on disk", disk->OpenStream(u"T:\\big.bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.stream);
    // As a picture's open copies its file: a part at a time.
    TRef<TMemoryStream> copy = MakeRef<TMemoryStream>();
    // The count covers only this thread, so reads made by other threads do not add to it.
    const uint64_t before = ThreadReadCalls();
    // Four copies of 256 KB make up the 1 MB.
    for (int64_t done = 0; done < int64_t(big.size()); done += 256 * 1024)
      ASSERT_EQ(copy->CopyFrom(c.stream.get(), 256 * 1024), 256 * 1024);
    const uint64_t calls = ThreadReadCalls() - before;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->Memory()), size_t(copy->GetSize())), big);
    // 1 MB / 16384 allows at most 64 read calls, which is an average of at least 16 KB per call.
    EXPECT_LE(calls, big.size() / 16384) << "read system calls for 1 MB";
  }
}

TEST_F(ShowLocator, UnpackedProjectOpensItsRecordedWindowsPaths) {
  TempTree tree;
  // Windows paths on C: resolve under tree/cdrive.
  win::SetDriveRoot(u'C', tree.Posix("cdrive"));
  tree.MakeFile("cdrive/Shows/Pic.raw", RawPicture(2, 2, 4));
  tree.MakeFile("cdrive/Shows/Themes/frame.raw", RawPicture(1, 1, 5));
  tree.MakeFile("proj/Project.kav",
                "[Main]\r\nKavVersion=9.2\r\nopt_exefn=C:\\Shows\\player.exe\r\n"
                "[FileMap]\r\n;\"alias.raw\"=\"C:\\SHOWS\\pic.raw\"\r\n"
                "[PathModifiers]\r\nCount=2\r\nEnv0=%themes%\r\nPath0=C:\\Shows\\Themes\\\r\nDef0=1\r\n"
                "Path1=C:\\nowhere\r\n");
  TRef<TKavShowLocator> locator = OpenShowFile(u"T:\\proj\\Project.kav");
  ASSERT_TRUE(locator);
  EXPECT_EQ(locator->Version, u"9.2");
  // The base folder is taken from the opt_exefn player's folder, not from the project's own
  // T:\proj\.
  EXPECT_EQ(locator->Accessor->BaseFolder, u"C:\\Shows\\");
  ASSERT_EQ(PathModifierList().Entries().size(), 1u);  // Env1 is missing
  struct Case { std::u16string name; int width, seed; };
  const Case cases[] = {
      {u"C:\\Shows\\Pic.raw", 2, 4},
      {u"c:\\shows\\PIC.RAW", 2, 4},         // the file gate finds names without case
      {u"alias.raw", 2, 4},
      {u"%THEMES%\\frame.raw", 1, 5},
  };
  // The pictures are square, so the width serves as the height too.
  for (const Case& c : cases)
    EXPECT_EQ(PixelsOf(locator->Accessor->OpenImage(c.name).get()), ExpectedPixels(c.width, c.width, c.seed))
        << WideToUtf8(c.name);

  // Disk names are cut at "|".
  EXPECT_EQ(ReadAll(locator->Accessor->OpenStream(u"C:\\Shows\\Pic.raw|frames").get()), RawPicture(2, 2, 4));

  // A folder stands for its project; opening the player file the show names opens the show.
  KvRun run = Kv({"image", tree.Posix("proj"), "C:\\Shows\\Pic.raw", tree.Posix("out.bmp")});
  EXPECT_EQ(run.code, 0) << run.err;
  // The player name is matched without case, as the lookup of "c:\\shows\\PLAYER.EXE" shows.
  SetShowRedirection(u"C:\\Shows\\player.exe", u"T:\\proj\\Project.kav");
  std::u16string error;
  TRef<TKavShowLocator> redirected = OpenExeShow(u"c:\\shows\\PLAYER.EXE", error);
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->Version, u"9.2");
  // A redirection to a show that cannot be opened says so.
  SetShowRedirection(u"C:\\Shows\\player.exe", u"T:\\proj\\Missing.kav");
  error.clear();
  EXPECT_FALSE(OpenExeShow(u"C:\\Shows\\player.exe", error));
  EXPECT_EQ(error, kExeShowOpenError);
  // Clearing the redirection keeps it from reaching later tests.
  SetShowRedirection(u"", u"");
}

TEST_F(ShowLocator, DamagedShowsGiveTheErrorPictureAndAFailingImageCommand) {
  TempTree tree;
  // loop1 leads to loop2 and back to LOOP1, so the cycle is closed only if names are compared
  // without case.
  const std::string project =
      "[Main]\r\nKavVersion=1\r\n[FileMap]\r\n;\"loop1.raw\"=\"loop2.raw\"\r\n;\"loop2.raw\"=\"LOOP1.RAW\"\r\n";
  MemoryShow packed;
  packed.Add(u"Project.kav", project, kPackDeflated)
      .Add(u"good.raw", RawPicture(2, 1, 6), kPackStored)
      .Add(u"lying.raw", RawPicture(2, 1, 6), kPackStored)
      .Add(u"baddeflate.raw", "these bytes are not deflate data", kPackStored)
      .Add(u"boom.raw", "BOOM", kPackDeflated)
      .Add(u"raw-named.png", RawPicture(2, 1, 6), kPackStored);
  TIniFile& directory = packed.Directory();
  // The directory claims a size far beyond the record's real bytes.
  directory.WriteString(u"lying.raw", u"_sz", u"99999999999");
  // This record's bytes are plain text, so with this entry set to 1 it must fail to read.
  directory.WriteString(u"baddeflate.raw", u"_pm", u"1");
  tree.MakeFile("show.kvshow", packed.Finish({}));
  // A container holding no Project.kav.
  tree.MakeFile("noproject.kvshow", MemoryShow().Add(u"good.raw", "x", kPackStored).Finish({}));

  std::u16string error;
  // A container without a project gives the generic open error, while a file that does not exist
  // gives the not-found text.
  EXPECT_FALSE(OpenExeShow(u"T:\\noproject.kvshow", error));
  EXPECT_EQ(error, kExeShowOpenError);
  EXPECT_FALSE(OpenExeShow(u"T:\\missing.kvshow", error));
  EXPECT_EQ(error, u"Slideshow File not Found");
  TRef<TKavShowLocator> locator = OpenExeShow(u"T:\\show.kvshow", error);
  ASSERT_TRUE(locator);

  struct Case { std::u16string name; TImageError error; std::string message; std::u16string log; };
  const Case cases[] = {
      {u"good.raw", TImageError::None, "", u""},
      {u"lying.raw", TImageError::Missing, "Image not found", u"Insufficient Source Size"},
      {u"baddeflate.raw", TImageError::Missing, "Image not found", u"baddeflate.raw cannot be read"},
      {u"loop1.raw", TImageError::Missing, "Image not found", u"leads back to itself"},
      {u"boom.raw", TImageError::Failed, "Image load error:", u"damaged header"},
      {u"raw-named.png", TImageError::Failed, "Image load error:", u""},  // no loader takes ".png"
      {u"absent.raw", TImageError::Missing, "Image not found", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    LogCapture log;
    TRef<TImage> image = locator->Accessor->OpenImage(c.name);
    ASSERT_TRUE(image);
    EXPECT_EQ(ImageErrorOf(image.get()), c.error);
    // Every failing case still returns an image, namely the error picture, and never a null.
    EXPECT_EQ(IsErrorPicture(image.get()), c.error != TImageError::None);
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Contains(c.log));
    }
    KvRun run = Kv({"image", tree.Posix("show.kvshow"), WideToUtf8(c.name), tree.Posix("out.bmp")});
    // The image command exits 1 for every failure kind, Missing or Failed.
    EXPECT_EQ(run.code, c.error == TImageError::None ? 0 : 1);
    if (!c.message.empty()) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(Kv({"image", tree.Posix("noproject.kvshow"), "good.raw", tree.Posix("out.bmp")}).err,
            "Executable SlideShow Open Error\n");
  // Without an output path the command exits 2, which is told apart from an open failure.
  EXPECT_EQ(Kv({"image", tree.Posix("show.kvshow"), "good.raw"}).code, 2);
}

TEST_F(ShowLocator, PathModifiersOfAProjectAreBounded) {
  struct Case { std::string section; size_t entries; };
  const Case cases[] = {
      {"Count=0\r\nEnv0=%a%\r\nPath0=C:\\a\r\n", 0},
      {"Count=2000000000\r\nEnv0=%a%\r\nPath0=C:\\a\r\nEnv5=%b%\r\n", 1},  // n 5 lies past the lines
      {"Count=-4\r\nEnv0=%a%\r\n", 0},
      {"Count=3\r\nEnv0=%a%\r\nEnv2=%c%\r\nDef2=1\r\n", 2},
  };
  for (const Case& c : cases) {
    TRef<TIniFile> project = MakeRef<TIniFile>();
    // Each case starts from a fresh project holding only its section.
    ASSERT_TRUE(project->LoadFromText("[PathModifiers]\r\n" + c.section));
    TPathModifierList list;
    // The preset %old% entry is not in any expected count (Count=0 gives 0), so loading replaces
    // the list rather than adding to it.
    AddPathModifier(list, u"%old%", u"C:\\old", false);
    const auto start = std::chrono::steady_clock::now();
    LoadPathModifiers(list, project->FindSection(u"PathModifiers"));
    // With Count at 2000000000 the loader must not walk the whole count; the time limit catches
    // that.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(list.Entries().size(), c.entries) << c.section;
  }
}
