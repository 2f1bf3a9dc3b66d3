/*
 * Turns notifications from the network store into snapshots for subscribers. create() hooks up the
 * store, the location authorization and two settings; store notifications pass through a
 * process-wide handler, and these and the scheduled updates end in update(), which rebuilds the
 * snapshot and sends it only if its digest changed. On the location side, choosing a profile type
 * may request authorization, and the reply can lead to an update or an alert. Callbacks hold weak
 * references, so the observer can go away while some are still queued.
 */
#include "app/network/SystemConfigurationObserver.h"

#include "platform/bundle/Localized.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/netenv/NetworkManagerStore.h"
#include "shared/settings/Keys.h"

namespace kestovar {

namespace {

// The one process-wide receiver of store notifications: the most recently
// created observer takes it over.
std::mutex handlerMutex;
std::function<void(const DynamicStore&)> dynamicStoreHandler;

void dynamicStoreCallback(const DynamicStore& store) {
    std::function<void(const DynamicStore&)> handler;
    {
        // The handler is copied under the lock but called after its release: it runs subscribers'
        // code, and creating another observer from there would lock the same mutex again.
        std::lock_guard lock(handlerMutex);
        handler = dynamicStoreHandler;
    }
    if (handler) handler(store);
}

constexpr double kInitialUpdateDelay = 0.5;

}  // namespace

const std::vector<std::string>& SystemConfigurationObserver::keys() {
    static const std::vector<std::string> keys = {
        "Plugin:IPConfiguration", "Setup:/Network/Global/IPv4", "State:/Network/Global/IPv4",
        // Every further key the snapshot reads, so that none of its changes goes unseen.
        "State:/Network/Interface"};
    return keys;
}

const std::vector<std::string>& SystemConfigurationObserver::patterns() {
    static const std::vector<std::string> patterns = {
        "State:/Network/Service/.*/PPP", "State:/Network/Interface/.*/IPv4", "State:/Network/Interface/.*/IPv6",
        // The rest of what the snapshot reads: a Wi-Fi roam, a cost or link change, a renamed or retyped service.
        "State:/Network/Interface/.*/Link", "State:/Network/Interface/.*/AirPort", "Setup:/Network/Service/.*",
        "State:/Network/Service/.*/IPv4", "State:/Network/Service/.*/IPv6"};
    return patterns;
}

SystemConfigurationObserver::Environment SystemConfigurationObserver::Environment::system() {
    // The queue stays empty here for the constructor to fill in, and the alert and URL callbacks
    // keep their defaults, which answer 0 and do nothing.
    Environment environment;
    environment.store = NetworkManagerStore::startOnSystemBus();
    return environment;
}

std::shared_ptr<SystemConfigurationObserver> SystemConfigurationObserver::create(Environment environment) {
    // Two steps are needed because weak_from_this() yields an empty pointer until a shared_ptr
    // owns the object, so init() cannot run inside the constructor.
    auto observer = std::shared_ptr<SystemConfigurationObserver>(new SystemConfigurationObserver(std::move(environment)));
    observer->init();
    return observer;
}

SystemConfigurationObserver::SystemConfigurationObserver(Environment environment)
    : environment_(std::move(environment)), log_("SystemConfigurationObserver") {
    if (!environment_.mainQueue) environment_.mainQueue = DispatchQueue::main();
    if (!environment_.locationServices) environment_.locationServices = std::make_shared<SystemLocationServices>();
}

SystemConfigurationObserver::~SystemConfigurationObserver() {
    // The delayed block from init() shares this flag and may outlive the observer; it finds false
    // and returns.
    if (initialUpdate_) *initialUpdate_ = false;
}

void SystemConfigurationObserver::init() {
    std::weak_ptr<SystemConfigurationObserver> weak = weak_from_this();
    {
        std::lock_guard lock(handlerMutex);
        // This stays installed after the observer is destroyed; lock() then fails and the
        // notification is ignored.
        dynamicStoreHandler = [weak](const DynamicStore& store) {
            if (auto self = weak.lock()) self->update(store);
        };
    }

    initialUpdate_ = std::make_shared<bool>(true);
    environment_.mainQueue->asyncAfter(kInitialUpdateDelay, [weak, pending = initialUpdate_] {
        // Runs at most one initial update, and none if dropInitialUpdate() came first. The flag is
        // cleared before updating, so initialUpdatePending() is already false while subscribers
        // receive the first snapshot.
        if (!*pending) return;
        *pending = false;
        auto self = weak.lock();
        if (!self) return;
        self->log_.debug("Dispatching initial update");
        if (self->environment_.store) self->update(*self->environment_.store);
    });

    environment_.locationServices->authorizationChanged()
        .receiveOn(environment_.mainQueue)
        .sink([weak](const int& status) {
            if (auto self = weak.lock()) self->onAuthorizationChanged(status);
        })
        .store(subscriptions_);

    observations_.push_back(keys::profileType().observe([weak](const ProfileType& type) {
        if (auto self = weak.lock()) self->onProfileTypeChanged(type);
    }));
    // The cost of PPP and IPsec services follows this setting: a change of it is a change of the snapshot.
    auto first = std::make_shared<bool>(true);
    // The first call is swallowed and only later ones schedule an update. The flag sits behind a
    // shared_ptr so that the callback can change it and copies of the callback agree on it.
    observations_.push_back(UserDefaults::standard().observe(
        kOnDemandConnectionsAreExpensiveKey, [weak, first](const std::optional<PlistValue>&) {
            if (std::exchange(*first, false)) return;
            if (auto self = weak.lock()) self->scheduleUpdate();
        }));

    startObserving();
}

void SystemConfigurationObserver::startObserving() {
    // Repeated calls do nothing. Without a store the flag stays false, as nothing was registered.
    if (observing_ || !environment_.store) return;
    observing_ = true;
    environment_.store->setNotificationKeys(keys(), patterns());
    // The store keeps this callback, so capturing a shared_ptr would make it own itself and never
    // be freed.
    std::weak_ptr<DynamicStore> weakStore = environment_.store;
    environment_.store->setChangeHandler(
        [weakStore](const std::vector<std::string>&) {
            // The changed keys are not looked at: the whole snapshot is read again.
            if (auto store = weakStore.lock()) dynamicStoreCallback(*store);
        },
        environment_.mainQueue);
}

void SystemConfigurationObserver::update(const DynamicStore& store) {
    // The status is read anew for each snapshot rather than taken from the last one published,
    // which may still be 0.
    const int status = environment_.locationServices->authorizationStatus();
    NetworkServicesDictionary snapshot = NetworkServicesDictionary::build(store, status);
    // A burst of notifications that leaves the digest unchanged sends nothing. The first
    // comparison is against the empty snapshot that changes_ starts with.
    if (snapshot.digest() == changes_.value().digest()) return;
    log_.debug("Network services changed: {} services, primary {}", snapshot.serviceList.size(),
               priv(snapshot.primaryNetworkService ? snapshot.primaryNetworkService->fullDisplayName() : "---"));
    changes_.send(snapshot);
}

void SystemConfigurationObserver::updateNow() {
    if (environment_.store) update(*environment_.store);
}

void SystemConfigurationObserver::scheduleUpdate() {
    std::weak_ptr<SystemConfigurationObserver> weak = weak_from_this();
    environment_.mainQueue->async([weak] {
        if (auto self = weak.lock()) self->updateNow();
    });
}

bool SystemConfigurationObserver::initialUpdatePending() const { return initialUpdate_ && *initialUpdate_; }

void SystemConfigurationObserver::dropInitialUpdate() {
    // The delayed block remains queued and returns at its own check of the flag.
    if (initialUpdate_) *initialUpdate_ = false;
}

void SystemConfigurationObserver::onAuthorizationChanged(int status) {
    log_.debug("Authorization changed {}", authorizationStatusDescription(status));
    // 0 means the user has not answered yet, so there is neither a name to read nor a refusal to
    // explain.
    if (status == 0) return;
    if (status == kLocationAuthorized) {
        // The update queued next replaces the delayed one, which would only build the same
        // snapshot again.
        dropInitialUpdate();
        scheduleUpdate();
        return;
    }
    if (keys::profileType().read() != ProfileType::none) showLocationServicesDeniedAlert();
}

void SystemConfigurationObserver::onProfileTypeChanged(ProfileType type) {
    if (type == ProfileType::none) return;
    // This is the last published status, not the current one. With SystemLocationServices it
    // starts at 0, so the first profile type other than none takes the request branch, which
    // publishes kLocationAuthorized and brings onAuthorizationChanged() to schedule an update.
    const int status = environment_.locationServices->authorizationChanged().value();
    log_.debug("Location Services authorization = {}", authorizationStatusDescription(status));
    switch (status) {
        case 2: showLocationServicesDeniedAlert(); break;
        case 1: showLocationServicesRestrictedAlert(); break;
        case 0:
            log_.debug("Requesting location services authorization");
            environment_.locationServices->requestAlwaysAuthorization();
            break;
        default: break;
    }
}

void SystemConfigurationObserver::showLocationAlert(const std::string& informativeText,
                                                    const std::string& informativeComment, bool offersSettings) {
    if (shownLocationServicesDialogOnce_ || keys::doNotShowLocationServicesPrompt().read()) return;
    // Set before the alert opens, so a second call arriving while it is still showing returns at
    // the check above.
    shownLocationServicesDialogOnce_ = true;
    LocationAlert alert;
    alert.messageText = localized("Kestovar requires Location Service for profiles switching",
                                  "Location services dialog message text");
    alert.informativeText = localized(informativeText, informativeComment);
    alert.buttons.push_back(localized("Cancel", "Cancel location dialog button"));
    if (offersSettings) alert.buttons.push_back(localized("Open Location Services", "Open location services"));
    alert.buttons.push_back(localized("Do not show again", "Do not show again button"));
    const int answer = environment_.runAlert(alert);
    // The meaning of an index depends on the buttons present. With settings offered, 0 is cancel,
    // 1 opens them and 2 is "Do not show again"; without them, 1 is already "Do not show again".
    // Hence the test of offersSettings and the comparison with the last index.
    if (offersSettings && answer == 1) {
        environment_.openURL("x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices");
    } else if (answer == static_cast<int>(alert.buttons.size()) - 1) {
        keys::doNotShowLocationServicesPrompt().write(true);
    }
}

void SystemConfigurationObserver::showLocationServicesDeniedAlert() {
    showLocationAlert("Location Services authorization is required for Kestovar to be able to recover WiFi networks "
                      "names. Not granting the authorization may prevent profile switching based on the current WiFi "
                      "network.",
                      "Location services dialog info text", true);
}

void SystemConfigurationObserver::showLocationServicesRestrictedAlert() {
    showLocationAlert("Location Services authorization is required for Kestovar to be able to recover WiFi networks "
                      "names. Location Services has been restricted on this computer, this may prevent profile "
                      "switching based on the current WiFi network. Contact your administrator to request usage of "
                      "location services.",
                      "Location services restricted info text", false);
}

}  // namespace kestovar
