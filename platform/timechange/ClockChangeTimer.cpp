#include "platform/timechange/ClockChangeTimer.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kestovar::timechange {
namespace {
// Far enough never to come in practice; if it does, the timer is armed again.
constexpr time_t aheadSeconds = 10L * 365 * 24 * 3600;
}  // namespace

ClockChangeTimer::ClockChangeTimer() {
    fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
    if (!arm()) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "timerfd_settime");
    }
}

ClockChangeTimer::~ClockChangeTimer() {
    if (fd_ >= 0) ::close(fd_);
}

bool ClockChangeTimer::arm() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    itimerspec spec{};
    spec.it_value.tv_sec = now.tv_sec + aheadSeconds;
    armed_ = ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
    return armed_;
}

bool ClockChangeTimer::takeChange() {
    std::uint64_t expirations = 0;
    const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
    if (got < 0 && errno == ECANCELED) {
        arm();  // leaves the cancelled state and watches for the next set
        return true;
    }
    if (got == static_cast<ssize_t>(sizeof expirations)) arm();
    return false;
}

}  // namespace kestovar::timechange
