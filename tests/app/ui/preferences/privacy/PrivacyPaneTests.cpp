// The Privacy pane offscreen on a real history file and a real presentation
// model: locked at first, unlocked only by the authenticator's yes, the
// recorded and shadowed lists, their confirmations and the erasure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>

#include "app/model/PresentationBundle.h"
#include "app/model/PresentationRootBundle.h"
#include "app/ui/frame/controls/forms/ProgressIndicator.h"
#include "app/ui/frame/controls/menus/HelpButton.h"
#include "app/ui/frame/host/SearchBar.h"
#include "app/ui/preferences/privacy/KnownDomainsView.h"
#include "app/ui/preferences/privacy/PrivacyLockedView.h"
#include "app/ui/preferences/privacy/PrivacyPreferencesPane.h"
#include "app/ui/preferences/privacy/ShadowedDomainsView.h"
#include "app/ui/preferences/window/PreferencesWindow.h"
#include "tests/app/history/HistoryTestSupport.h"
#include "tests/app/ui/support/AccessibleActions.h"
#include "tests/app/ui/support/ContrastSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {
namespace {

using kestovar::testing::countRows;
using kestovar::testing::delta;
using kestovar::testing::StoreHarness;

// Answers each request with the next scripted result, or holds it until answer().
class ScriptedAuthenticator final : public PrivacyAuthenticator {
  public:
    void authenticate(const std::string& reason, std::function<void(AuthenticationResult)> done) override {
        reasons.push_back(reason);
        pending = std::move(done);
    }
    void answer(AuthenticationResult result) {
        auto done = std::move(pending);
        pending = nullptr;
        if (done) done(std::move(result));
    }
    std::vector<std::string> reasons;
    std::function<void(AuthenticationResult)> pending;
};

// A shadowed list kept in memory whose stored form can be made unreadable.
class PrivacyTestRepository final : public PlainDomainRepository {
  public:
    bool storedShadowedDomainsUnreadable() const override { return unreadable; }
    bool forgetUnreadableShadowedDomains() override {
        if (!unreadable) return false;
        unreadable = false;
        ++forgotten;
        return true;
    }
    bool unreadable = false;
    int forgotten = 0;
};

// Runs the main queue and Qt's events until `done` holds; the history answers from its own threads.
bool privacyWaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        processAll();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        QThread::msleep(1);
    }
}

struct PrivacyPaneFixture : ::testing::Test {
    void SetUp() override {
        auto environment = harness.environment();
        environment.callbackQueue = DispatchQueue::main();
        auto opened = HistoryStore::openFile(harness.file(), environment);
        ASSERT_TRUE(opened.ok());
        store = opened.value();
        store->waitForPendingWork();

        auto repositoryOwned = std::make_unique<PrivacyTestRepository>();
        repository = repositoryOwned.get();
        model = std::make_shared<PresentationAppTreeModel>(
            DispatchQueue::main(), std::make_shared<PresentationRootBundle>(),
            PresentationAppTreeModel::Dependencies{std::move(repositoryOwned), nullptr});
        bundle = std::make_shared<PresentationBundle>("id.app.one", "app.one", "One", "/apps/one", "", true,
                                                      false);
        model->bundleMap.emplace("app.one", bundle);
    }
    void TearDown() override {
        pane.reset();
        processAll();
        if (store) store->close();
    }

    // Saves the names through the history's own save path, and into the live statistics.
    void record(const std::vector<std::string>& names) {
        SampleSet set;
        const Date t = kestovar::testing::referenceNow();
        set.interval = DateInterval{t, t + 60.0};
        set.sessionId = UUID::random();
        DomainTraffic remote;
        for (const auto& name : names) {
            remote[name] = delta(10);
            bundle->statistics().add(name, FlowTrafficClass::remote, delta(10), true);
        }
        set.entries["app.one"].remote = remote;
        bool saved = false;
        store->save(set, [&saved](HistoryResult<HistoryDone> result) {
            EXPECT_TRUE(result.ok());
            saved = true;
        });
        ASSERT_TRUE(privacyWaitFor([&] { return saved; }));
    }
    // An older history's row that has no base domain.
    void dropBase(const std::string& name) {
        auto db = harness.connect();
        SQLite::Statement update(db, "UPDATE domain SET base = NULL WHERE name = ?");
        update.bind(1, name);
        update.exec();
    }
    std::int64_t historyRows(const std::string& name) {
        auto db = harness.connect();
        SQLite::Statement query(db, "SELECT COUNT(*) FROM domain WHERE name = ?");
        query.bind(1, name);
        query.executeStep();
        return query.getColumn(0).getInt64();
    }
    std::set<std::string> liveNames() {
        std::set<std::string> names;
        for (const auto& [key, entry] : bundle->statistics().perDomainRemote())
            if (key) names.insert(*key);
        return names;
    }

    void makePane() {
        PrivacyPaneEnvironment environment;
        environment.historyStore = store;
        environment.presentationModel = model;
        environment.authenticator = authenticator;
        environment.openHelp = [this](const std::string& anchor) { helpOpened.push_back(anchor); };
        pane = std::make_unique<PrivacyPreferencesPane>(environment);
        pane->resize(640, 420);
        pane->show();
        processAll();
    }
    // Unlocks and waits for both lists to load.
    void unlock() {
        makePane();
        QTest::mouseClick(pane->lockedView()->unlockButton(), Qt::LeftButton);
        authenticator->answer({AuthenticationResult::Outcome::authorized, {}});
        processAll();
        ASSERT_NE(pane->content(), nullptr);
        clock.advance(KnownDomainsView::loadDelay + 0.01);
        ASSERT_TRUE(privacyWaitFor([&] { return !pane->domains()->isQuerying.get(); }));
    }

    QTreeWidgetItem* knownRow(const QString& text) {
        QTreeWidgetItemIterator it(pane->knownDomains()->list());
        for (; *it; ++it)
            if ((*it)->text(0) == text && ((*it)->flags() & Qt::ItemIsSelectable)) return *it;
        return nullptr;
    }
    QListWidgetItem* shadowedRow(const QString& text) {
        auto* list = pane->shadowedDomains()->list();
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text() == text) return list->item(i);
        return nullptr;
    }
    // The window-modal question over the pane, if one is open.
    QMessageBox* question() {
        for (auto* box : pane->findChildren<QMessageBox*>())
            if (box->isVisible()) return box;
        return nullptr;
    }
    void answer(const QString& button) {
        QMessageBox* box = question();
        ASSERT_NE(box, nullptr);
        for (auto* candidate : box->buttons())
            if (candidate->text() == button) {
                QTest::mouseClick(candidate, Qt::LeftButton);
                processAll();
                return;
            }
        FAIL() << "no button " << button.toStdString();
    }
    void setSearch(SearchBar* bar, const QString& text) {
        // Typed, as the user would.
        bar->field()->selectAll();
        QTest::keyClick(bar->field(), Qt::Key_Backspace);
        QTest::keyClicks(bar->field(), text);
        processAll();
    }

    UiClock clock;
    StoreHarness harness;
    std::shared_ptr<HistoryStore> store;
    PrivacyTestRepository* repository = nullptr;
    std::shared_ptr<PresentationAppTreeModel> model;
    std::shared_ptr<PresentationBundle> bundle;
    std::shared_ptr<ScriptedAuthenticator> authenticator = std::make_shared<ScriptedAuthenticator>();
    std::unique_ptr<PrivacyPreferencesPane> pane;
    std::vector<std::string> helpOpened;
};

TEST_F(PrivacyPaneFixture, ThePaneOffersItsIdentity) {
    makePane();
    EXPECT_EQ(pane->identifier(), "PrivacyPreferences");
    EXPECT_EQ(pane->toolbarLabel(), "Privacy");
    EXPECT_EQ(pane->helpAnchor(), "PrivacyPreferences");
}

TEST_F(PrivacyPaneFixture, ALockedPaneShowsNoDomainAndDoesNotReadTheHistory) {
    record({"www.example.com", "secret.example.org"});
    makePane();
    clock.advance(2.0);
    processAll();
    EXPECT_EQ(pane->content(), nullptr);
    EXPECT_EQ(pane->knownDomains(), nullptr);
    EXPECT_TRUE(pane->findChildren<QTreeWidget*>().isEmpty());
    EXPECT_TRUE(pane->domains()->allDomains.get().empty());
    for (auto* label : pane->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains("example"));
    }
    ASSERT_NE(pane->lockedView(), nullptr);
    EXPECT_TRUE(pane->lockedView()->unlockButton()->isVisible());
}

TEST_F(PrivacyPaneFixture, OnlyTheUsersYesUnlocksAndAnUnavailablePromptIsToldToTheUser) {
    using Outcome = AuthenticationResult::Outcome;
    struct UnlockCase {
        const char* name;
        AuthenticationResult result;
        bool unlocked;
        bool told;
    };
    const std::vector<UnlockCase> cases = {
        {"yes", {Outcome::authorized, {}}, true, false},
        {"no", {Outcome::denied, "Not authorized"}, false, false},
        {"no agent", {Outcome::unavailable, "No authentication agent found."}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        authenticator = std::make_shared<ScriptedAuthenticator>();
        makePane();
        auto* button = pane->lockedView()->unlockButton();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(button->isEnabled()) << "one prompt at a time";
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(authenticator->reasons, std::vector<std::string>{"unlock privacy preferences"});
        authenticator->answer(c.result);
        processAll();
        EXPECT_EQ(pane->content() != nullptr, c.unlocked);
        EXPECT_EQ(pane->lock()->state.get() == LocalAuthenticationModel::State::unlocked, c.unlocked);
        if (c.unlocked) continue;
        auto* notice = pane->lockedView()->noticeLabel();
        EXPECT_EQ(notice->isVisible(), c.told);
        if (c.told) {
            EXPECT_TRUE(notice->text().contains("No authentication agent found."));
        }
        // The user may try again.
        EXPECT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(authenticator->reasons.size(), 2u);
        EXPECT_FALSE(notice->isVisible()) << "a new attempt clears the old notice";
        authenticator->answer({Outcome::authorized, {}});
        processAll();
        EXPECT_NE(pane->content(), nullptr);
    }
}

TEST_F(PrivacyPaneFixture, TheKeyboardReachesEveryControlInOrder) {
    makePane();
    pane->activateWindow();
    QApplication::setActiveWindow(pane.get());
    // Return on the default button unlocks.
    QTest::keyClick(pane->lockedView()->unlockButton(), Qt::Key_Return);
    ASSERT_EQ(authenticator->reasons.size(), 1u);
    authenticator->answer({AuthenticationResult::Outcome::authorized, {}});
    processAll();
    ASSERT_NE(pane->content(), nullptr);
    clock.advance(SearchBar::focusDelay + 0.1);
    auto* known = pane->knownDomains();
    auto* shadowed = pane->shadowedDomains();
    EXPECT_EQ(QApplication::focusWidget(), known->searchBar()->field());
    const std::vector<QWidget*> order = {known->list(), known->reloadButton(), shadowed->searchBar()->field(),
                                         shadowed->list(), pane->helpButton()};
    // Disabled buttons are passed over.
    for (QWidget* expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        processAll();
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << expected->accessibleName().toStdString() << " got "
            << QApplication::focusWidget()->metaObject()->className() << " "
            << QApplication::focusWidget()->accessibleName().toStdString();
    }
    for (QWidget* widget :
         {static_cast<QWidget*>(known->list()), static_cast<QWidget*>(shadowed->list()),
          static_cast<QWidget*>(known->reloadButton()), static_cast<QWidget*>(known->shadowButton()),
          static_cast<QWidget*>(pane->helpButton())})
        EXPECT_FALSE(widget->accessibleName().isEmpty());
}

// In the preferences window a toolbar of pane buttons stands before the pane. While the system asks, the
// disabled Unlock button must not hand the keyboard to that toolbar, where a pane button would look chosen:
// the keyboard stays in the locked view and is back on Unlock once the answer came.
TEST_F(PrivacyPaneFixture, TheKeyboardStaysOnUnlockWhileTheSystemAsks) {
    using Outcome = AuthenticationResult::Outcome;
    const std::pair<const char*, AuthenticationResult> answers[] = {
        {"no", {Outcome::denied, "Not authorized"}},
        {"no agent", {Outcome::unavailable, "No authentication agent found."}},
    };
    for (const auto& [name, result] : answers) {
        SCOPED_TRACE(name);
        authenticator = std::make_shared<ScriptedAuthenticator>();
        makePane();
        QWidget window;
        auto* toolbarButton = new QToolButton(&window);
        toolbarButton->setText("General");
        toolbarButton->setFocusPolicy(Qt::StrongFocus);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(toolbarButton);
        column->addWidget(pane.get());
        // The fixture frees the pane: the window lets go of it first.
        struct LetGo {
            QWidget* pane;
            ~LetGo() { pane->setParent(nullptr); }
        } letGo{pane.get()};
        window.show();
        QApplication::setActiveWindow(&window);
        processAll();
        auto* locked = pane->lockedView();
        auto* unlock = locked->unlockButton();
        unlock->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(window.focusWidget(), unlock);
        QTest::keyClick(unlock, Qt::Key_Return);
        processAll();
        ASSERT_EQ(authenticator->reasons.size(), 1u);
        ASSERT_FALSE(unlock->isEnabled());
        EXPECT_NE(window.focusWidget(), toolbarButton);
        EXPECT_EQ(window.focusWidget(), locked);
        authenticator->answer(result);
        processAll();
        EXPECT_TRUE(unlock->isEnabled());
        EXPECT_EQ(window.focusWidget(), unlock) << "the user may press it again at once";
    }
}

TEST_F(PrivacyPaneFixture, UnlockingShowsTheRecordedDomainsGroupedAndTheHelpButtonOpensTheAnchor) {
    record({"www.example.com", "mail.example.com", "b.org", "10.0.0.1"});
    unlock();
    auto* list = pane->knownDomains()->list();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "B");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "E");
    EXPECT_EQ(list->topLevelItem(2)->text(0), "1");
    auto* base = knownRow("example.com");
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->childCount(), 2);
    EXPECT_EQ(base->child(0)->text(0), "mail.example.com");
    EXPECT_EQ(base->child(1)->text(0), "www.example.com");
    QTest::mouseClick(pane->helpButton(), Qt::LeftButton);
    EXPECT_EQ(helpOpened, std::vector<std::string>{"PrivacyPreferences"});
}

// A row without a base once shared the name "" with every other such row, and
// erasing "" as a base took every domain out of the live statistics.
TEST_F(PrivacyPaneFixture, ErasingADomainWithoutABaseErasesOnlyThatName) {
    record({"intranet", "www.example.com", "b.org"});
    dropBase("intranet");
    unlock();
    auto* row = knownRow("intranet");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->parent()->text(0), "?");
    row->setSelected(true);
    processAll();
    ASSERT_TRUE(pane->knownDomains()->eraseButton()->isEnabled());
    QTest::mouseClick(pane->knownDomains()->eraseButton(), Qt::LeftButton);
    answer("Erase");
    ASSERT_TRUE(privacyWaitFor([&] { return !pane->domains()->isQuerying.get() && !knownRow("intranet"); }));
    EXPECT_EQ(historyRows("intranet"), 0);
    EXPECT_EQ(historyRows("www.example.com"), 1);
    EXPECT_EQ(historyRows("b.org"), 1);
    EXPECT_EQ(liveNames(), (std::set<std::string>{"www.example.com", "b.org"}));
    EXPECT_NE(knownRow("example.com"), nullptr);
    EXPECT_TRUE(pane->knownDomains()->list()->selectedItems().isEmpty());
}

TEST_F(PrivacyPaneFixture, EraseAndShadowAskFirstAndCancelDoesNothing) {
    record({"www.example.com", "b.org"});
    unlock();
    struct AskCase {
        const char* name;
        std::function<QAbstractButton*()> button;
        QString confirm;
        bool shadows;
    };
    const std::vector<AskCase> cases = {
        {"erase", [&]() -> QAbstractButton* { return pane->knownDomains()->eraseButton(); }, "Erase", false},
        {"shadow", [&]() -> QAbstractButton* { return pane->knownDomains()->shadowButton(); }, "Shadow",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* row = knownRow(c.shadows ? "b.org" : "example.com");
        ASSERT_NE(row, nullptr);
        row->setSelected(true);
        processAll();
        QTest::mouseClick(c.button(), Qt::LeftButton);
        ASSERT_NE(question(), nullptr);
        EXPECT_EQ(question()->windowModality(), Qt::WindowModal);
        answer("Cancel");
        processAll();
        EXPECT_EQ(question(), nullptr);
        EXPECT_EQ(historyRows(c.shadows ? "b.org" : "www.example.com"), 1) << "cancelled: nothing erased";
        EXPECT_TRUE(repository->shadowedDomains().empty());

        QTest::mouseClick(c.button(), Qt::LeftButton);
        answer(c.confirm);
        ASSERT_TRUE(privacyWaitFor([&] { return !pane->domains()->isQuerying.get(); }));
        EXPECT_EQ(historyRows(c.shadows ? "b.org" : "www.example.com"), 0);
        if (c.shadows) {
            ASSERT_TRUE(privacyWaitFor([&] { return shadowedRow("b.org") != nullptr; }));
            EXPECT_EQ(repository->shadowedDomains(), std::set<std::string>{"b.org"});
        }
    }
}

// A screen reader's Press (which clicks a moment later) on each of the pane's buttons does what a click does:
// Unlock asks, Reload reads the history again, Shadow and Erase ask first and then act, Delete takes the
// shadowed row away, Help opens the pane's anchor.
TEST_F(PrivacyPaneFixture, EveryButtonActsThroughAScreenReadersPress) {
    record({"www.example.com", "b.org"});
    makePane();
    const auto press = [](QAbstractButton* button) {
        ASSERT_TRUE(doAccessibleAction(button, QAccessibleActionInterface::pressAction()))
            << button->objectName().toStdString() << ": " << accessibleActions(button).join(u' ').toStdString();
    };
    press(pane->lockedView()->unlockButton());
    ASSERT_TRUE(privacyWaitFor([&] { return authenticator->reasons.size() == 1; })) << "Unlock asked nobody";
    authenticator->answer({AuthenticationResult::Outcome::authorized, {}});
    processAll();
    ASSERT_NE(pane->content(), nullptr);
    clock.advance(KnownDomainsView::loadDelay + 0.01);
    ASSERT_TRUE(privacyWaitFor([&] { return !pane->domains()->isQuerying.get() && knownRow("b.org"); }));

    {
        SCOPED_TRACE("Reload");
        record({"c.net"});
        press(pane->knownDomains()->reloadButton());
        EXPECT_TRUE(privacyWaitFor([&] { return knownRow("c.net") != nullptr; }));
    }
    {
        SCOPED_TRACE("Shadow");
        knownRow("b.org")->setSelected(true);
        processAll();
        press(pane->knownDomains()->shadowButton());
        ASSERT_TRUE(privacyWaitFor([&] { return question() != nullptr; }));
        answer("Shadow");
        EXPECT_TRUE(privacyWaitFor([&] { return shadowedRow("b.org") != nullptr; }));
        EXPECT_EQ(repository->shadowedDomains(), std::set<std::string>{"b.org"});
    }
    {
        SCOPED_TRACE("Erase");
        ASSERT_TRUE(privacyWaitFor([&] { return !pane->domains()->isQuerying.get(); }));
        ASSERT_NE(knownRow("example.com"), nullptr);
        knownRow("example.com")->setSelected(true);
        processAll();
        press(pane->knownDomains()->eraseButton());
        ASSERT_TRUE(privacyWaitFor([&] { return question() != nullptr; }));
        answer("Erase");
        EXPECT_TRUE(privacyWaitFor([&] { return historyRows("www.example.com") == 0; }));
    }
    {
        SCOPED_TRACE("Delete");
        shadowedRow("b.org")->setSelected(true);
        processAll();
        press(pane->shadowedDomains()->deleteButton());
        EXPECT_TRUE(privacyWaitFor([&] { return repository->shadowedDomains().empty(); }));
    }
    {
        SCOPED_TRACE("Help");
        press(pane->helpButton());
        EXPECT_TRUE(privacyWaitFor([&] { return !helpOpened.empty(); }));
        EXPECT_EQ(helpOpened, std::vector<std::string>{"PrivacyPreferences"});
    }
}

TEST_F(PrivacyPaneFixture, DeleteActsOnlyOnTheShadowedRowsTheSearchShows) {
    repository->addShadowedDomains({"a.example", "b.example", "c.other"});
    unlock();
    auto* view = pane->shadowedDomains();
    ASSERT_TRUE(privacyWaitFor([&] { return view->list()->count() == 3; }));
    view->list()->selectAll();
    setSearch(view->searchBar(), "example");
    EXPECT_TRUE(shadowedRow("c.other")->isHidden());
    EXPECT_TRUE(shadowedRow("c.other")->isSelected()) << "the selection stays across searches";
    QTest::mouseClick(view->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(privacyWaitFor([&] { return view->list()->count() == 1; }));
    EXPECT_EQ(repository->shadowedDomains(), std::set<std::string>{"c.other"});

    // Only hidden rows selected: nothing to delete.
    setSearch(view->searchBar(), "zzz");
    view->list()->selectAll();
    processAll();
    EXPECT_FALSE(view->deleteButton()->isEnabled());
}

TEST_F(PrivacyPaneFixture, TypingASearchEmptiesTheRecordedSelection) {
    record({"www.example.com", "b.org"});
    unlock();
    knownRow("b.org")->setSelected(true);
    processAll();
    EXPECT_TRUE(pane->knownDomains()->eraseButton()->isEnabled());
    setSearch(pane->knownDomains()->searchBar(), "b");
    EXPECT_TRUE(pane->knownDomains()->list()->selectedItems().isEmpty());
    EXPECT_FALSE(pane->knownDomains()->eraseButton()->isEnabled());
    EXPECT_FALSE(pane->knownDomains()->shadowButton()->isEnabled());
    EXPECT_EQ(knownRow("example.com"), nullptr);
    EXPECT_NE(knownRow("b.org"), nullptr);
}

TEST_F(PrivacyPaneFixture, NamesFromOutsideShowAsPlainText) {
    record({"<img src=x>", "<b>bold</b>.com"});
    repository->addShadowedDomains({"<img src=y>"});
    unlock();
    auto* row = knownRow("<img src=x>");
    ASSERT_NE(row, nullptr);
    EXPECT_NE(knownRow("<b>bold</b>.com"), nullptr);
    ASSERT_TRUE(privacyWaitFor([&] { return shadowedRow("<img src=y>") != nullptr; }));
    // Every label of the pane that could carry a name or a reason is plain text.
    for (auto* label : pane->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }

    // The authority's reason, shown to the user, is plain text too.
    authenticator = std::make_shared<ScriptedAuthenticator>();
    makePane();
    QTest::mouseClick(pane->lockedView()->unlockButton(), Qt::LeftButton);
    authenticator->answer({AuthenticationResult::Outcome::unavailable, "<img src=x>"});
    processAll();
    auto* notice = pane->lockedView()->noticeLabel();
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    EXPECT_TRUE(notice->text().contains("<img src=x>"));
}

TEST_F(PrivacyPaneFixture, AnUnreadableShadowedListCanBeForgottenAfterAsking) {
    repository->unreadable = true;
    unlock();
    auto* view = pane->shadowedDomains();
    ASSERT_TRUE(privacyWaitFor([&] { return view->forgetButton()->isVisible(); }));
    EXPECT_TRUE(view->unreadableNote()->isVisible());
    QTest::mouseClick(view->forgetButton(), Qt::LeftButton);
    answer("Cancel");
    EXPECT_EQ(repository->forgotten, 0);
    QTest::mouseClick(view->forgetButton(), Qt::LeftButton);
    answer("Forget");
    ASSERT_TRUE(privacyWaitFor([&] { return !view->forgetButton()->isVisible(); }));
    EXPECT_EQ(repository->forgotten, 1);
    EXPECT_FALSE(view->unreadableNote()->isVisible());
}

// A query answered after an erasure started showed the erased names again.
TEST_F(PrivacyPaneFixture, AQueryAnsweredAfterAnErasureStartedIsDropped) {
    record({"www.example.com", "b.org"});
    unlock();
    auto domains = pane->domains();
    std::vector<bool> shownAfterErasing;
    bool erasing = false;
    auto watch = domains->allDomains.publisher().sink([&](const std::vector<DisplayDomain>& all) {
        if (!erasing) return;
        bool shown = false;
        for (const auto& entry : all) shown = shown || entry.name == "b.org";
        shownAfterErasing.push_back(shown);
    });
    domains->refresh();
    // Its answer (with b.org) waits on the main queue while the erasure starts.
    store->waitForPendingWork();
    erasing = true;
    domains->eraseDomains({{DomainRowKind::base, "b.org"}});
    ASSERT_TRUE(privacyWaitFor([&] { return !domains->isQuerying.get(); }));
    ASSERT_FALSE(shownAfterErasing.empty());
    for (bool shown : shownAfterErasing) {
        EXPECT_FALSE(shown);
    }
    EXPECT_EQ(historyRows("b.org"), 0);
}

// Without the presentation model the history is still erased and the shadowed list reads empty.
TEST_F(PrivacyPaneFixture, WithoutThePresentationModelTheHistoryIsStillErased) {
    record({"www.example.com", "b.org"});
    repository->addShadowedDomains({"hidden.example"});
    auto domains = DomainsPrivacyDataModel::make(store, std::weak_ptr<PresentationAppTreeModel>());
    domains->refresh();
    ASSERT_TRUE(privacyWaitFor([&] { return !domains->isQuerying.get(); }));
    ASSERT_EQ(domains->allDomains.get().size(), 2u);
    domains->eraseDomains({{DomainRowKind::base, "example.com"}});
    ASSERT_TRUE(
        privacyWaitFor([&] { return !domains->isQuerying.get() && domains->allDomains.get().size() == 1; }));
    EXPECT_EQ(historyRows("www.example.com"), 0);
    EXPECT_EQ(liveNames(), (std::set<std::string>{"www.example.com", "b.org"}))
        << "the live statistics are left alone";
    domains->shadowedDomains = {"stale.example"};
    domains->getShadowedDomains();
    EXPECT_TRUE(domains->shadowedDomains.get().empty());
}

TEST_F(PrivacyPaneFixture, TheRecordedListShowsItsBusyIndicatorWhileQuerying) {
    record({"b.org"});
    unlock();
    auto* busy = pane->knownDomains()->busyIndicator();
    EXPECT_FALSE(busy->isVisible());
    QTest::mouseClick(pane->knownDomains()->reloadButton(), Qt::LeftButton);
    EXPECT_TRUE(busy->isVisible());
    EXPECT_TRUE(busy->isAnimating());
    ASSERT_TRUE(privacyWaitFor([&] { return !pane->domains()->isQuerying.get(); }));
    EXPECT_FALSE(busy->isVisible());
}

// The padlock is drawn in the secondary colour: on a dark scheme that leaves PlaceholderText near-black it
// must still show.
// A pane drawn larger than the Privacy pane, as the Profiles pane is.
class LargerPane final : public PreferencePane {
public:
    LargerPane() { setPreferredSize(QSize(800, 680)); }
    QString identifier() const override { return QStringLiteral("LargerPane"); }
    QString toolbarLabel() const override { return QStringLiteral("Larger"); }
    QIcon toolbarImage() const override { return {}; }
    QString helpAnchor() const override { return {}; }
};

// Every word-wrapped text of the shown pane, at the height its wrapping needs at its width, lies
// within the window's area, or the area scrolls to it.
void expectEveryExplanationShownOrScrolledTo(PreferencesWindow& window, int explanations, const char* when) {
    SCOPED_TRACE(when);
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("PreferencesScrollArea"));
    ASSERT_NE(scroll, nullptr);
    QWidget* pane = window.currentPane();
    int checked = 0;
    for (QLabel* label : pane->findChildren<QLabel*>()) {
        if (!label->wordWrap() || label->text().isEmpty() || !label->isVisibleTo(pane)) continue;
        ++checked;
        const std::string text = label->text().left(40).toStdString();
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "\"" << text << "\" is squeezed";
        // Within the scrolled widget, so that scrolling reaches its last line.
        const QRect inArea(label->mapTo(scroll->widget(), QPoint(0, 0)), label->size());
        EXPECT_TRUE(scroll->widget()->rect().contains(inArea))
            << "\"" << text << "\" reaches " << inArea.bottom() << " of " << scroll->widget()->height();
        // Below the visible part: only with a scroll bar to reach it.
        const QRect inViewport(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
        if (inViewport.bottom() >= scroll->viewport()->height()) {
            EXPECT_TRUE(scroll->verticalScrollBar()->isVisible())
                << "\"" << text << "\" ends " << inViewport.bottom() - scroll->viewport()->height() + 1
                << " px under the window's edge without a scroll bar";
        }
    }
    EXPECT_EQ(checked, explanations);
    // Nothing of the pane lies under the window's edge out of a scroll bar's reach.
    if (scroll->widget()->height() > scroll->viewport()->height()) {
        EXPECT_TRUE(scroll->verticalScrollBar()->isVisible())
            << "the pane ends " << scroll->widget()->height() - scroll->viewport()->height()
            << " px under the window's edge without a scroll bar";
    }
    if (scroll->widget()->width() > scroll->viewport()->width()) {
        EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible())
            << "the pane ends " << scroll->widget()->width() - scroll->viewport()->width()
            << " px beyond the window's edge without a scroll bar";
    }
}

// At a 12-point desktop font the window takes the Privacy pane's size after a larger pane was shown,
// or scrolls it: what the pane explains (the notice of a prompt that could not be shown, the lists'
// notes) is never cut off under the window's edge.
TEST_F(PrivacyPaneFixture, AtTwelvePointsTheExplanationsShowOrScrollAfterALargerPane) {
    using Outcome = AuthenticationResult::Outcome;
    // The desktop's font comes back however the test ends.
    struct FontGuard {
        const QFont before = QApplication::font();
        ~FontGuard() { QApplication::setFont(before); }
    } font;
    QFont large = font.before;
    large.setPointSize(12);
    QApplication::setFont(large);
    const struct {
        const char* name;
        AuthenticationResult answer;
        int explanations;
    } cases[] = {
        {"locked, no prompt",
         {Outcome::unavailable, "Error executing command as another user: No authentication agent found."},
         1},
        {"locked, a long reason",
         {Outcome::unavailable, QStringLiteral("Error executing command as another user: No authentication agent found. ")
                                    .repeated(12)
                                    .toStdString()},
         1},
        {"unlocked", {Outcome::authorized, {}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        authenticator = std::make_shared<ScriptedAuthenticator>();
        PrivacyPaneEnvironment environment;
        environment.historyStore = store;
        environment.presentationModel = model;
        environment.authenticator = authenticator;
        auto* privacy = new PrivacyPreferencesPane(environment);
        QPointer<PreferencesWindow> window = new PreferencesWindow({new LargerPane, privacy}, QStringLiteral("Settings"),
                                                                   QStringLiteral("LargerPane"));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
        processAll();
        ASSERT_TRUE(window->selectPane(privacy->identifier()));
        processAll();
        QTest::mouseClick(privacy->lockedView()->unlockButton(), Qt::LeftButton);
        authenticator->answer(c.answer);
        processAll();
        if (privacy->content()) {
            clock.advance(KnownDomainsView::loadDelay + 0.01);
            ASSERT_TRUE(privacyWaitFor([&] { return !privacy->domains()->isQuerying.get(); }));
            processAll();
        }
        expectEveryExplanationShownOrScrolledTo(*window, c.explanations, "after the larger pane");

        // Back and forth: the same.
        ASSERT_TRUE(window->selectPane(QStringLiteral("LargerPane")));
        processAll();
        ASSERT_TRUE(window->selectPane(privacy->identifier()));
        processAll();
        expectEveryExplanationShownOrScrolledTo(*window, c.explanations, "shown again after the larger pane");

        // A window made smaller by the user scrolls the pane.
        window->resize(window->width() - 120, window->height() / 2);
        processAll();
        expectEveryExplanationShownOrScrolledTo(*window, c.explanations, "in a smaller window");

        delete window.data();
        processAll();
    }
}

TEST(PrivacyLockPictureContrast, ThePadlockShowsInBothSchemes) {
    for (const auto& appearance : contrastAppearances()) {
        SCOPED_TRACE(appearance.name);
        QWidget window;
        auto* padlock = new PrivacyLockPicture(&window);
        padlock->setGeometry(0, 0, 96, 96);
        window.resize(120, 120);
        window.setPalette(appearance.palette);
        window.show();
        processAll();
        EXPECT_GE(drawnContrast(*padlock), 4.5);
    }
}

}  // namespace
}  // namespace kestovar::ui::test
