#pragma once
// The outline of the profiles: group headers that cannot be selected, the
// profiles with their network kind and a green (active) or red dot. Rows are
// rebuilt only when what they show changed, and the selection follows the
// profile's id across rebuilds; the arrow keys step over the group headers.
// Every group stays open, and the selected profile's row is filled with the
// outline's plain selection blue.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/frame/controls/forms/ExpandedOutlineView.h"
#include "app/ui/preferences/profiles/ProfilesOutline.h"

class QStandardItemModel;

namespace kestovar::ui {

class ProfilesOutlineView : public ExpandedOutlineView {
    Q_OBJECT
public:
    explicit ProfilesOutlineView(QWidget* parent = nullptr);

    void setRows(const std::vector<ProfileOutlineRow>& rows);
    const std::vector<ProfileOutlineRow>& rows() const { return rows_; }

    // Selects the profile with this id; none or an id not shown clears the selection.
    void selectProfile(std::optional<std::int64_t> profileId);
    std::optional<std::int64_t> selectedProfileId() const { return selectedId_; }
    bool showsProfile(std::int64_t profileId) const;
    // The selected profile got another id (a new profile stored): it stays selected through the next rows.
    void renameSelection(std::int64_t from, std::int64_t to);

    // Called when the user (or selectProfile) changes the selected profile.
    void onSelectionChanged(std::function<void(std::optional<std::int64_t>)> changed);

    static constexpr int profileIdRole = Qt::UserRole + 1;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    // A click on a group header leaves the shown profile selected.
    void mousePressEvent(QMouseEvent* event) override;

private:
    QModelIndex indexOfProfile(std::int64_t profileId) const;
    void followSelection();

    QStandardItemModel* model_ = nullptr;
    std::vector<ProfileOutlineRow> rows_;
    std::optional<std::int64_t> selectedId_;
    bool rebuilding_ = false;
    std::function<void(std::optional<std::int64_t>)> changed_;
};

}  // namespace kestovar::ui
