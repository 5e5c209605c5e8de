// The slide loader: the window parameters it reads and the slide lists it hands over.
#include "KavLib2/KavViewer/oxKavSlideLoader2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/Win32/oxScreen.h"
#include "platform/kernel/kernel.h"
#include "support/Capture.h"

namespace {

std::string Show(const std::string& main) {
  return "[Main]\r\n" + main +
         "[Times]\r\nopt_slidescount=3\r\nopt_synchpos1=1000\r\nopt_synchpos2=2000\r\nopt_synchpos3=3000\r\n"
         "[Slide1]\r\nobject Container:Root\r\nend\r\n[Slide2]\r\nobject Container:Root\r\nend\r\n"
         "[Slide3]\r\nobject Container:Root\r\nend\r\n";
}

class SlideLoaderTest : public slidetest::SlideTest {
 public:
  TRef<TKavSlideLoader> MakeLoader(const std::string& main) {
    source = MakeMemorySource(Show(main));
    return MakeRef<TKavSlideLoader>(source.get(), 3, nullptr, nullptr, false);
  }
  void TearDown() override {
    source.reset();
    SlideTest::TearDown();
  }
  TRef<TKavSource> source;
};

TEST_F(SlideLoaderTest, WindowParameters) {
  TSize screen{};
  GetScreen()->GetScreenSize(screen);
  const std::string named = "projectname=Holiday\r\nopt_scr_caption=Our trip\r\n";
  struct Case {
    std::string main;
    int32_t width, height;
    std::u16string name;
    bool bordered;
    int32_t mode;
  } cases[] = {
      {"opt_scr_full=0\r\nopt_withoutborder=0\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n" + named, 800, 600,
       u"Our trip", true, kWindowBordered},
      {"opt_scr_full=1\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n" + named, screen.cx, screen.cy, u"Holiday", false,
       kWindowFullScreen},
      {"opt_scr_full=3\r\nopt_withoutborder=0\r\nopt_scr_width=1024\r\nopt_scr_height=768\r\n" + named, 1024, 768,
       u"Holiday", false, kWindowBorderless},
      {"opt_scr_full=2\r\nopt_scr_width=1024\r\n", screen.cx, screen.cy, u"KavShow", false, kWindowBorderless},
      {"opt_scr_full=0\r\n" + named, 640, 480, u"Holiday", false, kWindowBorderless},  // no border by default
      {"", screen.cx, screen.cy, u"KavShow", false, kWindowFullScreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    TRef<TKavSlideLoader> loader = MakeLoader(c.main);
    EXPECT_EQ(loader->Width, c.width);
    EXPECT_EQ(loader->Height, c.height);
    EXPECT_EQ(loader->Name, c.name);
    EXPECT_EQ(loader->Bordered, c.bordered);
    EXPECT_EQ(loader->WindowMode(), c.mode);
  }
}

TEST_F(SlideLoaderTest, AMissingSourceIsAnAssertion) {
  DebugCapture debug;
  EXPECT_THROW(MakeRef<TKavSlideLoader>(nullptr, 3, nullptr, nullptr, false), EAbort);
}

// Lists are sent and the loader waits until they were taken: the lists reach the inbox's
// owner in order, each the cache's list of its moment, and hold their slides.
TEST_F(SlideLoaderTest, ListsAreSentAsTheCacheChanges) {
  TRef<TKavSlideLoader> loader = MakeLoader("opt_scr_full=0\r\n");
  loader->Width = 320;
  loader->Height = 240;
  loader->SetupOutput(false);
  EXPECT_EQ(loader->GetVisibleRect(), (TRect{0, 30, 320, 210}));  // the 16:9 default design, letterboxed
  TRef<TThreadEventList> inbox = MakeRef<TThreadEventList>();
  inbox->SetOwnerThread(std::this_thread::get_id());
  std::vector<std::vector<int32_t>> lists;
  struct Receiver {
    std::vector<std::vector<int32_t>>* lists;
    TKavSlideLoader* loader;
    void Take(TRefObject*, uint32_t id, bool& handled, TRefObject* data) {
      handled = true;
      auto* list = dynamic_cast<TSlideData*>(data);
      ASSERT_TRUE(list);
      EXPECT_EQ(id, uint32_t(kEvSlideList));
      EXPECT_EQ(list->Loader, loader);
      std::vector<int32_t> positions;
      for (int32_t k = 0; k < list->Count; ++k) {
        EXPECT_TRUE(list->Holders[k]->Slide);
        positions.push_back(list->Holders[k]->Position);
      }
      lists->push_back(positions);
    }
  } receiver{&lists, loader.get()};
  inbox->OnMessage = TMessageHandler::Of<&Receiver::Take>(&receiver);
  loader->Target = inbox;
  loader->Timing->Time = 1500;  // inside slide 2 (position 1)
  ASSERT_TRUE(loader->Start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lists.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    inbox->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  loader->Stop();
  ASSERT_GE(lists.size(), 3u);
  EXPECT_EQ(lists[0], (std::vector<int32_t>{1}));
  EXPECT_EQ(lists[1], (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(lists[2], (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(loader->ListCount.load(), 3);
  EXPECT_TRUE(loader->FailureText().empty());
}

TEST_F(SlideLoaderTest, AClosedTargetDoesNotHoldTheLoader) {
  TRef<TKavSlideLoader> loader = MakeLoader("");
  loader->Target = MakeRef<TThreadEventList>();
  loader->Target->ClearQueue();
  ASSERT_TRUE(loader->Start());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (loader->ListCount.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(loader->ListCount.load(), 3);
  loader->Stop();
  EXPECT_FALSE(loader->Running());
}

// While the cache builds a slide, the loader's thread carries its stop test: it says go while
// the loader's time keeps the slide in the window, and stop once the loader is told to end or a
// jump takes the slide out of the window (past it or back before it), so that the slide's
// decodes give up. A build that was told to stop and still is when it ends (its slide out of the
// window, or the loader ending) is not kept: handed on unreadied, the slide would be readied in
// full by the engine on its own thread, holding up the jumps that came since. A build whose slide
// came back into the window before it ended is kept.
TEST_F(SlideLoaderTest, ABuildIsToldToStopWhenTheLoaderEndsOrAJumpLeavesItsSlideAndIsNotHandedOnStopped) {
  std::string text = "[Main]\r\n[Times]\r\nopt_slidescount=8\r\n";
  for (int k = 1; k <= 8; ++k) text += "opt_synchpos" + std::to_string(k) + "=" + std::to_string(k * 1000) + "\r\n";
  for (int k = 1; k <= 8; ++k) text += "[Slide" + std::to_string(k) + "]\r\nobject Container:Root\r\nend\r\n";
  struct Case {
    const char* name;
    double buildAt, movedTo, endsAt;  // the loader's time as the build starts, while it runs, as it ends
    bool terminate;
    bool stop;  // what the stop test says while the build runs
    bool kept;
  } cases[] = {
      {"the time moves on inside the slide", 500, 900, 900, false, false, true},
      {"a jump past the slide", 500, 4500, 4500, false, true, false},
      {"a jump back before the slide", 4500, 500, 500, false, true, false},
      {"a jump past the slide and back", 500, 4500, 500, false, true, true},
      {"the loader is told to end", 500, 500, 500, true, true, false},
  };
  struct Probe {
    TKavSlideLoader* loader;
    const Case* c;
    int builds = 0;
    bool before = true, during = false;
    void Added(TSlideCache*, TDrawContainer*) {
      if (builds++ > 0) return;
      before = LoadStopAsked();
      loader->Timing->Time = c->movedTo;
      if (c->terminate) loader->Terminate();
      during = LoadStopAsked();
      loader->Timing->Time = c->endsAt;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source = MakeMemorySource(text);
    TRef<TKavSlideLoader> loader = MakeRef<TKavSlideLoader>(source.get(), 3, nullptr, nullptr, false);
    loader->Timing->Time = c.buildAt;
    Probe probe{loader.get(), &c};
    loader->Cache->OnAdded = TContainerAddedHook::Of<&Probe::Added>(&probe);
    loader->Pass();
    EXPECT_EQ(probe.builds, 1);
    EXPECT_FALSE(probe.before);
    EXPECT_EQ(probe.during, c.stop);
    EXPECT_FALSE(LoadStopAsked());  // only while the build runs
    EXPECT_EQ(loader->Cache->Containers.size(), c.kept ? 1u : 0u);
  }
}

// A build whose picture's open is stopped (the time jumped past the slide, and back before the
// build ended) is given up: the loader goes on, and builds the slide again with its picture
// whole, rather than keeping a slide whose picture the stop left unmade.
TEST_F(SlideLoaderTest, ABuildStoppedInAPicturesOpenIsMadeAgainWhole) {
  Memory()->Files[u"p.raw"] = accessortest::RawPicture(32, 24, 3);
  std::string text = "[Main]\r\n[Times]\r\nopt_slidescount=4\r\n";
  for (int k = 1; k <= 4; ++k) text += "opt_synchpos" + std::to_string(k) + "=" + std::to_string(k * 1000) + "\r\n";
  for (int k = 1; k <= 4; ++k)
    text += "[Slide" + std::to_string(k) +
            "]\r\nobject Container:Root\r\nobject P:Image\r\nGUID={P}\r\nImageName=p.raw\r\nend\r\nend\r\n";
  source = MakeMemorySource(text);
  TRef<TKavSlideLoader> loader = MakeRef<TKavSlideLoader>(source.get(), 3, nullptr, nullptr, false);
  struct Probe {
    TKavSlideLoader* loader;
    int builds = 0;
    void Added(TSlideCache*, TDrawContainer* container) {
      if (builds++ > 0) {
        container->Slide->Transform(true);
        return;
      }
      struct Back {
        TKavSlideLoader* loader;
        ~Back() { loader->Timing->Time = 500; }
      } back{loader};
      loader->Timing->Time = 3500;
      container->Slide->Transform(true);
    }
  } probe{loader.get()};
  loader->Cache->OnAdded = TContainerAddedHook::Of<&Probe::Added>(&probe);
  loader->Timing->Time = 500;
  EXPECT_NO_THROW(loader->Pass());
  EXPECT_TRUE(loader->Cache->Containers.empty());
  EXPECT_NO_THROW(loader->Pass());
  ASSERT_EQ(probe.builds, 2);
  ASSERT_EQ(loader->Cache->Containers.size(), 1u);
  TDrawContainer* built = loader->Cache->Containers.front().get();
  EXPECT_EQ(built->Position, 0);
  std::function<TKavImage*(TKavObject*)> find = [&](TKavObject* object) -> TKavImage* {
    if (auto* image = dynamic_cast<TKavImage*>(object)) return image;
    for (TKavObject* child : object->Children)
      if (TKavImage* image = find(child)) return image;
    return nullptr;
  };
  TKavImage* picture = find(built->Slide.get());
  ASSERT_TRUE(picture && picture->Image);
  EXPECT_EQ(ImageErrorOf(picture->Image.get()), TImageError::None);
  EXPECT_EQ(accessortest::PixelsOf(picture->Image.get()), accessortest::ExpectedPixels(32, 24, 3));
}

}  // namespace
