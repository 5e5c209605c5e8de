/*
 * Checks how the file accessor turns names into streams and pictures. It covers parsing of FileMap
 * and RotationState lines, folder variables such as "%styles%", chains of mapped names with loop
 * detection, the OnStream and OnNotFound hooks, and the fallback to a base folder. It also covers
 * the picture cache, which is shared by clones of one source, holds a picture only while some
 * image still refers to it, and keeps error pictures and results that were made by image hooks.
 * Files made by TempTree are opened under "T:\\". The tests expect the decode counter gDecodes to
 * start at zero in each test.
 */
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "KavLib2/KavViewer/AccessorTestSupport.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/TempTree.h"
#include "support/LogCapture.h"

using namespace accessortest;

namespace {

// Adds nothing to AccessorTest; its cases rely on that base for gDecodes and the picture helpers.
class FileAccessor : public AccessorTest {};

// Each call makes a new real-file source, so two accessors from here share no cached pictures,
// while Clone of one accessor keeps its source and its cache.
TRef<TFileAccessor> DiskAccessor() {
  TRef<TFileSource> source = MakeRef<TRealFileSource>();
  return MakeRef<TFileAccessor>(source.get());
}

// A 1 x 1 GIF of two frames (black, then white) that loops.
std::string TwoFrameGif() {
  std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00" "\x00\x00\x00\xFF\xFF\xFF", 19);
  gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (char index : {'\x00', '\x01'}) {
    gif += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);
    gif += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    // LZW with 2-bit codes: clear, the index, end.
    gif += std::string("\x02\x02", 2) + char(index == 0 ? 0x44 : 0x4C) + std::string("\x01\x00", 2);
  }
  return gif + ";";
}

// Reads GetSize bytes in one ReadBuf from the current position, so it expects a freshly opened
// stream; an empty stream gives an empty string.
std::string ReadAll(TStream* stream) {
  std::string bytes(size_t(stream->GetSize()), '\0');
  stream->ReadBuf(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

}  // namespace

// Keys come back upper-cased and targets as written. An unquoted line without ";" is trimmed and
// still accepted. A quoted name may hold "=", and an empty key or target is rejected.
TEST(FileMapLines, ReadMappingsAndRotations) {
  struct Mapping { std::u16string text; bool ok; std::u16string key, target; };
  const Mapping mappings[] = {
      {u";\"a.jpg\"=\"b.jpg\"", true, u"A.JPG", u"b.jpg"},
      {u"  C:\\x.jpg = D:\\y.JPG ", true, u"C:\\X.JPG", u"D:\\y.JPG"},
      {u";\"a=b.jpg\"=\"c.jpg\"", true, u"A=B.JPG", u"c.jpg"},
      {u";\"a=b.jpg\"", false, u"", u""},  // the only "=" is quoted
      {u";a.jpg=", false, u"", u""},
      {u";=b.jpg", false, u"", u""},
      {u";\"\"=\"b\"", false, u"", u""},
      {u"", false, u"", u""},
  };
  for (const Mapping& m : mappings) {
    std::u16string key, target;
    // The streamed text names the failing line, since several cases share one EXPECT.
    EXPECT_EQ(ParseMappingLine(m.text, key, target), m.ok) << WideToUtf8(m.text);
    if (m.ok) {
      // Joining both halves with "|" lets one failure show the key and the target together.
      EXPECT_EQ(key + u"|" + target, m.key + u"|" + m.target);
    }
  }
  // Only codes 1, 3, 6 and 8 are accepted. Code 2, trailing text, a missing ";", an unquoted key
  // and a number too big for int32_t all make ParseRotationLine return false, and the code is then
  // not checked.
  struct Rotation { std::u16string text; int code; };
  const Rotation rotations[] = {
      {u";\"pic.jpg\"=6", 6}, {u";\"p\"=1", 1}, {u";\"p\"=3", 3}, {u";\"p\"=8", 8},
      {u";\"p\"=2", 0},       {u";\"p\"=6x", 0}, {u"\"p\"=6", 0},  {u";p=6", 0}, {u";\"p\"=99999999999", 0},
  };
  for (const Rotation& r : rotations) {
    std::u16string key;
    int32_t code = 0;
    EXPECT_EQ(ParseRotationLine(r.text, key, code), r.code != 0) << WideToUtf8(r.text);
    if (r.code) {
      EXPECT_EQ(code, r.code);
    }
  }
}

TEST_F(FileAccessor, FolderVariablesPreferAnExistingFileThenTheDefault) {
  TempTree tree;
  tree.MakeFile("themes/both.txt", "t");
  tree.MakeFile("user/both.txt", "u");
  tree.MakeFile("user/user.txt", "u");
  TPathModifierList list;
  // Returns the index of the new entry; the trailing backslash of the folder is dropped.
  ASSERT_EQ(AddPathModifier(list, u"%STYLES%", u"T:\\themes\\", false), 0);
  // The second entry's true flag marks the default folder, used when no folder holds the file.
  // Variable names are stored lower-cased, as the next check shows for the first entry.
  ASSERT_EQ(AddPathModifier(list, u"%styles%", u"T:\\user", true), 1);
  EXPECT_EQ(list.Entries()[0].Variable, u"%styles%");
  EXPECT_EQ(list.Entries()[0].Folder, u"T:\\themes");
  {
    TPathModifierList full;
    // Equal variables are still separate entries; once kMaxPathModifiers are stored, the next add
    // returns -1 and the list does not grow.
    for (int32_t i = 0; i < kMaxPathModifiers; ++i) ASSERT_EQ(AddPathModifier(full, u"%v%", u"T:\\x", false), i);
    EXPECT_EQ(AddPathModifier(full, u"%v%", u"T:\\x", false), -1);
    EXPECT_EQ(full.Entries().size(), static_cast<size_t>(kMaxPathModifiers));
  }
  struct Case { std::u16string path, result; };
  // "both.txt" is in both folders and the first entry wins. "user.txt" is only under user.
  // "none.txt" falls to the default. A "|" suffix is kept, and an unknown variable leaves the path
  // unchanged.
  const Case cases[] = {
      {u"%styles%\\both.txt", u"T:\\themes\\both.txt"},
      {u"%Styles%\\user.txt", u"T:\\user\\user.txt"},
      {u"%styles%\\none.txt", u"T:\\user\\none.txt"},  // nowhere: the default's
      {u"%styles%\\both.txt|frames", u"T:\\themes\\both.txt|frames"},
      {u"%other%\\both.txt", u"%other%\\both.txt"},
      {u"50%\\%styles%\\x", u"50%\\%styles%\\x"},  // "%\\%" is the reference here
  };
  for (const Case& c : cases) {
    std::u16string result;
    // Returns true exactly when the path was changed, and fills result even when nothing was
    // replaced.
    EXPECT_EQ(ApplyPathModifiers(list, c.path, result), c.path != c.result) << WideToUtf8(c.path);
    EXPECT_EQ(result, c.result) << WideToUtf8(c.path);
  }
  // A file source opens through the installed folder variables.
  ClearPathModifiers(PathModifierList());
  AddPathModifier(PathModifierList(), u"%styles%", u"T:\\themes", false);
  TRef<TStream> stream = DiskAccessor()->OpenStream(u"%STYLES%\\both.txt");
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadAll(stream.get()), "t");
  ClearPathModifiers(PathModifierList());
  // With the variable gone, the path is opened literally and finds nothing.
  EXPECT_FALSE(DiskAccessor()->OpenStream(u"%styles%\\both.txt"));
}

TEST_F(FileAccessor, StreamsFollowTheFileMapAndTheHooks) {
  TempTree tree;
  tree.MakeFile("b.txt", "bee");
  tree.MakeFile("c.txt", "sea");
  tree.MakeFile("shows/anim.gif", TwoFrameGif());
  TRef<TMappedFileSource> source = MakeRef<TMappedFileSource>();
  TRef<TIniFile> project = MakeRef<TIniFile>();
  // x, y and z form a cycle, since keys match in any case ("Z" reaches "z"). d reaches c.txt
  // through e. "w.gif|framesatlas" has its own entry beside "w.gif". l.gif maps to a suffixed form
  // of itself.
  ASSERT_TRUE(project->LoadFromText(
      "[FileMap]\r\n;\"a.txt\"=\"T:\\b.txt\"\r\n;\"x\"=\"y\"\r\n;\"y\"=\"Z\"\r\n;\"z\"=\"x\"\r\n;\"d\"=\"e\"\r\n"
      ";\"e\"=\"T:\\c.txt\"\r\n;\"x.gif\"=\"T:\\shows\\anim.gif\"\r\n;\"w.gif|framesatlas\"=\"T:\\c.txt\"\r\n"
      ";\"w.gif\"=\"T:\\b.txt\"\r\n;\"l.gif\"=\"l.gif|again\"\r\n"));
  LoadFileMap(source.get(), project->FindSection(u"FileMap"));
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(source.get());
  struct Case { std::u16string name; std::string content; bool loop; };
  // "A.TXT" finds the a.txt key, and "d" follows two hops. A suffix is dropped before the disk
  // open. A missing file gives no stream and no loop message. A whole name with its own entry wins
  // over its cut name. l.gif loops through its own suffixed form.
  const Case cases[] = {
      {u"A.TXT", "bee", false},
      {u"d", "sea", false},
      {u"T:\\c.txt|anything", "sea", false},
      {u"x", "", true},
      {u"T:\\none", "", false},
      // A "|" suffix: the cut name goes through the map too, after the whole name.
      {u"x.gif|framesatlas", TwoFrameGif(), false},
      {u"X.GIF|frames|more", TwoFrameGif(), false},
      {u"w.gif|framesatlas", "sea", false},
      {u"w.gif|other", "bee", false},
      {u"l.gif", "", true},
      {u"l.gif|x", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    // A fresh capture per name, so the loop message is checked for this open only.
    LogCapture log;
    TRef<TStream> stream = accessor->OpenStream(c.name);
    EXPECT_EQ(stream ? ReadAll(stream.get()) : "", c.content);
    EXPECT_EQ(log.Contains(u"leads back to itself"), c.loop);
  }

  // OnStream sees the name as asked and may replace the stream; OnNotFound answers for a miss.
  static std::u16string seen;
  accessor->OnStream = [](const std::u16string& name, TRef<TStream>& stream) {
    seen = name;
    stream = MakeRef<TStringStream>("replaced");
  };
  accessor->OnNotFound = [](const std::u16string& name) -> TRef<TStream> {
    return MakeRef<TStringStream>("fallback " + WideToUtf8(name));
  };
  // OnStream gets "a.txt" as asked, not the upper-cased key or the mapped "T:\\b.txt", and its
  // replacement is what the caller reads.
  EXPECT_EQ(ReadAll(accessor->OpenStream(u"a.txt").get()), "replaced");
  EXPECT_EQ(seen, u"a.txt");
  // "gone" is neither mapped nor on disk, so the OnNotFound result is returned.
  EXPECT_EQ(ReadAll(accessor->OpenStream(u"gone").get()), "fallback gone");

  // Disk paths: as given, else by the last component under the base folder.
  TRef<TFileAccessor> disk = DiskAccessor();
  std::u16string name = u"C:\\Elsewhere\\B.TXT";
  // With no BaseFolder a missing path cannot be resolved; the name is checked after the next call
  // only.
  EXPECT_FALSE(disk->ResolveDiskPath(name));
  disk->BaseFolder = u"T:\\";
  EXPECT_TRUE(disk->ResolveDiskPath(name));
  // Only the last component is kept, in its given case, and the name is rewritten in place.
  EXPECT_EQ(name, u"T:\\B.TXT");
  EXPECT_EQ(ReadAll(disk->OpenDiskStream(u"C:\\Elsewhere\\B.TXT").get()), "bee");
  // Clone carries BaseFolder over.
  EXPECT_EQ(disk->Clone()->BaseFolder, u"T:\\");
}

TEST_F(FileAccessor, PicturesAreDecodedOncePerSourceWhileHeld) {
  TempTree tree;
  tree.MakeFile("pic.raw", RawPicture(3, 2, 5));
  TRef<TFileAccessor> first = DiskAccessor();
  TRef<TFileAccessor> sameSource = first->Clone();
  TRef<TFileAccessor> otherSource = DiskAccessor();

  TRef<TImage> a = first->OpenImage(u"T:\\pic.raw");
  ASSERT_TRUE(a);
  EXPECT_EQ(PixelsOf(a.get()), ExpectedPixels(3, 2, 5));
  EXPECT_EQ(ImageErrorOf(a.get()), TImageError::None);
  // Same source through the clone and the same key in another case, so the store is shared and the
  // picture is decoded once.
  TRef<TImage> b = sameSource->OpenImage(u"t:\\PIC.RAW");  // same key in another case
  EXPECT_EQ(b->Store(), a->Store());
  EXPECT_EQ(gDecodes, 1);
  // Another source has its own cache and decodes again.
  TRef<TImage> c = otherSource->OpenImage(u"T:\\pic.raw");
  EXPECT_NE(c->Store(), a->Store());
  EXPECT_EQ(gDecodes, 2);
  // The clone keeps the store alive after a and b are released, so the next open finds it without
  // a decode.
  TRef<TImage> clone = a->Clone();
  a.reset();
  b.reset();
  EXPECT_EQ(first->OpenImage(u"T:\\pic.raw")->Store(), clone->Store());  // the clone holds it
  EXPECT_EQ(gDecodes, 2);
  clone.reset();
  // Nobody holds it now: the cache kept no reference, so it is decoded again.
  EXPECT_EQ(PixelsOf(first->OpenImage(u"T:\\pic.raw").get()), ExpectedPixels(3, 2, 5));
  EXPECT_EQ(gDecodes, 3);
}

TEST_F(FileAccessor, MissingAndBrokenPicturesGiveTheErrorPictureOnce) {
  TempTree tree;
  tree.MakeFile("declined.jpg", "not a picture");
  tree.MakeFile("boom.raw", "BOOM and more");
  struct Case { std::u16string name; TImageError error; };
  // A missing file gives Missing. Content no loader accepts gives Failed, and so does a loader
  // that raised, which also logs "damaged header".
  const Case cases[] = {
      {u"T:\\missing.raw", TImageError::Missing},
      {u"T:\\declined.jpg", TImageError::Failed},
      {u"T:\\boom.raw", TImageError::Failed},  // the loader raised
  };
  TRef<TFileAccessor> accessor = DiskAccessor();
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    LogCapture log;
    TRef<TImage> image = accessor->OpenImage(c.name);
    ASSERT_TRUE(image);
    EXPECT_EQ(ImageErrorOf(image.get()), c.error);
    EXPECT_TRUE(IsErrorPicture(image.get()));
    // Loaded once: while held, the file is not read again even when it became a picture.
    tree.MakeFile(WideToUtf8(ExtractFileName(c.name)), RawPicture(1, 1, 0));
    TRef<TImage> again = accessor->OpenImage(c.name);
    EXPECT_EQ(again->Store(), image->Store());
    EXPECT_EQ(gDecodes, 0);
    if (c.name == u"T:\\boom.raw") {
      EXPECT_TRUE(log.Contains(u"damaged header"));
    }
  }
}

// An open that the thread's stop test stops (the loader gives up with ELoadStopped) keeps
// nothing: the stop reaches the caller, no failure is logged, and the next open loads the
// picture whole rather than finding a stopped one held for it. The same for a picture an image
// hook makes by opening another, whose inner open is the one stopped.
TEST_F(FileAccessor, AStoppedOpenKeepsNothingInTheCache) {
  TempTree tree;
  tree.MakeFile("pic.raw", RawPicture(16, 8, 2));
  TRef<TFileAccessor> accessor = DiskAccessor();
  // For names without "Via: " the hook returns nullptr, so the file is opened. For "Via: " it
  // drops the 5-character prefix and opens the rest through the same accessor, so the stop hits
  // that inner open.
  auto* hook = new TCallbackHandle(
      accessor->Source,
      [](void* data, TFileSource*, const std::u16string& name) -> TRef<TImage> {
        if (name.rfind(u"Via: ", 0) != 0) return nullptr;
        return static_cast<TFileAccessor*>(data)->OpenImage(name.substr(5));
      },
      accessor.get());
  // The handle is made with new and ended with Free rather than delete.
  hook->AfterConstruction();
  for (const char16_t* text : {u"T:\\pic.raw", u"Via: T:\\pic.raw"}) {
    const std::u16string name = text;
    SCOPED_TRACE(WideToUtf8(name));
    LogCapture log;
    TRef<TImage> stopped;
    {
      // The stop test always answers true, so the loader gives up; the scope ends before the
      // second open, which then runs unstopped.
      TLoadStopScope stop([](void*) { return true; }, nullptr);
      EXPECT_THROW(stopped = accessor->OpenImage(name), ELoadStopped);
    }
    // A stop is not a failure, so nothing is logged.
    EXPECT_FALSE(log.Contains(u"failed to load"));
    TRef<TImage> image = accessor->OpenImage(name);
    ASSERT_TRUE(image);
    EXPECT_EQ(ImageErrorOf(image.get()), TImageError::None);
    EXPECT_EQ(PixelsOf(image.get()), ExpectedPixels(16, 8, 2));
  }
  hook->Free();
}

TEST(ErrorPicture, NamesTheProblemAndTheFileThroughTheHook) {
  InitBitmapUnits();
  InitSysImage();
  static std::vector<std::u16string> lines;
  static std::vector<TColor32> colors;
  // Statics because the hook is a capture-free lambda; the previous hook is restored at the end.
  auto previous = SetErrorImageHook([](const std::u16string& line1, const std::u16string& line2, TColor32 text,
                                       TColor32 back, double weight) {
    lines = {line1, line2};
    colors = {text, back};
    EXPECT_EQ(weight, 0.5);
    return PlainErrorImage(line1, line2, text, back, weight);
  });
  struct Case { bool failed, video; std::u16string first; };
  const Case cases[] = {
      {false, false, u" Image not found "}, {true, false, u" Image load error: "},
      {false, true, u" Video not found "},  {true, true, u" Video load error: "},
  };
  for (const Case& c : cases) {
    // The file name alone, padded by a space on each side, is the second line. failed and video
    // pick the first line, and the colours and weight 0.5 are the same in every case.
    TRef<TImage> image = LoadErrorImage(u"C:\\Shows\\sub\\pic 1.jpg", c.failed, c.video);
    EXPECT_TRUE(IsErrorPicture(image.get()));
    EXPECT_EQ(lines, (std::vector<std::u16string>{c.first, u" pic 1.jpg "}));
    EXPECT_EQ(colors, (std::vector<TColor32>{0xFFE6E6E6u, 0xFF646464u}));
  }
  SetErrorImageHook(previous);
}

TEST_F(FileAccessor, ImageHooksRotationsAndMipLevels) {
  TempTree tree;
  tree.MakeFile("wide.raw", RawPicture(4, 2, 1));
  TRef<TMappedFileSource> source = MakeRef<TMappedFileSource>();
  TRef<TIniFile> project = MakeRef<TIniFile>();
  // The "other" line uses code 2, which ParseRotationLine rejects, so only wide.raw gets a
  // rotation.
  ASSERT_TRUE(project->LoadFromText("[RotationState]\r\n;\"T:\\wide.raw\"=6\r\n;\"other\"=2\r\n"));
  LoadRotationState(source.get(), project->FindSection(u"RotationState"));
  ASSERT_TRUE(source->OnRotation);
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(source.get());
  // Code 6: a quarter turn clockwise, so the 4 x 2 picture stands 2 x 4; row 0 is old column 0
  // read bottom-up.
  TRef<TImage> turned = accessor->OpenImage(u"T:\\WIDE.RAW");
  TBitmap* level0 = turned->Store()->GetMipLevel(0, nullptr, nullptr);
  EXPECT_EQ(level0->Width, 2);
  EXPECT_EQ(level0->Height, 4);
  std::vector<uint32_t> pixels = PixelsOf(turned.get());
  EXPECT_EQ(pixels[0], PixelAt(0, 1, 1));
  EXPECT_EQ(pixels[1], PixelAt(0, 0, 1));

  // An image hook answers before the file; its picture is cached like a file's.
  static int asked = 0;
  asked = 0;
  TCallbackHandle* hook = new TCallbackHandle(
      source.get(),
      [](void*, TFileSource*, const std::u16string& name) -> TRef<TImage> {
        ++asked;
        if (name != u"generated") return nullptr;
        // The bytes {1, 2, 3, 255} read back as the little-endian word 0xFF030201.
        return ImageFromBitmap(SysBitmapOf(1, 1, PixelFormatA8R8G8B8(), {1, 2, 3, 255}).detach(), true, name);
      },
      nullptr);
  hook->AfterConstruction();
  TRef<TImage> generated = accessor->OpenImage(u"generated");
  EXPECT_EQ(PixelsOf(generated.get()), std::vector<uint32_t>{0xFF030201u});
  EXPECT_EQ(ImageErrorOf(generated.get()), TImageError::None);
  // The upper-case name is served from the cache, so the hook is asked only once.
  EXPECT_EQ(accessor->OpenImage(u"GENERATED")->Store(), generated->Store());
  EXPECT_EQ(asked, 1);
  hook->Free();
  // Free removes the callback from the source.
  EXPECT_TRUE(source->Callbacks.empty());

  // MipLevel prepares that level; 0 leaves the store alone.
  tree.MakeFile("big.raw", RawPicture(8, 8, 2));
  // An 8 x 8 picture halves twice to 2 x 2 at level 2. The prepared level arrives as the one tag,
  // sharing the store's level bitmap.
  accessor->MipLevel = 2;
  TRef<TImage> big = accessor->OpenImage(u"T:\\big.raw");
  ASSERT_EQ(big->GetTags()->Count(), 1);
  TImage* level2 = static_cast<TImage*>(big->GetTags()->Get(0));
  EXPECT_EQ(level2->GetBitmap(), big->Store()->GetMipLevel(2, nullptr, nullptr));
  EXPECT_EQ(level2->GetBitmap()->Width, 2);
  accessor->MipLevel = 0;
  TRef<TImage> plain = accessor->OpenImage(u"T:\\wide.raw");
  EXPECT_EQ(plain->GetTags()->Count(), 0);
}

TEST_F(FileAccessor, TwoThreadsAskingOnePictureWaitForOneDecode) {
  TempTree tree;
  tree.MakeFile("pic.raw", RawPicture(64, 64, 3));
  TRef<TFileAccessor> accessor = DiskAccessor();
  TRef<TImage> images[2];
  std::thread one([&] { images[0] = accessor->OpenImage(u"T:\\pic.raw"); });
  // The clone shares the source, so both threads hit one cache entry and one decode.
  std::thread two([&] { images[1] = accessor->Clone()->OpenImage(u"T:\\pic.raw"); });
  one.join();
  two.join();
  EXPECT_EQ(images[0]->Store(), images[1]->Store());
  EXPECT_EQ(gDecodes, 1);
}

// "Mask: a.jpg" is made by an image hook that opens "a.jpg" while another thread loads "a.jpg"
// itself. The hook waits until that thread is inside the hooks for "a.jpg" (holding the
// picture's handle), the order in which a hook asked under the source's lock hangs both.
TEST_F(FileAccessor, AHookOpeningAPictureThatAnotherThreadLoadsEnds) {
  TempTree tree;
  tree.MakeFile("a.jpg", RawPicture(8, 8, 4));
  // Shared with the threads, so that a hang can leave it to them.
  struct Shared {
    TRef<TFileAccessor> accessor;
    std::mutex lock;
    std::condition_variable changed;
    bool pictureAsked = false;
    int finished = 0;
    TRef<TImage> images[2];
  };
  auto shared = std::make_shared<Shared>();
  shared->accessor = DiskAccessor();
  auto* hook = new TCallbackHandle(
      shared->accessor->Source,
      [](void* data, TFileSource*, const std::u16string& name) -> TRef<TImage> {
        auto* s = static_cast<Shared*>(data);
        std::unique_lock<std::mutex> guard(s->lock);
        // For the plain name, record that the other thread is inside the hooks and return nullptr
        // so the file loads.
        if (name.rfind(u"Mask: ", 0) != 0) {
          s->pictureAsked = true;
          s->changed.notify_all();
          return nullptr;
        }
        // The two-second limit bounds the wait if the plain thread's hooks run late; the lock is
        // dropped before the inner open so Shared is not held across it.
        s->changed.wait_for(guard, std::chrono::seconds(2), [s] { return s->pictureAsked; });
        guard.unlock();
        return s->accessor->OpenImage(name.substr(6));
      },
      shared.get());
  hook->AfterConstruction();
  const std::u16string names[2] = {u"Mask: T:\\a.jpg", u"T:\\a.jpg"};
  // 200 rounds to meet the interleaving. The flags are reset before the threads start, so no lock
  // is needed.
  for (int round = 0; round < 200; ++round) {
    shared->pictureAsked = false;
    shared->finished = 0;
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
      threads[i] = std::thread([shared, i, name = names[i]] {
        TRef<TImage> image = shared->accessor->OpenImage(name);
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->images[i] = image;
        ++shared->finished;
        shared->changed.notify_all();
      });
    bool ended;
    {
      std::unique_lock<std::mutex> guard(shared->lock);
      // A 60-second limit turns a hang into a failure instead of a stuck run.
      ended = shared->changed.wait_for(guard, std::chrono::seconds(60), [&] { return shared->finished == 2; });
    }
    if (!ended) {
      // The threads hold the source and the hook: both are left to them.
      for (std::thread& thread : threads) thread.detach();
      FAIL() << "round " << round << ": the two loads hang";
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(shared->images[0] && shared->images[1]);
    EXPECT_EQ(shared->images[0]->Store(), shared->images[1]->Store());
    EXPECT_EQ(ImageErrorOf(shared->images[0].get()), TImageError::None);
    // Released, so the next round loads the picture again.
    shared->images[0].reset();
    shared->images[1].reset();
  }
  // One decode per round: in each round both threads got one store, and the release made the next
  // round decode again.
  EXPECT_EQ(gDecodes, 200);
  hook->Free();
}
