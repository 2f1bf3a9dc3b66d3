/*
 * Decides which rows the outline may show, by the last key of the id and by the search text.
 * matchesApplicationSearch lowercases only the name, so the search text has to come from
 * applicationSearchText.
 */
#include "app/ui/preferences/editor/ApplicationFilter.h"

#include <array>
#include <string_view>

#include "app/ui/preferences/editor/ApplicationStateTree.h"

namespace kestovar::ui {

namespace {

constexpr std::array<std::string_view, 3> kEditorHiddenKeys = {"kestovar.group.System",
                                                               "kestovar.group.SystemNonEssentials",
                                                               "local.kestovar.Kestovar"};

}  // namespace

bool isHiddenApplicationId(const std::string& id) {
    const std::vector<std::string> keys = applicationIdKeys(id);
    // An id without keys, such as "" or "|", counts as not hidden; the check also keeps back() off
    // an empty vector.
    if (keys.empty()) return false;
    for (std::string_view hidden : kEditorHiddenKeys)
        if (keys.back() == hidden) return true;
    return false;
}

QString applicationSearchText(const QString& typed) {
    QString text = typed.toLower();
    qsizetype first = 0;
    while (first < text.size() && text.at(first) == QLatin1Char(' ')) ++first;
    // Text of spaces only ends with last equal to first and gives an empty search, which accepts
    // every name.
    qsizetype last = text.size();
    while (last > first && text.at(last - 1) == QLatin1Char(' ')) --last;
    return text.mid(first, last - first);
}

bool matchesApplicationSearch(const ExtendedAppState& state, const QString& searchText) {
    if (searchText.isEmpty()) return true;
    return QString::fromStdString(state.displayedName).toLower().contains(searchText);
}

}  // namespace kestovar::ui
