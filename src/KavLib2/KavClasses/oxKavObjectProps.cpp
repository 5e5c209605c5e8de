/*
 * Holds the keyframed animation state of slide objects as a tree of TKavObjectProps records. Each
 * record has key frames loaded from "KeyPoint" child nodes and child records loaded from its other
 * child nodes; on reload, child records are matched by GUID and key frame objects by position.
 * Evaluate maps a slide time to a segment and fraction for each group (AdvanceGroup), then to a
 * value for each parameter (Interpolate). Modifier chains of the segment's left key frame
 * overwrite fractions before interpolation and values after it. Expressions read the live Groups
 * fractions and Values through getters made by CreateExpressionVariable. KeyFrameChanges counts
 * reorders and removals; group ranges are recomputed whenever rangesStamp_ falls behind it.
 */
#include "KavLib2/KavClasses/oxKavObjectProps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxIniText.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxNumbers.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"

// ---- tables --------------------------------------------------------------------------------------

namespace {

constexpr float kPercent = 0.01f;
constexpr float kTurn = 1.0f / 360.0f;
// Differences of times, offsets and zooms at or below this count as none.
constexpr double kThreshold = 0.0001;

constexpr char kKeyPointType[] = "KeyPoint";
constexpr char kModType[] = "Mod";
constexpr char kFilterType[] = "Filter";
constexpr char kGuidKey[] = "GUID";

// ParseKavObjectKind numbers these from 1 in list order, so "Frame" is 1 and "MaskContent" is 10.
// Inserting a name renumbers every kind after it.
const char16_t* const kKindNames[] = {u"Frame", u"Box",         u"Image",      u"AniImage",
                                      u"Text",  u"Button",      u"Video",      u"ViewPort",
                                      u"MaskStencil", u"MaskContent"};
// Must equal the number of names; CheckTables asserts the name-to-kind round trip for each one.
constexpr int32_t kKindCount = 10;

// The position in this list is the Origin value, which Load turns into the time a key frame's
// offset counts from.
const std::u16string_view kOriginNames[] = {u"SlideBegin", u"PrevEffectEnd", u"NextEffectBegin",
                                            u"SlideEnd"};

// Relaxed ordering is enough because only the flag itself is read; no other data is published
// through it.
std::atomic<bool> modifiersEnabled{true};

bool SameText(std::string_view a, std::string_view b) { return ini_text::SameName(a, b); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<uint8_t>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<uint8_t>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

double NumberOr(std::string_view text, double fallback) {
  text = Trim(text);
  const double value = ParseFloat(text.data(), text.size(), fallback);
  // Non-finite results also fall back, so a text such as "inf" gives the default.
  return std::isfinite(value) ? value : fallback;
}

// Every part is trimmed. " 10 , 20" gives {"10","20"}, "10," gives {"10",""}, and an empty text
// gives an empty list rather than one empty part.
std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    const size_t at = text.find(',');
    parts.emplace_back(Trim(text.substr(0, at)));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  if (parts.size() == 1 && parts[0].empty()) parts.clear();
  return parts;
}

// The raw fraction of a segment, clamped to 0..1 (times scaled out of range give 0).
double Fraction(double elapsed, double reciprocal) {
  // Elapsed 250 with reciprocal 1/1000 gives 0.25, and elapsed 1500 clamps to 1. A reciprocal of 0
  // gives 0 for any finite elapsed time, while infinity times 0 is NaN and also gives 0.
  const double fraction = elapsed * reciprocal;
  return std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
}

// A child object's Value holds its type name ("KeyPoint", "Mod", "Filter"), compared without
// regard to case.
bool IsType(const TIniObject* node, const char* type) { return SameText(node->Value, type); }

// A group's time fraction, read at each run.
class TTimeGetter : public TCalcFunc {
 public:
  // props_ is a plain pointer and keeps nothing alive, so compiled code holding this getter must
  // not be run after its record is freed. The fraction is read from the record at each run, not
  // when the code is compiled.
  TTimeGetter(std::string name, TKavObjectProps* props, int32_t group)
      : TCalcFunc(std::move(name), 0, false), props_(props), group_(group) {}
  void Evaluate(TCalcStack& stack) override { stack.Push(props_->Groups[group_].Fraction); }

 private:
  TKavObjectProps* props_;
  int32_t group_;
};

// A parameter's current value, read at each run.
class TFieldGetter : public TCalcFunc {
 public:
  // The value is read from Values at each run, so it reflects whatever the evaluation has written
  // there by then.
  TFieldGetter(std::string name, TKavObjectProps* props, int32_t param)
      : TCalcFunc(std::move(name), 0, false), props_(props), param_(param) {}
  void Evaluate(TCalcStack& stack) override { stack.Push(props_->Values[param_]); }

 private:
  TKavObjectProps* props_;
  int32_t param_;
};

// Asserts the table rules the evaluation depends on. Each entry's Index equals its position. Each
// parameter lies inside its group's FirstParam..LastParam. Counting pairs by element 0 gives
// kKavPairCount. Each kind name parses back to its own number.
void CheckTables() {
  int32_t pairs = 0;
  for (int32_t i = 0; i < kKavParamCount; ++i) {
    const TKavParamInfo& p = kKavParams[i];
    KAV_ASSERT(p.Index == i, "Invalid kav keyframe param index");
    KAV_ASSERT(p.Multiplier != 0.0f, "Invalid keyframe Value multiplier");
    KAV_ASSERT(p.Group >= 0 && p.Group < kKavGroupCount, "Invalid Group Range");
    KAV_ASSERT(i >= kKavGroups[p.Group].FirstParam && i <= kKavGroups[p.Group].LastParam,
               "Invalid Group Range");
    if (p.PairIndex >= 0 && p.PairElement == 0) ++pairs;
  }
  KAV_ASSERT(pairs == kKavPairCount, "Invalid keyframe pair count");
  for (int32_t kind = 1; kind <= kKindCount; ++kind) {
    KAV_ASSERT(ParseKavObjectKind(KavObjectKindName(kind)) == kind, "Invalid kav object kind");
  }
}

}  // namespace

// Pos.X and Pos.Y share the "Position" key as elements 0 and 1 of pair 0, and Center.X and
// Center.Y share "CenterPos" as pair 1. The other entries have their own key and PairIndex -1. The
// parameters of a group must stay consecutive.
const TKavParamInfo kKavParams[kKavParamCount] = {
    {0, "Opacity", "Opacity", kKavGroupOpacity, -1, 0, kPercent, 100.0f, 100.0f},
    {1, "Pos.X", "Position", kKavGroupPos, 0, 0, kPercent, 100.0f, 0.0f},
    {2, "Pos.Y", "Position", kKavGroupPos, 0, 1, kPercent, 100.0f, 0.0f},
    {3, "Pos.Z", "ZPos", kKavGroupPos, -1, 0, kPercent, 100.0f, 0.0f},
    {4, "Scale.X", "ScaleX", kKavGroupScale, -1, 0, kPercent, 100.0f, 100.0f},
    {5, "Scale.Y", "ScaleY", kKavGroupScale, -1, 0, kPercent, 100.0f, 100.0f},
    {6, "Angle", "Angle", kKavGroupAngle, -1, 0, kTurn, 360.0f, 0.0f},
    {7, "Angle.X", "AngleX", kKavGroupAngle, -1, 0, kTurn, 360.0f, 0.0f},
    {8, "Angle.Y", "AngleY", kKavGroupAngle, -1, 0, kTurn, 360.0f, 0.0f},
    {9, "Center.X", "CenterPos", kKavGroupCenter, 1, 0, kPercent, 100.0f, 0.0f},
    {10, "Center.Y", "CenterPos", kKavGroupCenter, 1, 1, kPercent, 100.0f, 0.0f},
    {11, "Blur", "Blur", kKavGroupBlur, -1, 0, kPercent, 100.0f, 0.0f},
    {12, "Frame.S", "Zoom", kKavGroupFrame, -1, 0, kPercent, 100.0f, 100.0f},
    {13, "Frame.X", "OffsX", kKavGroupFrame, -1, 0, kPercent, 100.0f, 0.0f},
    {14, "Frame.Y", "OffsY", kKavGroupFrame, -1, 0, kPercent, 100.0f, 0.0f},
};

// The group's index is its bit in GroupMask. "Color" spans 12..11, an empty range, so no parameter
// belongs to it. The names are what "<Name>.T" paths and bare group names refer to.
const TKavGroupInfo kKavGroups[kKavGroupCount] = {
    {"Opacity", 0, 0}, {"Pos", 1, 3},    {"Scale", 4, 5},  {"Angle", 6, 8},
    {"Center", 9, 10}, {"Blur", 11, 11}, {"Color", 12, 11}, {"Frame", 12, 14},
};

// Indexed by a parameter's PairIndex: 0 is "Position" and 1 is "CenterPos".
const char* const kKavPairKeys[kKavPairCount] = {"Position", "CenterPos"};

int32_t ParseKavObjectKind(std::u16string_view name) {
  // Both sides are compared as UTF-8 so SameText's case rule applies; an unmatched name gives
  // kKavKindUnknown.
  const std::string bytes = WideToUtf8(std::u16string(name));
  for (int32_t i = 0; i < kKindCount; ++i) {
    if (SameText(bytes, WideToUtf8(kKindNames[i]))) return i + 1;
  }
  return kKavKindUnknown;
}

std::u16string_view KavObjectKindName(int32_t kind) {
  // Kinds outside 1..kKindCount, kKavKindUnknown included, give an empty name.
  if (kind < 1 || kind > kKindCount) return {};
  return kKindNames[kind - 1];
}

void InitKavObjectProps() {
  static std::once_flag once;
  std::call_once(once, CheckTables);
}

bool KavModifiersEnabled() { return modifiersEnabled.load(std::memory_order_relaxed); }

void SetKavModifiersEnabled(bool enabled) {
  modifiersEnabled.store(enabled, std::memory_order_relaxed);
}

bool ParseParamPath(std::string_view path, int32_t& group, int32_t& param) {
  // Parameter names are tried first, so "Opacity" and "Angle" resolve to the parameter rather than
  // to the group of the same name. "Pos.T" gives group 1 with param -1. A bare "Pos" fails here.
  for (const TKavParamInfo& p : kKavParams) {
    if (SameText(path, p.Name)) {
      group = p.Group;
      param = p.Index;
      return true;
    }
  }
  if (path.size() > 2 && SameText(path.substr(path.size() - 2), ".t")) {
    const std::string_view name = path.substr(0, path.size() - 2);
    for (int32_t g = 0; g < kKavGroupCount; ++g) {
      if (SameText(name, kKavGroups[g].Name)) {
        group = g;
        param = -1;
        return true;
      }
    }
  }
  return false;
}

// ---- key frames ----------------------------------------------------------------------------------

double GetKeyValue(const TKavKeyFrame* frame, int32_t param, bool& set) {
  KAV_ASSERT(frame != nullptr && param >= 0 && param < kKavParamCount,
             "GetKeyValue: parameter index out of range");
  const TKavParamInfo& info = kKavParams[param];
  // set reports whether the frame takes part in the parameter's group; the value is read either
  // way.
  set = frame->SetsGroup(info.Group);
  if (info.PairIndex >= 0) {
    const std::vector<std::string>& list = frame->Pairs[info.PairIndex];
    // A pair written as "30" gives Pos.X 30, while the missing Pos.Y falls back to its default 0.
    if (static_cast<size_t>(info.PairElement) >= list.size()) return info.Default;
    return NumberOr(list[info.PairElement], info.Default);
  }
  const TIniItem* item = frame->Node ? frame->Node->FindBytes(info.Key) : nullptr;
  return item ? NumberOr(TIniItem::GetRawValue(item), info.Default) : info.Default;
}

void SetKeyValue(TKavKeyFrame* frame, int32_t param, double value) {
  KAV_ASSERT(frame != nullptr && param >= 0 && param < kKavParamCount,
             "SetKeyValue: parameter index out of range");
  if (frame->Node == nullptr) return;
  const TKavParamInfo& info = kKavParams[param];
  if (info.PairIndex >= 0) {
    std::vector<std::string>& list = frame->Pairs[info.PairIndex];
    // The pair is written whole: a missing other element is written as its default.
    for (int32_t e = static_cast<int32_t>(list.size()); e < 2; ++e) {
      const TKavParamInfo& other = kKavParams[param - info.PairElement + e];
      list.push_back(TIniItem::FloatText(other.Default));
    }
    list[info.PairElement] = TIniItem::FloatText(value);
    std::string text = list[0];
    for (size_t e = 1; e < list.size(); ++e) text += "," + list[e];  // extras are kept too
    TIniItem::SetRawValue(frame->Node->FindOrAddBytes(info.Key), text);
  } else {
    TIniItem::SetFloat(frame->Node->FindOrAddBytes(info.Key), value);
  }
  // The group is marked as set on this frame, and the mask is written to "grps" so a reload keeps
  // it.
  frame->GroupMask |= 1 << info.Group;
  TIniItem::SetInt(frame->Node->FindOrAddBytes("grps"), frame->GroupMask);
  bool set = false;
  // Re-reading through GetKeyValue makes KeyValues hold the number parsed back from the written
  // text, just as a reload would.
  frame->KeyValues[param] = GetKeyValue(frame, param, set);
}

void TKavKeyFrame::Dispose() {
  ClearSlots();
  Mods.clear();
  FreeFilterChain(Filters);
  TRefObject::Dispose();
}

void TKavKeyFrame::ClearSlots() {
  // Each slot held one reference taken by detach in LoadModifiers, which FreeAndNil releases.
  for (TKavObjectMod*& slot : TimeMods) FreeAndNil(slot);
  for (TKavObjectMod*& slot : ValueMods) FreeAndNil(slot);
  // The chains hold references along their links; unlinked, Mods holds the only ones.
  for (const TRef<TKavObjectMod>& mod : Mods) {
    if (TObjectFilter* next = DetachNextFilter(mod.get())) next->Free();
  }
  // Low above High marks an empty range, so the loops over modifier slots do nothing until
  // LoadModifiers widens it.
  TimeModLow = kKavGroupCount;
  TimeModHigh = -1;
  ValueModLow = kKavParamCount;
  ValueModHigh = -1;
}

void TKavKeyFrame::Load(TIniObject* node) {
  KAV_ASSERT(Owner != nullptr && node != nullptr, "TKavKeyFrame.Load: no owner or node");
  Node = node;
  const int32_t kind = Owner->Kind;
  // Mask kinds take part in no group, so their key frames give no values. Other frames without
  // "grps" default to 255, which sets bits 0 to 7.
  GroupMask = (kind == kKavKindMaskStencil || kind == kKavKindMaskContent)
                  ? 0
                  : TIniItem::GetInt(node->FindBytes("grps"), 255);
  Origin = static_cast<uint8_t>(
      TIniItem::GetEnum(node->FindBytes("Origin"), kOriginNames, 3, 0, true));
  // Only the whole milliseconds count: the digits before the first ".".
  const std::string time = TIniItem::GetRawValue(node->FindBytes("Time"));
  // "1250.7" counts as 1250, and a text that is not a number counts as 0.
  const double written = ini_text::ToIntDef(std::string_view(time).substr(0, time.find('.')), 0);
  // The offset is counted from the point Origin names. With SlideL 5000, SlideO 800 and Origin
  // NextEffectBegin, a written "-200" gives 5000 - 800 - 200 = 4000.
  const double origins[] = {0.0, static_cast<double>(Owner->SlideI),
                            static_cast<double>(Owner->SlideL) - Owner->SlideO,
                            static_cast<double>(Owner->SlideL)};
  Time = written + origins[Origin];
  for (int32_t k = 0; k < kKavPairCount; ++k) {
    // Pairs must be filled before KeyValues, because GetKeyValue reads pair parameters from Pairs.
    Pairs[k] = SplitCommas(TIniItem::GetRawValue(node->FindOrAddBytes(kKavPairKeys[k])));
  }
  for (int32_t p = 0; p < kKavParamCount; ++p) {
    bool set = false;
    KeyValues[p] = GetKeyValue(this, p, set);
  }
  LoadModifiers();
  LoadFilters();
}

void TKavKeyFrame::LoadModifiers() {
  ClearSlots();
  std::vector<TRef<TKavObjectMod>> previous = std::move(Mods);
  Mods.clear();
  // A previous modifier is reused when its destination parses to the same group and parameter and
  // it accepts the new node. Previous modifiers that are not reused are released when previous
  // goes out of scope.
  for (TIniObject* child = Node->FirstObject(); child; child = Node->NextObject(child)) {
    if (!IsType(child, kModType)) continue;
    int32_t group = -1, param = -1;
    if (!ParseParamPath(TIniItem::GetRawValue(child->FindBytes("dst")), group, param)) continue;
    TRef<TKavObjectMod> mod;
    for (TRef<TKavObjectMod>& old : previous) {
      int32_t oldGroup = -1, oldParam = -1;
      if (!old || !ParseParamPath(old->Dst, oldGroup, oldParam)) continue;
      if (oldGroup == group && oldParam == param && old->LoadFromNode(child)) {
        mod = std::move(old);
        break;
      }
    }
    if (!mod) {
      mod = MakeRef<TKavObjectMod>();
      mod->Resolver = TKavObjectProps::ResolveVariable;
      mod->ResolverContext = Owner;
      if (!mod->LoadFromNode(child) || mod->Inactive) continue;
    }
    // The slot's chain moves behind the new head; the slot takes a reference to the head.
    TKavObjectMod*& slot = param < 0 ? TimeMods[group] : ValueMods[param];
    mod->Next = slot;
    slot = TRef<TKavObjectMod>(mod).detach();
    // The Low and High bounds let the evaluation loops visit only the range of groups and
    // parameters that have modifiers.
    if (param < 0) {
      TimeModLow = std::min(TimeModLow, group);
      TimeModHigh = std::max(TimeModHigh, group);
    } else {
      ValueModLow = std::min(ValueModLow, param);
      ValueModHigh = std::max(ValueModHigh, param);
    }
    Mods.push_back(std::move(mod));
  }
  KAV_ASSERT(std::size(TimeMods) == kKavGroupCount && std::size(ValueMods) == kKavParamCount,
             "wrong temp mod list length");
}

void TKavKeyFrame::LoadFilters() {
  std::vector<TRef<TObjectFilter>> previous;
  // Unlinking each filter hands its chain reference to previous, so every old filter is owned once
  // while the new chain is built.
  while (Filters != nullptr) {
    TObjectFilter* next = DetachNextFilter(Filters);
    previous.emplace_back(Filters);  // adopts the chain's reference
    Filters = next;
  }
  for (TIniObject* child = Node->FirstObject(); child; child = Node->NextObject(child)) {
    if (!IsType(child, kFilterType)) continue;
    TRef<TObjectFilter> filter;
    for (TRef<TObjectFilter>& old : previous) {
      // The first old filter that accepts the node is reused; old filters left unused are released
      // when previous goes out of scope.
      if (old && old->LoadFromNode(child)) {
        filter = std::move(old);
        break;
      }
    }
    if (!filter) filter = CreateObjectFilter(child);
    if (!filter) continue;
    // Each filter goes in front, so the chain (applied from its tail) runs in written order.
    Filters = LinkFilter(filter.detach(), Filters);
  }
}

// ---- property records ----------------------------------------------------------------------------

TKavObjectProps::TKavObjectProps() {
  for (int32_t p = 0; p < kKavParamCount; ++p) Values[p] = kKavParams[p].Default;
}

void TKavObjectProps::Dispose() {
  // Children are released before the key frames; key frames go from the back so ReleaseKeyFrame's
  // index check holds and nothing shifts.
  for (TKavObjectProps*& child : Children) FreeAndNil(child);
  Children.clear();
  while (!KeyFrames.empty()) ReleaseKeyFrame(KeyFrames.back());
  TRefObject::Dispose();
}

void TKavObjectProps::Load(TIniObject* node, int32_t slideL, int32_t slideI, int32_t slideO) {
  Node = node;
  SlideL = slideL;
  SlideI = slideI;
  SlideO = slideO;
  std::vector<TIniObject*> childNodes, keyNodes;
  if (node != nullptr) {
    GUID = TIniItem::GetString(node->FindBytes(kGuidKey));
    KindName = Utf8ToWide(node->Value);
    Kind = ParseKavObjectKind(KindName);
    // An Image with AnimEnable set is treated as AniImage.
    if (Kind == kKavKindImage && TIniItem::GetBool(node->FindBytes("AnimEnable"), false)) {
      Kind = kKavKindAniImage;
    }
    DeltaTime1 = TIniItem::GetInt(node->FindBytes("DeltaTime1"), 0);
    DeltaTime2 = TIniItem::GetInt(node->FindBytes("DeltaTime2"), 0);
    TreeNode = TIniItem::GetInt(node->FindBytes("TreeNode"), 1);
    for (TIniObject* child = node->FirstObject(); child; child = node->NextObject(child)) {
      (IsType(child, kKeyPointType) ? keyNodes : childNodes).push_back(child);
    }
  }
  // The order matters. Key frames must exist before group ranges and the modifier range are
  // collected, and the first frame's values are set before the evaluation at time 0.
  LoadChildren(childNodes);
  LoadKeyFrames(keyNodes);
  ResetGroups();
  CollectTimeModRange();
  if (KeyFrames.empty()) {
    for (int32_t p = 0; p < kKavParamCount; ++p) Values[p] = kKavParams[p].Default;
  } else {
    SetKeyFrameValues(KeyFrames[0]);
  }
  // Children are not evaluated again here, because each child has already evaluated in its own
  // Load.
  Evaluate(0.0, false);
  // The evaluation at load time is no show time: LastTime says none was asked yet.
  LastTime = -1.0;
}

void TKavObjectProps::LoadChildren(const std::vector<TIniObject*>& nodes) {
  // Records from the first GUID that differs on are set aside and taken back by GUID.
  std::vector<TKavObjectProps*> aside;
  size_t asideLeft = 0;
  std::unordered_multimap<std::u16string, size_t> asideIndex;
  bool indexed = false;
  // Fewer than four records are searched linearly. From four on, a GUID index is built once and
  // rebuilt after each new batch is set aside. With duplicate GUIDs, the first entry not yet taken
  // is returned.
  auto takeBack = [&](const std::u16string& guid) -> TKavObjectProps* {
    if (asideLeft == 0) return nullptr;
    if (asideLeft >= 4 && !indexed) {
      for (size_t k = 0; k < aside.size(); ++k) {
        if (aside[k] != nullptr) asideIndex.emplace(aside[k]->GUID, k);
      }
      indexed = true;
    }
    if (indexed) {
      auto [from, to] = asideIndex.equal_range(guid);
      for (auto it = from; it != to; ++it) {
        // Exchanging with null makes sure a record is taken back at most once.
        if (TKavObjectProps* found = std::exchange(aside[it->second], nullptr)) {
          asideIndex.erase(it);
          --asideLeft;
          return found;
        }
      }
      return nullptr;
    }
    for (TKavObjectProps*& record : aside) {
      if (record != nullptr && record->GUID == guid) {
        --asideLeft;
        return std::exchange(record, nullptr);
      }
    }
    return nullptr;
  };

  for (size_t i = 0; i < nodes.size(); ++i) {
    TIniObject* child = nodes[i];
    std::u16string guid = TIniItem::GetString(child->FindBytes(kGuidKey));
    // A fresh GUID is written into the node so the next load matches the same record.
    if (guid.empty()) {
      WriteToGlobalLog(u"KavObject GUID not Assigned");
      TGUID fresh;
      CreateGUID(fresh);
      guid = GUIDToString(fresh);
      TIniItem::SetString(child->FindOrAddBytes(kGuidKey), guid);
    }
    TKavObjectProps* record = nullptr;
    // A record is kept in place as long as GUIDs match position by position.
    if (i < Children.size() && Children[i]->GUID == guid) {
      record = Children[i];
    } else {
      if (i < Children.size()) {
        // With Children A,B,C and nodes A,C,B, at i=1 C differs from B, so B and C go aside and
        // Children becomes [A]. Then C is taken back at i=1 and B at i=2.
        aside.insert(aside.end(), Children.begin() + static_cast<ptrdiff_t>(i), Children.end());
        asideLeft += Children.size() - i;
        Children.resize(i);
        indexed = false;
        asideIndex.clear();
      }
      record = takeBack(guid);
      if (record == nullptr) {
        record = MakeRef<TKavObjectProps>().detach();
        record->GUID = guid;
      }
      Children.push_back(record);
    }
    // Each child is loaded with the parent's slide times and learns its parent and position.
    record->Parent = this;
    record->ParentIndex = static_cast<int32_t>(i);
    record->Load(child, SlideL, SlideI, SlideO);
  }
  for (TKavObjectProps*& record : aside) FreeAndNil(record);
  // When every GUID matched, Children can still be longer than nodes; the surplus tail is freed
  // here.
  while (Children.size() > nodes.size()) {
    FreeAndNil(Children.back());
    Children.pop_back();
  }
}

void TKavObjectProps::LoadKeyFrames(const std::vector<TIniObject*>& nodes) {
  for (size_t n = 0; n < nodes.size(); ++n) {
    // Key frame objects are reused by position, and new ones are appended only past the current
    // count.
    if (n == KeyFrames.size()) KeyFrames.push_back(MakeRef<TKavKeyFrame>().detach());
    TKavKeyFrame* frame = KeyFrames[n];
    frame->Owner = this;
    frame->Index = static_cast<int32_t>(n);
    frame->Load(nodes[n]);
  }
  while (KeyFrames.size() > nodes.size()) ReleaseKeyFrame(KeyFrames.back());
  // The sort runs only when a later frame has an earlier time than the one before it.
  for (size_t n = 1; n < KeyFrames.size(); ++n) {
    if (KeyFrames[n]->Time < KeyFrames[n - 1]->Time) {
      SortKeyFrames();
      break;
    }
  }
}

void TKavObjectProps::ReleaseKeyFrame(TKavKeyFrame* frame) {
  const int32_t index = frame->Index;
  // The frame's Index must match its position, because removal and renumbering rely on it.
  KAV_ASSERT(index >= 0 && index < static_cast<int32_t>(KeyFrames.size()) &&
                 KeyFrames[index] == frame,
             ClassNameOf(typeid(*frame)) + " Index mismatch");
  KeyFrames.erase(KeyFrames.begin() + index);
  for (size_t k = static_cast<size_t>(index); k < KeyFrames.size(); ++k) {
    KeyFrames[k]->Index = static_cast<int32_t>(k);
  }
  frame->Owner = nullptr;
  frame->Index = -1;
  frame->Free();
  // The change count makes the next EvaluateSegments recompute group ranges.
  ++KeyFrameChanges;
}

void TKavObjectProps::SortKeyFrames() {
  // Stable: key frames of equal time keep their previous order.
  std::stable_sort(KeyFrames.begin(), KeyFrames.end(),
                   [](const TKavKeyFrame* a, const TKavKeyFrame* b) { return a->Time < b->Time; });
  // Indexes must follow the new order, because ReleaseKeyFrame and group states rely on them.
  for (size_t k = 0; k < KeyFrames.size(); ++k) KeyFrames[k]->Index = static_cast<int32_t>(k);
  ++KeyFrameChanges;
}

void TKavObjectProps::ComputeGroupRanges() {
  for (int32_t g = 0; g < kKavGroupCount; ++g) {
    TKavGroupState& state = Groups[g];
    state = TKavGroupState{};
    // First and Last end up as the indexes of the first and last key frames that take part in the
    // group.
    for (size_t k = 0; k < KeyFrames.size(); ++k) {
      if (!KeyFrames[k]->SetsGroup(g)) continue;
      if (state.First < 0) state.First = static_cast<int32_t>(k);
      state.Last = static_cast<int32_t>(k);
    }
  }
  rangesStamp_ = KeyFrameChanges;
}

void TKavObjectProps::ResetGroups() { ComputeGroupRanges(); }

void TKavObjectProps::CollectTimeModRange() {
  TimeModLow = kKavGroupCount;
  TimeModHigh = -1;
  // This is the union of the frames' ranges; frames with no time modifiers add the empty Low =
  // kKavGroupCount, High = -1.
  for (const TKavKeyFrame* frame : KeyFrames) {
    TimeModLow = std::min(TimeModLow, frame->TimeModLow);
    TimeModHigh = std::max(TimeModHigh, frame->TimeModHigh);
  }
}

void TKavObjectProps::SetKeyFrameValues(const TKavKeyFrame* frame) {
  for (int32_t p = 0; p < kKavParamCount; ++p) {
    const TKavParamInfo& info = kKavParams[p];
    // Parameters of groups the frame does not take part in get their defaults.
    Values[p] = static_cast<float>(frame->SetsGroup(info.Group) ? frame->KeyValues[p]
                                                                : info.Default);
  }
}

void TKavObjectProps::Evaluate(double time, bool withChildren) {
  LastTime = time;
  // LastTime keeps the time as asked, NaN included. The clamped t is used here, while children
  // receive the unclamped time and clamp it themselves.
  double t = std::isnan(time) ? 0.0 : time;
  t = std::max(0.0, std::min(t, static_cast<double>(SlideL)));
  // With no key frames, Values and Groups keep what they held.
  if (KeyFrames.size() >= 2) {
    EvaluateSegments(t);
  } else if (KeyFrames.size() == 1) {
    EvaluateOne(t);
  }
  if (withChildren) {
    for (TKavObjectProps* child : Children) child->Evaluate(time, true);
  }
}

void TKavObjectProps::EvaluateOne(double t) {
  const TKavKeyFrame* frame = KeyFrames[0];
  const double span = SlideL - frame->Time;
  // Fractions are computed only when modifiers will run; otherwise the reciprocal is 0 and each
  // fraction is 0. With a frame at 1000, SlideL 5000 and t 2000, the fraction is 0.25.
  const bool run =
      frame->ModCount() > 0 && KavModifiersEnabled() && span > kThreshold && t > frame->Time;
  const double reciprocal = run ? 1.0 / span : 0.0;
  for (int32_t g = 0; g < kKavGroupCount; ++g) {
    TKavGroupState& state = Groups[g];
    const int32_t index = frame->SetsGroup(g) ? 0 : -1;
    state.First = state.Last = state.Left = index;
    state.Right = -1;
    state.Reciprocal = index < 0 ? 0.0 : reciprocal;
    state.Fraction = index < 0 ? 0.0 : Fraction(t - frame->Time, reciprocal);
  }
  // Groups was written directly here, so the stamp is brought up to date as ComputeGroupRanges
  // would.
  rangesStamp_ = KeyFrameChanges;
  SetKeyFrameValues(frame);
  if (!run) return;
  // Time modifiers run before value modifiers, so value expressions see the modified fractions.
  for (int32_t g = frame->TimeModLow; g <= frame->TimeModHigh; ++g) {
    if (frame->TimeMods[g] != nullptr && frame->SetsGroup(g)) {
      EvalFilterChainDouble(frame->TimeMods[g], Groups[g].Fraction);
    }
  }
  for (int32_t p = frame->ValueModLow; p <= frame->ValueModHigh; ++p) {
    if (frame->ValueMods[p] != nullptr) EvalFilterChainSingle(frame->ValueMods[p], Values[p]);
  }
}

void TKavObjectProps::AdvanceGroup(int32_t group, double t) {
  TKavGroupState& state = Groups[group];
  state.Right = -1;
  state.Reciprocal = 0.0;
  state.Fraction = 0.0;
  if (state.First < 0) {
    state.Left = -1;
    return;
  }
  // The search starts from the previous Left, so consecutive evaluation times move only a few
  // steps.
  const auto takesPart = [&](int32_t k) { return KeyFrames[k]->SetsGroup(group); };
  if (state.First == state.Last) {
    // One key frame in the group: after it, the fraction runs over the rest of the slide.
    const TKavKeyFrame* frame = KeyFrames[state.First];
    state.Left = state.First;
    const double span = SlideL - frame->Time;
    if (t > frame->Time && span > kThreshold) {
      state.Reciprocal = 1.0 / span;
      state.Fraction = Fraction(t - frame->Time, state.Reciprocal);
    }
    return;
  }
  int32_t left = state.Left;
  // A previous Left that is out of range or not in the group restarts the search at First.
  if (left < state.First || left > state.Last || !takesPart(left)) left = state.First;
  // Backward while the segment starts after t, then forward while the next one has begun.
  while (left > state.First && KeyFrames[left]->Time > t) {
    do --left;
    while (!takesPart(left));
  }
  for (;;) {
    int32_t next = left + 1;
    while (next <= state.Last && !takesPart(next)) ++next;
    // Right is the first frame in the group whose time is after t; a frame exactly at t becomes
    // Left. With frames at 0, 1000 and 2000 and t 1500, Left is 1, Right is 2 and the fraction is
    // 0.5. Before the first frame the fraction clamps to 0.
    if (next > state.Last || KeyFrames[next]->Time > t) {
      state.Right = next > state.Last ? -1 : next;
      break;
    }
    left = next;
  }
  state.Left = left;
  // After the group's last frame there is no Right, and the fraction stays 0.
  if (state.Right < 0) return;
  const double length = KeyFrames[state.Right]->Time - KeyFrames[left]->Time;
  // Frames of equal time leave the reciprocal at 0, so the fraction is 0.
  if (length > kThreshold) state.Reciprocal = 1.0 / length;
  state.Fraction = Fraction(t - KeyFrames[left]->Time, state.Reciprocal);
}

float TKavObjectProps::Interpolate(int32_t param) const {
  const TKavParamInfo& info = kKavParams[param];
  const TKavGroupState& state = Groups[info.Group];
  if (state.Left < 0) return info.Default;
  const TKavKeyFrame* left = KeyFrames[state.Left];
  const double l = left->KeyValues[param];
  // With no right frame the left frame's value holds.
  if (state.Right < 0) return static_cast<float>(l);
  const TKavKeyFrame* right = KeyFrames[state.Right];
  const double r = right->KeyValues[param];
  const double f = state.Fraction;
  if (param == kKavFrameX || param == kKavFrameY) {
    // The offset moves with the zoom: what is interpolated is the offset times the zoom's
    // excess over 1, divided by the current excess.
    const double sl = left->KeyValues[kKavFrameS];
    const double sr = right->KeyValues[kKavFrameS];
    if (std::abs(r - l) > kThreshold && std::abs(sr - sl) > kThreshold) {
      const double aspect = param == kKavFrameX ? AspectX : AspectY;
      // Frame.S comes before Frame.X and Frame.Y in kKavParams, so when Values is filled in index
      // order the zoom already belongs to this evaluation. With l 0, r 50, zooms 100 and 300,
      // fraction 0.5 and current zoom 200 at aspect 0.01: from 0, to 100, result 50, where plain
      // blending gives 25.
      const double excess = Values[kKavFrameS] * aspect - 1.0;
      // With no excess (zoom at or below 1 after scaling), the offset falls back to plain linear
      // blending.
      if (excess > 0.0) {
        const double from = (sl * aspect - 1.0) * l;
        const double to = (sr * aspect - 1.0) * r;
        return static_cast<float>((from + (to - from) * f) / excess);
      }
    }
  }
  return static_cast<float>(l + (r - l) * f);
}

void TKavObjectProps::EvaluateSegments(double t) {
  // Removals and sorts elsewhere move frames, so stale First and Last are recomputed before
  // segments are searched.
  if (rangesStamp_ != KeyFrameChanges) ComputeGroupRanges();
  for (int32_t g = 0; g < kKavGroupCount; ++g) AdvanceGroup(g, t);
  const bool modify = KavModifiersEnabled();
  if (modify) {
    // The bounds are clamped because an empty range has TimeModLow kKavGroupCount and TimeModHigh
    // -1.
    for (int32_t g = std::max(0, TimeModLow); g <= std::min(TimeModHigh, kKavGroupCount - 1);
         ++g) {
      const TKavGroupState& state = Groups[g];
      if (state.Left < 0) continue;
      // Only the chain of the segment's left frame modifies the fraction, and it does so before
      // Interpolate reads it.
      if (TKavObjectMod* chain = KeyFrames[state.Left]->TimeMods[g]) {
        EvalFilterChainDouble(chain, Groups[g].Fraction);
      }
    }
  }
  for (int32_t p = 0; p < kKavParamCount; ++p) Values[p] = Interpolate(p);
  if (!modify) return;
  for (int32_t g = 0; g < kKavGroupCount; ++g) {
    const TKavGroupState& state = Groups[g];
    if (state.Left < 0) continue;
    const TKavKeyFrame* frame = KeyFrames[state.Left];
    // The left frame's value modifiers are limited to the group's own parameters. For Color's
    // empty range, from exceeds to and nothing runs.
    const int32_t from = std::max(kKavGroups[g].FirstParam, frame->ValueModLow);
    const int32_t to = std::min(kKavGroups[g].LastParam, frame->ValueModHigh);
    for (int32_t p = from; p <= to; ++p) {
      if (frame->ValueMods[p] != nullptr) EvalFilterChainSingle(frame->ValueMods[p], Values[p]);
    }
  }
}

void TKavObjectProps::ScaleTimes(int32_t slideL, int32_t slideI, int32_t slideO, double factor) {
  SlideL = slideL;
  SlideI = slideI;
  SlideO = slideO;
  // A factor at or below the threshold, NaN or infinite counts as 1. Times are still rounded to
  // whole values, so 1000 at factor 1.5 becomes 1500.
  if (!(factor > kThreshold) || !std::isfinite(factor)) factor = 1.0;
  DeltaTime1 = std::nearbyint(DeltaTime1 * factor);
  DeltaTime2 = std::nearbyint(DeltaTime2 * factor);
  bool ordered = true;
  for (size_t k = 0; k < KeyFrames.size(); ++k) {
    KeyFrames[k]->Time = std::nearbyint(KeyFrames[k]->Time * factor);
    if (k > 0 && KeyFrames[k]->Time < KeyFrames[k - 1]->Time) ordered = false;
  }
  // Sorting renumbers frames, and the group ranges are then rebuilt from the new order.
  if (!ordered) SortKeyFrames();
  ResetGroups();
  // Children get the same slide times and the already corrected factor.
  for (TKavObjectProps* child : Children) child->ScaleTimes(slideL, slideI, slideO, factor);
}

void TKavObjectProps::ApplyAspect(int32_t width, int32_t height) {
  // 0.01 is kept unless aspect correction is on, Aspect is a positive finite number and both sizes
  // are positive.
  AspectX = AspectY = 0.01f;
  const bool enabled = TIniItem::GetBool(Node ? Node->FindBytes("EnableAspect") : nullptr, false);
  const double aspect = TIniItem::GetFloat(Node ? Node->FindBytes("Aspect") : nullptr, 0.0);
  if (!enabled || !(aspect > 0.0) || !std::isfinite(aspect) || width <= 0 || height <= 0) return;
  const double ratio = static_cast<double>(width) / height;
  // The axis that is too long for the aspect is stretched. At 1600x900 with aspect 2, the ratio
  // 1.78 is at most 2, so AspectY = 0.01*900*2/1600 = 0.01125.
  if (ratio <= aspect) {
    AspectY = static_cast<float>(0.01 * height * aspect / width);
  } else {
    AspectX = static_cast<float>(0.01 * width / (height * aspect));
  }
}

void TKavObjectProps::SetValue(int32_t index, float value) {
  KAV_ASSERT(index >= 0 && index < kKavParamCount, "SetValue: parameter index out of range");
  // Only the current value changes; the next Evaluate overwrites it.
  Values[index] = value;
}

TRef<TCalcFunc> TKavObjectProps::CreateExpressionVariable(const std::string& name) {
  int32_t group = -1, param = -1;
  // "Opacity" gives a field getter, and "Pos.T" gives a time getter. A bare group name such as
  // "Pos" also gives that group's time, through the loop below. Any other name gives null.
  if (ParseParamPath(name, group, param)) {
    if (param >= 0) return TRef<TCalcFunc>(MakeRef<TFieldGetter>(name, this, param));
    return TRef<TCalcFunc>(MakeRef<TTimeGetter>(name, this, group));
  }
  for (int32_t g = 0; g < kKavGroupCount; ++g) {
    if (SameText(name, kKavGroups[g].Name)) {
      return TRef<TCalcFunc>(MakeRef<TTimeGetter>(name, this, g));
    }
  }
  return nullptr;
}

TRef<TCalcFunc> TKavObjectProps::ResolveVariable(void* context, const std::string& name) {
  // The context is the record set as ResolverContext when a modifier is created in LoadModifiers;
  // null gives no variable.
  return context ? static_cast<TKavObjectProps*>(context)->CreateExpressionVariable(name)
                 : nullptr;
}
