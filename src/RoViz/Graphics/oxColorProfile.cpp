/*
 * Keeps a list of profile readers, each with its extension patterns already normalised, and asks
 * them in registration order for a picture's colour profile. Because registration normalises every
 * pattern once, FindColorProfile only has to compare with SameExtension. The off switch is an
 * atomic flag, checked before any reader is asked. When no stream is given, the named file is read
 * and held only for the walk. The position saved before the loop is put back after each reader
 * that answers null.
 */
#include "RoViz/Graphics/oxColorProfile.h"

#include <atomic>

#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxStream.h"

namespace {

// One registration: the reader and its patterns in the ".ext" form that NormalizeExtension gives.
struct TProfileLoader {
  TColorProfileReader Reader;
  std::vector<std::u16string> Patterns;
};

// A function-local static, so the list exists on first use whatever order static objects are built
// in.
std::vector<TProfileLoader>& Loaders() {
  static std::vector<TProfileLoader> loaders;
  return loaders;
}

std::atomic<bool> gProfilesOff{false};

// Lowers only ASCII A to Z by adding 32; every other character, non-ASCII letters included, stays
// as it is.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

std::u16string NormalizeExtension(const std::u16string& extension) {
  // Example: u" *.ICC" skips the space and the star and leaves ".ICC"; u"icc" gains a dot and
  // becomes ".icc".
  size_t i = 0;
  while (i < extension.size() && extension[i] < 33) ++i;
  if (i < extension.size() && extension[i] == u'*') ++i;
  std::u16string result = extension.substr(i);
  if (result.empty() || result[0] != u'.') result.insert(result.begin(), u'.');
  return result;
}

bool SameExtension(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

void RegisterColorProfileReader(TColorProfileReader reader, const std::vector<std::u16string>& patterns) {
  TProfileLoader loader{reader, {}};
  for (const std::u16string& pattern : patterns) loader.Patterns.push_back(NormalizeExtension(pattern));
  Loaders().push_back(std::move(loader));
}

void ClearColorProfileReaders() { Loaders().clear(); }

void UnregisterColorProfileReader(TColorProfileReader reader) {
  // erase_if removes every entry with this reader pointer, duplicate registrations included.
  std::erase_if(Loaders(), [reader](const TProfileLoader& loader) { return loader.Reader == reader; });
}

void SetColorProfilesOff(bool off) { gProfilesOff.store(off); }
bool ColorProfilesOff() { return gProfilesOff.load(); }

TRef<TColorProfile> FindColorProfile(TStream* stream, const std::u16string& fileName) {
  if (ColorProfilesOff() || Loaders().empty()) return nullptr;
  TRef<TStream> held = TRef<TStream>::Share(stream);
  // held is null only when no stream was given; then the named file is read instead.
  if (!held) {
    held = ReadFile(fileName);
    if (!held) return nullptr;
  }
  const std::u16string extension = ExtractFileExt(fileName);
  const int64_t position = held->GetPosition();
  for (const TProfileLoader& loader : Loaders()) {
    // An empty pattern list, or a name without an extension, makes the reader a candidate;
    // otherwise one case-insensitive equal pattern is enough.
    bool matches = loader.Patterns.empty() || extension.empty();
    for (const std::u16string& pattern : loader.Patterns) matches = matches || SameExtension(pattern, extension);
    if (!matches) continue;
    TRef<TColorProfile> profile = loader.Reader(held.get(), fileName);
    if (profile) return profile;
    held->SetPosition(position);
  }
  return nullptr;
}
