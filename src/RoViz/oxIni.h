// The ini document model: every text file of a show (the project text, the container's
// directory, skins, catalogues) is held as a tree of lines that keeps comments, blank lines,
// their order and nested named objects, and is written back in one canonical form.
//
//   TIniItem     one line: a key (Name=Value), or a plain line (comment, blank, free text)
//   TIniList     an item with children, looked up by name without regard to case
//   TIniObject   "object Name:Type" ... "end", nestable; Value holds the type name
//   TIniSection  "[Name]" and the lines up to the next header
//   TIniFile     the document: the lines before the first header, then the sections
//
// Text is UTF-8 bytes; wide strings are converted at the accessors. Names are compared and
// hashed case-insensitively (simple Unicode case folding). Where a name occurs twice in one
// list, lookups answer the later line; both lines stay and are written.
//
// Ownership: a list holds one reference to each child. Insert and Add adopt the caller's
// reference; RemoveAt hands it back. Clone answers a new reference.
//
// Nil: the typed accessors and the list shortcuts are static and accept a null item or list,
// answering the caller's default (and doing nothing on a write), so chains of lookups need no
// checks.
//
// Limits on untrusted text (see kIniMaxDepth and IniLineLimit): objects nested deeper than
// kIniMaxDepth are not opened: their header lines and the matching "end" lines are kept as
// plain lines inside the deepest object, so the text still loads, writes back the same lines
// and no operation on the tree recurses deeper than that. A text of more lines than the line
// limit does not load at all.
//
// A document is not locked: one thread edits it at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "RoViz/oxByteStringLists.h"
#include "RoViz/oxIniInterfaces.h"

class TIniList;
class TIniObject;
class TIniSection;
class TIniFile;
class TIniParserParams;

// Nesting of objects beyond which header lines are read as plain lines.
constexpr int32_t kIniMaxDepth = 256;
// Lines a text may have; a longer text fails to load. Real projects stay far below.
constexpr uint64_t kIniDefaultLineLimit = 4'000'000;
uint64_t IniLineLimit();
// Sets the line limit (tests lower it); answers the previous one.
uint64_t SetIniLineLimit(uint64_t limit);

class TIniItem : public TTextWriter {
 public:
  enum class TKind : uint8_t { Item, List, Object, Section, File };

  TIniItem() = default;
  TIniItem(std::string name, std::string value);

  TIniList* Parent = nullptr;         // the list holding this item, or null
  int32_t Index = -1;                 // position in Parent's Items
  TIniItem* NextInBucket = nullptr;   // next item of the same hash bucket, lower Index
  std::string Name;                   // UTF-8; empty for plain lines
  std::string Value;                  // UTF-8; whole text of a plain line; an object's type
  uint32_t NameHash = 0;              // hash of Name, kept while linked

  TKind Kind() const { return kind_; }
  bool IsList() const { return kind_ != TKind::Item; }

  // Slot 1: WriteIndented at indent 0.
  void WriteTo(TTextSaver& saver) override;
  // Slot 2.
  virtual void WriteIndented(TTextSaver& saver, int32_t indent);
  // Slot 3: whether this item is item's parent, grandparent, ...
  virtual bool IsAncestorOf(const TIniItem* item) const;
  // Slot 4: told when the item was linked into (true) or removed from (false) Parent.
  virtual void Attached(bool linked);
  // Slot 5: a deep copy, unlinked; the caller holds its reference.
  virtual TIniItem* Clone() const;
  // Slot 6: a key: a named plain item (lists answer false).
  virtual bool HasName() const;

  // ---- typed accessors (null item: the default; writes to a null item do nothing) ----
  static std::u16string GetName(const TIniItem* item);
  // Renames and re-links the item so that lookups find it under the new name.
  static void SetNameW(TIniItem* item, std::u16string_view name);
  static std::u16string GetString(const TIniItem* item, std::u16string_view fallback = u"");
  static void SetString(TIniItem* item, std::u16string_view value);
  static std::string GetRawValue(const TIniItem* item, std::string_view fallback = "");
  static void SetRawValue(TIniItem* item, std::string_view value);
  static int32_t GetInt(const TIniItem* item, int32_t fallback);
  static void SetInt(TIniItem* item, int32_t value);
  static int64_t GetInt64(const TIniItem* item, int64_t fallback);
  static void SetInt64(TIniItem* item, int64_t value);
  static double GetFloat(const TIniItem* item, double fallback);
  // Written with 16 significant digits ("." as the point).
  static void SetFloat(TIniItem* item, double value);
  // Exactly "1" is true, exactly "0" false, anything else the default.
  static bool GetBool(const TIniItem* item, bool fallback);
  static void SetBool(TIniItem* item, bool value);
  // The value split at the delimiter.
  static TCommaList GetList(const TIniItem* item, char delimiter = ',');
  // Index (0..lastIndex) of the first name equal to the value, else the default.
  static int32_t GetEnum(const TIniItem* item, std::span<const std::u16string_view> names,
                         int32_t lastIndex, int32_t fallback, bool ignoreCase);

  // The float text SetFloat writes.
  static std::string FloatText(double value);

 protected:
  explicit TIniItem(TKind kind) : kind_(kind) {}
  // Slot 0: checks that the item is where its parent thinks it is.
  void Dispose() override;

 private:
  friend class TIniList;
  TKind kind_ = TKind::Item;
};

// The members of a list's objects or of a document's sections, kept in Index order; each
// member records its position here (ObjectIndex, SectionIndex).
template <class T>
class TIniMemberList : public TRefObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(members_.size()); }
  T* Get(int32_t i) const { return i >= 0 && i < Count() ? members_[i] : nullptr; }
  const std::vector<T*>& Members() const { return members_; }

  void Enter(T* member);
  // False (and nothing changed) when the member is not where its position says.
  bool Leave(T* member);
  void Clear();

 private:
  std::vector<T*> members_;
};

using TObjectList = TIniMemberList<TIniObject>;
using TSectionList = TIniMemberList<TIniSection>;

class TIniList : public TIniItem {
 public:
  std::vector<TIniItem*> Items;       // the children
  mutable std::vector<TIniItem*> Buckets;  // empty, or a power of two >= 16 heads; lazy
  int32_t NamedCount = 0;             // children with a name
  int32_t InsertPoint = 0;            // just after the last key; new keys go here
  TRef<TObjectList> Objects;          // child objects in Index order; made on first use

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TIniItem* Get(int32_t index) const {
    return index >= 0 && index < Count() ? Items[index] : nullptr;
  }

  void WriteIndented(TTextSaver& saver, int32_t indent) override;
  TIniItem* Clone() const override;
  bool HasName() const override { return false; }

  // Slot 7: a new empty list of the same class with the same name and value.
  virtual TIniList* CreateEmpty() const = 0;
  // Slot 8: unlinks and frees every child.
  virtual void Clear();
  // Slot 9: replaces the children by deep copies of the source's; a source that is not a
  // list is written as text and parsed (see the Part's rule in the source).
  virtual void Assign(const TIniItem* source);

  // Links item at index (adopting the reference). Refuses (false) a null item, an index
  // outside 0..Count, and an item that is this list or one of its ancestors. An item that has
  // a parent is first removed from it.
  bool Insert(int32_t index, TIniItem* item);
  // Appends; the index, or -1 when refused.
  int32_t Add(TIniItem* item);
  // Unlinks the child at index and hands its reference to the caller; null outside.
  TIniItem* RemoveAt(int32_t index);

  // Lookups, case-insensitive; the later of equal names wins.
  TIniItem* Find(std::u16string_view name) const;               // keys only
  TIniItem* FindBytes(std::string_view name) const;             // keys only, UTF-8 name
  TIniItem* FindBytes(std::string_view bytes, size_t start, size_t count) const;
  // Any named child (key, object or section) called name + the decimal number.
  TIniItem* FindNumbered(std::u16string_view name, int32_t number) const;
  // The key, created at InsertPoint (before trailing comments) when missing.
  TIniItem* FindOrAdd(std::u16string_view name);
  TIniItem* FindOrAddBytes(std::string_view name);
  TIniObject* FindObject(std::u16string_view name) const;
  TIniObject* FindObjectOfType(std::u16string_view name, std::u16string_view typeName) const;
  TIniObject* FirstObject() const;
  TIniObject* NextObject(const TIniObject* object) const;
  // The item at a ":"-separated path (see the source); null when the path would nest objects
  // deeper than kIniMaxDepth.
  TIniItem* ForcePath(std::u16string_view path);

  // Shortcuts (null list: the default; writing to a null list does nothing).
  static bool ReadBool(const TIniList* list, std::u16string_view key, bool fallback);
  static std::u16string ReadString(const TIniList* list, std::u16string_view key,
                                   std::u16string_view fallback);
  static void WriteString(TIniList* list, std::u16string_view key, std::u16string_view value);

  // Builds children from the tokenizer. A document handles section headers; any other list
  // stops at one. With stopAtEnd, an "end" at this list's own level stops building. The line
  // limit is the loader's business (it counts before building).
  void Build(TIniParserParams& parser, bool stopAtEnd = false);

  // Objects from this list up to the root, this list included when it is one.
  int32_t ObjectDepth() const;

 protected:
  explicit TIniList(TKind kind) : TIniItem(kind) {}
  void Dispose() override;
  // Writes the children at the given indent.
  void WriteChildren(TTextSaver& saver, int32_t indent);
  void CopyChildrenFrom(const TIniList& source);

  // The named child with this hash and name that the filter accepts, highest Index first.
  template <class Filter>
  TIniItem* Lookup(std::string_view name, uint32_t hash, Filter filter) const;

 private:
  friend class TIniItem;
  friend class TIniObject;
  void EnsureBuckets() const;
  void LinkBucket(TIniItem* item) const;
  void UnlinkBucket(TIniItem* item) const;
  void Rename(TIniItem* item, std::string name);
  TObjectList& ObjectsList();
};

class TIniObject : public TIniList {
 public:
  int32_t ObjectIndex = -1;  // position in Parent's Objects

  TIniObject(std::string name, std::string typeName);
  // Creates an object; with a parent it is linked right after the parent's last object, or at
  // the parent's InsertPoint when it has none, and the parent holds the reference (the answer
  // is borrowed); without a parent the caller holds it.
  static TIniObject* Create(TIniList* parent, std::u16string_view name,
                            std::u16string_view typeName);

  void WriteIndented(TTextSaver& saver, int32_t indent) override;
  void Attached(bool linked) override;
  TIniList* CreateEmpty() const override;
};

class TIniSection : public TIniList {
 public:
  int32_t SectionIndex = -1;  // position in the document's Sections

  // With leadingEmpty, the section starts with one nameless empty item (written as a blank
  // line after the section's keys).
  TIniSection(std::string name, bool leadingEmpty);

  void WriteIndented(TTextSaver& saver, int32_t indent) override;
  void Attached(bool linked) override;
  TIniList* CreateEmpty() const override;

 protected:
  explicit TIniSection(TKind kind) : TIniList(kind) {}
};

class TStream;

class TIniFile : public TIniSection {
 public:
  TRef<TSectionList> Sections;

  TIniFile();

  void WriteIndented(TTextSaver& saver, int32_t indent) override;
  TIniList* CreateEmpty() const override;
  void Clear() override;

  // The section of that name; the document itself for an empty name; null when missing.
  TIniSection* FindSection(std::u16string_view name) const;
  TIniSection* FindSectionBytes(std::string_view name) const;
  // Appended (with its leading empty item) when missing.
  TIniSection* FindOrAddSection(std::u16string_view name);

  std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                            std::u16string_view fallback) const;
  void WriteString(std::u16string_view section, std::u16string_view key,
                   std::u16string_view value);
  int32_t ReadInteger(std::u16string_view section, std::u16string_view key,
                      int32_t fallback) const;
  void WriteInteger(std::u16string_view section, std::u16string_view key, int32_t value);
  double ReadFloat(std::u16string_view section, std::u16string_view key, double fallback) const;
  bool ReadBool(std::u16string_view section, std::u16string_view key, bool fallback) const;

  // Clears the document and builds it from the stream's whole text: UTF-8 after its mark,
  // UTF-16LE after its mark, UTF-8 without a mark when the bytes are well-formed UTF-8, else
  // text in the ANSI code page. False (and an empty document) when no text could be read or
  // the text has more lines than the line limit.
  bool LoadFromStream(TStream* stream);
  // Opens the file through the stream layer's read-file hook; false when that gives nothing.
  bool LoadFromFile(const std::u16string& name);
  // Writes the document (after the byte-order mark when asked); a write error raises
  // EStreamWriteError.
  void SaveToStream(TStream* stream, bool writeBOM);
  // Creates the file through the write-file hook, saves with the mark and cuts the file at the
  // written length. False when the file cannot be made or written.
  bool SaveToFile(const std::u16string& name);

  // Clears the document and builds it from UTF-8 text (no byte-order mark handling); false
  // (and an empty document) when the text has more lines than the line limit.
  bool LoadFromText(std::string_view text);
  // The document as UTF-8 text, CR LF line breaks.
  std::string SaveToText(bool writeBOM = false);

  // The one-line escaped form: "\\" stands for "\", "\n" for a line break. Loading fails on any
  // other escape or a "\" at the very end.
  bool LoadFromEscaped(std::string_view bytes);
  void SaveToEscaped(std::string& out);
};
