#pragma once
// Keeps the weekly schedule's request current: computed at creation, when the
// schedule, the wall clock or the time zone changes, and at every period
// boundary through a one-shot wall-clock timer. Every run publishes one value
// (repeats included), deferred to the main queue. It reads the configuration
// store and never writes it; whether scheduling is enabled is not its concern.
//
// Runs on the main queue: creation, the observers and the timer handler all
// run there, and it is released there.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/calendar/Calendar.h"
#include "app/profiles/ConfigurationStore.h"
#include "app/scheduling/ScheduleReading.h"
#include "app/scheduling/SchedulerRequest.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/reactive/Subjects.h"

namespace kestovar {

// Posted by the schedule editor after it saved an edit of the schedule.
inline constexpr std::string_view kActivationSchedulingChangedNotification = "ActivationSchedulingChangedNotification";

class SchedulingController : public std::enable_shared_from_this<SchedulingController> {
public:
    struct Environment {
        std::shared_ptr<ConfigurationStore> store;  // default: the application's store
        std::shared_ptr<Clock> clock;               // default: the process clock at creation
        std::shared_ptr<const Calendar> calendar;   // default: the shared calendar
        std::shared_ptr<DispatchQueue> queue;       // default: the main queue
        NotificationCenter* notificationCenter = nullptr;  // default: the default centre
    };

    // A boundary that passed while the request was computed is caught up at
    // once, this many times at most ...
    static constexpr int maxCatchUps = 2;
    // ... after which the timer wakes again this much later rather than never.
    static constexpr double pastEventRetrySeconds = 60;
    static constexpr double timerLeewaySeconds = 2;

    // Registers the observers and publishes the first request.
    static std::shared_ptr<SchedulingController> make();
    static std::shared_ptr<SchedulingController> make(Environment env);
    virtual ~SchedulingController();
    SchedulingController(const SchedulingController&) = delete;
    SchedulingController& operator=(const SchedulingController&) = delete;

    // The last computed request; the empty request until the first one is published.
    const CurrentValueSubject<SchedulerRequest>& scheduledEvent() const { return scheduledEvent_; }

    // Recomputes, re-arms (or clears) the timer and publishes.
    virtual void updateScheduling();

    void schedulingChanged();
    void timeZoneDidChange();
    void timeDidChange();

    // Where the timer is armed; none when no timer is pending.
    std::optional<Date> armedEventDate() const { return armedEventDate_; }

protected:
    explicit SchedulingController(Environment env);
    void start();

private:
    scheduling::ScheduleReading read(Date now);
    void arm(Date eventDate);
    void disarm();

    Environment env_;
    Logger log_{"Scheduler"};
    CurrentValueSubject<SchedulerRequest> scheduledEvent_{SchedulerRequest{}};
    std::shared_ptr<DispatchSourceTimer> schedulingTimerSource_;
    std::optional<Date> armedEventDate_;
    std::vector<Cancellable> observations_;
};

}  // namespace kestovar
