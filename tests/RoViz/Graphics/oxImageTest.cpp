/*
 * Tests image stores, mip levels, orientation hooks, and the registries of image loaders and
 * colour profile readers. A store serves levels on demand through GetMipLevel and caches one
 * bitmap per level, pixel format and class; images share a store by reference count. The fixture
 * clears both registries and turns profiles back on in SetUp and TearDown, so registrations do not
 * leak between tests. The free loader and reader functions append name@position entries to the
 * static calls list, which SetUp empties.
 */
#include "RoViz/Graphics/oxImage.h"

#include <gtest/gtest.h>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysBitmapUtils.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/oxColorProfile.h"
#include "RoViz/oxStream.h"

namespace {

class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    ClearImageLoaders();
    ClearColorProfileReaders();
    SetColorProfilesOff(false);
    calls.clear();
  }
  void TearDown() override {
    ClearImageLoaders();
    ClearColorProfileReaders();
    SetColorProfilesOff(false);
  }

 public:
  // Static inline so the free loader and reader functions can record calls without a fixture
  // instance.
  static inline std::vector<std::string> calls;
};

TEST_F(Images, MipLevelForSize) {
  struct Case {
    TSize size;
    int32_t w, h, level;
  } cases[] = {
      {{1000, 800}, 300, 300, 1}, {{1000, 800}, 1000, 800, 0}, {{1000, 800}, 2000, 100, 0},
      {{1, 1}, 1, 1, 0},          {{1000, 800}, 1, 1, 9},      {{1000, 800}, 499, 399, 1},
  };
  // A request larger than the picture in either axis stays at level 0. For 300 x 300 from 1000 x
  // 800, level 1's 500 x 400 still reaches it while level 2's 250 x 200 would not. A 1 x 1 request
  // ends at level 9.
  for (const Case& c : cases) EXPECT_EQ(GetMipLevelForSize(c.size, c.w, c.h), c.level) << c.w << "x" << c.h;
  // A zero width must raise an assertion.
  EXPECT_NE(AssertionMessageOf([] { GetMipLevelForSize(TSize{10, 10}, 0, 5); }), "");
}

TEST_F(Images, StoresBuildLevelsOnDemandAndCacheEachFormatAndClass) {
  TRef<TSysBitmap> picture =
      PatternBitmap(5, 3, PixelFormatR8G8B8(), [](int x, int y, int k) { return 40 * x + 20 * y + k; });
  TRef<TImage> image = ImageFromBitmap(picture.get(), false, u"picture");
  TBitmapStore* store = image->Store();
  EXPECT_EQ(image->Params.Name, u"picture");
  EXPECT_EQ(image->Params.Width, 5);
  EXPECT_EQ(image->GetBitmap(), picture.get());

  // Sizes halve rounding up, 5 x 3 to 3 x 2 to 2 x 1 to 1 x 1, and stay 1 x 1 past that.
  const TSize sizes[] = {{5, 3}, {3, 2}, {2, 1}, {1, 1}, {1, 1}};
  for (int level = 0; level < 5; ++level) {
    TBitmap* bitmap = store->GetMipLevel(level, nullptr, nullptr);
    EXPECT_EQ(TSize({bitmap->Width, bitmap->Height}), sizes[level]) << level;
    // A second request returns the same pointer, so each level is built once and then cached.
    EXPECT_EQ(store->GetMipLevel(level, nullptr, nullptr), bitmap);
  }
  // Level 1 is the 2:1 reduction of level 0.
  TRef<TSysBitmap> half = CreateSysBitmap(3, 2, PixelFormatR8G8B8());
  // Reference for level 1, built directly from level 0 with MipReduce24.
  MipReduce24(picture.get(), half.get());
  EXPECT_EQ(BytesOf(static_cast<TSysBitmap*>(store->GetMipLevel(1, nullptr, nullptr))), BytesOf(half.get()));

  // Another format adds a converted copy, kept for the next request.
  TBitmap* argb = store->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr);
  // The A8R8G8B8 request must give a new bitmap, and the next identical request must return that
  // same one.
  EXPECT_NE(argb, picture.get());
  EXPECT_EQ(argb->PixelFormat, PixelFormatA8R8G8B8());
  EXPECT_EQ(store->GetMipLevel(0, PixelFormatA8R8G8B8(), nullptr), argb);
  // A direct bitmap asked for is the one inside the cached system wrapper.
  TBitmap* direct = store->GetMipLevel(1, nullptr, &TDirectBitmap::Class);
  // The direct bitmap for level 1 shares its first row's memory with the cached system bitmap of
  // that level.
  EXPECT_EQ(direct->ClassType(), &TDirectBitmap::Class);
  EXPECT_EQ(static_cast<TDirectBitmap*>(direct)->Row(0),
            static_cast<TSysBitmap*>(store->GetMipLevel(1, nullptr, nullptr))->Row8(0));
  // A class the factory cannot serve in that format fails.
  EXPECT_NE(AssertionMessageOf([&] { store->GetMipLevel(0, PixelFormatA8b8g8r8(), &TDibBitmap::Class); })
                .find("Invalid Combination Of Bitmap Parameters"),
            std::string::npos);
}

// A store whose source has nothing.
class TEmptyStore : public TSysBitmapStore {
 public:
  // Zero size and no source, so GetLevelFromSource below never fills the level record.
  TEmptyStore() : TSysBitmapStore(u"none", nullptr, nullptr, PixelFormatR8G8B8(), TSize{0, 0}) {}

 protected:
  // Leaves the record empty, which makes GetMipLevel assert with the class name and level.
  void GetLevelFromSource(int32_t, TLevelRecord&) override {}
};

TEST_F(Images, StoreAssertionsNameTheClassAndLevel) {
  auto store = MakeRef<TEmptyStore>();
  EXPECT_NE(AssertionMessageOf([&] { store->GetMipLevel(0, nullptr, nullptr); })
                .find("'\"TEmptyStore.GetMipLevel(0)\" Not Assigned'"),
            std::string::npos);
  // A negative level fails earlier, in the base class, so that message names TSysBitmapStore.
  EXPECT_NE(AssertionMessageOf([&] { store->GetMipLevel(-1, nullptr, nullptr); })
                .find("'TSysBitmapStore.GetMipLevel - Index<0'"),
            std::string::npos);
}

TEST_F(Images, ImagesShareTheirStoreAndWrapBitmapsByKind) {
  auto* direct = new TDirectBitmap(2, 2, PixelFormatA8R8G8B8());
  direct->AfterConstruction();
  direct->_AddRef();  // ours, to watch the image release its one
  TRef<TImage> image = ImageFromBitmap(direct, true, u"direct");
  TBitmap* level = image->GetBitmap();
  // A direct bitmap is wrapped in a TSysDirectWrapper whose Bitmap() is the original.
  EXPECT_EQ(level->ClassType(), &TSysDirectWrapper::Class);
  EXPECT_EQ(static_cast<TSysDirectWrapper*>(level)->Bitmap(), direct);
  TBitmapStore* store = image->Store();
  // With the test's reference plus one each from image and clone, the count reads 3, and each
  // reset drops one.
  store->_AddRef();
  TRef<TImage> clone = image->Clone();
  EXPECT_EQ(clone->Store(), store);
  EXPECT_EQ(store->RefCount(), 3);
  image.reset();
  EXPECT_EQ(store->RefCount(), 2);
  clone.reset();
  EXPECT_EQ(store->RefCount(), 1);  // ours: the store went with its last image...
  store->Free();
  EXPECT_EQ(direct->RefCount(), 1);  // ...and released the bitmap it was given
  direct->Free();
  // A null bitmap gives no image.
  EXPECT_FALSE(ImageFromBitmap(nullptr, false, u""));
}

// Each label in every byte of its pixel.
std::vector<uint8_t> Repeat3(const std::vector<uint8_t>& labels, TCommonPixelFormat* format) {
  // Each label is written BytesPerPixel times, once per byte of its pixel: three times for R8G8B8
  // and once for Y8.
  std::vector<uint8_t> out;
  for (uint8_t v : labels) out.insert(out.end(), static_cast<size_t>(format->BytesPerPixel), v);
  return out;
}

// The labels read back from the last byte of each pixel (grey turns into alpha).
std::string Labels(TBitmap* bitmap) {
  auto* sys = static_cast<TSysBitmap*>(bitmap);
  const int32_t bpp = sys->BytesPerPixel();
  std::string text;
  for (int y = 0; y < sys->Height; ++y) {
    // Reads the last byte of each pixel and ends each row with '/', so a 3 x 2 picture reads like
    // abc/def/.
    for (int x = 0; x < sys->Width; ++x) text += static_cast<char>(sys->Row8(y)[x * bpp + bpp - 1]);
    text += '/';
  }
  return text;
}

TPostLoadHook TurnFactory(void* data, TImageParams& params) {
  // data carries the hook itself. The 90-degree hooks also swap width and height in the params,
  // the 180-degree hook leaves them alone, and the hook is returned to be run on level 0.
  auto hook = reinterpret_cast<TPostLoadHook>(data);
  if (hook != gRotate180Hook) std::swap(params.Width, params.Height);
  return hook;
}

TEST_F(Images, OrientationHooksTurnLevelZeroAndSwapTheSize) {
  struct Case {
    TPostLoadHook hook;
    int32_t width;
    const char* labels;
  } cases[] = {
      {gRotate180Hook, 3, "fed/cba/"},
      {gRotate90CWHook, 2, "da/eb/fc/"},
      {gRotate90CCWHook, 2, "cf/be/ad/"},
  };
  // Turning abc/def: 180 reverses both axes to fed/cba. Clockwise makes the first row the left
  // column read upward (da). Counter-clockwise makes it the right column read downward (cf).
  for (TCommonPixelFormat* format : {PixelFormatR8G8B8(), PixelFormatY8()}) {
    for (const Case& c : cases) {
      TRef<TSysBitmap> picture = SysBitmapOf(3, 2, format, Repeat3({'a', 'b', 'c', 'd', 'e', 'f'}, format));
      auto store = MakeRef<TWrapperBitmapStore>(u"p", &TurnFactory, reinterpret_cast<void*>(c.hook), false,
                                                picture.get());
      // The width is already swapped before any level is read, so the factory runs while the store
      // is built.
      EXPECT_EQ(store->Params.Width, c.width);
      TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
      EXPECT_EQ(Labels(level), c.labels);
      // Normalised to a system bitmap of the working format; the given bitmap is untouched.
      EXPECT_EQ(level->PixelFormat, format->HasAlpha ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8());
      EXPECT_EQ(Labels(picture.get()), "abc/def/");
    }
  }
}

// ---- the loader registry ---------------------------------------------------------------------

TRef<TBitmapStore> Accepting(const char* name, TStream* stream, bool owns) {
  // Records which loader ran and where the stream stood, then moves one byte on so checks can see
  // the loader's final position.
  Images::calls.push_back(std::string(name) + "@" + std::to_string(stream->GetPosition()));
  stream->SetPosition(stream->GetPosition() + 1);
  if (owns) stream->Free();  // the loader consumed the stream
  TRef<TSysBitmap> bitmap = CreateSysBitmap(1, 1, PixelFormatR8G8B8());
  // detach hands the bitmap's reference to the store.
  return TRef<TBitmapStore>(MakeRef<TWrapperBitmapStore>(u"x", nullptr, nullptr, true, bitmap.detach()));
}

TRef<TBitmapStore> PngLoader(TStream* s, const std::u16string&, bool owns, TPostLoadHookFactory, void*) {
  return Accepting("png", s, owns);
}
TRef<TBitmapStore> BmpLoader(TStream* s, const std::u16string&, bool owns, TPostLoadHookFactory, void*) {
  return Accepting("bmp", s, owns);
}
TRef<TBitmapStore> Declining(TStream* s, const std::u16string&, bool, TPostLoadHookFactory, void*) {
  // Ignores owns, so a declining loader never releases the stream itself.
  Images::calls.push_back("decline@" + std::to_string(s->GetPosition()));
  return nullptr;
}

TRef<TStream> StreamOf(const std::string& bytes) { return TRef<TStream>(MakeRef<TStringStream>(bytes)); }

TEST_F(Images, LoadersAreChosenByExtensionInRegistrationOrder) {
  RegisterImageLoader(&Declining, {u" *.BMP", u"dib"});
  RegisterImageLoader(&BmpLoader, {u".bmp"});
  RegisterImageLoader(&PngLoader, {u"png"});
  // The eight-byte PNG signature followed by filler.
  const std::string png = "\x89PNG\r\n\x1a\n...";
  struct Case {
    std::u16string name;
    std::string bytes;
    std::vector<std::string> calls;
    bool loaded;
  } cases[] = {
      {u"C:\\pics\\photo.bmp", png, {"png@0"}, true},                    // PNG bytes behind ".bmp"
      {u"C:\\pics\\photo.BMP", png, {"decline@0", "bmp@0"}, true},       // no sniffing for ".BMP"
      {u"a.dib", "BM..", {"decline@0"}, false},
      {u"a.jpg", "BM..", {}, false},                                     // nobody asked
      {u"", "??", {"decline@0", "bmp@0"}, true},                          // every loader in turn
      {u"x.gif|framesatlas", "GIF", {}, false},
  };
  for (const Case& c : cases) {
    calls.clear();
    TRef<TStream> stream = StreamOf(c.bytes);
    TRef<TBitmapStore> store = LoadImageStore(stream.get(), c.name, false);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(static_cast<bool>(store), c.loaded);
    // owns is false, so after every case the stream must hold only the test's own reference.
    EXPECT_EQ(stream->RefCount(), 1);
  }
}

TEST_F(Images, StreamOwnershipIsReleasedExactlyOnce) {
  RegisterImageLoader(&Declining, {u".bmp"});
  RegisterImageLoader(&BmpLoader, {u".dib"});
  TRef<TStream> stream = StreamOf("data");
  stream->_AddRef();  // the reference handed over
  // Declining does not free the stream, yet the count returns to 1. A load that no loader accepts
  // therefore releases the handed-over reference itself.
  EXPECT_FALSE(LoadImageStore(stream.get(), u"a.bmp", true));
  EXPECT_EQ(stream->RefCount(), 1);
  stream->_AddRef();
  // BmpLoader frees the stream itself, and the count is 1 again, so the reference is not released
  // a second time.
  EXPECT_TRUE(LoadImage(stream.get(), u"a.dib", true));
  EXPECT_EQ(stream->RefCount(), 1);
  // Without an ownership flag the call must leave the test's reference alone.
  EXPECT_TRUE(LoadImageFromStream(stream.get(), u"a.dib"));
  EXPECT_EQ(stream->RefCount(), 1);
}

// Colour profiles found for a stream: a profile that records what it saw.
class TTestProfile : public TColorProfile {
 public:
  explicit TTestProfile(std::string seen) : Seen(std::move(seen)) {}
  // Does nothing; only Seen matters, recording which reader made the profile.
  void Apply(TSysBitmap*) override {}
  std::string Seen;
};

TRef<TColorProfile> NoProfile(TStream* s, const std::u16string&) {
  Images::calls.push_back("none@" + std::to_string(s->GetPosition()));
  // Moves the stream before refusing, so the test can see the position put back for the next
  // reader.
  s->SetPosition(3);
  return nullptr;
}
TRef<TColorProfile> JpegProfile(TStream* s, const std::u16string&) {
  Images::calls.push_back("jpeg@" + std::to_string(s->GetPosition()));
  return TRef<TColorProfile>(MakeRef<TTestProfile>("jpeg"));
}

TEST_F(Images, ColourProfilesAreFoundForLoadedStoresUnlessSwitchedOff) {
  RegisterImageLoader(&BmpLoader, {u".bmp", u".jpg"});
  // With no extensions, this reader is asked for every name.
  RegisterColorProfileReader(&NoProfile, {});
  // *.jpg also matches a.JPG, since extensions compare without case.
  RegisterColorProfileReader(&JpegProfile, {u"*.jpg"});
  TRef<TStream> stream = StreamOf("0123456789");
  stream->SetPosition(2);
  TRef<TBitmapStore> store = LoadImageStore(stream.get(), u"a.JPG", false);
  ASSERT_TRUE(store);
  // Readers start at the picture's start, the position is restored after each refusal, and the
  // stream ends where the loader left it.
  EXPECT_EQ(calls, (std::vector<std::string>{"bmp@2", "none@2", "jpeg@2"}));
  // BmpLoader moved the stream from 2 to 3. NoProfile's move was undone before JpegProfile ran, so
  // that reader also saw 2.
  EXPECT_EQ(stream->GetPosition(), 3);
  ASSERT_EQ(store->GetTags()->Count(), 1);
  EXPECT_EQ(static_cast<TTestProfile*>(store->GetTags()->First())->Seen, "jpeg");

  calls.clear();
  TRef<TBitmapStore> bmp = LoadImageStore(stream.get(), u"a.bmp", false);
  EXPECT_EQ(bmp->GetTags()->Count(), 0);
  // For a.bmp only the catch-all reader runs, starting at 3, and it finds nothing, so the store
  // has no tags.
  EXPECT_EQ(calls, (std::vector<std::string>{"bmp@3", "none@3"}));

  calls.clear();
  SetColorProfilesOff(true);
  // With profiles switched off, no reader is called and nothing is found.
  EXPECT_FALSE(FindColorProfile(stream.get(), u"a.jpg"));
  EXPECT_TRUE(calls.empty());
}

TEST_F(Images, ExtensionsNormalise) {
  // Leading whitespace and * are dropped, a missing dot is added, and a suffix after | is kept as
  // it is.
  EXPECT_EQ(NormalizeExtension(u"*.png"), u".png");
  EXPECT_EQ(NormalizeExtension(u"png"), u".png");
  EXPECT_EQ(NormalizeExtension(u"\t .png"), u".png");
  EXPECT_EQ(NormalizeExtension(u".gif|framesatlas"), u".gif|framesatlas");
  // Case is ignored, but .jpg and .jpeg count as different extensions.
  EXPECT_TRUE(SameExtension(u".JPG", u".jpg"));
  EXPECT_FALSE(SameExtension(u".jpg", u".jpeg"));
}

}  // namespace
