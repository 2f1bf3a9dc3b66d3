#pragma once
// What every usage view is given: the popover's status model (with the
// presentation model behind it) and its navigation stack. Views read the
// presentation tree on the model's queue, which is the main queue in the
// application; the helpers here keep that true wherever they are called from.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "app/ui/frame/navigation/NavigationModel.h"
#include "app/ui/frame/status/UiStatusModel.h"

namespace kestovar::ui {

struct UsageViewContext {
    std::shared_ptr<UiStatusModel> status;
    // May be empty: a row outside a popover (screenshots) opens nothing.
    std::shared_ptr<NavigationModel> navigation;
};

// Runs `work` on the presentation model's queue: at once when already there.
void runOnModelQueue(const UsageViewContext& context, std::function<void()> work);

// Coalesces change announcements into one refresh on the owner's thread after
// the announcing work item: the presentation nodes announce a change before
// they store the new values.
class RefreshScheduler {
public:
    RefreshScheduler(QObject* owner, std::function<void()> refresh);
    void schedule();
    bool pending() const { return *pending_; }

private:
    QPointer<QObject> owner_;
    std::function<void()> refresh_;
    std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
};

}  // namespace kestovar::ui
