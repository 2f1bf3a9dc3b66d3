#pragma once
// The schedule editor's own texts, localized by their English words.
#include <QString>
#include <string_view>

#include "platform/bundle/Localized.h"

namespace kestovar::ui {

inline QString scheduleText(std::string_view text, std::string_view comment) {
    return QString::fromStdString(localized(text, comment));
}

}  // namespace kestovar::ui
