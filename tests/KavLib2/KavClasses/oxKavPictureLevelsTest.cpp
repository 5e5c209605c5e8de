// A slide's pictures decoded side by side while it is readied, and a stop reaching every decode.
#include "KavLib2/KavClasses/oxKavPictureLevels.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/oqLoadCallBack.h"

namespace picture_levels_test {

// Level decodes that meet: each waits (a minute at most) until `Expected` decodes have been
// inside at once, so a test sees how many ran side by side without timing anything.
// With ExpectedAsks set, they also wait until that many pictures' working memory was asked for
// (each picture taken up by a thread).
struct TGate {
  std::mutex Lock;
  std::condition_variable Changed;
  int Expected = 1;
  int ExpectedAsks = 0;
  int Inside = 0, Most = 0, Done = 0, Asks = 0;
  int64_t BytesInside = 0, MostBytes = 0;
  bool Met = false, GaveUp = false;
  std::set<std::thread::id> Threads;
  // Set when the decodes met: what each one's thread stop test said then.
  bool StopWhenMet = false;
  std::vector<bool> StopSeen;

  void Ask() {
    std::lock_guard<std::mutex> guard(Lock);
    ++Asks;
    CheckMet();
  }
  void CheckMet() {
    if (Asks >= ExpectedAsks && Inside >= Expected) Met = true;
    Changed.notify_all();
  }

  void Enter(int64_t bytes = 0) {
    std::unique_lock<std::mutex> lock(Lock);
    Threads.insert(std::this_thread::get_id());
    Most = std::max(Most, ++Inside);
    MostBytes = std::max(MostBytes, BytesInside += bytes);
    CheckMet();
    if (!Changed.wait_for(lock, std::chrono::minutes(1), [&] { return Met || GaveUp; })) GaveUp = true;
    Changed.notify_all();
    if (StopWhenMet) {
      lock.unlock();
      const bool seen = LoadStopAsked();
      lock.lock();
      StopSeen.push_back(seen);
    }
    --Inside;
    BytesInside -= bytes;
    ++Done;
  }
};

TGate* gGate = nullptr;

class TGatedStore : public TSysBitmapStore {
 public:
  TGatedStore(const std::u16string& name, TPostLoadHookFactory hooks, void* data, int64_t bytes = 0)
      : TSysBitmapStore(name, hooks, data, PixelFormatA8R8G8B8(), TSize{40, 30}), bytes_(bytes) {}

  int64_t DecodeWorkingBytes(int32_t) const override {
    gGate->Ask();
    return bytes_;
  }

 protected:
  void GetLevelFromSource(int32_t index, TLevelRecord& level) override {
    if (index != 0) return;
    gGate->Enter(bytes_);
    level.Bitmap = CreateSysBitmap(40, 30, PixelFormatA8R8G8B8()).detach();
    level.Owned = true;
    level.Level = 0;
  }

 private:
  const int64_t bytes_;
};

TRef<TBitmapStore> LoadGated(TStream* stream, const std::u16string& name, bool ownsStream, TPostLoadHookFactory hooks,
                             void* data) {
  if (ownsStream) stream->Free();
  return MakeRef<TGatedStore>(name, hooks, data);
}

// Asks for the level drawn when a picture is readied, as the 3D drawer does before it fills the
// tiles.
class TLevelDrawer : public slidetest::TImageDrawer {
 public:
  void PrepareImage(TImage* image, const TImageDrawRecord& record) override {
    TImageDrawer::PrepareImage(image, record);
    image->Store()->GetMipLevel(record.MipLevel, nullptr, nullptr);
  }
};

std::string GatedShow(int pictures) {
  std::string objects;
  for (int k = 0; k < pictures; ++k) {
    const std::string n = std::to_string(k);
    objects += "object P" + n + ":Image\r\nGUID={P" + n + "}\r\nImageName=p" + n + ".gate\r\nend\r\n";
  }
  return "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n[Times]\r\nopt_slidescount=1\r\n"
         "opt_synchpos1=5000\r\n[Slide1]\r\nobject Container:Root\r\n" +
         objects + "end\r\n";
}

class PictureLevels : public slidetest::SlideTest {
 protected:
  void SetUp() override {
    SlideTest::SetUp();
    RegisterImageLoader(&LoadGated, {u".gate"});
    gGate = &gate_;
  }
  void TearDown() override {
    SetPictureDecodeThreads(0);
    SetPictureDecodeBudget(0);
    UnregisterImageLoader(&LoadGated);
    gGate = nullptr;
    SlideTest::TearDown();
  }
  TGate gate_;
};

TEST_F(PictureLevels, ASlidesPicturesAreDecodedSideBySideOnceEach) {
  constexpr int kPictures = 3;
  for (int k = 0; k < kPictures; ++k) Memory()->Files[u"p" + std::u16string(1, char16_t(u'0' + k)) + u".gate"] = "x";
  SetPictureDecodeThreads(kPictures);
  gate_.Expected = kPictures;
  TRef<TKavSource> source = MakeMemorySource(GatedShow(kPictures));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  ASSERT_TRUE(container->Slide);
  TLevelDrawer drawer;
  container->Slide->PreparePictures(&drawer);
  EXPECT_FALSE(gate_.GaveUp);
  EXPECT_EQ(gate_.Most, kPictures) << "the pictures' decodes ran side by side";
  EXPECT_EQ(gate_.Threads.size(), size_t(kPictures));
  // The texture fill after them found each level made.
  EXPECT_EQ(gate_.Done, kPictures);
  for (TKavObject* child : container->Slide->Children) {
    auto* image = dynamic_cast<TKavImage*>(child);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->UploadedLevel, 0);
  }
}

// The helper threads carry the stop test of the thread that readies the slide: a stop asked
// while they decode reaches each of them, and no picture is taken up after it.
TEST_F(PictureLevels, AStopReachesEveryDecodeAndNoPictureIsTakenUpAfterIt) {
  constexpr int kThreads = 3;
  std::vector<TPictureLevel> pictures;
  std::vector<TRef<TBitmapStore>> stores;
  for (int k = 0; k < kThreads + 2; ++k) {
    stores.push_back(MakeRef<TGatedStore>(u"p" + std::u16string(1, char16_t(u'0' + k)), nullptr, nullptr));
    pictures.push_back({MakeRef<TImage>(stores.back().get()), 0});
  }
  SetPictureDecodeThreads(kThreads);
  gate_.Expected = kThreads;
  gate_.StopWhenMet = true;
  const TLoadStopTest test = [](void* data) {
    auto* gate = static_cast<TGate*>(data);
    std::lock_guard<std::mutex> guard(gate->Lock);
    return gate->Met;
  };
  {
    TLoadStopScope scope(test, &gate_);
    DecodePictureLevels(pictures);
  }
  EXPECT_FALSE(gate_.GaveUp);
  EXPECT_EQ(gate_.Done, kThreads);
  EXPECT_EQ(gate_.StopSeen, std::vector<bool>(kThreads, true));
  // Without a stop test the thread goes on: nothing of the test stayed behind.
  EXPECT_FALSE(LoadStopAsked());
}

// Pictures whose decodes' working memory passes the budget together wait for one another; a
// picture past the budget alone still runs. The decodes inside wait until every picture was
// taken up by a thread and as many as the budget allows are inside, so a budget not kept lets
// more in meanwhile, and one kept too tightly never lets that many in (the gate gives up).
TEST_F(PictureLevels, DecodesRunningAtOnceKeepTheirWorkingMemoryWithinTheBudget) {
  constexpr int kPictures = 3;
  const struct {
    const char* name;
    int64_t bytes, budget;
    int most;
  } cases[] = {
      {"all fit", 100, 300, 3},
      {"two fit", 100, 250, 2},
      {"each alone passes the budget", 400, 250, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TGate gate;
    gGate = &gate;
    gate.ExpectedAsks = kPictures;
    gate.Expected = c.most;
    std::vector<TPictureLevel> pictures;
    std::vector<TRef<TBitmapStore>> stores;
    for (int k = 0; k < kPictures; ++k) {
      stores.push_back(MakeRef<TGatedStore>(u"p", nullptr, nullptr, c.bytes));
      pictures.push_back({MakeRef<TImage>(stores.back().get()), 0});
    }
    SetPictureDecodeThreads(kPictures);
    SetPictureDecodeBudget(c.budget);
    DecodePictureLevels(pictures);
    EXPECT_FALSE(gate.GaveUp);
    EXPECT_EQ(gate.Done, kPictures);
    EXPECT_EQ(gate.Most, c.most);
    EXPECT_LE(gate.MostBytes, std::max(c.budget, c.bytes));
    gGate = &gate_;
  }
}

// The decoding threads follow the processors the loader may run on (as taskset limits them),
// not the machine's.
TEST_F(PictureLevels, TheThreadsFollowTheProcessorsTheLoaderMayRunOn) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  for (size_t count : {size_t(1), size_t(2), size_t(3)}) {
    if (count > cpus.size()) break;
    SCOPED_TRACE(count);
    int32_t threads = 0;
    std::thread loader([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &some);
      if (sched_setaffinity(0, sizeof some, &some) == 0) threads = PictureDecodeThreads();
    });
    loader.join();
    EXPECT_EQ(threads, std::max(int32_t(count) - 1, 1));
  }
}

}  // namespace picture_levels_test
