/*
 * Tests command-line parsing. SplitCommandLine breaks text into words at blanks, tabs and line
 * breaks, with double quotes grouping text and being removed. ParseCommandLine then files words
 * after a '-' word under that switch's lower-cased name, and words before any switch under the
 * empty name. InitCommandLine builds the global words, switches and text from the process
 * arguments, and DoneCommandLine releases them. The Arguments helper substitutes those arguments
 * through win::SetCommandLineArgs for one test case. For the filename and exename switches, POSIX
 * paths come back as Windows paths spelled as found on disk.
 */
#include "RoViz/oxCommandLine.h"

#include <gtest/gtest.h>

#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "platform/kernel/TempTree.h"
#include "platform/kernel/textconv.h"

namespace {

// Parses one line into its own word list and switch storage, leaving the global command line
// untouched.
struct Parsed {
  TRef<TStringList> words = MakeRef<TStringList>();
  TRef<TCommandsStorage> switches = MakeRef<TCommandsStorage>();
  explicit Parsed(const std::u16string& line) { ParseCommandLine(line, words.get(), switches.get()); }

  std::vector<std::u16string> Params(const std::u16string& name) {
    std::vector<std::u16string> texts;
    TCommand* command = switches->Find(name);
    // "<missing>" tells an absent switch apart from a present one with no parameters, which gives
    // an empty vector.
    if (!command) return {u"<missing>"};
    for (int32_t i = 0; i < command->ParamCount(); ++i) texts.push_back(command->GetParam(i)->Text);
    return texts;
  }
};

// The process's arguments replaced for the life of the object, and the command line read from
// them as at start-up.
class Arguments {
 public:
  // The arguments are substituted before InitCommandLine reads them. The destructor releases the
  // command line before removing the substitution.
  explicit Arguments(std::vector<std::string> args) : args_(std::move(args)) {
    win::SetCommandLineArgs(&args_);
    InitCommandLine();
  }
  ~Arguments() {
    DoneCommandLine();
    win::SetCommandLineArgs(nullptr);
  }
  // Copies are deleted, so the substitution is made and undone once per object.
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  static std::vector<std::u16string> Params(const std::u16string& name) {
    TCommand* command = CommandSwitches()->Find(name);
    if (!command) return {u"<missing>"};
    std::vector<std::u16string> texts;
    for (int32_t i = 0; i < command->ParamCount(); ++i) texts.push_back(command->GetParam(i)->Text);
    return texts;
  }

 private:
  std::vector<std::string> args_;
};

std::u16string Wide(const std::string& utf8) { return win::Utf8ToUtf16(utf8); }

}  // namespace

TEST(CommandLine, WordsAreSplitAndUnquoted) {
  struct Case { std::u16string line; std::vector<std::u16string> words; };
  // Quotes can sit inside a word and join its parts across a blank. A pair of quotes alone yields
  // an empty word, an unclosed quote runs to the end of the text, and empty text yields no words.
  const Case cases[] = {
      {u"  a\tb\r\nc  ", {u"a", u"b", u"c"}},
      {u"\"C:\\Program Files\\kav.exe\" -x", {u"C:\\Program Files\\kav.exe", u"-x"}},
      {u"C:\\My\" \"Show\\a.kav", {u"C:\\My Show\\a.kav"}},
      {u"\"\" x", {u"", u"x"}},
      {u"a\"b\"c \"d", {u"abc", u"d"}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    auto words = MakeRef<TStringList>();
    SplitCommandLine(c.line, words.get());
    std::vector<std::u16string> got;
    for (int32_t i = 0; i < words->GetCount(); ++i) got.push_back(words->Get(i));
    EXPECT_EQ(got, c.words) << std::string(c.line.begin(), c.line.end());
  }
  // Start is 1-based: start 2, length 4 of x"ab"y is "ab" with its quotes, which are removed; a
  // lone quote gives the empty word.
  EXPECT_EQ(UnquoteWord(u"x\"ab\"y", 2, 4), u"ab");
  EXPECT_EQ(UnquoteWord(u"\"", 1, 1), u"");
}

TEST(CommandLine, SwitchesGatherTheirParameters) {
  // Only '-' starts a switch here, so "/s" is a second parameter of -x. -Show and -SHOW merge
  // under "show", while the program path and "loose" go under the empty name.
  Parsed p(u"C:\\kav.exe loose -Show \"D:\\My Shows\\a b.kvshow\" -x 5 /s -SHOW Second -bare");
  EXPECT_EQ(p.Params(u""), (std::vector<std::u16string>{u"C:\\kav.exe", u"loose"}));
  EXPECT_EQ(p.Params(u"show"), (std::vector<std::u16string>{u"D:\\My Shows\\a b.kvshow", u"Second"}));
  EXPECT_EQ(p.Params(u"x"), (std::vector<std::u16string>{u"5", u"/s"}));
  EXPECT_TRUE(p.switches->Exists(u"bare"));
  EXPECT_EQ(p.Params(u"bare"), std::vector<std::u16string>{});
  // Names are held in lower case and Exists compares them as given, so "Show" is not found.
  EXPECT_FALSE(p.switches->Exists(u"Show"));
  // AsIntegerDef returns its default for "/s", which is not a number, and GetParam past the last
  // parameter returns null.
  EXPECT_EQ(p.switches->Find(u"x")->GetParam(0)->AsIntegerDef(-1), 5);
  EXPECT_EQ(p.switches->Find(u"x")->GetParam(1)->AsIntegerDef(-1), -1);
  EXPECT_EQ(p.switches->Find(u"x")->GetParam(2), nullptr);
}

// Runs on the real process line, so the test binary's own name must appear in it.
TEST(CommandLine, StartUpReadsTheProgramsOwnLine) {
  InitFileUtils();
  InitCommandLine();
  ASSERT_NE(CommandWords(), nullptr);
  ASSERT_GE(CommandWords()->GetCount(), 1);
  // The first word is the program as it was started; the empty-named switch holds it.
  TCommand* loose = CommandSwitches()->Find(u"");
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->GetParam(0)->Text, CommandWords()->Get(0));
  EXPECT_NE(CommandLine().find(u"roviz_tests"), std::u16string::npos);
  DoneCommandLine();
  // After DoneCommandLine the word list is gone, so CommandWords returns null.
  EXPECT_EQ(CommandWords(), nullptr);
}

// Whatever an argument holds (quotes, blanks, control characters, nothing at all), it reaches
// the words and the switches as given, and the words around it keep their bounds in the text.
TEST(CommandLine, EveryArgumentReachesTheSwitchesAsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::u16string name;
    std::vector<std::u16string> params;
    // This switch proves the odd word did not swallow or split the words after it.
    std::u16string next;  // a switch after the odd word, holding "5"
  };
  const Case cases[] = {
      {{"kav", "-show", "/home/u/My 5\" show.kvshow", "-x", "5"}, u"show", {u"/home/u/My 5\" show.kvshow"}, u"x"},
      {{"kav", "-show", "a\"b.kvshow", "-x", "5"}, u"show", {u"a\"b.kvshow"}, u"x"},
      {{"kav", "-show", "\"quoted\"", "\"", "x\"\"y", "-x", "5"}, u"show", {u"\"quoted\"", u"\"", u"x\"\"y"}, u"x"},
      {{"kav", "-t", "a b\tc", " lead", "trail ", "-x", "5"}, u"t", {u"a b\tc", u" lead", u"trail "}, u"x"},
      {{"kav", "", "-e", "", "tail", "", "-x", "5"}, u"e", {u"tail"}, u"x"},
      {{"kav", "-s", "C:\\dir with blank\\", "\\\"x\\", "-x", "5"}, u"s", {u"C:\\dir with blank\\", u"\\\"x\\"}, u"x"},
      {{"kav", "-u", "Stra\xC3\x9F" "e \xE2\x82\xAC", "-x", "5"}, u"u", {u"Stra\u00DFe \u20AC"}, u"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    // Scoped to one iteration, so each case reads its own arguments and the process line is
    // restored after it.
    Arguments arguments(c.args);
    ASSERT_EQ(CommandWords()->GetCount(), static_cast<int32_t>(c.args.size()));
    // Every argument, even an empty one, is one word: its UTF-8 text is converted to UTF-16 and
    // otherwise unchanged. In the -e case, though, the empty arguments are not kept as parameters.
    for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(CommandWords()->Get(static_cast<int32_t>(i)), Wide(c.args[i]));
    EXPECT_EQ(Arguments::Params(c.name), c.params);
    EXPECT_EQ(Arguments::Params(c.next), std::vector<std::u16string>{u"5"});
    EXPECT_EQ(Arguments::Params(u""), std::vector<std::u16string>{u"kav"});

    // The text splits into the same words; those without a double quote come back exactly.
    auto split = MakeRef<TStringList>();
    // CommandLine rebuilds one text from the arguments; splitting it must give the same word
    // count. Words containing a quote are skipped below, since splitting removes quotes.
    SplitCommandLine(CommandLine(), split.get());
    ASSERT_EQ(split->GetCount(), static_cast<int32_t>(c.args.size())) << win::Utf16ToUtf8(CommandLine());
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (c.args[i].find('"') != std::string::npos) continue;
      EXPECT_EQ(split->Get(static_cast<int32_t>(i)), Wide(c.args[i]));
    }
  }
}

// POSIX paths given to the path switches come back in the gate's Windows form, spelled as found,
// so the path utilities take them apart and the file opens; other switches keep their words.
TEST(CommandLine, PosixPathsOfThePathSwitchesComeBackInWindowsFormAndOpen) {
  TempTree tree;  // drive T:
  tree.MakeFile("Shows/My 5\" show.kvshow", "show");
  tree.MakeFile("Shows/Player.exe", "player");
  InitFileUtils();
  // Absolute POSIX paths in the tree become T: paths in the spelling found on disk, so
  // "shows/./PLAYER.EXE" comes back as "T:\Shows\Player.exe". Relative and drive-letter paths only
  // swap slashes for backslashes, -other keeps the POSIX text, and the word list keeps the
  // argument as given.
  Arguments arguments({"/usr/bin/kavviewer", "-filename", tree.Posix("Shows/My 5\" show.kvshow"), "-exename",
                       tree.Posix("shows/./PLAYER.EXE"), "-other", tree.Posix("Shows/Player.exe"), "-filename",
                       "rel/dir/a.kvshow", "C:/x/b.kvshow", "-exename", "T:\\Shows\\Player.exe"});
  EXPECT_EQ(Arguments::Params(u"filename"),
            (std::vector<std::u16string>{u"T:\\Shows\\My 5\" show.kvshow", u"rel\\dir\\a.kvshow", u"C:\\x\\b.kvshow"}));
  EXPECT_EQ(Arguments::Params(u"exename"),
            (std::vector<std::u16string>{u"T:\\Shows\\Player.exe", u"T:\\Shows\\Player.exe"}));
  EXPECT_EQ(Arguments::Params(u"other"), std::vector<std::u16string>{Wide(tree.Posix("Shows/Player.exe"))});
  EXPECT_EQ(CommandWords()->Get(2), Wide(tree.Posix("Shows/My 5\" show.kvshow")));

  const std::u16string show = Arguments::Params(u"filename")[0];
  EXPECT_EQ(ExtractFilePath(show, true), u"T:\\Shows\\");
  EXPECT_EQ(ExtractFileName(show), u"My 5\" show.kvshow");
  EXPECT_TRUE(FileExists(show));
  EXPECT_TRUE(FileExists(Arguments::Params(u"exename")[0]));
  win::HANDLE file = FileOpen(show, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  uint8_t bytes[8] = {};
  // Eight bytes are asked for, but the file holds only the four of "show", and that count is
  // returned.
  EXPECT_EQ(FileRead(file, bytes, 8, 0), 4);
  FileClose(file);
  EXPECT_EQ(std::string(bytes, bytes + 4), "show");
}
