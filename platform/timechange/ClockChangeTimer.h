#pragma once
// Learns that the wall clock was set or stepped: a timer on the real-time
// clock, armed far ahead with "cancel on set", whose read fails with
// ECANCELED once the clock is set. Slewing (small NTP corrections) is not seen.
namespace kestovar::timechange {

class ClockChangeTimer {
public:
    // Throws std::system_error when the timer cannot be made or armed.
    ClockChangeTimer();
    ~ClockChangeTimer();
    ClockChangeTimer(const ClockChangeTimer&) = delete;
    ClockChangeTimer& operator=(const ClockChangeTimer&) = delete;

    // Readable when the clock was set (or the far deadline came).
    int fd() const { return fd_; }
    // Reads the descriptor and re-arms it: true when the clock was set since
    // the last call. Never blocks.
    bool takeChange();
    // False once re-arming failed: no further change is seen.
    bool armed() const { return armed_; }

private:
    bool arm();
    int fd_ = -1;
    bool armed_ = false;
};

}  // namespace kestovar::timechange
