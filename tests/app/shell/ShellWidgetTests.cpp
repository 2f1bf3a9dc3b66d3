// The shell's widgets and Qt-side pieces, offscreen: the debug window and its
// two dumps, Ctrl+W, one window at a time from the tray, the help page's
// address, the termination signals and the stand-in for the About window.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <fstream>
#include <thread>

#include "app/model/ApplicationModelTypes.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "app/onboarding/ui/InstallStepTexts.h"
#include "app/shell/DebugWindow.h"
#include "app/shell/DebugWindowOpener.h"
#include "app/shell/Help.h"
#include "app/shell/RealComponents.h"
#include "app/shell/TerminationSignals.h"
#include "app/shell/WindowKeys.h"
#include "platform/bundle/Bundle.h"
#include "tests/app/shell/ShellFakes.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar {
namespace {

using ui::test::processAll;

// The whole binary keeps its settings and autostart entries in temporary folders.
class SandboxedBinary : public ::testing::Environment {
public:
    // Built here and not in a constructor, because Sandbox reads the path of the settings folder,
    // which is empty until that environment's own SetUp has run. GoogleTest sets environments up
    // in the order they were registered, and the header registers its own first.
    void SetUp() override { sandbox_ = std::make_unique<shell_test::Sandbox>(); }
    // Environments are torn down in reverse order, so this sandbox goes before the settings folder
    // it points to.
    void TearDown() override { sandbox_.reset(); }

private:
    std::unique_ptr<shell_test::Sandbox> sandbox_;
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object, so nothing here deletes it.
const auto* const kSandbox = ::testing::AddGlobalTestEnvironment(new SandboxedBinary);

// Plays the remote side of the debug window. With answerAtOnce each request gets the current
// answer, where an empty optional means no answer came; otherwise the callbacks pile up in pending
// and the test calls them in the order it likes.
struct RemoteScript {
    std::optional<std::string> answer = std::string("remote tree");
    std::vector<std::function<void(std::optional<std::string>)>> pending;
    bool answerAtOnce = true;
};

// The window keeps a reference to the script, so the script must outlive it. The caller gets a
// bare pointer and decides on ownership: one test lets closing free the window, another puts it in
// a unique_ptr.
DebugWindow* openWindow(RemoteScript& script, std::shared_ptr<ShellModel> model) {
    auto* window = new DebugWindow(
        [&script](auto done) {
            // The join means the answer has been given when the request returns, but from a
            // foreign thread. The window still has to bring it to the main queue, which is why the
            // tests call processAll before they read the texts.
            if (script.answerAtOnce)
                std::thread([done, answer = script.answer] { done(answer); }).join();  // the client's thread
            else
                script.pending.push_back(done);
        },
        std::move(model), DispatchQueue::main());
    window->show();
    return window;
}

TEST(DebugWindow, ShowsBothDumpsAndCtrlWClosesIt) {
    // Needed before the key presses below, as the shortcut is tested through this installed
    // handling.
    WindowKeys::install();
    shell_test::Journal journal;
    auto model = std::make_shared<shell_test::FakeModel>(journal);
    RemoteScript script;
    QPointer<DebugWindow> window = openWindow(script, model);
    window->dumpModels();
    processAll();
    EXPECT_EQ(window->remoteModelDump()->toPlainText(), "remote tree");
    EXPECT_EQ(window->localModelDump()->toPlainText(), "local tree");

    // The near misses come first, Ctrl+Shift+W and a plain W, since the window must survive both.
    // The keys go to the text field inside the window, so the shortcut has to work while a child
    // has the focus.
    QTest::keyClick(window->localModelDump(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    processAll();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window->localModelDump(), Qt::Key_W);
    processAll();
    EXPECT_TRUE(window && window->isVisible());

    QTest::keyClick(window->localModelDump(), Qt::Key_W, Qt::ControlModifier);
    processAll();
    // A QPointer turns null when its object is destroyed, so this shows that the window was
    // deleted and not merely hidden.
    EXPECT_FALSE(window) << "closed and released";
}

TEST(DebugWindow, NoAnswerLeavesTheTextsAndRepliesApplyInArrivalOrder) {
    shell_test::Journal journal;
    auto model = std::make_shared<shell_test::FakeModel>(journal);
    RemoteScript script;
    std::unique_ptr<DebugWindow> window(openWindow(script, model));
    // The unique_ptr owns this window; if closing deleted it too, it would be freed twice.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->dumpModels();
    processAll();
    // From here the remote side gives no answer while the local tree has changed. Both old texts
    // must stay, so a local dump is not shown without its remote one.
    script.answer.reset();
    model->dumpText = "changed local tree";
    window->dumpModels();
    processAll();
    EXPECT_EQ(window->remoteModelDump()->toPlainText(), "remote tree");
    EXPECT_EQ(window->localModelDump()->toPlainText(), "local tree");

    script.answerAtOnce = false;
    window->dumpModels();
    window->dumpModels();
    // Both requests are waiting: a second dump neither waits for the first nor replaces it.
    ASSERT_EQ(script.pending.size(), 2u);
    // Answered in reverse order. The reply that arrives last wins, even though it belongs to the
    // older request, so the text ends as "first".
    script.pending[1]("second");
    processAll();
    script.pending[0]("first");
    processAll();
    EXPECT_EQ(window->remoteModelDump()->toPlainText(), "first");
}

TEST(DebugWindow, TheOpenerKeepsOneWindowAndAClosedOneGivesWayToANewOne) {
    shell_test::Journal journal;
    auto model = std::make_shared<shell_test::FakeModel>(journal);
    int remoteAsks = 0;
    // Answers on the calling thread and counts the requests, which tells a new window from one
    // that was only brought forward.
    DebugWindowOpener opener(
        [&remoteAsks](auto done) {
            ++remoteAsks;
            done(std::string("remote tree"));
        },
        model, DispatchQueue::main());
    EXPECT_EQ(opener.window(), nullptr);

    opener.show();
    processAll();
    QPointer<DebugWindow> first = opener.window();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->remoteModelDump()->toPlainText(), "remote tree") << "a new window shows the dumps at once";
    EXPECT_EQ(first->localModelDump()->toPlainText(), "local tree");

    opener.show();
    processAll();
    EXPECT_EQ(opener.window(), first.data()) << "one window at a time";
    EXPECT_EQ(remoteAsks, 1) << "bringing it forward asks nothing";
    // Counts the real top-level widgets, because opener.window() alone would not reveal a second
    // window left behind.
    int debugWindows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) debugWindows += qobject_cast<DebugWindow*>(widget) != nullptr;
    EXPECT_EQ(debugWindows, 1);

    first->close();
    processAll();
    EXPECT_FALSE(first) << "closed and released";
    EXPECT_EQ(opener.window(), nullptr);
    opener.show();
    processAll();
    ASSERT_NE(opener.window(), nullptr);
    EXPECT_TRUE(opener.window()->isVisible());
    // One request for each window built: the first one and its successor.
    EXPECT_EQ(remoteAsks, 2);
}

TEST(DebugWindow, TheApplicationsDumpIsTakenOnTheModelsQueue) {
    installApplicationModelFactory();
    auto modelQueue = DispatchQueue::make("test.ModelQueue");
    auto tree = PresentationAppTreeModel::make(modelQueue, std::make_shared<PresentationRootBundle>());
    auto model = makeShellModel(tree);
    // The callback runs on the model's queue while the test thread waits. The plain string is
    // written before done is set, and read only after done was seen true, so the two threads never
    // touch it at once.
    std::atomic<bool> onModelQueue{false};
    std::string text;
    std::atomic<bool> done{false};
    model->dump([&](std::string dump) {
        onModelQueue = modelQueue->isCurrent();
        text = std::move(dump);
        done = true;
    });
    // Waits for the queued dump, so the callback must have run by the next line.
    modelQueue->flush();
    ASSERT_TRUE(done);
    EXPECT_TRUE(onModelQueue);
    EXPECT_FALSE(text.empty());
}

TEST(Help, TheBooksPageWithTheAnchorOrNothingWithoutABookName) {
    testing::TempDir dir;
    // Writes a minimal bundle description with the given extra keys. The stream is a temporary and
    // closes at the end of the statement, so a Bundle made afterwards reads the whole file.
    const auto writeInfo = [&](const std::string& extra) {
        std::filesystem::create_directories(dir.path() / "Contents");
        std::ofstream(dir.path() / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>local.kestovar.Kestovar</string>"
            << extra << "</dict></plist>";
    };
    writeInfo("<key>CFBundleHelpBookName</key><string>help</string>");
    std::vector<std::string> opened;
    // The URL goes to the callback instead of a browser. The folder holds no help page, so the
    // address is formed from the book name alone, without the page having to exist.
    Help::openHelp(Help::privacyPreferences, Bundle(dir.path()), [&](const std::string& url) { opened.push_back(url); });
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(),
              "file://" + (dir.path() / "Contents/Resources/help/index.html").string() + "#PrivacyPreferences");

    // Three descriptions without a usable book name: no key at all, a number instead of a string,
    // and a name that climbs out of the resources folder. None of them may open anything.
    for (const std::string extra : {std::string(), std::string("<key>CFBundleHelpBookName</key><integer>3</integer>"),
                                    std::string("<key>CFBundleHelpBookName</key><string>../../etc</string>")}) {
        writeInfo(extra);
        opened.clear();
        // A new Bundle each time, made after the description was rewritten.
        Help::openHelp(Help::advancedPreferences, Bundle(dir.path()), [&](const std::string& url) { opened.push_back(url); });
        EXPECT_TRUE(opened.empty()) << extra;
    }
}

// Every anchor the program opens: the preference panes' and the install page's link.
TEST(Help, TheStagedBookCarriesEveryAnchor) {
    // Reads the bundle the build has staged, not a temporary one, so it must be in place before
    // this test runs.
    const auto page = std::filesystem::path(KESTOVAR_BUNDLE_DIR) / "Contents/Resources/help/index.html";
    std::ifstream in(page);
    ASSERT_TRUE(in) << page;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searches for the whole attribute with its closing quote, so that id="PrivacyPreferencesOld"
    // would not pass for PrivacyPreferences.
    for (const char* anchor : {Help::programmingPreferences, Help::privacyPreferences, Help::notificationPreferences,
                               Help::profilesPreferences, Help::advancedPreferences,
                               onboarding::kExtensionApprovalHelpAnchor})
        EXPECT_NE(text.find(std::string("id=\"") + anchor + "\""), std::string::npos) << anchor;
    EXPECT_TRUE(Help::helpURL(Bundle(KESTOVAR_BUNDLE_DIR), "x").has_value());
}

TEST(TerminationSignals, SigtermAndSigintArriveOnTheGuiThread) {
    std::vector<int> received;
    bool onGuiThread = false;
    TerminationSignals terminationSignals([&](int number) {
        received.push_back(number);
        onGuiThread = QThread::currentThread() == qApp->thread();
    });
    // Must hold before anything is raised: the default action of both signals would end the test
    // process.
    ASSERT_TRUE(terminationSignals.listening());
    ::raise(SIGTERM);
    ::raise(SIGINT);
    // Bounded, so a signal that never arrives fails the comparison below instead of hanging the
    // run.
    for (int round = 0; round < 50 && received.size() < 2; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        processAll();
    }
    // SIGTERM was raised first, yet SIGINT is expected first: both are pending by the time they
    // are read, and they come in the order of their numbers, 2 before 15.
    EXPECT_EQ(received, (std::vector<int>{SIGINT, SIGTERM}));
    EXPECT_TRUE(onGuiThread);
}

}  // namespace
}  // namespace kestovar
