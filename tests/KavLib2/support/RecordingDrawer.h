// A device drawer that draws nothing and writes the name of every slot it is asked for into
// Log, with the arguments the tests look at. Ready, Present's answer and the rectangles are
// fields the test sets.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "RoViz/Graphics/Video/oxFrameSource.h"

namespace drawertest {

class RecordingDrawer : public TDeviceDrawer {
 public:
  struct FillCall {
    TColor32 Colour;
    TRect Rect;
  };
  struct BoxCall {
    TPoint3D Origin;
    TFloatPoint Anchor;
    TVector3 First, Second;
    TBoxRecord Box;
  };

  bool Ready = true;
  bool PresentResult = true;
  bool CopyResult = true;
  std::vector<std::string> Log;
  std::vector<FillCall> Fills;
  std::vector<BoxCall> Boxes;

  bool BeginDraw() override {
    Log.push_back("BeginDraw");
    return TDeviceDrawer::BeginDraw();
  }
  void EndDraw() override {
    Log.push_back("EndDraw");
    TDeviceDrawer::EndDraw();
  }
  bool Present() override {
    Log.push_back("Present");
    return PresentResult;
  }
  bool IsReady() override { return Ready; }
  void GetBackBufferRect(TRect& rect) override { rect = DeviceRect; }
  void SetupShaders(TDrawDevice*) override { Log.push_back("SetupShaders"); }
  void Close() override { Log.push_back("Close"); }
  // PrepareImage may come from any thread (the slide loader readies pictures ahead): Log keeps
  // the calls of the thread that made the drawer (the drawing one), OtherThreadPrepares counts
  // the rest.
  void PrepareImage(TImage*, const TImageDrawRecord&) override {
    if (std::this_thread::get_id() == owner_)
      Log.push_back("PrepareImage");
    else
      ++OtherThreadPrepares;
  }
  std::atomic<int> OtherThreadPrepares{0};
  void ReleaseImage(TBitmapStore*) override { Log.push_back("ReleaseImage"); }
  void SetViewSize(const TSize&) override { Log.push_back("SetViewSize"); }
  bool ResetStates() override { return true; }
  void Clear(TColor32, uint32_t) override { Log.push_back("Clear"); }
  void FillRect(TColor32 colour, const TRect& rect) override {
    Log.push_back("FillRect");
    Fills.push_back({colour, rect});
  }
  void DrawTransition(TDrawItem*, TDrawItem*, TFilterParams*) override { Log.push_back("DrawTransition"); }
  void DrawImage(TImage*, const TPoint3D&, const TFloatPoint&, const TVector3&, const TVector3&,
                 const TImageDrawRecord&) override {
    Log.push_back("DrawImage");
  }
  void DrawAntialiased(const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& first,
                       const TVector3& second, const TBoxRecord& box) override {
    Log.push_back("DrawAntialiased");
    Boxes.push_back({origin, anchor, first, second, box});
  }
  void DrawFrame(const TDrawFrameRecord&, const TFloatPoint&, const TFloatPoint&, const TFloatPoint&, TColor32, float,
                 uint8_t) override {
    Log.push_back("DrawFrame");
  }
  TRef<TYUVImage> CreateVideoTexture(int32_t, int32_t, uint8_t) override { return nullptr; }
  void DrawVideo(TYUVImage*, const TPoint3D&, const TFloatPoint&, const TVector3&, const TVector3&,
                 const TVideoDrawRecord&) override {
    Log.push_back("DrawVideo");
  }
  void FillQuad(const TFloatPoint&, const TFloatPoint&, TColor32) override { Log.push_back("FillQuad"); }
  void DrawMasked(TDrawItem*, TDrawItem*, TImage*, double) override { Log.push_back("DrawMasked"); }
  bool CopyToBitmap(TBitmap*) override {
    Log.push_back("CopyToBitmap");
    return CopyResult;
  }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace drawertest
