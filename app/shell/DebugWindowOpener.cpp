/*
 * Holds the window through a guarded pointer that turns null once the window is deleted, so a
 * closed window needs no extra bookkeeping.
 */
#include "app/shell/DebugWindowOpener.h"

namespace kestovar {

DebugWindowOpener::DebugWindowOpener(DebugWindow::RemoteDump remoteDump, std::shared_ptr<ShellModel> model,
                                     std::shared_ptr<DispatchQueue> mainQueue)
    : remoteDump_(std::move(remoteDump)), model_(std::move(model)), mainQueue_(std::move(mainQueue)) {}

// Deleting null does nothing, so closing the window first is fine.
DebugWindowOpener::~DebugWindowOpener() { delete window_.data(); }

void DebugWindowOpener::show() {
    if (!window_) {
        window_ = new DebugWindow(remoteDump_, model_, mainQueue_);
        window_->dumpModels();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace kestovar
