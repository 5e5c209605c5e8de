/*
 * Finds video clips in the project's ini object tree and splits key:value texts. ContainsClip
 * walks child objects recursively looking for "Video" objects. GetVideoClipSlideTime combines that
 * search with the numbering of the "SlideN" sections and the [Times] section to place a clip's
 * first slide in time. No state is kept between calls. Every routine only reads the nodes it is
 * given, except FindRootContainer, which adds a root container to a section that lacks one.
 */
#include "KavLib2/KavClasses/oxKavVideoClips.h"

#include <vector>

#include "RoViz/oxCaseFolding.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxIniText.h"
#include "RoViz/oxTextUtils.h"

namespace {

// An object's type is its Value, compared with the type name without regard to case; every type
// test below goes through here.
bool IsType(const TIniObject* object, std::string_view type) {
  return ini_text::SameName(object->Value, type);
}

std::u16string ClipGuidOf(const TIniObject* object) {
  return TIniItem::GetString(object->FindBytes("ClipGUID"));
}

// Depth counts levels below the starting node; past kIniMaxDepth only that branch answers false,
// and the search goes on with the remaining siblings above it.
bool ContainsClip(const TIniList* node, const std::u16string& guid, int32_t depth) {
  if (depth > kIniMaxDepth) return false;
  for (TIniObject* child = node->FirstObject(); child; child = node->NextObject(child)) {
    // "KeyPoint" children are skipped before any descent, so a video object nested under a key
    // point is never found.
    if (IsType(child, "KeyPoint")) continue;
    if (IsType(child, "Video")) {
      // With an empty guid the first "Video" object met answers true, whatever its ClipGUID; a
      // non-matching "Video" object is not descended into.
      if (guid.empty() || SameText(ClipGuidOf(child), guid)) return true;
    } else if (ContainsClip(child, guid, depth + 1)) {
      return true;
    }
  }
  return false;
}

// n for a section named "Slide" (any case) followed by the decimal n as IntToStr writes it;
// 0 for any other name.
int32_t SlideNumberOf(const std::string& name) {
  // Example: "Slide12" gives 12. "Slide012" fails because ToIntDef gives 12 but "12" differs from
  // "012", so it gives 0. "Slide" alone fails the size test, and "Slide0" or "Slide-3" fail n > 0.
  if (name.size() < 6 || !ini_text::SameName(std::string_view(name).substr(0, 5), "Slide")) return 0;
  const std::string digits = name.substr(5);
  const int32_t n = ini_text::ToIntDef(digits, 0);
  return n > 0 && std::to_string(n) == digits ? n : 0;
}

}  // namespace

TIniObject* FindRootContainer(TIniList* section) {
  if (!section) return nullptr;
  for (TIniObject* child = section->FirstObject(); child; child = section->NextObject(child))
    if (IsType(child, "Root")) return child;
  // The section gains a new child here, so looking up the root also changes the tree when none
  // exists.
  return TIniObject::Create(section, u"Container", u"Root");
}

TIniObject* FindVideoClipNode(const TIniList* node, const std::u16string& guid) {
  if (!node) return nullptr;
  for (TIniObject* child = node->FirstObject(); child; child = node->NextObject(child))
    if (IsType(child, "VideoClip") && SameText(ClipGuidOf(child), guid)) return child;
  return nullptr;
}

bool ContainsVideoClip(const TIniList* node, const std::u16string& guid) {
  return node && ContainsClip(node, guid, 0);
}

double GetVideoClipSlideTime(const TIniFile* project, const std::u16string& guid) {
  if (!project || !project->FindSection(u"Main")) return -1;
  const TIniSection* times = project->FindSection(u"Times");
  if (!times) return -1;
  // A missing opt_slidescount reads as 0, so no section passes the n > count test and the result
  // is -1.
  const int32_t count = TIniItem::GetInt(times->FindBytes("opt_slidescount"), 0);
  // The first slide in number order, found among the sections the project has, so that a
  // lying slide count costs nothing.
  int32_t first = 0;
  const std::vector<TIniSection*> sections = project->Sections ? project->Sections->Members()
                                                               : std::vector<TIniSection*>();
  for (const TIniSection* candidate : sections) {
    const int32_t n = SlideNumberOf(candidate->Name);
    // Once a slide is found, only lower numbers are tried, so the result is the lowest matching
    // slide whatever order the sections come in. Example: Slide3 seen before Slide1, both holding
    // the clip, ends with first = 1.
    if (n < 1 || n > count || (first != 0 && n >= first)) continue;
    // The section is looked up again by its name before the clip search.
    if (ContainsVideoClip(project->FindSectionBytes(candidate->Name), guid)) first = n;
  }
  if (first == 0) return -1;
  // Slide 1 starts at 0 without reading [Times].
  if (first == 1) return 0;
  // Slide n starts at the opt_synchpos entry numbered n - 1, so slide 3 reads entry 2; a missing
  // entry reads as 0.
  return TIniItem::GetFloat(times->FindNumbered(u"opt_synchpos", first - 1), 0);
}

std::u16string MakeIndexedName(const std::u16string& name, int32_t n) {
  return name + u":" + IntToStr(n);
}

std::u16string AfterFirstColon(const std::u16string& text) {
  const size_t colon = text.find(u':');
  // Everything after the first colon is kept, further colons included; "a:b:c" gives "b:c".
  return colon == std::u16string::npos ? std::u16string() : text.substr(colon + 1);
}

std::u16string FindColonValue(const std::u16string& list, const std::u16string& key) {
  size_t start = 0;
  // Running while start <= size makes the text after the last comma (or an empty list) a field of
  // its own; fields without a colon are passed over.
  while (start <= list.size()) {
    size_t end = list.find(u',', start);
    if (end == std::u16string::npos) end = list.size();
    const std::u16string field = list.substr(start, end - start);
    const size_t colon = field.find(u':');
    // Example: in "a:1,B:2" the key "b" matches "B" and gives "2"; only the key part is compared,
    // without regard to case.
    if (colon != std::u16string::npos && SameText(field.substr(0, colon), key))
      return field.substr(colon + 1);
    start = end + 1;
  }
  return {};
}
