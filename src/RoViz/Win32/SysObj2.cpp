/*
 * Implements TRefObject's counted release over locked counter helpers, plus the class-name lookup
 * its reports use. Free decides by the decremented count: above 0 it returns, at 0 it disposes,
 * checks the protocol flags and frees the memory, below 0 it restores the count and reports.
 * _Release ends in Free, and TryAddRef never revives a count of 0.
 */
#include "RoViz/Win32/SysObj2.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "RoViz/Win32/SysAssert.h"

namespace {
constexpr const char* kSource = "RoViz/Win32/SysObj2";
}

int32_t AtomicIncrement(std::atomic<int32_t>& value) { return value.fetch_add(1) + 1; }
int32_t AtomicDecrement(std::atomic<int32_t>& value) { return value.fetch_sub(1) - 1; }

int32_t AtomicCompareExchange(std::atomic<int32_t>& target, int32_t newValue, int32_t comparand) {
  target.compare_exchange_strong(comparand, newValue);
  // On failure compare_exchange_strong writes the current value into comparand: target 7,
  // comparand 5 returns 7 and leaves 7; target 5 returns 5 and stores newValue.
  return comparand;  // holds the old value either way
}

int32_t AtomicExchange(std::atomic<int32_t>& target, int32_t newValue) {
  return target.exchange(newValue);
}

std::string ClassNameOf(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Keep the class's own name: drop namespaces, but not inside template arguments.
  size_t angle = name.find('<');
  // Searching only before the first '<' keeps qualifiers inside template arguments:
  // "ns::TList<ns::TItem>" becomes "TList<ns::TItem>".
  size_t colon = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

TRefObject::TRefObject() : refCount_(1) { flags_ |= kCreated; }

TRefObject::~TRefObject() = default;

void TRefObject::AfterConstruction() {
  // Reported, not raised; without kAfterConstruction a later duplicate release goes unreported.
  if (RefCount() < 1) {
    ReportAssertion("No Inherited Create call at " + ClassName(), kSource, 233, false);
    return;
  }
  flags_ |= kAfterConstruction;
}

void TRefObject::Free() {
  int32_t count = AtomicDecrement(refCount_);
  if (count >= 1) return;
  if (count < 0) {
    // A release too many. Put the count back so the object stays at rest, report it when the
    // object was fully constructed, and leave it: disposing twice would corrupt it.
    AtomicIncrement(refCount_);
    if (flags_ & kAfterConstruction)
      ReportAssertion("Dupliacte free or _release at " + ClassName(), kSource, 199, false);
    return;
  }
  // kDisposed is set only when the override chain reaches the base Dispose, which the check below
  // relies on.
  Dispose();
  if (!(flags_ & kCreated))
    ReportAssertion("Error: inherited " + ClassName() + ".Create not called!", kSource, 209, false);
  if (!(flags_ & kDisposed))
    ReportAssertion("Error: inherited " + ClassName() + ".Dispose not called!", kSource, 210, false);
  FreeInstance();
}

int32_t TRefObject::_AddRef() { return AtomicIncrement(refCount_); }

bool TRefObject::TryAddRef() {
  int32_t count = refCount_.load();
  // A failed exchange reloads count; the loop stops once it reads 0, so an object being freed is
  // never revived.
  while (count > 0)
    if (refCount_.compare_exchange_weak(count, count + 1)) return true;
  return false;
}

int32_t TRefObject::_Release() {
  int32_t count = AtomicDecrement(refCount_);
  if (count != 0) return count;
  // Free decrements again, so 1 is stored first: 1 drops to 0 above, is put back to 1, and Free
  // takes it to 0 and disposes.
  refCount_.store(1);
  Free();
  return 0;
}

void TRefObject::Dispose() { flags_ |= kDisposed; }

void TRefObject::FreeInstance() { delete this; }
