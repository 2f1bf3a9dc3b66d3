/*
 * Drives the profile editor through its widgets, key presses, drops and item model, and checks
 * what reaches the profile behind it. Each test starts from a temporary store with one filled
 * profile, a session loaded from that store and an editor pointed at the session. An edit goes
 * from the widget into the session's draft at once, and into the store only when the test applies
 * the session, so the checks look at the two separately. A test that changes the session itself
 * while an editor is open calls edit again to have the change shown. Widgets are looked up by
 * object name, so those names are part of what is tested.
 */
#include "app/ui/preferences/editor/ProfileEditorView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDoubleSpinBox>
#include <QAbstractSpinBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <gtest/gtest.h>

#include <QAccessible>

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <tuple>

#include "app/calendar/Calendar.h"
#include "app/profiles/Application.h"
#include "app/profiles/ProfileEditSession.h"
#include "app/profiles/ProfileManager.h"
#include "app/profiles/ProfileNames.h"
#include "app/ui/preferences/editor/ApplicationStateItemModel.h"
#include "platform/dispatch/Clock.h"
#include "shared/apps/OverrideRepository.h"
#include "shared/settings/Keys.h"
#include "tests/app/profiles/ProfilesTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

using kestovar::testing::StoreHarness;

ExtendedAppState editorViewState(bool enabled) {
    ExtendedAppState state;
    state.enabled = enabled;
    return state;
}

// A store whose profile "Work" holds mail with a helper below it, the web browser, an
// application whose identifier merely ends like ours, and this application's own helper.
class ProfileEditorViewTest : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, so tests can rely on the store,
    // the manager and both ids. The session comes last, since it has to hold the profile written
    // before it.
    void SetUp() override {
        store = harness.makeStore();
        manager = std::make_unique<ProfileManager>(store, callbacks);
        ASSERT_FALSE(manager->initializationError());
        // Store calls such as edit and apply give back an error that is false on success, hence
        // ASSERT_FALSE around calls that must succeed.
        ASSERT_FALSE(store->edit([&](StoreSession& s) {
            Application::record("com.example.mail", "/apps/Mail", "Mail", "", true, false, s);
            Application::record("helper|com.example.mail", "/apps/Mail/helper", "Mail Helper", "", true, false, s);
            Application::record("com.example.web", "/apps/Web", "Web", "", true, false, s);
            Application::record(kLookalike, "/apps/Lookalike", "Lookalike", "", true, false, s);
            Application::record("agent|local.kestovar.Kestovar", "/apps/kestovar-agent", "Agent", "", true, false, s);
            Application::record("local.kestovar.Kestovar", "/apps/kestovar", "Kestovar", "", true, false, s);
            // Six states form four top-level rows, of which the editor shows three: mail, web and
            // the lookalike. The tests that expect a rowCount() of 3 depend on this list.
            const ApplicationStates states{{"com.example.mail", editorViewState(true)},
                                           {"helper|com.example.mail", editorViewState(true)},
                                           {"com.example.web", editorViewState(true)},
                                           {kLookalike, editorViewState(true)},
                                           {"local.kestovar.Kestovar", editorViewState(true)},
                                           {"agent|local.kestovar.Kestovar", editorViewState(true)}};
            auto work = Profile::create("Work", s);
            syncApplicationStates(work.rowId, states, {}, s);
        }));
        ASSERT_FALSE(manager->loadManualProfile(std::nullopt, ProfileType::manual, {}, false).error);
        // Waits for the block to finish, so both ids are set when the next line runs. Each lookup
        // is dereferenced, so both profiles have to exist by now.
        store->performAndWait([&](StoreSession& s) {
            defaultId = Profile::find(noProfileName, s)->profileId;
            workId = Profile::find("Work", s)->profileId;
        });
        session = loadSession();
    }

    // Reports a failed load with ADD_FAILURE and returns null, because the ASSERT macros work only
    // in functions returning void. A caller that reloads checks the pointer itself.
    std::unique_ptr<ProfileEditSession> loadSession() {
        auto loaded = ProfileEditSession::load(*store, defaultId);
        if (auto* error = std::get_if<StoreError>(&loaded)) {
            ADD_FAILURE() << "load failed: " << error->description;
            return nullptr;
        }
        // Moved to the heap so that the session keeps one address: the editor is handed a plain
        // pointer to it.
        return std::make_unique<ProfileEditSession>(std::get<ProfileEditSession>(std::move(loaded)));
    }

    // Shows the editor before handing it the session, since the keyboard tests need visible
    // widgets that can take focus. The editor does not own the session; in each test it is a
    // local, so it goes before the fixture's session does.
    std::unique_ptr<ProfileEditorView> makeEditor(ProfileEditorEnvironment environment = {}) {
        auto editor = std::make_unique<ProfileEditorView>(std::move(environment));
        editor->resize(560, 640);
        editor->show();
        editor->edit(session.get(), workId);
        test::processAll();
        return editor;
    }

    // Reads the store and not the draft, so an edit appears here only after the session was
    // applied. The result is a copy that later edits leave alone.
    ApplicationStates storedStates() {
        ApplicationStates states;
        // The states are looked up by the profile's rowId, not by the profileId that the editor
        // uses.
        store->performAndWait([&](StoreSession& s) { states = applicationStates(Profile::find("Work", s)->rowId, s); });
        return states;
    }
    std::optional<Profile> storedWork() {
        std::optional<Profile> profile;
        store->performAndWait([&](StoreSession& s) { profile = Profile::find("Work", s); });
        return profile;
    }
    // The draft as the editor has changed it so far, whether applied or not. workId must name a
    // profile of the current session, because the pointer is dereferenced.
    const ProfileDraft& work() const { return *session->draft(workId); }

    static QTreeView* outlineOf(ProfileEditorView& editor) {
        return editor.findChild<QTreeView*>(QStringLiteral("applicationOutline"));
    }
    static ApplicationStateItemModel* modelOf(ProfileEditorView& editor) {
        return qobject_cast<ApplicationStateItemModel*>(outlineOf(editor)->model());
    }

    // A file the drop and the dialog accept as an application: an executable in a folder of the test.
    std::string makeProgram(const std::string& name) {
        const auto path = harness.dir.path() / name;
        // The temporary stream closes at the end of this statement, so the content is written
        // before the permissions change.
        std::ofstream(path) << "#!/bin/sh\n";
        // Includes the execute bit for the owner, which is what sets this file apart from the
        // plain text file that a drop refuses.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    // Plays a whole drag as Qt delivers it: enter, move, drop. The events go to the viewport,
    // where an item view receives its drag events, and the paths travel as file URLs like those
    // from a file manager.
    static void dropPaths(ProfileEditorView& editor, const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths) urls.push_back(QUrl::fromLocalFile(path));
        data.setUrls(urls);
        QWidget* viewport = outlineOf(editor)->viewport();
        const QPointF at(20, 20);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        test::processAll();
    }

    // Has no "|" in it, so the whole string is its top-level key. That key ends like the hidden
    // one without being equal to it.
    static constexpr const char* kLookalike = "org.example.local.kestovar.Kestovar";
    // The order of these members matters, as they are destroyed from the last to the first: the
    // session and the manager go before the store, and the harness with its folder goes at the
    // very end.
    StoreHarness harness;
    std::shared_ptr<ConfigurationStore> store;
    std::shared_ptr<DispatchQueue> callbacks = DispatchQueue::make("test.prefs.editor.callbacks");
    std::unique_ptr<ProfileManager> manager;
    std::unique_ptr<ProfileEditSession> session;
    std::int64_t defaultId = 0, workId = 0;
};

TEST_F(ProfileEditorViewTest, ANestedRowBlockedByKeyboardIsWrittenAndApplied) {
    auto editor = makeEditor();
    QTreeView* outline = outlineOf(*editor);
    const QModelIndex helper = modelOf(*editor)->indexOf("helper|com.example.mail");
    ASSERT_TRUE(helper.isValid()) << "the nested row is shown";
    // The row sits below mail, so its parent has to be open before the row can be seen and take
    // the key press.
    outline->expand(helper.parent());
    outline->setFocus();
    outline->setCurrentIndex(helper);
    // Space toggles the check box of the current row, which is why focus and current index are set
    // first.
    QTest::keyClick(outline, Qt::Key_Space);
    test::processAll();

    EXPECT_FALSE(work().states.at("helper|com.example.mail").enabled);
    EXPECT_TRUE(work().states.at("com.example.mail").enabled);
    // Read through the index taken before the key press, so the toggle must change the row in
    // place and not rebuild the rows.
    EXPECT_EQ(helper.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    EXPECT_EQ(helper.siblingAtColumn(ApplicationStateItemModel::accessColumn).data().toString(), QStringLiteral("Blocked"));
    EXPECT_TRUE(session->canUndo());
    // Up to here only the draft has changed; the two checks after this line see what was written
    // to the store.
    ASSERT_FALSE(session->apply(*store));
    EXPECT_FALSE(storedStates().at("helper|com.example.mail").enabled);
    EXPECT_TRUE(storedStates().at("com.example.mail").enabled);
}

TEST_F(ProfileEditorViewTest, ARemovedNestedRowLeavesTheOutlineAndTheProfile) {
    auto editor = makeEditor();
    QTreeView* outline = outlineOf(*editor);
    auto* remove = editor->findChild<QToolButton*>(QStringLiteral("removeApplications"));
    EXPECT_FALSE(remove->isEnabled()) << "nothing selected";
    const QModelIndex helper = modelOf(*editor)->indexOf("helper|com.example.mail");
    outline->expand(helper.parent());
    // Selects without making the row current: the remove button has to follow the selection.
    outline->selectionModel()->select(helper, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    test::processAll();

    EXPECT_FALSE(modelOf(*editor)->indexOf("helper|com.example.mail").isValid());
    EXPECT_TRUE(modelOf(*editor)->indexOf("com.example.mail").isValid());
    // The parent stays as a row without children, so removing a nested row touches nothing above
    // it.
    EXPECT_EQ(modelOf(*editor)->rowCount(modelOf(*editor)->indexOf("com.example.mail")), 0);
    EXPECT_FALSE(work().states.contains("helper|com.example.mail"));
    ASSERT_FALSE(session->apply(*store));
    EXPECT_FALSE(storedStates().contains("helper|com.example.mail"));
    EXPECT_TRUE(storedStates().contains("com.example.mail"));
}

TEST_F(ProfileEditorViewTest, OnlyThisApplicationAndTheSystemGroupsAreHidden) {
    auto editor = makeEditor();
    ApplicationStateItemModel* model = modelOf(*editor);
    EXPECT_FALSE(model->indexOf("local.kestovar.Kestovar").isValid());
    EXPECT_FALSE(model->indexOf("agent|local.kestovar.Kestovar").isValid());
    const QModelIndex lookalike = model->indexOf(kLookalike);
    ASSERT_TRUE(lookalike.isValid()) << "an application whose id ends like ours is shown";
    // Sets the check state on the model, the same call a click on the check box ends in.
    EXPECT_TRUE(model->setData(lookalike, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(work().states.at(kLookalike).enabled) << "and can be blocked";

    // The search narrows the top level; a group shows with its members when one matches.
    auto* filter = editor->findChild<QLineEdit*>(QStringLiteral("applicationFilter"));
    // Trimmed and lowered to "helper", the text matches no top-level name, only the nested Mail
    // Helper. Its parent mail therefore stays and is the one row counted below.
    QTest::keyClicks(filter, QStringLiteral("  HELPER "));
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_TRUE(model->indexOf("com.example.mail").isValid());
    filter->clear();
    EXPECT_EQ(model->rowCount(), 3);
}

TEST_F(ProfileEditorViewTest, TheLimitFieldKeepsTheLimitInRange) {
    auto editor = makeEditor();
    auto* amount = editor->findChild<QLineEdit*>(QStringLiteral("limitAmount"));
    auto* unit = editor->findChild<QComboBox*>(QStringLiteral("limitUnit"));
    // Switching the limit on also gives a profile without one its default of 1 GB, which the next
    // checks read.
    editor->findChild<QCheckBox*>(QStringLiteral("limitsTraffic"))->setChecked(true);
    ASSERT_TRUE(work().profile.limitsTraffic());
    ASSERT_TRUE(amount->isEnabled());
    EXPECT_EQ(amount->text(), QStringLiteral("1")) << "the default limit in gigabytes";
    // Index 1 is gigabytes and index 0 megabytes, in the table below too.
    EXPECT_EQ(unit->currentIndex(), 1);

    // The cases run in order on one profile, and the last depends on the one before it. 2.5 GB is
    // 2.5 * 1,000,000,000 bytes. The twenty digits exceed 64 bits and stop at the largest value,
    // 9223372036854775807, shown in full as gigabytes. 999.999999 MB is 999,999,999 bytes, one
    // short of 1 GB, and may not be rounded up.
    const struct {
        const char* typed;
        int unit;
        std::int64_t bytes;
        const char* shown;
    } cases[] = {
        {"-5", 0, 5'000'000, "5"},  // the sign is refused as it is typed
        {"2.5", 1, 2'500'000'000, "2.5"},
        {"99999999999999999999", 1, std::numeric_limits<std::int64_t>::max(), "9223372036.854775807"},
        {"999.999999", 0, 999'999'999, "999.999999"},
        {"", 0, 999'999'999, "999.999999"},  // left empty: the limit stays and shows again
    };
    for (const auto& c : cases) {
        unit->setCurrentIndex(c.unit);
        amount->setFocus();
        amount->selectAll();
        // Clears the field explicitly, because the empty case types nothing afterwards and would
        // otherwise leave the old text in place.
        QTest::keyClick(amount, Qt::Key_Backspace);
        QTest::keyClicks(amount, QString::fromLatin1(c.typed));
        // Return commits the text; the limit is checked only after that.
        QTest::keyClick(amount, Qt::Key_Return);
        test::processAll();
        EXPECT_EQ(work().profile.trafficLimit, c.bytes) << c.typed;
        EXPECT_EQ(amount->text(), QString::fromLatin1(c.shown)) << c.typed;
    }

    // Another unit keeps the number: 5 MB becomes 5 GB.
    amount->selectAll();
    QTest::keyClick(amount, Qt::Key_Backspace);
    // The last case left the unit at megabytes, so this 5 stands for 5,000,000 bytes.
    QTest::keyClicks(amount, QStringLiteral("5"));
    QTest::keyClick(amount, Qt::Key_Return);
    unit->setCurrentIndex(0);
    editor->edit(session.get(), workId);
    ASSERT_EQ(work().profile.trafficLimit, 5'000'000);
    unit->setFocus();
    // Down moves from index 0 to 1 as a user would. The 5 in the field stays and the bytes grow a
    // thousandfold.
    QTest::keyClick(unit, Qt::Key_Down);
    test::processAll();
    EXPECT_EQ(work().profile.trafficLimit, 5'000'000'000);
    EXPECT_EQ(unit->currentIndex(), 1);
}

TEST_F(ProfileEditorViewTest, AScreenReadersToggleOnTheLimitBoxChangesTheProfileAndShowingItDoesNot) {
    auto editor = makeEditor();
    auto* box = editor->findChild<QCheckBox*>(QStringLiteral("limitsTraffic"));
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(work().profile.limitsTraffic());
    // Takes the way of a screen reader, through the accessible interface, with neither a mouse nor
    // a key event. The profile must follow such a toggle too.
    QAccessible::queryAccessibleInterface(box)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    test::processAll();
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(work().profile.limitsTraffic());
    // Shown again from the profile: the same value, no second change.
    editor->edit(session.get(), workId);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(work().profile.limitsTraffic());
}

TEST_F(ProfileEditorViewTest, ThresholdsReadAsRoundedPercentsAndWriteFractions) {
    // Done before the editor exists, so its first display already reads these values. Neither
    // fraction is exact in binary: 0.29 * 100 gives 28.999999999999996, which would show as 28 if
    // it were cut off instead of rounded.
    session->updateProfile(workId, [](Profile& p) {
        p.setLimitsTraffic(true);
        p.trafficLimitWarningThreshold = 0.29;
        p.trafficLimitThreshold = 0.57;
    });
    auto editor = makeEditor();
    auto* warning = editor->findChild<QDoubleSpinBox*>(QStringLiteral("warningPercent"));
    auto* alarm = editor->findChild<QDoubleSpinBox*>(QStringLiteral("alarmPercent"));
    EXPECT_DOUBLE_EQ(warning->value(), 29.0);
    EXPECT_DOUBLE_EQ(alarm->value(), 57.0);
    EXPECT_TRUE(warning->text().startsWith(QStringLiteral("29"))) << warning->text().toStdString();
    // The default limit of 1,000,000,000 bytes times 0.29 is 290,000,000 bytes.
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("warningBytes"))->text(), QStringLiteral("(290 MB)"))
        << "of the 1 GB limit";

    warning->setFocus();
    warning->selectAll();
    QTest::keyClicks(warning, QStringLiteral("250"));  // beyond the range: refused as typed
    QTest::keyClick(warning, Qt::Key_Return);
    test::processAll();
    // Which of the typed digits the box keeps is left open here; what counts is that the stored
    // fraction stays between 0 and 1.
    EXPECT_GE(work().profile.trafficLimitWarningThreshold, 0.0);
    EXPECT_LE(work().profile.trafficLimitWarningThreshold, 1.0);
    warning->selectAll();
    QTest::keyClicks(warning, QStringLiteral("42"));
    QTest::keyClick(warning, Qt::Key_Return);
    test::processAll();
    // Percent goes back to a fraction: 42 / 100.
    EXPECT_DOUBLE_EQ(work().profile.trafficLimitWarningThreshold, 0.42);
    ASSERT_FALSE(session->apply(*store));
    EXPECT_DOUBLE_EQ(storedWork()->trafficLimitWarningThreshold, 0.42);
}

TEST_F(ProfileEditorViewTest, TheResetRuleKeepsAMonthDayWhileWeekly) {
    auto editor = makeEditor();
    auto* type = editor->findChild<QComboBox*>(QStringLiteral("resetType"));
    auto* monthDay = editor->findChild<QSpinBox*>(QStringLiteral("resetMonthDay"));
    type->setFocus();
    // Puts the menu on weekly first, so that the Down key makes the step to monthly as a user's
    // own choice.
    type->setCurrentIndex(2);
    QTest::keyClick(type, Qt::Key_Down);  // monthly
    test::processAll();
    ASSERT_EQ(work().profile.trafficLimitResetType, 3);
    EXPECT_EQ(work().profile.trafficLimitResetDate, 1) << "no day yet: the first";
    monthDay->setFocus();
    monthDay->selectAll();
    QTest::keyClicks(monthDay, QStringLiteral("15"));
    QTest::keyClick(monthDay, Qt::Key_Return);
    test::processAll();
    EXPECT_EQ(work().profile.trafficLimitResetDate, 15);
    type->setFocus();
    QTest::keyClick(type, Qt::Key_Up);  // weekly
    test::processAll();
    EXPECT_EQ(work().profile.trafficLimitResetType, 2);
    // A weekly rule keeps a weekday in this same field, so 15 cannot stay there and the draft gets
    // 1. The day of the month has to be remembered elsewhere, as the return to monthly below
    // brings 15 back.
    EXPECT_EQ(work().profile.trafficLimitResetDate, 1);
    QTest::keyClick(type, Qt::Key_Down);  // monthly again
    test::processAll();
    EXPECT_EQ(work().profile.trafficLimitResetDate, 15);
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("resetDescription"))->text().toStdString(),
              "Traffic will be reset on day 15 every month");
}

TEST_F(ProfileEditorViewTest, ADroppedApplicationIsAddedOnceAsTheUsersOwn) {
    // Written before the drop, whose new state takes its access from this setting. Each test that
    // depends on the setting writes it itself, here 1 and in the hidden group's test 0.
    ASSERT_TRUE(keys::defaultForUnknownApps().write(1));
    auto editor = makeEditor();
    const std::string program = makeProgram("fetcher");
    const std::size_t before = work().states.size();
    dropPaths(*editor, {QString::fromStdString(program)});

    ASSERT_EQ(work().states.size(), before + 1);
    // No override covers this program, so its path serves as its identifier as well.
    const ExtendedAppState& added = work().states.at(program);
    EXPECT_TRUE(added.userDefined);
    EXPECT_TRUE(added.enabled) << "\"DefaultForUnknownApps\" = 1 allows";
    EXPECT_EQ(added.path, program);
    EXPECT_TRUE(modelOf(*editor)->indexOf(program).isValid());
    dropPaths(*editor, {QString::fromStdString(program)});
    EXPECT_EQ(work().states.size(), before + 1) << "an application already there is not added again";

    // A text file is no application: the drop is refused.
    const auto text = harness.dir.path() / "notes.txt";
    // Made without the execute bit, unlike the files from makeProgram.
    std::ofstream(text) << "notes";
    dropPaths(*editor, {QString::fromStdString(text.string())});
    EXPECT_EQ(work().states.size(), before + 1);

    ASSERT_FALSE(session->apply(*store));
    // The mark that the user added the application has to survive the way into the store.
    EXPECT_TRUE(storedStates().at(program).userDefined);
}

TEST_F(ProfileEditorViewTest, AHelperOfAHiddenGroupIsRefused) {
    ASSERT_TRUE(keys::defaultForUnknownApps().write(0));
    const std::string folder = harness.dir.path().string();
    const std::string program = makeProgram("hidden-helper");
    const std::string other = makeProgram("ordinary");
    OverrideRepository::Options options;
    // Accepts only paths that begin with the test's folder, where makeProgram puts its files. The
    // folder is captured by value, so the repository can keep the predicate.
    options.isTrustedLocation = [folder](const std::string& path) { return path.starts_with(folder); };
    options.runningAppsObserver = std::make_shared<RunningApplicationsObserver>(
        [] { return RunningApplicationsObserver::List{}; }, DispatchQueue::make("test.prefs.editor.observer"));
    PlistArray prefixes;
    // Matches the first program by the end of its path and leaves "ordinary" alone, so one table
    // serves both the refusal and the normal drop.
    prefixes.emplace_back(".*/hidden-helper$");
    PlistDictionary helpers{{"type", PlistValue("group")}, {"hidden", PlistValue(true)},
                            {"prefixes", PlistValue(std::move(prefixes))}};
    PlistDictionary table{{"Applications", PlistValue(PlistDictionary{{"Helpers", PlistValue(std::move(helpers))}})},
                          {"XPC", PlistValue(PlistDictionary{})}};
    ProfileEditorEnvironment environment;
    environment.overrides = std::make_shared<OverrideRepository>(PlistValue(std::move(table)), std::move(options));
    auto editor = makeEditor(std::move(environment));
    // A copy, not a reference: the comparison below needs the states as they were before the drop.
    const ApplicationStates before = work().states;

    dropPaths(*editor, {QString::fromStdString(program)});
    EXPECT_EQ(work().states, before) << "no state the user could not see";
    const QString message = editor->findChild<QLabel*>(QStringLiteral("applicationMessage"))->text();
    // The refusal has to name the program, so the user learns which of the dropped files was left
    // out.
    EXPECT_TRUE(message.contains(QStringLiteral("hidden-helper"))) << message.toStdString();

    // The same editor with the same table still takes a program outside the group, so the refusal
    // concerns the one file only.
    dropPaths(*editor, {QString::fromStdString(other)});
    ASSERT_TRUE(work().states.contains(other));
    EXPECT_FALSE(work().states.at(other).enabled) << "\"DefaultForUnknownApps\" = 0 blocks";
}

TEST_F(ProfileEditorViewTest, TheFileDialogAddsWhatTheUserChose) {
    const std::string program = makeProgram("chosen");
    int asked = 0;
    ProfileEditorEnvironment environment;
    // Takes the place of the file dialog and answers before it returns. It captures locals by
    // reference, so they are declared before the editor that keeps it.
    environment.chooseApplications = [&](QWidget* parent, std::function<void(const QStringList&)> chosen) {
        ++asked;
        EXPECT_NE(parent, nullptr);
        chosen({QString::fromStdString(program)});
    };
    auto editor = makeEditor(std::move(environment));
    editor->findChild<QToolButton*>(QStringLiteral("addApplications"))->click();
    test::processAll();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(work().states.contains(program));
    EXPECT_EQ(session->undoActionName(), "Add applications");
    // Undo works on the session alone. The editor learns of it through the edit call that follows,
    // after which the row must be gone.
    session->undo();
    editor->edit(session.get(), workId);
    EXPECT_FALSE(work().states.contains(program));
    EXPECT_FALSE(modelOf(*editor)->indexOf(program).isValid());
}

TEST_F(ProfileEditorViewTest, BlockingAnApplicationAndApplyingSurvivesReopening) {
    auto editor = makeEditor();
    const QModelIndex web = modelOf(*editor)->indexOf("com.example.web");
    ASSERT_TRUE(modelOf(*editor)->setData(web, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(session->hasChanges());
    ASSERT_FALSE(session->apply(*store));
    EXPECT_FALSE(session->hasChanges());

    // The test and the manager both hold the store, so both let go of it before the harness makes
    // a new one. What the new store returns then comes from what was saved.
    store.reset();
    manager.reset();
    store = harness.makeStore();
    // The assignment destroys the old session, so the editor is given the new one below before
    // anything else is asked of it.
    session = loadSession();
    ASSERT_TRUE(session);
    editor->edit(session.get(), workId);
    const QModelIndex reopened = modelOf(*editor)->indexOf("com.example.web");
    EXPECT_EQ(reopened.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    EXPECT_FALSE(work().states.at("com.example.web").enabled);
}

TEST_F(ProfileEditorViewTest, ARowTheSearchTakesOutComesBackAsTheUserLeftIt) {
    auto editor = makeEditor();
    QTreeView* outline = outlineOf(*editor);
    ApplicationStateItemModel* model = modelOf(*editor);
    auto* filter = editor->findChild<QLineEdit*>(QStringLiteral("applicationFilter"));
    // Mail is opened and web made current, so the filter takes away the open row while the current
    // one stays.
    outline->expand(model->indexOf("com.example.mail"));
    outline->setCurrentIndex(model->indexOf("com.example.web"));
    // A model reset would make the tree view forget open rows and the current one. The count of 0
    // at the end demands that the filter remove and insert single rows instead.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);

    filter->setText(QStringLiteral("web"));
    test::processAll();
    EXPECT_FALSE(model->indexOf("com.example.mail").isValid());
    EXPECT_EQ(outline->currentIndex(), model->indexOf("com.example.web")) << "the row that stayed is still current";
    filter->clear();
    test::processAll();
    EXPECT_TRUE(outline->isExpanded(model->indexOf("com.example.mail"))) << "opened again";
    EXPECT_EQ(outline->currentIndex(), model->indexOf("com.example.web"));
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(ProfileEditorViewTest, TheResetButtonAsksForAResetWithTodaysDay) {
    // The 9 differs from today's day, so the checks can tell a fresh day from the stored one.
    session->updateProfile(workId, [](Profile& p) {
        p.trafficLimitResetType = 3;
        p.trafficLimitResetDate = 9;
    });
    std::vector<std::tuple<std::int64_t, int, int>> asked;
    ProfileEditorEnvironment environment;
    environment.resetTraffic = [&](std::int64_t id, int type, int day, std::function<void()> done) {
        asked.emplace_back(id, type, day);
        // Reports the reset as finished at once, inside the click.
        done();
    };
    // Sunday 31 March 2024, 23:30 UTC: already Monday 1 April in Berlin, whatever the machine's clock says.
    environment.clock = std::make_shared<ManualClock>(Date::sinceUnixEpoch(1711927800));
    // Summer time began in Berlin that same morning, so the zone is two hours ahead and the local
    // time is 01:30 on 1 April. Taking the day in UTC would give 31.
    environment.calendar = Calendar::fixed("Europe/Berlin");
    auto editor = makeEditor(std::move(environment));
    auto* reset = editor->findChild<QToolButton*>(QStringLiteral("resetNow"));
    ASSERT_TRUE(reset->isVisibleTo(editor.get()));
    reset->click();
    test::processAll();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(std::get<0>(asked[0]), workId);
    EXPECT_EQ(std::get<1>(asked[0]), 3);
    EXPECT_EQ(std::get<2>(asked[0]), 1);
    // The callback above only calls done, so the change from day 9 to day 1 is the editor's own
    // doing.
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("resetDescription"))->text(),
              QStringLiteral("Traffic will be reset on day 1 every month"));

    // Weekly: the weekday on the same calendar, Monday (2).
    session->updateProfile(workId, [](Profile& p) { p.trafficLimitResetType = 2; });
    editor->edit(session.get(), workId);
    reset->click();
    test::processAll();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(std::get<1>(asked[1]), 2);
    // Weekdays count from Sunday as 1, and 1 April 2024 is a Monday.
    EXPECT_EQ(std::get<2>(asked[1]), 2);

    // A daily rule has nothing to reset by hand; a profile not yet stored cannot be reset.
    session->updateProfile(workId, [](Profile& p) { p.trafficLimitResetType = 1; });
    editor->edit(session.get(), workId);
    EXPECT_FALSE(reset->isEnabled());
    // The new profile exists in the session only, as nothing is applied before the check.
    const auto made = session->createProfile("Fresh", {});
    ASSERT_TRUE(std::holds_alternative<std::int64_t>(made));
    editor->edit(session.get(), std::get<std::int64_t>(made));
    EXPECT_FALSE(reset->isEnabled());
}

TEST_F(ProfileEditorViewTest, EveryControlIsNamedAndReachedByTab) {
    // The callback, the limit switched on and the monthly rule together bring up the optional
    // controls that the list at the end expects.
    auto editor = makeEditor(ProfileEditorEnvironment{.resetTraffic = [](std::int64_t, int, int, std::function<void()>) {}});
    editor->findChild<QCheckBox*>(QStringLiteral("limitsTraffic"))->setChecked(true);
    session->updateProfile(workId, [](Profile& p) { p.trafficLimitResetType = 3; });
    editor->edit(session.get(), workId);
    // Every control a keyboard reaches has a name for a screen reader, its own or its label's.
    std::vector<QWidget*> reached;
    QWidget* first = editor->findChild<QCheckBox*>(QStringLiteral("limitsTraffic"));
    first->setFocus();
    QWidget* at = first;
    // Walks the focus chain as Tab would. The chain is a ring, so the walk ends on returning to
    // the first control; the 40 steps bound it should that control not come round again.
    for (int step = 0; step < 40; ++step) {
        reached.push_back(at);
        at = at->nextInFocusChain();
        // Passes over widgets where Tab does not stop: those without tab focus, hidden or
        // disabled.
        while (at && (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisibleTo(editor.get()) || !at->isEnabled()))
            at = at->nextInFocusChain();
        if (!at || at == first) break;
    }
    std::set<QString> names;
    for (QWidget* widget : reached) {
        if (!editor->isAncestorOf(widget)) continue;
        // A spin box's text field takes its focus: the spin box is the control.
        if (auto* owner = qobject_cast<QAbstractSpinBox*>(widget->parentWidget())) widget = owner;
        QString name = widget->accessibleName();
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && name.isEmpty()) name = button->text();
        if (name.isEmpty()) {
            // A label names a control through its buddy, so the label's text counts when the
            // control has no name of its own.
            for (QLabel* label : editor->findChildren<QLabel*>())
                if (label->buddy() == widget) name = label->text();
        }
        EXPECT_FALSE(name.isEmpty()) << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        // Recorded after the switch from text field to spin box, so the set holds names such as
        // "warningPercent" and not that of the inner field.
        names.insert(widget->objectName());
    }
    // The remove button is not in the list: with nothing selected it is disabled, and Tab passes
    // it by.
    for (const char* expected : {"limitsTraffic", "limitAmount", "limitUnit", "warningPercent", "warningAction",
                                 "alarmPercent", "alarmAction",
                                 "resetType", "resetMonthDay", "resetNow", "applicationFilter", "applicationOutline",
                                 "addApplications"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(expected))) << expected << " is reached by Tab";
}

TEST_F(ProfileEditorViewTest, TheDeleteKeyRemovesTheSelectedRows) {
    auto editor = makeEditor();
    QTreeView* outline = outlineOf(*editor);
    const QModelIndex web = modelOf(*editor)->indexOf("com.example.web");
    outline->setFocus();
    outline->setCurrentIndex(web);
    // The key acts on the selected rows, so the row is selected explicitly as well as made
    // current.
    outline->selectionModel()->select(web, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(outline, Qt::Key_Delete);
    test::processAll();
    EXPECT_FALSE(work().states.contains("com.example.web"));
    EXPECT_FALSE(modelOf(*editor)->indexOf("com.example.web").isValid());
}

TEST_F(ProfileEditorViewTest, ThresholdActionsAreChosenFromTheirMenus) {
    auto editor = makeEditor();
    editor->findChild<QCheckBox*>(QStringLiteral("limitsTraffic"))->setChecked(true);
    auto* alarm = editor->findChild<QComboBox*>(QStringLiteral("alarmAction"));
    auto* warning = editor->findChild<QComboBox*>(QStringLiteral("warningAction"));
    // Compares the menu's item data, not its position, with the action's number.
    ASSERT_EQ(alarm->currentData().toInt(), static_cast<int>(TrafficLimitAction::notifyAndLockdown));
    EXPECT_EQ(warning->currentData().toInt(), static_cast<int>(TrafficLimitAction::notify));
    alarm->setFocus();
    // One step up from notifyAndLockdown is notify, and one up from notify is none, so each menu
    // moves by a single entry.
    QTest::keyClick(alarm, Qt::Key_Up);
    warning->setFocus();
    QTest::keyClick(warning, Qt::Key_Up);
    test::processAll();
    EXPECT_EQ(work().profile.trafficLimitAction, static_cast<int>(TrafficLimitAction::notify));
    EXPECT_EQ(work().profile.trafficLimitWarningAction, static_cast<int>(TrafficLimitAction::none));
    ASSERT_FALSE(session->apply(*store));
    EXPECT_EQ(storedWork()->trafficLimitAction, static_cast<int>(TrafficLimitAction::notify));
}

TEST_F(ProfileEditorViewTest, WithoutAProfileNothingIsEditable) {
    auto editor = makeEditor();
    // Without a session the id has no effect: the fields give way to the placeholder and the
    // outline empties, though workId is a valid profile.
    editor->edit(nullptr, workId);
    EXPECT_FALSE(editor->findChild<QLineEdit*>(QStringLiteral("limitAmount"))->isVisibleTo(editor.get()));
    EXPECT_TRUE(editor->findChild<QLabel*>(QStringLiteral("editorPlaceholder"))->isVisibleTo(editor.get()));
    EXPECT_EQ(modelOf(*editor)->rowCount(), 0);
    editor->edit(session.get(), 987654321);
    // An id that the session does not know is still kept and reported, but it brings no rows.
    EXPECT_EQ(editor->profileId(), std::optional<std::int64_t>(987654321));
    EXPECT_EQ(modelOf(*editor)->rowCount(), 0);
    // Coming back to a real profile must restore the full outline after both empty states.
    editor->edit(session.get(), workId);
    EXPECT_EQ(modelOf(*editor)->rowCount(), 3);
}

}  // namespace
}  // namespace kestovar::ui
