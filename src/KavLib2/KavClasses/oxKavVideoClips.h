// Routines over the project's object tree shared by the slide loader, the video object, the
// object factory, the transition catalogue and the music side: a slide section's root
// container, video-clip descriptions by GUID and the slide that shows a clip, texts of the form
// key ":" value. (The tiles tag of animated pictures lives with the bitmap stores.)
//
// Names, types and GUIDs are compared without regard to case. The recursive clip search
// descends at most kIniMaxDepth levels, as deep as the ini model nests objects.
#pragma once

#include <cstdint>
#include <string>

#include "RoViz/Graphics/oxTilesTag.h"
#include "RoViz/Win32/SysObj2.h"

class TIniList;
class TIniObject;
class TIniFile;

// The first child object of type "Root"; a new "Container:Root" in the section when there is
// none. Null only for a null section.
TIniObject* FindRootContainer(TIniList* section);

// Among the node's child objects, the first of type "VideoClip" whose ClipGUID equals guid.
TIniObject* FindVideoClipNode(const TIniList* node, const std::u16string& guid);

// Whether an object of type "Video" under the node (at any depth, "KeyPoint" objects skipped)
// shows the clip; an empty guid matches any video object.
bool ContainsVideoClip(const TIniList* node, const std::u16string& guid);

// The start (ms) of the first slide (1 .. [Times] opt_slidescount) whose section holds the clip:
// 0 for the first slide, [Times] opt_synchpos<n - 1> for slide n. -1 without a project, [Main]
// or [Times], or when no slide holds it.
double GetVideoClipSlideTime(const TIniFile* project, const std::u16string& guid);

// name + ":" + n.
std::u16string MakeIndexedName(const std::u16string& name, int32_t n);
// The text after the first ":"; empty without one.
std::u16string AfterFirstColon(const std::u16string& text);
// In "key:value,key:value", the value of the first field whose key equals key; empty when none.
std::u16string FindColonValue(const std::u16string& list, const std::u16string& key);
