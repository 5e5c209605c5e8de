/*
 * Tests TMusicLoader and the installing of decoder plug-ins. A fake device and fake channel record
 * what the loader asks of them, and Answers collects kEvChannelReady replies on the test thread.
 * The first test posts create and release messages to the loader's inbox, calls Work to handle
 * them, then ProcessMessages to deliver the replies. It checks channel creation, end-time cuts,
 * and TKavChannel start and stop through a TChannelOperator. The other tests check the device open
 * callback the loader installs for "LoadFromDisk:" names, that plug-in paths come from the
 * program's Common folder and not from the show, that the bridge library is loaded once per
 * install, and a child-process run of the real loaders.
 */
#include "KavLib2/KavViewer/oxKavMusicLoader2.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/support/SourceTestSupport.h"
#include "RoViz/Music/DllDecoder.h"
#include "RoViz/oxUTF8.h"
#include "support/ChildProcess.h"

namespace {

// Its duration of 4000 ms drives the end-time cut checked below; IsPlaying is derived from the two
// counters.
class FakeChannel : public TChannel {
 public:
  TMusicPlayer* GetPlayer() override { return nullptr; }
  std::u16string GetName() override { return u""; }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  double GetDuration() override { return 4000; }
  double GetPosition() override { return 0; }
  void SetPosition(double) override {}
  // The comma operator counts the call and then returns true.
  bool Play(double) override { return ++plays, true; }
  bool Stop(double) override { return ++stops, true; }
  bool IsPlaying() override { return plays > stops; }
  int plays = 0, stops = 0;
};

class FakeDevice : public TMusicPlayer {
 public:
  bool IsReady() override { return true; }
  // The callbacks the loader sets are kept so the test can call them directly.
  void SetCloseCallback(TStreamCloseCallback c) override { close = c; }
  void SetOpenCallback(TStreamOpenCallback c) override { open = c; }
  TStreamOpenCallback GetOpenCallback() override { return open; }
  TStreamCloseCallback GetCloseCallback() override { return close; }
  double GetPosition() override { return 0; }
  // Every request is recorded. The name "bad" gives null, which stands for a channel that fails to
  // open.
  TRef<TChannel> CreateChannel(const std::u16string& name, double start) override {
    names.push_back(name);
    starts.push_back(start);
    if (name == u"bad") return nullptr;
    return MakeRef<FakeChannel>();
  }
  TStreamOpenCallback open;
  TStreamCloseCallback close;
  std::vector<std::u16string> names;
  std::vector<double> starts;
};

class Answers : public TRefObject {
 public:
  // The inbox belongs to the test thread, so ProcessMessages here delivers the loader's replies.
  Answers() : Inbox(MakeRef<TThreadEventList>()) {
    Inbox->SetOwnerThread(std::this_thread::get_id());
    Inbox->OnMessage = TMessageHandler::Of<&Answers::Handle>(this);
  }
  void Handle(TRefObject*, uint32_t id, bool& handled, TRefObject* data) {
    // Every message is taken as handled, but only ready events add their channel to got.
    handled = true;
    if (auto* c = dynamic_cast<TChannelContainer*>(data); c && id == kEvChannelReady) got.push_back(c->Channel);
  }
  TRef<TThreadEventList> Inbox;
  std::vector<TRef<TKavChannel>> got;
};

}  // namespace

TEST(MusicLoader, CreatesChannelsCutsTheirEndAndReleasesThem) {
  auto device = MakeRef<FakeDevice>();
  auto answers = MakeRef<Answers>();
  auto accessor = sourcetest::NewTestAccessor();
  auto loader = MakeRef<TMusicLoader>(accessor.get(), device.get(), answers->Inbox.get());
  // Work is called from this thread, so the loader's inbox is given this thread as its owner.
  loader->Inbox()->SetOwnerThread(std::this_thread::get_id());
  auto list = MakeRef<TChannelOperator>();
  auto good = MakeRef<TKavChannel>(list.get(), 7, u"song", 1000, 500, 9000);
  auto bad = MakeRef<TKavChannel>(list.get(), 7, u"bad", 0, 0, 100);
  // The id -1 channel is answered but never reaches the device, as the names below show.
  auto dropped = MakeRef<TKavChannel>(list.get(), -1, u"song", 0, 0, 100);
  for (auto* c : {good.get(), bad.get(), dropped.get()})
    loader->Inbox()->Post(kEvCreateChannel, MakeRef<TChannelContainer>(c).detach());
  loader->Work();
  answers->Inbox->ProcessMessages();
  // All three requests get a reply: the good one, the failed one and the dropped one.
  ASSERT_EQ(answers->got.size(), 3u);
  EXPECT_EQ(device->names, (std::vector<std::u16string>{u"song", u"bad"}));
  EXPECT_EQ(device->starts[0], 1000);
  ASSERT_TRUE(good->Channel);
  // With the fake's 4000 ms and the arguments 1000 and 500, the end becomes 3500, which is earlier
  // than the planned 9000.
  EXPECT_EQ(good->EndTime, 4000 - 1000 + 500);  // the file ends before the planned end
  EXPECT_FALSE(bad->Channel);
  EXPECT_FALSE(dropped->Channel);

  // Start joins the list; the list plays it; Stop stops it with its ramp.
  auto* mixer = static_cast<FakeChannel*>(good->Channel.get());
  good->Ready = true;
  good->Start();
  // A second Start does not join the list again.
  good->Start();
  EXPECT_EQ(list->Count(), 1u);
  list->StartAll();
  EXPECT_EQ(mixer->plays, 1);
  good->Stop();
  EXPECT_EQ(mixer->stops, 1);
  EXPECT_TRUE(good->Stopped);
  // A start and a stop in one pass never reach the mixer channel.
  good->Start();
  good->Stop();
  list->StartAll();
  EXPECT_EQ(mixer->plays, 1);
  // Release clears the TKavChannel's mixer channel.
  loader->Inbox()->Post(kEvReleaseChannel, MakeRef<TChannelContainer>(good.get()).detach());
  loader->Work();
  EXPECT_FALSE(good->Channel);
}

TEST(MusicLoader, LoadFromDiskNamesOpenFromTheDisk) {
  auto device = MakeRef<FakeDevice>();
  auto accessor = sourcetest::NewTestAccessor();
  // No reply inbox is needed, since no channel is requested.
  auto loader = MakeRef<TMusicLoader>(accessor.get(), device.get(), nullptr);
  const std::string name = "kav-loader-test-" + std::to_string(::getpid()) + ".bin";
  std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream(path) << "abc";
  // The "LoadFromDisk:" prefix makes the loader's open callback read a disk file; a path that is
  // not there gives null.
  TStream* stream = device->open.code(device->open.data, nullptr, u"LoadFromDisk:" + Utf8ToWide(path));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetSize(), 3);
  device->close.code(device->close.data, nullptr, stream);
  EXPECT_EQ(device->open.code(device->open.data, nullptr, u"LoadFromDisk:/no/such/file"), nullptr);
  std::filesystem::remove(path);
}

TEST(MusicLoader, PluginsAreOursNeverTheShows) {
  // Static, because the loader lambdas capture nothing.
  static std::vector<std::u16string> loaded;
  loaded.clear();
  // The wma loader records its path and succeeds; the ogg loader always fails.
  SetDecoderPluginLoaders([](const std::u16string& p) { return loaded.push_back(p), true; },
                          [](const std::u16string&) { return false; }, nullptr, nullptr);
  auto project = projecttext::TProjectText("Main/opt_wmapath=show\\wma.dll\nMain/opt_oggpath=show\\ogg.dll").Load();
  InstallDecoderPlugins(project->FindSection(u"Main"));
  ASSERT_EQ(loaded.size(), 1u);
  // The show's own show\wma.dll path is ignored and the program's Common copy is used.
  EXPECT_TRUE(loaded[0].ends_with(u"..\\Common\\kavwma.dll"));
  EXPECT_EQ(InstalledWmaPlugin(), loaded[0]);
  EXPECT_TRUE(InstalledOggPlugin().empty());  // its loader failed: "OGG INITIALIZE FAILED"
  InstallDecoderPlugins(project->FindSection(u"Main"));
  EXPECT_EQ(loaded.size(), 1u);  // once per process
  UninstallDecoderPlugins();
  // Resets the loaders so later tests start without them.
  SetDecoderPluginLoaders(nullptr, nullptr, nullptr, nullptr);
}

// The bridge library reads what has no decoder of its own (AAC, APE, FLAC, a clip's sound): it is
// loaded with the plug-ins whether or not the show names any, once until they are uninstalled.
TEST(MusicLoader, TheBridgeIsLoadedWithThePluginsOnce) {
  static int bridgeLoads = 0;
  bridgeLoads = 0;
  // The bridge loader counts its calls and reports failure.
  SetDecoderPluginLoaders(nullptr, nullptr, nullptr, nullptr, [] { return ++bridgeLoads, false; });
  auto project = projecttext::TProjectText("Main/opt_speed=1").Load();
  InstallDecoderPlugins(project->FindSection(u"Main"));
  InstallDecoderPlugins(project->FindSection(u"Main"));
  EXPECT_EQ(bridgeLoads, 1) << "a library that did not load is not asked again";
  UninstallDecoderPlugins();
  // Uninstalling allows the bridge to be tried again.
  InstallDecoderPlugins(project->FindSection(u"Main"));
  EXPECT_EQ(bridgeLoads, 2);
  UninstallDecoderPlugins();
  SetDecoderPluginLoaders(nullptr, nullptr, nullptr, nullptr);
  InstallDecoderPlugins(project->FindSection(u"Main"));
  EXPECT_EQ(bridgeLoads, 2) << "no loader, no load";
  UninstallDecoderPlugins();
}

// Run alone: the plug-ins are installed once per process.
TEST(MusicLoaderChild, DISABLED_TheRealLoadersLoadTheBuildsOggPluginAndTheBridge) {
  InstallDecoderPluginLoaders();
  auto project = projecttext::TProjectText("Main/opt_oggpath=show\\ogg.dll").Load();
  InstallDecoderPlugins(project->FindSection(u"Main"));
  const bool installed = InstalledOggPlugin().ends_with(u"..\\Common\\kavogg.dll") && InstalledWmaPlugin().empty() &&
                         BridgeDecoder() != nullptr;
  UninstallDecoderPlugins();
  UnloadDecoders();
  // _Exit ends the child at once, so its exit code carries the result to the parent.
  std::_Exit(installed ? 0 : 1);
}

TEST(MusicLoader, TheRealLoadersLoadTheBuildsOggPluginAndTheBridge) {
  // Run in a separate process, whose exit code of 0 means all three checks held.
  EXPECT_EQ(RunChildTest("MusicLoaderChild.DISABLED_TheRealLoadersLoadTheBuildsOggPluginAndTheBridge", {}), 0);
}
