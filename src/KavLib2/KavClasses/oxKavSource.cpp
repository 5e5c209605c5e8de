/*
 * Reads a show project into timings and transitions. The constructor runs in a fixed order: it
 * finds [Main] and [Times], creates the effect manager, reads the options (which set SlideCount),
 * sizes SlideTimes, then builds the transition pool and the slide times. The slide times depend on
 * the effect manager's per-slide effect times. A "default" transition is picked from the pool
 * either deterministically by slide index and Seed, or from a shuffled order that is reshuffled
 * each round, with variants narrowed to alternate parity. Timings repeat every TotalTime, index -1
 * is the lead-in, and lower indexes come before it.
 */
#include "KavLib2/KavClasses/oxKavSource.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>

#include "KavLib2/Effects/oxKavEffectManager.h"
#include "KavLib2/KavClasses/oxKavSlideRandom.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxIniText.h"
#include "RoViz/oxRandom.h"
#include "RoViz/oxTextUtils.h"
#include "platform/kernel/modules.h"

namespace {
uint64_t NextSourceSerial() {
  // An atomic counter, so serials are unique within the process and start at 1.
  static std::atomic<uint64_t> last{0};
  return ++last;
}

std::u16string ModuleProgramName() { return win::GetModuleFileNameW(nullptr); }

TProgramNameHook gProgramName = ModuleProgramName;

// The remainder in 0 .. divisor - 1 (divisor > 0), also for a negative value.
int32_t PositiveMod(int64_t value, int32_t divisor) {
  // For example, -7 mod 3 leaves a remainder of -1, which is shifted to 2.
  const int64_t r = value % divisor;
  return static_cast<int32_t>(r < 0 ? r + divisor : r);
}

double ParseNumber(const std::u16string& text) { return ini_text::ToFloatDef(ini_text::ToUtf8(text), 0); }

// The last name of a show path ("\" separated) without its extension.
std::u16string BareFileName(const std::u16string& path) {
  // For example, "dir\pic.jpg" gives "pic".
  return ChangeFileExt(ExtractFileName(path), u"");
}

}  // namespace

TProgramNameHook SetProgramNameHook(TProgramNameHook hook) {
  TProgramNameHook previous = gProgramName;
  // A null hook restores the module-name default; the previous hook is returned so the caller can
  // put it back.
  gProgramName = hook ? hook : ModuleProgramName;
  return previous;
}

void ShuffleIndexes(std::vector<int32_t>& indexes) {
  const int32_t n = static_cast<int32_t>(indexes.size());
  // Lists of zero or one index are left as they are.
  for (int32_t k = 0; k + 1 < n; ++k) {
    const int32_t j = Random(n - k);
    if (j != k) std::swap(indexes[static_cast<size_t>(k)], indexes[static_cast<size_t>(j)]);
  }
}

int32_t RandomMosaicSeed() {
  const int32_t high = Random(4096);
  // Two draws are combined as high * 4096 + low: draws of 3 and 5 give 12293.
  return high * 4096 + Random(4096);
}

void NarrowEffectVariant(TKavEffect& effect, int32_t variant) {
  std::vector<uint8_t>& flags = effect.Flags;
  const int32_t group = effect.Group;
  // For these groups, flags 0 and 1 act as two rows and flags 2 .. n-1 as columns. Enabled cells
  // are numbered row by row, and only the variant-th cell stays on. With flags 1,1,1,0,1 and
  // variant 2, the result is 0,1,1,0,0.
  if (group == kGroupHourhand || group == kGroupShapes || group == kGroupCurling) {
    const size_t n = std::min<size_t>(group == kGroupHourhand ? 11 : group == kGroupShapes ? 5 : 10, flags.size());
    if (n < 2) return;
    std::array<std::vector<uint8_t>, 2> cells{std::vector<uint8_t>(flags.begin(), flags.begin() + static_cast<ptrdiff_t>(n)),
                                               std::vector<uint8_t>(flags.begin(), flags.begin() + static_cast<ptrdiff_t>(n))};
    int32_t number = 0;
    for (size_t a = 0; a < 2; ++a) {
      if (!flags[a]) continue;
      flags[a] = 0;
      for (size_t d = 2; d < n; ++d) {
        if (!flags[d]) continue;
        cells[a][d] = number++ == variant ? 1 : 0;
        if (cells[a][d]) flags[a] = 1;
      }
    }
    for (size_t d = 2; d < n; ++d) flags[d] = cells[0][d] | cells[1][d];
    return;
  }
  // For every other group, the enabled flags are numbered and only the variant-th stays set; Flip
  // looks at no more than 4 flags. With 1,0,1,1 and variant 1, the result is 0,0,1,0.
  const size_t n = group == kGroupFlip ? std::min<size_t>(4, flags.size()) : flags.size();
  int32_t number = 0;
  for (size_t i = 0; i < n; ++i) {
    if (flags[i]) flags[i] = number++ == variant ? 1 : 0;
  }
}

// ---- construction ---------------------------------------------------------------------------

TKavSource::TKavSource(TFileAccessor* accessor, TIniFile* project, bool ownsProject)
    : Serial(NextSourceSerial()), Project(project), OwnsProject(ownsProject), Accessor(accessor) {
  KAV_ASSERT(project, "TKavSource: no project");
  // The owned project and accessor are released before the missing accessor is reported.
  if (!accessor) {
    ReleaseOwned();
    KAV_ASSERT(accessor, "TKavSource: no file accessor");
  }
  try {
    MainSection = Project->FindSection(u"Main");
    TimesSection = Project->FindSection(u"Times");
    // The design height is passed first and the width second, defaulting to 1080 and 1920.
    EffectManager = MakeRef<TKAVEffectManager>(Project, TIniItem::GetInt(MainSection ? MainSection->FindBytes("opt_scr_height") : nullptr, 1080),
                                               TIniItem::GetInt(MainSection ? MainSection->FindBytes("opt_scr_width") : nullptr, 1920));
    ReadOptions();
    // This must come after ReadOptions, which sets SlideCount, and before BuildSlideTimes, which
    // indexes SlideTimes.
    SlideTimes.assign(static_cast<size_t>(SlideCount), TSlideTiming());
    BuildTransitionPool();
    BuildSlideTimes();
  } catch (...) {
    Pool.clear();
    EffectManager.reset();
    ReleaseOwned();
    throw;
  }
}

void TKavSource::ReadOptions() {
  const std::u16string program = gProgramName();
  // The program counts as a screen saver when its extension is ".scr" in any case.
  ScreenSaver = LowerCase(ExtractFileExt(program)) == u".scr";
  // Later readers of [Main] (the engine, the shell) see what is written here.
  MainSection = Project->FindOrAddSection(u"Main");
  if (ScreenSaver) {
    TIniList::WriteString(MainSection, u"opt_ssaver", u"1");
    TIniList::WriteString(MainSection, u"opt_fcp", u"0");
    TIniList::WriteString(MainSection, u"opt_hidecursor", u"1");
    TIniList::WriteString(MainSection, u"opt_scr_full", u"1");
    TIniList::WriteString(MainSection, u"opt_repeat", u"repeat");
  } else {
    TIniList::WriteString(MainSection, u"opt_ssaver", u"0");
  }
  PauseWhenInactive = TIniList::ReadBool(MainSection, u"opt_pausewheninactive", true);
  static constexpr std::u16string_view kRepeatModes[] = {u"repeat", u"close", u"stop"};
  // RepeatMode 0 is "repeat"; BuildSlideTimes and GetTransitionTime treat any other value as a
  // show that does not loop.
  RepeatMode = TIniItem::GetEnum(MainSection->FindBytes("opt_repeat"), kRepeatModes, 2, 0, true);
  const int32_t count = TIniItem::GetInt(TimesSection ? TimesSection->FindBytes("opt_slidescount") : nullptr, 0);
  // Counts above the limit throw; negative counts become 0.
  if (count > kMaxSlideCount) {
    throw Exception("Incorrect slide count: " + std::to_string(count) + " (at most " +
                    std::to_string(kMaxSlideCount) + ")");
  }
  SlideCount = std::max(count, 0);
  HiderColor = ColorRefToRGBTriple(static_cast<TColorRef>(TIniItem::GetInt(MainSection->FindBytes("opt_scr_hidercolor"), 0)));
  UnsharpAmount = static_cast<float>(TIniItem::GetFloat(MainSection->FindBytes("opt_scr_unsharpamount"), 0));
}

void TKavSource::ReleaseOwned() {
  // FreeAndNil clears the pointers, so a second call after a failed construction frees nothing
  // twice.
  if (OwnsProject) FreeAndNil(Project);
  if (OwnsAccessor) FreeAndNil(Accessor);
}

void TKavSource::Dispose() {
  Pool.clear();
  PoolOrder.clear();
  EffectManager.reset();
  ReleaseOwned();
  TRefObject::Dispose();
}

// ---- transitions ----------------------------------------------------------------------------

void TKavSource::BuildTransitionPool() {
  Pool.clear();
  DefaultTransitionTime = ParseNumber(EffectManager->DefaultTimeText());
  const int32_t count = EffectManager->Count();
  for (int32_t i = 0; i < count; ++i) {
    TEffectProp* entry = EffectManager->Entry(i);
    // Unchecked entries are skipped. Non-custom entries are made with slide index -1, so default,
    // defowntime and quick add nothing to the pool.
    if (!entry || entry->CheckedState() == 0) continue;
    if (entry->Name() != u"custom") {
      if (TRef<TKavEffect> effect = CreateEntryTransition(entry, -1)) Pool.push_back(std::move(effect));
      continue;
    }
    // Each enabled sub-effect of "custom" that has a section becomes its own pool entry, built
    // from a copy of that section.
    const int32_t subEffects = entry->SubEffectCount();
    for (int32_t j = 0; j < subEffects; ++j) {
      if (!entry->SubEffectEnabled(j)) continue;
      TIniSection* section = entry->SubEffectSection(j, false);
      if (!section) continue;
      TRef<TIniSection> copy = entry->CopySubEffectSection(section);
      Pool.push_back(CreateCatalogueEffect(copy.get()));
    }
  }
  // The pool order starts as the identity and is then shuffled.
  PoolOrder.resize(Pool.size());
  for (size_t k = 0; k < PoolOrder.size(); ++k) PoolOrder[k] = static_cast<int32_t>(k);
  ShuffleIndexes(PoolOrder);
}

TRef<TKavEffect> TKavSource::CatalogueTransition(TEffectProp* entry) {
  // With no enabled sub-effect the section is null, and the record is still made from a copy.
  const int32_t j = entry->FirstEnabledSubEffect();
  TIniSection* section = j >= 0 ? entry->SubEffectSection(j, false) : nullptr;
  // A record without a section is kept: the drawing side plays it as a cross-fade.
  TRef<TIniSection> copy = entry->CopySubEffectSection(section);
  return CreateCatalogueEffect(copy.get());
}

TRef<TKavEffect> TKavSource::CreateEntryTransition(TEffectProp* entry, int32_t slideIndex) {
  if (!entry) return nullptr;
  switch (TEffectProp::StandardIndex(entry)) {
    case kStdDefault:
    case kStdDefOwnTime:
      // With no slide index there is nothing to pick for, so no transition is made.
      return slideIndex < 0 ? nullptr : PickPoolTransition(slideIndex);
    case kStdDissolve: return CreateDissolveEffect(entry);
    case kStdQuick: return nullptr;
    case kStdHourhand: return CreateHourhandEffect(entry);
    case kStdShapes: return CreateShapesEffect(entry);
    case kStdGates: return CreateGatesEffect(entry);
    case kStdPage: return CreatePageEffect(entry);
    case kStdMosaic: return CreateMosaicEffect(entry);
    case kStdPush: return CreatePushEffect(entry);
    case kStdSlide: return CreateSlideEffect(entry);
    case kStdCurling: return CreateCurlingEffect(entry);
    case kStdFlip: return CreateFlipEffect(entry);
    case kStdSwap: return CreateSwapEffect(entry);
    default: return CatalogueTransition(entry);
  }
}

TRef<TKavEffect> TKavSource::PickPoolTransition(int32_t slideIndex) {
  const int32_t count = static_cast<int32_t>(Pool.size());
  if (count == 0) return nullptr;
  int32_t p;
  // In deterministic mode p is slideIndex mod count. Otherwise a counter walks the shuffled order
  // and reshuffles whenever it comes back to 0: with count 3, the counter runs 0 (reshuffle), 1,
  // 2, 3 (reshuffle).
  if (Deterministic) {
    p = PositiveMod(slideIndex, count);
  } else {
    p = PositiveMod(PickCounter, count);
    // Wraps to 0 at INT32_MAX instead of overflowing.
    PickCounter = PickCounter == INT32_MAX ? 0 : PickCounter + 1;
    if (p == 0) ShuffleIndexes(PoolOrder);
  }
  const TKavEffect& chosen = *Pool[static_cast<size_t>(PoolOrder[static_cast<size_t>(p)])];
  const int32_t variants = chosen.VariantCount;
  KAV_ASSERT(variants >= 1, "TKavSource: a pool transition without variants");
  int32_t v;
  if (Deterministic) {
    v = PositiveMod(static_cast<int64_t>(Seed ^ slideIndex), variants);
    // The variant's parity is forced to match the slide's parity xor Alternate. With 4 variants, v
    // 2, slideIndex 1 and Alternate 0 the parities differ, so v becomes 3; with 1 variant, v stays
    // 0.
    if ((((slideIndex & 1) ^ Alternate) != 0) != ((v & 1) != 0)) v = (v + 1) % variants;
  } else {
    v = Random(variants);
    // An even v is moved to odd when Alternate is 0, and the other way round. Alternate is then
    // toggled, so consecutive picks alternate in parity.
    if ((v % 2 == 0 ? 1 : 0) != Alternate) v = (v + 1) % variants;
    Alternate ^= 1;
  }
  // Narrowing works on a clone, so the pool entry keeps all of its variants.
  TRef<TKavEffect> effect = chosen.Clone();
  NarrowEffectVariant(*effect, v);
  return effect;
}

TRef<TKavEffect> TKavSource::GetSlideTransition(int32_t slideIndex, double& time, float& smooth) {
  time = 0;
  smooth = 0;
  if (slideIndex >= SlideCount) {
    KAV_ASSERT(SlideCount >= 1, "TKavSource.GetSlideTransition: the show has no slides");
    // An index past the end wraps: with 5 slides, index 12 uses slide 2.
    slideIndex %= SlideCount;
  }
  TEffectProp* entry = EffectManager->GetSlideEffect(slideIndex);
  if (!entry) return nullptr;
  time = ParseNumber(entry->Value(u"time"));
  smooth = static_cast<float>(ParseNumber(entry->Value(u"smoothline")));
  const std::u16string name = entry->Name();
  TRef<TKavEffect> effect;
  // Both names pick from the pool and take the smoothing from the picked effect; "default" also
  // replaces the entry's time with the project default.
  if (name == u"default" || name == u"defowntime") {
    effect = PickPoolTransition(slideIndex);
    if (name == u"default") time = DefaultTransitionTime;
    smooth = effect ? static_cast<float>(effect->Smooth) : 0;
  } else if (TEffectCreator creator = FindEffectCreator(name)) {
    effect = creator(entry);
  } else if (name != u"quick") {
    effect = CatalogueTransition(entry);
  }
  if (!effect) {
    time = 0;
    return nullptr;
  }
  // A mosaic effect gets a seed appended: slideIndex ^ Seed in deterministic mode, a random value
  // otherwise.
  if (effect->Group == kGroupMosaic)
    effect->IntParams.push_back(Deterministic ? slideIndex ^ Seed : RandomMosaicSeed());
  // A zero time plays no transition, even though an effect was made.
  if (time == 0) return nullptr;
  return effect;
}

double TKavSource::GetTransitionTime(int32_t index) {
  // In a show that does not loop, there is no transition past the last slide; a looping show wraps
  // the index instead.
  if (RepeatMode != 0 && index >= SlideCount) return 0;
  KAV_ASSERT(SlideCount >= 1, "TKavSource.GetTransitionTime: the show has no slides");
  return EffectManager->GetEffectTime(PositiveMod(index, SlideCount));
}

// ---- timings ------------------------------------------------------------------------------

void TKavSource::BuildSlideTimes() {
  double previous = 0;
  for (int32_t i = 0; i < SlideCount; ++i) {
    // opt_synchpos<i+1> is read as an integer and is the stop time of slide i; each slide starts
    // where the previous one stopped.
    const double stop = TIniItem::GetInt(TimesSection ? TimesSection->FindNumbered(u"opt_synchpos", i + 1) : nullptr, 0);
    if (stop < previous) throw Exception("Incorrect time");
    TSlideTiming& timing = SlideTimes[static_cast<size_t>(i)];
    timing.TransIn = GetTransitionTime(i);
    timing.Start = previous;
    timing.Stop = stop;
    // The incoming transition is capped at the slide's length: a slide from 1000 to 2500 with a
    // TransIn of 2000 gets 1500.
    if (timing.Stop - timing.Start < timing.TransIn) timing.TransIn = timing.Stop - timing.Start;
    TotalTime = timing.Stop;
    const TIniSection* section = GetSlideSection(Project, i);
    timing.SlideId = TIniList::ReadString(section, u"slideid", u"");
    // Without a slideid, the picture's bare file name serves as the id; a missing section leaves
    // the id empty.
    if (timing.SlideId.empty() && section) timing.SlideId = BareFileName(TIniList::ReadString(section, u"Picture", u""));
    previous = stop;
  }
  // A slide leaves by the transition into the next one as that slide takes it: cut to the next
  // slide's length, so that it is gone before the next slide's own transition out begins. A
  // transition longer than the slide it brings in would keep the slide before on screen over
  // the following slides, and the loader's window of three would no longer reach the slide of
  // the show time. The last slide of a repeating show leaves into the first of the next pass.
  for (int32_t i = 0; i < SlideCount; ++i) {
    TSlideTiming& timing = SlideTimes[static_cast<size_t>(i)];
    const bool last = i + 1 == SlideCount;
    const size_t next = last ? 0 : static_cast<size_t>(i) + 1;
    timing.TransOut = last && RepeatMode != 0 ? 0 : SlideTimes[next].TransIn;
    timing.OutEnd = timing.Stop + timing.TransOut;
  }
}

int32_t TKavSource::GetSlideTiming(int32_t index, TSlideTiming& timing) {
  if (index == -1) {
    // The lead-in runs from kLeadInStart to 0 and leaves by slide 0's incoming transition.
    timing.Start = kLeadInStart;
    timing.Stop = 0;
    timing.TransIn = 0;
    timing.TransOut = SlideCount > 0 ? SlideTimes[0].TransIn : 0;
    timing.OutEnd = timing.TransOut;
    return -1;
  }
  if (index < -1) {
    // Every index below -1 is the span before the lead-in.
    timing.Start = kBeforeLeadInStart;
    timing.Stop = kLeadInStart;
    timing.TransIn = 0;
    timing.TransOut = 0;
    timing.OutEnd = timing.Stop;
    return -1;
  }
  if (SlideCount == 0) {
    timing.Start = timing.Stop = timing.TransIn = timing.TransOut = timing.OutEnd = 0;
    return 0;
  }
  // With 4 slides and a TotalTime of 10000, index 9 gives repeat 2 and slide 1 shifted by 20000;
  // the transition lengths are not shifted.
  const int32_t repeat = index / SlideCount;
  const TSlideTiming& own = SlideTimes[static_cast<size_t>(index - repeat * SlideCount)];
  timing.Start = own.Start;
  timing.Stop = own.Stop;
  timing.TransIn = own.TransIn;
  timing.TransOut = own.TransOut;
  timing.OutEnd = own.OutEnd;
  const double shift = repeat * TotalTime;
  if (shift > 0) {
    timing.Start += shift;
    timing.Stop += shift;
    timing.OutEnd += shift;
  }
  return repeat;
}

int32_t TKavSource::SlideIndexAtTime(double t) {
  // The lead-in record (-1) holds every time from its start to 0.
  if (std::isnan(t) || t <= 0) return -1;
  if (SlideCount == 0) return -1;
  // When all slides have zero length, the last slide holds every positive time.
  if (TotalTime <= 0) return SlideCount - 1;
  const double repeat = std::floor(t / TotalTime);
  // An index past INT32_MAX is reported as INT32_MAX.
  if (repeat * SlideCount >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  const int64_t r = static_cast<int64_t>(repeat);
  // The walk over all records meets the first match in repeat r - 1 (a time on the boundary),
  // else in repeat r; rounding may push it into r + 1.
  for (int64_t candidate = std::max<int64_t>(r - 1, 0); candidate <= r + 1; ++candidate) {
    const double shift = candidate * TotalTime;
    for (int32_t i = 0; i < SlideCount; ++i) {
      const TSlideTiming& own = SlideTimes[static_cast<size_t>(i)];
      if (own.Start + shift <= t && t <= own.Stop + shift)
        return static_cast<int32_t>(std::min<int64_t>(candidate * SlideCount + i, INT32_MAX));
    }
  }
  // When no record matches, the last slide of repeat r is returned.
  return static_cast<int32_t>(std::min<int64_t>(r * SlideCount + SlideCount - 1, INT32_MAX));
}

bool TKavSource::GetSlideEndAction(int32_t index, double& loopTime) {
  loopTime = 0;
  if (index < 0 || index >= SlideCount) return false;
  const TIniSection* section = GetSlideSection(Project, index);
  static constexpr std::u16string_view kActions[] = {u"pause", u"loop", u""};
  // The action is pause 0, loop 1, or 2 for an empty value, which defers to opt_manualshow: a
  // manual show pauses, otherwise there is no action.
  int32_t action = TIniItem::GetEnum(section ? section->FindBytes("Pers_EndAction") : nullptr, kActions, 2, -1, true);
  if (action == 2) action = TIniList::ReadBool(MainSection, u"opt_manualshow", false) ? 0 : -1;
  if (action == 1) {
    const TSlideTiming& own = SlideTimes[static_cast<size_t>(index)];
    // A loop covers the slide after its incoming transition: a slide from 1000 to 5000 with a
    // TransIn of 1000 loops over 3000.
    loopTime = own.Stop - own.Start - own.TransIn;
  }
  return action == 0 || action == 1;
}

bool TKavSource::GetSlideRunApp(int32_t index, std::u16string& programName) {
  programName.clear();
  if (index < 0 || index >= SlideCount) return false;
  const TIniSection* section = GetSlideSection(Project, index);
  // Running an application needs both the Pers_RunApp flag and a non-empty RunAppFN.
  if (!TIniList::ReadBool(section, u"Pers_RunApp", false)) return false;
  programName = TIniList::ReadString(section, u"RunAppFN", u"");
  return !programName.empty();
}
