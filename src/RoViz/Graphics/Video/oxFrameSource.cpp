#include "RoViz/Graphics/Video/oxFrameSource.h"

#include <map>
#include <mutex>
#include <vector>

#include "RoViz/Win32/oqFolderEnum.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStream.h"
#include "RoViz/oxUTF8.h"

TFrameSource::TFrameSource() : Frames(MakeRef<TList>().detach()) {}

void TFrameSource::Dispose() {
  if (Frames) Frames->Clear();
  FreeAndNil(Frames);
  TRefObject::Dispose();
}

namespace {

std::atomic<TVideoSourceFactory> gFactory{nullptr};
std::atomic<TVideoNameFilter> gFilter{nullptr};

std::mutex gParamsLock;
std::map<std::string, int32_t> gParamsIndex;
std::vector<TVideoParams> gParams;

// "DD.MM.YYYY hh:mm:ss" of a system time.
std::string StampText(const win::SYSTEMTIME& t) {
  char text[64];
  snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", unsigned(t.wDay), unsigned(t.wMonth),
           unsigned(t.wYear), unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond));
  return text;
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
  auto found = gParamsIndex.find(key);
  if (found != gParamsIndex.end()) return found->second;
  const int32_t index = static_cast<int32_t>(gParams.size());
  gParams.push_back(params);
  gParamsIndex.emplace(key, index);
  return index;
}

bool FindVideoParams(const std::string& key, TVideoParams& params) {
  std::lock_guard<std::mutex> guard(gParamsLock);
  auto found = gParamsIndex.find(key);
  if (found == gParamsIndex.end()) return false;
  params = gParams[static_cast<size_t>(found->second)];
  return true;
}

void ClearVideoParams() {
  std::lock_guard<std::mutex> guard(gParamsLock);
  gParamsIndex.clear();
  gParams.clear();
}
