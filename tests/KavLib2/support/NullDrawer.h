// A device drawer that draws nothing and uploads nothing: for building and walking slides
// where only the walk matters (the slide benchmarks, the slide fuzz target).
#pragma once

#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "RoViz/Graphics/Video/oxFrameSource.h"

namespace drawertest {

// Every query reports success, so walks carry on. CopyToBitmap reports failure because there are
// no pixels to read back.
class TNullDrawer : public TDeviceDrawer {
 public:
  bool Present() override { return true; }
  bool IsReady() override { return true; }
  // The back buffer is reported as the base class's DeviceRect.
  void GetBackBufferRect(TRect& rect) override { rect = DeviceRect; }
  void SetupShaders(TDrawDevice*) override {}
  void Close() override {}
  void PrepareImage(TImage*, const TImageDrawRecord&) override {}
  void ReleaseImage(TBitmapStore*) override {}
  void SetViewSize(const TSize&) override {}
  bool ResetStates() override { return true; }
  void Clear(TColor32, uint32_t) override {}
  void FillRect(TColor32, const TRect&) override {}
  void DrawTransition(TDrawItem*, TDrawItem*, TFilterParams*) override {}
  void DrawImage(TImage*, const TPoint3D&, const TFloatPoint&, const TVector3&, const TVector3&,
                 const TImageDrawRecord&) override {}
  void DrawAntialiased(const TPoint3D&, const TFloatPoint&, const TVector3&, const TVector3&,
                       const TBoxRecord&) override {}
  void DrawFrame(const TDrawFrameRecord&, const TFloatPoint&, const TFloatPoint&, const TFloatPoint&, TColor32, float,
                 uint8_t) override {}
  // No video texture is made, so callers receive null.
  TRef<TYUVImage> CreateVideoTexture(int32_t, int32_t, uint8_t) override { return nullptr; }
  void DrawVideo(TYUVImage*, const TPoint3D&, const TFloatPoint&, const TVector3&, const TVector3&,
                 const TVideoDrawRecord&) override {}
  void FillQuad(const TFloatPoint&, const TFloatPoint&, TColor32) override {}
  void DrawMasked(TDrawItem*, TDrawItem*, TImage*, double) override {}
  bool CopyToBitmap(TBitmap*) override { return false; }
};

}  // namespace drawertest
