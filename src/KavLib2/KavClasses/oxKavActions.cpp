/*
 * Turns action text into command records. Find lower-cases ASCII letters and matches the whole
 * text against kWhole, then its start against the prefixes in kPrefix. It cuts the argument from
 * the original text, so the argument keeps its case. ParseActionCommand returns only the code.
 * GetActionInfo builds a TKavActionInfo of kind, value and argument, and reads a number only for
 * gotoslide.
 */
#include "KavLib2/KavClasses/oxKavActions.h"

#include <array>
#include <charconv>
#include <string_view>

namespace {

// Code is what ParseActionCommand returns, Kind what lands in TKavActionInfo.Kind; the two differ
// for most commands.
struct TCommand {
  std::u16string_view Text;
  int32_t Code;
  uint8_t Kind;
};

// Only an exact match after lower-casing counts, so surrounding spaces make the text unknown.
constexpr std::array<TCommand, 11> kWhole{{{u"exit", 1, 1},
                                            {u"nextslide", 2, 3},
                                            {u"prevslide", 3, 2},
                                            {u"help", 4, 4},
                                            {u"gotofirstslide", 5, 7},
                                            {u"pause", 7, 5},
                                            {u"print", 11, 6},
                                            {u"stop", 14, 13},
                                            {u"closedialog", 17, 16},
                                            {u"saveslide", 18, 17},
                                            {u"changeprinter", 19, 18}}};
// Each prefix ends in "(", so no prefix starts another and at most one matches.
constexpr std::array<TCommand, 8> kPrefix{{{u"gotoslide(", 6, 7},
                                           {u"openwebsite(", 8, 8},
                                           {u"writeemail(", 9, 9},
                                           {u"runapp(", 10, 10},
                                           {u"runappandexit(", 12, 11},
                                           {u"runpresentation(", 13, 12},
                                           {u"runpresentationandreturn(", 15, 14},
                                           {u"opendialog(", 16, 15}}};

const TCommand* Find(const std::u16string& text, std::u16string& argument) {
  std::u16string lower = text;
  // Only A-Z are lowered; other characters must already match the table.
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  argument.clear();
  for (const TCommand& c : kWhole)
    if (lower == c.Text) return &c;
  for (const TCommand& c : kPrefix) {
    // The closing parenthesis is not checked; the argument code simply drops the last character or
    // characters.
    if (lower.size() < c.Text.size() || std::u16string_view(lower).substr(0, c.Text.size()) != c.Text) continue;
    const size_t start = c.Text.size();
    // Example: "GotoSlide(12)" has size 13 and start 10, so the argument is text.substr(10, 2) =
    // "12". For the quoted forms, "runapp(\"x\")" gives text.substr(8, 1) = "x".
    if (c.Code == 6) {
      // Up to the closing parenthesis; the command alone gives an empty argument.
      if (text.size() > start + 1) argument = text.substr(start, text.size() - start - 1);
    } else if (text.size() >= start + 3) {
      // Inside the quotes: the opening quote, the closing quote and ")" are dropped.
      argument = text.substr(start + 1, text.size() - start - 3);
    }
    return &c;
  }
  return nullptr;
}

}  // namespace

// Returns 0 when nothing matches.
int32_t ParseActionCommand(const std::u16string& text, std::u16string& argument) {
  const TCommand* c = Find(text, argument);
  return c ? c->Code : 0;
}

void MakeActionInfo(uint8_t kind, int32_t value, const std::u16string& text, TKavActionInfo& info) {
  info.Kind = kind;
  info.Value = value;
  info.Text = text;
}

void GetActionInfo(const std::u16string& text, TKavActionInfo& info) {
  std::u16string argument;
  const TCommand* c = Find(text, argument);
  // Unknown text yields the default record, Kind 0, which means no action.
  if (!c) {
    info = TKavActionInfo{};
    return;
  }
  int32_t value = 0;
  // gotoslide's argument must be non-empty, all ASCII and entirely decimal, or value is -1. For
  // example "12" gives 12, while "1a", "" or a number too big for int32_t gives -1. Other commands
  // keep value 0.
  if (c->Code == 6) {
    std::string narrow;
    bool ascii = !argument.empty();
    for (char16_t ch : argument) {
      if (ch > 127) ascii = false;
      narrow.push_back(static_cast<char>(ch));
    }
    const auto r = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    if (!ascii || r.ec != std::errc() || r.ptr != narrow.data() + narrow.size()) value = -1;
  }
  MakeActionInfo(c->Kind, value, argument, info);
}

// The command names are constants: start-up only counts.
namespace {
// A plain counter; DoneKavActions never takes it below 0.
int32_t gKavActionsInit = 0;
}  // namespace

void InitKavActions() { ++gKavActionsInit; }
void DoneKavActions() {
  if (gKavActionsInit > 0) --gKavActionsInit;
}
