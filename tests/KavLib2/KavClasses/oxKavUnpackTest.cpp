/*
 * Tests reading packed slide-show containers. Each show is packed either by the Kv command-line
 * tool or in memory by MemoryShow, opened with TKavUnpack, and read back record by record through
 * OpenRecord. The helpers read a stream back whole, open a named record the way the player does,
 * and delete directory keys to forge bad shows. The cases cover section-name escaping, record
 * modes and entries, short and long tails, moved directories and the protection rule, sparse shows
 * above 4 GB, truncated or flipped bytes, lying entries and inflate limits.
 */
#include "KavLib2/KavClasses/oxKavUnpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <limits>

#include "KavLib2/KavClasses/ContainerTestSupport.h"
#include "RoViz/oqZLib.h"

namespace {

const std::string kEte = "C:\\Bilder\\\xC3\x89t\xC3\xA9.jpg";           // "C:\Bilder\Été.jpg"
// Holds both brackets, a tab and the control byte 0x01, so its name must come back escaped in the
// list output below as "<best>#09of#01".
const std::string kBrackets = "C:\\Shows\\[best]\tof\x01.txt";

// Rewinds to 0 first, so a stream that was already read still comes back whole. Reads 4096-byte
// pieces until ReadBuf returns zero or less.
std::string ReadStream(TStream* stream) {
  std::string bytes;
  char piece[4096];
  stream->SetPosition(0);
  for (int32_t got; (got = stream->ReadBuf(piece, sizeof piece)) > 0;) bytes.append(piece, static_cast<size_t>(got));
  return bytes;
}

// The bytes of a packed file as the player opens it: its own file stream, then the record.
std::string OpenedBytes(TKavUnpack& unpack, const std::string& name) {
  // The "<missing>" sentinel lets a failed lookup be compared with EXPECT_EQ like any content.
  int64_t position, size;
  uint8_t mode;
  if (!unpack.FindRecord(W(name), position, size, mode)) return "<missing>";
  // detach takes the packed file out of its TRef and hands it to the record stream. The test below
  // resets the unpacker and then reads such streams, which shows they keep working without it.
  TRef<TStream> record = OpenRecord(unpack.OpenPackedFile().detach(), mode, true, unpack.Key, position, size);
  return ReadStream(record.get());
}

// Precondition: the section and the key must both exist, because the results of FindSection and
// Find are used without a check. The removed item is wrapped in a TRef and reset, so it is
// released at once.
void RemoveKey(TIniFile& dir, std::u16string_view section, std::u16string_view key) {
  TIniSection* list = dir.FindSection(section);
  TRef<TIniItem>(list->RemoveAt(list->Find(key)->Index)).reset();
}

// Converts ErrorText to UTF-8 so that it compares with narrow literals. It is empty when opening
// reported nothing.
std::string ErrorOf(const TKavUnpack& unpack) { return WideToUtf8(unpack.ErrorText); }

// Each test gets a fresh TempTree. Make writes a file and returns its POSIX path, Write does the
// same for raw bytes, and Open builds an unpacker on the wide form of that path.
class Container : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return tree.Posix(name); }
  std::string Make(const std::string& name, const std::string& content) const {
    tree.MakeFile(name, content);
    return Path(name);
  }
  std::string Write(const std::string& name, const std::string& bytes) const { return Make(name, bytes); }
  TRef<TKavUnpack> Open(const std::string& name) const { return MakeRef<TKavUnpack>(W(Path(name))); }

  TempTree tree;
};

}  // namespace

// Only '[' and ']' (which become '<' and '>') and bytes below 0x20 change. A control byte becomes
// '#' plus two hex digits, so a tab, 0x09, becomes "#09". An existing '#' and accented letters
// stay as they are.
TEST(SectionName, EscapesBracketsAndControlCharactersOnly) {
  struct Case { std::u16string path, name; };
  const Case cases[] = {
      {u"C:\\a[1]\\b]", u"C:\\a<1>\\b>"},
      {u"x\ty\r\n\x1F", u"x#09y#0D#0A#1F"},
      {u"C:\\Bilder\\\u00C9t\u00E9 #2.jpg", u"C:\\Bilder\\\u00C9t\u00E9 #2.jpg"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeSectionName(c.path), c.name);
}

// One show holds a deflated record (the default), a stored record (--store) and a scrambled record
// (--scramble). It is packed four ways: alone or after the player, with a short or a long tail.
TEST_F(Container, EveryModeAndNameReadsBackThroughBothTails) {
  const std::string project = SampleText(20000, 1);
  const std::string picture = SampleText(70000, 2);
  const std::string notes = SampleText(3000, 3);
  Make("project.kav", project);
  Make("pic.bin", picture);
  Make("notes.txt", notes);
  Make("player.exe", SampleText(12345, 4));
  struct Case { const char* name; std::vector<std::string> switches; bool longForm; int64_t base; };
  const Case cases[] = {
      {"short, alone", {}, false, 0},
      {"short, after the player", {"--prefix", Path("player.exe")}, false, 0},
      {"long, after the player", {"--prefix", Path("player.exe"), "--long"}, true, 12345},
      {"long, alone", {"--long"}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"pack", Path("show.exe")};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"--kavversion", "7.1", "Project.kav=" + Path("project.kav"), "--store",
                             kEte + "=" + Path("pic.bin"), "--scramble", kBrackets + "=" + Path("notes.txt")});
    ASSERT_EQ(Kv(args).code, 0);

    auto unpack = Open("show.exe");
    ASSERT_TRUE(unpack->IsOpen()) << ErrorOf(*unpack);
    int64_t size = static_cast<int64_t>(std::filesystem::file_size(Path("show.exe")));
    // A long tail keeps 8 more bytes after the directory's tail, so the directory ends 8 bytes
    // before the end of the file. With a short tail it ends at the end of the file.
    EXPECT_EQ(unpack->DirEnd, c.longForm ? size - 8 : size);
    EXPECT_EQ(unpack->Version, u"7.1");
    EXPECT_EQ(unpack->Shift, 0);
    EXPECT_EQ(OpenedBytes(*unpack, "Project.kav"), project);
    // Every letter's case is swapped, including É and é, yet the record is still found.
    EXPECT_EQ(OpenedBytes(*unpack, "c:\\BILDER\\\xC3\xA9T\xC3\x89.JPG"), picture);  // any case
    EXPECT_EQ(OpenedBytes(*unpack, kBrackets), notes);
    // Plain "Ete" does not match "Été", so only letter case is folded, not accents.
    EXPECT_EQ(OpenedBytes(*unpack, "C:\\Bilder\\Ete.jpg"), "<missing>");

    // Positions are absolute in the file, whatever the base.
    int64_t position, stored;
    uint8_t mode;
    ASSERT_TRUE(unpack->FindRecord(u"Project.kav", position, stored, mode));
    // After the 12345-byte player, the first record sits at offset 12345 in both tail forms. The
    // position is counted from the start of the file, not from the start of the container.
    EXPECT_EQ(position, c.switches.empty() || c.name == std::string("long, alone") ? 0 : 12345);
    EXPECT_EQ(mode, kPackDeflated);
    EXPECT_LT(stored, 20000);

    // Each line gives name, mode number and stored size. The deflated record reports 1 and its
    // packed size; store (0) and scramble (2) keep the sizes 70000 and 3000. The bracketed name is
    // listed in its escaped section form.
    EXPECT_EQ(Kv({"list", Path("show.exe")}).out,
              "Project.kav\t1\t" + std::to_string(stored) + "\n" + kEte + "\t0\t70000\n" +
                  "C:\\Shows\\<best>#09of#01.txt\t2\t3000\n");
    EXPECT_EQ(Kv({"cat", Path("show.exe"), kEte}).out, picture);
  }
}

TEST_F(Container, RecordStreamsOutliveTheUnpackerAndTheDirectoryIsUtf8WithoutAMark) {
  MemoryShow show;
  show.Add(W(kEte), "deflated", kPackDeflated).Add(u"b", "stored", kPackStored).Add(u"c", "scrambled", kPackScrambled);
  std::string bytes = show.Finish({});
  DirectoryPlace place = PlaceOf(bytes);
  std::string text;
  {
    auto window = MakeRef<TStringStream>(bytes.substr(static_cast<size_t>(place.start),
                                                      static_cast<size_t>(place.end - place.start)));
    auto inflating = MakeRef<TInflateStream>(window.get(), -1);
    text = ReadStream(InflateToMemory(inflating.get(), 1 << 20).get());
  }
  // rfind with position 0 is true only when the text begins with the protection section, so no
  // byte-order mark can precede it.
  EXPECT_EQ(text.rfind("[$protection$]", 0), 0u);  // no byte-order mark in front
  // The accented name appears raw in UTF-8 as a section header, and the first record sits at
  // position 0.
  EXPECT_NE(text.find("[" + kEte + "]\r\n_ps=0\r\n_sz="), std::string::npos);

  Write("show.bin", bytes);
  auto unpack = Open("show.bin");
  ASSERT_TRUE(unpack->IsOpen());
  std::vector<TRef<TStream>> records;
  for (const char* name : {"b", "c"}) {
    int64_t position, size;
    uint8_t mode;
    ASSERT_TRUE(unpack->FindRecord(W(name), position, size, mode));
    records.push_back(OpenRecord(unpack->OpenPackedFile().detach(), mode, true, unpack->Key, position, size));
  }
  // Dropping the unpacker before any read shows that each record stream holds its own reference to
  // the packed file.
  unpack.reset();
  EXPECT_EQ(ReadStream(records[0].get()), "stored");
  EXPECT_EQ(ReadStream(records[1].get()), "scrambled");
}

// Six records are packed stored, and then their directory entries are edited one by one.
TEST_F(Container, RecordEntriesAndModes) {
  MemoryShow show;
  show.Add(u"stored", "plain bytes", kPackStored).Add(u"three", "mode three", kPackStored);
  show.Add(u"noMode", "no mode", kPackStored).Add(u"noPs", "x", kPackStored).Add(u"noSz", "x", kPackStored);
  show.Add(u"badPs", "x", kPackStored);
  TIniFile& dir = show.Directory();
  // A mode of 3 still reads as plain bytes, and so does a record whose _pm key was removed.
  dir.WriteString(u"three", u"_pm", u"3");
  dir.WriteString(u"badPs", u"_ps", u"12abc");
  RemoveKey(dir, u"noMode", u"_pm");
  RemoveKey(dir, u"noPs", u"_ps");
  RemoveKey(dir, u"noSz", u"_sz");
  Write("show.bin", show.Finish({}));
  auto unpack = Open("show.bin");
  ASSERT_TRUE(unpack->IsOpen());
  EXPECT_EQ(OpenedBytes(*unpack, "three"), "mode three");
  EXPECT_EQ(OpenedBytes(*unpack, "NOMODE"), "no mode");
  // A missing _ps, a missing _sz, a non-numeric _ps such as "12abc" and an empty name all make the
  // lookup fail. The record is not read at all.
  for (const char* missing : {"noPs", "noSz", "badPs", ""}) EXPECT_EQ(OpenedBytes(*unpack, missing), "<missing>") << missing;
}

// Prepending `move` bytes of 'M' shifts the whole show. A short tail has no base to correct for
// the shift, so it reads into the 0xFF record and is reported damaged. A long tail opens shifted
// only when moving is allowed. The strucpos cases record the directory start as altered text.
TEST_F(Container, ProtectionRuleDecidesWhetherAMovedDirectoryOpens) {
  // The last record holds 0xFF bytes: a short tail read after a move points into them, where
  // no deflate block can start.
  auto build = [](bool longForm, bool allow, std::optional<std::string> strucpos) {
    MemoryShow show;
    show.Add(u"a", "the first record", kPackDeflated).Add(u"b", std::string(300, '\xFF'), kPackStored);
    return show.Finish({longForm, allow, u"", std::move(strucpos)});
  };
  // d is where the directory starts in an unmoved long show. For example, "+" followed by d has
  // the same number but other text, so it counts as modified unless moving is allowed.
  const int64_t d = PlaceOf(build(true, false, std::nullopt)).start;
  const std::string at = std::to_string(d);
  struct Case {
    const char* name;
    bool longForm, allow;
    std::optional<std::string> strucpos;
    size_t move;
    std::string error;
    int64_t shift;
  };
  const Case cases[] = {
      {"in place", true, false, std::nullopt, 0, "", 0},
      {"none recorded, moved", true, false, "", 100, "", 0},
      {"moved, allowed", true, true, std::nullopt, 100, "", 100},
      {"moved, not allowed", true, false, std::nullopt, 100, "Slide-show File Modified", 0},
      {"short tail moved", false, true, std::nullopt, 100, "Slide-show File Damaged", 0},
      {"same number, other text", true, false, "+" + at, 0, "Slide-show File Modified", 0},
      {"same number, other text, allowed", true, true, "+" + at, 0, "", 0},
      {"not a number", true, true, at + "x", 0, "Slide-show File Damaged", 0},
      {"beyond the directory", true, true, std::to_string(d + 1), 0, "Slide-show File Damaged", 0},
      {"negative", true, true, "-5", 0, "Slide-show File Damaged", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("show.bin", std::string(c.move, 'M') + build(c.longForm, c.allow, c.strucpos));
    auto unpack = Open("show.bin");
    EXPECT_EQ(ErrorOf(*unpack), c.error);
    EXPECT_EQ(unpack->IsOpen(), c.error.empty());
    if (!unpack->IsOpen()) continue;
    EXPECT_EQ(unpack->Shift, c.shift);
    // Records are read only when Shift equals the move, because only then do their offsets line up
    // with the shifted bytes.
    if (c.shift == static_cast<int64_t>(c.move)) {
      EXPECT_EQ(OpenedBytes(*unpack, "a"), "the first record");
    }
  }
}

TEST_F(Container, ShowsAboveFourGigabytesOpenReadingOnlyTheTailAndTheDirectory) {
  // The holes must cost no disk: skip where the file system cannot leave one.
  {
    // Writes one byte at 2^33 (8 GiB). st_blocks counts 512-byte units, so more than 1024 blocks
    // means the hole was really allocated on disk.
    std::ofstream(Path("probe"), std::ios::binary).seekp(int64_t(1) << 33).write("x", 1);
    struct stat st;
    ASSERT_EQ(stat(Path("probe").c_str(), &st), 0);
    if (st.st_blocks > 1024) GTEST_SKIP() << "no sparse files here";
    std::filesystem::remove(Path("probe"));
  }
  const std::string big = SampleText(4 << 20, 5);
  const std::string small = SampleText(5000, 6);
  Make("big.bin", big);
  Make("small.bin", small);
  // 5,000,000,000 lies above 2^32, so a record position kept in 32 bits would wrap.
  constexpr int64_t kHole = 5'000'000'000;
  struct Case { const char* name; std::vector<std::string> switches; int64_t first; };
  const Case cases[] = {
      {"4 MB, short", {"--store"}, 0},
      {"above 4 GB, short", {"--offset", std::to_string(kHole)}, kHole},
      {"above 4 GB, long", {"--offset", std::to_string(kHole), "--long", "--store"}, kHole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"pack", Path("show.bin")};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"big=" + Path("big.bin"), "C:\\small.txt=" + Path("small.bin")});
    ASSERT_EQ(Kv(args).code, 0);
    int64_t size = static_cast<int64_t>(std::filesystem::file_size(Path("show.bin")));
    std::ifstream in(Path("show.bin"), std::ios::binary);
    // Only the last 4096 bytes are loaded. Given the file size, PlaceOf reports the directory's
    // absolute place without reading the gigabytes before it.
    std::string tail(4096, '\0');
    in.seekg(size - 4096).read(tail.data(), 4096);
    DirectoryPlace place = PlaceOf(tail, size);

    // The counter tallies the bytes read while opening. The limit is the directory's length plus
    // 64 bytes for the tail, which shows that opening never scans the hole. The counter is cleared
    // right away because it lives only for this iteration.
    std::atomic<uint64_t> counted{0};
    win::SetFileReadCounter(&counted);
    auto unpack = Open("show.bin");
    win::SetFileReadCounter(nullptr);
    ASSERT_TRUE(unpack->IsOpen()) << ErrorOf(*unpack);
    EXPECT_LE(counted.load(), static_cast<uint64_t>(place.end - place.start + 64));

    int64_t position, stored;
    uint8_t mode;
    ASSERT_TRUE(unpack->FindRecord(u"big", position, stored, mode));
    EXPECT_EQ(position, c.first);
    EXPECT_EQ(unpack->Shift, 0);
    EXPECT_EQ(OpenedBytes(*unpack, "big"), big);
    EXPECT_EQ(OpenedBytes(*unpack, "c:\\SMALL.txt"), small);
    // Removing the show keeps each multi-gigabyte sparse file from carrying over into the next
    // case.
    std::filesystem::remove(Path("show.bin"));
  }
}

TEST_F(Container, DamagedShowsFailWithATextOrOpenWithoutHarm) {
  // The 100-byte prefix makes 100 the first cut that keeps only bytes before the container.
  const std::string prefix(100, 'P');
  auto build = [&](bool longForm) {
    MemoryShow show(prefix);
    show.Add(u"Project.kav", SampleText(5000, 7), kPackDeflated)
        .Add(u"pic", SampleText(3000, 8), kPackStored)
        .Add(u"s", SampleText(1000, 9), kPackScrambled);
    return show.Finish({longForm, false, u"1", std::nullopt});
  };
  // Whatever opens must hand out its records or refuse them with an exception, never crash.
  auto readEverything = [&](TKavUnpack& unpack) {
    for (const char* name : {"Project.kav", "pic", "s"}) {
      try {
        OpenedBytes(unpack, name);
      } catch (const std::exception&) {
      }
    }
  };
  for (bool longForm : {false, true}) {
    SCOPED_TRACE(longForm ? "long" : "short");
    const std::string good = build(longForm);
    const DirectoryPlace place = PlaceOf(good);
    const size_t s = good.size();

    // Cut at every boundary: the tail is gone, so nothing opens and nothing is reported, unless
    // the cut leaves a short tail behind (a long tail without V).
    std::vector<size_t> cuts = {0, 3, 4, 11, 12, 100, 100 + 2000, static_cast<size_t>(place.start),
                                static_cast<size_t>(place.start) + 1, static_cast<size_t>(place.end) - 1,
                                static_cast<size_t>(place.end), static_cast<size_t>(place.end) + 4};
    // Beyond the named boundaries, every single cut in the tail region is tried.
    for (size_t cut = static_cast<size_t>(place.end) + 5; cut < s; ++cut) cuts.push_back(cut);
    for (size_t cut : cuts) {
      SCOPED_TRACE(cut);
      std::string bytes = good.substr(0, cut);
      Write("cut.bin", bytes);
      auto unpack = Open("cut.bin");
      // The mark ends the bytes only when a cut falls right after ".dne". In the long form, that
      // is the cut that drops the 8-byte base, and what is left reads as a short tail.
      bool tailLeft = bytes.size() >= 4 && bytes.compare(bytes.size() - 4, 4, ".dne") == 0;
      if (!tailLeft) {
        EXPECT_FALSE(unpack->IsOpen());
        EXPECT_EQ(ErrorOf(*unpack), "");
      } else if (unpack->IsOpen()) {
        readEverything(*unpack);
      } else {
        EXPECT_NE(ErrorOf(*unpack), "");
      }
    }

    // Flipped bytes in the directory: the tail is intact, so a refusal always says why.
    for (int64_t i = place.start; i < place.end; ++i) {
      for (uint8_t flip : {uint8_t(0xFF), uint8_t(0x10)}) {
        std::string bytes = good;
        bytes[static_cast<size_t>(i)] = static_cast<char>(bytes[static_cast<size_t>(i)] ^ flip);
        Write("flip.bin", bytes);
        auto unpack = Open("flip.bin");
        if (unpack->IsOpen())
          readEverything(*unpack);
        else
          EXPECT_NE(ErrorOf(*unpack), "") << i;
      }
    }
  }
}

// Each case edits one entry of a 100000-byte text record. kv cat must then exit with 1, write
// nothing to stdout and name the error on stderr.
TEST_F(Container, LyingRecordEntriesAreRefusedWhenOpened) {
  const std::string text = SampleText(100000, 10);
  struct Case {
    const char* name;
    const char16_t* record;
    std::u16string ps, sz;  // empty: as packed
    std::string error;
  };
  const Case cases[] = {
      {"starts past the end", u"pic", u"999999999", u"", "Insufficient Source Size"},
      {"ends past the end", u"pic", u"", u"999999999", "Insufficient Source Size"},
      {"negative start", u"pic", u"-1", u"", "Insufficient Source Size"},
      {"negative size", u"pic", u"", u"-1", "Insufficient Source Size"},
      {"overflowing end", u"pic", std::u16string(u"9223372036854775800"), u"100", "Insufficient Source Size"},
      {"deflate cut inside a block", u"Project.kav", u"", u"<half>", "Compressed data is truncated"},
      {"deflate data empty", u"Project.kav", u"", u"0", "Compressed data is truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryShow show;
    show.Add(u"Project.kav", text, kPackDeflated).Add(u"pic", text, kPackStored);
    TIniSection* section = show.Directory().FindSection(c.record);
    // The packed size is read before any edit, so "<half>" becomes half of the real deflated size
    // and cuts the data inside the stream.
    int64_t stored = TIniItem::GetInt64(section->Find(u"_sz"), 0);
    auto value = [&](const std::u16string& v) { return v == u"<half>" ? W(std::to_string(stored / 2)) : v; };
    if (!c.ps.empty()) TIniItem::SetString(section->Find(u"_ps"), value(c.ps));
    if (!c.sz.empty()) TIniItem::SetString(section->Find(u"_sz"), value(c.sz));
    Write("show.bin", show.Finish({}));
    KvRun run = Kv({"cat", Path("show.bin"), WideToUtf8(c.record)});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
}

TEST_F(Container, TailsThatCannotBeAreDamaged) {
  const std::string directory = DeflateRaw("[a]\r\n_ps=0\r\n_sz=1\r\n");
  const int64_t t8 = static_cast<int64_t>(directory.size());  // T - 8 when the directory starts the file
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // A short tail is the directory, an 8-byte P and the mark; a long tail adds an 8-byte V. "good
  // long" sets V to t8 + 12, which is the offset where V itself starts (t8 + 8 + 4). The case
  // names show that a large V puts the base far before and a negative V puts it past the end.
  auto shortTail = [&](int64_t p) { return directory + Int64Bytes(p) + ".dne"; };
  auto longTail = [&](int64_t p, int64_t v) { return directory + Int64Bytes(p) + ".dne" + Int64Bytes(v); };
  struct Case { const char* name; std::string bytes; std::string error; };
  const Case cases[] = {
      {"good short", shortTail(0), ""},
      {"good long", longTail(0, t8 + 12), ""},
      {"D negative", shortTail(-1), "Slide-show File Damaged"},
      {"D past T-8", shortTail(t8 + 1), "Slide-show File Damaged"},
      {"D at T-8: no directory", shortTail(t8), "Slide-show File Damaged"},
      {"P the smallest", shortTail(kMin), "Slide-show File Damaged"},
      {"base far before", longTail(0, kMax), "Slide-show File Damaged"},
      {"base past the end", longTail(0, -100), "Slide-show File Damaged"},
      {"P + base overflows", longTail(kMax, -1), "Slide-show File Damaged"},
      {"V the smallest", longTail(0, kMin), "Slide-show File Damaged"},
      {"only the mark", ".dne", "Slide-show File Damaged"},
      {"mark after 7 bytes", "1234567.dne", "Slide-show File Damaged"},
      {"directory not deflate", std::string(20, '\xFF') + Int64Bytes(0) + ".dne", "Slide-show File Damaged"},
      {"empty file", "", ""},
      {"no mark", "just some bytes, no container", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("show.bin", c.bytes);
    auto unpack = Open("show.bin");
    EXPECT_EQ(ErrorOf(*unpack), c.error);
    EXPECT_EQ(unpack->IsOpen(), c.name == std::string("good short") || c.name == std::string("good long"));
  }
  auto missing = Open("no such file");
  EXPECT_FALSE(missing->IsOpen());
  EXPECT_EQ(ErrorOf(*missing), "Slideshow File not Found");
  std::u16string version = u"untouched";
  // When the file is missing, GetPackedShowVersion returns false and leaves its output untouched.
  EXPECT_FALSE(GetPackedShowVersion(W(Path("no such file")), version));
  EXPECT_EQ(version, u"untouched");
}

TEST_F(Container, DirectoryInflatingPastItsLimitIsDamaged) {
  // Zeros deflate about a thousandfold, so the file stays small.
  z_stream z{};
  // A negative window size makes zlib write raw deflate with no header, which is the form the
  // directory is read in.
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> zeros(1 << 20, 0);
  std::string packed;
  std::vector<uint8_t> out(1 << 16);
  // left starts one byte past kMaxDirectorySize, so the directory inflates to exactly one byte
  // more than allowed. Zeros are fed in pieces of up to 1 MiB.
  for (int64_t left = kMaxDirectorySize + 1; left > 0;) {
    uInt n = static_cast<uInt>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
    left -= n;
    z.next_in = zeros.data();
    z.avail_in = n;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      // Z_FINISH is passed only with the last piece, so the stream gets its final block. The inner
      // loop repeats while the output buffer comes back full, because more output may still be
      // pending.
      deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      packed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  // P = 0 and ".dne" form a short tail, which places the oversized directory at the start of the
  // file.
  Write("show.bin", packed + Int64Bytes(0) + ".dne");
  auto unpack = Open("show.bin");
  EXPECT_FALSE(unpack->IsOpen());
  EXPECT_EQ(ErrorOf(*unpack), "Slide-show File Damaged");
}

TEST_F(Container, RecordInflatingPastItsLimitIsRefused) {
  auto parent = MakeRef<TStringStream>(DeflateRaw(SampleText(10000, 11)));
  // The last argument caps the inflated size. At exactly 10000 the record reads back whole, and
  // 9999 throws EZDecompressionError.
  EXPECT_EQ(ReadStream(OpenRecord(parent.get(), kPackDeflated, false, kKavScrambleKey, 0, parent->GetSize(), 10000).get()),
            SampleText(10000, 11));
  EXPECT_THROW(OpenRecord(parent.get(), kPackDeflated, false, kKavScrambleKey, 0, parent->GetSize(), 9999),
               EZDecompressionError);
  // Without a parent stream, no record stream is made.
  EXPECT_EQ(OpenRecord(nullptr, kPackStored, false, kKavScrambleKey, 0, 0), nullptr);
}
