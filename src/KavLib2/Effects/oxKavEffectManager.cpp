/*
 * Wraps effect definitions and per-slide effect choices kept as objects in a project INI file.
 * TKAVEffectManager finds or creates the "TheEffect" object under "Main" as the container of
 * definitions. It lists that object's children, then the built-in entries it lacks, and caches one
 * TEffectProp per node, per slide index and per built-in name. A slide entry (an "AnEffect"
 * object) names a definition by its "ref" value; lookups follow that reference for a bounded
 * number of steps and fall back to the container's values. The sub-effects of a "custom" entry are
 * numbered in a mixed radix over its section field values, which also spells the keys naming their
 * "effect_" sections.
 */
#include "KavLib2/Effects/oxKavEffectManager.h"

#include <algorithm>
#include <cmath>

#include "KavLib2/KavClasses/oxKavVideoClips.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxCaseFolding.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxIniText.h"
#include "RoViz/oxTextUtils.h"

namespace {

// User properties read from a custom entry; a larger "userprops" is read up to this.
constexpr int32_t kMaxUserProps = 1024;

// Lower-case, because EntryByName and StandardIndexAt compare them with lowered names.
const std::u16string kBuiltInNames[] = {u"default", u"defowntime", u"quick"};

// Keeps empty parts: "a,,b" gives three parts, and an empty text gives one empty part.
std::vector<std::u16string> Split(const std::u16string& text, char16_t delimiter) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(delimiter, start);
    parts.push_back(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::u16string Utf16(const std::string& bytes) { return ini_text::ToWide(bytes); }

bool IsIn(const std::vector<std::u16string>& names, const std::u16string& name) {
  return std::any_of(names.begin(), names.end(), [&](const std::u16string& n) { return SameText(n, name); });
}

}  // namespace

// ---- TEffectProp ------------------------------------------------------------------------------

TEffectProp::TEffectProp(TKAVEffectManager* manager, TIniObject* node) : Manager(manager), Node(node) {
  // The node gets a reference that Dispose releases through FreeAndNil.
  KAV_ASSERT(manager && node, "TEffectProp: no manager or node");
  Node->_AddRef();
}

void TEffectProp::Dispose() {
  FreeAndNil(Node);
  TRefObject::Dispose();
}

bool TEffectProp::IsSlideEntry() {
  // The kind is worked out once from the node's value and then cached; CopyFrom and Rename reset
  // it to kUnknown.
  if (Kind == kUnknown) Kind = ini_text::SameName(Node->Value, "AnEffect") ? kSlideEntry : kDefinition;
  return Kind == kSlideEntry;
}

std::u16string TEffectProp::Name() {
  // A slide entry is named by the definition it refers to and a definition by its node name, both
  // lower-cased so they match the built-in names.
  return LowerCase(IsSlideEntry() ? OwnValue(u"ref") : Utf16(Node->Name));
}

TEffectProp* TEffectProp::Referenced() { return ReferencedAt(0); }

TEffectProp* TEffectProp::ReferencedAt(int32_t depth) {
  if (depth > kMaxEffectRefDepth || !IsSlideEntry()) return nullptr;
  TEffectProp* target = Manager->EntryByName(OwnValue(u"ref"));
  // A self-reference gives null; longer cycles are cut by the depth limit, which the callers raise
  // on each step.
  return target == this ? nullptr : target;
}

bool TEffectProp::HasOwnValue(const std::u16string& key) { return Node->Find(key) != nullptr; }

std::u16string TEffectProp::OwnValue(const std::u16string& key, const std::u16string& fallback) {
  return TIniItem::GetString(Node->Find(key), fallback);
}

bool TEffectProp::FindValue(const std::u16string& key, std::u16string& value) {
  return FindValueAt(key, value, 0);
}

std::u16string TEffectProp::Value(const std::u16string& key, const std::u16string& fallback) {
  std::u16string value;
  return FindValue(key, value) ? value : fallback;
}

// A definition answers from its own node, except "time", which comes from the container (or from
// the manager's default time for "defowntime"). A slide entry first answers from its own node,
// except for "caption". Then it answers from the referenced entry, and from the container only
// when there is no reference.
bool TEffectProp::FindValueAt(const std::u16string& key, std::u16string& value, int32_t depth) {
  if (depth > kMaxEffectRefDepth) return false;
  auto fromItem = [&value](const TIniItem* item) {
    if (!item) return false;
    value = TIniItem::GetString(item);
    return true;
  };
  if (!IsSlideEntry()) {
    if (SameText(key, u"time")) {
      if (Name() == u"defowntime") {
        value = IntToStr(Manager->DefaultTime());
        return true;
      }
      return fromItem(Manager->Container()->Find(key));
    }
    return fromItem(Node->Find(key));
  }
  TEffectProp* target = ReferencedAt(depth);
  if (!SameText(key, u"caption") && fromItem(Node->Find(key))) return true;
  if (target) return target->FindValueAt(key, value, depth + 1);
  return fromItem(Manager->Container()->Find(key));
}

// A null entry counts as quick.
int32_t TEffectProp::StandardIndex(TEffectProp* entry) {
  return entry ? entry->StandardIndexAt(0) : kStdQuick;
}

int32_t TEffectProp::StandardIndexAt(int32_t depth) {
  if (!IsSlideEntry()) return TIniItem::GetInt(Node->FindBytes("stdidx"), -1);
  // A built-in entry carries no standard index of its own: its name gives it.
  TEffectProp* target = ReferencedAt(depth);
  // The reference is followed only to a node that has a parent; a built-in made by BuiltIn has
  // none, so its index comes from the name below. A ref of "Quick" thus gives kStdQuick, and any
  // other unstored name gives kStdDissolve.
  if (target && target->Node->Parent && depth < kMaxEffectRefDepth) return target->StandardIndexAt(depth + 1);
  const std::u16string name = Name();
  if (name == u"default") return kStdDefault;
  if (name == u"defowntime") return kStdDefOwnTime;
  if (name == u"quick") return kStdQuick;
  return kStdDissolve;
}

// A definition reads its own "time", defaulting to the manager's. For slide entries, "default"
// gives the manager's time only while some entry is checked, and "quick" always gives 0. On its
// first call without an own time, "defowntime" writes the current default into the node, so later
// calls read that stored value. Other references give their own time, or 0.
int32_t TEffectProp::EffectTime() {
  TIniItem* own = Node->FindBytes("time");
  if (!IsSlideEntry()) return TIniItem::GetInt(own, Manager->DefaultTime());
  const std::u16string name = Name();
  if (name == u"default") return Manager->AnyChecked() ? Manager->DefaultTime() : 0;
  if (name == u"quick") return 0;
  if (name == u"defowntime") {
    if (!Manager->AnyChecked()) return 0;
    if (own) return TIniItem::GetInt(own, 0);
    const int32_t time = Manager->DefaultTime();
    TIniItem::SetInt(Node->FindOrAddBytes("time"), time);
    return time;
  }
  return TIniItem::GetInt(own, 0);
}

// Answers 0 for unchecked, 1 for partly checked and 2 for fully checked, and leaves the key list
// in Keys. Each listed value is read from this entry's own node and must hold at least one '1',
// while any other character makes the result partial. Example: Keys "a,b" with a="11" and b="101"
// gives 1, and b="000" gives 0.
int32_t TEffectProp::CheckedState() {
  if (IsSlideEntry()) {
    TEffectProp* target = Referenced();
    Keys = target ? target->OwnValue(u"key") : u"checked";
  } else {
    Keys = OwnValue(u"key");
  }
  if (Keys.empty()) return OwnValue(u"checked") == u"1" ? 2 : 0;
  int32_t state = 2;
  for (const std::u16string& key : Split(Keys, u',')) {
    const std::u16string value = OwnValue(Trim(key));
    const size_t ones = static_cast<size_t>(std::count(value.begin(), value.end(), u'1'));
    if (ones == 0) return 0;
    if (ones < value.size()) state = 1;
  }
  return state;
}

std::vector<std::u16string> TEffectProp::SectionFields() {
  const std::u16string list = Value(u"sectionfield");
  if (list.empty()) return {};
  std::vector<std::u16string> fields;
  for (const std::u16string& field : Split(list, u',')) fields.push_back(Trim(field));
  return fields;
}

std::vector<std::u16string> TEffectProp::SubEffectFields() {
  std::vector<std::u16string> fields = SectionFields();
  // A lone "checked" field is not used as a sub-effect field, which leaves a single sub-effect.
  if (fields.size() == 1 && SameText(fields[0], u"checked")) return {};
  return fields;
}

// Only an entry named "custom" has sub-effects. The count is the product of the lengths of its
// field values, capped at kMaxSubEffects. Example: a="110" and b="01" give 6. An empty field value
// gives 0, and no fields give 1.
int32_t TEffectProp::SubEffectCount() {
  if (Name() != u"custom") return 0;
  int64_t count = 1;
  for (const std::u16string& field : SubEffectFields()) {
    count *= static_cast<int64_t>(Value(field).size());
    if (count > kMaxSubEffects) return kMaxSubEffects;
  }
  return static_cast<int32_t>(count);
}

std::u16string TEffectProp::SubEffectKey(int32_t j) {
  if (j < 0 || j >= SubEffectCount()) return {};
  const std::vector<std::u16string> fields = SubEffectFields();
  if (fields.empty()) return u"slide_1";
  std::vector<std::u16string> parts(fields.size());
  // Decodes j in a mixed radix with the last field as the lowest digit; each part holds a single
  // '1' at its digit. Example with a="110" and b="01": for j=3, b takes 3%2=1 and a takes 1%3=1,
  // giving "slide_010_01".
  for (size_t k = fields.size(); k-- > 0;) {
    const size_t length = Value(fields[k]).size();
    if (length == 0) return {};
    const size_t digit = static_cast<size_t>(j) % length;
    j = static_cast<int32_t>(static_cast<size_t>(j) / length);
    parts[k] = std::u16string(length, u'0');
    parts[k][digit] = u'1';
  }
  std::u16string key = u"slide";
  for (const std::u16string& part : parts) key += u"_" + part;
  return key;
}

bool TEffectProp::SubEffectEnabled(int32_t j) {
  if (j < 0 || j >= SubEffectCount()) return false;
  const std::vector<std::u16string> fields = SubEffectFields();
  // Without fields, a slide entry is always enabled and a definition is enabled only when checked.
  if (fields.empty()) return IsSlideEntry() || CheckedState() != 0;
  // Uses the same decoding as SubEffectKey, but the sub-effect is enabled only when every chosen
  // digit is '1' in its field value. In the example above, j=3 picks a[1]='1' and b[1]='1', so it
  // is enabled.
  for (size_t k = fields.size(); k-- > 0;) {
    const std::u16string value = Value(fields[k]);
    if (value.empty()) return false;
    const size_t digit = static_cast<size_t>(j) % value.size();
    j = static_cast<int32_t>(static_cast<size_t>(j) / value.size());
    if (value[digit] != u'1') return false;
  }
  return true;
}

int32_t TEffectProp::FirstEnabledSubEffect() {
  const int32_t count = SubEffectCount();
  for (int32_t j = 0; j < count; ++j)
    if (SubEffectEnabled(j)) return j;
  return -1;
}

TIniSection* TEffectProp::SubEffectSection(int32_t j, bool create) {
  const std::u16string key = SubEffectKey(j);
  if (key.empty()) return nullptr;
  std::u16string name;
  if (!FindValue(key, name)) {
    // Only the one sub-effect of a custom entry without sub-effect keys names itself; a
    // "slide_1" spelt by a key whose value is "1" is not made up.
    if (!SubEffectFields().empty()) return nullptr;
    name = Name();
    // The default name is stored under the key, so the next lookup finds it through the node.
    TIniList::WriteString(Node, key, name);
  }
  if (name.empty()) return nullptr;
  const std::u16string section = u"effect_" + name;
  TIniFile* project = Manager->Project();
  // The key's value names the section "effect_" + value; with create, a missing section is added.
  return create ? project->FindOrAddSection(section) : project->FindSection(section);
}

TIniSection* TEffectProp::OwnSubEffectSection(bool create) {
  if (IsSlideEntry()) {
    TEffectProp* target = Referenced();
    // A slide entry uses the section of a referenced definition; a reference to another slide
    // entry, or no reference, gives null.
    return target && !target->IsSlideEntry() ? target->OwnSubEffectSection(create) : nullptr;
  }
  const std::u16string name = OwnValue(u"effect_");
  if (name.empty()) return nullptr;
  TIniFile* project = Manager->Project();
  return create ? project->FindOrAddSection(u"effect_" + name) : project->FindSection(u"effect_" + name);
}

void TEffectProp::CopyFrom(TEffectProp* other, bool withSections) {
  if (Manager->ReadOnly || !other || other == this) return;
  // The node content is copied first, so the sub-effect keys read below are this entry's new ones.
  Node->Assign(other->Node);
  if (withSections) {
    const int32_t count = other->SubEffectCount();
    for (int32_t j = 0; j < count; ++j) {
      TIniSection* from = other->SubEffectSection(j, false);
      TIniSection* to = from ? SubEffectSection(j, true) : nullptr;
      // A section both entries already name is not assigned onto itself.
      if (to && to != from) to->Assign(from);
    }
  }
  Keys = other->Keys;
  // The kind is reset because the copied node value may now differ.
  Kind = kUnknown;
  Manager->Changed();
}

void TEffectProp::WriteBackgroundKeys(TIniList* section) {
  if (!section) return;
  TEffectProp* source = this;
  // A slide entry with a reference writes its definition's background values.
  if (IsSlideEntry()) {
    if (TEffectProp* target = Referenced()) source = target;
  }
  auto put = [section](const char16_t* key, const std::u16string& value) {
    TIniList::WriteString(section, key, value);
  };
  auto copy = [&](const char16_t* key, const char16_t* fallback) { put(key, source->Value(key, fallback)); };
  put(u"CustomEffBg", u"0");
  // Only styles 1 to 4 write "bstyle" and their related keys, each with its fallback; any other
  // style leaves "CustomEffBg" at "0". Style 4 overwrites "CustomEffBg" with the entry's value, or
  // "3".
  switch (ini_text::ToIntDef(ini_text::ToUtf8(source->Value(u"bstyle")), 0)) {
    case 1:
      put(u"bstyle", u"1");
      copy(u"bcolor", u"0");
      break;
    case 2: {
      put(u"bstyle", u"2");
      std::u16string file;
      if (source->FindValue(u"bfn", file)) put(u"bfn", file);
      copy(u"bsize", u"100");
      break;
    }
    case 3:
      put(u"bstyle", u"3");
      copy(u"bcolor1", u"16711680");
      copy(u"bcolor2", u"0");
      copy(u"bcolorStyle", u"1");
      break;
    case 4:
      put(u"bstyle", u"4");
      copy(u"CustomEffBg", u"3");
      break;
    default:
      break;
  }
  copy(u"TransparentBg", u"0");
  put(u"CoverMode", u"1");
  put(u"opt_scr_width", IntToStr(Manager->Width()));
  put(u"opt_scr_height", IntToStr(Manager->Height()));
}

TRef<TIniSection> TEffectProp::CopySubEffectSection(const TIniSection* source) {
  if (!source) return nullptr;
  TRef<TIniSection> copy(static_cast<TIniSection*>(source->Clone()));
  // User properties go into the container FindRootContainer finds for the clone, while the
  // background keys below go onto the clone itself.
  TIniObject* root = FindRootContainer(copy.get());
  // Properties spanning the sub-effects stay out, also a lone "checked".
  const std::vector<std::u16string> fields = SectionFields();
  // A "userprops" that does not read as a number counts as 0.
  const int32_t count = std::clamp(ini_text::ToIntDef(ini_text::ToUtf8(Value(u"userprops")), 0), 0, kMaxUserProps);
  for (int32_t n = 1; n <= count; ++n) {
    const std::u16string key = u"prop" + IntToStr(n);
    std::u16string prop;
    if (!FindValue(key, prop)) continue;
    std::u16string id;
    // A property is read as ";"-separated "name:value" parts, and the last "id" part wins.
    // Example: "id:speed;min:0" writes the property and the current value of "speed".
    for (const std::u16string& part : Split(prop, u';')) {
      const size_t colon = part.find(u':');
      if (colon != std::u16string::npos && SameText(Trim(part.substr(0, colon)), u"id"))
        id = Trim(part.substr(colon + 1));
    }
    if (id.empty() || IsIn(fields, id)) continue;
    TIniList::WriteString(root, key, prop);
    TIniList::WriteString(root, id, Value(id));
  }
  WriteBackgroundKeys(copy.get());
  return copy;
}

void TEffectProp::Rename(const std::u16string& name, const std::u16string& typeName) {
  if (Manager->ReadOnly) return;
  TIniItem::SetNameW(Node, name);
  Node->Value = ini_text::ToUtf8(typeName);
  // The kind is reset, so a type change to or from "AnEffect" is seen.
  Kind = kUnknown;
  Manager->Changed();
}

// ---- TKAVEffectManager ------------------------------------------------------------------------

TKAVEffectManager::TKAVEffectManager(TIniFile* project, int32_t height, int32_t width) : project_(project) {
  KAV_ASSERT(project, "There is no IniFile for EffectRuller");
  project_->_AddRef();
  // A size below 1 is read from "Main", defaulting to 1920 by 1080.
  width_ = width >= 1 ? width : project->ReadInteger(u"Main", u"opt_scr_width", 1920);
  height_ = height >= 1 ? height : project->ReadInteger(u"Main", u"opt_scr_height", 1080);
}

void TKAVEffectManager::Dispose() {
  // The cached wrappers are dropped before the project reference is released.
  builtIns_.clear();
  ClearEntries();
  FreeAndNil(project_);
  TRefObject::Dispose();
}

int32_t TKAVEffectManager::SlideCount() { return project_->ReadInteger(u"Times", u"opt_slidescount", 0); }
int32_t TKAVEffectManager::Width() { return width_; }
int32_t TKAVEffectManager::Height() { return height_; }
TIniFile* TKAVEffectManager::Project() { return project_; }

TEffectProp* TKAVEffectManager::CreateEntry(TIniObject* node) {
  TEffectProp* entry = new TEffectProp(this, node);
  entry->AfterConstruction();
  return entry;
}

TEffectProp* TKAVEffectManager::CreateSlideEntry(int32_t i) {
  // Slide i lives in the section "Slide" + (i + 1). A slide without "TheEffect" gets one that
  // refers to "default", and a missing section gives null.
  TIniSection* section = project_->FindSection(u"Slide" + IntToStr(i + 1));
  if (!section) return nullptr;
  TIniObject* node = section->FindObject(u"TheEffect");
  if (!node) {
    node = TIniObject::Create(section, u"TheEffect", u"AnEffect");
    TIniList::WriteString(node, u"ref", u"default");
  }
  return CreateEntry(node);
}

void TKAVEffectManager::ClearEntries() {
  entries_.clear();
  slideEntries_.clear();
}

bool TKAVEffectManager::DeleteEntry(TEffectProp* entry) {
  if (ReadOnly || !entry) return false;
  TIniObject* node = entry->Node;
  TIniObject* container = Container();
  // Only entries stored directly in the container can be deleted; built-ins and slide entries give
  // false.
  if (node->Parent != container) return false;
  // keep holds the wrapper until the call ends, while its cache slot is erased and its node is
  // removed.
  TRef<TEffectProp> keep = TRef<TEffectProp>::Share(entry);
  entries_.erase(node);
  if (TIniItem* removed = container->RemoveAt(node->Index)) removed->Free();
  Changed();
  return true;
}

TIniObject* TKAVEffectManager::Container() {
  TIniSection* main = project_->FindOrAddSection(u"Main");
  TIniObject* container = main->FindObject(u"TheEffect");
  if (!container) {
    container = TIniObject::Create(main, u"TheEffect", u"AnEffect");
    // Missing objects are created, so the container is never null.
    TIniList::WriteString(container, u"time", u"2000");
  }
  return container;
}

std::u16string TKAVEffectManager::DefaultTimeText() {
  return TIniItem::GetString(Container()->FindBytes("time"), u"0");
}

int32_t TKAVEffectManager::DefaultTime() {
  const std::string text = ini_text::ToUtf8(DefaultTimeText());
  // INT32_MIN marks text that is not an integer; then a real is tried, truncated and clamped to
  // the int range. Example: "1500.7" gives 1500, and text that does not read or is not finite
  // gives 0.
  int32_t value = ini_text::ToIntDef(text, INT32_MIN);
  if (value != INT32_MIN) return value;
  const double real = ini_text::ToFloatDef(text, 0);
  if (!std::isfinite(real)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(real), -2147483647.0, 2147483647.0));
}

std::vector<std::u16string> TKAVEffectManager::MissingBuiltIns() {
  std::vector<std::u16string> missing;
  if (!IncludeBuiltIns) return missing;
  TIniObject* container = Container();
  for (const std::u16string& name : kBuiltInNames)
    if (!container->FindObject(name)) missing.push_back(name);
  return missing;
}

int32_t TKAVEffectManager::Count() {
  TIniObject* container = Container();
  const int32_t objects = container->Objects ? container->Objects->Count() : 0;
  // Built-ins missing from the container are counted only when IncludeBuiltIns is set.
  return objects + static_cast<int32_t>(MissingBuiltIns().size());
}

TEffectProp* TKAVEffectManager::Entry(int32_t i) {
  if (i < 0) return nullptr;
  TIniObject* container = Container();
  const int32_t objects = container->Objects ? container->Objects->Count() : 0;
  // Indexes below the object count wrap container children, made on first use and cached by node.
  // Higher indexes map to the missing built-ins in kBuiltInNames order: with 3 objects and only
  // "quick" missing, index 3 is "quick".
  if (i < objects) {
    TIniObject* node = container->Objects->Get(i);
    TRef<TEffectProp>& entry = entries_[node];
    if (!entry) entry = TRef<TEffectProp>(CreateEntry(node));
    return entry.get();
  }
  const std::vector<std::u16string> missing = MissingBuiltIns();
  const size_t k = static_cast<size_t>(i - objects);
  return k < missing.size() ? BuiltIn(missing[k]) : nullptr;
}

TEffectProp* TKAVEffectManager::BuiltIn(const std::u16string& name) {
  auto found = builtIns_.find(name);
  if (found != builtIns_.end()) return found->second.get();
  // A built-in is a parentless node kept only in builtIns_, never added to the project; its
  // caption is its name.
  TRef<TIniObject> node(TIniObject::Create(nullptr, name, u"Effect"));
  TIniList::WriteString(node.get(), u"caption", name);
  TIniList::WriteString(node.get(), u"group", name == u"quick" ? u"GroupBasic" : u"GroupFromProjectOptions");
  TIniList::WriteString(node.get(), u"islocal", u"1");
  TEffectProp* entry = CreateEntry(node.get());
  builtIns_[name] = TRef<TEffectProp>(entry);
  return entry;
}

TEffectProp* TKAVEffectManager::EntryByName(const std::u16string& name) {
  if (name.empty()) return nullptr;
  TIniObject* container = Container();
  // A stored object wins over a built-in of the same name.
  if (TIniObject* node = container->FindObject(name)) return Entry(node->ObjectIndex);
  const std::u16string lower = LowerCase(name);
  for (const std::u16string& builtIn : kBuiltInNames)
    if (lower == builtIn) return BuiltIn(builtIn);
  return nullptr;
}

TEffectProp* TKAVEffectManager::GetSlideEffect(int32_t i) {
  if (i < 0 || i >= SlideCount()) return nullptr;
  auto found = slideEntries_.find(i);
  if (found != slideEntries_.end()) return found->second.get();
  TEffectProp* entry = CreateSlideEntry(i);
  // A missing slide section gives null and is not cached, so a later call tries again.
  if (!entry) return nullptr;
  slideEntries_[i] = TRef<TEffectProp>(entry);
  return entry;
}

int32_t TKAVEffectManager::GetEffectTime(int32_t i) {
  TEffectProp* entry = GetSlideEffect(i);
  return entry ? entry->EffectTime() : 0;
}

bool TKAVEffectManager::AnyChecked() {
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i)
    if (Entry(i)->CheckedState() != 0) return true;
  return false;
}

// The key names are constants: start-up only counts.
namespace {
int32_t gEffectManagerInit = 0;
}  // namespace

void InitEffectManager() { ++gEffectManagerInit; }
void DoneEffectManager() {
  // The counter never goes below 0.
  if (gEffectManagerInit > 0) --gEffectManagerInit;
}
