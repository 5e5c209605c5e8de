// The music loader: opening a sound file and starting its decoder takes time, so the music
// player never does it on its own thread. It describes each piece of sound as a TKavChannel and
// posts it to TMusicLoader (event 1), which asks the mixer's device for a channel and posts the
// filled TKavChannel back to the player's inbox (event 2). Event 3 frees a channel's mixer
// channel on the loader's thread.
//
// A TKavChannel travels between the threads only inside events (TChannelContainer holds a
// reference): the loader writes Channel and EndTime before it posts event 2; the player reads
// them after. ItemId is the one field both touch at any time (the player drops its interest by
// setting -1), so it is atomic.
//
// Names: "LoadFromDisk:" + path opens a file on disk (TFileAccessor::OpenDiskStream); any other
// name opens from the show's files. Decoder plug-ins carried inside a show are never written out
// or loaded: where "Main" opt_wmapath or opt_oggpath names one, the program's own
// "..\Common\kavwma.dll" or "..\Common\kavogg.dll" is loaded through the plug-in loader hooks.
//
// A pass is split into its work (Work: drain the inbox) and its wait (10 ms): tests and the
// offline mixer run the work on their own thread, which then owns the inbox.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "KavLib2/KavViewer/oxKavEngineTypes.h"
#include "RoViz/Music/MusicClasses.h"

class TFileAccessor;
class TIniSection;
class TChannelOperator;

constexpr uint32_t kEvCreateChannel = 1;
constexpr uint32_t kEvChannelReady = 2;
constexpr uint32_t kEvReleaseChannel = 3;

class TKavChannel : public TRefObject {
  using Parent = TRefObject;

 public:
  static constexpr double kRampMs = 10;

  TKavChannel(TChannelOperator* startList, int32_t itemId, const std::u16string& fileName, int32_t fileOffset,
              double start, double end);

  // Ready and not yet playing: joins the start list.
  void Start();
  // Playing: stops (10 ms) unless its start is still pending in the list.
  void Stop();
  // Frees the mixer channel (stopping it first when it plays).
  void ReleaseMixerChannel();

  TChannelOperator* StartList;
  TRef<TChannel> Channel;  // written by the loader before event 2
  bool Stopped = false;
  std::atomic<int32_t> ItemId;
  bool Ready = false;
  bool Playing = false;
  std::u16string FileName;
  int32_t FileOffset;
  double StartTime;
  double EndTime;

 protected:
  void Dispose() override;
};

class TChannelContainer : public TRefObject {
  using Parent = TRefObject;

 public:
  explicit TChannelContainer(TKavChannel* channel) : Channel(TRef<TKavChannel>::Share(channel)) {}
  TRef<TKavChannel> Channel;

 protected:
  void Dispose() override {
    Channel.reset();
    Parent::Dispose();
  }
};

// The channels whose start was requested in the current pass.
class TChannelOperator : public TRefObject {
 public:
  void Add(TKavChannel* channel) { list_.push_back(TRef<TKavChannel>::Share(channel)); }
  bool Contains(const TKavChannel* channel) const;
  // Plays every listed channel that has a mixer channel (10 ms ramp), then empties the list.
  void StartAll();
  size_t Count() const { return list_.size(); }

 private:
  std::vector<TRef<TKavChannel>> list_;
};

class TMusicLoader : public TKavThread {
  using Parent = TKavThread;

 public:
  static constexpr uint32_t kWaitMs = 10;

  // The device may be none (sound off); answers go to answerTo.
  TMusicLoader(TFileAccessor* accessor, TMusicPlayer* device, TThreadEventList* answerTo);

  void HandleMessage(TRefObject* sender, uint32_t eventId, bool& handled, TRefObject* data) override;
  void Pass() override;
  void Work();

 private:
  static TStream* OpenChannelStream(void* loader, void* context, const std::u16string& name);
  static void CloseChannelStream(void* loader, void* context, TStream* stream);

  TRef<TFileAccessor> accessor_;
  TRef<TMusicPlayer> device_;
  TThreadEventList* answerTo_;
};

// The plug-in loaders (set by the decoder plug-in unit; none: no plug-in), and the loader of the
// media bridge library, which reads what no decoder of our own or plug-in reads (AAC, APE, FLAC,
// a clip's sound track).
using TDecoderPluginLoader = bool (*)(const std::u16string& path);
using TDecoderPluginUnloader = void (*)();
using TBridgeLoader = bool (*)();
void SetDecoderPluginLoaders(TDecoderPluginLoader loadWma, TDecoderPluginLoader loadOgg,
                             TDecoderPluginUnloader unloadWma, TDecoderPluginUnloader unloadOgg,
                             TBridgeLoader loadBridge = nullptr);
// Start-up: the loaders are the decoder plug-in unit's own.
void InstallDecoderPluginLoaders();
// Once per process: loads the program's own WMA and Ogg plug-ins where the show's options name
// them, and the media bridge library whatever they name. The installed paths (empty when not
// installed).
void InstallDecoderPlugins(TIniSection* main);
std::u16string InstalledWmaPlugin();
std::u16string InstalledOggPlugin();
// Process end: unloads what was installed.
void UninstallDecoderPlugins();

// The log line's clock.
std::u16string MusicClockText();

// Unit start-up and shutdown, counted.
void InitKavMusicLoader();
void DoneKavMusicLoader();
