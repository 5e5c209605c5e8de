/*
 * Tests the INI document model: the line tokenizer, loading text into sections, objects and keys,
 * writing it back in a canonical form, typed accessors, lookups and edits, and loading and saving
 * through streams and file hooks. Most tests load text with Load, change or query the tree, and
 * compare SaveToText with exact bytes. Those bytes always use CR LF and two spaces of indent per
 * object level. Several tests load the saved text again to show a second round changes nothing.
 * The line limit and file hooks are global, so the tests that set them restore them.
 */
#include "RoViz/oxIni.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <map>

#include "RoViz/oxIniParser2.h"
#include "RoViz/oxStream.h"
#include "RoViz/Win32/SysExceptions.h"
#include "support/TestStreams.h"

namespace {

// Loads text into a new document and records a test failure if loading fails.
TRef<TIniFile> Load(std::string_view text) {
  auto doc = MakeRef<TIniFile>();
  EXPECT_TRUE(doc->LoadFromText(text));
  return doc;
}

std::string Saved(TIniFile& doc) { return doc.SaveToText(); }

// Restores the line limit a test lowered.
struct LineLimitGuard {
  // SetIniLineLimit returns the previous limit, and the destructor puts it back so a lowered limit
  // does not leak into later tests.
  explicit LineLimitGuard(uint64_t limit) : old(SetIniLineLimit(limit)) {}
  ~LineLimitGuard() { SetIniLineLimit(old); }
  uint64_t old;
};

// Each line is tokenized alone and must yield exactly one TIniLine. Blanks around a line are
// trimmed, and a line starting with '=' has no name and stays plain. A section header needs a
// closing bracket and ignores text after it. The object keyword matches in any case only before
// blanks or the line end, and its name and type split at the last colon. A keyword followed by '='
// is an ordinary key, and a value keeps every '=' after the first.
TEST(IniTokenizer, ClassifiesEachKindOfLine) {
  struct Case {
    const char* line;
    TIniLineKind kind;
    const char* name;
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {"  ; a comment  ", TIniLineKind::Plain, "", "", "; a comment"},
      {"=x=y", TIniLineKind::Plain, "", "", "=x=y"},
      {"[ Main ] trailing", TIniLineKind::Section, "Main", "", "[ Main ] trailing"},
      {"[Main", TIniLineKind::Plain, "", "", "[Main"},
      {"[]", TIniLineKind::Section, "", "", "[]"},
      {"object Btn:TButton", TIniLineKind::ObjectHeader, "Btn", "TButton", ""},
      {"OBJECT  A:B:C ", TIniLineKind::ObjectHeader, "A:B", "C", ""},
      {"object NoType", TIniLineKind::ObjectHeader, "NoType", "", ""},
      {"object", TIniLineKind::ObjectHeader, "", "", ""},
      {"object=5", TIniLineKind::Key, "object", "5", ""},
      {"object  = 5", TIniLineKind::Key, "object", "5", ""},
      {"objects", TIniLineKind::Plain, "", "", "objects"},
      {"object_x:T", TIniLineKind::Plain, "", "", "object_x:T"},
      {"End", TIniLineKind::ObjectEnd, "", "", ""},
      {"end=1", TIniLineKind::Key, "end", "1", ""},
      {"ending", TIniLineKind::Plain, "", "", "ending"},
      {" Key = Value with = sign ", TIniLineKind::Key, "Key", "Value with = sign", ""},
      {"Key=", TIniLineKind::Key, "Key", "", ""},
      {"free text", TIniLineKind::Plain, "", "", "free text"},
      {"   ", TIniLineKind::Plain, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TIniParserParams parser(c.line);
    TIniLine line;
    ASSERT_TRUE(parser.Next(line));
    EXPECT_EQ(line.Kind, c.kind);
    EXPECT_EQ(line.Name, c.name);
    EXPECT_EQ(line.Value, c.value);
    // Only plain lines keep their text; other kinds are checked through name and value.
    if (c.kind == TIniLineKind::Plain) {
      EXPECT_EQ(line.Text, c.text);
    }
    EXPECT_FALSE(parser.Next(line));
  }
}

// BreakKind reports the break that ended the last line read: 1 for CR LF, 2 for LF CR, 3 for a
// lone CR, 4 for a lone LF, and 0 for a last line with no break.
TEST(IniTokenizer, ReadsEveryKindOfLineBreak) {
  TIniParserParams parser("a\r\nb\n\rc\rd\ne");
  const int32_t kinds[] = {1, 2, 3, 4, 0};
  TIniLine line;
  for (int32_t kind : kinds) {
    ASSERT_TRUE(parser.Next(line));
    EXPECT_EQ(parser.BreakKind(), kind) << line.Text;
  }
  EXPECT_FALSE(parser.Next(line));
  // A final break closes its line rather than starting an empty one, so "a\n" is one line and an
  // empty text is none.
  EXPECT_EQ(CountIniLines("a\r\nb\n\rc\rd\ne", 100), 5u);
  EXPECT_EQ(CountIniLines("a\n", 100), 1u);
  EXPECT_EQ(CountIniLines("\n\n\r\r", 100), 3u);  // LF, LF CR, CR
  EXPECT_EQ(CountIniLines("", 100), 0u);
}

// A project-like text: every construct, written back in the canonical form.
TEST(IniDocument, ProjectTextRoundTrip) {
  // Lines before the first header belong to the document itself. "[main]" names the same section
  // as "[Main]" in another case, so its lines are appended to that section. The third "end", which
  // closes nothing, is kept as a line of Slide1.
  const std::string text =
      "; project\n"
      "Version = 3\r\n"
      "\n"
      "[Main]\n"
      "  Title = My show \n"
      "= old style comment\n"
      "Title=Second\n"
      "[ Slide1 ]\n"
      "object Root:TKavSlide\n"
      "  Name=\xC3\x84pfel\n"
      "  object Inner : TImage\n"
      "    Width=10\n"
      "  end\n"
      "end\n"
      "end\n"
      "[main]\n"
      "Extra=1\n"
      "; tail comment\n";
  auto doc = Load(text);
  // The canonical form drops blanks around key names and values and inside headers and object
  // types. Nested lines get two spaces per level, and every break is CR LF.
  const std::string expected =
      "; project\r\n"
      "Version=3\r\n"
      "\r\n"
      "[Main]\r\n"
      "Title=My show\r\n"
      "= old style comment\r\n"
      "Title=Second\r\n"
      "Extra=1\r\n"
      "; tail comment\r\n"
      "[Slide1]\r\n"
      "object Root:TKavSlide\r\n"
      "  Name=\xC3\x84pfel\r\n"
      "  object Inner:TImage\r\n"
      "    Width=10\r\n"
      "  end\r\n"
      "end\r\n"
      "end\r\n";
  EXPECT_EQ(Saved(*doc), expected);
  // Saving what was loaded again changes nothing.
  auto again = Load(expected);
  EXPECT_EQ(Saved(*again), expected);

  EXPECT_EQ(doc->Sections->Count(), 2);
  // Section and key names match in any case; of the two Title keys, the later line is the one
  // read.
  EXPECT_EQ(doc->ReadString(u"MAIN", u"title", u"?"), u"Second");  // the later key wins
  // The empty section name reads keys at the document top, before any header.
  EXPECT_EQ(doc->ReadInteger(u"", u"Version", 0), 3);
  TIniObject* root = doc->FindSection(u"slide1")->FindObject(u"ROOT");
  ASSERT_NE(root, nullptr);
  // An object's Value holds its type.
  EXPECT_EQ(root->Value, "TKavSlide");
  EXPECT_EQ(TIniItem::GetString(root->Find(u"name")), u"\u00C4pfel");
  // FindObjectOfType matches both name and type in any case.
  EXPECT_NE(root->FindObjectOfType(u"inner", u"timage"), nullptr);
  EXPECT_EQ(root->FindObjectOfType(u"inner", u"TButton"), nullptr);
  EXPECT_EQ(doc->FindSection(u"Slide1")->Find(u"Root"), nullptr);  // objects are not keys
}

TEST(IniDocument, ByteOrderMarkIsWrittenOnRequest) {
  auto doc = Load("a=1\n");
  // SaveToText(true) starts the text with the UTF-8 byte order mark.
  EXPECT_EQ(doc->SaveToText(true), "\xEF\xBB\xBF" "a=1\r\n");
}

TEST(IniDocument, NewKeysGoBeforeTrailingComments) {
  auto doc = Load("[S]\na=1\n; c1\n\n[T]\n");
  TIniSection* s = doc->FindSection(u"S");
  // New keys go right after the last key of a section, before its comments and blank lines. A new
  // section goes at the end of the document, followed by an empty line.
  TIniItem::SetInt(s->FindOrAdd(u"b"), 2);
  // FindOrAdd finds the existing a in another case, so only its value changes.
  TIniItem::SetInt(s->FindOrAdd(u"A"), 5);  // existing key, not added
  doc->WriteString(u"New", u"k", u"v");
  doc->WriteInteger(u"New", u"n", 7);
  EXPECT_EQ(Saved(*doc),
            "[S]\r\na=5\r\nb=2\r\n; c1\r\n\r\n[T]\r\n"
            "[New]\r\nk=v\r\nn=7\r\n\r\n");
}

TEST(IniDocument, ObjectsAreCreatedAfterTheLastObject) {
  auto doc = Load("[S]\nk=1\nobject A:T\nend\n; c\n");
  TIniSection* s = doc->FindSection(u"S");
  // Create places the new object after the section's last object and before the trailing comment.
  // An object with no name or type is written as the bare keyword.
  TIniObject* b = TIniObject::Create(s, u"B", u"U");
  TIniItem::SetInt(b->FindOrAdd(u"x"), 1);
  TIniObject::Create(s, u"", u"");
  EXPECT_EQ(Saved(*doc),
            "[S]\r\nk=1\r\nobject A:T\r\nend\r\nobject B:U\r\n  x=1\r\nend\r\nobject\r\nend\r\n; c\r\n");
  EXPECT_EQ(s->FirstObject()->Name, "A");
  EXPECT_EQ(s->NextObject(s->FirstObject()), b);
  // The lookup of "none" in b finds nothing, and NextObject throws EAbort for that argument
  // instead of returning a value.
  EXPECT_THROW(s->NextObject(b->FindObject(u"none")), EAbort);
}

TEST(IniDocument, ForcePathFindsOrCreatesEachStep) {
  auto doc = Load("[S]\nobject O:T\nend\n");
  // ForcePath walks a colon-separated path in any case: section first, then objects, then a key.
  // It creates each missing step, and a created object has no type. An empty object name takes the
  // first object, a trailing colon answers the object itself, and a single name is a key at the
  // document top.
  TIniItem* key = doc->ForcePath(u"S:o:Inner:Key");
  ASSERT_NE(key, nullptr);
  TIniItem::SetInt(key, 4);
  EXPECT_EQ(doc->ForcePath(u"s:O:inner:key"), key);
  EXPECT_EQ(doc->ForcePath(u"S::Inner:key"), key);  // empty name: the first object
  EXPECT_EQ(doc->ForcePath(u"S:O:"), doc->FindSection(u"S")->FindObject(u"O"));
  TIniItem::SetInt(doc->ForcePath(u"Top"), 1);
  EXPECT_EQ(Saved(*doc),
            "Top=1\r\n[S]\r\nobject O:T\r\n  object Inner\r\n    Key=4\r\n  end\r\nend\r\n");
}

TEST(IniDocument, LineBreaksOfAnyKindAreWrittenAsCrLf) {
  // Each input uses one break style, including a last line with none; the output is always CR LF
  // with a final break.
  for (const char* text : {"a=1\nb=2\n", "a=1\rb=2\r", "a=1\n\rb=2\n\r", "a=1\r\nb=2"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Saved(*Load(text)), "a=1\r\nb=2\r\n");
  }
}

TEST(IniDocument, EndOutsideObjectsAndUnclosedObjects) {
  auto doc = Load("END\nobject A:T\n  object B\n    k=1\n[S]\nv=2\n");
  // "end" outside an object stays a plain line; the section header closes both objects.
  EXPECT_EQ(Saved(*doc),
            "end\r\nobject A:T\r\n  object B\r\n    k=1\r\n  end\r\nend\r\n[S]\r\nv=2\r\n");
  // The [S] header still opens a section whose keys read normally.
  EXPECT_EQ(doc->ReadInteger(u"S", u"v", 0), 2);
}

TEST(IniAccessors, TypedValuesAndDefaults) {
  auto doc = Load("i=-12\nbig=9000000000\nf=2.5\nt=1\nz=0\nyes=true\ns= text \n");
  struct IntCase {
    const char16_t* key;
    int32_t fallback;
    int32_t expected;
  };
  for (const IntCase& c : {IntCase{u"i", 7, -12}, IntCase{u"big", 7, 7}, IntCase{u"f", 7, 7},
                           IntCase{u"missing", 7, 7}}) {
    // The key's first character is printed as a number, to tell the cases apart on failure.
    EXPECT_EQ(TIniItem::GetInt(doc->Find(c.key), c.fallback), c.expected) << (int)c.key[0];
  }
  // A typed read falls back to the default when the text does not parse: 9000000000 overflows
  // int32, and 2.5 is not an integer.
  EXPECT_EQ(TIniItem::GetInt64(doc->Find(u"big"), 0), 9000000000);
  EXPECT_EQ(TIniItem::GetFloat(doc->Find(u"f"), 0), 2.5);
  EXPECT_TRUE(TIniItem::GetBool(doc->Find(u"t"), false));
  EXPECT_FALSE(TIniItem::GetBool(doc->Find(u"z"), true));
  // Booleans are read from numbers, so "true" answers whatever default is given.
  EXPECT_TRUE(TIniItem::GetBool(doc->Find(u"yes"), true));
  EXPECT_FALSE(TIniItem::GetBool(doc->Find(u"yes"), false));
  // GetString trims the blanks around the value.
  EXPECT_EQ(TIniItem::GetString(doc->Find(u"s")), u"text");

  // A null item answers the default and ignores writes.
  TIniItem* none = nullptr;
  EXPECT_EQ(TIniItem::GetString(none, u"d"), u"d");
  EXPECT_EQ(TIniItem::GetInt64(none, -5), -5);
  EXPECT_EQ(TIniItem::GetFloat(none, 1.5), 1.5);
  EXPECT_EQ(TIniItem::GetName(none), u"");
  TIniItem::SetInt(none, 1);
  TIniItem::SetNameW(none, u"x");
  EXPECT_EQ(TIniList::ReadString(nullptr, u"k", u"d"), u"d");
  EXPECT_TRUE(TIniList::ReadBool(nullptr, u"k", true));
  TIniList::WriteString(nullptr, u"k", u"v");
  EXPECT_EQ(doc->ReadString(u"NoSuchSection", u"i", u"d"), u"d");
}

TEST(IniAccessors, WrittenForms) {
  auto doc = MakeRef<TIniFile>();
  struct FloatCase {
    double value;
    const char* text;
  };
  for (const FloatCase& c : {FloatCase{2.5, "2.5"}, FloatCase{3.0, "3"}, FloatCase{-0.25, "-0.25"},
                             FloatCase{0.1, "0.1"}, FloatCase{1.0 / 3, "0.3333333333333333"},
                             FloatCase{1e20, "1e+20"}}) {
    // FloatText writes the shortest text that reads back as the same double: 3.0 loses its
    // fraction, 1/3 needs sixteen digits, and 1e20 uses the exponent form.
    EXPECT_EQ(TIniItem::FloatText(c.value), c.text);
  }
  TIniItem* item = doc->FindOrAdd(u"k");
  // Exponent forms read back as the value; NaN and the infinities are no number to read back.
  for (double value : {1e-7, 1e300, -2.5e-300, 123456.789}) {
    TIniItem::SetFloat(item, value);
    EXPECT_DOUBLE_EQ(TIniItem::GetFloat(item, 0), value) << item->Value;
  }
  for (double value : {NAN, INFINITY, -INFINITY}) {
    TIniItem::SetFloat(item, value);
    EXPECT_EQ(TIniItem::GetFloat(item, 7), 7) << item->Value;
  }
  // Values are stored as UTF-8 text: booleans as "1", integers in decimal, and wide strings
  // encoded.
  TIniItem::SetBool(item, true);
  EXPECT_EQ(item->Value, "1");
  TIniItem::SetInt64(item, -9000000000);
  EXPECT_EQ(item->Value, "-9000000000");
  TIniItem::SetString(item, u"\u00E9");
  EXPECT_EQ(item->Value, "\xC3\xA9");
  const std::u16string_view names[] = {u"Left", u"Center", u"Right"};
  TIniItem::SetString(item, u"right");
  // GetEnum matches the value against the names up to the given last index, ignoring case only
  // when the last argument is true. Otherwise, or when the match lies past that index, it returns
  // the default.
  EXPECT_EQ(TIniItem::GetEnum(item, names, 2, -1, true), 2);
  EXPECT_EQ(TIniItem::GetEnum(item, names, 2, -1, false), -1);
  EXPECT_EQ(TIniItem::GetEnum(item, names, 1, -1, true), -1);  // beyond the last index
}

TEST(IniList, RenameRelinksTheHash) {
  auto doc = Load("[S]\nold=1\nother=2\n");
  TIniSection* s = doc->FindSection(u"S");
  TIniItem* item = s->Find(u"old");
  ASSERT_NE(item, nullptr);
  // Renaming must move the item to the hash chain of its new name, so the old name no longer finds
  // it and the new one does, in any case.
  TIniItem::SetNameW(item, u"New");
  EXPECT_EQ(s->Find(u"old"), nullptr);
  EXPECT_EQ(s->Find(u"NEW"), item);
  EXPECT_EQ(TIniItem::GetName(item), u"New");
}

TEST(IniList, InsertMovesRefusesAndKeepsBookkeeping) {
  auto doc = Load("[S]\na=1\nobject O1:T\nend\nobject O2:T\nend\n; c\n[T]\n");
  TIniSection* s = doc->FindSection(u"S");
  TIniSection* t = doc->FindSection(u"T");
  TIniObject* o1 = s->FindObject(u"O1");
  TIniObject* o2 = s->FindObject(u"O2");
  // InsertPoint is the index where new keys go, here just after a at index 0.
  EXPECT_EQ(s->InsertPoint, 1);

  // Insert refuses a null item, an index past Count, and a move that would put a list inside
  // itself or its own descendant.
  EXPECT_FALSE(s->Insert(0, nullptr));
  EXPECT_FALSE(s->Insert(s->Count() + 1, s->Find(u"a")));
  EXPECT_FALSE(o1->Insert(0, s));   // an ancestor
  EXPECT_FALSE(o1->Insert(0, o1));  // itself

  // Moving o2 in front of o1 within the list reorders Objects too.
  ASSERT_TRUE(s->Insert(1, o2));
  EXPECT_EQ(s->FirstObject(), o2);
  EXPECT_EQ(s->NextObject(o2), o1);
  EXPECT_EQ(o1->ObjectIndex, 1);
  EXPECT_EQ(s->InsertPoint, 1);

  // Moving a key into another section: both lists' bookkeeping follows.
  TIniItem* a = s->Find(u"a");
  ASSERT_TRUE(t->Insert(0, a));
  EXPECT_EQ(s->Find(u"a"), nullptr);
  EXPECT_EQ(t->Find(u"A"), a);
  // With a gone, the insert point of S drops to 0 and that of T moves past the new key. Every
  // remaining Index is renumbered to match its slot.
  EXPECT_EQ(s->InsertPoint, 0);
  EXPECT_EQ(t->InsertPoint, 1);
  for (int32_t i = 0; i < s->Count(); ++i) EXPECT_EQ(s->Items[i]->Index, i);

  // Removing a section leaves the document's section list in order.
  TIniItem* removed = doc->RemoveAt(s->Index);
  EXPECT_EQ(removed, s);
  EXPECT_EQ(doc->Sections->Count(), 1);
  EXPECT_EQ(t->SectionIndex, 0);
  EXPECT_EQ(doc->FindSection(u"S"), nullptr);
  removed->Free();
  EXPECT_EQ(Saved(*doc), "[T]\r\na=1\r\n");
}

// Random edits checked against a plain search: the hash chains must always answer the child
// with the highest index of that name.
TEST(IniList, LookupsMatchALinearSearchUnderRandomEdits) {
  // Reference search: scanning from the last item down with ASCII lowercasing gives the
  // highest-index match, which Find must equal after every step. Each step draws a number below
  // 10: under 5 inserts a new key, 5 or 6 removes one, 7 renames one, and the rest move an item.
  // An edit that needs more items than the list holds does nothing.
  auto doc = MakeRef<TIniFile>();
  std::mt19937 random(5);
  // Each name takes a letter and a digit from the same number, so names repeat often and lookups
  // see several items of one name.
  auto name = [&](uint32_t n) { return std::u16string(u"Key") + (char16_t)(u'a' + n % 26) + (char16_t)(u'0' + n % 7); };
  auto linear = [&](std::u16string_view wanted) -> TIniItem* {
    std::u16string lower(wanted);
    for (auto& c : lower) c = (c >= u'A' && c <= u'Z') ? c + 32 : c;
    for (int32_t i = doc->Count() - 1; i >= 0; --i) {
      std::u16string n = TIniItem::GetName(doc->Items[i]);
      for (auto& c : n) c = (c >= u'A' && c <= u'Z') ? c + 32 : c;
      if (n == lower) return doc->Items[i];
    }
    return nullptr;
  };
  for (int step = 0; step < 3000; ++step) {
    uint32_t op = random() % 10;
    if (op < 5) {
      auto* item = new TIniItem(std::string(), "v");
      // AfterConstruction is called by hand because the item is made with new rather than by the
      // list.
      item->AfterConstruction();
      TIniItem::SetNameW(item, name(random()));
      ASSERT_TRUE(doc->Insert(random() % (doc->Count() + 1), item));
    } else if (op < 7 && doc->Count() > 0) {
      doc->RemoveAt(random() % doc->Count())->Free();
    } else if (op < 8 && doc->Count() > 0) {
      TIniItem::SetNameW(doc->Items[random() % doc->Count()], name(random()));
    } else if (doc->Count() > 1) {
      ASSERT_TRUE(doc->Insert(random() % doc->Count(), doc->Items[random() % doc->Count()]));
    }
    std::u16string wanted = name(random());
    // Half the probes are uppercased, to check that lookup ignores case.
    if (random() % 2) for (auto& c : wanted) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
    ASSERT_EQ(doc->Find(wanted), linear(wanted)) << "step " << step;
  }
}

TEST(IniDocument, CloneAndAssignCopyDeeply) {
  const std::string text = "k=1\n[S]\nobject A:T\n  x=2\nend\n[U]\ny=3\n";
  auto doc = Load(text);
  // Clone copies the whole tree: the copy saves the same text but owns distinct sections.
  TRef<TIniItem> copy(doc->Clone());
  auto* copyDoc = static_cast<TIniFile*>(copy.get());
  EXPECT_EQ(Saved(*copyDoc), Saved(*doc));
  EXPECT_NE(copyDoc->FindSection(u"S"), doc->FindSection(u"S"));
  EXPECT_EQ(copyDoc->Sections->Count(), 2);

  // Assigning from a descendant of the list itself.
  TIniSection* s = doc->FindSection(u"S");
  // Assigning from A, a child of S, replaces the contents of S with A's contents, so the object
  // itself goes and x=2 moves up.
  s->Assign(s->FindObject(u"A"));
  EXPECT_EQ(Saved(*doc), "k=1\r\n[S]\r\nx=2\r\n[U]\r\ny=3\r\n");

  // A single key is written as text and parsed into the list.
  TIniSection* u = doc->FindSection(u"U");
  // Assigning one key replaces U's contents with just that key.
  u->Assign(doc->Find(u"k"));
  EXPECT_EQ(TIniItem::GetInt(u->Find(u"K"), 0), 1);
  EXPECT_EQ(u->Count(), 1);
}

TEST(IniDocument, EscapedFormRoundTripAndErrors) {
  auto doc = Load("path=C:\\a\\b\n[S]\nk=v\n");
  std::string escaped;
  // The escaped form doubles each backslash and writes each line break as backslash n.
  doc->SaveToEscaped(escaped);
  EXPECT_EQ(escaped, "path=C:\\\\a\\\\b\\n[S]\\nk=v\\n");
  auto back = MakeRef<TIniFile>();
  ASSERT_TRUE(back->LoadFromEscaped(escaped));
  EXPECT_EQ(Saved(*back), Saved(*doc));
  // A backslash at the end, or before an unknown letter, fails the load and leaves the document
  // empty.
  for (const char* bad : {"a=1\\", "a=\\t", "\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(back->LoadFromEscaped(bad));
    EXPECT_EQ(back->Count(), 0);
  }
}

// Untrusted texts: whatever the bytes, loading, saving, cloning and clearing finish.
TEST(IniDocument, MalformedTextsLoadSaveCloneAndClear) {
  // Each text must load, save, clone to the same text, reload to the same text, and survive
  // lookups and Clear. The NUL case passes its length so the NULs stay in the string, and the
  // nested case opens 100000 objects.
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "object O:T\n";
  for (int i = 0; i < 100000; ++i) nested += "end\n";
  const std::string texts[] = {
      "object A:T\nobject B:T\nk=1\n",            // unterminated
      "end\nend\n[S]\nend\n",                      // ends without objects
      std::string("a\0b=c\0\n[\0]\n", 12),         // NUL bytes
      "\xFF\xFE=\xC3\n[\xE0\x80]\nk\xF8=1\n",      // invalid UTF-8
      "k=" + std::string(1 << 20, 'x') + "\n" + std::string(1 << 20, ' ') + "[" + std::string(1 << 20, ':'),
      nested,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    auto doc = Load(text);
    std::string saved = Saved(*doc);
    TRef<TIniItem> copy(doc->Clone());
    EXPECT_EQ(Saved(*static_cast<TIniFile*>(copy.get())), saved);
    auto again = Load(saved);
    EXPECT_EQ(Saved(*again), saved);
    for (TIniSection* s : doc->Sections->Members()) (void)TIniItem::GetString(s->Find(u"k"));
    doc->Clear();
    EXPECT_EQ(doc->Count(), 0);
  }
}

TEST(IniDocument, NestingBeyondTheLimitIsKeptAsPlainLines) {
  std::string text;
  // Only kIniMaxDepth headers nest. The deepest object receives the three extra headers, the key
  // and the first three "end" lines as plain lines, and the remaining ends close every real
  // object, so "after" lands at the top.
  const int total = kIniMaxDepth + 3;
  for (int i = 0; i < total; ++i) text += "object O" + std::to_string(i) + ":T\n";
  text += "k=1\n";
  for (int i = 0; i < total; ++i) text += "end\n";
  text += "after=2\n";
  auto doc = Load(text);
  TIniList* list = doc.get();
  int depth = 0;
  while (TIniObject* next = list->FirstObject()) list = next, ++depth;
  EXPECT_EQ(depth, kIniMaxDepth);
  // The deepest object holds the three headers, the key and three "end" lines as lines.
  ASSERT_EQ(list->Count(), 7);
  // The first plain line is the header numbered kIniMaxDepth, the first one over the limit.
  EXPECT_EQ(list->Items[0]->Value, "object O256:T");
  EXPECT_EQ(list->Items[6]->Value, "end");
  EXPECT_EQ(TIniItem::GetInt(doc->Find(u"after"), 0), 2);  // every object was closed
  auto again = Load(Saved(*doc));
  EXPECT_EQ(Saved(*again), Saved(*doc));
}

TEST(IniDocument, TextsOverTheLineLimitDoNotLoad) {
  LineLimitGuard guard(10);
  auto doc = MakeRef<TIniFile>();
  // Lines are counted as CountIniLines counts them. Here a=1, eight empty lines and b=2 make 10,
  // and the empty lines are kept as items. Eleven breaks, or ten breaks before x, make 11 lines,
  // which fails and leaves the document empty.
  EXPECT_TRUE(doc->LoadFromText("a=1\n\n\n\n\n\n\n\n\nb=2\n"));  // exactly 10 lines
  EXPECT_EQ(doc->Count(), 10);
  EXPECT_FALSE(doc->LoadFromText(std::string(11, '\n')));
  EXPECT_EQ(doc->Count(), 0);
  EXPECT_FALSE(doc->LoadFromText(std::string(10, '\r') + "x"));
}

// Names that differ in case only are one name, for ASCII and other letters alike, whether
// looked up by wide text, by UTF-8 bytes or by name and number.
TEST(IniList, LookupsIgnoreCaseBeyondAscii) {
  auto doc = Load("[\xC3\x84rger]\n\xC3\x84" "BC=1\nStra\xC3\x9F" "e=2\nItem12=3\n\xCE\xA3igma=4\n");
  TIniSection* s = doc->FindSection(u"\u00E4RGER");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(TIniItem::GetInt(s->Find(u"\u00E4bc"), 0), 1);
  // FindBytes takes UTF-8 bytes, optionally with a start offset and a length, here the four bytes
  // between the two x's.
  EXPECT_EQ(TIniItem::GetInt(s->FindBytes("\xC3\xA4" "bc"), 0), 1);
  EXPECT_EQ(TIniItem::GetInt(s->FindBytes("x\xC3\xA4" "bcx", 1, 4), 0), 1);
  EXPECT_EQ(TIniItem::GetInt(s->Find(u"STRA\u00DFE"), 0), 2);
  EXPECT_EQ(TIniItem::GetInt(s->Find(u"\u03C3IGMA"), 0), 4);
  // FindNumbered matches the name followed by the decimal number, in any case.
  EXPECT_EQ(TIniItem::GetInt(s->FindNumbered(u"ITEM", 12), 0), 3);
  EXPECT_EQ(s->FindNumbered(u"Item", 1), nullptr);
  EXPECT_EQ(s->Find(u"abc"), nullptr);  // A with diaeresis is not A
}

// Find answers keys only; a numbered lookup answers any named child (keys, objects and, on a
// document, sections), the later line winning as in every lookup.
TEST(IniList, NumberedLookupsFindEveryKindOfNamedChild) {
  auto doc = Load("[Slide3]\nKey2=5\nobject Btn1:TButton\nend\nItem7=key\nobject Item7:TLater\nend\n");
  TIniSection* slide = doc->FindSection(u"Slide3");
  ASSERT_NE(slide, nullptr);
  EXPECT_EQ(doc->FindNumbered(u"slide", 3), slide);
  EXPECT_EQ(doc->Find(u"Slide3"), nullptr);
  EXPECT_EQ(TIniItem::GetInt(slide->FindNumbered(u"Key", 2), 0), 5);
  EXPECT_EQ(slide->FindNumbered(u"btn", 1), slide->FindObject(u"Btn1"));
  EXPECT_NE(slide->FindNumbered(u"btn", 1), nullptr);
  EXPECT_EQ(slide->Find(u"Btn1"), nullptr);
  // With a key and a later object both named Item7, the numbered lookup answers the object, whose
  // string is its type, while Find answers the key.
  EXPECT_EQ(TIniItem::GetString(slide->FindNumbered(u"Item", 7)), u"TLater");
  EXPECT_EQ(TIniItem::GetString(slide->Find(u"Item7")), u"key");
  EXPECT_EQ(slide->FindNumbered(u"Btn", 2), nullptr);
}

TEST(IniAccessors, ListSplitsTheValue) {
  auto doc = Load("p=10, 20,x\nq=\n");
  // GetList splits at commas by default and trims each entry, so " 20" reads as 20. Split at
  // blanks instead, "10," and "20,x" make two entries. An empty value or a null item gives an
  // empty list.
  TCommaList list = TIniItem::GetList(doc->Find(u"p"));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetInt(0, -1), 10);
  EXPECT_EQ(list.GetWide(2), u"x");
  EXPECT_EQ(TIniItem::GetList(doc->Find(u"p"), ' ').Count(), 2);
  EXPECT_EQ(TIniItem::GetList(doc->Find(u"q")).Count(), 0);
  EXPECT_EQ(TIniItem::GetList(nullptr).Count(), 0);
}

// Objects nested deeper than the blank run of the savers: every indent comes out whole.
TEST(IniDocument, LongIndentsAreWrittenInPieces) {
  auto doc = MakeRef<TIniFile>();
  std::u16string path = u"S";
  // Seventy nested objects put the key at 140 spaces, more than the saver writes in one run, so
  // the indent must come out of several runs.
  const int depth = 70;  // the key sits at indent 140
  for (int i = 0; i < depth; ++i) path += u":O";
  TIniItem::SetInt(doc->ForcePath(path + u":k"), 1);
  std::string text = Saved(*doc);
  EXPECT_NE(text.find("\r\n" + std::string(2 * depth, ' ') + "k=1\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n" + std::string(2 * depth - 2, ' ') + "end\r\n"), std::string::npos);
  EXPECT_EQ(Saved(*Load(text)), text);

  TRef<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  // kIndentRun*2+5 takes two full runs and a remainder; a negative count writes nothing.
  saver->WriteIndent(TTextSaver::kIndentRun * 2 + 5);
  saver->WriteIndent(-3);
  EXPECT_EQ(saver->TakeBytes(), std::string(TTextSaver::kIndentRun * 2 + 5, ' '));
}

TEST(IniDocument, LoadsEachTextEncodingFromAStream) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string saved;
  };
  // Each byte form must load to the same UTF-8 document. A mark selects UTF-8 or UTF-16LE, and
  // text without a mark that is not valid UTF-8 is read as the ANSI code page. A lone mark or
  // empty input gives an empty document.
  const Case cases[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBFk=\xC3\x84pfel\n", "k=\xC3\x84pfel\r\n"},
      {"UTF-8 without a mark, 4-byte form kept", "k=\xF0\x9F\x98\x80\n", "k=\xF0\x9F\x98\x80\r\n"},
      {"UTF-16LE with its mark", std::string("\xFF\xFEk\0=\0\xC4\0\n\0", 10), "k=\xC3\x84\r\n"},
      {"ANSI code page", "k=\xC4pfel\xA0!\n", "k=\xC3\x84pfel\xC2\xA0!\r\n"},
      {"only a mark", "\xEF\xBB\xBF", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = MakeRef<TStringStream>(c.bytes);
    auto doc = MakeRef<TIniFile>();
    ASSERT_TRUE(doc->LoadFromStream(stream.get()));
    EXPECT_EQ(Saved(*doc), c.saved);

    // What a stream saver writes (with its mark) loads back to the same document.
    auto out = MakeRef<TStringStream>();
    doc->SaveToStream(out.get(), true);
    // SaveToStream(..., true) writes the UTF-8 mark before the text, and loading it back must skip
    // the mark.
    EXPECT_EQ(out->DataString(), "\xEF\xBB\xBF" + c.saved);
    auto back = MakeRef<TIniFile>();
    ASSERT_TRUE(back->LoadFromStream(out.get()));
    EXPECT_EQ(Saved(*back), c.saved);
  }
}

TEST(IniDocument, UnreadableStreamsDoNotLoad) {
  const std::vector<uint8_t> text = {'k', '=', '1', '\n'};
  // Each scripted stream is refused, and the failed load also empties the document that held
  // old=1.
  TRef<TStream> streams[] = {
      MakeRef<TScriptedStream>(text, 100, -1),                  // size unknown
      MakeRef<TScriptedStream>(text, 100, 10),                  // fewer bytes than it claims
      MakeRef<TScriptedStream>(text, 100, kMaxStreamTextSize),  // too large to be a text
  };
  for (TRef<TStream>& stream : streams) {
    auto doc = Load("old=1\n");
    EXPECT_FALSE(doc->LoadFromStream(stream.get()));
    EXPECT_EQ(doc->Count(), 0);
  }
}

// A document larger than the stream saver's buffer goes out in blocks and comes out whole.
TEST(IniDocument, StreamSaverWritesBlocksAndReportsShortWrites) {
  auto doc = MakeRef<TIniFile>();
  // Eight thousand keys over seven sections make a text longer than two buffers, so the saver must
  // flush full blocks and the remainder in order.
  for (int i = 0; i < 8000; ++i) {
    std::u16string section(u"S"), key(u"Key");
    section += static_cast<char16_t>(u'a' + i % 7);
    key += std::u16string{static_cast<char16_t>(u'A' + i % 26), static_cast<char16_t>(u'0' + i / 26 % 10),
                          static_cast<char16_t>(u'0' + i / 260)};
    doc->WriteInteger(section, key, i);
  }
  std::string expected = doc->SaveToText(true);
  ASSERT_GT(expected.size(), 2 * TStreamTextSaver::kBufferSize);
  auto out = MakeRef<TStringStream>();
  doc->SaveToStream(out.get(), true);
  EXPECT_EQ(out->DataString(), expected);

  auto full = MakeRef<TFullStream>(40000);
  // A stream that takes fewer bytes than are written makes SaveToStream throw EStreamWriteError.
  EXPECT_THROW(doc->SaveToStream(full.get(), false), EStreamWriteError);
}

// File hooks over memory streams: the document sees only what the hooks give it.
class IniFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The read hook answers the stored stream, or null for an unknown name. The write hook throws
    // for "locked" and answers a TFullStream for "full". Otherwise it creates the file, or empties
    // it when truncate is set, and rewinds it before use.
    SetFileHooks(
        [this](const std::u16string& name) -> TRef<TStream> {
          auto it = files.find(name);
          return it == files.end() ? nullptr : TRef<TStream>(it->second);
        },
        [this](const std::u16string& name, bool truncate) -> TRef<TStream> {
          if (name == u"locked") throw EFileOpenError("locked");
          if (name == u"full") return MakeRef<TFullStream>(8);
          TRef<TMemoryStream>& file = files[name];
          if (!file || truncate) file = MakeRef<TMemoryStream>();
          file->SetPosition(0);
          return file;
        });
  }
  // The hooks are global, so each test clears them to keep later tests off this fixture's map.
  void TearDown() override { SetFileHooks(nullptr, nullptr); }

  // Returns the whole content of a stored file as bytes.
  std::string Text(const std::u16string& name) {
    TMemoryStream& file = *files.at(name);
    return std::string(reinterpret_cast<const char*>(file.Memory()), static_cast<size_t>(file.GetSize()));
  }

  std::map<std::u16string, TRef<TMemoryStream>> files;
};

TEST_F(IniFiles, SaveCutsTheFileAndLoadReadsItBack) {
  auto doc = Load("[S]\nk=1\n");
  std::string longer(200, 'x');
  files[u"p.kav"] = MakeRef<TMemoryStream>();
  files[u"p.kav"]->WriteBuf(longer.data(), static_cast<int32_t>(longer.size()));
  // The file held 200 bytes before the save and the saved text is far shorter, so the exact match
  // shows the file was emptied first.
  ASSERT_TRUE(doc->SaveToFile(u"p.kav"));
  EXPECT_EQ(Text(u"p.kav"), "\xEF\xBB\xBF[S]\r\nk=1\r\n");

  auto back = Load("old=1\n");
  ASSERT_TRUE(back->LoadFromFile(u"p.kav"));
  EXPECT_EQ(back->ReadInteger(u"s", u"K", 0), 1);
  // A missing file fails the load and empties the document that held old=1.
  EXPECT_FALSE(back->LoadFromFile(u"missing.kav"));
  EXPECT_EQ(back->Count(), 0);

  // Both an open that throws and a short write report false instead of throwing.
  EXPECT_FALSE(doc->SaveToFile(u"locked"));
  EXPECT_FALSE(doc->SaveToFile(u"full"));  // a write error is not a success
}

TEST(IniDocument, NamesMatchWithoutRegardToCaseBeyondAscii) {
  auto doc = Load("[C:\\Bilder\\\xC3\x89t\xC3\xA9.jpg]\r\n\xC3\x84rger=1\r\n");
  // Section names holding a path and accented letters match in any case; the same name with
  // unaccented letters does not.
  TIniSection* section = doc->FindSection(u"c:\\BILDER\\\u00E9T\u00C9.JPG");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(TIniItem::GetInt(section->Find(u"\u00E4RGER"), 0), 1);
  EXPECT_EQ(doc->FindSection(u"C:\\Bilder\\Ete.jpg"), nullptr);
}

TEST(IniDocument, LoadsFromStreamsWithAndWithoutMarks) {
  const std::string body = "[S]\r\nk=\xC3\xA9\r\n";
  struct Case { std::string bytes; std::u16string value; };
  // The same value from four byte forms: UTF-8 with and without a mark, ANSI text, and UTF-16LE
  // with a mark.
  const Case cases[] = {
      {body, u"\u00E9"},                    // UTF-8 without a mark
      {"\xEF\xBB\xBF" + body, u"\u00E9"},     // UTF-8 after its mark
      {"[S]\r\nk=\xE9\r\n", u"\u00E9"},        // not UTF-8: ANSI text
      {std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE9\0", 18), u"\u00E9"},
  };
  for (const Case& c : cases) {
    auto stream = MakeRef<TStringStream>(c.bytes);
    auto doc = MakeRef<TIniFile>();
    ASSERT_TRUE(doc->LoadFromStream(stream.get())) << c.bytes;
    EXPECT_EQ(doc->ReadString(u"s", u"K", u""), c.value) << c.bytes;
  }
}

}  // namespace
