/*
 * Implements the object filter base, its chain helpers, the colour generators and the registry
 * that turns an ini node into a filter. A filter binds to its node on the first LoadFromNode (id,
 * revision), then each later load checks that binding and re-runs Prepare only when the revision
 * moved; Apply then maps pixels with the working values Prepare left behind. Chains are singly
 * linked through Next and are walked with loops, with ApplyFilterChain running from tail to head.
 * The registry is a reference-counted list under a mutex, filled by InitKavObjectFilters and
 * searched by CreateObjectFilter, while the generators' descriptor arrays sit in a cache keyed by
 * a translation stamp.
 */
#include "KavLib2/KavClasses/oxKavObjectFilters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <utility>

#include "RoViz/Graphics/oxHSL.h"
#include "RoViz/Text/oxTranslate.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxIniText.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"

namespace {

// Node keys: "id" holds the GUID text binding a filter to the node, "$rev" its revision, and
// "Disable" the disabled flag, which is read again on every accepted load.
constexpr char kIdKey[] = "id";
constexpr char kRevisionKey[] = "$rev";
constexpr char kDisableKey[] = "Disable";

// Text of a fresh GUID, written into a node whose "id" is still empty on its first load.
std::string NewGuidText() {
  TGUID guid;
  CreateGUID(guid);
  return GUIDToAnsi(guid);
}

// Revisions come from show data: step them with wrap-around instead of signed overflow.
int64_t NextStamp(int64_t value) {
  // Example: INT64_MAX steps to INT64_MIN through the unsigned addition.
  return static_cast<int64_t>(static_cast<uint64_t>(value) + 1u);
}

}  // namespace

void TObjectFilter::Dispose() {
  // Released link by link: a recursive release would go as deep as the chain is long.
  TObjectFilter* next = std::exchange(Next, nullptr);
  while (next != nullptr) {
    if (next->RefCount() != 1) {
      next->Free();  // someone else keeps it, and with it the rest of the chain
      break;
    }
    // The link is cleared before Free, so the freed filter's own Dispose finds no chain and the
    // walk stays in this loop.
    TObjectFilter* after = std::exchange(next->Next, nullptr);
    next->Free();
    next = after;
  }
  TRefObject::Dispose();
}

void TObjectFilter::Apply(const TFilterPixels&, int32_t, int32_t) {}

double TObjectFilter::GetValue() { return 0.0; }

// A filter without an answer of its own passes on the next filter's answer.
int32_t TObjectFilter::IsActive() {
  if (Next == nullptr) return 0;
  const int32_t answer = Next->IsActive();
  KAV_ASSERT(answer == 0 || answer == 1, "TObjectFilter.IsActive: answer is not a boolean");
  return answer;
}

int32_t TObjectFilter::GetParamCount() { return 0; }

void TObjectFilter::GetParamInfo(TFilterParamInfoArray& info) { info.clear(); }

void TObjectFilter::GetName(std::u16string& text) { text = Name; }

// Descriptors come from the actual type's GetParamInfo. Number and colour kinds give the stored
// text unchanged. A choice maps the first matching value to its text, so a stored "2" with values
// {"1","2"} and texts {"One","Two"} gives "Two". An unmatched value, or one without a parallel
// text, leaves the text empty.
void TObjectFilter::GetParamText(int32_t index, std::u16string& text) {
  text.clear();
  TFilterParamInfoArray info;
  GetParamInfo(info);
  if (index < 0 || index >= static_cast<int32_t>(info.size())) return;
  const TFilterParamInfo& param = info[index];
  const std::u16string stored = TIniItem::GetString(Node ? Node->FindBytes(param.Key) : nullptr);
  if (param.Kind != TFilterParamInfo::kChoice) {
    text = stored;
    return;
  }
  for (size_t i = 0; i < param.ChoiceValues.size(); ++i) {
    if (param.ChoiceValues[i] == stored) {
      if (i < param.ChoiceTexts.size()) text = param.ChoiceTexts[i];
      return;
    }
  }
}

// Answers 0 without a node or for an index outside the descriptors, and then writes nothing.
int32_t TObjectFilter::SetParamText(int32_t index, const std::u16string& text) {
  TFilterParamInfoArray info;
  GetParamInfo(info);
  if (Node == nullptr || index < 0 || index >= static_cast<int32_t>(info.size())) return 0;
  const TFilterParamInfo& param = info[index];
  TIniItem* item = Node->FindOrAddBytes(param.Key);
  std::u16string value = text;
  if (param.Kind == TFilterParamInfo::kChoice) {
    // The last choice showing this text decides; a text that is no choice is stored as is.
    const size_t count = std::min(param.ChoiceTexts.size(), param.ChoiceValues.size());
    // Walking backwards makes the last match win: texts {"A","B","A"} store the value at index 2.
    for (size_t i = count; i-- > 0;) {
      if (param.ChoiceTexts[i] == text) {
        value = param.ChoiceValues[i];
        break;
      }
    }
  }
  // An unchanged value answers 0 and leaves the revision alone, so the next load does not prepare
  // again.
  if (TIniItem::GetString(item) == value) return 0;
  TIniItem::SetString(item, value);
  BumpRevision();
  return 1;
}

bool TObjectFilter::LoadFromNode(TIniObject* node) {
  if (node == nullptr) return false;
  // An already bound filter accepts the node only with the same id and the same "$rev"; any other
  // case answers false.
  if (!Id.empty()) {
    if (TIniItem::GetRawValue(node->FindBytes(kIdKey)) != Id ||
        TIniItem::GetInt64(node->FindBytes(kRevisionKey), 0) != Revision) {
      return false;
    }
  } else {
    // First load: the node's name stands in only when no name was set, and an empty id is filled
    // in the node so that later loads can match it.
    if (Name.empty()) Name = TIniItem::GetName(node);
    TIniItem* idItem = node->FindOrAddBytes(kIdKey);
    if (TIniItem::GetRawValue(idItem).empty()) TIniItem::SetRawValue(idItem, NewGuidText());
    Id = TIniItem::GetRawValue(idItem);
    Node = node;
    Revision = TIniItem::GetInt64(node->FindBytes(kRevisionKey), 0);
  }
  Disabled = TIniItem::GetBool(node->FindBytes(kDisableKey), false);
  // PreparedStamp holds Revision + 1 so that its initial 0 never matches. A first load at revision
  // 0 gives stamp 1, which differs from 0, so Prepare runs. A failed Prepare marks the filter
  // Inactive.
  if (NextStamp(Revision) != PreparedStamp) {
    PreparedStamp = NextStamp(Revision);
    Inactive = !Prepare();
  }
  return true;
}

// Keeps filter and node at the same revision, so the next LoadFromNode still accepts the node and,
// seeing the stamp moved, prepares again.
void TObjectFilter::BumpRevision() {
  if (Node == nullptr) return;
  Revision = NextStamp(Revision);
  TIniItem::SetInt64(Node->FindOrAddBytes(kRevisionKey), Revision);
}

// The former Next of first is overwritten without a release here.
TObjectFilter* LinkFilter(TObjectFilter* first, TObjectFilter* second) {
  if (first == nullptr) return second;
  first->Next = second;
  return first;
}

// Relinks in place with no reference changes, so each filter still holds exactly one link: a->b->c
// becomes c->b->a.
TObjectFilter* ReverseFilterChain(TObjectFilter* head) {
  TObjectFilter* reversed = nullptr;
  while (head != nullptr) {
    TObjectFilter* next = head->Next;
    head->Next = reversed;
    reversed = head;
    head = next;
  }
  return reversed;
}

TObjectFilter* DetachNextFilter(TObjectFilter* filter) {
  if (filter == nullptr) return nullptr;
  return std::exchange(filter->Next, nullptr);
}

// Freeing the head runs its Dispose, which releases the rest of the chain link by link.
void FreeFilterChain(TObjectFilter*& head) { FreeAndNil(head); }

// Links only point forward, so the pointers are gathered first and then visited backwards. Only
// Disabled is checked here; Inactive is not.
void ApplyFilterChain(TObjectFilter* head, const TFilterPixels& pixels, int32_t width,
                      int32_t height) {
  std::vector<TObjectFilter*> chain;
  for (TObjectFilter* f = head; f != nullptr; f = f->Next) chain.push_back(f);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!(*it)->Disabled) (*it)->Apply(pixels, width, height);
  }
}

bool EvalFilterChainDouble(TObjectFilter* head, double& value) {
  // Walking from the head to the first enabled filter gives the value a walk from the tail
  // leaves behind; GetValue has no effects the other filters would need.
  for (TObjectFilter* f = head; f != nullptr; f = f->Next) {
    if (!f->Disabled) {
      value = f->GetValue();
      return true;
    }
  }
  return false;
}

// The double result is narrowed to float.
bool EvalFilterChainSingle(TObjectFilter* head, float& value) {
  double v = 0.0;
  if (!EvalFilterChainDouble(head, v)) return false;
  value = static_cast<float>(v);
  return true;
}

// Example: revisions 3 and 4 give "7", and a chain whose revisions are all 0 gives empty text. A
// bump on any filter changes the stamp.
std::u16string FilterChainStamp(const TObjectFilter* head) {
  int64_t sum = 0;
  for (const TObjectFilter* f = head; f != nullptr; f = f->Next) {
    // Revisions come from show data: saturate instead of overflowing.
    if (__builtin_add_overflow(sum, f->Revision, &sum)) {
      sum = f->Revision > 0 ? INT64_MAX : INT64_MIN;
    }
  }
  if (sum <= 0) return {};
  const std::string digits = std::to_string(sum);
  return std::u16string(digits.begin(), digits.end());
}

void MakeFilterParamInfo(TFilterParamInfo& record, const std::string& key,
                         const std::u16string& displayName, double def, double maximum,
                         double minimum, uint8_t kind) {
  record.Key = key;
  const std::u16string name = displayName.empty() ? Utf8ToWide(key) : displayName;
  record.DisplayName = TranslateText(u"Objects", u"filteropt_" + name, name);
  record.Default = def;
  record.Maximum = maximum;
  record.Minimum = minimum;
  record.Kind = kind;
}

// ---- generators ------------------------------------------------------------------------------

namespace {

constexpr char kPresetKey[] = "Preset";

// Under the default rounding mode nearbyint rounds halves to even: 2.5 gives 2 and 3.5 gives 4.
// NaN fails the first test and ends up as 0 after the clamp.
int32_t RoundEven(double value) {
  // Out-of-range values only ever meet a clamp to 0..255 after this.
  if (!(value > -1e9)) return INT32_MIN / 2;
  if (value > 1e9) return INT32_MAX / 2;
  return static_cast<int32_t>(std::nearbyint(value));
}

uint8_t ClampByte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// The rows and pixels a filter may touch: the asked part cut to the view.
struct TArea {
  int32_t Width = 0;
  int32_t Height = 0;
};

// Without bits the area is empty, so no pixel is touched and CopyFirstRow returns at once.
TArea AreaOf(const TFilterPixels& pixels, int32_t width, int32_t height) {
  if (pixels.Bits == nullptr) return {};
  return {std::clamp(width, 0, pixels.Width), std::clamp(height, 0, pixels.Height)};
}

// Row 0 (the full width) into every row from the first unfiltered one to the last.
void CopyFirstRow(const TFilterPixels& pixels, int32_t filteredRows) {
  if (filteredRows < 1) return;
  const size_t bytes = static_cast<size_t>(pixels.Width) * 4;
  for (int32_t y = filteredRows; y < pixels.Height; ++y) {
    std::memmove(pixels.Row(y), pixels.Row(0), bytes);
  }
}

// Each pixel of the area through the mapping (channels blue, green, red; alpha becomes 255).
template <class Map>
void ForEachPixel(const TFilterPixels& pixels, TArea area, Map map) {
  for (int32_t y = 0; y < area.Height; ++y) {
    uint8_t* p = pixels.Row(y);
    for (int32_t x = 0; x < area.Width; ++x, p += 4) {
      map(p);
      p[3] = 255;
    }
  }
}

// Integer parameters are read as written; a fraction or an unreadable text gives the default.
int32_t ReadInt(TIniObject* node, const char* key, int32_t def, int32_t lo, int32_t hi) {
  return std::clamp(TIniItem::GetInt(node ? node->FindBytes(key) : nullptr, def), lo, hi);
}

double ReadFloat(TIniObject* node, const char* key, double def, double lo, double hi) {
  const double value = TIniItem::GetFloat(node ? node->FindBytes(key) : nullptr, def);
  // std::clamp hands NaN back unchanged, so NaN is caught here. An infinity is clamped to the
  // nearest bound.
  if (std::isnan(value)) return def;
  return std::clamp(value, lo, hi);
}

// The shared descriptor arrays, dropped when the language stamp changes.
enum TCachedInfo { kBrightContrastInfo, kLevelsInfo, kColorizationInfo, kHSLInfo, kCachedInfos };

// Stamp is the translation of empty text and serves as a language marker; Built records which
// arrays are filled for that stamp.
struct TInfoCache {
  std::mutex Lock;
  std::u16string Stamp;
  bool HasStamp = false;
  TFilterParamInfoArray Arrays[kCachedInfos];
  bool Built[kCachedInfos] = {};
};

TInfoCache& InfoCache() {
  static TInfoCache cache;
  return cache;
}

void BuildInfo(TCachedInfo which, TFilterParamInfoArray& info) {
  constexpr uint8_t kNumber = TFilterParamInfo::kNumber;
  switch (which) {
    case kBrightContrastInfo:
      info.resize(2);
      MakeFilterParamInfo(info[0], "Bright", u"Brightness", 0, 100, -100, kNumber);
      MakeFilterParamInfo(info[1], "Contrast", u"", 0, 100, -100, kNumber);
      break;
    case kLevelsInfo:
      info.resize(3);
      MakeFilterParamInfo(info[0], "Min", u"", 0, 255, 0, kNumber);
      MakeFilterParamInfo(info[1], "Med", u"", 0, 100, -100, kNumber);
      MakeFilterParamInfo(info[2], "Max", u"", 255, 255, 0, kNumber);
      break;
    case kColorizationInfo:
      info.resize(2);
      MakeFilterParamInfo(info[0], "Color", u"", 0, 0, 0, TFilterParamInfo::kColor);
      MakeFilterParamInfo(info[1], "Amount", u"", 100, 100, 0, kNumber);
      break;
    case kHSLInfo:
      info.resize(3);
      MakeFilterParamInfo(info[0], "Hue", u"", 0, 180, -180, kNumber);
      MakeFilterParamInfo(info[1], "Saturation", u"", 0, 100, -100, kNumber);
      MakeFilterParamInfo(info[2], "Lightness", u"", 0, 100, -100, kNumber);
      break;
    case kCachedInfos:
      break;
  }
}

void CachedInfo(TCachedInfo which, TFilterParamInfoArray& info) {
  TInfoCache& cache = InfoCache();
  // Asked outside the lock: a translation handler may take locks of its own.
  const std::u16string stamp = TranslateText(u"", u"", u"");
  std::lock_guard<std::mutex> guard(cache.Lock);
  if (!cache.HasStamp || stamp != cache.Stamp) {
    cache.Stamp = stamp;
    cache.HasStamp = true;
    for (int32_t i = 0; i < kCachedInfos; ++i) {
      cache.Arrays[i].clear();
      cache.Built[i] = false;
    }
  }
  if (!cache.Built[which]) {
    BuildInfo(which, cache.Arrays[which]);
    cache.Built[which] = true;
  }
  // Copied under the lock, so a rebuild started by another thread cannot change the caller's
  // array.
  info = cache.Arrays[which];
}

}  // namespace

// Example: gain 2 with offset -255 maps 200 to 145 and 100 to 0 (from -55).
void TLinearGenerator::Apply(const TFilterPixels& pixels, int32_t width, int32_t height) {
  const TArea area = AreaOf(pixels, width, height);
  const double gain[3] = {Gain[0], Gain[1], Gain[2]};
  const double offset[3] = {Offset[0], Offset[1], Offset[2]};
  ForEachPixel(pixels, area, [&](uint8_t* p) {
    for (int32_t c = 0; c < 3; ++c) p[c] = ClampByte(RoundEven(p[c] * gain[c] + offset[c]));
  });
  CopyFirstRow(pixels, area.Height);
}

// The same k and d apply to all three channels, with d scaled by 255 (d 0.5 gives offset 127.5).
// Non-finite values make the filter Inactive.
bool TLinearGenerator::Prepare() {
  const double k = TIniItem::GetFloat(Node ? Node->FindBytes("k") : nullptr, 1.0);
  const double d = TIniItem::GetFloat(Node ? Node->FindBytes("d") : nullptr, 0.0);
  for (int32_t c = 0; c < 3; ++c) {
    Gain[c] = static_cast<float>(k);
    Offset[c] = static_cast<float>(d * 255.0);
  }
  return std::isfinite(Gain[0]) && std::isfinite(Offset[0]);
}

// Contrast 0 gives angle pi/4 and gain 1, so the offset equals Bright (20 shifts each channel by
// 20). Contrast 50 gives gain of about 2.414 around a fixed mid grey of 127.5. Contrast 100 gives
// the gain cap of 10000, and -100 gives a gain near 0, turning every pixel into 128.
bool TBrightContrastGenerator::Prepare() {
  const int32_t bright = ReadInt(Node, "Bright", 0, -100, 100);
  const int32_t contrast = ReadInt(Node, "Contrast", 0, -100, 100);
  const double b = bright / 255.0;
  const double angle = (100 - contrast) * std::numbers::pi * 0.0025;
  const double gain =
      std::abs(angle) <= 0.001 ? 10000.0 : std::clamp(1.0 / std::tan(angle), 0.0, 10000.0);
  const double offset = ((1.0 - gain) * 0.5 + b * gain) * 255.0;
  for (int32_t c = 0; c < 3; ++c) {
    Gain[c] = static_cast<float>(gain);
    Offset[c] = static_cast<float>(offset);
  }
  return true;
}

int32_t TBrightContrastGenerator::GetParamCount() { return 2; }

void TBrightContrastGenerator::GetParamInfo(TFilterParamInfoArray& info) {
  CachedInfo(kBrightContrastInfo, info);
}

// Ignores the node: v maps to 255 - v.
bool TInvertColor::Prepare() {
  for (int32_t c = 0; c < 3; ++c) {
    Gain[c] = -1.0f;
    Offset[c] = 255.0f;
  }
  return true;
}

// Example: with Min 50, Max 200 and Med 0, v 125 gives base 0.5 and output 128, while v 250 gives
// base 1.333, that is 340, clamped to 255. With Min equal to Max, values at Min give 0 and every
// value above gives 255.
void TLevelsGenerator::Apply(const TFilterPixels& pixels, int32_t width, int32_t height) {
  const TArea area = AreaOf(pixels, width, height);
  // One table per channel: 256 entries cost less than a power per pixel.
  uint8_t table[3][256];
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t v = 0; v < 256; ++v) {
      const int32_t x = std::max(0, v - InputMin);
      // With Min above Max the scale is negative: such a base counts as 0 (the output low).
      const double base = std::max(0.0, x * Scale[c]);
      const double y = std::pow(base, Gamma[c]);
      const int32_t out = RoundEven(y * (OutHigh[c] - OutLow[c]) + OutLow[c]);
      table[c][v] = static_cast<uint8_t>(std::clamp<int32_t>(out, OutLow[c], OutHigh[c]));
    }
  }
  ForEachPixel(pixels, area, [&](uint8_t* p) {
    for (int32_t c = 0; c < 3; ++c) p[c] = table[c][p[c]];
  });
  CopyFirstRow(pixels, area.Height);
}

// Gamma from Med: 0 gives 1, 50 gives 1/3 (brighter midtones) and -50 gives 3. At -100 the divisor
// would be 0, so 10 is used; 100 gives 0, raised to 0.1.
bool TLevelsGenerator::Prepare() {
  const int32_t min = ReadInt(Node, "Min", 0, 0, 255);
  const int32_t med = ReadInt(Node, "Med", 0, -100, 100);
  const int32_t max = ReadInt(Node, "Max", 255, 0, 255);
  InputMin = static_cast<uint8_t>(min);
  const double scale = max == min ? 1.0 : 1.0 / (max - min);
  const double gamma =
      med == -100 ? 10.0 : std::clamp((100.0 - med) / (med + 100.0), 0.1, 10.0);
  for (int32_t c = 0; c < 3; ++c) {
    Scale[c] = scale;
    Gamma[c] = gamma;
    OutLow[c] = 0;
    OutHigh[c] = 255;
  }
  return true;
}

int32_t TLevelsGenerator::GetParamCount() { return 3; }

void TLevelsGenerator::GetParamInfo(TFilterParamInfoArray& info) { CachedInfo(kLevelsInfo, info); }

// Amount becomes a factor out of 256, and y is a weighted sum of red, green and blue shifted down
// by 16. Unlike the linear generators, no first row is copied.
void TColorizationGenerator::Apply(const TFilterPixels& pixels, int32_t width, int32_t height) {
  const TArea area = AreaOf(pixels, width, height);
  const int32_t a = RoundEven(static_cast<double>(Amount) * 256.0);
  const int32_t color[3] = {ColorB, ColorG, ColorR};
  ForEachPixel(pixels, area, [&](uint8_t* p) {
    const int32_t y = (p[2] * 13933 + p[1] * 46871 + p[0] * 7471) >> 16;
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t v = p[c];
      int32_t d = (Target(color[c], v, y) - v) * a;
      // Adding 255 makes the shift round negative steps toward zero: -128 (half of -1 at a = 128)
      // becomes 127 and shifts to 0, like the positive half.
      if (d < 0) d += 255;
      p[c] = ClampByte(std::min(255, (d >> 8) + v));
    }
  });
}

// Example: colour byte 255 with luminance 200 gives 398; the caller caps the result at 255.
int32_t TColorizationGenerator::Target(int32_t c, int32_t, int32_t y) const {
  return (c * y) >> 7;
}

// A colour byte of 255 keeps almost all of the channel (255 x v / 256).
int32_t TColorMultiply::Target(int32_t c, int32_t v, int32_t) const { return (c * v) >> 8; }

int32_t TDoubleColorMultiply::Target(int32_t c, int32_t v, int32_t) const {
  return std::min(255, (c * v) >> 7);
}

// Amount is read in percent and kept as 0..1. The colour's lowest byte is taken as blue, the next
// as green, the next as red.
bool TColorizationGenerator::Prepare() {
  Amount = static_cast<float>(ReadFloat(Node, "Amount", 100.0, 0.0, 100.0) * 0.01);
  const TColor32 color =
      StrToColor32Def(TIniItem::GetString(Node ? Node->FindBytes("Color") : nullptr));
  ColorB = static_cast<uint8_t>(color);
  ColorG = static_cast<uint8_t>(color >> 8);
  ColorR = static_cast<uint8_t>(color >> 16);
  return true;
}

int32_t TColorizationGenerator::GetParamCount() { return 2; }

void TColorizationGenerator::GetParamInfo(TFilterParamInfoArray& info) {
  CachedInfo(kColorizationInfo, info);
}

// Example: a preset "Sepia" shows as Name followed by ": " and the translated "Sepia".
void TColorizationGenerator::GetName(std::u16string& text) {
  const std::u16string preset = TIniItem::GetString(Node ? Node->FindBytes(kPresetKey) : nullptr);
  text = Name;
  if (!preset.empty()) text += u": " + TranslateText(u"ColorCorrect", preset, preset);
}

// Every "Preset" item is removed in a loop, which stops if a removal gives nothing back. The
// answer of 2 reports that extra change, and the revision is bumped only once, by the base call.
int32_t TColorizationGenerator::SetParamText(int32_t index, const std::u16string& text) {
  const int32_t changes = TObjectFilter::SetParamText(index, text);
  if (changes == 0 || Node == nullptr) return changes;
  while (TIniItem* preset = Node->FindBytes(kPresetKey)) {
    TRef<TIniItem> removed(Node->RemoveAt(preset->Index));
    if (!removed) break;
  }
  return changes + 1;
}

// Hue is at most 128 steps either way and h lies in 0..255, so the sum stays within -128..383 and
// a single wrap brings it back into range.
void THSLGenerator::Apply(const TFilterPixels& pixels, int32_t width, int32_t height) {
  const TArea area = AreaOf(pixels, width, height);
  ForEachPixel(pixels, area, [&](uint8_t* p) {
    int32_t h, s, l;
    RGBToHSL(p[2], p[1], p[0], h, s, l);
    h += Hue;
    if (h > 255) {
      h -= 256;
    } else if (h < 0) {
      h += 256;
    }
    s = std::clamp(s + Saturation, 0, 255);
    l = std::clamp(l + Lightness, 0, 255);
    int32_t r, g, b;
    HSLToRGB(h, s, l, r, g, b);
    p[0] = ClampByte(b);
    p[1] = ClampByte(g);
    p[2] = ClampByte(r);
  });
}

// Example: Hue 90 degrees gives 64 steps, and Saturation 50 percent gives 128.
bool THSLGenerator::Prepare() {
  Hue = RoundEven(ReadFloat(Node, "Hue", 0.0, -180.0, 180.0) / 360.0 * 256.0);
  Saturation = RoundEven(ReadFloat(Node, "Saturation", 0.0, -100.0, 100.0) * 2.56);
  Lightness = RoundEven(ReadFloat(Node, "Lightness", 0.0, -100.0, 100.0) * 2.56);
  return true;
}

int32_t THSLGenerator::GetParamCount() { return 3; }

void THSLGenerator::GetParamInfo(TFilterParamInfoArray& info) { CachedInfo(kHSLInfo, info); }

// ---- registry --------------------------------------------------------------------------------

namespace {

// Head owns the newest entry, and each entry owns the one registered before it.
struct TFilterRegistry {
  std::mutex Lock;
  TRef<TFilterInfo> Head;
};

TFilterRegistry& Registry() {
  static TFilterRegistry registry;
  return registry;
}

// One instance per type gives a plain function matching TObjectFilterClass.
template <class T>
TRef<TObjectFilter> MakeFilter() {
  return TRef<TObjectFilter>(MakeRef<T>());
}

}  // namespace

// Same pattern as TObjectFilter::Dispose: entries held only by this chain are freed in a loop, and
// the first shared one only loses this reference.
void TFilterInfo::Dispose() {
  TFilterInfo* next = std::exchange(Next, nullptr);
  while (next != nullptr && next->RefCount() == 1) {
    TFilterInfo* after = std::exchange(next->Next, nullptr);
    next->Free();
    next = after;
  }
  if (next != nullptr) next->Free();
  TRefObject::Dispose();
}

// The entry is filled outside the lock. The detach moves the head's reference into the raw Next
// without a count change.
void RegisterObjectFilter(TObjectFilterClass filterClass, const std::u16string& name,
                          const std::u16string& displayName) {
  TRef<TFilterInfo> info = MakeRef<TFilterInfo>();
  info->Name = name;
  info->DisplayName = displayName.empty() ? name : displayName;
  info->FilterClass = filterClass;
  TFilterRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // The entry keeps the former head alive through the registry's chain of references.
  info->Next = registry.Head.detach();
  registry.Head = std::move(info);
}

namespace {
std::mutex gFiltersInitLock;
int32_t gFiltersInit = 0;
}  // namespace

// Each entry goes to the head, so a search meets them in reverse order, "Invert" first.
void InitKavObjectFilters() {
  std::lock_guard<std::mutex> guard(gFiltersInitLock);
  if (gFiltersInit++ != 0) return;
  RegisterObjectFilter(MakeFilter<TLevelsGenerator>, u"Levels", u"");
  RegisterObjectFilter(MakeFilter<TColorizationGenerator>, u"Colorization", u"");
  RegisterObjectFilter(MakeFilter<TBrightContrastGenerator>, u"BrightContrast", u"");
  RegisterObjectFilter(MakeFilter<THSLGenerator>, u"HSL", u"");
  RegisterObjectFilter(MakeFilter<TColorMultiply>, u"Colorisation2", u"");
  RegisterObjectFilter(MakeFilter<TDoubleColorMultiply>, u"Colorisation3", u"");
  RegisterObjectFilter(MakeFilter<TInvertColor>, u"Invert", u"");
}

void DoneKavObjectFilters() {
  std::lock_guard<std::mutex> guard(gFiltersInitLock);
  // Extra calls at a count of 0 change nothing.
  if (gFiltersInit <= 0 || --gFiltersInit != 0) return;
  TRef<TFilterInfo> head;
  {
    TFilterRegistry& registry = Registry();
    std::lock_guard<std::mutex> registryGuard(registry.Lock);
    // The list is moved out under the registry lock and released when head goes out of scope,
    // after that lock is dropped.
    head = std::move(registry.Head);
  }
}

// The class and display name are copied under the lock, so the filter is built and loaded outside
// it. Names are compared as UTF-8 through SameName.
TRef<TObjectFilter> CreateObjectFilter(TIniObject* node) {
  if (node == nullptr) return nullptr;
  const std::u16string name = TIniItem::GetName(node);
  TObjectFilterClass filterClass = nullptr;
  std::u16string displayName;
  {
    TFilterRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    for (TFilterInfo* info = registry.Head.get(); info != nullptr; info = info->Next) {
      if (ini_text::SameName(WideToUtf8(info->Name), WideToUtf8(name))) {
        filterClass = info->FilterClass;
        displayName = info->DisplayName;
        break;
      }
    }
  }
  if (filterClass == nullptr) return nullptr;
  TRef<TObjectFilter> filter = filterClass();
  // Name is set before loading, so LoadFromNode keeps this translated name instead of the node's
  // name.
  filter->Name = TranslateText(u"Objects", u"filter_" + name, displayName);
  if (!filter->LoadFromNode(node)) return nullptr;
  return filter;
}
