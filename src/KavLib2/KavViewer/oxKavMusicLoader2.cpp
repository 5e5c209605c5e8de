/*
 * Keeps the slow part of sound loading off the player's thread. The player posts a TKavChannel
 * inside a TChannelContainer. TMusicLoader::HandleMessage asks the device for a mixer channel,
 * trims EndTime to the file's length, and posts a new container back. The device reads files
 * through OpenChannelStream and CloseChannelStream, registered when the loader is built. On the
 * player's side, Start only queues a channel on a TChannelOperator, and StartAll plays the queue
 * once per pass, so channels queued in one pass begin together. Decoder plug-in state is
 * process-wide, under one mutex.
 */
#include "KavLib2/KavViewer/oxKavMusicLoader2.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Music/DllDecoder.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/modules.h"

namespace {

const std::u16string kDiskPrefix = u"LoadFromDisk:";
const std::u16string kLine = u"+++++++++++++++++++ ";

void Log(const std::u16string& text) { WriteToGlobalLog(text); }

}  // namespace

// The kernel's millisecond tick count, as decimal text.
std::u16string MusicClockText() { return Utf8ToWide(std::to_string(win::GetTickCount64())); }

// ---- TKavChannel -----------------------------------------------------------------------------

TKavChannel::TKavChannel(TChannelOperator* startList, int32_t itemId, const std::u16string& fileName,
                         int32_t fileOffset, double start, double end)
    : StartList(startList), ItemId(itemId), FileName(fileName), FileOffset(fileOffset), StartTime(start),
      EndTime(end) {}

void TKavChannel::Start() {
  // A channel the loader has not answered yet has nothing to play.
  if (!Ready || Playing) return;
  Playing = true;
  // Queued only. StartAll plays it at the end of the pass.
  if (StartList) StartList->Add(this);
}

void TKavChannel::Stop() {
  if (!Playing) return;
  Playing = false;
  // A channel still in the start list was never played, so clearing Playing is enough: StartAll
  // skips it.
  if (StartList && StartList->Contains(this)) return;
  if (Channel) Channel->Stop(kRampMs);
  Stopped = true;
  Log(kLine + u"Channel " + FileName + u" Stop Time " + MusicClockText());
}

void TKavChannel::ReleaseMixerChannel() {
  if (!Channel) return;
  // A channel that is playing and not yet stopped is ramped down before its mixer channel is
  // dropped.
  if (Playing && !Stopped) Channel->Stop(kRampMs);
  Channel.reset();
  Log(kLine + u"Destroy Channel " + FileName + u" Time " + MusicClockText());
}

void TKavChannel::Dispose() {
  ReleaseMixerChannel();
  Parent::Dispose();
}

bool TChannelOperator::Contains(const TKavChannel* channel) const {
  return std::any_of(list_.begin(), list_.end(), [channel](const TRef<TKavChannel>& c) { return c.get() == channel; });
}

void TChannelOperator::StartAll() {
  for (auto& channel : list_) {
    // A channel stopped again within the same pass is not started.
    if (!channel->Channel || !channel->Playing) continue;
    // Stopped is cleared so that a later ReleaseMixerChannel ramps this channel down.
    channel->Channel->Play(TKavChannel::kRampMs);
    channel->Stopped = false;
    Log(kLine + u"Play Channel " + channel->FileName + u" Time " + MusicClockText());
  }
  // The list holds references, so clearing it may free channels that nothing else holds.
  list_.clear();
}

// ---- TMusicLoader ----------------------------------------------------------------------------

TMusicLoader::TMusicLoader(TFileAccessor* accessor, TMusicPlayer* device, TThreadEventList* answerTo)
    : accessor_(TRef<TFileAccessor>::Share(accessor)), device_(TRef<TMusicPlayer>::Share(device)),
      answerTo_(answerTo) {
  // With no device no callbacks are set, and HandleMessage answers without a mixer channel.
  if (device_) {
    device_->SetOpenCallback({&TMusicLoader::OpenChannelStream, this});
    device_->SetCloseCallback({&TMusicLoader::CloseChannelStream, this});
  }
}

TStream* TMusicLoader::OpenChannelStream(void* loader, void*, const std::u16string& name) {
  // The loader argument is the this registered in the constructor.
  auto* self = static_cast<TMusicLoader*>(loader);
  if (!self->accessor_) return nullptr;
  const std::u16string plain = StripQuestionSuffix(name);
  try {
    // For example, "LoadFromDisk:C:\a.mp3" opens C:\a.mp3 from disk. Any other name opens from the
    // show's files.
    TRef<TStream> stream = plain.starts_with(kDiskPrefix)
                               ? self->accessor_->OpenDiskStream(plain.substr(kDiskPrefix.size()))
                               : self->accessor_->OpenStream(plain);
    // The reference goes to the device, and CloseChannelStream frees it.
    return stream.detach();
  } catch (...) {
    return nullptr;
  }
}

void TMusicLoader::CloseChannelStream(void*, void*, TStream* stream) {
  if (stream) stream->Free();
}

void TMusicLoader::HandleMessage(TRefObject*, uint32_t eventId, bool& handled, TRefObject* data) {
  auto* container = dynamic_cast<TChannelContainer*>(data);
  if (!container || !container->Channel) return;
  TKavChannel* channel = container->Channel.get();
  handled = true;
  if (eventId == kEvCreateChannel) {
    // An ItemId below 0 means the player dropped the channel, so no mixer channel is made. The
    // answer is still posted, and the player ignores it.
    if (channel->ItemId >= 0 && device_) {
      channel->Channel = device_->CreateChannel(channel->FileName, channel->FileOffset);
      if (!channel->Channel) Log(kLine + u"Channel Create ERROR");
    }
    if (channel->Channel) {
      // EndTime is trimmed to where the file runs out. With duration 60000, FileOffset 5000 and
      // StartTime 20000, end is 75000, which replaces an EndTime of 80000.
      const double end = (channel->Channel->GetDuration() - channel->FileOffset) + channel->StartTime;
      if (end < channel->EndTime) channel->EndTime = end;
    }
    // The new container holds its own reference to the channel for the trip back.
    if (answerTo_) answerTo_->Post(kEvChannelReady, MakeRef<TChannelContainer>(channel).detach());
  } else if (eventId == kEvReleaseChannel) {
    // The mixer channel is freed here, on the loader's thread.
    channel->ReleaseMixerChannel();
  }
}

void TMusicLoader::Work() { Inbox()->ProcessMessages(); }

void TMusicLoader::Pass() {
  Work();
  win::Sleep(kWaitMs);
}

// ---- decoder plug-ins --------------------------------------------------------------------------

namespace {

std::mutex gPluginLock;
TDecoderPluginLoader gLoadWma = nullptr;
TDecoderPluginLoader gLoadOgg = nullptr;
TDecoderPluginUnloader gUnloadWma = nullptr;
TDecoderPluginUnloader gUnloadOgg = nullptr;
TBridgeLoader gLoadBridge = nullptr;
bool gBridgeAsked = false;
std::u16string gWmaPath;
std::u16string gOggPath;
std::set<std::u16string> gPluginsSaidMissing;

void InstallOne(TIniSection* main, const char16_t* key, const char16_t* library, TDecoderPluginLoader load,
                std::u16string& installed, const char16_t* failure) {
  // A format already installed is not loaded again.
  if (!installed.empty()) return;
  if (TIniList::ReadString(main, key, u"").empty()) return;
  // The show names a plug-in of its own: ours is loaded in its place, never the show's.
  std::u16string path = ProgramFolder() + u"..\\Common\\" + library;
  // With no loader function set, the load counts as failed.
  if (load && load(path)) {
    installed = path;
  } else {
    Log(failure);
    // Which library and why, once: the show's sound in that format stays silent.
    if (gPluginsSaidMissing.insert(path).second) {
      // An empty module error is reported as "not found".
      const std::string why = load ? win::LastModuleError() : std::string("no plug-in loader");
      Log(u"Decoder plug-in not loaded: " + path + u": " + Utf8ToWide(why.empty() ? "not found" : why));
    }
  }
}

}  // namespace

void SetDecoderPluginLoaders(TDecoderPluginLoader loadWma, TDecoderPluginLoader loadOgg,
                             TDecoderPluginUnloader unloadWma, TDecoderPluginUnloader unloadOgg,
                             TBridgeLoader loadBridge) {
  std::lock_guard<std::mutex> guard(gPluginLock);
  gLoadWma = loadWma;
  gLoadOgg = loadOgg;
  gUnloadWma = unloadWma;
  gUnloadOgg = unloadOgg;
  gLoadBridge = loadBridge;
}

void InstallDecoderPluginLoaders() {
  // Installs the decoder plug-in unit's own load and unload functions, and InitFFMpegDecoder as
  // the bridge loader.
  SetDecoderPluginLoaders(LoadWmaDecoder, LoadOggDecoder, UnloadWmaDecoder, UnloadOggDecoder, InitFFMpegDecoder);
}

void InstallDecoderPlugins(TIniSection* main) {
  std::lock_guard<std::mutex> guard(gPluginLock);
  InstallOne(main, u"opt_wmapath", u"kavwma.dll", gLoadWma, gWmaPath, u"WMA INITIALIZE FAILED");
  InstallOne(main, u"opt_oggpath", u"kavogg.dll", gLoadOgg, gOggPath, u"OGG INITIALIZE FAILED");
  // The bridge stays loaded until the decoder unit shuts down; a library that does not load is
  // not asked again.
  if (gLoadBridge && !gBridgeAsked) {
    gBridgeAsked = true;
    gLoadBridge();
  }
}

std::u16string InstalledWmaPlugin() {
  std::lock_guard<std::mutex> guard(gPluginLock);
  return gWmaPath;
}

std::u16string InstalledOggPlugin() {
  std::lock_guard<std::mutex> guard(gPluginLock);
  return gOggPath;
}

void UninstallDecoderPlugins() {
  std::lock_guard<std::mutex> guard(gPluginLock);
  // Unloaders run only for formats that were installed. Clearing the paths and gBridgeAsked lets a
  // later InstallDecoderPlugins install them again.
  if (!gWmaPath.empty() && gUnloadWma) gUnloadWma();
  if (!gOggPath.empty() && gUnloadOgg) gUnloadOgg();
  gWmaPath.clear();
  gOggPath.clear();
  gBridgeAsked = false;
}

// Nothing to set up: start-up only counts.
namespace {
int32_t gMusicLoaderInit = 0;
}  // namespace

void InitKavMusicLoader() { ++gMusicLoaderInit; }
void DoneKavMusicLoader() {
  // An extra Done leaves the count at zero.
  if (gMusicLoaderInit > 0) --gMusicLoaderInit;
}
