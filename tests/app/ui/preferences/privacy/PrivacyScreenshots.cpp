// Renders the Privacy pane for a person to look at, in the light and the dark
// palette and at twice the scale: locked, locked after the system could not
// ask for the password, open with recorded and shadowed domains, searched with
// a selection, and with a shadowed list that can no longer be read.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>

#include "app/history/HistorySettings.h"
#include "app/model/PresentationRootBundle.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/host/SearchBar.h"
#include "app/ui/preferences/privacy/KnownDomainsView.h"
#include "app/ui/preferences/privacy/PrivacyLockedView.h"
#include "app/ui/preferences/privacy/PrivacyPreferencesPane.h"
#include "app/ui/preferences/privacy/ShadowedDomainsView.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/app/ui/support/UsageShots.h"

using namespace kestovar;
using namespace kestovar::ui;

namespace {

class ShotAuthenticator final : public PrivacyAuthenticator {
  public:
    // Stays in force until it is overwritten, so a scene must set it before the click that asks
    // for it.
    AuthenticationResult next{AuthenticationResult::Outcome::authorized, {}};
    void authenticate(const std::string&, std::function<void(AuthenticationResult)> done) override {
        // Answers before authenticate returns, so the scenes need no wait for the authentication
        // itself.
        done(next);
    }
};

class ShotRepository final : public PlainDomainRepository {
  public:
    // Changed by main after the model has taken the repository over; the override below reads it
    // on each call.
    bool unreadable = false;
    bool storedShadowedDomainsUnreadable() const override { return unreadable; }
};

// Polls for up to 20 seconds of real time, not test-clock time, and returns false on a timeout.
// Events are run between checks because the store delivers its callbacks on the main queue, so a
// plain sleep would never see them arrive. A condition that already holds returns at once.
bool shotWaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        test::processAll();
        QThread::msleep(1);
    }
    return true;
}

bool savePrivacyShot(QWidget& widget, const QString& name) {
    bool ok = true;
    for (const auto& [suffix, dark, scale] : {std::tuple{"light", false, 1.0}, std::tuple{"dark", true, 1.0},
                                              std::tuple{"light-2x", false, 2.0}}) {
        // The palette belongs to the whole application, so events are run after the change to let
        // the widget restyle before it is drawn.
        QApplication::setPalette(appearancePalette(dark ? Appearance::dark : Appearance::light));
        test::processAll();
        const QString dir = QStringLiteral(KESTOVAR_SCREENSHOT_DIR "/preferences");
        QDir().mkpath(dir);
        // A 680 by 460 pane at scale 2.0 gets a pixmap of 1360 by 920. With the device pixel ratio
        // also at 2.0, painting still uses 680 by 460 coordinates, so the layout stays the same
        // and only the detail doubles.
        QPixmap pixmap(widget.size() * scale);
        pixmap.setDevicePixelRatio(scale);
        // A new QPixmap starts with undefined contents, so it is filled with the window colour of
        // the current palette before the widget is drawn over it.
        pixmap.fill(widget.palette().color(QPalette::Window));
        widget.render(&pixmap);
        const QString path = dir + "/privacy-" + name + "-" + suffix + ".png";
        const bool saved = pixmap.save(path);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", path.toLocal8Bit().constData());
        // Remembers a failure but goes on, so one file that cannot be written does not cost the
        // other variants.
        ok = ok && saved;
    }
    QApplication::setPalette(appearancePalette(Appearance::light));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    test::ShotFolders folders;
    // Qt reads this variable while QApplication is constructed, so it must be set before that. A
    // platform chosen by the caller is kept; otherwise no display is needed.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    MainQueueHost queueHost;
    bool ok = true;
    {
        // The inner block makes the clock, store, model and panes go away before queueHost and
        // application, which they are used with.
        test::UiClock time;
        HistoryStore::Environment environment;
        environment.settings = std::make_shared<FixedHistorySettings>();
        environment.clock = time.shared();
        environment.callbackQueue = DispatchQueue::main();
        environment.timerQueue = DispatchQueue::main();
        auto opened = HistoryStore::openInMemory(environment);
        if (!opened.ok()) return 1;
        auto store = opened.value();
        SampleSet set;
        const Date t = Date::sinceUnixEpoch(1710936000);
        set.interval = DateInterval{t, t + 60.0};
        set.sessionId = UUID::random();
        DomainTraffic remote;
        // Several hosts share a parent domain, such as the three under example.com that the search
        // scene expands. The name made of markup and the numeric addresses show how unusual
        // entries are drawn.
        for (const char* name : {"www.example.com", "mail.example.com", "cdn.example.com", "archive.org",
                                 "api.github.com", "github.com", "duckduckgo.com", "fonts.gstatic.com",
                                 "<img src=x>", "10.0.0.1", "192.168.1.20", "zeitung.de"})
            remote[std::string(name)] = StatisticsDelta({1000, 100, 0, 0, 0});
        set.entries["org.example.firefox"].remote = remote;
        bool saved = false;
        store->save(set, [&saved](HistoryResult<HistoryDone>) { saved = true; });
        // The wait stands before ok, so it runs even after an earlier failure; the same order is
        // used for the saves below.
        ok = shotWaitFor([&] { return saved; }) && ok;

        auto repositoryOwned = std::make_unique<ShotRepository>();
        // Taken before ownership moves into the model, so that the last scene can still switch the
        // list to unreadable.
        auto* repository = repositoryOwned.get();
        repository->addShadowedDomains({"ads.example.net", "tracker.example.org", "<b>bold</b>.test"});
        auto model = std::make_shared<PresentationAppTreeModel>(
            DispatchQueue::main(), std::make_shared<PresentationRootBundle>(),
            PresentationAppTreeModel::Dependencies{std::move(repositoryOwned), nullptr});
        auto authenticator = std::make_shared<ShotAuthenticator>();

        // Every call makes a new pane, so a scene starts locked even when an earlier one was
        // unlocked.
        auto makePane = [&] {
            PrivacyPaneEnvironment env;
            env.historyStore = store;
            env.presentationModel = model;
            env.authenticator = authenticator;
            auto pane = std::make_unique<PrivacyPreferencesPane>(env);
            pane->resize(680, 460);
            pane->show();
            test::processAll();
            return pane;
        };
        // Leaves the pane open with its domains loaded. The answer is set again because the first
        // scene leaves it at unavailable. The clock then goes just past loadDelay to start the
        // query, and the wait lets its result come in before a picture is taken.
        auto unlock = [&](PrivacyPreferencesPane& pane) {
            authenticator->next = {AuthenticationResult::Outcome::authorized, {}};
            QTest::mouseClick(pane.lockedView()->unlockButton(), Qt::LeftButton);
            test::processAll();
            time.advance(KnownDomainsView::loadDelay + 0.01);
            ok = shotWaitFor([&] { return !pane.domains()->isQuerying.get(); }) && ok;
            time.advance(0.5);
        };

        {
            auto pane = makePane();
            ok = savePrivacyShot(*pane, "locked") && ok;
            // Set only after the plain locked picture, on the same pane, so the two pictures
            // differ by the failed attempt.
            authenticator->next = {AuthenticationResult::Outcome::unavailable,
                                   "No authentication agent found."};
            QTest::mouseClick(pane->lockedView()->unlockButton(), Qt::LeftButton);
            test::processAll();
            ok = savePrivacyShot(*pane, "locked-no-agent") && ok;
        }
        {
            auto pane = makePane();
            unlock(*pane);
            ok = savePrivacyShot(*pane, "open") && ok;
            auto* known = pane->knownDomains();
            QTest::keyClicks(known->searchBar()->field(), "com");
            // Lets the list take up the search text before its items are walked.
            test::processAll();
            QTreeWidgetItemIterator it(known->list());
            for (; *it; ++it)
                if ((*it)->text(0) == "example.com") {
                    (*it)->setExpanded(true);
                    (*it)->setSelected(true);
                }
            test::processAll();
            ok = savePrivacyShot(*pane, "searched-selected") && ok;
        }
        {
            // Set before the pane is made so that it meets the unreadable list from the start. It
            // is not reset, so a scene that needs a readable list has to come earlier.
            repository->unreadable = true;
            auto pane = makePane();
            unlock(*pane);
            ok = savePrivacyShot(*pane, "unreadable-list") && ok;
        }
        // The panes are gone by now, each having ended with its own block, so none still uses the
        // store when it closes.
        store->close();
    }
    return ok ? 0 : 1;
}
