/*
 * Turns a project's music objects into composite descriptor text for the mixer, together with its
 * length. The constructor reads the slide start times, made non-decreasing, and maps each GUID in
 * a slide's LinkedAudio to that slide's index. Read walks the music object into a flat list of
 * items with gap markers and splits it into tracks. It then places each item on its track's clock
 * using cross-fades, pauses and linked starts, and saves the descriptor. ReadComment builds a
 * second descriptor from the slide's sound comment and the extra sounds that ReadSlideSounds
 * gathered from the slide's video objects, so ReadSlideSounds runs before Read for a slide.
 */
#include "KavLib2/KavViewer/MusicConverterUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "KavLib2/KavClasses/oxKavSlideRandom.h"
#include "KavLib2/KavClasses/oxKavVideoClips.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxUTF8.h"

namespace {

constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
// Passed to ParseVolumeParams as the sample rate its positions are read against.
constexpr uint32_t kOutputRate = 44100;

// Only A..Z are changed, so names and GUIDs match regardless of case for plain Latin letters,
// while every other character must match exactly.
std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// A missing key reads as empty text, which every caller treats as "not set".
std::u16string Key(const TIniList* list, std::u16string_view key) {
  return TIniList::ReadString(list, key, u"");
}

// A number of the text (a decimal point allowed), or the fallback.
double Number(const TIniList* list, std::u16string_view key, double fallback) {
  std::string text = WideToUtf8(Key(list, key));
  if (text.empty()) return fallback;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod must consume the whole text: "12abc", an empty number, infinity and NaN all give the
  // fallback.
  if (end == text.c_str() || *end != 0 || !std::isfinite(v)) return fallback;
  return v;
}

int32_t Int(const TIniList* list, std::u16string_view key, int32_t fallback) {
  // Rounds, then clamps into int32: "2.5" gives 2 in the default rounding mode, and "1e20" gives
  // the int32 maximum.
  double v = std::nearbyint(Number(list, key, fallback));
  return static_cast<int32_t>(std::clamp<double>(v, std::numeric_limits<int32_t>::min(), kMaxInt));
}

// Saturates a 64-bit sum into int32 so placement arithmetic cannot wrap.
int32_t Sat(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), kMaxInt)); }

// One music item's keys as read, plus placement filled in later. LinkedStart -1 means not linked
// and LatestEnd kMaxInt means no cut. A Gap entry carries no item and marks where a track begins.
struct TItemKeys {
  std::u16string FileName, GUID, VolumeParams;
  int32_t StartTime = 0, Duration = 0, CrossMode = 0, Cross = 0, Pause = 0, FadeIn = 0, FadeOut = 0, Volume = 1000;
  int32_t LinkedStart = -1;
  int32_t LatestEnd = kMaxInt;
  bool Gap = false;
};

TItemKeys ReadItem(const TIniList* o) {
  TItemKeys k;
  k.FileName = Key(o, u"FileName");
  k.GUID = Key(o, u"GUID");
  k.StartTime = Int(o, u"StartTime", 0);
  k.Duration = std::max(0, Int(o, u"Duration", 0));
  k.CrossMode = Int(o, u"CrossMode", 0);
  k.Cross = Int(o, u"Cross", 0);
  k.Pause = Int(o, u"Pause", 0);
  k.FadeIn = Int(o, u"FadeIn", 0);
  k.FadeOut = Int(o, u"FadeOut", 0);
  // Volume is kept in per-mille: "Volume=80" becomes 800, and the default of 100 becomes 1000, the
  // neutral value that AddFadeEnvelope skips.
  k.Volume = Sat(static_cast<int64_t>(Int(o, u"Volume", 100)) * 10);
  k.VolumeParams = Key(o, u"VolumeParams");
  return k;
}

// The first envelope: fades and volume.
void AddFadeEnvelope(TCompositeItem2& item, int32_t fadeIn, int32_t fadeOut, int32_t volume, int32_t duration) {
  // No fades and full volume need no envelope at all.
  if (fadeIn < 1 && fadeOut < 1 && volume == 1000) return;
  TVolumeParams e;
  if (fadeIn > 0) e.Points.insert(e.Points.end(), {{0, 0}, {fadeIn, volume}});
  // Example: fadeIn 500, fadeOut 1000, volume 800 and duration 10000 give the points (0,0),
  // (500,800), (9000,800), (10000,0).
  if (fadeOut > 0) e.Points.insert(e.Points.end(), {{Sat(int64_t{duration} - fadeOut), volume}, {duration, 0}});
  // With volume alone, the level is a flat line over the whole item.
  if (volume != 1000 && e.Points.empty()) e.Points = {{0, volume}, {duration, volume}};
  item.Volume.Envelopes.push_back(std::move(e));
}

void AddVolumeParams(TCompositeItem2& item, const std::u16string& text, int32_t startTime) {
  if (text.empty()) return;
  TVolumeParams e;
  // The item's StartTime is the begin time the points are taken relative to.
  ParseVolumeParams(text, kOutputRate, startTime, e);
  if (!e.Points.empty()) item.Volume.Envelopes.push_back(std::move(e));
}

// TimeLine is the place on the output clock, BeginTime the offset into the file, and Duration the
// length played. The reference points at the heap item, so it stays valid when Items grows.
TCompositeItem2& NewItem(TCompositeParams& p, const std::u16string& name, int32_t at, int32_t offset, int32_t length) {
  auto item = std::make_unique<TCompositeItem2>();
  item->FileName = name;
  item->TimeLine = at;
  item->BeginTime = offset;
  item->Duration = length;
  p.Items.push_back(std::move(item));
  return *p.Items.back();
}

}  // namespace

bool ObjectNameIs(const TIniList* object, std::u16string_view name) {
  return object && Lower(TIniItem::GetName(object)) == Lower(name);
}

// A second Add of the same GUID overwrites the first; the constructor adds in slide order, so the
// highest slide wins.
void TGUIDStore::Add(const std::u16string& guid, int32_t slide) { map_[Lower(guid)] = slide; }

int32_t TGUIDStore::Find(const std::u16string& guid) const {
  auto it = map_.find(Lower(guid));
  return it == map_.end() ? -1 : it->second;
}

TMusicOptionsReader::TMusicOptionsReader(TIniSection* main, TIniFile* project) {
  int32_t count = 0;
  if (project) count = std::clamp(project->ReadInteger(u"Times", u"opt_slidescount", 0), 0, kMaxSlideCount);
  // There is at least one entry, so sync_[0] (0, the first slide's start) exists even without
  // slides.
  sync_.assign(std::max(count, 1), 0);
  for (int32_t i = 1; i < count; ++i)
    sync_[i] = std::max(project->ReadInteger(u"Times", u"opt_synchpos" + Utf8ToWide(std::to_string(i)), 0), sync_[i - 1]);
  if (!main || !project) return;
  for (int32_t i = 0; i < count; ++i) {
    std::u16string linked =
        project->ReadString(u"Slide" + Utf8ToWide(std::to_string(i + 1)), u"LinkedAudio", u"");
    size_t at = 0;
    // LinkedAudio is a run of braced GUIDs such as "{..}{..}". Reading stops at the first
    // character that is not '{' or at a missing '}'. Sections are 1-based ("Slide1") while indices
    // are 0-based.
    while (at < linked.size() && linked[at] == u'{') {
      size_t close = linked.find(u'}', at);
      if (close == std::u16string::npos) break;
      guids_.Add(linked.substr(at, close - at + 1), i);
      at = close + 1;
    }
  }
}

void TMusicOptionsReader::Read(TIniList* music, const TExtraMusicItemArray& extraSounds, bool) {
  Text.clear();
  Length = 0;
  IsRepeat = false;
  MuteVolume = 100;
  CommentText.clear();
  CommentLength = 0;

  // B.1: the items in order, each track opening with a gap.
  std::vector<TItemKeys> list;
  TIniList* comment = nullptr;
  bool commentSeen = false;
  // An unmuted TMusicTrack pushes a gap and then its children inline, so a nested track starts a
  // new track in the split below. Muted tracks and levels from 64 down are skipped. Items stop
  // being added once the list, gaps included, holds kMaxItems entries.
  std::function<void(TIniList*, int)> walk = [&](TIniList* node, int depth) {
    for (TIniObject* o = node->FirstObject(); o; o = node->NextObject(o)) {
      if (ObjectNameIs(o, u"TMusicTrack")) {
        if (TIniList::ReadBool(o, u"IsMute", false) || depth >= 64) continue;
        TItemKeys gap;
        gap.Gap = true;
        list.push_back(gap);
        walk(o, depth + 1);
      } else if (ObjectNameIs(o, u"TMusicItem")) {
        if (list.size() < static_cast<size_t>(kMaxItems)) list.push_back(ReadItem(o));
      } else if (ObjectNameIs(o, u"TMusicOptions")) {
        IsRepeat = TIniList::ReadBool(o, u"IsRepeat", false);
        // MuteVolume comes from the object only when IsMute is set. A later TMusicOptions
        // overwrites an earlier one.
        MuteVolume = TIniList::ReadBool(o, u"IsMute", false) ? Int(o, u"MuteVolume", 100) : 100;
      } else if (ObjectNameIs(o, u"TSoundComment")) {
        // The last TSoundComment found is the one used.
        comment = o;
        commentSeen = true;
      }
    }
  };
  if (music) walk(music, 0);
  // The comment is built even without a music object, so extra sounds still produce it.
  ReadComment(commentSeen ? comment : nullptr, extraSounds);

  // B.2: gaps split tracks.
  std::vector<std::vector<TItemKeys>> tracks(1);
  for (TItemKeys& k : list) {
    if (k.Gap) {
      if (!tracks.back().empty()) tracks.emplace_back();
    } else {
      tracks.back().push_back(k);
    }
  }

  TCompositeParams params;
  int64_t length = 0;
  for (auto& track : tracks) {
    // B.3 and B.4: linked starts and the latest ends they impose on earlier items.
    for (size_t i = 0; i < track.size(); ++i) {
      TItemKeys& k = track[i];
      int32_t slide = k.GUID.empty() ? -1 : guids_.Find(k.GUID);
      if (slide < 0 || slide >= static_cast<int32_t>(sync_.size())) continue;
      int64_t start = sync_[slide];
      // Example: slide start 8000, CrossMode 0 and Cross 1500 give LinkedStart 6500. Every earlier
      // item on the track then gets LatestEnd of at most 6500.
      if (k.CrossMode == 0) start = std::max<int64_t>(0, start - std::max(0, k.Cross));
      else if (k.CrossMode == 1) start += std::max(0, k.Pause);
      k.LinkedStart = Sat(start);
      for (size_t j = 0; j < i; ++j) track[j].LatestEnd = std::min(track[j].LatestEnd, k.LinkedStart);
    }
    // B.5: the track's clock.
    int64_t p = 0, trackLength = 0;
    for (size_t i = 0; i < track.size(); ++i) {
      // This is a copy, so the overrides for linked items stay local to this placement.
      TItemKeys k = track[i];
      if (k.LinkedStart >= 0) {
        // A linked item moves the clock to its start. Its cross and pause were already folded into
        // LinkedStart, so they are cleared.
        p = k.LinkedStart;
        k.CrossMode = 0;
        k.Cross = 0;
        k.Pause = 0;
      }
      int64_t planned = k.CrossMode == 0 ? p - std::max(0, k.Cross) : k.CrossMode == 1 ? p + std::max(0, k.Pause) : p;
      // The cut uses the item's planned start. Example: p 10000, Pause 2000, Duration 9000 and
      // LatestEnd 15000 give a planned start of 12000 and a Duration cut to 3000.
      if (planned + k.Duration > k.LatestEnd) k.Duration = Sat(std::max<int64_t>(0, k.LatestEnd - planned));
      if (k.CrossMode == 1 && k.Pause >= 1) p += k.Pause;
      TCompositeItem2& item = NewItem(params, k.FileName, Sat(p), k.StartTime, k.Duration);
      AddFadeEnvelope(item, k.FadeIn, k.FadeOut, k.Volume, k.Duration);
      TVolumeParams cross;
      if (k.CrossMode == 0 && k.Cross >= 1) {
        // The cross-fade ramps this item in over Cross ms. For every item but the track's first,
        // the clock and track length step back by Cross so it overlaps the previous tail, and
        // TimeLine is kept at 0 or more.
        cross.Points = {{0, 0}, {k.Cross, 1000}};
        if (i > 0) {
          p -= k.Cross;
          trackLength -= k.Cross;
          item.TimeLine = Sat(std::max<int64_t>(0, p));
        }
      }
      if (i + 1 < track.size()) {
        const TItemKeys& next = track[i + 1];
        // When an unlinked next item cross-fades in, this item fades out under it. Example:
        // Duration 10000 and next Cross 2000 add (8000,1000) and (10000,0).
        if (next.LinkedStart < 0 && next.CrossMode == 0 && next.Cross >= 1)
          cross.Points.insert(cross.Points.end(), {{Sat(int64_t{k.Duration} - next.Cross), 1000}, {k.Duration, 0}});
      }
      if (!cross.Points.empty()) item.Volume.Envelopes.push_back(std::move(cross));
      AddVolumeParams(item, k.VolumeParams, k.StartTime);
      p += k.Duration;
      trackLength += k.Duration;
      // Silent items are dropped only after the clock has advanced, so they still take up their
      // time.
      if (k.Volume == 0) params.Items.pop_back();
      // Every item's name is added, silent ones too; FileNames is not cleared here, so it gathers
      // names over successive calls.
      FileNames.push_back(k.FileName);
    }
    // Tracks play in parallel, so the length is that of the longest track, and never below 0.
    length = std::max(length, trackLength);
  }
  // B.6
  params.Duration = Sat(length);
  Length = params.Duration;
  if (Length > 0) Text = params.Save();
}

void TMusicOptionsReader::ReadComment(TIniList* comment, const TExtraMusicItemArray& extraSounds) {
  TCompositeParams params;
  int64_t length = 0;
  if (comment) {
    std::u16string name = Key(comment, u"FileName");
    // A file name "error" in any case counts as no file.
    if (Lower(name) == u"error") name.clear();
    int32_t start = Int(comment, u"StartTime", 0);
    int32_t duration = std::max(0, Int(comment, u"Duration", 0));
    int32_t pause = std::max(0, Int(comment, u"Pause", 0));
    int32_t volume = Sat(static_cast<int64_t>(Int(comment, u"Volume", 100)) * 10);
    int32_t own = Sat(int64_t{duration} + pause);
    // The comment's own time is Duration plus Pause, capped by a positive AvailableTime. Example:
    // 4000 + 500 with AvailableTime 3000 gives 3000. The item starts at Pause on the timeline.
    if (AvailableTime > 0 && AvailableTime < own) own = AvailableTime;
    if (!name.empty()) {
      TCompositeItem2& item = NewItem(params, name, pause, start, own);
      AddFadeEnvelope(item, Int(comment, u"FadeIn", 0), Int(comment, u"FadeOut", 0), volume, own);
      AddVolumeParams(item, Key(comment, u"VolumeParams"), start);
      // A silent comment is dropped but still sets the length.
      if (volume == 0) params.Items.pop_back();
      length = own;
    }
  }
  for (const TExtraMusicItem& extra : extraSounds) {
    if (params.Items.size() >= static_cast<size_t>(kMaxItems)) break;
    TCompositeItem2& item = NewItem(params, extra.FileName, extra.Start, extra.FileOffset, extra.Duration);
    // The volume factor becomes a flat per-mille envelope: 0.5 gives 500.
    if (extra.Volume != 1.0f) {
      int32_t v = Sat(static_cast<int64_t>(std::nearbyint(extra.Volume * 1000.0)));
      TVolumeParams e;
      e.Points = {{0, v}, {extra.Duration, v}};
      item.Volume.Envelopes.push_back(std::move(e));
    }
    // The comment length covers the extra sound that ends latest.
    length = std::max(length, int64_t{extra.Start} + extra.Duration);
  }
  params.Duration = Sat(length);
  CommentLength = params.Duration;
  if (CommentLength > 0) CommentText = params.Save();
}

void TMusicOptionsReader::ReadSlideSounds(TIniFile* project, TIniList* slide, TExtraMusicItemArray& extraSounds) {
  extraSounds.clear();
  if (!project || !slide) return;
  std::u16string slideName = TIniItem::GetName(slide);
  int32_t n = 0;
  // The slide number is the text after the first five characters: "Slide12" gives 12. Anything
  // non-numeric or outside 1..kMaxSlideCount leaves n at 0 and the window at 0.
  if (slideName.size() > 5) {
    std::string digits = WideToUtf8(slideName.substr(5));
    char* end = nullptr;
    long v = std::strtol(digits.c_str(), &end, 10);
    if (end != digits.c_str() && *end == 0 && v > 0 && v <= kMaxSlideCount) n = static_cast<int32_t>(v);
  }
  int64_t window = 0;
  int64_t slideStart = 0;
  if (n >= 1) {
    int32_t count = std::clamp(project->ReadInteger(u"Times", u"opt_slidescount", 0), 0, kMaxSlideCount);
    slideStart = n == 1 ? 0 : project->ReadInteger(u"Times", u"opt_synchpos" + Utf8ToWide(std::to_string(n - 1)), 0);
    // The next start defaults to kMaxInt when the key is missing, leaving the window effectively
    // open.
    int64_t next = project->ReadInteger(u"Times", u"opt_synchpos" + Utf8ToWide(std::to_string(n)), kMaxInt);
    double transition = 0;
    if (TransitionTime) {
      // The transition into 0-based slide n is the one that follows this 1-based slide. The last
      // slide adds the transition into slide 0 only when opt_repeat is "repeat". Example: start
      // 5000, next 12000 and transition 800 give a window of 7800.
      if (n < count)
        transition = TransitionTime(n);
      else if (Lower(project->ReadString(u"Main", u"opt_repeat", u"")) == u"repeat")
        transition = TransitionTime(0);
    }
    window = next - slideStart + static_cast<int64_t>(std::nearbyint(transition));
  }
  TIniSection* tracks = project->FindSection(u"Tracks");
  // GUIDs of clips already taken, so each clip adds its sound once per slide.
  std::set<std::u16string> used;
  std::function<void(TIniList*, int)> walk = [&](TIniList* node, int depth) {
    for (TIniObject* o = node->FirstObject(); o; o = node->NextObject(o)) {
      // The clip lookup of the document model knows these objects by their type: either counts.
      if (ObjectNameIs(o, u"KeyPoint") || Lower(Utf8ToWide(o->Value)) == u"keypoint") continue;
      if (ObjectNameIs(o, u"Video") || Lower(Utf8ToWide(o->Value)) == u"video") {
        std::u16string guid = Key(o, u"ClipGUID");
        TIniList* keys = o;
        // When the GUID names a clip in the Tracks section, the clip's keys replace the object's
        // own.
        TIniObject* clip = guid.empty() || !tracks ? nullptr : FindVideoClipNode(tracks, guid);
        bool skip = false;
        if (clip) {
          keys = clip;
          double clipSlide = GetVideoClipSlideTime(project, guid);
          // A clip is skipped when its slide time lies before this slide's start, or when it was
          // already used.
          skip = clipSlide < static_cast<double>(slideStart) || used.count(Lower(guid)) != 0;
        }
        // Muted sounds and sounds at any speed other than normal are skipped, and so are .gif
        // files just below.
        skip = skip || TIniList::ReadBool(keys, u"Mute", false) || Number(keys, u"FPSMultiplier", 1.0) != 1.0;
        std::u16string file = Key(keys, u"FileName");
        if (!skip && Lower(file).ends_with(u".gif")) skip = true;
        if (!skip) {
          TExtraMusicItem extra;
          extra.Start = Int(keys, u"StartKAVTime", 0);
          extra.FileOffset = Int(keys, u"StartVideoTime", 0);
          extra.Duration = Int(keys, u"Duration", 0);
          // Only sounds not backed by a clip are cut to the window: Start 2000, Duration 9000 and
          // window 7800 give 5800. Without a slide number they get no length.
          if (!clip) extra.Duration = Sat(std::min<int64_t>(extra.Duration, window - extra.Start));
          extra.Duration = std::max(0, extra.Duration);
          extra.FileName = TIniList::ReadBool(keys, u"LoadFromDisk", false) ? u"LoadFromDisk:" + file : file;
          if (extraSounds.size() < static_cast<size_t>(kMaxItems)) extraSounds.push_back(extra);
          if (clip) used.insert(Lower(guid));
        }
      }
      // The walk goes down into every object, matched video objects included, to depth 64.
      if (depth < 64) walk(o, depth + 1);
    }
  };
  walk(slide, 0);
}

// The option names are constants: start-up only counts.
namespace {
int32_t gConverterUtilsInit = 0;
}  // namespace

void InitMusicConverterUtils() { ++gConverterUtilsInit; }
void DoneMusicConverterUtils() {
  // The counter never drops below zero on surplus Done calls.
  if (gConverterUtilsInit > 0) --gConverterUtilsInit;
}
