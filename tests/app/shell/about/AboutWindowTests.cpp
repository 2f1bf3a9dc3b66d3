// The About window offscreen, on an update controller whose feed the test
// serves, on virtual time; its scripts through a fake terminal on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <fstream>

#include "app/shell/about/AboutWindowController.h"
#include "app/shell/updates/UpdateController.h"
#include "app/ui/frame/base/Alerts.h"
#include "tests/app/shell/about/FakeTerminal.h"
#include "tests/app/shell/updates/FeedSigning.h"
#include "tests/app/shell/updates/TableFeedTransport.h"
#include "tests/app/ui/support/UiTestSupport.h"

using namespace kestovar;
using kestovar::testing::FakeTerminal;
using kestovar::testing::FeedSigner;
using kestovar::testing::releaseFeed;
using kestovar::testing::TableFeedTransport;
using kestovar::testing::TempDir;
using kestovar::ui::test::processAll;
using kestovar::ui::test::UiClock;

namespace {

// The table's key for the feed; publish stores the signature under the same text with .sig added.
constexpr const char* kAboutFeedAddress = "https://updates.kestovar.local/app/appcast-v3-public.xml";

// Holds all that a window needs apart from the window itself. Its lambdas capture this, so a rig
// must stay where it was built and outlive every window made from it.
struct AboutRig {
    AboutRig() {
        UpdateController::Services services;
        services.transport = transport;
        services.feedAddress = [] { return std::string(kAboutFeedAddress); };
        services.publicKey = [this] { return signer.publicKeyBase64(); };
        // Feeds with build 120 count as newer than this, feeds with build 100 as current.
        services.runningVersion = "100";
        services.lastCheck = [] { return std::optional<Date>(); };
        services.recordCheck = [](Date) {};
        services.clock = time.shared();
        updates = UpdateController::make(std::move(services));
    }
    // Makes a fresh set for each window around the shared controller, alerts and list of opened
    // addresses. Tests may change single entries, such as the script paths, before they build the
    // window.
    AboutWindowController::Services services(Qt::KeyboardModifiers held = Qt::NoModifier) {
        AboutWindowController::Services services;
        services.updates = updates;
        services.modifiers = [held] { return held; };
        services.alerts = alerts;
        services.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        services.scripts = std::make_shared<TerminalScripts>();
        services.shortVersion = "1.0.0";
        services.buildVersion = "100";
        return services;
    }
    // The events are handled before it returns, so unless the feed is held, the check started by
    // opening has already ended. Closing frees the window, so the pointer is not to be deleted.
    AboutWindowController* open(Qt::KeyboardModifiers held = Qt::NoModifier) {
        auto* window = new AboutWindowController(services(held));
        window->show();
        processAll();
        return window;
    }
    // Stores the feed and its matching signature but does not lift a hold: a request already
    // waiting must be answered by hand.
    void publish(const QByteArray& feed) {
        transport->documents[kAboutFeedAddress] = feed;
        transport->documents[std::string(kAboutFeedAddress) + ".sig"] = signer.signatureBase64(feed);
    }

    // Declared before the controller that uses it, so it is destroyed after it.
    UiClock time;
    FeedSigner signer;
    std::shared_ptr<TableFeedTransport> transport = std::make_shared<TableFeedTransport>();
    std::shared_ptr<UpdateController> updates;
    std::shared_ptr<ui::ScriptedAlerts> alerts = std::make_shared<ui::ScriptedAlerts>();
    std::vector<QUrl> opened;
};

// Closes (and so frees) the window at the end of a test.
struct ClosingWindow {
    AboutWindowController* window;
    // Tests declare this after the rig, so it runs first and the window goes while the controller
    // and alerts still exist. Handling the events carries out the deferred deletion.
    ~ClosingWindow() {
        if (window) window->close();
        processAll();
    }
    AboutWindowController* operator->() const { return window; }
};

}  // namespace

TEST(AboutWindowTest, TheFourUpdateStatesWithTheProgressSlotOnTheClock) {
    struct Case {
        const char* name;
        std::function<void(AboutRig&)> serve;  // what the feed does for this check
        AboutUpdateState state;
        QString text;
        bool button;
    };
    // Sizes are shown in decimal units, so 4200000 bytes read as 4.2 MB. The last case serves
    // nothing at all, and the missing feed is what makes the check fail.
    const Case cases[] = {
        {"checking", [](AboutRig& rig) { rig.transport->held.insert(kAboutFeedAddress); },
         AboutUpdateState::checking, "Checking for updates…", false},
        {"update available", [](AboutRig& rig) { rig.publish(releaseFeed({{"120", "1.2.0"}}, 4200000)); },
         AboutUpdateState::updateAvailable, "A newer version is available: 1.2.0 (4.2 MB)", true},
        {"up to date", [](AboutRig& rig) { rig.publish(releaseFeed({{"100", "1.0.0"}})); },
         AboutUpdateState::upToDate, "Up to date", false},
        {"check failed", [](AboutRig&) {}, AboutUpdateState::checkFailed,
         "An error occurred while checking for updates, please try again later", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so no held address or earlier result carries over.
        AboutRig rig;
        c.serve(rig);
        ClosingWindow window{rig.open()};
        rig.time.advance(1.1);  // the animation's second and a frame
        EXPECT_EQ(window->updateState(), c.state);
        EXPECT_EQ(window->updateInformationText(), c.text);
        EXPECT_EQ(window->updateButtonShown(), c.button);
        const bool checking = c.state == AboutUpdateState::checking;
        // The slot takes 16 plus 8 of spacing while a check runs and nothing otherwise, so the
        // text moves back when the spinner goes.
        EXPECT_DOUBLE_EQ(window->progressSlotWidth(), checking ? 16 : 0);
        EXPECT_DOUBLE_EQ(window->progressSlotSpacing(), checking ? 8 : 0);
        EXPECT_EQ(window->progressSpinning(), checking);
    }
}

TEST(AboutWindowTest, TheSlotOpensWhileTheCheckRunsAndClosesOverOneSecondWhenItEnds) {
    AboutRig rig;
    rig.transport->held.insert(kAboutFeedAddress);
    ClosingWindow window{rig.open()};
    // Halfway through the one-second animation the width must lie strictly between its ends; a
    // slot that jumped open would fail here.
    rig.time.advance(0.5);
    EXPECT_GT(window->progressSlotWidth(), 0);
    EXPECT_LT(window->progressSlotWidth(), 16);
    // 0.5 and 0.6 make 1.1 seconds, just past the end of the animation.
    rig.time.advance(0.6);
    EXPECT_DOUBLE_EQ(window->progressSlotWidth(), 16);
    rig.publish(releaseFeed({{"100", "1.0.0"}}));
    ASSERT_EQ(rig.transport->waiting.size(), 1u);
    // Publishing filled the table, but the held request still waits, so its callback is called
    // here with the feed. Only the feed's address was held, hence the single waiting entry.
    rig.transport->waiting[0](FeedFetch{rig.transport->documents[kAboutFeedAddress], {}});
    processAll();
    EXPECT_EQ(window->updateState(), AboutUpdateState::upToDate);
    // The state has changed at once, while the slot is still closing: the two are not tied to each
    // other.
    rig.time.advance(0.5);
    EXPECT_GT(window->progressSlotWidth(), 0);
    rig.time.advance(0.6);
    EXPECT_DOUBLE_EQ(window->progressSlotWidth(), 0);
    EXPECT_DOUBLE_EQ(window->progressSlotSpacing(), 0);
}

TEST(AboutWindowTest, AnUpdateOfZeroBytesStillShowsItsCount) {
    AboutRig rig;
    // A size of zero is a size like any other and must not be taken for a missing one, which would
    // leave out the brackets.
    rig.publish(releaseFeed({{"120", "1.2.0"}}, 0));
    ClosingWindow window{rig.open()};
    EXPECT_EQ(window->updateInformationText(), "A newer version is available: 1.2.0 (0 bytes)");
}

TEST(AboutWindowTest, AResultAfterAnErrorReplacesItWhileTheWindowIsOpen) {
    AboutRig rig;
    ClosingWindow window{rig.open()};
    // Nothing has been published yet, so the check made on opening fails.
    EXPECT_EQ(window->updateState(), AboutUpdateState::checkFailed);
    // The daily check finds an update while the window still shows the error.
    rig.publish(releaseFeed({{"120", "1.2.0"}}));
    // Called on the controller and not through the window, which must pick the result up by
    // itself.
    rig.updates->checkForUpdateInformation();
    processAll();
    EXPECT_EQ(window->updateState(), AboutUpdateState::updateAvailable);
    EXPECT_TRUE(window->updateButtonShown());
}

TEST(AboutWindowTest, TheUpdateButtonOpensTheReleaseNotesOverHttps) {
    AboutRig rig;
    rig.publish(releaseFeed({{"120", "1.2.0"}}));
    ClosingWindow window{rig.open()};
    // The address lands in the rig's list instead of a browser.
    window->updateButtonClicked();
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0], QUrl("https://kestovar.local/kestovar-blog"));
}

TEST(AboutWindowTest, ClosingAndReopeningBuildsAFreshWindowWithAFreshCheck) {
    AboutRig rig;
    rig.publish(releaseFeed({{"100", "1.0.0"}}));
    // The opener calls this for each window it builds, so each gets its own services on the same
    // controller.
    AboutWindowOpener opener([&rig] { return new AboutWindowController(rig.services()); });
    opener.show();
    processAll();
    QPointer<AboutWindowController> first = opener.window();
    ASSERT_TRUE(first);
    opener.show();  // asked again while open: the same window
    EXPECT_EQ(opener.window(), first.data());
    EXPECT_EQ(rig.transport->requests.size(), 2u);  // the feed and its signature, once
    first->close();
    processAll();
    EXPECT_FALSE(first);  // freed
    opener.show();
    processAll();
    ASSERT_TRUE(opener.window());
    // Two more requests: the new window fetches feed and signature again, although the last check
    // had succeeded.
    EXPECT_EQ(rig.transport->requests.size(), 4u);
    EXPECT_EQ(opener.window()->updateState(), AboutUpdateState::upToDate);
    opener.window()->close();
    processAll();
}

TEST(AboutWindowTest, TheModifierHeldAtOpeningChoosesTheActionButton) {
    struct Case {
        Qt::KeyboardModifiers held;
        QString title;
    };
    // With both keys held, Alt wins over Ctrl. Shift alone counts as no modifier, and the empty
    // title stands for no button.
    const Case cases[] = {
        {Qt::AltModifier, "Uninstall…"},
        {Qt::ControlModifier, "Diagnostics…"},
        {Qt::AltModifier | Qt::ControlModifier, "Uninstall…"},
        {Qt::NoModifier, ""},
        {Qt::ShiftModifier, ""},
    };
    for (const auto& c : cases) {
        AboutRig rig;
        ClosingWindow window{rig.open(c.held)};
        EXPECT_EQ(window->actionButtonTitle(), c.title) << int(c.held);
    }
}

TEST(AboutWindowTest, AScreenReaderHearsAWindowNamedAboutKestovar) {
    AboutRig rig;
    ClosingWindow window{rig.open()};
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window.window);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->role(), QAccessible::Window);
    EXPECT_EQ(accessible->text(QAccessible::Name), "About Kestovar");
}

// Its five links are links to a screen reader, each named by its text.
TEST(AboutWindowTest, AScreenReaderFindsTheLinksAsLinks) {
    AboutRig rig;
    ClosingWindow window{rig.open()};
    QStringList links;
    // Visits the whole tree depth first, calling itself through the captured function object. A
    // failed ASSERT inside leaves only the current call, so the other branches are still searched.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (node->role() == QAccessible::Link) {
            links << node->text(QAccessible::Name);
            ASSERT_NE(node->actionInterface(), nullptr);
            EXPECT_TRUE(node->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        }
        // An interface may report a child and still return null for it, so each is tested before
        // the descent.
        for (int i = 0; i < node->childCount(); ++i)
            if (QAccessibleInterface* child = node->child(i)) walk(child);
    };
    walk(QAccessible::queryAccessibleInterface(window.window));
    // The order in the tree is not part of the check. Sorting is case-sensitive, which puts the
    // lower-case name last.
    links.sort();
    EXPECT_EQ(links, (QStringList{"Acknowledgements", "Privacy policy", "Release notes", "User agreement",
                                  "kestovar.local"}));
}

// A script in a folder whose name holds what a shell would act on.
class AboutScriptTest : public ::testing::Test {
protected:
    // The folder's name holds spaces, both kinds of quotes, a semicolon and two forms of command
    // substitution. A shell that parsed the path would create one of the injected files.
    void SetUp() override {
        hostile_ = scripts_.path() / "a b \"q\" 'r' ; touch injected $(touch injected2) `touch injected3`";
        std::filesystem::create_directories(hostile_);
        script_ = hostile_ / "DiagTool.command";
        std::ofstream(script_) << "#!/bin/sh\n";
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }
    // Looks for the marker files in each folder a stray command might have had as its working
    // directory: the test's own, the scripts', the script's parent and the terminal's.
    bool injected() const {
        for (const char* name : {"injected", "injected2", "injected3"})
            for (const auto& folder : {std::filesystem::current_path(), scripts_.path(), hostile_, terminal_.folder()})
                if (std::filesystem::exists(folder / name)) return true;
        return false;
    }

    FakeTerminal terminal_;
    TempDir scripts_;
    std::filesystem::path hostile_;
    std::filesystem::path script_;
};

// The expected list has exactly two entries, so a path split at its spaces would fail even if
// nothing in it was run.
TEST_F(AboutScriptTest, DiagnosticsReachTheTerminalWithThePathAsOneArgument) {
    AboutRig rig;
    auto services = rig.services(Qt::ControlModifier);
    services.diagnostics = script_;
    ClosingWindow window{new AboutWindowController(std::move(services))};
    window->show();
    window->diagnosticsAction();
    // The terminal is a process of its own, so its arguments arrive some time after the action
    // returns.
    const auto arguments = terminal_.waitForArguments();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (QStringList{"-e", QString::fromStdString(script_.string())}));
    EXPECT_FALSE(injected());
    EXPECT_TRUE(rig.alerts->shown().empty());
}

TEST_F(AboutScriptTest, WithoutATerminalDiagnosticsSayWhy) {
    AboutRig rig;
    auto services = rig.services(Qt::ControlModifier);
    services.diagnostics = script_;
    // A launcher that reports failure replaces the real one, so the terminal on PATH is not even
    // tried.
    services.scripts = std::make_shared<TerminalScripts>([](const QString&, const QStringList&) { return false; });
    // Lives on the stack and is therefore neither shown nor closed, since closing would free it.
    AboutWindowController failing(std::move(services));
    failing.diagnosticsAction();
    EXPECT_FALSE(terminal_.ran());
    ASSERT_EQ(rig.alerts->shown().size(), 1u);
    EXPECT_EQ(rig.alerts->shown()[0].messageText, "Error executing diagnostics script");
}

TEST_F(AboutScriptTest, AnUninstallerNotOwnedByRootIsRefused) {
    // Run as root, the script would belong to root and the refusal for its owner would not arise,
    // so it is given to another user first.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(script_.c_str(), 65534, 65534), 0);
    }
    AboutRig rig;
    auto services = rig.services(Qt::AltModifier);
    services.uninstaller = script_;
    ClosingWindow window{new AboutWindowController(std::move(services))};
    window->show();
    LogCapture log;
    // Set before the action, which asks its question at once.
    rig.alerts->answer(0);  // "Uninstall"
    window->uninstallAction();
    processAll();
    // One alert only, the question itself: the refusal goes to the log and the window stays open.
    EXPECT_EQ(rig.alerts->shown().size(), 1u);
    EXPECT_TRUE(log.contains("Refused to run the uninstaller"));
    EXPECT_TRUE(window.window->isVisible());
    EXPECT_FALSE(terminal_.ran());
}

TEST_F(AboutScriptTest, CancelRunsNothing) {
    AboutRig rig;
    auto services = rig.services(Qt::AltModifier);
    services.uninstaller = script_;
    ClosingWindow window{new AboutWindowController(std::move(services))};
    window->show();
    rig.alerts->answer(1);  // "Cancel"
    window->uninstallAction();
    processAll();
    ASSERT_EQ(rig.alerts->shown().size(), 1u);
    // The positions matter as much as the words: answer 0 means Uninstall, and the answer 1 given
    // above means Cancel.
    EXPECT_EQ(rig.alerts->shown()[0].buttons, (std::vector<std::string>{"Uninstall", "Cancel"}));
    EXPECT_FALSE(terminal_.ran());
    EXPECT_TRUE(window.window->isVisible());
}

TEST_F(AboutScriptTest, TheRootOwnedUninstallerRunsThroughPkexecAsOneArgumentAndTheWindowCloses) {
    if (::geteuid() != 0) GTEST_SKIP() << "a root-owned file needs root to make";
    // Root's folders all the way up (the temporary folder's parent is sticky).
    std::filesystem::permissions(hostile_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec);
    // Readable and executable for others but writable for the owner alone, unlike the 0775 that is
    // refused further down.
    std::filesystem::permissions(script_, std::filesystem::perms(0755));
    // Checks the setup first, so that a refusal is reported with its reason. GoogleTest evaluates
    // the message only on failure, when the optional does hold a text.
    ASSERT_FALSE(TerminalScripts::uninstallerRefusal(script_)) << *TerminalScripts::uninstallerRefusal(script_);
    AboutRig rig;
    auto services = rig.services(Qt::AltModifier);
    services.uninstaller = script_;
    // Not a ClosingWindow, because the window closes and frees itself here; the QPointer notices
    // that and never dangles.
    QPointer<AboutWindowController> window = new AboutWindowController(std::move(services));
    window->show();
    window->uninstallAction();  // the scripted alerts answer the first button
    const auto arguments = terminal_.waitForArguments();
    ASSERT_TRUE(arguments);
    // The path is still a single argument, with pkexec placed in front of it as the command the
    // terminal runs.
    EXPECT_EQ(*arguments, (QStringList{"-e", "pkexec", QString::fromStdString(script_.string())}));
    EXPECT_FALSE(injected());
    processAll();
    EXPECT_FALSE(window);  // closed on the next turn, and freed
}

TEST_F(AboutScriptTest, AnUninstallerOthersCouldChangeIsRefused) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> make;
    };
    // The cases share one script and one folder, and their changes stay in place, so each starts
    // from what the one before left.
    const Case cases[] = {
        {"relative", [] { return std::filesystem::path("Uninstall.command"); }},
        {"missing", [this] { return hostile_ / "missing.command"; }},
        {"group-writable",
         [this] {
             // 0775 differs from the accepted 0755 only in the group's write bit.
             std::filesystem::permissions(script_, std::filesystem::perms(0775));
             return script_;
         }},
        {"a link",
         [this] {
             const auto link = hostile_ / "link.command";
             // The path itself is judged, so a link is refused whatever it points to.
             std::filesystem::create_symlink(script_, link);
             return link;
         }},
        {"in a folder others may write",
         [this] {
             // Takes back the group's write bit from the earlier case, so that the refusal does
             // not rest on it but on the folder: whoever can write there can swap the file.
             std::filesystem::permissions(script_, std::filesystem::perms(0755));
             std::filesystem::permissions(hostile_, std::filesystem::perms(0777));
             return script_;
         }},
    };
    for (const auto& c : cases) {
        // The files are changed by make, right before the check, and not when the table is built.
        EXPECT_TRUE(TerminalScripts::uninstallerRefusal(c.make())) << c.name;
    }
}
