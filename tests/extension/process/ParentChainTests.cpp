/*
 * Builds the chain from a process to the program it belongs to, using a made-up process table,
 * control groups, override rules and list of running applications. The chain starts with the
 * process itself or its group. A parent can come from the process ancestry, from the leader of a
 * shared scope, or from matching a service to a running application. The last way depends on the
 * observer's list, so a result can be marked pending and asked for again later.
 */
#include "extension/process/ParentChain.h"

#include <gtest/gtest.h>

#include "tests/platform/process/FakeProcRoot.h"

namespace kestovar {
namespace {

// The editor and its helper share this scope, which links them although both are children of the
// service manager.
constexpr const char* appScope = "/user.slice/user-1000.slice/user@1000.service/app.slice/app-editor-42.scope";
constexpr const char* helperService = "/user.slice/user-1000.slice/user@1000.service/app.slice/mail-helper.service";

RunningApplication app(pid_t pid, const std::string& name, const std::string& identifier, const std::string& path) {
    RunningApplication a;
    a.pid = pid;
    a.localizedName = name;
    a.bundleIdentifier = identifier;
    a.executablePath = path;
    return a;
}

PlistValue texts(std::initializer_list<const char*> list) {
    PlistArray array;
    for (const char* t : list) array.emplace_back(t);
    return PlistValue(std::move(array));
}

class ParentChainTest : public ::testing::Test {
  protected:
    ParentChainTest() {
        // Each entry starts with a pid and its parent's pid. Following them, curl 500 leads to
        // bash 400 and on to sshd 300, while the desktop programs all end at the service manager
        // 600, which says nothing about who they work for.
        root.add(600, 1, 5, "/usr/lib/systemd/systemd");  // the user's service manager
        root.add(300, 1, 10, "/usr/sbin/sshd");
        root.add(400, 300, 20, "/usr/bin/bash");
        root.add(500, 400, 30, "/usr/bin/curl");
        root.add(1100, 600, 60, "/opt/editor/editor", appScope);
        root.add(1200, 600, 70, "/opt/editor/helper", appScope);
        root.add(1250, 600, 50, "/usr/bin/mail");
        root.add(1300, 600, 80, "/usr/libexec/mail-helper", helperService);

        queue = DispatchQueue::make("test.RunningApplicationsObservationQueue");
        // The list is read from the member whenever the observer reloads, so a test changes it
        // through setRunning and not by rebuilding the fixture.
        observer = std::make_shared<RunningApplicationsObserver>([this] { return running; }, queue);
        PlistDictionary applications{
            {"Remote Shell", PlistValue(PlistDictionary{{"type", "group"}, {"prefixes", texts({"/usr/sbin/sshd$"})}})},
            {"Daemons", PlistValue(PlistDictionary{{"type", "group"}, {"hidden", true}, {"allowBlocking", false},
                                                  {"prefixes", texts({"/usr/sbin/crond$"})}})},
            {"Downloads", PlistValue(PlistDictionary{{"type", "group"},
                                                    {"preventPPIDSearch", true},
                                                    {"prefixes", texts({"/usr/bin/wget$"})}})},
        };
        // The key is compared with the identifier of a running application, so the helper falls
        // under this entry only once the observer lists it.
        PlistDictionary xpc{{"org.example.Service", PlistValue(PlistDictionary{{"enableHeuristics", true}})}};
        OverrideRepository::Options options;
        // Decided by the path text alone, so the editor under /opt/ gets false whatever is on the
        // real disk.
        options.isTrustedLocation = [](const std::string& path) { return path.starts_with("/usr/"); };
        options.runningAppsObserver = observer;
        repository = std::make_unique<OverrideRepository>(
            PlistValue(PlistDictionary{{"Applications", PlistValue(applications)}, {"XPC", PlistValue(xpc)}}),
            std::move(options));
        recovery = std::make_unique<XPCParentRecovery>(repository->coalescingXPC(), observer);
        pid = std::make_unique<Pid>(ProcessTable(root.proc()), root.cgroups());
        // Declared after the objects it is given, and so destroyed before them.
        builder = std::make_unique<ParentChainBuilder>(*repository, *pid, *recovery);
    }
    // The queue may still hold a reload that reads running through this, so it is drained before
    // the members go.
    ~ParentChainTest() override { queue->flush(); }

    void setRunning(RunningApplicationsObserver::List list) {
        running = std::move(list);
        observer->requestReload();
        // A reload happens on the queue. Without the flush, a test could ask for a chain while the
        // observer still has the old list.
        queue->flush();
    }
    static std::vector<std::string> keys(const ParentChainResult& result) {
        std::vector<std::string> k;
        for (const auto& b : result.chain) k.push_back(b.signingIdentifier);
        return k;
    }

    testing::FakeProcRoot root;
    RunningApplicationsObserver::List running;
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<RunningApplicationsObserver> observer;
    std::unique_ptr<OverrideRepository> repository;
    std::unique_ptr<XPCParentRecovery> recovery;
    std::unique_ptr<Pid> pid;
    std::unique_ptr<ParentChainBuilder> builder;
    LogCapture logs;
};

TEST_F(ParentChainTest, AProgramStartedFromAShellJoinsItsLaunchingAncestor) {
    auto result = builder->parentChain(500, "/usr/bin/curl", std::nullopt);
    // The shell in between is passed over and doesn't appear. The search goes on from bash to
    // sshd, whose group becomes the parent.
    EXPECT_EQ(keys(result), (std::vector<std::string>{"/usr/bin/curl", "kestovar.group.Remote Shell"}));
    EXPECT_FALSE(result.xpcParentPending);
}

TEST_F(ParentChainTest, ASystemGroupIsNotInheritedFromAnAncestor) {
    // Added after the builder exists, which works because the process table is read when a chain
    // is asked for.
    root.add(310, 1, 10, "/usr/sbin/crond");
    root.add(520, 310, 40, "/usr/bin/curl");
    EXPECT_EQ(keys(builder->parentChain(310, "/usr/sbin/crond", std::nullopt)),
              (std::vector<std::string>{"kestovar.group.Daemons"}));
    // The parent does belong to a group, as the check above shows, but that group is hidden and
    // can't be blocked, so the child stays alone.
    EXPECT_EQ(keys(builder->parentChain(520, "/usr/bin/curl", std::nullopt)), (std::vector<std::string>{"/usr/bin/curl"}));
}

TEST_F(ParentChainTest, ARuleCanStopTheSearch) {
    // Has the same parent shell as curl in the first test, so without preventPPIDSearch the Remote
    // Shell group would be found above it.
    root.add(510, 400, 31, "/usr/bin/wget");
    EXPECT_EQ(keys(builder->parentChain(510, "/usr/bin/wget", std::nullopt)),
              (std::vector<std::string>{"kestovar.group.Downloads"}));
}

TEST_F(ParentChainTest, AHelperStartedByTheServiceManagerJoinsTheLeaderOfItsScope) {
    setRunning({app(1100, "Editor", "org.example.Editor", "/opt/editor/editor")});
    auto result = builder->parentChain(1200, "/opt/editor/helper", std::string("org.example.EditorHelper"));
    // The identifier passed in names the helper, while the leader is listed by its path and not by
    // its bundle identifier.
    EXPECT_EQ(keys(result), (std::vector<std::string>{"org.example.EditorHelper", "/opt/editor/editor"}));
    EXPECT_FALSE(result.xpcParentPending);
}

TEST_F(ParentChainTest, AServiceIsJoinedToTheApplicationItWorksFor) {
    // The two share neither ancestry below the service manager nor a scope. The match rests on
    // enableHeuristics for the service's identifier, and the log line confirms that this route was
    // taken.
    setRunning({app(1300, "Mail Helper", "org.example.Service", "/usr/libexec/mail-helper"),
                app(1250, "Mail", "org.example.Mail", "/usr/bin/mail")});
    auto result = builder->parentChain(1300, "/usr/libexec/mail-helper", std::nullopt);
    EXPECT_EQ(keys(result), (std::vector<std::string>{"/usr/libexec/mail-helper", "/usr/bin/mail"}));
    EXPECT_TRUE(logs.contains("AppTreeModelMaster", "Using backup XPC responsibility check, results may not work or be as precise"));
}

TEST_F(ParentChainTest, AnUnknownServiceIsAnsweredAtOnceAndMarkedForLater) {
    auto result = builder->parentChain(1300, "/usr/libexec/mail-helper", std::nullopt);
    EXPECT_EQ(keys(result), (std::vector<std::string>{"/usr/libexec/mail-helper"}));
    // Nothing is known about pid 1300 yet, so the call doesn't wait. It returns the process alone
    // and tells the caller to ask again.
    EXPECT_TRUE(result.xpcParentPending);
    setRunning({app(1300, "Mail Helper", "org.example.Service", "/usr/libexec/mail-helper"),
                app(1250, "Mail", "org.example.Mail", "/usr/bin/mail")});
    // The same question now gets the full answer, so the earlier incomplete result must not be
    // kept as final.
    auto later = builder->parentChain(1300, "/usr/libexec/mail-helper", std::nullopt);
    EXPECT_EQ(keys(later), (std::vector<std::string>{"/usr/libexec/mail-helper", "/usr/bin/mail"}));
    EXPECT_FALSE(later.xpcParentPending);
}

TEST_F(ParentChainTest, AParentCycleEndsTheSearch) {
    root.add(700, 800, 90, "/usr/bin/a");
    root.add(800, 700, 90, "/usr/bin/b");
    // Starts outside the loop: 900 leads to 700, then 800, then 700 again. Comparing ancestors
    // with the starting pid alone would never notice the cycle.
    root.add(900, 700, 90, "/usr/bin/c");
    auto result = builder->parentChain(900, "/usr/bin/c", std::nullopt);
    EXPECT_EQ(result.chain.front().signingIdentifier, "/usr/bin/c");
}

}  // namespace
}  // namespace kestovar
