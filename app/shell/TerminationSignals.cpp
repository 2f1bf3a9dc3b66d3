/*
 * Hands SIGTERM and SIGINT to a callback from Qt's event loop. With the signals blocked, a
 * signalfd collects them and a socket notifier calls readPending, which passes each number on. The
 * mask and the descriptor are built from the same set, so they cover the same signals.
 */
#include "app/shell/TerminationSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/log/Log.h"

namespace kestovar {

namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void blockTerminationSignals() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(std::function<void(int)> received, QObject* parent)
    : QObject(parent), received_(std::move(received)) {
    // An unblocked signal would take its default action instead of waiting in the descriptor.
    // Blocking twice changes nothing.
    blockTerminationSignals();
    const sigset_t set = terminationSet();
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        Logger("AppDelegate").error("Termination signals cannot be followed: signalfd failed");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readPending(); });
}

TerminationSignals::~TerminationSignals() {
    // The notifier goes first, as it watches the descriptor closed next.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void TerminationSignals::readPending() {
    signalfd_siginfo info{};
    // The descriptor does not block, so the read fails once nothing is pending and the loop ends.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        Logger("AppDelegate").info("Received signal {} from pid {}", info.ssi_signo, info.ssi_pid);
        if (received_) received_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace kestovar
