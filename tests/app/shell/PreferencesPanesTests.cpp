// The preferences window as the program builds it, offscreen, on a real
// configuration store in a temporary folder, a real activation controller and
// the live application tree: what an Apply in the Profiles pane does to the
// popover's states and profile list, and how quitting and the end of the
// session close the window with edits in its panes; and that each pane fits a
// laptop's screen (the test's screen is 1366 x 724: 1366 x 768 less a 44-px
// panel) at the default font and at a 12-point one.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTreeView>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/activation/ActivationController.h"
#include "app/activation/PresentationModelStates.h"
#include "app/calendar/Calendar.h"
#include "app/history/HistoryStore.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationModelPersistence.h"
#include "app/model/PresentationRootBundle.h"
#include "app/profiles/ActivationPeriod.h"
#include "app/profiles/Application.h"
#include "app/profiles/ProfileEditSession.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/SessionEnd.h"
#include "app/shell/frame/FrameComponents.h"
#include "app/shell/frame/PreferencesPanes.h"
#include "app/ui/preferences/editor/ProfileEditorView.h"
#include "app/ui/preferences/profiles/ProfilesOutlineView.h"
#include "app/ui/preferences/profiles/ProfilesPreferencesPane.h"
#include "app/ui/preferences/window/PreferencesWindow.h"
#include "app/ui/schedule/pane/SchedulePaneController.h"
#include "app/ui/frame/controls/views/KVScrollView.h"
#include "app/ui/schedule/view/ScheduleView.h"
#include "shared/model/SerializedUpdate.h"
#include "shared/settings/Keys.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/support/TempDir.h"

namespace kestovar {
namespace {

using ui::test::processAll;

constexpr const char* kProfilesPane = "ProfilesPreferences";
constexpr const char* kSchedulerPane = "ProgrammedActivationPreferences";
constexpr double kHour = 3600;

class PreferencesPanesTest : public ::testing::Test {
protected:
    // The status model and the activation controller over `presentation`, started as the application
    // starts them, the status model following the controller's output.
    void startActivation() {
        ui::UiStatusModel::Services services;
        services.setFilter = [](bool, ContentFilterClient::Completion<bool>) {};
        services.calendar = Calendar::fixed("UTC");
        status = std::make_shared<FrameUiStatus>(ui::UiStatusModel::make(presentation, services), [] {});
        ActivationController::Environment environment;
        environment.store = store;
        activation = ActivationController::make(std::make_shared<PresentationModelStates>(presentation), environment);
        statusSubscription =
            activation->status().sink([this](const ActivationStatus& s) { status->setActivationStatus(s); });
        auto history = HistoryStore::openInMemory();
        ASSERT_TRUE(history.ok());
        status->setControllers(activation, history.value());
        activation->setNetworkServices(NetworkServicesDictionary{});
        activation->schedulerRequestChanged(SchedulerRequest{});
        activation->userRequestChanged(UserActivationRequest{});
        processAll();
    }

    void SetUp() override {
        keys::profileType().write(ProfileType::none);
        store = ConfigurationStore::inFolder(storeFolder.path());
        // The applications the program has seen before, as it keeps them in the store.
        ASSERT_FALSE(store->edit([](StoreSession& session) {
            for (const char* key : {"mail", "web"})
                Application::record(key, std::string("/apps/") + key, std::string("Name ") + key, "", true, false,
                                    session);
        }));
        presentation = PresentationAppTreeModel::make(DispatchQueue::main(), std::make_shared<PresentationRootBundle>());
        enterApplication("mail");
        enterApplication("web");

        ASSERT_NO_FATAL_FAILURE(startActivation());
        ASSERT_TRUE(status->activationStatus().profileId) << "the default profile is active";
        // Both allowed by the user in the popover.
        toggleInPopover("mail", true);
        toggleInPopover("web", true);
        defaultProfileId = *status->activationStatus().profileId;
        profileLists = activation->profileManager().selectableProfilesSubject().sink(
            [this](const PresentationProfileSet& set) { lastProfiles = set; });
        processAll();

        opener = makePreferencesOpener(status, presentation, store);
    }
    void TearDown() override {
        opener.reset();
        processAll();
        profileLists.cancel();
        statusSubscription.cancel();
        status.reset();
        activation.reset();
        presentation.reset();
        processAll();
        store->close();
    }

    // The filter reports an application ("name", or "name|parent" below the parent's key), at "/apps/name".
    void enterApplication(const std::string& key, const std::string& parentKey = "__RootBundle") {
        const std::string name = key.substr(0, key.find('|'));
        auto bundle = std::make_shared<PresentationBundle>("id." + name, key, "Name " + name, "/apps/" + name, "", true,
                                                           false);
        presentation->apply(std::make_shared<const SerializedUpdate>(
            SerializedUpdate::UpdateType::new_, XPCPayload::appBundle(parentKey, bundle)));
        processAll();
    }
    bool liveEnabled(const std::string& key) const { return presentation->bundleMap.at(key)->enabled(); }
    // The popover's checkbox of an application.
    void toggleInPopover(const std::string& key, bool enabled) {
        presentation->bundleMap.at(key)->setEnabledByUser(enabled);
        processAll();
    }
    std::optional<bool> storedEnabled(std::int64_t profileId, const std::string& key) const {
        std::optional<bool> enabled;
        store->performAndWait([&](StoreSession& session) {
            const auto profile = Profile::find(profileId, session);
            if (!profile) return;
            const ApplicationStates states = applicationStates(profile->rowId, session);
            if (const auto found = states.find(key); found != states.end()) enabled = found->second.enabled;
        });
        return enabled;
    }
    // The profile list the popover's menu was last given.
    std::vector<std::string> offeredProfileNames() const {
        std::vector<std::string> names;
        for (const PresentationProfile& p : lastProfiles.allProfiles) names.push_back(p.displayedName);
        return names;
    }
    std::vector<ActivationPeriod> storedPeriods() const {
        std::vector<ActivationPeriod> periods;
        store->performAndWait([&](StoreSession& session) { periods = ActivationPeriod::fetchAll(session); });
        return periods;
    }

    ui::PreferencesWindow* window() const { return qobject_cast<ui::PreferencesWindow*>(opener->window()); }
    ui::ProfilesPreferencesPane* openProfiles() {
        opener->showPreferences(std::string(kProfilesPane), std::nullopt);
        processAll();
        EXPECT_NE(window(), nullptr);
        return window() ? qobject_cast<ui::ProfilesPreferencesPane*>(window()->currentPane()) : nullptr;
    }
    ui::SchedulePaneController* openScheduler() {
        opener->showPreferences(std::string(kSchedulerPane), std::nullopt);
        processAll();
        EXPECT_NE(window(), nullptr);
        return window() ? qobject_cast<ui::SchedulePaneController*>(window()->currentPane()) : nullptr;
    }
    // A profile made and applied in the Profiles pane; its id.
    std::int64_t applyNewProfile(ui::ProfilesPreferencesPane& pane, const std::string& name) {
        // As the pane's New button does: the new profile starts from the live states.
        auto made = pane.session()->createProfile(name, PresentationModelStates(presentation).collectApplicationStates());
        EXPECT_TRUE(std::holds_alternative<std::int64_t>(made));
        EXPECT_TRUE(pane.apply());
        processAll();
        for (const PresentationProfile& p : lastProfiles.allProfiles)
            if (p.displayedName == name) return p.profileId;
        ADD_FAILURE() << name << " is not among the profiles";
        return 0;
    }
    // A traffic limit given in the profile editor.
    static void giveLimit(ProfileEditSession& session, std::int64_t profileId, std::int64_t bytes) {
        session.updateProfile(profileId, [&](Profile& p) {
            p.setLimitsTraffic(true);
            p.trafficLimit = bytes;
        });
    }
    std::optional<std::int64_t> storedLimit(std::int64_t profileId) const {
        std::optional<std::int64_t> limit;
        store->performAndWait([&](StoreSession& session) {
            if (auto p = Profile::find(profileId, session)) limit = p->trafficLimit;
        });
        return limit;
    }
    static void choose(QMessageBox* box, const QString& button) {
        ASSERT_NE(box, nullptr) << "no sheet for " << button.toStdString();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button) {
                b->click();
                processAll();
                return;
            }
        }
        FAIL() << "no button " << button.toStdString();
    }

    shell_test::Sandbox sandbox;
    ui::test::UiClock time;
    testing::TempDir storeFolder;
    std::shared_ptr<ConfigurationStore> store;
    std::shared_ptr<PresentationAppTreeModel> presentation;
    std::shared_ptr<FrameUiStatus> status;
    std::shared_ptr<ActivationController> activation;
    Cancellable statusSubscription;
    Cancellable profileLists;
    PresentationProfileSet lastProfiles;
    std::int64_t defaultProfileId = 0;
    std::unique_ptr<ui::PreferencesOpener> opener;
};

TEST_F(PreferencesPanesTest, ApplyingAnotherProfileKeepsWhatThePopoverChangedMeanwhile) {
    auto* pane = openProfiles();
    ASSERT_NE(pane, nullptr);
    const std::int64_t work = applyNewProfile(*pane, "Work");
    ASSERT_TRUE(liveEnabled("mail"));

    // The user unticks an application in the popover while the window is open...
    toggleInPopover("mail", false);
    // ...then edits the other profile and applies.
    giveLimit(*pane->session(), work, 3000);
    ASSERT_TRUE(pane->apply());
    processAll();

    EXPECT_FALSE(liveEnabled("mail")) << "the running filter keeps the popover's choice";
    EXPECT_TRUE(liveEnabled("web"));
    EXPECT_EQ(status->activationStatus().profileId, defaultProfileId);
    EXPECT_EQ(storedEnabled(defaultProfileId, "mail"), false) << "the live states were saved into the active profile";
    EXPECT_EQ(storedEnabled(work, "mail"), true) << "the other profile keeps its own states";
}

TEST_F(PreferencesPanesTest, AnApplyOfTheActiveProfilesLimitKeepsWhatThePopoverChangedMeanwhile) {
    auto* pane = openProfiles();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(liveEnabled("mail"));

    // The user unticks an application in the popover while the window is open...
    toggleInPopover("mail", false);
    // ...then gives the active profile a data limit, and nothing else, and applies.
    giveLimit(*pane->session(), defaultProfileId, 5000);
    ASSERT_TRUE(pane->apply());
    processAll();

    EXPECT_EQ(storedLimit(defaultProfileId), std::optional<std::int64_t>(5000)) << "the limit was applied";
    EXPECT_EQ(status->activationStatus().trafficLimit, std::optional<std::int64_t>(5000)) << "and runs";
    EXPECT_FALSE(liveEnabled("mail")) << "the running filter keeps the popover's choice";
    EXPECT_TRUE(liveEnabled("web"));
    EXPECT_EQ(storedEnabled(defaultProfileId, "mail"), false) << "the profile keeps it too";
    EXPECT_EQ(storedEnabled(defaultProfileId, "web"), true);

    // In the same showing the popover ticks it again, and an apply changes the limit and another
    // application's state in the editor: both the popover's tick and the editor's change hold.
    toggleInPopover("mail", true);
    giveLimit(*pane->session(), defaultProfileId, 6000);
    pane->session()->updateStates(defaultProfileId, [](ApplicationStates& states) { states.at("web").enabled = false; });
    ASSERT_TRUE(pane->apply());
    processAll();
    EXPECT_EQ(storedLimit(defaultProfileId), std::optional<std::int64_t>(6000));
    EXPECT_TRUE(liveEnabled("mail"));
    EXPECT_FALSE(liveEnabled("web")) << "the editor's change runs";
    EXPECT_EQ(storedEnabled(defaultProfileId, "mail"), true);
    EXPECT_EQ(storedEnabled(defaultProfileId, "web"), false);
}

TEST_F(PreferencesPanesTest, AnApplyThatChangedTheActiveProfileRefreshesThePopoversProfileList) {
    auto* pane = openProfiles();
    ASSERT_NE(pane, nullptr);
    const std::int64_t work = applyNewProfile(*pane, "Work");
    ProfileEditSession& session = *pane->session();
    // One apply: a state of the active profile changed, another profile renamed and a new one made.
    ASSERT_FALSE(session.rename(work, "Office"));
    ASSERT_EQ(session.draft(defaultProfileId)->states.count("web"), 1u) << "the popover's states were saved on opening";
    session.updateStates(defaultProfileId, [](ApplicationStates& states) { states.at("web").enabled = false; });
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(session.createProfile("Travel", {})));
    ASSERT_TRUE(pane->apply());
    processAll();

    const auto names = offeredProfileNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Office"), names.end()) << "the rename reaches the profile menu";
    EXPECT_EQ(std::find(names.begin(), names.end(), "Work"), names.end()) << "the old name is gone from it";
    EXPECT_NE(std::find(names.begin(), names.end(), "Travel"), names.end()) << "the new profile is offered";
    EXPECT_EQ(status->activationStatus().profileId, defaultProfileId);
    // What the user applied to the active profile is what runs: it was read again from the store.
    EXPECT_FALSE(liveEnabled("web"));
    EXPECT_EQ(storedEnabled(defaultProfileId, "web"), false);
}

// A fresh start of both programs: the application's model, its activation controller and the
// preferences are made anew on the same store. What the Profiles pane lists for the active
// profile is what the store holds for it, whichever came first at start, the known applications
// restored as placeholders or the profile's states.
class ProfilesPaneAfterAFreshStartTest : public PreferencesPanesTest, public ::testing::WithParamInterface<bool> {
protected:
    void freshStart(bool statesBeforeKnownApplications) {
        opener.reset();
        processAll();
        profileLists.cancel();
        statusSubscription.cancel();
        status.reset();
        activation.reset();
        presentation.reset();
        processAll();

        presentation = PresentationAppTreeModel::make(DispatchQueue::main(), std::make_shared<PresentationRootBundle>());
        auto persistence = std::make_shared<PresentationModelPersistence>(store);
        presentation->setPersistence(persistence);
        const auto restoreKnown = [&] {
            persistence->load(*presentation);
            persistence->flush();
            processAll();
        };
        if (!statesBeforeKnownApplications) restoreKnown();
        ASSERT_NO_FATAL_FAILURE(startActivation());
        ASSERT_EQ(status->activationStatus().profileId, defaultProfileId);
        if (statesBeforeKnownApplications) restoreKnown();
        ASSERT_EQ(presentation->bundleMap.count("mail"), 1u) << "the known application came back";
        // The filter program reports both applications.
        enterApplication("mail");
        enterApplication("web");
        opener = makePreferencesOpener(status, presentation, store);
    }
    // The rows of the pane's application list: key → whether it shows the application allowed.
    std::map<std::string, bool> listedStates(ui::ProfilesPreferencesPane& pane) const {
        std::map<std::string, bool> listed;
        auto* outline = pane.editor()->findChild<QTreeView*>(QStringLiteral("applicationOutline"));
        if (!outline) {
            ADD_FAILURE() << "no application list";
            return listed;
        }
        const QAbstractItemModel* rows = outline->model();
        // Nested rows too, below their parents.
        std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
            for (int row = 0; row < rows->rowCount(parent); ++row) {
                const QModelIndex name = rows->index(row, 0, parent);
                const std::string path = rows->index(row, 2, parent).data().toString().toStdString();
                listed[path] = name.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
                visit(name);
            }
        };
        visit(QModelIndex());
        return listed;
    }
};

TEST_P(ProfilesPaneAfterAFreshStartTest, TheProfilesPaneListsTheActiveProfilesStoredStates) {
    ASSERT_TRUE(keys::defaultForUnknownApps().write(0)) << "unknown applications are blocked";
    // The user blocks one application and keeps the other allowed; both programs end.
    toggleInPopover("web", false);
    ASSERT_FALSE(activation->profileManager().saveCurrentProfile(
        PresentationModelStates(presentation).collectApplicationStates()));
    ASSERT_EQ(storedEnabled(defaultProfileId, "mail"), true);
    ASSERT_EQ(storedEnabled(defaultProfileId, "web"), false);

    freshStart(GetParam());
    if (HasFatalFailure()) return;
    auto* pane = openProfiles();
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->outline()->selectedProfileId(), defaultProfileId) << "the active profile is shown";

    const std::map<std::string, bool> expected{{"/apps/mail", true}, {"/apps/web", false}};
    EXPECT_EQ(listedStates(*pane), expected) << "the list shows what the profile held";
    EXPECT_EQ(storedEnabled(defaultProfileId, "mail"), true) << "and the store still holds it";
    EXPECT_EQ(storedEnabled(defaultProfileId, "web"), false);
    EXPECT_TRUE(liveEnabled("mail"));
    EXPECT_FALSE(liveEnabled("web"));
}

// A choice on an application the filter shows below another one is listed under it, although the
// user never touched the one above: that one has no state in the profile (it follows the default
// for unknown applications) and is listed by a row made for it, which no apply stores.
TEST_P(ProfilesPaneAfterAFreshStartTest, AChoiceOnANestedApplicationIsListedUnderItsParent) {
    ASSERT_FALSE(store->edit([](StoreSession& session) {
        Application::record("games", "/apps/games", "Name games", "", true, false, session);
        Application::record("updater|games", "/apps/updater", "Name updater", "", true, false, session);
    }));
    enterApplication("games");
    enterApplication("updater|games", "games");
    toggleInPopover("updater|games", false);
    ASSERT_FALSE(activation->profileManager().saveCurrentProfile(
        PresentationModelStates(presentation).collectApplicationStates()));
    ASSERT_EQ(storedEnabled(defaultProfileId, "updater|games"), false);
    EXPECT_EQ(storedEnabled(defaultProfileId, "games"), std::nullopt) << "the untouched parent has no state";

    freshStart(GetParam());
    if (HasFatalFailure()) return;
    auto* pane = openProfiles();
    ASSERT_NE(pane, nullptr);
    const auto listed = listedStates(*pane);
    EXPECT_EQ(listed.count("/apps/games"), 1u) << "the parent has a row";
    ASSERT_EQ(listed.count("/apps/updater"), 1u) << "the user's choice is listed";
    EXPECT_FALSE(listed.at("/apps/updater"));

    giveLimit(*pane->session(), defaultProfileId, 5000);
    ASSERT_TRUE(pane->apply());
    EXPECT_EQ(storedEnabled(defaultProfileId, "games"), std::nullopt) << "the row made for display stays unstored";
    EXPECT_EQ(storedEnabled(defaultProfileId, "updater|games"), false);
}

INSTANTIATE_TEST_SUITE_P(Orders, ProfilesPaneAfterAFreshStartTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "StatesBeforeKnownApplications" : "KnownApplicationsBeforeStates");
});

struct QuitSheetCase {
    const char* name;
    const char* answer;  // the sheet's button
    bool quits;
    bool stored;         // whether the edit reached the store
};

class QuitWithProfilesEditsTest : public PreferencesPanesTest, public ::testing::WithParamInterface<QuitSheetCase> {};

TEST_P(QuitWithProfilesEditsTest, QuittingAsksAboutUnappliedProfileEdits) {
    const QuitSheetCase& c = GetParam();
    std::vector<int> terminated;
    AppDelegate::Services services;
    services.terminate = [&terminated](int code) { terminated.push_back(code); };
    services.closeWindows = [this](std::function<void(bool)> done) { opener->closeForQuit(std::move(done)); };
    services.mainQueue = DispatchQueue::main();
    auto delegate = AppDelegate::make(std::move(services));

    auto* pane = openProfiles();
    ASSERT_NE(pane, nullptr);
    const std::int64_t work = applyNewProfile(*pane, "Work");
    pane->outline()->selectProfile(work);
    processAll();
    const auto before = storedLimit(work);
    giveLimit(*pane->session(), work, 7000);
    QPointer<ui::PreferencesWindow> shown(window());

    delegate->requestQuit();
    processAll();
    EXPECT_TRUE(terminated.empty()) << "nothing ends while the sheet is up";
    ASSERT_NE(pane->openMessage(), nullptr) << "the unsaved-changes sheet";
    EXPECT_EQ(pane->openMessage()->text(), QStringLiteral("Profile \"Work\" has unsaved modifications"));
    choose(pane->openMessage(), QString::fromUtf8(c.answer));
    processAll();

    EXPECT_EQ(terminated, c.quits ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(shown.isNull(), c.quits) << "the window closes only with the quit";
    EXPECT_EQ(storedLimit(work), c.stored ? std::optional<std::int64_t>(7000) : before);
    if (!c.quits) {
        EXPECT_TRUE(pane->session()->hasChanges()) << "Cancel keeps the edits";
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, QuitWithProfilesEditsTest,
                         ::testing::Values(QuitSheetCase{"Apply", "Apply", true, true},
                                           QuitSheetCase{"Revert", "Revert", true, false},
                                           QuitSheetCase{"Cancel", "Cancel", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreferencesPanesTest, QuittingWritesTheSchedulersEditsOfThisShowing) {
    std::optional<bool> mayQuit;
    auto* pane = openScheduler();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(storedPeriods().empty());
    pane->addActivationNow();
    ASSERT_TRUE(pane->session()->hasChanges());

    opener->closeForQuit([&](bool answer) { mayQuit = answer; });
    processAll();
    EXPECT_EQ(mayQuit, true);
    EXPECT_EQ(opener->window(), nullptr);
    EXPECT_EQ(storedPeriods().size(), 1u) << "the new period reached the store before the end";
}

TEST_F(PreferencesPanesTest, WithoutAWindowTheQuitGoesOnAtOnce) {
    std::optional<bool> mayQuit;
    opener->closeForQuit([&](bool answer) { mayQuit = answer; });
    EXPECT_EQ(mayQuit, true);
    EXPECT_TRUE(closeWindowsForSessionEnd(*opener, true));
    EXPECT_TRUE(closeWindowsForSessionEnd(*opener, false));
}

TEST_F(PreferencesPanesTest, ASessionEndThatMayAskWaitsForTheSheetsAnswer) {
    struct Case {
        const char* answer;
        bool sessionMayEnd;
    };
    for (const Case c : {Case{"Cancel", false}, Case{"Apply", true}}) {
        SCOPED_TRACE(c.answer);
        auto* pane = openProfiles();
        ASSERT_NE(pane, nullptr);
        const std::int64_t work = pane->session()->profileIds().front();
        giveLimit(*pane->session(), work, 9000);
        // The user answers once the sheet is up, from the loop the session end waits in.
        QMetaObject::invokeMethod(
            qApp, [this, pane, c] { choose(pane->openMessage(), QString::fromUtf8(c.answer)); }, Qt::QueuedConnection);
        EXPECT_EQ(closeWindowsForSessionEnd(*opener, true), c.sessionMayEnd);
        processAll();
        EXPECT_EQ(opener->window() == nullptr, c.sessionMayEnd);
    }
}

TEST_F(PreferencesPanesTest, ASessionEndThatMayNotAskSavesTheScheduleAndDropsUnconfirmedProfileEdits) {
    // The Scheduler's edits are written on every close; unapplied profile edits never without the user's word.
    auto* scheduler = openScheduler();
    ASSERT_NE(scheduler, nullptr);
    scheduler->addActivationNow();
    ASSERT_TRUE(closeWindowsForSessionEnd(*opener, false));
    processAll();
    EXPECT_EQ(opener->window(), nullptr);
    EXPECT_EQ(storedPeriods().size(), 1u);

    auto* profiles = openProfiles();
    ASSERT_NE(profiles, nullptr);
    const auto before = storedLimit(defaultProfileId);
    giveLimit(*profiles->session(), defaultProfileId, 11000);
    QPointer<ui::ProfilesPreferencesPane> watched(profiles);
    ASSERT_TRUE(closeWindowsForSessionEnd(*opener, false));
    processAll();
    EXPECT_EQ(opener->window(), nullptr) << "closed without a sheet";
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(storedLimit(defaultProfileId), before) << "the unapplied limit was dropped";
}

TEST_F(PreferencesPanesTest, AWindowHiddenMidDragEndsTheGestureSoTheNextDragIsAnUndoStepOfItsOwn) {
    ActivationPeriod seeded;
    seeded.dayOfWeek = 2;
    seeded.startTime = 9 * kHour;
    seeded.duration = kHour;
    std::int64_t id = 0;
    ASSERT_FALSE(store->edit([&](StoreSession& s) { id = ActivationPeriod::insert(seeded, s).rowId; }));
    auto* pane = openScheduler();
    ASSERT_NE(pane, nullptr);
    ui::ScheduleView* view = pane->scheduleView();
    auto centreOf = [&] {
        const auto index = pane->dataSource()->indexOf(id);
        EXPECT_TRUE(index);
        const ActivationPeriod& period = pane->dataSource()->activations().at(*index);
        return pane->scheduleLayout().attributesForItem(period, static_cast<int>(*index)).frame.center();
    };
    auto mouse = [&](QEvent::Type type, const QPointF& point, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, point, view->mapToGlobal(point), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    const double twoHours = pane->scheduleLayout().yForTime(11 * kHour) - pane->scheduleLayout().yForTime(9 * kHour);

    // First drag: two hours down, and the window goes away before the button is released. The period
    // and where it goes are in sight, so that no autoscroll moves the content meanwhile.
    QPointF from = centreOf();
    pane->scrollView()->ensureVisible(static_cast<int>(from.x()), static_cast<int>(from.y() + twoHours), 10,
                                      static_cast<int>(twoHours * 2));
    processAll();
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPointF(0, 5), Qt::NoButton, Qt::LeftButton);  // the drag begins
    mouse(QEvent::MouseMove, from + QPointF(0, twoHours), Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(view->isDragging());
    window()->hide();
    processAll();
    const double afterFirst = pane->session()->period(id)->startTime;
    ASSERT_NE(afterFirst, 9 * kHour);
    window()->show();
    processAll();

    // Second drag, completed.
    from = centreOf();
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPointF(0, 5), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPointF(0, twoHours / 2), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, from + QPointF(0, twoHours / 2), Qt::LeftButton, Qt::NoButton);
    processAll();
    ASSERT_NE(pane->session()->period(id)->startTime, afterFirst);

    pane->undoLastChange();
    processAll();
    EXPECT_EQ(pane->session()->period(id)->startTime, afterFirst) << "one undo takes back only the second drag";
    pane->undoLastChange();
    processAll();
    EXPECT_EQ(pane->session()->period(id)->startTime, 9 * kHour);
}

// Each pane at the default font and at a large desktop font, on a laptop's screen less its panel.
struct FitCase {
    const char* pane;
    int pointSize;  // 0: the default font
};

void PrintTo(const FitCase& fit, std::ostream* out) {
    *out << fit.pane << " at " << (fit.pointSize ? std::to_string(fit.pointSize) + " points" : "the default font");
}

class PreferencesFitTest : public PreferencesPanesTest, public ::testing::WithParamInterface<FitCase> {
protected:
    void TearDown() override {
        QApplication::setFont(defaultFont);
        PreferencesPanesTest::TearDown();
    }
    const QFont defaultFont = QApplication::font();
};

TEST_P(PreferencesFitTest, TheWindowFitsTheScreenAndNoLabelIsNarrowerThanItsText) {
    const FitCase& fit = GetParam();
    if (fit.pointSize) {
        QFont font = defaultFont;
        font.setPointSize(fit.pointSize);
        QApplication::setFont(font);
    }
    opener->showPreferences(std::string(fit.pane), std::nullopt);
    processAll();
    ui::PreferencesWindow* shown = window();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    processAll();
    ui::PreferencePane* pane = shown->currentPane();
    ASSERT_EQ(pane->identifier(), QString::fromLatin1(fit.pane));
    const QRect area = shown->screen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1366, 724)) << "the test's screen is set in its CMakeLists";

    // The window with its frame lies on the screen; its smallest size still fits once a usual window manager
    // frames it (a title bar and borders).
    EXPECT_TRUE(area.contains(shown->frameGeometry()))
        << shown->frameGeometry().width() << " x " << shown->frameGeometry().height();
    const QSize decoration(16, 48);
    const QSize minimum = shown->minimumSize().expandedTo(shown->minimumSizeHint());
    EXPECT_LE(minimum.width() + decoration.width(), area.width());
    EXPECT_LE(minimum.height() + decoration.height(), area.height());

    // The pane is not squeezed below what its controls need: where the window is smaller, it scrolls.
    EXPECT_GE(pane->width(), pane->minimumSizeHint().width());
    EXPECT_GE(pane->height(), pane->minimumSizeHint().height());
    for (QLabel* label : pane->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(pane) || label->text().isEmpty() || label->wordWrap()) continue;
        EXPECT_GE(label->width(), label->sizeHint().width()) << "\"" << label->text().toStdString() << "\" is clipped";
    }

    // Where the screen has room for the pane, nothing scrolls.
    auto* scroll = shown->findChild<QScrollArea*>(QStringLiteral("PreferencesScrollArea"));
    if (scroll && pane->sizeHint().height() + 200 < area.height()) {
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << scroll->viewport()->height() << " for " << pane->height();
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << scroll->viewport()->width() << " for " << pane->width();
    }

    // Every push button (Revert, Apply, Help) can be brought into the window.
    for (QPushButton* button : pane->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(pane)) continue;
        if (scroll) scroll->ensureWidgetVisible(button, 0, 0);
        processAll();
        const QRect inWindow(button->mapTo(shown, QPoint(0, 0)), button->size());
        EXPECT_TRUE(shown->rect().contains(inWindow)) << button->text().toStdString() << " is out of the window";
    }
}

INSTANTIATE_TEST_SUITE_P(Panes, PreferencesFitTest,
                         ::testing::Values(FitCase{"GeneralPreferences", 0}, FitCase{"GeneralPreferences", 12},
                                           FitCase{kProfilesPane, 0}, FitCase{kProfilesPane, 12},
                                           FitCase{kSchedulerPane, 0}, FitCase{kSchedulerPane, 12},
                                           FitCase{"PrivacyPreferences", 0}, FitCase{"PrivacyPreferences", 12},
                                           FitCase{"AdvancedPreferences", 0}, FitCase{"AdvancedPreferences", 12}),
                         [](const ::testing::TestParamInfo<FitCase>& info) {
                             return std::string(info.param.pane) +
                                    (info.param.pointSize ? "At" + std::to_string(info.param.pointSize) + "Points"
                                                          : "AtTheDefaultFont");
                         });

}  // namespace
}  // namespace kestovar
