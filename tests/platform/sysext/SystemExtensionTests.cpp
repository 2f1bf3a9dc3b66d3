/*
 * Exercises the extension manager against real processes: each fixture test ships a bundle holding
 * the fake program into a temporary folder, submits a request, and compares what the delegate
 * heard with the files on disk, the running pid and the log the program writes. The session
 * fixture is the base; the system-mode fixture swaps in a manager with a chosen caller and shell
 * scripts in place of systemctl and pkexec. The programs learn their settings from the
 * environment, so variables are set before an activation. Plain table tests cover the choice of
 * run mode, the unit text, the application record and the privileged helper.
 */
#include "platform/sysext/SystemExtension.h"
#include "platform/sysext/ApplicationRecord.h"
#include "platform/sysext/SystemdUnit.h"
#include "platform/sysext/RunMode.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <future>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>
#include <mutex>
#include <sstream>

#include "platform/xpc/FileDescriptor.h"
#include "platform/defaults/FileWatcher.h"
#include "platform/log/Log.h"
#include "platform/process/ProcessHandle.h"
#include "platform/process/ProcessTable.h"
#include "tests/platform/process/TestSupport.h"
#include "tests/support/Eventually.h"

namespace kestovar {
namespace {

using Code = SystemExtensionErrorCode;
using testing::readFile;
using testing::EnvOverrides;
using testing::ScopedTempDir;
using testing::writeFile;

// Serves as bundle identifier, folder name and program name at once, and as the stem of the
// ".pid", ".service" and ".application" files that the tests look for.
const std::string kExtensionId = "local.kestovar.Kestovar.FilterExtension";

// Values go into the XML unescaped, so they must hold no markup characters. An empty identifier
// leaves the CFBundleIdentifier key out altogether, which is how the "no identifier" case gets a
// well-formed plist without one.
std::string infoPlist(const std::string& identifier, const std::string& shortVersion, const std::string& build,
                      const std::string& executable) {
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    if (!identifier.empty()) plist += "<key>CFBundleIdentifier</key><string>" + identifier + "</string>\n";
    plist += "<key>CFBundleExecutable</key><string>" + executable + "</string>\n";
    plist += "<key>CFBundleShortVersionString</key><string>" + shortVersion + "</string>\n";
    plist += "<key>CFBundleVersion</key><string>" + build + "</string>\n";
    // The service name is the identifier plus ".service"; the test that binds a socket for the
    // service builds its path from the same name.
    plist += "<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>" + identifier +
             ".service</string></dict>\n";
    return plist + "</dict>\n</plist>\n";
}

// Writes what the delegate hears, and lets the test wait for the end of a request.
class RecordingDelegate : public SystemExtensionRequestDelegate {
public:
    explicit RecordingDelegate(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

    // Set before the request is submitted, because the request's queue may read it as soon as the
    // question comes.
    SystemExtensionReplacementAction answer = SystemExtensionReplacementAction::replace;

    SystemExtensionReplacementAction actionForReplacingExtension(SystemExtensionRequest&,
                                                                 const SystemExtensionProperties& existing,
                                                                 const SystemExtensionProperties& replacement) override {
        // Recorded before the lock is taken: record() locks the same mutex, which is not
        // recursive, so a call from inside the lock would deadlock. Build 101 offered over 100
        // reads "replace 100 -> 101". The question does not count as an end.
        record("replace " + existing.bundleVersion + " -> " + replacement.bundleVersion);
        std::lock_guard lock(mutex_);
        this->existing = existing;
        this->replacement = replacement;
        return answer;
    }
    void requestNeedsUserApproval(SystemExtensionRequest&) override { record("needs approval"); }
    void requestDidFinish(SystemExtensionRequest&, SystemExtensionRequestResult result) override {
        // The result is written as its number, so that tests can compare a whole run as strings
        // such as "finished 0". The true marks the end of the request and wakes waitForEnd().
        record("finished " + std::to_string(static_cast<int>(result)), true);
    }
    void requestDidFail(SystemExtensionRequest&, const SystemExtensionError& error) override {
        {
            // The error is stored before record() announces the end, so a test woken by
            // waitForEnd() finds it in place. The inner block lets the mutex go first, since
            // record() takes it again.
            std::lock_guard lock(mutex_);
            this->error = error;
        }
        record("failed " + std::to_string(error.codeValue()), true);
    }

    // The predicate looks at the count and not at the wake-up, so an end that came before the wait
    // is not missed. Gives false after 20 seconds without an end, which turns a hang into a failed
    // expectation.
    bool waitForEnd() {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, std::chrono::seconds(20), [&] { return ends_ > 0; });
    }
    std::vector<std::string> events() {
        // Hands out a copy made under the lock, as the queue may still be adding events.
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Both stay empty when no replacement question was asked. Tests read these and the error
    // without the lock, so they do it only once the request has ended.
    std::optional<SystemExtensionProperties> existing, replacement;
    std::optional<SystemExtensionError> error;

private:
    void record(const std::string& event, bool end = false) {
        // A non-fatal expectation on purpose: an event on the wrong queue fails the test but is
        // still recorded, so the waiting test is woken and not left to its timeout.
        EXPECT_TRUE(queue_->isCurrent()) << event << " outside the request's queue";
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        if (end) {
            // Never set back, so a delegate serves one request; a second one would appear ended
            // from the start.
            ++ends_;
            ended_.notify_all();
        }
    }

    std::shared_ptr<DispatchQueue> queue_;
    // Guards the events, the count of ends, and the writes to the properties and the error.
    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<std::string> events_;
    int ends_ = 0;
};

// Session mode over a temporary folder. A test may replace or destroy the manager midway; a
// program it started goes on running, and a new manager over the same state folder finds it again.
class SystemExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("KESTOVAR_TEST_EXTENSION_LOG", extensionLog().string());
        // Cleared so that a value from the surrounding environment cannot make the fake program
        // ignore SIGTERM in tests that expect a clean stop.
        env.set("KESTOVAR_TEST_EXTENSION_STUBBORN", std::nullopt);
        manager = std::make_unique<SystemExtensionManager>(appBundle(), dir.path() / "state");
    }
    void TearDown() override {
        // Leave no extension running behind.
        if (!manager) manager = std::make_unique<SystemExtensionManager>(appBundle(), dir.path() / "state");
        // SIGKILL and not SIGTERM, because the fake program may have been told to ignore the
        // latter or to linger.
        if (auto pid = manager->runningExtension(kExtensionId)) ::kill(*pid, SIGKILL);
    }

    std::filesystem::path appBundle() const { return dir.path() / "Kestovar"; }
    std::filesystem::path extensionLog() const { return dir.path() / "extension.log"; }
    std::filesystem::path installedBundle() const { return dir.path() / "state" / "SystemExtensions" / kExtensionId; }
    // The folder name need not match the identifier in the Info.plist; the failure cases use that
    // to ship another extension, or the same one twice.
    std::filesystem::path sourceFolder(const std::string& name = kExtensionId) const {
        return appBundle() / "Contents" / "Library" / "SystemExtensions" / name;
    }

    // The application bundle carries the extension of this build.
    void shipExtension(const std::string& build, const std::string& folder = kExtensionId,
                       const std::string& identifier = kExtensionId) {
        auto bundle = sourceFolder(folder);
        // copy_file() refuses to overwrite, so shipping a second build over the first would throw
        // if the old folder stayed.
        std::filesystem::remove_all(bundle);
        // Build "100" gets the short version "1.0.100", so the two version fields can be told
        // apart in the expectations.
        writeFile(bundle / "Contents" / "Info.plist", infoPlist(identifier, "1.0." + build, build, kExtensionId));
        std::filesystem::create_directories(bundle / "Contents" / "bin");
        // The program keeps this name whatever the folder and identifier are, matching the
        // CFBundleExecutable written above.
        std::filesystem::copy_file(KESTOVAR_FAKE_EXTENSION, bundle / "Contents" / "bin" / kExtensionId);
        // Every build carries the same program, so this file is what shows which build was copied
        // to the installed place.
        writeFile(bundle / "Contents" / "Resources" / "build.txt", build);
    }

    // Runs one request from start to end and returns its delegate, whose fields may then be read
    // freely. The delegate checks its calls against the same queue that the request was given.
    std::shared_ptr<RecordingDelegate> submit(SystemExtensionRequest::Kind kind,
                                              SystemExtensionReplacementAction answer = SystemExtensionReplacementAction::replace,
                                              const std::string& identifier = kExtensionId) {
        auto request = kind == SystemExtensionRequest::Kind::activation
                           ? SystemExtensionRequest::activationRequest(identifier, callbacks)
                           : SystemExtensionRequest::deactivationRequest(identifier, callbacks);
        auto delegate = std::make_shared<RecordingDelegate>(callbacks);
        delegate->answer = answer;
        request->setDelegate(delegate);
        manager->submitRequest(request);
        EXPECT_TRUE(delegate->waitForEnd());
        // waitForEnd() can return while the last callback is still on its way out. Flushing the
        // queue lets it finish, so the check on the delegate below and the caller's reads do not
        // race with it.
        callbacks->flush();
        EXPECT_FALSE(request->delegate()) << "an ended request lets its delegate go";
        return delegate;
    }
    std::shared_ptr<RecordingDelegate> activate(SystemExtensionReplacementAction answer = SystemExtensionReplacementAction::replace) {
        return submit(SystemExtensionRequest::Kind::activation, answer);
    }
    std::shared_ptr<RecordingDelegate> deactivate() { return submit(SystemExtensionRequest::Kind::deactivation); }
    // Ships and activates this build; its pid once the program has noted its start.
    std::optional<pid_t> activateBuild(const std::string& build) {
        // Counted before the activation, since the log keeps the lines of earlier programs: with
        // two lines already there, the wait below is for a third.
        size_t noted = extensionEvents().size();
        shipExtension(build);
        // Expects no replacement question, so this helper suits only a state in which no other
        // build is installed.
        EXPECT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
        auto pid = manager->runningExtension(kExtensionId);
        // The request can end before the new program has written its first line. Waiting for it
        // means that signal handling is set up by the time a caller sends a signal.
        if (!pid || !waitForExtensionEvents(noted + 1)) return std::nullopt;
        return pid;
    }

    // Each line is a word and a pid, "started 42" for example, in the form that event() builds.
    std::vector<std::string> extensionEvents() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(extensionLog()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits (on inotify, at most 20 s) until the fake extensions have noted `count` events.
    bool waitForExtensionEvents(size_t count) {
        // Declared before the watcher, so destroyed after it: a callback still running then has a
        // live mutex and condition to use. The lock, declared last, is released first, so such a
        // callback cannot be stuck behind it.
        std::mutex mutex;
        std::condition_variable changed;
        FileWatcher watcher(extensionLog(), [&] {
            // Taking the mutex before notifying closes the gap between the waiter's check of the
            // log and its going to sleep; without it a change in that gap would go unheard.
            std::lock_guard lock(mutex);
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        // The first check happens after the watcher exists, so lines written earlier are found by
        // reading and later ones by waking. The count is the total in the log, not the number of
        // new lines.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return extensionEvents().size() >= count; });
    }
    // Must match the format the fake program writes: the word, one blank, the pid.
    static std::string event(const char* what, pid_t pid) { return std::string(what) + " " + std::to_string(pid); }
    // A new program runs in place of `first`, which was stopped before it started.
    void expectReplaced(pid_t first) {
        // Fits only a log that began with the start of the first program. The three lines in this
        // exact order are the proof that the old program had stopped before the new one began; an
        // overlap would put the second start before the stop.
        const auto second = manager->runningExtension(kExtensionId);
        ASSERT_TRUE(second);
        EXPECT_NE(*second, first);
        // The new program's line may come after the request has ended, so it is waited for before
        // the whole log is compared.
        ASSERT_TRUE(waitForExtensionEvents(3));
        EXPECT_EQ(extensionEvents(),
                  (std::vector<std::string>{event("started", first), event("stopped", first), event("started", *second)}));
    }
    static bool processRuns(pid_t pid) { return ProcessTable().executablePath(pid).has_value(); }
    static bool waitForExit(pid_t pid, double seconds = 20) {
        ProcessHandle process(pid);
        // A handle that is not valid means that the process is already gone, which counts as an
        // exit. With 0 seconds this only asks about the present moment, as the test of a lingering
        // program does.
        return !process.valid() || process.waitForExit(seconds);
    }

    // The order of these members matters, since they are destroyed in reverse: the manager goes
    // first, then the queue it calls back on, then the environment is put back, and the folder is
    // removed last.
    ScopedTempDir dir;
    EnvOverrides env;
    std::shared_ptr<DispatchQueue> callbacks = DispatchQueue::make("test.sysext.callbacks");
    std::unique_ptr<SystemExtensionManager> manager;
};

// Covers three activations of one build: a fresh install, a repeat while the program runs, and a
// repeat after it was killed. All three end with "finished 0"; the pid tells them apart.
TEST_F(SystemExtensionTest, ActivationInstallsAndStartsTheExtension) {
    shipExtension("100");
    EXPECT_FALSE(manager->installedExtension(kExtensionId));

    auto delegate = activate();
    EXPECT_EQ(delegate->events(), std::vector<std::string>{"finished 0"});
    auto installed = manager->installedExtension(kExtensionId);
    ASSERT_TRUE(installed);
    EXPECT_EQ(*installed, (SystemExtensionProperties{installedBundle(), kExtensionId, "100", "1.0.100"}));
    EXPECT_EQ(readFile(installedBundle() / "Contents" / "Resources" / "build.txt"), "100");

    auto pid = manager->runningExtension(kExtensionId);
    ASSERT_TRUE(pid);
    // Compared in canonical form, so that a temporary folder reached through a symbolic link still
    // matches.
    EXPECT_EQ(ProcessTable().executablePath(*pid),
              std::filesystem::canonical(installedBundle() / "Contents" / "bin" / kExtensionId));

    // The same build again: nothing to do, the running program stays.
    EXPECT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
    // The same pid shows that the repeat did not stop and start the program, which the events
    // alone would not reveal.
    EXPECT_EQ(manager->runningExtension(kExtensionId), pid);

    // Once it has died, activation starts it again.
    ::kill(*pid, SIGKILL);
    // Without this wait the dying process could still be found, and the next activation would have
    // nothing to start.
    ASSERT_TRUE(waitForExit(*pid));
    EXPECT_FALSE(manager->runningExtension(kExtensionId));
    EXPECT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
    auto restarted = manager->runningExtension(kExtensionId);
    ASSERT_TRUE(restarted);
    EXPECT_NE(*restarted, *pid);
}

// The session's program that was killed is started again from the installed copy,
// with no request and so no delegate to ask; a running one is left alone.
TEST_F(SystemExtensionTest, AKilledSessionProgramStartsAgainFromTheInstalledCopy) {
    // Turns the asynchronous answer into a return value by blocking until the manager has called
    // back. It sets no time limit of its own.
    auto restart = [this] {
        std::promise<bool> runs;
        manager->restartInstalledIfEnded(kExtensionId, [&runs](bool value) { runs.set_value(value); });
        return runs.get_future().get();
    };
    EXPECT_FALSE(restart()) << "nothing installed yet";

    shipExtension("100");
    EXPECT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
    auto pid = manager->runningExtension(kExtensionId);
    ASSERT_TRUE(pid);
    // The answer tells whether the program runs, not whether it was started just now: it is true
    // here although nothing was started, as the unchanged pid shows.
    EXPECT_TRUE(restart());
    EXPECT_EQ(manager->runningExtension(kExtensionId), pid) << "a running program is not started twice";

    ::kill(*pid, SIGKILL);
    ASSERT_TRUE(waitForExit(*pid));
    EXPECT_FALSE(manager->runningExtension(kExtensionId));
    EXPECT_TRUE(restart());
    auto restarted = manager->runningExtension(kExtensionId);
    ASSERT_TRUE(restarted);
    EXPECT_NE(*restarted, *pid);
    // The restart used the installed copy and not the one in the application bundle, although both
    // hold the same program.
    EXPECT_EQ(ProcessTable().executablePath(*restarted),
              std::filesystem::canonical(installedBundle() / "Contents" / "bin" / kExtensionId));
}

// Offers build 101 over a running 100 twice, first declined and then allowed. The first half must
// leave everything as it was, because the second half expects the same question again.
TEST_F(SystemExtensionTest, AnotherBuildReplacesTheInstalledOneOnlyWhenAllowed) {
    auto first = activateBuild("100");
    ASSERT_TRUE(first);

    shipExtension("101");
    auto declined = activate(SystemExtensionReplacementAction::cancel);
    // The question comes first and the refusal ends the request: declining is reported as
    // requestCanceled, number 11.
    EXPECT_EQ(declined->events(), (std::vector<std::string>{"replace 100 -> 101", "failed 11"}));
    ASSERT_TRUE(declined->error);
    EXPECT_EQ(declined->error->code, Code::requestCanceled);
    EXPECT_EQ(declined->error->domain(), "OSSystemExtensionErrorDomain");
    EXPECT_EQ(manager->installedExtension(kExtensionId)->bundleVersion, "100");
    // A refusal touches neither the installed copy nor the program: the same pid goes on running.
    EXPECT_EQ(manager->runningExtension(kExtensionId), first);

    // An install cut short earlier left a folder behind; it goes with the next one.
    std::filesystem::create_directories(installedBundle().parent_path() / ("." + kExtensionId + ".new-1-2-3") / "Contents");
    auto replaced = activate();
    EXPECT_EQ(replaced->events(), (std::vector<std::string>{"replace 100 -> 101", "finished 0"}));
    // Stops here if either is empty, since the lines below dereference both.
    ASSERT_TRUE(replaced->existing && replaced->replacement);
    EXPECT_EQ(replaced->existing->bundleShortVersion, "1.0.100");
    EXPECT_EQ(replaced->existing->url, installedBundle());
    // The existing extension is described by its installed place, the replacement by its place in
    // the application bundle, as nothing has been copied when the question is asked.
    EXPECT_EQ(replaced->replacement->url, sourceFolder());
    EXPECT_EQ(manager->installedExtension(kExtensionId)->bundleVersion, "101");
    EXPECT_EQ(readFile(installedBundle() / "Contents" / "Resources" / "build.txt"), "101");
    expectReplaced(*first);
    // No temporary folders are left beside the installed bundle.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(installedBundle().parent_path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order. After sorting, the plain identifier stands
    // before the one with ".pid", being a prefix of it; a hidden leftover folder would show up as
    // a further name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kExtensionId, kExtensionId + ".pid"}));
}

using testing::eventually;

// A killed program ends in steps: its clients may hear it go while it still holds its listening
// socket. A program started again meanwhile would find the service taken and end, and the next loss
// heard would start yet another: the program is started again once the old one has ended.
TEST_F(SystemExtensionTest, AProgramStillEndingIsStartedAgainOnlyOnceItHasEnded) {
    // Set before the activation, because the program reads it once at its start.
    env.set("KESTOVAR_TEST_EXTENSION_LINGER", "1");
    manager->setStopTimeout(60);  // only a bound: the old program is let go below
    auto first = activateBuild("100");
    ASSERT_TRUE(first);
    // Ended however the test ends (the manager reaps it); the handle never signals another process.
    struct Release {
        ProcessHandle process;
        ~Release() { process.signal(SIGKILL); }
    } release{ProcessHandle(*first)};
    // Its main thread ends, another holds the process: no longer the program, not yet gone.
    ASSERT_EQ(::kill(*first, SIGUSR1), 0);
    // Once the main thread has gone, the manager no longer sees the extension as running, even
    // though the process still exists. The test needs exactly this state.
    ASSERT_TRUE(eventually([&] { return !manager->runningExtension(kExtensionId); }));
    ASSERT_FALSE(waitForExit(*first, 0)) << "the old program still holds its process";

    // Capturing starts before the restart is requested, so that whichever of the two messages
    // comes is seen.
    LogCapture logs;
    std::promise<bool> runs;
    manager->restartInstalledIfEnded(kExtensionId, [&runs](bool value) { runs.set_value(value); });
    // The future may be taken after the call, as the promise keeps a value that was set earlier.
    auto restarted = runs.get_future();
    // Whether it starts the program or waits for the old one, it says so.
    ASSERT_TRUE(eventually([&] { return logs.contains("its program ended") || logs.contains("Waiting for the ending program"); }));
    EXPECT_FALSE(logs.contains("its program ended")) << "started again while the old program still holds its process";
    EXPECT_FALSE(manager->runningExtension(kExtensionId));
    // A single line proves that no second program has started, not even one that began and ended
    // quickly.
    EXPECT_EQ(extensionEvents(), std::vector<std::string>{event("started", *first)});

    // Once the old program has ended, the new one starts.
    ASSERT_EQ(::kill(*first, SIGTERM), 0);
    // A bounded wait first: if the restart never comes, the test fails here and does not hang in
    // get().
    ASSERT_EQ(restarted.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(restarted.get());
    // SIGTERM reaches the thread that holds the process, which notes "stopped" just before it
    // ends. That line has to precede the new program's start.
    expectReplaced(*first);
}

TEST_F(SystemExtensionTest, DestroyingTheManagerFromTheRequestQueueWithdrawsAPendingQuestion) {
    auto first = activateBuild("100");
    ASSERT_TRUE(first);
    shipExtension("101");
    LogCapture logs;

    // The request's queue is busy until the replacement question has been asked, and
    // then destroys the manager from there, as the application does on its main queue.
    auto* closing = manager.release();
    // Shared with the block on the queue, so that the flag outlives this function if the block is
    // stuck.
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    // Queued before the request is submitted. While this block occupies the queue, the delegate
    // cannot be asked, so the manager is deleted with its question still waiting.
    callbacks->async([closing, destroyed, &logs] {
        // The log line is the sign that the question has been put on its way; deleting earlier
        // would test a request that had not got that far.
        eventually([&] { return logs.contains("SystemExtensions", "Asking whether " + kExtensionId + " 101 replaces"); });
        delete closing;
        *destroyed = true;
    });
    auto request = SystemExtensionRequest::activationRequest(kExtensionId, callbacks);
    auto delegate = std::make_shared<RecordingDelegate>(callbacks);
    request->setDelegate(delegate);
    closing->submitRequest(request);

    // The deletion happens on the very queue that the question needs. A destructor that waited for
    // the answer would never return, so the test watches a flag with a limit and does not wait for
    // the queue.
    if (!eventually([&] { return destroyed->load(); })) {
        // Deadlocked: the stuck threads keep what they use; fail instead of hanging.
        new std::shared_ptr<DispatchQueue>(callbacks);
        new std::shared_ptr<RecordingDelegate>(delegate);
        ::kill(*first, SIGKILL);
        FAIL() << "destroying the manager while a replacement question waits deadlocks";
    }
    EXPECT_TRUE(delegate->waitForEnd());
    callbacks->flush();
    // No "replace 100 -> 101" comes before the failure: the delegate hears how its request ended,
    // but not a question whose answer nobody would use.
    EXPECT_EQ(delegate->events(), std::vector<std::string>{"failed 11"}) << "the question is withdrawn, never asked";
    ASSERT_TRUE(delegate->error);
    EXPECT_NE(delegate->error->message.find("closed before the replacement"), std::string::npos);

    // The test gave its manager away, so a new one over the same state folder is needed for the
    // checks and for TearDown(). It also shows that the old build is still installed and its
    // program outlived the first manager.
    manager = std::make_unique<SystemExtensionManager>(appBundle(), dir.path() / "state");
    EXPECT_EQ(manager->installedExtension(kExtensionId)->bundleVersion, "100");
    EXPECT_EQ(manager->runningExtension(kExtensionId), first);
}

TEST_F(SystemExtensionTest, DeactivationStopsAndRemovesTheExtension) {
    auto pid = activateBuild("100");
    ASSERT_TRUE(pid);

    EXPECT_EQ(deactivate()->events(), std::vector<std::string>{"finished 0"});
    // Checked without waiting: by the time the request has ended, the process must be gone.
    EXPECT_FALSE(processRuns(*pid));
    EXPECT_FALSE(manager->runningExtension(kExtensionId));
    EXPECT_FALSE(manager->installedExtension(kExtensionId));
    EXPECT_FALSE(std::filesystem::exists(installedBundle()));
    // The "stopped" line shows that the program was asked to end and did so itself; a killed one
    // leaves none, as the next test relies on.
    EXPECT_EQ(extensionEvents(), (std::vector<std::string>{event("started", *pid), event("stopped", *pid)}));
    EXPECT_TRUE(std::filesystem::exists(sourceFolder())) << "the application's copy stays";

    auto again = deactivate();
    // With nothing installed any more, a second deactivation is a failure and not a silent
    // success.
    EXPECT_EQ(again->events(), std::vector<std::string>{"failed 4"});
}

TEST_F(SystemExtensionTest, KillsAnExtensionThatIgnoresTheRequestToStop) {
    env.set("KESTOVAR_TEST_EXTENSION_STUBBORN", "1");
    // The program notes its start once its signal handling is set up.
    auto pid = activateBuild("100");
    ASSERT_TRUE(pid);
    // Shortened only after the activation, to keep the test quick: the program ignores SIGTERM, so
    // the whole time limit passes before it is killed.
    manager->setStopTimeout(0.2);
    EXPECT_EQ(deactivate()->events(), std::vector<std::string>{"finished 0"});
    EXPECT_FALSE(processRuns(*pid));
    // The missing "stopped" line tells the kill from an ordinary stop.
    EXPECT_EQ(extensionEvents(), std::vector<std::string>{event("started", *pid)});
}

// Each case prepares an application bundle that cannot be activated and names the error expected
// for it. In every case the request must end with that failure alone, without a question, and
// leave nothing installed.
TEST_F(SystemExtensionTest, FailsRequestsForExtensionsThatCannotServe) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string identifier;
        Code expected;
    } cases[] = {
        {"nothing shipped", [] {}, kExtensionId, Code::extensionNotFound},
        {"another extension only",
         [this] { shipExtension("1", "other", "local.kestovar.Other"); }, kExtensionId,
         Code::extensionNotFound},
        {"no identifier", [this] { shipExtension("1", kExtensionId, ""); }, kExtensionId,
         Code::extensionMissingIdentifier},
        {"twice",
         [this] {
             // Two folders carry the same identifier. Their builds differ, yet the request must
             // fail and not pick the newer one.
             shipExtension("1");
             shipExtension("2", "copy");
         },
         kExtensionId, Code::duplicateExtensionIdentifier},
        {"no program",
         [this] {
             shipExtension("1");
             // The Info.plist still names the program, so the bundle looks complete until the file
             // itself is sought.
             std::filesystem::remove(sourceFolder() / "Contents" / "bin" / kExtensionId);
         },
         kExtensionId, Code::validationFailed},
        {"damaged Info.plist",
         [this] {
             shipExtension("1");
             // Cut off in the middle of an element, so it cannot be parsed as XML.
             writeFile(sourceFolder() / "Contents" / "Info.plist", "<plist><dict><key>");
         },
         kExtensionId, Code::validationFailed},
        {"path as identifier", [] {}, "../../escape", Code::extensionNotFound},
    };
    for (const auto& c : cases) {
        // Clears what the case before shipped; a leftover "copy" folder would change the outcome
        // of those that follow.
        std::filesystem::remove_all(appBundle());
        c.prepare();
        auto delegate = submit(SystemExtensionRequest::Kind::activation, SystemExtensionReplacementAction::replace,
                               c.identifier);
        EXPECT_EQ(delegate->events(), std::vector<std::string>{"failed " + std::to_string(static_cast<int>(c.expected))})
            << c.name;
        EXPECT_FALSE(manager->installedExtension(kExtensionId)) << c.name;
        // Taken as a path below "state/SystemExtensions", the identifier "../../escape" would lead
        // up two folders to "escape" in the temporary folder, so this is where a stray copy would
        // land.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape")) << c.name;
    }
}

// MARK: - Run modes

TEST(RunModeChoice, FollowsTheExplicitModeThenSandboxesThenRootAndInstalledBundles) {
    struct Case {
        const char* what;
        // The clues stand in this order in the cases below: the mode named outright, whether the
        // program is in a sandbox of folders, the user's id, and the path of the bundle.
        RunModeClues clues;
        RunMode expected;
    };
    const std::filesystem::path installed = std::filesystem::path(kSystemInstallPrefix) / "Kestovar";
    // The cases pair clues that disagree, to show which one wins. Root with an installed bundle
    // would mean system mode, but the sandbox makes it a session; a named mode overrules sandbox,
    // user and path alike. The unknown "kernel" counts as no mode, so user 0 decides. The last
    // path shares the prefix's characters but not a whole folder name, so it is not an installed
    // bundle.
    const Case cases[] = {
        {"a user's build tree", {std::nullopt, false, 1000, "/home/u/build/Kestovar"}, RunMode::session},
        {"an installed bundle", {std::nullopt, false, 1000, installed}, RunMode::system},
        {"root", {std::nullopt, false, 0, "/home/u/build/Kestovar"}, RunMode::system},
        {"root in a sandbox of folders", {std::nullopt, true, 0, installed}, RunMode::session},
        {"explicit system in a sandbox", {"system", true, 1000, std::nullopt}, RunMode::system},
        {"explicit session for root", {"session", false, 0, installed}, RunMode::session},
        {"an unknown explicit mode is ignored", {"kernel", false, 0, std::nullopt}, RunMode::system},
        {"a prefix that only starts alike", {std::nullopt, false, 1000, std::string(kSystemInstallPrefix) + "ional/K"},
         RunMode::session},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseRunMode(c.clues), c.expected) << c.what;
    }
}

TEST(SystemdUnitText, RunsTheProgramInSystemModeForTheConfiguredUser) {
    // The path holds a blank, quotes and a percent sign, each special in a unit file. systemd
    // splits at blanks outside quotes and expands % specifiers, so the path must be quoted, its
    // quotes escaped and the sign doubled: 100% becomes 100%%.
    const auto text = SystemdUnit::text("/var/lib/kestovar/SystemExtensions/x/Contents/bin/my \"prog\" 100%", 1000);
    EXPECT_NE(text.find("ExecStart=\"/var/lib/kestovar/SystemExtensions/x/Contents/bin/my \\\"prog\\\" 100%%\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Environment=KESTOVAR_RUN_MODE=system\n"), std::string::npos);
    EXPECT_NE(text.find("Environment=KESTOVAR_FILTER_USER=1000\n"), std::string::npos);
    EXPECT_NE(text.find("WantedBy=multi-user.target"), std::string::npos);
}

// System mode over the test's folders, with stand-ins for systemctl and pkexec
// that note their calls.
class SystemModeTest : public SystemExtensionTest {
protected:
    void SetUp() override {
        // Goes first, as it sets up the log; the session manager it makes is replaced once a test
        // calls useSystemMode().
        SystemExtensionTest::SetUp();
        env.set("KESTOVAR_TEST_EXTENSION_ARGS", argumentsFile().string());
        // The helper runs as a separate program and receives no settings object, so the
        // environment directs it to the test's folder.
        env.set("KESTOVAR_STATE_DIR", stateDirectory().string());
        // Cleared so that a mode set in the surrounding environment does not reach the tests.
        env.set("KESTOVAR_RUN_MODE", std::nullopt);
        // Notes its arguments, one call a line, and succeeds whatever it is asked. A question such
        // as "is-active" is therefore answered with yes, and tests rely on that.
        writeScript(systemctl(), "#!/bin/sh\necho \"$*\" >> '" + (dir.path() / "systemctl.log").string() + "'\n");
        // pkexec waits until the approval file appears, then runs the helper as root, as pkexec would.
        writeScript(pkexec(), "#!/bin/sh\n"
                              "touch '" + (dir.path() / "pkexec-waits").string() + "'\n"
                              "while [ ! -e '" + approval().string() + "' ]; do sleep 0.02; done\n"
                              "[ \"$(cat '" + approval().string() + "')\" = yes ] || exit 126\n"
                              "PKEXEC_UID=4321 exec \"$@\"\n");
    }
    void TearDown() override {
        // Looks in the system state folder, which the base class's TearDown() does not search.
        if (auto pid = systemManager().runningExtension(kExtensionId)) ::kill(*pid, SIGKILL);
        // The base class makes its own session manager only when there is none; with the system
        // one still in place, it would search the wrong folder.
        manager.reset();
        SystemExtensionTest::TearDown();
    }

    // Kept apart from the session's "state" folder, so that a test can show that nothing went to
    // the wrong one.
    std::filesystem::path stateDirectory() const { return dir.path() / "system-state"; }
    std::filesystem::path argumentsFile() const { return dir.path() / "arguments"; }
    std::filesystem::path systemctl() const { return dir.path() / "systemctl"; }
    std::filesystem::path pkexec() const { return dir.path() / "pkexec"; }
    // The pkexec script waits for this file and then reads it: "yes" runs the helper, while other
    // content ends the script with 126. A test can write the answer beforehand or let a delegate
    // write it later.
    std::filesystem::path approval() const { return dir.path() / "approval"; }
    std::filesystem::path units() const { return dir.path() / "units"; }
    // Only the path is set by default. A test that wants the helper really run has to copy the
    // program here itself.
    std::filesystem::path helper() const { return appBundle() / "Contents" / "bin" / kSystemHelperName; }
    std::filesystem::path systemInstalled() const { return stateDirectory() / "SystemExtensions" / kExtensionId; }

    static void writeScript(const std::filesystem::path& path, const std::string& text) {
        writeFile(path, text);
        ::chmod(path.c_str(), 0755);
    }

    // The caller is just a number given to the manager, so most tests can play root or a user
    // without being run as that user.
    SystemModeSettings settings(uid_t caller, bool systemd) const {
        SystemModeSettings s;
        s.stateDirectory = stateDirectory();
        s.unitDirectory = units();
        s.systemctl = systemctl();
        s.pkexec = pkexec();
        s.helper = helper();
        s.systemd = systemd;
        s.caller = caller;
        // Root needs another user to serve, so 1234 stands for that one and reappears in the
        // program's arguments and the unit. For any other caller it is that caller.
        s.filterUser = caller == 0 ? 1234 : caller;
        return s;
    }
    // Swapping the manager midway plays a second application over the same state: root installs,
    // then a user's application looks at the result. The started program keeps running through the
    // swap.
    void useSystemMode(uid_t caller, bool systemd = false) {
        manager = std::make_unique<SystemExtensionManager>(appBundle(), settings(caller, systemd));
    }
    SystemExtensionManager& systemManager() {
        // Keeps a manager that is already in system mode, whoever its caller is, and otherwise
        // makes one for root.
        if (!manager || manager->mode() != RunMode::system) useSystemMode(0);
        return *manager;
    }
    std::vector<std::string> lines(const std::filesystem::path& file) const {
        std::vector<std::string> result;
        std::istringstream in(readFile(file));
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
    static mode_t modeOf(const std::filesystem::path& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // Drops the file type and keeps the permission bits. The structure starts zeroed, so a
        // path that cannot be examined yields 0.
        return st.st_mode & 07777;
    }
};

TEST_F(SystemModeTest, RootStartsTheProgramDirectlyInSystemModeAndStopsIt) {
    useSystemMode(0);
    EXPECT_EQ(manager->mode(), RunMode::system);
    shipExtension("100");
    // Write access for others in the bundle does not reach root's copy.
    ::chmod((sourceFolder() / "Contents" / "Resources" / "build.txt").c_str(), 0666);
    // With an empty umask, nothing outside the manager removes write permission: the closed modes
    // checked below have to come from the manager itself.
    const mode_t previous = ::umask(0);
    auto delegate = activate();
    ::umask(previous);
    EXPECT_EQ(delegate->events(), std::vector<std::string>{"finished 0"});
    // The fake program writes its arguments before it notes its start, so once the start is in the
    // log the arguments file is complete.
    ASSERT_TRUE(waitForExtensionEvents(1));
    auto pid = manager->runningExtension(kExtensionId);
    ASSERT_TRUE(pid);
    EXPECT_EQ(lines(argumentsFile()),
              (std::vector<std::string>{kSystemModeArgument, kFilterUserArgument, "1234", kRestartOnFailureArgument}));
    EXPECT_EQ(readFile(systemInstalled() / "Contents" / "Resources" / "build.txt"), "100");
    // The mask 022 picks the write bits of the group and of others; neither may be set anywhere on
    // the way to root's copy.
    EXPECT_EQ(modeOf(stateDirectory()) & 022, 0u);
    EXPECT_EQ(modeOf(stateDirectory() / "SystemExtensions") & 022, 0u);
    EXPECT_EQ(modeOf(systemInstalled() / "Contents" / "Resources" / "build.txt") & 022, 0u);
    EXPECT_FALSE(std::filesystem::exists(installedBundle())) << "nothing goes to the session's state folder";

    EXPECT_EQ(deactivate()->events(), std::vector<std::string>{"finished 0"});
    EXPECT_TRUE(waitForExit(*pid));
    EXPECT_FALSE(std::filesystem::exists(systemInstalled()));
}

// Runs the program twice under one log capture: the first is stopped by a deactivation and must
// leave no message, the second is killed from outside and must leave one.
TEST_F(SystemModeTest, AProgramThatDiesIsLoggedOneStoppedOnPurposeIsNot) {
    LogCapture logs;
    useSystemMode(0);
    shipExtension("100");
    EXPECT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
    ASSERT_TRUE(waitForExtensionEvents(1));
    EXPECT_EQ(deactivate()->events(), std::vector<std::string>{"finished 0"});
    EXPECT_EQ(logs.count("ended unexpectedly"), 0u);

    EXPECT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
    auto pid = manager->runningExtension(kExtensionId);
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGKILL);
    EXPECT_TRUE(waitForExit(*pid));
    bool logged = false;
    // The exit is noticed and logged separately from the wait above, so the message may come a
    // little later. Polls up to 500 times at 10 milliseconds, 5 seconds in all.
    for (int i = 0; i < 500 && !(logged = logs.contains("SystemExtensions", "ended unexpectedly")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(logged) << "the death of the filter program is logged";
}

TEST_F(SystemModeTest, UnderSystemdTheProgramIsAUnitOfOurs) {
    useSystemMode(0, /*systemd=*/true);
    shipExtension("100");
    EXPECT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
    const auto unitFile = units() / (kExtensionId + ".service");
    const auto text = readFile(unitFile);
    EXPECT_NE(text.find("ExecStart=\"" + (systemInstalled() / "Contents" / "bin" / kExtensionId).string() + "\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("KESTOVAR_FILTER_USER=1234"), std::string::npos);
    const std::string unit = kExtensionId + ".service";
    // The order matters: systemd has to reread its units before it can enable a new one. A restart
    // also replaces a program that already runs, where a start would leave it alone.
    EXPECT_EQ(lines(dir.path() / "systemctl.log"),
              (std::vector<std::string>{"daemon-reload", "enable " + unit, "restart " + unit}));
    EXPECT_FALSE(manager->runningExtension(kExtensionId)) << "systemd runs it, not us";

    // Removed so that the next comparison sees only the calls made by the deactivation.
    std::filesystem::remove(dir.path() / "systemctl.log");
    EXPECT_EQ(deactivate()->events(), std::vector<std::string>{"finished 0"});
    // The unit is stopped and disabled first; the reload at the end lets systemd forget the file
    // that was removed.
    EXPECT_EQ(lines(dir.path() / "systemctl.log"), (std::vector<std::string>{"disable --now " + unit, "daemon-reload"}));
    EXPECT_FALSE(std::filesystem::exists(unitFile));
    EXPECT_FALSE(std::filesystem::exists(systemInstalled()));
}

TEST_F(SystemModeTest, RootRecordsTheApplicationNextToTheInstalledExtension) {
    // The installed copy lies in no application bundle; the record tells it which program is the application.
    writeFile(appBundle() / "Contents" / "Info.plist", infoPlist("local.kestovar.Kestovar", "1.0", "100", "Kestovar"));
    useSystemMode(0);
    shipExtension("100");
    EXPECT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
    // weakly_canonical() accepts a path whose end does not exist, as here, where the application
    // bundle holds no program; canonical() would throw.
    EXPECT_EQ(readApplicationRecord(systemInstalled()),
              std::filesystem::weakly_canonical(appBundle() / "Contents" / "bin" / "Kestovar"));
    // Everyone may read the record but only its owner may write it, since readApplicationRecord()
    // rejects one that others could write.
    EXPECT_EQ(modeOf(applicationRecordFile(systemInstalled())), 0644u);

    EXPECT_EQ(deactivate()->events(), std::vector<std::string>{"finished 0"});
    EXPECT_FALSE(std::filesystem::exists(applicationRecordFile(systemInstalled())));
}

TEST_F(SystemModeTest, AUsersActivationOfTheBuildRootAlreadyRunsNeedsNoApproval) {
    for (const bool systemd : {false, true}) {
        SCOPED_TRACE(systemd ? "under systemd" : "started directly");
        useSystemMode(0, systemd);
        shipExtension("100");
        EXPECT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
        if (!systemd) {
            ASSERT_TRUE(waitForExtensionEvents(1));
        }

        // The user's application asks for the same build: it runs, nobody is asked to approve anything.
        std::filesystem::remove(dir.path() / "systemctl.log");
        // A new manager for user 1000 over root's state, as if the user's own application had been
        // started.
        useSystemMode(1000, systemd);
        EXPECT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
        // The pkexec script creates this file as its first act, so its absence proves that pkexec
        // was not run at all.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "pkexec-waits"));
        if (systemd) {
            // Under systemd the manager cannot look for a child of its own, so it asks systemd,
            // and that is the only call allowed: no reload and no restart.
            EXPECT_EQ(lines(dir.path() / "systemctl.log"),
                      std::vector<std::string>{"is-active --quiet " + kExtensionId + ".service"});
        }
        // Back to root for the cleaning up: a user's deactivation would go through pkexec and wait
        // for an approval. The second pass then starts with nothing installed.
        useSystemMode(0, systemd);
        EXPECT_EQ(deactivate()->events(), std::vector<std::string>{"finished 0"});
    }
}

// Root's program serves one user at a time and gives that user its socket: while it does, another user's
// activation is no filter for them, and says so instead of "activated" (naming neither user nor path).
TEST_F(SystemModeTest, AUsersActivationWhileRootsProgramServesAnotherUserSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving the service's socket to another user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody to serve";
    const uid_t served = nobody->pw_uid;
    // Merely has to differ from the served user; no account with this number needs to exist.
    const uid_t secondUser = served + 1;
    const auto runtime = dir.path() / "run";
    std::filesystem::create_directories(runtime);
    // Directs the search for the service's socket to the test's folder.
    env.set("KESTOVAR_RUNTIME_DIR", runtime.string());
    const auto socketPath = runtime / (kExtensionId + ".service.socket");
    struct Case {
        const char* name;
        bool systemd;
        bool socket;
        uid_t caller;
        std::vector<std::string> events;
    };
    // The first two cases differ only in who starts the program. The third shows that the served
    // user gets an ordinary success, the fourth that without a socket nothing is known about the
    // user served, so the activation succeeds.
    const std::vector<Case> cases = {
        {"the second user, program started directly", false, true, secondUser, {"failed 10"}},
        {"the second user, under systemd", true, true, secondUser, {"failed 10"}},
        {"the user it serves", false, true, served, {"finished 0"}},
        {"no socket yet: the connection will tell", false, false, secondUser, {"finished 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useSystemMode(0, c.systemd);
        shipExtension("100");
        // The log grows from case to case, so each one waits for one line more than it found.
        const size_t noted = extensionEvents().size();
        ASSERT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
        if (!c.systemd) {
            ASSERT_TRUE(waitForExtensionEvents(noted + 1));
        }
        // bind() fails when the path already exists.
        std::filesystem::remove(socketPath);
        FileDescriptor listening;
        if (c.socket) {
            // The fake program opens no socket, so the test binds one in its place and keeps it
            // listening while the user's request runs.
            listening = FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Copies at most one byte less than the field holds; the address starts zeroed, so the
            // path stays terminated.
            std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(::listen(listening.get(), 4), 0);
            // The socket's owner is what tells which user the program serves. That is why the test
            // needs root.
            ASSERT_EQ(::chown(socketPath.c_str(), served, nobody->pw_gid), 0);
            ASSERT_EQ(::chmod(socketPath.c_str(), 0600), 0);
        }

        std::filesystem::remove(dir.path() / "pkexec-waits");
        useSystemMode(c.caller, c.systemd);
        const auto delegate = activate();
        EXPECT_EQ(delegate->events(), c.events);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "pkexec-waits")) << "no administrator is asked";
        // Only the failing cases carry an error; the others have been checked in full by their
        // events.
        if (delegate->error) {
            const std::string text = delegate->error->localizedDescription();
            EXPECT_EQ(text, "The filter on this computer serves another user: it serves one user at a time, and "
                            "none of that user's data is shown here");
            EXPECT_EQ(text.find(std::to_string(served)), std::string::npos);
            EXPECT_EQ(text.find(socketPath.string()), std::string::npos);
            EXPECT_TRUE(delegate->error->servesAnotherUser) << "the setup window must offer nothing that removes it";
        }
        listening.reset();
        std::filesystem::remove(socketPath);
        // The second user could not take the extension down without approval, so root does,
        // leaving a clean state for the next case.
        useSystemMode(0, c.systemd);
        EXPECT_EQ(deactivate()->events(), std::vector<std::string>{"finished 0"});
    }
}

TEST_F(SystemModeTest, AUsersActivationAsksForApprovalWhenRootsProgramNoLongerRuns) {
    useSystemMode(0);
    shipExtension("100");
    EXPECT_EQ(activate()->events(), std::vector<std::string>{"finished 0"});
    ASSERT_TRUE(waitForExtensionEvents(1));
    auto pid = manager->runningExtension(kExtensionId);
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGKILL);
    // The user's activation below must find the program gone; one that still ran would need no
    // approval.
    ASSERT_TRUE(waitForExit(*pid));

    useSystemMode(1000);
    // Written before the activation, so that the script finds its answer at once and ends with
    // 126, which is told as a cancelled request.
    writeFile(approval(), "no");
    EXPECT_EQ(activate()->events(), (std::vector<std::string>{"needs approval", "failed 11"}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "pkexec-waits"));
}

TEST(ApplicationRecord, IsBelievedOnlyWhenNobodyElseCouldHaveWrittenIt) {
    struct Case {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        const char* text;
        std::optional<std::filesystem::path> expected;
    };
    // The first case is the accepted one; each of the others changes a single thing in it. The
    // open folder matters as much as the open file, since whoever may write the folder can put
    // another file in the record's place.
    const Case cases[] = {
        {"closed to others", 0755, 0644, "/usr/lib/kestovar/Kestovar/Contents/bin/Kestovar\n", "/usr/lib/kestovar/Kestovar/Contents/bin/Kestovar"},
        {"a file others may write", 0755, 0666, "/usr/lib/kestovar/Kestovar/Contents/bin/Kestovar\n", std::nullopt},
        {"a folder others may write", 0777, 0644, "/usr/lib/kestovar/Kestovar/Contents/bin/Kestovar\n", std::nullopt},
        {"a relative path", 0755, 0644, "Kestovar\n", std::nullopt},
        {"empty", 0755, 0644, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        const auto folder = dir.path() / "SystemExtensions";
        const auto installed = folder / kExtensionId;
        std::filesystem::create_directories(installed);
        writeFile(applicationRecordFile(installed), c.text);
        ::chmod(folder.c_str(), c.folderMode);
        ::chmod(applicationRecordFile(installed).c_str(), c.fileMode);
        // The record lies beside the bundle and not inside it: the folder name with ".application"
        // added, in the same parent folder.
        EXPECT_EQ(applicationRecordFile(installed), folder / (kExtensionId + ".application"));
        // The accepted path comes back without the line break that ends the file.
        EXPECT_EQ(readApplicationRecord(installed), c.expected);
    }
}

TEST(SystemHelper, IsOnlyEverTheInstalledOne) {
    // Wherever the asking application runs from (a build folder a user owns), pkexec gets the package's helper.
    EXPECT_EQ(installedSystemHelper(), std::filesystem::path("/usr/lib/kestovar/Kestovar/Contents/bin/KestovarSystemHelper"));
    const auto helper = SystemModeSettings::defaults().helper;
    // Holds on any machine: with the package installed the default is its helper, without it the
    // default is empty, and no third path is possible.
    EXPECT_TRUE(helper.empty() || helper == installedSystemHelper()) << helper;
    // Ties the two together: the default is empty exactly when the installed helper is missing or
    // a user could change it.
    EXPECT_EQ(helper.empty(), !protectedFromUsers(installedSystemHelper()));
}

TEST(SystemHelper, ProtectedMeansOnlyRootCanChangeItOrAFolderAboveIt) {
    ScopedTempDir dir;
    const auto closed = dir.path() / "closed";
    const auto open = dir.path() / "open";
    std::filesystem::create_directories(closed);
    std::filesystem::create_directories(open);
    ::chmod(open.c_str(), 0777);
    writeFile(closed / "helper", "x");
    writeFile(open / "helper", "x");
    // The folder itself is closed; a folder further up is what decides.
    EXPECT_FALSE(protectedFromUsers(closed / "helper")) << "/tmp above it is open to everyone";
    EXPECT_FALSE(protectedFromUsers(open / "helper"));
    // A missing file counts as unprotected, so a caller need not check for its existence
    // separately.
    EXPECT_FALSE(protectedFromUsers(dir.path() / "missing"));
    EXPECT_TRUE(protectedFromUsers("/usr/bin/env")) << "a system program";
}

TEST_F(SystemModeTest, WithoutTheInstalledHelperAUserIsToldSystemModeNeedsThePackage) {
    auto withoutPackage = settings(1000, false);
    withoutPackage.helper.clear();  // what defaults() gives where the package is not installed
    manager = std::make_unique<SystemExtensionManager>(appBundle(), withoutPackage);
    shipExtension("100");
    auto delegate = activate();
    // No "needs approval" comes first: the delegate must not announce a question that nobody is
    // going to be asked.
    EXPECT_EQ(delegate->events(), std::vector<std::string>{"failed 10"});
    ASSERT_TRUE(delegate->error);
    EXPECT_NE(delegate->error->message.find("System mode needs the installed package"), std::string::npos)
        << delegate->error->message;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pkexec-waits")) << "pkexec was never asked";
    EXPECT_FALSE(std::filesystem::exists(systemInstalled()));
}

TEST(SystemHelper, RefusesIdentifiersThatAreNoPlainName) {
    ScopedTempDir dir;
    EnvOverrides env;
    env.set("KESTOVAR_STATE_DIR", (dir.path() / "state").string());
    // Names that would lead out of the folder, to the folder itself, or nowhere: with a slash,
    // made only of dots, absolute, or empty. Both verbs must refuse them, since one would copy
    // files there and the other remove them.
    for (const char* identifier : {"a/b", ".", "..", "../local.kestovar.Kestovar.FilterExtension", "/etc", ""}) {
        for (const char* verb : {"activate", "deactivate"}) {
            SCOPED_TRACE(std::string(verb) + " " + identifier);
            std::string why;
            // The helper reports a failure as its exit status, using the number of the error code.
            EXPECT_EQ(runAndWait(KESTOVAR_SYSTEM_HELPER, {verb, identifier}, &why),
                      static_cast<int>(Code::extensionNotFound)) << why;
        }
    }
    // Not even the state folder was created, so the refusal came before any work on the disk.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state")) << "nothing was touched";
}

// The helper must run as root; under a real systemd it would install a unit on this machine.
#define SKIP_UNLESS_ROOT_WITHOUT_SYSTEMD()                                                              \
    if (::geteuid() != 0) GTEST_SKIP() << "the system helper runs as root: run the test as root";        \
    if (systemdIsInit()) GTEST_SKIP() << "systemd runs this machine: the helper would install a real unit"

// Plays the administrator: when told that approval is needed, it waits until the pkexec script is
// running and only then writes the answer.
class ApprovingDelegate : public RecordingDelegate {
public:
    ApprovingDelegate(std::shared_ptr<DispatchQueue> queue, std::filesystem::path approval, std::filesystem::path waits,
                      std::string answer)
        : RecordingDelegate(std::move(queue)), approval_(std::move(approval)), waits_(std::move(waits)), answer_(std::move(answer)) {}
    void requestNeedsUserApproval(SystemExtensionRequest& request) override {
        // Recorded before the wait, so the event keeps its place ahead of the end of the request.
        RecordingDelegate::requestNeedsUserApproval(request);
        // pkexec is asked before the approval comes, and waits for it.
        for (int i = 0; i < 2000 && !std::filesystem::exists(waits_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // False if the script did not show up within 2000 rounds of 10 milliseconds, 20 seconds.
        // The answer is written even then, so that a script starting late does not wait forever.
        pkexecWaited = std::filesystem::exists(waits_);
        writeFile(approval_, answer_);
    }
    // Written on the request's queue, so it is read only after the request has ended and the queue
    // was flushed.
    bool pkexecWaited = false;

private:
    std::filesystem::path approval_, waits_;
    std::string answer_;
};

// pkexec ends with 127 both when the approval was refused and when nobody could
// be asked (no authentication agent, no polkit): only its own words tell them
// apart, and a question never asked is not told as a refusal.
TEST_F(SystemModeTest, AnApprovalTheSystemCouldNotAskForIsNotToldAsRefused) {
    // The helper is not copied into place here: each case replaces the pkexec script with one that
    // prints its message and fails, so no helper is ever run.
    useSystemMode(1000);
    shipExtension("100");
    struct Case {
        const char* what;
        int status;
        const char* says;
        Code code;
        // A part of the description the user must be shown, not the whole of it.
        std::string told;
    };
    // The first three share the status 127 and differ only in their text. A missing agent and a
    // missing polkit must be told as a question that could not be asked, quoting pkexec's own
    // words; "Not authorized" is a real refusal. Status 126 means that the dialog was dismissed.
    const std::vector<Case> cases{
        {"no authentication agent", 127, "Error executing command as another user: No authentication agent found.",
         Code::unknown, "The system could not ask for the approval for " + kExtensionId +
                            " (no authentication agent, or polkit is missing): Error executing command as another "
                            "user: No authentication agent found."},
        {"no polkit", 127,
         "Error getting authority: Error initializing authority: Could not connect: No such file or directory",
         Code::unknown, "(no authentication agent, or polkit is missing): Error getting authority"},
        {"refused", 127, "Error executing command as another user: Not authorized\n\nThis incident has been reported.",
         Code::forbiddenBySystemPolicy, "was refused"},
        {"dismissed", 126, "Error executing command as another user: Request dismissed", Code::requestCanceled,
         "was dismissed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The message becomes printf's format inside single quotes, so a new case must contain
        // neither an apostrophe nor a percent sign.
        writeScript(pkexec(), "#!/bin/sh\nprintf '" + std::string(c.says) + "\\n' >&2\nexit " +
                                  std::to_string(c.status) + "\n");
        const auto delegate = activate();
        EXPECT_EQ(delegate->events(),
                  (std::vector<std::string>{"needs approval", "failed " + std::to_string(static_cast<int>(c.code))}));
        ASSERT_TRUE(delegate->error);
        EXPECT_NE(delegate->error->localizedDescription().find(c.told), std::string::npos)
            << delegate->error->localizedDescription();
        // Only the real refusal may use that word; in the other cases it would blame a person who
        // decided nothing.
        if (c.code != Code::forbiddenBySystemPolicy) {
            EXPECT_EQ(delegate->error->localizedDescription().find("refused"), std::string::npos);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(systemInstalled())) << "nothing was installed";
}

TEST_F(SystemModeTest, AUserAsksThroughPkexecAndTheDelegateHearsItWaitsForApproval) {
    SKIP_UNLESS_ROOT_WITHOUT_SYSTEMD();
    useSystemMode(1000);
    shipExtension("100");
    std::filesystem::create_directories(helper().parent_path());
    std::filesystem::copy_file(KESTOVAR_SYSTEM_HELPER, helper());

    // The refusal has to come first: it must leave nothing installed, which could not be seen
    // after an approval had installed the extension. The second round then starts from the same
    // empty state.
    for (const auto& [answer, expected] : {std::pair<std::string, std::string>{"no", "failed 11"}, {"yes", "finished 0"}}) {
        // A marker left by the round before would make the delegate believe that pkexec is already
        // waiting.
        std::filesystem::remove(dir.path() / "pkexec-waits");
        // Built by hand, because submit() would attach a delegate that never writes an approval.
        auto request = SystemExtensionRequest::activationRequest(kExtensionId, callbacks);
        auto delegate = std::make_shared<ApprovingDelegate>(callbacks, approval(), dir.path() / "pkexec-waits", answer);
        request->setDelegate(delegate);
        manager->submitRequest(request);
        ASSERT_TRUE(delegate->waitForEnd());
        callbacks->flush();
        EXPECT_EQ(delegate->events(), (std::vector<std::string>{"needs approval", expected})) << answer;
        EXPECT_TRUE(delegate->pkexecWaited) << answer;
        EXPECT_EQ(std::filesystem::exists(systemInstalled()), answer == "yes") << answer;
        // Removed so that the next round cannot run on an old answer.
        std::filesystem::remove(approval());
    }
    ASSERT_TRUE(waitForExtensionEvents(1));
    // The helper serves the user pkexec names, and runs the program in system mode.
    EXPECT_EQ(lines(argumentsFile()),
              (std::vector<std::string>{kSystemModeArgument, kFilterUserArgument, "4321", kRestartOnFailureArgument}));
    // A manager for root over the same state finds the program that the helper, another process,
    // has started.
    useSystemMode(0);
    auto pid = manager->runningExtension(kExtensionId);
    ASSERT_TRUE(pid);

    // Deactivation asks for approval too, but is no activation waiting for it.
    useSystemMode(1000);
    // The ordinary delegate used by deactivate() writes no answer, so it is laid out beforehand.
    writeFile(approval(), "yes");
    // No "needs approval" event here, in contrast to the activations above, although pkexec was
    // asked as well.
    EXPECT_EQ(deactivate()->events(), std::vector<std::string>{"finished 0"});
    EXPECT_TRUE(waitForExit(*pid));
    EXPECT_FALSE(std::filesystem::exists(systemInstalled()));
}

}  // namespace
}  // namespace kestovar

namespace kestovar {
namespace {

// A started program's record names it only while it runs: records of programs that ended while
// nobody watched go when the application's manager starts; the running program's stays.
TEST_F(SystemExtensionTest, RecordsOfEndedProgramsGoWhenTheManagerStartsAndTheRunningOnesStay) {
    auto running = activateBuild("100");
    ASSERT_TRUE(running);
    const auto folder = installedBundle().parent_path();
    const auto runningRecord = folder / (kExtensionId + ".pid");
    ASSERT_TRUE(std::filesystem::exists(runningRecord));

    // A process that has ended, with the start time it had.
    pid_t ended = ::fork();
    // The child only waits to be killed. Should another signal wake it, _exit() ends it without
    // running the test program's exit handlers.
    if (ended == 0) {
        ::pause();
        _exit(0);
    }
    // Read while the child is alive, as its start time cannot be looked up once it has gone.
    const auto endedTicks = ProcessTable().startTicks(ended);
    ::kill(ended, SIGKILL);
    ::waitpid(ended, nullptr, 0);
    // Checked only after the child was killed and reaped, so that a failure here leaves no process
    // behind.
    ASSERT_TRUE(endedTicks);

    const auto thisTicks = ProcessTable().startTicks(::getpid());
    ASSERT_TRUE(thisTicks);
    struct StaleRecord {
        std::string name;
        std::string text;
    };
    const std::string otherId = "local.kestovar.Other";
    // A record holds a pid and the start time of that process, in ticks. The pair is what names a
    // process, because a pid alone can be given out again: the "reused" record has a living pid
    // but a start one tick off, so it is stale.
    const std::vector<StaleRecord> stale{
        {"ended.pid", std::to_string(ended) + " " + std::to_string(*endedTicks) + "\n"},
        {"garbled.pid", "not a pid\n"},
        // Its pid is this test's process now, which started at another time.
        {"reused.pid", std::to_string(::getpid()) + " " + std::to_string(*thisTicks + 1) + "\n"},
        // An installed extension whose record names this very process: alive, but not its program.
        {otherId + ".pid", std::to_string(::getpid()) + " " + std::to_string(*thisTicks) + "\n"},
    };
    // This extension is fully installed, so its record cannot be dismissed for want of a bundle.
    // Pid and start time are right too; only the program being run, this test instead of the
    // installed one, gives it away.
    writeFile(folder / otherId / "Contents" / "Info.plist", infoPlist(otherId, "1.0", "1", otherId));
    std::filesystem::create_directories(folder / otherId / "Contents" / "bin");
    std::filesystem::copy_file(KESTOVAR_FAKE_EXTENSION, folder / otherId / "Contents" / "bin" / otherId);
    for (const auto& record : stale) writeFile(folder / record.name, record.text);

    // In place before the manager is made, since the records are removed while it is being
    // constructed.
    LogCapture logs;
    // The new manager is constructed before the assignment destroys the old one. The checks follow
    // at once, with no request and no waiting.
    manager = std::make_unique<SystemExtensionManager>(appBundle(), dir.path() / "state");
    for (const auto& record : stale) {
        SCOPED_TRACE(record.name);
        EXPECT_FALSE(std::filesystem::exists(folder / record.name));
        EXPECT_TRUE(logs.contains("SystemExtensions", "Removed " + record.name + ": its program has ended"));
    }
    EXPECT_TRUE(std::filesystem::exists(runningRecord));
    // The record that was kept is how the new manager still recognises the program started by the
    // old one.
    EXPECT_EQ(manager->runningExtension(kExtensionId), running);
}

}  // namespace
}  // namespace kestovar
