// The line tokenizer of ini texts.
//
// Works over UTF-8 bytes in place (the views it hands out point into the text). A blank is any
// byte 0-32 except CR and LF. Every byte sequence tokenizes: there are no errors, and each
// line is scanned once, so a huge line costs time linear in its length and nothing more.
//
// Lines, by their first non-blank byte:
//   ";" or "="           comment: a plain line of the text up to the last non-blank byte
//   "[" ... "]"          section header, the name between the brackets trimmed; the rest of the
//                        line is ignored; without "]" the line is a plain line
//   CR or LF             a blank plain line
//   object Name:Type     object header: the name runs to the last ":" (trimmed), the type is the
//                        trimmed rest; without ":" all of it is the name and the type is empty
//   end                  object end
//   Name=Value           key (name before the first "=", both trimmed)
//   anything else        a plain line, trimmed
// The keywords match without regard to ASCII case, only when the next byte is not a letter, a
// digit or "_", and when the next non-blank byte is not "=" ("object=5" is a key).
// Line breaks are CR LF, LF CR, CR or LF; the kind is reported but not kept by the model.
#pragma once

#include <cstdint>
#include <string_view>

enum class TIniLineKind : uint8_t { Plain, Key, Section, ObjectHeader, ObjectEnd };

struct TIniLine {
  TIniLineKind Kind = TIniLineKind::Plain;
  int32_t Indent = 0;          // leading blanks
  std::string_view Text;       // the trimmed line (plain lines, and the source of any line)
  std::string_view Name;       // key, section or object name
  std::string_view Value;      // key value or object type
};

class TIniParserParams {
 public:
  explicit TIniParserParams(std::string_view text) : text_(text) {}

  // Reads the next line; false at the end of the text (nothing is left to read).
  bool Next(TIniLine& line);

  // The break that ended the last line: 1 CR LF, 2 LF CR, 3 CR, 4 LF, 0 the end of the text.
  int32_t BreakKind() const { return breakKind_; }
  size_t Position() const { return pos_; }

 private:
  void ConsumeBreak();

  std::string_view text_;
  size_t pos_ = 0;
  int32_t breakKind_ = 0;
  bool done_ = false;
};

// Number of lines a text holds, counted as the tokenizer counts them (a last line without a
// break counts; an empty text has none). Stops counting at limit + 1.
uint64_t CountIniLines(std::string_view text, uint64_t limit);
