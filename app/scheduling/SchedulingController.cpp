/*
 * Reads the schedule, publishes the answer and arms a timer for the moment it changes; the timer's
 * handler runs the same cycle again, so one run sets up the next. Three notifications lead into
 * that cycle as well. start() is kept out of the constructor because weak_from_this() yields
 * nothing useful until a shared_ptr owns the object, so make() constructs first and starts
 * afterwards.
 */
#include "app/scheduling/SchedulingController.h"

#include "app/calendar/DateInterval.h"
#include "app/profiles/Profile.h"
#include "shared/timing/DispatchWallTime.h"

namespace kestovar {

SchedulingController::SchedulingController(Environment env) : env_(std::move(env)) {
    if (!env_.store) env_.store = ConfigurationStore::shared();
    if (!env_.clock) env_.clock = Clock::current();
    if (!env_.calendar) env_.calendar = sharedCalendar();
    if (!env_.queue) env_.queue = DispatchQueue::main();
    if (!env_.notificationCenter) env_.notificationCenter = &NotificationCenter::defaultCenter();
}

std::shared_ptr<SchedulingController> SchedulingController::make() { return make(Environment{}); }

std::shared_ptr<SchedulingController> SchedulingController::make(Environment env) {
    std::shared_ptr<SchedulingController> controller(new SchedulingController(std::move(env)));
    controller->start();
    return controller;
}

void SchedulingController::start() {
    // The handlers hold a weak pointer: a strong one stored through observations_ would make the
    // controller own itself, and its destructor would not run.
    const std::weak_ptr<SchedulingController> weak = weak_from_this();
    const auto observe = [&](std::string_view name, void (SchedulingController::*handler)()) {
        observations_.push_back(env_.notificationCenter->addObserver(name, env_.queue, [weak, handler] {
            if (auto self = weak.lock()) ((*self).*handler)();
        }));
    };
    observe(kActivationSchedulingChangedNotification, &SchedulingController::schedulingChanged);
    observe(kSystemTimeZoneDidChangeNotification, &SchedulingController::timeZoneDidChange);
    observe(kSystemClockDidChangeNotification, &SchedulingController::timeDidChange);
    updateScheduling();
}

SchedulingController::~SchedulingController() {
    observations_.clear();
    disarm();
}

void SchedulingController::schedulingChanged() {
    log_.info("Scheduling setup changed, recomputing");
    updateScheduling();
}

void SchedulingController::timeZoneDidChange() {
    log_.info("Time zone changed, recomputing schedule");
    updateScheduling();
}

void SchedulingController::timeDidChange() {
    log_.info("Time changed, recomputing schedule");
    updateScheduling();
}

void SchedulingController::updateScheduling() {
    log_.info("Updating scheduling");
    auto reading = read(env_.clock->now());
    // The clock is read again because reading the store takes time: an answer computed for
    // 08:59:59.9 with a boundary at 09:00:00 is already over if the work ends at 09:00:00.1.
    Date fresh = env_.clock->now();
    // The boundary passed while computing: what holds now is the answer, not
    // a request that is already over and a timer that would never fire.
    for (int i = 0; i < maxCatchUps && reading.nextEventDate && *reading.nextEventDate <= fresh; ++i) {
        log_.info("Next scheduler event already passed, recomputing");
        reading = read(fresh);
        fresh = env_.clock->now();
    }
    if (!reading.nextEventDate) {
        // No event is ahead, either because the schedule is empty or because it could not be read;
        // the next run then comes from a notification or a direct call.
        disarm();
    } else if (*reading.nextEventDate > fresh) {
        arm(*reading.nextEventDate);
    } else {
        log_.info("Next scheduler event is not ahead, checking again in {} s", pastEventRetrySeconds);
        arm(fresh + pastEventRetrySeconds);
    }
    // This stays the schedule's own date even when the timer was set to the retry moment, so the
    // published date may be past while armedEventDate() lies ahead.
    reading.request.nextEventDate = reading.nextEventDate;
    // The block carries its own copies of the subject and the request instead of the controller,
    // so it does not depend on the controller still existing when it runs.
    env_.queue->async([subject = scheduledEvent_, request = reading.request] { subject.send(request); });
}

scheduling::ScheduleReading SchedulingController::read(Date now) {
    scheduling::ScheduleReading reading;
    // The block fills a local variable by reference, which relies on performAndWait() being done
    // with it on return.
    const auto failure = env_.store->performAndWait([&](StoreSession& session) {
        reading = scheduling::readSchedule(ActivationPeriod::fetchAll(session), now, *env_.calendar);
        // Only a period in force gets its profile looked up; for an upcoming one, name and id stay
        // empty.
        if (!reading.current || !reading.current->profileRowId) return;
        if (const auto profile = Profile::findRow(*reading.current->profileRowId, session)) {
            reading.request.profileName = profile->displayedName;
            reading.request.profileIdentifier = profile->profileId;
        }
    });
    if (!failure) return reading;
    // An unreadable schedule counts as an empty one.
    plainLog("Unable to execute fetch request " + failure->description);
    // A fresh value is returned because the block may have filled the other one before the
    // failure.
    return scheduling::ScheduleReading{};
}

void SchedulingController::arm(Date eventDate) {
    // The old timer goes first, so a date rejected below leaves none pending for an outdated
    // event.
    disarm();
    if (!isUsableDate(eventDate)) {
        log_.error("Next scheduler event {} is beyond what a timer holds, no timer armed", describeDate(eventDate));
        return;
    }
    auto timer = DispatchSourceTimer::make(env_.queue, env_.clock);
    timer->schedule(DispatchWallTime(eventDate).deadline(), std::nullopt, seconds(timerLeewaySeconds));
    timer->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->log_.info("Scheduler wake up");
            self->updateScheduling();
        }
    });
    timer->resume();
    schedulingTimerSource_ = std::move(timer);
    armedEventDate_ = eventDate;
}

void SchedulingController::disarm() {
    if (schedulingTimerSource_) schedulingTimerSource_->cancel();
    schedulingTimerSource_.reset();
    armedEventDate_.reset();
}

}  // namespace kestovar
