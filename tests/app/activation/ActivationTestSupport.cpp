/*
 * Builds the inputs of the activation controller and drives it through a test on a clock moved by
 * hand. Free functions make the snapshots and requests; the fixture hands them to the controller
 * and drains the queues, so that published statuses are recorded by the time a send returns. SetUp
 * must come before makeController, and that before any send, because the sends use the controller
 * directly. The settings store is shared by the whole process, so the fixture clears it around
 * each test.
 */
#include "ActivationTestSupport.h"

#include <stdlib.h>
#include <time.h>

#include "platform/defaults/UserDefaults.h"

namespace kestovar::testing {

namespace {

// GoogleTest owns this environment once it is registered and runs SetUp before the first test and
// TearDown after the last, so the folders outlive the fixtures.
class TemporaryFolders : public ::testing::Environment {
public:
    void SetUp() override { folders_ = std::make_unique<ScopedFolders>(); }
    void TearDown() override { folders_.reset(); }

private:
    std::unique_ptr<ScopedFolders> folders_;
};

std::shared_ptr<NetworkService> service(const NetworkSpec& spec) {
    auto s = std::make_shared<NetworkService>();
    // Interface and name both go into the id: Home on wlan0 gives service-wlan0-Home, so two
    // networks on one interface are different services.
    s->uuid = "service-" + spec.interface + "-" + spec.name;
    s->interface = spec.interface;
    s->displayName = spec.wifi ? "Wi-Fi" : spec.name;
    s->active = true;
    s->expensive = spec.metered;
    if (spec.wifi) s->ssid = spec.name;
    s->isPrimaryInterface = true;
    s->type = spec.wifi ? NetworkServiceType::wifi : NetworkServiceType::ethernet;
    return s;
}

// The settings store is opened once per process: every test of the binary shares its folder.
const auto* const kTemporaryFolders = ::testing::AddGlobalTestEnvironment(new TemporaryFolders);

}  // namespace

NetworkServicesDictionary networkSnapshot(const NetworkSpec& spec) {
    NetworkServicesDictionary snapshot;
    auto primary = service(spec);
    snapshot.primaryInterface = spec.interface;
    snapshot.primaryService = primary->uuid;
    snapshot.primaryServiceIsExpensive = spec.metered;
    if (spec.metered) snapshot.expensiveInterfaces.insert(spec.interface);
    snapshot.primaryNetworkService = primary;
    snapshot.serviceList.push_back(primary);
    return snapshot;
}

NetworkServicesDictionary offlineSnapshot() {
    NetworkServicesDictionary snapshot;
    auto idle = std::make_shared<NetworkService>();
    idle->uuid = "service-eth0";
    idle->interface = "eth0";
    idle->displayName = "Ethernet";
    idle->type = NetworkServiceType::ethernet;
    snapshot.serviceList.push_back(idle);
    return snapshot;
}

SchedulerRequest insidePeriod(bool forceOn, Date start, Date end, std::optional<std::string> profile) {
    SchedulerRequest request;
    request.filterStatus = forceOn;
    request.profileName = std::move(profile);
    request.activationStartDate = start;
    request.activationEndDate = end;
    request.nextEventDate = end;
    request.nextActivationEvent = scheduling::ActivationEvent::endOfPeriod;
    request.scheduledPeriodType = forceOn ? scheduling::ActivationType::forcedOn : scheduling::ActivationType::forcedOff;
    return request;
}

SchedulerRequest outsidePeriods(std::optional<Date> start, std::optional<Date> end) {
    SchedulerRequest request;
    // Without a start the request stays at its defaults, and an end passed alone is ignored.
    if (start) {
        request.activationStartDate = start;
        request.activationEndDate = end;
        request.nextEventDate = start;
        request.nextActivationEvent = scheduling::ActivationEvent::startOfPeriod;
        request.scheduledPeriodType = scheduling::ActivationType::forcedOn;
    }
    return request;
}

UserActivationRequest filterRequest(bool on) {
    UserActivationRequest request;
    request.globalFilter = on;
    return request;
}

UserActivationRequest volatileRequest(bool on) {
    UserActivationRequest request;
    request.globalFilterVolatile = on;
    return request;
}

UserActivationRequest schedulerButton() {
    UserActivationRequest request;
    request.schedulerActivation = true;
    return request;
}

void setBoolSetting(const char* name, bool value) { UserDefaults::standard().set(name, PlistValue(value)); }

void setIntSetting(const char* name, std::int64_t value) { UserDefaults::standard().set(name, PlistValue(value)); }

std::optional<PlistValue> setting(const char* name) { return UserDefaults::standard().object(name); }

void ActivationFixture::SetUp() {
    UserDefaults::standard().removePersistentDomain();
    ConfigurationStore::Environment env;
    env.clock = clock;
    store = ConfigurationStore::inFolder(dir.path(), env);
    DispatchQueue::main()->drain();
}

void ActivationFixture::TearDown() {
    // The order matters: with the subscription cancelled first, nothing more is appended to
    // statuses; the controller goes next, and the drain runs what is still queued before the store
    // is flushed and released.
    statusSubscription.cancel();
    controller.reset();
    drain();
    store->flush();
    store.reset();
    UserDefaults::standard().removePersistentDomain();
}

void ActivationFixture::makeController() {
    ActivationController::Environment env;
    env.store = store;
    env.clock = clock;
    env.calendar = calendar;
    env.notifications = &notifications;
    env.timerQueue = timerQueue;
    controller = ActivationController::make(states, env);
    statusSubscription = controller->status().sink([this](const ActivationStatus& s) { statuses.push_back(s); });
}

void ActivationFixture::drain() {
    // Work on one queue may post to the other, so one pass is not enough: timer, main, timer, main
    // takes two rounds. Work that needs more than four rounds stays queued.
    for (int round = 0; round < 4; ++round) {
        timerQueue->flush();
        DispatchQueue::main()->drain();
    }
}

void ActivationFixture::advance(double seconds) {
    clock->advance(seconds);
    drain();
}

void ActivationFixture::sendNetwork(const NetworkServicesDictionary& snapshot) {
    controller->networkServicesChanged(snapshot);
    // The snapshot has to be taken in before the clock moves, or the debounce would start too late
    // to pass. Each call therefore moves the clock on by networkDebounceSeconds, two calls by
    // twice that.
    drain();
    advance(ActivationController::networkDebounceSeconds);
}

void ActivationFixture::sendSchedule(const SchedulerRequest& request) {
    controller->schedulerRequestChanged(request);
    drain();
}

void ActivationFixture::sendUser(const UserActivationRequest& request) {
    controller->userRequestChanged(request);
    drain();
}

void ActivationFixture::sendStartingInputs(const NetworkServicesDictionary& snapshot) {
    // The network goes last, so the schedule and the user request are already there when the
    // debounce ends.
    sendSchedule(outsidePeriods());
    sendUser(UserActivationRequest{});
    sendNetwork(snapshot);
}

std::optional<Profile> ActivationFixture::findProfile(const std::string& name) {
    std::optional<Profile> profile;
    // The call waits for the block, which can therefore fill the local variable by reference.
    store->performAndWait([&](StoreSession& s) { profile = Profile::find(name, s); });
    return profile;
}

void ActivationFixture::editProfile(const std::string& name, const std::function<void(Profile&)>& edit) {
    const auto outcome = store->edit([&](StoreSession& s) {
        auto profile = Profile::find(name, s);
        // A missing profile is created inside the same edit, so a test can name one that does not
        // exist yet.
        if (!profile) profile = Profile::create(name, s);
        edit(*profile);
        profile->update(s);
    });
    // An empty outcome means success. ASSERT leaves only this function, so the calling test goes
    // on after a failure.
    ASSERT_FALSE(outcome) << outcome->description;
}

}  // namespace kestovar::testing
