/*
 * Decides when usage views do their work: at once or on the model's queue, and one queued refresh
 * for a burst of announcements.
 */
#include "app/ui/usage/rows/UsageViewContext.h"

#include <QMetaObject>

namespace kestovar::ui {

void runOnModelQueue(const UsageViewContext& context, std::function<void()> work) {
    const auto& model = context.status ? context.status->presentationModel() : nullptr;
    if (!model || !model->queue || model->queue->isCurrent()) {
        work();
        return;
    }
    model->queue->async(std::move(work));
}

RefreshScheduler::RefreshScheduler(QObject* owner, std::function<void()> refresh)
    : owner_(owner), refresh_(std::move(refresh)) {}

void RefreshScheduler::schedule() {
    if (*pending_ || !owner_) return;
    *pending_ = true;
    QMetaObject::invokeMethod(
        owner_.data(),
        [pending = pending_, refresh = refresh_] {
            if (!*pending) return;
            *pending = false;
            refresh();
        },
        Qt::QueuedConnection);
}

}  // namespace kestovar::ui
