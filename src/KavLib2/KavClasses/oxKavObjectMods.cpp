/*
 * Implements the expression modifier filter. Prepare reads fn and dst from the node and compiles
 * fn, handing each name in it to Resolve, which looks for a bound function or a constant. GetValue
 * runs the compiled code on the modifier's own stack. Parameter descriptors are read once from
 * pinfo<n> keys into Params, on the first GetParamCount or GetParamInfo call, with ParamCount at
 * -1 marking them unread. Resolver and ResolverContext must be set before Prepare, or the time and
 * value names find nothing from the owner.
 */
#include "KavLib2/KavClasses/oxKavObjectMods.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>

#include "RoViz/Text/oxTranslate.h"
#include "RoViz/oxCurves.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxIniText.h"
#include "RoViz/oxNumbers.h"
#include "RoViz/oxUTF8.h"

namespace {

constexpr char kFnKey[] = "fn";
constexpr char kDstKey[] = "dst";
constexpr char kParamCountKey[] = "pcount";
constexpr char kPresetKey[] = "Preset";
constexpr std::string_view kParamInfoPrefix = "pinfo";
// pinfo numbers with more digits than this cannot be below any 32-bit pcount.
constexpr size_t kMaxParamInfoDigits = 10;

bool SameText(std::string_view a, std::string_view b) { return ini_text::SameName(a, b); }

bool EndsWithTime(std::string_view name) {
  // The size check needs at least one character before ".t": "Pos.T" and "pos.t" pass, while ".T"
  // alone is rejected.
  return name.size() > 2 && SameText(name.substr(name.size() - 2), ".t");
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<uint8_t>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<uint8_t>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

double NumberOr(std::string_view text, double fallback) {
  text = Trim(text);
  // Unlike the NumberOr in oxKavObjectProps.cpp, a non-finite result is passed back as it is.
  // Resolve uses NaN as the fallback and checks finiteness itself.
  return ParseFloat(text.data(), text.size(), fallback);
}

// Splits at a separator and hands each part to the visitor.
template <class Visitor>
void ForEachPart(std::string_view text, char separator, Visitor visit) {
  // An empty text still yields one empty part, and a trailing separator yields a final empty part:
  // "a;b;" visits "a", "b" and "". Visitors must accept empty parts.
  for (;;) {
    const size_t at = text.find(separator);
    visit(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

int32_t ParamTypeOf(std::string_view name) {
  // The position in this list is the TModParamType value, so the order must follow the enum:
  // "Float" gives 2, which is kModParamFloat.
  static const char* const kNames[] = {"String", "Int", "Float", "Color", "Combo"};
  for (int32_t i = 0; i < 5; ++i) {
    if (SameText(name, kNames[i])) return i;
  }
  return -1;
}

// The n of a key named "pinfo<n>" (any case of the prefix, decimal digits only), or -1.
int64_t ParamInfoNumber(const std::string& name) {
  // The name must be longer than the prefix, so a bare "pinfo" with no digits gives -1.
  if (name.size() <= kParamInfoPrefix.size() ||
      !SameText(std::string_view(name).substr(0, kParamInfoPrefix.size()), kParamInfoPrefix)) {
    return -1;
  }
  const std::string_view digits = std::string_view(name).substr(kParamInfoPrefix.size());
  // With at most ten digits n stays below 10^10, so the int64 sum cannot overflow.
  // "pinfo00000000007" has eleven digits and is rejected even though it reads as 7.
  if (digits.size() > kMaxParamInfoDigits) return -1;
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

void InitKavObjectMods() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until registration has finished, so no caller
  // returns before the function exists.
  std::call_once(once, RegisterQSplineGraphFunction);
}

bool ParseModParamInfo(const std::string& text, TFilterParamInfo& info) {
  // Resetting first keeps fields from a previous descriptor out of fields this text does not set.
  info = TFilterParamInfo{};
  int32_t type = -1;
  std::string_view range;
  // Pairs without a colon are skipped, and a repeated name overwrites the earlier one. Only the
  // name and the type value are trimmed, so "id: Amp" keeps its leading space in Key.
  ForEachPart(text, ';', [&](std::string_view pair) {
    const size_t colon = pair.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = Trim(pair.substr(0, colon));
    const std::string_view value = pair.substr(colon + 1);
    if (SameText(name, "name")) {
      info.DisplayName = Utf8ToWide(std::string(value));
    } else if (SameText(name, "id")) {
      info.Key = std::string(value);
    } else if (SameText(name, "type")) {
      type = ParamTypeOf(Trim(value));
    } else if (SameText(name, "range")) {
      range = value;
    }
  });
  // When false is returned, info may already hold the name and id that were read.
  if (type < 0) return false;
  info.Kind = static_cast<uint8_t>(type);
  // "range:0,10,5" gives minimum 0, maximum 10 and default 5. Parts after the third are counted
  // but ignored. For String, Color and Combo the range text is not read, and 0, 100 and 0 are
  // stored.
  double bounds[3] = {0.0, 100.0, 0.0};
  if (type == kModParamInt || type == kModParamFloat) {
    int32_t i = 0;
    ForEachPart(range, ',', [&](std::string_view part) {
      if (i < 3) bounds[i] = NumberOr(part, bounds[i]);
      ++i;
    });
  }
  info.Minimum = bounds[0];
  info.Maximum = bounds[1];
  info.Default = bounds[2];
  return true;
}

void TKavObjectMod::Dispose() {
  Code.Clear();
  OwnTime.reset();
  TObjectFilter::Dispose();
}

double TKavObjectMod::GetValue() {
  Stack.Clear();
  // Clearing the stack first keeps values left from an earlier run from counting toward the
  // one-value rule.
  if (Code.Run(Stack) && Stack.Count == 1) return Stack.Top;
  return 0.0;
}

bool TKavObjectMod::Prepare() {
  Code.Clear();
  // OwnTime is dropped so a recompile asks the resolver again, for the group of a dst that may
  // have changed.
  OwnTime.reset();
  const std::string fn = TIniItem::GetRawValue(Node ? Node->FindBytes(kFnKey) : nullptr);
  Dst = TIniItem::GetRawValue(Node ? Node->FindBytes(kDstKey) : nullptr);
  // The length limit counts bytes of the raw fn text before compiling.
  if (fn.empty() || Dst.empty() || fn.size() > kMaxModExpressionBytes) return false;
  return Code.Compile(fn, ResolveName, this);
}

TRef<TCalcFunc> TKavObjectMod::ResolveName(void* context, const std::string& text, int32_t start,
                                           int32_t length) {
  // The compiler passes the whole expression and a span in it. For "T*2", start 0 and length 1
  // give "T".
  return static_cast<TKavObjectMod*>(context)->Resolve(text.substr(start, length));
}

TRef<TCalcFunc> TKavObjectMod::AskResolver(const std::string& name) {
  return Resolver ? Resolver(ResolverContext, name) : nullptr;
}

TRef<TCalcFunc> TKavObjectMod::Resolve(const std::string& name) {
  if (TRef<TCalcFunc> function = FindCalcFunction(name)) return function;
  if (SameText(name, "t")) {
    // Dst "Pos.X" asks for "Pos.T". A dst with no dot, such as "Opacity", makes find return npos,
    // so the whole text is kept and "Opacity.T" is asked. The cached variable is shared by every T
    // in the expression.
    if (!OwnTime) OwnTime = AskResolver(Dst.substr(0, Dst.find('.')) + ".T");
    // If the resolver gives nothing for T, lookup goes on to the node's keys and then to the
    // resolver with "t" itself.
    if (OwnTime) return OwnTime;
  } else if (EndsWithTime(name)) {
    if (TRef<TCalcFunc> time = AskResolver(name)) return time;
  }
  if (SameText(name, "value")) {
    if (TRef<TCalcFunc> own = AskResolver(Dst)) return own;
  }
  if (Node != nullptr) {
    if (TIniItem* key = Node->FindBytes(name)) {
      const double value =
          NumberOr(TIniItem::GetRawValue(key), std::numeric_limits<double>::quiet_NaN());
      if (std::isfinite(value)) return TRef<TCalcFunc>(MakeRef<TMathConst>(name, value));
    }
  }
  return AskResolver(name);
}

void TKavObjectMod::ReadParams() {
  Params.clear();
  const int32_t count =
      TIniItem::GetInt(Node ? Node->FindBytes(kParamCountKey) : nullptr, 0);
  if (Node != nullptr && count > 0) {
    // Only keys that exist are visited; a later line of the same number wins.
    std::map<int64_t, TIniItem*> infos;
    for (TIniItem* item : Node->Items) {
      if (!item->HasName()) continue;
      const int64_t n = ParamInfoNumber(item->Name);
      // The map orders descriptors by n, whatever the line order. Gaps are skipped, so with
      // pcount=3 and only pinfo0 and pinfo2 there are two Params, and Params index need not equal
      // n.
      if (n >= 0 && n < count) infos[n] = item;
    }
    for (const auto& [n, item] : infos) {
      TFilterParamInfo info;
      // A descriptor whose type is not recognised is dropped and does not count.
      if (ParseModParamInfo(TIniItem::GetRawValue(item), info)) Params.push_back(std::move(info));
    }
  }
  // ParamCount is set even with no node (0 then), so the read is not repeated.
  ParamCount = static_cast<int32_t>(Params.size());
}

int32_t TKavObjectMod::GetParamCount() {
  if (ParamCount < 0) ReadParams();
  return ParamCount;
}

void TKavObjectMod::GetParamInfo(TFilterParamInfoArray& info) {
  if (ParamCount < 0) ReadParams();
  info = Params;
}

void TKavObjectMod::GetName(std::u16string& text) {
  const std::u16string dst = Utf8ToWide(Dst);
  // The translation key is "mod_" plus dst, and the untranslated dst is the fallback.
  text = TranslateText(u"Objects", u"mod_" + dst, dst);
  std::u16string preset = TIniItem::GetString(Node ? Node->FindBytes(kPresetKey) : nullptr);
  if (preset.empty()) return;
  const size_t hash = preset.find(u'#');
  // A preset "Section#Key" is translated as Key within Section, with Key as fallback. A preset
  // with no '#' is shown as written.
  if (hash != std::u16string::npos) {
    const std::u16string key = preset.substr(hash + 1);
    preset = TranslateText(preset.substr(0, hash), key, key);
  }
  text += u": " + preset;
}

int32_t TKavObjectMod::SetParamText(int32_t index, const std::u16string& text) {
  const int32_t changes = TObjectFilter::SetParamText(index, text);
  // Any change means the values no longer match the named preset, so every Preset key is removed,
  // duplicates included.
  if (changes > 0 && Node != nullptr) {
    while (TIniItem* preset = Node->FindBytes(kPresetKey)) {
      TRef<TIniItem> removed(Node->RemoveAt(preset->Index));
      // Stopping when nothing is removed keeps the loop from running forever on a key that stays
      // in place.
      if (!removed) break;
    }
  }
  return changes;
}
