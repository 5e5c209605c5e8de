#include "KavLib2/KavClasses/oxKavSlideRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KavLib2/support/ProjectText.h"
#include "RoViz/oxIni.h"
#include "RoViz/support/TestRandom.h"

using projecttext::TProjectText;
using randomtest::TInstalledRandom;
using randomtest::TScriptedRandom;

namespace {

std::u16string SectionName(const TIniFile* project, int32_t index) {
  return TIniItem::GetName(GetSlideSection(project, index));
}

TRef<TIniFile> ThreeSlides(const std::string& path) {
  TProjectText text;
  if (!path.empty()) text.Set("Main/ProjectFilePath", path);
  text.Set("Main/MinorVersion", "13").Times({1000, 2000, 3000});
  return text.Load();
}

// Lists are kept per project path for the life of the program: each test starts with none and
// leaves none behind.
class SlideOrder : public testing::Test {
 protected:
  void SetUp() override { DoneSlideOrder(); }
  void TearDown() override { DoneSlideOrder(); }
};

}  // namespace

TEST_F(SlideOrder, IndexesMapToSlideSectionsWithOrWithoutAList) {
  TRef<TIniFile> plain = ThreeSlides("");
  EXPECT_EQ(FindSlideOrderList(plain.get()), nullptr);
  TRef<TIniFile> listed = ThreeSlides("C:\\Shows\\order-a\\Project.kav");
  TSlideRandomList* list = FindSlideOrderList(listed.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(SlideOrderSnapshot(list).size(), 3u);
  for (const TIniFile* project : {plain.get(), listed.get()}) {
    EXPECT_EQ(SectionName(project, 0), u"Slide1");
    EXPECT_EQ(SectionName(project, 2), u"Slide3");
    EXPECT_EQ(GetSlideSection(project, 3), nullptr);
    EXPECT_EQ(GetSlideSection(project, -1), nullptr);
  }
  // Index 5 extends the list to six identity entries; the project has no Slide6.
  EXPECT_EQ(GetSlideSection(listed.get(), 5), nullptr);
  const std::vector<TSlideOrderEntry> entries = SlideOrderSnapshot(list);
  ASSERT_EQ(entries.size(), 6u);
  for (int32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(entries[static_cast<size_t>(k)].SlideIndex, k);
    EXPECT_EQ(entries[static_cast<size_t>(k)].SortKey, 0);
  }
  // Far indexes map as an extension would, without growing the list.
  EXPECT_EQ(GetSlideSection(listed.get(), 2147483647), nullptr);
  EXPECT_EQ(SlideOrderSnapshot(list).size(), 6u);
}

TEST_F(SlideOrder, ProjectsWithOnePathShareOneList) {
  TRef<TIniFile> first = ThreeSlides("C:\\Shows\\order-b\\Project.kav");
  TRef<TIniFile> second = ThreeSlides("c:\\shows\\ORDER-B\\project.kav");
  TRef<TIniFile> other = ThreeSlides("C:\\Shows\\order-c\\Project.kav");
  EXPECT_EQ(FindSlideOrderList(first.get()), FindSlideOrderList(second.get()));
  EXPECT_NE(FindSlideOrderList(first.get()), FindSlideOrderList(other.get()));
  GetSlideSection(second.get(), 9);
  EXPECT_EQ(SlideOrderSnapshot(FindSlideOrderList(first.get())).size(), 10u);
}

TEST_F(SlideOrder, ListSizesAreBoundedByTheSlideLimit) {
  for (const char* count : {"-5", "2147483647"}) {
    TRef<TIniFile> project = TProjectText(std::string("Main/ProjectFilePath=C:\\limits\\") + count +
                                          "\nTimes/opt_slidescount=" + count).Load();
    const size_t size = SlideOrderSnapshot(FindSlideOrderList(project.get())).size();
    EXPECT_LE(size, static_cast<size_t>(kMaxSlideCount)) << count;
  }
}

TEST_F(SlideOrder, RandomizeOrderSortsByDrawnKeysWithItsTieRules) {
  struct Case {
    std::vector<int32_t> keys;
    std::vector<int32_t> order;  // slide indexes after the sort
  };
  const std::vector<Case> cases = {
      {{5}, {0}},
      {{30, 10, 20}, {1, 2, 0}},
      // Equal keys: the later entry is taken as the larger one, so it ends up later.
      {{7, 7, 7}, {0, 1, 2}},
      // Entry 0 wins a tie with nobody: the later equal entry is taken first.
      {{9, 1, 9}, {1, 0, 2}},
      // The first pass swaps entry 0 to the end, which moves slide 3 ahead of slide 1.
      {{999999, 0, 500000, 0}, {3, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    TScriptedRandom scripted;
    for (int32_t key : c.keys) scripted.Push(key, 1000000);
    TInstalledRandom installed(&scripted);
    std::vector<TSlideOrderEntry> entries;
    for (size_t i = 0; i < c.keys.size(); ++i) entries.push_back({static_cast<int32_t>(i), -1});
    RandomizeOrder(entries.data(), static_cast<int32_t>(entries.size()));
    std::vector<int32_t> order;
    for (size_t i = 0; i < entries.size(); ++i) {
      order.push_back(entries[i].SlideIndex);
      EXPECT_EQ(entries[i].SortKey, c.keys[static_cast<size_t>(entries[i].SlideIndex)]);
    }
    EXPECT_EQ(order, c.order) << c.keys.size();
    EXPECT_EQ(scripted.ClockSeeds, 1);
    EXPECT_EQ(scripted.Draws, static_cast<int32_t>(c.keys.size()));
  }
}

// One thread extends a list while another reads its entries (run in the sanitizer build).
TEST_F(SlideOrder, AListGrownByOneThreadIsReadSafelyByAnother) {
  TRef<TIniFile> project = ThreeSlides("C:\\Shows\\order-threads\\Project.kav");
  std::atomic<bool> done{false};
  std::atomic<int32_t> wrong{0};
  std::thread reader([&] {
    while (!done.load()) {
      for (int32_t i = 0; i < 3; ++i) {
        if (SectionName(project.get(), i) != u"Slide" + std::u16string(1, static_cast<char16_t>(u'1' + i))) ++wrong;
      }
    }
  });
  for (int32_t index = 3; index < 20000; ++index) GetSlideSection(project.get(), index);
  done = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(SlideOrderSnapshot(FindSlideOrderList(project.get())).size(), 20000u);
}
