/*
 * Folds network, schedule, user, settings and clock inputs into one published status, computed in
 * updateActivation. Entry points store their input on the main queue and then recompute; nothing
 * comes out until a network snapshot, a scheduler request and a user request have all arrived. The
 * order is fixed: filter verdict, schedule, profile switch, then the user's explicit switch, with
 * one-shot fields of the stored user request cleared as they are consumed. The previous status is
 * an input too, so it is replaced just before publishing. Two timers, for midnight and for the end
 * of a traffic period, feed back into the same recomputation.
 */
#include "app/activation/ActivationController.h"

#include <cmath>

#include "app/profiles/ConfigurationStore.h"
#include "platform/log/OutsideText.h"

namespace kestovar {

namespace {

const char* onOff(bool enabled) { return enabled ? "enabled" : "disabled"; }

// A value outside the three cases also ends in none, because the final return sits after the
// switch.
ProfileActivation activationFor(ProfileType type) {
    switch (type) {
        case ProfileType::automatic: return ProfileActivation::automatic;
        case ProfileType::manual: return ProfileActivation::manual;
        case ProfileType::none: break;
    }
    return ProfileActivation::none;
}

// A level of the limit: bytes times a stored fraction, truncated toward zero;
// none when the product is not a byte count.
std::optional<std::int64_t> limitLevel(std::int64_t limit, double fraction) {
    // A limit of 1001 with a fraction of 0.5 gives 500.5, which becomes 500.
    const double level = std::trunc(static_cast<double>(limit) * fraction);
    // The range is checked before the cast, since converting an out-of-range double to an integer
    // is undefined. The upper bound is excluded: the largest int64 has no exact double and would
    // round up to 2^63, while -2^63 is exact and still fits.
    if (!std::isfinite(level) || level < -9223372036854775808.0 || level >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(level);
}

// A raw number that maps to no action counts as none, so an unknown stored value never reaches the
// status.
TrafficLimitAction actionFromRaw(int raw) { return trafficLimitActionFromRaw(raw).value_or(TrafficLimitAction::none); }

}  // namespace

std::shared_ptr<ActivationController> ActivationController::make(
    std::shared_ptr<ProfileStatesTarget> presentationModel, Environment environment) {
    // The constructor is private, so std::make_shared could not call it; this member function can.
    std::shared_ptr<ActivationController> controller(
        new ActivationController(std::move(presentationModel), std::move(environment)));
    // Must follow the construction: start() hands out weak_from_this(), which stays empty until a
    // shared_ptr owns the object.
    controller->start();
    return controller;
}

ActivationController::ActivationController(std::shared_ptr<ProfileStatesTarget> presentationModel,
                                           Environment environment)
    : presentationModel_(std::move(presentationModel)), env_(std::move(environment)) {
    // Dependencies left empty get their defaults first, because the timer queue and the profile
    // manager below are built from them.
    if (!env_.store) env_.store = ConfigurationStore::shared();
    if (!env_.clock) env_.clock = Clock::current();
    if (!env_.calendar) env_.calendar = sharedCalendar();
    if (!env_.notifications) env_.notifications = &NotificationCenter::defaultCenter();
    if (!env_.mainQueue) env_.mainQueue = DispatchQueue::main();
    timerQueue_ = env_.timerQueue ? env_.timerQueue : DispatchQueue::make("local.kestovar.Kestovar.ActivationTimers");
    // The timers measure their due dates on the same clock the recomputation reads, so a
    // substituted clock moves both together.
    timerQueue_->setClock(env_.clock);
    profileManager_ = std::make_unique<ProfileManager>(env_.store, env_.mainQueue);
}

ActivationController::~ActivationController() {
    // Released timers never fire; the observations stop before the state goes.
    trafficLimitTimer_.reset();
    dayChangeTimer_.reset();
    settingObservations_.clear();
    subscriptions_.clear();
}

void ActivationController::start() {
    observeSettings();
    observeClock();
    scheduleDayChangeTimer();
}

// On the main queue the work has finished when this returns; from elsewhere it is only queued, and
// a caller can't rely on its effect yet.
void ActivationController::onMain(std::function<void(ActivationController&)> work) {
    if (env_.mainQueue->isCurrent()) {
        work(*this);
        return;
    }
    // Queued work does not keep the controller alive: if it is gone by then, the work is dropped.
    // The locked pointer then holds it for as long as the work runs.
    env_.mainQueue->async([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void ActivationController::observeSettings() {
    // The current values are taken here; every later change is handled on the
    // main queue, whichever thread wrote it, so that the recomputation and the
    // settings it writes stay there.
    schedulerEnabled_ = settings_.scheduledActivationEnabled();
    profileSwitchingType_ = profileTypeFromRaw(settings_.profileSwitchingType()).value_or(ProfileType::none);
    // Wraps a handler so that the first delivery of an observation is swallowed, as the starting
    // value was read above. The flag sits behind a shared_ptr because the callback may be copied,
    // and the copies must agree on whether the first delivery has passed.
    auto laterOnly = [weak = weak_from_this()](auto handle) {
        return [weak, handle, first = std::make_shared<bool>(true)](auto value) {
            if (std::exchange(*first, false)) return;
            if (auto self = weak.lock()) self->onMain([handle, value](ActivationController& c) { handle(c, value); });
        };
    };
    settingObservations_.push_back(settings_.observeScheduledActivation(
        laterOnly([](ActivationController& c, bool enabled) { c.onSchedulerEnabledChange(enabled); })));
    settingObservations_.push_back(settings_.observeProfileSwitchingType(
        laterOnly([](ActivationController& c, int raw) { c.onProfileSwitchingTypeChange(raw); })));
    // Nothing is cached for this setting: updateActivation reads it afresh, so the handler ignores
    // the value it gets.
    settingObservations_.push_back(
        settings_.observeAlwaysOn(laterOnly([](ActivationController& c, bool) { c.onAlwaysOnChange(); })));
}

void ActivationController::observeClock() {
    auto handler = [weak = weak_from_this()](const char* what) {
        // The label is kept as a bare pointer, so callers must pass text that outlives the
        // subscription, such as a string literal.
        return [weak, what] {
            if (auto self = weak.lock()) self->onClockChange(what);
        };
    };
    subscriptions_.push_back(env_.notifications->addObserver(kSystemTimeZoneDidChangeNotification, env_.mainQueue,
                                                             handler("Time zone")));
    subscriptions_.push_back(
        env_.notifications->addObserver(kSystemClockDidChangeNotification, env_.mainQueue, handler("Clock")));
}

// ---------------------------------------------------------------------------
// Inputs

void ActivationController::connectNetworkServices(AnyPublisher<NetworkServicesDictionary> changes) {
    // No receiveOn here, unlike the other streams: networkServicesChanged does the hop to the main
    // queue itself.
    subscriptions_.push_back(changes.sink([weak = weak_from_this()](const NetworkServicesDictionary& snapshot) {
        if (auto self = weak.lock()) self->networkServicesChanged(snapshot);
    }));
}

void ActivationController::connectSchedulerRequests(AnyPublisher<SchedulerRequest> requests) {
    subscriptions_.push_back(
        requests.receiveOn(env_.mainQueue).sink([weak = weak_from_this()](const SchedulerRequest& request) {
            if (auto self = weak.lock()) self->schedulerRequestChanged(request);
        }));
}

void ActivationController::connectUserRequests(AnyPublisher<UserActivationRequest> requests) {
    subscriptions_.push_back(
        requests.receiveOn(env_.mainQueue).sink([weak = weak_from_this()](const UserActivationRequest& request) {
            if (auto self = weak.lock()) self->userRequestChanged(request);
        }));
}

void ActivationController::connectProfileModifications(AnyPublisher<bool> reloadFromStorage) {
    subscriptions_.push_back(
        reloadFromStorage.receiveOn(env_.mainQueue).sink([weak = weak_from_this()](const bool& reload) {
            if (auto self = weak.lock()) self->refreshActivation(reload);
        }));
}

void ActivationController::networkServicesChanged(NetworkServicesDictionary snapshot) {
    onMain([snapshot = std::move(snapshot)](ActivationController& c) {
        // Each snapshot takes a new number, and its delayed block applies it only if that number
        // is still the latest. With snapshots at 0 s and 0.3 s, the block due at 0.5 s holds 1,
        // finds 2 and does nothing; the one due at 0.8 s applies the second snapshot.
        const std::uint64_t generation = ++c.snapshotGeneration_;
        c.env_.mainQueue->asyncAfter(
            networkDebounceSeconds,
            [weak = c.weak_from_this(), generation, snapshot] {
                auto self = weak.lock();
                if (self && self->snapshotGeneration_ == generation) self->applyNetworkServices(snapshot);
            },
            c.env_.clock);
    });
}

void ActivationController::setNetworkServices(NetworkServicesDictionary snapshot) {
    onMain([snapshot = std::move(snapshot)](ActivationController& c) {
        ++c.snapshotGeneration_;  // a debounced snapshot still waiting is older
        c.applyNetworkServices(snapshot);
    });
}

void ActivationController::applyNetworkServices(NetworkServicesDictionary snapshot) {
    networkServices_ = std::move(snapshot);
    updateActivation(true);
}

void ActivationController::schedulerRequestChanged(const SchedulerRequest& request) {
    onMain([request](ActivationController& c) {
        // The stored request outlives this call, as recomputations from other inputs read it
        // again.
        c.schedulerRequest_ = request;
        c.log_.info("Scheduler changed {}", request.description());
        c.updateActivation(true);
    });
}

void ActivationController::userRequestChanged(const UserActivationRequest& request) {
    onMain([request](ActivationController& c) {
        // Replaces the whole request, including fields an earlier one left unconsumed. The copy is
        // stored because updateActivation clears its one-shot fields in place.
        c.userRequest_ = request;
        c.updateActivation(true);
    });
}

void ActivationController::refreshActivation(bool reloadFromStorage) {
    onMain([reloadFromStorage](ActivationController& c) {
        c.log_.info("Activation refresh");
        // The refresh is synchronous, which makes the reference capture valid and has the
        // selectable profiles up to date before the recomputation looks one up.
        c.env_.store->performAndWait(
            [&](StoreSession& session) { c.profileManager_->refreshSelectableProfiles(session); });
        // The flag is inverted on purpose: when the current profile was edited in storage, saving
        // the live states first would write the old values over the edit.
        c.updateActivation(!reloadFromStorage);
    });
}

void ActivationController::onSchedulerEnabledChange(bool enabled) {
    schedulerEnabled_ = enabled;
    log_.info("Scheduler {}", onOff(enabled));
    updateActivation(true);
}

void ActivationController::onProfileSwitchingTypeChange(int rawType) {
    profileSwitchingType_ = profileTypeFromRaw(rawType).value_or(ProfileType::none);
    log_.info("Profile switching set to {}", description(profileSwitchingType_));
    updateActivation(true);
}

void ActivationController::onAlwaysOnChange() { updateActivation(true); }

void ActivationController::onClockChange(const char* what) {
    // Midnight moved with the clock or the zone: the day-change timer is due elsewhere now.
    log_.info("{} changed, recomputing activation", what);
    // Re-armed before the recomputation from the new clock reading; the old timer is released in
    // the process.
    scheduleDayChangeTimer();
    updateActivation(true);
}

std::optional<bool> ActivationController::activationOverride(const std::string& key) const {
    return settings_.activationOverride(key);
}

// ---------------------------------------------------------------------------
// The recomputation

void ActivationController::updateActivation(bool saveCurrentProfile) {
    if (!env_.mainQueue->isCurrent()) {
        onMain([saveCurrentProfile](ActivationController& c) { c.updateActivation(saveCurrentProfile); });
        return;
    }
    // With one of the three inputs still absent no status is published, so subscribers never see a
    // verdict built on partial data.
    if (!networkServices_ || !schedulerRequest_ || !userRequest_) return;
    const NetworkServicesDictionary& network = *networkServices_;
    // A mutable reference into the stored request, so that resetting a one-shot field below keeps
    // the next recomputation from applying it again.
    UserActivationRequest& request = *userRequest_;

    ActivationStatus status;
    ProfileActivation profileActivation = activationFor(profileSwitchingType_);

    // Filtering is wanted by default on an expensive network, marked so either on the primary
    // service itself or through its interface being in the expensive set. This value is kept apart
    // from the verdict because recordChoice later compares the user's wish with it.
    const bool automatic = network.primaryServiceIsExpensive ||
                           (network.primaryInterface && network.expensiveInterfaces.count(*network.primaryInterface));
    status.globalFilter = automatic;

    const std::string key = network.hashString();
    if (network.primaryNetworkService)
        status.primaryInterfaceFullDisplayName = network.primaryNetworkService->fullDisplayName();

    // A held choice belongs to one network environment; as soon as the hash differs it is dropped,
    // not carried over to the next network.
    if (heldChoice_ && heldChoice_->networkKey != key) heldChoice_.reset();
    // Later steps override earlier ones. On an inexpensive network the verdict starts as false; a
    // saved choice of true turns it on, and a volatile request of false turns it off again. A held
    // choice hides the saved one.
    if (heldChoice_) {
        status.globalFilter = heldChoice_->globalFilter;
    } else if (auto choice = settings_.activationOverride(key)) {
        status.globalFilter = *choice;
    }

    // Not cleared after use, so it applies to each recomputation until another user request
    // replaces the stored one.
    if (request.globalFilterVolatile) {
        status.globalFilter = *request.globalFilterVolatile;
        status.changeSource = ActivationStatus::StatusChangeSource::external;
    }

    const bool alwaysOn = settings_.alwaysOn();
    if (alwaysOn) {
        status.globalFilter = true;
        status.changeSource = ActivationStatus::StatusChangeSource::external;
    }

    // Runs before the profile switch because an active period can force automatic profile
    // selection and supply the name. It must also see request.globalFilter before that field is
    // consumed below, since a manual switch suspends an active period.
    applySchedule(status, profileActivation);
    switchProfile(status, profileActivation, saveCurrentProfile);

    if (request.globalFilter && !alwaysOn) {
        // Called before the verdict is overwritten: it needs the value that would have applied
        // without the user's switch.
        recordChoice(automatic, status.globalFilter, *request.globalFilter);
        status.globalFilter = *request.globalFilter;
        status.changeSource = ActivationStatus::StatusChangeSource::manual;
        request.globalFilter.reset();
    }

    log_.info("Verdict {}", status.description());
    if (status.nextSchedulerEvent) log_.info("Activation date {}", shortRelativeDate(*status.nextSchedulerEvent));

    // currentActivation_ still holds the previous status here. The reset mark carries over while
    // the filter verdict stays the same and falls back to false when it flips, unless the request
    // sets it explicitly.
    status.liveMonitorReset =
        currentActivation_.globalFilter == status.globalFilter ? currentActivation_.liveMonitorReset : false;
    if (request.resetLive) {
        status.liveMonitorReset = *request.resetLive;
        request.resetLive.reset();
    }

    // Stored before sending, so a subscriber that calls currentActivation() from its handler finds
    // the status it was just given.
    currentActivation_ = status;
    log_.info("===================================== CURRENT ACTIVATION LiveMonitor reset = {}",
              status.liveMonitorReset ? "TRUE" : "FALSE");
    if (status.globalFilter && !settings_.filterUsedOnce()) settings_.setFilterUsedOnce();
    status_.send(status);
}

// Decides the schedule's state and, when a period is active, lets it override the filter verdict
// and the profile choice. With scheduling off the status keeps its default schedule fields and a
// remembered suspension is forgotten.
void ActivationController::applySchedule(ActivationStatus& status, ProfileActivation& profileActivation) {
    if (!schedulerEnabled_) {
        suspension_.reset();
        return;
    }
    const SchedulerRequest& scheduled = *schedulerRequest_;
    UserActivationRequest& request = *userRequest_;
    // Taken from the last published status: the user's request is judged against the state they
    // were shown.
    const bool wasActive = currentActivation_.schedulerStatus == SchedulerStatus::active;
    // Until the branches below settle it, disabled stands for "not decided yet".
    SchedulerStatus schedulerStatus = SchedulerStatus::disabled;

    // One request works as a toggle. From active it suspends; from another state it yields resume,
    // which skips the suspension check and ends as active or inactive in the branch below.
    if (request.schedulerActivation) {
        schedulerStatus = wasActive ? SchedulerStatus::suspended : SchedulerStatus::resume;
        request.schedulerActivation.reset();
        status.changeSource = ActivationStatus::StatusChangeSource::manual;
    }
    if (request.globalFilter && wasActive) {
        schedulerStatus = SchedulerStatus::suspended;
        status.changeSource = ActivationStatus::StatusChangeSource::manual;
    }
    // A suspension lasts as long as the period the user suspended.
    if (schedulerStatus == SchedulerStatus::disabled && suspensionHolds(scheduled))
        schedulerStatus = SchedulerStatus::suspended;

    if (schedulerStatus == SchedulerStatus::suspended) {
        // The bounds are remembered only while the schedule has a filter status in force;
        // otherwise there is no period to recognise later. For a period from 9:00 to 17:00
        // suspended at 10:00, a recomputation at 12:00 finds the same bounds and stays suspended,
        // while one at 17:00 does not.
        if (scheduled.filterStatus) {
            suspension_ = Suspension{scheduled.activationStartDate, scheduled.activationEndDate};
        } else {
            suspension_.reset();
        }
    } else {
        suspension_.reset();
        if (!scheduled.filterStatus) {
            schedulerStatus = SchedulerStatus::inactive;
        } else {
            status.globalFilter = *scheduled.filterStatus;
            schedulerStatus = SchedulerStatus::active;
            // A period that names a profile overrides the switching setting, even manual or none;
            // switchProfile then picks the scheduled name over the network's.
            if (scheduled.profileName) {
                profileActivation = ProfileActivation::automatic;
                status.schedulerForcesProfile = true;
            }
        }
    }
    status.schedulerStatus = schedulerStatus;
    // The upcoming dates are reported whether the schedule is active, inactive or suspended.
    status.nextSchedulerEvent = scheduled.nextEventDate;
    status.nextActivationEvent = scheduled.nextActivationEvent;
    status.scheduledPeriodType = scheduled.scheduledPeriodType;
}

bool ActivationController::suspensionHolds(const SchedulerRequest& scheduled) const {
    if (!suspension_ || !scheduled.filterStatus) return false;
    // Both bounds must match, so a following period, or the same one after its times were edited,
    // is not treated as suspended.
    if (scheduled.activationStartDate != suspension_->start || scheduled.activationEndDate != suspension_->end)
        return false;
    // The end is exclusive. A period without an end stays suspended for as long as the schedule
    // keeps reporting the same bounds.
    return !suspension_->end || env_.clock->now() < *suspension_->end;
}

void ActivationController::switchProfile(ActivationStatus& status, ProfileActivation profileActivation,
                                         bool saveCurrentProfile) {
    const NetworkServicesDictionary& network = *networkServices_;
    const SchedulerRequest& scheduled = *schedulerRequest_;
    const UserActivationRequest& request = *userRequest_;
    // Collected before a load, because loadProfile may store these states into the profile being
    // left.
    const ApplicationStates live = presentationModel_->collectApplicationStates();
    status.profileActivation = profileActivation;

    ProfileManager::LoadResult result;
    switch (profileActivation) {
        case ProfileActivation::none:
            result = profileManager_->loadProfile(std::nullopt, ProfileType::none, NetworkServiceType::unknown, live,
                                                  saveCurrentProfile);
            break;
        case ProfileActivation::automatic: {
            const auto& service = network.primaryNetworkService;
            std::optional<std::string> networkName;
            // The SSID takes precedence as the profile name to look for; a service without one is
            // matched by its display name.
            if (service) networkName = service->ssid ? *service->ssid : service->displayName;
            std::optional<std::string> name = networkName;
            // Only an active period may replace the network's name. If it names "Work" while the
            // SSID is "Home", "Work" is requested, yet the service type passed on is still that of
            // the current network.
            if (schedulerEnabled_ && status.schedulerStatus == SchedulerStatus::active && scheduled.profileName)
                name = scheduled.profileName;
            log_.info("Profile requests: Scheduler={}, systemConfiguration={}",
                      outside(scheduled.profileName.value_or("---")),
                      priv(outside(networkName.value_or("---"))));
            result = profileManager_->loadProfile(name, ProfileType::automatic,
                                                  service ? service->type : NetworkServiceType::unknown, live,
                                                  saveCurrentProfile);
            break;
        }
        case ProfileActivation::manual: {
            // An id in the request wins over the stored one, which serves recomputations where the
            // user picked nothing.
            const std::optional<std::int64_t> id =
                request.profileId ? request.profileId : settings_.manualProfileId();
            result = profileManager_->loadManualProfile(id, ProfileType::manual, live, saveCurrentProfile);
            break;
        }
    }
    // An error does not stop the recomputation: the status is filled from whichever profile is
    // current afterwards.
    if (result.error) log_.error("Profile switch incomplete: {}", result.error->description);

    const std::optional<Profile> current = profileManager_->currentProfile();
    if (result.changed) {
        const std::string shown = current ? current->displayedName : "???";
        if (profileActivation == ProfileActivation::manual) {
            log_.info("Effective switch to {} (manual)", outside(shown));
        } else {
            log_.info("Effective switch to {}", outside(shown));
        }
    }
    if (profileActivation == ProfileActivation::manual) {
        // The pick is remembered only after a real change that ended on the requested profile, so
        // a failed load does not replace the stored id.
        if (result.changed && request.profileId && current && current->profileId == *request.profileId)
            settings_.setManualProfileId(*request.profileId);
        // A profile picked by hand makes the change the user's. Without one the
        // source stays what decided the filter above: a script's switch or
        // "AlwaysOn" must not pass for a change the automatic rules made (a
        // desktop notice announces only those).
        if (request.profileId) status.changeSource = ActivationStatus::StatusChangeSource::manual;
    }
    if (result.states) presentationModel_->applyApplicationStates(*result.states);
    // Comes after the load, so the status describes the profile now current, not the one just
    // left.
    applyCurrentProfile(status);
}

void ActivationController::applyCurrentProfile(ActivationStatus& status) {
    const std::optional<Profile> profile = profileManager_->currentProfile();
    if (profile) {
        status.profileId = profile->profileId;
        status.profileName = profile->displayedName;
        status.localizedProfileName = profile->localizedName();
    }
    // Leaving early keeps the limit fields at their defaults, and dropping the timer stops a
    // previous profile's period from triggering a recomputation.
    if (!profile || !profile->limitsTraffic()) {
        trafficLimitTimer_.reset();
        return;
    }
    status.trafficLimit = profile->trafficLimit;
    status.limitThreshold = limitLevel(profile->trafficLimit, profile->trafficLimitThreshold);
    status.limitThresholdAction = actionFromRaw(profile->trafficLimitAction);
    status.limitThresholdReached = (profile->flags & Profile::limitReachedFlag) != 0;
    status.limitWarning = limitLevel(profile->trafficLimit, profile->trafficLimitWarningThreshold);
    status.limitWarningAction = actionFromRaw(profile->trafficLimitWarningAction);
    status.limitWarningReached = (profile->flags & Profile::warningReachedFlag) != 0;
    status.lastTrafficReset = profile->resetDate;
    const Date now = env_.clock->now();
    status.limitDateInterval = profile->currentTrafficPeriod(now, *env_.calendar);
    log_.info("Current profile reset interval = {}",
              status.limitDateInterval ? status.limitDateInterval->description() : std::string("None"));
    // Without a period ahead, a timer left from another profile would recompute for nothing.
    if (status.limitDateInterval && status.limitDateInterval->end > now) {
        // Replaces the timer on each recomputation. A period ending exactly now arms nothing,
        // which keeps an already due timer from firing over and over.
        armTrafficLimitTimer(status.limitDateInterval->end);
    } else {
        trafficLimitTimer_.reset();
    }
}

// Stores the user's switch as an exception for the current network. With automatic and computed
// both false, a request for true is saved under the network's key, and the next recomputation
// there reads it back. A request equal to automatic is still saved when computed differs, because
// something other than the automatic rule was deciding.
void ActivationController::recordChoice(bool automatic, bool computed, bool requested) {
    const NetworkServicesDictionary& network = *networkServices_;
    const std::string key = network.hashString();
    if (requested == computed && requested == automatic) {
        // The automatic decision already gives what the user asked for: no exception needed.
        heldChoice_.reset();
        if (settings_.removeActivationOverride(key)) log_.info("Removing override for {}", key);
        return;
    }
    if (!network.primaryInterface) {
        log_.info("Holding choice {} while no network is primary", requested ? 1 : 0);
        // Lives in memory only; updateActivation applies it until the network's hash changes.
        heldChoice_ = HeldChoice{key, requested};
        return;
    }
    // A leftover held choice would take precedence over the override saved below.
    heldChoice_.reset();
    log_.info("Saving override {} for {}", requested ? 1 : 0, key);
    settings_.saveActivationOverride(key, requested);
}

// ---------------------------------------------------------------------------
// Timers

std::shared_ptr<DispatchTimer> ActivationController::makeTimer(Date due, void (ActivationController::*fired)()) {
    auto timer = DispatchTimer::make(due, -1, timerQueue_);
    // Held weakly: the controller owns its timers, a strong hold would keep both alive.
    timer->setEventHandler([weak = weak_from_this(), main = env_.mainQueue, fired] {
        // The timer queue touches no controller state. The weak pointer is locked only on the main
        // queue, so the member function runs there with the controller kept alive.
        main->async([weak, fired] {
            if (auto self = weak.lock()) ((*self).*fired)();
        });
    });
    timer->resume();
    return timer;
}

void ActivationController::scheduleDayChangeTimer() {
    dayChangeTimer_.reset();
    // The timer is armed for a single midnight; dayChanged and onClockChange call this again to
    // set the next one.
    dayChangeTimer_ = makeTimer(env_.calendar->startOfTomorrow(env_.clock->now()), &ActivationController::dayChanged);
}

void ActivationController::armTrafficLimitTimer(Date due) {
    trafficLimitTimer_ = makeTimer(due, &ActivationController::trafficPeriodEnded);
}

void ActivationController::dayChanged() {
    log_.debug("Day changed, recomputing activation to update day-dependent data.");
    updateActivation(true);
    // The clock has passed midnight by now, so startOfTomorrow gives the following one.
    scheduleDayChangeTimer();
}

void ActivationController::trafficPeriodEnded() {
    log_.info("Profile reset date reached, recomputing activation");
    // The recomputation reaches applyCurrentProfile, which works out the period for the new time
    // and arms the timer for its end.
    updateActivation(true);
}

std::optional<Date> ActivationController::dayChangeDate() const {
    return dayChangeTimer_ ? std::optional<Date>(dayChangeTimer_->wallTime()) : std::nullopt;
}

std::optional<Date> ActivationController::trafficLimitDate() const {
    return trafficLimitTimer_ ? std::optional<Date>(trafficLimitTimer_->wallTime()) : std::nullopt;
}

// "Today 14:30", "Tomorrow 00:00", "2024-03-25 09:00" in the calendar's zone.
std::string ActivationController::shortRelativeDate(Date date) const {
    const Calendar& calendar = *env_.calendar;
    const Date today = calendar.startOfDay(env_.clock->now());
    // Whole days are compared through the calendar, not by adding 24 hours, so a day of 23 or 25
    // hours at a daylight-saving change still gets the right word.
    const Date day = calendar.startOfDay(date);
    const auto c = calendar.components(date);
    std::string dayText;
    if (day == today) {
        dayText = "Today";
    } else if (day == calendar.startOfTomorrow(today)) {
        dayText = "Tomorrow";
    } else if (calendar.startOfTomorrow(day) == today) {
        dayText = "Yesterday";
    } else {
        dayText = fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
    }
    return fmt::format("{} {:02}:{:02}", dayText, c.hour, c.minute);
}

}  // namespace kestovar
