/*
 * Maps an index in the order of showing to a project's "Slide<n>" section, using per-project order
 * lists. The lists live in a process-wide hash cache keyed by the project path. ListFor creates
 * the cache lazily and finds or creates each list, and every caller holds CacheLock while it runs.
 * GetSlideSection grows a list with identity entries as needed; RandomizeOrder sorts
 * caller-supplied entries by random keys; DoneSlideOrder detaches and frees the whole cache.
 */
#include "KavLib2/KavClasses/oxKavSlideRandom.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxByteStringUtils.h"
#include "RoViz/oxCaseFolding.h"
#include "RoViz/oxHashList.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxRandom.h"
#include "RoViz/oxTextUtils.h"

namespace {

// Project paths, compared without case.
class TOrderCache : public THashList {
 public:
  // 97 is the hash list's bucket count.
  TOrderCache() : THashList(97) {}
  // The hash and the comparison both ignore case, so paths that differ only in case land in the
  // same key item.
  uint32_t HashOf(const std::u16string& name) override { return HashNameW(name); }
  bool SameKey(const std::u16string& a, const std::u16string& b) override { return SameText(a, b); }
};

std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}

// Guarded by CacheLock.
TOrderCache*& Cache() {
  // Null until the first ListFor call, and null again after DoneSlideOrder, so a later lookup
  // builds a fresh cache.
  static TOrderCache* cache = nullptr;
  return cache;
}

// Under the cache lock.
TSlideRandomList* ListFor(const TIniFile* project, const std::u16string& path) {
  TOrderCache*& cache = Cache();
  if (!cache) {
    cache = new TOrderCache();
    cache->AfterConstruction();
  }
  TKeyItem* item = cache->FindOrAdd(path);
  // An existing list is reused. Otherwise the item's other contents are freed and a new list is
  // made from this project.
  if (TSlideRandomList* list = dynamic_cast<TSlideRandomList*>(item->First())) return list;
  item->FreeItems();
  TSlideRandomList* list = new TSlideRandomList(project);
  list->AfterConstruction();
  item->Add(list);  // the key item holds the creator's reference
  return list;
}

std::u16string ProjectPath(const TIniFile* project) {
  return TIniItem::GetString(project->FindSection(u"Main") ? project->FindSection(u"Main")->FindBytes("ProjectFilePath")
                                                           : nullptr);
}

}  // namespace

TSlideRandomList::TSlideRandomList(const TIniFile* project) {
  KAV_ASSERT(project && project->FindSection(u"Main"), "TSlideRandomList: no [Main] section");
  // A negative count becomes 0 and 200000 becomes 100000; each entry starts as (i, 0).
  const int32_t count = std::clamp(project->ReadInteger(u"Times", u"opt_slidescount", 0), 0, kMaxSlideCount);
  Entries.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) Entries[static_cast<size_t>(i)] = {i, 0};
}

TSlideRandomList* FindSlideOrderList(const TIniFile* project) {
  KAV_ASSERT(project, "GetSlideSection: no project");
  const std::u16string path = ProjectPath(project);
  // A project without a path is never cached.
  if (path.empty()) return nullptr;
  std::lock_guard<std::mutex> guard(CacheLock());
  return ListFor(project, path);
}

std::vector<TSlideOrderEntry> SlideOrderSnapshot(TSlideRandomList* list) {
  std::lock_guard<std::mutex> guard(CacheLock());
  // The copy is taken under the lock, so it cannot see a list in the middle of being extended.
  return list->Entries;
}

TIniSection* GetSlideSection(const TIniFile* project, int32_t index) {
  KAV_ASSERT(project, "GetSlideSection: no project");
  if (index < 0) return nullptr;
  // Held in 64 bits so that index + 1 cannot overflow.
  int64_t number = static_cast<int64_t>(index) + 1;
  const std::u16string path = ProjectPath(project);
  if (!path.empty() && index < kMaxSlideCount) {
    std::lock_guard<std::mutex> guard(CacheLock());
    TSlideRandomList* list = ListFor(project, path);
    std::vector<TSlideOrderEntry>& entries = list->Entries;
    const size_t at = static_cast<size_t>(index);
    if (at >= entries.size()) {
      const size_t old = entries.size();
      // A list of 3 asked for index 5 gains the identity entries (3,0), (4,0) and (5,0).
      entries.resize(at + 1);
      for (size_t k = old; k <= at; ++k) entries[k] = {static_cast<int32_t>(k), 0};
    }
    // The entry's SlideIndex picks the section: an entry (2, 0) names "Slide3".
    number = static_cast<int64_t>(entries[at].SlideIndex) + 1;
  }
  const std::string digits = std::to_string(number);
  return project->FindSection(u"Slide" + std::u16string(digits.begin(), digits.end()));
}

void RandomizeOrder(TSlideOrderEntry* entries, int32_t n) {
  Randomize();
  for (int32_t i = 0; i < n; ++i) entries[i].SortKey = Random(1000000);
  // The keys are stored in the entries, so each SlideIndex moves together with its key during the
  // swaps.
  for (int32_t m = n; m >= 2; --m) {
    int32_t best = m - 1;
    for (int32_t k = m - 2; k >= 1; --k) {
      if (entries[k].SortKey > entries[best].SortKey) best = k;
    }
    if (entries[0].SortKey > entries[best].SortKey) best = 0;
    std::swap(entries[best], entries[m - 1]);
  }
}

void DoneSlideOrder() {
  std::lock_guard<std::mutex> guard(CacheLock());
  // The pointer is detached under the lock before the cache is cleared and freed.
  if (TOrderCache* cache = std::exchange(Cache(), nullptr)) {
    cache->Clear(true);
    cache->Free();
  }
}
