/*
 * Splits command-line text into words, groups the words into switches with their parameters, and
 * holds the process-wide line, words and switches. InitCommandLine first frees any earlier state,
 * then takes the line and its word list from FileAPI, parses the words and finally rewrites the
 * parameters of the path switches. CommandWords and CommandSwitches answer null before
 * InitCommandLine and after DoneCommandLine.
 */
#include "RoViz/oxCommandLine.h"

#include "RoViz/Win32/oqFileAPI.h"
#include "RoViz/oxTextUtils.h"

namespace {

std::u16string gCommandLine;
TStringList* gWords = nullptr;
TCommandsStorage* gSwitches = nullptr;

// Switches whose parameters name files.
constexpr std::u16string_view kPathSwitches[] = {u"exename", u"filename"};

void MapPathParameters(TCommandsStorage* switches) {
  for (std::u16string_view name : kPathSwitches) {
    TCommand* command = switches->Find(std::u16string(name));
    if (!command) continue;
    for (int32_t i = 0; i < command->ParamCount(); ++i) {
      TCommandItem* item = command->GetParam(i);
      // This runs after parsing, so only the parameters of these switches are rewritten.
      item->Text = win::WindowsFormOf(item->Text);
    }
  }
}

}  // namespace

int32_t TCommandItem::AsIntegerDef(int32_t defaultValue) const { return StrToIntDef(Text, defaultValue); }

TCommandsStorage::TCommandsStorage() : THashList(kBuckets), auxiliary_(MakeRef<TList>().detach()) {}

TKeyItem* TCommandsStorage::NewItem(THashItem* bucket, const std::u16string& name) {
  // The null check lets this run after Dispose has freed the auxiliary list.
  if (auxiliary_) auxiliary_->Clear();
  return MakeRef<TCommand>(bucket, name).detach();
}

void TCommandsStorage::ForgetCache(TKeyItem* item) {
  if (auxiliary_) auxiliary_->Clear();
  Parent::ForgetCache(item);
}

TCommand* TCommandsStorage::Find(const std::u16string& name) {
  TKeyItem* item = nullptr;
  return TryFind(name, item) ? static_cast<TCommand*>(item) : nullptr;
}

void TCommandsStorage::Dispose() {
  Clear(true);
  FreeAndNil(auxiliary_);
  Parent::Dispose();
}

std::u16string UnquoteWord(const std::u16string& text, int32_t start, int32_t count) {
  if (start < 1) start = 1;
  // The start is clamped to 1. A non-positive count, or a start past the end, gives an empty word,
  // and substr cuts the count at the text's end.
  if (count <= 0 || static_cast<size_t>(start) > text.size()) return std::u16string();
  std::u16string word = text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count));
  // For example, "a b" in quotes becomes a b, and a"b"c becomes abc.
  if (!word.empty() && word.front() == u'"') word.erase(0, 1);
  if (!word.empty() && word.back() == u'"') word.pop_back();
  std::u16string result;
  for (char16_t c : word)
    if (c != u'"') result += c;
  return result;
}

void SplitCommandLine(const std::u16string& text, TStringList* words) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] < 33) ++i;
    if (i >= text.size()) break;
    size_t start = i;
    bool quoted = false;
    // Blanks inside quotes stay in the word. An unclosed quote runs the word to the end of the
    // text.
    while (i < text.size() && (quoted || text[i] >= 33)) {
      if (text[i] == u'"') quoted = !quoted;
      ++i;
    }
    words->Add(UnquoteWord(text, static_cast<int32_t>(start + 1), static_cast<int32_t>(i - start)));
  }
}

void ParseCommandLine(const std::u16string& text, TStringList* words, TCommandsStorage* switches) {
  SplitCommandLine(text, words);
  ParseCommandWords(words, switches);
}

void ParseCommandWords(TStringList* words, TCommandsStorage* switches) {
  std::u16string current;
  for (int32_t i = 0; i < words->GetCount(); ++i) {
    std::u16string word = words->Get(i);
    // Empty words are skipped, for example a bare pair of quotes once unquoted.
    if (word.empty()) continue;
    if (word[0] == u'-') {
      // A lone "-" makes the empty-named switch current again.
      current = LowerCase(word.substr(1));
      switches->FindOrAdd(current);
    } else {
      // FindOrAdd returns the existing switch for a repeated name, so the parameters of every
      // occurrence collect in one switch.
      switches->FindOrAdd(current)->Add(MakeRef<TCommandItem>(word).detach());
    }
  }
}

const std::u16string& CommandLine() { return gCommandLine; }
TStringList* CommandWords() { return gWords; }
TCommandsStorage* CommandSwitches() { return gSwitches; }

void InitCommandLine() {
  // Freeing first means a second InitCommandLine replaces the earlier objects instead of leaving
  // them behind.
  DoneCommandLine();
  FileAPI().GetCommandLine(gCommandLine);
  std::vector<std::u16string> words;
  FileAPI().GetCommandWords(words);
  gWords = MakeRef<TStringList>().detach();
  for (const std::u16string& word : words) gWords->Add(word);
  gSwitches = MakeRef<TCommandsStorage>().detach();
  ParseCommandWords(gWords, gSwitches);
  MapPathParameters(gSwitches);
}

void DoneCommandLine() {
  FreeAndNil(gSwitches);
  FreeAndNil(gWords);
}
