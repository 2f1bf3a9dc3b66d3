/*
 * Lists stored profile names as pop-up rows and translates between the two. Row 0 is "Automatic",
 * row 1 the separator, and name i sits at row i + 2. After reload() a pop-up needs fill() again,
 * or its rows no longer match the names.
 */
#include "app/ui/schedule/dialogs/SchedulableProfiles.h"

#include <QSignalBlocker>

#include "app/profiles/ProfileNames.h"
#include "app/ui/frame/controls/menus/MenuWithSeparator.h"
#include "app/ui/schedule/dialogs/ScheduleText.h"

namespace kestovar::ui {

QString SchedulableProfiles::title(const std::string& storedName) {
    if (storedName == noProfileName)
        return scheduleText("Default", "Default profile name used when no other is active");
    return QString::fromStdString(storedName);
}

void SchedulableProfiles::reload() {
    if (!names_) return;
    internalItems_ = names_();
    items_.clear();
    items_.push_back(scheduleText("Automatic",
                                  "Label for auto profile (ie no profile manually selected) in a programmed "
                                  "activation period"));
    items_.push_back(separatorMarkerTitle);
    for (const std::string& name : internalItems_) items_.push_back(title(name));
}

// Positions below 2 include -1, no selection. With two names, position 3 gives the second and
// position 4 is past the end, so none.
std::optional<std::string> SchedulableProfiles::storedName(int position) const {
    if (position < 2) return std::nullopt;
    const auto index = static_cast<std::size_t>(position - 2);
    if (index >= internalItems_.size()) return std::nullopt;
    return internalItems_[index];
}

int SchedulableProfiles::position(const std::optional<std::string>& storedName) const {
    if (!storedName) return 0;
    for (std::size_t i = 0; i < internalItems_.size(); ++i) {
        if (internalItems_[i] == *storedName) return static_cast<int>(i) + 2;
    }
    return 0;
}

void SchedulableProfiles::fill(QComboBox& popUp) const {
    // Clearing and adding rows moves the current index; callers would otherwise take that for a
    // choice.
    const QSignalBlocker quiet(&popUp);
    popUp.clear();
    for (const QString& item : items_) {
        if (item == separatorMarkerTitle) {
            // The separator takes up a row, which keeps pop-up rows equal to positions in items_.
            popUp.insertSeparator(popUp.count());
        } else {
            popUp.addItem(item);
        }
    }
}

}  // namespace kestovar::ui
