#include "RoViz/Graphics/oxFPReadGIF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "RoViz/Graphics/GifTestSupport.h"
#include "RoViz/Graphics/ImageFileTestSupport.h"
#include "RoViz/Graphics/oxTilesTag.h"
#include "support/LogCapture.h"

namespace {

const std::vector<uint32_t> kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

class GifFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmapUnits();
    InitSysImage();
    InitGifReader();
    InitGifVideoSource();
  }
  void TearDown() override {
    DoneGifVideoSource();
    DoneGifReader();
    DoneSysImage();
  }
  static TRef<TBitmapStore> Load(const std::string& gif, const char16_t* name) {
    auto stream = StreamOf(gif, "ab");
    TRef<TBitmapStore> store = LoadImageStore(stream.get(), name, false);
    if (!store) {
      EXPECT_EQ(stream->GetPosition(), 2);
    }
    return store;
  }
  // The "A8R8G8B8" values of level 0, rows top first.
  static std::vector<uint32_t> Values(TBitmapStore* store) {
    std::vector<uint8_t> bytes = PixelsOf(store->GetMipLevel(0, nullptr, nullptr));
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }
};

GifFrameSpec Frame(int left, int top, int width, int height, std::vector<uint8_t> indices) {
  GifFrameSpec f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  f.indices = std::move(indices);
  return f;
}

TEST_F(GifFiles, InterlacedRowsFillInTheFourPasses) {
  GifSpec s;
  s.width = 1;
  s.height = 10;
  s.palette.resize(16);
  for (uint32_t i = 0; i < 16; ++i) s.palette[i] = i * 0x0F0F0F;
  GifFrameSpec f = Frame(0, 0, 1, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});  // data row k holds index k
  f.interlaced = true;
  s.frames = {f};
  TRef<TBitmapStore> store = Load(EncodeGif(s), u"C:\\i.gif");
  ASSERT_TRUE(store);
  const std::vector<uint32_t> rows = Values(store.get());
  const int order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};  // display row of data row k
  for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(rows[size_t(order[k])], GifOpaque(k * 0x0F0F0F)) << k;
}

TEST_F(GifFiles, FirstFrameSitsOnTheScreenClippedAndOnlyAControlRecordMakesTransparency) {
  GifSpec s;
  s.width = 3;
  s.height = 2;
  s.palette = kPalette;
  s.background = 2;  // no control record: index 2 stays opaque green
  s.frames = {Frame(1, 1, 3, 2, {1, 2, 3, 3, 3, 3})};
  TRef<TBitmapStore> store = Load(EncodeGif(s), u"C:\\p.GIF");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->ImageParams().Width, 3);
  EXPECT_EQ(store->ImageParams().Height, 2);
  EXPECT_EQ(Values(store.get()), (std::vector<uint32_t>{0, 0, 0, 0, GifOpaque(0xFF0000), GifOpaque(0x00FF00)}));
}

GifSpec Animation(int loop, std::vector<int> delays) {
  GifSpec s;
  s.width = 2;
  s.height = 1;
  s.palette = kPalette;
  s.loop = loop;
  for (size_t i = 0; i < delays.size(); ++i) {
    GifFrameSpec f = Frame(0, 0, 2, 1, {uint8_t(i % 4), uint8_t((i + 1) % 4)});
    f.control = true;
    f.delay = delays[i];
    s.frames.push_back(f);
  }
  return s;
}

TEST_F(GifFiles, AtlasCarriesTimingAndLoopCount) {
  struct Case {
    int loop;
    int expectedLoop;
  } cases[] = {{0, 0}, {3, 3}, {65534, 65534}, {65535, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    TRef<TBitmapStore> store = Load(EncodeGif(Animation(c.loop, {10, 0, 25})), u"C:\\a.gif|framesatlas");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->ImageParams().Width, 6);
    TTilesTag* tag = FindTilesTag(store.get());
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->FrameWidth, 2);
    EXPECT_EQ(tag->FrameHeight, 1);
    EXPECT_EQ(tag->FrameCount, 3);
    EXPECT_EQ(tag->Columns, 3);
    EXPECT_EQ(tag->Rows, 1);
    EXPECT_EQ(tag->TotalDuration, 100 + 50 + 250);  // delay 0 counts 50 ms
    EXPECT_EQ(tag->AverageDuration, 400 / 3);
    EXPECT_EQ(tag->Delays, u"100,50,250");
    EXPECT_EQ(tag->LoopCount, c.expectedLoop);
  }
  // Without a loop block (or by the plain name) only the first frame comes, without a tag.
  for (auto [loop, name] : {std::pair{-1, u"C:\\a.gif|framesatlas"}, std::pair{0, u"C:\\a.gif"}}) {
    TRef<TBitmapStore> store = Load(EncodeGif(Animation(loop, {10, 10})), name);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->ImageParams().Width, 2);
    EXPECT_EQ(FindTilesTag(store.get()), nullptr);
  }
}

TEST_F(GifFiles, AtlasStopsAtThePixelLimit) {
  // Each block is 2560 x 2560 = 6,553,600 pixels: four fit under 26,214,400, a fifth does not.
  GifSpec s;
  s.width = 2560;
  s.height = 2560;
  s.palette = kPalette;
  s.loop = 0;
  for (int i = 0; i < 6; ++i) s.frames.push_back(Frame(i, 0, 1, 1, {1}));
  TRef<TBitmapStore> store = Load(EncodeGif(s), u"C:\\big.gif|framesatlas");
  ASSERT_TRUE(store);
  ASSERT_NE(FindTilesTag(store.get()), nullptr);
  EXPECT_EQ(FindTilesTag(store.get())->FrameCount, 4);
  EXPECT_EQ(store->ImageParams().Width, 4 * 2560);
}

// Three-pixel frames over a 3 x 1 screen; frame k's disposal decides how frame k + 1 composes.
GifSpec DisposalAnimation() {
  GifSpec s;
  s.width = 3;
  s.height = 1;
  s.palette = kPalette;
  s.loop = 0;
  auto frame = [](int left, int width, std::vector<uint8_t> indices, int disposal) {
    GifFrameSpec f = Frame(left, 0, width, 1, std::move(indices));
    f.control = true;
    f.transparent = 0;
    f.disposal = disposal;
    f.delay = 1;
    return f;
  };
  s.frames = {
      frame(0, 3, {1, 1, 1}, 1),  // red everywhere; leave
      frame(0, 1, {2}, 2),        // green at x 0, then restore to background
      frame(1, 1, {3}, 3),        // blue at x 1 (x 0 stays clear: inside the last rectangle)
      frame(2, 1, {2}, 0),        // green at x 2; the rest from the last left frame (all red)
      frame(0, 1, {0}, 1),        // nothing new: everything from the frame before
  };
  return s;
}

TEST_F(GifFiles, DisposalMethodsComposeTheAtlas) {
  TRef<TBitmapStore> store = Load(EncodeGif(DisposalAnimation()), u"C:\\d.gif|framesatlas");
  ASSERT_TRUE(store);
  const uint32_t R = GifOpaque(0xFF0000), G = GifOpaque(0x00FF00), B = GifOpaque(0x0000FF);
  EXPECT_EQ(Values(store.get()), (std::vector<uint32_t>{R, R, R,  //
                                                        G, R, R,  //
                                                        0, B, R,  //
                                                        R, R, G,  //
                                                        R, R, G}));
}

TEST_F(GifFiles, VideoFrameNEqualsAtlasBlockNInAnyOrder) {
  // Twenty frames of shifting rectangles and every disposal, so that key frames are passed.
  GifSpec s;
  s.width = 4;
  s.height = 3;
  s.palette = kPalette;
  s.loop = 0;
  for (int i = 0; i < 20; ++i) {
    GifFrameSpec f = Frame(i % 3, i % 2, 2, 2, {uint8_t(i % 4), uint8_t((i + 1) % 4), 0, uint8_t((i + 2) % 4)});
    f.control = true;
    f.transparent = 0;
    f.disposal = i % 4;
    f.delay = 1;
    s.frames.push_back(f);
  }
  const std::string gif = EncodeGif(s);
  TRef<TBitmapStore> atlas = Load(gif, u"C:\\v.gif|framesatlas");
  ASSERT_TRUE(atlas);
  const std::vector<uint32_t> all = Values(atlas.get());
  auto stream = StreamOf(gif);
  TRef<TFrameSource> source = OpenVideoSource(stream.get(), false, u"C:\\v.gif");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->VideoParams.Width, 4);
  EXPECT_EQ(source->VideoParams.FrameRate, kGifFrameRate);
  EXPECT_EQ(source->VideoParams.FrameCount, 20);  // 20 x 10 ms at 100 frames per second
  for (int n : {7, 0, 19, 8, 3, 16, 16, 9, 1, 12}) {
    SCOPED_TRACE(n);
    TRef<TSysBitmap> frame = CreateSysBitmap(4, 3, PixelFormatA8R8G8B8());
    ASSERT_TRUE(source->GetFrame24(n, frame.get()));
    const std::vector<uint8_t> bytes = BytesOf(frame.get());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + (y * 4 + x) * 4, 4);
        EXPECT_EQ(v, all[size_t(y * 80 + n * 4 + x)]) << x << "," << y;
      }
  }
}

TEST_F(GifFiles, VideoTimeFindsTheFrameWithLoopingAndTheLoopClamp) {
  // Frames of 100, 50 (delay 0) and 250 ms: 400 ms a loop; frame numbers are 10 ms steps.
  struct Case {
    int loop;
    int64_t number;
    int32_t frame;
  } cases[] = {
      {0, 0, 0},  {0, 9, 0},   {0, 10, 1},  {0, 14, 1},  {0, 15, 2},  {0, 39, 2},
      {0, 40, 2},  // exactly one loop: reduced to no more than the total, the last frame
      {0, 41, 0}, {0, 52, 1},  {0, 4005, 0},  // looping for ever
      {2, 41, 0}, {2, 79, 2},  {2, 80, 2},  {2, 500, 2},  // two loops, then the last frame stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.loop << " " << c.number);
    auto stream = StreamOf(EncodeGif(Animation(c.loop, {10, 0, 25})));
    auto source = MakeRef<TGifVideoSource>(stream.get(), false, u"t.gif");
    ASSERT_TRUE(source->PrepareFrames());
    EXPECT_EQ(source->TotalDuration(), 400);
    EXPECT_EQ(source->FrameAtFrameNumber(c.number), c.frame);
  }
  // No loop block at all: the source still plays and loops.
  auto stream = StreamOf(EncodeGif(Animation(-1, {10, 10})));
  auto source = MakeRef<TGifVideoSource>(stream.get(), false, u"t.gif");
  ASSERT_TRUE(source->PrepareFrames());
  EXPECT_EQ(source->FrameAtFrameNumber(25), 0);
}

TEST_F(GifFiles, VideoHooksServeGifNamesOnly) {
  auto stream = StreamOf(EncodeGif(Animation(0, {10})));
  EXPECT_FALSE(OpenVideoSource(stream.get(), false, u"C:\\clip.avi"));
  auto bad = StreamOf("GIF89a but not really");
  EXPECT_FALSE(OpenVideoSource(bad.get(), false, u"C:\\bad.gif"));
  EXPECT_TRUE(OpenVideoSource(stream.get(), false, u"C:\\CLIP.GIF"));
}

TEST_F(GifFiles, DamagedFilesAreDeclinedOrStopDecoding) {
  auto logged = [](LogCapture& log, const std::u16string& text) {
    for (const std::u16string& line : log.Lines())
      if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    return false;
  };
  // Not a GIF, a wrong version, a zero screen, no frame at all: declined.
  GifSpec empty = Animation(0, {});
  GifSpec zero = Animation(0, {10});
  zero.width = 0;
  GifSpec version = Animation(0, {10});
  version.version = "88a";
  for (const std::string& bytes : {std::string("GIF8"), EncodeGif(version), EncodeGif(zero), EncodeGif(empty)})
    EXPECT_FALSE(Load(bytes, u"C:\\x.gif"));

  // A code size of 12: the frame stays at index 0 (black), with the log line.
  GifSpec wide = Animation(0, {10});
  wide.frames[0].minCodeSize = 12;
  auto log = std::make_unique<LogCapture>();
  TRef<TBitmapStore> store = Load(EncodeGif(wide), u"C:\\w.gif");
  ASSERT_TRUE(store);
  EXPECT_EQ(Values(store.get()), (std::vector<uint32_t>{GifOpaque(0), GifOpaque(0)}));
  EXPECT_TRUE(logged(*log, u"ClearCode too large"));
  log.reset();
  log = std::make_unique<LogCapture>();

  // A code past the table: decoding stops there.
  GifSpec s;
  s.width = 4;
  s.height = 1;
  s.palette = kPalette;
  s.frames = {Frame(0, 0, 4, 1, {1, 1, 1, 1})};
  std::string gif = EncodeGif(s);
  // Codes are 3 bits: clear (4), 1, 1, ... ; put code 7 (not yet defined) as the third code.
  const size_t data = gif.size() - 1 - 1 - 3;  // before ';', the zero block, and the data bytes
  ASSERT_EQ(gif[data - 1], 3);                    // three data bytes in one sub-block
  gif[data] = char(0x4C);                         // 100 001 001 -> clear, 1, then 7 in bits 6-8
  gif[data + 1] = char((gif[data + 1] & ~1) | 1);
  gif[data] = char(gif[data] | 0xC0);
  store = Load(gif, u"C:\\c.gif");
  ASSERT_TRUE(store);
  EXPECT_EQ(Values(store.get())[0], GifOpaque(0xFF0000));
  EXPECT_EQ(Values(store.get())[3], GifOpaque(0));
  EXPECT_TRUE(logged(*log, u"Code too large"));
  EXPECT_FALSE(logged(*log, u"ClearCode too large"));

  // Cut in the middle of a frame's data: warnings, what was decoded, no crash.
  GifSpec big = Animation(0, {10});
  big.width = 40;
  big.height = 40;
  big.frames[0] = Frame(0, 0, 40, 40, std::vector<uint8_t>(1600, 2));
  const std::string whole = EncodeGif(big);
  store = Load(whole.substr(0, whole.size() / 2), u"C:\\cut.gif");
  ASSERT_TRUE(store);
  const std::vector<uint32_t> cut = Values(store.get());
  EXPECT_EQ(cut.front(), GifOpaque(0x00FF00));
  EXPECT_EQ(cut.back(), GifOpaque(0));
  EXPECT_TRUE(log->Contains(u"GIFWarning: OutOfData! "));
  EXPECT_TRUE(log->Contains(u"GIFWarning: DecodeTooFewBits! "));
}

TEST_F(GifFiles, NothingPastTheScreenOrTheByteLimitIsAllocated) {
  const int64_t old = MaxBitmapBytes();
  SetMaxBitmapBytes(1000);
  GifSpec s = Animation(0, {10});
  s.width = 100;
  s.height = 100;  // 40,000 bytes of screen
  EXPECT_FALSE(Load(EncodeGif(s), u"C:\\x.gif"));
  auto stream = StreamOf(EncodeGif(s));
  EXPECT_FALSE(OpenVideoSource(stream.get(), false, u"C:\\x.gif"));
  s.width = 10;
  s.height = 10;
  // A descriptor of 65535 x 65535 on a 10 x 10 screen: only the visible part is kept (the
  // byte limit would refuse anything larger than the screen).
  s.frames[0] = Frame(0, 0, 65535, 65535, {1});
  TRef<TBitmapStore> store = Load(EncodeGif(s), u"C:\\y.gif");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->ImageParams().Width, 10);
  EXPECT_EQ(Values(store.get())[0], GifOpaque(0xFF0000));
  EXPECT_EQ(Values(store.get())[1], GifOpaque(0));
  SetMaxBitmapBytes(old);
}

}  // namespace
