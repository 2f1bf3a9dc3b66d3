#pragma once
// The application controller's components over the real controllers of the
// other subsystems: the connection monitor and its inputs, the presentation
// model, the history store, the network-environment observer, and the
// scheduling, activation and session controllers. The windows and the
// notifications controller are given by the caller.
#include <memory>

#include "app/shell/AppController.h"

namespace kestovar {

class PresentationAppTreeModel;
class SystemTimeWatcher;

// The model adapter alone (the debug window uses it too).
std::shared_ptr<ShellModel> makeShellModel(std::shared_ptr<PresentationAppTreeModel> model);

struct RealComponents {
    // The presentation model installed in the shared model-sync client, with
    // its rule sender on the model-sync channel and the Qt name filter.
    static std::shared_ptr<PresentationAppTreeModel> installApplicationModel();
    // Fills in every non-UI component; UI factories and notifications come from `ui`.
    static AppController::Components make(std::shared_ptr<PresentationAppTreeModel> model,
                                          AppController::Components ui);
};

// Clock steps and time-zone changes, posted once for the whole process.
std::unique_ptr<SystemTimeWatcher> startSystemTimeWatcher();

}  // namespace kestovar
