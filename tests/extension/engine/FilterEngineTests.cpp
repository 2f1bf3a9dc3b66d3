// The engine on its event path: verdicts, the rule walk, what goes to the
// application, re-evaluation, stopping and the platform flows it holds.
#include "tests/extension/engine/EngineTestSupport.h"
#include "tests/support/LogLines.h"

namespace kestovar {
namespace {

using test::EngineTest;
using test::FakeProcess;
using test::makeRule;

// A flow that is not a socket flow.
class OtherFlow : public NEFilterFlow {
public:
    // Deriving straight from NEFilterFlow is what matters: a cast of this object to
    // NEFilterSocketFlow gives null. The arguments only satisfy the base constructor.
    OtherFlow() : NEFilterFlow(99, NETrafficDirection::outbound, {}, std::nullopt) {}
};

TEST_F(EngineTest, AFlowThatIsNoSocketFlowIsAllowedAndLeavesNoTrace) {
    EXPECT_EQ(engine->handle(FilterEngine::Event::newFlow, std::make_shared<OtherFlow>(), std::nullopt, 0,
                             std::nullopt, std::nullopt),
              FlowVerdict::allow);
    // No trace means both: nothing entered the tree's flow map, and nothing was sent to the
    // application.
    onModel([&] { EXPECT_TRUE(engine->model().flowMap.empty()); });
    EXPECT_TRUE(sentTexts().empty());
}

// The flag is not set here, so the test relies on the fixture handing out an engine whose
// filtering is still off.
TEST_F(EngineTest, WithFilteringOffEveryFlowIsAllowedAndTheMatchNamesItsBundleOnly) {
    setRules("/usr/bin/browser", {makeRule(1, RuleVerdict::block)});
    auto flow = open(10, "93.184.216.34", 443);
    EXPECT_EQ(newFlow(flow), FlowVerdict::allow);  // the bundle did not exist when its rules came: parked
    // The first flow has made the bundle by now, so its parked block rule has a place to go. The
    // allow therefore comes from filtering being off and not from a missing rule.
    const auto match = evaluate(flow);
    EXPECT_EQ(match.verdict, FlowVerdict::allow);
    EXPECT_EQ(match.bundleUniqueId, std::optional<std::string>("/usr/bin/browser"));
    EXPECT_FALSE(match.match);
    EXPECT_EQ(match.matching, MatchItem());
    EXPECT_TRUE(logs.contains("FilterEngine", "Initializing"));
}

TEST_F(EngineTest, ANewFlowIsDecidedByItsBundlesRulesAndItsMatchIsSent) {
    engine->enabled = true;
    blockBrowser();
    // Drops what blockBrowser() caused to be sent, so the count of 2 below covers these two flows
    // alone: one match for the block of process 10, one for the allow of process 20.
    clearSent();
    auto flow = open(10, "93.184.216.34", 443);
    EXPECT_EQ(newFlow(flow), FlowVerdict::block);
    EXPECT_EQ(newFlow(open(20, "93.184.216.34", 443)), FlowVerdict::allow);  // another application
    const auto sent = sentTexts();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "New RuleMatch"), 2);
    EXPECT_TRUE(logs.contains("FilterEngine", "Removing blocked flow "));
}

// The verdict of the helper's own rule, and what the flow must get while the browser around it has
// a block rule.
struct ChainCase {
    const char* name;
    RuleVerdict child;
    FlowVerdict expected;
};

class RuleWalkTest : public EngineTest, public ::testing::WithParamInterface<ChainCase> {};

// The walk goes from the innermost bundle outwards. Only allowQuick ends it with an allow; after
// allow, needsMoreData or askFirst it goes on, and the browser's block decides.
TEST_P(RuleWalkTest, AQuickAllowInAChildWinsOverTheParentsBlockAPlainAllowDoesNot) {
    // The helper's chain: its own bundle inside the browser's.
    processes->table[11] = FakeProcess{"/usr/lib/browser/helper"};
    // Listed from the inside out. The rule keys below are built from the first field of each
    // entry, giving "browser" and "helper|browser"; the paths play no part in them.
    coalescing->byPath["/usr/lib/browser/helper"] = {{"helper", "/usr/lib/browser/helper", nullptr},
                                                     {"browser", "/usr/bin/browser", nullptr}};
    engine->enabled = true;
    // Makes both bundles exist before their rules arrive, so the rules are not parked. Its verdict
    // is of no interest, as there are no rules yet.
    newFlow(open(11, "93.184.216.34", 443));
    setRules("browser", {makeRule(1, RuleVerdict::block)});
    setRules("helper|browser", {makeRule(2, GetParam().child)});
    auto flow = open(11, "93.184.216.34", 443);
    EXPECT_EQ(newFlow(flow), GetParam().expected);
}

// The last argument names each instance after its case, such as AllowQuick, where gtest would
// otherwise number them. The names must be unique and hold only characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, RuleWalkTest,
                         ::testing::Values(ChainCase{"AllowQuick", RuleVerdict::allowQuick, FlowVerdict::allow},
                                           ChainCase{"Allow", RuleVerdict::allow, FlowVerdict::block},
                                           ChainCase{"NeedsMoreData", RuleVerdict::needsMoreData, FlowVerdict::block},
                                           ChainCase{"AskFirst", RuleVerdict::askFirst, FlowVerdict::block}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, AnUnimplementedRuleVerdictIsLoggedAndChangesNothing) {
    engine->enabled = true;
    newFlow(open(10, "93.184.216.34", 443));
    // The bundle exists through the flow above. Inherit is its only rule, so once that is passed
    // over nothing blocks and the flow is allowed.
    setRules("/usr/bin/browser", {makeRule(1, RuleVerdict::inherit)});
    EXPECT_EQ(newFlow(open(10, "93.184.216.34", 443)), FlowVerdict::allow);
    EXPECT_TRUE(logs.contains("RuleMerger", "FIXME: Rule evaluation Inherit not implemented"));
}

TEST_F(EngineTest, ABundleThatDoesNotAllowBlockingStopsTheWalkUnlessInFullLockdown) {
    engine->enabled = true;
    auto first = open(10, "93.184.216.34", 443);
    // The bundle comes into being with this flow; without it bundle() below would have nothing to
    // return for setAllowsBlocking().
    newFlow(first);
    setRules("/usr/bin/browser", {makeRule(1, RuleVerdict::block)});
    const auto browser = bundle("/usr/bin/browser");
    onModel([&] { browser->setAllowsBlocking(false); });
    auto flow = open(10, "93.184.216.34", 443);
    EXPECT_EQ(newFlow(flow), FlowVerdict::allow);
    // Evaluating the same flow again exposes the match behind the verdict. The hardwired item
    // tells this allow, made by the bypass, from one where no rule applied.
    const auto match = evaluate(flow);
    EXPECT_TRUE(match.match);
    EXPECT_TRUE(match.matching.contains(MatchItem::hardwired));
    EXPECT_EQ(match.verdict, FlowVerdict::allow);
    EXPECT_TRUE(logs.contains("Parent bundle /usr/bin/browser does not allow blocking, bypassing rule evaluation"));

    // Only the flag changes: same flow, same rule, and the bundle still does not allow blocking.
    // The block rule now counts, and the hardwired item is gone.
    engine->fullLockdown = true;
    const auto locked = evaluate(flow);
    EXPECT_EQ(locked.verdict, FlowVerdict::block);
    EXPECT_FALSE(locked.matching.contains(MatchItem::hardwired));
}

TEST_F(EngineTest, ABlockedFlowLeavesNoFlowOrStatisticsChangeButItsMatchIsSent) {
    engine->enabled = true;
    blockBrowser();
    clearSent();
    auto flow = open(10, "93.184.216.34", 443);
    EXPECT_EQ(newFlow(flow), FlowVerdict::block);
    const auto sent = sentTexts();
    // Searched for as a part of each text, so an entry of any kind that names this flow, "New Flow
    // …" as much as "Delete Flow …", fails the test.
    const std::string flowText = "Flow " + flow->identifier().uuidString();
    for (const auto& text : sent) {
        EXPECT_EQ(text.find(flowText), std::string::npos) << text;
        EXPECT_EQ(text.find("FlowStatisticsDelta"), std::string::npos) << text;
    }
    // The match is the one thing that must survive when the flow's own changes are withdrawn, or
    // the application would not hear of the block.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "New RuleMatch"), sent.end());
    // Its new, verdict and delete entries.
    EXPECT_TRUE(logs.contains("Removed 3 change(s) associated with flow " + flow->identifier().uuidString()));
    EXPECT_FALSE(treeFlow(flow)) << "a blocked TCP flow leaves the tree at once";
}

// A connect or send refused before anything left, as a flow source reports it:
// a new flow, then its close unless the answer ended it. The attempt is listed
// under its application as a closed, blocked flow to its destination (TCP and
// UDP alike; also when the tree's rules no longer block it, for it was refused),
// and nothing about it is logged as an error.
TEST_F(EngineTest, ARefusedAttemptIsListedUnderItsApplicationAsABlockedFlowToItsDestination) {
    engine->enabled = true;
    blockBrowser();
    struct Case {
        pid_t pid;
        const char* bundle;
        int protocol;
        const char* remote;
        std::uint16_t port;
    };
    // The mail case has no block rule, since blockBrowser() covers the browser only. It shows that
    // the refusal itself makes the verdict, not the rules of the application.
    const Case cases[] = {
        {10, "/usr/bin/browser", kSocketProtocolTCP, "93.184.216.34", 8443},
        {10, "/usr/bin/browser", kSocketProtocolUDP, "2001:db8::7", 5353},
        {20, "/usr/bin/mail", kSocketProtocolTCP, "192.0.2.9", 993},
    };
    std::uint64_t attempt = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bundle) + " " + c.remote);
        clearSent();
        // The checks below include lines that must be absent, so each case starts with an empty
        // log and an empty send list.
        logs.clear();
        // The marker is or-ed with a running count, so the attempts carry marker | 1, marker | 2
        // and marker | 3. They are distinct flows, and isRefusedAttempt() knows each of them. The
        // count must not reach into the marker's bits.
        auto refused =
            test::platformFlow(NEFilterFlow::refusedAttemptCookies | ++attempt, c.pid, c.remote, c.port, c.protocol);
        // Keeps the platform object alive, since the engine refers to it only weakly, and lets the
        // loop at the end find the attempts again.
        flows.push_back(refused);
        const FlowVerdict verdict = newFlow(refused);
        EXPECT_EQ(verdict, FlowVerdict::block);
        if (verdict != FlowVerdict::block)
            engine->handle(FilterEngine::Event::flowClosed, refused, std::nullopt, 0, 0, 0);
        const auto listed = treeFlow(refused);
        ASSERT_TRUE(listed) << "the refused attempt is listed";
        EXPECT_EQ(listed->verdict(), FlowVerdict::block);
        EXPECT_EQ(listed->status(), FlowStatus::closed);
        ASSERT_TRUE(listed->remoteEndpoint());
        EXPECT_EQ(listed->remoteEndpoint()->host().description(), c.remote);
        EXPECT_EQ(listed->remoteEndpoint()->port(), c.port);
        const auto process = listed->process();
        ASSERT_TRUE(process);
        ASSERT_TRUE(process->parentBundle());
        EXPECT_EQ(process->parentBundle()->uniqueKey(), c.bundle);
        // The application hears of it: its flow entry is sent, not taken back.
        const auto sent = sentTexts();
        EXPECT_NE(std::find(sent.begin(), sent.end(), "New Flow " + refused->identifier().uuidString()), sent.end());
        EXPECT_EQ(std::find(sent.begin(), sent.end(), "Delete Flow " + refused->identifier().uuidString()), sent.end());
        EXPECT_FALSE(logs.contains("Closing a non-existing flow"));
        EXPECT_FALSE(logs.contains("Closing a non-open flow"));
    }
    // Unblocking the application later does not rewrite what happened to its attempts.
    setRules("/usr/bin/browser", {});
    // The fixture's list can also hold ordinary flows made by open(); those are skipped, as only
    // the attempts must keep their verdict.
    for (const auto& refused : flows) {
        if (!refused->isRefusedAttempt()) continue;
        const auto listed = treeFlow(refused);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->verdict(), FlowVerdict::block) << refused->description();
    }
}

TEST_F(EngineTest, BlockedFlowsRetriedInABurstAreLoggedOnceASecondWithTheCountOfTheOthers) {
    engine->enabled = true;
    blockBrowser();
    logs.clear();
    std::vector<std::shared_ptr<NEFilterSocketFlow>> burst;
    // The test clock is not advanced inside the loop, so all five flows fall into the same second:
    // the first is logged and four are only counted.
    for (int i = 0; i < 5; ++i) {
        burst.push_back(open(10, "93.184.216.34", 443));
        EXPECT_EQ(newFlow(burst.back()), FlowVerdict::block) << i;
    }
    EXPECT_EQ(logs.count("Removing blocked flow "), 1u);
    EXPECT_EQ(logs.count(" change(s) associated with flow "), 1u);
    // The one pair of lines belongs to the first flow of the burst, so a block after a quiet time
    // is reported at once and not held back.
    EXPECT_TRUE(logs.contains("Removed 3 change(s) associated with flow " + burst.front()->identifier().uuidString()));

    // 1.5 seconds is past the one-second limit, so the next blocked flow is logged again. It also
    // reports the 5 - 1 = 4 flows that went without a line.
    clock->advance(1.5);
    auto later = open(10, "93.184.216.34", 443);
    EXPECT_EQ(newFlow(later), FlowVerdict::block);
    EXPECT_EQ(logs.count("Removing blocked flow "), 2u);
    EXPECT_TRUE(logs.contains("(4 other blocked flow(s) not logged since the last one)"));
    EXPECT_TRUE(logs.contains("Removed 3 change(s) associated with flow " + later->identifier().uuidString()));
}

TEST_F(EngineTest, ARuleChangeLogsTheFirstFewFlowsItBlocksAndCountsTheRest) {
    // Running flows per application; each case blocks its applications in one rule set.
    struct Case {
        // One entry for each application, its value being the number of flows that application has
        // running when the rules arrive.
        std::vector<int> flows;
        std::size_t lines;
        const char* countLine;  // nullptr: every flow had its lines
    };
    // At most five flows get their lines. Five flows just fit, so there is no count line; 12 leave
    // 12 - 5 = 7 to count, and 3 + 4 = 7 in two applications leave 2.
    const std::vector<Case> cases = {
        {{3}, 3, nullptr},
        {{5}, 5, nullptr},
        {{12}, 5, "Blocked and removed 7 more active flow(s) without a line each"},
        // The bound holds for the whole change, not for each application in it.
        {{3, 4}, 5, "Blocked and removed 2 more active flow(s) without a line each"},
    };
    // Runs on through all cases, so each application has a process and path of its own and meets
    // no rule left by an earlier case.
    pid_t pid = 100;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // The case before left filtering on. With it off the flows start undisturbed and are still
        // running when the rule set arrives.
        engine->enabled = false;
        XPCPayload::RuleSet ruleSet;
        std::size_t total = 0;
        for (const int count : cases[i].flows) {
            const std::string path = "/usr/bin/app" + std::to_string(pid);
            processes->table[pid] = FakeProcess{path};
            for (int f = 0; f < count; ++f) newFlow(open(pid, "93.184.216.34", 443));
            const auto rule = makeRule(static_cast<int>(pid), RuleVerdict::block);
            ruleSet[path] = {RuleTransport(std::nullopt, rule)};
            total += static_cast<std::size_t>(count);
            ++pid;
        }
        engine->enabled = true;
        // The flow source keeps its verdicts from case to case, so only the growth of the list
        // belongs to this one.
        const std::size_t takenBefore = flowSource->taken().size();
        logs.clear();
        // All applications go in with a single call because the limit counts per rule change; one
        // call for each would allow five lines every time.
        onModel([&] { engine->applyRuleSet(ruleSet); });
        // Leaving out log lines must not leave out work: each flow gets its verdict at the flow
        // source, also those that are only counted.
        EXPECT_EQ(flowSource->taken().size() - takenBefore, total) << "every flow is blocked, logged or not";
        EXPECT_EQ(logs.count("Blocking active flow "), cases[i].lines);
        EXPECT_EQ(logs.count("Removing blocked flow "), cases[i].lines);
        EXPECT_EQ(logs.count("Blocked and removed "), cases[i].countLine ? 1u : 0u);
        if (cases[i].countLine) {
            EXPECT_TRUE(logs.contains("FilterEngine", cases[i].countLine));
        }
    }
}

// Host names come from the network and paths from the processes: a huge one
// must not make a huge log line, nor one with a line break a second, forged line.
TEST_F(EngineTest, NamesFromTheNetworkAndProcessesAreLoggedOnOneBoundedLine) {
    engine->enabled = true;
    // `n` tells the feeds apart: each one has its own process and address.
    const auto addressOf = [](int n) { return "192.0.2." + std::to_string(n + 1); };
    const auto pathOf = [](int n) { return "/usr/bin/app" + std::to_string(n); };
    // A text that marks the log line under test, and the steps that make the engine write it with
    // the given name in it.
    struct Site {
        const char* line;
        std::function<void(const std::string&, int)> feed;
    };
    const std::vector<Site> sites = {
        {"Removing blocked flow ",  // a running flow, blocked by a rule change
         [&](const std::string& name, int n) {
             // The name is registered before the flow is opened, so it is there when the engine
             // looks up the remote address.
             fakes.names->names[addressOf(n)] = name;
             processes->table[40 + n] = FakeProcess{pathOf(n)};
             newFlow(open(40 + n, addressOf(n), 443));
             setRules(pathOf(n), {makeRule(1, RuleVerdict::block)});
         }},
        {"Removing blocked flow ",  // a new flow, blocked as it starts
         [&](const std::string& name, int n) {
             processes->table[40 + n] = FakeProcess{pathOf(n)};
             // With filtering off, the plain flow creates the bundle and is not blocked by the
             // rule that follows. Otherwise it would write the same kind of line itself, without
             // the long name.
             engine->enabled = false;
             newFlow(open(40 + n, "93.184.216.34", 443));
             setRules(pathOf(n), {makeRule(1, RuleVerdict::block)});
             engine->enabled = true;
             fakes.names->names[addressOf(n)] = name;
             clock->advance(2.0);  // past the last blocked flow's line
             newFlow(open(40 + n, addressOf(n), 443));
         }},
        {"bypassing rule evaluation for process ",  // the process's own path
         [&](const std::string& name, int n) {
             // The number goes behind the name, so the two paths differ while the huge text and
             // its line break stay in the path, which is also the bundle's key.
             const std::string path = name + std::to_string(n);
             processes->table[40 + n] = FakeProcess{path};
             newFlow(open(40 + n, "93.184.216.34", 443));
             const auto own = bundle(path);
             // A failing ASSERT leaves only this lambda, not the test; the check after the feed
             // still runs.
             ASSERT_TRUE(own);
             onModel([&] { own->setAllowsBlocking(false); });
             newFlow(open(40 + n, "93.184.216.34", 443));
         }},
        {"not in map, either closed or not seen before",  // the identity a process claims
         [&](const std::string& name, int n) {
             // The flow is never passed to newFlow(), so the report meets an identifier that the
             // tree does not hold. The name is the identity its process claims.
             flows.push_back(test::platformFlow(++cookie, 40 + n, "93.184.216.34", 443, kSocketProtocolTCP, name));
             onModel([&] { engine->handleStatisticsReport(flows.back(), 100, 200); });
         }},
    };
    // The first name has its break after four characters, where shortening alone would leave it
    // in. The second has it behind 1 << 20 = 1,048,576 characters, together with a carriage
    // return.
    const std::vector<std::string> names = {"evil\nkestovar: forged line" + std::string(1u << 20, 'x'),
                                            std::string(1u << 20, 'x') + "\r\nkestovar: forged line"};
    int n = 0;
    for (const auto& site : sites) {
        for (const auto& name : names) {
            SCOPED_TRACE(std::string(site.line) + name.substr(0, 20));
            // A fresh capture for each feed, so the check looks at the lines of this feed alone.
            LogCapture capture;
            site.feed(name, n++);
            EXPECT_TRUE(testing::boundedSingleLines(capture, site.line));
        }
    }
}

TEST_F(EngineTest, RuleSetsReevaluateTheirBundlesSubtreeOrTheWholeTree) {
    engine->enabled = true;
    auto browserFlow = open(10, "93.184.216.34", 443);
    auto mailFlow = open(20, "93.184.216.34", 443);
    newFlow(browserFlow);
    newFlow(mailFlow);
    const auto block = [](int id) { return RuleTransport(std::nullopt, makeRule(id, RuleVerdict::block)); };

    // One entry: only that bundle's flows.
    onModel([&] { engine->applyRuleSet({{"/usr/bin/browser", {block(1)}}}); });
    EXPECT_EQ(logs.count("Reevaluating pending rules for "), 1u);
    EXPECT_TRUE(logs.contains("Reevaluating pending rules for /usr/bin/browser"));
    EXPECT_FALSE(treeFlow(browserFlow)) << "blocked and removed";
    EXPECT_TRUE(treeFlow(mailFlow));
    // An ASSERT, because the lines below index the list. Exactly one entry also shows that the
    // mail flow was given no verdict.
    ASSERT_EQ(flowSource->taken().size(), 1u);
    EXPECT_EQ(flowSource->taken()[0].flow, browserFlow->identifier());
    EXPECT_EQ(flowSource->taken()[0].kind, NEFilterVerdictKind::drop);
    EXPECT_EQ(flowSource->taken()[0].frequency, NEFilterReportFrequency::high);
    EXPECT_EQ(flowSource->taken()[0].direction, NETrafficDirection::any);
    EXPECT_TRUE(logs.contains("Blocking active flow "));

    // One entry for a key no bundle has yet: parked, nothing evaluated.
    logs.clear();
    onModel([&] { engine->applyRuleSet({{"/usr/bin/unknown", {block(2)}}}); });
    EXPECT_EQ(logs.count("Reevaluating pending rules for "), 0u);

    // Two entries: from the root.
    onModel([&] { engine->applyRuleSet({{"/usr/bin/mail", {block(3)}}, {"/usr/bin/other", {}}}); });
    // The entry for /usr/bin/other holds no rules; it is there to make the set two entries long,
    // which starts the evaluation at the root.
    EXPECT_TRUE(logs.contains("Reevaluating pending rules for /usr/bin/mail"));
    EXPECT_FALSE(treeFlow(mailFlow));
    // The confirmation of each rule set goes to the application.
    const auto sent = sentTexts();
    // Three rule sets were applied above, including the parked one, so at least three
    // confirmations are due. More are accepted.
    EXPECT_GE(std::count_if(sent.begin(), sent.end(), [](const std::string& t) { return t.starts_with("Update RuleSet"); }),
              3);
}

TEST_F(EngineTest, SwitchingFilteringOnReevaluatesLiveFlows) {
    auto flow = open(10, "93.184.216.34", 443);
    newFlow(flow);
    // The rule is stored although filtering is off; it takes effect on the running flow only with
    // the evaluation below.
    setRules("/usr/bin/browser", {makeRule(1, RuleVerdict::block)});
    EXPECT_TRUE(treeFlow(flow)) << "filtering is off";
    engine->enabled = true;  // as the service does, from its own queue
    onModel([&] { engine->reevaluateAllRules(); });
    EXPECT_TRUE(logs.contains("Reevaluating all rules…"));
    EXPECT_FALSE(treeFlow(flow));
    // Filtering stays on, so the allow that follows shows that the block rule is really gone.
    onModel([&] { engine->removeAllRules(); });
    EXPECT_EQ(newFlow(open(10, "93.184.216.34", 443)), FlowVerdict::allow);
}

TEST_F(EngineTest, MessagesFromTheApplicationApplyRuleSetsLogPingsAndIgnoreTheRest) {
    engine->enabled = true;
    auto flow = open(10, "93.184.216.34", 443);
    newFlow(flow);
    engine->receive(SerializedUpdate(SerializedUpdate::UpdateType::new_, XPCPayload::ping()));
    // A flow sent by the application is one of the messages to be ignored; the last check makes
    // sure that its identifier did not enter the tree.
    engine->receive(SerializedUpdate(SerializedUpdate::UpdateType::new_,
                                     XPCPayload::flow(10, std::make_shared<Flow>(test::uuid(5), nullptr))));
    // The rule set arrives as a delete_ update and is applied all the same: the browser's running
    // flow is blocked, so the update type does not decide here.
    engine->receive(SerializedUpdate(
        SerializedUpdate::UpdateType::delete_,
        XPCPayload::bundleRuleSet({{"/usr/bin/browser", {RuleTransport(std::nullopt, makeRule(1, RuleVerdict::block))}}})));
    // The engine's queue is flushed first: what it passes on to the model queue is there to be
    // waited for only once this has finished.
    engine->queue()->flush();
    engine->modelQueue()->flush();
    EXPECT_EQ(logs.count("Received UI ping"), 1u);
    EXPECT_FALSE(treeFlow(flow));
    onModel([&] { EXPECT_FALSE(engine->model().flowMap.contains(test::uuid(5))); });
}

TEST_F(EngineTest, AReportOfAnUnknownFlowEntersItAndBlocksItWhenItsRulesSaySo) {
    engine->enabled = true;
    blockBrowser();
    // Taken after blockBrowser(), so verdicts from the preparation are not mistaken for those of
    // the reports.
    const auto before = flowSource->taken().size();
    // Opened but not given to newFlow(), so the statistics report is the first the engine hears of
    // it.
    auto unseen = open(10, "93.184.216.34", 443);
    onModel([&] { engine->handleStatisticsReport(unseen, 100, 200); });
    EXPECT_TRUE(logs.contains("Blocking active (from report) flow "));
    ASSERT_EQ(flowSource->taken().size(), before + 1);
    EXPECT_EQ(flowSource->taken().back().flow, unseen->identifier());
    EXPECT_EQ(flowSource->taken().back().kind, NEFilterVerdictKind::drop);

    auto allowed = open(20, "93.184.216.34", 443);
    onModel([&] { engine->handleStatisticsReport(allowed, 100, 200); });
    ASSERT_TRUE(treeFlow(allowed));
    // The first count of the report, 100, is kept as the input total. The flow is entered but gets
    // no new verdict, so the list stays at before + 1.
    EXPECT_EQ(treeFlow(allowed)->backendStatistics().lastTotalInput, 100);
    EXPECT_EQ(flowSource->taken().size(), before + 1);
}

TEST_F(EngineTest, StoppingReleasesEveryHeldLiveFlowWithAnAllowAndEmptiesTheTree) {
    engine->enabled = true;
    auto dns = open(10, "127.0.0.53", 53, kSocketProtocolUDP);             // needs more data
    auto allowed = open(10, "93.184.216.34", 443);                        // allowed: not held
    newFlow(dns);
    newFlow(allowed);
    setRules("/usr/bin/mail", {makeRule(1, RuleVerdict::block)});        // parked until mail appears
    auto blocked = open(20, "93.184.216.36", 443, kSocketProtocolUDP);   // blocked; UDP stays 30 s
    EXPECT_EQ(newFlow(blocked), FlowVerdict::block);
    auto askedAgain = open(10, "93.184.216.37", 443);
    newFlow(askedAgain);
    // The verdict is set by hand to make a flow that still waits for an answer. A TCP flow that
    // was simply allowed would not be held.
    onModel([&] { engine->model().flowMap.at(askedAgain->identifier())->setVerdict(FlowVerdict::ask); });
    auto goneToo = open(10, "93.184.216.38", 443);
    newFlow(goneToo);
    onModel([&] { engine->model().flowMap.at(goneToo->identifier())->setVerdict(FlowVerdict::ask); });
    // Both strong references must go, the fixture's here and the local one below. The tree then
    // still has the flow, waiting like the one before, but there is no platform object left to
    // release.
    flows.erase(std::find(flows.begin(), flows.end(), goneToo));
    goneToo.reset();
    const auto before = flowSource->taken().size();

    engine->stop();
    std::vector<UUID> released;
    for (std::size_t i = before; i < flowSource->taken().size(); ++i) {
        EXPECT_EQ(flowSource->taken()[i].kind, NEFilterVerdictKind::allow);
        released.push_back(flowSource->taken()[i].flow);
    }
    // The order of release is not part of the rule, so both lists are sorted before they are
    // compared.
    std::sort(released.begin(), released.end());
    // Held are the flow that needs data, the blocked UDP flow and the one set to ask. The allowed
    // flow has passed already and the dropped one has no object, which leaves the 3 of the log
    // line.
    std::vector<UUID> expected{dns->identifier(), blocked->identifier(), askedAgain->identifier()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(released, expected);
    EXPECT_TRUE(logs.contains("Released 3 flow(s)"));
    EXPECT_TRUE(logs.contains("FilterEngine", "Stop"));
    onModel([&] {
        EXPECT_TRUE(engine->model().flowMap.empty());
        EXPECT_EQ(engine->liveSocketFlowCount(), 0u);
    });
}

TEST_F(EngineTest, ThePlatformFlowsAreHeldOnlyWhileTheirFlowsAreInTheTree) {
    engine->enabled = true;
    auto tcp = open(10, "93.184.216.34", 443);
    auto udp = open(10, "93.184.216.34", 443, kSocketProtocolUDP);
    newFlow(tcp);
    newFlow(udp);
    onModel([&] { EXPECT_EQ(engine->liveSocketFlowCount(), 2u); });
    // Weakly: the engine does not keep a flow the platform let go of.
    std::weak_ptr<NEFilterSocketFlow> weakTcp = tcp;
    engine->handle(FilterEngine::Event::flowClosed, tcp, std::nullopt, 0, 10, 20);
    engine->handle(FilterEngine::Event::flowClosed, udp, std::nullopt, 0, 10, 20);
    // The count falls to 0 although the UDP flow stays in the tree: closing lets go of the
    // platform flow, whether or not the entry remains.
    onModel([&] { EXPECT_EQ(engine->liveSocketFlowCount(), 0u); });
    EXPECT_FALSE(treeFlow(tcp));
    EXPECT_TRUE(treeFlow(udp)) << "a closed UDP flow stays a while";
    // Drops the fixture's references, and the next line the local one. If the engine kept a strong
    // reference anywhere, the weak pointer would not expire.
    flows.clear();
    tcp.reset();
    EXPECT_TRUE(weakTcp.expired());

    // A flow that leaves the tree for another reason lets go of its platform flow too.
    auto again = open(20, "93.184.216.34", 443);
    newFlow(again);
    setRules("/usr/bin/mail", {makeRule(1, RuleVerdict::block)});
    EXPECT_FALSE(treeFlow(again));
    onModel([&] { EXPECT_EQ(engine->liveSocketFlowCount(), 0u); });
}

// The platform may hand over a new object for a flow the tree holds: verdicts
// given later (a rule that arrives) reach the object of the latest event.
TEST_F(EngineTest, ATreeFlowFollowsThePlatformsLatestObjectOfItsIdentifier) {
    engine->enabled = true;
    auto first = open(10, "93.184.216.34", 443);
    newFlow(first);
    // Uses the cookie as open() left it, without counting on, so the new object has the identifier
    // of the first. No other flow may be opened in between.
    auto second = test::platformFlow(cookie, 10, "93.184.216.34", 443, kSocketProtocolTCP);
    ASSERT_EQ(second->identifier(), first->identifier());
    engine->handle(FilterEngine::Event::outboundData, second, std::nullopt, 0, std::nullopt, std::nullopt);
    const auto held = treeFlow(first);
    ASSERT_TRUE(held);
    // The second object came with a data event, not with a new flow, and has still taken the place
    // of the first.
    onModel([&] { EXPECT_EQ(platformFlowOf(held->socketFlow()), second); });
    // The same object again keeps its view.
    std::shared_ptr<SocketFlowView> view;
    onModel([&] { view = held->socketFlow(); });
    engine->handle(FilterEngine::Event::inboundData, second, std::nullopt, 0, std::nullopt, std::nullopt);
    // Compares the pointers, not the contents: an event with the object already held must not
    // build a new view.
    onModel([&] { EXPECT_EQ(held->socketFlow(), view); });
    flows.push_back(second);
}

TEST_F(EngineTest, TheFlagsMayBeWrittenFromAnotherThreadWhileFlowsAreEvaluated) {
    blockBrowser();
    std::atomic<bool> done{false};
    std::thread service([&] {
        // The remainders by 2 and 3 bring up all four combinations of the flags within four
        // rounds: both on, both off, then each of them on alone.
        for (int i = 0; !done; ++i) {
            engine->enabled = (i % 2) == 0;
            engine->fullLockdown = (i % 3) == 0;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const auto verdict = newFlow(open(10, "93.184.216.34", 443));
        // Which verdict comes depends on timing, so either one passes. The loop is there to make
        // reads and writes of the flags overlap.
        EXPECT_TRUE(verdict == FlowVerdict::allow || verdict == FlowVerdict::block);
    }
    // Must come before join(), as the other thread loops until it sees this.
    done = true;
    service.join();
    // With the other thread ended, the flag has one writer again and the verdict is certain: block
    // when on, allow when off.
    engine->enabled = true;
    EXPECT_EQ(newFlow(open(10, "93.184.216.34", 443)), FlowVerdict::block);
    engine->enabled = false;
    EXPECT_EQ(newFlow(open(10, "93.184.216.34", 443)), FlowVerdict::allow);
}

TEST_F(EngineTest, TheModelDumpIsTheTreesDump) {
    newFlow(open(10, "93.184.216.34", 443));
    std::string dump;
    // The text arrives through a callback that writes to a local variable, so the callback must
    // have run by the time the comparison is made.
    onModel([&] { engine->modelDump([&](std::string text) { dump = std::move(text); }); });
    std::string expected;
    onModel([&] { expected = engine->model().dump(); });
    EXPECT_EQ(dump, expected);
    // Two empty texts would be equal too; finding the browser's path shows that the dump has
    // content.
    EXPECT_NE(dump.find("/usr/bin/browser"), std::string::npos);
}

}  // namespace
}  // namespace kestovar

namespace kestovar {
namespace {

using test::EngineTest;

TEST_F(EngineTest, TheChangesOfAnEventAreSentBeforeHandleReturns) {
    auto flow = open(10, "93.184.216.34", 443);
    newFlow(flow);
    std::vector<std::string> seen;
    {
        // The list is copied under its lock, and the searches below work on the copy without
        // holding it.
        std::lock_guard lock(sentMutex);  // no flush of the queue: what handle() sent by itself
        seen = sent;
    }
    const std::string flowText = "New Flow " + flow->identifier().uuidString();
    EXPECT_NE(std::find(seen.begin(), seen.end(), flowText), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "New RuleMatch"), seen.end());
    // Nothing may be left waiting in the model either: the changes were sent, not put off to a
    // later event.
    onModel([&] { EXPECT_TRUE(engine->model().pendingUpdates.empty()); });
}

}  // namespace
}  // namespace kestovar
