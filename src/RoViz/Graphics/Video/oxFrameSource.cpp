/*
 * Holds the hooks and state shared by video frame sources. A source's frame list lives from
 * construction to Dispose. Each YUV image keeps one release callback, guarded by a single
 * process-wide re-entrant lock. OpenVideoSource reads the installed factory and name filter
 * atomically and, on success, records the source's parameters through RegisterVideoParams. That
 * cache of key to slot index and slot array is guarded by gParamsLock, and Init and Done both
 * empty it.
 */
#include "RoViz/Graphics/Video/oxFrameSource.h"

#include <mutex>
#include <vector>

#include "RoViz/Win32/oqFolderEnum.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxDateText.h"
#include "RoViz/oxHashUtils.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStream.h"
#include "RoViz/oxUTF8.h"

TFrameSource::TFrameSource() : Frames(MakeRef<TList>().detach()) {}

std::recursive_mutex& YUVReleaseHookLock() {
  static std::recursive_mutex lock;
  return lock;
}

void TYUVImage::SetReleaseCallback(TReleaseCallback callback, void* owner) {
  std::lock_guard<std::recursive_mutex> guard(YUVReleaseHookLock());
  onRelease_ = callback;
  // The owner is kept only with a callback, so setting a null callback also drops the owner.
  releaseOwner_ = callback ? owner : nullptr;
}

void TYUVImage::ClearReleaseCallback(void* owner) {
  std::lock_guard<std::recursive_mutex> guard(YUVReleaseHookLock());
  // A hook installed by another owner is left in place.
  if (releaseOwner_ != owner) return;
  onRelease_ = nullptr;
  releaseOwner_ = nullptr;
}

void TYUVImage::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> guard(YUVReleaseHookLock());
    // The hook is copied and cleared before it is called, all under the lock, so it runs at most
    // once and a concurrent ClearReleaseCallback either comes first or finds it gone. The
    // inherited clean-up runs after the lock is released.
    TReleaseCallback callback = onRelease_;
    void* owner = releaseOwner_;
    onRelease_ = nullptr;
    releaseOwner_ = nullptr;
    if (callback) callback(owner, this);
  }
  TMonitor::Dispose();
}

void TFrameSource::Dispose() {
  if (Frames) Frames->Clear();
  FreeAndNil(Frames);
  TRefObject::Dispose();
}

namespace {

std::atomic<TVideoSourceFactory> gFactory{nullptr};
std::atomic<TVideoNameFilter> gFilter{nullptr};

constexpr int32_t kFirstSlots = 16;

// Guarded by gParamsLock.
std::mutex gParamsLock;
TIntHashList gParamsIndex;
std::vector<TVideoParams> gParams;  // the slots; gParamsCount of them are used
int32_t gParamsCount = 0;

std::string StampText(const win::SYSTEMTIME& t) {
  return WideToUtf8(SystemTimeToText(t, u"DD.MM.YYYY", kTimeHours | kTimeMinutes | kTimeSeconds));
}

}  // namespace

TVideoSourceFactory SetVideoSourceFactory(TVideoSourceFactory factory) { return gFactory.exchange(factory); }
TVideoNameFilter SetVideoNameFilter(TVideoNameFilter filter) { return gFilter.exchange(filter); }

TRef<TFrameSource> OpenVideoSource(TStream* stream, bool ownsStream, const std::u16string& name) {
  TVideoSourceFactory factory = gFactory.load();
  if (!factory) return nullptr;
  if (TVideoNameFilter filter = gFilter.load(); filter && !filter(name)) {
    if (ownsStream && stream) stream->Free();
    return nullptr;
  }
  TRef<TFrameSource> source = factory(stream, ownsStream, name);
  if (source) {
    TFileRecord record;
    FindFileRecord(name, record);
    RegisterVideoParams(WideToUtf8(name) + ":" + StampText(record.LastWrite), source->VideoParams);
  }
  return source;
}

int32_t RegisterVideoParams(const std::string& key, const TVideoParams& params) {
  std::lock_guard<std::mutex> guard(gParamsLock);
  // A key already present keeps its first parameters; the new ones are dropped and the old slot
  // index is returned.
  const int32_t found = gParamsIndex.GetValue(key, -1);
  if (found >= 0) return found;
  const int32_t index = gParamsCount;
  // Example: with 16 slots all used, registration 17 resizes to 32 and takes slot 16.
  if (index >= int32_t(gParams.size())) {
    gParams.resize(gParams.empty() ? size_t(kFirstSlots) : gParams.size() * 2);
    KAV_ASSERT(int32_t(gParams.size()) > index, "oxFrameSource: video parameter slots did not grow");
  }
  gParams[size_t(index)] = params;
  ++gParamsCount;
  gParamsIndex.SetValue(key, index);
  return index;
}

bool FindVideoParams(const std::string& key, TVideoParams& params) {
  std::lock_guard<std::mutex> guard(gParamsLock);
  const int32_t found = gParamsIndex.GetValue(key, -1);
  if (found < 0) return false;
  params = gParams[size_t(found)];
  return true;
}

void ClearVideoParams() {
  std::lock_guard<std::mutex> guard(gParamsLock);
  gParamsIndex.Clear();
  gParams.clear();
  // After clear the size is 0, so VideoParamsCapacity answers 0 and the next registration starts
  // again from 16 slots.
  gParams.shrink_to_fit();
  gParamsCount = 0;
}

int32_t VideoParamsCapacity() {
  std::lock_guard<std::mutex> guard(gParamsLock);
  return int32_t(gParams.size());
}

void InitFrameSource() { ClearVideoParams(); }

void DoneFrameSource() { ClearVideoParams(); }
