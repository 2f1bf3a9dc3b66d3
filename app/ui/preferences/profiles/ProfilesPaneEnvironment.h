#pragma once
// What the Profiles pane needs from the rest of the application.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/preferences/editor/ProfileEditorView.h"
#include "platform/reactive/Publisher.h"

namespace kestovar {
class ConfigurationStore;
}

namespace kestovar::ui {

struct ProfilesPaneEnvironment {
    // Where the profiles live; the pane's edit session reads it when the pane
    // is about to appear and writes it when the user applies.
    std::shared_ptr<ConfigurationStore> store;
    // The active profile as the activation controller has it now.
    std::function<std::optional<std::int64_t>()> currentProfileId;
    // Each switch of the active profile (its id), so that the outline marks the
    // new one while the pane is shown. Default: never.
    AnyPublisher<std::optional<std::int64_t>> activeProfileChanges;
    // Handed to the embedded profile editor. Its liveApplicationStates also
    // give a new profile its first application states.
    ProfileEditorEnvironment editor;
    // Opens an anchor of the help book.
    std::function<void(const std::string& anchor)> openHelp;
    // Just before an apply writes: the live states go into the active
    // profile. The apply writes only what was edited here, so its edits land
    // over what the popover changed while the window was open. Empty: nothing.
    std::function<void()> beforeApply;
    // After a successful apply: the activation controller recomputes. True
    // when the apply changed the active profile: it is then read again from
    // the store, since saving the in-memory states first would write them over
    // what the user just applied.
    std::function<void(bool activeProfileChanged)> profilesApplied;
    // Shows the Scheduler pane. Empty: no shortcut.
    std::function<void()> showScheduler;
    // Whether the weekly schedule is active and imposes its profile now (the
    // pane then says so beside the switching mode). Empty: never.
    std::function<bool()> scheduleForcesProfile;
};

}  // namespace kestovar::ui
