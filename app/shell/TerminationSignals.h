#pragma once
// SIGTERM and SIGINT as events of Qt's loop: both are blocked (call
// blockTerminationSignals() in main before any thread starts, so every thread
// inherits the mask) and read from a signalfd, so the quit path runs on the
// GUI thread like any other quit, never inside a signal handler.
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace kestovar {

// Blocks SIGTERM and SIGINT for the calling thread and the threads it starts later.
void blockTerminationSignals();

class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    // `received` gets the signal number, on the thread that owns this object.
    explicit TerminationSignals(std::function<void(int)> received, QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool listening() const { return fd_ >= 0; }

private:
    void readPending();

    std::function<void(int)> received_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kestovar
