#pragma once
// The content-filter provider: the program's filter subclasses
// NEFilterDataProvider and answers its callbacks; a FlowSource calls them.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/netext/FilterFlow.h"
#include "platform/netext/FilterReport.h"
#include "platform/netext/FilterSettings.h"
#include "platform/netext/FilterVerdict.h"
#include "platform/netext/FlowSource.h"

namespace kestovar {

enum class NEProviderStopReason : int {
    none = 0,
    userInitiated = 1,
    providerFailed = 2,
    noNetworkAvailable = 3,
    unrecoverableNetworkChange = 4,
    providerDisabled = 5,
    authenticationCanceled = 6,
    configurationFailed = 7,
    idleTimeout = 8,
    configurationDisabled = 9,
    configurationRemoved = 10,
    superceded = 11,
    userLogout = 12,
    userSwitch = 13,
    connectionFailed = 14,
    sleep = 15,
    appUpdate = 16,
};
// "None", "User initiated", ...; "Unspecified reason" for values outside the list.
const char* description(NEProviderStopReason reason);

inline constexpr const char* kNEFilterErrorDomain = "NEFilterErrorDomain";

struct NEProviderError {
    std::string domain = kNEFilterErrorDomain;
    int code = 0;
    std::string localizedDescription;
};

class NEFilterDataProvider;

// One batch of a source's callbacks, from construction to destruction (no provider: none).
class FilterEventBatch {
public:
    explicit FilterEventBatch(std::shared_ptr<NEFilterDataProvider> provider);
    ~FilterEventBatch();
    FilterEventBatch(const FilterEventBatch&) = delete;
    FilterEventBatch& operator=(const FilterEventBatch&) = delete;

private:
    std::shared_ptr<NEFilterDataProvider> provider_;
};

class NEFilterDataProvider : public std::enable_shared_from_this<NEFilterDataProvider> {
public:
    using StartCompletion = std::function<void(std::optional<NEProviderError>)>;

    virtual ~NEFilterDataProvider() = default;

    // The filter starts: call the completion (from any thread) with an error or none.
    virtual void startFilter(StartCompletion completion) = 0;
    virtual void stopFilter(NEProviderStopReason reason, std::function<void()> completion) = 0;

    // Flow callbacks, on the flow source's threads. Without an override every flow passes.
    virtual NEFilterNewFlowVerdict handleNewFlow(const std::shared_ptr<NEFilterFlow>& flow);
    // `readBytes` start `offset` bytes into the flow's data in that direction.
    virtual NEFilterDataVerdict handleOutboundData(const std::shared_ptr<NEFilterFlow>& flow, std::size_t offset,
                                                   std::span<const std::uint8_t> readBytes);
    virtual NEFilterDataVerdict handleInboundData(const std::shared_ptr<NEFilterFlow>& flow, std::size_t offset,
                                                  std::span<const std::uint8_t> readBytes);
    // A filtered direction has no more data.
    virtual NEFilterDataVerdict handleOutboundDataComplete(const std::shared_ptr<NEFilterFlow>& flow);
    virtual NEFilterDataVerdict handleInboundDataComplete(const std::shared_ptr<NEFilterFlow>& flow);
    // Byte counts and ends of flows whose verdict asked for reports.
    virtual void handleReport(const NEFilterReport& report);
    // A source that hands over several callbacks in one go (all it read at one
    // look) brackets them, so that what they change elsewhere can leave once,
    // after the last. Each callback still answers its own verdict at once.
    // Every begin is followed by its end, on the same thread. Without an
    // override nothing is gathered.
    virtual void beginEventBatch() {}
    virtual void endEventBatch() {}

    // Hands the settings to the flow source; the completion follows on the
    // main queue (an error when there is no source or it refuses them).
    void applySettings(std::optional<NEFilterSettings> settings, std::function<void(std::optional<NEProviderError>)> completion);
    // Verdicts given after the callback returned; ignored once the source is gone.
    void updateFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict,
                    NETrafficDirection direction);
    void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterNewFlowVerdict& verdict);
    void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict);

    // The host links the provider to its flow source before the filter starts.
    void setFlowSource(std::weak_ptr<FlowSource> source);

protected:
    std::shared_ptr<FlowSource> flowSource() const;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<FlowSource> source_;
};

}  // namespace kestovar
