/*
 * Checks which parent application XPCParentRecovery names for a service process, and when it says
 * to ask again. The fixture supplies the running applications through the callback of a real
 * observer, so a test changes the list, has the observer reload and flushes the queue before
 * asking. Look-ups then go by the fixed service key and end in a parent pid, in none or in
 * retryLater. A recovery keeps its count of misses between calls, so the number and order of calls
 * in a test matter.
 */
#include "extension/process/XPCParentRecovery.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kestovar {
namespace {

RunningApplication app(pid_t pid, const std::string& name, const std::string& identifier,
                       const std::string& path = "") {
    RunningApplication a;
    a.pid = pid;
    a.localizedName = name;
    a.bundleIdentifier = identifier;
    // Without a path the file is named after the application: "mail" gives /usr/bin/mail.
    a.executablePath = path.empty() ? "/usr/bin/" + name : path;
    return a;
}

constexpr pid_t service = 500;
const ProcessKey serviceKey{service, 1234};

class XPCParentRecoveryTest : public ::testing::Test {
protected:
    XPCParentRecoveryTest() {
        queue = DispatchQueue::make("test.RunningApplicationsObservationQueue");
        // Made in the constructor's body because the callback uses members declared after the
        // observer, which exist only by then.
        observer = std::make_shared<RunningApplicationsObserver>(
            [this] {
                std::unique_lock lock(mutex);
                // Waiting gives up the mutex, so a test can still change the list or call hold
                // while a reload is stuck here.
                released.wait(lock, [&] { return !held; });
                ++reloads;
                return list;
            },
            queue);
        queue->flush();
    }
    ~XPCParentRecoveryTest() override {
        // The release comes first, or the flush could wait for a held reload forever. The flush
        // must follow, since the mutex and list are destroyed before the observer and queue.
        hold(false);
        queue->flush();
    }

    void setList(RunningApplicationsObserver::List l) {
        {
            // The lock ends with this block: the reload takes the same mutex, so flushing while
            // holding it would deadlock.
            std::lock_guard lock(mutex);
            list = std::move(l);
        }
        observer->requestReload();
        queue->flush();
    }
    void hold(bool value) {
        std::lock_guard lock(mutex);
        held = value;
        released.notify_all();
    }
    XPCParentRecovery recovery(std::optional<std::string> defaultBundle = std::nullopt, bool heuristics = true) {
        std::map<std::string, XPCEntry> table;
        // One entry only, so any other bundle identifier counts as outside the table.
        table.emplace("org.example.Service", XPCEntry("org.example.Service", std::move(defaultBundle), heuristics));
        return XPCParentRecovery(std::move(table), observer);
    }
    // Asks until the answer is final, letting the observer reload in between.
    XPCParentAnswer settle(XPCParentRecovery& r, const std::optional<std::string>& sid = std::nullopt) {
        // Twenty rounds leave room for the nine retryLater answers that may come before a final
        // one.
        for (int i = 0; i < 20; ++i) {
            auto answer = r.xpcParentPid(serviceKey, sid);
            if (answer.kind != XPCParentAnswer::Kind::retryLater) return answer;
            queue->flush();
        }
        ADD_FAILURE() << "never settled";
        return {};
    }

    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<RunningApplicationsObserver> observer;
    std::mutex mutex;
    std::condition_variable released;
    RunningApplicationsObserver::List list;
    bool held = false;
    int reloads = 0;
    LogCapture logs;
};

TEST_F(XPCParentRecoveryTest, NameHeuristicPicksTheLowestMatchingPid) {
    // Both 700 and 600 match "Mail" once case is ignored; 600 wins although it is listed later.
    setList({app(service, "Mail Web Content", "org.example.Service"), app(700, "Mail", "org.example.Mail2"),
             app(600, "mail", "org.example.Mail"), app(650, "Web", "org.example.Service")});
    auto r = recovery();
    EXPECT_EQ(r.xpcParentPid(serviceKey, std::nullopt), XPCParentAnswer::parent(600));
    EXPECT_EQ(r.pending(), 0u);
}

TEST_F(XPCParentRecoveryTest, PathHeuristicUsesTheFirstWord) {
    // The name "Mailer" is not the word "Geary", but the file name geary is, apart from its case.
    setList({app(service, "Geary Helper", "org.example.Service"),
             app(610, "Mailer", "org.example.Geary", "/usr/bin/geary")});
    auto r = recovery();
    EXPECT_EQ(r.xpcParentPid(serviceKey, std::nullopt), XPCParentAnswer::parent(610));
}

TEST_F(XPCParentRecoveryTest, NineMissesThenTheDefaultApplicationStartedBefore) {
    // The two Editors differ only in pid: 400 lies below the service's 500, 900 above it.
    setList({app(service, "Helper", "org.example.Service"), app(400, "Editor", "org.example.Default"),
             app(900, "Editor", "org.example.Default")});
    auto r = recovery(std::string("org.example.Default"));
    for (int attempt = 1; attempt < XPCParentRecovery::maximumAttempts; ++attempt)
        EXPECT_EQ(r.xpcParentPid(serviceKey, std::nullopt), XPCParentAnswer::retryLater()) << attempt;
    EXPECT_EQ(r.xpcParentPid(serviceKey, std::nullopt), XPCParentAnswer::parent(400));
    for (int attempt = 1; attempt <= 9; ++attempt)
        EXPECT_TRUE(logs.contains("OverrideRepository", "Failed to get parent XPC app, retry " + std::to_string(attempt)));
    EXPECT_FALSE(logs.contains("Failed to get parent XPC app, retry 10"));
    EXPECT_TRUE(logs.contains("Failed to recover XPC parent for 500 NO_BUNDLE_ID, trying with default parent app"));

    // A default application that started after the service is never chosen.
    setList({app(service, "Helper", "org.example.Service"), app(900, "Editor", "org.example.Default")});
    EXPECT_EQ(settle(r), XPCParentAnswer::none());
}

TEST_F(XPCParentRecoveryTest, ServicesOutsideTheTableOrWithoutHeuristicsGetNothingAtOnce) {
    setList({app(service, "Mail Helper", "org.example.Other"), app(600, "mail", "org.example.Mail")});
    auto r = recovery();
    // Asked directly rather than through settle, so that even one retryLater would fail the test.
    EXPECT_EQ(r.xpcParentPid(serviceKey, std::nullopt), XPCParentAnswer::none());
    setList({app(service, "Mail Helper", "org.example.Service"), app(600, "mail", "org.example.Mail")});
    auto off = recovery(std::nullopt, false);
    EXPECT_EQ(off.xpcParentPid(serviceKey, std::nullopt), XPCParentAnswer::none());
}

TEST_F(XPCParentRecoveryTest, AnUnlistedServiceFallsBackToItsSigningIdentifier) {
    // Pid 500 is missing from the list, so only the signing identifier passed below can lead to
    // the table's entry.
    setList({app(300, "Editor", "org.example.Default")});
    auto r = recovery(std::string("org.example.Default"));
    int retries = 0;
    XPCParentAnswer answer;
    while ((answer = r.xpcParentPid(serviceKey, std::string("org.example.Service"))).kind ==
           XPCParentAnswer::Kind::retryLater)
        ++retries;
    EXPECT_EQ(retries, XPCParentRecovery::maximumAttempts - 1);
    EXPECT_EQ(answer, XPCParentAnswer::parent(300));
    EXPECT_TRUE(logs.contains("RunningApplicationsObserver", "Failed to get requested pid 500 after all retries"));
    EXPECT_TRUE(logs.contains("trying with default parent app (backup)"));
}

TEST_F(XPCParentRecoveryTest, AMissNeverWaitsForTheRunningApplications) {
    auto r = recovery();
    hold(true);  // a reload that does not finish while the look-ups run
    observer->requestReload();
    EXPECT_EQ(r.xpcParentPid(serviceKey, std::nullopt), XPCParentAnswer::retryLater());
    EXPECT_EQ(r.xpcParentPid(serviceKey, std::nullopt), XPCParentAnswer::retryLater());
    EXPECT_EQ(r.pending(), 1u);
    {
        // setList would flush and hang on the held reload, so the list is changed directly, before
        // the release lets that reload return it.
        std::lock_guard lock(mutex);
        list = {app(service, "Mail Helper", "org.example.Service"), app(600, "mail", "org.example.Mail")};
    }
    hold(false);
    EXPECT_EQ(settle(r), XPCParentAnswer::parent(600));
    EXPECT_EQ(r.pending(), 0u);
}

TEST_F(XPCParentRecoveryTest, APidReusedByAnotherProcessStartsAfresh) {
    setList({app(service, "Helper", "org.example.Service")});
    auto r = recovery();
    // Five misses under the old key. Were they counted by pid alone, the reused key's fifth call
    // would be the tenth and end the retries early.
    for (int i = 0; i < 5; ++i) r.xpcParentPid(serviceKey, std::nullopt);
    // Same pid, later start: its own nine attempts.
    ProcessKey reused{service, serviceKey.startTicks + 100};
    for (int attempt = 1; attempt < XPCParentRecovery::maximumAttempts; ++attempt)
        EXPECT_EQ(r.xpcParentPid(reused, std::nullopt), XPCParentAnswer::retryLater()) << attempt;
    EXPECT_EQ(r.pending(), 2u);
    // Drops the old key's count and leaves that of the reused pid.
    r.forget(serviceKey);
    EXPECT_EQ(r.pending(), 1u);
}

}  // namespace
}  // namespace kestovar
