/*
 * Tests the object modifier, which compiles the formula under "fn" for the target path under "dst"
 * and runs it with GetValue. Names in the formula are looked up first among the node's own keys
 * and then through a pluggable resolver. A fake resolver stands in for the property record, so
 * each test controls the values and can see which names were asked for. LoadMod sets the resolver
 * and its context before LoadFromNode, because compiling happens while loading. Later tests cover
 * parsing parameter descriptors, and how editing a parameter writes back to the node and forces a
 * recompile.
 */
#include "KavLib2/KavClasses/oxKavObjectMods.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/FilterTestSupport.h"
#include "RoViz/CalcTestSupport.h"
#include "RoViz/Text/oxTranslate.h"

using filtertest::TDoc;

namespace {

// Stands in for the property record: group times under "Group.T", parameter values under
// their paths, compared without case like the record's; records every name it is asked.
struct TFakeProps {
  // FakeResolve matches these keys ignoring case, so the map's ordering plays no part in which
  // value a name finds.
  std::map<std::string, double> values;
  // Every name passed to FakeResolve, in call order, including names that resolve to nothing.
  std::vector<std::string> asked;
};

// Returns a variable bound to the address of the stored double, so compiled code sees later
// changes to values; the first key equal ignoring case wins, and nullptr means the name is
// unknown.
TRef<TCalcFunc> FakeResolve(void* context, const std::string& name) {
  TFakeProps* props = static_cast<TFakeProps*>(context);
  props->asked.push_back(name);
  // Each char goes through unsigned char before tolower, since a negative char value is undefined
  // for it.
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (auto& [key, value] : props->values) {
    if (lower(key) == lower(name)) return TRef<TCalcFunc>(MakeRef<calctest::TVar>(name, &value));
  }
  return nullptr;
}

// LoadFromNode is expected to succeed even when the formula compiles to nothing, as in the failing
// cases below.
TRef<TKavObjectMod> LoadMod(TIniObject* node, TFakeProps& props) {
  TRef<TKavObjectMod> mod = MakeRef<TKavObjectMod>();
  mod->Resolver = FakeResolve;
  mod->ResolverContext = &props;
  EXPECT_TRUE(mod->LoadFromNode(node));
  return mod;
}

// Wraps key lines in section S as an object M of type Mod; each key line must end in "\r\n".
std::string ModText(const std::string& keys) {
  return "[S]\r\nobject M:Mod\r\n" + keys + "end\r\n";
}

}  // namespace

TEST(ObjectMods, ValuesOnAFakeResolver) {
  struct Case {
    std::string keys;
    double value;
  };
  // The pluses reduce to a single addition: at 256 bytes the formula still compiles and gives T +
  // 1 = 1.5, but one byte more yields no code and 0.
  const std::string longFn = "T" + std::string(255, '+') + "1";  // 257 bytes
  const std::string fullFn = "T" + std::string(254, '+') + "1";  // 256 bytes
  // Traced: value+10 on Opacity reads 40 and gives 50; Amp*2+T on Pos.X takes Amp 5 from the node
  // and T as Pos.T 0.5, giving 10.5. A failed run and a failed compile both give 0.
  const std::vector<Case> cases = {
      {"fn=T*T\r\ndst=Pos.T\r\n", 0.25},
      {"fn=t*t\r\ndst=pos.t\r\n", 0.25},  // T and the group part in any case
      {"fn=value+10\r\ndst=Opacity\r\n", 50.0},
      {"fn=Sin(T*Pi)\r\ndst=Pos.T\r\n", 1.0},
      {"fn=QSplineGraph(T, 0, 0, 1, 1)\r\ndst=Pos.T\r\n", 0.5},
      {"fn=Amp*2+T\r\ndst=Pos.X\r\nAmp=5\r\n", 10.5},
      {"fn=Amount*Height\r\ndst=Opacity\r\nAmount=7\r\nHeight=3\r\n", 21.0},
      {"fn=Scale.T+Pos.X\r\ndst=Opacity\r\n", 0.75 + 12.0},
      {"fn=Pos.X/Pos.Y\r\ndst=Opacity\r\n", 0.0},  // division by a zero value: 0, not inf
      {"fn=Sqrt(Pos.X-100)\r\ndst=Opacity\r\n", 0.0},
      {"fn=Pos\r\ndst=Opacity\r\n", 0.0},          // the fake knows no bare group
      {"fn=Mode\r\ndst=Opacity\r\nMode=abc\r\n", 0.0},  // not a number: names nothing
      {"fn=T*\r\ndst=Pos.T\r\n", 0.0},
      {"fn=T\r\ndst=\r\n", 0.0},
      {"fn=\r\ndst=Pos.T\r\n", 0.0},
      {"fn=" + longFn + "\r\ndst=Pos.T\r\n", 0.0},
      {"fn=" + fullFn + "\r\ndst=Pos.T\r\n", 1.5},
  };
  InitKavObjectMods();
  for (const Case& c : cases) {
    TDoc doc(ModText(c.keys));
    TFakeProps props;
    // T is the group time of dst: Pos.T for Pos targets and Opacity.T for Opacity. Pos.Y is 0 for
    // the division case.
    props.values = {{"Pos.T", 0.5}, {"Opacity.T", 0.5}, {"Scale.T", 0.75}, {"Opacity", 40.0},
                    {"Pos.X", 12.0}, {"Pos.Y", 0.0}};
    TRef<TKavObjectMod> mod = LoadMod(doc.Node(u"M"), props);
    EXPECT_NEAR(mod->GetValue(), c.value, 1e-12) << c.keys;
    // A modifier is inactive exactly when compiling produced no code, whatever the cause.
    EXPECT_EQ(mod->Inactive, mod->Code.IsEmpty()) << c.keys;
    EXPECT_EQ(mod->IsActive(), 2);
  }
}

TEST(ObjectMods, NamesResolveInOrder) {
  TDoc doc(ModText("fn=Amp*T+value+Amount\r\ndst=Scale.X\r\nAmp=5\r\nAmount=2\r\n"));
  TFakeProps props;
  props.values = {{"Scale.T", 0.5}, {"Scale.X", 100.0}, {"Amp", 99.0}};
  TRef<TKavObjectMod> mod = LoadMod(doc.Node(u"M"), props);
  // T is the dst's group time; value is dst; node keys come before the resolver, and "Amount"
  // is a constant, not a time.
  EXPECT_EQ(props.asked, (std::vector<std::string>{"Scale.T", "Scale.X"}));
  // Node keys become immediate operands (mulc 5, addc 2), while each resolver name is a call, so
  // the fake's Amp of 99 is never read.
  EXPECT_EQ(calctest::Listing(mod->Code),
            "call(0) Scale.T; mulc 5; call(0) Scale.X; add; addc 2");
  // 0.5 * 5 + 100 + 2 = 104.5; once Scale.T is 1.0 the same code gives 5 + 100 + 2 = 107.
  EXPECT_DOUBLE_EQ(mod->GetValue(), 104.5);
  props.values["Scale.T"] = 1.0;  // variables are read at each run
  EXPECT_DOUBLE_EQ(mod->GetValue(), 107.0);

  // Sin(T*Pi) follows the segment: 0 at both ends, 1 in the middle.
  TDoc sine(ModText("fn=Sin(T*Pi)\r\ndst=Angle.T\r\n"));
  TFakeProps time;
  time.values = {{"Angle.T", 0.0}};
  TRef<TKavObjectMod> wave = LoadMod(sine.Node(u"M"), time);
  for (auto [t, v] : {std::pair{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.0}}) {
    time.values["Angle.T"] = t;
    EXPECT_NEAR(wave->GetValue(), v, 1e-12) << t;
  }
}

TEST(ObjectMods, DescriptorsReadOnlyFromKeysThatExist) {
  struct Case {
    const char* keys;
    size_t count;
  };
  // Only descriptors that parse are counted. In the first case Vector is no kind and pinfo3 lies
  // past pcount 3, giving 2. A huge pcount counts just the keys present (1). A negative, missing
  // or non-numeric pcount gives 0.
  const Case cases[] = {
      {"pcount=3\r\npinfo0=name:Amplitude;id:Amp;type:Float;range:0,10,5\r\n"
       "pinfo1=name:Bad;id:B;type:Vector\r\npinfo2=id:C;TYPE:combo\r\npinfo3=id:D;type:Int\r\n",
       2},
      {"pcount=2000000000\r\npinfo0=id:A;type:Int\r\npinfo99999999999=id:Z;type:Int\r\n", 1},
      {"pcount=-5\r\npinfo0=id:A;type:Int\r\n", 0},
      {"pinfo0=id:A;type:Int\r\n", 0},
      {"pcount=x\r\npinfo0=id:A;type:Int\r\n", 0},
  };
  for (const Case& c : cases) {
    TDoc doc(ModText(std::string("fn=1\r\ndst=Opacity\r\n") + c.keys));
    TFakeProps props;
    TRef<TKavObjectMod> mod = LoadMod(doc.Node(u"M"), props);
    EXPECT_EQ(mod->GetParamCount(), static_cast<int32_t>(c.count)) << c.keys;
  }

  TFilterParamInfo info;
  ASSERT_TRUE(ParseModParamInfo("name:Amplitude;id:Amp;type:Float;range:0,10,5", info));
  EXPECT_EQ(info.Key, "Amp");
  EXPECT_EQ(info.DisplayName, u"Amplitude");
  EXPECT_EQ(info.Kind, kModParamFloat);
  EXPECT_EQ(info.Minimum, 0.0);
  EXPECT_EQ(info.Maximum, 10.0);
  EXPECT_EQ(info.Default, 5.0);
  // Field names and kinds ignore case. info is reused, but every field is reset, so the earlier 10
  // and 5 do not carry over. A one-number range sets only the minimum.
  ASSERT_TRUE(ParseModParamInfo("ID:N;Type:int;range:-5", info));
  EXPECT_EQ(info.Kind, kModParamInt);
  EXPECT_EQ(info.Minimum, -5.0);
  EXPECT_EQ(info.Maximum, 100.0);
  EXPECT_EQ(info.Default, 0.0);
  ASSERT_TRUE(ParseModParamInfo("id:S;type:String;range:1,2,3", info));
  EXPECT_EQ(info.Maximum, 100.0);  // range only for Int and Float
  // A descriptor without a type is rejected, and so is an empty one.
  EXPECT_FALSE(ParseModParamInfo("id:S", info));
  EXPECT_FALSE(ParseModParamInfo("", info));
}

TEST(ObjectMods, EditingAParameterDropsThePresetAndRecompiles) {
  TDoc doc(ModText("fn=Amp*T\r\ndst=Pos.T\r\nAmp=5\r\nPreset=Effects#Bounce\r\npcount=1\r\n"
                   "pinfo0=name:Amplitude;id:Amp;type:Float;range:0,10,5\r\n"));
  TIniObject* node = doc.Node(u"M");
  TFakeProps props;
  props.values = {{"Pos.T", 0.5}};
  TRef<TKavObjectMod> mod = LoadMod(node, props);
  // Amp 5 times Pos.T 0.5.
  EXPECT_DOUBLE_EQ(mod->GetValue(), 2.5);

  std::u16string name;
  // The name is dst, a colon, and the part of Preset after '#'. With a translation handler set,
  // both parts pass through it, and the bracketing handler makes that visible.
  SetTranslationHandler(filtertest::Bracket);
  mod->GetName(name);
  EXPECT_EQ(name, u"Objects|mod_Pos.T|Pos.T: Effects|Bounce|Bounce");
  SetTranslationHandler(nullptr);
  mod->GetName(name);
  EXPECT_EQ(name, u"Pos.T: Bounce");

  std::u16string text;
  mod->GetParamText(0, text);
  EXPECT_EQ(text, u"5");
  EXPECT_EQ(mod->SetParamText(0, u"8"), 1);
  EXPECT_EQ(TDoc::Value(node, "Amp"), "8");
  EXPECT_EQ(TDoc::Value(node, "Preset"), "<none>");
  EXPECT_EQ(TDoc::Value(node, "$rev"), "1");
  mod->GetName(name);
  EXPECT_EQ(name, u"Pos.T");
  // The node is still the modifier's own; its new revision compiles the new constant.
  ASSERT_TRUE(mod->LoadFromNode(node));
  // After reloading: 8 * 0.5 = 4.0. Setting the same text again returns 0.
  EXPECT_DOUBLE_EQ(mod->GetValue(), 4.0);
  EXPECT_EQ(mod->SetParamText(0, u"8"), 0);
}
