#include "KavLib2/KavClasses/oxCompoundBitmap.h"

#include <gtest/gtest.h>

#include "RoViz/Graphics/BitmapTestSupport.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/support/TestRandom.h"

namespace {

constexpr uint8_t kUntouched = 0xEE;

// A 4-byte-per-pixel part whose every byte of column x is base + x.
TBitmapStore* PartStore(int32_t w, int32_t h, int base) {
  TRef<TSysBitmap> bitmap = PatternBitmap(w, h, Fmt(u"A8R8G8B8"), [base](int x, int, int) { return base + x; });
  return new TWrapperBitmapStore(u"part", nullptr, nullptr, true, bitmap.detach());
}

// 14 x 4 compound: part 0 is 3 x 2 at (2, 1) with bytes 10 + x, part 1 is 2 x 2 at (8, 1) with
// bytes 50 + x.
TRef<TCompoundBitmap> TwoParts() {
  InitBitmapUnits();
  auto compound = MakeRef<TCompoundBitmap>(14, 4, Fmt(u"A8R8G8B8"));
  compound->AddPart(PartStore(3, 2, 10), true, 2, 1);
  compound->AddPart(PartStore(2, 2, 50), true, 8, 1);
  return compound;
}

void MakeParts(TCompoundBitmap& compound) {
  TCompoundPartPlacement placement;
  for (int32_t i = 0; i < compound.PartCount(); ++i) ASSERT_NE(compound.GetPartPlacement(i, placement), nullptr);
}

// The first byte of each pixel read from a span; guard bytes after the buffer's high index.
std::vector<int> ReadSpan(TCompoundBitmap& compound, int32_t x, int32_t y, int32_t count, int32_t room, int32_t* answered) {
  std::vector<uint8_t> buffer(static_cast<size_t>(room) * 4 + 8, kUntouched);
  *answered = compound.GetPixels(buffer.data(), room * 4 - 1, count, y, x, 0);
  for (size_t i = static_cast<size_t>(room) * 4; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kUntouched) << "guard " << i;
  std::vector<int> firstBytes;
  for (int32_t i = 0; i < room; ++i) firstBytes.push_back(buffer[static_cast<size_t>(i) * 4]);
  return firstBytes;
}

}  // namespace

TEST(CompoundBitmap, SpansCopyOnlyTheCoveringPartsInsideTheSpan) {
  TRef<TCompoundBitmap> compound = TwoParts();
  const int U = kUntouched;
  int32_t answered = 0;
  // Parts are skipped until they are made.
  EXPECT_EQ(ReadSpan(*compound, 0, 1, 14, 14, &answered), std::vector<int>(14, U));
  EXPECT_EQ(answered, 56);
  MakeParts(*compound);
  EXPECT_EQ(ReadSpan(*compound, 0, 1, 14, 14, &answered),
            (std::vector<int>{U, U, 10, 11, 12, U, U, U, 50, 51, U, U, U, U}));
  // A span between the parts copies nothing and still reports count x 4.
  EXPECT_EQ(ReadSpan(*compound, 5, 2, 3, 3, &answered), std::vector<int>(3, U));
  EXPECT_EQ(answered, 12);
  // Parts clipped at both ends of the span 3..8.
  EXPECT_EQ(ReadSpan(*compound, 3, 2, 6, 6, &answered), (std::vector<int>{11, 12, U, U, U, 50}));
  // Rows above and below the parts.
  EXPECT_EQ(ReadSpan(*compound, 0, 0, 14, 14, &answered), std::vector<int>(14, U));
  EXPECT_EQ(ReadSpan(*compound, 0, 3, 14, 14, &answered), std::vector<int>(14, U));
  // A buffer with room for fewer pixels than asked: the span is cut to it.
  EXPECT_EQ(ReadSpan(*compound, 0, 1, 14, 4, &answered), (std::vector<int>{U, U, 10, 11}));
  EXPECT_EQ(answered, 16);
  // The typed accessors are not supported.
  std::vector<uint32_t> row(14, 0xEEEEEEEE);
  EXPECT_EQ(compound->GetPixels32(row.data(), 13, 14, 1, 0, 0), 0);
  EXPECT_EQ(row[2], 0xEEEEEEEEu);
}

TEST(CompoundBitmap, PlacementJittersTheCentreBetweenMinus5AndPlus4) {
  TRef<TCompoundBitmap> compound = TwoParts();
  {
    randomtest::TScriptedRandom script;
    for (int r : {0, 9, 9, 0}) script.Push(r, 10);
    randomtest::TInstalledRandom installed(&script);
    TCompoundPartPlacement a, b;
    TBitmap* first = compound->GetPartPlacement(0, a);
    TBitmap* second = compound->GetPartPlacement(0, b);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_FLOAT_EQ(a.HalfWidth, 1.5f);
    EXPECT_FLOAT_EQ(a.HalfHeight, 1.0f);
    EXPECT_FLOAT_EQ(a.X, 2 + 1.5f - 5);
    EXPECT_FLOAT_EQ(a.Y, 1 + 1.0f + 4);
    EXPECT_FLOAT_EQ(b.X, 2 + 1.5f + 4);
    EXPECT_FLOAT_EQ(b.Y, 1 + 1.0f - 5);
    EXPECT_EQ(a.Z, 0);
    EXPECT_EQ(a.Scale, (TVector3{1, 1, 1}));
  }
  RandSeed(1234);
  float low = 100, high = -100;
  for (int i = 0; i < 400; ++i) {
    TCompoundPartPlacement p;
    compound->GetPartPlacement(1, p);
    low = std::min(low, p.X - (8 + 1.0f));
    high = std::max(high, p.X - (8 + 1.0f));
  }
  EXPECT_EQ(low, -5);
  EXPECT_EQ(high, 4);
  // Clear resets the parts to the defaults; the owned stores and bitmaps go with them.
  compound->Clear();
  EXPECT_EQ(compound->Part(0).Bitmap, nullptr);
  EXPECT_EQ(compound->Part(0).Source, nullptr);
}
