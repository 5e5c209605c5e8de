/*
 * Loads decoder modules for file extensions and turns the pictures they decode into bitmap stores.
 * RegisterImageLibrary records a path and its extensions in a global table under gLibLock.
 * LoadImageLibStore asks each matching library in turn to open the stream through callbacks, and
 * wraps the first acceptable header in a TImageLibPicture handed to a TImageLibStore. The store
 * decodes only when level 0 is first requested, building a bitmap over the library's rows that
 * holds the picture, which in turn holds its library. InitImageLib and DoneImageLib are counted,
 * and only the last matching DoneImageLib empties the table.
 */
#include "RoViz/Graphics/oxImageLib.h"

#include <mutex>
#include <set>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxColorProfile.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqPathUtils.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStream.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"

namespace {

// Says in the log, once per library, why a picture decoder library cannot be had: its pictures
// then stay placeholders.
void LogNotLoaded(const std::u16string& path, const std::string& why) {
  static std::mutex lock;
  static std::set<std::u16string> said;
  {
    std::lock_guard<std::mutex> guard(lock);
    // insert answers false for a path already logged, so each library is reported once; the log
    // write happens after the lock is released.
    if (!said.insert(path).second) return;
  }
  // An empty reason prints as "not found".
  WriteToGlobalLog(u"Image library not loaded: " + path + u": " + Utf8ToWide(why.empty() ? "not found" : why));
}

}  // namespace

// ---- TImageLib -------------------------------------------------------------------------------------

TImageLib::TImageLib(const std::u16string& path) {
  Module = win::LoadLibraryW(path);
  if (!Module) {
    // A failed load keeps Module null, so Usable() is false and the entry lookups are skipped.
    LogNotLoaded(path, win::LastModuleError());
    return;
  }
  std::string missing;
  // Only the first missing entry's error is kept, so the log names the earliest failure.
  auto entry = [&](const char* name) {
    win::FARPROC found = win::GetProcAddress(Module, name);
    if (!found && missing.empty()) missing = win::LastModuleError();
    return found;
  };
  OpenImage = reinterpret_cast<oxOpenImageProc>(entry("OpenImage"));
  OpenImageFile = reinterpret_cast<oxOpenImageFileProc>(entry("OpenImageFile"));
  ReadImage = reinterpret_cast<oxReadImageProc>(entry("ReadImage"));
  CloseImage = reinterpret_cast<oxCloseImageProc>(entry("CloseImage"));
  // Any missing entry unloads the module again; the object stays, with Module null, as the record
  // of the failure.
  if (!Usable()) {
    LogNotLoaded(path, missing);
    win::FreeLibrary(Module);
    Module = nullptr;
  }
}

void TImageLib::Dispose() {
  if (Module) win::FreeLibrary(Module);
  Module = nullptr;
  OpenImage = nullptr;
  OpenImageFile = nullptr;
  ReadImage = nullptr;
  CloseImage = nullptr;
  TRefObject::Dispose();
}

// ---- TImageLibPicture ------------------------------------------------------------------------------

TImageLibPicture::TImageLibPicture(TImageLib* lib, const TImageData& data) : lib_(lib), data_(data) {
  // Paired with lib_->Free() in Dispose, so the library stays loaded while any picture opened by
  // it exists.
  lib_->_AddRef();
}

const std::vector<uint8_t*>& TImageLibPicture::Rows(const std::u16string& name) {
  if (!read_) {
    // Set before the call, so a failed or partial decode is never retried and later calls return
    // the same rows.
    read_ = true;
    const int32_t complete = lib_->ReadImage(&data_);
    // Copies Height row pointers; a null Rows leaves rows_ empty, which GetLevelFromSource treats
    // as no level.
    if (data_.Rows) rows_.assign(data_.Rows, data_.Rows + data_.Height);
    if (!complete) WriteToGlobalLog(u"Image library: damaged pixel data in " + name);
  }
  return rows_;
}

void TImageLibPicture::Dispose() {
  if (lib_) {
    // The image is closed through its own library before that library is released.
    lib_->CloseImage(&data_);
    lib_->Free();
    lib_ = nullptr;
  }
  TRefObject::Dispose();
}

// ---- TImageLibStore --------------------------------------------------------------------------------

TImageLibStore::TImageLibStore(const std::u16string& name, TPostLoadHookFactory hookFactory, void* hookData,
                               TCommonPixelFormat* format, TImageLibPicture* picture)
    : TSysBitmapStore(name, hookFactory, hookData, format, TSize{picture->Data().Width, picture->Data().Height}),
      picture_(picture) {}

void TImageLibStore::Dispose() {
  // Drops the picture reference handed over in the constructor.
  FreeAndNil(picture_);
  TSysBitmapStore::Dispose();
}

void TImageLibStore::GetLevelFromSource(int32_t index, TLevelRecord& level) {
  // Only level 0 comes from the source; other levels, or a store whose picture is gone, get
  // nothing here.
  if (index != 0 || !picture_) return;
  const std::vector<uint8_t*>& rows = picture_->Rows(Params.Name);
  const TImageData& data = picture_->Data();
  // A row count other than Height means decoding gave no usable rows, so the level stays empty.
  if (static_cast<int32_t>(rows.size()) != data.Height) return;
  // The extra reference belongs to the new bitmap, which holds the picture while its rows are in
  // use.
  picture_->_AddRef();
  level.Bitmap = MakeRef<TRefBitmap>(TSize{data.Width, data.Height}, true, picture_, rows,
                                     data.BitsPerPixel == 32 ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8())
                     .detach();
  level.Owned = true;
  level.Level = 0;
}

// ---- the library table -----------------------------------------------------------------------------

namespace {

struct TLibLoader {
  std::u16string Path;
  TImageLib* Lib = nullptr;          // made on first use; kept without a module when it failed
  std::vector<std::string> Extensions;  // upper-case UTF-8, ".PNG"
};

std::mutex gLibLock;
// Never destroyed: the libraries stay loaded until DoneImageLib, even past static destruction.
std::vector<TLibLoader>& gLibs = *new std::vector<TLibLoader>;
int gImageLibInit = 0;

// Produces the upper-case UTF-8 keys that LoadImageLibStore compares against the file's extension.
std::string ExtensionKey(const std::u16string& extension) {
  std::u16string normal = NormalizeExtension(extension);
  return WideToUtf8(UpperCase(normal));
}

// The stream as the library sees it: positions count from the picture's start.
struct TStreamContext {
  TStream* Stream;
  int64_t Start;
};

// Sizes and positions are shifted by Start so the library sees the picture as beginning at 0:
// Start 100 in a 1100-byte stream reports 1000.
int64_t CallbackGetSize(void* context) {
  auto* c = static_cast<TStreamContext*>(context);
  return c->Stream->GetSize() - c->Start;
}

void CallbackSetSize(void* context, int64_t size) {
  auto* c = static_cast<TStreamContext*>(context);
  c->Stream->SetSize(c->Start + size);
}

int32_t CallbackReadAt(void* context, void* buffer, int32_t count, int64_t position) {
  auto* c = static_cast<TStreamContext*>(context);
  // Non-positive counts and negative positions read nothing and answer 0.
  if (count <= 0 || position < 0) return 0;
  c->Stream->SetPosition(c->Start + position);
  return c->Stream->ReadBuf(buffer, count);
}

int32_t CallbackWriteAt(void* context, const void* buffer, int32_t count, int64_t position) {
  auto* c = static_cast<TStreamContext*>(context);
  if (count <= 0 || position < 0) return 0;
  c->Stream->SetPosition(c->Start + position);
  return c->Stream->WriteBuf(buffer, count);
}

// The library of the entry, loaded on first use; null when it is unusable.
TImageLib* LibraryOf(TLibLoader& entry) {
  // Created once; a failed library stays in the entry with Module null, so later calls answer null
  // without loading again. Callers hold gLibLock, since this changes the entry.
  if (!entry.Lib) entry.Lib = MakeRef<TImageLib>(entry.Path).detach();
  return entry.Lib->Usable() ? entry.Lib : nullptr;
}

}  // namespace

bool RegisterImageLibrary(const std::u16string& libraryName, const std::vector<std::u16string>& extensions) {
  const std::u16string path = ExpandProgramPath(libraryName);
  // A name the module layer cannot resolve to a file is logged and not registered; nothing is
  // loaded here.
  if (win::LibraryFileForName(path).empty()) {
    LogNotLoaded(path, win::LastModuleError());
    return false;
  }
  // The loader is registered for these extensions now; the library itself waits for the first
  // matching picture.
  RegisterImageLoader(&LoadImageLibStore, extensions);
  TLibLoader entry;
  entry.Path = path;
  for (const std::u16string& extension : extensions) entry.Extensions.push_back(ExtensionKey(extension));
  std::lock_guard<std::mutex> guard(gLibLock);
  gLibs.push_back(std::move(entry));
  return true;
}

TRef<TBitmapStore> LoadImageLibStore(TStream* stream, const std::u16string& fileName, bool ownsStream,
                                     TPostLoadHookFactory hookFactory, void* hookData) {
  // Upper-cased to match the keys made by ExtensionKey.
  const std::string extension = WideToUtf8(UpperCase(ExtractFileExt(fileName)));
  const int64_t start = stream->GetPosition();
  TStreamContext context{stream, start};
  const oxStreamCallbacks callbacks{&context, &CallbackGetSize, &CallbackSetSize, &CallbackReadAt, &CallbackWriteAt};
  // The libraries for the extension, in registration order, each loaded on first use.
  std::vector<TRef<TImageLib>> candidates;
  {
    std::lock_guard<std::mutex> guard(gLibLock);
    for (TLibLoader& entry : gLibs) {
      bool listed = false;
      // An entry is a candidate when any of its keys equals the file's extension.
      for (const std::string& e : entry.Extensions) listed = listed || e == extension;
      if (!listed) continue;
      // References keep the candidates alive after the lock is released, so OpenImage runs outside
      // gLibLock.
      if (TImageLib* lib = LibraryOf(entry)) candidates.push_back(TRef<TImageLib>::Share(lib));
    }
  }
  for (const TRef<TImageLib>& lib : candidates) {
    TImageData data{};
    // A library that rejects the header passes the stream on to the next candidate.
    if (!lib->OpenImage(&data, &callbacks)) continue;
    // 3 or 4 bytes per pixel for the accepted depths; the size check multiplies in 64 bits because
    // 50000 x 50000 x 4 is 10,000,000,000, beyond 32 bits.
    const int32_t bytes = data.BitsPerPixel / 8;
    const bool depthOk = data.BitsPerPixel == 24 || data.BitsPerPixel == 32;
    // Checked before the library allocates the rows.
    const bool fits = data.Width > 0 && data.Height > 0 &&
                      int64_t(data.Width) * int64_t(data.Height) * int64_t(bytes) <= MaxBitmapBytes();
    // A rejected header is closed before the next library is tried.
    if (!depthOk || !fits) {
      lib->CloseImage(&data);
      continue;
    }
    // The picture takes its own reference on the library; picture.detach() then hands the
    // picture's reference to the store.
    auto picture = MakeRef<TImageLibPicture>(lib.get(), data);
    TCommonPixelFormat* format = data.BitsPerPixel == 32 ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8();
    auto store = MakeRef<TImageLibStore>(fileName, hookFactory, hookData, format, picture.detach());
    // With ownsStream the stream is released only once a store exists; on failure it is kept and
    // rewound.
    if (ownsStream) stream->Free();
    return store;
  }
  // Rewinding lets another loader read the picture from its start.
  stream->SetPosition(start);
  return nullptr;
}

void InitImageLib() {
  // Counted: only the first call registers, and DoneImageLib must be called as many times before
  // the table is cleared.
  if (gImageLibInit++ != 0) return;
  RegisterImageLibrary(kPngLibraryName, {u".png"});
}

void DoneImageLib() {
  // Calls beyond the matching count are ignored instead of driving the count below zero.
  if (gImageLibInit <= 0 || --gImageLibInit != 0) return;
  UnregisterImageLoader(&LoadImageLibStore);
  std::lock_guard<std::mutex> guard(gLibLock);
  // The libraries are released before the entries are cleared, so a later InitImageLib starts from
  // an empty table.
  for (TLibLoader& entry : gLibs) FreeAndNil(entry.Lib);
  gLibs.clear();
}
