/*
 * Holds IPTC metadata as nine record sections, one for each record number from 1 through 9. Each
 * section keeps an ordered list of tags (a dataset number and raw bytes). TIPTCData::LoadFromBlock
 * parses a raw IPTC block into those sections. LoadFromJPEG finds that block inside a JPEG APP13
 * marker and hands it to LoadFromBlock. Text, Number, Date and Pairs read tags back; AsText uses
 * the owning data's UTF8Encoded flag, so tags need their Section and its Owner to decode as the
 * block declared. kIPTCProperties maps property names to a record, a dataset and a value kind for
 * FindProperty.
 */
#include "KavLib2/Qdm.Exif/QdmExifIPTC.h"

#include <algorithm>

#include "KavLib2/Qdm.Exif/QdmExifJpegUtils.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/codepage.h"

// Each entry gives a name, a record number, a dataset number and the value kind used to read it.
const std::array<TIPTCProperty, 46> kIPTCProperties = {{
    {"Destination", 1, 5, TIPTCValueKind::Text},
    {"ServiceIdentifier", 1, 30, TIPTCValueKind::Text},
    {"EnvelopeNumberString", 1, 40, TIPTCValueKind::Text},
    {"ProductID", 1, 50, TIPTCValueKind::Text},
    {"EnvelopePriority", 1, 60, TIPTCValueKind::Number},
    {"DateSent", 1, 70, TIPTCValueKind::Date},
    {"UNOCode", 1, 100, TIPTCValueKind::Text},
    {"ObjectTypeRef", 2, 3, TIPTCValueKind::Text},
    {"ObjectAttributeRef", 2, 4, TIPTCValueKind::Text},
    {"ObjectName", 2, 5, TIPTCValueKind::Text},
    {"EditStatus", 2, 7, TIPTCValueKind::Text},
    {"Urgency", 2, 10, TIPTCValueKind::Number},
    {"SubjectRefs", 2, 12, TIPTCValueKind::List},
    {"CategoryCode", 2, 15, TIPTCValueKind::Text},
    {"SupplementaryCategories", 2, 20, TIPTCValueKind::List},
    {"FixtureIdentifier", 2, 22, TIPTCValueKind::Text},
    {"Keywords", 2, 25, TIPTCValueKind::List},
    {"ContentLocationCodes", 2, 26, TIPTCValueKind::List},
    {"ContentLocationNames", 2, 27, TIPTCValueKind::List},
    {"ReleaseDate", 2, 30, TIPTCValueKind::Date},
    {"ExpirationDate", 2, 37, TIPTCValueKind::Date},
    {"SpecialInstructions", 2, 40, TIPTCValueKind::Text},
    {"ActionAdvised", 2, 42, TIPTCValueKind::Number},
    {"DateCreated", 2, 55, TIPTCValueKind::Date},
    {"DigitalCreationDate", 2, 62, TIPTCValueKind::Date},
    {"OriginatingProgram", 2, 65, TIPTCValueKind::Text},
    {"ProgramVersion", 2, 70, TIPTCValueKind::Text},
    {"ObjectCycleCode", 2, 75, TIPTCValueKind::Text},
    {"Bylines", 2, 80, TIPTCValueKind::List},
    {"BylineTitles", 2, 85, TIPTCValueKind::List},
    {"City", 2, 90, TIPTCValueKind::Text},
    {"SubLocation", 2, 92, TIPTCValueKind::Text},
    {"ProvinceOrState", 2, 95, TIPTCValueKind::Text},
    {"CountryCode", 2, 100, TIPTCValueKind::Text},
    {"CountryName", 2, 101, TIPTCValueKind::Text},
    {"OriginalTransmissionRef", 2, 103, TIPTCValueKind::Text},
    {"Headline", 2, 105, TIPTCValueKind::Text},
    {"Credit", 2, 110, TIPTCValueKind::Text},
    {"Source", 2, 115, TIPTCValueKind::Text},
    {"CopyrightNotice", 2, 116, TIPTCValueKind::Text},
    {"Contacts", 2, 118, TIPTCValueKind::List},
    {"CaptionOrAbstract", 2, 120, TIPTCValueKind::Text},
    {"WritersOrEditors", 2, 122, TIPTCValueKind::List},
    {"ImageTypeCode", 2, 130, TIPTCValueKind::Text},
    {"LanguageIdentifier", 2, 135, TIPTCValueKind::Text},
    {"AudioTypeCode", 2, 150, TIPTCValueKind::Text},
}};

// ---- tags and sections ----------------------------------------------------------------------

bool TIPTCTag::IsBinary() const {
  // A tag detached from its section counts as record 0 and is therefore never binary.
  const int32_t record = Section ? Section->Record : 0;
  if (record == 1) return Dataset == 0 || Dataset == 20 || Dataset == 22 || Dataset == 120 || Dataset == 122;
  return record == 2 && Dataset == 0;
}

std::u16string TIPTCTag::AsText() const {
  // Binary tags are shown as upper-case hex, two characters per byte: bytes 0x0A 0xFF give "0AFF".
  if (IsBinary()) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string text;
    for (unsigned char byte : Data) {
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
    return text;
  }
  // A detached tag, a block marked UTF-8, or the AlwaysAssumeUTF8Encoding switch decode as UTF-8;
  // otherwise the system ANSI code page is used.
  const TIPTCData* owner = Section ? Section->Owner : nullptr;
  if (!owner || owner->UTF8Encoded || owner->AlwaysAssumeUTF8Encoding) return Utf8ToWide(Data);
  return AnsiToWide(reinterpret_cast<const uint8_t*>(Data.data()), static_cast<int32_t>(Data.size()) - 1, 0,
                    static_cast<int32_t>(Data.size()), win::GetACP());
}

TIPTCTag& TIPTCSection::AddTag(uint8_t dataset, std::string data, int32_t index) {
  // A negative index appends at the end.
  if (index < 0) index = Count();
  KAV_ASSERT(index <= Count(), "IPTC tag index out of range");
  auto tag = MakeRef<TIPTCTag>(this, dataset, std::move(data));
  // Sorted is only ever cleared here and set again only by Clear. Example: datasets 5, 25 with 10
  // inserted at index 2 finds 25 > 10 before it, so Sorted becomes false.
  if (index < Count() && tags_[static_cast<size_t>(index)]->Dataset < dataset) Sorted = false;
  if (index > 0 && tags_[static_cast<size_t>(index - 1)]->Dataset > dataset) Sorted = false;
  tags_.insert(tags_.begin() + index, tag);
  Modified = true;
  return *tag;
}

void TIPTCSection::Remove(int32_t index) {
  KAV_ASSERT(index >= 0 && index < Count(), "IPTC tag index out of range");
  // The tag is unlinked before it is dropped, so a reference held elsewhere no longer reaches this
  // section or its owner.
  tags_[static_cast<size_t>(index)]->Section = nullptr;
  tags_.erase(tags_.begin() + index);
  Modified = true;
}

void TIPTCSection::Clear() {
  for (auto& tag : tags_) tag->Section = nullptr;
  tags_.clear();
  // An empty section counts as sorted and unmodified.
  Sorted = true;
  Modified = false;
}

void TIPTCSection::Dispose() {
  Clear();
  TRefObject::Dispose();
}

// Returns the first tag with the dataset in list order; FindAll returns every match in that same
// order.
const TIPTCTag* TIPTCSection::Find(uint8_t dataset) const {
  for (const auto& tag : tags_)
    if (tag->Dataset == dataset) return tag.get();
  return nullptr;
}

std::vector<const TIPTCTag*> TIPTCSection::FindAll(uint8_t dataset) const {
  std::vector<const TIPTCTag*> found;
  for (const auto& tag : tags_)
    if (tag->Dataset == dataset) found.push_back(tag.get());
  return found;
}

// ---- data -----------------------------------------------------------------------------------

TIPTCData::TIPTCData() {
  // Section record r lives at index r - 1; LoadFromBlock accepts only records 1..9, matching this
  // array.
  for (int32_t record = 1; record <= 9; ++record)
    sections_[static_cast<size_t>(record - 1)] = MakeRef<TIPTCSection>(this, record);
}

void TIPTCData::Dispose() {
  for (auto& section : sections_) section.reset();
  TRefObject::Dispose();
}

void TIPTCData::Clear() {
  for (auto& section : sections_) section->Clear();
}

// A linear, case-sensitive match on the name.
const TIPTCProperty* TIPTCData::FindProperty(const std::string& name) {
  for (const auto& property : kIPTCProperties)
    if (name == property.Name) return &property;
  return nullptr;
}

void TIPTCData::LoadFromJPEG(TStream* stream) {
  Clear();
  TJPEGMarkerSet markers;
  markers.set(kJpegMarkerAPP13);
  // Only the first IPTC block found is loaded. A malformed JPEG header leaves the data empty
  // without an error, and any other exception, including EInvalidIPTCData, clears the data and is
  // rethrown.
  try {
    TJPEGHeaderParser parser(TRef<TStream>::Share(stream), false, markers);
    while (parser.MoveNext()) {
      TAdobeApp13Enumerator blocks(parser.Current());
      while (blocks.MoveNext()) {
        const TAdobeBlock& block = blocks.Current();
        if (!block.IsIPTCBlock()) continue;
        LoadFromBlock(block.Data->Memory(), block.Data->GetSize());
        return;
      }
    }
  } catch (const EInvalidJPEGHeader&) {
    Clear();
  } catch (...) {
    Clear();
    throw;
  }
}

void TIPTCData::LoadFromBlock(const uint8_t* data, int64_t size) {
  Clear();
  // Reset before parsing, so a block without the UTF-8 marker falls back to the ANSI code page.
  UTF8Encoded = false;
  int64_t p = 0;
  // Each tag needs a five-byte header: the 0x1C marker, record, dataset and a two-byte big-endian
  // length. The first byte that is not 0x1C ends parsing quietly and keeps the tags already read.
  while (p <= size - 5) {
    if (data[p] != 0x1C) break;
    const int32_t record = data[p + 1];
    if (record == 0 || record >= 10) {
      Clear();
      throw EInvalidIPTCData("Invalid IPTC record number " + std::to_string(record));
    }
    const uint8_t dataset = data[p + 2];
    int64_t length = (data[p + 3] << 8) | data[p + 4];
    p += 5;
    // With the high bit set, the low 15 bits give the count of length bytes that follow. For
    // example, 0x8002 means a two-byte length comes next; counts other than 1, 2 or 4 are refused.
    if (length & 0x8000) {
      const int32_t bytes = static_cast<int32_t>(length & 0x7FFF);
      if ((bytes != 1 && bytes != 2 && bytes != 4) || p + bytes > size) {
        Clear();
        throw EInvalidIPTCData("Invalid IPTC extended size " + std::to_string(length));
      }
      length = 0;
      // Four bytes at most keep the length below 2^32, well inside int64.
      for (int32_t i = 0; i < bytes; ++i) length = (length << 8) | data[p + i];
      p += bytes;
    }
    // Checked against the block before anything is allocated.
    if (length > size - p) {
      Clear();
      throw EInvalidIPTCData("IPTC data size " + std::to_string(length) + " reaches past the block");
    }
    std::string bytes(reinterpret_cast<const char*>(data + p), static_cast<size_t>(length));
    p += length;
    // A record 1, dataset 90 tag with exactly these bytes switches AsText to UTF-8 for the whole
    // block.
    if (record == 1 && dataset == 90 && bytes == "\x1B\x25\x47") UTF8Encoded = true;
    Section(record).AddTag(dataset, std::move(bytes));
  }
  // AddTag marked every section modified; a fresh load counts as unmodified.
  for (auto& section : sections_) section->Modified = false;
}

std::u16string TIPTCData::Text(int32_t record, uint8_t dataset) const {
  const TIPTCTag* tag = Section(record).Find(dataset);
  return tag ? tag->AsText() : std::u16string();
}

std::vector<std::u16string> TIPTCData::Texts(int32_t record, uint8_t dataset) const {
  std::vector<std::u16string> texts;
  for (const TIPTCTag* tag : Section(record).FindAll(dataset)) texts.push_back(tag->AsText());
  return texts;
}

int32_t TIPTCData::Number(int32_t record, uint8_t dataset) const {
  const TIPTCTag* tag = Section(record).Find(dataset);
  // At most nine digits keeps the value below 10^9, so it cannot overflow int32; an empty tag or
  // any non-digit gives 0.
  if (!tag || tag->Data.empty() || tag->Data.size() > 9) return 0;
  int32_t value = 0;
  for (char c : tag->Data) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  // The ActionAdvised dataset (2, 42 in the table) outside 1..99 reads as 0.
  if (record == 2 && dataset == 42 && (value < 1 || value > 99)) return 0;
  return value;
}

std::optional<double> TIPTCData::Date(int32_t record, uint8_t dataset) const {
  const TIPTCTag* tag = Section(record).Find(dataset);
  if (!tag) return std::nullopt;
  return IPTCDateToDays(tag->Data);
}

// Pairs the n-th texts of two record 2 datasets; the shorter list is padded with empty strings, so
// 2 and 1 texts give 2 pairs, the second with an empty right side.
std::vector<std::pair<std::u16string, std::u16string>> TIPTCData::Pairs(uint8_t first, uint8_t second) const {
  const auto a = Texts(2, first);
  const auto b = Texts(2, second);
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    pairs.emplace_back(i < a.size() ? a[i] : std::u16string(), i < b.size() ? b[i] : std::u16string());
  return pairs;
}

std::optional<double> IPTCDateToDays(const std::string& text) {
  // Only eight ASCII digits in the form YYYYMMDD are accepted; anything else gives no value.
  if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int32_t year = std::stoi(text.substr(0, 4));
  const int32_t month = std::stoi(text.substr(4, 2));
  const int32_t day = std::stoi(text.substr(6, 2));
  // Gregorian leap rule: 1900 is not a leap year, so 19000229 is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12) return std::nullopt;
  const int32_t monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > monthDays) return std::nullopt;
  int32_t days = day;
  for (int32_t m = 1; m < month; ++m) days += kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  const int32_t y = year - 1;
  // Example: 19000101 gives 1 + 1899 x 365 + 474 - 18 + 4 = 693596, so the result is 2.
  days += y * 365 + y / 4 - y / 100 + y / 400;
  // Day 1 of year 1 counts 1 here; 30 December 1899 counts 693594.
  return static_cast<double>(days - 693594);
}
