/*
 * Binds sound decoder plug-in libraries into four global slots plus one bridge slot, answers
 * media-info questions through them by extension, and decodes through a plug-in. Slots are read
 * and written under one mutex. A slot holds a reference-counted TDllDec, so a reference obtained
 * through DecoderPlugin keeps the library loaded after the slot is emptied. OpenDecoderInfo tries
 * the plug-in for the extension and falls back to the bridge; InstallDecoderOpener hooks it into
 * the media info extractor. TDllConverter creates a plug-in decoder in Open, receives its PCM in
 * its own buffer through DllDecoderWrite, and hands that buffer to the base converter.
 */
#include "RoViz/Music/DllDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "RoViz/Music/MediaInfoExtractor.h"
#include "RoViz/Win32/oqSysInfo.h"

namespace {

// Guards gSlots and gBridgeSlot. LoadDecoderPlugin also makes and probes the library inside it, so
// two loads of one slot cannot both install.
std::mutex gSlotLock;
// Indexed by TDecoderSlot (0 to 3); a null entry is an empty slot.
TRef<TDllDec> gSlots[4];
// A use taken from GetBridge, given back only by UnloadDecoders through ReleaseBridge.
TFFMpegDll* gBridgeSlot = nullptr;

// The kernel's stream routine table seen as the plug-in ABI's table; plug-ins read the stream
// handle they get through it.
const KavStreamRoutines* Routines() { return reinterpret_cast<const KavStreamRoutines*>(&StreamRoutines()); }

// Folds only A to Z, so ".OGG" matches ".ogg"; every other character passes unchanged.
std::u16string Lower(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return out;
}

// A plug-in's answer, refused unless it is the 16-bit PCM the contract promises.
bool AcceptablePluginFormat(const win::WAVEFORMATEX& f) {
  // Tag 1 is PCM. Example: stereo at 44100 Hz needs nBlockAlign 4 and nAvgBytesPerSec 176400; any
  // derived field that disagrees rejects the answer.
  return f.wFormatTag == 1 && f.wBitsPerSample == 16 && (f.nChannels == 1 || f.nChannels == 2) &&
         f.nSamplesPerSec >= TRiffInfo::kMinRate && f.nSamplesPerSec <= TRiffInfo::kMaxRate &&
         f.nBlockAlign == f.nChannels * 2 && f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

bool AskPlugin(TDecoderSlot slot, uint8_t type, TStream* stream, TMediaInfo& info) {
  TRef<TDllDec> plugin = DecoderPlugin(slot);
  if (!plugin) return false;
  // The plug-in reads the stream from the start, whatever was read before. Info is written only
  // once the format is accepted, so a refusal leaves it untouched for the bridge fallback.
  StreamSeek(stream, 0, 0);
  uint32_t duration = 0, start = 0;
  // 18 bytes: a WAVEFORMATEX as the plug-in lays it out, turned into the struct by
  // WaveFormatFromBytes.
  uint8_t format[18] = {};
  if (!plugin->GetMediaInfo(StreamHandle(stream), Routines(), &duration, &start, format)) return false;
  win::WAVEFORMATEX f = win::WaveFormatFromBytes(format);
  if (!AcceptablePluginFormat(f)) return false;
  info.SetDuration(duration);
  info.SetDataStart(start);
  info.SetFormat(f);
  info.SetSourceType(type);
  return true;
}

bool AskBridge(TStream* stream, const std::u16string& extension, TMediaInfo& info) {
  TFFMpegDll* bridge = BridgeDecoder();
  if (!bridge) return false;
  TMediaFile* file = bridge->Open(u"qwe" + StripQuestionSuffix(extension), stream);
  if (!file) return false;
  TAudioInfo audio;
  // The stream number comes from the "?N" suffix of the full extension. On any failure info is
  // left untouched.
  bool ok = file->AudioStreams > 0 && bridge->GetAudioInfo(file, QuestionSuffixNumber(extension), audio);
  if (ok) {
    // Duration is in microseconds and is rounded to milliseconds: 3,000,400 us becomes 3000 ms.
    // Zero or negative gives 0, and anything past uint32 saturates at 0xFFFFFFFF.
    double ms = file->Duration > 0 ? std::nearbyint(static_cast<double>(file->Duration) / 1000.0) : 0;
    info.SetDuration(ms < 4294967295.0 ? static_cast<uint32_t>(ms) : 0xFFFFFFFFu);
    info.SetFormat(MixerFormat());
    info.SetSourceType(stBridge);
  }
  // Closed whether or not the info was read, so the probe keeps nothing open.
  bridge->Close(file);
  return ok;
}

}  // namespace

// ---- plug-in binding ---------------------------------------------------------------------------

TDllDec::TDllDec(const std::u16string& path) {
  library_ = LoadLibraryInAppDirW(path);
  // All five entries must resolve, or the library is freed at once and Loaded() stays false.
  if (!library_) return;
  GetMediaInfo = reinterpret_cast<TPluginGetMediaInfo>(win::GetProcAddress(library_, "GetMediaInfo"));
  CreateDecoder = reinterpret_cast<TPluginCreateDecoder>(win::GetProcAddress(library_, "CreateDecoder"));
  DestroyDecoder = reinterpret_cast<TPluginDestroyDecoder>(win::GetProcAddress(library_, "DestroyDecoder"));
  Decode = reinterpret_cast<TPluginDecode>(win::GetProcAddress(library_, "Decode"));
  SetPosition = reinterpret_cast<TPluginSetPosition>(win::GetProcAddress(library_, "SetPosition"));
  loaded_ = GetMediaInfo && CreateDecoder && DestroyDecoder && Decode && SetPosition;
  if (!loaded_) {
    win::FreeLibrary(library_);
    library_ = nullptr;
  }
}

void TDllDec::Dispose() {
  if (library_) {
    std::this_thread::yield();
    win::FreeLibrary(library_);
    library_ = nullptr;
  }
  Parent::Dispose();
}

// ---- slots --------------------------------------------------------------------------------------

TRef<TDllDec> DecoderPlugin(TDecoderSlot slot) {
  std::lock_guard<std::mutex> guard(gSlotLock);
  return gSlots[slot];
}

bool LoadDecoderPlugin(const std::u16string& path, TDecoderSlot slot) {
  std::lock_guard<std::mutex> guard(gSlotLock);
  // A filled slot wins: the path is ignored and success is reported without reloading.
  if (gSlots[slot]) return true;
  TRef<TDllDec> plugin = MakeRef<TDllDec>(path);
  // A failed load leaves the slot empty, and the unused TDllDec goes with plugin.
  if (!plugin->Loaded()) return false;
  gSlots[slot] = plugin;
  return true;
}

bool LoadOggDecoder(const std::u16string& path) { return LoadDecoderPlugin(path, dsOgg); }

bool LoadWmaDecoder(const std::u16string& path) {
  // Loads and at once frees each system library the WMA plug-in needs; the first that fails stops
  // the load.
  for (const char16_t* system : {u"Wmasf.dll", u"WmvCore.dll"}) {
    win::HMODULE module = win::LoadLibraryW(system);
    if (!module) return false;
    win::FreeLibrary(module);
  }
  return LoadDecoderPlugin(path, dsWma);
}

static void EmptySlot(TDecoderSlot slot) {
  // The reference is taken out under the lock and released after the lock is let go, so
  // FreeLibrary in TDllDec::Dispose never runs while gSlotLock is held.
  TRef<TDllDec> gone;
  {
    std::lock_guard<std::mutex> guard(gSlotLock);
    gone = std::move(gSlots[slot]);
  }
  // The library goes with the last reference: here, or with the last converter over it.
}

void UnloadOggDecoder() { EmptySlot(dsOgg); }
void UnloadWmaDecoder() { EmptySlot(dsWma); }

bool InitFFMpegDecoder() {
  std::lock_guard<std::mutex> guard(gSlotLock);
  // Taken once. Later calls only report whether the slot is filled and take no further use.
  if (!gBridgeSlot) {
    try {
      gBridgeSlot = GetBridge();
    } catch (const EBridgeLoad&) {
      // A load failure leaves the slot empty, so a later call tries again.
      gBridgeSlot = nullptr;
    }
  }
  return gBridgeSlot != nullptr;
}

TFFMpegDll* BridgeDecoder() {
  std::lock_guard<std::mutex> guard(gSlotLock);
  return gBridgeSlot;
}

void UnloadDecoders() {
  for (TDecoderSlot slot : {dsApe, dsOgg, dsWma, dsAac}) EmptySlot(slot);
  TFFMpegDll* bridge;
  {
    std::lock_guard<std::mutex> guard(gSlotLock);
    bridge = gBridgeSlot;
    gBridgeSlot = nullptr;
  }
  // Given back outside gSlotLock, since ReleaseBridge takes the sharing lock and may delete the
  // library.
  if (bridge) ReleaseBridge(bridge);
}

// ---- the opener ---------------------------------------------------------------------------------

bool OpenDecoderInfo(TStream* stream, const std::u16string& extension, TMediaInfo& info) {
  if (!stream) return false;
  // Matching ignores the "?N" suffix, but the bridge gets the full extension so it can read N.
  std::u16string ext = Lower(StripQuestionSuffix(extension));
  // Each plug-in is asked only for its own extensions. An empty slot or a refusal falls through to
  // the bridge, never to another plug-in.
  if ((ext == u".ape" || ext == u".mac") && AskPlugin(dsApe, stApe, stream, info)) return true;
  if (ext == u".ogg" && AskPlugin(dsOgg, stOgg, stream, info)) return true;
  if (ext == u".wma" && AskPlugin(dsWma, stWma, stream, info)) return true;
  if (ext == u".aac" && AskPlugin(dsAac, stAac, stream, info)) return true;
  return AskBridge(stream, extension, info);
}

namespace {
int32_t gOpenerInit = 0;
}  // namespace

void InstallDecoderOpener() {
  // Only the first call sets the hook, so nested install and done pairs keep it until the last
  // DoneDecoderOpener.
  if (gOpenerInit++ != 0) return;
  DecoderOpenerHook = &OpenDecoderInfo;
}

void DoneDecoderOpener() {
  // A call at count zero does nothing, so the count never goes negative.
  if (gOpenerInit <= 0 || --gOpenerInit != 0) return;
  DecoderOpenerHook = nullptr;
}

// ---- the converter ------------------------------------------------------------------------------

extern "C" void DllDecoderWrite(void* context, const void* bytes, int32_t count) {
  auto* buffer = static_cast<TLocalBuffer*>(context);
  // A null buffer or data, or a count of zero or less, is ignored.
  if (!buffer || !bytes || count <= 0) return;
  // No exception may cross the plug-in's frames: sound past the buffer's bound is dropped.
  if (static_cast<uint64_t>(buffer->Used()) + static_cast<uint32_t>(count) > TLocalBuffer::kMaxCapacity) return;
  // Grow, copy, then commit, so the bytes count in Used only once they are in place.
  buffer->EnsureFree(static_cast<uint32_t>(count));
  std::memcpy(buffer->WritePos(), bytes, static_cast<size_t>(count));
  buffer->Commit(static_cast<uint32_t>(count));
}

TDllConverter::TDllConverter(TRef<TDllDec> plugin) : plugin_(std::move(plugin)), decoded_(MakeRef<TLocalBuffer>()) {}

win::WAVEFORMATEX TDllConverter::DecodedFormat(const TMediaInfo& info) const { return Pcm16FormatOf(info.Format()); }

bool TDllConverter::Open(const TMediaInfo& info) {
  if (!plugin_ || !Parent::Open(info)) return false;
  // decoded_ needs its format and first capacity before CreateDecoder hands the plug-in its
  // address as the write context.
  decoded_->Format = DecodedFormat(info);
  decoded_->Grow(blockSize_);
  // A zero handle is not refused here; ProcessBuffer and SetPosition then act as if there were no
  // decoder.
  decoder_ = plugin_->CreateDecoder(StreamHandle(Stream), Routines(), &DllDecoderWrite, decoded_.get(), 0);
  return true;
}

bool TDllConverter::ReadInput() { return true; }

bool TDllConverter::ProcessBuffer(TLocalBuffer&) {
  if (!decoder_) return false;
  // Decode feeds decoded_ through DllDecoderWrite; if it is still empty afterwards, the converter
  // reports no more data.
  plugin_->Decode(decoder_);
  if (decoded_->Used() == 0) return false;
  return Parent::ProcessBuffer(*decoded_);
}

void TDllConverter::SetPosition(double ms) {
  // All buffered sound is dropped, so nothing from the old position plays after the seek.
  input_->Clear();
  output_->Clear();
  if (decoded_) decoded_->Clear();
  if (resampler_) resampler_->Reset();
  if (!decoder_) {
    position_ = ms;
    return;
  }
  // The plug-in takes whole milliseconds as uint32: -5 becomes 0 and 1234.6 becomes 1235. It may
  // move at to where it landed, and position_ takes that value.
  double clamped = std::clamp(std::nearbyint(ms), 0.0, 4294967295.0);
  uint32_t at = static_cast<uint32_t>(clamped);
  plugin_->SetPosition(decoder_, &at);
  position_ = at;
}

void TDllConverter::Dispose() {
  // The decoder is destroyed before plugin_ is released, since the release may free the library
  // that holds DestroyDecoder.
  if (decoder_ && plugin_) plugin_->DestroyDecoder(decoder_);
  decoder_ = 0;
  decoded_.reset();
  plugin_.reset();
  Parent::Dispose();
}
