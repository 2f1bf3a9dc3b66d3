// Batches of events: a source that hands several events over in one go gets
// each verdict at once, and the model changes of the whole batch leave once,
// after its last event, exactly as they would have left one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "tests/extension/engine/EngineTestSupport.h"

namespace kestovar {
namespace {

using test::EngineTest;
using test::makeRule;

// Every batch an engine sent, as the descriptions of its changes, and whether it was marked as
// a part that others follow.
struct BatchedSends {
    // Guards both vectors, which the sender fills and the tests read.
    std::mutex mutex;
    std::vector<std::vector<std::string>> batches;
    // parts[i] belongs to batches[i], as the sender appends to both under one lock. True means
    // that more sends of the same batch follow.
    std::vector<bool> parts;

    // The returned function keeps a plain pointer to this object, so declare the BatchedSends
    // before the engine that uses it; it is then destroyed after the test's own hold on the
    // engine.
    FilterEngine::Sender sender() {
        return [this](EncodedUpdates batch, bool more) {
            std::vector<std::string> texts;
            // Changes are kept as text so that two engines' output can be compared and searched
            // for a flow's identifier.
            for (auto& u : batch) texts.push_back(u.volatileUpdate->description());
            std::lock_guard lock(mutex);
            batches.push_back(std::move(texts));
            parts.push_back(more);
        };
    }
    // Counts sends, not changes; an empty send counts as one.
    std::size_t count() {
        std::lock_guard lock(mutex);
        return batches.size();
    }
    // Joins the sends in order and so hides where one ended and the next began. That lets a run
    // sent event by event be compared with a run sent in one go.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        std::vector<std::string> joined;
        for (const auto& b : batches) joined.insert(joined.end(), b.begin(), b.end());
        return joined;
    }
};

// One event of a script, on flow `flow` of the script's flows.
struct BatchStep {
    enum Kind { open, close, report, enable } kind;
    std::size_t flow;
};

class EngineBatchTest : public EngineTest {
protected:
    // The script's flows: browser TCP, mail UDP, browser TCP again (opened and closed in the batch).
    std::vector<std::shared_ptr<NEFilterSocketFlow>> scriptFlows() {
        // Each call makes new flow objects from the same cookies, processes and endpoints. The
        // tests compare texts that contain flow identifiers across two engines, so the identifiers
        // must come out equal for both sets.
        return {test::platformFlow(101, 10, "93.184.216.34", 443),
                test::platformFlow(102, 20, "198.51.100.7", 4500, kSocketProtocolUDP),
                test::platformFlow(103, 10, "93.184.216.34", 80)};
    }
    // The steps of the three flows are interleaved, so a batch that grouped changes by flow
    // instead of by event would show a different order.
    const std::vector<BatchStep> script{{BatchStep::open, 0},   {BatchStep::open, 1},  {BatchStep::report, 0},
                                        {BatchStep::open, 2},   {BatchStep::close, 0}, {BatchStep::report, 1},
                                        {BatchStep::close, 2}};

    // Runs the script on `target` (statistics reports queued as the provider queues them) and
    // answers the verdict of each open and close, in order.
    static std::vector<FlowVerdict> run(FilterEngine& target, const std::vector<BatchStep>& steps,
                                        const std::vector<std::shared_ptr<NEFilterSocketFlow>>& flows) {
        std::vector<FlowVerdict> verdicts;
        for (const auto& step : steps) {
            const auto& flow = flows[step.flow];
            switch (step.kind) {
            case BatchStep::open:
                // Opens and closes go through handle on the calling thread and give a verdict
                // each; this script yields five verdicts for its seven steps.
                verdicts.push_back(
                    target.handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt));
                break;
            case BatchStep::close:
                verdicts.push_back(target.handle(FilterEngine::Event::flowClosed, flow, std::nullopt, 0, 300, 400));
                break;
            case BatchStep::report:
                // The flow is captured by value, which keeps it alive until the queue gets to it,
                // but the engine by reference. A caller must therefore flush the model queue
                // before letting go of the engine. The report adds nothing to the verdicts.
                target.modelQueue()->async([&target, flow] { target.handleStatisticsReport(flow, 100, 200); });
                break;
            case BatchStep::enable:  // as the service switches filtering on, before its re-evaluation runs
                target.enabled = true;
                break;
            }
        }
        return verdicts;
    }

    // A separate engine beside the fixture's own, sharing its provider and attribution sources but
    // sending to the given recorder.
    std::shared_ptr<FilterEngine> makeEngine(BatchedSends& sends) {
        auto made = FilterEngine::make(provider, sources, sends.sender());
        made->modelQueue()->sync([&] { made->setResolverConfiguration(resolvConf); });
        made->enabled = true;
        return made;
    }
};

TEST_F(EngineBatchTest, ABatchSendsWhatItsEventsChangedOnceAfterTheLastInTheSameOrder) {
    BatchedSends oneByOne, batched;
    auto plain = makeEngine(oneByOne);
    auto gathering = makeEngine(batched);

    const auto plainFlows = scriptFlows();
    const auto plainVerdicts = run(*plain, script, plainFlows);
    // Reports are only queued by the script, so the queue has to run dry before the sends are
    // complete.
    plain->modelQueue()->flush();

    const auto batchFlows = scriptFlows();
    gathering->beginBatch();
    const auto batchVerdicts = run(*gathering, script, batchFlows);
    // Flushed while the batch is still open, so the zero below means that the changes are held,
    // not that queued work has yet to run.
    gathering->modelQueue()->flush();
    EXPECT_EQ(batched.count(), 0u) << "nothing leaves while the batch is open";
    gathering->endBatch();
    gathering->modelQueue()->flush();

    EXPECT_EQ(batchVerdicts, plainVerdicts) << "each event still answers its own verdict";
    EXPECT_EQ(batched.count(), 1u);
    // The plain engine must have sent several times, or the single send of the batch would show no
    // gathering.
    ASSERT_GT(oneByOne.count(), 1u);
    const auto expected = oneByOne.all();
    EXPECT_EQ(batched.all(), expected);
    // The flow opened and closed inside the batch is there with both of its changes.
    const std::string third = "Flow " + batchFlows[2]->identifier().uuidString();
    // Changes of the third flow are picked by its identifier. Others may stand between its first
    // and last, so just the two ends are checked.
    std::vector<std::string> ofThird;
    std::copy_if(expected.begin(), expected.end(), std::back_inserter(ofThird),
                 [&](const std::string& t) { return t.find(third) != std::string::npos; });
    ASSERT_GE(ofThird.size(), 2u);
    EXPECT_EQ(ofThird.front(), "New " + third);
    EXPECT_EQ(ofThird.back(), "Delete " + third);
    // Nothing may stay behind in the model, where it would leave with a later event's changes. The
    // list is read on the model queue, which owns it.
    gathering->modelQueue()->sync([&] { EXPECT_TRUE(gathering->model().pendingUpdates.empty()); });
}

// A report that comes after its flow closed enters the flow again; blocked, it
// drops its own changes, never those of the close before it in the batch.
TEST_F(EngineBatchTest, AFlowBlockedAfterItsCloseInTheSameBatchKeepsTheClosesChanges) {
    BatchedSends oneByOne, batched;
    auto plain = makeEngine(oneByOne);
    auto gathering = makeEngine(batched);
    const XPCPayload::RuleSet blockBrowser{
        {"/usr/bin/browser", {RuleTransport(std::nullopt, makeRule(1, RuleVerdict::block))}}};
    for (auto* target : {plain.get(), gathering.get()}) {
        // Filtering is off while the flow opens and closes, so the block rule does not stop it at
        // its first event. The enable step turns filtering on before the report is queued, and so
        // the report is what meets the rule.
        target->enabled = false;
        target->modelQueue()->sync([&] { target->applyRuleSet(blockBrowser); });
    }
    const std::vector<BatchStep> lateReport{
        {BatchStep::open, 0}, {BatchStep::close, 0}, {BatchStep::enable, 0}, {BatchStep::report, 0}};
    // Drops whatever the setup sent. The parts are left as they are, since this test does not look
    // at them.
    oneByOne.batches.clear();
    batched.batches.clear();

    const auto plainFlows = scriptFlows();
    run(*plain, lateReport, plainFlows);
    plain->modelQueue()->flush();
    const auto batchFlows = scriptFlows();
    gathering->beginBatch();
    run(*gathering, lateReport, batchFlows);
    gathering->endBatch();
    gathering->modelQueue()->flush();

    const auto expected = oneByOne.all();
    const std::string closed = "Delete Flow " + batchFlows[0]->identifier().uuidString();
    // Makes sure the plain run really has the close's change. Otherwise the comparison below would
    // also hold if both engines had lost it.
    ASSERT_NE(std::find(expected.begin(), expected.end(), closed), expected.end());
    EXPECT_EQ(batched.all(), expected);
    // Shows that the late report took the blocking path, without which the test would pass for the
    // wrong reason.
    EXPECT_TRUE(logs.contains("Blocking active (from report) flow "));
}

TEST_F(EngineBatchTest, ABlockedFlowInABatchDropsOnlyItsOwnChanges) {
    BatchedSends sends;
    auto gathering = makeEngine(sends);
    const auto first = test::platformFlow(1, 10, "93.184.216.34", 443);
    // This flow brings the browser's bundle into being before a rule is set for it.
    gathering->handle(FilterEngine::Event::newFlow, first, std::nullopt, 0, std::nullopt, std::nullopt);
    gathering->modelQueue()->sync(
        [&] { gathering->applyRuleSet({{"/usr/bin/browser", {RuleTransport(std::nullopt, makeRule(1, RuleVerdict::block))}}}); });
    // The first flow and the rule set may already have sent something, so the batch is measured
    // against this count.
    const auto before = sends.count();

    // Pid 20 is the mail program, which has no rule here; pid 10 is the browser, which is now
    // blocked.
    auto mail = test::platformFlow(2, 20, "93.184.216.34", 443);
    auto browser = test::platformFlow(3, 10, "93.184.216.34", 443);
    gathering->beginBatch();
    EXPECT_EQ(gathering->handle(FilterEngine::Event::newFlow, mail, std::nullopt, 0, std::nullopt, std::nullopt),
              FlowVerdict::allow);
    EXPECT_EQ(gathering->handle(FilterEngine::Event::newFlow, browser, std::nullopt, 0, std::nullopt, std::nullopt),
              FlowVerdict::block)
        << "blocked at its first event, inside the batch";
    gathering->endBatch();
    gathering->modelQueue()->flush();

    ASSERT_EQ(sends.count(), before + 1);
    const auto sent = sends.batches.back();
    const std::string mailFlow = "New Flow " + mail->identifier().uuidString();
    EXPECT_NE(std::find(sent.begin(), sent.end(), mailFlow), sent.end()) << "an earlier event's change stays";
    for (const auto& text : sent) {
        EXPECT_EQ(text.find("Flow " + browser->identifier().uuidString()), std::string::npos) << text;
    }
    // The text of a match names no flow, so the loop above cannot judge it. Exactly two must be
    // left after the blocked flow's changes are taken out.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "New RuleMatch"), 2);
    EXPECT_TRUE(logs.contains("Removed 3 change(s) associated with flow " + browser->identifier().uuidString()));
}

TEST_F(EngineBatchTest, ALongBatchSendsAlongTheWayAndItsEndSendsTheRest) {
    BatchedSends sends;
    auto gathering = makeEngine(sends);
    std::vector<std::shared_ptr<NEFilterSocketFlow>> made;
    gathering->beginBatch();
    for (std::uint64_t i = 0; i < 400; ++i) {
        // Each flow gets its own cookie and is kept, so that its identifier can be looked for in
        // the sends afterwards.
        made.push_back(test::platformFlow(1000 + i, 10, "93.184.216.34", 443));
        gathering->handle(FilterEngine::Event::newFlow, made.back(), std::nullopt, 0, std::nullopt, std::nullopt);
    }
    // Taken before the end of the batch, so it counts just the sends made along the way.
    const auto duringBatch = sends.count();
    gathering->endBatch();
    gathering->modelQueue()->flush();

    EXPECT_GE(duringBatch, 1u) << "a long burst is handed over in parts";
    EXPECT_LT(duringBatch, 100u) << "not event by event";
    const auto sent = sends.all();
    for (const auto& flow : made) {
        const std::string text = "New Flow " + flow->identifier().uuidString();
        // Exactly once: a change may be neither lost nor repeated where one part ends and the next
        // begins.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), text), 1) << text;
    }
    // Parts may be held back by the sender, but not for long: a send that lets them go comes
    // within a few hundred changes, and the batch's last send is one.
    ASSERT_FALSE(sends.parts.empty());
    EXPECT_FALSE(sends.parts.back()) << "the batch's end lets every part go";
    // Adds up changes until a send not marked as a part lets them go. Three sends of 100 changes,
    // the last one unmarked, would make held 300, pass the limit and count as one write.
    std::size_t held = 0, writes = 0;
    for (std::size_t i = 0; i < sends.batches.size(); ++i) {
        held += sends.batches[i].size();
        if (sends.parts[i]) continue;
        EXPECT_LE(held, 300u) << "send " << i;
        held = 0;
        ++writes;
    }
    // Follows from the limit above: 400 flows with three changes each make 1,200, and at most 300
    // per write needs at least four.
    EXPECT_GE(writes, 4u) << "1,200 changes are let go along the way, not only at the end";
    gathering->modelQueue()->sync([&] { EXPECT_TRUE(gathering->model().pendingUpdates.empty()); });
}

TEST_F(EngineBatchTest, PartsHandedOverBeforeTheEndAreLetGoByAnEmptySendWhenNothingIsLeft) {
    BatchedSends sends;
    auto gathering = makeEngine(sends);
    std::vector<std::shared_ptr<NEFilterSocketFlow>> made;
    gathering->beginBatch();
    // Stops right after the first send within the batch, when no change is left waiting. The bound
    // of 1000 flows ends the loop if no such send comes.
    while (sends.count() == 0 && made.size() < 1000) {
        made.push_back(test::platformFlow(2000 + made.size(), 10, "93.184.216.34", 443));
        gathering->handle(FilterEngine::Event::newFlow, made.back(), std::nullopt, 0, std::nullopt, std::nullopt);
    }
    ASSERT_EQ(sends.count(), 1u);
    EXPECT_TRUE(sends.parts[0]) << "a part, with the rest of the batch to follow";
    gathering->endBatch();
    gathering->modelQueue()->flush();
    ASSERT_EQ(sends.count(), 2u);
    // The end has no changes of its own, but the earlier part was marked as having more to follow,
    // so an empty unmarked send must release it.
    EXPECT_TRUE(sends.batches[1].empty());
    EXPECT_FALSE(sends.parts[1]);

    // Without a batch, every event's changes go at once and unmarked.
    gathering->handle(FilterEngine::Event::newFlow, test::platformFlow(3000, 10, "93.184.216.34", 443),
                      std::nullopt, 0, std::nullopt, std::nullopt);
    ASSERT_EQ(sends.count(), 3u);
    EXPECT_FALSE(sends.batches[2].empty());
    EXPECT_FALSE(sends.parts[2]);
}

TEST_F(EngineBatchTest, AnEndWithoutItsBeginningOnlySendsAndLaterEventsGoOneByOne) {
    BatchedSends sends;
    auto gathering = makeEngine(sends);
    gathering->endBatch();  // the engine came after the source began its batch
    gathering->modelQueue()->flush();
    // Unlike the end of a batch that already handed over a part, this one has nothing to release,
    // so not even an empty send is made.
    EXPECT_EQ(sends.count(), 0u) << "an empty list sends nothing";

    const auto flow = test::platformFlow(7, 10, "93.184.216.34", 443);
    gathering->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt);
    // Also shows that the unmatched end leaves nothing behind that would make later events gather.
    EXPECT_EQ(sends.count(), 1u) << "sent before handle returned: no batch is open";
}

TEST_F(EngineBatchTest, BatchesOfTwoSourcesSendOnceTheLastEnds) {
    BatchedSends sends;
    auto gathering = makeEngine(sends);
    // Two beginnings stand for two sources. The calls carry no source, so one end closes one
    // beginning, whichever it was.
    gathering->beginBatch();
    gathering->beginBatch();
    const auto first = test::platformFlow(8, 10, "93.184.216.34", 443);
    const auto second = test::platformFlow(9, 20, "93.184.216.34", 443);
    gathering->handle(FilterEngine::Event::newFlow, first, std::nullopt, 0, std::nullopt, std::nullopt);
    gathering->endBatch();
    gathering->handle(FilterEngine::Event::newFlow, second, std::nullopt, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(sends.count(), 1u) << "the first end sent what was there; the other batch still gathers";
    gathering->endBatch();
    // The second flow's changes wait for this end and make up the second send.
    gathering->modelQueue()->flush();
    EXPECT_EQ(sends.count(), 2u);
}

}  // namespace
}  // namespace kestovar
