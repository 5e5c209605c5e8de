/*
 * Opens shows and keeps the process-wide current one. A TKavShowLocator reads the project text
 * through its accessor when it is built, and makes the show source only when GetSource is first
 * called. OpenExeShow puts a packed container behind a TPackedFileSource accessor, or follows a
 * redirection to OpenShowFile, which uses a mapped source and sets the accessor's base folder from
 * the show's opt_exefn. A show that OpenExeShow opens becomes current through
 * SetCurrentShowLocator, which holds one reference under a mutex.
 */
#include "KavLib2/KavViewer/oxKavLoader2.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

#include "KavLib2/KavClasses/oxKavSource.h"
#include "KavLib2/KavClasses/oxKavUnpack.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/files.h"

TKavShowLocator::TKavShowLocator(TFileAccessor* accessor, const std::u16string& projectName, bool ownsAccessor)
    : Accessor(accessor), OwnsAccessor(ownsAccessor), ProjectName(projectName) {
  KAV_ASSERT(accessor, "TKavShowLocator.Create - Accessor Not Assigned");
  // A stream that does not open, a load that answers false, or a load that throws all leave
  // Project null. Only the throw is logged.
  if (TRef<TStream> stream = Accessor->OpenStream(projectName)) {
    TRef<TIniFile> project = MakeRef<TIniFile>();
    try {
      // detach moves the reference out of the scoped TRef, so the project outlives this block.
      // Dispose frees it.
      if (project->LoadFromStream(stream.get())) Project = project.detach();
    } catch (const std::exception& e) {
      WriteToGlobalLog(u"Project " + projectName + u" cannot be read: " + Utf8ToWide(e.what()));
    }
  }
  // Callers test Project to tell whether the locator opened.
  if (!Project) return;
  Version = Project->ReadString(u"Main", u"KavVersion", u"");
  // FileMap and RotationState are read only for a mapped source, which is the unpacked-project
  // case. Packed sources skip them.
  if (auto* mapped = dynamic_cast<TMappedFileSource*>(Accessor->Source)) {
    LoadFileMap(mapped, Project->FindSection(u"FileMap"));
    LoadRotationState(mapped, Project->FindSection(u"RotationState"));
  }
}

TKavSource* TKavShowLocator::GetSource() {
  // The false argument leaves Project owned by the locator. If construction throws, Source stays
  // null and the next call tries again.
  if (!Source && Project) Source = MakeRef<TKavSource>(Accessor, Project, false).detach();
  return Source;
}

void TKavShowLocator::Dispose() {
  // Source goes first, because it was built over Project and the accessor.
  FreeAndNil(Source);
  FreeAndNil(Project);
  if (OwnsAccessor) FreeAndNil(Accessor);
  TRefObject::Dispose();
}

TRef<TKavShowLocator> OpenExeShow(const std::u16string& fileName, std::u16string& error) {
  std::u16string showFile;
  // When the redirection names a show file, that file is opened instead. The error is
  // kExeShowOpenError only when it fails to open.
  if (RedirectedShow(fileName, showFile)) {
    TRef<TKavShowLocator> locator = OpenShowFile(showFile);
    error = locator ? u"" : kExeShowOpenError;
    if (locator) SetCurrentShowLocator(locator.get());
    return locator;
  }
  TRef<TKavUnpack> unpack = MakeRef<TKavUnpack>(fileName);
  // An unpacker that cannot open the file supplies its own error text.
  if (!unpack->IsOpen()) {
    error = unpack->ErrorText;
    return nullptr;
  }
  TRef<TFileSource> source = MakeRef<TPackedFileSource>(unpack.detach(), true);
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(source.get());
  error.clear();
  // Names inside the container resolve against the folder of the packed file.
  accessor->BaseFolder = ExtractFilePath(fileName, true);
  // true: the locator owns and frees the accessor. The project is kProjectFileName read from
  // inside the container.
  TRef<TKavShowLocator> locator = MakeRef<TKavShowLocator>(accessor.detach(), kProjectFileName, true);
  if (!locator->Project) {
    error = kExeShowOpenError;
    return nullptr;
  }
  SetCurrentShowLocator(locator.get());
  return locator;
}

bool OpenPackedShow(const std::u16string& fileName, TRef<TKavShowLocator>& locator, std::u16string& error) {
  if (DirectoryExists(fileName)) return false;
  TRef<TKavUnpack> unpack = MakeRef<TKavUnpack>(fileName);
  // A failed open that still carries error text counts as packed: the unpacker recognised the file
  // but refused it, and OpenExeShow then reports that text.
  const bool packed = unpack->IsOpen() || !unpack->ErrorText.empty();
  // The probe is released before OpenExeShow opens the file again.
  unpack.reset();
  if (!packed) return false;
  locator = OpenExeShow(fileName, error);
  return true;
}

std::u16string PlayerPath(const std::string& path) {
  // A backslash or colon marks a Windows-form path, which is kept. "shows/a.kav" is made absolute
  // and normalised, then converted to Windows form.
  if (path.find('\\') != std::string::npos || path.find(':') != std::string::npos) return Utf8ToWide(path);
  return win::WindowsPathOf(std::filesystem::absolute(path).lexically_normal().string());
}

namespace {
std::mutex gCurrentLock;
TKavShowLocator* gCurrent = nullptr;
}  // namespace

TRef<TKavShowLocator> CurrentShowLocator() {
  std::lock_guard<std::mutex> guard(gCurrentLock);
  // Share adds a reference while the lock is held. The returned TRef therefore stays valid even if
  // another thread replaces the current locator right after.
  return TRef<TKavShowLocator>::Share(gCurrent);
}

void SetCurrentShowLocator(TKavShowLocator* locator) {
  // The new reference is taken before the swap, and the old one is released after the lock drops.
  // Setting the same locator twice adds one reference and frees one, a net of zero.
  if (locator) locator->_AddRef();
  TKavShowLocator* old;
  {
    std::lock_guard<std::mutex> guard(gCurrentLock);
    old = std::exchange(gCurrent, locator);
  }
  if (old) old->Free();
}

void LoadPathModifiers(TPathModifierList& list, TIniSection* section) {
  ClearPathModifiers(list);
  if (!section) return;
  // Count may lie: no more entries than the section has lines can be present.
  const int64_t count = std::min<int64_t>(TIniItem::GetInt(section->Find(u"Count"), 0), section->Count());
  // An index whose Env<n> is absent is skipped, so gaps in the numbering are allowed. A missing
  // Def<n> reads as false.
  for (int32_t n = 0; n < count; ++n) {
    TIniItem* variable = section->FindNumbered(u"Env", n);
    if (!variable) continue;
    AddPathModifier(list, TIniItem::GetString(variable), TIniItem::GetString(section->FindNumbered(u"Path", n)),
                    TIniItem::GetBool(section->FindNumbered(u"Def", n), false));
  }
}

TRef<TKavShowLocator> OpenShowFile(const std::u16string& fileName) {
  TRef<TFileSource> source = MakeRef<TMappedFileSource>();
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(source.get());
  TRef<TKavShowLocator> locator = MakeRef<TKavShowLocator>(accessor.detach(), fileName, true);
  if (!locator->Project) return nullptr;
  try {
    // GetSource may throw for a damaged project. The throw is logged and the locator discarded.
    TKavSource* show = locator->GetSource();
    const std::u16string exe = TIniList::ReadString(show->MainSection, u"opt_exefn", u"");
    // File names then resolve from the folder of the executable named by opt_exefn.
    locator->Accessor->BaseFolder = ExtractFilePath(exe, true);
  } catch (const std::exception& e) {
    WriteToGlobalLog(u"Show " + fileName + u" cannot be opened: " + Utf8ToWide(e.what()));
    return nullptr;
  }
  // A project without the section leaves the process-wide list as it was.
  if (TIniSection* modifiers = locator->Project->FindSection(u"PathModifiers"))
    LoadPathModifiers(PathModifierList(), modifiers);
  return locator;
}
