// TMTParser: replaces the 29 "<%...%>" macros of a text object's lines by values of the slide
// and of its main picture (index and count, size, path parts, EXIF and IPTC fields).
//
// Macros are replaced in table order, each everywhere in the text, matched without regard to
// ASCII case. The search goes on after each inserted value, so a value that holds a macro name
// is never expanded again: replacement always ends and stays linear in the text's length.
// Text between "<%" and "%>" that names no macro stays as written. An empty result becomes
// one blank.
//
// Values come from a TMacroValueSource, asked at most once per macro and Parse, and only for
// macros the text holds (a source may reopen a picture file per request). The path parts ask
// for "<%MainImg.PathNameExt%>"; the EXIF date and time ask for "<%MainImg.Exif.Date%>" and
// expect the whole date-time text; the EXIF texts and IPTC fields are trimmed of blanks here.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "RoViz/Win32/SysObj2.h"

class TStream;
class TExif;
class TIPTCData;

class TMacroValueSource {
 public:
  virtual ~TMacroValueSource() = default;
  // The value of a macro name as written in the table; empty when it has none.
  virtual std::u16string MacroValue(const std::u16string& name) = 0;
};

// How a macro's value is made from what the source answers.
enum class TMacroKind { Plain, Trimmed, FileName, PathName, FileNameExt, FolderPath, FolderName, ExifDate, ExifTime };

struct TMacroDef {
  const char16_t* Name;
  TMacroKind Kind;
};

// The 29 macros in replacement order.
extern const std::array<TMacroDef, 29> kTextMacros;

class TMTParser : public TRefObject {
 public:
  explicit TMTParser(TMacroValueSource* source = nullptr) : Source(source) {}

  // out = input with every macro replaced; " " when that is empty. The source must be set.
  void Parse(const std::u16string& input, std::u16string& out);

  TMacroValueSource* Source;
};

// Path parts of a backslash path ("C:\Photos\2009\a.jpg").
std::u16string MacroFileNameExt(const std::u16string& path);  // "a.jpg"
std::u16string MacroFileName(const std::u16string& path);     // "a"
std::u16string MacroPathName(const std::u16string& path);     // "C:\Photos\2009\a"
std::u16string MacroFolderPath(const std::u16string& path);   // "C:\Photos\2009\"
std::u16string MacroFolderName(const std::u16string& path);   // "2009"; empty with fewer than two backslashes

// The picture's share of a text object's value operation: the value of an EXIF or IPTC macro
// name read from the picture's stream (from position 0) by the EXIF reader, then, rewound, by
// the IPTC reader. The EXIF date-time text is the default for any other name. A picture
// without metadata, or with a damaged IPTC block, gives empty values. Texts of the file are in
// the ANSI code page (EXIF) or as the IPTC block declares.
std::u16string PictureMacroValue(const std::u16string& name, TStream* picture, TExif& exif, TIPTCData& iptc);
// True for the names PictureMacroValue answers (EXIF texts, IPTC fields, EXIF date and time).
bool IsPictureMacro(const std::u16string& name);
