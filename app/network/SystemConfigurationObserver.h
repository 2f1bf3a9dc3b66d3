#pragma once
// Watches the network configuration and publishes a new network services
// snapshot whenever the environment's digest changes. Everything runs on the
// main queue it is given.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/network/LocationServices.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/netenv/DynamicStore.h"
#include "platform/netenv/NetworkServices.h"
#include "platform/reactive/Subjects.h"
#include "shared/settings/StoredEnums.h"

namespace kestovar {

class DispatchQueue;

// A modal alert: texts, buttons in order; the answer is the index of the chosen button.
struct LocationAlert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
};

class SystemConfigurationObserver : public std::enable_shared_from_this<SystemConfigurationObserver> {
public:
    struct Environment {
        std::shared_ptr<DynamicStore> store;  // absent: nothing is observed, updates publish nothing
        std::shared_ptr<LocationServices> locationServices = std::make_shared<SystemLocationServices>();
        std::shared_ptr<DispatchQueue> mainQueue;  // the main queue when absent
        std::function<int(const LocationAlert&)> runAlert = [](const LocationAlert&) { return 0; };
        std::function<void(const std::string& url)> openURL = [](const std::string&) {};

        // What the application runs with: NetworkManager on the system bus, and
        // location services that are always authorized.
        static Environment system();
    };

    // Builds and starts the observer (call on the main queue).
    static std::shared_ptr<SystemConfigurationObserver> create(Environment environment);
    virtual ~SystemConfigurationObserver();

    // The store keys and key patterns watched.
    static const std::vector<std::string>& keys();
    static const std::vector<std::string>& patterns();

    // The last snapshot sent; starts with the empty snapshot.
    CurrentValueSubject<NetworkServicesDictionary>& changes() { return changes_; }

    // Builds a snapshot from `store` and sends it when its digest differs from the current one.
    void update(const DynamicStore& store);
    void updateNow();
    // updateNow() queued on the main queue.
    virtual void scheduleUpdate();
    virtual void startObserving();
    virtual void showLocationServicesDeniedAlert();
    virtual void showLocationServicesRestrictedAlert();

    bool shownLocationServicesDialogOnce() const { return shownLocationServicesDialogOnce_; }
    bool initialUpdatePending() const;

protected:
    explicit SystemConfigurationObserver(Environment environment);

private:
    void init();
    void onAuthorizationChanged(int status);
    void onProfileTypeChanged(ProfileType type);
    void dropInitialUpdate();
    // Shows an alert unless one was shown in this run or the user asked not to see them.
    void showLocationAlert(const std::string& informativeText, const std::string& informativeComment,
                           bool offersSettings);

    Environment environment_;
    Logger log_;
    CurrentValueSubject<NetworkServicesDictionary> changes_{NetworkServicesDictionary{}};
    std::vector<Cancellable> subscriptions_;
    std::vector<DefaultsObservation> observations_;
    std::shared_ptr<bool> initialUpdate_;  // pending while it holds true
    bool shownLocationServicesDialogOnce_ = false;
    bool observing_ = false;
};

}  // namespace kestovar
