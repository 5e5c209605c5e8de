/*
 * Exercises TEvents, which maps integer ids to chains of handlers and fires them newest first.
 * Scripted handlers append one log entry per call and then run an action set by the test, which is
 * how removals, re-adds and nested fires are injected in the middle of a fire. The table checks
 * that the walk stays consistent through those changes. Further tests cover look-up when ids share
 * storage, pool growth, cleanup when either the handler or the events object is freed first, and
 * an events object freed by its own handler.
 */
#include "RoViz/Composite/oxFrameEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// A handler that logs its calls and then runs the action its test gave it.
class Scripted : public TFrameEventHandler {
 public:
  Scripted(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  // The entry is the name, plus ":tag" unless the tag is 1, plus "@parameter" when it is nonzero.
  // For example, a tag of 40 with parameter 2 on handler a logs "a:40@2".
  void HandleEvent(TRefObject*, int32_t tag, intptr_t parameter) override {
    std::string entry = name_;
    if (tag != 1) entry.append(":").append(std::to_string(tag));
    if (parameter) entry.append("@").append(std::to_string(parameter));
    log_->push_back(entry);
    if (action) {
      // The action is copied and, when once is set, cleared before it runs. A nested fire that
      // reaches the same handler again then finds no action, which stops the recursion, as in "c",
      // "c@7" below.
      auto run = action;
      if (once) action = nullptr;
      run();
    }
  }
  std::function<void()> action;
  bool once = true;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// operator[] creates a named handler on first use and returns the same one afterwards, so f["b"]
// in a script is the handler that was subscribed.
struct Fixture {
  std::vector<std::string> log;
  TRef<TEvents> events = MakeRef<TEvents>(nullptr, 16);
  std::map<std::string, TRef<Scripted>> h;
  Scripted* operator[](const std::string& name) {
    auto& slot = h[name];
    if (!slot) slot = MakeRef<Scripted>(name, &log);
    return slot.get();
  }
};

struct FireCase {
  const char* name;
  std::vector<std::string> subscribe;  // added to id 1 in this order
  std::function<void(Fixture&)> script;
  std::vector<std::string> expected;
};

TEST(FrameEventsTest, FiringTable) {
  // Traces: with c removing b, the outer walk goes c then a. With the nested fire of 7, b@7
  // removes b, so the outer fire skips it and ends with a. When n removes b and re-adds it at the
  // head, the outer fire, already past the head, goes straight to a.
  const std::vector<FireCase> cases = {
      {"last subscribed runs first", {"a", "b", "c"}, nullptr, {"c", "b", "a"}},
      {"a double subscription runs twice", {"a", "b", "a"}, nullptr, {"a", "b", "a"}},
      {"removing itself mid-fire", {"a", "b", "c"},
       [](Fixture& f) { f["b"]->action = [&f] { f.events->Remove(1, f["b"]); }; },
       {"c", "b", "a"}},
      {"removing the next handler mid-fire", {"a", "b", "c"},
       [](Fixture& f) { f["c"]->action = [&f] { f.events->Remove(1, f["b"]); }; },
       {"c", "a"}},
      {"a nested fire that removes the outer fire's next entry", {"a", "b", "c"},
       [](Fixture& f) {
         f["c"]->action = [&f] { f.events->Fire(1, 7); };
         // Runs inside the nested fire and removes b, the outer fire's next entry.
         f["b"]->action = [&f] { f.events->Remove(1, f["b"]); };
       },
       {"c", "c@7", "b@7", "a@7", "a"}},
      {"a nested fire that removes and re-adds the outer fire's next entry", {"a", "b", "c"},
       [](Fixture& f) {
         f["c"]->action = [&f] { f.events->Fire(2, 0); };
         f.events->Add(2, f["n"]);
         f["n"]->action = [&f] {
           f.events->Remove(1, f["b"]);  // the entry the outer fire visits next
           f.events->Add(1, f["b"]);     // reuses the freed entry at the head of the chain
         };
       },
       {"c", "n:2", "a"}},
      {"a nested fire of the same id completes, then the outer one goes on", {"a", "b", "c"},
       [](Fixture& f) { f["b"]->action = [&f] { f.events->Fire(1, 5); }; },
       {"c", "b", "c@5", "b@5", "a@5", "a"}},
      {"an entry added mid-fire is not visited by that fire", {"a", "b"},
       [](Fixture& f) { f["b"]->action = [&f] { f.events->Add(1, f["z"]); }; },
       {"b", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Subscribed in list order, so the last name added heads the chain and runs first.
    for (const auto& name : c.subscribe) f.events->Add(1, f[name]);
    if (c.script) c.script(f);
    // Fire answers true whenever the id has subscribers, whatever the handlers do.
    EXPECT_TRUE(f.events->Fire(1, 0));
    EXPECT_EQ(f.log, c.expected);
  }
}

TEST(FrameEventsTest, UnknownIdsTagsAndFind) {
  Fixture f;
  EXPECT_FALSE(f.events->Fire(3, 0));
  EXPECT_FALSE(f.events->Find(3));
  // A tagged subscription passes 40 to the handler as its tag. A plain Add passes the id, as "c:3"
  // shows.
  f.events->AddTagged(3, 40, f["a"]);
  f.events->Add(19, f["b"]);  // same bucket as 3: does not answer for 3
  EXPECT_TRUE(f.events->Find(3));
  EXPECT_TRUE(f.events->Fire(3, 2));
  EXPECT_EQ(f.log, (std::vector<std::string>{"a:40@2"}));
  // A cached first entry does not hide a handler subscribed after the look-up.
  f.events->Add(3, f["c"]);
  f.log.clear();
  f.events->Fire(3, 0);
  EXPECT_EQ(f.log, (std::vector<std::string>{"c:3", "a:40"}));
  // b is subscribed under 19, not 3, so removing it under 3 fails. What remains is b under 19 and
  // c under 3, two entries.
  EXPECT_FALSE(f.events->Remove(3, f["b"]));
  EXPECT_TRUE(f.events->Remove(3, f["a"]));
  EXPECT_EQ(f.events->EntryCount(), 2);
}

TEST(FrameEventsTest, PoolGrowsFromFourByDoubling) {
  Fixture f;
  EXPECT_EQ(f.events->PoolSize(), 0);
  // The first Add allocates 4 entries, and the fifth doubles the pool to 8.
  for (int i = 0; i < 5; ++i) f.events->Add(i, f["a"]);
  EXPECT_EQ(f.events->PoolSize(), 8);
  EXPECT_EQ(f["a"]->SubscriptionCount(), 5);
}

// Counts Changed calls, so a test can tell how many times the subscriptions were altered.
class Counting : public TEvents {
 public:
  void Changed() override { ++changes; }
  int changes = 0;
};

TEST(FrameEventsTest, LifetimesInBothOrders) {
  std::vector<std::string> log;
  // Handler first: its entries leave both events objects, with notification.
  {
    auto one = MakeRef<Counting>();
    auto two = MakeRef<Counting>();
    auto handler = MakeRef<Scripted>("h", &log);
    auto other = MakeRef<Scripted>("o", &log);
    one->Add(1, handler.get());
    one->Add(1, other.get());
    two->Add(1, handler.get());
    two->Add(2, handler.get());
    EXPECT_EQ(handler->SubscriptionCount(), 3);
    const int before = one->changes + two->changes;
    // Releasing the handler drops its three entries across both objects, with one Changed each.
    handler.reset();
    EXPECT_EQ(one->changes + two->changes - before, 3);
    EXPECT_EQ(one->EntryCount(), 1);
    EXPECT_EQ(two->EntryCount(), 0);
    EXPECT_FALSE(two->Fire(1, 0));
    one->Fire(1, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"o"}));
  }
  // Events first: the handlers keep no subscription into the freed object.
  {
    auto events = MakeRef<Counting>();
    auto keep = MakeRef<Counting>();
    auto handler = MakeRef<Scripted>("h", &log);
    events->Add(1, handler.get());
    keep->Add(1, handler.get());
    events->Add(2, handler.get());
    // Read before the reset: the two Adds on this object produced two Changed calls.
    const int changes = events->changes;
    events.reset();
    EXPECT_EQ(handler->SubscriptionCount(), 1);
    log.clear();
    keep->Fire(1, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"h"}));
    EXPECT_EQ(changes, 2);
  }
}

TEST(FrameEventsTest, EventsFreedByAHandlerLiveToTheEndOfTheFire) {
  std::vector<std::string> log;
  // Made raw and freed through Free from a handler, not released by a TRef.
  auto* events = new TEvents(nullptr, 16);
  events->AfterConstruction();
  auto a = MakeRef<Scripted>("a", &log);
  auto b = MakeRef<Scripted>("b", &log);
  events->Add(1, a.get());
  events->Add(1, b.get());
  // b runs first and frees the object, yet the fire still reaches a and returns true. Only then
  // are a's entries unlinked.
  b->action = [&] { events->Free(); };
  // The fire holds the object to its end; then it goes and unlinks its entries.
  EXPECT_TRUE(events->Fire(1, 0));
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(a->SubscriptionCount(), 0);
}

TEST(FrameEventsTest, AddingWithoutHandlerIsAnAssertion) {
  auto events = MakeRef<TEvents>(nullptr, 16);
  // Subscribing a null handler throws.
  EXPECT_ANY_THROW(events->Add(1, nullptr));
}

}  // namespace
