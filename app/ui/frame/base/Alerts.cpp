#include "app/ui/frame/base/Alerts.h"

#include "app/ui/frame/base/MessageBoxAlerts.h"

namespace kestovar::ui {

namespace {
std::mutex sharedMutex;
std::shared_ptr<Alerts>& sharedSlot() {
    static std::shared_ptr<Alerts> slot;
    return slot;
}
}  // namespace

std::shared_ptr<Alerts> Alerts::shared() {
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<MessageBoxAlerts>();
    return slot;
}

// Callers that already hold the former presenter keep it alive through their shared_ptr. After a
// null, the next shared() builds message boxes again.
void Alerts::setShared(std::shared_ptr<Alerts> alerts) {
    std::lock_guard lock(sharedMutex);
    sharedSlot() = std::move(alerts);
}

void ScriptedAlerts::answer(int buttonIndex) {
    std::lock_guard lock(mutex_);
    answers_.push_back(buttonIndex);
}

int ScriptedAlerts::runModal(const AlertSpec& alert) {
    std::lock_guard lock(mutex_);
    shown_.push_back(alert);
    // Answers are used up in the order given: after answer(1) and answer(0), three alerts return
    // 1, 0 and 0.
    if (answers_.empty()) return 0;
    const int index = answers_.front();
    answers_.pop_front();
    return index;
}

std::vector<AlertSpec> ScriptedAlerts::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void ScriptedAlerts::clear() {
    std::lock_guard lock(mutex_);
    shown_.clear();
    answers_.clear();
}

}  // namespace kestovar::ui
