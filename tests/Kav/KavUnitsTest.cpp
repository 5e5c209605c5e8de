#include "Kav/KavViewer/KavUnits.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "KavLib2/ImageTaskList.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavVideo.h"
#include "KavLib2/NavPanel/NavBar2.h"
#include "KavLib2/NavPanel/VideoNavBar.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/oxStream.h"
#include "kvdemo/DemoShow.h"
#include "support/ChildProcess.h"

namespace {

TEST(PlayerUnitsTest, ListRunsInStartUpOrderOnceEach) {
  const auto& units = PlayerUnits();
  ASSERT_FALSE(units.empty());
  std::set<std::string> names;
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(units[i].Name);
    EXPECT_NE(units[i].Init, nullptr);
    EXPECT_TRUE(names.insert(units[i].Name).second) << "listed twice";
    if (i > 0) {
      EXPECT_GT(units[i].Position, units[i - 1].Position);
    }
  }
  // The hooks that several units set end as the order decides only when the chaining units
  // come after the ones they chain.
  auto position = [&](const std::string& name) {
    for (const auto& u : units)
      if (name == u.Name) return u.Position;
    return -1;
  };
  EXPECT_LT(position("NavBar2"), position("VideoNavBar"));
  EXPECT_LT(position("oxKavObjects4"), position("KavViewPort"));
  EXPECT_LT(position("KavViewPort"), position("KavVideoObject"));
  EXPECT_LT(position("oxLog"), position("oxCommandLine"));
  EXPECT_EQ(position("MainUnit"), 397);
}

// Reads the demo's first picture through the loaders in force.
bool JpegLoads() {
  std::ifstream in(std::string(KAV_DEMO_DIR) + "/files/slide1.jpg", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty()) return false;
  TRef<TStringStream> stream = MakeRef<TStringStream>(bytes);
  try {
    return LoadImageStore(stream.get(), u"slide1.jpg", false, nullptr, nullptr, false) != nullptr;
  } catch (...) {
    return false;
  }
}

// In a process of its own: the whole list changes process-wide hooks.
TEST(PlayerUnitsTest, DISABLED_ChildWiresTheHooksAndUnwindsThem) {
  if (JpegLoads()) std::_Exit(2);
  InitPlayerUnits();
  if (StartedPlayerUnits() != static_cast<int32_t>(PlayerUnits().size())) std::_Exit(3);
  TNavBarFactory bars = NavBarFactory();
  if (!bars) std::_Exit(4);
  TRef<TCustomNavBar> video = bars(u"video");
  TRef<TCustomNavBar> other = bars(u"Video");
  if (!dynamic_cast<TVideoNavBar*>(video.get())) std::_Exit(5);
  if (!other || dynamic_cast<TVideoNavBar*>(other.get())) std::_Exit(6);
  // The video object's creator is in front; it hands other codes on to the view port's.
  if (SlideObjectCreator() != &VideoCreateSlideObject) std::_Exit(7);
  if (!JpegLoads()) std::_Exit(8);
  // Slide hosts get their picture jobs' worker.
  if (HostImageTasksHook != &StartImageTaskWorker) std::_Exit(12);
  // A second start changes nothing.
  InitPlayerUnits();
  if (StartedPlayerUnits() != static_cast<int32_t>(PlayerUnits().size())) std::_Exit(9);
  video.reset();
  other.reset();
  DonePlayerUnits();
  if (StartedPlayerUnits() != 0) std::_Exit(10);
  if (JpegLoads()) std::_Exit(11);
  if (HostImageTasksHook) std::_Exit(13);
  std::_Exit(0);
}

TEST(PlayerUnitsTest, StartAndShutdownInAFreshProcess) {
  // The registry unit's file goes to a scratch folder, never to the user's settings.
  const std::string config = std::string(testing::TempDir()) + "kav-units-" + std::to_string(getpid());
  EXPECT_EQ(RunChildTest("PlayerUnitsTest.DISABLED_ChildWiresTheHooksAndUnwindsThem", {{"XDG_CONFIG_HOME", config}}), 0);
  std::filesystem::remove_all(config);
}

}  // namespace
