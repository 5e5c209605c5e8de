/*
 * Keeps an INI document as a tree: TIniItem lines (name=value or plain text), TIniList children
 * held in order, TIniObject "object Name:Type ... end" blocks, TIniSection "[name]" groups, and
 * TIniFile as the root. Insert and RemoveAt are the only paths that change a list; they keep each
 * child's Index, its name hash, the lazily built bucket chains, InsertPoint and, through Attached,
 * the Objects and Sections position lists consistent with one another. Loading reads stream bytes
 * as UTF-8 or in the system code page, enforces a line limit and lets Build turn parsed lines into
 * the tree. Saving walks WriteIndented recursively into a text saver.
 */
#include "RoViz/oxIni.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxByteString.h"
#include "RoViz/oxStream.h"
#include "platform/kernel/codepage.h"
#include "RoViz/oxIniParser2.h"
#include "RoViz/oxIniText.h"
#include "RoViz/oxStream.h"

namespace {

constexpr const char* kSource = "RoViz/oxIni";
constexpr size_t kFirstBuckets = 16;

// The line limit is process-wide and atomic; SetIniLineLimit returns the previous limit.
std::atomic<uint64_t> gLineLimit{kIniDefaultLineLimit};

// Items come back unattached; Insert or Add gives them a parent.
TIniItem* NewItem(std::string_view name, std::string_view value) {
  auto* item = new TIniItem(std::string(name), std::string(value));
  item->AfterConstruction();
  return item;
}

template <class T>
T* Adopt(T* object) {
  object->AfterConstruction();
  return object;
}

// These overloads pick the position field for each member kind, so one template can maintain both
// ObjectIndex and SectionIndex.
int32_t& PositionOf(TIniObject* member) { return member->ObjectIndex; }
int32_t& PositionOf(TIniSection* member) { return member->SectionIndex; }

}  // namespace

uint64_t IniLineLimit() { return gLineLimit.load(); }
uint64_t SetIniLineLimit(uint64_t limit) { return gLineLimit.exchange(limit); }

// ---- TIniMemberList ----------------------------------------------------------------------

template <class T>
void TIniMemberList<T>::Enter(T* member) {
  // Members stay sorted by their Index in the parent. With Indexes 2, 5 and 9, entering Index 6
  // lands at position 2, and the member with Index 9 is renumbered to position 3.
  auto at = std::upper_bound(members_.begin(), members_.end(), member->Index,
                             [](int32_t index, const T* m) { return index < m->Index; });
  size_t pos = at - members_.begin();
  members_.insert(at, member);
  for (size_t i = pos; i < members_.size(); ++i) PositionOf(members_[i]) = static_cast<int32_t>(i);
}

template <class T>
bool TIniMemberList<T>::Leave(T* member) {
  int32_t pos = PositionOf(member);
  // A stale or foreign position fails here, and the caller reports it.
  if (pos < 0 || pos >= Count() || members_[pos] != member) return false;
  members_.erase(members_.begin() + pos);
  for (size_t i = pos; i < members_.size(); ++i) PositionOf(members_[i]) = static_cast<int32_t>(i);
  PositionOf(member) = -1;
  return true;
}

template <class T>
void TIniMemberList<T>::Clear() {
  for (T* member : members_) PositionOf(member) = -1;
  members_.clear();
}

template class TIniMemberList<TIniObject>;
template class TIniMemberList<TIniSection>;

// ---- TIniItem ----------------------------------------------------------------------------

TIniItem::TIniItem(std::string name, std::string value)
    : Name(std::move(name)), Value(std::move(value)) {}

void TIniItem::Dispose() {
  // Detects an item freed while its parent still lists it at a different Index.
  if (Parent && (Index < 0 || Index >= Parent->Count() || Parent->Items[Index] != this))
    ReportAssertion("TIniItem.Index mismatch", kSource, 572, false);
  TTextWriter::Dispose();
}

void TIniItem::WriteTo(TTextSaver& saver) { WriteIndented(saver, 0); }

void TIniItem::WriteIndented(TTextSaver& saver, int32_t indent) {
  // An item with neither name nor value is a blank line and gets no indent.
  if (Name.empty() && Value.empty()) {
    saver.WriteLineBreak();
    return;
  }
  saver.WriteIndent(indent);
  // An empty name writes the value alone, which is how plain text lines round-trip.
  if (!Name.empty()) {
    saver.WriteBytes(Name);
    saver.WriteBytes("=");
  }
  saver.WriteBytes(Value);
  saver.WriteLineBreak();
}

bool TIniItem::IsAncestorOf(const TIniItem* item) const {
  // Starts at item's parent, so an item is never its own ancestor.
  for (const TIniItem* p = item ? item->Parent : nullptr; p; p = p->Parent)
    if (p == this) return true;
  return false;
}

// Only objects and sections override this, to keep their parent's position lists current.
void TIniItem::Attached(bool) {}

TIniItem* TIniItem::Clone() const { return NewItem(Name, Value); }

bool TIniItem::HasName() const { return !Name.empty(); }

// These static accessors accept a null item: getters return the fallback and setters do nothing.
std::u16string TIniItem::GetName(const TIniItem* item) {
  return item ? ini_text::ToWide(item->Name) : std::u16string();
}

void TIniItem::SetNameW(TIniItem* item, std::u16string_view name) {
  if (!item) return;
  std::string bytes = ini_text::ToUtf8(name);
  // Renaming through the parent keeps its bucket chains and NamedCount in step with the new name.
  if (item->Parent) item->Parent->Rename(item, std::move(bytes));
  else item->Name = std::move(bytes);
}

std::u16string TIniItem::GetString(const TIniItem* item, std::u16string_view fallback) {
  return item ? ini_text::ToWide(item->Value) : std::u16string(fallback);
}

void TIniItem::SetString(TIniItem* item, std::u16string_view value) {
  if (item) item->Value = ini_text::ToUtf8(value);
}

std::string TIniItem::GetRawValue(const TIniItem* item, std::string_view fallback) {
  return std::string(item ? std::string_view(item->Value) : fallback);
}

void TIniItem::SetRawValue(TIniItem* item, std::string_view value) {
  if (item) item->Value = value;
}

int32_t TIniItem::GetInt(const TIniItem* item, int32_t fallback) {
  return item ? ini_text::ToIntDef(item->Value, fallback) : fallback;
}

void TIniItem::SetInt(TIniItem* item, int32_t value) {
  if (item) item->Value = std::to_string(value);
}

int64_t TIniItem::GetInt64(const TIniItem* item, int64_t fallback) {
  return item ? ini_text::ToInt64Def(item->Value, fallback) : fallback;
}

void TIniItem::SetInt64(TIniItem* item, int64_t value) {
  if (item) item->Value = std::to_string(value);
}

double TIniItem::GetFloat(const TIniItem* item, double fallback) {
  return item ? ini_text::ToFloatDef(item->Value, fallback) : fallback;
}

std::string TIniItem::FloatText(double value) {
  char buffer[64];
  // Uses general format with 16 significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 16);
  return std::string(buffer, result.ptr);
}

void TIniItem::SetFloat(TIniItem* item, double value) {
  if (item) item->Value = FloatText(value);
}

bool TIniItem::GetBool(const TIniItem* item, bool fallback) {
  if (!item) return fallback;
  // Only the exact text "1" or "0" is read; "true" or " 1" yields the fallback.
  if (item->Value == "1") return true;
  if (item->Value == "0") return false;
  return fallback;
}

void TIniItem::SetBool(TIniItem* item, bool value) {
  if (item) item->Value.assign(1, value ? '1' : '0');
}

TCommaList TIniItem::GetList(const TIniItem* item, char delimiter) {
  TCommaList list;
  list.Init(TByteString(item ? item->Value : std::string()), delimiter);
  return list;
}

int32_t TIniItem::GetEnum(const TIniItem* item, std::span<const std::u16string_view> names,
                          int32_t lastIndex, int32_t fallback, bool ignoreCase) {
  if (!item) return fallback;
  // Computed in 64 bits so an empty span gives -1 and skips the loop; lastIndex 10 with 3 names
  // checks 0 to 2.
  int32_t last = std::min<int64_t>(lastIndex, static_cast<int64_t>(names.size()) - 1);
  for (int32_t i = 0; i <= last; ++i) {
    std::string name = ini_text::ToUtf8(names[i]);
    if (ignoreCase ? ini_text::SameName(item->Value, name) : item->Value == name) return i;
  }
  return fallback;
}

// ---- TIniList ----------------------------------------------------------------------------

void TIniList::Dispose() {
  Clear();
  TIniItem::Dispose();
}

// Counts this list and each ancestor that is an object; a section or file alone gives 0.
int32_t TIniList::ObjectDepth() const {
  int32_t depth = 0;
  for (const TIniItem* p = this; p; p = p->Parent)
    if (p->Kind() == TKind::Object) ++depth;
  return depth;
}

TObjectList& TIniList::ObjectsList() {
  // Created on first use, so lists without objects carry no position list.
  if (!Objects) Objects = MakeRef<TObjectList>();
  return *Objects;
}

void TIniList::EnsureBuckets() const {
  // Buckets are built on demand. The size is the smallest power of two from 16 up that is at least
  // NamedCount, so 40 named items get 64 buckets.
  if (!Buckets.empty() || NamedCount == 0) return;
  size_t size = kFirstBuckets;
  while (size < static_cast<size_t>(NamedCount)) size *= 2;
  Buckets.assign(size, nullptr);
  size_t mask = size - 1;
  // Ascending order with head insertion leaves every chain in descending Index order.
  for (TIniItem* item : Items) {
    if (item->Name.empty()) continue;
    TIniItem*& head = Buckets[item->NameHash & mask];
    item->NextInBucket = head;
    head = item;
  }
}

void TIniList::LinkBucket(TIniItem* item) const {
  TIniItem** slot = &Buckets[item->NameHash & (Buckets.size() - 1)];
  while (*slot && (*slot)->Index > item->Index) slot = &(*slot)->NextInBucket;
  item->NextInBucket = *slot;
  *slot = item;
}

void TIniList::UnlinkBucket(TIniItem* item) const {
  TIniItem** slot = &Buckets[item->NameHash & (Buckets.size() - 1)];
  while (*slot && *slot != item) slot = &(*slot)->NextInBucket;
  // An item missing from its chain leaves the chain unchanged.
  if (*slot) *slot = item->NextInBucket;
  item->NextInBucket = nullptr;
}

bool TIniList::Insert(int32_t index, TIniItem* item) {
  // An index equal to Count appends.
  if (!item || index < 0 || index > Count()) return false;
  // Refuses to insert a list into itself or one of its descendants, which would form a cycle.
  if (item == this || item->IsAncestorOf(this)) return false;
  if (TIniList* old = item->Parent) {
    // Within one list, removal shifts the later items down: moving Index 1 to 4 inserts at 3.
    if (old == this && item->Index < index) --index;
    old->RemoveAt(item->Index);  // the reference moves with the item
  }
  Items.insert(Items.begin() + index, item);
  item->Parent = this;
  for (int32_t i = index; i < Count(); ++i) Items[i]->Index = i;
  if (!item->Name.empty()) {
    // The hash is recomputed because the item may have been renamed while detached.
    item->NameHash = ini_text::HashName(item->Name);
    ++NamedCount;
    if (!Buckets.empty()) {
      // Once named items reach the bucket count, the buckets are dropped, so the next lookup
      // rebuilds them larger.
      if (static_cast<size_t>(NamedCount) >= Buckets.size()) Buckets.clear();
      else LinkBucket(item);
    }
  }
  // InsertPoint tracks the slot after the last named child. With [a=1, b=2, "", ";c"] it is 2, so
  // FindOrAdd places new keys before the trailing blank and comment lines.
  if (item->HasName() && index >= InsertPoint) InsertPoint = index + 1;
  else if (index < InsertPoint) ++InsertPoint;
  // Called after Index and Parent are set, since Enter sorts by Index.
  item->Attached(true);
  return true;
}

int32_t TIniList::Add(TIniItem* item) {
  // An item already in this list is removed first, which shrinks Count, so it ends at Count()-1.
  int32_t index = item && item->Parent == this ? Count() - 1 : Count();
  return Insert(Count(), item) ? index : -1;
}

TIniItem* TIniList::RemoveAt(int32_t index) {
  TIniItem* item = Get(index);
  if (!item) return nullptr;
  // Detaches from the position lists while Parent and the position fields are still valid.
  item->Attached(false);
  if (!item->Name.empty()) {
    if (!Buckets.empty()) UnlinkBucket(item);
    --NamedCount;
  }
  Items.erase(Items.begin() + index);
  for (int32_t i = index; i < Count(); ++i) Items[i]->Index = i;
  if (index < InsertPoint) --InsertPoint;
  item->Parent = nullptr;
  item->Index = -1;
  item->NextInBucket = nullptr;
  // The caller now holds the item's reference; Insert relies on this when moving it.
  return item;
}

void TIniList::Rename(TIniItem* item, std::string name) {
  // Unlinks under the old hash before the name changes, or the chain walk would use the wrong
  // bucket.
  if (!item->Name.empty()) {
    if (!Buckets.empty()) UnlinkBucket(item);
    --NamedCount;
  }
  item->Name = std::move(name);
  if (!item->Name.empty()) {
    item->NameHash = ini_text::HashName(item->Name);
    ++NamedCount;
    if (!Buckets.empty()) {
      if (static_cast<size_t>(NamedCount) >= Buckets.size()) Buckets.clear();
      else LinkBucket(item);
    }
  }
}

void TIniList::Clear() {
  std::vector<TIniItem*> items;
  // Swapping first empties the list before any child is freed.
  items.swap(Items);
  Buckets.clear();
  NamedCount = 0;
  InsertPoint = 0;
  if (Objects) Objects->Clear();
  for (TIniItem* item : items) {
    // Parent is cleared before Free, so the index check in TIniItem::Dispose is skipped for these
    // children.
    item->Parent = nullptr;
    item->Index = -1;
    item->NextInBucket = nullptr;
    item->Free();
  }
}

template <class Filter>
TIniItem* TIniList::Lookup(std::string_view name, uint32_t hash, Filter filter) const {
  // Nameless items are never hashed, so they can never be found by name.
  if (NamedCount == 0 || name.empty()) return nullptr;
  EnsureBuckets();
  // Chains run in descending Index, so among duplicate names the last one in the list is returned.
  for (TIniItem* item = Buckets[hash & (Buckets.size() - 1)]; item; item = item->NextInBucket)
    if (item->NameHash == hash && filter(item) && ini_text::SameName(item->Name, name)) return item;
  return nullptr;
}

TIniItem* TIniList::Find(std::u16string_view name) const {
  return FindBytes(ini_text::ToUtf8(name));
}

TIniItem* TIniList::FindBytes(std::string_view name) const {
  return Lookup(name, ini_text::HashName(name), [](const TIniItem* item) { return item->HasName(); });
}

TIniItem* TIniList::FindBytes(std::string_view bytes, size_t start, size_t count) const {
  // A start past the end finds nothing; substr clips count to the remaining bytes.
  if (start >= bytes.size()) return nullptr;
  return FindBytes(bytes.substr(start, count));
}

TIniItem* TIniList::FindNumbered(std::u16string_view name, int32_t number) const {
  // Any named child: numbered names also pick objects ("Btn1") and sections ("Slide3").
  const std::string bytes = ini_text::ToUtf8(name) + std::to_string(number);
  // "Btn" with 1 looks up "Btn1".
  return Lookup(bytes, ini_text::HashName(bytes), [](const TIniItem*) { return true; });
}

TIniItem* TIniList::FindOrAddBytes(std::string_view name) {
  if (TIniItem* item = FindBytes(name)) return item;
  KAV_ASSERT(InsertPoint >= 0 && InsertPoint <= Count(), "TIniList.InsertPoint out of range");
  TIniItem* item = NewItem(name, "");
  // A new key goes at InsertPoint, just after the last named child.
  Insert(InsertPoint, item);
  return item;
}

TIniItem* TIniList::FindOrAdd(std::u16string_view name) {
  return FindOrAddBytes(ini_text::ToUtf8(name));
}

TIniObject* TIniList::FindObject(std::u16string_view name) const {
  std::string bytes = ini_text::ToUtf8(name);
  return static_cast<TIniObject*>(Lookup(bytes, ini_text::HashName(bytes), [](const TIniItem* item) {
    return item->Kind() == TKind::Object;
  }));
}

TIniObject* TIniList::FindObjectOfType(std::u16string_view name, std::u16string_view typeName) const {
  std::string bytes = ini_text::ToUtf8(name);
  std::string type = ini_text::ToUtf8(typeName);
  return static_cast<TIniObject*>(
      Lookup(bytes, ini_text::HashName(bytes), [&type](const TIniItem* item) {
        // Matches the name and also compares the type name, held in Value, with SameName.
        return item->Kind() == TKind::Object && ini_text::SameName(item->Value, type);
      }));
}

TIniObject* TIniList::FirstObject() const { return Objects ? Objects->Get(0) : nullptr; }

TIniObject* TIniList::NextObject(const TIniObject* object) const {
  KAV_ASSERT(object && object->Parent == this, "TIniList.NextObject: not a child object");
  // Steps through Objects by position, which follows the children's order.
  return Objects->Get(object->ObjectIndex + 1);
}

// Splits the path on ':'. On a file, "Main:Btn1:Caption" gives section Main, object Btn1 and key
// Caption. An empty middle part takes the first object, and an empty last part returns the list
// itself.
TIniItem* TIniList::ForcePath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  for (size_t start = 0;;) {
    size_t colon = path.find(u':', start);
    parts.push_back(path.substr(start, colon == std::u16string_view::npos ? path.npos : colon - start));
    if (colon == std::u16string_view::npos) break;
    start = colon + 1;
  }
  TIniList* list = this;
  size_t i = 0;
  // Only a file with more than one part treats the first part as a section; "Caption" alone is a
  // key of the file.
  if (Kind() == TKind::File && parts.size() > 1) {
    list = static_cast<TIniFile*>(this)->FindOrAddSection(parts[0]);
    i = 1;
  }
  int32_t depth = list->ObjectDepth();
  for (; i + 1 < parts.size(); ++i) {
    TIniObject* object = parts[i].empty() ? list->FirstObject() : list->FindObject(parts[i]);
    if (!object) {
      // Creating a missing object past kIniMaxDepth fails the whole path with null.
      if (depth >= kIniMaxDepth) return nullptr;
      // Create inserts the object into list as well.
      object = TIniObject::Create(list, parts[i], u"");
    }
    list = object;
    ++depth;
  }
  if (parts.back().empty()) return list;
  return list->FindOrAdd(parts.back());
}

bool TIniList::ReadBool(const TIniList* list, std::u16string_view key, bool fallback) {
  return TIniItem::GetBool(list ? list->Find(key) : nullptr, fallback);
}

std::u16string TIniList::ReadString(const TIniList* list, std::u16string_view key,
                                    std::u16string_view fallback) {
  return TIniItem::GetString(list ? list->Find(key) : nullptr, fallback);
}

void TIniList::WriteString(TIniList* list, std::u16string_view key, std::u16string_view value) {
  // Creates the key when missing, at the list's InsertPoint.
  if (list) TIniItem::SetString(list->FindOrAdd(key), value);
}

void TIniList::WriteChildren(TTextSaver& saver, int32_t indent) {
  for (TIniItem* item : Items) item->WriteIndented(saver, indent);
}

void TIniList::WriteIndented(TTextSaver& saver, int32_t indent) { WriteChildren(saver, indent); }

void TIniList::CopyChildrenFrom(const TIniList& source) {
  Items.reserve(Items.size() + source.Items.size());
  // Add appends each clone, so the source order is kept.
  for (const TIniItem* item : source.Items) Add(item->Clone());
}

TIniItem* TIniList::Clone() const {
  // The empty copy keeps this list's kind, name and value, so the copy writes the same header.
  TIniList* copy = CreateEmpty();
  copy->CopyChildrenFrom(*this);
  return copy;
}

void TIniList::Assign(const TIniItem* source) {
  // Assigning a list to itself is a no-op; a null source empties the list.
  if (source == this) return;
  if (!source) {
    Clear();
    return;
  }
  if (source->IsList()) {
    // Copy first: the source may be a descendant (freed by Clear) or an ancestor of this list.
    const auto& from = static_cast<const TIniList*>(source)->Items;
    std::vector<TIniItem*> copies;
    copies.reserve(from.size());
    for (const TIniItem* item : from) copies.push_back(item->Clone());
    Clear();
    for (TIniItem* item : copies) Add(item);
    return;
  }
  // A single line: written as text and parsed. Leading plain lines are skipped; after a section
  // or object header the following lines become the children; a key starts the building.
  TRef<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  // WriteTo is not const, hence the cast; the source itself is not changed.
  const_cast<TIniItem*>(source)->WriteTo(*saver);
  std::string text = saver->TakeBytes();
  Clear();
  TIniParserParams parser(text);
  TIniLine line;
  // before marks where each line starts, so a key line can be parsed again from its start.
  for (size_t before = parser.Position(); parser.Next(line); before = parser.Position()) {
    switch (line.Kind) {
      case TIniLineKind::Plain:
        continue;
      case TIniLineKind::Section:
        Build(parser);
        return;
      case TIniLineKind::ObjectHeader:
        // stopAtEnd makes the object's own "end" finish the build instead of becoming a line.
        Build(parser, true);
        return;
      case TIniLineKind::Key:
      case TIniLineKind::ObjectEnd: {
        // The parse restarts at this line so the key itself becomes the first child.
        TIniParserParams rest(std::string_view(text).substr(before));
        Build(rest);
        return;
      }
    }
  }
}

void TIniList::Build(TIniParserParams& parser, bool stopAtEnd) {
  // Section headers take effect only when building a file; in any other list they end the build.
  TIniFile* document = Kind() == TKind::File ? static_cast<TIniFile*>(this) : nullptr;
  std::vector<TIniList*> open{this};  // this list, then the objects opened inside it
  const int32_t outerDepth = ObjectDepth();
  // Object headers met at the depth limit that are being kept as plain lines, still to close.
  uint64_t flattened = 0;
  TIniSection* nameless = nullptr;  // the section of "[]" headers, once met
  bool namelessLooked = false;
  TIniLine line;
  while (parser.Next(line)) {
    TIniList* current = open.back();
    switch (line.Kind) {
      case TIniLineKind::Plain:
        current->Add(NewItem({}, line.Text));
        break;
      case TIniLineKind::Key:
        current->Add(NewItem(line.Name, line.Value));
        break;
      case TIniLineKind::ObjectHeader: {
        // Depth counts objects already open. Building a top-level section (outerDepth 0) with one
        // object open gives 1.
        int32_t depth = outerDepth + static_cast<int32_t>(open.size()) - 1;
        // Once one header is flattened, every header nested inside it is flattened too, and
        // counted so its "end" also stays a plain line.
        if (flattened > 0 || depth >= kIniMaxDepth) {
          ++flattened;
          current->Add(NewItem({}, line.Text));
          break;
        }
        auto* object = Adopt(new TIniObject(std::string(line.Name), std::string(line.Value)));
        current->Add(object);
        open.push_back(object);
        break;
      }
      case TIniLineKind::ObjectEnd:
        if (flattened > 0) {
          --flattened;
          current->Add(NewItem({}, line.Text));
        } else if (open.size() > 1) {
          open.pop_back();
        } else if (stopAtEnd) {
          return;
        } else {
          // A stray "end" with nothing open is kept as a plain line, so it writes back unchanged.
          current->Add(NewItem({}, "end"));
        }
        break;
      case TIniLineKind::Section: {
        if (!document) return;
        // A section header closes everything, so pending flattened ends are dropped.
        flattened = 0;
        TIniSection* section = nullptr;
        if (line.Name.empty()) {
          // Nameless sections are not hashed; remember the first one instead of searching.
          if (!namelessLooked) {
            namelessLooked = true;
            for (TIniSection* s : document->Sections->Members())
              if (s->Name.empty()) {
                nameless = s;
                break;
              }
          }
          section = nameless;
        } else {
          // An existing section of the same name is reused, so repeated headers merge their lines
          // into one section.
          section = static_cast<TIniSection*>(document->Lookup(
              line.Name, ini_text::HashName(line.Name),
              [](const TIniItem* item) { return item->Kind() == TKind::Section; }));
        }
        if (!section) {
          section = Adopt(new TIniSection(std::string(line.Name), false));
          document->Add(section);
          if (line.Name.empty()) nameless = section;
        }
        // Objects still open are abandoned; the following lines go to the section.
        open.assign(1, section);
        break;
      }
    }
  }
}

// ---- TIniObject --------------------------------------------------------------------------

TIniObject::TIniObject(std::string name, std::string typeName) : TIniList(TKind::Object) {
  Name = std::move(name);
  // An object stores its type name in Value, which FindObjectOfType compares.
  Value = std::move(typeName);
}

TIniObject* TIniObject::Create(TIniList* parent, std::u16string_view name,
                               std::u16string_view typeName) {
  auto* object = Adopt(new TIniObject(ini_text::ToUtf8(name), ini_text::ToUtf8(typeName)));
  if (parent) {
    // A new object goes after the parent's last object, or at InsertPoint when it has none.
    TIniObject* last = parent->Objects && parent->Objects->Count() > 0
                           ? parent->Objects->Members().back()
                           : nullptr;
    parent->Insert(last ? last->Index + 1 : parent->InsertPoint, object);
  }
  return object;
}

void TIniObject::WriteIndented(TTextSaver& saver, int32_t indent) {
  saver.WriteIndent(indent);
  if (Name.empty() && Value.empty()) {
    // Writes "object" alone only when name and type are both empty; a type with no name gives
    // "object :Type".
    saver.WriteBytes("object");
  } else {
    saver.WriteBytes("object ");
    saver.WriteBytes(Name);
  }
  if (!Value.empty()) {
    saver.WriteBytes(":");
    saver.WriteBytes(Value);
  }
  saver.WriteLineBreak();
  // Children are indented two more than the header.
  WriteChildren(saver, indent + 2);
  saver.WriteIndent(indent);
  saver.WriteBytes("end");
  saver.WriteLineBreak();
}

void TIniObject::Attached(bool linked) {
  KAV_ASSERT(Parent, "TIniObject.Attached: no parent");
  // On attach the object enters its parent's Objects list, created on demand; on detach a failed
  // Leave is reported.
  if (linked) ObjectIndex = -1, Parent->ObjectsList().Enter(this);
  else if (!Parent->Objects || !Parent->Objects->Leave(this))
    ReportAssertion("TIniObject.ObjectIndex mismatch", kSource, 1367);
}

TIniList* TIniObject::CreateEmpty() const { return Adopt(new TIniObject(Name, Value)); }

// ---- TIniSection -------------------------------------------------------------------------

TIniSection::TIniSection(std::string name, bool leadingEmpty) : TIniList(TKind::Section) {
  Name = std::move(name);
  // The blank item has no name and sits at index 0, so InsertPoint stays 0; keys added later go
  // before it, and the blank line ends up closing the section.
  if (leadingEmpty) Add(NewItem({}, {}));
}

void TIniSection::WriteIndented(TTextSaver& saver, int32_t indent) {
  saver.WriteBytes("[");
  saver.WriteBytes(Name);
  saver.WriteBytes("]");
  saver.WriteLineBreak();
  WriteChildren(saver, indent);
}

void TIniSection::Attached(bool linked) {
  // Only sections directly under a file have a Sections list to join.
  if (!Parent || Parent->Kind() != TKind::File) return;
  TSectionList& sections = *static_cast<TIniFile*>(Parent)->Sections;
  if (linked) sections.Enter(this);
  else if (!sections.Leave(this))
    ReportAssertion("TIniSection.SectionIndex mismatch", kSource, 1418);
}

TIniList* TIniSection::CreateEmpty() const { return Adopt(new TIniSection(Name, false)); }

// ---- TIniFile ----------------------------------------------------------------------------

TIniFile::TIniFile() : TIniSection(TKind::File), Sections(MakeRef<TSectionList>()) {}

// The root writes no "[name]" header; its children are the lines before the first section.
void TIniFile::WriteIndented(TTextSaver& saver, int32_t indent) { WriteChildren(saver, indent); }

TIniList* TIniFile::CreateEmpty() const {
  auto* copy = Adopt(new TIniFile());
  copy->Name = Name;
  copy->Value = Value;
  return copy;
}

void TIniFile::Clear() {
  // Sections are cleared first, so their positions reset before the children are freed.
  Sections->Clear();
  TIniList::Clear();
}

TIniSection* TIniFile::FindSectionBytes(std::string_view name) const {
  // An empty section name means the file itself, which holds the keys before any header.
  if (name.empty()) return const_cast<TIniFile*>(this);
  return static_cast<TIniSection*>(Lookup(name, ini_text::HashName(name), [](const TIniItem* item) {
    return item->Kind() == TKind::Section;
  }));
}

TIniSection* TIniFile::FindSection(std::u16string_view name) const {
  return FindSectionBytes(ini_text::ToUtf8(name));
}

TIniSection* TIniFile::FindOrAddSection(std::u16string_view name) {
  if (TIniSection* section = FindSection(name)) return section;
  // New sections start with the blank line and are appended at the file's end through Add.
  auto* section = Adopt(new TIniSection(ini_text::ToUtf8(name), true));
  Add(section);
  return section;
}

std::u16string TIniFile::ReadString(std::u16string_view section, std::u16string_view key,
                                    std::u16string_view fallback) const {
  return TIniList::ReadString(FindSection(section), key, fallback);
}

void TIniFile::WriteString(std::u16string_view section, std::u16string_view key,
                           std::u16string_view value) {
  // Creates the section and the key when missing.
  TIniItem::SetString(FindOrAddSection(section)->FindOrAdd(key), value);
}

int32_t TIniFile::ReadInteger(std::u16string_view section, std::u16string_view key,
                              int32_t fallback) const {
  const TIniSection* list = FindSection(section);
  return TIniItem::GetInt(list ? list->Find(key) : nullptr, fallback);
}

void TIniFile::WriteInteger(std::u16string_view section, std::u16string_view key, int32_t value) {
  TIniItem::SetInt(FindOrAddSection(section)->FindOrAdd(key), value);
}

double TIniFile::ReadFloat(std::u16string_view section, std::u16string_view key,
                           double fallback) const {
  const TIniSection* list = FindSection(section);
  return TIniItem::GetFloat(list ? list->Find(key) : nullptr, fallback);
}

bool TIniFile::ReadBool(std::u16string_view section, std::u16string_view key, bool fallback) const {
  return TIniList::ReadBool(FindSection(section), key, fallback);
}

namespace {

// Whether the bytes are UTF-8 as the system writes it: sequences of 1 to 4 bytes with
// continuation bytes 80-BF, encoded surrogates included (the encoder's own form).
bool IsWellFormedUtf8(std::string_view bytes) {
  // Lead bytes C2-DF, E0-EF and F0-F4 open 2, 3 and 4 byte sequences; C0, C1 and F5-FF are
  // rejected. "\xC3\xA9" passes; a lone "\xC3" at the end fails the length check.
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (length == 0 || n - i < length) return false;
    for (size_t k = 1; k < length; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// The stream's text as UTF-8 bytes; false when nothing usable could be read.
bool ReadIniText(TStream* stream, std::string& text) {
  text.clear();
  int64_t size = stream->GetSize();
  // A negative size or one at kMaxStreamTextSize or above is refused.
  if (size < 0 || size >= kMaxStreamTextSize) return false;
  stream->SetPosition(0);
  std::string raw(static_cast<size_t>(size), '\0');
  // A short read fails the load.
  if (stream->ReadBuf(raw.data(), static_cast<int32_t>(raw.size())) != static_cast<int32_t>(size)) return false;
  // Text with a UTF-8 or FF FE marker always goes through ReadStreamText; unmarked valid UTF-8 is
  // taken as it is, and anything else is decoded with the system ANSI code page.
  bool marked = (size >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) ||
                (size >= 2 && raw.compare(0, 2, "\xFF\xFE") == 0);
  if (!marked && IsWellFormedUtf8(raw)) {
    text = std::move(raw);
    return true;
  }
  return ReadStreamText(stream, text, win::GetACP()) != kStreamTextNone;
}

}  // namespace

bool TIniFile::LoadFromStream(TStream* stream) {
  // Clearing first means a failed load leaves an empty document.
  Clear();
  std::string text;
  if (!stream || !ReadIniText(stream, text)) return false;
  return LoadFromText(text);
}

bool TIniFile::LoadFromFile(const std::u16string& name) {
  TRef<TStream> stream = ReadFile(name);
  if (!stream) {
    Clear();
    return false;
  }
  return LoadFromStream(stream.get());
}

void TIniFile::SaveToStream(TStream* stream, bool writeBOM) {
  TRef<TStreamTextSaver> saver = MakeRef<TStreamTextSaver>(TRef<TStream>::Share(stream), false);
  if (writeBOM) saver->WriteBOM();
  WriteTo(*saver);
  saver->Finish();
}

bool TIniFile::SaveToFile(const std::u16string& name) {
  try {
    TRef<TStream> stream = WriteFile(name, false);
    if (!stream) return false;
    SaveToStream(stream.get(), true);
    // Cutting the stream at the write position leaves no bytes from longer earlier content.
    stream->SetSize(stream->GetPosition());
    return true;
  } catch (const EStreamError&) {
    return false;
  } catch (const EFileError&) {
    return false;
  }
}

bool TIniFile::LoadFromText(std::string_view text) {
  Clear();
  uint64_t limit = IniLineLimit();
  // More lines than the limit rejects the text, and the document stays empty from the Clear above.
  if (CountIniLines(text, limit) > limit) return false;
  TIniParserParams parser(text);
  Build(parser);
  return true;
}

std::string TIniFile::SaveToText(bool writeBOM) {
  TRef<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  if (writeBOM) saver->WriteBOM();
  WriteTo(*saver);
  return saver->TakeBytes();
}

bool TIniFile::LoadFromEscaped(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only two escapes exist: "\\" gives a backslash and "\n" gives CR LF, so a literal "a=1\nb=2"
    // becomes two lines.
    if (bytes[i] != '\\') {
      text.push_back(bytes[i]);
      continue;
    }
    char next = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    if (next == '\\') text.push_back('\\');
    else if (next == 'n') text.append("\r\n");
    else {
      // Any other escape or a trailing backslash rejects the input and leaves the document empty.
      Clear();
      return false;
    }
    ++i;
  }
  return LoadFromText(text);
}

void TIniFile::SaveToEscaped(std::string& out) {
  TRef<TValueTextSaver> saver = MakeRef<TValueTextSaver>();
  WriteTo(*saver);
  out = saver->TakeBytes();
}
