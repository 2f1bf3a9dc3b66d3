/*
 * Checks how the master tree attributes socket flows to processes and to chains of applications,
 * and which changes it queues as it does so. A test fills the fake tables (processes, coalescing,
 * names, trust), sends events through newFlow or model->handle, and then reads the model's maps
 * and its pendingUpdates. Tests clear pendingUpdates between steps so that an expectation sees
 * only the changes of the step before it. Time stands still until a test advances the manual
 * clock, and deferred work runs only when settle flushes the queue. GoogleTest builds the fixture
 * anew for each test, so the same pids and flow ids recur without meeting.
 */
#include <gtest/gtest.h>

#include "tests/extension/model/ExtensionModelTestSupport.h"

namespace kestovar {
namespace {

using attribution::CoalescedBundle;
using test::FakeProcess;
using test::uuid;

// Adds a small two-level application to the base fixture, and helpers that reduce queued changes
// and parent chains to short strings that can be compared whole.
class MasterAttributionTest : public test::MasterTreeTest {
protected:
    // Two pids share one executable, so tests can tell a new process from a new application. The
    // coalescing list runs from the inside out: app.helper comes first and app, which holds it,
    // second. The unique key of the inner bundle joins them in that order, as "app.helper|app".
    MasterAttributionTest() {
        processes->table[10] = FakeProcess{"/usr/lib/app/helper"};
        processes->table[11] = FakeProcess{"/usr/lib/app/helper"};
        coalescing->byPath["/usr/lib/app/helper"] = {{"app.helper", "/usr/lib/app/helper", nullptr},
                                                     {"app", "/usr/lib/app/main", nullptr}};
    }
    std::string flowText(int id) const { return "Flow " + uuid(id).uuidString(); }
    // A member of the derived class is constructed after the base has built the model, so whatever
    // is logged during that construction comes before this capture exists.
    LogCapture logs;
    // The rule-set texts carry the whole map; the kind is enough here.
    std::vector<std::string> kinds() const {
        // pending() builds new strings from the queue, so shortening them below leaves the queued
        // updates as they were.
        auto all = pending();
        for (auto& t : all) {
            if (t.starts_with("Update RuleSet")) t = "Update RuleSet";
        }
        return all;
    }
    // Gives the identifiers of a process's chain, its own first and its ancestors after it. It
    // asks the model directly, so no flow is needed. The pid must already be in processes->table,
    // because the path is dereferenced without a check.
    std::vector<std::string> chainKeys(ProcessId pid) {
        std::vector<std::string> keys;
        for (const auto& entry : model->parentChain(pid, *processes->path(pid), std::nullopt))
            keys.push_back(entry.signingIdentifier);
        return keys;
    }
};

// Receivers need a parent before its child, so the outer bundle is queued before the inner one,
// then the process, then the flow. Each new bundle is followed at once by its rule set, here even
// without rules.
TEST_F(MasterAttributionTest, FirstFlowOfANewProcessAnnouncesItsChainOutsideIn) {
    auto result = newFlow(socketFlow(1, 10));
    ASSERT_TRUE(result.flow);
    EXPECT_TRUE(result.needsEvaluation);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"New Bundle app", "Update RuleSet", "New Bundle app.helper|app",
                                                 "Update RuleSet", "New Process 10", "New " + flowText(1)}));
    // With the chain known, a second flow of the same process must queue its own announcement and
    // nothing else.
    model->pendingUpdates.clear();
    newFlow(socketFlow(2, 10));
    EXPECT_EQ(kinds(), std::vector<std::string>{"New " + flowText(2)});

    // The queue shows only the order of the announcements; these checks follow the links
    // themselves, from flow to process to inner bundle to outer bundle to root.
    auto inner = model->bundleMap.at("app.helper|app");
    EXPECT_EQ(inner->parent(), model->bundleMap.at("app"));
    EXPECT_EQ(model->bundleMap.at("app")->parent(), model->root);
    EXPECT_EQ(model->processMap.at(10)->parentBundle(), inner);
    EXPECT_EQ(model->flowMap.at(uuid(2))->process(), model->processMap.at(10));
}

// Pid 11 runs the same executable as pid 10, so its chain resolves to bundles that already exist.
// Only the process and the flow are new, and no rule set is sent again.
TEST_F(MasterAttributionTest, AnExistingBundleIsLinkedButNotAnnouncedAgain) {
    newFlow(socketFlow(1, 10));
    model->pendingUpdates.clear();
    newFlow(socketFlow(2, 11));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"New Process 11", "New " + flowText(2)}));
    EXPECT_EQ(model->processMap.at(11)->parentBundle(), model->bundleMap.at("app.helper|app"));
}

TEST_F(MasterAttributionTest, ParkedRulesGoToTheNewBundleAndItsRuleSetEnvelope) {
    // No bundle has the key "app" yet, so the rules wait in parkedRules under that key. They are
    // given lowest priority first (1, then 5), so that the order found later must come from
    // sorting and not from insertion.
    model->setRules({RuleTransport(std::nullopt, test::makeRule(7, RuleVerdict::block, 1)),
                     RuleTransport(std::nullopt, test::makeRule(8, RuleVerdict::allow, 5))},
                    "app");
    ASSERT_TRUE(model->parkedRules.contains("app"));
    newFlow(socketFlow(1, 10));
    // Creating the bundle must take the rules out of the parking place; left there, they would be
    // held in two places.
    EXPECT_FALSE(model->parkedRules.contains("app"));
    const auto& rules = model->bundleMap.at("app")->rules();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0]->id(), uuid(8));  // higher priority first
    // Index 1 is the rule set of "app": the outer bundle is announced at index 0 and its rules
    // follow directly. This counts on setRules having queued nothing while the rules were parked.
    // get returns null for another kind of payload, hence the assertion before the pointer is
    // used.
    const auto* ruleSet = model->pendingUpdates.at(1).volatileUpdate->payload().get<XPCPayload::BundleRuleSetPayload>();
    ASSERT_NE(ruleSet, nullptr);
    ASSERT_EQ(ruleSet->ruleSets.at("app").size(), 2u);
    EXPECT_EQ(ruleSet->ruleSets.at("app")[0].rule->id(), uuid(8));
}

// Pid 99 is not in the table and the flow has no record of its maker, so there is no path to build
// a chain from. The flow is still kept in flowMap, so that later events find it, but nothing is
// announced.
TEST_F(MasterAttributionTest, AProcessWithoutPathLeavesTheFlowUnattributed) {
    auto result = newFlow(socketFlow(1, 99));
    ASSERT_TRUE(result.flow);
    EXPECT_EQ(result.flow->process(), nullptr);
    EXPECT_TRUE(model->flowMap.contains(uuid(1)));
    EXPECT_TRUE(model->pendingUpdates.empty());
}

// The source's record of who made the socket stands in for /proc when the
// process has gone, or when its pid already names another process.
TEST_F(MasterAttributionTest, TheSourcesRecordAttributesExitedAndReplacedMakers) {
    // The start time decides between the two sources. Where the table's value equals the recorded
    // 5, the path in the table wins, even over a different recorded path; where it is 9, or the
    // pid is absent, the recorded path is used.
    struct Case {
        const char* name;
        std::optional<FakeProcess> inProc;  // what /proc says of pid 40 now
        SocketFlowView::RecordedProcess recorded;
        std::string expectedPath;
    };
    const std::vector<Case> cases{
        {"exited at once", std::nullopt, {"/usr/lib/app/helper", 5}, "/usr/lib/app/helper"},
        {"pid reused", FakeProcess{"/usr/bin/other", {}, {}, {}, 9}, {"/usr/lib/app/helper", 5}, "/usr/lib/app/helper"},
        {"still running", FakeProcess{"/usr/lib/app/helper", {}, {}, {}, 5}, {"/proc/self/exe-as-recorded", 5},
         "/usr/lib/app/helper"},
    };
    int id = 100;
    ProcessId pid = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Raised before use, so the three cases run on pids 41, 42 and 43 with flows 101, 102 and
        // 103. A pid of its own keeps a case from joining the process of the case before it.
        ++pid;
        if (c.inProc) processes->table[pid] = *c.inProc;
        auto flow = socketFlow(++id, pid);
        flow->recorded = c.recorded;
        auto result = newFlow(flow);
        ASSERT_TRUE(result.flow);
        ASSERT_TRUE(result.flow->process());
        EXPECT_EQ(result.flow->process()->path(), c.expectedPath);
        // In all three cases the process is filed with start time 5, also where the table says 9
        // for that pid, since 5 identifies the process that made the socket.
        EXPECT_EQ(model->processMap.at(pid)->startTime, std::optional<std::uint64_t>(c.recorded.startTime));
        // Attributed to the application's chain through the executable.
        EXPECT_EQ(model->processMap.at(pid)->parentBundle(), model->bundleMap.at("app.helper|app"));
    }
}

// wget made a socket and exited; its pid now names sleep, a child of bash.
// Nothing of sleep or bash may be lent to wget's flow: not the path, not the
// identity, not the ancestors, so that sleep's and bash's rules never apply.
TEST_F(MasterAttributionTest, AnExitedProgramWhosePidIsReusedIsFiledUnderItsOwnExecutable) {
    // The table says that pid 50 is sleep with start time 9, while the record below says wget with
    // start time 5. The mismatch alone must rule out everything the table knows of pid 50,
    // including its links to 51.
    processes->table[51] = FakeProcess{"/usr/bin/bash", 1, {}, {}, 3};
    processes->table[50] = FakeProcess{"/usr/bin/sleep", 51, 51, 51, 9};
    // This is the key that sleep's own chain would have. The rule stays parked for as long as no
    // bundle with that key is created, which makes it a probe for a wrong attribution.
    model->setRules({RuleTransport(std::nullopt, test::makeRule(7, RuleVerdict::block))},
                    "/usr/bin/sleep|/usr/bin/bash");
    auto flow = socketFlow(1, 50);
    flow->recorded = SocketFlowView::RecordedProcess{"/usr/bin/wget", 5};
    const auto result = newFlow(flow);
    ASSERT_TRUE(result.flow && result.flow->process());
    const auto process = result.flow->process();
    EXPECT_EQ(process->path(), "/usr/bin/wget");
    EXPECT_EQ(model->processMap.at(50)->startTime, std::optional<std::uint64_t>(5));
    ASSERT_TRUE(model->processMap.at(50)->parentBundle());
    EXPECT_EQ(model->processMap.at(50)->parentBundle()->uniqueKey(), "/usr/bin/wget");
    EXPECT_EQ(model->processMap.at(50)->parentBundle()->parent(), model->root);
    // Searching for a part of the key also finds sleep or bash as an ancestor, such as
    // "x|/usr/bin/bash", which a lookup of whole keys would miss.
    for (const auto& [key, bundle] : model->bundleMap) {
        EXPECT_EQ(key.find("sleep"), std::string::npos) << key;
        EXPECT_EQ(key.find("bash"), std::string::npos) << key;
    }
    // Still parked means that no bundle ever claimed the rule, so it was not applied to wget's
    // flow.
    EXPECT_TRUE(model->parkedRules.contains("/usr/bin/sleep|/usr/bin/bash"));
}

// The parent recorded with the socket leads to the maker's launch ancestor
// while it still is the process it was: a shell or a browser outlives its
// one-shot child. A parent that is gone, reused or a service manager adds nothing.
TEST_F(MasterAttributionTest, AnExitedMakersLaunchAncestorComesFromItsRecordedParent) {
    processes->table[60] = FakeProcess{"/usr/bin/terminal", 1, {}, {}, 2};
    processes->table[61] = FakeProcess{"/usr/bin/bash", 60, 60, {}, 3};
    processes->table[70] = FakeProcess{"/usr/lib/systemd/systemd", 1, {}, {}, 2};
    processes->serviceManagers.insert(70);
    // The parent's pid and start time must both match the table before the parent is used. For 61
    // with start time 3 they do, and bash leads on to 60, so the key names terminal and not bash.
    // For 61 with start time 4 the pid has passed to another process, and wget stands alone.
    struct Case {
        const char* name;
        ProcessId parent;
        std::uint64_t parentStart;
        std::string expectedKey;
    };
    const Case cases[] = {
        {"parent alive", 61, 3, "/usr/bin/wget|/usr/bin/terminal"},
        {"parent is its own launch ancestor's child", 60, 2, "/usr/bin/wget|/usr/bin/terminal"},
        {"parent's pid reused", 61, 4, "/usr/bin/wget"},
        {"parent gone", 62, 3, "/usr/bin/wget"},
        {"parent not recorded", 0, 0, "/usr/bin/wget"},
        {"parent a user's service manager", 70, 2, "/usr/bin/wget"},
        {"parent pid 1", 1, 1, "/usr/bin/wget"},
    };
    // The recorded start time of the last case is 1 as well, so the parent passes the start time
    // check and must be turned down for being pid 1. The service manager at 70 likewise matches
    // with start time 2 and is refused for its role.
    processes->table[1] = FakeProcess{"/sbin/init", 0, {}, {}, 1};
    ProcessId pid = 80;
    int id = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The makers get pids 81 to 87, none of which is in the table, so each case treats wget as
        // already gone.
        auto flow = socketFlow(++id, ++pid);
        flow->recorded = SocketFlowView::RecordedProcess{"/usr/bin/wget", 5, c.parent, c.parentStart};
        newFlow(flow);
        ASSERT_TRUE(model->processMap.contains(pid));
        ASSERT_TRUE(model->processMap.at(pid)->parentBundle());
        EXPECT_EQ(model->processMap.at(pid)->parentBundle()->uniqueKey(), c.expectedKey);
    }
}

// A flow that the maker made before exiting joins the process already known
// under that pid and start time, even though the pid names another one now.
TEST_F(MasterAttributionTest, AnExitedMakerKeepsItsKnownProcessAndFlows) {
    processes->table[90] = FakeProcess{"/usr/bin/wget", 61, {}, {}, 5};
    newFlow(socketFlow(1, 90));
    const auto known = model->processMap.at(90);
    // From here the table gives start time 9 for pid 90, but the process in the tree was filed
    // with 5. The late flow's record also says 5, so it must join the known process rather than
    // replace it.
    processes->table[90] = FakeProcess{"/usr/bin/sleep", 61, {}, {}, 9};
    auto late = socketFlow(2, 90);
    late->recorded = SocketFlowView::RecordedProcess{"/usr/bin/wget", 5};
    newFlow(late);
    EXPECT_EQ(model->processMap.at(90), known);
    EXPECT_EQ(model->flowMap.at(uuid(1))->process(), known);
    EXPECT_EQ(model->flowMap.at(uuid(2))->process(), known);
    // Replacing the process would also have deleted flow 1. The log is checked too, so that a
    // replacement cannot pass unnoticed.
    EXPECT_FALSE(logs.contains("was replaced"));
}

// The pid with the start time the source recorded names the maker: a later
// flow of a process the tree holds joins it without asking who has the pid now
// (each such question costs system calls); any other flow is looked up.
TEST_F(MasterAttributionTest, AFlowOfAKnownRecordedMakerJoinsItWithoutLookUps) {
    // joinsKnown and looksUp are separate because a flow can join the known process either way:
    // directly by its recorded start time, or, without a record, after a lookup that finds the
    // same start time.
    struct Case {
        const char* name;
        std::optional<std::uint64_t> recordedStart;  // none: the source recorded nothing
        bool joinsKnown;
        bool looksUp;
    };
    const Case cases[] = {
        {"recorded start time of the known process", 5, true, false},
        {"no record", std::nullopt, true, true},
        {"recorded start time of a later process", 9, false, true},
    };
    int id = 300;
    ProcessId pid = 120;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++pid;
        processes->table[pid] = FakeProcess{"/usr/lib/app/helper", {}, {}, {}, 5};
        auto first = socketFlow(++id, pid);
        first->recorded = SocketFlowView::RecordedProcess{"/usr/lib/app/helper", 5};
        newFlow(first);
        const auto known = model->processMap.at(pid);
        // Only the third case comes here, and it has a start time, so the dereference is valid.
        // The table moves to 9 together with the record, so that the lookup finds a live process
        // that agrees with the record.
        if (!c.joinsKnown) processes->table[pid] = FakeProcess{"/usr/lib/app/helper", {}, {}, {}, *c.recordedStart};
        model->pendingUpdates.clear();
        // Taken after the first flow, whose attribution does its own lookups, so that the
        // comparison below counts only those of the later flow.
        const int before = processes->lookups;
        auto later = socketFlow(++id, pid);
        if (c.recordedStart) later->recorded = SocketFlowView::RecordedProcess{"/usr/lib/app/helper", *c.recordedStart};
        const auto result = newFlow(later);
        ASSERT_TRUE(result.flow && result.flow->process());
        EXPECT_TRUE(result.needsEvaluation);
        EXPECT_EQ(result.flow->process() == known, c.joinsKnown);
        EXPECT_EQ(model->processMap.at(pid)->flows().count(result.flow->identifier()), 1u);
        EXPECT_EQ(processes->lookups != before, c.looksUp);
        // Only the last change is compared, because the third case queues the removal of the old
        // process and the arrival of the new one before it.
        EXPECT_EQ(kinds().back(), "New " + flowText(id));
    }
}

TEST_F(MasterAttributionTest, AReusedPidIsANewProcess) {
    newFlow(socketFlow(1, 10));
    auto old = model->processMap.at(10);
    // The path stays the same and only the start time changes, which is enough to make pid 10
    // another process.
    processes->table[10].startTime = 2;
    model->pendingUpdates.clear();
    newFlow(socketFlow(2, 10));
    EXPECT_NE(model->processMap.at(10), old);
    EXPECT_FALSE(model->flowMap.contains(uuid(1)));
    // Children go before their parent: the old flow is deleted, then the old process, and only
    // then does the pid appear again as new. The bundles outlive the change, so no bundle is
    // announced between the deletion and the new process.
    const auto texts = kinds();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Delete " + flowText(1));
    EXPECT_EQ(texts[1], "Delete Process 10");
    EXPECT_EQ(texts[2], "New Process 10");
}

TEST_F(MasterAttributionTest, DnsAnswersReachTheCacheWithTheirTransport) {
    // (flow, size, TCP, outbound, multicast)
    using Ingested = std::tuple<UUID, std::size_t, bool, bool, bool>;
    // The hook adds one entry for each call, so the list shows both which flows are passed on and
    // in what order.
    std::vector<Ingested> ingested;
    model->dnsIngest = [&](const UUID& flow, const std::vector<std::uint8_t>& bytes, bool isTCP,
                           bool outbound, bool multicast) {
        ingested.emplace_back(flow, bytes.size(), isTCP, outbound, multicast);
    };
    // The two lengths differ so that a swapped direction would show: 30 always goes with outbound
    // and 40 with inbound.
    const std::vector<std::uint8_t> query(30, 0);
    const std::vector<std::uint8_t> answer(40, 0);
    // Multicast only to the link's group: a datagram from port 5353 of another host is unicast.
    const std::tuple<int, int, const char*, std::uint16_t> flows[] = {
        {1, 17, "192.168.1.1", 53}, {2, 6, "192.168.1.1", 53}, {3, 17, "224.0.0.251", 5353},
        {4, 6, "192.168.1.1", 443}, {5, 17, "127.0.0.1", 5353}, {6, 17, "ff02::fb", 5353}};
    // Protocol 17 is UDP and 6 is TCP. Flow 4 goes to port 443 and must not appear in the result.
    // Flow 5 uses port 5353 with a loopback address and so counts as unicast, while flows 3 and 6
    // go to the mDNS group addresses of IPv4 and IPv6.
    for (auto [id, protocol, address, port] : flows) {
        auto f = socketFlow(id, 10, protocol);
        f->remote = test::host(address, port);
        newFlow(f);
        model->handle(FilterEvent::outboundData, f, std::nullopt, std::nullopt, &query);
        model->handle(FilterEvent::inboundData, f, std::nullopt, std::nullopt, &answer);
    }
    // Six flows with two data events each make twelve events; without the two of flow 4, ten
    // entries remain.
    EXPECT_EQ(ingested, (std::vector<Ingested>{{uuid(1), 30, false, true, false},
                                               {uuid(1), 40, false, false, false},
                                               {uuid(2), 30, true, true, false},
                                               {uuid(2), 40, true, false, false},
                                               {uuid(3), 30, false, true, true},
                                               {uuid(3), 40, false, false, true},
                                               {uuid(5), 30, false, true, false},
                                               {uuid(5), 40, false, false, false},
                                               {uuid(6), 30, false, true, true},
                                               {uuid(6), 40, false, false, true}}));
}

TEST_F(MasterAttributionTest, OnlyTheFirstDataEventOfATcpFlowOpensIt) {
    auto f = socketFlow(1, 10);
    newFlow(f);
    model->pendingUpdates.clear();
    auto first = model->handle(FilterEvent::outboundData, f, std::nullopt, std::nullopt, nullptr);
    EXPECT_EQ(first.flow->status(), FlowStatus::open);
    EXPECT_FALSE(first.needsEvaluation);  // both endpoints were known
    EXPECT_EQ(kinds(), std::vector<std::string>{"Update " + flowText(1)});
    model->pendingUpdates.clear();
    // The clock starts at 1000, so the second event falls at 1005. That time must reach
    // lastActivity although no change is queued: activity alone is recorded without an update for
    // each packet.
    clock->advance(5);
    auto second = model->handle(FilterEvent::outboundData, f, std::nullopt, std::nullopt, nullptr);
    EXPECT_FALSE(second.needsEvaluation);
    EXPECT_TRUE(model->pendingUpdates.empty());
    EXPECT_EQ(second.flow->statistics()->value.lastActivity, 1005);
}

// The platform may hand over a new flow object under a known identifier: every
// event links the tree's flow to the one it came with, whatever the event.
TEST_F(MasterAttributionTest, AKnownFlowFollowsThePlatformFlowOfItsLatestEvent) {
    // newFlow is left out because it makes the entry that these events look up. The close comes
    // last in the list and is the one that also removes the flow.
    const FilterEvent events[] = {FilterEvent::outboundData, FilterEvent::inboundData,
                                  FilterEvent::flowReevaluation, FilterEvent::flowClosed};
    for (const auto event : events) {
        SCOPED_TRACE(filterEventText(event));
        auto first = socketFlow(1, 10);
        const auto entered = newFlow(first).flow;
        ASSERT_TRUE(entered);
        EXPECT_EQ(entered->socketFlow(), first);
        // Same id but a separate object, so the comparisons below tell the two views apart by
        // pointer.
        auto second = socketFlow(1, 10);
        const auto result = model->handle(event, second, 5, 5, nullptr);
        ASSERT_EQ(result.flow, entered);
        EXPECT_EQ(entered->socketFlow(), second);
        // The same view again changes nothing.
        model->handle(FilterEvent::flowReevaluation, second, std::nullopt, std::nullopt, nullptr);
        EXPECT_EQ(entered->socketFlow(), second);
        // Each round uses id 1 again, so the flow must be out of the tree before the next newFlow.
        // The check is for an event that has already removed it, as a close does.
        if (model->flowMap.contains(uuid(1))) model->removeFlow(entered);
    }
}

TEST_F(MasterAttributionTest, AnEndpointLearnedLaterAsksForEvaluation) {
    auto f = socketFlow(1, 10);
    // The flow enters without a remote endpoint. When the data event brings one, the earlier
    // evaluation was made without it, so the result asks for another; compare the TCP test above,
    // where both endpoints were known and none was asked for.
    f->remote.reset();
    newFlow(f);
    f->remote = test::host("93.184.216.34", 443);
    // The name is in place before the event, since the host name is expected on the endpoint as
    // soon as the event has been handled.
    names->names["93.184.216.34"] = "example.com";
    auto result = model->handle(FilterEvent::outboundData, f, std::nullopt, std::nullopt, nullptr);
    EXPECT_TRUE(result.needsEvaluation);
    EXPECT_EQ(result.flow->remoteEndpoint()->hostName(), "example.com");
}

TEST_F(MasterAttributionTest, CloseReportAllowsCountsAndDeletesATcpFlow) {
    auto f = socketFlow(1, 10);
    newFlow(f);
    // With filtering on, the bytes of the close report are expected in the filtered counters, so
    // the 300 received shows up in inputFiltered.
    model->filtered = true;
    model->pendingUpdates.clear();
    // No verdict was set before the close, so the close itself settles it as allow. The final
    // counts and state are queued before the deletion, while the receiver still has the flow to
    // apply them to.
    auto result = model->handle(FilterEvent::flowClosed, f, 300, 200, nullptr);
    EXPECT_FALSE(result.needsEvaluation);
    EXPECT_EQ(result.flow->verdict(), FlowVerdict::allow);
    EXPECT_EQ(result.flow->status(), FlowStatus::closed);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"Update FlowStatisticsDelta", "Update " + flowText(1),
                                                 "Delete " + flowText(1)}));
    EXPECT_EQ(result.flow->statistics()->value.inputFiltered, 300);
    EXPECT_FALSE(model->flowMap.contains(uuid(1)));
}

// The flow never entered through newFlow. A close must not create an entry just to remove it, so
// nothing is queued either.
TEST_F(MasterAttributionTest, ClosingAnUnknownFlowAnswersNoFlow) {
    auto result = model->handle(FilterEvent::flowClosed, socketFlow(1, 10), 1, 1, nullptr);
    EXPECT_EQ(result.flow, nullptr);
    EXPECT_TRUE(model->pendingUpdates.empty());
}

TEST_F(MasterAttributionTest, StatisticsOfKnownAndUnknownFlows) {
    auto f = socketFlow(1, 10);
    // The return value tells the caller whether the tree holds the flow; before newFlow it does
    // not.
    EXPECT_FALSE(model->updateStatistics(*f, 10, 10));
    newFlow(f);
    model->pendingUpdates.clear();
    // Different numbers for the two directions show that the last argument is the output.
    EXPECT_TRUE(model->updateStatistics(*f, 10, 20));
    EXPECT_EQ(kinds(), std::vector<std::string>{"Update FlowStatisticsDelta"});
    EXPECT_EQ(model->flowMap.at(uuid(1))->statistics()->value.output, 20);
}

TEST_F(MasterAttributionTest, VerdictChangesAreQueuedOnce) {
    auto flow = newFlow(socketFlow(1, 10)).flow;
    model->pendingUpdates.clear();
    // The first call also moves the flow to open. The second finds the same verdict and must add
    // nothing, so one update remains.
    model->setVerdict(FlowVerdict::allow, flow);
    model->setVerdict(FlowVerdict::allow, flow);
    EXPECT_EQ(flow->status(), FlowStatus::open);
    EXPECT_EQ(kinds(), std::vector<std::string>{"Update " + flowText(1)});
}

TEST_F(MasterAttributionTest, SourceIdentifierDropsTheTeamPrefixOrFallsBackToThePath) {
    test::FakeSocketFlow f(1, 10);
    // Only the part up to the first dot is dropped: cutting at the last one would leave "app".
    // "nodot" has no prefix to drop and counts as no identity, so the path is used, just as when
    // the identifier is absent.
    f.appIdentifier = "TEAM.org.example.app";
    EXPECT_EQ(sourceSigningIdentifier(f, processes.get()), "org.example.app");
    f.appIdentifier = "nodot";
    EXPECT_EQ(sourceSigningIdentifier(f, processes.get()), "/usr/lib/app/helper");
    f.appIdentifier.reset();
    EXPECT_EQ(sourceSigningIdentifier(f, processes.get()), "/usr/lib/app/helper");
    // Pid 99 has no path, so with the identifier gone as well there is nothing left to fall back
    // to.
    f.pid = 99;
    EXPECT_EQ(sourceSigningIdentifier(f, processes.get()), std::nullopt);
}

// Our flow sources never carry a signed identity: going by the path is the normal way, and a
// line per flow at error level would flood the journal at a hundred thousand flows a minute.
TEST_F(MasterAttributionTest, FlowsWithoutAClaimedIdentityLogNothingAboveDebug) {
    // The processes and their applications once (announcing them may say more).
    newFlow(socketFlow(1, 10));
    newFlow(socketFlow(2, 11));
    // Drops what was logged while the two processes and their bundles were announced, so that only
    // the flows below are judged.
    logs.clear();
    // Twenty flows that alternate between pids 11 and 10, both known by now. With the first two
    // they make the 22 expected in the map.
    for (int id = 3; id <= 22; ++id) newFlow(socketFlow(id, 10 + id % 2));
    EXPECT_EQ(model->flowMap.size(), 22u);
    for (const auto& record : logs.records())
        EXPECT_LT(record.level, LogLevel::info) << record.category << ": " << record.message;
}

TEST_F(MasterAttributionTest, ResponsibleAndLaunchingProcessesJoinTheChain) {
    // Process 20 reaches the shell through its responsible process (the fourth value), process 22
    // through its launching process (the third). Neither executable has a coalescing entry, so the
    // paths serve as identifiers.
    processes->table[20] = FakeProcess{"/usr/bin/tool", 1, std::nullopt, 21};
    processes->table[21] = FakeProcess{"/usr/bin/shell"};
    processes->table[22] = FakeProcess{"/usr/bin/child", 21, 21};
    EXPECT_EQ(chainKeys(20), (std::vector<std::string>{"/usr/bin/tool", "/usr/bin/shell"}));
    EXPECT_EQ(chainKeys(22), (std::vector<std::string>{"/usr/bin/child", "/usr/bin/shell"}));
}

TEST_F(MasterAttributionTest, PreventedParentSearchKeepsTheOwnChain) {
    // The processes are the same as in the test above; the override on the tool is what differs.
    // It must keep the shell out of the chain although 21 is still named as responsible.
    auto override = std::make_shared<Override>(std::nullopt, std::nullopt, "Tool", std::nullopt, std::nullopt,
                                               Override::OverrideType::application, true, false, true);
    coalescing->byPath["/usr/bin/tool"] = {{"tool", "/usr/bin/tool", override}};
    processes->table[20] = FakeProcess{"/usr/bin/tool", 1, std::nullopt, 21};
    processes->table[21] = FakeProcess{"/usr/bin/shell"};
    EXPECT_EQ(chainKeys(20), std::vector<std::string>{"tool"});
}

TEST_F(MasterAttributionTest, ACycleOfResponsibilityEnds) {
    // 30 and 31 name each other responsible; 40 and 41 each other's XPC parent.
    processes->table[30] = FakeProcess{"/usr/bin/a", 1, std::nullopt, 31};
    processes->table[31] = FakeProcess{"/usr/bin/b", 1, std::nullopt, 30};
    processes->table[40] = FakeProcess{"/usr/bin/c"};
    processes->table[41] = FakeProcess{"/usr/bin/d"};
    coalescing->xpcParents = {{40, 41}, {41, 40}};
    EXPECT_EQ(chainKeys(30), (std::vector<std::string>{"/usr/bin/a", "/usr/bin/b"}));
    EXPECT_EQ(chainKeys(40), (std::vector<std::string>{"/usr/bin/c", "/usr/bin/d"}));
    // Goes the whole way through a real flow as well, since building the bundles follows the same
    // chain.
    newFlow(socketFlow(1, 30));
    EXPECT_TRUE(model->bundleMap.contains("/usr/bin/a|/usr/bin/b"));
}

// An override for a system group. The tests below expect a bundle that carries it to refuse
// blocking and to count as protected.
std::shared_ptr<Override> systemGroup(const std::string& name) {
    return std::make_shared<Override>(std::nullopt, std::nullopt, name, std::nullopt, std::nullopt,
                                      Override::OverrideType::group, false, true, false);
}

TEST_F(MasterAttributionTest, AClaimedIdentityOutsideRootOwnedPlacesCannotSelectAProtectedGroup) {
    const CoalescedBundle system{"kestovar.group.System", "kestovar.group.System", systemGroup("System")};
    // The group can be reached in two ways, by the claimed identifier and by the executable's
    // path. Both flows below claim the same identifier, so only their executables can make the
    // difference.
    coalescing->byIdentifier["org.system.daemon"] = {{"org.system.daemon", "/usr/sbin/daemon", nullptr}, system};
    coalescing->byPath["/usr/sbin/daemon"] = {{"org.system.daemon", "/usr/sbin/daemon", nullptr}, system};
    processes->table[50] = FakeProcess{"/home/user/evil"};
    processes->table[51] = FakeProcess{"/usr/sbin/daemon"};
    // The fake vouches for the daemon's path alone, so the claim made from /home/user/evil is
    // ignored and that process is filed under its own path, where it can still be blocked.
    trust->trusted = {"/usr/sbin/daemon"};

    auto evil = socketFlow(1, 50);
    evil->appIdentifier = "TEAM.org.system.daemon";
    newFlow(evil);
    auto evilBundle = model->processMap.at(50)->parentBundle();
    ASSERT_TRUE(evilBundle);
    EXPECT_EQ(evilBundle->uniqueKey(), "/home/user/evil");
    EXPECT_TRUE(evilBundle->allowsBlocking());
    // Must come before the second flow, which creates this very bundle.
    EXPECT_FALSE(model->bundleMap.contains("kestovar.group.System"));

    auto genuine = socketFlow(2, 51);
    genuine->appIdentifier = "TEAM.org.system.daemon";
    newFlow(genuine);
    auto systemBundle = model->bundleMap.at("kestovar.group.System");
    EXPECT_FALSE(systemBundle->allowsBlocking());
    EXPECT_EQ(model->processMap.at(51)->parentBundle()->parent(), systemBundle);
}

TEST_F(MasterAttributionTest, AHiddenGroupIsProtectedToo) {
    const CoalescedBundle hidden{"kestovar.group.SystemNonEssentials", "kestovar.group.SystemNonEssentials",
                                 systemGroup("SystemNonEssentials")};
    // Here the group comes from the path lookup and no identity is claimed. The path is not in the
    // fake's list, so the group is dropped and the chain falls back to the bare path.
    coalescing->byPath["/home/user/fake"] = {hidden};
    processes->table[52] = FakeProcess{"/home/user/fake"};
    EXPECT_EQ(chainKeys(52), std::vector<std::string>{"/home/user/fake"});
    EXPECT_TRUE(isProtectedBundle(hidden));
    EXPECT_FALSE(isProtectedBundle({"app", "/usr/bin/app", nullptr}));
}

TEST_F(MasterAttributionTest, UdpActivityCancelsADeferredDeletion) {
    auto f = socketFlow(1, 10, 17);
    newFlow(f);
    // The flow is only marked for deletion here and stays in flowMap, which is what lets later
    // data bring it back.
    model->retireFlow(model->flowMap.at(uuid(1)));
    EXPECT_TRUE(model->flowsMarkedForDeletion.contains(uuid(1)));
    clock->advance(10);
    model->handle(FilterEvent::inboundData, f, std::nullopt, std::nullopt, nullptr);
    EXPECT_FALSE(model->flowsMarkedForDeletion.contains(uuid(1)));
    // By now 35 have passed since the retirement but only 25 since the last data. Any deletion
    // that has come due runs in settle, and the flow must survive it.
    clock->advance(25);
    settle();
    EXPECT_TRUE(model->flowMap.contains(uuid(1)));
}

// The platform's flow callbacks wait on the model queue, so nothing the tree does
// there may wait on it again: a synchronous hop would throw DispatchReentryError here.
TEST_F(MasterAttributionTest, EveryOperationRunsOnTheModelQueueWithoutWaitingOnIt) {
    processes->table[60] = FakeProcess{"/usr/bin/helper-service"};  // no responsible process, XPC parent unknown
    std::vector<std::string> failures;
    int completed = 0;
    // The block runs on the model's own queue, as the platform's callbacks do. Exceptions are
    // caught inside and kept as text, so that the expectations can be made after sync has
    // returned.
    queue->sync([&] {
        try {
            auto f = socketFlow(1, 60, 17);
            newFlow(f);
            model->handle(FilterEvent::outboundData, f, std::nullopt, std::nullopt, nullptr);
            model->updateStatistics(*f, 10, 10);
            // The rule carries uuid(90), the id of the domain list that arrives with the next
            // call, so a rule that comes before its list is covered too.
            model->setRules({RuleTransport(uuid(90), test::makeRule(1, RuleVerdict::block))},
                            "/usr/bin/helper-service");
            model->updateDomainList(test::makeList(90, {"example.com"}));
            model->handle(FilterEvent::flowClosed, f, 20, 20, nullptr);
            model->startGarbageCollection();
            model->collectGarbage();
            model->fullModelRefresh();
            model->removeAllRules();
            model->takeHeldSocketFlows();
            model->stopGarbageCollection();
            ++completed;
        } catch (const std::exception& error) {
            failures.push_back(error.what());
        }
    });
    // The message after << is evaluated only when the expectation fails, that is when failures has
    // an entry, so front() is never called on an empty vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // Shows that the block ran to its last step and did not merely end without a recorded
    // exception.
    EXPECT_EQ(completed, 1);
    // The sender must have been called along the way, so that sending is covered by the check
    // against waiting too.
    EXPECT_FALSE(sent.empty());
}

}  // namespace
}  // namespace kestovar
