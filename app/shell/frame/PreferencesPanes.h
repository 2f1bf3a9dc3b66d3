#pragma once
// The preferences window as the program builds it: its five panes on the
// application's stores, models and controllers, opened by one opener. The
// popup's application states are saved into the current profile only when a
// window is built, never over a Profiles pane that is open with edits.
#include <memory>

#include "app/model/PresentationAppTreeModel.h"
#include "app/shell/frame/FrameComponents.h"
#include "app/ui/preferences/window/PreferencesOpener.h"

namespace kestovar {

class ConfigurationStore;

// Panes made with what `status` holds when the window is built (its activation controller and history
// store, set once the application controller started). The profiles and the schedule are edited in
// `store`, the application's configuration store when none is given.
std::unique_ptr<ui::PreferencesOpener> makePreferencesOpener(std::shared_ptr<FrameUiStatus> status,
                                                             std::shared_ptr<PresentationAppTreeModel> model,
                                                             std::shared_ptr<ConfigurationStore> store = nullptr);

}  // namespace kestovar
