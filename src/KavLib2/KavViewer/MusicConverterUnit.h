// TMusicOptionsReader: turns the project's music objects into one composite descriptor
// (oxKavCompositeParams.h) and its length.
//
// A "Music" object holds TMusicTrack objects (layers that play in parallel, each a row of
// TMusicItem objects played one after the other; nested tracks are read in place),
// TMusicOptions (IsRepeat, IsMute, MuteVolume) and, on a slide, a TSoundComment. Items are
// placed on their track's clock with cross-fades (CrossMode 0), pauses (1) or butt joins; an
// item whose GUID a slide's LinkedAudio names starts at that slide's start, and the items before
// it on its track are cut to end there. Fades and VolumeParams become volume envelopes.
//
// Read gives two results: the main music (descriptor, length, IsRepeat, mute volume) and the
// comment (the slide's TSoundComment and its extra sounds: the sounds of the slide's video
// objects, from ReadSlideSounds).
//
// Untrusted input: opt_slidescount is taken into 0 .. kMaxSlideCount; names and numbers that do
// not parse keep their defaults; envelope and item counts are bounded by the descriptor's limits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KavLib2/KavViewer/oxKavCompositeParams.h"
#include "RoViz/Win32/SysObj2.h"

class TIniFile;
class TIniList;
class TIniSection;

struct TExtraMusicItem {
  std::u16string FileName;
  int32_t Start = 0;       // ms from the slide's start
  int32_t FileOffset = 0;  // ms
  int32_t Duration = 0;    // ms
  float Volume = 1.0f;
};
using TExtraMusicItemArray = std::vector<TExtraMusicItem>;

// GUID text (braces included, compared without case) -> 0-based slide index.
class TGUIDStore {
 public:
  void Add(const std::u16string& guid, int32_t slide);
  // -1 when unknown.
  int32_t Find(const std::u16string& guid) const;

 private:
  std::map<std::u16string, int32_t> map_;
};

class TMusicOptionsReader : public TRefObject {
  using Parent = TRefObject;

 public:
  // Reads the slide starts and LinkedAudio; main may be null (then nothing is linked).
  TMusicOptionsReader(TIniSection* main, TIniFile* project);

  // Builds the main music of a "Music" object (null allowed) and the comment result.
  void Read(TIniList* music, const TExtraMusicItemArray& extraSounds, bool keepOrder);
  // The sounds of the video objects of one slide section ("Slide<n>").
  void ReadSlideSounds(TIniFile* project, TIniList* slide, TExtraMusicItemArray& extraSounds);

  // The transition time into a 0-based slide (the document model's); none: 0.
  std::function<double(int32_t slide)> TransitionTime;
  // Time a sound comment may take (ms); 0: no limit. Set by the caller.
  int32_t AvailableTime = 0;

  std::u16string Text;  // main music
  int32_t Length = 0;
  bool IsRepeat = false;
  int32_t MuteVolume = 100;
  std::u16string CommentText;
  int32_t CommentLength = 0;
  std::vector<std::u16string> FileNames;
  const std::vector<int32_t>& SyncPositions() const { return sync_; }

 private:
  void ReadComment(TIniList* comment, const TExtraMusicItemArray& extraSounds);

  std::vector<int32_t> sync_;
  TGUIDStore guids_;
};

// Case-insensitive name of an ini object.
bool ObjectNameIs(const TIniList* object, std::u16string_view name);

// Unit start-up and shutdown, counted.
void InitMusicConverterUtils();
void DoneMusicConverterUtils();
