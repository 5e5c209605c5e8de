/*
 * Resolves relative paths against a base folder, the program folder or the current folder, and
 * scans texts for references written between percent signs.
 */
#include "RoViz/Win32/oqPathUtils.h"

#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxCaseFolding.h"

void SetTrailingBackslash(std::u16string& path, bool present) {
  if (path.empty()) return;
  bool has = path.back() == u'\\';
  if (present && !has) path.push_back(u'\\');
  if (!present && has) path.pop_back();
}

std::u16string ResolveRelativePath(const std::u16string& base, const std::u16string& path) {
  if (ExtractFileDriveLength(path) > 0 || (!path.empty() && path[0] == u'/')) return path;
  std::u16string folder = base;
  SetTrailingBackslash(folder, false);
  const size_t drive = ExtractFileDriveLength(folder);
  size_t start = 0;
  // Example: base "C:\a\b\" and path "..\..\x". "C:\a\b" loses "\b", then "\a", leaving "C:"; a
  // third "..\" would find no "\" and change nothing. The result is "C:\x". start grows only after
  // a match, so it never passes the path's end.
  while (path.compare(start, 3, u"..\\") == 0) {
    size_t cut = folder.find_last_of(u'\\');
    // The drive ("C:", "\\srv\share") is as far up as a path goes.
    if (cut != std::u16string::npos && cut >= drive) folder.erase(cut);
    start += 3;
  }
  if (start == path.size()) return folder;
  return CombinePath(folder, path.substr(start));
}

std::u16string ExpandProgramPath(const std::u16string& path) { return ResolveRelativePath(ProgramFolder(), path); }

std::u16string ExpandPath(const std::u16string& path, bool fromProgramFolder) {
  return ResolveRelativePath(fromProgramFolder ? ProgramFolder() : GetCurrentDir(), path);
}

bool NextEnvVarRef(const std::u16string& text, size_t& position, std::u16string& token, bool foldCase) {
  // A position at or past the end finds nothing, without searching.
  size_t open = position < text.size() ? text.find(u'%', position) : std::u16string::npos;
  size_t close = open == std::u16string::npos ? open : text.find(u'%', open + 1);
  if (close == std::u16string::npos) {
    position = text.size();
    return false;
  }
  // Example: "a%HOME%b" from position 0 gives open 1, close 6, token "%HOME%" and position 7. In
  // "50%" the lone "%" has no partner and ends the search.
  token = text.substr(open, close - open + 1);
  if (foldCase) token = CaseFold(token);
  position = close + 1;
  return true;
}
