/*
 * Gives the player named access to files and pictures. File sources open a name from disk, through
 * an upper-cased name map, or from a packed archive, and wrap each stream in a window that gets
 * the loading-yield callback with a 32768-byte chunk. A TFileAccessor sits over one source and
 * caches its pictures process-wide by upper-cased name and source id: each handle loads once under
 * its own lock and is shared by TKavImage wrappers, which release it under the cache lock.
 * InitFileAccessor installs the folder-variable list as the name-mapping hook and makes the global
 * disk accessor; DoneFileAccessor undoes both. Pictures that are missing or fail to load get an
 * error picture from a replaceable hook.
 */
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "KavLib2/KavClasses/oxKavUnpack.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/VectorGraphics/oxTextProducer2.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/Win32/oqPathUtils.h"
#include "RoViz/Win32/oqSpecialFolders.h"
#include "RoViz/oxCaseFolding.h"
#include "RoViz/oxColorTypes.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxStreamUtils.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"

namespace {

constexpr int32_t kSourceChunk = 32768;
// Opened files still let others read, write and delete them, so a file that is open elsewhere
// still opens here.
constexpr win::DWORD kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;

std::u16string Wide(const std::string& text) { return Utf8ToWide(text); }

// The process-wide image cache. Handles are held by their images; the lists only point at them.
struct TImageCache {
  // Guards Entries, Live and NextSourceId. TImageHandle::Dispose touches the maps without locking,
  // so it relies on ReleaseImageHandle holding this lock.
  std::mutex Lock;
  // Maps an upper-cased picture name to its handles, at most one per source id. FindOrAddHandle
  // adds to it; TImageHandle::Dispose removes from it and erases a list once it is empty.
  std::unordered_map<std::u16string, std::vector<TImageHandle*>> Entries;
  // Handles made and not yet disposed; LiveImageHandles reads it.
  int32_t Live = 0;
  // The last id given out. TakeSourceId pre-increments it, so the first source gets 1 and 0 is
  // never given.
  uint32_t NextSourceId = 0;
};

TImageCache& Cache() {
  static TImageCache cache;
  return cache;
}

std::atomic<TNameMappingHook> gNameMapping{nullptr};
// Never null in use: SetErrorImageHook puts VectorErrorImage back in place of a null hook.
std::atomic<TErrorImageHook> gErrorImage{&VectorErrorImage};
// Made by InitFileAccessor and freed by DoneFileAccessor; read without a lock.
TFileAccessor* gGlobalAccessor = nullptr;

void YieldWhileReading(TStream* sender) { LoadCallback(reinterpret_cast<intptr_t>(sender)); }

// An exception from opening becomes null, so callers test the result instead of catching.
TRef<TStream> OpenExistingFile(const std::u16string& name) {
  try {
    return MakeRef<TFileStreamEx>(name, kShareAll);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// "a.jpg|2" gives "a.jpg"; a name without a bar comes back whole.
std::u16string CutAtBar(const std::u16string& name) {
  size_t bar = name.find(u'|');
  return bar == std::u16string::npos ? name : name.substr(0, bar);
}

// Trims spaces only, then strips one pair of enclosing quotes: '  "My Pic.jpg" ' gives 'My
// Pic.jpg'. A text of spaces gives empty, and a lone quote stays because at least two characters
// are needed.
std::u16string TrimUnquote(const std::u16string& text) {
  size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  size_t last = text.find_last_not_of(u' ');
  std::u16string part = text.substr(first, last - first + 1);
  if (part.size() >= 2 && part.front() == u'"' && part.back() == u'"') part = part.substr(1, part.size() - 2);
  return part;
}

// The text an ini line gives: the whole line of a comment, the value of a key.
std::u16string ItemText(const TIniItem* item) { return Wide(item->Value); }

}  // namespace

// ---- streams and image hooks -------------------------------------------------------------

int32_t TFileStreamEx::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) {
  // A read that throws reports zero bytes read instead of passing the exception to the reader.
  try {
    return TReadAheadFileStream::Read(buffer, count, offset);
  } catch (const std::exception&) {
    return 0;
  }
}

// Joins the owner's hook list under the owner's lock. The list only points at the handle; the
// handle's references keep it alive.
TCallbackHandle::TCallbackHandle(TFileSource* owner, TImageHookCode code, void* data)
    : Owner(owner), Code(code), Data(data) {
  std::lock_guard<std::recursive_mutex> guard(owner->Lock);
  owner->Callbacks.push_back(this);
}

void TCallbackHandle::Dispose() {
  // Owner is already null when the source went first and orphaned its hooks; then there is nothing
  // to leave.
  if (Owner) {
    std::lock_guard<std::recursive_mutex> guard(Owner->Lock);
    auto& list = Owner->Callbacks;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    Owner = nullptr;
  }
  TRefObject::Dispose();
}

// ---- file sources ------------------------------------------------------------------------

namespace {
uint32_t TakeSourceId() {
  std::lock_guard<std::mutex> guard(Cache().Lock);
  return ++Cache().NextSourceId;
}
}  // namespace

// A distinct id per source means the same name opened from two sources gives two cached pictures.
TFileSource::TFileSource() : SourceId(TakeSourceId()) {}

void TFileSource::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    // Hooks outlive their list only as orphans: they no longer leave it.
    for (TCallbackHandle* handle : Callbacks) handle->Owner = nullptr;
    Callbacks.clear();
  }
  TRefObject::Dispose();
}

// OpenFile runs under the source's recursive lock, so an OpenFile that calls itself (cutting a
// bar) takes it again without blocking.
TRef<TStream> TFileSource::OpenStream(const std::u16string& name) {
  TRef<TStream> stream;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    stream = OpenFile(name);
  }
  if (!stream) return nullptr;
  try {
    const int64_t size = stream->GetSize();
    // A stream of unknown size cannot be given a window; it comes back without the yield callback.
    if (size < 0) return stream;
    // The window takes over the stream's reference (the true flag) and spans bytes 0 to size.
    auto window = MakeRef<TPartialStream>(stream.detach(), 0, size, true);
    window->SetReadCallback(kSourceChunk, YieldWhileReading);
    return window;
  } catch (const std::exception& e) {
    // Exceptions from sizing or wrapping are logged and the open fails with null.
    WriteToGlobalLog(u"File source: " + name + u": " + Wide(e.what()));
    return nullptr;
  }
}

TRef<TStream> TRealFileSource::OpenFile(const std::u16string& name) {
  // "a.jpg|2" opens a.jpg. The call recurses once, since the cut name has no bar.
  if (name.find(u'|') != std::u16string::npos) return OpenFile(CutAtBar(name));
  return OpenExistingFile(MapFileName(name));
}

TRef<TStream> TMappedFileSource::OpenFile(const std::u16string& name) {
  // Every name the request passed through, upper-cased: meeting one again is a loop.
  std::vector<std::u16string> chain;
  std::u16string current = name;
  for (;;) {
    // FileMap keys are upper-cased by ParseMappingLine, so the lookup ignores case; targets keep
    // their own case.
    const std::u16string key = UpperCase(current);
    // With the map A=B and B=A, opening a pushes A, moves to B, pushes B, moves back to A and
    // finds A already in the chain, so the open is refused. A chain that reaches kMaxFileMapChain
    // names is refused with the same message.
    if (std::find(chain.begin(), chain.end(), key) != chain.end() ||
        chain.size() >= static_cast<size_t>(kMaxFileMapChain)) {
      WriteToGlobalLog(u"FileMap: the mapping of " + name + u" leads back to itself; refused");
      return nullptr;
    }
    chain.push_back(key);
    auto found = FileMap.find(key);
    if (found != FileMap.end()) {
      current = found->second;
      continue;
    }
    // An unmapped name with a "|" suffix is the file before it, which may be mapped itself.
    if (!CutsAtBar() || current.find(u'|') == std::u16string::npos) break;
    // The cut name goes round the loop again, so it is checked against the map and the chain.
    current = CutAtBar(current);
  }
  // The last name, which no map entry matches, goes to the virtual OpenUnmapped; the packed source
  // reads it from the archive.
  return OpenUnmapped(current);
}

TRef<TStream> TMappedFileSource::OpenUnmapped(const std::u16string& name) {
  return OpenExistingFile(MapFileName(name));
}

TPackedFileSource::TPackedFileSource(TKavUnpack* unpack, bool ownsUnpack) : Unpack(unpack), OwnsUnpack(ownsUnpack) {}

void TPackedFileSource::Dispose() {
  // An Unpack that is not owned is left to its owner.
  if (OwnsUnpack) FreeAndNil(Unpack);
  TMappedFileSource::Dispose();
}

TRef<TStream> TPackedFileSource::OpenUnmapped(const std::u16string& name) {
  if (!Unpack) return nullptr;
  int64_t position, size;
  uint8_t mode;
  // A name that has no record in the archive opens as not found rather than failing.
  if (!Unpack->FindRecord(name, position, size, mode)) return nullptr;
  try {
    TRef<TStream> file = Unpack->OpenPackedFile();
    if (!file) return nullptr;
    // OpenRecord takes the packed file's reference (the true flag) and presents the record's bytes
    // in the record's mode with the archive's key.
    TRef<TStream> record = OpenRecord(file.detach(), mode, true, Unpack->Key, position, size);
    if (!record) return nullptr;
    // There are three shapes: an encrypting stream over a window, where the inner window gets the
    // callback; a bare window; and anything else, which is wrapped in a new window over its whole
    // length. An encrypting stream whose parent is not a window gets no callback.
    if (auto* crypt = dynamic_cast<TCryptStream*>(record.get())) {
      if (auto* window = dynamic_cast<TPartialStream*>(crypt->Parent))
        window->SetReadCallback(kSourceChunk, YieldWhileReading);
      return record;
    }
    if (auto* window = dynamic_cast<TPartialStream*>(record.get())) {
      window->SetReadCallback(kSourceChunk, YieldWhileReading);
      return record;
    }
    const int64_t length = record->GetSize();
    auto window = MakeRef<TPartialStream>(record.detach(), 0, length, true);
    window->SetReadCallback(kSourceChunk, YieldWhileReading);
    return window;
  } catch (const std::exception& e) {
    WriteToGlobalLog(u"Packed show: " + name + u" cannot be read: " + Wide(e.what()));
    return nullptr;
  }
}

// Both plain lines and ';' comment lines may carry a mapping. The first '=' outside quotes splits
// the line: ';"a b.jpg" = c.jpg' gives key "A B.JPG" and target "c.jpg", and '"x=y.jpg"=z.jpg'
// gives key "X=Y.JPG". The result is false with no '=', with '=' last, or with either side empty
// after trimming; target may already be written when it is false.
bool ParseMappingLine(const std::u16string& text, std::u16string& key, std::u16string& target) {
  size_t start = !text.empty() && text[0] == u';' ? 1 : 0;
  size_t equals = std::u16string::npos;
  bool quoted = false;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == u'"') {
      quoted = !quoted;
    } else if (text[i] == u'=' && !quoted) {
      equals = i;
      break;
    }
  }
  if (equals == std::u16string::npos || equals + 1 == text.size()) return false;
  std::u16string source = TrimUnquote(text.substr(start, equals - start));
  target = TrimUnquote(text.substr(equals + 1));
  if (source.empty() || target.empty()) return false;
  key = UpperCase(source);
  return true;
}

// Only a comment line of the form ';"name"=N' is accepted, for example ';"pic.jpg"=6', which gives
// key "PIC.JPG" and code 6. The name is not trimmed. The cap of 9 digits keeps the value at most
// 999,999,999, within int32.
bool ParseRotationLine(const std::u16string& text, std::u16string& key, int32_t& code) {
  if (text.size() < 2 || text[0] != u';' || text[1] != u'"') return false;
  size_t end = text.find(u"\"=", 2);
  if (end == std::u16string::npos) return false;
  const std::u16string number = text.substr(end + 2);
  if (number.empty() || number.size() > 9) return false;
  int32_t value = 0;
  for (char16_t c : number) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  if (value != 1 && value != 3 && value != 6 && value != 8) return false;
  key = UpperCase(text.substr(2, end - 2));
  code = value;
  return true;
}

// emplace keeps the first of duplicate keys; later lines for the same name are ignored.
void LoadFileMap(TMappedFileSource* source, TIniSection* section) {
  if (!section) return;
  for (const TIniItem* item : section->Items) {
    std::u16string key, target;
    if (ParseMappingLine(ItemText(item), key, target)) source->FileMap.emplace(key, target);
  }
}

// Only items without a name, which are whole comment lines, are read. A later line for the same
// picture overwrites an earlier one, and the hook is installed only if at least one line was read.
void LoadRotationState(TMappedFileSource* source, TIniSection* section) {
  if (!section) return;
  for (const TIniItem* item : section->Items) {
    std::u16string key;
    int32_t code;
    if (item->Name.empty() && ParseRotationLine(ItemText(item), key, code)) source->Rotations[key] = code;
  }
  if (!source->Rotations.empty()) source->OnRotation = RotationHook;
}

// data is the source that LoadImageStore was given. Codes 6 and 8 swap Width and Height so the
// reported size is the turned one; code 1, and any name not listed, get no hook.
TPostLoadHook RotationHook(void* data, TImageParams& params) {
  auto* source = static_cast<TMappedFileSource*>(data);
  auto found = source->Rotations.find(UpperCase(params.Name));
  if (found == source->Rotations.end()) return nullptr;
  switch (found->second) {
    case 3:
      return gRotate180Hook;
    case 6:
      std::swap(params.Width, params.Height);
      return gRotate90CWHook;
    case 8:
      std::swap(params.Width, params.Height);
      return gRotate90CCWHook;
    default:
      return nullptr;
  }
}

// ---- folder variables -----------------------------------------------------------------------

std::vector<TPathModifier> TPathModifierList::Entries() const {
  // Returns a copy taken under the lock, so callers iterate without holding it.
  std::lock_guard<std::mutex> guard(lock_);
  return entries_;
}

TPathModifierList& PathModifierList() {
  static TPathModifierList list;
  return list;
}

// The folder loses any trailing backslash, gets a leading folder variable and the program path
// expanded, and is trimmed again. The variable is case-folded for matching. The result is the new
// index, or -1 for an empty variable or a full list (kMaxPathModifiers). The lock covers only the
// append.
int32_t AddPathModifier(TPathModifierList& list, const std::u16string& variable, const std::u16string& folder,
                        bool isDefault) {
  if (variable.empty()) return -1;
  std::u16string path = ExcludeTrailingBackslash(folder);
  ExpandLeadingFolderVar(path, true);
  path = ExcludeTrailingBackslash(ExpandProgramPath(path));
  std::lock_guard<std::mutex> guard(list.lock_);
  if (list.entries_.size() >= static_cast<size_t>(kMaxPathModifiers)) return -1;
  list.entries_.push_back({CaseFold(variable), path, isDefault});
  return static_cast<int32_t>(list.entries_.size()) - 1;
}

void ClearPathModifiers(TPathModifierList& list) {
  std::lock_guard<std::mutex> guard(list.lock_);
  list.entries_.clear();
}

// For each variable reference, entries with the same folded name are tried in list order. The
// first whose substituted path (cut at a bar) exists wins; if none exists, the last default entry
// among them is used. With InitFileAccessor's list, "%styles%\a.xml" takes the first folder when
// that file exists there, else the second, default folder. A reference with no entry stays as it
// is, and false means nothing changed.
bool ApplyPathModifiers(const TPathModifierList& list, const std::u16string& path, std::u16string& result) {
  result = path;
  const std::vector<TPathModifier> entries = list.Entries();
  if (entries.empty()) return false;
  bool changed = false;
  size_t position = 0;
  std::u16string token;
  while (NextEnvVarRef(result, position, token, false)) {
    const size_t start = position - token.size();
    const std::u16string variable = CaseFold(token);
    std::u16string chosen;
    const TPathModifier* chosenEntry = nullptr;
    for (const TPathModifier& entry : entries) {
      if (entry.Variable != variable) continue;
      std::u16string candidate = result;
      candidate.replace(start, token.size(), entry.Folder);
      if (FileExists(CutAtBar(candidate))) {
        chosen = std::move(candidate);
        chosenEntry = &entry;
        break;
      }
      if (entry.IsDefault) {
        chosen = std::move(candidate);
        chosenEntry = &entry;
      }
    }
    if (!chosenEntry) continue;
    result = std::move(chosen);
    // Scanning resumes after the inserted folder, so references inside the folder text are not
    // expanded again.
    position = start + chosenEntry->Folder.size();
    changed = true;
  }
  return changed;
}

// Returns the hook it replaced.
TNameMappingHook SetNameMappingHook(TNameMappingHook hook) { return gNameMapping.exchange(hook); }

std::u16string MapFileName(const std::u16string& name) {
  TNameMappingHook hook = gNameMapping.load();
  std::u16string result;
  // The hook's result counts only when the hook answers true; otherwise the name passes unchanged.
  if (hook && hook(name, result)) return result;
  return name;
}

namespace {
bool ApplyGlobalPathModifiers(const std::u16string& path, std::u16string& result) {
  return ApplyPathModifiers(PathModifierList(), path, result);
}
}  // namespace

// ---- image cache -------------------------------------------------------------------------

void TImageHandle::Dispose() {
  // Runs from ReleaseImageHandle's Free under the cache lock. It leaves its name's list, drops the
  // list when it empties, lowers Live and frees the store.
  TImageCache& cache = Cache();
  auto entry = cache.Entries.find(Key);
  if (entry != cache.Entries.end()) {
    auto& list = entry->second;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (list.empty()) cache.Entries.erase(entry);
  }
  --cache.Live;
  FreeAndNil(Store);
  TRefObject::Dispose();
}

// Releasing under the cache lock means the last release removes the handle before FindOrAddHandle
// can hand it out again.
void ReleaseImageHandle(TImageHandle* handle) {
  if (!handle) return;
  std::lock_guard<std::mutex> guard(Cache().Lock);
  handle->Free();
}

int32_t LiveImageHandles() {
  std::lock_guard<std::mutex> guard(Cache().Lock);
  return Cache().Live;
}

namespace oxKavFileAccessor2 {

// The image shows the handle's store and holds a handle reference, taken under the cache lock and
// given back by Dispose through ReleaseImageHandle.
TKavImage::TKavImage(TImageHandle* handle) : TImage(handle->Store), handle_(handle) {
  std::lock_guard<std::mutex> guard(Cache().Lock);
  handle_->_AddRef();
}

// A clone shares the cached handle and takes its own reference.
TRef<TImage> TKavImage::Clone() { return MakeRef<TKavImage>(handle_); }

void TKavImage::Dispose() {
  // exchange leaves null behind, so a second Dispose releases nothing.
  ReleaseImageHandle(std::exchange(handle_, nullptr));
  TImage::Dispose();
}

}  // namespace oxKavFileAccessor2

TImageError ImageErrorOf(TImage* image) {
  auto* cached = dynamic_cast<oxKavFileAccessor2::TKavImage*>(image);
  // Images that did not come from the cache report no error.
  return cached && cached->Handle() ? cached->Handle()->Error : TImageError::None;
}

// ---- the accessor --------------------------------------------------------------------------

TFileAccessor::TFileAccessor(TFileSource* source) : Source(source) {
  KAV_ASSERT(source, "TFileAccessor.Create - Source Not Assigned");
  // The accessor holds a reference to the source until Dispose.
  Source->_AddRef();
}

void TFileAccessor::Dispose() {
  FreeAndNil(Source);
  TRefObject::Dispose();
}

// The copy shares the source and BaseFolder only; OnStream, OnNotFound and MipLevel are not
// copied.
TRef<TFileAccessor> TFileAccessor::Clone() {
  TRef<TFileAccessor> copy = MakeRef<TFileAccessor>(Source);
  copy->BaseFolder = BaseFolder;
  return copy;
}

TRef<TStream> TFileAccessor::OpenStream(const std::u16string& name) {
  TRef<TStream> stream = Source->OpenStream(name);
  if (stream) {
    if (OnStream) OnStream(name, stream);
    return stream;
  }
  // When the source finds nothing, OnNotFound may supply another stream.
  if (OnNotFound) return OnNotFound(name);
  return nullptr;
}

// Tries the name as given, then its mapped form when a hook is set and changes it, then BaseFolder
// joined to the bare file name. With BaseFolder "Show\", the name "old\a.jpg" becomes "Show\a.jpg"
// when that exists. On success the name is rewritten in place.
bool TFileAccessor::ResolveDiskPath(std::u16string& name) {
  if (FileExists(name)) return true;
  if (gNameMapping.load()) {
    std::u16string mapped = MapFileName(name);
    if (mapped != name && FileExists(mapped)) {
      name = mapped;
      return true;
    }
  }
  if (BaseFolder.empty()) return false;
  std::u16string local = BaseFolder + ExtractFileName(name);
  if (!FileExists(local)) return false;
  name = local;
  return true;
}

// Reads the disk directly, bypassing the source and its map.
TRef<TStream> TFileAccessor::OpenDiskStream(const std::u16string& name) {
  std::u16string path = name;
  if (!ResolveDiskPath(path)) return nullptr;
  try {
    return MakeRef<TFileStream>(path, win::OPEN_EXISTING, kShareAll, win::GENERIC_READ);
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace {

// Takes (or makes) the handle of the source's picture, with a reference for the caller.
TImageHandle* FindOrAddHandle(TFileSource* source, const std::u16string& key) {
  TImageCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  // operator[] adds an empty list for a new name, which the new handle joins below.
  auto& list = cache.Entries[key];
  for (TImageHandle* handle : list) {
    // A handle of the same name from another source is passed over.
    if (handle->SourceId != source->SourceId) continue;
    // The reference is taken under the cache lock, which releases also hold, so a listed handle is
    // never one being disposed.
    handle->_AddRef();
    return handle;
  }
  // The new handle's first reference goes to the caller, and Live counts it.
  auto* handle = new TImageHandle(key, source->SourceId);
  handle->AfterConstruction();
  list.push_back(handle);
  ++cache.Live;
  return handle;
}

// The source's image hooks in list order, each with a reference of our own, so that they are
// asked without the source's lock: a hook that opens another picture ("Mask: a.jpg" opening
// "a.jpg") waits for that picture's handle, whose loader on another thread may be waiting for
// the source's lock.
std::vector<TRef<TCallbackHandle>> HoldHooks(TFileSource* source) {
  std::vector<TRef<TCallbackHandle>> held;
  std::lock_guard<std::recursive_mutex> guard(source->Lock);
  held.reserve(source->Callbacks.size());
  for (TCallbackHandle* hook : source->Callbacks) {
    // A count that was 0 belongs to a hook being freed: its clean-up waits for this lock to
    // leave the list and then frees it whatever the count says, so it is passed over.
    if (hook->_AddRef() == 1) continue;
    held.emplace_back(hook);
  }
  return held;
}

// The store of the source's image hooks or of its file; found tells whether a file came.
TRef<TBitmapStore> LoadSourceImage(TFileSource* source, const std::u16string& name, bool& found) {
  // found stays false when a hook supplies the picture; it turns true once a stream opened, even
  // if decoding then fails.
  found = false;
  for (const TRef<TCallbackHandle>& hook : HoldHooks(source)) {
    // The first hook that returns an image wins, and its store is shared.
    if (TRef<TImage> image = hook->Code(hook->Data, source, name)) return TRef<TBitmapStore>::Share(image->Store());
  }
  TRef<TStream> stream = source->OpenStream(name);
  if (!stream) return nullptr;
  found = true;
  // The source is passed as the data for its rotation hook, which RotationHook casts back.
  TRef<TBitmapStore> store = LoadImageStore(stream.get(), name, false, source->OnRotation, source);
  // The loading-yield callback between rows of the store's decodes, given while the store is
  // still this thread's alone: every thread that opens the picture later shares the store,
  // which reads the callback under its lock as it decodes.
  if (store) {
    const intptr_t argument = reinterpret_cast<intptr_t>(source);
    store->OnProgress = [argument](float) {
      LoadCallback(argument);
      return true;
    };
  }
  return store;
}

// Under the handle's lock: loads the picture once, the error picture when it cannot.
void LoadHandle(TImageHandle* handle, TFileSource* source, const std::u16string& name) {
  // The handle's lock queues loaders of one picture: a second thread waits, then sees Loaded and
  // returns.
  std::lock_guard<std::mutex> guard(handle->Lock);
  if (handle->Loaded) return;
  bool found = false;
  bool failed = false;
  TRef<TBitmapStore> store;
  try {
    store = LoadSourceImage(source, name, found);
  } catch (const ELoadStopped&) {
    // Given up on the loading thread's word, not failed: the handle stays unloaded, so the
    // next open loads the picture whole, and the caller's work stops with it.
    throw;
  } catch (const std::exception& e) {
    WriteToGlobalLog(u"Image " + name + u" failed to load: " + Wide(e.what()));
    store = nullptr;
    failed = true;
  }
  if (!store) {
    // Failed when a file was found or loading threw; Missing when nothing was found. The error
    // picture's text follows the same choice.
    handle->Error = found || failed ? TImageError::Failed : TImageError::Missing;
    if (TRef<TImage> error = LoadErrorImage(name, found || failed, false))
      store = TRef<TBitmapStore>::Share(error->Store());
  }
  // The handle keeps the store's reference. Loaded is set even with no store, so a picture that
  // failed is not retried.
  handle->Store = store.detach();
  handle->Loaded = true;
}

}  // namespace

// FindOrAddHandle gives a reference that is dropped after TKavImage takes its own. Any exception,
// a stopped load included, drops it and rethrows, so a new handle left unused leaves the cache.
// With no store at all the result is null.
TRef<TImage> TFileAccessor::GetImageHandle(TFileSource* source, const std::u16string& name) {
  TImageHandle* handle = FindOrAddHandle(source, UpperCase(name));
  TRef<TImage> image;
  try {
    LoadHandle(handle, source, name);
    if (handle->Store) image = MakeRef<oxKavFileAccessor2::TKavImage>(handle);
  } catch (...) {
    ReleaseImageHandle(handle);
    throw;
  }
  ReleaseImageHandle(handle);
  return image;
}

TRef<TImage> TFileAccessor::OpenImage(const std::u16string& name) {
  // With MipLevel 0 the cached image itself is returned.
  TRef<TImage> image = GetImageHandle(Source, name);
  if (!image) return nullptr;
  // The picture's store is shared by every thread that opens it (its yield callback was given
  // when it loaded); the level's store below is this call's own.
  if (MipLevel > 0) {
    // The wrapper holds a reference of its own: the store may let the level go to a texture.
    TRef<TBitmap> level = image->Store()->HoldMipLevel(MipLevel, nullptr, nullptr);
    // ImageFromBitmap takes over the level's reference (the true flag).
    if (TRef<TImage> wrapped = ImageFromBitmap(level.detach(), true, name)) {
      // The argument passed to the level's yield callback is this accessor's address.
      const intptr_t self = reinterpret_cast<intptr_t>(this);
      wrapped->Store()->OnProgress = [self](float) {
        LoadCallback(self);
        return true;
      };
      // The level's image lives with the opened image (nothing else would hold it) and keeps
      // the store whose level it shows alive until it goes.
      wrapped->GetTags()->Add(TRef<TBitmapStore>::Share(image->Store()).detach());
      image->GetTags()->Add(wrapped.detach());
    }
  }
  return image;
}

TRef<TFileAccessor> CreateDiskFileAccessor() {
  // The source reference made here is dropped on return; the accessor keeps its own.
  TRef<TFileSource> source = MakeRef<TRealFileSource>();
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(source.get());
  // A new disk accessor inherits the global accessor's BaseFolder when one exists.
  if (gGlobalAccessor) accessor->BaseFolder = gGlobalAccessor->BaseFolder;
  return accessor;
}

TFileAccessor* GlobalFileAccessor() { return gGlobalAccessor; }

// ---- the error picture -----------------------------------------------------------------------

namespace {
constexpr int32_t kErrorImageWidth = 256;
constexpr int32_t kErrorImageHeight = 64;
}  // namespace

TErrorImageHook SetErrorImageHook(TErrorImageHook hook) {
  // A null hook puts the vector picture back; the previous hook is returned.
  return gErrorImage.exchange(hook ? hook : &VectorErrorImage);
}

TRef<TImage> VectorErrorImage(const std::u16string& line1, const std::u16string& line2, TColor32 textColor,
                              TColor32 backColor, double weight) {
  // The default text parameters: the default face at the size texts are vectorised at, centred.
  const TFontParams params =
      MakeFontParams(u"", 72, 0, MakeRGBTriple(0, 0, 0), MakeRGBTriple(255, 255, 255), false);
  TRef<TVectorText> text = CreateSimpleVectorText(params, {line1, line2});
  // If the lines cannot be turned into vector text, the plain picture is used.
  if (!text) return PlainErrorImage(line1, line2, textColor, backColor, weight);
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(text.detach(), true);
  producer->Alignment = kAlignCenter;
  return producer->Render(textColor, backColor, float(weight));
}

TRef<TImage> PlainErrorImage(const std::u16string&, const std::u16string& line2, TColor32, TColor32 backColor,
                             double) {
  // A 256 by 64 picture filled with the background colour only; line1, the text colour and weight
  // are unused, and line2 is passed to ImageFromBitmap.
  TRef<TSysBitmap> bitmap = CreateSysBitmap(kErrorImageWidth, kErrorImageHeight, PixelFormatA8R8G8B8());
  bitmap->FillRect(TRect{0, 0, kErrorImageWidth, kErrorImageHeight}, backColor);
  return ImageFromBitmap(bitmap.detach(), true, line2);
}

TRef<TImage> LoadErrorImage(const std::u16string& name, bool loadFailed, bool isVideo) {
  // The message depends on video or picture and on failed or missing.
  const char16_t* message = isVideo ? (loadFailed ? kVideoLoadError : kVideoNotFound)
                                    : (loadFailed ? kImageLoadError : kImageNotFound);
  // Built by appending: GCC 12 warns falsely about prepending to a temporary.
  std::u16string line1(u" "), line2(u" ");
  line1.append(message).append(u" ");
  // The first line holds the message and the second the last part of the name, each padded with a
  // space on both sides. The picture is light text on grey at weight 0.5.
  line2.append(ExtractLastPathName(name)).append(u" ");
  try {
    return gErrorImage.load()(line1, line2, MakeColor32(230, 230, 230, 255), MakeColor32(100, 100, 100, 255), 0.5);
  } catch (const std::exception& e) {
    WriteToGlobalLog(u"The error picture for " + name + u" cannot be made: " + Wide(e.what()));
    // If the hook throws, the exception is logged and the result is null.
    return nullptr;
  }
}

// ---- start-up --------------------------------------------------------------------------------

void InitFileAccessor() {
  // The hook goes in before the list is filled, and the list is cleared first so a repeated call
  // adds no duplicates.
  SetNameMappingHook(ApplyGlobalPathModifiers);
  TPathModifierList& list = PathModifierList();
  ClearPathModifiers(list);
  // Each variable gets a non-default folder, tried first, and a default folder under the per-user
  // local folder as fallback.
  AddPathModifier(list, u"%styles%", u"All\\Themes", false);
  AddPathModifier(list, u"%styles%", u"%LOCALAPPDATA%\\Ostrel\\Styles", true);
  AddPathModifier(list, u"%effects%", u"All\\Effects", false);
  AddPathModifier(list, u"%effects%", u"%LOCALAPPDATA%\\Ostrel\\Effects", true);
  // The global accessor is made only once.
  if (!gGlobalAccessor) gGlobalAccessor = CreateDiskFileAccessor().detach();
}

void DoneFileAccessor() {
  // Undoes InitFileAccessor's steps in reverse order.
  FreeAndNil(gGlobalAccessor);
  ClearPathModifiers(PathModifierList());
  SetNameMappingHook(nullptr);
}
