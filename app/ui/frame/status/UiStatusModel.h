#pragma once
// The state the whole popover shares: six user defaults mirrored both ways,
// the activation, session and connection status, the derived UI mode and
// overlay, the scheduler button, the search state handed to the presentation
// model, and the user's one-shot requests to the activation controller.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/activation/ActivationStatus.h"
#include "app/activation/UserActivationRequest.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/profiles/ExtendedAppState.h"
#include "app/sessions/SessionsStatus.h"
#include "app/ui/frame/status/DisplayEnumerations.h"
#include "app/ui/frame/status/SchedulerButtonState.h"
#include "app/ui/frame/status/StatusDateTexts.h"
#include "messaging/client/ContentFilterClient.h"
#include "messaging/monitor/NEConnectionMonitor.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/reactive/Reactive.h"
#include "shared/settings/TrafficAccounting.h"

namespace kestovar::ui {

using ConnectionState = NEConnectionMonitor::State;

// The periods the session controller queries: the list's and the report's.
struct TrafficCounterPeriods {
    TrafficCounterType history = TrafficCounterType::session;
    TrafficCounterType report = TrafficCounterType::liveMonitor;
    bool operator==(const TrafficCounterPeriods&) const = default;
};

// How scripting and Shortcuts ask for a filter state (four-character codes).
enum class FilterState : std::uint32_t {
    on = 0x6f6e2020,   // 'on  '
    off = 0x6f666620,  // 'off '
    onRemembered = 0x6f6e7220,   // 'onr '
    offRemembered = 0x6f666672,  // 'offr'
};
std::string_view description(FilterState state);

// Whether the information overlay shows: a locked-down session while filtering,
// or a connection to the filter that is down.
bool infoOverlayShown(FilterMode sessionFilterMode, bool globalFilter, ConnectionState connection);

class UiStatusModel : public std::enable_shared_from_this<UiStatusModel> {
public:
    // What the model uses of the extension client and the connection monitor.
    struct Services {
        // Switches the extension's filter; the reply is the extension's filter state.
        std::function<void(bool enable, ContentFilterClient::Completion<bool> reply)> setFilter;
        AnyPublisher<ConnectionState> connectionState;
        std::shared_ptr<const Calendar> calendar;
        // Shows the file at an absolute path selected in the file manager.
        std::function<void(const std::string& path)> revealFile;
    };
    // The shared extension client and connection monitor, the user's calendar,
    // the desktop's file manager.
    static Services applicationServices();

    static std::shared_ptr<UiStatusModel> make(std::shared_ptr<PresentationAppTreeModel> presentationModel,
                                               Services services = applicationServices());
    ~UiStatusModel();
    UiStatusModel(const UiStatusModel&) = delete;
    UiStatusModel& operator=(const UiStatusModel&) = delete;

    // One-shot requests, each with only the field of its action set. The first
    // subscriber gets the empty request first; nothing is replayed to later ones.
    AnyPublisher<UserActivationRequest> userActivationRequestPublisher() const;
    // The current pair first, then the pair after every period assignment.
    AnyPublisher<TrafficCounterPeriods> trafficCounterTypePublisher() const { return periods_; }

    // Published values: get() and publisher() (current value, then every set).
    const Published<TrafficCounterType>& selectedHistoryPeriod() const { return selectedHistoryPeriod_; }
    const Published<TrafficCounterType>& selectedReportPeriod() const { return selectedReportPeriod_; }
    const Published<ActivationStatus>& activationStatus() const { return activationStatus_; }
    const Published<SchedulerButtonState>& schedulerButton() const { return schedulerButton_; }
    const Published<SessionsStatus>& sessionStatus() const { return sessionStatus_; }
    const Published<ConnectionState>& filterConnectionStatus() const { return filterConnectionStatus_; }
    const Published<bool>& showLocalTraffic() const { return showLocalTraffic_; }
    const Published<AppSortOrder>& sortOrder() const { return sortOrder_; }
    const Published<TrafficViewType>& trafficView() const { return trafficView_; }
    const Published<PresentationProfileSet>& selectableProfiles() const { return selectableProfiles_; }
    const Published<TrafficAccounting>& trafficAccounting() const { return trafficAccounting_; }
    const Published<bool>& searchBarDisplayed() const { return searchBarDisplayed_; }
    const Published<std::string>& searchText() const { return searchText_; }
    const Published<UIMode>& uiMode() const { return uiMode_; }
    const Published<bool>& infoOverlayDisplayed() const { return infoOverlayDisplayed_; }
    const Published<bool>& privateMode() const { return privateMode_; }
    // The extension's own filter state from its last reply (absent before one came,
    // and from the loss of its connection until it answers again); differs from
    // activationStatus().globalFilter when the extension refused.
    const Published<std::optional<bool>>& extensionFilterEnabled() const { return extensionFilterEnabled_; }

    // Assignments; each runs the change handling of its value.
    void setSelectedHistoryPeriod(TrafficCounterType period);
    // A period the report menu cannot show is held as the live monitor.
    void setSelectedReportPeriod(TrafficCounterType period);
    void setActivationStatus(const ActivationStatus& status);
    void setSessionStatus(const SessionsStatus& status);
    void setShowLocalTraffic(bool value) { showLocalTraffic_ = value; }
    void setSortOrder(AppSortOrder order);
    void setTrafficView(TrafficViewType view);
    void setSelectableProfiles(const PresentationProfileSet& profiles) { selectableProfiles_ = profiles; }
    void setTrafficAccounting(TrafficAccounting accounting) { trafficAccounting_ = accounting; }
    void setSearchBarDisplayed(bool displayed) { searchBarDisplayed_ = displayed; }
    // The search values for the views bound to them; the model reacts to every write.
    Published<bool>& searchBarDisplayedValue() { return searchBarDisplayed_; }
    Published<std::string>& searchTextValue() { return searchText_; }
    void setSearchText(const std::string& text) { searchText_ = text; }
    void setPrivateMode(bool value) { privateMode_ = value; }

    // While the popover content is on screen; also tells the presentation model.
    bool presented() const { return presented_; }
    void setPresented(bool presented);

    // Actions.
    void masterSwitchClicked(bool on);
    void requestSchedulerActivation();
    void requestLiveMonitorReset();
    void requestLockdownBypass();
    void requestProfileChange(std::int64_t profileId);
    void externalMasterSwitchRequest(FilterState state);
    // A request made elsewhere (a notification's action), sent as it stands.
    void sendUserActivationRequest(const UserActivationRequest& request) { send(request); }
    // Shows the file selected in its folder. The path may come from any process:
    // it is handed over as it stands, as data, never through a shell.
    void revealInFinder(const std::string& path);
    std::string relativeTimeText(Date date) const;
    // The search shortcut: "f" with the command (Ctrl) modifier. True when consumed.
    bool handleKeyDown(std::string_view charactersIgnoringModifiers, bool commandDown);
    void hideSearchBar() { searchBarDisplayed_ = false; }

    const std::shared_ptr<PresentationAppTreeModel>& presentationModel() const { return presentationModel_; }

private:
    struct Private {};

public:
    UiStatusModel(Private, std::shared_ptr<PresentationAppTreeModel> presentationModel, Services services);

private:
    void subscribe();
    void send(const UserActivationRequest& request);
    void historyPeriodChanged();
    void reportPeriodChanged();
    void sortOrderChanged(AppSortOrder previous);
    void trafficViewChanged(TrafficViewType previous);
    void activationStatusChanged(const std::optional<ActivationStatus>& previous);
    void connectionStateChanged(ConnectionState state);
    void syncFilter(bool enable);
    void filterReplied(bool requested, const ContentFilterClient::Result<bool>& reply);
    void updateUIMode();
    void updateInfoOverlay();
    // Runs `work` with the model on the main queue: at once when already there.
    void onMain(std::function<void(UiStatusModel&)> work);

    Logger log_{"UIStatusModel"};
    PassthroughSubject<UserActivationRequest> requests_;
    std::shared_ptr<std::atomic<bool>> initialRequestSent_ = std::make_shared<std::atomic<bool>>(false);
    CurrentValueSubject<TrafficCounterPeriods> periods_;
    std::shared_ptr<PresentationAppTreeModel> presentationModel_;
    Services services_;
    StatusDateTexts dateTexts_;
    bool presented_ = false;
    bool statusReceived_ = false;
    std::optional<bool> filterSent_;  // what the extension was last told, while not known to be lost
    bool linkLost_ = false;           // the connection dropped since the switch was last told

    Published<TrafficCounterType> selectedHistoryPeriod_;
    Published<TrafficCounterType> selectedReportPeriod_;
    Published<ActivationStatus> activationStatus_;
    Published<SchedulerButtonState> schedulerButton_;
    Published<SessionsStatus> sessionStatus_;
    Published<ConnectionState> filterConnectionStatus_{ConnectionState::indeterminate};
    Published<bool> showLocalTraffic_{false};
    Published<AppSortOrder> sortOrder_{AppSortOrder::dataUsage};
    Published<TrafficViewType> trafficView_{TrafficViewType::none};
    Published<PresentationProfileSet> selectableProfiles_;
    Published<TrafficAccounting> trafficAccounting_{TrafficAccounting::remoteOnlyLive};
    Published<bool> searchBarDisplayed_{false};
    Published<std::string> searchText_;
    Published<UIMode> uiMode_{UIMode::filter};
    Published<bool> infoOverlayDisplayed_{false};
    Published<bool> privateMode_{false};
    Published<std::optional<bool>> extensionFilterEnabled_;

    std::vector<Cancellable> subscriptions_;
    std::vector<DefaultsObservation> observations_;
};

}  // namespace kestovar::ui
