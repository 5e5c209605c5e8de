// Pictures of control states by text key, in insertion order. A key occurs at most once: Put
// replaces the entry it finds. An entry may hold no image (a state its theme does not draw).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Graphics/oxImage.h"
#include "RoViz/oxGeometry.h"

struct TFrameControlImage {
  std::u16string Key;
  TRef<TImage> Image;  // owned by the cache; may be null
  TPoint Offset{};     // the picture's top-left corner relative to the control
};

class TImageCache {
 public:
  // The index of the entry with the key (exact, case-sensitive), searching from the last entry;
  // -1 when absent.
  int32_t Find(const std::u16string& key) const;
  // Replaces the image and offset of an existing entry, or appends one.
  void Put(const std::u16string& key, TRef<TImage> image, TPoint offset);
  // True with the entry's values; false with no image and the offset (0, 0).
  bool Get(const std::u16string& key, TImage*& image, TPoint& offset) const;
  void Clear() { entries_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }

 private:
  std::vector<TFrameControlImage> entries_;
};
