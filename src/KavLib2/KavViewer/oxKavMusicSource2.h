// TKavMusicSource: the plan of all sound of a show, built once per music player from the show
// source. The main music is a play list (each entry a composite descriptor with its start and
// length); each slide has a TSlideMusicInfo with its times and the descriptor of its sound
// comment. The plan holds no audio.
//
// Faults answered soundly: a slide whose section is missing, or whose comment comes out with a
// negative length, loses its sound with a log line carrying the assertion text ("Slide not
// Found", "Incorrect music time") instead of failing the show's open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavSource.h"
#include "RoViz/Win32/SysObj2.h"

struct TMusicItemInfo {
  std::u16string FileName;
  double Start = 0;       // position in the play list
  double FileOffset = 0;  // where to begin inside the file
  double Duration = 0;
};
using TMusicItemList = std::vector<TMusicItemInfo>;

class TPlayList : public TRefObject {
 public:
  // Appends a copy; the index. Total grows to the record's end.
  int32_t Add(const TMusicItemInfo& record);
  // Appends at the current total, offset 0.
  int32_t AddFile(const std::u16string& fileName, double duration);
  // The list seen as repeating for ever: record index mod count, later by (index div count) x
  // total. An empty record for an empty list. Index must be >= 0 (assertion).
  TMusicItemInfo GetItem(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  double Total = 0;
  bool Repeat = false;

 private:
  TMusicItemList items_;
};

class TSlideMusicInfo : public TRefObject {
 public:
  TSlideTiming Times;       // Start and Stop are the slide's start and end
  int32_t NextSlide = 0;    // 1-based position of this slide; 0 for the last
  std::u16string Music;     // the comment's descriptor; empty: none
  double FileOffset = 0;
  double ReservedTime = 0;
  double Length = 0;
  TRef<TPlayList> PlayList;  // never set by the plan
};

class TKavMusicSource : public TRefObject {
 public:
  static constexpr double kRepeatSlackMs = 200;

  // Source must not be null (assertion).
  explicit TKavMusicSource(TKavSource* source);

  int32_t SlideCount() const { return static_cast<int32_t>(slides_.size()); }
  TSlideMusicInfo* SlideInfo(int32_t index) const {
    return index >= 0 && index < SlideCount() ? slides_[index].get() : nullptr;
  }
  double ShowPeriod() const { return source_->TotalTime; }
  TKavSource* Source() const { return source_; }
  TPlayList* MainPlayList() const { return main_.get(); }

  bool Enabled = false;
  bool SyncMode = false;
  bool Repeat = false;
  bool Random = false;
  bool CutComments = true;
  bool KeepOrder = true;

 private:
  void BuildSlideInfos(class TMusicOptionsReader& reader);

  TKavSource* source_;
  TIniSection* main_options_;
  std::vector<TRef<TSlideMusicInfo>> slides_;
  TRef<TPlayList> main_ = MakeRef<TPlayList>();
};
