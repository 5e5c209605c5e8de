// IPTC-IIM records of a JPEG's Adobe IPTC block.
//
// Record layout: 1C, record number (1..9), dataset number, size BE16 (top bit set: the low bits
// count 1, 2 or 4 following big-endian size bytes), then the data. Tags keep file order within
// the section of their record. A text tag is UTF-8 when the file declares it (record 1 dataset
// 90 = ESC % G) or AlwaysAssumeUTF8Encoding is on, else text in the ANSI code page; a binary
// tag reads as upper-case hex.
//
// Failures: a record number outside 1..9, a bad extended size or a size that reaches past the
// block raise EInvalidIPTCData; LoadFromJPEG then leaves every section empty and re-raises, so
// the caller treats the picture as one without metadata. A stream that is not a JPEG, or one
// without an IPTC block, loads as empty without an exception.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxStream.h"

KAV_DECLARE_COMMON_EXCEPTION(EInvalidIPTCData, TCommonException);

class TIPTCSection;

class TIPTCTag : public TRefObject {
 public:
  TIPTCTag(TIPTCSection* section, uint8_t dataset, std::string data)
      : Section(section), Dataset(dataset), Data(std::move(data)) {}
  bool IsBinary() const;
  // The value as text: hex for binary tags, else decoded under the owner's UTF-8 flags.
  std::u16string AsText() const;

  TIPTCSection* Section;
  uint8_t Dataset;
  std::string Data;
};

class TIPTCData;

class TIPTCSection : public TRefObject {
 public:
  TIPTCSection(TIPTCData* owner, int32_t record) : Owner(owner), Record(record) {}
  int32_t Count() const { return static_cast<int32_t>(tags_.size()); }
  TIPTCTag& Tag(int32_t index) const { return *tags_.at(static_cast<size_t>(index)); }
  // Inserts at index (0..Count, else an assertion failure); -1 appends.
  TIPTCTag& AddTag(uint8_t dataset, std::string data, int32_t index = -1);
  void Remove(int32_t index);
  void Clear();
  // The first tag of the dataset, or null.
  const TIPTCTag* Find(uint8_t dataset) const;
  std::vector<const TIPTCTag*> FindAll(uint8_t dataset) const;

  TIPTCData* Owner;
  int32_t Record;
  bool Sorted = true;
  bool Modified = false;

 protected:
  void Dispose() override;

 private:
  std::vector<TRef<TIPTCTag>> tags_;
};

// What a published property holds.
enum class TIPTCValueKind { Text, List, Date, Number };

struct TIPTCProperty {
  const char* Name;
  uint8_t Record;
  uint8_t Dataset;
  TIPTCValueKind Kind;
};

// The published properties in their order (name, record, dataset, kind).
extern const std::array<TIPTCProperty, 46> kIPTCProperties;

class TIPTCData : public TRefObject {
 public:
  TIPTCData();

  // Walks the JPEG's segments for the Adobe APP13 segment and loads its first IPTC block;
  // otherwise every section is cleared. Raises EInvalidIPTCData (sections cleared) for a
  // damaged block.
  void LoadFromJPEG(TStream* stream);
  // Loads the records of an IPTC block's data (replacing what was held).
  void LoadFromBlock(const uint8_t* data, int64_t size);
  void Clear();

  // Record 1..9.
  TIPTCSection& Section(int32_t record) const { return *sections_.at(static_cast<size_t>(record - 1)); }

  // Dataset readers; absent datasets give the empty text, the empty list or no date.
  std::u16string Text(int32_t record, uint8_t dataset) const;
  std::vector<std::u16string> Texts(int32_t record, uint8_t dataset) const;
  // Days since 30 December 1899 of an 8-digit CCYYMMDD text.
  std::optional<double> Date(int32_t record, uint8_t dataset) const;
  int32_t Number(int32_t record, uint8_t dataset) const;
  // Byline with byline title (80/85) and content-location code with name (26/27), by index.
  std::vector<std::pair<std::u16string, std::u16string>> Bylines() const { return Pairs(80, 85); }
  std::vector<std::pair<std::u16string, std::u16string>> ContentLocations() const { return Pairs(26, 27); }

  // The published property of that name; null when there is none.
  static const TIPTCProperty* FindProperty(const std::string& name);

  bool AlwaysAssumeUTF8Encoding = false;
  bool UTF8Encoded = true;

 protected:
  void Dispose() override;

 private:
  std::vector<std::pair<std::u16string, std::u16string>> Pairs(uint8_t first, uint8_t second) const;

  std::array<TRef<TIPTCSection>, 9> sections_;
};

// Days since 30 December 1899 of an 8-digit year-month-day text, or none when it is invalid.
std::optional<double> IPTCDateToDays(const std::string& text);
