// The slide order: which "Slide<n>" section shows at an index of the order of showing, and the
// random ordering routine of the music play list.
//
// Each project with a [Main] ProjectFilePath has one order list, kept in a process-wide cache
// keyed by that path (compared without case): projects with the same path share it. A project
// without the path maps index i to "Slide<i + 1>". Lists are identity orders here, extended on
// demand.
//
// Thread safety: one process-wide lock guards the cache, every extension of a list and every
// read of an entry, so a list grown by one thread is never read from freed memory by another.
//
// Limits: a list holds at most kMaxSlideCount entries. An index at or beyond that maps to
// "Slide<index + 1>" as the extension would, without growing the list; a negative index has no
// section.
#pragma once

#include <cstdint>
#include <vector>

#include "RoViz/Win32/SysObj2.h"

class TIniFile;
class TIniSection;

// Slide counts above this are refused by the show source and never allocated here.
constexpr int32_t kMaxSlideCount = 100000;

struct TSlideOrderEntry {
  int32_t SlideIndex = 0;
  int32_t SortKey = 0;
};
static_assert(sizeof(TSlideOrderEntry) == 8);

class TSlideRandomList : public TRefObject {
 public:
  // Asserts the project's [Main]; [Times] opt_slidescount entries (i, 0), the count taken
  // into 0 .. kMaxSlideCount.
  explicit TSlideRandomList(const TIniFile* project);

  // Guarded by the cache lock.
  std::vector<TSlideOrderEntry> Entries;
};

// The section of the slide at index in the order of showing, or null.
TIniSection* GetSlideSection(const TIniFile* project, int32_t index);

// The order list the project's path names, made on first use; null without a path. The answer
// is borrowed from the cache.
TSlideRandomList* FindSlideOrderList(const TIniFile* project);

// Entries of the list under the cache lock (for inspection).
std::vector<TSlideOrderEntry> SlideOrderSnapshot(TSlideRandomList* list);

// Seeds the process-wide generator from the clock, gives each entry a key random(1000000), and
// sorts the entries by key, ascending: for m = n .. 2 the largest key among the first m entries
// goes to position m - 1; among equal keys the highest index wins, entry 0 only when it is
// strictly the largest.
void RandomizeOrder(TSlideOrderEntry* entries, int32_t n);

// Releases the cache and its lists (at program end).
void DoneSlideOrder();
