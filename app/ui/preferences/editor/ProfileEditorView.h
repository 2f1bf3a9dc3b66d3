#pragma once
// The editor of one profile beside the profiles' list: its data limit (on or
// off, an amount in megabytes or gigabytes, warning and alarm thresholds), the
// rule that resets its counted traffic, and which applications may use the
// network under it (an outline with a filter field; applications are added by
// drop or through a file dialog, and removed). Every change goes into the
// profiles' edit session as one undo group; nothing here writes the store.
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/profiles/ExtendedAppState.h"

namespace kestovar {
class Calendar;
class Clock;
class OverrideRepository;
class ProfileEditSession;
}  // namespace kestovar

namespace kestovar::ui {

class ProfileEditorBody;

struct ProfileEditorEnvironment {
    // The coalescing table that names the application a dropped or chosen
    // path is counted under. None: each path counts under itself.
    std::shared_ptr<const OverrideRepository> overrides;
    // The application states of the presentation tree as they are now; an
    // application added to a profile takes its shown name and icon from there
    // when the tree knows it. May be empty.
    std::function<ApplicationStates()> liveApplicationStates;
    // Asks the user for applications and hands over the chosen paths; never
    // called back when the user cancels. Empty: a window-modal file dialog.
    std::function<void(QWidget* parent, std::function<void(const QStringList& paths)> chosen)> chooseApplications;
    // Resets the counted traffic of a stored profile at once (outside the
    // edit): the profile's id, its reset type and the day to keep as its reset
    // day; `done` runs on the main thread afterwards. Empty: no reset button.
    std::function<void(std::int64_t profileId, int resetType, int resetDay, std::function<void()> done)> resetTraffic;
    // Opens an anchor of the help book.
    std::function<void(const std::string& anchor)> openHelp;
    // Today for a reset by hand: the day on this calendar at this clock's
    // present. None: the shared calendar and the process clock.
    std::shared_ptr<const Calendar> calendar;
    std::shared_ptr<Clock> clock;
};

class ProfileEditorView : public QWidget {
    Q_OBJECT
public:
    explicit ProfileEditorView(ProfileEditorEnvironment environment, QWidget* parent = nullptr);
    ~ProfileEditorView() override;

    // Shows the profile of the session with this id; nullptr, no id or an id
    // the session does not hold shows nothing editable. The editor does not
    // listen to the session: after a change made elsewhere (undo, redo,
    // revert, apply) call edit() again with the same session and id, which
    // re-reads the profile and keeps the filter text. The session must
    // outlive the editor or be replaced through edit() before it goes.
    void edit(ProfileEditSession* session, std::optional<std::int64_t> profileId);

    ProfileEditSession* session() const;
    std::optional<std::int64_t> profileId() const;

private:
    std::unique_ptr<ProfileEditorBody> body_;
};

}  // namespace kestovar::ui
