/*
 * Pools the storage of large byte buffers process-wide and implements the growth, commit, consume,
 * append, pad and fill operations of TLocalBuffer. A buffer whose storage reaches kKeptCapacity is
 * counted once in the shared store through counted_. Its destructor uncounts it and offers its
 * storage, and Grow reuses a kept storage that is big enough before allocating. KeepLocked trims
 * the pool so kept storages never outnumber counted buffers, and every access to the store is made
 * under its mutex.
 */
#include "RoViz/Music/LocalBuffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "RoViz/Music/MusicTypes.h"
#include "RoViz/Win32/SysAssert.h"

namespace {

// Never destroyed: buffers may be freed by other static objects' destructors at exit.
struct TKeptStorage {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> kept;  // storage of freed large buffers
  size_t largeBuffers = 0;                 // buffers holding storage of kKeptCapacity or more
};
TKeptStorage& Store() {
  // Allocated and never deleted, so buffers destroyed during static destruction at exit still find
  // a live store.
  static TKeptStorage* store = new TKeptStorage;
  return *store;
}

// Storage above this is given back at once.
constexpr size_t kKeptCapacityMax = 4u << 20;

// Capacity, not size, decides, so a vector sized below kKeptCapacity can still count as large
// after its own growth.
bool Large(const std::vector<uint8_t>& v) { return v.capacity() >= TLocalBuffer::kKeptCapacity; }

// Under the store's lock: keeps storage while fewer are kept than large buffers remain.
void KeepLocked(TKeptStorage& store, std::vector<uint8_t>& storage) {
  // Storage joins the pool only while the pool has room and the storage is at most
  // kKeptCapacityMax. It is cleared to size zero with its capacity kept. The loop after it then
  // drops the surplus: after a destructor lowers largeBuffers from 2 to 1 with 2 kept, one is
  // popped.
  if (store.kept.size() < store.largeBuffers && storage.capacity() <= kKeptCapacityMax) {
    storage.clear();
    store.kept.push_back(std::move(storage));
  }
  while (store.kept.size() > store.largeBuffers) store.kept.pop_back();
}

}  // namespace

size_t TLocalBuffer::KeptStorages() {
  TKeptStorage& store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  return store.kept.size();
}

TLocalBuffer::~TLocalBuffer() {
  // Only counted buffers were added to largeBuffers, so only they decrement it and offer their
  // storage.
  if (!counted_) return;
  TKeptStorage& store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  --store.largeBuffers;
  KeepLocked(store, data_);
}

void TLocalBuffer::Grow(uint32_t n) {
  // Overflow-free form of Capacity() + n > kMaxCapacity; the assertion fires before any
  // allocation.
  if (n > kMaxCapacity - Capacity()) AssertionFailed("Buffer overrun", __FILE__, __LINE__);
  const size_t size = data_.size() + n;
  // The pool is not consulted when the vector already has the capacity or the new size stays under
  // kKeptCapacity.
  if (size <= data_.capacity() || size < kKeptCapacity) {
    data_.resize(size);
    // The vector's own growth may have made it large (it doubles its capacity).
    if (!counted_ && Large(data_)) {
      TKeptStorage& store = Store();
      std::lock_guard<std::mutex> guard(store.lock);
      ++store.largeBuffers;
      counted_ = true;
    }
    return;
  }
  TKeptStorage& store = Store();
  std::vector<uint8_t> storage;
  {
    std::lock_guard<std::mutex> guard(store.lock);
    auto& kept = store.kept;
    // First fit: the first kept storage whose capacity covers the new size is taken, not the
    // smallest.
    auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& v) { return v.capacity() >= size; });
    if (it != kept.end()) {
      storage = std::move(*it);
      kept.erase(it);
    }
  }
  // A fresh allocation at least doubles the capacity: Capacity 60000 grown by 10000 gives size
  // 70000 and reserves max(70000, 120000) = 120000.
  if (storage.capacity() < size) storage.reserve(std::max(size, 2 * data_.size()));
  // The whole old contents are copied, including the free bytes past used_, and then the vector is
  // extended to the new size.
  storage.assign(data_.begin(), data_.end());
  storage.resize(size);
  std::lock_guard<std::mutex> guard(store.lock);
  // An already counted buffer hands its old storage to the pool, while a first-time large buffer
  // is counted instead, keeping one count per large buffer.
  if (counted_)
    KeepLocked(store, data_);  // the storage given up may serve another buffer
  else
    ++store.largeBuffers;
  counted_ = true;
  data_ = std::move(storage);
}

void TLocalBuffer::EnsureFree(uint32_t n) {
  // Grows by only the shortfall: 100 bytes free with n = 300 grows by 200.
  if (FreeSpace() < n) Grow(n - FreeSpace());
}

void TLocalBuffer::Commit(uint32_t n) {
  if (n > FreeSpace()) AssertionFailed("Buffer overrun", __FILE__, __LINE__);
  used_ += n;
}

void TLocalBuffer::Consume(uint32_t n) {
  // Clamped, so consuming more than is used empties the buffer instead of failing.
  n = std::min(n, used_);
  if (n == 0) return;
  // memmove, since the remaining bytes and their destination overlap.
  std::memmove(data_.data(), data_.data() + n, used_ - n);
  used_ -= n;
}

void TLocalBuffer::Append(TLocalBuffer& source) {
  if (FreeSpace() < source.used_) AssertionFailed("Buffer overrun", __FILE__, __LINE__);
  // The copy is skipped when source is empty, whose storage may never have been allocated.
  if (source.used_ > 0) std::memcpy(WritePos(), source.data_.data(), source.used_);
  used_ += source.used_;
  source.used_ = 0;
}

void TLocalBuffer::Pad(uint32_t count, uint8_t value) {
  if (count == 0) return;
  // EnsureFree may move the storage, so WritePos is taken only after it.
  EnsureFree(count);
  std::memset(WritePos(), value, count);
  used_ += count;
}

bool TLocalBuffer::FillFromStream(TStream* stream, int64_t end) {
  // Zero or negative room (buffer full, or the stream at or past end) reads nothing; room is at
  // most FreeSpace, bounded by kMaxCapacity, so the int32 cast below cannot overflow.
  int64_t room = std::min<int64_t>(FreeSpace(), end - StreamGetPosition(stream));
  if (room <= 0) return false;
  int32_t got = StreamRead(stream, WritePos(), static_cast<int32_t>(room));
  if (got <= 0) return false;
  used_ += static_cast<uint32_t>(got);
  return true;
}
