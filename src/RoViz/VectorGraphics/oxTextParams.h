// Text descriptors: the string that names a text on a slide with its font, style, layout values
// and lines, the upper-case marking that makes its lines survive names compared without regard
// to case, and the names of the show's records for vectorised texts.
//
//   descriptor   "Text: " + nine fields joined by ":":
//                font name : scale : offset x : offset y : style words : alignment :
//                second factor : line spacing : "line 1 CR LF line 2 ..."
//                Numbers are written and read with "." whatever the locale (FloatToStrTrimmed:
//                6 decimals, 2 for the spacing). The ninth field takes the rest of the string,
//                so the text may hold ":". A number that does not read takes the default.
//   marking      every run of characters that lower-casing changes is put in "<" ">"; literal
//                brackets are doubled ("<<", ">>"), an open run is closed before one.
//   record names "VectTxt2: " + font name + ":" + style words + ":" + the text field (as marked);
//                "VectTextCache: " + font key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RoViz/oxColorTypes.h"

struct TTextParams {
  std::u16string FontName;
  uint8_t Style = 0;        // 1 bold, 2 italic, 4 underline, 8 strike-out
  uint8_t Alignment = 1;    // 0 left, 1 centre, 2 right
  int32_t LineSpacing = 0;  // extra space = line height x spacing / 200
  double Scale = 1.0;
  double SecondFactor = 1.0;
  float OffsetX = 0, OffsetY = 0;
};

constexpr std::u16string_view kTextDescriptorPrefix = u"Text: ";
constexpr std::u16string_view kVectTextPrefix = u"VectTxt2: ";
constexpr std::u16string_view kVectTextCachePrefix = u"VectTextCache: ";

// Vectorising works at this size on these defaults (empty name: the platform's default face).
TFontParams DefaultVectorFontParams();

// The style byte from words joined by ","; unknown words are ignored.
uint8_t StyleFromWords(const std::u16string& words);

// The descriptor of the parameters and lines; the lines are written marked.
std::u16string TextParamsToString(const TTextParams& params, const std::vector<std::u16string>& lines);
// Reads the fields the descriptor has (from its 7th character) into params; lines become the
// text field's lines (none without a ninth field).
void StringToTextParams(const std::u16string& descriptor, std::vector<std::u16string>& lines, TTextParams& params);

std::vector<std::u16string> MarkUpperCaseRuns(const std::vector<std::u16string>& lines);
// "<<" gives "<", ">>" gives ">", any other bracket is dropped.
std::u16string UnmarkUpperCaseRuns(const std::u16string& text);

// The vector-text record name of a descriptor (as given, marks kept).
std::u16string MakeVectTextName(const std::u16string& descriptor);
// Reads a record name from its 11th character: font name and style into params, the quoted text
// into lines.
void ParseVectTextName(const std::u16string& name, std::vector<std::u16string>& lines, TFontParams& params);
// Strips a leading and a trailing double quote (texts of two characters or more), then adds
// the lines to the list: CR LF, CR and LF each end a line; text after the last break is a line.
void SplitQuotedList(const std::u16string& text, std::vector<std::u16string>& lines);
