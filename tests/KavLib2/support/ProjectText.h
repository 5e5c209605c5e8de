// Writes project texts ("Project.kav") from a compact description, for tests of the document
// model and of everything that reads a project.
//
// A description is a list of lines "path=value": the path names a section, then any number of
// objects as "Name:Type", then a key, separated by "/":
//
//   Main/opt_repeat=close
//   Main/TheEffect:AnEffect/dissolve:Effect/stdidx=2
//   Slide2/TheEffect:AnEffect/ref=dissolve
//
// Sections, objects and keys appear in the order they are first named; naming one again adds
// to it (a key named again gets the new value). Blank lines and lines starting with "#" are
// skipped. Shortcuts write the common shapes: Times (slide count and end times), Catalogue
// entries and slide transition entries. Text() writes CR LF lines with objects indented by two
// blanks, as the ini model writes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "RoViz/oxIni.h"

namespace projecttext {

class TProjectText {
 public:
  TProjectText() = default;
  explicit TProjectText(const std::string& description) { Describe(description); }

  // Adds every "path=value" line of a description.
  TProjectText& Describe(const std::string& description) {
    size_t start = 0;
    while (start <= description.size()) {
      size_t end = description.find('\n', start);
      if (end == std::string::npos) end = description.size();
      std::string line = Trim(description.substr(start, end - start));
      if (!line.empty() && line[0] != '#') {
        const size_t equals = line.find('=');
        EXPECT_NE(equals, std::string::npos) << "no '=' in " << line;
        if (equals != std::string::npos) Set(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
      }
      start = end + 1;
    }
    return *this;
  }

  // One key by its path.
  TProjectText& Set(const std::string& path, const std::string& value) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
      parts.push_back(path.substr(start, slash - start));
    parts.push_back(path.substr(start));
    EXPECT_GE(parts.size(), 2u) << "a path needs a section and a key: " << path;
    if (parts.size() < 2) return *this;
    TNode* node = Child(root_, parts[0], "", TNode::kSection);
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
      const size_t colon = parts[i].rfind(':');
      node = Child(*node, parts[i].substr(0, colon),
                   colon == std::string::npos ? "" : parts[i].substr(colon + 1), TNode::kObject);
    }
    Child(*node, parts.back(), "", TNode::kKey)->value = value;
    return *this;
  }

  // [Times]: the slide count and each slide's end time, and an (empty) section per slide.
  TProjectText& Times(const std::vector<int>& stops) {
    Set("Times/opt_slidescount", std::to_string(stops.size()));
    for (size_t i = 0; i < stops.size(); ++i) {
      Set("Times/opt_synchpos" + std::to_string(i + 1), std::to_string(stops[i]));
      Child(root_, "Slide" + std::to_string(i + 1), "", TNode::kSection);
    }
    return *this;
  }

  // [Main] TheEffect with its default time.
  TProjectText& DefaultTime(int time) { return Set("Main/TheEffect:AnEffect/time", std::to_string(time)); }

  // A catalogue definition "name:Effect" with its keys.
  TProjectText& Entry(const std::string& name, const std::vector<std::pair<std::string, std::string>>& keys) {
    for (const auto& [key, value] : keys) Set("Main/TheEffect:AnEffect/" + name + ":Effect/" + key, value);
    return *this;
  }

  // The transition entry of slide n (1-based): ref and the keys it overrides.
  TProjectText& SlideEffect(int n, const std::string& ref,
                            const std::vector<std::pair<std::string, std::string>>& keys = {}) {
    const std::string base = "Slide" + std::to_string(n) + "/TheEffect:AnEffect/";
    Set(base + "ref", ref);
    for (const auto& [key, value] : keys) Set(base + key, value);
    return *this;
  }

  std::string Text() const {
    std::string text;
    for (const TNode& section : root_.children) {
      if (!text.empty()) text += "\r\n";
      text += "[" + section.name + "]\r\n";
      Write(section, 0, text);
    }
    return text;
  }

  // The text loaded into a new document.
  TRef<TIniFile> Load() const {
    TRef<TIniFile> doc = MakeRef<TIniFile>();
    EXPECT_TRUE(doc->LoadFromText(Text()));
    return doc;
  }

 private:
  struct TNode {
    enum TKind { kSection, kObject, kKey } kind = kSection;
    std::string name, type, value;
    std::vector<TNode> children;
  };

  static std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
  }

  static TNode* Child(TNode& parent, const std::string& name, const std::string& type, TNode::TKind kind) {
    for (TNode& child : parent.children)
      if (child.kind == kind && child.name == name && child.type == type) return &child;
    parent.children.push_back(TNode{kind, name, type, "", {}});
    return &parent.children.back();
  }

  static void Write(const TNode& node, int indent, std::string& text) {
    const std::string pad(static_cast<size_t>(indent), ' ');
    for (const TNode& child : node.children) {
      if (child.kind == TNode::kKey) {
        text += pad + child.name + "=" + child.value + "\r\n";
      } else {
        text += pad + "object " + child.name + ":" + child.type + "\r\n";
        Write(child, indent + 2, text);
        text += pad + "end\r\n";
      }
    }
  }

  TNode root_;
};

}  // namespace projecttext
