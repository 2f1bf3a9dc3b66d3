#pragma once
// Where flows come from: something that hands every socket flow, its data and
// its reports to the provider's callbacks, and carries the provider's verdicts
// back to the flows. The scripted source replays a scenario; the kernel's
// source sees the machine's real sockets.
//
// Callbacks run on the source's own threads, never on the main queue. Flows
// are known by their socket cookie; the process behind a flow may have exited
// before the provider looks at it. A verdict may come back after its callback
// returned: through updateFlow (any time) or resumeFlow (after a pause).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/netext/FilterFlow.h"
#include "platform/netext/FilterSettings.h"
#include "platform/netext/FilterVerdict.h"

namespace kestovar {

class NEFilterDataProvider;

class FlowSource {
public:
    virtual ~FlowSource() = default;

    // The settings the provider applied (none: every flow is allowed without
    // the provider). Answers why they cannot be applied, or nothing.
    virtual std::optional<std::string> applySettings(const std::optional<NEFilterSettings>& settings) = 0;
    // Begins handing flows to the provider. The source keeps only a weak link.
    virtual void start(std::weak_ptr<NEFilterDataProvider> provider) = 0;
    // No callback begins after stop() returns (one already running finishes).
    virtual void stop() = 0;

    // A verdict for a flow that is already running. A flow the source no longer knows is left alone.
    virtual void updateFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict,
                            NETrafficDirection direction) = 0;
    // The verdict of a flow the provider paused at its new-flow or data callback.
    virtual void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterNewFlowVerdict& verdict) = 0;
    virtual void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict) = 0;

    // The DNS servers of the network the flows come from (numeric addresses),
    // when the source knows them: a scenario's network is not this machine's,
    // whose resolv.conf names the servers otherwise.
    virtual std::optional<std::vector<std::string>> resolvers() const { return std::nullopt; }
};

}  // namespace kestovar
