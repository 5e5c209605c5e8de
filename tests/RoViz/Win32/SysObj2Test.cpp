/*
 * Exercises TRefObject's counting through subclasses that log into gEvents or count calls. The
 * last release runs Dispose from the most derived class down, then the destructor. A release too
 * many, or a Dispose that skips its parent, is reported as an assertion line. TRef copies share
 * one count. The atomic helpers' return values and ClassNameOf are checked as well.
 */
#include "RoViz/Win32/SysObj2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoViz/Win32/SysAssert.h"
#include "support/Capture.h"

namespace {

// Shared by the tests, so each clears it before use.
std::vector<std::string> gEvents;

class TRecorded : public TRefObject {
 public:
  ~TRecorded() override { gEvents.push_back("destroyed"); }

 protected:
  void Dispose() override {
    gEvents.push_back("TRecorded.Dispose");
    TRefObject::Dispose();
  }
};

class TRecordedChild : public TRecorded {
 protected:
  void Dispose() override {
    gEvents.push_back("TRecordedChild.Dispose");
    TRecorded::Dispose();
  }
};

// Keeps its memory after the last release so that a release too many touches live memory.
class TKeptObject : public TRefObject {
 public:
  int disposals = 0;
  bool instanceFreed = false;
  // Returns the memory FreeInstance kept, once the test is done reading the object.
  void Destroy() { delete this; }

 protected:
  void Dispose() override {
    ++disposals;
    TRefObject::Dispose();
  }
  // Records the call but keeps the memory, so the object stays readable at count zero.
  void FreeInstance() override { instanceFreed = true; }
};

class TForgetfulDispose : public TRefObject {
 public:
  ~TForgetfulDispose() override { ++destroyed; }
  static int destroyed;

 protected:
  // Omits TRefObject::Dispose, the case the last test expects to be reported.
  void Dispose() override {}  // skips the inherited Dispose
};
int TForgetfulDispose::destroyed = 0;

}  // namespace

TEST(RefObject, LastReleaseDisposesDerivedFirstThenDestroys) {
  gEvents.clear();
  TRef<TRecordedChild> object = MakeRef<TRecordedChild>();
  EXPECT_EQ(object->RefCount(), 1);
  EXPECT_EQ(object->Flags(), TRefObject::kCreated | TRefObject::kAfterConstruction);
  object->_AddRef();
  // At a count of 2, Free drops one reference and disposes nothing.
  object->Free();
  EXPECT_EQ(object->RefCount(), 1);
  EXPECT_TRUE(gEvents.empty());
  object.reset();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"TRecordedChild.Dispose", "TRecorded.Dispose", "destroyed"}));
}

TEST(RefObject, ReleaseAnswersRemainingCountAndFreesAtZero) {
  gEvents.clear();
  // detach takes the pointer out without a release, leaving the count of 1 to the test.
  TRecorded* object = MakeRef<TRecorded>().detach();
  object->_AddRef();
  EXPECT_EQ(object->_Release(), 1);
  EXPECT_TRUE(gEvents.empty());
  EXPECT_EQ(object->_Release(), 0);
  EXPECT_EQ(gEvents.back(), "destroyed");
}

TEST(RefObject, SmartPointerCopiesShareOneObject) {
  gEvents.clear();
  {
    TRef<TRecorded> a = MakeRef<TRecorded>();
    TRef<TRefObject> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    // A move hands over the reference without changing the count and leaves b empty.
    TRef<TRefObject> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->RefCount(), 2);
  }
  EXPECT_EQ(gEvents.size(), 2u);  // one Dispose, one destruction
}

TEST(RefObject, ReleaseTooManyReportsAndDoesNotDisposeAgain) {
  DebugCapture debug;
  auto* object = MakeRef<TKeptObject>().detach();
  object->Free();
  EXPECT_EQ(object->disposals, 1);
  EXPECT_TRUE(object->instanceFreed);
  // The count is already 0. The second Free logs one assertion line and leaves count and disposals
  // unchanged.
  object->Free();  // memory still valid: FreeInstance kept it
  EXPECT_EQ(object->disposals, 1);
  EXPECT_EQ(object->RefCount(), 0);
  ASSERT_EQ(debug.Lines().size(), 1u);
  EXPECT_EQ(debug.Lines()[0],
            "Asseertion with message: 'Dupliacte free or _release at TKeptObject' "
            "(RoViz/Win32/SysObj2, line: 199)");
  object->Destroy();
}

TEST(RefObject, SkippedInheritedDisposeIsReportedAndMemoryStillReturned) {
  DebugCapture debug;
  TForgetfulDispose::destroyed = 0;
  MakeRef<TForgetfulDispose>().reset();
  EXPECT_EQ(TForgetfulDispose::destroyed, 1);  // and the leak checker sees nothing left
  ASSERT_EQ(debug.Lines().size(), 1u);
  EXPECT_EQ(debug.Lines()[0],
            "Asseertion with message: 'Error: inherited TForgetfulDispose.Dispose not called!' "
            "(RoViz/Win32/SysObj2, line: 210)");
}

TEST(RefObject, AtomicHelpersAnswerNewOrOldValue) {
  std::atomic<int32_t> v{5};
  // Increment and decrement answer the new value. Compare-exchange and exchange answer the old
  // one, and compare-exchange writes only when the third argument matches.
  EXPECT_EQ(AtomicIncrement(v), 6);
  EXPECT_EQ(AtomicDecrement(v), 5);
  EXPECT_EQ(AtomicCompareExchange(v, 9, 4), 5);  // no match: unchanged
  EXPECT_EQ(v.load(), 5);
  EXPECT_EQ(AtomicCompareExchange(v, 9, 5), 5);
  EXPECT_EQ(v.load(), 9);
  EXPECT_EQ(AtomicExchange(v, 1), 9);
  EXPECT_EQ(v.load(), 1);
}

TEST(RefObject, ClassNameDropsNamespaces) {
  // TRecordedChild sits in an anonymous namespace, which the name omits.
  EXPECT_EQ(ClassNameOf(typeid(TRecordedChild)), "TRecordedChild");
  EXPECT_EQ(MakeRef<TRecorded>()->ClassName(), "TRecorded");
}
