#pragma once
// Which rows the editor's outline shows: never the two system groups (they
// cannot be blocked) nor this application with its helpers, and, while the
// user searches, only applications whose name holds the search text.
#include <QString>
#include <string>

#include "app/profiles/ExtendedAppState.h"

namespace kestovar::ui {

// Hidden rows are those whose top-level key (the id's last key) is one of the
// hidden keys, compared whole: another application whose key merely ends the
// same way stays visible and can be blocked.
bool isHiddenApplicationId(const std::string& id);

// The search as typed: lowercased, spaces trimmed at both ends (tabs stay).
QString applicationSearchText(const QString& typed);
// An empty search accepts every name.
bool matchesApplicationSearch(const ExtendedAppState& state, const QString& searchText);

}  // namespace kestovar::ui
