#pragma once
// Opens the debug window from the tray menu, one at a time: while one is open,
// opening brings it forward; once it is closed (it deletes itself) the next
// opening makes a new one, which dumps both models at once.
#include <QPointer>
#include <memory>

#include "app/shell/DebugWindow.h"

namespace kestovar {

class DebugWindowOpener {
public:
    DebugWindowOpener(DebugWindow::RemoteDump remoteDump, std::shared_ptr<ShellModel> model,
                      std::shared_ptr<DispatchQueue> mainQueue);
    ~DebugWindowOpener();
    DebugWindowOpener(const DebugWindowOpener&) = delete;
    DebugWindowOpener& operator=(const DebugWindowOpener&) = delete;

    void show();
    // The open window, if any.
    DebugWindow* window() const { return window_.data(); }

private:
    DebugWindow::RemoteDump remoteDump_;
    std::shared_ptr<ShellModel> model_;
    std::shared_ptr<DispatchQueue> mainQueue_;
    QPointer<DebugWindow> window_;
};

}  // namespace kestovar
