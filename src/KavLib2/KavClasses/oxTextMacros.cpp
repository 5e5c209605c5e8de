/*
 * Expands <%...%> macros in slide texts. TMTParser::Parse replaces each macro of kTextMacros in
 * table order. Values come from MacroValueOf, which asks the TMacroValueSource through a per-parse
 * TCachedValues, so each name is asked at most once per parse. Every path macro cuts the value of
 * <%MainImg.PathNameExt%> at its backslashes and dots, and Exif date and time split the Exif date
 * value at its first blank. PictureMacroValue reads a picture stream's Exif and IPTC data for the
 * names IsPictureMacro accepts.
 */
#include "KavLib2/KavClasses/oxTextMacros.h"

#include <utility>
#include <vector>

#include "KavLib2/JpegExif.h"
#include "KavLib2/Qdm.Exif/QdmExifIPTC.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxStream.h"
#include "platform/kernel/codepage.h"
#include "RoViz/oxTextUtils.h"

// Table order counts: each macro scans the whole text, including values inserted by earlier
// entries, so a value containing a later macro's name is expanded again by that later entry.
const std::array<TMacroDef, 29> kTextMacros = {{
    {u"<%SlideIndex%>", TMacroKind::Plain},
    {u"<%SlidesCount%>", TMacroKind::Plain},
    {u"<%MainImg.Width%>", TMacroKind::Plain},
    {u"<%MainImg.Height%>", TMacroKind::Plain},
    {u"<%MainImg.Exif.Comment%>", TMacroKind::Trimmed},
    {u"<%MainImg.Exif.Description%>", TMacroKind::Trimmed},
    {u"<%MainImg.PathNameExt%>", TMacroKind::Plain},
    {u"<%MainImg.IPTC.DocumentTitle%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.SpecialInstructions%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.AuthorByline%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.AuthorTitle%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.City%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.Sublocation%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.ProvinceState%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.Country%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.OTR%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.Headline%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.Credits%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.Source%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.Copyright%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.CaptionDescription%>", TMacroKind::Trimmed},
    {u"<%MainImg.IPTC.CaptionWriter%>", TMacroKind::Trimmed},
    {u"<%MainImg.FileName%>", TMacroKind::FileName},
    {u"<%MainImg.PathName%>", TMacroKind::PathName},
    {u"<%MainImg.FileNameExt%>", TMacroKind::FileNameExt},
    {u"<%MainImg.FolderPath%>", TMacroKind::FolderPath},
    {u"<%MainImg.FolderName%>", TMacroKind::FolderName},
    {u"<%MainImg.Exif.Date%>", TMacroKind::ExifDate},
    {u"<%MainImg.Exif.Time%>", TMacroKind::ExifTime},
}};

namespace {

constexpr char16_t kPathMacro[] = u"<%MainImg.PathNameExt%>";
constexpr char16_t kExifDateMacro[] = u"<%MainImg.Exif.Date%>";

// Only A-Z are folded, so macro names match without regard to case for ASCII letters only.
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool MatchesAt(const std::u16string& text, size_t at, const std::u16string& lowerName) {
  // Callers keep at below text.size(), so the subtraction cannot wrap.
  if (text.size() - at < lowerName.size()) return false;
  for (size_t i = 0; i < lowerName.size(); ++i)
    if (AsciiLower(text[at + i]) != lowerName[i]) return false;
  return true;
}

std::u16string Lower(const std::u16string& text) {
  std::u16string lower = text;
  for (auto& c : lower) c = AsciiLower(c);
  return lower;
}

size_t LastBackslash(const std::u16string& path) { return path.rfind(u'\\'); }

// The position of the extension's dot in the last name, or npos.
size_t ExtensionDot(const std::u16string& path) {
  const size_t dot = path.rfind(u'.');
  const size_t slash = LastBackslash(path);
  // A dot before the last backslash belongs to a folder name, not an extension: "C:\a.b\c" has no
  // extension dot.
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return std::u16string::npos;
  return dot;
}

// Asks the source at most once per name.
class TCachedValues {
 public:
  explicit TCachedValues(TMacroValueSource& source) : source_(source) {}
  // A linear search over the names asked so far. Empty answers are cached too, so a source
  // answering empty is not asked again.
  std::u16string MacroValue(const std::u16string& name) {
    for (const auto& [asked, value] : asked_)
      if (asked == name) return value;
    asked_.emplace_back(name, source_.MacroValue(name));
    return asked_.back().second;
  }

 private:
  TMacroValueSource& source_;
  std::vector<std::pair<std::u16string, std::u16string>> asked_;
};

std::u16string MacroValueOf(const TMacroDef& macro, TCachedValues& source) {
  switch (macro.Kind) {
    case TMacroKind::Plain: return source.MacroValue(macro.Name);
    case TMacroKind::Trimmed: return Trim(source.MacroValue(macro.Name));
    // All five path kinds ask for the same <%MainImg.PathNameExt%> value, which the cache fetches
    // once per parse.
    case TMacroKind::FileName: return MacroFileName(source.MacroValue(kPathMacro));
    case TMacroKind::PathName: return MacroPathName(source.MacroValue(kPathMacro));
    case TMacroKind::FileNameExt: return MacroFileNameExt(source.MacroValue(kPathMacro));
    case TMacroKind::FolderPath: return MacroFolderPath(source.MacroValue(kPathMacro));
    case TMacroKind::FolderName: return MacroFolderName(source.MacroValue(kPathMacro));
    case TMacroKind::ExifDate: {
      const std::u16string dateTime = source.MacroValue(kExifDateMacro);
      // Without a blank, find gives npos and the whole value is taken as the date.
      return dateTime.substr(0, dateTime.find(u' '));
    }
    case TMacroKind::ExifTime: {
      const std::u16string dateTime = source.MacroValue(kExifDateMacro);
      const size_t blank = dateTime.find(u' ');
      // Without a blank the time is empty.
      return blank == std::u16string::npos ? std::u16string() : dateTime.substr(blank + 1);
    }
  }
  return std::u16string();
}

// Replaces every occurrence of one macro, the search going on after each inserted value.
// Answers false (text untouched) when the macro does not occur.
bool ReplaceMacro(std::u16string& text, const TMacroDef& macro, TCachedValues& source) {
  // The name is lowered once, and each text character is lowered as it is compared against it.
  const std::u16string name = Lower(macro.Name);
  size_t at = 0;
  while (at < text.size() && !MatchesAt(text, at, name)) ++at;
  // The value is only worked out once the macro is known to occur, so the source is never asked
  // about absent macros.
  if (at >= text.size()) return false;
  const std::u16string value = MacroValueOf(macro, source);
  std::u16string out = text.substr(0, at);
  // Text from the first match on is copied with matches swapped for the value; inserted values are
  // not rescanned, so a value containing its own macro name does not repeat.
  while (at < text.size()) {
    if (MatchesAt(text, at, name)) {
      out += value;
      at += name.size();
    } else {
      out += text[at++];
    }
  }
  text = std::move(out);
  return true;
}

}  // namespace

void TMTParser::Parse(const std::u16string& input, std::u16string& out) {
  KAV_ASSERT(Source != nullptr, "TMTParser: no value source");
  out = input;
  TCachedValues values(*Source);
  for (const TMacroDef& macro : kTextMacros) ReplaceMacro(out, macro, values);
  // The result is never empty: an empty expansion becomes a single blank.
  if (out.empty()) out.assign(1, u' ');
}

std::u16string MacroFileNameExt(const std::u16string& path) {
  const size_t slash = LastBackslash(path);
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string MacroFileName(const std::u16string& path) {
  const std::u16string name = MacroFileNameExt(path);
  const size_t dot = name.rfind(u'.');
  // Cuts at the last dot of the last name: "a.b.c" gives "a.b".
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

std::u16string MacroPathName(const std::u16string& path) {
  const size_t dot = ExtensionDot(path);
  // Example: "C:\x\pic.jpg" gives "C:\x\pic"; a path with no extension dot comes back whole.
  return dot == std::u16string::npos ? path : path.substr(0, dot);
}

std::u16string MacroFolderPath(const std::u16string& path) {
  const size_t slash = LastBackslash(path);
  // The trailing backslash is kept: "C:\x\pic.jpg" gives "C:\x\".
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

std::u16string MacroFolderName(const std::u16string& path) {
  const size_t last = LastBackslash(path);
  // A backslash at 0 answers empty before last - 1 could wrap.
  if (last == std::u16string::npos || last == 0) return std::u16string();
  const size_t before = path.rfind(u'\\', last - 1);
  if (before == std::u16string::npos) return std::u16string();
  // Example: "C:\x\pic.jpg" has backslashes at 2 and 4 and gives "x"; "x\pic.jpg" has only one
  // backslash and gives an empty name.
  return path.substr(before + 1, last - before - 1);
}

namespace {

// IPTC macros and their record-2 datasets (repeatable ones give their first value).
constexpr std::pair<const char16_t*, uint8_t> kIptcMacros[] = {
    {u"<%MainImg.IPTC.DocumentTitle%>", 5},       {u"<%MainImg.IPTC.SpecialInstructions%>", 40},
    {u"<%MainImg.IPTC.AuthorByline%>", 80},       {u"<%MainImg.IPTC.AuthorTitle%>", 85},
    {u"<%MainImg.IPTC.City%>", 90},               {u"<%MainImg.IPTC.Sublocation%>", 92},
    {u"<%MainImg.IPTC.ProvinceState%>", 95},      {u"<%MainImg.IPTC.Country%>", 101},
    {u"<%MainImg.IPTC.OTR%>", 103},               {u"<%MainImg.IPTC.Headline%>", 105},
    {u"<%MainImg.IPTC.Credits%>", 110},           {u"<%MainImg.IPTC.Source%>", 115},
    {u"<%MainImg.IPTC.Copyright%>", 116},         {u"<%MainImg.IPTC.CaptionDescription%>", 120},
    {u"<%MainImg.IPTC.CaptionWriter%>", 122},
};

std::u16string AnsiText(const std::string& bytes) {
  // Converts the Exif bytes to UTF-16 through the system ANSI code page.
  return AnsiToWide(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()) - 1, 0,
                    static_cast<int32_t>(bytes.size()), win::GetACP());
}

}  // namespace

bool IsPictureMacro(const std::u16string& name) {
  for (const auto& [macro, dataset] : kIptcMacros)
    if (name == macro) return true;
  return name == u"<%MainImg.Exif.Comment%>" || name == u"<%MainImg.Exif.Description%>" ||
         name == kExifDateMacro || name == u"<%MainImg.Exif.Time%>";
}

std::u16string PictureMacroValue(const std::u16string& name, TStream* picture, TExif& exif, TIPTCData& iptc) {
  // Both are cleared first, so a null picture or a failed load leaves no data from an earlier
  // picture.
  exif.Clear();
  iptc.Clear();
  if (!picture) return std::u16string();
  // Each reader starts from the stream's position, so the stream is rewound before each one.
  picture->SetPosition(0);
  exif.LoadFromStream(picture);
  picture->SetPosition(0);
  try {
    iptc.LoadFromJPEG(picture);
  } catch (const EInvalidIPTCData&) {
    // A damaged block: the picture has no IPTC data.
  }
  if (name == u"<%MainImg.Exif.Comment%>") return AnsiText(exif.UserComment);
  if (name == u"<%MainImg.Exif.Description%>") return AnsiText(exif.ImageDesc);
  for (const auto& [macro, dataset] : kIptcMacros)
    if (name == macro) return iptc.Text(2, dataset);
  // Every other name, Exif date and Exif time included, gets the whole Exif date-time text;
  // MacroValueOf cuts the date or time part from it.
  return AnsiText(exif.DateTime);
}
