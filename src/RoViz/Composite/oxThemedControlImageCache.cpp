/*
 * Keeps state pictures in a vector searched linearly by exact key. Put keeps each key once by
 * overwriting the entry Find returns. Get reports a miss as a null image with a zero offset.
 */
#include "RoViz/Composite/oxThemedControlImageCache.h"

int32_t TImageCache::Find(const std::u16string& key) const {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (entries_[static_cast<size_t>(i)].Key == key) return i;
  return -1;
}

void TImageCache::Put(const std::u16string& key, TRef<TImage> image, TPoint offset) {
  const int32_t index = Find(key);
  if (index < 0) {
    entries_.push_back(TFrameControlImage{key, std::move(image), offset});
    return;
  }
  TFrameControlImage& entry = entries_[static_cast<size_t>(index)];
  entry.Image = std::move(image);
  entry.Offset = offset;
}

bool TImageCache::Get(const std::u16string& key, TImage*& image, TPoint& offset) const {
  const int32_t index = Find(key);
  if (index < 0) {
    image = nullptr;
    offset = TPoint{0, 0};
    return false;
  }
  const TFrameControlImage& entry = entries_[static_cast<size_t>(index)];
  // The pointer is borrowed from the entry's reference and is not counted.
  image = entry.Image.get();
  offset = entry.Offset;
  return true;
}
