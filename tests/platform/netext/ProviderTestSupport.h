/*
 * Lets a test play a scenario without real time or real traffic. The harness parses the text,
 * gives provider and source to a FilterProviderHost, and moves the clock; events that come due
 * reach the provider's handlers, which note one line each and return the answer the test has set.
 * Work passes between the main queue and the source's queue, so nothing is complete until both
 * have been drained, which start and advance do. Tests then compare the noted lines with the
 * verdicts kept by the source.
 */
#pragma once
// A provider that records every callback and answers as a test tells it, and
// a harness that runs it against a scripted source on a ManualClock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/netext/FilterProvider.h"
#include "platform/netext/FilterProviderHost.h"
#include "platform/netext/FlowScenario.h"
#include "platform/netext/ScriptedFlowSource.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar::testing {

// Takes the verdict by value and returns the changed copy. Without this request a flow produces no
// reports, so tests that expect "report" lines wrap their verdicts in it.
inline NEFilterNewFlowVerdict reporting(NEFilterNewFlowVerdict verdict) {
    verdict.setShouldReport(true);
    verdict.setStatisticsReportFrequency(NEFilterReportFrequency::high);
    return verdict;
}

inline NEFilterDataVerdict reporting(NEFilterDataVerdict verdict) {
    verdict.setShouldReport(true);
    verdict.setStatisticsReportFrequency(NEFilterReportFrequency::high);
    return verdict;
}

// The answers and the settings are not covered by mutex_, so set them before the filter starts.
// The records are covered, and a test reads them through the copying getters.
class RecordingProvider : public NEFilterDataProvider {
public:
    using NewFlowAnswer = std::function<NEFilterNewFlowVerdict(const std::shared_ptr<NEFilterFlow>&)>;
    using DataAnswer = std::function<NEFilterDataVerdict(NETrafficDirection, const std::shared_ptr<NEFilterFlow>&,
                                                         std::size_t, std::span<const std::uint8_t>)>;

    // What it answers unless a test says otherwise: look at 4096 bytes each way, then 16384 more.
    NewFlowAnswer newFlowAnswer = [](const std::shared_ptr<NEFilterFlow>&) {
        return reporting(NEFilterNewFlowVerdict::filterDataVerdict(true, 4096, true, 4096));
    };
    DataAnswer dataAnswer = [](NETrafficDirection, const std::shared_ptr<NEFilterFlow>&, std::size_t,
                               std::span<const std::uint8_t> bytes) {
        return reporting(NEFilterDataVerdict::dataVerdict(bytes.size(), 16384));
    };
    // An empty value is passed on as well: the start then succeeds, but no flow reaches the
    // provider.
    std::optional<NEFilterSettings> settings = NEFilterSettings::everyFlowToProvider();

    // The start completes with the outcome of applying the settings, so refused settings become
    // the start's error. The completion moves into the inner callback because the answer may come
    // after this method has returned.
    void startFilter(StartCompletion completion) override {
        note("start");
        applySettings(settings, [completion = std::move(completion)](std::optional<NEProviderError> error) {
            completion(std::move(error));
        });
    }
    void stopFilter(NEProviderStopReason reason, std::function<void()> completion) override {
        note(fmt::format("stop {}", description(reason)));
        completion();
    }
    NEFilterNewFlowVerdict handleNewFlow(const std::shared_ptr<NEFilterFlow>& flow) override {
        note(fmt::format("new {}", flow->socketCookie()));
        {
            std::lock_guard lock(mutex_);
            // A flow of another type would leave an empty link here, so the list still has one
            // entry per new flow.
            flows_.push_back(std::dynamic_pointer_cast<NEFilterSocketFlow>(flow));  // weakly, as the engine keeps them
        }
        // Called after the lock is released, so an answer may itself call calls() or flows(); the
        // mutex is not recursive.
        return newFlowAnswer(flow);
    }
    NEFilterDataVerdict handleOutboundData(const std::shared_ptr<NEFilterFlow>& flow, std::size_t offset,
                                           std::span<const std::uint8_t> bytes) override {
        // The line reads cookie, offset in this direction, bytes shown: "out 7 @0 +2".
        note(fmt::format("out {} @{} +{}", flow->socketCookie(), offset, bytes.size()));
        keep(bytes);
        return dataAnswer(NETrafficDirection::outbound, flow, offset, bytes);
    }
    NEFilterDataVerdict handleInboundData(const std::shared_ptr<NEFilterFlow>& flow, std::size_t offset,
                                          std::span<const std::uint8_t> bytes) override {
        note(fmt::format("in {} @{} +{}", flow->socketCookie(), offset, bytes.size()));
        keep(bytes);
        return dataAnswer(NETrafficDirection::inbound, flow, offset, bytes);
    }
    NEFilterDataVerdict handleOutboundDataComplete(const std::shared_ptr<NEFilterFlow>& flow) override {
        note(fmt::format("out complete {}", flow->socketCookie()));
        return reporting(NEFilterDataVerdict::allowVerdict());
    }
    NEFilterDataVerdict handleInboundDataComplete(const std::shared_ptr<NEFilterFlow>& flow) override {
        note(fmt::format("in complete {}", flow->socketCookie()));
        return reporting(NEFilterDataVerdict::allowVerdict());
    }
    void handleReport(const NEFilterReport& report) override {
        // The counts are inbound first, then outbound; a report without a flow shows cookie 0.
        note(fmt::format("report {} {} {}/{}", report.flow ? report.flow->socketCookie() : 0, description(report.event),
                         report.bytesInboundCount, report.bytesOutboundCount));
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::weak_ptr<NEFilterSocketFlow>> flows() const {
        std::lock_guard lock(mutex_);
        return flows_;
    }
    std::vector<std::vector<std::uint8_t>> chunks() const {
        std::lock_guard lock(mutex_);
        return chunks_;
    }

private:
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    void keep(std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        // The span is only a view, so the bytes are copied to outlast the callback.
        chunks_.emplace_back(bytes.begin(), bytes.end());
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::weak_ptr<NEFilterSocketFlow>> flows_;
    std::vector<std::vector<std::uint8_t>> chunks_;
};

// Drains the main queue (the test thread hosts it) and the source's queue until both are quiet.
inline void settle(ScriptedFlowSource& source) {
    // A block on one queue may post to the other, so a single pass is not enough. The four rounds
    // are a fixed number: a longer chain of hand-offs needs another call.
    for (int i = 0; i < 4; ++i) {
        DispatchQueue::main()->flush();
        source.flush();
    }
}

class ScriptedHarness {
public:
    // The parameter hides the member of the same name and may have been moved from, hence
    // this->provider for the host. The initialisers rely on the order of the members: clock before
    // source, both before host.
    explicit ScriptedHarness(const std::string& scenario, std::shared_ptr<RecordingProvider> provider = nullptr)
        : clock(std::make_shared<ManualClock>()),
          provider(provider ? std::move(provider) : std::make_shared<RecordingProvider>()),
          source(ScriptedFlowSource::make(FlowScenario::parse(scenario), clock)),
          host(FilterProviderHost::make(this->provider, source)) {}
    // Stops the source and drains the queues while the members still exist, so no block left over
    // runs after them.
    ~ScriptedHarness() {
        source->stop();
        settle(*source);
    }

    // Starts the filter and answers the start's error, if any.
    std::optional<NEProviderError> start() {
        bool done = false;
        std::optional<NEProviderError> result;
        // The callback writes to locals by reference, so it has to run before this method returns;
        // the loop below drains the queues for up to 100 turns until it has.
        host->startFilter([&](std::optional<NEProviderError> error) {
            done = true;
            result = std::move(error);
        });
        for (int i = 0; i < 100 && !done; ++i) settle(*source);
        EXPECT_TRUE(done) << "the filter's start never completed";
        // Lets events at time 0 play out, so a test can look at the first flow straight after the
        // start.
        settle(*source);
        return result;
    }
    void advance(double seconds) {
        clock->advance(seconds);
        settle(*source);
        // The source's queue arms its next timer as it runs, possibly after the clock's advance looked for due
        // timers: fire what is due by now until nothing new comes due.
        for (int i = 0; i < 8; ++i) {
            // Moves no time; it only fires timers armed for a moment already reached.
            clock->advance(0);
            settle(*source);
        }
    }
    std::vector<std::string> verdictTexts() const {
        std::vector<std::string> texts;
        for (const auto& entry : source->verdicts()) texts.push_back(entry.description());
        return texts;
    }

    SessionSandbox sandbox;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<RecordingProvider> provider;
    std::shared_ptr<ScriptedFlowSource> source;
    std::shared_ptr<FilterProviderHost> host;
};

}  // namespace kestovar::testing
