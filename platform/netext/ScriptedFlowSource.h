#pragma once
// A flow source that replays a scenario on a Clock (a ManualClock in tests)
// and records every verdict it receives, so that tests and the demo run have
// traffic without the kernel's help.
//
// It behaves as the platform does, in small: a flow reaches the provider only
// when the settings say so; data is shown only in the directions the provider
// filters, up to its peek size; reports come only for flows whose latest
// verdict asked for them; a dropped flow sees nothing more; a paused flow's
// events wait for resumeFlow. When a flow ends (closed or dropped) the source
// lets go of its socket flow. Simplification: bytes a data verdict does not
// pass are not shown again.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/netext/FilterProvider.h"
#include "platform/netext/FlowScenario.h"
#include "platform/netext/FlowSource.h"

namespace kestovar {

struct VerdictRecord {
    enum class Origin {
        settings,  // decided by the filter settings; the provider was not asked
        newFlow,
        outboundData,
        inboundData,
        outboundDataComplete,
        inboundDataComplete,
        update,  // updateFlow
        resume,  // resumeFlow
    };

    double at = 0;  // seconds after the source started
    std::string flow;
    std::uint64_t socketCookie = 0;
    Origin origin = Origin::settings;
    NEFilterVerdictKind kind = NEFilterVerdictKind::allow;
    std::optional<NEFilterAction> settingsAction;  // origin settings
    std::optional<NEFilterNewFlowVerdict> newFlowVerdict;
    std::optional<NEFilterDataVerdict> dataVerdict;
    NETrafficDirection direction = NETrafficDirection::any;  // update: the directions it covers
    std::size_t offset = 0;                                  // data: where the bytes shown start
    std::size_t readBytes = 0;                               // data: how many bytes the provider was shown

    std::string description() const;
};
const char* description(VerdictRecord::Origin origin);

class ScriptedFlowSource final : public FlowSource, public std::enable_shared_from_this<ScriptedFlowSource> {
public:
    // A null clock means the process clock.
    static std::shared_ptr<ScriptedFlowSource> make(FlowScenario scenario, std::shared_ptr<Clock> clock = nullptr);
    ~ScriptedFlowSource() override;

    std::optional<std::string> applySettings(const std::optional<NEFilterSettings>& settings) override;
    void start(std::weak_ptr<NEFilterDataProvider> provider) override;
    void stop() override;
    void updateFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict,
                    NETrafficDirection direction) override;
    void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterNewFlowVerdict& verdict) override;
    void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict) override;
    // The scenario's resolvers, when it names any.
    std::optional<std::vector<std::string>> resolvers() const override;

    // Every verdict so far, in the order received.
    std::vector<VerdictRecord> verdicts() const;
    std::vector<VerdictRecord> verdicts(const std::string& flow) const;
    // The socket flow of a scenario flow while it lives (opened, not yet ended).
    // Not from inside a provider callback: it waits for the source's queue.
    std::shared_ptr<NEFilterSocketFlow> liveFlow(const std::string& flow) const;
    // Every event of the scenario was delivered (or skipped, or is held by a pause).
    bool finished() const;
    // Events skipped because their flow had been dropped.
    std::size_t skippedEvents() const;
    // Called on the source's queue with each verdict as it is recorded.
    void setVerdictObserver(std::function<void(const VerdictRecord&)> observer);
    // Waits until the work queued on the source's queue so far has run (tests).
    void flush();

private:
    struct LiveFlow;
    using AnyVerdict = std::variant<NEFilterNewFlowVerdict, NEFilterDataVerdict>;

    ScriptedFlowSource(FlowScenario scenario, std::shared_ptr<Clock> clock);

    // On the source's queue.
    // Delivers every event that is due, then waits for the next one on the clock.
    void run();
    bool isDue(const ScenarioEvent& event) const;
    Duration timelineStart() const;
    // Arms the clock for the next event; false when that one is due already.
    bool waitForNext();
    // A wait whose file exists ends (later times move by its lateness); else look again soon.
    bool passWait(const ScenarioEvent& event);
    // Runs run() on the source's queue at the deadline (under mutex_).
    Clock::Token scheduleRun(Deadline deadline);
    void deliver(const ScenarioEvent& event);
    void open(const ScenarioEvent& event);
    void data(LiveFlow& flow, const ScenarioEvent& event);
    void report(LiveFlow& flow, NEFilterReportEvent kind);
    void close(LiveFlow& flow);
    void applyNewFlowVerdict(LiveFlow& flow, const NEFilterNewFlowVerdict& verdict);
    void applyDataVerdict(LiveFlow& flow, NETrafficDirection direction, std::uint64_t offset,
                          const NEFilterDataVerdict& verdict);
    void end(LiveFlow& flow, bool dropped);
    void applyUpdate(std::uint64_t cookie, const NEFilterDataVerdict& verdict, NETrafficDirection direction);
    void applyResume(std::uint64_t cookie, const AnyVerdict& verdict);
    void releaseHeld(LiveFlow& flow);
    void record(VerdictRecord record);
    VerdictRecord recordFor(const LiveFlow& flow, VerdictRecord::Origin origin) const;
    LiveFlow* flowWithCookie(std::uint64_t cookie);
    std::shared_ptr<NEFilterDataProvider> provider() const;
    bool stopped() const;
    double elapsed() const;

    const FlowScenario scenario_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<DispatchQueue> queue_;

    // Touched only on the source's queue.
    std::map<std::string, std::unique_ptr<LiveFlow>> flows_;
    std::map<std::uint64_t, std::string> namesByCookie_;
    std::size_t nextEvent_ = 0;

    mutable std::mutex mutex_;
    std::optional<NEFilterSettings> settings_;
    std::weak_ptr<NEFilterDataProvider> provider_;
    bool started_ = false;
    bool stopped_ = false;
    bool finished_ = false;
    Duration startUptime_{0};
    Duration waited_{0};  // how much later than written the events after waits come
    Clock::Token timer_ = 0;
    std::vector<VerdictRecord> verdicts_;
    std::size_t skipped_ = 0;
    std::shared_ptr<const std::function<void(const VerdictRecord&)>> observer_;
    std::FILE* verdictLog_ = nullptr;
};

}  // namespace kestovar
