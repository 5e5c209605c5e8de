// Fuzz target of the ini document model: any bytes load (from a stream with the encoding
// detection, as text and as the escaped one-line form); what loaded is looked up, read through
// the value converters, saved, cloned, re-saved in the escaped form and cleared.
// The checks: a clone writes the same text as its original, and the escaped form of a document
// loads back to the document its text gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "RoViz/oxIni.h"
#include "RoViz/oxIniUtils.h"
#include "RoViz/oxStream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadValue(const TIniItem* item) {
  TPoint point;
  ConfigReadPoint(item, TPoint{1, 2}, point);
  TFloatRect rect;
  ConfigReadRect(item, TFloatRect{}, rect);
  TVector3 vector;
  ConfigReadVector3(item, TVector3{}, vector);
  std::array<uint8_t, 3> rgb;
  ConfigReadRGB(item, rgb, 0xFF000000u);
  (void)ConfigReadFontStyle(item);
  TSize size;
  std::u16string text;
  ParseTextWithSize(TIniItem::GetString(item), size, text);
}

void Exercise(TIniFile& doc) {
  // Lookups along the first objects of every section, so hashing and chains are exercised.
  for (TIniSection* section : doc.Sections->Members()) {
    for (TIniItem* item : section->Items)
      if (item->HasName()) {
        Check(section->FindBytes(item->Name) != nullptr);
        ReadValue(item);
      }
    for (TIniObject* o = section->FirstObject(); o; o = o->FirstObject())
      (void)TIniItem::GetString(o->Find(u"Name"));
  }
  std::string saved = doc.SaveToText();
  TRef<TIniItem> copy(doc.Clone());
  Check(static_cast<TIniFile*>(copy.get())->SaveToText() == saved);

  std::string escaped;
  doc.SaveToEscaped(escaped);
  auto fromEscaped = MakeRef<TIniFile>();
  Check(fromEscaped->LoadFromEscaped(escaped));
  auto fromText = MakeRef<TIniFile>();
  Check(fromText->LoadFromText(saved));
  Check(fromEscaped->SaveToText() == fromText->SaveToText());
  doc.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(std::string(text));
  if (doc->LoadFromStream(stream.get())) Exercise(*doc);
  if (doc->LoadFromText(text)) Exercise(*doc);
  if (doc->LoadFromEscaped(text)) Exercise(*doc);
  return 0;
}
