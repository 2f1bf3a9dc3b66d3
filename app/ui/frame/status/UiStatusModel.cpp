/*
 * Holds the popover's shared state on the main queue and keeps it in step with stored settings,
 * the activation controller and the filter extension. Stored periods, sort order and traffic view
 * come in through observations and, when they differ from the held value, run the same change
 * handlers as the setters, which write the key back. Activation and session statuses feed the
 * derived mode and overlay, and the activation status is also pushed to the extension. User
 * actions leave only as requests; the held switch state changes when a new activation status
 * arrives. Objects come from make(), because the subscriptions need a shared owner for their weak
 * references.
 */
#include "app/ui/frame/status/UiStatusModel.h"

#include "app/ui/frame/access/FileManagerReveal.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/settings/Keys.h"

namespace kestovar::ui {

std::string_view description(FilterState state) {
    switch (state) {
        case FilterState::on: return "On";
        case FilterState::off: return "Off";
        case FilterState::onRemembered: return "On (remembered)";
        case FilterState::offRemembered: return "Off (remembered)";
    }
    // Reached only by a value outside the four enumerators, which the enum's fixed underlying type
    // can hold; externalMasterSwitchRequest logs such a value before it rejects it.
    return "Unknown";
}

// Lockdown counts only while the filter is on: lockdown with the filter off and a running
// connection gives false. An indeterminate connection is not treated as down, so the overlay does
// not flash up before the first state is known.
bool infoOverlayShown(FilterMode sessionFilterMode, bool globalFilter, ConnectionState connection) {
    if (sessionFilterMode == FilterMode::lockdown && globalFilter) return true;
    return connection == ConnectionState::stopped || connection == ConnectionState::interrupted ||
           connection == ConnectionState::invalidated;
}

UiStatusModel::Services UiStatusModel::applicationServices() {
    Services services;
    services.setFilter = [](bool enable, ContentFilterClient::Completion<bool> reply) {
        // The shared client is looked up at each call, not held by the services.
        ContentFilterClient::shared()->setFilter(enable, std::move(reply));
    };
    services.connectionState = NEConnectionMonitor::shared()->state;
    services.calendar = sharedCalendar();
    services.revealFile = [](const std::string& path) { FileManagerReveal::revealOnSessionBus(path); };
    return services;
}

std::shared_ptr<UiStatusModel> UiStatusModel::make(std::shared_ptr<PresentationAppTreeModel> presentationModel,
                                                   Services services) {
    auto model = std::make_shared<UiStatusModel>(Private{}, std::move(presentationModel), std::move(services));
    // Subscribing has to wait until the shared_ptr exists: inside the constructor weak_from_this()
    // would be empty, and every callback would find no model to work on.
    model->subscribe();
    return model;
}

// Members are initialised in the order of their declaration, and this list relies on it: periods_
// comes before the two selected periods that copy from it, and services_ before dateTexts_, which
// reads the calendar from it. Starting with the stored periods also lets the first observation
// find equal values and stop, so merely launching does not mark the reports as used.
UiStatusModel::UiStatusModel(Private, std::shared_ptr<PresentationAppTreeModel> presentationModel, Services services)
    : periods_(TrafficCounterPeriods{keys::trafficCounterType().read(),
                                     reportPeriodShown(keys::reportCounterType().read())}),
      presentationModel_(std::move(presentationModel)),
      services_(std::move(services)),
      dateTexts_(services_.calendar ? services_.calendar : sharedCalendar()),
      selectedHistoryPeriod_(periods_.value().history),
      selectedReportPeriod_(periods_.value().report) {}

UiStatusModel::~UiStatusModel() {
    // Observations first: once released, no delivery reaches the fields below.
    observations_.clear();
    subscriptions_.clear();
}

void UiStatusModel::onMain(std::function<void(UiStatusModel&)> work) {
    auto main = DispatchQueue::main();
    // On the main queue the work runs before this returns, so values that observations deliver
    // during subscribe() are already in place when make() returns, if it was called there.
    if (main->isCurrent()) {
        work(*this);
        return;
    }
    // The queued work holds only a weak reference: a model released before its turn is not
    // revived, and the work is dropped.
    main->async([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void UiStatusModel::subscribe() {
    // The sinks live in members of the model, so a strong reference captured here would form a
    // cycle and the model would never be destroyed.
    auto weak = weak_from_this();
    auto main = DispatchQueue::main();

    // The search state reaches the presentation model in a later turn of the main queue.
    subscriptions_.push_back(searchBarDisplayed_.publisher().receiveOn(main).sink([weak](bool displayed) {
        if (auto self = weak.lock(); self && self->presentationModel_)
            self->presentationModel_->setNameFilterEnabled(displayed);
    }));
    subscriptions_.push_back(searchText_.publisher().receiveOn(main).sink([weak](const std::string& text) {
        if (auto self = weak.lock(); self && self->presentationModel_) self->presentationModel_->setNameFilterText(text);
    }));

    // Each observation delivers the stored value at once, then every change by
    // any writer; another process's write arrives on a watcher thread and is
    // handed to the main queue.
    observations_.push_back(keys::trafficCounterType().observe([weak](const TrafficCounterType& value) {
        if (auto self = weak.lock()) self->onMain([value](UiStatusModel& model) {
                // The model's own write to the key comes back through this observation too. The
                // held value was assigned before that write, so the two are equal and the echo
                // ends here instead of running the handler again.
                if (value == model.selectedHistoryPeriod_.get()) return;
                model.selectedHistoryPeriod_ = value;
                model.historyPeriodChanged();
            });
    }));
    observations_.push_back(keys::reportCounterType().observe([weak](const TrafficCounterType& stored) {
        if (auto self = weak.lock()) self->onMain([stored](UiStatusModel& model) {
                // The stored period is narrowed before the comparison, because the held one always
                // is. A stored period the report menu cannot show becomes the live monitor; if
                // that is already selected, nothing runs and the key keeps its value.
                const TrafficCounterType value = reportPeriodShown(stored);
                if (value == model.selectedReportPeriod_.get()) return;
                model.selectedReportPeriod_ = value;
                model.reportPeriodChanged();
            });
    }));
    observations_.push_back(keys::showLocalTraffic().observe([weak](const bool& value) {
        if (auto self = weak.lock()) self->onMain([value](UiStatusModel& model) {
                if (value != model.showLocalTraffic_.get()) model.showLocalTraffic_ = value;
            });
    }));
    observations_.push_back(keys::applicationSorting().observe([weak](const AppSortOrder& value) {
        if (auto self = weak.lock()) self->onMain([value](UiStatusModel& model) {
                // The old order is taken before the assignment, since sortOrderChanged compares it
                // with the new one and would otherwise see no change.
                const AppSortOrder previous = model.sortOrder_.get();
                if (value == previous) return;
                model.sortOrder_ = value;
                model.sortOrderChanged(previous);
            });
    }));
    observations_.push_back(keys::trafficViewType().observe([weak](const TrafficViewType& value) {
        if (auto self = weak.lock()) self->onMain([value](UiStatusModel& model) {
                const TrafficViewType previous = model.trafficView_.get();
                if (value == previous) return;
                model.trafficView_ = value;
                model.trafficViewChanged(previous);
            });
    }));
    observations_.push_back(keys::privateMode().observe([weak](const bool& value) {
        if (auto self = weak.lock()) self->onMain([value](UiStatusModel& model) { model.privateMode_ = value; });
    }));

    subscriptions_.push_back(services_.connectionState.receiveOn(main).sink([weak](ConnectionState state) {
        if (auto self = weak.lock()) self->connectionStateChanged(state);
    }));
    // The connection state arrives in a later turn of the main queue, so the overlay is first
    // settled here with the connection still indeterminate.
    updateInfoOverlay();
}

// ---- requests ---------------------------------------------------------------

AnyPublisher<UserActivationRequest> UiStatusModel::userActivationRequestPublisher() const {
    // A one-shot request is for the subscribers present when it is sent: a
    // late subscriber must not act on an old "off" or counter reset again.
    // Only the empty request that starts the stream goes out, once, to the first.
    return AnyPublisher<UserActivationRequest>(
        [requests = requests_, sent = initialRequestSent_](
            std::shared_ptr<Subscriber<UserActivationRequest, Never>> subscriber) {
            // The subscriber is attached before the empty request is sent, because a passthrough
            // subject stores nothing for those who come later. The atomic exchange lets one caller
            // alone see false, and the flag is shared by all publishers handed out, so a second
            // publisher does not send the empty request again.
            requests.subscribe(std::move(subscriber));
            if (!sent->exchange(true)) requests.send(UserActivationRequest{});
        });
}

void UiStatusModel::send(const UserActivationRequest& request) {
    requests_.send(request);
}

// Only asks for the change: activationStatus_ stays as it is until the outcome comes in through
// setActivationStatus.
void UiStatusModel::masterSwitchClicked(bool on) {
    log_.info("Master switch clicked, switch = {}, global filter = {}", on ? 1 : 0,
              activationStatus_.get().globalFilter ? 1 : 0);
    UserActivationRequest request;
    request.globalFilter = on;
    send(request);
}

void UiStatusModel::requestSchedulerActivation() {
    UserActivationRequest request;
    request.schedulerActivation = true;
    send(request);
}

void UiStatusModel::requestLiveMonitorReset() {
    UserActivationRequest request;
    request.resetLive = true;
    send(request);
}

void UiStatusModel::requestLockdownBypass() {
    UserActivationRequest request;
    request.bypassLockdown = true;
    send(request);
}

void UiStatusModel::requestProfileChange(std::int64_t profileId) {
    log_.info("Profile change request to id {}", profileId);
    UserActivationRequest request;
    request.profileId = profileId;
    send(request);
}

void UiStatusModel::externalMasterSwitchRequest(FilterState state) {
    log_.info("External control master switch request: {}", description(state));
    UserActivationRequest request;
    // The plain states set the volatile field, the remembered ones the same field as a click on
    // the master switch. An unknown value returns before send(), so no empty request goes out for
    // it.
    switch (state) {
        case FilterState::on: request.globalFilterVolatile = true; break;
        case FilterState::off: request.globalFilterVolatile = false; break;
        case FilterState::onRemembered: request.globalFilter = true; break;
        case FilterState::offRemembered: request.globalFilter = false; break;
        default: log_.error("Unknown filter state request {}", static_cast<std::uint32_t>(state)); return;
    }
    send(request);
}

// ---- assignments ------------------------------------------------------------

void UiStatusModel::setSelectedHistoryPeriod(TrafficCounterType period) {
    selectedHistoryPeriod_ = period;
    historyPeriodChanged();
}

void UiStatusModel::setSelectedReportPeriod(TrafficCounterType period) {
    selectedReportPeriod_ = reportPeriodShown(period);
    reportPeriodChanged();
}

// Unlike the sort and view handlers, this does not stop at an unchanged value: choosing the same
// period again still publishes the pair. The report half is read from its key and narrowed as
// everywhere else, so subscribers do not see a period the report cannot show.
void UiStatusModel::historyPeriodChanged() {
    const TrafficCounterType history = selectedHistoryPeriod_.get();
    keys::trafficCounterType().write(history);
    periods_.send({history, reportPeriodShown(keys::reportCounterType().read())});
    updateUIMode();
}

void UiStatusModel::reportPeriodChanged() {
    const TrafficCounterType report = selectedReportPeriod_.get();
    // Set on every report period change, whether it came from the setter or from another writer of
    // the key.
    keys::reportsUsedOnce().write(true);
    keys::reportCounterType().write(report);
    periods_.send({keys::trafficCounterType().read(), report});
    updateUIMode();
}

void UiStatusModel::setSortOrder(AppSortOrder order) {
    const AppSortOrder previous = sortOrder_.get();
    sortOrder_ = order;
    sortOrderChanged(previous);
}

void UiStatusModel::sortOrderChanged(AppSortOrder previous) {
    const AppSortOrder order = sortOrder_.get();
    // Choosing the current order again ends here, without a log entry or a write.
    if (order == previous) return;
    log_.info("Sorting order changed to {}", description(order));
    // The presentation model follows this key: its list takes the new order.
    keys::applicationSorting().write(order);
}

void UiStatusModel::setTrafficView(TrafficViewType view) {
    const TrafficViewType previous = trafficView_.get();
    trafficView_ = view;
    trafficViewChanged(previous);
}

void UiStatusModel::trafficViewChanged(TrafficViewType previous) {
    const TrafficViewType view = trafficView_.get();
    if (view == previous) return;
    log_.debug("Traffic view changed to {}", description(view));
    keys::trafficViewType().write(view);
}

void UiStatusModel::setSessionStatus(const SessionsStatus& status) {
    // Both derived values read the session's filter mode, so the status must be stored before
    // either is computed.
    sessionStatus_ = status;
    updateUIMode();
    updateInfoOverlay();
}

void UiStatusModel::setActivationStatus(const ActivationStatus& status) {
    std::optional<ActivationStatus> previous;
    if (statusReceived_) previous = activationStatus_.get();
    // connectionStateChanged checks this flag on reconnection, so that a default-built status is
    // not pushed to the filter as if it were the user's switch.
    statusReceived_ = true;
    activationStatus_ = status;
    activationStatusChanged(previous);
    updateInfoOverlay();
}

void UiStatusModel::activationStatusChanged(const std::optional<ActivationStatus>& previous) {
    const bool globalFilter = activationStatus_.get().globalFilter;
    // The extension is told on the first status too: a filter left on from an
    // earlier run must hear "off" when the status says off.
    if (!filterSent_ || *filterSent_ != globalFilter) {
        log_.info("Global filter status changed, sync to backend");
        syncFilter(globalFilter);
    }
    updateUIMode();
    // The button state is computed against the time of this call and is not refreshed until the
    // next activation status.
    schedulerButton_ = schedulerButtonState(activationStatus_.get(), dateTexts_, Clock::current()->now());
}

// Only a stopped, interrupted or invalidated connection counts as lost. The loss is remembered
// through states in between until running is reported; a first running state with no loss before
// it sends nothing, and the first activation status does that instead.
void UiStatusModel::connectionStateChanged(ConnectionState state) {
    filterConnectionStatus_ = state;
    if (state == ConnectionState::stopped || state == ConnectionState::interrupted ||
        state == ConnectionState::invalidated) {
        // The filter that comes back (a new program starts with filtering off, the
        // same one turned it off when its last client left, a filter started again
        // has a new engine) knows nothing of the switch.
        filterSent_.reset();
        // The last reply described a filter that may no longer exist, so its state is unknown
        // until the extension answers again.
        extensionFilterEnabled_ = std::nullopt;
        linkLost_ = true;
    } else if (state == ConnectionState::running && linkLost_) {
        linkLost_ = false;
        // Back in step with a filter program: it hears the switch as it stands at once.
        if (statusReceived_) {
            log_.info("Connection to the filter restored, sync global filter to backend");
            syncFilter(activationStatus_.get().globalFilter);
        }
    }
    updateInfoOverlay();
}

void UiStatusModel::syncFilter(bool enable) {
    // Recorded before the reply comes, so a second status with the same switch position, arriving
    // meanwhile, does not send the request twice.
    filterSent_ = enable;
    if (!services_.setFilter) return;
    services_.setFilter(enable, [weak = weak_from_this(), enable](const ContentFilterClient::Result<bool>& reply) {
        // The reply is handled in a later turn of the main queue, whichever thread completes it,
        // because filterReplied touches main-thread state.
        DispatchQueue::main()->async([weak, enable, reply] {
            if (auto self = weak.lock()) self->filterReplied(enable, reply);
        });
    });
}

void UiStatusModel::filterReplied(bool requested, const ContentFilterClient::Result<bool>& reply) {
    if (const auto* failure = std::get_if<ContentFilterClient::Failure>(&reply)) {
        // The comparison below protects a newer request. If on was sent and then off, filterSent_
        // is false when the failure for on arrives, so it stays and the off request still counts
        // as told.
        log_.error("Filter request failed: {}", failure->description());
        // Not known to have arrived: the next status tells the extension again.
        if (filterSent_ == requested) filterSent_.reset();
        return;
    }
    const bool enabled = std::get<bool>(reply);
    extensionFilterEnabled_ = enabled;
    if (enabled == requested) {
        log_.info("Filter response {}", enabled ? "enabled" : "disabled");
        return;
    }
    // Asked for on and answered off, filterSent_ becomes false: another status with the filter on
    // differs from it and is sent again, while one with it off matches and sends nothing.
    log_.error("Filter refused the request to turn {}, filter {}", requested ? "on" : "off",
               enabled ? "enabled" : "disabled");
    // What the extension really does; a later status asking otherwise is sent again.
    if (filterSent_ == requested) filterSent_ = enabled;
}

void UiStatusModel::setPresented(bool presented) {
    presented_ = presented;
    if (presentationModel_) presentationModel_->setPresented(presented);
}

void UiStatusModel::updateUIMode() {
    // Depends on three values, so every path that changes the session status, the activation
    // status or the report period has to end in this call.
    uiMode_ = uiModeFor(sessionStatus_.get().filterMode, activationStatus_.get().globalFilter,
                        selectedReportPeriod_.get());
}

void UiStatusModel::updateInfoOverlay() {
    infoOverlayDisplayed_ = infoOverlayShown(sessionStatus_.get().filterMode, activationStatus_.get().globalFilter,
                                             filterConnectionStatus_.get());
}

void UiStatusModel::revealInFinder(const std::string& path) {
    if (services_.revealFile) services_.revealFile(path);
}

std::string UiStatusModel::relativeTimeText(Date date) const {
    return dateTexts_.relativeTimeText(date, Clock::current()->now());
}

bool UiStatusModel::handleKeyDown(std::string_view charactersIgnoringModifiers, bool commandDown) {
    // Only the first character is examined, and only in lower case: "F" is not consumed.
    if (charactersIgnoringModifiers.empty() || charactersIgnoringModifiers.front() != 'f' || !commandDown)
        return false;
    // An open search bar is not assigned again, which would publish the same value to its
    // subscribers; the key still counts as consumed.
    if (!searchBarDisplayed_.get()) searchBarDisplayed_ = true;
    return true;
}

}  // namespace kestovar::ui
