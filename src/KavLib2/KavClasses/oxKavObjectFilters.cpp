#include "KavLib2/KavClasses/oxKavObjectFilters.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "RoViz/Text/oxTranslate.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"

namespace {

constexpr char kIdKey[] = "id";
constexpr char kRevisionKey[] = "$rev";
constexpr char kDisableKey[] = "Disable";

std::string NewGuidText() {
  TGUID guid;
  CreateGUID(guid);
  return GUIDToAnsi(guid);
}

// Revisions come from show data: step them with wrap-around instead of signed overflow.
int64_t NextStamp(int64_t value) {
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
    TObjectFilter* after = std::exchange(next->Next, nullptr);
    next->Free();
    next = after;
  }
  TRefObject::Dispose();
}

void TObjectFilter::Apply(TBitmap*, int32_t, int32_t) {}

double TObjectFilter::GetValue() { return 0.0; }

int32_t TObjectFilter::IsActive() {
  if (Next == nullptr) return 0;
  const int32_t answer = Next->IsActive();
  KAV_ASSERT(answer == 0 || answer == 1, "TObjectFilter.IsActive: answer is not a boolean");
  return answer;
}

int32_t TObjectFilter::GetParamCount() { return 0; }

void TObjectFilter::GetParamInfo(TFilterParamInfoArray& info) { info.clear(); }

void TObjectFilter::GetName(std::u16string& text) { text = Name; }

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
    for (size_t i = count; i-- > 0;) {
      if (param.ChoiceTexts[i] == text) {
        value = param.ChoiceValues[i];
        break;
      }
    }
  }
  if (TIniItem::GetString(item) == value) return 0;
  TIniItem::SetString(item, value);
  BumpRevision();
  return 1;
}

bool TObjectFilter::LoadFromNode(TIniObject* node) {
  if (node == nullptr) return false;
  if (!Id.empty()) {
    if (TIniItem::GetRawValue(node->FindBytes(kIdKey)) != Id ||
        TIniItem::GetInt64(node->FindBytes(kRevisionKey), 0) != Revision) {
      return false;
    }
  } else {
    if (Name.empty()) Name = TIniItem::GetName(node);
    TIniItem* idItem = node->FindOrAddBytes(kIdKey);
    if (TIniItem::GetRawValue(idItem).empty()) TIniItem::SetRawValue(idItem, NewGuidText());
    Id = TIniItem::GetRawValue(idItem);
    Node = node;
    Revision = TIniItem::GetInt64(node->FindBytes(kRevisionKey), 0);
  }
  Disabled = TIniItem::GetBool(node->FindBytes(kDisableKey), false);
  if (NextStamp(Revision) != PreparedStamp) {
    PreparedStamp = NextStamp(Revision);
    Inactive = !Prepare();
  }
  return true;
}

void TObjectFilter::BumpRevision() {
  if (Node == nullptr) return;
  Revision = NextStamp(Revision);
  TIniItem::SetInt64(Node->FindOrAddBytes(kRevisionKey), Revision);
}

TObjectFilter* LinkFilter(TObjectFilter* first, TObjectFilter* second) {
  if (first == nullptr) return second;
  first->Next = second;
  return first;
}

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

void FreeFilterChain(TObjectFilter*& head) { FreeAndNil(head); }

void ApplyFilterChain(TObjectFilter* head, TBitmap* bitmap, int32_t width, int32_t height) {
  std::vector<TObjectFilter*> chain;
  for (TObjectFilter* f = head; f != nullptr; f = f->Next) chain.push_back(f);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!(*it)->Disabled) (*it)->Apply(bitmap, width, height);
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

bool EvalFilterChainSingle(TObjectFilter* head, float& value) {
  double v = 0.0;
  if (!EvalFilterChainDouble(head, v)) return false;
  value = static_cast<float>(v);
  return true;
}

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
