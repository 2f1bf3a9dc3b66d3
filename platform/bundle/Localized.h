#pragma once
// Localization of user-visible text. Texts are written in English in the code;
// a translator (the application installs Qt's) may replace them. Without one
// the text comes back unchanged.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar {

// `comment` tells translators where the text appears.
std::string localized(std::string_view text, std::string_view comment = {});

// Fills a localized format's "%@" placeholders in order and its "%N$@" ones by position (a translation may
// reorder them). Values go in as they stand: a "%@" inside a value is not filled again.
std::string fillLocalizedFormat(const std::string& format, const std::vector<std::string>& args);

using LocalizationTranslator = std::function<std::string(std::string_view text, std::string_view comment)>;
// Replaces the translator for the whole process; an empty one restores the identity.
void setLocalizationTranslator(LocalizationTranslator translator);

}  // namespace kestovar
