// The transition catalogue of a project.
//
// The project keeps its transitions in two places:
//   - the catalogue: the child objects of "TheEffect" in [Main] (its own key "time" is the
//     project's default transition time), plus the built-in entries "default", "defowntime"
//     and "quick" for names no child object takes;
//   - in each slide section an object "TheEffect" of type "AnEffect" that names the slide's
//     transition by reference (key "ref") and may override any of its values.
// TEffectProp is one entry of either kind; TKAVEffectManager lists them and makes them on first
// use. Entries named "custom" have sub-effects: each one names a project section "effect_<x>"
// that holds a catalogue transition, copied for the transition record.
//
// Side effects: asking for a slide entry or the default time may add objects and keys to the
// project (TheEffect in a slide section or in [Main], the time of a "defowntime" slide entry,
// the "slide_1" key of a custom entry). The manager never saves the project.
//
// Limits: references are followed at most kMaxEffectRefDepth entries deep, so an entry that
// refers to itself answers as one whose reference names nothing. Sub-effect numbers beyond
// kMaxSubEffects are not offered.
//
// Not locked: the show source asks from one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"

class TIniFile;
class TIniItem;
class TIniList;
class TIniObject;
class TIniSection;
class TKAVEffectManager;

constexpr int32_t kMaxEffectRefDepth = 16;
constexpr int32_t kMaxSubEffects = 1 << 16;

// The standard indexes of the catalogue's known transitions.
enum TStdEffect : int32_t {
  kStdDefault = 0,
  kStdDefOwnTime = 1,
  kStdDissolve = 2,
  kStdQuick = 3,
  kStdHourhand = 4,
  kStdShapes = 5,
  kStdGates = 6,
  kStdPage = 7,
  kStdMosaic = 8,
  kStdPush = 9,
  kStdSlide = 10,
  kStdCurling = 11,
  kStdFlip = 12,
  kStdSwap = 13
};

class TEffectProp : public TRefObject {
 public:
  static constexpr int32_t kUnknown = 0;
  static constexpr int32_t kSlideEntry = 1;
  static constexpr int32_t kDefinition = -1;

  // Takes one reference to the node.
  TEffectProp(TKAVEffectManager* manager, TIniObject* node);

  std::u16string Keys;     // names of the keys carrying check marks, comma-separated
  int32_t Kind = kUnknown;
  TKAVEffectManager* Manager;
  TIniObject* Node;

  // Slots after Dispose, in order.
  // The section "effect_" + the value of sub-effect j's key; added to the project when create.
  // Null when j is no sub-effect or its key is missing, except that the one sub-effect of a
  // custom entry without sub-effect keys first writes "slide_1" with the entry's name.
  virtual TIniSection* SubEffectSection(int32_t j, bool create);
  // The same for the definition's own "effect_" key (a slide entry: its referenced entry's).
  virtual TIniSection* OwnSubEffectSection(bool create);
  // Integer milliseconds; see the source for the rules.
  virtual int32_t EffectTime();
  // Unless read-only: copies the other entry's node and, with sections, every sub-effect
  // section; then its Keys.
  virtual void CopyFrom(TEffectProp* other, bool withSections);
  virtual void Refresh() {}
  // The background keys of the entry (a slide entry: of its referenced entry) into a section.
  virtual void WriteBackgroundKeys(TIniList* section);
  // Unless read-only: sets the node's name and type and forgets the kind.
  virtual void Rename(const std::u16string& name, const std::u16string& typeName);

  bool IsSlideEntry();
  // A slide entry's ref, a definition's node name; lower-cased.
  std::u16string Name();
  // The entry a slide entry's ref names; null for a definition or a name that is no entry.
  TEffectProp* Referenced();
  // Value lookup through references; false when no line holds the key.
  bool FindValue(const std::u16string& key, std::u16string& value);
  std::u16string Value(const std::u16string& key, const std::u16string& fallback = u"");
  // The value of the entry's own node only.
  std::u16string OwnValue(const std::u16string& key, const std::u16string& fallback = u"");
  bool HasOwnValue(const std::u16string& key);

  // 0 none, 1 partly, 2 fully checked.
  int32_t CheckedState();
  // Sub-effects belong to entries named "custom" only: 0 for any other entry.
  int32_t SubEffectCount();
  // "slide_" and the digits of j; "slide_1" for the one sub-effect of a custom entry without
  // sub-effect keys; empty for a j outside 0 .. SubEffectCount() - 1.
  std::u16string SubEffectKey(int32_t j);
  bool SubEffectEnabled(int32_t j);
  // The first enabled sub-effect, -1 when none.
  int32_t FirstEnabledSubEffect();
  // A new section copying the source section (same name), with the entry's user properties in
  // its "Container:Root" object (but those whose id sectionfield lists) and the background
  // keys; the caller holds the reference. Null for a null source.
  TRef<TIniSection> CopySubEffectSection(const TIniSection* source);

  // A missing entry gives kStdQuick.
  static int32_t StandardIndex(TEffectProp* entry);

 protected:
  void Dispose() override;

 private:
  TEffectProp* ReferencedAt(int32_t depth);
  bool FindValueAt(const std::u16string& key, std::u16string& value, int32_t depth);
  int32_t StandardIndexAt(int32_t depth);
  // The sectionfield names as written.
  std::vector<std::u16string> SectionFields();
  // The sub-effect keys: the sectionfield names, none when they are just "checked".
  std::vector<std::u16string> SubEffectFields();
};

class TKAVEffectManager : public TRefObject {
 public:
  // Asserts the project ("There is no IniFile for EffectRuller"); a height or width below 1 is
  // read from [Main] opt_scr_height / opt_scr_width (1080 / 1920). Holds a project reference.
  TKAVEffectManager(TIniFile* project, int32_t height, int32_t width);

  bool ReadOnly = false;
  bool IncludeBuiltIns = true;

  // Slots after Dispose, in order.
  virtual int32_t SlideCount();  // [Times] opt_slidescount
  virtual int32_t Width();
  virtual int32_t Height();
  virtual TIniFile* Project();
  // The entry of slide i (see GetSlideEffect); the caller holds the reference.
  virtual TEffectProp* CreateSlideEntry(int32_t i);
  virtual TEffectProp* CreateEntry(TIniObject* node);
  virtual void Changed() {}
  virtual void ClearEntries();
  // Unless read-only: removes a catalogue entry with its node; true when done.
  virtual bool DeleteEntry(TEffectProp* entry);

  // Catalogue entries: the child objects of [Main] TheEffect, then the built-ins no child
  // object takes (with IncludeBuiltIns).
  int32_t Count();
  TEffectProp* Entry(int32_t i);
  // The child object of that name, else the built-in of that name, else null.
  TEffectProp* EntryByName(const std::u16string& name);
  // The slide entry of slide i (0 <= i < SlideCount), made (with its TheEffect) on first use.
  TEffectProp* GetSlideEffect(int32_t i);
  int32_t GetEffectTime(int32_t i);
  // [Main] TheEffect, created of type "AnEffect" with time 2000 when missing.
  TIniObject* Container();
  // The container's "time" as written, and as an integer (0 when it is none).
  std::u16string DefaultTimeText();
  int32_t DefaultTime();
  bool AnyChecked();

 protected:
  void Dispose() override;

 private:
  std::vector<std::u16string> MissingBuiltIns();
  TEffectProp* BuiltIn(const std::u16string& name);

  TIniFile* project_;
  int32_t width_;
  int32_t height_;
  std::map<const TIniObject*, TRef<TEffectProp>> entries_;  // by catalogue node
  std::map<int32_t, TRef<TEffectProp>> slideEntries_;
  std::map<std::u16string, TRef<TEffectProp>> builtIns_;
};

// Unit start-up and shutdown, counted.
void InitEffectManager();
void DoneEffectManager();
