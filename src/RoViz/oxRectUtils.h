// Integer rectangle lists: sets of non-overlapping rectangles such as the invalid regions of a
// drawing surface. Include adds only the part of a rectangle not covered yet, so the entries
// never overlap; Add appends as it is.
//
// Rectangles hold their left and top edges and exclude their right and bottom ones; an empty
// rectangle (right <= left or bottom <= top) is never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxGeometry.h"

// (MaxInt, MaxInt, MinInt, MinInt): "no rectangle", the start of a union.
TRect InvertedEmptyRect();
bool IsRectEmpty(const TRect& rect);
void OffsetRect(TRect& rect, int32_t dx, int32_t dy);

class TRectList {
 public:
  static constexpr size_t kInitialCapacity = 4;

  // Both empty the list and release its array.
  void Clear();
  void Reset();
  void Offset(int32_t dx, int32_t dy);
  // Appends a non-empty rectangle and returns its index; -1 for an empty one.
  int32_t Add(const TRect& rect);
  // The union of all entries; the inverted empty rectangle for an empty list.
  void GetBounds(TRect& bounds) const;
  bool ContainsPoint(int32_t x, int32_t y) const;
  // Adds the part of rect that no entry covers yet, split into rectangles.
  void Include(const TRect& rect);

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const TRect& operator[](int32_t index) const { return items_[static_cast<size_t>(index)]; }
  size_t Capacity() const { return items_.capacity(); }

 private:
  void Append(const TRect& rect);
  void IncludeFrom(const TRect& rect, int32_t first, int32_t end);

  std::vector<TRect> items_;
};

class TRectListWrapper : public TRefObject {
 public:
  explicit TRectListWrapper(const TRectList& list) : List(list) {}
  TRectList List;
};
