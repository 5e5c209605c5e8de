/*
 * Keeps one process-wide handler in an atomic. TranslateText calls it when one is installed and
 * otherwise returns the fallback as a new string.
 */
#include "RoViz/Text/oxTranslate.h"

#include <atomic>

namespace {
std::atomic<TTranslationHandler> handler{nullptr};
}  // namespace

TTranslationHandler SetTranslationHandler(TTranslationHandler value) {
  return handler.exchange(value, std::memory_order_acq_rel);
}

std::u16string TranslateText(std::u16string_view section, std::u16string_view key,
                             std::u16string_view fallback) {
  if (TTranslationHandler h = handler.load(std::memory_order_acquire)) {
    return h(section, key, fallback);
  }
  return std::u16string(fallback);
}
