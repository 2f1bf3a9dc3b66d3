#pragma once
// The Profiles pane's commands as decisions over one edit session, with no
// widget: which commands are on, new, rename and remove of the shown profile,
// undo and redo, apply and revert, and whether leaving the pane has to ask
// first and with which words. The pane turns the answers into sheets, the
// outline's selection and a re-read of the editor.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/profiles/ProfileEditSession.h"
#include "app/profiles/StoreError.h"

namespace kestovar {
class ConfigurationStore;
}

namespace kestovar::ui {

struct ProfilesCommandsEnabled {
    bool apply = false, revert = false, add = false, remove = false, rename = false;
    bool undo = false, redo = false;
    // The session's names for the next undo and redo; empty when there is none.
    std::string undoName, redoName;
};

class ProfilesCommands {
public:
    // The active profile as the activation controller has it now. Empty: none.
    explicit ProfilesCommands(std::function<std::optional<std::int64_t>()> currentProfileId = {});

    // A session on what the store holds now, for one showing of the pane; the
    // store's error when it cannot be read (nothing is held then).
    std::optional<StoreError> load(ConfigurationStore& store);
    // The showing is over: the session and its edits go.
    void drop();
    ProfileEditSession* session() const { return session_.get(); }
    std::optional<std::int64_t> activeProfileId() const;

    // The profile the editor shows (the outline's selection).
    void setShown(std::optional<std::int64_t> profileId) { shown_ = profileId; }
    std::optional<std::int64_t> shown() const { return shown_; }
    const ProfileDraft* shownDraft() const;

    ProfilesCommandsEnabled enabled() const;

    // Leaving the pane with edits pending asks first (Apply, Cancel, Revert).
    bool mustAskBeforeLeaving() const;
    // The question's message: names the shown profile when it has changes of its own.
    std::string leavingMessage() const;

    struct EditResult {
        // The session changed: the editor reads its profile again.
        bool changed = false;
        std::optional<ProfileRefusal> refusal;
    };
    // A new profile with the given first application states; its provisional
    // id. Without a session there is no profile to make: noSuchProfile.
    std::variant<std::int64_t, ProfileRefusal> create(const std::string& name, ApplicationStates states);
    // Whether the shown profile may be renamed now (not the active, default or an automatic one).
    bool mayRenameShown() const;
    EditResult rename(std::int64_t profileId, const std::string& name);
    // Removes the shown profile; the pane then shows the active one.
    EditResult removeShown();
    bool undo();
    bool redo();

    struct ApplyResult {
        // Nothing reached the store; the edits are kept.
        std::optional<StoreError> failure;
        // The active profile was among those changed: it is read again from the store.
        bool activeProfileChanged = false;
        // The shown profile was new and has its store id now (before, after).
        std::optional<std::pair<std::int64_t, std::int64_t>> shownMoved;
    };
    // Nothing held (not shown, or unreadable): nothing to apply, a success.
    ApplyResult apply(ConfigurationStore& store);
    // Back to what was loaded or last applied. False: no session.
    bool revert();
    // True while apply writes: the session's change reports are then its own.
    bool applying() const { return applying_; }

private:
    void takeBaseline();
    bool changedSinceBaseline(std::int64_t profileId) const;

    std::function<std::optional<std::int64_t>()> currentProfileId_;
    std::unique_ptr<ProfileEditSession> session_;
    // The profiles as loaded or last applied: which of them the user changed.
    std::map<std::int64_t, ProfileDraft> baseline_;
    std::optional<std::int64_t> shown_;
    bool applying_ = false;
};

}  // namespace kestovar::ui
