// TRefObject: the reference-counted root of nearly every class, and TRef, its smart pointer.
//
// Protocol: the constructor leaves the count at 1 (the creator's reference). Holders that keep
// another reference call _AddRef and later Free. The last Free runs Dispose (the clean-up hook,
// while the object is still of its full class, so clean-ups may call virtual functions), then
// the destructor, then FreeInstance, which returns the memory.
//
// Every descendant that owns anything overrides Dispose, releases what it owns there and calls
// the inherited Dispose last. Destructors hold no clean-up logic.
//
// Protocol faults are reported through the assertion reporter with their exact texts, but never
// raised: the last release runs in noexcept destructors of TRef. A Free on an object whose count
// is already 0 reports "Dupliacte free or _release at <class>" and returns without disposing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>

// Locked 32-bit counter operations. Increment and decrement return the new value; the exchange
// operations return the old one.
int32_t AtomicIncrement(std::atomic<int32_t>& value);
int32_t AtomicDecrement(std::atomic<int32_t>& value);
int32_t AtomicCompareExchange(std::atomic<int32_t>& target, int32_t newValue, int32_t comparand);
int32_t AtomicExchange(std::atomic<int32_t>& target, int32_t newValue);

// The unqualified C++ class name of a type, as the texts of the system show it ("TBitmap").
std::string ClassNameOf(const std::type_info& type);

constexpr uint32_t E_NOINTERFACE = 0x80004002u;
constexpr uint32_t E_NOTIMPL = 0x80004001u;

class TRefObject {
 public:
  // Construction-protocol bits of Flags.
  static constexpr uint8_t kCreated = 1;
  static constexpr uint8_t kAfterConstruction = 2;
  static constexpr uint8_t kDisposed = 4;

  TRefObject();
  TRefObject(const TRefObject&) = delete;
  TRefObject& operator=(const TRefObject&) = delete;

  // Runs after the outermost constructor (MakeRef calls it).
  void AfterConstruction();

  // The release: the last one disposes the object and returns its memory.
  void Free();
  int32_t _AddRef();
  // A new reference unless the count is 0 (the last one is being dropped and the object is
  // going): for callbacks that may run while their object is disposed.
  bool TryAddRef();
  // Decrements; at 0 the object is freed and 0 returned.
  int32_t _Release();

  int32_t RefCount() const { return refCount_.load(std::memory_order_acquire); }
  uint8_t Flags() const { return flags_; }
  std::string ClassName() const { return ClassNameOf(typeid(*this)); }

 protected:
  virtual ~TRefObject();

  // Clean-up hook (slot 0). Overrides release what they own and then call the inherited one.
  virtual void Dispose();

  // Returns the memory once destruction is complete. A class whose memory must outlive its
  // last release (a thread object whose thread still runs) overrides it.
  virtual void FreeInstance();

 private:
  std::atomic<int32_t> refCount_;
  uint8_t flags_ = 0;
};

// Smart pointer over TRefObject. Constructing from a raw pointer adopts the reference the
// pointer carries (the constructor's count of 1); copying takes a new reference.
template <class T>
class TRef {
 public:
  TRef() = default;
  TRef(std::nullptr_t) {}
  explicit TRef(T* adopted) : object_(adopted) {}
  TRef(const TRef& other) : object_(other.object_) {
    if (object_) object_->_AddRef();
  }
  TRef(TRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <class U>
  TRef(const TRef<U>& other) : object_(other.get()) {
    if (object_) object_->_AddRef();
  }
  template <class U>
  TRef(TRef<U>&& other) noexcept : object_(other.detach()) {}
  ~TRef() { reset(); }

  TRef& operator=(TRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  // Takes a new reference to an object someone else holds.
  static TRef Share(T* object) {
    if (object) object->_AddRef();
    return TRef(object);
  }

  void reset() {
    if (T* old = std::exchange(object_, nullptr)) old->Free();
  }
  // Gives up the reference without releasing it.
  T* detach() { return std::exchange(object_, nullptr); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const TRef& other) const { return object_ == other.object_; }
  bool operator==(std::nullptr_t) const { return object_ == nullptr; }

 private:
  T* object_ = nullptr;
};

// Creates an object, runs its after-construction step and hands out the creator's reference.
template <class T, class... Args>
TRef<T> MakeRef(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  object->AfterConstruction();
  return TRef<T>(object);
}

// Releases a held raw reference and clears the variable.
template <class T>
void FreeAndNil(T*& object) {
  if (T* old = std::exchange(object, nullptr)) old->Free();
}
