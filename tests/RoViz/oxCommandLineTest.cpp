#include "RoViz/oxCommandLine.h"

#include <gtest/gtest.h>

#include "RoViz/Win32/oqFileUtils.h"

namespace {

struct Parsed {
  TRef<TStringList> words = MakeRef<TStringList>();
  TRef<TCommandsStorage> switches = MakeRef<TCommandsStorage>();
  explicit Parsed(const std::u16string& line) { ParseCommandLine(line, words.get(), switches.get()); }

  std::vector<std::u16string> Params(const std::u16string& name) {
    std::vector<std::u16string> texts;
    TCommand* command = switches->Find(name);
    if (!command) return {u"<missing>"};
    for (int32_t i = 0; i < command->ParamCount(); ++i) texts.push_back(command->GetParam(i)->Text);
    return texts;
  }
};

}  // namespace

TEST(CommandLine, WordsAreSplitAndUnquoted) {
  struct Case { std::u16string line; std::vector<std::u16string> words; };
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
  EXPECT_EQ(UnquoteWord(u"x\"ab\"y", 2, 4), u"ab");
  EXPECT_EQ(UnquoteWord(u"\"", 1, 1), u"");
}

TEST(CommandLine, SwitchesGatherTheirParameters) {
  Parsed p(u"C:\\kav.exe loose -Show \"D:\\My Shows\\a b.kvshow\" -x 5 /s -SHOW Second -bare");
  EXPECT_EQ(p.Params(u""), (std::vector<std::u16string>{u"C:\\kav.exe", u"loose"}));
  EXPECT_EQ(p.Params(u"show"), (std::vector<std::u16string>{u"D:\\My Shows\\a b.kvshow", u"Second"}));
  EXPECT_EQ(p.Params(u"x"), (std::vector<std::u16string>{u"5", u"/s"}));
  EXPECT_TRUE(p.switches->Exists(u"bare"));
  EXPECT_EQ(p.Params(u"bare"), std::vector<std::u16string>{});
  EXPECT_FALSE(p.switches->Exists(u"Show"));
  EXPECT_EQ(p.switches->Find(u"x")->GetParam(0)->AsIntegerDef(-1), 5);
  EXPECT_EQ(p.switches->Find(u"x")->GetParam(1)->AsIntegerDef(-1), -1);
  EXPECT_EQ(p.switches->Find(u"x")->GetParam(2), nullptr);
}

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
  EXPECT_EQ(CommandWords(), nullptr);
}
