// The lookup through which translatable texts pass (display names of filters and modifiers,
// presets). No translation handler is installed by the system, so TranslateText answers the
// default; an embedding program (or a test) may install one.
#pragma once

#include <string>
#include <string_view>

// Answers the text for (section, key), or the default. A call with all three empty serves
// callers as the language stamp: its answer changes when the language does.
using TTranslationHandler = std::u16string (*)(std::u16string_view section,
                                               std::u16string_view key,
                                               std::u16string_view fallback);

// Installs the handler (none to remove it); answers the previous one.
TTranslationHandler SetTranslationHandler(TTranslationHandler handler);

std::u16string TranslateText(std::u16string_view section, std::u16string_view key,
                             std::u16string_view fallback);
