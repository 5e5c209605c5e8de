// Reading a show's files by name: the file sources (disk, disk with the project's name map, a
// packed show), the folder variables ("%styles%") that paths may hold, and TFileAccessor, the
// one object through which every file and every decoded picture of a show is read.
//
// File sources never raise for a missing or unreadable file: they answer null. A packed source
// also answers null (with a log line) for a record the container cannot give: a position or size
// past the file, deflate data that does not inflate.
//
// The image cache is process-wide: one decoded store per (upper-cased name, file source) while
// somebody holds an image of it. The cache keeps no reference of its own, so a picture nobody
// holds is decoded again on its next use. A picture that is missing or cannot be decoded is
// replaced by the error picture; its handle says which (TImageHandle::Error) and is never
// retried while it lives. A load that the loading thread's stop test ends (the loader raises
// ELoadStopped, oqLoadCallBack.h) is no failure: nothing is kept, the open passes ELoadStopped
// on to its caller, and the next open loads the picture whole. An image hook that opens other
// pictures lets the exception through.
//
// Locks: a source's lock is held around each OpenFile and each change or copy of its hook list;
// the cache lock guards the cache lists and every release of a handle; a handle's own lock
// serialises its one-time load. The cache lock and a handle's lock are never held together. A
// load takes the source's lock briefly under its handle's lock, never the other way round: the
// image hooks are asked without the source's lock, so a hook may open other pictures (even one
// that another thread is loading) and read the source's files.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Win32/SysObj2.h"
#include "RoViz/Win32/oqFileStream.h"

class TIniSection;
class TFileSource;

// ---- streams and image hooks -------------------------------------------------------------

// The disk stream a plain file source answers (read ahead in blocks): a read failure reads 0
// bytes.
class TFileStreamEx : public TReadAheadFileStream {
 public:
  using TReadAheadFileStream::TReadAheadFileStream;
  int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset = 0) override;
};

// An image hook of a file source: asked for every picture before the source's files, without
// the source's lock, over a copy of the list that holds each hook. A hook may thus still be
// running on another thread when its owner releases it: the handle lives until that call
// returns, and whatever Data points to must live as long as the handle.
using TImageHookCode = TRef<TImage> (*)(void* data, TFileSource* source, const std::u16string& name);

class TCallbackHandle : public TRefObject {
 public:
  // Appends itself to the owner's Callbacks (the owner's list does not hold a reference).
  TCallbackHandle(TFileSource* owner, TImageHookCode code, void* data);

  TFileSource* Owner;
  TImageHookCode Code;
  void* Data;

 protected:
  // Leaves the owner's list while the owner lives.
  void Dispose() override;

 private:
  friend class TFileSource;
};

// ---- file sources ------------------------------------------------------------------------

class TFileSource : public TRefObject {
 public:
  TFileSource();

  // OpenFile under Lock; a stream that comes back is wrapped in an owning window over its whole
  // length whose reads call the loading-yield callback with the source. Null when none.
  TRef<TStream> OpenStream(const std::u16string& name);
  // Slot 1: the file's stream or null.
  virtual TRef<TStream> OpenFile(const std::u16string& name) = 0;

  std::recursive_mutex Lock;
  const uint32_t SourceId;
  std::vector<TCallbackHandle*> Callbacks;  // not held: a handle leaves when released
  // Given to the loaders as their post-load hook factory with the source as data; null except
  // for a mapped source with a rotation table.
  TPostLoadHookFactory OnRotation = nullptr;

 protected:
  void Dispose() override;
};

// Files on disk. A name holding "|" is opened by the part before it; other names go through the
// name-mapping hook (the folder variables) and the file gate's path rules.
class TRealFileSource : public TFileSource {
 public:
  TRef<TStream> OpenFile(const std::u16string& name) override;
};

// The most names (the one asked, "FileMap" targets, names cut at "|") one request passes through.
constexpr int32_t kMaxFileMapChain = 64;

// Files on disk, redirected by the project's "FileMap", with its "RotationState" table.
class TMappedFileSource : public TFileSource {
 public:
  // A mapped name opens its target (mapped again); a chain that comes back to a name already on
  // it, or is longer than kMaxFileMapChain, opens nothing (logged). A name with a "|" suffix
  // ("x.gif|framesatlas") is looked up whole first; unmapped, it is cut before the first "|"
  // and the cut name goes through the map as well, so mapping "x.gif" serves every suffix of it.
  TRef<TStream> OpenFile(const std::u16string& name) override;

  // Upper-cased source name -> target as written (the first mapping of a name counts).
  std::unordered_map<std::u16string, std::u16string> FileMap;
  // Upper-cased image name -> orientation code 1, 3, 6 or 8.
  std::unordered_map<std::u16string, int32_t> Rotations;

 protected:
  // Whether an unmapped name is cut before its "|" (disk files); a packed show looks names up
  // whole.
  virtual bool CutsAtBar() const { return true; }
  // The file of a name that is mapped no further.
  virtual TRef<TStream> OpenUnmapped(const std::u16string& name);
};

class TKavUnpack;

// The files of a packed show, looked up whole (no "|" cut, no fallback to disk).
class TPackedFileSource : public TMappedFileSource {
 public:
  TPackedFileSource(TKavUnpack* unpack, bool ownsUnpack);

  TKavUnpack* Unpack;
  bool OwnsUnpack;

 protected:
  void Dispose() override;
  bool CutsAtBar() const override { return false; }
  TRef<TStream> OpenUnmapped(const std::u16string& name) override;
};

// Reads one "FileMap" item text (;"source"="target", ";" and quotes optional): true with the
// upper-cased key and the target as written.
bool ParseMappingLine(const std::u16string& text, std::u16string& key, std::u16string& target);
// Reads one "RotationState" comment line (;"name"=code with code 1, 3, 6 or 8).
bool ParseRotationLine(const std::u16string& text, std::u16string& key, int32_t& code);
// Fill the source's tables from the project's sections (a null section does nothing). Rotations
// installs the rotation hook.
void LoadFileMap(TMappedFileSource* source, TIniSection* section);
void LoadRotationState(TMappedFileSource* source, TIniSection* section);
// The rotation hook of mapped sources: the orientation routine of params.Name (swapping the
// size for a quarter turn) or null.
TPostLoadHook RotationHook(void* source, TImageParams& params);

// ---- folder variables -----------------------------------------------------------------------

struct TPathModifier {
  std::u16string Variable;  // with both "%", case-folded
  std::u16string Folder;    // absolute, without a trailing "\"
  bool IsDefault = false;
};

// Modifiers beyond this count are refused.
constexpr int32_t kMaxPathModifiers = 4096;

class TPathModifierList {
 public:
  std::vector<TPathModifier> Entries() const;

 private:
  friend int32_t AddPathModifier(TPathModifierList&, const std::u16string&, const std::u16string&, bool);
  friend void ClearPathModifiers(TPathModifierList&);
  mutable std::mutex lock_;
  std::vector<TPathModifier> entries_;
};

// The process-wide list the name-mapping hook applies.
TPathModifierList& PathModifierList();
// Appends (variable case-folded; folder without one trailing "\", a leading folder variable
// expanded, made absolute against the program's folder); the index, or -1 when the list is full
// or the variable is empty.
int32_t AddPathModifier(TPathModifierList& list, const std::u16string& variable, const std::u16string& folder,
                        bool isDefault);
void ClearPathModifiers(TPathModifierList& list);
// Rewrites each "%name%" of the path: the first modifier of that variable whose result exists
// (tested before any "|"), else the last default one's; unmatched references stay. True when
// something was rewritten.
bool ApplyPathModifiers(const TPathModifierList& list, const std::u16string& path, std::u16string& result);

// The hook through which disk names are rewritten before they are opened; null for none.
using TNameMappingHook = bool (*)(const std::u16string& path, std::u16string& result);
TNameMappingHook SetNameMappingHook(TNameMappingHook hook);
// The name through the hook (the name itself without one or when it rewrites nothing).
std::u16string MapFileName(const std::u16string& name);

// ---- image cache -------------------------------------------------------------------------

enum class TImageError : uint8_t {
  None,     // the store is the decoded picture
  Missing,  // no file of that name: the error picture
  Failed,   // a file that could not be decoded: the error picture
};

class TImageHandle : public TRefObject {
 public:
  TImageHandle(std::u16string key, uint32_t sourceId) : Key(std::move(key)), SourceId(sourceId) {}

  std::mutex Lock;  // held while the picture loads
  const std::u16string Key;
  TBitmapStore* Store = nullptr;
  bool Loaded = false;
  TImageError Error = TImageError::None;
  const uint32_t SourceId;

 protected:
  // Runs under the cache lock (every release of a handle takes it): leaves the cache.
  void Dispose() override;
};

// Releases a handle reference under the cache lock.
void ReleaseImageHandle(TImageHandle* handle);
// Handles alive in the cache.
int32_t LiveImageHandles();

namespace oxKavFileAccessor2 {

// An image over a cache handle's store that holds the handle.
class TKavImage : public TImage {
 public:
  // Takes a new reference on the handle.
  explicit TKavImage(TImageHandle* handle);
  TRef<TImage> Clone() override;
  TImageHandle* Handle() const { return handle_; }

 protected:
  void Dispose() override;

 private:
  TImageHandle* handle_;
};

}  // namespace oxKavFileAccessor2

// What an image opened through an accessor says of its picture: None for any other image.
TImageError ImageErrorOf(TImage* image);

// ---- the accessor --------------------------------------------------------------------------

class TFileAccessor : public TRefObject {
 public:
  using TNotFoundHook = std::function<TRef<TStream>(const std::u16string& name)>;
  using TStreamHook = void (*)(const std::u16string& name, TRef<TStream>& stream);

  // Asserts a source; holds a reference to it.
  explicit TFileAccessor(TFileSource* source);

  // Slot 1: a new accessor on the same source with the same base folder.
  virtual TRef<TFileAccessor> Clone();

  // The source's stream (see TFileSource::OpenStream); OnStream may replace a found one,
  // OnNotFound answers for a missing one.
  TRef<TStream> OpenStream(const std::u16string& name);
  // True when the name is a file as given, or through the name-mapping hook (name becomes
  // that), or as its last component under BaseFolder (name becomes that).
  bool ResolveDiskPath(std::u16string& name);
  TRef<TStream> OpenDiskStream(const std::u16string& name);
  // The picture through the cache, or the error picture; null only when even that cannot be
  // made. With MipLevel above 0 that level is prepared too. ELoadStopped when the calling
  // thread's stop test stopped the load (see the file comment).
  TRef<TImage> OpenImage(const std::u16string& name);
  // The cached image of the source's picture (see the file comment).
  static TRef<TImage> GetImageHandle(TFileSource* source, const std::u16string& name);

  TFileSource* Source;
  int32_t MipLevel = 0;
  TNotFoundHook OnNotFound;
  TStreamHook OnStream = nullptr;
  std::u16string BaseFolder;

 protected:
  void Dispose() override;
};

// A new accessor over a new disk source, with the global accessor's base folder.
TRef<TFileAccessor> CreateDiskFileAccessor();
// The process-wide disk accessor made at start-up (null before).
TFileAccessor* GlobalFileAccessor();

// ---- the error picture -----------------------------------------------------------------------

inline constexpr const char16_t* kImageNotFound = u"Image not found";
inline constexpr const char16_t* kImageLoadError = u"Image load error:";
inline constexpr const char16_t* kVideoNotFound = u"Video not found";
inline constexpr const char16_t* kVideoLoadError = u"Video load error:";

// Makes the picture of two text lines in the text colour on the background colour; null when it
// cannot.
using TErrorImageHook = TRef<TImage> (*)(const std::u16string& line1, const std::u16string& line2,
                                         TColor32 textColor, TColor32 backColor, double weight);
TErrorImageHook SetErrorImageHook(TErrorImageHook hook);
// The first hook: the two lines as a vector text in the default text parameters, centred,
// rendered at the weight as scale; PlainErrorImage when no vectorizer is installed.
TRef<TImage> VectorErrorImage(const std::u16string& line1, const std::u16string& line2, TColor32 textColor,
                              TColor32 backColor, double weight);
// A 256 x 64 picture filled with the background colour.
TRef<TImage> PlainErrorImage(const std::u16string& line1, const std::u16string& line2, TColor32 textColor,
                             TColor32 backColor, double weight);
// The picture that stands for a missing or undecodable file: " <message> " over
// " <last component of the name> ".
TRef<TImage> LoadErrorImage(const std::u16string& name, bool loadFailed, bool isVideo);

// Start-up: the name-mapping hook over PathModifierList, the four built-in modifiers, the
// global accessor. Done frees the global accessor and empties the list.
void InitFileAccessor();
void DoneFileAccessor();
