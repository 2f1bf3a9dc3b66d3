#pragma once
// Hosts the main dispatch queue in Qt's event loop: work posted to the main
// queue from any thread wakes the loop, which drains it on the GUI thread. So
// every "main queue" step runs on the thread that owns the widgets.
#include <QObject>
#include <atomic>

namespace kestovar::ui {

class MainQueueHost final : public QObject {
    Q_OBJECT
public:
    // Call on the GUI thread once the QCoreApplication exists; removes the hook on destruction.
    explicit MainQueueHost(QObject* parent = nullptr);
    ~MainQueueHost() override;

    // Runs what the main queue holds now (tests call it between steps).
    static size_t drainNow();

private:
    void wake();
    std::atomic<bool> wakePending_{false};
};

}  // namespace kestovar::ui
