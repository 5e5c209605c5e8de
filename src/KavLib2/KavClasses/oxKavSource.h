// TKavSource: the show-level reader of a project ("Project.kav").
//
// It reads the show options of [Main], the slide count and slide end times of [Times], and
// per-slide keys of the "Slide<n>" sections (found through the slide order); it owns the
// transition catalogue and turns each slide's transition entry into a transition record. It
// serves the show options, the slide timing table and the transition into each slide. One
// source is made per opened show and lives as long as the show.
//
// Times are milliseconds held as doubles. Positions past the last slide repeat the show:
// index p is slide p mod n in repeat p div n, shifted by the repeat times TotalTime.
//
// Randomness: the pool's shuffles, the random picks and the mosaic seeds draw from the
// process-wide generator (RoViz/oxRandom.h); with Deterministic set the picks depend only on
// the slide index and Seed.
//
// Faults answered soundly:
//   - a [Times] opt_slidescount below 0 counts as 0; one above kMaxSlideCount fails the
//     construction ("Incorrect slide count: ..."), as decreasing end times do ("Incorrect time");
//   - SlideIndexAtTime answers -1 for NaN and times before the lead-in, finds a time past the
//     end by its repeat instead of walking, and never loops: a show without slides answers -1,
//     one whose slides all end at 0 its last index for a later time;
//   - GetSlideTiming of an index >= 0 without slides answers a zeroed record, repeat 0;
//   - GetSlideEndAction and GetSlideRunApp answer false outside 0 .. SlideCount - 1;
//   - deterministic choices use a non-negative modulo for negative seeds;
//   - a slide's transition out is the next slide's transition in as that slide takes it (cut to
//     its length), not the full time of its entry: a transition longer than the slide it brings
//     in would otherwise keep the slide before on screen past the start of the next transition.
//
// Not locked: transitions are asked for from one thread at a time (slide production).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavEffects.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxColorTypes.h"

class TEffectProp;
class TFileAccessor;
class TIniFile;
class TIniSection;
class TKAVEffectManager;

struct TSlideTiming {
  double Start = 0;     // the previous slide's Stop (0 for the first)
  double Stop = 0;      // [Times] opt_synchpos<n>
  double TransIn = 0;   // transition into this slide, cut to Stop - Start
  double TransOut = 0;  // transition into the next slide, as the next slide takes it (its TransIn)
  double OutEnd = 0;    // Stop + TransOut
  std::u16string SlideId;
};

// Start of the lead-in record (index -1) and of the records before it.
constexpr double kLeadInStart = -1073741823.0;
constexpr double kBeforeLeadInStart = -2147483647.0;

// The program's own file name, asked for the screen-saver test. The default asks the module
// layer; tests install their own. Answers the hook in force before.
using TProgramNameHook = std::u16string (*)();
TProgramNameHook SetProgramNameHook(TProgramNameHook hook);

// Shuffles with the process-wide generator: for k = 0 .. n - 2, j = random(n - k); when j
// differs from k, entries k and j swap.
void ShuffleIndexes(std::vector<int32_t>& indexes);
// random(4096) * 4096 + random(4096).
int32_t RandomMosaicSeed();

// Narrows a record's flags to one variant. Groups 2, 3 and 9: action flags 0 and 1, direction
// flags 2 .. n - 1 (n = 11, 5, 10); a table of two rows (one per action) of direction cells:
// each set action is cleared, its row's cells walk the set directions with one counter running
// across both rows and become (number = variant), the action is set again when a cell of its
// row is; rows of unset actions keep their copy of the directions; each direction flag is then
// the OR of its two cells. Other groups: among the first n flags (4 for group 10, else all),
// only the set flag counted as number variant stays set.
void NarrowEffectVariant(TKavEffect& effect, int32_t variant);

class TKavSource : public TRefObject {
 public:
  // Asserts accessor and project. With ownsProject the source adopts the caller's project
  // reference (released with the source, also when the construction fails); otherwise the
  // caller keeps the project alive. The accessor is only held; OwnsAccessor, set by the
  // creator, makes the source release it. Raises Exception with "Incorrect time" or
  // "Incorrect slide count: ..." for a damaged [Times].
  TKavSource(TFileAccessor* accessor, TIniFile* project, bool ownsProject);

  // Every source made in this process has its own number, also one made where a freed source
  // lay: what must know its source again keeps the number, not only the address.
  const uint64_t Serial;
  TRef<TKAVEffectManager> EffectManager;
  TIniFile* Project;
  bool OwnsProject;
  TFileAccessor* Accessor;
  bool OwnsAccessor = false;
  TIniSection* MainSection = nullptr;
  TIniSection* TimesSection = nullptr;
  std::vector<TSlideTiming> SlideTimes;
  int32_t SlideCount = 0;
  int32_t RepeatMode = 0;  // 0 repeat, 1 close, 2 stop
  double TotalTime = 0;
  bool Deterministic = false;  // set by the owner before the first transition is asked for
  int32_t Seed = 0;
  uint8_t Alternate = 0;
  int32_t PickCounter = 0;
  RGBTriple HiderColor;
  float UnsharpAmount = 0;
  double DefaultTransitionTime = 0;
  std::vector<TRef<TKavEffect>> Pool;
  std::vector<int32_t> PoolOrder;
  bool ScreenSaver = false;
  bool PauseWhenInactive = true;

  // The transition into a slide (nil for none; the caller holds the result), its time and
  // smoothing width. An index >= SlideCount wraps (asserting a slide exists).
  TRef<TKavEffect> GetSlideTransition(int32_t slideIndex, double& time, float& smooth);
  // Copies the five times of an index's record (SlideId is not copied); answers the repeat.
  int32_t GetSlideTiming(int32_t index, TSlideTiming& timing);
  // The first index whose record holds t (Start <= t <= Stop).
  int32_t SlideIndexAtTime(double t);
  // True for a pause or a loop at the slide's end; loopTime is the slide's own time for a loop.
  bool GetSlideEndAction(int32_t index, double& loopTime);
  // True when the slide starts a program; programName is its RunAppFN.
  bool GetSlideRunApp(int32_t index, std::u16string& programName);
  // The catalogue's effect time of slide index mod SlideCount; 0 past the end when the show
  // does not repeat.
  double GetTransitionTime(int32_t index);

  void BuildTransitionPool();
  void BuildSlideTimes();
  // The transition of a catalogue entry by its standard index.
  TRef<TKavEffect> CreateEntryTransition(TEffectProp* entry, int32_t slideIndex);
  // A clone of a pool record narrowed to one variant; nil with an empty pool.
  TRef<TKavEffect> PickPoolTransition(int32_t slideIndex);

 protected:
  void Dispose() override;

 private:
  void ReadOptions();
  void ReleaseOwned();
  // The group-12 record of an entry's first enabled sub-effect; without one (any entry not
  // named "custom", or a sub-effect whose section is missing) a record without a section.
  TRef<TKavEffect> CatalogueTransition(TEffectProp* entry);
};
