#pragma once
// Display texts of the model's enumerations: the English text is the key of the
// localized strings, the comment tells translators where it is shown.
#include <string>

#include "platform/bundle/Localized.h"

namespace kestovar {

struct LocalizedText {
    const char* text;
    const char* comment;
};

// The shown form of a text, through the bundle's translator.
inline std::string localizedString(const LocalizedText& t) {
    return localized(t.text, t.comment);
}

}  // namespace kestovar
