// Sound decoder plug-ins: run-time libraries with five entry points each
// (plugins/media/KavMedia.h), one per format, held in global slots; the converter over a
// plug-in (TDllConverter, source types 5 to 8); and the decoder opener that the media info
// extractor asks about streams it does not read itself.
//
// Slots: APE, Ogg, WMA and AAC hold a plug-in each; the bridge slot holds a use of the shared
// media bridge library. A slot's binding is reference-counted: every converter made for a
// plug-in holds a reference, so emptying the slot (UnloadOggDecoder) while a converter still
// decodes keeps the library loaded until that converter goes.
//
// Opener routing by extension (any case, "?N" suffix ignored): ".ape"/".mac" APE (type 7),
// ".ogg" Ogg (6), ".wma" WMA (5), ".aac" AAC (8), when the slot is filled and its GetMediaInfo
// accepts the stream; otherwise the bridge library as type 10, which reads the stream under
// the pseudo name "qwe" + extension and plays audio stream N of "name.ext?N".
//
// Threads: slots are filled and emptied from the music loader's thread; converters decode on
// the stream buffers' threads. Slot access is under one lock.
#pragma once

#include <string>

#include "RoViz/Music/FFMpegDll.h"
#include "RoViz/Music/winWavConverters.h"
#include "platform/kernel/modules.h"

class TDllDec : public TRefObject {
  using Parent = TRefObject;

 public:
  // Loads the library; Loaded() tells whether it and all five entries are there.
  explicit TDllDec(const std::u16string& path);
  bool Loaded() const { return loaded_; }

  TPluginGetMediaInfo GetMediaInfo = nullptr;
  TPluginCreateDecoder CreateDecoder = nullptr;
  TPluginDestroyDecoder DestroyDecoder = nullptr;
  TPluginDecode Decode = nullptr;
  TPluginSetPosition SetPosition = nullptr;

 protected:
  // Yields the processor once, then frees the library.
  void Dispose() override;

 private:
  win::HMODULE library_ = nullptr;
  bool loaded_ = false;
};

enum TDecoderSlot { dsApe = 0, dsOgg = 1, dsWma = 2, dsAac = 3 };

// A reference to the slot's plug-in, or null.
TRef<TDllDec> DecoderPlugin(TDecoderSlot slot);
bool LoadDecoderPlugin(const std::u16string& path, TDecoderSlot slot);
bool LoadOggDecoder(const std::u16string& path);
// Only when "Wmasf.dll" and "WmvCore.dll" both load.
bool LoadWmaDecoder(const std::u16string& path);
void UnloadOggDecoder();
void UnloadWmaDecoder();
// Takes a use of the shared bridge library into the bridge slot; true when it is there.
bool InitFFMpegDecoder();
// The bridge slot's library, or null.
TFFMpegDll* BridgeDecoder();
// Shut-down: every slot emptied, the bridge's use given back.
void UnloadDecoders();

// The opener hook (stream, the name's extension, media info).
bool OpenDecoderInfo(TStream* stream, const std::u16string& extension, TMediaInfo& info);
// Sets the media info extractor's opener hook to OpenDecoderInfo.
void InstallDecoderOpener();
// Undoes InstallDecoderOpener at its last count (the first call installs, later ones count).
void DoneDecoderOpener();

// The write callback the plug-ins get: context is a TLocalBuffer.
extern "C" void DllDecoderWrite(void* context, const void* bytes, int32_t count);

class TDllConverter : public TWavConverter {
  using Parent = TWavConverter;

 public:
  explicit TDllConverter(TRef<TDllDec> plugin);

  void SetPosition(double ms) override;
  bool ProcessBuffer(TLocalBuffer& source) override;
  bool ReadInput() override;
  bool Open(const TMediaInfo& info) override;

  const TRef<TDllDec>& Plugin() const { return plugin_; }

 protected:
  void Dispose() override;
  win::WAVEFORMATEX DecodedFormat(const TMediaInfo& info) const override;

 private:
  TRef<TDllDec> plugin_;
  intptr_t decoder_ = 0;
  TRef<TLocalBuffer> decoded_;
};
