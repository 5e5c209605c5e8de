/*
 * Tests TEventList, which keeps handlers per id in buckets chosen by the id and calls them with
 * sender, id and parameter. Handlers run in the order they were added. A removal made during a
 * firing takes effect at once, and an addition waits for the next firing. The bucket array extends
 * to the highest bucket used and shortens when the last bucket empties, and new ids count up from
 * 1.
 */
#include "RoViz/oxEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Logs each call as "name:id:parameter"; when victim is set, it also removes the victim's handler
// under victimId while the firing is still under way.
struct Listener {
  std::vector<std::string>* log;
  std::string name;
  TEventList* list = nullptr;
  Listener* victim = nullptr;   // removed by this listener when it runs
  uint32_t victimId = 0;
  void On(TRefObject*, uint32_t id, intptr_t parameter) {
    log->push_back(name + ":" + std::to_string(id) + ":" + std::to_string(parameter));
    if (victim) list->Remove(victimId, victim->Handler());
  }
  // Handlers made from the same object and member compare equal, which lets Remove find the one
  // given to Add.
  TEventHandler Handler() { return TEventHandler::Of<&Listener::On>(this); }
};

TEST(EventListTest, HandlersRunInAddOrderAndARemovedOneIsSkipped) {
  auto list = MakeRef<TEventList>();
  std::vector<std::string> log;
  Listener first{&log, "first", list.get()};
  Listener second{&log, "second", list.get()};
  list->Add(5, first.Handler());
  list->Add(5, second.Handler());
  list->Fire(nullptr, 5, 7);
  EXPECT_EQ(log, (std::vector<std::string>{"first:5:7", "second:5:7"}));
  // The first removes the second before its turn: the second is not called.
  log.clear();
  first.victim = &second;
  first.victimId = 5;
  list->Fire(nullptr, 5, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"first:5:1"}));
  log.clear();
  list->Fire(nullptr, 5, 2);  // removing what is already gone changes nothing
  EXPECT_EQ(log, (std::vector<std::string>{"first:5:2"}));
}

TEST(EventListTest, IdsSharingABucketKeepTheirOwnHandlers) {
  // 19 mod 16 is 3; 35 lands in bucket 3 too but has no handler, so firing it calls nothing.
  auto list = MakeRef<TEventList>();  // 16 buckets: 3 and 19 share bucket 3
  std::vector<std::string> log;
  Listener a{&log, "a"};
  Listener b{&log, "b"};
  list->Add(3, a.Handler());
  list->Add(19, b.Handler());
  list->Fire(nullptr, 19, 0);
  list->Fire(nullptr, 35, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"b:19:0"}));
  // Removal needs both id and handler to match, so neither of these changes anything.
  list->Remove(19, a.Handler());  // never added under 19
  list->Remove(4, b.Handler());
  log.clear();
  list->Fire(nullptr, 3, 0);
  list->Fire(nullptr, 19, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"a:3:0", "b:19:0"}));
}

TEST(EventListTest, RemovingTheLastBucketsOnlyHandlerShortensTheArray) {
  auto list = MakeRef<TEventList>();
  std::vector<std::string> log;
  Listener a{&log, "a"};
  list->Add(2, a.Handler());
  list->Add(9, a.Handler());
  // Ids 2 and 9 need buckets 0 through 9. Removing 9 shortens the array by one to 9, and not down
  // to bucket 2.
  EXPECT_EQ(list->BucketArrayLength(), 10);
  list->Remove(9, a.Handler());
  EXPECT_EQ(list->BucketArrayLength(), 9);
  list->Remove(2, a.Handler());  // not the last bucket: emptied in place
  EXPECT_EQ(list->BucketArrayLength(), 9);
  list->Fire(nullptr, 2, 0);
  EXPECT_TRUE(log.empty());
}

TEST(EventListTest, HandlersMayAddDuringAFiringAndIdsCountUp) {
  auto list = MakeRef<TEventList>();
  std::vector<std::string> log;
  Listener late{&log, "late"};
  struct Adder {
    TEventList* list;
    Listener* late;
    void On(TRefObject*, uint32_t, intptr_t) { list->Add(8, late->Handler()); }
  } adder{list.get(), &late};
  list->Add(8, TEventHandler::Of<&Adder::On>(&adder));
  // late is added to id 8 while id 8 is firing and is first called at the next firing.
  list->Fire(nullptr, 8, 0);  // added during the firing: not called in it
  EXPECT_TRUE(log.empty());
  list->Remove(8, TEventHandler::Of<&Adder::On>(&adder));
  list->Fire(nullptr, 8, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"late:8:0"}));
  // NewId hands out 1 first, and AddWithNewId takes the next, 2.
  EXPECT_EQ(list->NewId(), 1u);
  EXPECT_EQ(list->AddWithNewId(late.Handler()), 2u);
}

TEST(EventListTest, BucketCountsAreClamped) {
  // The asked count is clamped to the range 1 to 4096.
  const std::pair<int32_t, int32_t> table[] = {{-5, 1}, {0, 1}, {1, 1}, {16, 16}, {4096, 4096}, {5000, 4096}};
  for (auto [asked, expected] : table)
    EXPECT_EQ(MakeRef<TEventList>(asked, 0)->BucketCount(), expected) << asked;
}

}  // namespace
