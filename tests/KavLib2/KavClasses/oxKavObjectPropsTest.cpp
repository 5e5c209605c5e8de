/*
 * Tests the per-object property record. Load builds it from an object node: its kind, its key
 * frames sorted by time, the modifiers and filters nested in them, and its child records. Evaluate
 * fills Values for a slide time by interpolating each group between its key frames and then
 * running the modifiers. Helpers parse parameter paths, read and write key values, scale times and
 * set aspect factors. Reloading the same node keeps existing child records matched by GUID, and
 * keeps modifiers and filters whose nodes are unchanged. The fixture starts the filter, modifier
 * and record units for each test.
 */
#include "KavLib2/KavClasses/oxKavObjectProps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "KavLib2/KavClasses/FilterTestSupport.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxUTF8.h"

using filtertest::TDoc;

namespace {

// The slide length and the two origin offsets given to Load. PrevEffectEnd adds kI to a key time,
// NextEffectBegin counts from kL - kO, and SlideEnd counts from kL.
constexpr int32_t kL = 10000, kI = 1000, kO = 2000;

// "object <name>:KeyPoint" with the given key lines (and nested objects), "\r\n"-separated.
std::string Key(const std::string& name, const std::string& lines) {
  return "object " + name + ":KeyPoint\r\n" + lines + "end\r\n";
}

// A modifier object M with target dst and formula fn; any extra key lines follow. Nested inside a
// key frame, it belongs to that frame.
std::string Mod(const std::string& dst, const std::string& fn, const std::string& more = "") {
  return "object M:Mod\r\ndst=" + dst + "\r\nfn=" + fn + "\r\n" + more + "end\r\n";
}

// A document whose section [S] holds one object O of the type with the given body.
std::string Object(const std::string& type, const std::string& body) {
  return "[S]\r\nobject O:" + type + "\r\n" + body + "end\r\n";
}

// The slide length defaults to kL; the offsets are always kI and kO.
TRef<TKavObjectProps> LoadProps(TIniObject* node, int32_t l = kL) {
  TRef<TKavObjectProps> props = MakeRef<TKavObjectProps>();
  props->Load(node, l, kI, kO);
  return props;
}

// The false flag leaves child records unevaluated, as ChildrenEvaluateWithTheirParent shows.
float ValueAt(TKavObjectProps* props, double t, int32_t param) {
  props->Evaluate(t, false);
  return props->Values[param];
}

// The filters, modifiers and property records are started for each test.
class ObjectProps : public ::testing::Test {
  filtertest::TStartedUnits units_;
};

}  // namespace

TEST_F(ObjectProps, KindsAndPaths) {
  struct Kind {
    const char* type;
    const char* keys;
    int32_t kind;
  };
  // Type names match ignoring case (box, TEXT, Viewport). Image becomes AniImage only for
  // AnimEnable=1, not for "yes". An unknown type gets the unknown kind, while KindName keeps the
  // written type.
  const Kind kinds[] = {
      {"Frame", "", kKavKindFrame},           {"box", "", kKavKindBox},
      {"Image", "", kKavKindImage},           {"Image", "AnimEnable=1\r\n", kKavKindAniImage},
      {"Image", "AnimEnable=yes\r\n", kKavKindImage},
      {"AniImage", "", kKavKindAniImage},     {"TEXT", "", kKavKindText},
      {"Button", "", kKavKindButton},         {"Video", "", kKavKindVideo},
      {"ViewPort", "", kKavKindViewPort},     {"Viewport", "", kKavKindViewPort},
      {"MaskStencil", "", kKavKindMaskStencil}, {"MaskContent", "", kKavKindMaskContent},
      {"Splitter", "", kKavKindUnknown},
  };
  for (const Kind& k : kinds) {
    TDoc doc(Object(k.type, k.keys));
    TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"));
    EXPECT_EQ(props->Kind, k.kind) << k.type << " " << k.keys;
    EXPECT_EQ(props->KindName, Utf8ToWide(k.type));
  }

  struct Path {
    const char* path;
    bool ok;
    int32_t group, param;
  };
  // A path is a group name, optionally followed by a dot and a letter. The .T suffix names the
  // group's time and gives param -1. A bare group is accepted only where it is a parameter itself
  // (Opacity, Angle, Blur). Unknown groups or letters fail.
  const Path paths[] = {
      {"Opacity", true, kKavGroupOpacity, kKavOpacity},
      {"Opacity.T", true, kKavGroupOpacity, -1},
      {"pos.x", true, kKavGroupPos, kKavPosX},
      {"Pos.t", true, kKavGroupPos, -1},
      {"Angle", true, kKavGroupAngle, kKavAngle},
      {"Angle.Y", true, kKavGroupAngle, kKavAngleY},
      {"Center.Y", true, kKavGroupCenter, kKavCenterY},
      {"Blur", true, kKavGroupBlur, kKavBlur},
      {"Color.T", true, kKavGroupColor, -1},
      {"Frame.S", true, kKavGroupFrame, kKavFrameS},
      {"Pos", false, -1, -1},
      {"Pos.W", false, -1, -1},
      {"Hue.T", false, -1, -1},
      {".T", false, -1, -1},
      {"", false, -1, -1},
  };
  for (const Path& p : paths) {
    // On failure the outputs are not checked.
    int32_t group = -1, param = -1;
    EXPECT_EQ(ParseParamPath(p.path, group, param), p.ok) << p.path;
    if (!p.ok) continue;
    EXPECT_EQ(group, p.group) << p.path;
    EXPECT_EQ(param, p.param) << p.path;
  }
}

TEST_F(ObjectProps, KeyFrameTimesFromEachOrigin) {
  struct Case {
    const char* keys;
    double time;
  };
  // Times are truncated toward zero: 1500.75 becomes 1500, and -2.9 from SlideEnd becomes 10000 -
  // 2. An unreadable time with an unknown origin gives 0, and so does a key frame with no keys.
  const Case cases[] = {
      {"Time=500\r\n", 500},
      {"Time=500\r\nOrigin=SlideBegin\r\n", 500},
      {"Time=500\r\nOrigin=prevEffectEnd\r\n", kI + 500},
      {"Time=-100\r\nOrigin=NextEffectBegin\r\n", kL - kO - 100},
      {"Time=-500\r\nOrigin=SlideEnd\r\n", kL - 500},
      {"Time=1500.75\r\n", 1500},
      {"Time=-2.9\r\nOrigin=SlideEnd\r\n", kL - 2},
      {"Time=abc\r\nOrigin=Middle\r\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    TDoc doc(Object("Box", Key("K", c.keys)));
    TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"));
    // Each case yields exactly one key frame, even one with no keys.
    ASSERT_EQ(props->KeyFrames.size(), 1u);
    EXPECT_EQ(props->KeyFrames[0]->Time, c.time) << c.keys;
  }
}

TEST_F(ObjectProps, InterpolationPerGroup) {
  // K1 sets every group; K2 only Opacity and Pos (a Position holding one number leaves Pos.Y
  // at its default); K3 (500 before the end) only Opacity. Scale has one key frame.
  TDoc doc(Object("Box", Key("K1", "Time=1000\r\nOpacity=0\r\nPosition=10,20\r\nScaleX=50\r\n") +
                             Key("K3", "Time=-500\r\nOrigin=SlideEnd\r\ngrps=1\r\nOpacity=40\r\n") +
                             Key("K2", "Time=3000.75\r\ngrps=3\r\nOpacity=100\r\nPosition=30\r\n")));
  TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"));
  // LastTime is -1 until the first Evaluate.
  EXPECT_EQ(props->LastTime, -1.0);
  ASSERT_EQ(props->KeyFrames.size(), 3u);
  // K2 at 3000 is written last but sorts between K1 at 1000 and K3 at 9500; Index follows the
  // sorted position.
  EXPECT_EQ(TIniItem::GetName(props->KeyFrames[1]->Node), u"K2");  // sorted by time
  EXPECT_EQ(props->KeyFrames[1]->Index, 1);

  struct Case {
    double t;
    float opacity, posX, posY, scaleX, scaleY;
  };
  // At 2000 Opacity is halfway from 0 to 100 (50), and Pos.Y falls from 20 to K2's default 0. At
  // 6250 Opacity runs from K2's 100 toward K3's 40: (6250 - 3000) / (9500 - 3000) = 0.5, giving
  // 70.
  const Case cases[] = {
      {0, 0, 10, 20, 50, 100},       // before the first key frame: its values
      {1000, 0, 10, 20, 50, 100},
      {2000, 50, 20, 10, 50, 100},
      {3000, 100, 30, 0, 50, 100},
      {6250, 70, 30, 0, 50, 100},    // Pos has no key frame after K2
      {9500, 40, 30, 0, 50, 100},
      {10000, 40, 30, 0, 50, 100},
      {25000, 40, 30, 0, 50, 100},   // clamped to the slide's end
      {-3000, 0, 10, 20, 50, 100},
  };
  for (const Case& c : cases) {
    props->Evaluate(c.t, false);
    EXPECT_FLOAT_EQ(props->Values[kKavOpacity], c.opacity) << c.t;
    EXPECT_FLOAT_EQ(props->Values[kKavPosX], c.posX) << c.t;
    EXPECT_FLOAT_EQ(props->Values[kKavPosY], c.posY) << c.t;
    EXPECT_FLOAT_EQ(props->Values[kKavScaleX], c.scaleX) << c.t;
    EXPECT_FLOAT_EQ(props->Values[kKavScaleY], c.scaleY) << c.t;
    // LastTime keeps the requested time even where the value is clamped (25000, -3000).
    EXPECT_EQ(props->LastTime, c.t);
  }
  // The segment search runs both ways from where it was.
  EXPECT_FLOAT_EQ(ValueAt(props.get(), 2000, kKavOpacity), 50);
}

TEST_F(ObjectProps, KeyFramesSortStablyAndLaterTiesWin) {
  TDoc doc(Object("Box", Key("A", "Time=2000\r\nOpacity=10\r\n") +
                             Key("B", "Time=1000\r\nOpacity=20\r\n") +
                             Key("C", "Time=2000\r\nOpacity=30\r\n") +
                             Key("D", "Time=0\r\nOpacity=40\r\n")));
  TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"));
  std::u16string order;
  for (const TKavKeyFrame* frame : props->KeyFrames) order += TIniItem::GetName(frame->Node);
  // The sort is stable: A and C tie at 2000 and stay in written order, giving D, B, A, C. The
  // reordering shows in KeyFrameChanges.
  EXPECT_EQ(order, u"DBAC");
  EXPECT_GT(props->KeyFrameChanges, 0);
  EXPECT_FLOAT_EQ(ValueAt(props.get(), 1500, kKavOpacity), 15);  // 20 -> A's 10
  EXPECT_FLOAT_EQ(ValueAt(props.get(), 2000, kKavOpacity), 30);  // at the tie C has begun
  // Halfway from D's 40 to B's 20 gives 30, after the search has moved back past the tie.
  EXPECT_FLOAT_EQ(ValueAt(props.get(), 500, kKavOpacity), 30);
}

TEST_F(ObjectProps, RecordsWithoutOrWithOneKeyFrame) {
  // No key frame: values set from outside stay.
  TDoc none(Object("Frame", ""));
  TRef<TKavObjectProps> root = LoadProps(none.Node(u"O"));
  // With no key frame the defaults stay (Opacity 100), and Evaluate does not overwrite a value set
  // with SetValue.
  EXPECT_FLOAT_EQ(root->Values[kKavOpacity], 100);
  root->SetValue(kKavScaleX, 37.5f);
  root->Evaluate(5000, true);
  EXPECT_FLOAT_EQ(root->Values[kKavScaleX], 37.5f);

  // One key frame: its values, constant; with a modifier the fraction runs after its time.
  TDoc one(Object("Box", Key("K", "Time=2000\r\nOpacity=20\r\ngrps=1\r\n" +
                                      Mod("Opacity", "value+T*100"))));
  TRef<TKavObjectProps> props = LoadProps(one.Node(u"O"));
  struct Case {
    double t;
    float opacity;
  };
  // The fraction is 0 up to 2000, then runs to 1 over 2000 to 10000. value+T*100 gives 20 + 0.5 *
  // 100 = 70 at 6000 and 120 at the end.
  for (const Case& c : {Case{0, 20}, Case{2000, 20}, Case{6000, 70}, Case{10000, 120}}) {
    EXPECT_FLOAT_EQ(ValueAt(props.get(), c.t, kKavOpacity), c.opacity) << c.t;
    EXPECT_FLOAT_EQ(props->Values[kKavScaleX], 100) << c.t;  // a group outside the mask
  }
  // No key frame sets Color, and its group reports Last as -1.
  EXPECT_EQ(props->Groups[kKavGroupColor].Last, -1);
  // The switch is not per record, so it is turned back on right after the check.
  SetKavModifiersEnabled(false);
  EXPECT_FLOAT_EQ(ValueAt(props.get(), 6000, kKavOpacity), 20);
  SetKavModifiersEnabled(true);

  // Key frames of mask objects set no group.
  TDoc mask(Object("MaskStencil", Key("K", "Opacity=10\r\n")));
  EXPECT_FLOAT_EQ(ValueAt(LoadProps(mask.Node(u"O")).get(), 0, kKavOpacity), 100);
}

TEST_F(ObjectProps, OneKeyFrameGroupWithATimeModifier) {
  // Pos has one key frame (K2 at 2000) among several: its fraction is 0 up to K2 and runs
  // over the rest of the slide after it; the time modifier squares it, and Pos.Y shows it.
  TDoc doc(Object("Box", Key("K1", "Time=0\r\ngrps=1\r\nOpacity=50\r\n") +
                             Key("K2", "Time=2000\r\ngrps=3\r\nOpacity=0\r\nPosition=5,7\r\n" +
                                           Mod("Pos.T", "T*T") + Mod("Pos.Y", "Pos.T*100"))));
  TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"));
  struct Case {
    double t;
    float posY;
  };
  // Pos.T is (t - 2000) / 8000, squared by T*T: 0.5² = 0.25, giving 25 at 6000, and 1, giving 100
  // at 10000. Pos.Y's modifier reads the already modified Pos.T; Pos.X keeps K2's 5.
  for (const Case& c : {Case{0, 0}, Case{1000, 0}, Case{2000, 0}, Case{6000, 25},
                        Case{10000, 100}}) {
    props->Evaluate(c.t, false);
    EXPECT_FLOAT_EQ(props->Values[kKavPosY], c.posY) << c.t;
    EXPECT_FLOAT_EQ(props->Values[kKavPosX], 5) << c.t;
  }
}

TEST_F(ObjectProps, ModifiersOnEachTarget) {
  // Two key frames 1000 ms apart that set every group; the modifier sits in the first.
  const std::string first =
      "Time=0\r\nOpacity=0\r\nPosition=0,0\r\nZPos=0\r\nScaleX=100\r\nScaleY=100\r\nAngle=0\r\n"
      "AngleX=0\r\nAngleY=0\r\nCenterPos=0,0\r\nBlur=0\r\nZoom=100\r\nOffsX=0\r\nOffsY=0\r\n";
  const std::string second =
      "Time=1000\r\nOpacity=100\r\nPosition=100,200\r\nZPos=10\r\nScaleX=200\r\nScaleY=300\r\n"
      "Angle=90\r\nAngleX=45\r\nAngleY=30\r\nCenterPos=10,20\r\nBlur=50\r\nZoom=100\r\n"
      "OffsX=40\r\nOffsY=80\r\n";
  // At a quarter of the segment without modifiers.
  const float plain[kKavParamCount] = {25,  25,   50, 2.5, 125, 150,  22.5, 11.25,
                                       7.5, 2.5, 5,  12.5, 100, 10,  20};
  struct Case {
    std::string mod;
    std::vector<std::pair<int32_t, float>> changed;  // parameters that leave the plain value
  };
  // Traced: 1-T turns 0.25 into 0.75, giving 75; T*6 gives 1.5 and passes the second key (150,
  // 300, 15); Angle.X+value is 11.25 + 22.5; Blur+Opacity is 12.5 + 25; value/Pos.Z is 25 / 2.5 =
  // 10. Color.T changes nothing because neither key frame sets Color.
  const Case cases[] = {
      {Mod("Opacity", "value+10"), {{kKavOpacity, 35}}},
      {Mod("Opacity.T", "1-T"), {{kKavOpacity, 75}}},
      {Mod("Pos.T", "T*T"), {{kKavPosX, 6.25f}, {kKavPosY, 12.5f}, {kKavPosZ, 0.625f}}},
      {Mod("pos.t", "T*6"), {{kKavPosX, 150}, {kKavPosY, 300}, {kKavPosZ, 15}}},  // overshoot
      {Mod("Pos.Z", "Amp*T", "Amp=8\r\n"), {{kKavPosZ, 2}}},
      {Mod("Pos.X", "Pos.Y"), {{kKavPosX, 50}}},
      {Mod("Scale.X", "value*2"), {{kKavScaleX, 250}}},
      {Mod("Angle", "Angle.X+value"), {{kKavAngle, 33.75f}}},
      {Mod("Center.T", "0.5"), {{kKavCenterX, 5}, {kKavCenterY, 10}}},
      {Mod("Blur", "Blur+Opacity"), {{kKavBlur, 37.5f}}},  // bare parameter names are values
      {Mod("Frame.T", "Scale*2"), {{kKavFrameX, 20}, {kKavFrameY, 40}}},  // a bare group: time
      {Mod("Frame.Y", "Pos.T*Frame.X"), {{kKavFrameY, 2.5f}}},
      {Mod("Opacity", "value/Pos.Z"), {{kKavOpacity, 10}}},
      {Mod("Opacity", "value/(Pos.Z-2.5)"), {{kKavOpacity, 0}}},  // a failed run gives 0
      {Mod("Color.T", "0.9"), {}},
      {Mod("Nowhere.T", "5"), {}},     // no such target: ignored
      {Mod("Opacity", "Foo+1"), {}},   // does not compile: dropped
  };
  for (const Case& c : cases) {
    // The modifier is appended to K1's keys, so it nests in the first key frame.
    TDoc doc(Object("Box", Key("K1", first + c.mod) + Key("K2", second)));
    TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"));
    props->Evaluate(250, false);
    float expected[kKavParamCount];
    std::copy(std::begin(plain), std::end(plain), expected);
    // Start from the plain values and overwrite only the parameters the case lists.
    for (auto [param, value] : c.changed) expected[param] = value;
    for (int32_t p = 0; p < kKavParamCount; ++p) {
      EXPECT_FLOAT_EQ(props->Values[p], expected[p]) << c.mod << " param " << p;
    }
  }
  // Same modifier, segment after it: the second key frame has none.
  TDoc doc(Object("Box", Key("K1", first + Mod("Opacity", "value+10")) + Key("K2", second)));
  TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"));
  // At 500 the time is still in K1's segment: 50 + 10 = 60. At 1000 the time is at K2, whose plain
  // 100 stands.
  EXPECT_FLOAT_EQ(ValueAt(props.get(), 500, kKavOpacity), 60);
  EXPECT_FLOAT_EQ(ValueAt(props.get(), 1000, kKavOpacity), 100);
  EXPECT_EQ(props->KeyFrames[0]->ModCount(), 1);
  SetKavModifiersEnabled(false);
  EXPECT_FLOAT_EQ(ValueAt(props.get(), 500, kKavOpacity), 50);
  SetKavModifiersEnabled(true);
}

TEST_F(ObjectProps, FrameOffsetsFollowTheZoom) {
  struct Case {
    std::string first, second;
    bool aspect;  // EnableAspect=1 and Aspect=2 at 100 x 100: AspectY becomes 0.02
    double t;
    float x, y;
  };
  // Zoom 200 to 400 is the factor 2 to 4. Offset times (zoom - 1) runs from 10 to 90: at 500 that
  // is 50 over zoom 3, and 50 / (3 - 1) = 25; at 250 it is 30 / (2.5 - 1) = 20.
  const Case cases[] = {
      // Zoom 200 -> 400, offsets 10 -> 30: the offset times the zoom's excess over 1 moves.
      {"Zoom=200\r\nOffsX=10\r\nOffsY=10\r\n", "Zoom=400\r\nOffsX=30\r\nOffsY=30\r\n", false,
       500, 25, 25},
      {"Zoom=200\r\nOffsX=10\r\nOffsY=10\r\n", "Zoom=400\r\nOffsX=30\r\nOffsY=30\r\n", false,
       250, 20, 20},
      {"Zoom=200\r\nOffsX=10\r\nOffsY=10\r\n", "Zoom=400\r\nOffsX=30\r\nOffsY=30\r\n", true,
       500, 25, 24},
      // Equal zooms, equal offsets, or a zoom at or below 1: plain interpolation.
      {"Zoom=200\r\nOffsX=10\r\nOffsY=10\r\n", "Zoom=200\r\nOffsX=30\r\nOffsY=30\r\n", false,
       500, 20, 20},
      {"Zoom=200\r\nOffsX=10\r\nOffsY=30\r\n", "Zoom=400\r\nOffsX=10\r\nOffsY=30\r\n", false,
       500, 10, 30},
      {"Zoom=50\r\nOffsX=10\r\nOffsY=10\r\n", "Zoom=60\r\nOffsX=30\r\nOffsY=30\r\n", false,
       500, 20, 20},
  };
  for (const Case& c : cases) {
    const std::string aspect = c.aspect ? "EnableAspect=1\r\nAspect=2\r\n" : "";
    TDoc doc(Object("Image", aspect + Key("K1", "Time=0\r\n" + c.first) +
                                 Key("K2", "Time=1000\r\n" + c.second)));
    TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"));
    props->ApplyAspect(100, 100);
    props->Evaluate(c.t, false);
    EXPECT_FLOAT_EQ(props->Values[kKavFrameX], c.x) << c.first << c.t;
    EXPECT_FLOAT_EQ(props->Values[kKavFrameY], c.y) << c.first << c.t;
  }
}

TEST_F(ObjectProps, AspectRule) {
  struct Case {
    const char* keys;
    int32_t width, height;
    float x, y;
  };
  // Both factors start at 0.01. With EnableAspect=1, a positive Aspect and r = width / height: if
  // r <= Aspect, Y becomes 0.01 * Aspect / r (0.02 for Aspect 2); otherwise X becomes 0.01 * r /
  // Aspect (0.02 for 0.5, and 160 / 90 times 0.01 for 160 x 90). A zero size, or a non-positive or
  // missing Aspect, leaves both at 0.01.
  const Case cases[] = {
      {"EnableAspect=0\r\nAspect=2\r\n", 100, 100, 0.01f, 0.01f},
      {"EnableAspect=1\r\nAspect=2\r\n", 100, 100, 0.01f, 0.02f},   // r <= Aspect
      {"EnableAspect=1\r\nAspect=0.5\r\n", 100, 100, 0.02f, 0.01f},  // r > Aspect
      {"EnableAspect=1\r\nAspect=1\r\n", 160, 90, 0.01f * 160 / 90, 0.01f},
      {"EnableAspect=1\r\nAspect=1\r\n", 0, 90, 0.01f, 0.01f},
      {"EnableAspect=1\r\nAspect=-1\r\n", 100, 100, 0.01f, 0.01f},
      {"EnableAspect=1\r\n", 100, 100, 0.01f, 0.01f},
  };
  for (const Case& c : cases) {
    TDoc doc(Object("Image", c.keys));
    TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"));
    props->AspectX = props->AspectY = 5;  // the rule starts afresh
    props->ApplyAspect(c.width, c.height);
    EXPECT_FLOAT_EQ(props->AspectX, c.x) << c.keys << c.width;
    EXPECT_FLOAT_EQ(props->AspectY, c.y) << c.keys << c.width;
  }
}

TEST_F(ObjectProps, ReloadKeepsRecordsByGuid) {
  std::string children;
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    children += std::string("object ") + name + ":Box\r\nGUID={" + name + "}\r\nend\r\n";
  }
  children += "object N:Text\r\nend\r\n";  // no GUID
  TDoc doc(Object("Frame", children));
  TIniObject* root = doc.Node(u"O");
  std::vector<std::u16string> reported;
  TRef<TLog> log = MakeRef<TLog>();
  log->OutputHandler = [&](const std::u16string& line) { reported.push_back(line); };
  SetLog(log);
  TRef<TKavObjectProps> props = LoadProps(root);
  // Loading writes a new GUID into the node that lacks one, and logs exactly one line for it.
  EXPECT_EQ(reported, std::vector<std::u16string>{u"KavObject GUID not Assigned"});
  ASSERT_EQ(props->ChildCount(), 6);
  const std::string written = TDoc::Value(root->FindObject(u"N"), "GUID");
  // 38 characters: the braced textual GUID form.
  EXPECT_EQ(written.size(), 38u);
  EXPECT_EQ(Utf8ToWide(written), props->Children[5]->GUID);
  std::vector<TKavObjectProps*> before = props->Children;
  for (TKavObjectProps* child : before) child->_AddRef();  // kept alive to compare identities

  // A new object in front, C removed, E moved before D: the others keep their records.
  TIniObject* fresh = TIniObject::Create(root, u"X", u"Image");
  TIniItem::SetRawValue(fresh->FindOrAddBytes("GUID"), "{X}");
  // detach hands the item's reference to Insert, so moved does not release it.
  TRef<TIniItem> moved(root->RemoveAt(root->FindObject(u"X")->Index));
  root->Insert(0, moved.detach());
  // C stays alive in c until the test ends but is no longer under root.
  TRef<TIniItem> c(root->RemoveAt(root->FindObject(u"C")->Index));
  TRef<TIniItem> e(root->RemoveAt(root->FindObject(u"E")->Index));
  // E is inserted at D's current index, which puts it right before D.
  root->Insert(root->FindObject(u"D")->Index, e.detach());
  props->Load(root, kL, kI, kO);
  EXPECT_EQ(reported.size(), 1u);  // the GUID written the first time is found again
  SetLog(nullptr);

  const std::vector<std::u16string> guids = {u"{X}", u"{A}", u"{B}", u"{E}", u"{D}",
                                             Utf8ToWide(written)};
  ASSERT_EQ(props->ChildCount(), 6);
  // nullptr marks X, which has no earlier record to compare.
  const std::vector<TKavObjectProps*> expected = {nullptr,   before[0], before[1],
                                                  before[4], before[3], before[5]};
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(props->Children[i]->GUID, guids[i]) << i;
    if (expected[i]) {
      EXPECT_EQ(props->Children[i], expected[i]) << i;
    }
    EXPECT_EQ(props->Children[i]->Parent, props.get());
    // ParentIndex follows each record's new position after the reordering.
    EXPECT_EQ(props->Children[i]->ParentIndex, i);
  }
  EXPECT_EQ(props->Children[0]->Kind, kKavKindImage);
  EXPECT_EQ(before[2]->RefCount(), 1);  // C's record was let go
  // Releases the references taken with _AddRef.
  for (TKavObjectProps* child : before) child->Free();
}

TEST_F(ObjectProps, ReloadReusesModifiersAndRebuildsChangedFilters) {
  TDoc doc(Object("Box", Key("K1", "Time=0\r\nOpacity=0\r\n" + Mod("Opacity", "value+10") +
                                       "object Levels:Filter\r\nMin=10\r\nend\r\n"
                                       "object Invert:Filter\r\nend\r\n"
                                       "object Unknown:Filter\r\nend\r\n") +
                             Key("K2", "Time=1000\r\nOpacity=100\r\n")));
  TIniObject* node = doc.Node(u"O");
  TRef<TKavObjectProps> props = LoadProps(node);
  TKavKeyFrame* frame = props->KeyFrames[0];
  ASSERT_EQ(frame->ModCount(), 1);
  TRef<TKavObjectMod> mod = frame->Mods[0];
  // Filters run in written order: the chain's tail is the first written.
  TRef<TObjectFilter> invert = TRef<TObjectFilter>::Share(frame->Filters);
  ASSERT_TRUE(invert);
  TRef<TObjectFilter> levels = TRef<TObjectFilter>::Share(invert->Next);
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->Name, u"Levels");
  EXPECT_EQ(levels->Next, nullptr);

  // Reloading an unchanged node keeps the same key frame, modifier and filter objects.
  props->Load(node, kL, kI, kO);
  EXPECT_EQ(props->KeyFrames[0], frame);
  EXPECT_EQ(frame->Mods[0], mod);
  EXPECT_EQ(frame->Filters, invert.get());
  EXPECT_EQ(frame->Filters->Next, levels.get());

  // Another writer changed the Levels node and its "$rev": that filter is rebuilt.
  TIniObject* levelsNode = node->FindObject(u"K1")->FindObject(u"Levels");
  TDoc::Set(levelsNode, "Min", "20");
  TDoc::Set(levelsNode, "$rev", "4");
  // The modifier's formula and $rev change as well, so it is rebuilt as a new object.
  TDoc::Set(node->FindObject(u"K1")->FindObject(u"M"), "fn", "value+20");
  TDoc::Set(node->FindObject(u"K1")->FindObject(u"M"), "$rev", "9");
  props->Load(node, kL, kI, kO);
  // Invert's node did not change, so it is kept and linked to the rebuilt Levels.
  EXPECT_EQ(frame->Filters, invert.get());
  ASSERT_NE(frame->Filters->Next, nullptr);
  EXPECT_NE(frame->Filters->Next, levels.get());
  EXPECT_EQ(static_cast<TLevelsGenerator*>(frame->Filters->Next)->InputMin, 20);
  EXPECT_NE(frame->Mods[0], mod);
  // The new formula value+20 in K1's segment: 50 + 20 = 70.
  EXPECT_FLOAT_EQ(ValueAt(props.get(), 500, kKavOpacity), 70);
  EXPECT_EQ(mod->Next, nullptr);  // the old modifier left its chain
}

TEST_F(ObjectProps, ScaleTimes) {
  TDoc doc(Object("Frame", "DeltaTime1=100\r\nDeltaTime2=-33\r\n" +
                               Key("K1", "Time=1000\r\nOpacity=0\r\n") +
                               Key("K2", "Time=3333\r\nOpacity=100\r\n") +
                               "object C:Box\r\nGUID={C}\r\n" +
                               Key("K", "Time=3\r\nOpacity=1\r\n") + "end\r\n"));
  TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"), 4000);
  struct Case {
    double factor;
    double k1, k2, child, delta1, delta2;
  };
  // Scaling compounds on the current times. The factor 1.5 turns 1000, 3333, 3, 100 and -33 into
  // 1500, 5000, 4, 150 and -50. The next two factors leave them as they are, and 2 then doubles
  // them. The first argument sets SlideL for children too.
  const Case cases[] = {
      {1.5, 1500, 5000, 4, 150, -50},  // 4999.5 and 4.5 round to even, -49.5 to -50
      {0.00005, 1500, 5000, 4, 150, -50},  // counts as 1
      {-2, 1500, 5000, 4, 150, -50},
      {2, 3000, 10000, 8, 300, -100},
  };
  for (const Case& c : cases) {
    props->ScaleTimes(12000, 0, 0, c.factor);
    EXPECT_EQ(props->KeyFrames[0]->Time, c.k1) << c.factor;
    EXPECT_EQ(props->KeyFrames[1]->Time, c.k2) << c.factor;
    EXPECT_EQ(props->Children[0]->KeyFrames[0]->Time, c.child) << c.factor;
    EXPECT_EQ(props->DeltaTime1, c.delta1) << c.factor;
    EXPECT_EQ(props->DeltaTime2, c.delta2) << c.factor;
    EXPECT_EQ(props->Children[0]->SlideL, 12000);
  }
  // K1 is now at 3000 and K2 at 10000, so 6500 is the midpoint (50). 11000 lies past K2 but within
  // L, giving K2's 100.
  EXPECT_FLOAT_EQ(ValueAt(props.get(), 6500, kKavOpacity), 50);
  EXPECT_FLOAT_EQ(ValueAt(props.get(), 11000, kKavOpacity), 100);  // L is 12000 now
}

TEST_F(ObjectProps, KeyValuesReadAndWritten) {
  TDoc doc(Object("Box", Key("K", "grps=1\r\nOpacity=12.5\r\nPosition=10\r\nZPos=x\r\n")));
  TIniObject* keyNode = doc.Node(u"O")->FindObject(u"K");
  TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"));
  TKavKeyFrame* frame = props->KeyFrames[0];
  struct Read {
    int32_t param;
    double value;
    bool set;
  };
  // Position=10 reads as X 10 but is not set, since grps=1 leaves out Pos. A missing Y, the
  // unreadable ZPos and absent keys give defaults, Scale.Y being 100.
  for (const Read& r : {Read{kKavOpacity, 12.5, true}, Read{kKavPosX, 10, false},
                        Read{kKavPosY, 0, false}, Read{kKavPosZ, 0, false},
                        Read{kKavScaleY, 100, false}, Read{kKavCenterY, 0, false}}) {
    // Starts opposite to the expected result, so the check shows that GetKeyValue writes it.
    bool set = !r.set;
    EXPECT_EQ(GetKeyValue(frame, r.param, set), r.value) << r.param;
    EXPECT_EQ(set, r.set) << r.param;
  }
  // The pair keys were created on loading.
  EXPECT_EQ(TDoc::Value(keyNode, "CenterPos"), "");

  // Writing Y keeps X in the pair, writes 1/3 with 16 significant digits, and adds Pos to grps (1
  // becomes 3).
  SetKeyValue(frame, kKavPosY, 1.0 / 3.0);
  EXPECT_EQ(TDoc::Value(keyNode, "Position"), "10,0.3333333333333333");
  EXPECT_EQ(TDoc::Value(keyNode, "grps"), "3");
  SetKeyValue(frame, kKavCenterY, 2.5);
  EXPECT_EQ(TDoc::Value(keyNode, "CenterPos"), "0,2.5");
  SetKeyValue(frame, kKavCenterX, -4);
  EXPECT_EQ(TDoc::Value(keyNode, "CenterPos"), "-4,2.5");
  // A three-number list with spaces. After the reload, writing X rewrites the list without spaces
  // and keeps the third number.
  TDoc::Set(keyNode, "Position", "1, 2 ,3");
  props->Load(doc.Node(u"O"), kL, kI, kO);
  SetKeyValue(frame, kKavPosX, 7);
  EXPECT_EQ(TDoc::Value(keyNode, "Position"), "7,2,3");
  SetKeyValue(frame, kKavPosY, 1.0 / 3.0);
  SetKeyValue(frame, kKavAngleY, 100.0 / 3.0);
  EXPECT_EQ(TDoc::Value(keyNode, "AngleY"), "33.33333333333334");
  EXPECT_EQ(TDoc::Value(keyNode, "grps"), "27");
  bool set = false;
  EXPECT_DOUBLE_EQ(GetKeyValue(frame, kKavPosY, set), 1.0 / 3.0);
  EXPECT_TRUE(set);

  // A reload reads what was written.
  props->Load(doc.Node(u"O"), kL, kI, kO);
  EXPECT_FLOAT_EQ(props->Values[kKavCenterX], -4);
  EXPECT_FLOAT_EQ(props->Values[kKavAngleY], 100.0f / 3.0f);
  // An index past either end of 0 to kKavParamCount - 1 throws EAbort.
  EXPECT_THROW(GetKeyValue(frame, kKavParamCount, set), EAbort);
  EXPECT_THROW(SetKeyValue(frame, -1, 0), EAbort);
}

TEST_F(ObjectProps, ChildrenEvaluateWithTheirParent) {
  TDoc doc(Object("Frame", "object C:Box\r\nGUID={C}\r\n" +
                               Key("K1", "Time=0\r\nOpacity=0\r\n") +
                               Key("K2", "Time=1000\r\nOpacity=100\r\n") + "end\r\n"));
  TRef<TKavObjectProps> props = LoadProps(doc.Node(u"O"));
  TKavObjectProps* child = props->Children[0];
  // Without the children flag the child keeps its loaded 0. With it, the child interpolates to 50
  // at the same time and records that time as LastTime.
  props->Evaluate(500, false);
  EXPECT_FLOAT_EQ(child->Values[kKavOpacity], 0);
  props->Evaluate(500, true);
  EXPECT_FLOAT_EQ(child->Values[kKavOpacity], 50);
  EXPECT_EQ(child->LastTime, 500);
}
