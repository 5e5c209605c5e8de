// The plug-in binding, slots, opener routing and plug-in converter, with the test plug-in
// "kavfakedec" (tests/support/FakeDecoderPlugin.c) built into the Common folder.
#include <gtest/gtest.h>

#include "RoViz/Music/AudioFixtures.h"
#include "RoViz/Music/DllDecoder.h"
#include "RoViz/Music/MediaInfoExtractor.h"
#include "platform/kernel/textconv.h"

using namespace audio_fixtures;

namespace {

constexpr const char16_t* kFake = u"..\\Common\\kavfakedec.dll";
constexpr const char16_t* kIncomplete = u"..\\Common\\kavfakeincomplete.dll";

Bytes FakeBytes(const char* tail = "GOOD") {
  Bytes bytes;
  PutText(bytes, "FAKE");
  PutText(bytes, tail);
  bytes.resize(64, 0);
  return bytes;
}

class DllDecoder : public ::testing::Test {
 protected:
  void TearDown() override { UnloadDecoders(); }
};

TEST_F(DllDecoder, LoadingFillsAnEmptySlotOnlyWithACompletePlugin) {
  EXPECT_FALSE(LoadDecoderPlugin(kIncomplete, dsApe));
  EXPECT_FALSE(DecoderPlugin(dsApe));
  EXPECT_FALSE(LoadDecoderPlugin(u"..\\Common\\kavnosuchplugin.dll", dsApe));
  ASSERT_TRUE(LoadDecoderPlugin(kFake, dsApe));
  TRef<TDllDec> first = DecoderPlugin(dsApe);
  ASSERT_TRUE(first && first->Loaded());
  // A filled slot answers true and keeps its plug-in.
  EXPECT_TRUE(LoadDecoderPlugin(kIncomplete, dsApe));
  EXPECT_EQ(DecoderPlugin(dsApe).get(), first.get());
}

TEST_F(DllDecoder, OpenerRoutesByExtension) {
  ASSERT_TRUE(LoadDecoderPlugin(kFake, dsApe));
  ASSERT_TRUE(LoadDecoderPlugin(kFake, dsAac));
  ASSERT_TRUE(LoadOggDecoder(kFake));
  struct Case {
    const char16_t* extension;
    bool fake;  // FAKE bytes, else others
    bool opens;
    uint8_t type;
  } cases[] = {
      {u".MAC", true, true, stApe}, {u".ape", true, true, stApe},  {u".aac?3", true, true, stAac},
      {u".OGG", true, true, stOgg}, {u".wma", true, false, 0},      // empty slot, no bridge
      {u".ogg", false, false, 0},   {u".mp4", true, false, 0},      // refused, or no plug-in
  };
  for (const Case& c : cases) {
    auto stream = MemoryStream(c.fake ? FakeBytes() : Bytes(64, 1));
    TMediaInfo info;
    EXPECT_EQ(OpenDecoderInfo(stream.get(), c.extension, info), c.opens) << win::Utf16ToUtf8(c.extension);
    if (!c.opens) continue;
    EXPECT_EQ(info.SourceType(), c.type);
    EXPECT_EQ(info.Duration(), 1234u);
    EXPECT_EQ(info.Format().nSamplesPerSec, 22050u);
    EXPECT_EQ(info.Format().nChannels, 2);
  }
}

TEST_F(DllDecoder, ConverterDecodesThroughTheWriteCallback) {
  ASSERT_TRUE(LoadOggDecoder(kFake));
  auto stream = MemoryStream(FakeBytes());
  TMediaInfo info;
  ASSERT_TRUE(OpenDecoderInfo(stream.get(), u".ogg", info));
  TRef<TWavConverter> converter = ConverterFactory(u"a.ogg", info);
  ASSERT_TRUE(converter);
  converter->Stream = stream.get();
  ASSERT_TRUE(converter->Open(info));
  EXPECT_EQ(converter->OutputFormat().nSamplesPerSec, 22050u);
  // 8 calls of 1000 bytes, each call's bytes holding its number; more than a block at once.
  ASSERT_TRUE(converter->ReadData(6000));
  TLocalBuffer& out = converter->OutputBuffer();
  ASSERT_GE(out.Used(), 6000u);
  for (uint32_t i = 0; i < 6000; i += 1000) EXPECT_EQ(out.Data()[i], i / 1000 + 1);
  out.Consume(6000);
  ASSERT_TRUE(converter->ReadData(2000));
  EXPECT_EQ(out.Data()[1999], 8);
  out.Consume(2000);
  EXPECT_FALSE(converter->ReadData(4));
  // The plug-in moves to its key point, and the converter takes that position.
  converter->SetPosition(1700);
  EXPECT_EQ(converter->Position(), 1500);
}

TEST_F(DllDecoder, WithoutADecoderHandleTheDataEndsAtOnce) {
  ASSERT_TRUE(LoadOggDecoder(kFake));
  auto stream = MemoryStream(FakeBytes("NODE"));
  TMediaInfo info;
  ASSERT_TRUE(OpenDecoderInfo(stream.get(), u".ogg", info));
  TRef<TWavConverter> converter = ConverterFactory(u"a.ogg", info);
  converter->Stream = stream.get();
  ASSERT_TRUE(converter->Open(info));
  EXPECT_FALSE(converter->ReadData(4096));
  EXPECT_EQ(converter->OutputBuffer().Used(), 4096u);  // silence
}

TEST_F(DllDecoder, WmaPluginNeedsTheSystemLibraries) {
  // The layer answers "Wmasf.dll" and "WmvCore.dll" as built-in system libraries.
  win::HMODULE wmasf = win::LoadLibraryW(u"Wmasf.dll");
  ASSERT_NE(wmasf, nullptr);
  win::FreeLibrary(wmasf);
  EXPECT_TRUE(LoadWmaDecoder(kFake));
  EXPECT_TRUE(DecoderPlugin(dsWma));
  UnloadWmaDecoder();
  EXPECT_FALSE(DecoderPlugin(dsWma));
}

}  // namespace
