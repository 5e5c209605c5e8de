// Object properties: the animation record of every slide object. A record is built from the
// object's node in the project: its kind, its child objects (each with a record of its own,
// matched by GUID on reload) and its key frames (child nodes of type "KeyPoint"). A key frame
// gives values to some of 15 animated parameters at one time; between key frames the values
// are interpolated per parameter group. Modifiers ("Mod" nodes in a key frame) may rewrite a
// group's time fraction or a parameter's value through expressions; "Filter" nodes form the
// key frame's colour filter chain.
//
// Values are kept in the units of the project text (Opacity 0..100, angles in degrees); the
// multipliers of the parameter table convert them for the readers.
//
// Evaluation at time t (clamped to 0 .. L, the slide's length):
//   - no key frame: the values are left as they are (the slide sets some after loading);
//   - one key frame: its values; with modifiers (and the process-wide switch on) and t past
//     its time, the groups of its mask run a fraction (t - Time) / (L - Time) through its time
//     modifiers and the values through its value modifiers;
//   - several: per group, the segment between the last taking part at or before t and the next
//     one; the raw fraction is clamped to 0..1 (before the first key frame a group shows the
//     first one's values, after the last the last one's). A group with a single key frame runs
//     the fraction (t - Time) / (L - Time) after it and 0 up to it. Time modifiers of the
//     segment's left key frame then rewrite the fraction (overshoot survives), values are
//     interpolated (Frame.X and Frame.Y with the zoom taken into account) and value modifiers
//     rewrite them.
// Within one slot the modifiers form a chain, the one written last at its head; of the enabled
// members the head-most decides.
//
// Records are loaded and evaluated on the thread that produces slides; they are not locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "RoViz/Win32/SysObj2.h"

class TIniObject;
class TKavObject;
class TKavObjectProps;

// Object kinds (0: unknown).
enum TKavObjectKind : int32_t {
  kKavKindUnknown = 0,
  kKavKindFrame = 1,
  kKavKindBox = 2,
  kKavKindImage = 3,
  kKavKindAniImage = 4,
  kKavKindText = 5,
  kKavKindButton = 6,
  kKavKindVideo = 7,
  kKavKindViewPort = 8,
  kKavKindMaskStencil = 9,
  kKavKindMaskContent = 10
};
// The kind of a type name (without case; "Viewport" is a ViewPort), 0 for others.
int32_t ParseKavObjectKind(std::u16string_view name);
// The name of a kind, empty for 0 and unknown codes.
std::u16string_view KavObjectKindName(int32_t kind);

constexpr int32_t kKavParamCount = 15;
constexpr int32_t kKavGroupCount = 8;

enum TKavGroup : int32_t {
  kKavGroupOpacity = 0,
  kKavGroupPos = 1,
  kKavGroupScale = 2,
  kKavGroupAngle = 3,
  kKavGroupCenter = 4,
  kKavGroupBlur = 5,
  kKavGroupColor = 6,
  kKavGroupFrame = 7
};

enum TKavParam : int32_t {
  kKavOpacity = 0,
  kKavPosX = 1,
  kKavPosY = 2,
  kKavPosZ = 3,
  kKavScaleX = 4,
  kKavScaleY = 5,
  kKavAngle = 6,
  kKavAngleX = 7,
  kKavAngleY = 8,
  kKavCenterX = 9,
  kKavCenterY = 10,
  kKavBlur = 11,
  kKavFrameS = 12,
  kKavFrameX = 13,
  kKavFrameY = 14
};

// One row of the parameter table.
struct TKavParamInfo {
  int32_t Index;
  const char* Name;   // the path modifiers use
  const char* Key;    // the key in a key frame (a pair key for paired parameters)
  int32_t Group;
  int32_t PairIndex;  // -1, or the pair (0 Position, 1 CenterPos)
  int32_t PairElement;  // element in the pair's comma list
  float Multiplier;
  float Reciprocal;
  float Default;
};
extern const TKavParamInfo kKavParams[kKavParamCount];

struct TKavGroupInfo {
  const char* Name;
  int32_t FirstParam;  // the group's parameters are FirstParam .. LastParam (none when Last <
  int32_t LastParam;   // First: the Color group)
};
extern const TKavGroupInfo kKavGroups[kKavGroupCount];

// The pair keys of a key frame.
constexpr int32_t kKavPairCount = 2;
extern const char* const kKavPairKeys[kKavPairCount];

// Unit initialisation, called by the program at start-up (after InitKavObjectFilters and
// InitKavObjectMods, which the records' modifiers and filters need): checks the tables
// (assertion failures "Invalid kav keyframe param index", "Invalid keyframe Value multiplier",
// "Invalid Group Range", and the pair and kind checks). Runs once.
void InitKavObjectProps();

// The process-wide modifier switch (on by default).
bool KavModifiersEnabled();
void SetKavModifiersEnabled(bool enabled);

// A path Group.Param (or a parameter's own name, such as "Opacity" or "Angle") gives its group
// and parameter; Group.T (T in any case) gives the group and -1. False for anything else.
bool ParseParamPath(std::string_view path, int32_t& group, int32_t& param);

class TKavKeyFrame : public TRefObject {
 public:
  TKavObjectProps* Owner = nullptr;
  int32_t Index = -1;                // position in the owner's KeyFrames
  TIniObject* Node = nullptr;
  double Time = 0.0;                 // within the slide, ms
  uint8_t Origin = 0;                // 0 SlideBegin, 1 PrevEffectEnd, 2 NextEffectBegin, 3 SlideEnd
  std::vector<std::string> Pairs[kKavPairCount];  // the comma lists of Position and CenterPos
  int32_t GroupMask = 255;
  double KeyValues[kKavParamCount] = {};  // GetKeyValue of every parameter, kept at load
  std::vector<TRef<TKavObjectMod>> Mods;  // every modifier kept, in node order
  TKavObjectMod* TimeMods[kKavGroupCount] = {};   // slot chains (owned by their heads)
  int32_t TimeModLow = kKavGroupCount, TimeModHigh = -1;
  TKavObjectMod* ValueMods[kKavParamCount] = {};
  int32_t ValueModLow = kKavParamCount, ValueModHigh = -1;
  TObjectFilter* Filters = nullptr;  // the colour filter chain (owned)

  // Reads the key frame from its node with the owner's slide times (L, I, O) and kind; reuses
  // modifiers and filters that accept their nodes unchanged.
  void Load(TIniObject* node);
  int32_t ModCount() const { return static_cast<int32_t>(Mods.size()); }
  bool SetsGroup(int32_t group) const { return (GroupMask >> group) & 1; }

 protected:
  void Dispose() override;

 private:
  void LoadModifiers();
  void LoadFilters();
  void ClearSlots();
};

// The value a key frame gives a parameter; set is false when its mask lacks the group.
double GetKeyValue(const TKavKeyFrame* frame, int32_t param, bool& set);
// Writes a value into the key frame's node (16 significant digits; a pair keeps its other
// element), adds the group to the mask and writes grps.
void SetKeyValue(TKavKeyFrame* frame, int32_t param, double value);

// The segment state of one group.
struct TKavGroupState {
  int32_t First = -1;   // first and last key frame taking part, -1 when none
  int32_t Last = -1;
  int32_t Left = -1;    // current segment
  int32_t Right = -1;
  double Reciprocal = 0.0;
  double Fraction = 0.0;
};

class TKavObjectProps : public TRefObject {
 public:
  std::vector<TKavObjectProps*> Children;  // owned references
  TIniObject* Node = nullptr;
  std::u16string GUID;
  std::u16string KindName;
  int32_t Kind = kKavKindUnknown;
  TKavObjectProps* Parent = nullptr;
  TKavObject* Object = nullptr;  // the object bound to the record (not held); cleared by its clean-up
  int32_t ParentIndex = -1;
  std::vector<TKavKeyFrame*> KeyFrames;  // owned references, sorted by Time
  int32_t KeyFrameChanges = 0;
  TKavGroupState Groups[kKavGroupCount];
  float Values[kKavParamCount] = {};
  double LastTime = -1.0;  // the show time last evaluated; -1 after loading
  int32_t SlideL = 0, SlideI = 0, SlideO = 0;
  int32_t TreeNode = 1;
  int32_t TimeModLow = kKavGroupCount, TimeModHigh = -1;  // over all key frames
  float AspectX = 0.01f, AspectY = 0.01f;
  double DeltaTime1 = 0.0, DeltaTime2 = 0.0;

  TKavObjectProps();

  // Loads the record and its subtree from the node with the slide times, then evaluates it
  // (without children) at time 0.
  void Load(TIniObject* node, int32_t slideL, int32_t slideI, int32_t slideO);
  // Sets Values for a show time within the slide; with children, those of the whole subtree.
  void Evaluate(double time, bool withChildren);
  // New slide times; DeltaTime1, DeltaTime2 and key frame times scaled by the factor (rounded
  // to whole ms; a factor of 0.0001 or less counts as 1), for the whole subtree.
  void ScaleTimes(int32_t slideL, int32_t slideI, int32_t slideO, double factor);
  // The aspect rule for Frame.X and Frame.Y from the node's EnableAspect and Aspect.
  void ApplyAspect(int32_t width, int32_t height);
  void SetValue(int32_t index, float value);

  // The variable an expression of this record's modifiers reads: Group.T (and the bare names
  // of groups that are no parameter) the group's time fraction, a parameter name or path the
  // parameter's current value; none for other names.
  TRef<TCalcFunc> CreateExpressionVariable(const std::string& name);
  static TRef<TCalcFunc> ResolveVariable(void* context, const std::string& name);

  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }

 protected:
  void Dispose() override;

 private:
  friend class TKavKeyFrame;
  void LoadChildren(const std::vector<TIniObject*>& nodes);
  void LoadKeyFrames(const std::vector<TIniObject*>& nodes);
  void ReleaseKeyFrame(TKavKeyFrame* frame);
  void SortKeyFrames();
  void ResetGroups();
  void ComputeGroupRanges();
  void CollectTimeModRange();
  void SetKeyFrameValues(const TKavKeyFrame* frame);
  void AdvanceGroup(int32_t group, double t);
  void EvaluateOne(double t);
  void EvaluateSegments(double t);
  float Interpolate(int32_t param) const;

  int32_t rangesStamp_ = -1;  // KeyFrameChanges when the group ranges were computed
};
