/*
 * Runs the music mix command on one thread against a hooked clock. RunMusicMix parses the
 * arguments and opens the show, either packed or as a project on disk. It then builds a
 * TMixSession, which swaps in an in-process clock, window layer and WAV sink and installs the
 * music units; its destructor takes them down in reverse. Each loop step advances the clock by
 * kStepMs and drives by hand the player, the loader, the stream buffers, the play timer, the sound
 * device and the channel killer, printing each channel's start. Both inboxes are claimed by the
 * calling thread, and the player is never started as a thread.
 */
#include "KavLib2/KavViewer/oxKavMusicMix.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

#include "KavLib2/KavViewer/oxKavCompositeAudio.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "KavLib2/KavViewer/oxKavMusicPlayer2.h"
#include "RoViz/Music/ChannelKiller.h"
#include "RoViz/Music/MusicChannel.h"
#include "RoViz/Music/winMusicClasses.h"
#include "RoViz/Music/winTimerChannel.h"
#include "RoViz/Win32/oqFileStream.h"
#include "RoViz/Win32/winWndAPI.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxUTF8.h"
#include "platform/user/memory_backend.h"

namespace {

// Each loop pass moves the hooked clock forward by this many milliseconds.
constexpr uint64_t kStepMs = 5;  // the player thread's pass
// One hour, the cap on the default length.
constexpr double kMaxLengthMs = 3600000;

bool ParseMs(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // The whole string must be a number from 0 to 1e9: "250" passes, while "250ms", "" and "-1"
  // fail.
  return end != text.c_str() && *end == 0 && value >= 0 && value <= 1e9;
}

// Installed as SoundDeviceFactoryHook, so the player's sound device is a TwinWaveOutDevice made
// with false.
TRef<TWaveOutDevice> SteppedDevice() { return MakeRef<TwinWaveOutDevice>(false); }

// The name a line shows: the first file of a descriptor, else the name itself.
std::string ShownName(const std::u16string& name) {
  if (!IsComposite(name)) return WideToUtf8(name);
  TCompositeParams params;
  // A descriptor that fails to load or lists no files prints "(composite)".
  if (!params.Load(name) || params.Items.empty()) return "(composite)";
  return WideToUtf8(params.Items.front()->FileName);
}

// Every mixer channel the player holds.
std::vector<TKavChannel*> Channels(TKavMusicPlayer& player) {
  std::vector<TKavChannel*> out;
  // A sequence contributes all of its channels, and a comment its single channel when it has one.
  for (auto& item : player.Items()) {
    if (auto* s = dynamic_cast<TPlaySequence*>(item.get()))
      for (auto& c : s->Channels) out.push_back(c.get());
    if (auto* c = dynamic_cast<TPlayComment*>(item.get()); c && c->Channel) out.push_back(c->Channel.get());
  }
  return out;
}

class TMixSession {
 public:
  explicit TMixSession(const std::string& wav) {
    // The clock reads now_, which starts at 1000 and moves only when Advance is called.
    win::SetClockHook([this] { return now_.load(); });
    win::ResetWindowLayer();
    win::SetWindowBackend(std::make_shared<win::MemoryWindowBackend>());
    InitGlobalWndAPI();
    win::InstallDirectSound();
    // Sound goes to the named WAV file.
    win::SelectSoundSink("wav:" + wav);
    InitMusicClasses();
    SoundDeviceFactoryHook = &SteppedDevice;
    InstallConverterFactory();
    InstallCompositeAudio();
    InstallMusicPlayerFactory();
    SetChannelKiller(MakeRef<TChannelKiller>(false));
  }
  ~TMixSession() {
    // Teardown runs in the reverse order of setup.
    SetChannelKiller(nullptr);
    DoneMusicPlayerFactory();
    DoneCompositeAudio();
    DoneConverterFactory();
    DoneMusicClasses();
    DoneGlobalWndAPI();
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
    win::SetClockHook(nullptr);
  }
  void Advance(uint64_t ms) { now_ += ms; }

 private:
  std::atomic<uint64_t> now_{1000};
};

}  // namespace

int RunMusicMix(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const TMixStepHook& onStep) {
  double from = 0, length = -1;
  // The arguments must be "mix SHOW OUT" plus option pairs, so an odd count of at least 3. For
  // example, 5 allows one --from MS pair.
  bool ok = args.size() >= 3 && args[0] == "mix" && args.size() % 2 == 1;
  for (size_t i = 3; ok && i + 1 < args.size(); i += 2) {
    if (args[i] == "--from") ok = ParseMs(args[i + 1], from);
    else if (args[i] == "--for") ok = ParseMs(args[i + 1], length);
    else ok = false;
  }
  if (!ok) {
    err << "usage: kvaudio mix SHOW OUT.wav [--from MS] [--for MS]\n";
    return 1;
  }
  InitFileStream();
  // A packed show opens as the player opens it, and plays over its locator's accessor.
  TRef<TKavShowLocator> packed;
  std::u16string packError;
  const bool isPacked = OpenPackedShow(PlayerPath(args[1]), packed, packError);
  // A packed show that fails to open stops here with the unpacker's text. A name that is not
  // packed goes on as a project.
  if (isPacked && !packed) {
    err << "kvaudio: " << args[1] << ": " << WideToUtf8(packError) << "\n";
    return 1;
  }
  TRef<TIniFile> project;
  std::filesystem::path folder;
  if (!isPacked) {
    std::filesystem::path show(args[1]);
    // Project files are read from the folder that holds the project. A folder argument is used as
    // that folder and gets Project.kav appended.
    folder = std::filesystem::is_directory(show) ? show : show.parent_path();
    if (std::filesystem::is_directory(show)) show /= "Project.kav";
    project = MakeRef<TIniFile>();
    if (!project->LoadFromFile(Utf8ToWide(show.string()))) {
      err << "kvaudio: cannot read " << show.string() << "\n";
      return 1;
    }
    // Any file reads as a project text; one with neither of the sections every show has is
    // no show, and mixing it would only give silence.
    if (!project->FindSection(u"Main") && !project->FindSection(u"Times")) {
      err << "kvaudio: " << args[1] << ": neither a packed show nor a project\n";
      return 1;
    }
  }
  // The session, which selects the WAV sink, is made only after every refusal above.
  TMixSession session(args[2]);
  TRef<TFileAccessor> accessor;
  TRef<TKavSource> source;
  try {
    if (isPacked) {
      // Share takes a reference of its own, and the locator keeps the source it built.
      source = TRef<TKavSource>::Share(packed->GetSource());
    } else {
      TRef<TFileSource> disk = MakeRef<TRealFileSource>();
      accessor = MakeRef<TFileAccessor>(disk.get());
      accessor->BaseFolder = Utf8ToWide(folder.string() + "/");
      TFileAccessor* raw = accessor.get();
      // Names the accessor does not find are opened straight from disk through OpenDiskStream.
      accessor->OnNotFound = [raw](const std::u16string& name) { return raw->OpenDiskStream(name); };
      // true: the source owns the detached project.
      source = MakeRef<TKavSource>(accessor.get(), project.detach(), true);
    }
  } catch (const Exception& e) {
    err << "kvaudio: " << args[1] << ": " << e.Message << "\n";
    return 1;
  }
  // For example, a 90-minute show mixes only 3600000 ms.
  if (length < 0) length = std::min(source->TotalTime, kMaxLengthMs);
  auto player = MakeRef<TKavMusicPlayer>(source.get(), false);
  // Both inboxes belong to this thread, because their Work is called here.
  player->Inbox()->SetOwnerThread(std::this_thread::get_id());
  player->Loader()->Inbox()->SetOwnerThread(std::this_thread::get_id());
  // SetTime only posts the seek. The first player->Work() handles it.
  player->SetTime(from, -1);
  player->SetActive(true);
  auto* device = dynamic_cast<TMusicPlayerClass*>(player->Device());
  std::set<TKavChannel*> started;
  for (double done = 0; done < length; done += kStepMs) {
    session.Advance(kStepMs);
    // The player posts its requests, the loader answers them, and the second player pass receives
    // the answers, all within one step.
    player->Work();
    player->Loader()->Work();
    player->Work();
    for (TKavChannel* channel : Channels(*player)) {
      auto* music = dynamic_cast<TChannelMusic*>(channel->Channel.get());
      if (!music) continue;
      // started prints each channel once, on its first playing step: the show time rounded to a
      // millisecond, then its name.
      if (music->IsPlaying() && started.insert(channel).second)
        out << static_cast<int64_t>(std::nearbyint(player->GetTime())) << " " << ShownName(channel->FileName) << "\n";
      for (auto& instance : music->Instances())
        if (auto* buffer = dynamic_cast<TwinWaveOutBuffer*>(instance->Buffer())) buffer->Fill();
    }
    if (device) {
      // The play timer ticks and the device mixes into the sink after every buffer has been filled
      // for this step.
      if (auto* timer = dynamic_cast<TwinTimerChannel*>(device->TimerChannel())) timer->Tick();
      if (auto* output = dynamic_cast<TwinWaveOutDevice*>(device->Device())) win::PumpSoundDevice(output->DirectSound());
    }
    ChannelKiller()->Work();
    if (onStep) onStep(*player, done + kStepMs);
  }
  // Player and source go while the music units are still installed. The session's destructor runs
  // only at return.
  player.reset();
  source.reset();
  // OpenExeShow made the packed show current, so it is released here, but only if it is still
  // current.
  if (packed && CurrentShowLocator().get() == packed.get()) SetCurrentShowLocator(nullptr);
  return 0;
}
