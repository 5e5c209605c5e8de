// The command line, split once at start-up into words and into named switches with their
// parameters, kept in process-wide objects.
//
// Splitting: characters below 33 separate words outside double quotes; a double quote toggles
// the quoted state; each word loses a leading and a trailing quote and then every other quote.
// Switches: a word starting with "-" names the current switch (the rest of the word, lower
// case), creating it; any other non-empty word is a parameter of the current switch. Words
// before the first switch (the program's path first) belong to the switch with the empty name.
// Only "-" introduces a switch.
//
// The process state takes its words from the file gate's argument list, not by splitting the
// gate's text: a word may hold a double quote, which no quoting of the text carries through the
// splitter. Every word reaches the switches exactly as given, with one exception: parameters of
// the path switches ("exename", "filename") written in POSIX form are put into the gate's
// Windows form ("/home/u/a.kvshow" -> "Z:\home\u\a.kvshow"), so the path utilities ("\" is
// their only separator) see them as they see every other path.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/oxHashList.h"
#include "RoViz/oxStrings.h"

class TCommandItem : public TRefObject {
 public:
  explicit TCommandItem(std::u16string text) : Text(std::move(text)) {}
  // The text as a decimal integer, or the default.
  int32_t AsIntegerDef(int32_t defaultValue) const;

  std::u16string Text;
};

// One switch: its name is the key; its items are TCommandItem parameters in line order.
class TCommand : public TKeyItem {
  using Parent = TKeyItem;

 public:
  using TKeyItem::TKeyItem;
  int32_t ParamCount() const { return Count(); }
  // Nil outside the range.
  TCommandItem* GetParam(int32_t index) const { return ItemAs<TCommandItem>(index); }
};

// The switches by name, matched exactly (names are stored in lower case). Owns the switches
// and their parameters.
class TCommandsStorage : public THashList {
  using Parent = THashList;

 public:
  static constexpr int32_t kBuckets = 251;
  TCommandsStorage();

  TKeyItem* NewItem(THashItem* bucket, const std::u16string& name) override;
  void ForgetCache(TKeyItem* item) override;

  // The switch of that (lower-case) name, or nil.
  TCommand* Find(const std::u16string& name);

 protected:
  void Dispose() override;

 private:
  TList* auxiliary_;  // emptied whenever an item is made or the cache dropped
};

void SplitCommandLine(const std::u16string& text, TStringList* words);
// The word text[start, start + count) (1-based start) without its quotes.
std::u16string UnquoteWord(const std::u16string& text, int32_t start, int32_t count);
void ParseCommandLine(const std::u16string& text, TStringList* words, TCommandsStorage* switches);
// The switches of words already split (ParseCommandLine after its split).
void ParseCommandWords(TStringList* words, TCommandsStorage* switches);

// The process state made by InitCommandLine from the file gate's command line (the text) and
// its words.
const std::u16string& CommandLine();
TStringList* CommandWords();
TCommandsStorage* CommandSwitches();
void InitCommandLine();
void DoneCommandLine();
