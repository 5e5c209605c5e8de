// Relative paths, the program's folder as a base, and the search for variables written between
// percent signs.
//
// Paths are wide Windows-form texts ("\" separates, "X:" is a drive). A path that begins with
// "/" is a POSIX path the file gate takes as it is, so it counts as absolute here. Positions are
// 0-based.
#pragma once

#include <cstddef>
#include <string>

// Adds or removes one final "\"; an empty path stays empty.
void SetTrailingBackslash(std::u16string& path, bool present);

// A path with a drive part (or beginning with "/") is answered as it is. Otherwise each leading
// "..\" removes one folder from the end of the base, never the drive itself, and the rest is
// joined to what remains; a path of "..\" parts only gives the shortened base without a
// trailing "\".
std::u16string ResolveRelativePath(const std::u16string& base, const std::u16string& path);
// ResolveRelativePath against the program's folder.
std::u16string ExpandProgramPath(const std::u16string& path);
// Against the program's folder, or the current folder.
std::u16string ExpandPath(const std::u16string& path, bool fromProgramFolder);

// From position on, finds the next "%" and the next "%" after it. When both exist, token is the
// text from the first to the second "%" inclusive (case-folded when asked), position moves past
// it and the answer is true; otherwise position moves to the end of the text and the answer is
// false.
bool NextEnvVarRef(const std::u16string& text, size_t& position, std::u16string& token, bool foldCase);
