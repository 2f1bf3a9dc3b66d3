// The tree's chain walk over the real adapters, on a copy of /proc.
#include <gtest/gtest.h>

#include "extension/attribution/ProcessInfoCache.h"
#include "extension/attribution/ProductionAttributionSources.h"
#include "tests/extension/attribution/AttributionTestSupport.h"

namespace kestovar {
namespace {

using test::app;
using test::uuid;

class ChainWalkTest : public test::AttributionTreeTest {};

// The parents of 500 are bash (400) and then sshd (300). The chain names the group of sshd, the
// top one, and has no entry for bash in between.
TEST_F(ChainWalkTest, AProgramStartedFromAShellJoinsItsLaunchingAncestor) {
    EXPECT_EQ(chainKeys(500), (std::vector<std::string>{"/usr/bin/curl", "kestovar.group.Remote Shell"}));
}

TEST_F(ChainWalkTest, AProtectedGroupIsNeverInherited) {
    // A daemon in its own group; a program it starts, and a program it is responsible for.
    root.add(310, 1, 10, "/usr/sbin/crond", daemonService);
    root.add(520, 310, 40, "/usr/bin/curl");
    // Its parent is 1, so the cgroup shared with 310 is the one tie to the daemon.
    root.add(530, 1, 41, "/usr/bin/wget2", daemonService);
    // The daemon itself does get the group. The single entries expected below therefore mean that
    // the group was not passed on, not that its rule failed to match.
    EXPECT_EQ(chainKeys(310), (std::vector<std::string>{"kestovar.group.Daemons"}));
    EXPECT_EQ(chainKeys(520), (std::vector<std::string>{"/usr/bin/curl"}));
    EXPECT_EQ(chainKeys(530), (std::vector<std::string>{"/usr/bin/wget2"}));
}

TEST_F(ChainWalkTest, AServiceParentInAProtectedGroupIsNotInheritedEither) {
    root.add(310, 1, 10, "/usr/sbin/crond", daemonService);
    // The same list as for a service that does join its application, except that Mail is now
    // process 310, whose path falls under the Daemons group.
    setRunning({app(1300, "Mail Helper", "org.example.Service", "/usr/libexec/mail-helper"),
                app(310, "Mail", "org.example.Mail", "/usr/sbin/crond")});
    EXPECT_EQ(chainKeys(1300), (std::vector<std::string>{"/usr/libexec/mail-helper"}));
}

TEST_F(ChainWalkTest, ARuleCanStopTheSearch) {
    // Started from bash just as curl is, so without preventPPIDSearch in the Downloads rule the
    // walk would go on to sshd and add Remote Shell.
    root.add(510, 400, 31, "/usr/bin/wget");
    EXPECT_EQ(chainKeys(510), (std::vector<std::string>{"kestovar.group.Downloads"}));
}

TEST_F(ChainWalkTest, AHelperStartedByTheServiceManagerJoinsTheLeaderOfItsScope) {
    // The parent of 1200 is the service manager, so the editor is found through the shared scope.
    // The identifier passed in replaces the path as the first key; the editor has none and is
    // named by its path.
    EXPECT_EQ(chainKeys(1200, std::string("org.example.EditorHelper")),
              (std::vector<std::string>{"org.example.EditorHelper", "/opt/editor/editor"}));
}

TEST_F(ChainWalkTest, AServiceIsJoinedToTheApplicationItWorksFor) {
    setRunning({app(1300, "Mail Helper", "org.example.Service", "/usr/libexec/mail-helper"),
                app(1250, "Mail", "org.example.Mail", "/usr/bin/mail")});
    // Mail is neither the parent of 1300 nor in its cgroup. The log line checked next shows that
    // the backup check was the route taken.
    EXPECT_EQ(chainKeys(1300), (std::vector<std::string>{"/usr/libexec/mail-helper", "/usr/bin/mail"}));
    EXPECT_TRUE(
        logs.contains("AppTreeModelMaster",
                      "Using backup XPC responsibility check, results may not work or be as precise"));
}

TEST_F(ChainWalkTest, AParentCycleEndsTheSearch) {
    // 900 enters a loop: 700, 800, 700 and so on. All start at 90, so no parent is younger than
    // its child. The test is mainly that the call returns; what follows the first entry is left
    // open.
    root.add(700, 800, 90, "/usr/bin/a");
    root.add(800, 700, 90, "/usr/bin/b");
    root.add(900, 700, 90, "/usr/bin/c");
    EXPECT_EQ(chainKeys(900).front(), "/usr/bin/c");
}

TEST_F(ChainWalkTest, AReusedPidIsAnotherProcessToTheTree) {
    newFlow(socketFlow(1, 500));
    EXPECT_EQ(model->processMap.at(500)->path(), "/usr/bin/curl");
    root.remove(500);
    // Same pid and parent, but start time 99 instead of 30. The second flow must replace the entry
    // in processMap rather than reuse curl's.
    root.add(500, 400, 99, "/usr/bin/ftp");
    newFlow(socketFlow(2, 500));
    const auto process = model->processMap.at(500);
    EXPECT_EQ(process->path(), "/usr/bin/ftp");
    EXPECT_EQ(process->startTime, std::optional<std::uint64_t>(99));
    // A bundle's key is its own key, a bar and its parent's key.
    EXPECT_TRUE(model->bundleMap.contains("/usr/bin/ftp|kestovar.group.Remote Shell"));
}

}  // namespace
}  // namespace kestovar
