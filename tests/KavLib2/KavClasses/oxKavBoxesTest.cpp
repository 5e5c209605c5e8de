#include "KavLib2/KavClasses/oxKavBoxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/support/SlideTestSupport.h"

namespace {

using slidetest::SlideTest;

std::string Object(const std::string& name, const std::string& type, const std::string& keys) {
  return "object " + name + ":" + type + "\r\nGUID={" + name + "}\r\n" + keys + "end\r\n";
}

std::string OneSlide(const std::string& objects) {
  return "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n"
         "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=5000\r\n"
         "[Slide1]\r\nobject Container:Root\r\n" + objects + "end\r\n";
}

std::string Opacity(const std::string& value) {
  return "object K:KeyPoint\r\nTime=0\r\nOpacity=" + value + "\r\nend\r\n";
}

class BoxTest : public SlideTest {
 protected:
  void TearDown() override {
    container_.reset();
    SlideTest::TearDown();
  }
  // Draws the show's only slide at 100 ms with a fresh recording drawer; the slide lives until
  // the next call, so the recorded pictures stay valid.
  void DrawShow(const std::string& objects) {
    Drawer.Log.clear();
    Drawer.Boxes.clear();
    Drawer.Images.clear();
    container_.reset();
    TRef<TKavSource> source = MakeMemorySource(OneSlide(objects));
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    container_ = producer->CreateContainer(0);
    container_->SetTime(100);
    ASSERT_TRUE(container_->Slide);
    Drawer.DrawItem(container_->Slide.get());
  }
  TKavObject* FirstObject() { return container_->Slide->Child(0); }

 private:
  TRef<TDrawContainer> container_;
};

TEST_F(BoxTest, FillRecordsByModeAlphaAndOpacity) {
  struct Case {
    const char* label;
    std::string type, keys, opacity;
    bool drawn;
    uint8_t kind;
    TColor32 color1, color2;
  } cases[] = {
      {"solid fills colour 1", "Box", "FillMode=Solid\r\nColor1=#FF0000\r\nColor2=#0000FF\r\n", "100", true, 8,
       0xFFFF0000, 0xFFFF0000},
      {"defaults: solid black", "Box", "", "100", true, 8, 0xFF000000, 0xFF000000},
      {"horizontal, first alpha 0", "Box", "FillMode=HGradient\r\nColor1=#FF0000\r\nColor2=#0000FF\r\nAlpha1=0\r\n",
       "100", true, 6, 0x00FF0000, 0xFF0000FF},
      {"vertical", "Box", "FillMode=VGradient\r\nAlpha2=128\r\n", "100", true, 5, 0xFF000000, 0x80000000},
      {"top left to bottom right", "Box", "FillMode=TLBRGradient\r\n", "100", true, 0, 0xFF000000, 0xFF000000},
      {"top right to bottom left", "Box", "FillMode=TRBLGradient\r\n", "100", true, 1, 0xFF000000, 0xFF000000},
      {"unknown mode is solid", "Box", "FillMode=Spiral\r\nColor1=#00FF00\r\n", "100", true, 8, 0xFF00FF00,
       0xFF00FF00},
      {"a frame draws as a box", "Frame", "FillMode=HGradient\r\nColor1=#FF0000\r\nColor2=#0000FF\r\nAlpha1=0\r\n",
       "100", true, 6, 0x00FF0000, 0xFF0000FF},
      {"just above the threshold", "Box", "", "0.197", true, 8, 0xFF000000, 0xFF000000},
      {"at the threshold", "Box", "", "0.196", false, 0, 0, 0},
      {"far below", "Box", "", "0.1", false, 0, 0, 0},
      {"solid with first alpha 0", "Box", "Alpha1=0\r\nAlpha2=255\r\n", "100", false, 0, 0, 0},
      {"gradient with both alphas 0", "Box", "FillMode=VGradient\r\nAlpha1=0\r\nAlpha2=0\r\n", "100", false, 0, 0, 0},
  };
  for (const Case& k : cases) {
    DrawShow(Object("B", k.type, "Size=200,100\r\n" + k.keys + Opacity(k.opacity)));
    // The slide's background colour comes first, through the same slot.
    ASSERT_EQ(Drawer.Boxes.size(), k.drawn ? 2u : 1u) << k.label;
    if (!k.drawn) continue;
    // The record is packed: its fields are read by value.
    const TBoxRecord& box = Drawer.Boxes[1].Box;
    const uint8_t kind = box.Gradient;
    const TColor32 color1 = box.Color1, color2 = box.Color2;
    const float opacity = box.Opacity;
    EXPECT_EQ(kind, k.kind) << k.label;
    EXPECT_EQ(color1, k.color1) << k.label;
    EXPECT_EQ(color2, k.color2) << k.label;
    EXPECT_NEAR(opacity, std::stof(k.opacity), 1e-4) << k.label;
    EXPECT_EQ(box.EdgeLeft + box.EdgeTop + box.EdgeRight + box.EdgeBottom, 0) << k.label;
    // The box fills the slide it was placed into (200 x 100 into 800 x 600: scale 4).
    EXPECT_NEAR(Drawer.Boxes[1].First.x, 800.0f, 1e-3) << k.label;
    EXPECT_NEAR(Drawer.Boxes[1].Second.y, 400.0f, 1e-3) << k.label;
  }
}

// Every fill mode and both slide background gradients to corner colours (top left, top right,
// bottom right, bottom left): "HGradient" runs as the horizontal background does, colour 1 on the
// left, "VGradient" as the vertical one, colour 1 on top.
TEST_F(BoxTest, FillModesAndBackgroundGradientsRunAlike) {
  const TColor32 a = 0xFFFF0000, b = 0xFF0000FF, mid = 0xFF7F007F;
  const struct Row {
    const char* mode;  // a box's FillMode, or a slide's bcolorstyle after "background "
    TColor32 corners[4];
  } rows[] = {
      {"Solid", {a, a, a, a}},
      {"HGradient", {a, b, b, a}},
      {"VGradient", {a, a, b, b}},
      {"TLBRGradient", {a, mid, b, mid}},
      {"TRBLGradient", {mid, a, mid, b}},
      {"background 2", {a, b, b, a}},  // horizontal
      {"background 1", {a, a, b, b}},  // vertical
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    const std::string mode = row.mode;
    TBoxRecord box;
    if (mode.rfind("background ", 0) == 0) {
      TRef<TKavSource> source = MakeMemorySource(
          "[Main]\r\nopt_scr_width=800\r\nopt_scr_height=600\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=5000\r\n"
          "[Slide1]\r\nbstyle=3\r\nbcolorstyle=" + mode.substr(11) +
          "\r\nbcolor1=#FF0000\r\nbcolor2=#0000FF\r\nobject Container:Root\r\nend\r\n");
      TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
      TRef<TDrawContainer> container = producer->CreateContainer(0);
      container->SetTime(100);
      Drawer.Boxes.clear();
      Drawer.DrawItem(container->Slide.get());
      ASSERT_EQ(Drawer.Boxes.size(), 1u);
      box = Drawer.Boxes[0].Box;
    } else {
      DrawShow(Object("B", "Box", "Size=200,100\r\nFillMode=" + mode + "\r\nColor1=#FF0000\r\nColor2=#0000FF\r\n"));
      ASSERT_EQ(Drawer.Boxes.size(), 2u);
      box = Drawer.Boxes[1].Box;
    }
    TColor32 corners[4];
    BoxCornerColours(box, corners);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(corners[i], row.corners[i]) << "corner " << i;
  }
}

// The drawer places a point (x, y) of the box at origin + (x - anchor x) first + (y - anchor y)
// second; the quad it fills must be the box where it stands (the corners hit tests use), however
// the box is placed, centred and turned.
TEST_F(BoxTest, FilledQuadIsTheBoxWhereItStands) {
  struct Case {
    const char* label;
    std::string type, keys;
  } cases[] = {
      {"fitted, centred", "Box", ""},
      {"moved and shrunk", "Box", "object K:KeyPoint\r\nTime=0\r\nPosition=-25,25\r\nScaleX=30\r\nScaleY=30\r\nend\r\n"},
      {"own centre off the middle", "Box",
       "object K:KeyPoint\r\nTime=0\r\nCenterPos=50,-50\r\nScaleX=50\r\nScaleY=50\r\nend\r\n"},
      {"turned", "Frame", "object K:KeyPoint\r\nTime=0\r\nAngle=30\r\nScaleX=50\r\nScaleY=50\r\nend\r\n"},
      {"antialiased", "Box", "Antialiased=1\r\nobject K:KeyPoint\r\nTime=0\r\nPosition=10,20\r\nend\r\n"},
  };
  for (const Case& k : cases) {
    DrawShow(Object("B", k.type, "Size=200,100\r\nColor1=#FF00FF\r\n" + k.keys));
    ASSERT_EQ(Drawer.Boxes.size(), 2u) << k.label;
    const auto& call = Drawer.Boxes[1];
    const TBoxRecord box = call.Box;
    const float ends[4][2] = {{0, 0}, {box.Scale1, 0}, {box.Scale1, box.Scale2}, {0, box.Scale2}};
    TPoint3D expected[4];
    FirstObject()->Corners(expected);
    for (int i = 0; i < 4; ++i) {
      const float u = ends[i][0] - call.Anchor.x, v = ends[i][1] - call.Anchor.y;
      EXPECT_NEAR(call.Origin.x + u * call.First.x + v * call.Second.x, expected[i].x, 1e-2) << k.label << " corner " << i;
      EXPECT_NEAR(call.Origin.y + u * call.First.y + v * call.Second.y, expected[i].y, 1e-2) << k.label << " corner " << i;
      EXPECT_NEAR(call.Origin.z + u * call.First.z + v * call.Second.z, expected[i].z, 1e-2) << k.label << " corner " << i;
    }
  }
  // Fitted into the 800 x 600 slide and centred, the box spans the slide's width.
  DrawShow(Object("B", "Box", "Size=200,100\r\n"));
  TPoint3D corners[4];
  FirstObject()->Corners(corners);
  EXPECT_NEAR(corners[2].x - corners[0].x, 800.0f, 1e-3);
  EXPECT_NEAR(corners[2].y - corners[0].y, 400.0f, 1e-3);
  EXPECT_NEAR((corners[0].x + corners[2].x) / 2, (Drawer.Boxes[0].Origin.x + Drawer.Boxes[0].First.x / 2), 1e-3);
  EXPECT_NEAR((corners[0].y + corners[2].y) / 2, (Drawer.Boxes[0].Origin.y + Drawer.Boxes[0].Second.y / 2), 1e-3);
}

TEST_F(BoxTest, AntialiasedSetsEveryEdgeAndSizeReadsDamagedTexts) {
  struct Case {
    const char* size;
    float w, h;
  } cases[] = {{"30,40", 30, 40}, {"30", 30, 0}, {"", 0, 0}, {"abc,7", 0, 7}, {"-5,99999999", 0, 16384}};
  for (const Case& k : cases) {
    TRef<TKavSource> source =
        MakeMemorySource(OneSlide(Object("B", "Box", std::string("Antialiased=1\r\nSize=") + k.size + "\r\n")));
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    TRef<TDrawContainer> container = producer->CreateContainer(0);
    auto* box = dynamic_cast<TKavBox*>(container->Slide->Child(0));
    ASSERT_TRUE(box) << k.size;
    EXPECT_EQ(box->Width, k.w) << k.size;
    EXPECT_EQ(box->Height, k.h) << k.size;
    box->CurrentOpacity = 50;
    const TBoxRecord record = box->FillRecord();
    EXPECT_EQ(record.EdgeLeft & record.EdgeTop & record.EdgeRight & record.EdgeBottom, 1) << k.size;
  }
}

TEST_F(BoxTest, ShadowDrawsBeforeTheFillAtItsShareOfTheOpacity) {
  DrawShow(Object("B", "Box",
                  "Size=200,100\r\nShadowEnable=1\r\nShadowOpacity=50\r\nFillMode=VGradient\r\nAlpha2=0\r\n" +
                      Opacity("80")));
  ASSERT_EQ(Drawer.Images.size(), 1u) << "the shadow";
  ASSERT_EQ(Drawer.Boxes.size(), 2u) << "the background and the box";
  const std::vector<std::string>& log = Drawer.Log;
  auto shadow = std::find(log.begin(), log.end(), "DrawImage");
  auto fill = std::find(log.rbegin(), log.rend(), "DrawAntialiased").base() - 1;
  EXPECT_LT(shadow - log.begin(), fill - log.begin()) << "the shadow lies under the box";
  EXPECT_NEAR(Drawer.Images[0].Record.Opacity, 80 * 50 / 100.0, 1e-4);
  TShadowParams made;
  ParseShadowCacheKey(Drawer.Images[0].Image->Store()->ImageParams().Name, made);
  EXPECT_EQ(made.GradientKind, 5) << "the shadow follows the box's gradient";
  EXPECT_EQ(made.SecondAlpha, 0);

  // Without the key, or at zero size, no shadow is drawn.
  DrawShow(Object("B", "Box", "Size=200,100\r\n" + Opacity("80")));
  EXPECT_TRUE(Drawer.Images.empty());
  DrawShow(Object("B", "Box", "Size=0,100\r\nShadowEnable=1\r\n" + Opacity("80")));
  EXPECT_TRUE(Drawer.Images.empty());
}

TEST_F(BoxTest, ShadowIsMadeAgainOnlyWhenItsParametersChange) {
  TRef<TKavSource> source = MakeMemorySource(OneSlide(Object("B", "Box", "Size=200,100\r\nShadowEnable=1\r\n")));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(100);
  auto* box = static_cast<TKavBox*>(container->Slide->Child(0));
  box->PrepareShadow();
  TShadow* first = box->Shadow.get();
  ASSERT_TRUE(first && first->Image);
  box->PrepareShadow();
  EXPECT_EQ(box->Shadow.get(), first);
  box->Alpha1 = 10;
  box->PrepareShadow();
  EXPECT_NE(box->Shadow.get(), first);
}

TEST_F(BoxTest, ShadowTextureIsPreparedWithTheBoxAndReleasedWithIt) {
  TRef<TKavSource> source = MakeMemorySource(OneSlide(Object("B", "Box", "Size=200,100\r\nShadowEnable=1\r\n")));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(100);
  auto* box = static_cast<TKavBox*>(container->Slide->Child(0));
  Drawer.Log.clear();
  Drawer.Ready = false;
  box->PrepareResources(&Drawer);
  EXPECT_FALSE(box->Shadow) << "nothing is prepared on a drawer that is not ready";
  Drawer.Ready = true;
  box->PrepareResources(&Drawer);
  ASSERT_TRUE(box->Shadow && box->Shadow->Image);
  EXPECT_EQ(std::count(Drawer.Log.begin(), Drawer.Log.end(), "PrepareImage"), 1);
  box->ReleaseResources(&Drawer);
  EXPECT_EQ(std::count(Drawer.Log.begin(), Drawer.Log.end(), "ReleaseImage"), 1);
}

// With the host's picture jobs, a box that already shows a shadow has a changed one made by a
// job (the worker is stepped by the test) and keeps drawing the old one meanwhile.
TEST_F(BoxTest, ChangedShadowIsQueuedAndAFreedBoxIsNeverReachedByItsJob) {
  TRef<TKavSource> source = MakeMemorySource(
      OneSlide(Object("B", "Box", "Size=200,100\r\nShadowEnable=1\r\n") + Object("C", "Box", "Size=200,100\r\n")));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  TRef<TImageTaskList> tasks = MakeRef<TImageTaskList>();
  tasks->WaitStep = [](TMonitor*, uint32_t) {};  // no worker to wait for when the host stops the list
  producer->Host->ImageTasks = tasks;
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(100);
  auto* box = static_cast<TKavBox*>(container->Slide->Child(0));

  box->PrepareShadow();
  TShadow* first = box->Shadow.get();
  ASSERT_TRUE(first) << "the first shadow is made at once";
  EXPECT_TRUE(tasks->Tasks.empty());

  box->Alpha1 = 10;
  box->PrepareShadow();
  box->PrepareShadow();
  EXPECT_EQ(box->Shadow.get(), first) << "the old shadow is shown while the job waits";
  ASSERT_EQ(tasks->Tasks.size(), 1u) << "one job, not one per frame";
  box->ContentChanged = box->PlacementChanged = false;
  EXPECT_FALSE(box->HasContent());
  ASSERT_TRUE(RunImageTask(tasks.get()));
  EXPECT_TRUE(box->HasContent()) << "a finished job asks for a redraw";
  Drawer.Images.clear();
  Drawer.DrawItem(container->Slide.get());
  ASSERT_NE(box->Shadow.get(), first);
  EXPECT_TRUE(box->Shadow->SameParams(box->ShadowParams()));
  ASSERT_EQ(Drawer.Images.size(), 1u);
  EXPECT_EQ(Drawer.Images[0].Image, box->Shadow->Image.get()) << "the new shadow is drawn";

  // A box whose shadow changes again before its job ran has only the newest job.
  box->Alpha1 = 20;
  box->PrepareShadow();
  box->Alpha1 = 30;
  box->PrepareShadow();
  ASSERT_EQ(tasks->Tasks.size(), 1u);
  EXPECT_TRUE(tasks->Tasks[0]->Name.find(u"Shadow: ") == 0);

  // A job in progress when its box is freed finishes without touching the box (sanitizers), and
  // a waiting one is taken out of the list.
  TRef<TImageTask> running = TakeImageTask(tasks.get());
  ASSERT_TRUE(running);
  auto* job = static_cast<TBoxShadowJob*>(running->Objects[0].get());
  auto* other = static_cast<TKavBox*>(container->Slide->Child(1));
  other->ShadowEnabled = true;
  other->PrepareShadow();
  other->Alpha1 = 40;
  other->PrepareShadow();
  ASSERT_EQ(tasks->Tasks.size(), 2u) << "the running job and the other box's";
  container.reset();  // frees both boxes
  EXPECT_EQ(running->State, kImageTaskCancelled);
  ASSERT_EQ(tasks->Tasks.size(), 1u) << "only the running job is left";
  running->Callback(running->Data, running.get());
  EXPECT_FALSE(job->Ready);
  EXPECT_FALSE(job->Made);
  FinishImageTask(tasks.get(), running.get());
  EXPECT_FALSE(RunImageTask(tasks.get()));
}

// With the worker's maker installed (the player does so at start-up), a producer's host gets a
// list with a running worker: a changed box shadow is made there and shown at the next
// preparation, and the host's end stops the worker.
TEST_F(BoxTest, TheHostsWorkerMakesAChangedShadow) {
  const int32_t before = LiveImageTaskWorkers();
  const TImageTaskListMaker saved = HostImageTasksHook;
  HostImageTasksHook = &StartImageTaskWorker;
  TRef<TKavSource> source = MakeMemorySource(OneSlide(Object("B", "Box", "Size=200,100\r\nShadowEnable=1\r\n")));
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  HostImageTasksHook = saved;
  ASSERT_TRUE(producer->Host->ImageTasks);
  EXPECT_EQ(LiveImageTaskWorkers(), before + 1);
  TRef<TDrawContainer> container = producer->CreateContainer(0);
  container->SetTime(100);
  auto* box = static_cast<TKavBox*>(container->Slide->Child(0));
  box->PrepareShadow();
  TShadow* first = box->Shadow.get();
  ASSERT_TRUE(first);
  box->Alpha1 = 10;
  box->PrepareShadow();
  ASSERT_TRUE(box->ShadowJob);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!box->ShadowJob->Ready && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(box->ShadowJob->Ready) << "the worker made the shadow";
  box->PrepareShadow();
  ASSERT_NE(box->Shadow.get(), first);
  EXPECT_TRUE(box->Shadow->SameParams(box->ShadowParams()));
  container.reset();
  producer.reset();
  while (LiveImageTaskWorkers() != before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(LiveImageTaskWorkers(), before) << "the host's end stops its worker";
}

// A job an object queued under its record's name leaves with the object: a waiting one is
// taken out, one in progress is marked cancelled. The object keeps the list, so its slide may
// also go after the producer and host that made it (sanitizers).
TEST_F(BoxTest, RecordNamedJobLeavesWithItsObject) {
  for (bool hostFirst : {false, true}) {
    SCOPED_TRACE(hostFirst);
    TRef<TKavSource> source = MakeMemorySource(
        OneSlide(Object("A", "Box", "Size=20,10\r\n") + Object("B", "Box", "Size=20,10\r\n")));
    TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
    TRef<TImageTaskList> tasks = MakeRef<TImageTaskList>();
    tasks->WaitStep = [](TMonitor*, uint32_t) {};
    TRef<TDrawContainer> container = producer->CreateContainer(0);
    TKavObject* a = container->Slide->Child(0);
    TKavObject* b = container->Slide->Child(1);
    EXPECT_FALSE(a->QueueRecordTask(u"", u"", 0, nullptr, nullptr)) << "the host keeps no list";
    producer->Host->ImageTasks = tasks;
    int runs = 0;
    auto count = [](void* data, TImageTask*) { ++*static_cast<int*>(data); };
    ASSERT_TRUE(a->QueueRecordTask(u"", u"", 0, count, &runs));
    ASSERT_TRUE(a->QueueRecordTask(u"", u"", 0, count, &runs));
    ASSERT_TRUE(b->QueueRecordTask(u"", u"", 0, count, &runs));
    ASSERT_EQ(tasks->Tasks.size(), 2u) << "a second job of A replaces its waiting one";
    EXPECT_EQ(tasks->Tasks[0]->Name, a->RecordName());
    EXPECT_EQ(tasks->Tasks[1]->Name, b->RecordName());
    TRef<TImageTask> running = TakeImageTask(tasks.get());  // A's job is in progress

    if (hostFirst) {
      producer.reset();  // stops and clears the list
      container.reset();
      EXPECT_TRUE(tasks->Stopped);
      EXPECT_TRUE(tasks->Tasks.empty());
    } else {
      container.reset();
      EXPECT_EQ(running->State, kImageTaskCancelled);
      ASSERT_EQ(tasks->Tasks.size(), 1u) << "B's waiting job is taken out";
      EXPECT_EQ(tasks->Tasks[0].get(), running.get());
      FinishImageTask(tasks.get(), running.get());
      EXPECT_FALSE(RunImageTask(tasks.get()));
    }
    EXPECT_EQ(runs, 0);
  }
}

}  // namespace
