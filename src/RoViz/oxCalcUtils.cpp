/*
 * Implements the calculator's value stack, the wrappers that adapt plain routines to it, and the
 * process-wide name table of functions. InitCalcFunctions fills the table once, on first use,
 * under its mutex. After that it is read without a lock: FindCalcFunction hashes the name without
 * case to one of 16 bucket heads and walks the Next chain. RegisterCalcFunction and the fill add
 * entries at a bucket head while holding the lock. Wrappers of one or more arguments pop all
 * arguments but the first and overwrite the top with the result. DoneCalcFunctions releases every
 * entry and marks the table unfilled.
 */
#include "RoViz/oxCalcUtils.h"

#include <array>
#include <climits>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxByteString.h"
#include "RoViz/oxRandom.h"

// On an empty stack the old Top is dropped rather than saved, so below_ holds Count - 1 values.
// Example: on an empty stack, Push(5) then Push(7) leaves below_ = {5}, Top = 7 and Count = 2.
void TCalcStack::Push(double value) {
  if (Count > 0) below_.push_back(Top);
  Top = value;
  ++Count;
}

// Popping a stack of one leaves Top unchanged and Count 0. Popping an empty stack returns Top and
// keeps Count at 0, so below_ is never read when it is empty.
double TCalcStack::Pop() {
  const double result = Top;
  if (Count > 1) {
    Top = below_.back();
    below_.pop_back();
  }
  if (Count > 0) --Count;
  return result;
}

void TCalcStack::Clear() {
  below_.clear();
  Count = 0;
  Top = 0.0;
}

// The base offers no replacement, so the call keeps its function and all of its arguments.
bool TCalcFunc::Optimize(const std::vector<double>&, TRef<TCalcFunc>&) { return false; }

TMathWrapper0::TMathWrapper0(std::string name, Routine routine, bool foldable)
    : TCalcFunc(std::move(name), 0, foldable), routine_(routine) {
  KAV_ASSERT(routine_ != nullptr, "TMathWrapper0: no routine");
}

void TMathWrapper0::Evaluate(TCalcStack& stack) { stack.Push(routine_()); }

TMathWrapper1::TMathWrapper1(std::string name, Routine routine)
    : TCalcFunc(std::move(name), 1, true), routine_(routine) {
  KAV_ASSERT(routine_ != nullptr, "TMathWrapper1: no routine");
}

// The single argument is the top, so the result simply replaces it and Count stays the same.
void TMathWrapper1::Evaluate(TCalcStack& stack) { stack.Top = routine_(stack.Top); }

TMathWrapper1Ext::TMathWrapper1Ext(std::string name, Routine routine)
    : TCalcFunc(std::move(name), 1, true), routine_(routine) {
  KAV_ASSERT(routine_ != nullptr, "TMathWrapper1Ext: no routine");
}

void TMathWrapper1Ext::Evaluate(TCalcStack& stack) {
  stack.Top = static_cast<double>(routine_(stack.Top));
}

TMathWrapper2Ext::TMathWrapper2Ext(std::string name, Routine routine)
    : TCalcFunc(std::move(name), 2, true), routine_(routine) {
  KAV_ASSERT(routine_ != nullptr, "TMathWrapper2Ext: no routine");
}

// The second argument is on top. It is popped, and the first argument, now the top, is
// overwritten. Example: Hypot with 3 and 4 leaves Count one lower and Top 5.
void TMathWrapper2Ext::Evaluate(TCalcStack& stack) {
  const double b = stack.Pop();
  stack.Top = static_cast<double>(routine_(stack.Top, b));
}

TMathWrapper3::TMathWrapper3(std::string name, Routine routine)
    : TCalcFunc(std::move(name), 3, true), routine_(routine) {
  KAV_ASSERT(routine_ != nullptr, "TMathWrapper3: no routine");
}

// The third and second arguments come off first, then the first argument's slot takes the result,
// so Count drops by two.
void TMathWrapper3::Evaluate(TCalcStack& stack) {
  const double c = stack.Pop();
  const double b = stack.Pop();
  stack.Top = routine_(stack.Top, b, c);
}

// pow runs on long double through the 2Ext wrapper, which narrows the result to double.
TPowerOptFunc::TPowerOptFunc(std::string name)
    : TMathWrapper2Ext(std::move(name), [](long double base, long double exponent) {
        return std::pow(base, exponent);
      }) {}

bool TPowerOptFunc::Optimize(const std::vector<double>& constants,
                             TRef<TCalcFunc>& replacement) {
  // Only the last constant, the exponent, is checked, so an exponent of 2.0000001 also qualifies.
  // The method returns false when Sqr is not in the table.
  if (constants.empty() || !(std::fabs(constants.back() - 2.0) < 1e-6)) return false;
  replacement = FindCalcFunction("Sqr");
  return static_cast<bool>(replacement);
}

namespace {

constexpr int32_t kBucketCount = 16;

struct TCalcTable {
  // Bucket heads are atomic so that FindCalcFunction can read them while a registration publishes
  // a new head.
  std::array<std::atomic<TCalcFunc*>, kBucketCount> Buckets{};
  std::mutex Lock;
  // Filled is set with release order only after the fill ends, so a reader that sees true also
  // sees every built-in entry.
  std::atomic<bool> Filled{false};
};

TCalcTable& Table() {
  static TCalcTable table;
  return table;
}

// Hashing without case agrees with SameName, so names that differ only in case land in the same
// bucket.
uint32_t BucketOf(const std::string& name) {
  return TByteString(name).HashNoCase() % kBucketCount;
}

bool SameName(const std::string& a, const std::string& b) {
  return TByteString(a).CompareTextRange(TByteString(b), 0, INT32_MAX) == 0;
}

// Pushes at the head of the bucket; the caller holds the table's lock, the compare-and-swap
// keeps lock-free readers consistent.
void PushFunction(TCalcTable& table, TCalcFunc* function) {
  std::atomic<TCalcFunc*>& head = table.Buckets[BucketOf(function->Name)];
  TCalcFunc* expected = head.load(std::memory_order_acquire);
  for (;;) {
    // Next is written before the exchange publishes the entry. A reader that sees the new head
    // therefore also sees its link to the rest of the chain.
    function->Next = expected;
    if (head.compare_exchange_weak(expected, function, std::memory_order_release,
                                   std::memory_order_acquire)) {
      return;
    }
    std::this_thread::yield();
  }
}

// The table keeps the object created by new; DoneCalcFunctions frees it.
void Add(TCalcTable& table, TCalcFunc* function) {
  function->AfterConstruction();
  PushFunction(table, function);
}

// Draws from the process-wide generator, so a seeded test sees the same values.
double RandomFraction() { return Random(2147483647) * 4.656612877414201e-10; }

// Example: 2.1 gives 3.0, while 3e9 or NaN raises ECalcFunctionError instead of going through the
// integer conversion.
double CeilChecked(double x) {
  const double c = std::ceil(x);
  // The value goes through a 32-bit integer: NaN and values outside its range cannot.
  if (std::isnan(c) || c < static_cast<double>(INT32_MIN) || c > static_cast<double>(INT32_MAX)) {
    throw ECalcFunctionError("Ceil");
  }
  return static_cast<double>(static_cast<int32_t>(c));
}

void FillBuiltIns(TCalcTable& table) {
  // Pi is foldable and becomes a constant at compile time. Rnd, registered last, is not foldable,
  // so it is evaluated on each run.
  Add(table, new TMathWrapper0("Pi", [] { return std::numbers::pi; }, true));
  Add(table, new TMathWrapper1("Sin", [](double x) { return std::sin(x); }));
  Add(table, new TMathWrapper1("Cos", [](double x) { return std::cos(x); }));
  Add(table, new TMathWrapper1Ext("Tan", [](long double x) { return std::tan(x); }));
  Add(table, new TMathWrapper1Ext("Cotan", [](long double x) { return 1.0L / std::tan(x); }));
  Add(table, new TMathWrapper1Ext("ArcSin", [](long double x) { return std::asin(x); }));
  Add(table, new TMathWrapper1Ext("ArcCos", [](long double x) { return std::acos(x); }));
  Add(table, new TMathWrapper1("ArcTan", [](double x) { return std::atan(x); }));
  Add(table, new TMathWrapper2Ext("ArcTan2", [](long double y, long double x) {
        return std::atan2(y, x);
      }));
  Add(table, new TMathWrapper2Ext("Hypot", [](long double a, long double b) {
        return std::sqrt(a * a + b * b);
      }));
  Add(table, new TMathWrapper1("Sqrt", [](double x) { return std::sqrt(x); }));
  // Power and Pow share the same routine and the same rewrite to Sqr.
  Add(table, new TPowerOptFunc("Power"));
  Add(table, new TPowerOptFunc("Pow"));
  Add(table, new TMathWrapper1("Sqr", [](double x) { return x * x; }));
  Add(table, new TMathWrapper1("Abs", [](double x) { return std::fabs(x); }));
  Add(table, new TMathWrapper1("Frac", [](double x) { return x - std::trunc(x); }));
  Add(table, new TMathWrapper1("Round", [](double x) { return std::nearbyint(x); }));
  Add(table, new TMathWrapper1("Trunc", [](double x) { return std::trunc(x); }));
  Add(table, new TMathWrapper1("Ceil", CeilChecked));
  Add(table, new TMathWrapper3("Lerp", [](double a, double b, double t) {
        return a + (b - a) * t;
      }));
  Add(table, new TMathWrapper0("Rnd", RandomFraction, false));
}

}  // namespace

void InitCalcFunctions() {
  TCalcTable& table = Table();
  // The acquire load skips the lock once the table is filled. The relaxed recheck under the lock
  // keeps a second racing thread from filling it again.
  if (table.Filled.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(table.Lock);
  if (table.Filled.load(std::memory_order_relaxed)) return;
  FillBuiltIns(table);
  table.Filled.store(true, std::memory_order_release);
}

TRef<TCalcFunc> FindCalcFunction(const std::string& name) {
  InitCalcFunctions();
  TCalcTable& table = Table();
  for (TCalcFunc* f = table.Buckets[BucketOf(name)].load(std::memory_order_acquire);
       f != nullptr; f = f->Next) {
    // Entries sit at the head of their bucket, so a function registered later under an existing
    // name is found before the earlier one, built-ins included.
    if (SameName(f->Name, name)) return TRef<TCalcFunc>::Share(f);
  }
  return nullptr;
}

void RegisterCalcFunction(const TRef<TCalcFunc>& function) {
  if (!function) return;
  InitCalcFunctions();
  TCalcTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  // The table takes its own reference, so the caller may drop theirs; DoneCalcFunctions releases
  // this one.
  function->_AddRef();
  PushFunction(table, function.get());
}

void DoneCalcFunctions() {
  TCalcTable& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  for (std::atomic<TCalcFunc*>& bucket : table.Buckets) {
    // Each head is swapped out before its chain is freed, so the bucket is already empty while its
    // entries are released.
    TCalcFunc* f = bucket.exchange(nullptr);
    while (f != nullptr) {
      TCalcFunc* next = f->Next;
      f->Free();
      f = next;
    }
  }
  // Clearing Filled lets a later FindCalcFunction or InitCalcFunctions fill the built-ins again.
  table.Filled.store(false, std::memory_order_release);
}
