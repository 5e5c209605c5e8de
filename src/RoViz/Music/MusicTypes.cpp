/*
 * Runs every music stream operation under one program-wide recursive lock, so decoders on other
 * threads take turns on a single mutex. OpenStream and OpenShiftedStream hand out owned TStream
 * pointers that must go back through CloseStream, which unwraps a shift view before closing or
 * freeing the stream beneath it. The extern "C" routines wrap the same functions for external
 * decoders: they turn handles back into streams and any exception into -1, and StreamRoutines
 * exposes them as one constant table.
 */
#include "RoViz/Music/MusicTypes.h"

#include <limits>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqFileStream.h"

// When set and it answers true for a name, OpenStream without an open callback returns null
// instead of reading a file.
TCompositeNameTest CompositeNameHook = nullptr;

const win::WAVEFORMATEX& MixerFormat() {
  static const win::WAVEFORMATEX format{win::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  return format;
}

win::WAVEFORMATEX Pcm16FormatOf(const win::WAVEFORMATEX& source) {
  win::WAVEFORMATEX pcm{};
  pcm.wFormatTag = win::WAVE_FORMAT_PCM;
  pcm.nChannels = source.nChannels;
  pcm.nSamplesPerSec = source.nSamplesPerSec;
  pcm.wBitsPerSample = 16;
  pcm.nBlockAlign = static_cast<uint16_t>(source.nChannels * 2);
  pcm.nAvgBytesPerSec = pcm.nBlockAlign * source.nSamplesPerSec;
  return pcm;
}

TStreamWrapperClass& StreamWrapper() {
  // Allocated once and never deleted, so the lock stays usable during static destruction; the
  // function-local static makes the first creation thread-safe.
  static TStreamWrapperClass* wrapper = new TStreamWrapperClass();  // lives for the program
  return *wrapper;
}

namespace {

// Scoped hold of the wrapper lock; since the lock is recursive, nested calls such as
// OpenShiftedStream calling OpenStream re-enter it without deadlock.
class TWrapperLock {
 public:
  TWrapperLock() { StreamWrapper().Lock(); }
  ~TWrapperLock() { StreamWrapper().Unlock(); }
  TWrapperLock(const TWrapperLock&) = delete;
  TWrapperLock& operator=(const TWrapperLock&) = delete;
};

}  // namespace

std::u16string StripQuestionSuffix(const std::u16string& name) {
  size_t at = name.rfind(u'?');
  return at == std::u16string::npos ? name : name.substr(0, at);
}

// For example, "a.mp3?12" gives 12, while "a?1x" and "a?" give 0; the value is kept in 64 bits so
// the check against the int32 maximum catches overflow before another digit could wrap.
int32_t QuestionSuffixNumber(const std::u16string& name) {
  size_t at = name.rfind(u'?');
  if (at == std::u16string::npos) return 0;
  int64_t value = 0;
  for (size_t i = at + 1; i < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9') return 0;
    value = value * 10 + (name[i] - u'0');
    if (value > std::numeric_limits<int32_t>::max()) return 0;
  }
  return static_cast<int32_t>(value);
}

TStream* OpenStream(void* context, const std::u16string& name, TOpenStreamCallback open, void* data) {
  TWrapperLock guard;
  // A caller's open callback takes precedence over both the composite test and the file system.
  if (open) return open(data, context, name);
  if (CompositeNameHook && CompositeNameHook(name)) return nullptr;
  try {
    // Opens the name without its "?" suffix; detach passes the reference to the caller, who must
    // give it back through CloseStream.
    return MakeRef<TFileStream>(StripQuestionSuffix(name), win::OPEN_EXISTING, win::FILE_SHARE_READ,
                                win::GENERIC_READ)
        .detach();
  } catch (const Exception&) {
    return nullptr;
  }
}

TStream* OpenShiftedStream(void* context, const std::u16string& name, int64_t shift,
                           TOpenStreamCallback open, void* data) {
  TWrapperLock guard;
  // The recursive lock is taken again inside OpenStream.
  TStream* inner = OpenStream(context, name, open, data);
  if (!inner) return nullptr;
  // The shift view does not own inner; CloseStream recovers it through Inner() and closes it
  // separately.
  return MakeRef<TMp3ShiftStream>(inner, shift).detach();
}

void CloseStream(void* context, TStream* stream, TCloseStreamCallback close, void* data) {
  if (!stream) return;
  TWrapperLock guard;
  // The shift view is freed first, and its inner stream then goes to the close callback or is
  // freed, so the callback gets the stream its open callback produced.
  if (auto* shifted = dynamic_cast<TMp3ShiftStream*>(stream)) {
    TStream* inner = shifted->Inner();
    shifted->Free();
    stream = inner;
  }
  if (close) {
    close(data, context, stream);
  } else {
    stream->Free();
  }
}

int64_t StreamGetPosition(TStream* stream) {
  TWrapperLock guard;
  return stream->GetPosition();
}

int64_t StreamGetSize(TStream* stream) {
  TWrapperLock guard;
  return stream->GetSize();
}

int64_t StreamSeek(TStream* stream, int32_t origin, int64_t offset) {
  TWrapperLock guard;
  switch (origin) {
    case 0: return stream->SetPosition(offset);
    case 1: return stream->SetPosition(stream->GetPosition() + offset);
    // Origin 2 counts backward from the end: with size 1000 and offset 10, the position becomes
    // 990.
    case 2: return stream->SetPosition(stream->GetSize() - offset);
    default: return -1;
  }
}

int32_t StreamRead(TStream* stream, void* buffer, int32_t count) {
  // A count of zero or less returns 0 without taking the lock or touching the stream.
  if (count <= 0) return 0;
  TWrapperLock guard;
  return stream->ReadBuf(buffer, count);
}

// ---- the shift stream ---------------------------------------------------------------------

TMp3ShiftStream::TMp3ShiftStream(TStream* inner, int64_t shift) : inner_(inner), shift_(shift) {
  // Moves the inner stream to the shift at once, so the view starts at its own position 0.
  inner_->SetPosition(shift_);
}

int64_t TMp3ShiftStream::GetPosition() { return inner_->GetPosition() - shift_; }
// Maps both ways: with shift 44, view position 100 becomes inner position 144, and the inner's
// answer of 144 comes back as 100.
int64_t TMp3ShiftStream::SetPosition(int64_t position) { return inner_->SetPosition(position + shift_) - shift_; }
int64_t TMp3ShiftStream::GetSize() {
  int64_t size = inner_->GetSize();
  // An inner stream shorter than the shift reports an empty view rather than a negative size.
  return size < shift_ ? 0 : size - shift_;
}
void TMp3ShiftStream::SetSize(int64_t) { AssertionFailed("Assertion failure", __FILE__, __LINE__); }
int32_t TMp3ShiftStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) {
  // Reads and writes pass through at the inner stream's current position, which SetPosition keeps
  // offset by the shift.
  return inner_->Read(buffer, count, offset);
}
int32_t TMp3ShiftStream::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) {
  return inner_->Write(buffer, count, offset);
}

// ---- the routine table: C entry points that never raise ------------------------------------

namespace {

TStream* FromHandle(intptr_t handle) { return reinterpret_cast<TStream*>(handle); }

template <class F>
auto Guarded(F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return -1;
  }
}

// Caps only from above: a 3,000,000,000-byte size reports 2147483647 through the 32-bit routines,
// while a -1 passes unchanged.
int32_t Clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

extern "C" {

int32_t RoutineRead(intptr_t stream, void* buffer, int32_t count) {
  // A count of 0 passes this check and reads nothing in StreamRead.
  if (!stream || !buffer || count < 0) return -1;
  return Guarded([&] { return StreamRead(FromHandle(stream), buffer, count); });
}
int32_t RoutineTell(intptr_t stream) {
  if (!stream) return -1;
  return Guarded([&] { return Clamp32(StreamGetPosition(FromHandle(stream))); });
}
// The C argument order is offset then origin, whereas StreamSeek takes origin first.
int32_t RoutineSeek(intptr_t stream, int32_t offset, int32_t origin) {
  if (!stream) return -1;
  return Guarded([&] { return Clamp32(StreamSeek(FromHandle(stream), origin, offset)); });
}
int32_t RoutineSize(intptr_t stream) {
  if (!stream) return -1;
  return Guarded([&] { return Clamp32(StreamGetSize(FromHandle(stream))); });
}
int64_t RoutineRead64(intptr_t stream, void* buffer, int64_t count) {
  // The upper bound on count keeps the narrowing to int32 below exact.
  if (!stream || !buffer || count < 0 || count > kMaxRead64) return -1;
  return Guarded([&]() -> int64_t {
    return StreamRead(FromHandle(stream), buffer, static_cast<int32_t>(count));
  });
}
int64_t RoutineTell64(intptr_t stream) {
  if (!stream) return -1;
  return Guarded([&] { return StreamGetPosition(FromHandle(stream)); });
}
int64_t RoutineSeek64(intptr_t stream, int64_t offset, int32_t origin) {
  if (!stream) return -1;
  return Guarded([&] { return StreamSeek(FromHandle(stream), origin, offset); });
}
int64_t RoutineSize64(intptr_t stream) {
  if (!stream) return -1;
  return Guarded([&] { return StreamGetSize(FromHandle(stream)); });
}

}  // extern "C"

}  // namespace

const TStreamRoutines& StreamRoutines() {
  // The initializer order must follow the order of the TStreamRoutines fields.
  static const TStreamRoutines table{&RoutineRead,   &RoutineTell,   &RoutineSeek,   &RoutineSize,
                                     &RoutineRead64, &RoutineTell64, &RoutineSeek64, &RoutineSize64};
  return table;
}

namespace {
int32_t gMusicTypesInit = 0;
}  // namespace

void InitMusicTypes() {
  // Only the first call creates the wrapper; later calls only count.
  if (gMusicTypesInit++ != 0) return;
  StreamWrapper();
}

void DoneMusicTypes() {
  // Never frees the wrapper and never counts below zero.
  if (gMusicTypesInit > 0) --gMusicTypesInit;
}
