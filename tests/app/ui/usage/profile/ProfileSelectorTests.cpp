// The profile row on a real presentation tree and UI status model: it shows
// the pop-up, the name, the usage bar or nothing as the activation status
// says, a choice is sent by id and changes nothing until the status comes
// back, the preferences open on the active profile's id, and the bar reads
// the root's usage and thresholds.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "app/model/PresentationRootBundle.h"
#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/usage/profile/ProfileSelector.h"
#include "platform/bundle/Localized.h"
#include "shared/model/ByteCountFormatter.h"
#include "tests/app/ui/frame/controls/menus/PopupChoice.h"
#include "tests/app/ui/usage/support/UsageTestModel.h"

namespace kestovar::ui {
namespace {

using test::processAll;

// Two profiles share a name: only the ids tell them apart.
const PresentationProfileSet kSelectorProfiles{{{7, "Home"}, {9, "Home"}, {3, "Travel"}},
                                               {{7, "Home"}, {9, "Home"}, {3, "Travel"}, {4, "Hidden"}}};

// Drives the profile row through the UI status model and checks what it shows and what it sends
// out. A test typically sets an activation status, builds the selector, acts on its pop-up or bar
// menu, and then reads the recorded requests or preferences. A choice takes a round trip: it
// leaves as a profile id in requests, and the row moves on when the test plays the answer by
// calling setStatus again. The showPreferences callback has to be in actions before makeSelector
// hands that struct to the selector.
class ProfileSelectorTest : public test::UsageModelFixture {
protected:
    ProfileSelectorTest() {
        UniversalAccess::setShared(std::make_shared<UniversalAccess>(nullptr));
        uiModel->setSelectableProfiles(kSelectorProfiles);
        // Records the call instead of opening anything, keeping pane and id together so that a
        // test can check both.
        actions.showPreferences = [this](std::optional<std::string> pane, std::optional<std::int64_t> id) {
            preferences.emplace_back(std::move(pane), id);
        };
        processAll();
    }
    ~ProfileSelectorTest() override { UniversalAccess::setShared(std::make_shared<UniversalAccess>(nullptr)); }

    // Starts from the current status so that fields not named here keep their values, then runs
    // the queue so that a selector already built has caught up on return. Id and name are
    // independent arguments: passing only a new id, as the tests do with 9, leaves the name at
    // Home.
    void setStatus(ProfileActivation activation, std::optional<std::int64_t> limit,
                   std::optional<std::int64_t> profileId = 7,
                   std::optional<std::string> name = std::string("Home")) {
        ActivationStatus status = uiModel->activationStatus().get();
        status.profileActivation = activation;
        status.trafficLimit = limit;
        status.profileId = profileId;
        status.localizedProfileName = std::move(name);
        uiModel->setActivationStatus(status);
        processAll();
    }

    // Called after setStatus, it gives a row that starts in that status; called before, one that
    // has to react to the change. The tests use both orders.
    std::unique_ptr<ProfileSelector> makeSelector() {
        auto selector = std::make_unique<ProfileSelector>(uiModel, actions);
        selector->resize(320, ProfileSelector::kRowHeight);
        selector->show();
        processAll();
        return selector;
    }

    // The widget the row shows, or none.
    static QWidget* shownPart(const ProfileSelector& selector) {
        std::vector<QWidget*> shown;
        for (QWidget* part : {static_cast<QWidget*>(selector.picker()), static_cast<QWidget*>(selector.nameText()),
                              static_cast<QWidget*>(selector.progressBar())}) {
            // isVisibleTo does not ask whether the row itself is on screen, so a part is judged by
            // its own state even when the row is hidden.
            if (part->isVisibleTo(&selector)) shown.push_back(part);
        }
        // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns
        // a value; with several parts shown the first is returned.
        EXPECT_LE(shown.size(), 1u) << "one part at a time";
        return shown.empty() ? nullptr : shown.front();
    }

    // Usage counted against a limit of 1000 bytes, warning at 700, cut-off at 900.
    void bookLimitedUsage(std::int64_t used) {
        StatisticsStruct remote;
        remote.inputFiltered = used;
        presentation->rootBundle()->setAuxiliaryTotals({}, remote, 1000, 900, 700);
        presentRoot();
        deliverRefresh();
    }

    static std::vector<QString> titles(QMenu* menu) {
        std::vector<QString> list;
        for (auto* action : menu->actions()) list.push_back(action->isSeparator() ? QString("—") : action->text());
        return list;
    }

    std::vector<std::int64_t> requestedProfiles() const {
        std::vector<std::int64_t> ids;
        for (const auto& request : requests) {
            // A request without an id is reported as a failure and left out, so the remaining ids
            // can still be compared.
            EXPECT_TRUE(request.profileId.has_value()) << "only profile requests here";
            if (request.profileId) ids.push_back(*request.profileId);
        }
        return ids;
    }

    PopoverActions actions;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> preferences;
};

TEST_F(ProfileSelectorTest, ShowsThePartTheActivationStatusCallsFor) {
    auto selector = makeSelector();
    // Watching starts once the row is built, so only later changes are counted.
    QSignalSpy wants(selector.get(), &ProfileSelector::wantsRowChanged);
    // A limit brings the bar whatever the activation is; without one, manual gives the pop-up,
    // automatic the name and none an empty row. The last column is checked just in the cases with
    // a bar. The order of the cases matters for the signal count below.
    const struct {
        ProfileActivation activation;
        std::optional<std::int64_t> limit;
        QWidget* expected;
        bool menuListsProfiles;
    } cases[] = {
        {ProfileActivation::manual, std::nullopt, selector->picker(), false},
        {ProfileActivation::manual, 1000, selector->progressBar(), true},
        {ProfileActivation::automatic, std::nullopt, selector->nameText(), false},
        {ProfileActivation::automatic, 1000, selector->progressBar(), false},
        {ProfileActivation::none, std::nullopt, nullptr, false},
        {ProfileActivation::none, 1000, selector->progressBar(), false},
    };
    for (const auto& c : cases) {
        setStatus(c.activation, c.limit);
        const std::string what = std::string(name(c.activation)) + (c.limit ? " with a limit" : " without a limit");
        EXPECT_EQ(shownPart(*selector), c.expected) << what;
        EXPECT_EQ(selector->wantsRow(), c.expected != nullptr) << what;
        EXPECT_EQ(selector->height(), c.expected ? ProfileSelector::kRowHeight : 0) << what;
        if (c.expected == selector->progressBar()) {
            EXPECT_EQ(selector->progressBar()->values().selectableProfiles, c.menuListsProfiles) << what;
        }
    }
    // On to the empty row and back: the page is told each time.
    ASSERT_EQ(wants.count(), 3);
    // The row starts out unwanted, so the first case signals true. It stays wanted for the next
    // three, turns unwanted at none without a limit and wanted again at none with one: three
    // signals for six cases.
    EXPECT_EQ(wants.at(0).at(0).toBool(), true);
    EXPECT_EQ(wants.at(1).at(0).toBool(), false);
    EXPECT_EQ(wants.at(2).at(0).toBool(), true);
}

TEST_F(ProfileSelectorTest, ALimitAloneBringsTheBar) {
    setStatus(ProfileActivation::none, std::nullopt);
    auto selector = makeSelector();
    EXPECT_FALSE(selector->wantsRow());
    EXPECT_EQ(shownPart(*selector), nullptr);
    QSignalSpy wants(selector.get(), &ProfileSelector::wantsRowChanged);

    // Changes the limit and nothing else, so the activation stays none and the limit must be what
    // brings the bar.
    ActivationStatus status = uiModel->activationStatus().get();
    status.trafficLimit = 5'000'000;
    uiModel->setActivationStatus(status);
    processAll();
    EXPECT_TRUE(selector->wantsRow());
    EXPECT_EQ(shownPart(*selector), selector->progressBar());
    ASSERT_EQ(wants.count(), 1);
    EXPECT_TRUE(wants.at(0).at(0).toBool());
}

TEST_F(ProfileSelectorTest, AProfileChosenInTheBarMenuIsSentByIdAndTheRowWaitsForTheStatus) {
    setStatus(ProfileActivation::manual, 1000, 7);
    auto selector = makeSelector();
    // Keyboard focus is given within the active window, so the row is activated before setFocus.
    QApplication::setActiveWindow(selector.get());
    auto* bar = selector->progressBar();
    ASSERT_TRUE(bar->focusPolicy() & Qt::TabFocus) << "the keyboard reaches the bar";
    bar->setFocus();
    processAll();
    EXPECT_TRUE(bar->showButton()) << "the keyboard on the bar shows its button";

    QTest::keyClick(bar, Qt::Key_Down);
    processAll();
    ASSERT_NE(bar->menu(), nullptr);
    ASSERT_TRUE(bar->menu()->isVisible());
    EXPECT_EQ(titles(bar->menu()), (std::vector<QString>{"Home", "Home", "Travel", "—", "Profiles preferences…"}));
    // The active profile is the checked one: the second "Home" is another profile.
    const auto actionsShown = bar->menu()->actions();
    EXPECT_TRUE(actionsShown[0]->isCheckable() && actionsShown[0]->isChecked());
    EXPECT_TRUE(actionsShown[1]->isCheckable() && !actionsShown[1]->isChecked());
    EXPECT_EQ(bar->menu()->activeAction(), actionsShown[0]) << "the keyboard starts on the active profile";

    // Down to the other "Home", Return.
    QTest::keyClick(bar->menu(), Qt::Key_Down);
    // One step down from entry 0 lands on entry 1, id 9, which Return then triggers.
    QTest::keyClick(bar->menu(), Qt::Key_Return);
    processAll();
    EXPECT_EQ(requestedProfiles(), std::vector<std::int64_t>{9});
    EXPECT_EQ(bar->values().selectedProfileId, 7) << "the row changes only with the activation status";

    // Plays the status that answers the request; the selection follows, and the next opening of
    // the menu shows the check mark moved.
    setStatus(ProfileActivation::manual, 1000, 9);
    EXPECT_EQ(bar->values().selectedProfileId, 9);
    bar->openMenu();
    processAll();
    EXPECT_TRUE(bar->menu()->actions()[1]->isChecked());
    EXPECT_FALSE(bar->menu()->actions()[0]->isChecked());
    bar->menu()->hide();
    EXPECT_TRUE(preferences.empty());
}

TEST_F(ProfileSelectorTest, AProfileChosenInThePopUpIsSentByIdAndThePopUpWaitsForTheStatus) {
    setStatus(ProfileActivation::manual, std::nullopt, 7);
    auto selector = makeSelector();
    auto* picker = selector->picker();
    EXPECT_EQ(picker->accessibleDescription(), "Current profile");
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->currentIndex(), 0);

    // Index 1 is the second Home, so a request by name could not tell it from the active profile,
    // while id 9 can.
    test::chooseInPopup(*picker, 1);
    EXPECT_EQ(requestedProfiles(), std::vector<std::int64_t>{9});
    EXPECT_EQ(picker->currentIndex(), 0) << "still the active profile until the status says otherwise";

    setStatus(ProfileActivation::manual, std::nullopt, 9);
    EXPECT_EQ(picker->currentIndex(), 1);
}

TEST_F(ProfileSelectorTest, ProfilesPreferencesOpenOnTheActiveProfilesId) {
    // Switched automatically: the menu offers only the preferences.
    setStatus(ProfileActivation::automatic, 1000, 9);
    auto selector = makeSelector();
    auto* bar = selector->progressBar();
    bar->openMenu();
    processAll();
    ASSERT_EQ(titles(bar->menu()), std::vector<QString>{"Profiles preferences…"});
    bar->menu()->actions().front()->trigger();
    processAll();
    bar->menu()->hide();
    ASSERT_EQ(preferences.size(), 1u);
    EXPECT_EQ(preferences[0].first, std::optional<std::string>("ProfilesPreferences"));
    EXPECT_EQ(preferences[0].second, std::optional<std::int64_t>(9)) << "the id: two profiles are named Home";
    // Opening the preferences must not also ask for a switch of profile.
    EXPECT_TRUE(requests.empty());

    // No active profile: none preselected.
    setStatus(ProfileActivation::none, 1000, std::nullopt, std::nullopt);
    selector->showProfilesPreferences();
    ASSERT_EQ(preferences.size(), 2u);
    EXPECT_EQ(preferences[1].second, std::nullopt);
}

TEST_F(ProfileSelectorTest, TheBarShowsTheRootsUsageAgainstItsLevels) {
    // 800 of 1000 lies between the warning level 700 and the cut-off 900, which gives orange and a
    // fill of 0.8 of the bar's width.
    bookLimitedUsage(800);
    setStatus(ProfileActivation::none, 1000, 7);
    auto selector = makeSelector();
    auto* bar = selector->progressBar();
    const QString used = QString::fromStdString(ByteCountFormatter().string(800));
    EXPECT_DOUBLE_EQ(bar->values().progress, 0.8);
    EXPECT_DOUBLE_EQ(bar->values().warningThreshold, 0.7);
    EXPECT_DOUBLE_EQ(bar->values().alarmThreshold, 0.9);
    EXPECT_EQ(bar->color(), ProfileBarColor::orange);
    EXPECT_DOUBLE_EQ(bar->fillWidth(), 0.8 * bar->width());
    EXPECT_EQ(bar->values().title, QString("Home"));
    EXPECT_EQ(bar->values().subTitle, used);
    EXPECT_EQ(bar->accessibleName(), "Home, " + used);
    EXPECT_EQ(bar->accessibleDescription(), "Current profile");
    EXPECT_EQ(bar->buttonTitle(), "Home");

    // More usage follows with the model's refresh; past the allowance the fill stops at the end.
    bookLimitedUsage(1500);
    // 1500 of 1000 is past the 0.9 alarm level, hence red; an uncapped fill would be 1.5 times the
    // bar's width.
    EXPECT_EQ(bar->color(), ProfileBarColor::red);
    EXPECT_DOUBLE_EQ(bar->fillWidth(), bar->width());

    // Without a name the label starts with the separator, and the button has no name.
    setStatus(ProfileActivation::none, 1000, std::nullopt, std::nullopt);
    EXPECT_TRUE(bar->accessibleName().startsWith(", ")) << bar->accessibleName().toStdString();
    EXPECT_EQ(bar->buttonTitle(), "");
}

TEST_F(ProfileSelectorTest, TheNameTextShowsNoProfileVerbatim) {
    // A translator that would change every text it is asked for.
    setLocalizationTranslator([](std::string_view text, std::string_view) { return "«" + std::string(text) + "»"; });
    setStatus(ProfileActivation::automatic, std::nullopt, std::nullopt, std::nullopt);
    auto selector = makeSelector();
    // A translated text would come back in guillemets, so the bare words show that the translator
    // was not applied.
    EXPECT_EQ(selector->nameText()->text(), "No profile");
    setStatus(ProfileActivation::automatic, std::nullopt, 3, std::string("<b>Travel</b>"));
    EXPECT_EQ(selector->nameText()->text(), "<b>Travel</b>");
    EXPECT_EQ(selector->nameText()->textFormat(), Qt::PlainText) << "a name is text, never markup";
    // The translator is set outside the fixture, whose destructor does not take it away; left in
    // place it would change the texts of later tests.
    setLocalizationTranslator({});
}

}  // namespace
}  // namespace kestovar::ui
