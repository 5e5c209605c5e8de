// The slide drawer on GL (llvmpipe through SDL's offscreen driver): pictures drawn 1:1 and
// placed by origin and anchor, boxes, a cross-fade through the drawer's transition path, and
// the frame read back with CopyToBitmap.
#include "KavLib2/3DEngine/DrawManager3D2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "KavLib2/3DEngine/oxColorGradeTextures.h"
#include "KavLib2/3DEngine/oxDrawFilter.h"
#include "KavLib2/3DEngine/oxYUVTextures.h"
#include "KavLib2/KavClasses/oxKavEffects.h"
#include "KavLib2/KavClasses/oxKavPictureLevels.h"
#include "KavLib2/Shaders/oxShaderReference.h"
#include "RoViz/3DBasics/Dev3DApp2Fixture.h"
#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/ImageFileTestSupport.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "platform/kernel/largeblocks.h"
#include "platform/user/monitors.h"
#include "platform/user/sdl_backend.h"

using namespace win;

namespace {

constexpr int32_t kW = 160, kH = 96;

// Pictures that differ at every pixel in every channel.
uint32_t PictureA(int32_t x, int32_t y) {
  return 0xFF000000u | uint32_t((x * 7 + y) & 0xFF) << 16 | uint32_t((y * 5 + x * 3) & 0xFF) << 8 |
         uint32_t((x ^ y) & 0xFF);
}
uint32_t PictureB(int32_t x, int32_t y) {
  return 0xFF000000u | uint32_t(((x / 8) % 2) ? 230 : 20) << 16 | 200u << 8 | uint32_t((x + 2 * y) % 256);
}

TRef<TImage> MakePicture(int32_t w, int32_t h, uint32_t (*pattern)(int32_t, int32_t)) {
  TRef<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(bitmap->Row8(y))[x] = pattern(x, y);
  TRef<TBitmapStore> store = MakeRef<TWrapperBitmapStore>(u"picture", nullptr, nullptr, true, bitmap.detach());
  return MakeRef<TImage>(store.get());
}

// A photo in a JPEG store whose level 1 (1020 x 1020) is a large block of its own and is drawn
// through a tile array of 2 x 2 tiles.
TRef<TBitmapStore> JpegPhotoStore() {
  constexpr int32_t w = 2040, h = 2040;
  const std::string jpeg = EncodeJpegRows({w, h, 3, JCS_RGB, JCS_YCbCr, 95, false}, [](uint32_t y, uint8_t* row) {
    for (int32_t x = 0; x < w; ++x, row += 3)
      row[0] = uint8_t(x * 5), row[1] = uint8_t(y * 3), row[2] = uint8_t((x / 16 + y / 16) % 2 ? 220 : 30);
  });
  return LoadJpegStore(StreamOf(jpeg).get(), u"photo.jpg", false, nullptr, nullptr);
}

// The JPEG photo's image, drawn at level 1, with the image loaders it needs for its life.
struct TLevelPhoto {
  TLevelPhoto() {
    InitSysImage();
    InitJpegLoader();
    Store = JpegPhotoStore();
    if (Store) Image = MakeRef<TImage>(Store.get());
    Record.MipLevel = 1;
  }
  ~TLevelPhoto() {
    Image.reset();
    Store.reset();
    DoneJpegLoader();
    DoneSysImage();
  }
  TRef<TBitmapStore> Store;
  TRef<TImage> Image;
  TImageDrawRecord Record;
};

// The pages of a level's pixels, to ask whether they are still mapped after the level went.
struct TLevelPages {
  explicit TLevelPages(TSysBitmap* level)
      : Pixels(std::min(level->Row8(0), level->Row8(level->Height - 1))),
        Bytes(size_t(std::abs(level->Row8(1) - level->Row8(0))) * size_t(level->Height)) {}
  bool Mapped() const {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((Bytes + page - 1) / page);
    return mincore(const_cast<uint8_t*>(Pixels), Bytes, pages.data()) == 0;
  }
  const uint8_t* Pixels;
  size_t Bytes;
};

// Whether the texture of the image's record let its picture go (call under TextureLock).
bool TextureLetGo(TImage* image, const TImageDrawRecord& record) {
  TTextureStore2* textures = FindTextureStore(image->Store(), false);
  TTextureWrapper* wrapper = textures ? textures->Find(TextureKey(record)) : nullptr;
  return wrapper && wrapper->Texture->SourceLetGo();
}

// A draw item whose drawing the test gives.
class TTestItem : public TDrawItem {
 public:
  explicit TTestItem(std::function<void(TDeviceDrawer*)> draw, double focus = 0) : Body(std::move(draw)), Focus(focus) {}
  double GetFloat() override { return Focus; }
  void Draw(TDeviceDrawer* drawer) override { Body(drawer); }
  std::function<void(TDeviceDrawer*)> Body;
  double Focus;
};

TRef<TTestItem> Item(std::function<void(TDeviceDrawer*)> draw, double focus = 0) {
  return MakeRef<TTestItem>(std::move(draw), focus);
}

bool AcceptStage(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }

int32_t Channel(uint32_t c, int32_t shift) { return int32_t((c >> shift) & 0xFF); }

class DrawerGlTest : public Dev3DApp2Fixture {
 protected:
  void SetUp() override {
    std::string error;
    auto sdl = SdlWindowBackend::Create(&error);
    ASSERT_TRUE(sdl) << error;
    InitBitmapUnits();
    SetLoadCallbackMode(kLoadModeRun);
    Start(sdl, nullptr);
    InitDrawManager2();
    InitEaseCurveTable();
    form = Window(WS_POPUP, 0, 0, kW, kH);
    device = Device(form);
    drawer = MakeRef<T3DDrawer>();
    drawer->OnDraw = TDrawStageHandler::From(&AcceptStage, nullptr);
    drawer->Offscreen = 1;
    drawer->SetupShaders(device.get());
    ASSERT_TRUE(drawer->IsReady());
    a = MakePicture(kW, kH, &PictureA);
    b = MakePicture(kW, kH, &PictureB);
  }
  void TearDown() override {
    a.reset();
    b.reset();
    drawer.reset();
    DoneDrawManager2();
    Dev3DApp2Fixture::TearDown();
    device.reset();
    ResetDisplayMonitors();
  }
  // One frame of the item over opaque black, read back.
  std::vector<uint32_t> Frame(TDrawItem* body) {
    TRef<TTestItem> root = Item([&](TDeviceDrawer* d) {
      d->Clear(0xFF000000u, 0);
      d->DrawItem(body);
    });
    EXPECT_TRUE(drawer->DrawItem(root.get()));
    TRef<TDirectBitmap> bitmap = MakeRef<TDirectBitmap>(kW, kH, PixelFormatA8R8G8B8());
    EXPECT_TRUE(drawer->CopyToBitmap(bitmap.get()));
    std::vector<uint32_t> out(size_t(kW) * kH);
    for (int32_t y = 0; y < kH; ++y) std::memcpy(&out[size_t(y) * kW], bitmap->Row(y), size_t(kW) * 4);
    return out;
  }
  static void Unit(TDeviceDrawer* d, TImage* image, TPoint3D origin, TFloatPoint anchor,
                   const TImageDrawRecord& record = TImageDrawRecord{}) {
    d->DrawImage(image, origin, anchor, TVector3{1, 0, 0}, TVector3{0, 1, 0}, record);
  }

  HWND form = nullptr;
  TRef<TSysDeviceEx> device;
  TRef<T3DDrawer> drawer;
  TRef<TImage> a, b;
};

// The print action's picture: an image of the device's size holding the frame drawn.
TEST_F(DrawerGlTest, GrabImageAnswersTheFrameAtTheDevicesSize) {
  struct TSysImages {
    TSysImages() {
      InitSysBitmap();
      InitSysImage();
    }
    ~TSysImages() {
      DoneSysImage();
      DoneSysBitmap();
    }
  } sysImages;
  TRef<TTestItem> root = Item([](TDeviceDrawer* d) { d->Clear(0xFF336699u, 0); });
  ASSERT_TRUE(drawer->DrawItem(root.get()));
  TRef<TImage> image = drawer->GrabImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Params.Width, kW);
  EXPECT_EQ(image->Params.Height, kH);
  TBitmap* bitmap = image->GetBitmap();
  ASSERT_TRUE(bitmap);
  for (const TPoint& p : {TPoint{0, 0}, TPoint{kW - 1, kH - 1}}) {
    uint32_t pixel = 0;
    ASSERT_EQ(bitmap->GetPixels32(&pixel, 0, 1, p.y, p.x, 0), 4);  // bytes copied
    EXPECT_EQ(pixel | 0xFF000000u, 0xFF336699u);
  }
}

// A picture drawn with unit edges lands texel for pixel at origin - anchor; the rest stays black.
TEST_F(DrawerGlTest, PictureDrawnOneToOneIsAnExactCopyAtOriginMinusAnchor) {
  struct Case {
    TPoint3D Origin;
    TFloatPoint Anchor;
    int32_t dx, dy;  // where texel (0, 0) lands
  } cases[] = {{{0, 0, 0}, {0, 0}, 0, 0}, {{12, 7, 0}, {0, 0}, 12, 7}, {{40, 30, 0}, {30, 10}, 10, 20},
               {{0, 0, 0}, {-5, -3}, 5, 3}};
  for (const Case& c : cases) {
    TRef<TTestItem> item = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), c.Origin, c.Anchor); });
    const std::vector<uint32_t> frame = Frame(item.get());
    int32_t wrong = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const int32_t sx = x - c.dx, sy = y - c.dy;
        const uint32_t want = sx >= 0 && sy >= 0 && sx < kW && sy < kH ? PictureA(sx, sy) : 0xFF000000u;
        wrong += (frame[size_t(y) * kW + x] | 0xFF000000u) != want;
      }
    EXPECT_EQ(wrong, 0) << "texel (0, 0) at " << c.dx << ", " << c.dy;
  }
}

// The record's rectangle picks the part drawn, in level-0 texels, and the anchor is a texel
// point of the picture; on mip level 1 the quad keeps its size.
TEST_F(DrawerGlTest, RecordRectangleAndMipLevelKeepThePlacement) {
  TImageDrawRecord part;
  part.Rect = TFloatRect{16, 8, 80, 40};
  TRef<TTestItem> item = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {16, 8}, part); });
  std::vector<uint32_t> frame = Frame(item.get());
  int32_t wrong = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const bool inside = x < 64 && y < 32;
      const uint32_t want = inside ? PictureA(x + 16, y + 8) : 0xFF000000u;
      wrong += (frame[size_t(y) * kW + x] | 0xFF000000u) != want;
    }
  EXPECT_EQ(wrong, 0);

  // A flat picture on level 1 covers the same pixels, inside and out.
  auto flat = [](int32_t, int32_t) -> uint32_t { return 0xFF3080C0u; };
  TRef<TImage> plain = MakePicture(64, 32, flat);
  TImageDrawRecord level1;
  level1.MipLevel = 1;
  TRef<TTestItem> mipped = Item([&](TDeviceDrawer* d) { Unit(d, plain.get(), {20, 10, 0}, {0, 0}, level1); });
  frame = Frame(mipped.get());
  wrong = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const bool inside = x >= 20 && x < 84 && y >= 10 && y < 42;
      wrong += (frame[size_t(y) * kW + x] | 0xFF000000u) != (inside ? 0xFF3080C0u : 0xFF000000u);
    }
  EXPECT_EQ(wrong, 0);
}

// Opacity 50 % over black halves every channel (alpha round(2.55 x 50) = 128).
TEST_F(DrawerGlTest, OpacityBlendsOverWhatIsBelow) {
  TImageDrawRecord half;
  half.Opacity = 50;
  TRef<TTestItem> item = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {0, 0}, half); });
  const std::vector<uint32_t> frame = Frame(item.get());
  int32_t worst = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      for (int32_t shift : {0, 8, 16})
        worst = std::max(worst, std::abs(Channel(frame[size_t(y) * kW + x], shift) -
                                         Channel(PictureA(x, y), shift) * 128 / 255));
  EXPECT_LE(worst, 1);
}

// A one-colour box and FillQuad land on the pixels of their rectangles, FillQuad moved by the
// drawer's offset.
TEST_F(DrawerGlTest, BoxesAndFilledQuadsCoverTheirPixels) {
  TBoxRecord box;
  box.Color1 = 0xFF20C040u;
  box.Scale1 = 30, box.Scale2 = 20;
  TRef<TTestItem> item = Item([&](TDeviceDrawer* d) {
    d->DrawAntialiased(TPoint3D{10, 10, 0}, TFloatPoint{0, 0}, TVector3{1, 0, 0}, TVector3{0, 1, 0}, box);
    d->SetOffset(TFloatPoint{100, 50});
    d->FillQuad(TFloatPoint{0, 0}, TFloatPoint{20, 20}, 0xFFFF0000u);
    d->SetOffset(TFloatPoint{});
  });
  const std::vector<uint32_t> frame = Frame(item.get());
  int32_t wrong = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      uint32_t want = 0xFF000000u;
      if (x >= 10 && x < 40 && y >= 10 && y < 30) want = 0xFF20C040u;
      if (x >= 100 && x < 120 && y >= 50 && y < 70) want = 0xFFFF0000u;
      wrong += (frame[size_t(y) * kW + x] | 0xFF000000u) != want;
    }
  EXPECT_EQ(wrong, 0);
}

// DrawColorBox draws at the alpha of its colour, once: half-transparent red over black is
// half red, and an opaque colour is exact.
TEST_F(DrawerGlTest, ColorBoxDrawsAtItsColoursAlpha) {
  TRef<TTestItem> item = Item([&](TDeviceDrawer* d) {
    d->DrawColorBox(TFloatPoint{10, 10}, TFloatPoint{60, 10}, 0x80FF0000u, TFloatPoint{10, 40});
    d->DrawColorBox(TFloatPoint{80, 10}, TFloatPoint{120, 10}, 0xFF20C040u, TFloatPoint{80, 50});
  });
  const std::vector<uint32_t> frame = Frame(item.get());
  int32_t wrong = 0, worst = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t got = frame[size_t(y) * kW + x] | 0xFF000000u;
      if (x >= 10 && x < 60 && y >= 10 && y < 40) {
        worst = std::max({worst, std::abs(Channel(got, 16) - 128), Channel(got, 8), Channel(got, 0)});
        continue;
      }
      const bool opaque = x >= 80 && x < 120 && y >= 10 && y < 50;
      wrong += got != (opaque ? 0xFF20C040u : 0xFF000000u);
    }
  EXPECT_LE(worst, 1);
  EXPECT_EQ(wrong, 0);
}

// Render targets stack: a target begun inside another is composed into it, the outer one into
// the back buffer, each at its alpha; every target goes back to its pool.
TEST_F(DrawerGlTest, RenderTargetsNestAndComposeAtTheirAlpha) {
  auto check = [&](const std::vector<uint32_t>& frame, const std::function<uint32_t(int32_t, int32_t)>& want,
                   double share, const char* what) {
    int32_t worst = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        for (int32_t shift : {0, 8, 16})
          worst = std::max(worst, int32_t(std::lround(std::fabs(Channel(want(x, y), shift) * share -
                                                                Channel(frame[size_t(y) * kW + x], shift)))));
    EXPECT_LE(worst, 1) << what;
  };
  TImageDrawRecord part;
  part.Rect = TFloatRect{0, 0, 40, 30};
  int32_t freeBefore = -1, freeInside = -1, depthInside = 0;
  TRef<TTestItem> nested = Item([&](TDeviceDrawer* d) {
    freeBefore = drawer->TargetPool->FreeCount();
    TRef<TRenderTargetTexture> outer = drawer->BeginRenderTarget();
    Unit(d, a.get(), {0, 0, 0}, {0, 0});
    TRef<TRenderTargetTexture> inner = drawer->BeginRenderTarget();
    depthInside = drawer->Screen->Targets()->Count();
    Unit(d, b.get(), {20, 10, 0}, {0, 0}, part);
    drawer->EndRenderTarget(inner.get(), true);
    drawer->EndRenderTarget(outer.get(), true);
    freeInside = drawer->TargetPool->FreeCount();
  });
  check(Frame(nested.get()),
        [](int32_t x, int32_t y) {
          return x >= 20 && x < 60 && y >= 10 && y < 40 ? PictureB(x - 20, y - 10) : PictureA(x, y);
        },
        1.0, "nested");
  EXPECT_EQ(depthInside, 3);  // the back buffer and two targets
  EXPECT_EQ(drawer->Screen->Targets()->Count(), 1);
  EXPECT_GE(freeInside, 2);
  EXPECT_EQ(freeInside, std::max(freeBefore, 2));

  // Composed at alpha 128 over black: every channel scaled by 128 / 255.
  TRef<TTestItem> faded = Item([&](TDeviceDrawer* d) {
    TRef<TRenderTargetTexture> target = drawer->BeginRenderTarget();
    Unit(d, a.get(), {0, 0, 0}, {0, 0});
    drawer->EndRenderTarget(target.get(), true, 128);
  });
  check(Frame(faded.get()), [](int32_t x, int32_t y) { return PictureA(x, y); }, 128 / 255.0, "alpha 128");
}

// SetViewSize centres the view in the device (offsets rounded half to even) and every frame
// keeps it: FillOutsideView paints exactly the bands around it.
TEST_F(DrawerGlTest, ViewSizeCentresTheViewEveryFrame) {
  drawer->SetViewSize(TSize{99, 59});
  const TRect view{30, 18, 129, 77};  // (160 - 99) / 2 = 30.5 and (96 - 59) / 2 = 18.5, to even
  for (int frameNo = 0; frameNo < 2; ++frameNo) {
    TRect seen{};
    TRef<TTestItem> item = Item([&](TDeviceDrawer* d) {
      seen = d->GetViewRect();
      d->FillOutsideView(0x0000FF00u);
    });
    const std::vector<uint32_t> frame = Frame(item.get());
    EXPECT_TRUE(seen.left == view.left && seen.top == view.top && seen.right == view.right &&
                seen.bottom == view.bottom)
        << seen.left << "," << seen.top << "," << seen.right << "," << seen.bottom;
    int32_t wrong = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const bool inside = x >= view.left && x < view.right && y >= view.top && y < view.bottom;
        wrong += (frame[size_t(y) * kW + x] | 0xFF000000u) != (inside ? 0xFF000000u : 0xFF00FF00u);
      }
    EXPECT_EQ(wrong, 0) << "frame " << frameNo;
  }
}

// A picture that carries a render target (a slide drawn off-screen) is drawn from the target,
// texel for pixel. Antialiased, it gains a one-pixel ring outside its edges that fades from the
// edge texels to nothing (half strength at the ring's pixel centres); plain, the ring is black.
TEST_F(DrawerGlTest, RenderTargetPictureAntialiased) {
  TRef<TRenderTargetTexture> target;
  TRef<TTestItem> fill = Item([&](TDeviceDrawer* d) {
    target = drawer->TargetPool->Acquire(drawer->Screen);
    drawer->Screen->Buffer()->Flush();
    drawer->Screen->SetRenderTarget(target.get(), 0, 0);
    drawer->Screen->Clear(0x00000000u, false);
    Unit(d, a.get(), {0, 0, 0}, {0, 0});
    drawer->Screen->Buffer()->Flush();
    drawer->Screen->PopRenderTarget();
  });
  Frame(fill.get());
  ASSERT_TRUE(target);
  TRef<TImage> slide = MakePicture(8, 8, &PictureB);  // its own pixels are never drawn
  slide->GetTags()->Add(target.get());
  TImageDrawRecord record;
  record.Rect = TFloatRect{0, 0, 64, 40};
  for (bool smooth : {false, true}) {
    record.Antialiased = smooth ? 1 : 0;
    TRef<TTestItem> item = Item([&](TDeviceDrawer* d) { Unit(d, slide.get(), {20, 10, 0}, {0, 0}, record); });
    const std::vector<uint32_t> frame = Frame(item.get());
    int32_t wrongInside = 0, wrongRing = 0, wrongOutside = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const uint32_t got = frame[size_t(y) * kW + x];
        auto off = [&](uint32_t want, double share) {
          int32_t diff = 0;
          for (int32_t shift : {0, 8, 16})
            diff = std::max(diff, int32_t(std::lround(std::fabs(Channel(want, shift) * share - Channel(got, shift)))));
          return diff;
        };
        if (x >= 20 && x < 84 && y >= 10 && y < 50) {
          wrongInside += off(PictureA(x - 20, y - 10), 1.0) > 1;
        } else if (x == 84 && y >= 12 && y < 48) {  // the right ring, clear of the corners
          wrongRing += smooth ? off(PictureA(64, y - 10), 0.5) > 3 : off(0, 0) != 0;
        } else if (y == 50 && x >= 22 && x < 82) {  // the bottom ring
          wrongRing += smooth ? off(PictureA(x - 20, 40), 0.5) > 3 : off(0, 0) != 0;
        } else if (x < 19 || x > 84 || y < 9 || y > 50) {
          wrongOutside += (got | 0xFF000000u) != 0xFF000000u;
        }
      }
    EXPECT_EQ(wrongInside, 0) << "antialiased " << smooth;
    EXPECT_EQ(wrongRing, 0) << "antialiased " << smooth;
    EXPECT_EQ(wrongOutside, 0) << "antialiased " << smooth;
  }
  slide->GetTags()->Remove(target.get());
  drawer->TargetPool->GiveBack(target.get());
  target.reset();
}

// A cross-fade description halfway through: every pixel the mean of both pictures; before its
// start and at its end only the second picture; a description that is not a slide's, the first.
TEST_F(DrawerGlTest, CrossFadeAtHalfTimeMixesBothPictures) {
  TRef<TTestItem> first = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {0, 0}); });
  TRef<TTestItem> second = Item([&](TDeviceDrawer* d) { Unit(d, b.get(), {0, 0, 0}, {0, 0}); });
  TRef<TKavFilter> fade = MakeRef<TKavFilter>();
  fade->Effect = MakeRef<TKavEffect>(kGroupDissolve);
  fade->Time = 1000;
  TRef<TTestItem> transition = Item([&](TDeviceDrawer* d) { d->DrawTransition(first.get(), second.get(), fade.get()); });
  for (double t : {-1.0, 500.0, 1000.0}) {
    fade->CurrentTime = t;
    const std::vector<uint32_t> frame = Frame(transition.get());
    const double share = t == 500.0 ? 0.5 : 1.0;  // outside the transition: the second only
    int32_t worst = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        for (int32_t shift : {0, 8, 16}) {
          const double want = Channel(PictureA(x, y), shift) * (1 - share) + Channel(PictureB(x, y), shift) * share;
          worst = std::max(worst, int32_t(std::lround(std::fabs(want - Channel(frame[size_t(y) * kW + x], shift)))));
        }
    EXPECT_LE(worst, 1) << "time " << t;
    EXPECT_FALSE(drawer->IsInTransition());
  }
  ASSERT_TRUE(fade->DrawFilter);  // made on first use and kept in the description

  // A description of another class draws the first slide only.
  TRef<TFilterParams> other = MakeRef<TFilterParams>();
  TRef<TTestItem> plain = Item([&](TDeviceDrawer* d) { d->DrawTransition(first.get(), second.get(), other.get()); });
  const std::vector<uint32_t> frame = Frame(plain.get());
  int32_t wrong = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) wrong += (frame[size_t(y) * kW + x] | 0xFF000000u) != PictureA(x, y);
  EXPECT_EQ(wrong, 0);
}

// Push through the drawer: the incoming picture moved in whole by the progress, the outgoing
// one moved out by as much on the other side, each texel for pixel; nothing else is drawn.
TEST_F(DrawerGlTest, PushMovesBothPicturesWhole) {
  TRef<TTestItem> first = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {0, 0}); });
  TRef<TTestItem> second = Item([&](TDeviceDrawer* d) { Unit(d, b.get(), {0, 0, 0}, {0, 0}); });
  for (int32_t direction = 1; direction <= 4; ++direction)
    for (int32_t t : {250, 500}) {
      SCOPED_TRACE("direction " + std::to_string(direction) + " at " + std::to_string(t));
      TRef<TKavFilter> push = MakeRef<TKavFilter>();
      push->Effect = MakeRef<TKavEffect>(kGroupDissolve);
      push->Time = 1000;
      push->CurrentTime = t;
      TRef<TPushFilter> filter = MakeRef<TPushFilter>(direction);
      filter->Init(TRect{0, 0, kW, kH}, 1000, 0);
      push->DrawFilter = filter;
      TRef<TTestItem> body = Item([&](TDeviceDrawer* d) { d->DrawTransition(first.get(), second.get(), push.get()); });
      const std::vector<uint32_t> frame = Frame(body.get());
      // Progress t / 1000 of the view: (40, 24) or (80, 48) pixels.
      const int32_t mx = kW * t / 1000, my = kH * t / 1000;
      const int32_t inX[] = {mx - kW, kW - mx, 0, 0}, inY[] = {0, 0, my - kH, kH - my};
      const int32_t outX[] = {mx, -mx, 0, 0}, outY[] = {0, 0, my, -my};
      const int32_t k = direction - 1;
      int32_t wrong = 0;
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          const int32_t ix = x - inX[k], iy = y - inY[k], ox = x - outX[k], oy = y - outY[k];
          uint32_t want = 0xFF000000u;
          if (ix >= 0 && ix < kW && iy >= 0 && iy < kH)
            want = PictureB(ix, iy);
          else if (ox >= 0 && ox < kW && oy >= 0 && oy < kH)
            want = PictureA(ox, oy);
          wrong += (frame[size_t(y) * kW + x] | 0xFF000000u) != want;
        }
      EXPECT_EQ(wrong, 0);
      EXPECT_FALSE(drawer->IsInTransition());
    }
}

// A source mapping centred on the view (slides lie around their centre) gives every drawing
// path the frame the plain mapping gives the same drawing moved by half the view; FillQuad
// keeps to the screen's own pixels.
TEST_F(DrawerGlTest, CentredSourceMappingPlacesEveryPathAlike) {
  TRef<TKavFilter> fade = MakeRef<TKavFilter>();
  fade->Effect = MakeRef<TKavEffect>(kGroupDissolve);
  fade->Time = 1000;
  fade->CurrentTime = 500;
  float left = 0, top = 0;  // where the pictures' corner goes
  auto picture = [&](TImage* image, double focus) {
    return Item([&, image](TDeviceDrawer* d) { Unit(d, image, {left, top, 0}, {0, 0}); }, focus);
  };
  TRef<TTestItem> first = picture(a.get(), 0), second = picture(b.get(), 0);
  const struct Case {
    const char* name;
    TRef<TTestItem> body;
  } cases[] = {
      {"plain", picture(a.get(), 0)},
      {"blurred", picture(a.get(), 3)},
      {"sharpened", picture(a.get(), -40)},
      {"cross-fade", Item([&](TDeviceDrawer* d) { d->DrawTransition(first.get(), second.get(), fade.get()); })},
      {"after a cross-fade", Item([&](TDeviceDrawer* d) {
         d->DrawTransition(first.get(), second.get(), fade.get());
         Unit(d, b.get(), {left + 20, top + 10, 0}, {0, 0});
       })},
      {"fill", Item([&](TDeviceDrawer* d) { d->FillQuad({10, 20}, {30, 25}, 0xFF20C040u); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drawer->SetSourceMapping(TFloatRect{}, TFloatSize{}, {}, 1);
    left = top = 0;
    const std::vector<uint32_t> plain = Frame(c.body.get());
    left = -kW / 2.0f, top = -kH / 2.0f;
    drawer->SetSourceMapping(TFloatRect{left, top, left + kW, top + kH}, TFloatSize{float(kW), float(kH)}, {}, 1);
    const std::vector<uint32_t> centred = Frame(c.body.get());
    int32_t worst = 0;
    for (size_t i = 0; i < plain.size(); ++i)
      for (int32_t shift : {0, 8, 16}) worst = std::max(worst, std::abs(Channel(plain[i], shift) - Channel(centred[i], shift)));
    EXPECT_LE(worst, 1);
    EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [](uint32_t p) { return (p | 0xFF000000u) != 0xFF000000u; }));
  }
  drawer->SetSourceMapping(TFloatRect{}, TFloatSize{}, {}, 1);
}

}  // namespace

namespace {

// A slide effect that records what the drawer asks of it; its effect item shows the second
// slide's buffer.
class TRecordingSlideEffect : public TSlideEffFilter {
 public:
  std::vector<std::string> Log;
  double Progress = -1;
  TCustomD3DEffecter* Effecter = nullptr;
  TDrawItem* First = nullptr;
  TDrawItem* Second = nullptr;
  TDeviceDrawer* PreparedOn = nullptr;

  void Prepare(TCustomD3DEffecter* effecter) override {
    Log.push_back("Prepare");
    Effecter = effecter;
  }
  void Finish() override { Log.push_back("Finish"); }
  void PrepareResources(TDeviceDrawer* drawer) override {
    Log.push_back("PrepareResources");
    PreparedOn = drawer;
  }
  void SetProgress(double progress) override {
    Log.push_back("SetProgress");
    Progress = progress;
  }
  void Update(TDrawItem* first, TDrawItem* second) override {
    Log.push_back("Update");
    First = first, Second = second;
  }
};

TRecordingSlideEffect* gSlideEffect = nullptr;

TRef<TDrawFilter> MakeRecordingSlideEffect(TRefObject*, TIniSection*, uint8_t mark) {
  TRef<TRecordingSlideEffect> made = MakeRef<TRecordingSlideEffect>();
  made->Mark = uint8_t(mark + 7);
  gSlideEffect = made.get();
  return made;
}

// The drawer that makes the filter readies its resources on itself first; both slides then go
// into the effecter's two buffers, marked and inside the transition; the filter gets progress,
// both items, Prepare, the effect item drawn, Finish.
TEST_F(DrawerGlTest, SlideEffectDrawsBothSlidesIntoBuffersThenItsItem) {
  const TSlideEffectFilterHook before = SetSlideEffectFilterHook(&MakeRecordingSlideEffect);
  std::vector<std::string> seen;
  const auto slide = [&](const char* name, TImage* picture) {
    return Item([&seen, name, picture, this](TDeviceDrawer* d) {
      seen.push_back(std::string(name) + (d->IsInTransition() ? " in" : " out"));
      Unit(d, picture, {0, 0, 0}, {0, 0});
    });
  };
  TRef<TTestItem> first = slide("first", a.get());
  TRef<TTestItem> second = slide("second", b.get());
  std::vector<uint8_t> marks;
  first->Body = [&, inner = first->Body](TDeviceDrawer* d) {
    marks.push_back(first->EffectMark);
    inner(d);
  };
  TRef<TKavFilter> effect = MakeRef<TKavFilter>();
  effect->Effect = CreateCatalogueEffect(nullptr);
  effect->Time = 400;
  effect->CurrentTime = 100;
  TRef<TTestItem> transition = Item([&](TDeviceDrawer* d) { d->DrawTransition(first.get(), second.get(), effect.get()); });
  gSlideEffect = nullptr;
  std::vector<uint32_t> frame;
  {
    // The filter is made on the first frame; the second frame's effect item shows the second
    // slide's buffer.
    Frame(transition.get());
    ASSERT_NE(gSlideEffect, nullptr);
    TRecordingSlideEffect* recorded = gSlideEffect;
    EXPECT_EQ(recorded->Log,
              (std::vector<std::string>{"PrepareResources", "SetProgress", "Update", "Prepare", "Finish"}));
    EXPECT_EQ(recorded->PreparedOn, drawer.get());
    EXPECT_DOUBLE_EQ(recorded->Progress, 0.25);
    EXPECT_EQ(recorded->First, first.get());
    EXPECT_EQ(recorded->Second, second.get());
    EXPECT_EQ(recorded->Effecter, drawer->Effecter.get());
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0], recorded->Mark);
    EXPECT_EQ(first->EffectMark, 0);
    EXPECT_EQ(second->EffectMark, 0);
    EXPECT_FALSE(drawer->IsInTransition());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{"first in", "second in"}));

    TCustomD3DEffecter* effecter = drawer->Effecter.get();
    recorded->EffectItem = Item([effecter](TDeviceDrawer* d) {
      auto* drawer3d = static_cast<T3DDrawer*>(d);
      TCustomTexture* buffer = effecter->GetEffectBuffer(1);
      const TFloatRect rect{0, 0, float(kW), float(kH)};
      drawer3d->Screen->DrawTexture(buffer, TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, TVector3{1, 0, 0},
                                    TVector3{0, 1, 0}, rect);
    });
    frame = Frame(transition.get());
  }
  int32_t wrong = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) wrong += (frame[size_t(y) * kW + x] | 0xFF000000u) != PictureB(x, y);
  EXPECT_EQ(wrong, 0);
  SetSlideEffectFilterHook(before);
}

}  // namespace

namespace {

// An assertion deep inside a frame (a video that is not a device frame, in a blurred item drawn
// into a transition's buffer) leaves the drawer clean: targets back in their pools, and the next
// frame draws normally.
TEST_F(DrawerGlTest, FailureInABlurredTransitionBufferReturnsEveryTarget) {
  TRef<TTestItem> broken = Item([&](TDeviceDrawer* d) {
    Unit(d, b.get(), {0, 0, 0}, {0, 0});
    TVideoDrawRecord record;
    record.SourceRect = TFloatRect{0, 0, 10, 10};
    d->DrawVideo(nullptr, TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, TVector3{1, 0, 0}, TVector3{0, 1, 0}, record);
  }, 5000.0);
  TRef<TTestItem> first = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {0, 0}); });
  TRef<TKavFilter> fade = MakeRef<TKavFilter>();
  fade->Effect = MakeRef<TKavEffect>(kGroupDissolve);
  fade->Time = 1000;
  fade->CurrentTime = 500;
  TRef<TTestItem> transition = Item([&](TDeviceDrawer* d) { d->DrawTransition(first.get(), broken.get(), fade.get()); });
  TRef<TTestItem> root = Item([&](TDeviceDrawer* d) { d->DrawItem(transition.get()); });
  EXPECT_ANY_THROW(drawer->DrawItem(root.get()));
  EXPECT_EQ(drawer->Depth, 0);
  EXPECT_FALSE(drawer->IsInTransition());
  EXPECT_EQ(drawer->TileItem, nullptr);
  EXPECT_EQ(drawer->InEffect, 0);
  EXPECT_TRUE(drawer->ShaderStack.empty());
  EXPECT_EQ(drawer->Screen->Targets()->Count(), 1);
  EXPECT_EQ(drawer->Effecter->GetEffectBuffer(0), nullptr);
  EXPECT_EQ(drawer->TargetPool->FreeCount(), 2);  // the effect buffer and the blur's T1

  // Another thread can take the frame's locks again, and the next frame is whole.
  std::thread other([] {
    EnterDrawLock();
    std::lock_guard<std::recursive_mutex> guard(TextureLock());
    LeaveDrawLock();
  });
  other.join();
  TRef<TTestItem> plain = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {0, 0}); });
  const std::vector<uint32_t> frame = Frame(plain.get());
  int32_t wrong = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) wrong += (frame[size_t(y) * kW + x] | 0xFF000000u) != PictureA(x, y);
  EXPECT_EQ(wrong, 0);
}

}  // namespace

namespace {

// ---- blur against a CPU run of the same passes ----

float Quantise(float v) { return std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f; }
TShaderColor Quantise(TShaderColor c) { return {Quantise(c.R), Quantise(c.G), Quantise(c.B), Quantise(c.A)}; }

TReferenceTexture Blank(int32_t w, int32_t h) {
  TReferenceTexture t;
  t.Width = w, t.Height = h;
  t.Texels.assign(size_t(w) * size_t(h), TShaderColor{});
  return t;
}
TShaderColor& At(TReferenceTexture& t, int32_t x, int32_t y) { return t.Texels[size_t(y) * size_t(t.Width) + size_t(x)]; }

// The picture over the whole view drawn blurred, as the drawer's passes compute it: T1 full
// size, T2 its half centred, the separable passes 1:1 and the last one back at double size (or
// the single mixed pass).
std::vector<uint32_t> BlurReference(double radius, int32_t t1w, int32_t t1h, int32_t t2w, int32_t t2h) {
  TReferenceTexture t1 = Blank(t1w, t1h);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t p = PictureA(x, y);
      At(t1, x, y) = {Channel(p, 16) / 255.0f, Channel(p, 8) / 255.0f, Channel(p, 0) / 255.0f, 1.0f};
    }
  const float hx = std::nearbyint((t2w - kW * 0.5f) * 0.5f), hy = std::nearbyint((t2h - kH * 0.5f) * 0.5f);
  TReferenceTexture t2 = Blank(t2w, t2h);
  for (int32_t y = 0; y < t2h; ++y)
    for (int32_t x = 0; x < t2w; ++x) {
      if (x < hx || x >= hx + kW / 2 || y < hy || y >= hy + kH / 2) continue;
      At(t2, x, y) = Quantise(t1.Sample((x + 0.5f - hx) * 2 / t1w, (y + 0.5f - hy) * 2 / t1h));
    }
  std::vector<uint32_t> out(size_t(kW) * kH);
  const auto store = [&](int32_t x, int32_t y, TShaderColor c) {
    c = Quantise(c);
    out[size_t(y) * kW + x] = 0xFF000000u | uint32_t(c.R * 255) << 16 | uint32_t(c.G * 255) << 8 | uint32_t(c.B * 255);
  };
  const std::vector<TBlurPass> passes = PlanBlur(radius, std::max(t2w, t2h));
  TShaderInputs in;
  in.Premultiplied0 = true;
  if (passes.front().Kind == TBlurPassKind::Mixed) {
    in.Stage[0] = &t1, in.Stage[1] = &t2;
    in.C[0][0] = float(passes.front().Fraction);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        in.Tex[0][0] = (x + 0.5f) / t1w, in.Tex[0][1] = (y + 0.5f) / t1h;
        in.Tex[1][0] = (hx + (x + 0.5f) * 0.5f) / t2w, in.Tex[1][1] = (hy + (y + 0.5f) * 0.5f) / t2h;
        store(x, y, FindShaderReference("gauss_mix")(in));
      }
    return out;
  }
  TReferenceTexture from = t2, to = Blank(t2w, t2h);
  for (const TBlurPass& pass : passes) {
    const bool horizontal = pass.Kind == TBlurPassKind::Horizontal;
    const double f = pass.Fraction;
    const float w[4] = {float(0.065722 * f), float(0.108356 * f), float(0.17865 * f), float(0.294544 * f + (1 - f))};
    std::copy(w, w + 4, in.C[0]);
    in.C[1][0] = float(pass.Step) / float(horizontal ? t2w : t2h);
    in.Stage[0] = &from;
    const TShaderReference role = FindShaderReference(horizontal ? "gauss_blur_h7" : "gauss_blur_v7");
    if (pass.ToScreen) {
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          in.Tex[0][0] = (hx + (x + 0.5f) * 0.5f) / t2w, in.Tex[0][1] = (hy + (y + 0.5f) * 0.5f) / t2h;
          store(x, y, role(in));
        }
      break;
    }
    for (int32_t y = 0; y < t2h; ++y)
      for (int32_t x = 0; x < t2w; ++x) {
        in.Tex[0][0] = (x + 0.5f) / t2w, in.Tex[0][1] = (y + 0.5f) / t2h;
        At(to, x, y) = Quantise(role(in));
      }
    std::swap(from, to);
  }
  return out;
}

// Radius 1 takes the mixed pass, 28 one doubling pair and the last pair at step 2, 30 two pairs
// and the last at step 4; each frame is the CPU run within rounding, and not the sharp picture.
TEST_F(DrawerGlTest, BlurMatchesACpuRunOfItsPasses) {
  for (double radius : {1.0, 28.0, 30.0}) {
    SCOPED_TRACE(radius);
    TRef<TTestItem> picture = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {0, 0}); }, radius * 1000);
    const std::vector<uint32_t> frame = Frame(picture.get());
    const std::vector<uint32_t> want = BlurReference(radius, drawer->TargetPool->Width(), drawer->TargetPool->Height(),
                                                     drawer->HalfTargetPool->Width(), drawer->HalfTargetPool->Height());
    int32_t worst = 0, sharp = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
      for (int32_t shift : {0, 8, 16}) worst = std::max(worst, std::abs(Channel(frame[i], shift) - Channel(want[i], shift)));
      sharp += (frame[i] | 0xFF000000u) == PictureA(int32_t(i % kW), int32_t(i / kW));
    }
    EXPECT_LE(worst, 3);
    EXPECT_LT(sharp, int32_t(frame.size() / 4));
    EXPECT_EQ(drawer->TargetPool->FreeCount(), 1);  // T1 is back
    EXPECT_EQ(drawer->HalfTargetPool->FreeCount(), radius < 2 ? 1 : 2);  // T2 (and T3)
    EXPECT_EQ(drawer->InEffect, 0);
  }
}

}  // namespace

namespace {

// Sharpening (a negative focus value) is the unsharp role over the item drawn alone.
TEST_F(DrawerGlTest, SharpeningMatchesTheUnsharpReference) {
  TRef<TTestItem> picture = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {0, 0}); }, -10000.0);
  const std::vector<uint32_t> frame = Frame(picture.get());
  const int32_t tw = drawer->TargetPool->Width(), th = drawer->TargetPool->Height();
  TReferenceTexture target = Blank(tw, th);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t p = PictureA(x, y);
      At(target, x, y) = {Channel(p, 16) / 255.0f, Channel(p, 8) / 255.0f, Channel(p, 0) / 255.0f, 1.0f};
    }
  TShaderInputs in;
  in.Premultiplied0 = true;
  in.Stage[0] = &target;
  in.C[0][0] = 1.0f / float(tw), in.C[0][1] = 1.0f / float(th), in.C[0][2] = 1.0f;  // amount 100 / 100
  int32_t worst = 0, changed = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      in.Tex[0][0] = (x + 0.5f) / float(tw), in.Tex[0][1] = (y + 0.5f) / float(th);
      const TShaderColor want = FindShaderReference("unsharp")(in);
      const uint32_t got = frame[size_t(y) * kW + x];
      const float channels[3] = {want.B, want.G, want.R};
      for (int32_t k = 0; k < 3; ++k)
        worst = std::max(worst, std::abs(Channel(got, 8 * k) - int32_t(std::nearbyint(channels[k] * 255))));
      changed += (got | 0xFF000000u) != PictureA(x, y);
    }
  EXPECT_LE(worst, 2);
  EXPECT_GT(changed, kW * kH / 2);
  EXPECT_EQ(drawer->EffectTarget, nullptr);
  EXPECT_EQ(drawer->TargetPool->FreeCount(), 1);
}

// A blurred item that draws nothing runs no pass and leaves the frame as it was; a focus value
// that is not a number is drawn plainly.
TEST_F(DrawerGlTest, EmptyBlurAndNonFiniteFocus) {
  TRef<TTestItem> nothing = Item([](TDeviceDrawer*) {}, 5000.0);
  std::vector<uint32_t> frame = Frame(nothing.get());
  EXPECT_EQ(std::count(frame.begin(), frame.end(), frame[0]), std::ptrdiff_t(frame.size()));
  EXPECT_EQ(frame[0] | 0xFF000000u, 0xFF000000u);
  EXPECT_EQ(drawer->HalfTargetPool->FreeCount(), 0);  // no half-size target was ever taken
  EXPECT_EQ(drawer->TargetPool->FreeCount(), 1);

  TRef<TTestItem> odd = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {0, 0}); }, std::nan(""));
  frame = Frame(odd.get());
  int32_t wrong = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) wrong += (frame[size_t(y) * kW + x] | 0xFF000000u) != PictureA(x, y);
  EXPECT_EQ(wrong, 0);
}

}  // namespace

namespace {

// The content seen through the stencil: where the stencil is white the content shows, where it
// is black what was below stays; at opacity 50 the content is half over it.
TEST_F(DrawerGlTest, MaskShowsTheContentWhereTheStencilIsWhite) {
  TBoxRecord white;
  white.Color1 = 0xFFFFFFFFu;
  white.Scale1 = kW / 2, white.Scale2 = kH;
  TRef<TTestItem> stencil = Item([&](TDeviceDrawer* d) {
    d->DrawAntialiased(TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, TVector3{1, 0, 0}, TVector3{0, 1, 0}, white);
  });
  TRef<TTestItem> content = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {0, 0}); });
  for (double opacity : {100.0, 50.0}) {
    SCOPED_TRACE(opacity);
    TRef<TTestItem> masked = Item([&](TDeviceDrawer* d) {
      d->FillQuad(TFloatPoint{0, 0}, TFloatPoint{kW, kH}, 0xFF204060u);
      d->DrawMasked(stencil.get(), content.get(), nullptr, opacity);
    });
    const std::vector<uint32_t> frame = Frame(masked.get());
    const double share = opacity / 100;
    int32_t worst = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        for (int32_t shift : {0, 8, 16}) {
          const double below = Channel(0xFF204060u, shift);
          const double want = x < kW / 2 ? Channel(PictureA(x, y), shift) * share + below * (1 - share) : below;
          worst = std::max(worst, int32_t(std::lround(std::fabs(want - Channel(frame[size_t(y) * kW + x], shift)))));
        }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(drawer->TargetPool->FreeCount(), 2);
  }
}

}  // namespace

namespace {

// A drawer that notes where DrawMasked lays its background pattern.
class TPatternDrawer : public T3DDrawer {
 public:
  std::vector<TPoint3D> Placed;
  void DrawImage(TImage* image, const TPoint3D& origin, const TFloatPoint& anchor, const TVector3& e1,
                 const TVector3& e2, const TImageDrawRecord& record) override {
    Placed.push_back(origin);
    T3DDrawer::DrawImage(image, origin, anchor, e1, e2, record);
  }
};

// A 100 x 40 background over a 256 x 128 target: columns 0..3 and rows 0..4, column by column;
// an image with a zero side lays no pattern (and divides by nothing).
TEST_F(DrawerGlTest, MaskBackgroundPatternCoversTheTarget) {
  TRef<TPatternDrawer> patterned = MakeRef<TPatternDrawer>();
  patterned->OnDraw = drawer->OnDraw;
  patterned->Offscreen = 1;
  patterned->SetupShaders(device.get());
  drawer = patterned;
  ASSERT_EQ(drawer->TargetPool->Width(), 256);
  ASSERT_EQ(drawer->TargetPool->Height(), 128);
  TRef<TImage> tile = MakePicture(100, 40, &PictureB);
  TRef<TTestItem> masked = Item([&](TDeviceDrawer* d) { d->DrawMasked(nullptr, nullptr, tile.get(), 100); });
  Frame(masked.get());
  std::vector<TPoint3D> want;
  for (int32_t i = 0; i <= 3; ++i)
    for (int32_t j = 0; j <= 4; ++j) want.push_back(TPoint3D{float(i * 100), float(j * 40), 0});
  ASSERT_EQ(patterned->Placed.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(patterned->Placed[k].x, want[k].x) << k;
    EXPECT_EQ(patterned->Placed[k].y, want[k].y) << k;
  }

  patterned->Placed.clear();
  TRef<TSysBitmap> empty = CreateSysBitmap(1, 1, PixelFormatA8R8G8B8());
  empty->Width = 0;  // a picture that claims no width
  TRef<TBitmapStore> store = MakeRef<TWrapperBitmapStore>(u"empty", nullptr, nullptr, true, empty.detach());
  TRef<TImage> zero = MakeRef<TImage>(store.get());
  TRef<TTestItem> zeroMasked = Item([&](TDeviceDrawer* d) { d->DrawMasked(nullptr, nullptr, zero.get(), 100); });
  Frame(zeroMasked.get());
  EXPECT_TRUE(patterned->Placed.empty());
}

}  // namespace

namespace {

// Identity tables of both kinds leave the picture as it is (within the tables' steps), whatever
// the fraction between the two.
TEST_F(DrawerGlTest, IdentityGradeKeepsThePicture) {
  for (bool volume : {true, false}) {
    SCOPED_TRACE(volume ? "volume" : "strip");
    TRef<TCustomColorGradeTexture> left = MakeRef<TCustomColorGradeTexture>(drawer->Screen, volume);
    TRef<TCustomColorGradeTexture> right = MakeRef<TCustomColorGradeTexture>(drawer->Screen, volume);
    TImageDrawRecord graded;
    graded.GradeMode = volume ? kGradeVolume : kGradeStrip;
    graded.GradeAmount = 0.3f;
    graded.GradeTextures[0] = left.get();
    graded.GradeTextures[1] = right.get();
    TRef<TTestItem> item = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {0, 0}, graded); });
    const std::vector<uint32_t> frame = Frame(item.get());
    int32_t worst = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        for (int32_t shift : {0, 8, 16})
          worst = std::max(worst, std::abs(Channel(frame[size_t(y) * kW + x], shift) - Channel(PictureA(x, y), shift)));
    EXPECT_LE(worst, 2);
    EXPECT_TRUE(drawer->ShaderStack.empty());
  }
}

// A strip table that inverts, as the right key frame at fraction 1: the grade is applied.
TEST_F(DrawerGlTest, StripGradeInverts) {
  TRef<TCustomColorGradeTexture> left = MakeRef<TCustomColorGradeTexture>(drawer->Screen, false);
  TRef<TCustomColorGradeTexture> right = MakeRef<TCustomColorGradeTexture>(drawer->Screen, false);
  TRef<TSysBitmap> inverse = CreateSysBitmap(256, 16, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 256; ++x)
      reinterpret_cast<uint32_t*>(inverse->Row8(y))[x] = 0xFF000000u | uint32_t(255 - x) * 0x010101u;
  right->SetLUTSource(inverse.detach(), true);
  TImageDrawRecord graded;
  graded.GradeMode = kGradeStrip;
  graded.GradeAmount = 1.0f;
  graded.GradeTextures[0] = left.get();
  graded.GradeTextures[1] = right.get();
  TRef<TTestItem> item = Item([&](TDeviceDrawer* d) { Unit(d, a.get(), {0, 0, 0}, {0, 0}, graded); });
  const std::vector<uint32_t> frame = Frame(item.get());
  int32_t worst = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      for (int32_t shift : {0, 8, 16})
        worst = std::max(worst, std::abs(Channel(frame[size_t(y) * kW + x], shift) - (255 - Channel(PictureA(x, y), shift))));
  EXPECT_LE(worst, 2);
}

}  // namespace

namespace {

// A frame drawn from its three planes (no grade given: the identity) is the video-range
// conversion of its samples; at opacity 0 nothing is drawn.
TEST_F(DrawerGlTest, VideoFrameFromPlanes) {
  constexpr int32_t w = 64, h = 48;
  TRef<TYUVImage> video = drawer->CreateVideoTexture(w, h, 0);
  ASSERT_TRUE(video);
  auto luma = [](int32_t x, int32_t y) { return uint8_t(16 + (x * 3 + y * 2) % 220); };
  auto cu = [](int32_t x, int32_t y) { return uint8_t(96 + x + y / 2); };
  auto cv = [](int32_t x, int32_t y) { return uint8_t(160 - y - x / 4); };
  for (int32_t plane = 0; plane < 3; ++plane) {
    TBitmap* bitmap = video->LockPlane(plane);
    auto* rows = dynamic_cast<TSysBitmap*>(bitmap);
    ASSERT_NE(rows, nullptr);
    const int32_t pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
    for (int32_t y = 0; y < ph; ++y)
      for (int32_t x = 0; x < pw; ++x) rows->Row8(y)[x] = plane == 0 ? luma(x, y) : plane == 1 ? cu(x, y) : cv(x, y);
    video->UnlockPlane(plane, bitmap);
  }
  for (float opacity : {100.0f, 0.0f}) {
    TVideoDrawRecord record;
    record.Opacity = opacity;
    record.SourceRect = TFloatRect{0, 0, float(w), float(h)};
    TRef<TTestItem> item = Item([&](TDeviceDrawer* d) {
      d->DrawVideo(video.get(), TPoint3D{10, 5, 0}, TFloatPoint{0, 0}, TVector3{1, 0, 0}, TVector3{0, 1, 0}, record);
    });
    const std::vector<uint32_t> frame = Frame(item.get());
    int32_t worst = 0, drawn = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t got = frame[size_t(y + 5) * kW + size_t(x + 10)];
        drawn += (got & 0xFFFFFFu) != 0;
        const TShaderColor want = YuvToRgb(luma(x, y) / 255.0f, cu(x / 2, y / 2) / 255.0f, cv(x / 2, y / 2) / 255.0f);
        const float channels[3] = {want.B, want.G, want.R};
        for (int32_t k = 0; k < 3; ++k)
          worst = std::max(worst, std::abs(Channel(got, 8 * k) - int32_t(std::nearbyint(channels[k] * 255))));
      }
    if (opacity > 0) {
      EXPECT_LE(worst, 3);
    } else {
      EXPECT_EQ(drawn, 0);
    }
  }
  EXPECT_TRUE(drawer->ShaderStack.empty());
}

}  // namespace

namespace {

// Four loader threads prepare and release the textures of shared pictures, and drop the last
// image of their own, while 200 frames draw them: every frame comes out whole.
TEST_F(DrawerGlTest, LoaderThreadsDuringFrames) {
  std::vector<TRef<TImage>> shared;
  for (int32_t i = 0; i < 4; ++i) shared.push_back(MakePicture(kW, kH, i % 2 ? &PictureB : &PictureA));
  std::atomic<bool> stop{false};
  std::vector<std::thread> loaders;
  for (int32_t t = 0; t < 4; ++t)
    loaders.emplace_back([&, t] {
      int32_t round = 0;
      while (!stop.load()) {
        TImage* picture = shared[size_t((t + round) % 4)].get();
        TImageDrawRecord record;
        record.Filtering = round % 3 == 0 ? kFilterNearest : kFilterDefault;
        drawer->PrepareImage(picture, record);
        if (round % 2) drawer->ReleaseImage(picture->Store());
        // A picture of the loader's own, prepared and dropped here.
        TRef<TImage> own = MakePicture(48, 32, &PictureB);
        drawer->PrepareImage(own.get(), TImageDrawRecord{});
        own.reset();
        ++round;
      }
    });
  int32_t wrongFrames = 0;
  for (int32_t frame = 0; frame < 200; ++frame) {
    TImage* picture = shared[size_t(frame % 4)].get();
    TRef<TTestItem> item = Item([&](TDeviceDrawer* d) { Unit(d, picture, {0, 0, 0}, {0, 0}); });
    const std::vector<uint32_t> pixels = Frame(item.get());
    uint32_t (*pattern)(int32_t, int32_t) = frame % 2 ? &PictureB : &PictureA;
    int32_t wrong = 0;
    for (int32_t y = 0; y < kH; y += 7)
      for (int32_t x = 0; x < kW; x += 5) wrong += (pixels[size_t(y) * kW + x] | 0xFF000000u) != pattern(x, y);
    wrongFrames += wrong != 0;
  }
  stop = true;
  for (std::thread& loader : loaders) loader.join();
  EXPECT_EQ(wrongFrames, 0);
}

}  // namespace

namespace {

// A frame of border (2, 3) around 100 x 50 at (20, 10): side strips of 2 x 50, top and bottom
// strips of 96 x 3 between them, exactly on their pixels; antialiased, the strips' inner pixels
// keep the full colour and nothing spills more than a pixel outward.
TEST_F(DrawerGlTest, FrameStripsCoverTheBorder) {
  for (uint8_t antialias : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(antialias));
    TRef<TTestItem> item = Item([&](TDeviceDrawer* d) {
      const TDrawFrameRecord frame{TPoint3D{20, 10, 0}, TVector3{1, 0, 0}, TVector3{0, 1, 0}};
      d->DrawFrame(frame, TFloatPoint{0, 0}, TFloatPoint{2, 3}, TFloatPoint{100, 50}, 0xFFE0C020u, 100, antialias);
    });
    const std::vector<uint32_t> frame = Frame(item.get());
    int32_t wrong = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const bool outer = x >= 20 && x < 120 && y >= 10 && y < 60;
        const bool inner = x >= 22 && x < 118 && y >= 13 && y < 57;
        const bool border = outer && !inner;
        const uint32_t got = frame[size_t(y) * kW + x] | 0xFF000000u;
        if (!antialias) {
          wrong += got != (border ? 0xFFE0C020u : 0xFF000000u);
        } else {
          const bool edge = x == 20 || x == 119 || y == 10 || y == 59;  // the faded outer pixels
          const bool near = x >= 19 && x <= 120 && y >= 9 && y <= 60;
          if (border && !edge) wrong += got != 0xFFE0C020u;
          if (!near || inner) wrong += got != 0xFF000000u;
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace

namespace {

// Ends the run when a scope outlives its limit: two threads waiting on each other would
// otherwise hang it for good.
class TWatchdog {
 public:
  TWatchdog(int seconds, const char* what)
      : thread_([this, seconds, what] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!ended_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "%s: still waiting after %d s\n", what, seconds);
            std::abort();
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// A picture uploading on a loader thread while another thread draws frames (its own suite, so that
// a thread-sanitizer run can pick it out).
class UploadTurns : public DrawerGlTest {
 protected:
  // A 24-bit picture, as a photo decodes, of 6 x 2 tiles.
  static TRef<TImage> Photo() {
    constexpr int32_t w = 6 * 510, h = 2 * 510;
    TRef<TSysBitmap> bitmap = CreateSysBitmap(w, h, PixelFormatR8G8B8());
    for (int32_t y = 0; y < h; ++y) std::memset(bitmap->Row8(y), y & 0xFF, size_t(w) * 3);
    TRef<TBitmapStore> store = MakeRef<TWrapperBitmapStore>(u"photo", nullptr, nullptr, true, bitmap.detach());
    return MakeRef<TImage>(store.get());
  }
  static constexpr int32_t kTiles = 12;

  // How many of the picture's tiles hold their texels on the device, and how many it has (call
  // under TextureLock).
  static std::pair<int32_t, int32_t> Uploaded(TImage* image) {
    TTextureStore2* textures = FindTextureStore(image->Store(), false);
    TTextureWrapper* wrapper = textures ? textures->Find(TextureKey(TImageDrawRecord{})) : nullptr;
    if (!wrapper) return {0, 0};
    const TMultiTexture6& texture = *wrapper->Texture;
    const int32_t tiles = int32_t(texture.Tiles.size());
    if (texture.TileArray) return {texture.TileArray->Filled ? tiles : texture.TileArray->NextLayer, tiles};
    int32_t filled = 0;
    for (const TRef<TTextureTile>& tile : texture.Tiles)
      filled += tile->DeviceTexture && !tile->NeedsUpload && tile->Primed;
    return {filled, tiles};
  }

  // Prepares the picture on a loader thread while this thread draws frame after frame; answers
  // what each frame found uploaded of it (looked at under the texture lock the frame holds).
  std::vector<int32_t> UploadWhileDrawing(TImage* photo) {
    std::atomic<bool> done{false};
    std::vector<int32_t> seen;
    std::thread loader([&] {
      drawer->PrepareImage(photo, TImageDrawRecord{});
      done = true;
    });
    TRef<TTestItem> frame = Item([&](TDeviceDrawer* d) {
      d->Clear(0xFF000000u, 0);
      const auto [filled, tiles] = Uploaded(photo);
      EXPECT_TRUE(tiles == 0 || tiles == kTiles) << tiles;
      seen.push_back(filled);
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done && std::chrono::steady_clock::now() < limit) drawer->DrawItem(frame.get());
    loader.join();
    std::lock_guard<std::recursive_mutex> guard(TextureLock());
    EXPECT_EQ(Uploaded(photo), std::make_pair(kTiles, kTiles));
    return seen;
  }
};

// Frames drawn back to back, each waiting for the texture lock, while a picture uploads in turns
// long enough for the whole picture: the upload goes on under the lock until the picture is done,
// and no frame finds it half made (a tile a frame, every frame would find one more). The same
// whether the picture's tile array is new or one kept from a picture of the same size.
TEST_F(UploadTurns, ATurnUploadsTilesUntilItsTimeIsUp) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "a kept tile array" : "a new tile array");
    if (kept) {
      TRef<TImage> earlier = Photo();
      drawer->PrepareImage(earlier.get(), TImageDrawRecord{});
      drawer->ReleaseImage(earlier->Store());
    }
    drawer->UploadTurn = std::chrono::minutes(1);
    TRef<TImage> photo = Photo();
    const std::vector<int32_t> seen = UploadWhileDrawing(photo.get());
    const auto halfMade = std::count_if(seen.begin(), seen.end(), [](int32_t n) { return n > 0 && n < kTiles; });
    EXPECT_EQ(halfMade, 0) << seen.size() << " frames";
    drawer->ReleaseImage(photo->Store());
  }
}

// Turns of no length (a tile each): a frame that waits gets the lock after the turn in progress,
// so the frames drawn meanwhile find the picture growing a tile at a time and never wait for the
// whole of it, not even for the first fill of a new tile array.
TEST_F(UploadTurns, AFrameThatWaitsComesInAfterOneTurn) {
  drawer->UploadTurn = std::chrono::microseconds(0);
  TRef<TImage> photo = Photo();
  const std::vector<int32_t> seen = UploadWhileDrawing(photo.get());
  const auto halfMade = std::count_if(seen.begin(), seen.end(), [](int32_t n) { return n > 0 && n < kTiles; });
  EXPECT_GE(halfMade, kTiles / 2) << seen.size() << " frames";
}

// A photo's level let go by the drawing thread while a loader thread prepares the photo, holds
// its level, asks for it again and decodes it ahead: a held level stays whole after the let-go,
// and a level asked for again is the first decode's.
TEST_F(UploadTurns, APhotoLevelIsLetGoWhileALoaderThreadHoldsAndAsksForIt) {
  TLevelPhoto p;
  ASSERT_TRUE(p.Store);
  TBitmapStore* const store = p.Store.get();
  const TRef<TImage>& photo = p.Image;
  const TImageDrawRecord& record = p.Record;
  const std::vector<uint8_t> decoded = PixelsOf(store->HoldMipLevel(1, PixelFormatR8G8B8(), &TSysBitmap::Class).get());
  std::atomic<bool> prepared{false}, stop{false};
  std::vector<bool> same;
  std::thread loader([&] {
    drawer->PrepareImage(photo.get(), record);
    prepared = true;
    while (!stop) {
      const TRef<TBitmap> held = store->HoldMipLevel(1, PixelFormatR8G8B8(), &TSysBitmap::Class);
      DecodePictureLevels({TPictureLevel{photo, 1}});
      same.push_back(PixelsOf(held.get()) == decoded);
    }
  });
  const TRef<TTestItem> item =
      Item([&](TDeviceDrawer* d) { Unit(d, photo.get(), TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, record); });
  auto letGo = [&] {
    std::lock_guard<std::recursive_mutex> guard(TextureLock());
    return TextureLetGo(photo.get(), record);
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!(prepared && letGo()) && std::chrono::steady_clock::now() < limit) Frame(item.get());
  const bool wentBeforeTheEnd = letGo();
  stop = true;
  loader.join();
  EXPECT_TRUE(wentBeforeTheEnd) << "the texture kept its picture";
  EXPECT_FALSE(same.empty());
  EXPECT_EQ(std::count(same.begin(), same.end(), false), 0) << "of " << same.size();
}

// Video frames shared between the drawing thread and a decoding thread (its own suite, so that a
// thread-sanitizer run can pick it out).
class VideoFrameThreads : public DrawerGlTest {
 protected:
  // Writes every plane of the frame as a decoder's GetFrame does: the monitor held around the
  // plane locks, the three planes taken one after another before any is written.
  static void Decode(TYUVImage* frame, uint8_t value) {
    frame->Lock();
    TBitmap* planes[3] = {};
    for (int32_t plane = 0; plane < 3; ++plane) planes[plane] = frame->LockPlane(plane);
    for (int32_t plane = 0; plane < 3; ++plane)
      if (TBitmap* bitmap = planes[plane]) {
        auto* rows = static_cast<TSysBitmap*>(bitmap);
        for (int32_t y = 0; y < rows->Height; ++y) std::memset(rows->Row8(y), value, size_t(rows->Width));
      }
    for (int32_t plane = 2; plane >= 0; --plane)
      if (planes[plane]) frame->UnlockPlane(plane, planes[plane]);
    frame->Unlock();
  }

  // An item drawing the whole of a w x h clip frame at the top-left of the frame drawn.
  static TRef<TTestItem> VideoItem(TYUVImage* video, int32_t w, int32_t h) {
    TVideoDrawRecord record;
    record.SourceRect = TFloatRect{0, 0, float(w), float(h)};
    return Item([video, record](TDeviceDrawer* d) {
      d->DrawVideo(video, TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, TVector3{1, 0, 0}, TVector3{0, 1, 0}, record);
    });
  }

  // The item of a w x h clip frame written 20 and drawn once.
  TRef<TTestItem> ShownOnce(TYUVImage* video, int32_t w, int32_t h) {
    TRef<TTestItem> item = VideoItem(video, w, h);
    Decode(video, 20);
    Frame(item.get());
    return item;
  }
};

// The drawer goes while another thread holds one of its frames with a plane locked (a decoder's
// job at close): Dispose waits for the plane, then returns; the frame answers nil from LockPlane
// from then on, and its free on that thread afterwards touches nothing of the drawer.
TEST_F(VideoFrameThreads, AFrameOutlivesItsDrawer) {
  TWatchdog watchdog(60, "AFrameOutlivesItsDrawer");
  TRef<TYUVImage> frame = drawer->CreateVideoTexture(64, 48, 0);
  ASSERT_TRUE(frame);
  std::atomic<int> phase{0};
  std::thread holder([held = std::move(frame), &phase]() mutable {
    TBitmap* luma = held->LockPlane(TYUVImage::kLumaPlane);
    EXPECT_NE(luma, nullptr);
    phase = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the drawer is being disposed
    if (luma) held->UnlockPlane(TYUVImage::kLumaPlane, luma);
    while (phase.load() != 2) std::this_thread::yield();
    for (int32_t plane = 0; plane < T3DYUV::kPlaneCount; ++plane) EXPECT_EQ(held->LockPlane(plane), nullptr) << plane;
    held.reset();  // the frame's last reference
  });
  while (phase.load() != 1) std::this_thread::yield();
  drawer.reset();
  phase = 2;
  holder.join();
}

// The largest channel difference, over every fifth pixel of the w x h clip at the top-left of a
// frame, from a clip whose three planes were all written 180 (Decode(video, 180)).
int32_t WorstAgainstGreyFrame(const std::vector<uint32_t>& frame, int32_t w, int32_t h) {
  const TShaderColor want = YuvToRgb(180 / 255.0f, 180 / 255.0f, 180 / 255.0f);
  const float channels[3] = {want.B, want.G, want.R};
  int32_t worst = 0;
  for (int32_t y = 0; y < h; y += 5)
    for (int32_t x = 0; x < w; x += 5)
      for (int32_t k = 0; k < 3; ++k)
        worst = std::max(worst, std::abs(Channel(frame[size_t(y) * kW + x], 8 * k) -
                                         int32_t(std::nearbyint(channels[k] * 255))));
  return worst;
}

// 200 frames draw (and so bind) a frame while a decoder keeps writing its planes: the drawing
// thread holds the device lock for its frame and the decoder takes it under the frame's monitor,
// so Bind only tries the monitor. Every frame ends, and once the decoder stops the next frame
// shows what it wrote last.
TEST_F(VideoFrameThreads, DrawingBindsWhileADecoderLocksThePlanes) {
  TWatchdog watchdog(120, "DrawingBindsWhileADecoderLocksThePlanes");
  constexpr int32_t w = 64, h = 48;
  TRef<TYUVImage> video = drawer->CreateVideoTexture(w, h, 0);
  ASSERT_TRUE(video);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> written{0};
  std::thread decoder([&] {
    for (uint8_t value = 0; !stop.load(); ++value) {
      Decode(video.get(), value);
      ++written;
    }
  });
  TRef<TTestItem> item = VideoItem(video.get(), w, h);
  for (int32_t round = 0; round < 200; ++round) Frame(item.get());
  stop = true;
  decoder.join();
  EXPECT_GT(written.load(), 0);
  Decode(video.get(), 180);
  const std::vector<uint32_t> frame = Frame(item.get());
  EXPECT_LE(WorstAgainstGreyFrame(frame, w, h), 3);
}

// The drawing thread holds the device lock for its whole frame. A decoder writing a frame
// meanwhile does not wait for that frame to end, and the frame drawn next shows what it wrote:
// only the copy into the textures runs under the lock.
TEST_F(VideoFrameThreads, ADecoderWritesWhileAFrameHoldsTheDeviceAndTheNextFrameShowsIt) {
  TWatchdog watchdog(180, "ADecoderWritesWhileAFrameHoldsTheDeviceAndTheNextFrameShowsIt");
  constexpr int32_t w = 64, h = 48;
  TRef<TYUVImage> video = drawer->CreateVideoTexture(w, h, 0);
  ASSERT_TRUE(video);
  const TRef<TTestItem> item = ShownOnce(video.get(), w, h);
  std::atomic<bool> held{false}, decoded{false}, decodedWhileHeld{false};
  std::thread frameLoop([&] {
    std::lock_guard<win::GraphicsLock> guard(DeviceLock());
    held = true;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!decoded.load() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    decodedWhileHeld = decoded.load();
  });
  while (!held.load()) std::this_thread::yield();
  Decode(video.get(), 180);
  decoded = true;
  frameLoop.join();
  EXPECT_TRUE(decodedWhileHeld.load()) << "the decoder waited for the drawing thread's frame";
  const std::vector<uint32_t> frame = Frame(item.get());
  EXPECT_LE(WorstAgainstGreyFrame(frame, w, h), 3);
}

// The drawer writes a clip frame's planes once where it makes the frame (the slide loader's
// thread, ahead of the clip): the first frame a decoder writes beside a frame being drawn is
// copied in by the drawing thread's Bind without a page fault a page of fresh memory there.
TEST_F(VideoFrameThreads, AFrameMadeByTheDrawerTakesItsFirstStagedFrameWithoutFaultingInTheDrawingThread) {
  TWatchdog watchdog(180, "AFrameMadeByTheDrawerTakesItsFirstStagedFrameWithoutFaultingInTheDrawingThread");
  win::GiveBackKeptBlocks();  // fresh memory, as for a show's first clips
  TRef<TYUVImage> video = drawer->CreateVideoTexture(1920, 1080, 0);
  auto* yuv = dynamic_cast<T3DYUV*>(video.get());
  ASSERT_TRUE(yuv);
  int64_t faults = 0;
  {
    std::lock_guard<win::GraphicsLock> frame(DeviceLock());
    yuv->Bind();  // the first upload, which makes the textures' storage
    std::thread decoder([&] { Decode(video.get(), 180); });  // staged: the device lock is held
    decoder.join();
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    yuv->Bind();
    getrusage(RUSAGE_THREAD, &after);
    faults = int64_t(after.ru_minflt) - int64_t(before.ru_minflt);
  }
  // Untouched, the copy faults over 250 times; a sanitizer's bookkeeping may fault a few.
  EXPECT_LT(faults, 120);
}

// A decoder writes a frame on its own thread while the drawing thread finds the device lost: the
// planes it took go away with the device meanwhile, and it ends the frame as made. Once the
// device is back, the next frame drawn shows what it wrote.
TEST_F(VideoFrameThreads, AFrameWrittenWhileTheDeviceIsLostShowsOnceItIsBack) {
  using namespace std::chrono_literals;
  TWatchdog watchdog(180, "AFrameWrittenWhileTheDeviceIsLostShowsOnceItIsBack");
  constexpr int32_t w = 64, h = 48;
  TRef<TYUVImage> video = drawer->CreateVideoTexture(w, h, 0);
  ASSERT_TRUE(video);
  const TRef<TTestItem> item = ShownOnce(video.get(), w, h);
  std::mutex lock;
  std::condition_variable changed;
  bool taken = false, lost = false;
  std::thread decoder([&] {
    video->Lock();
    TBitmap* planes[3] = {};
    for (int32_t plane = 0; plane < 3; ++plane) planes[plane] = video->LockPlane(plane);
    {
      std::unique_lock<std::mutex> hold(lock);
      taken = true;
      changed.notify_all();
      changed.wait_for(hold, 60s, [&] { return lost; });
    }
    for (int32_t plane = 0; plane < 3; ++plane)
      if (auto* rows = static_cast<TSysBitmap*>(planes[plane]))
        for (int32_t y = 0; y < rows->Height; ++y) std::memset(rows->Row8(y), 180, size_t(rows->Width));
    for (int32_t plane = 2; plane >= 0; --plane)
      if (planes[plane]) video->UnlockPlane(plane, planes[plane]);
    video->Unlock();
    video->Stale = 0;  // as a decoder marks a frame it wrote
    video->TexturesLost = 0;
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, 60s, [&] { return taken; }));
  }
  D3D9LoseDevices();
  drawer->Screen->BeginScene();  // finds the loss
  drawer->Screen->EndScene(false);
  EXPECT_FALSE(drawer->Screen->IsReady());
  {
    std::lock_guard<std::mutex> hold(lock);
    lost = true;
    changed.notify_all();
  }
  decoder.join();
  D3D9AllowDeviceReset();
  const std::vector<uint32_t> frame = Frame(item.get());
  EXPECT_LE(WorstAgainstGreyFrame(frame, w, h), 3);
}

// The pixels a texture lets go leave the process with the frame that let them go: kept for reuse,
// a photo-sized block would stay resident until another picture of its size came.
TEST_F(DrawerGlTest, APhotoLevelLetGoByItsTextureLeavesTheProcessAtOnce) {
  TLevelPhoto photo;
  ASSERT_TRUE(photo.Store);
  const TLevelPages pages(static_cast<TSysBitmap*>(photo.Store->GetMipLevel(1, PixelFormatR8G8B8(), &TSysBitmap::Class)));
  win::GiveBackKeptBlocks();
  drawer->PrepareImage(photo.Image.get(), photo.Record);
  const TRef<TTestItem> item =
      Item([&](TDeviceDrawer* d) { Unit(d, photo.Image.get(), TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, photo.Record); });
  Frame(item.get());
  ASSERT_TRUE(photo.Store->LevelLetGo(1)) << "the texture kept its level";
  EXPECT_FALSE(pages.Mapped()) << "the let-go level is still mapped";
  EXPECT_LT(win::KeptBlockBytes(), pages.Bytes) << "the let-go level was kept for reuse";
}

// Who reads a photo's level beside its texture decides when the store lets it go: unknown, at the
// first draw; the texture alone, when its slide is prepared (that draw then decodes nothing);
// a grade, never, so that a grade starting later decodes nothing on the frame loop.
// Every case draws the same picture.
TEST_F(DrawerGlTest, AStoreLetsAPhotoLevelGoAsItsReadersAllow) {
  const struct {
    const char* what;
    uint8_t readers;
    bool goneWhenPrepared, goneWhenDrawn;
  } cases[] = {
      {"unknown", kLevelReadersUnknown, false, true},
      {"texture only", kLevelReadersTextureOnly, true, true},
      {"others", kLevelReadersOthers, false, false},
  };
  std::vector<std::vector<uint32_t>> frames;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TLevelPhoto photo;
    ASSERT_TRUE(photo.Store);
    photo.Record.LevelReaders = c.readers;
    const TLevelPages pages(static_cast<TSysBitmap*>(photo.Store->GetMipLevel(1, PixelFormatR8G8B8(), &TSysBitmap::Class)));
    drawer->PrepareImage(photo.Image.get(), photo.Record);
    EXPECT_EQ(photo.Store->LevelLetGo(1), c.goneWhenPrepared);
    EXPECT_EQ(pages.Mapped(), !c.goneWhenPrepared);
    const TRef<TTestItem> item =
        Item([&](TDeviceDrawer* d) { Unit(d, photo.Image.get(), TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, photo.Record); });
    frames.push_back(Frame(item.get()));
    Frame(item.get());
    EXPECT_EQ(photo.Store->LevelLetGo(1), c.goneWhenDrawn);
    EXPECT_EQ(pages.Mapped(), !c.goneWhenDrawn);
  }
  EXPECT_EQ(frames[1], frames[0]) << "the texture filled before its level went draws another picture";
  EXPECT_EQ(frames[2], frames[0]);
}

// A photo's level drawn through its texture: once the texture holds all of it, the store lets
// the decoded level go (its memory leaves the process once nobody holds it) and the slide's
// preparation and decodes ahead do not decode it again; a device lost afterwards fills the
// texture again from the level decoded anew, and the frame is the same as before.
TEST_F(DrawerGlTest, APhotoLevelItsTextureHoldsIsLetGoAndMadeAgainAfterADeviceLoss) {
  TLevelPhoto p;
  ASSERT_TRUE(p.Store);
  TBitmapStore* const store = p.Store.get();
  const TImageDrawRecord& record = p.Record;
  // Held across the let-go, as a shadow made on another thread holds it.
  TRef<TBitmap> held = store->HoldMipLevel(1, PixelFormatR8G8B8(), &TSysBitmap::Class);
  auto* level = static_cast<TSysBitmap*>(held.get());
  const std::vector<uint8_t> decoded = PixelsOf(level);
  const TLevelPages pages(level);

  drawer->PrepareImage(p.Image.get(), record);
  const TRef<TTestItem> item = Item([&](TDeviceDrawer* d) { Unit(d, p.Image.get(), TPoint3D{0, 0, 0}, TFloatPoint{0, 0}, record); });
  const std::vector<uint32_t> before = Frame(item.get());
  EXPECT_NE(std::count(before.begin(), before.end(), before[0]), ptrdiff_t(before.size())) << "no picture drawn";

  win::GiveBackKeptBlocks();
  ASSERT_TRUE(pages.Mapped()) << "a held level went with the store's reference";
  EXPECT_EQ(PixelsOf(level), decoded);
  held.reset();
  win::GiveBackKeptBlocks();
  EXPECT_FALSE(pages.Mapped()) << "the store still holds the decoded level its texture holds";

  // Another frame, the slide prepared again, a decode ahead of it: none decodes the level.
  Frame(item.get());
  drawer->PrepareImage(p.Image.get(), record);
  DecodePictureLevels({TPictureLevel{p.Image, 1}});
  EXPECT_TRUE(store->LevelLetGo(1)) << "the level was decoded again";

  D3D9LoseDevices();
  drawer->Screen->BeginScene();  // finds the loss
  drawer->Screen->EndScene(false);
  EXPECT_FALSE(drawer->Screen->IsReady());
  D3D9AllowDeviceReset();
  EXPECT_EQ(Frame(item.get()), before) << "the texture filled again shows another picture";
  EXPECT_TRUE(store->LevelLetGo(1)) << "the level made again for the new device is still held";
}

}  // namespace
