// Any bytes as a video clip: the video source opens them through the media bridge (its code
// linked in, bound as the bridge), and 30 frames are taken into a YUV image in the order a
// show asks for them: forwards, a jump back, far ahead and past the end. Checks: nothing
// crashes, hangs or leaks; a frame either comes or raises; no plane stays locked.
#include <cstddef>
#include <cstdint>

#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/fuzz/ImageFuzzSupport.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Music/FFMpegVideoSource.h"

extern "C" {
TMediaFile* OpenMediaFile(const char*, intptr_t, const KavStreamRoutines*);
TMediaFile* OpenMediaFile2(const char*, intptr_t, const KavStreamRoutines*, int32_t);
void CloseMediaFile(TMediaFile*);
void* AllocBuffer(TMediaFile*);
void* AllocBufferWithData(TMediaFile*, const void*, int32_t);
void FreeBuffer(void*);
int32_t ConvertFrame(TMediaFile*, void*, void*, int32_t);
int64_t GetNextVideoFrame(TMediaFile*, void*);
int32_t SeekFile(TMediaFile*, int32_t, int64_t, int32_t);
const char* GetFormatName(TMediaFile*);
void Flush(TMediaFile*);
void FlushVideo(TMediaFile*);
int32_t GetFrameInfo(TMediaFile*, void*, TFrameInfo*);
int64_t GetDtsPts(TMediaFile*, void*);
int64_t GetDtsPts2(TMediaFile*, void*, int64_t*);
int32_t GetAudioInfo(TMediaFile*, int32_t, TAudioInfo*);
int32_t OpenAudioStream(TMediaFile*, int32_t);
void CloseAudioStream(TMediaFile*);
int32_t GetNextAudioFrame(TMediaFile*, void*, int32_t*);
int32_t AfterAudioSeek(TMediaFile*, int32_t);
int64_t GetCurrentPts(TMediaFile*, int32_t);
void* CreateVideoFile(const char*, int32_t, int32_t, int32_t, int32_t);
void* CreateAudioFile(const char*, int32_t, int32_t);
void* CreateVideoAudioFile(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
}

namespace {

// Frames of at most this many pixels are taken (larger ones only open).
constexpr int64_t kMaxPixels = 1 << 18;
constexpr int kFramesTaken = 30;

TFFMpegDll* Bridge() {
  static TFFMpegDll* bridge = [] {
    TBridgeEntries e;
    e.OpenMediaFile = &OpenMediaFile;
    e.OpenMediaFile2 = &OpenMediaFile2;
    e.CloseMediaFile = &CloseMediaFile;
    e.AllocBuffer = &AllocBuffer;
    e.AllocBufferWithData = &AllocBufferWithData;
    e.FreeBuffer = &FreeBuffer;
    e.ConvertFrame = &ConvertFrame;
    e.GetNextVideoFrame = &GetNextVideoFrame;
    e.SeekFile = &SeekFile;
    e.GetFormatName = &GetFormatName;
    e.Flush = &Flush;
    e.FlushVideo = &FlushVideo;
    e.GetFrameInfo = &GetFrameInfo;
    e.GetDtsPts = &GetDtsPts;
    e.GetDtsPts2 = &GetDtsPts2;
    e.GetAudioInfo = &GetAudioInfo;
    e.OpenAudioStream = &OpenAudioStream;
    e.CloseAudioStream = &CloseAudioStream;
    e.GetNextAudioFrame = &GetNextAudioFrame;
    e.AfterAudioSeek = &AfterAudioSeek;
    e.GetCurrentPts = &GetCurrentPts;
    e.CreateVideoFile = &CreateVideoFile;
    e.CreateAudioFile = &CreateAudioFile;
    e.CreateVideoAudioFile = &CreateVideoAudioFile;
    return new TFFMpegDll(e);
  }();
  return bridge;
}

// Three 8-bit planes in memory; counts its locks.
class TFuzzImage : public TYUVImage {
 public:
  TFuzzImage(int32_t w, int32_t h) : TYUVImage(w, h) {
    planes_[0] = MakeRef<TDirectBitmap>(w, h, PixelFormatY8());
    for (int i = 1; i < 3; ++i) planes_[i] = MakeRef<TDirectBitmap>(w >= 2 ? w / 2 : 1, h >= 2 ? h / 2 : 1, PixelFormatY8());
  }
  TBitmap* LockPlane(int32_t plane) override {
    if (plane < 0 || plane > 2) return nullptr;
    ++locked;
    return planes_[plane].get();
  }
  void UnlockPlane(int32_t, TBitmap*) override { --locked; }
  void Bind() override {}
  int locked = 0;

 private:
  TRef<TDirectBitmap> planes_[3];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imagefuzz::StartOnce(int64_t(16) << 20);
  TRef<TMemoryStream> stream = imagefuzz::PaddedStream(data, size);
  auto source = MakeRef<TWinVideoSource>(u"clip", stream.detach(), true, Bridge());
  if (!source->Opened()) return 0;
  const TVideoParams& p = source->VideoParams;
  imagefuzz::Check(p.Width >= 1 && p.Height >= 1 && p.FrameRate >= 0 && p.FrameCount >= 0);
  if (int64_t(p.Width) * p.Height > kMaxPixels) return 0;
  auto image = MakeRef<TFuzzImage>(p.Width, p.Height);
  const int64_t last = p.FrameCount > 0 ? p.FrameCount - 1 : 0;
  for (int i = 0; i < kFramesTaken; ++i) {
    const int64_t frame = i < 20 ? i : i < 24 ? i - 20 : i < 28 ? last - 27 + i : last + 100 + i;
    try {
      source->GetFrame(frame, image.get());
    } catch (const Exception&) {
    }
    imagefuzz::Check(image->locked == 0);
  }
  return 0;
}
