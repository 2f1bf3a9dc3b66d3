// The session-bus object over the real remote control and a stand-in UI status
// model, reached from a client connection of its own on a private session bus:
// the intents' codes (a declined change is a failure, not a success), the
// properties, the activation signals and their resend limit on virtual time,
// the served description, and callers of another user refused.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <algorithm>
#include <map>

#include "app/activation/ActivationController.h"
#include "app/shell/RemoteControl.h"
#include "app/shell/bus/KestovarBusObject.h"
#include "messaging/monitor/NEConnectionMonitor.h"
#include "platform/log/Log.h"
#include "shared/settings/Keys.h"
#include "tests/app/shell/ShellFakes.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/shell/bus/SessionBusTestSupport.h"
#include "tests/app/shell/bus/SignalRecorder.h"
#include "tests/support/TempDir.h"

namespace kestovar {
namespace {

// Calls the session-bus object from a second connection on a private bus and checks its replies,
// properties, signals and log lines. A call goes from the client through the object and the remote
// control to a UI status, which is the fake one unless a test puts the real activation controller
// behind it. Tests steer the outcome through that status, the settings, the connection monitor and
// a clock moved by hand. The object answers on the test's own thread, so events must run while a
// caller waits, and sent signals need a round trip before they are counted.
const QString kBusService = QString::fromLatin1(KestovarBusObject::serviceName);
const QString kBusPath = QString::fromLatin1(KestovarBusObject::objectPath);
const QString kBusInterface = QString::fromLatin1(KestovarBusObject::interfaceName);
const QString kBusProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A remembered switch fills globalFilter; one that is not remembered fills globalFilterVolatile
// instead. Tests compare whole requests, so the field that was used matters as much as its value.
UserActivationRequest rememberedFilter(bool on) {
    UserActivationRequest request;
    request.globalFilter = on;
    return request;
}

UserActivationRequest profileRequest(std::int64_t id) {
    UserActivationRequest request;
    request.profileId = id;
    return request;
}

// No applications: the profile choice is what these tests look at.
class NoApplicationStates final : public ProfileStatesTarget {
public:
    ApplicationStates collectApplicationStates() override { return {}; }
    void applyApplicationStates(const ApplicationStates&) override {}
};

// The part of the UI status model that scripts reach, over the real activation
// controller: its last status, its selectable profiles, and requests sent to it
// as the popover sends them.
class ControllerUiStatus final : public ShellUiStatus {
public:
    // Connects the request subject to the controller first, so that what the remote control sends
    // later reaches it, then keeps a copy of each set of selectable profiles it publishes. The
    // callback captures this, so the object must stay where it was built.
    explicit ControllerUiStatus(std::shared_ptr<ActivationController> controller)
        : controller_(std::move(controller)) {
        controller_->connectUserRequests(requests_);
        profilesSubscription_ = controller_->profileManager().selectableProfilesSubject().sink(
            [this](const PresentationProfileSet& profiles) { profiles_ = profiles; });
    }
    void setControllers(std::shared_ptr<ActivationController>, std::shared_ptr<HistoryStore>) override {}
    // Asked of the controller each time instead of being stored, which is why the setter below has
    // nothing to do.
    ActivationStatus activationStatus() const override { return controller_->currentActivation(); }
    void setActivationStatus(const ActivationStatus&) override {}
    PresentationProfileSet selectableProfiles() const override { return profiles_; }
    void setSelectableProfiles(const PresentationProfileSet& profiles) override { profiles_ = profiles; }
    void setSessionStatus(const SessionsStatus&) override {}
    void setTrafficAccounting(TrafficAccounting) override {}
    AnyPublisher<UserActivationRequest> userActivationRequests() const override { return requests_; }
    void sendUserActivationRequest(const UserActivationRequest& request) override { requests_.send(request); }
    AnyPublisher<TrafficPeriods> trafficPeriods() const override { return periods_; }
    void showPreferences() override {}

private:
    std::shared_ptr<ActivationController> controller_;
    CurrentValueSubject<UserActivationRequest> requests_{UserActivationRequest{}};
    CurrentValueSubject<TrafficPeriods> periods_{TrafficPeriods{}};
    PresentationProfileSet profiles_;
    // Declared last and therefore destroyed first, before the profile set that its callback writes
    // to.
    Cancellable profilesSubscription_;
};

class KestovarBusObjectTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test's body from running, so the tests can take
    // a running bus, two connections and a started object for granted.
    void SetUp() override {
        if (!bus.running()) GTEST_SKIP() << "dbus-daemon could not be started";
        ASSERT_TRUE(serverConnection.get().isConnected());
        ASSERT_TRUE(client.get().isConnected());
        ASSERT_TRUE(server.start());
        // The empty service name accepts the signal from any sender on this path and interface.
        // The first letter picks the slot, as the two names differ there.
        for (const char* name : {"Activated", "Deactivated"})
            ASSERT_TRUE(client.get().connect(QString(), kBusPath, kBusInterface, QString::fromLatin1(name), &recorder,
                                             name[0] == 'A' ? SLOT(activated()) : SLOT(deactivated())));
        // Later tests count on these ids: picking "Travel" must send a request for profile 8, and
        // "Office" has id 3.
        ui->profiles.selectableProfiles = {{3, "Office"}, {8, "Travel"}};
        // Picking a profile by name is declined while switching is automatic, so manual is the
        // starting point.
        keys::profileType().write(ProfileType::manual);
    }
    // The settings folder is the binary's: leave no setting behind for the next test.
    ~KestovarBusObjectTest() override {
        keys::alwaysOn().write(false);
        keys::profileType().write(ProfileType::none);
        keys::enableScheduledActivation().write(false);
    }

    // Waits for the answer and returns it whether it is a reply or an error; the caller tells them
    // apart by type or error name. The Qt type of each argument decides its D-Bus type: an int
    // travels as "i", a QString as "s".
    QDBusMessage call(const QString& member, const QVariantList& args = {}) {
        auto message = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, member);
        message.setArguments(args);
        return client.call(message);
    }
    QDBusMessage getProperty(const QString& name) {
        auto message = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusProperties, QStringLiteral("Get"));
        message.setArguments({kBusInterface, name});
        return client.call(message);
    }
    // Set takes its value as a variant, hence the QDBusVariant around it. The type inside is kept,
    // so a uint and an int holding the same number reach the object as different types, and one
    // test relies on that.
    QDBusMessage setProperty(const QString& name, const QVariant& value) {
        auto message = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusProperties, QStringLiteral("Set"));
        message.setArguments({kBusInterface, name, QVariant::fromValue(QDBusVariant(value))});
        return client.call(message);
    }
    // A reply without a variant in it gives an invalid QVariant, so a failed read shows up as a
    // plain mismatch in the comparison.
    static QVariant propertyValue(const QDBusMessage& reply) {
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // A round trip: whatever the object sent before it has reached the client.
    void sync() { call(QStringLiteral("GetFilterState")); }

    shell_test::Sandbox sandbox;
    shell_test::Journal journal;
    std::shared_ptr<shell_test::FakeUiStatus> ui = std::make_shared<shell_test::FakeUiStatus>(journal);
    // When false, the remote control gets no UI status at all, which is how it finds things before
    // the application is ready. It takes precedence over controllerUi.
    bool started = true;
    // When set, what scripts reach instead of `ui`.
    std::shared_ptr<ShellUiStatus> controllerUi;
    // The connection monitor as the program has it, told what became of the connection.
    std::shared_ptr<NEConnectionMonitor> monitor = [] {
        // Only the main queue is supplied; the test that needs a restart of the filter program
        // hands in its own function for it later.
        NEConnectionMonitor::Services services;
        services.mainQueue = DispatchQueue::main();
        return NEConnectionMonitor::make(std::move(services));
    }();
    // Both functions look at the fixture when they are called, not when they are made. A test can
    // therefore change started, controllerUi or the monitor's state halfway through and see the
    // next call answered differently.
    std::shared_ptr<RemoteControl> remote = std::make_shared<RemoteControl>(
        [this]() -> std::shared_ptr<ShellUiStatus> {
            if (!started) return nullptr;
            return controllerUi ? controllerUi : std::shared_ptr<ShellUiStatus>(ui);
        },
        [this] { return monitor->state.value(); });
    // Time stands still until a test advances it, so limits that last seconds are tested without
    // waiting.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    LogCapture log;
    // The order of these members matters: on destruction the recorder and the object go first,
    // then the two connections, and the bus they are connected to goes last.
    bus_test::PrivateSessionBus bus;
    bus_test::BusConnection serverConnection{bus, QStringLiteral("kestovar-bus-test-server")};
    bus_test::BusConnection client{bus, QStringLiteral("kestovar-bus-test-client")};
    KestovarBusObject server{serverConnection.get(), remote, clock};
    bus_test::SignalRecorder recorder;
};

TEST_F(KestovarBusObjectTest, SetFilterStateOnRememberedFromAClientAsksForTheRememberedFilter) {
    // The two fours mean different things: the argument is the filter state "on, remembered", the
    // answer is the code for done.
    const auto reply = call(QStringLiteral("SetFilterState"), {4});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments(), (QVariantList{4}));
    ASSERT_EQ(ui->sent.size(), 1u);
    EXPECT_TRUE(ui->sent.front() == rememberedFilter(true));
}

// Only a change carried out is a success: a declined or impossible one fails
// (5), and a Kestovar that cannot act asks to be opened (6).
TEST_F(KestovarBusObjectTest, IntentsAnswerTheirCodes) {
    // Each row arranges its situation, makes one call, and names both the code expected and the
    // exact requests that may reach the UI status. An empty list is a claim too: nothing was
    // passed on.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString member;
        QVariantList args;
        int code;
        std::vector<UserActivationRequest> sent;
    };
    const auto nothing = [] {};
    // Some rows turn on small differences. State 5 and type 4 are each one past the last accepted
    // value, and "office" is not found because names are compared with their letter case. The
    // profile type is done with no request sent, as it is a setting.
    const std::vector<Case> cases{
        {"a confirmation is ready", nothing, "ConfirmIntent", {QStringLiteral("SetProfile")}, 1, {}},
        {"filter off, not remembered", nothing, "SetFilterState", {1}, 4, {[] {
             UserActivationRequest r;
             r.globalFilterVolatile = false;
             return r;
         }()}},
        {"no filter state", nothing, "SetFilterState", {0}, 5, {}},
        {"a filter state out of range", nothing, "SetFilterState", {5}, 5, {}},
        {"filter off while always on", [] { keys::alwaysOn().write(true); }, "SetFilterState", {3}, 5, {}},
        {"the profile type", nothing, "SetProfileType", {2}, 4, {}},
        {"no profile type", nothing, "SetProfileType", {0}, 5, {}},
        {"a profile type out of range", nothing, "SetProfileType", {4}, 5, {}},
        {"a selectable profile", nothing, "SetProfile", {QStringLiteral("Travel")}, 4, {profileRequest(8)}},
        {"a profile while switching is automatic", [] { keys::profileType().write(ProfileType::automatic); },
         "SetProfile", {QStringLiteral("Office")}, 5, {}},
        {"a profile nobody has", nothing, "SetProfile", {QStringLiteral("office")}, 5, {}},
        {"no profile name", nothing, "SetProfile", {QString()}, 5, {}},
        {"before the start", [this] { started = false; }, "SetFilterState", {2}, 6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from the same settings and an empty request list, because earlier rows
        // change them: if always on were left set, it would still be in force for the rows that
        // follow.
        keys::alwaysOn().write(false);
        keys::profileType().write(ProfileType::manual);
        started = true;
        ui->sent.clear();
        c.arrange();
        const auto reply = call(c.member, c.args);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.arguments(), (QVariantList{c.code}));
        EXPECT_TRUE(ui->sent == c.sent);
    }
    // The last row left the application not started, so this is set back before the profile type
    // is tried again. The table can only show that no request was sent for it; here the setting
    // itself is read, and 2 turns out to be automatic.
    started = true;
    keys::profileType().write(ProfileType::manual);
    EXPECT_EQ(call(QStringLiteral("SetProfileType"), {2}).arguments(), (QVariantList{4}));
    EXPECT_EQ(keys::profileType().read(), ProfileType::automatic);
}

// An active scheduled period decides the filter over a switch that is not
// remembered: such a switch would only wait, unseen, for the period's end, so
// it is declined (5) and nothing is left waiting. A remembered switch suspends
// the period, as the popover's does, and is done (4).
TEST_F(KestovarBusObjectTest, ASwitchThatAScheduledPeriodWouldHoldBackIsDeclined) {
    // The rows differ in the scheduler's state and in the switch asked for, while the filter is on
    // throughout. Only the first combination, an off that is not remembered during an active
    // period, is declined.
    struct Case {
        const char* what;
        SchedulerStatus scheduler;
        int state;
        int code;
        std::vector<UserActivationRequest> sent;
    };
    const auto volatileFilter = [](bool on) {
        UserActivationRequest r;
        r.globalFilterVolatile = on;
        return r;
    };
    // In the second row the filter is already on, so the answer is done although nothing is sent.
    // The third sends the remembered form, and the last two send the volatile one because no
    // active period stands against it.
    const std::vector<Case> cases{
        {"off during a period that keeps it on", SchedulerStatus::active, 1, 5, {}},
        {"on during a period that keeps it on", SchedulerStatus::active, 2, 4, {}},
        {"off remembered during the period", SchedulerStatus::active, 3, 4, {rememberedFilter(false)}},
        {"off while the period is suspended", SchedulerStatus::suspended, 1, 4, {volatileFilter(false)}},
        {"off outside any period", SchedulerStatus::inactive, 1, 4, {volatileFilter(false)}},
    };
    ui->status.globalFilter = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui->status.schedulerStatus = c.scheduler;
        ui->sent.clear();
        const auto reply = call(QStringLiteral("SetFilterState"), {c.state});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.arguments(), (QVariantList{c.code}));
        EXPECT_TRUE(ui->sent == c.sent);
    }
    // The property says the same, with the reason.
    ui->status.schedulerStatus = SchedulerStatus::active;
    ui->sent.clear();
    // A property write has no result that could carry a code, so what the intent answers with 5
    // comes back here as a D-Bus error with the reason as its text.
    const auto declined = setProperty(QStringLiteral("FilterStatus"), uint(FilterStateCode::off));
    EXPECT_EQ(declined.errorName(), QStringLiteral("local.kestovar.Kestovar.Error.Declined"));
    EXPECT_EQ(declined.errorMessage(), QStringLiteral("a scheduled period keeps filtering on"));
    // Writing the value that already holds succeeds without a request, which the empty list below
    // confirms.
    EXPECT_EQ(setProperty(QStringLiteral("FilterStatus"), uint(FilterStateCode::on)).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(ui->sent.empty());
    EXPECT_TRUE(log.contains("AppController", "A scheduled period holds filtering on, external request Off declined"));
}

// While a scheduled period imposes its profile, a script's pick would wait
// unseen in the activation controller and take over by itself once the period
// ends: it is declined (5), as a switch against a period is, and once the
// period ends the profile is the one chosen before it.
TEST_F(KestovarBusObjectTest, AProfilePickWhileAScheduledPeriodChoosesTheProfileIsDeclinedAndNothingWaits) {
    keys::enableScheduledActivation().write(true);
    testing::TempDir storeFolder;
    auto store = ConfigurationStore::inFolder(storeFolder.path());
    // A false result from edit is the good one here. The store gets "Office" and "Travel", both
    // offered for selection so that a script can name them. "Night", used further down, is not in
    // the store and comes only from the scheduler's request.
    ASSERT_FALSE(store->edit([](StoreSession& session) {
        for (const char* name : {"Office", "Travel"}) {
            auto profile = Profile::create(name, session);
            profile.showInSelectionMenu = true;
            profile.update(session);
        }
    }));
    ActivationController::Environment environment;
    environment.store = store;
    auto activation = ActivationController::make(std::make_shared<NoApplicationStates>(), environment);
    // From here on the calls reach the real controller instead of the fake status, so a pick that
    // was wrongly kept waiting could really take effect later.
    controllerUi = std::make_shared<ControllerUiStatus>(activation);
    // The controller's work goes through the main queue, which nothing else empties here. Each
    // change has to be followed by this before the resulting profile is read, or the test would
    // see the state from before it.
    const auto settle = [] { DispatchQueue::main()->drain(); };
    const auto profileName = [&] { return activation->currentActivation().profileName.value_or("none"); };
    activation->setNetworkServices(NetworkServicesDictionary{});
    // An empty request stands for no scheduled period. The same call further down is what ends the
    // period.
    activation->schedulerRequestChanged(SchedulerRequest{});
    settle();
    EXPECT_EQ(call(QStringLiteral("SetProfile"), {QStringLiteral("Office")}).arguments(), (QVariantList{4}));
    settle();
    ASSERT_EQ(profileName(), "Office");

    // This starts a period that both turns the filter on and names a profile. The assertions after
    // it make sure that the period really imposes its profile; otherwise a declined pick would
    // prove nothing about it.
    SchedulerRequest night;
    night.filterStatus = true;
    night.profileName = "Night";
    activation->schedulerRequestChanged(night);
    settle();
    ASSERT_TRUE(activation->currentActivation().schedulerForcesProfile);
    ASSERT_EQ(profileName(), "Night");
    // The pick is tried both as an intent and as a property write, since each has its own way to
    // answer: code 5, or an error with a reason.
    EXPECT_EQ(call(QStringLiteral("SetProfile"), {QStringLiteral("Travel")}).arguments(), (QVariantList{5}));
    const auto declined = setProperty(QStringLiteral("Profile"), QStringLiteral("Travel"));
    EXPECT_EQ(declined.errorName(), QStringLiteral("local.kestovar.Kestovar.Error.Declined"));
    EXPECT_EQ(declined.errorMessage(), QStringLiteral("a scheduled period chooses the profile"));
    // Emptying the queue gives a pick that had slipped through the chance to act before the
    // profile is read.
    settle();
    EXPECT_EQ(profileName(), "Night");
    EXPECT_TRUE(log.contains("AppController", "A scheduled period chooses the profile, external selection declined"));

    // The period ends: the profile picked before it, not the declined one.
    activation->schedulerRequestChanged(SchedulerRequest{});
    settle();
    // Had the declined pick been kept, this would read "Travel" now that nothing overrides it.
    EXPECT_EQ(profileName(), "Office");
    // Now the pick is carried out.
    EXPECT_EQ(call(QStringLiteral("SetProfile"), {QStringLiteral("Travel")}).arguments(), (QVariantList{4}));
    settle();
    EXPECT_EQ(profileName(), "Travel");

    controllerUi.reset();
    activation.reset();
    settle();
    store->flush();
}

// While onboarding runs there is no state to tell: every intent, the reading
// ones too, asks for the application (6) instead of passing fallbacks off as
// the truth; confirmations are still ready, and properties keep their fallbacks.
TEST_F(KestovarBusObjectTest, BeforeTheApplicationIsReadyEveryIntentAsksForIt) {
    // The status says on, yet the property must read off further down: the fallback is answered,
    // not a status nobody was able to ask for.
    ui->status.globalFilter = true;
    started = false;
    // A filter state of 0 and an empty profile name are answered with 5 once the application runs.
    // Here they must give 6 like the rest, so readiness is decided before the arguments are looked
    // at.
    for (const auto& [member, args] : std::vector<std::pair<QString, QVariantList>>{
             {"SetFilterState", {2}},
             {"SetFilterState", {0}},
             {"GetFilterState", {}},
             {"SetProfileType", {1}},
             {"GetProfileType", {}},
             {"GetAvailableProfiles", {}},
             {"SetProfile", {QStringLiteral("Office")}},
             {"SetProfile", {QString()}},
             {"GetProfile", {}}}) {
        SCOPED_TRACE(member.toStdString());
        const auto reply = call(member, args);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // Only the first value is compared, because the reading intents return a value next to the
        // code.
        EXPECT_EQ(reply.arguments().value(0), QVariant(6));
    }
    EXPECT_EQ(call(QStringLiteral("ConfirmIntent"), {QStringLiteral("GetProfile")}).arguments(), (QVariantList{1}));
    EXPECT_EQ(propertyValue(getProperty(QStringLiteral("FilterStatus"))), QVariant(uint(FilterStateCode::off)));
    EXPECT_TRUE(ui->sent.empty());
    EXPECT_EQ(keys::profileType().read(), ProfileType::manual);
    started = true;
    // With the same status, the real value now comes through: 4 for done and 2 for on.
    EXPECT_EQ(call(QStringLiteral("GetFilterState")).arguments(), (QVariantList{4, 2}));
}

// While the filter program is started again nothing filters: the state reads
// off (not "open Kestovar", which is for a program gone for good) and a switch
// is taken as usual. Once it is gone for good (it could not be started again)
// nothing filters, whatever the activation decided: the filter's intents
// send the caller to Kestovar (6) rather than answer done or on, the property
// reads off and a write says why; the profile's intents go on as before.
TEST_F(KestovarBusObjectTest, OnceTheFilterProgramIsGoneTheFilterIntentsSendTheCallerToKestovar) {
    ui->status.globalFilter = true;
    ui->status.localizedProfileName = "Office";
    std::vector<NEConnectionMonitor::ProgramStarted> restarts;
    // The completion is kept instead of being called, so the restart stays pending and the test
    // decides when and how it ends.
    monitor->setRestartProgram([&restarts](NEConnectionMonitor::ProgramStarted started) { restarts.push_back(started); });
    // Losing the connection while the extension point still runs counts as an interruption and
    // asks for a restart, which is why exactly one completion is expected below.
    monitor->update(XPCConnection::Status::interrupted, ExtensionPointStatus::running);
    ASSERT_EQ(monitor->state.value(), NEConnectionMonitor::State::interrupted);
    // The code is still 4, done, and the state 1, off, although the activation status says on.
    EXPECT_EQ(call(QStringLiteral("GetFilterState")).arguments(), (QVariantList{4, 1}));
    EXPECT_EQ(propertyValue(getProperty(QStringLiteral("FilterStatus"))), QVariant(uint(FilterStateCode::off)));
    EXPECT_EQ(call(QStringLiteral("SetFilterState"), {4}).arguments(), (QVariantList{4}));
    EXPECT_EQ(ui->sent.size(), 1u);
    ui->sent.clear();

    ASSERT_EQ(restarts.size(), 1u);
    // False reports that the program did not start. The monitor takes this in on the main queue,
    // so the queue has to be emptied before the state becomes invalidated.
    restarts.front()(false);
    DispatchQueue::main()->drain();
    ASSERT_EQ(monitor->state.value(), NEConnectionMonitor::State::invalidated);
    // All four valid states are refused alike, the ones that would turn the filter off included.
    for (int state : {1, 2, 3, 4}) {
        SCOPED_TRACE(state);
        EXPECT_EQ(call(QStringLiteral("SetFilterState"), {state}).arguments(), (QVariantList{6}));
    }
    // The second value is 0, no filter state: off would pass for a real reading.
    EXPECT_EQ(call(QStringLiteral("GetFilterState")).arguments(), (QVariantList{6, 0}));
    EXPECT_EQ(propertyValue(getProperty(QStringLiteral("FilterStatus"))), QVariant(uint(FilterStateCode::off)));
    const auto write = setProperty(QStringLiteral("FilterStatus"), uint(FilterStateCode::onRemembered));
    EXPECT_EQ(write.errorName(), QStringLiteral("local.kestovar.Kestovar.Error.NotStarted"));
    EXPECT_EQ(write.errorMessage(), QStringLiteral("the filter program has stopped: Kestovar must be restarted"));
    EXPECT_TRUE(ui->sent.empty());
    // Profiles do not depend on the filter program, so reading and picking one still answer 4.
    EXPECT_EQ(call(QStringLiteral("GetProfile")).arguments(), (QVariantList{4, QStringLiteral("Office")}));
    EXPECT_EQ(call(QStringLiteral("SetProfile"), {QStringLiteral("Travel")}).arguments(), (QVariantList{4}));

    // A connection that serves again is the truth again.
    monitor->update(XPCConnection::Status::running, ExtensionPointStatus::running);
    EXPECT_EQ(call(QStringLiteral("GetFilterState")).arguments(), (QVariantList{4, 2}));
    EXPECT_EQ(call(QStringLiteral("SetFilterState"), {4}).arguments(), (QVariantList{4}));
}

TEST_F(KestovarBusObjectTest, AConfirmationOfAnUnknownIntentNamesIt) {
    struct Case {
        QString intent;
        QString named;
    };
    // The second row fails by its first letter alone. In the third the name is cut at 64 bytes,
    // counted before escaping: "Bad", the line break and "Name" make 8, so 56 of the 100 x's are
    // shown and the remaining 44 are given as a number. The line break itself appears as a
    // backslash and an n.
    for (const auto& c : std::vector<Case>{
             {QStringLiteral("Reboot"), QStringLiteral("No intent named \"Reboot\"")},
             {QStringLiteral("getProfile"), QStringLiteral("No intent named \"getProfile\"")},
             {QStringLiteral("Bad\nName") + QString(100, u'x'),
              QStringLiteral("No intent named \"Bad\\nName") + QString(56, u'x') + QStringLiteral("…(44 more bytes)\"")}}) {
        SCOPED_TRACE(c.intent.toStdString());
        const auto reply = call(QStringLiteral("ConfirmIntent"), {c.intent});
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        EXPECT_TRUE(reply.errorMessage().startsWith(c.named)) << reply.errorMessage().toStdString();
        EXPECT_TRUE(reply.errorMessage().contains(QStringLiteral("SetFilterState"))) << "and says what there is";
    }
    // With an argument of the wrong type no name is looked up at all; the error gives the
    // signature that arrived, "i" for an int.
    EXPECT_EQ(call(QStringLiteral("ConfirmIntent"), {1}).errorMessage(), QStringLiteral("ConfirmIntent does not take (i)"));
}

// A caller's name in the log stays one bounded field of one line: neither a
// huge name nor one with a line break reaches the log as it came.
TEST_F(KestovarBusObjectTest, CallerTextIsLoggedEscapedAndBounded) {
    // What follows the line break has the shape of a log record, so written out unchanged it would
    // read as an entry of its own.
    const QString forged = QStringLiteral("Home\n2026-12-16T10:00:00.000Z info [local.kestovar.Kestovar:AppController] "
                                          "Setting profile to Office id=3");
    const QString huge = QStringLiteral("Big") + QString(8 * 1024 * 1024, u'x');
    for (const QString& name : {forged, huge}) {
        SCOPED_TRACE(name.left(20).toStdString());
        // Cleared for each name, so that the count below belongs to this name's two attempts
        // alone.
        log.clear();
        EXPECT_EQ(call(QStringLiteral("SetProfile"), {name}).arguments(), (QVariantList{5}));
        EXPECT_EQ(setProperty(QStringLiteral("Profile"), name).errorName(),
                  QStringLiteral("local.kestovar.Kestovar.Error.Declined"));
        std::size_t lines = 0;
        for (const auto& record : log.records()) {
            if (record.message.find("Cannot find profile Id for profile named") == std::string::npos) continue;
            ++lines;
            EXPECT_EQ(record.message.find('\n'), std::string::npos) << record.message;
            // The limit is on the whole message, fixed text included. The huge name is over eight
            // million characters long, so only a shortened one can pass.
            EXPECT_LT(record.message.size(), 400u);
        }
        // One line comes from the intent and one from the property write; none at all would also
        // be wrong, as the failure has to be logged.
        EXPECT_EQ(lines, 2u);
    }
    EXPECT_TRUE(ui->sent.empty());
}

TEST_F(KestovarBusObjectTest, ReadingIntentsAnswerTheCurrentValues) {
    ui->status.globalFilter = true;
    ui->status.localizedProfileName = "Office";
    keys::profileType().write(ProfileType::automatic);
    // The two replies look alike but their second values belong to different lists: 2 is on for
    // the filter state and automatic for the profile type.
    EXPECT_EQ(call(QStringLiteral("GetFilterState")).arguments(), (QVariantList{4, 2}));
    EXPECT_EQ(call(QStringLiteral("GetProfileType")).arguments(), (QVariantList{4, 2}));
    EXPECT_EQ(call(QStringLiteral("GetProfile")).arguments(), (QVariantList{4, QStringLiteral("Office")}));
    EXPECT_EQ(call(QStringLiteral("GetAvailableProfiles")).arguments(),
              (QVariantList{4, QStringList{QStringLiteral("Office"), QStringLiteral("Travel")}}));
    // With a default status the filter reads off, and the profile comes back as an empty string
    // next to code 4, not as a failure, so the reply keeps its two values.
    ui->status = ActivationStatus{};
    EXPECT_EQ(call(QStringLiteral("GetFilterState")).arguments(), (QVariantList{4, 1}));
    EXPECT_EQ(call(QStringLiteral("GetProfile")).arguments(), (QVariantList{4, QString()}));
}

TEST_F(KestovarBusObjectTest, OnceTheRemoteControlIsGoneIntentsAskForTheApplicationAndPropertiesFallBack) {
    ui->status.globalFilter = true;
    keys::profileType().write(ProfileType::automatic);
    // This gives up the fixture's own pointer while the object goes on serving the bus. The calls
    // that follow must still be answered, with 6, instead of failing or going unanswered.
    remote.reset();
    for (const auto& [member, args] : std::vector<std::pair<QString, QVariantList>>{
             {"SetFilterState", {2}},
             {"GetFilterState", {}},
             {"SetProfileType", {1}},
             {"GetProfileType", {}},
             {"GetAvailableProfiles", {}},
             {"SetProfile", {QStringLiteral("Office")}},
             {"GetProfile", {}}}) {
        SCOPED_TRACE(member.toStdString());
        EXPECT_EQ(call(member, args).arguments().value(0), QVariant(6));
    }
    // The filter was on and the type automatic just before, so off and none can only be the
    // fallbacks.
    EXPECT_EQ(propertyValue(getProperty(QStringLiteral("FilterStatus"))), QVariant(uint(FilterStateCode::off)));
    EXPECT_EQ(propertyValue(getProperty(QStringLiteral("ProfileType"))), QVariant(uint(ProfileTypeCode::none)));
    // A write cannot fall back on anything, so unlike a read it fails, and with an error other
    // than the one for a declined change.
    EXPECT_EQ(setProperty(QStringLiteral("FilterStatus"), uint(FilterStateCode::on)).errorName(),
              QStringLiteral("local.kestovar.Kestovar.Error.NotStarted"));
    EXPECT_TRUE(ui->sent.empty());
}

TEST_F(KestovarBusObjectTest, PropertiesReadAndWriteThroughTheRemoteControl) {
    ui->status.globalFilter = true;
    ui->status.localizedProfileName = "Office";
    EXPECT_EQ(propertyValue(getProperty(QStringLiteral("FilterStatus"))), QVariant(uint(FilterStateCode::on)));
    EXPECT_EQ(propertyValue(getProperty(QStringLiteral("ProfileType"))), QVariant(uint(ProfileTypeCode::manual)));
    EXPECT_EQ(propertyValue(getProperty(QStringLiteral("Profile"))), QVariant(QStringLiteral("Office")));
    EXPECT_EQ(propertyValue(getProperty(QStringLiteral("AvailableProfiles"))),
              QVariant(QStringList{QStringLiteral("Office"), QStringLiteral("Travel")}));

    auto getAll = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusProperties, QStringLiteral("GetAll"));
    getAll.setArguments({kBusInterface});
    // The properties arrive as a map sorted by name, which is why the expected list is in
    // alphabetical order.
    const auto all = qdbus_cast<QVariantMap>(client.call(getAll).arguments().value(0));
    EXPECT_EQ(all.keys(), (QStringList{QStringLiteral("AvailableProfiles"), QStringLiteral("FilterStatus"),
                                       QStringLiteral("Profile"), QStringLiteral("ProfileType")}));

    EXPECT_EQ(setProperty(QStringLiteral("FilterStatus"), uint(FilterStateCode::offRemembered)).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(setProperty(QStringLiteral("Profile"), QStringLiteral("Travel")).type(), QDBusMessage::ReplyMessage);
    // Both writes become requests, in the order they were made: the remembered off first, then
    // profile 8 for "Travel".
    EXPECT_TRUE(ui->sent == (std::vector<UserActivationRequest>{rememberedFilter(false), profileRequest(8)}));
    EXPECT_EQ(setProperty(QStringLiteral("ProfileType"), uint(ProfileTypeCode::automatic)).type(),
              QDBusMessage::ReplyMessage);
    // The profile type takes another way than the filter and the profile: it is written to the
    // settings, so it is looked for there and not among the requests.
    EXPECT_EQ(keys::profileType().read(), ProfileType::automatic);
}

TEST_F(KestovarBusObjectTest, PropertyWritesThatChangeNothingFailWithTheirReason) {
    struct Case {
        const char* name;
        QVariant value;
        const char* error;
    };
    // Automatic switching is what makes the first row a declined change instead of a successful
    // pick.
    keys::profileType().write(ProfileType::automatic);
    // The rows keep four kinds of failure apart: a valid value that is declined, a value that is
    // unknown or of the wrong type, a property that cannot be written, and one that does not
    // exist. The int in the ProfileType row holds a correct code and is refused for its type
    // alone, because the property takes a uint.
    for (const auto& c : std::vector<Case>{
             {"Profile", QStringLiteral("Office"), "local.kestovar.Kestovar.Error.Declined"},
             {"FilterStatus", uint(fourCharCode("ON  ")), "org.freedesktop.DBus.Error.InvalidArgs"},
             {"FilterStatus", QStringLiteral("on  "), "org.freedesktop.DBus.Error.InvalidArgs"},
             {"ProfileType", int(ProfileTypeCode::manual), "org.freedesktop.DBus.Error.InvalidArgs"},
             {"AvailableProfiles", QStringList{}, "org.freedesktop.DBus.Error.PropertyReadOnly"},
             {"Nothing", QStringLiteral("x"), "org.freedesktop.DBus.Error.UnknownProperty"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(setProperty(QString::fromLatin1(c.name), c.value).errorName(), QString::fromLatin1(c.error));
    }
    EXPECT_TRUE(ui->sent.empty());
    EXPECT_EQ(keys::profileType().read(), ProfileType::automatic);
}

TEST_F(KestovarBusObjectTest, ChangesOfTheFilterOrTheProfileAreSignalled) {
    // The object is told of five statuses and sends three signals: one for turning on, one for the
    // move from profile 3 to 8 while on, and one for turning off. Repeating a status sends
    // nothing, and neither does a change of another field.
    ActivationStatus status;
    status.globalFilter = true;
    status.profileId = 3;
    server.activationStatusChanged(status);
    server.activationStatusChanged(status);  // the same again: no change
    status.profileId = 8;
    server.activationStatusChanged(status);  // another profile, still on
    status.globalFilter = false;
    server.activationStatusChanged(status);
    status.liveMonitorReset = true;
    server.activationStatusChanged(status);  // nothing that counts
    // Signals travel over the bus, so without this round trip the recorder might be read before
    // they arrive.
    sync();
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"Activated", "Activated", "Deactivated"}));
}

TEST_F(KestovarBusObjectTest, ResendRequestsAreAnsweredOnceInTenSeconds) {
    // Makes one request and returns how many signals have arrived in total so far. A request over
    // the limit still gets an ordinary reply; it only adds no signal.
    const auto resend = [this] {
        const auto reply = call(QStringLiteral("ResendActivation"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        sync();
        return recorder.names.size();
    };
    // Before any status: off.
    EXPECT_EQ(resend(), 1u);
    clock->advance(4);
    EXPECT_EQ(resend(), 1u);
    clock->advance(4);
    EXPECT_EQ(resend(), 1u);
    clock->advance(3);  // 11 s after the first
    // The requests fall at 0, 4, 8 and 11 seconds. The limit runs from the last one answered, at
    // 0, and not from the last one made: counted from 8, only 3 seconds would have passed and this
    // one would go unanswered too.
    EXPECT_EQ(resend(), 2u);
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"Deactivated", "Deactivated"}));

    // A change's own signal does not count against the limit.
    ActivationStatus on;
    on.globalFilter = true;
    // 10.5 seconds after the last resend another one is due. The change sends the third signal and
    // the request right after it the fourth; if the change had started the ten seconds anew, the
    // total would stay at 3.
    clock->advance(10.5);
    server.activationStatusChanged(on);
    EXPECT_EQ(resend(), 4u);
    EXPECT_EQ(recorder.names.back(), "Activated");
}

// The served description is the one the object answers to: every method
// answers with the signature it declares, every property can be read.
TEST_F(KestovarBusObjectTest, TheServedDescriptionMatchesWhatIsAnswered) {
    auto introspect = QDBusMessage::createMethodCall(kBusService, kBusPath,
                                                     QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                     QStringLiteral("Introspect"));
    // The description is read as it is served, and the calls further down are built from what it
    // says, so a method that is described but not answered, or answered differently, fails here.
    QXmlStreamReader xml(client.call(introspect).arguments().value(0).toString());
    struct Method {
        QString in, out;
    };
    std::map<QString, Method> methods;
    std::vector<QString> properties, signalNames;
    // Other interfaces may be described in the same text; what lies outside ours is passed over.
    bool ours = false;
    QString method;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("interface")) ours = false;
        if (!xml.isStartElement()) continue;
        const auto attributes = xml.attributes();
        if (xml.name() == QLatin1String("interface")) ours = attributes.value("name") == kBusInterface;
        if (!ours) continue;
        // Looking up the name creates the entry, so a method without arguments is counted and
        // called as well.
        if (xml.name() == QLatin1String("method")) methods[method = attributes.value("name").toString()];
        if (xml.name() == QLatin1String("property")) properties.push_back(attributes.value("name").toString());
        if (xml.name() == QLatin1String("signal")) signalNames.push_back(attributes.value("name").toString());
        if (xml.name() == QLatin1String("arg") && !method.isEmpty()) {
            auto& m = methods[method];
            (attributes.value("direction") == QLatin1String("out") ? m.out : m.in) += attributes.value("type");
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // If a method is added or removed, this number has to follow. It is ConfirmIntent,
    // ResendActivation, GetAvailableProfiles, and a Get and a Set for each of filter state,
    // profile type and profile: 3 + 6 = 9.
    EXPECT_EQ(methods.size(), 9u);
    EXPECT_EQ(properties.size(), 4u);
    EXPECT_EQ(signalNames, (std::vector<QString>{QStringLiteral("Activated"), QStringLiteral("Deactivated")}));
    for (const auto& [name, m] : methods) {
        SCOPED_TRACE(name.toStdString());
        QVariantList args;
        // One value is made up for each letter of the signature. 1 is valid as a state and as a
        // type, and "GetProfile" is an intent that ConfirmIntent knows. To SetProfile it is just a
        // profile nobody has, which gives a code in an ordinary reply, not an error.
        for (QChar type : m.in) args << (type == u'i' ? QVariant(1) : QVariant(QStringLiteral("GetProfile")));
        const auto reply = call(name, args);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The reply's real signature must equal the declared output types joined together, for
        // example "is" for a code followed by a string.
        EXPECT_EQ(reply.signature(), m.out);
    }
    for (const auto& name : properties) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(getProperty(name).type(), QDBusMessage::ReplyMessage);
    }
    EXPECT_EQ(call(QStringLiteral("SetFilterState"), {QStringLiteral("on")}).errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_EQ(call(QStringLiteral("Nothing")).errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
}

// gdbus as a script would run it, as our user and as another one: the bus
// lets both in (its test configuration allows any user); we answer only ours.
class OtherUserTest : public KestovarBusObjectTest {
protected:
    // The exit code stays -1 when the program could not be started, crashed or was killed, so none
    // of these can pass for a success.
    struct Run {
        int exitCode = -1;
        QString out, err;
    };
    // Runs gdbus as a process of its own against the private bus, whose address is put only into
    // the child's environment. For another user the same command is placed behind setpriv's
    // options, which switch the user and group and drop the extra groups.
    Run gdbus(const QStringList& arguments, bool asAnotherUser) {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        process.setProcessEnvironment(environment);
        QStringList command = {QStringLiteral("gdbus"), QStringLiteral("call"), QStringLiteral("--session"),
                               QStringLiteral("--dest"), kBusService, QStringLiteral("--object-path"), kBusPath,
                               QStringLiteral("--method")};
        command += arguments;
        if (asAnotherUser)
            command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups")} +
                      command;
        // With setpriv as the program, "gdbus" stays in the list as its argument; otherwise it is
        // taken off the front and becomes the program. The list is passed by reference, so start
        // sees it without that first entry whichever argument is worked out first.
        process.start(asAnotherUser ? QStringLiteral("setpriv") : command.takeFirst(), command);
        Run run;
        if (!process.waitForStarted()) return run;
        // The object answers on this thread: run its events while gdbus waits.
        if (!bus_test::runEventsUntil([&] { return process.state() == QProcess::NotRunning; })) process.kill();
        // After a kill the process still has to be seen to end before its exit status and output
        // are read.
        process.waitForFinished();
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
};

TEST_F(OtherUserTest, OnlyTheUsersOwnCallsAreAnswered) {
    if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty()) GTEST_SKIP() << "gdbus is not installed";
    const auto setOn = QStringList{QStringLiteral("local.kestovar.Kestovar.SetFilterState"), QStringLiteral("4")};
    // Our own call comes first, to show that the command works at all: a refusal later on is then
    // due to the user and not to a faulty command. gdbus prints the single value 4 as the tuple
    // "(4,)".
    const auto own = gdbus(setOn, false);
    EXPECT_EQ(own.exitCode, 0) << own.err.toStdString();
    EXPECT_EQ(own.out, QStringLiteral("(4,)"));
    EXPECT_EQ(ui->sent.size(), 1u);

    // The part above has already been checked by now, but without root the rest cannot run and the
    // test is reported as skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "running a caller as another user needs root";
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) GTEST_SKIP() << "setpriv is not installed";
    // The bus itself must let the other user in, or the test shows nothing of ours.
    const auto reach = gdbus({QStringLiteral("org.freedesktop.DBus.Peer.Ping")}, true);
    if (reach.exitCode != 0) GTEST_SKIP() << "another user cannot reach the test bus: " << reach.err.toStdString();
    // The call made as our own user left one request here; without this the last check on the list
    // would fail.
    ui->sent.clear();
    // An intent, a property read and a property write are tried, because properties go through a
    // standard interface and not through our own methods. The text in angle brackets is how gdbus
    // writes a variant, here one holding a string.
    for (const auto& arguments :
         {setOn, QStringList{QStringLiteral("org.freedesktop.DBus.Properties.Get"), kBusInterface,
                             QStringLiteral("FilterStatus")},
          QStringList{QStringLiteral("org.freedesktop.DBus.Properties.Set"), kBusInterface,
                      QStringLiteral("Profile"), QStringLiteral("<'Travel'>")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const auto other = gdbus(arguments, true);
        EXPECT_NE(other.exitCode, 0);
        EXPECT_TRUE(other.err.contains(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied")))
            << other.err.toStdString();
    }
    EXPECT_TRUE(ui->sent.empty());
    EXPECT_TRUE(log.contains("SessionBus", "(uid 65534): not our user"));
}

// Another user's program calling in a loop must not flood the log: one line a
// second (on the object's clock), carrying the count of those not logged.
// Here the object serves another uid, so that this test's own calls are the
// other user's.
TEST(BusRefusalLog, RefusedCallsAreLoggedOnceASecondWithTheirCount) {
    bus_test::PrivateSessionBus bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon could not be started";
    bus_test::BusConnection serverConnection{bus, QStringLiteral("kestovar-bus-refusal-server")};
    bus_test::BusConnection client{bus, QStringLiteral("kestovar-bus-refusal-client")};
    auto remote = std::make_shared<RemoteControl>([]() -> std::shared_ptr<ShellUiStatus> { return nullptr; });
    auto clock = std::make_shared<ManualClock>();
    // The last argument is the uid to serve. One more than our own makes each call from this
    // process a foreign one, so no root is needed.
    KestovarBusObject server{serverConnection.get(), remote, clock, ::geteuid() + 1};
    ASSERT_TRUE(server.start());
    LogCapture log;

    // Fewer than the bus lets one connection wait for at once (128).
    constexpr int kCallsPerSecond = 100;
    // The clock does not move within a round, so all hundred calls of a round fall into the same
    // moment, and rounds are exactly one second apart.
    for (int second = 0; second < 3; ++second) {
        // Sent together, as a loop would send them; every one is answered.
        std::vector<QDBusPendingCall> pending;
        for (int i = 0; i < kCallsPerSecond; ++i)
            pending.push_back(client.get().asyncCall(
                QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, QStringLiteral("GetFilterState"))));
        ASSERT_TRUE(bus_test::runEventsUntil([&] {
            return std::all_of(pending.begin(), pending.end(), [](const QDBusPendingCall& c) { return c.isFinished(); });
        }));
        // The limit applies to the log only: each of the hundred callers is still told that access
        // is denied.
        for (const auto& call : pending)
            EXPECT_EQ(call.reply().errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        clock->advance(1.0);
    }
    std::vector<std::string> lines;
    for (const auto& record : log.records())
        if (record.category == "SessionBus" && record.message.find("not our user") != std::string::npos)
            lines.push_back(record.message);
    // 300 refusals leave three lines, one for the first call of each round. The first line has
    // nothing earlier to report. The second and third each carry the 99 calls that were refused
    // silently in the round before; those of the last round wait for a line that this test never
    // triggers.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].find("more refused"), std::string::npos) << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("(" + std::to_string(kCallsPerSecond - 1) + " more refused since the last line)"),
                  std::string::npos)
            << lines[i];
}

}  // namespace
}  // namespace kestovar
