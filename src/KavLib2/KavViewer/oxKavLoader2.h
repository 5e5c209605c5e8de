// Opening a show: TKavShowLocator holds the opened project text and its accessor, and hands out
// the show source. OpenExeShow opens the show packed in a player file (or a show file),
// OpenShowFile an unpacked project on disk.
//
// An unpacked project records its files as the Windows paths of the machine it was made on
// ("C:\Shows\pic1.jpg"); they are opened through the file gate, whose drive roots and
// case-insensitive lookup decide where they are here, after the project's "FileMap" and the
// folder variables.
//
// The locator is used from one thread.
#pragma once

#include <string>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"

class TIniFile;
class TKavSource;

inline constexpr const char16_t* kProjectFileName = u"Project.kav";
inline constexpr const char16_t* kExeShowOpenError = u"Executable SlideShow Open Error";

class TKavShowLocator : public TRefObject {
 public:
  // Asserts an accessor. Reads the project text through it (Project stays null when it cannot
  // be opened or read) and, for a mapped source, the project's "FileMap" and "RotationState".
  TKavShowLocator(TFileAccessor* accessor, const std::u16string& projectName, bool ownsAccessor);

  // The show source over the accessor and the project, made on first use (the locator keeps
  // the project). Raises what the source's construction raises for a damaged project.
  TKavSource* GetSource();

  TFileAccessor* Accessor;
  bool OwnsAccessor;
  TIniFile* Project = nullptr;
  std::u16string ProjectName;
  std::u16string Version;
  TKavSource* Source = nullptr;

 protected:
  void Dispose() override;
};

// The show packed in the file, or null with the error text (the unpacker's, or
// kExeShowOpenError when the container has no readable project). A file the show redirection
// names opens its unpacked show instead. The opened show becomes the current one.
TRef<TKavShowLocator> OpenExeShow(const std::u16string& fileName, std::u16string& error);
// A show named on a tool's command line, opened as the player opens it. A file holding a
// container (or one the unpacker refuses with a reason) is a packed show: true, with the show
// opened through OpenExeShow into locator, or locator null and the error text (the unpacker's,
// or kExeShowOpenError) when it cannot be opened. Any other file, and a folder, answer false
// and leave locator and error alone: the caller reads it as an unpacked project.
bool OpenPackedShow(const std::u16string& fileName, TRef<TKavShowLocator>& locator, std::u16string& error);
// A path of a tool's command line in the Windows form the player's names take: a POSIX path is
// made absolute first, a Windows-form path is kept.
std::u16string PlayerPath(const std::string& path);
// The unpacked project of the file, or null when it cannot be read (or its show source cannot
// be built: logged). Its "PathModifiers" replace the process-wide folder variables.
TRef<TKavShowLocator> OpenShowFile(const std::u16string& fileName);

// The current show (the one OpenExeShow opened last), or null. Setting it holds a reference;
// null releases it (shutdown).
TRef<TKavShowLocator> CurrentShowLocator();
void SetCurrentShowLocator(TKavShowLocator* locator);

// Reads the project's "PathModifiers" into the list (emptied first): for n below Count, and
// below the section's line count, the n whose Env<n> is present.
void LoadPathModifiers(TPathModifierList& list, TIniSection* section);
