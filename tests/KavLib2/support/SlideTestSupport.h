// Slides in tests: an in-memory file source (raw pictures as the accessor tests write them), a
// drawer that records the pictures it is asked to draw, and a fixture that installs the units,
// the raw loader and the creator chain and checks that no picture handle outlives a test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavViewer/AccessorTestSupport.h"
#include "KavLib2/support/MemoryFileSource.h"
#include "KavLib2/support/RecordingDrawer.h"
#include "KavLib2/support/SourceTestSupport.h"
#include "RoViz/oxStream.h"

namespace slidetest {

class TImageDrawer : public drawertest::RecordingDrawer {
 public:
  struct ImageCall {
    TImage* Image;
    TPoint3D Origin;
    TFloatPoint Anchor;
    TVector3 First, Second;
    TImageDrawRecord Record;
  };
  struct FrameCall {
    TDrawFrameRecord Frame;
    TFloatPoint Anchor, Border, Size;
  };
  std::vector<ImageCall> Images;
  std::vector<FrameCall> Frames;
  std::vector<double> MaskedOpacities;
  void DrawImage(TImage* image, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& first,
                 const TVector3& second, const TImageDrawRecord& record) override {
    RecordingDrawer::DrawImage(image, origin, anchor, first, second, record);
    Images.push_back({image, origin, anchor, first, second, record});
  }
  void DrawFrame(const TDrawFrameRecord& frame, const TFloatPoint& anchor, const TFloatPoint& border,
                 const TFloatPoint& size, TColor32 colour, float opacity, uint8_t antialias) override {
    RecordingDrawer::DrawFrame(frame, anchor, border, size, colour, opacity, antialias);
    Frames.push_back({frame, anchor, border, size});
  }
  void DrawMasked(TDrawItem* stencil, TDrawItem* content, TImage* background, double opacity) override {
    RecordingDrawer::DrawMasked(stencil, content, background, opacity);
    MaskedOpacities.push_back(opacity);
  }
};

inline bool AcceptAll(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }

class SlideTest : public accessortest::AccessorTest {
 protected:
  void SetUp() override {
    AccessorTest::SetUp();
    InitKavObjectFilters();
    InitKavObjectMods();
    InitKavObjectProps();
    InitDrawManager2();
    previousCreator_ = SetSlideObjectCreator(nullptr);
    InitKavObjects();
    InitKavViewPort();
    memory_ = MakeRef<TMemoryFileSource>();
    Drawer.OnDraw = TDrawStageHandler::From(&AcceptAll, nullptr);
  }
  void TearDown() override {
    memory_.reset();
    DoneDrawManager2();
    DoneKavViewPort();
    DoneKavObjects();
    DoneKavObjectFilters();
    SetSlideObjectCreator(previousCreator_);
    AccessorTest::TearDown();
  }
  TMemoryFileSource* Memory() { return memory_.get(); }
  // A show source over the project text whose accessor reads the memory source.
  TRef<TKavSource> MakeMemorySource(const std::string& text) {
    TRef<TIniFile> project = MakeRef<TIniFile>();
    EXPECT_TRUE(project->LoadFromText(text));
    TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(memory_.get());
    TRef<TKavSource> source = MakeRef<TKavSource>(accessor.get(), project.detach(), true);
    source->Accessor = accessor.detach();
    source->OwnsAccessor = true;
    source->Deterministic = true;
    return source;
  }

  TImageDrawer Drawer;
  sourcetest::TSourceScope scope_;

 private:
  TRef<TMemoryFileSource> memory_;
  TSlideObjectCreator previousCreator_ = nullptr;
};

}  // namespace slidetest
