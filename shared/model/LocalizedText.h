#pragma once
// Display texts of the model's enumerations: the English text is the key of the
// localized strings, the comment tells translators where it is shown.
#include <string>

namespace kestovar {

struct LocalizedText {
    const char* text;
    const char* comment;
};

// The shown form of a text. English for now: the translator hook of the
// bundle layer plugs in here once it exists.
inline std::string localizedString(const LocalizedText& t) {
    return t.text;
}

}  // namespace kestovar
