// Video objects in tests: frame sources chosen by the clip's name whose frames carry their index
// as luma, and a drawer that hands out memory frames and records the video frames drawn.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KavLib2/support/SlideTestSupport.h"
#include "RoViz/3DBasics/DXDev3D.h"
#include "RoViz/Graphics/Video/MemoryYUVImage.h"

namespace videotest {

inline constexpr int64_t kFrames = 250;  // 10 s at 25 fps

// Sources by name: "broken" gives none, "zero" has no width, "interlaced" is interlaced (with
// "bff" bottom field first),
// "short" fails from frame 100 on (a clip cut short), "locked" takes the device lock for each
// frame as a source writing into device textures does; every other name is a plain clip.
class TLevelSource : public TFrameSource {
 public:
  explicit TLevelSource(const std::u16string& name) {
    VideoParams.Width = name.find(u"zero") != std::u16string::npos ? 0 : 16;
    VideoParams.Height = 8;
    VideoParams.FrameRate = 25;
    VideoParams.FrameCount = kFrames;
    VideoParams.Interlaced = name.find(u"interlaced") != std::u16string::npos;
    VideoParams.Progressive = !VideoParams.Interlaced;
    VideoParams.TopFieldFirst = name.find(u"bff") == std::u16string::npos;
    failFrom_ = name.find(u"short") != std::u16string::npos ? 100 : kFrames;
    locked_ = name.find(u"locked") != std::u16string::npos;
  }
  bool GetFrame(int64_t frame, TYUVImage* image) override {
    if (frame >= failFrom_) return false;
    if (locked_) {
      std::lock_guard<win::GraphicsLock> guard(DeviceLock());
      static_cast<TMemoryYUVImage*>(image)->Plane(0)->Row(0)[0] = static_cast<uint8_t>(frame);
      return true;
    }
    static_cast<TMemoryYUVImage*>(image)->Plane(0)->Row(0)[0] = static_cast<uint8_t>(frame);
    return true;
  }
  bool GetFrame24(int64_t, TBitmap*) override { return false; }

 private:
  int64_t failFrom_;
  bool locked_ = false;
};

inline TRef<TFrameSource> OpenLevelSource(TStream*, bool, const std::u16string& name) {
  if (name.find(u"broken") != std::u16string::npos) return nullptr;
  return MakeRef<TLevelSource>(name);
}

// Records the video frames drawn with the luma they showed and the pictures prepared with the
// thread that prepared each; hands out memory frames, noting the thread that asked for each.
class TVideoDrawer : public slidetest::TImageDrawer {
 public:
  struct VideoCall {
    int Level;
    TVideoDrawRecord Record;
    TPoint3D Origin;
    TFloatPoint Anchor;
    TVector3 First, Second;
  };
  std::vector<VideoCall> Videos;
  bool RefuseTextures = false;
  TRef<TYUVImage> CreateVideoTexture(int32_t width, int32_t height, uint8_t) override {
    if (RefuseTextures) return nullptr;
    {
      std::lock_guard<std::mutex> guard(PreparedLock);
      VideoTexturesBy.push_back(std::this_thread::get_id());
    }
    return MakeRef<TMemoryYUVImage>(width, height);
  }
  // The threads that made frame buffers, one entry a buffer.
  std::vector<std::thread::id> VideoTexturesMadeBy() {
    std::lock_guard<std::mutex> guard(PreparedLock);
    return VideoTexturesBy;
  }
  void DrawVideo(TYUVImage* video, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& first,
                 const TVector3& second, const TVideoDrawRecord& record) override {
    RecordingDrawer::DrawVideo(video, origin, anchor, first, second, record);
    Videos.push_back({static_cast<TMemoryYUVImage*>(video)->Plane(0)->Row(0)[0], record, origin, anchor, first, second});
  }
  void PrepareImage(TImage* image, const TImageDrawRecord& record) override {
    RecordingDrawer::PrepareImage(image, record);
    std::lock_guard<std::mutex> guard(PreparedLock);
    Prepared.push_back({image, std::this_thread::get_id()});
  }
  // The threads that prepared the image (in order).
  std::vector<std::thread::id> PreparedBy(TImage* image) {
    std::lock_guard<std::mutex> guard(PreparedLock);
    std::vector<std::thread::id> threads;
    for (const auto& [prepared, thread] : Prepared)
      if (prepared == image) threads.push_back(thread);
    return threads;
  }
  std::mutex PreparedLock;
  std::vector<std::pair<TImage*, std::thread::id>> Prepared;  // under PreparedLock
  std::vector<std::thread::id> VideoTexturesBy;                // under PreparedLock
};

}  // namespace videotest
