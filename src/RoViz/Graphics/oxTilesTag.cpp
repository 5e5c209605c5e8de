/*
 * Adds a tiles tag to a bitmap store's tag list and finds the first tiles tag among a store's
 * tags; a null store is ignored.
 */
#include "RoViz/Graphics/oxTilesTag.h"

#include "RoViz/Graphics/oxImage.h"

TTilesTag::TTilesTag(TBitmapStore* store) {
  if (!store) return;
  // The store's tags keep this reference to the tag.
  _AddRef();
  store->GetTags()->Add(this);
}

TTilesTag* FindTilesTag(TBitmapStore* store) {
  if (!store) return nullptr;
  TList* tags = store->GetTags();
  for (int32_t i = 0; i < tags->Count(); ++i)
    if (auto* tag = dynamic_cast<TTilesTag*>(tags->Get(i))) return tag;
  return nullptr;
}
