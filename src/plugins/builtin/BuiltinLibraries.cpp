/*
 * Exposes the player's own libraries from entry points compiled into the program. Each X-macro
 * list names a library's entries once: one expansion declares them as extern "C" functions typed
 * from the header's pointer typedefs, another turns them into name/address pairs that
 * RegisterBuiltinLibraries hands to the module layer under each library's file name.
 */
#include "plugins/builtin/BuiltinLibraries.h"

#include <type_traits>

#include "platform/kernel/modules.h"
#include "plugins/media/KavMedia.h"
#include "plugins/oxPngLib/oxPngLib.h"

// The bridge's entries keep their names. The plug-ins share theirs, so their built-in copies
// are compiled with the plug-in's name in front of each entry ("kavogg_Decode"), and so is the
// PNG decoder's, whose names are plain words too.
#define KAV_BRIDGE_ENTRIES(X)                                                                                      \
  X(OpenMediaFile) X(OpenMediaFile2) X(CloseMediaFile) X(AllocBuffer) X(AllocBufferWithData) X(FreeBuffer)         \
  X(ConvertFrame) X(GetNextVideoFrame) X(SeekFile) X(GetFormatName) X(Flush) X(FlushVideo) X(GetFrameInfo)        \
  X(GetDtsPts) X(GetDtsPts2) X(GetAudioInfo) X(OpenAudioStream) X(CloseAudioStream) X(GetNextAudioFrame)          \
  X(AfterAudioSeek) X(GetCurrentPts) X(CreateVideoFile) X(CreateAudioFile) X(CreateVideoAudioFile)
#define KAV_PLUGIN_ENTRIES(X, plugin) \
  X(plugin, GetMediaInfo) X(plugin, CreateDecoder) X(plugin, DestroyDecoder) X(plugin, Decode) X(plugin, SetPosition)
#define KAV_PNG_ENTRIES(X) X(OpenImage) X(OpenImageFile) X(ReadImage) X(CloseImage)

// std::remove_pointer_t turns a pointer typedef such as TOpenMediaFile into its function type, so
// each line declares a function rather than a pointer variable.
#define KAV_DECLARE_BRIDGE(name) std::remove_pointer_t<T##name> name;
// Two plug-ins share entry names, so the prefix keeps kavogg_Decode and kavwma_Decode apart at
// link time.
#define KAV_DECLARE_PLUGIN(plugin, name) std::remove_pointer_t<TPlugin##name> plugin##_##name;
#define KAV_DECLARE_PNG(name) std::remove_pointer_t<ox##name##Proc> oxPngLib_##name;

extern "C" {
KAV_BRIDGE_ENTRIES(KAV_DECLARE_BRIDGE)
KAV_PLUGIN_ENTRIES(KAV_DECLARE_PLUGIN, kavogg)
KAV_PLUGIN_ENTRIES(KAV_DECLARE_PLUGIN, kavwma)
KAV_PNG_ENTRIES(KAV_DECLARE_PNG)
}

namespace {

template <typename TFunction>
std::pair<std::string, win::FARPROC> Entry(const char* name, TFunction* function) {
  return {name, reinterpret_cast<win::FARPROC>(function)};
}

}  // namespace

#define KAV_BRIDGE_ENTRY(name) Entry(#name, &name),
// The pair carries the bare name ("Decode"), which is what a loader asks for, and the prefixed
// function's address.
#define KAV_PLUGIN_ENTRY(plugin, name) Entry(#name, &plugin##_##name),
#define KAV_PNG_ENTRY(name) Entry(#name, &oxPngLib_##name),

void RegisterBuiltinLibraries() {
  // Each entry macro ends in a comma; the trailing one is allowed in a braced list.
  win::RegisterBuiltinLibrary(u"FFmpeg.dll", {KAV_BRIDGE_ENTRIES(KAV_BRIDGE_ENTRY)});
  win::RegisterBuiltinLibrary(u"kavogg.dll", {KAV_PLUGIN_ENTRIES(KAV_PLUGIN_ENTRY, kavogg)});
  win::RegisterBuiltinLibrary(u"kavwma.dll", {KAV_PLUGIN_ENTRIES(KAV_PLUGIN_ENTRY, kavwma)});
  win::RegisterBuiltinLibrary(u"oxPngLib.dll", {KAV_PNG_ENTRIES(KAV_PNG_ENTRY)});
}
