#include "app/ui/frame/base/MainQueueHost.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::ui {

MainQueueHost::MainQueueHost(QObject* parent) : QObject(parent) {
    DispatchQueue::main()->setWakeHandler([this] { wake(); });
    // Work queued before the hook existed must not wait for the next post.
    wake();
}

MainQueueHost::~MainQueueHost() { DispatchQueue::main()->setWakeHandler(nullptr); }

void MainQueueHost::wake() {
    // One queued call per burst of posts: the drain takes everything queued so far.
    if (wakePending_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            wakePending_.store(false);
            drainNow();
        },
        Qt::QueuedConnection);
}

size_t MainQueueHost::drainNow() { return DispatchQueue::main()->drain(); }

}  // namespace kestovar::ui
