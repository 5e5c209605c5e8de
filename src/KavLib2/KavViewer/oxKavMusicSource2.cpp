/*
 * Builds the sound plan once from the show source: the constructor reads the main music into a
 * play list, then BuildSlideInfos gives each slide its timing and, where present, its comment
 * descriptor. One options reader serves the main music and every slide, so each slide sets
 * AvailableTime before its Read. GetItem presents the play list as endlessly repeating.
 */
#include "KavLib2/KavViewer/oxKavMusicSource2.h"

#include <algorithm>
#include <cmath>

#include "KavLib2/KavClasses/oxKavSlideRandom.h"
#include "KavLib2/KavViewer/MusicConverterUnit.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxUTF8.h"

int32_t TPlayList::Add(const TMusicItemInfo& record) {
  // Growth 1, 8, then doubling.
  if (items_.size() == items_.capacity()) items_.reserve(items_.empty() ? 1 : items_.size() < 8 ? 8 : 2 * items_.size());
  items_.push_back(record);
  // Total is the furthest end seen, not a sum: Start 0 Duration 3000, then Start 1000 Duration
  // 1000, leaves Total 3000.
  Total = std::max(Total, record.Start + record.Duration);
  return Count() - 1;
}

int32_t TPlayList::AddFile(const std::u16string& fileName, double duration) {
  // Chains files end to end: with Total 3000, a 2000 ms file starts at 3000 and Total becomes
  // 5000.
  return Add(TMusicItemInfo{fileName, Total, 0, duration});
}

TMusicItemInfo TPlayList::GetItem(int32_t index) const {
  if (index < 0) AssertionFailed("Assertion failure", __FILE__, __LINE__);
  // The empty case returns before the modulo, which would divide by zero.
  if (items_.empty()) return {};
  TMusicItemInfo record = items_[index % Count()];
  // Example: two records totalling 5000 ms; index 3 gives record 1 with its Start raised by 5000.
  record.Start += (index / Count()) * Total;
  return record;
}

namespace {

// Whether a slide's "Music" child holds a sound comment with a file.
bool HasComment(TIniFile* project, int32_t slide) {
  TIniSection* section = GetSlideSection(project, slide);
  TIniList* music = section ? section->FindObject(u"Music") : nullptr;
  if (!music) return false;
  for (TIniObject* o = music->FirstObject(); o; o = music->NextObject(o)) {
    if (!ObjectNameIs(o, u"TSoundComment")) continue;
    std::u16string name = TIniList::ReadString(o, u"FileName", u"");
    // Only ASCII capitals are folded, so Error and ERROR also count as no file.
    for (char16_t& c : name)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (!name.empty() && name != u"error") return true;
  }
  return false;
}

TIniList* FindMusic(TIniFile* project) {
  // A Music object in the project wins over a section of that name.
  if (TIniList* object = project->FindObject(u"Music")) return object;
  return project->FindSection(u"Music");
}

}  // namespace

TKavMusicSource::TKavMusicSource(TKavSource* source) : source_(source) {
  KAV_ASSERT(source, "Assertion failure");
  main_options_ = source->MainSection;
  TIniList* music = FindMusic(source->Project);
  // Disabled music leaves Enabled false, the play list empty and no slide infos at all.
  if (music && TIniList::ReadBool(music, u"music_disable", false)) return;
  Enabled = true;
  Random = false;
  KeepOrder = true;
  auto reader = MakeRef<TMusicOptionsReader>(source->MainSection, source->Project);
  reader->TransitionTime = [source](int32_t slide) { return source->GetTransitionTime(slide); };
  reader->Read(music, {}, true);
  // A main music of length 0 adds no entry, so the list stays empty with Total 0.
  if (reader->Length > 0) main_->AddFile(reader->Text, reader->Length);
  main_->Repeat = reader->IsRepeat;
  Repeat = reader->IsRepeat;
  SyncMode = TIniList::ReadBool(main_options_, u"opt_syncmode", false);
  CutComments = !TIniList::ReadBool(main_options_, u"opt_fullyplaysound", false);
  BuildSlideInfos(*reader);
  // Music that fills the show plays once per show repetition: the sequences read the play
  // list's flag, so it is cleared with the plan's.
  if (SyncMode && Repeat && main_->Total + kRepeatSlackMs > source->TotalTime) Repeat = main_->Repeat = false;
}

void TKavMusicSource::BuildSlideInfos(TMusicOptionsReader& reader) {
  const int32_t count = source_->SlideCount;
  const auto& times = source_->SlideTimes;
  for (int32_t i = 0; i < count; ++i) {
    auto info = MakeRef<TSlideMusicInfo>();
    // Each slide's info is stored before any skip, so slide i always matches slides_[i].
    slides_.push_back(info);
    if (static_cast<size_t>(i) < times.size()) info->Times = times[i];
    info->NextSlide = i + 1 < count ? i + 1 : 0;
    TIniSection* slide = GetSlideSection(source_->Project, i);
    if (!slide) {
      WriteToGlobalLog(u"Slide not Found: slide #" + Utf8ToWide(std::to_string(i + 1)) +
                       u" has no sound");
      continue;
    }
    TIniList* music = slide->FindObject(u"Music");
    TExtraMusicItemArray extras;
    reader.ReadSlideSounds(source_->Project, slide, extras);
    if (!music && extras.empty()) continue;
    double available = info->Times.Stop - info->Times.Start;
    if (!CutComments) {
      int32_t next = i + 1;
      while (next < count && !HasComment(source_->Project, next)) ++next;
      // next - 1 is at least i, so the cast never wraps; past the timing list the slide's own Stop
      // is used.
      double end = static_cast<size_t>(next - 1) < times.size() ? times[next - 1].Stop : info->Times.Stop;
      available = end - info->Times.Start;
    }
    // Rounded to whole ms and clamped, so a negative span becomes 0.
    reader.AvailableTime = static_cast<int32_t>(std::clamp(std::nearbyint(available), 0.0, 2147483647.0));
    reader.Read(music, extras, true);
    if (reader.CommentLength < 0) {
      WriteToGlobalLog(u"Incorrect music time: slide #" + Utf8ToWide(std::to_string(i + 1)) + u" has no sound");
      continue;
    }
    // A length of exactly 0 leaves Music empty: the slide has no comment.
    if (reader.CommentLength > 0) {
      info->Music = reader.CommentText;
      info->FileOffset = 0;
      info->ReservedTime = 0;
      info->Length = reader.CommentLength;
    }
  }
}
