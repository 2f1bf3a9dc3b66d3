/*
 * Stands between the platform's filter callbacks and the engine. A start makes the engine, opens
 * the model channel and the service and applies the settings; flow callbacks turn the engine's
 * answers into platform verdicts; a stop closes both listeners and then the engine. The engine
 * pointer is guarded by a mutex, and callbacks work on a copy of it without holding the lock.
 * Before a start has set it, flows and data are allowed and reports and batches do nothing.
 */
#include "extension/provider/FilterDataProvider.h"

#include <set>

#include "extension/provider/ExtensionLog.h"
#include "extension/provider/ProviderVerdicts.h"
#include "extension/provider/RunLoopTermination.h"

namespace kestovar {

// The object must be owned by a shared_ptr from the beginning: startFilter calls shared_from_this,
// which throws without one.
std::shared_ptr<FilterDataProvider> FilterDataProvider::make(Services services) {
    return std::shared_ptr<FilterDataProvider>(new FilterDataProvider(std::move(services)));
}

FilterDataProvider::FilterDataProvider(Services services) : services_(std::move(services)) {}

std::shared_ptr<FilterEngine> FilterDataProvider::filterEngine() const {
    std::lock_guard lock(mutex_);
    return filterEngine_;
}

NEFilterSettings FilterDataProvider::filterSettings() {
    NEFilterSettings settings;
    // Flows the rule covers are handed to this provider to decide; the default action lets the
    // others pass.
    settings.rules.push_back(NEFilterRule{NENetworkRule{}, NEFilterAction::filterData});
    settings.defaultAction = NEFilterAction::allow;
    return settings;
}

void FilterDataProvider::startFilter(StartCompletion completion) {
    providerLog().notice("Starting filter");
    // The production hook takes the provider as a weak pointer, so the engine it makes and
    // `filterEngine_` do not keep each other alive through it.
    auto engine = services_.makeEngine(std::static_pointer_cast<NEFilterDataProvider>(shared_from_this()));
    {
        // Set before the listeners open and the settings are applied, so a flow that arrives from
        // then on finds the engine. The lock covers just the assignment.
        std::lock_guard lock(mutex_);
        filterEngine_ = engine;
    }
    filterEngineLog().info("Start");
    // A scripted network has resolvers of its own: its DNS flows name its hosts.
    if (const auto source = flowSource()) {
        if (const auto resolvers = source->resolvers()) {
            std::set<IPAddress> addresses;
            for (const auto& text : *resolvers)
                if (auto address = IPAddress::fromString(text)) addresses.insert(*address);
            // The block refers to the local set and empties it, so it has to finish before this
            // scope ends; an async call would outlive the set.
            engine->modelQueue()->sync([&] { engine->setResolvers(std::move(addresses)); });
        }
    }
    // The collection timer belongs to the model queue, like everything of the tree.
    engine->modelQueue()->sync([&] { engine->model().startGarbageCollection(); });
    // The channel before the service: a client that finds the service asks for the channel's
    // endpoint at once, and would be refused it in between.
    services_.startModelSync([weak = std::weak_ptr<FilterEngine>(engine)](SerializedUpdate update) {
        // The channel does not keep the engine alive; an update that comes after the engine is
        // gone is dropped.
        if (auto engine = weak.lock()) engine->receive(std::move(update));
    });
    services_.startService(engine);
    // The callback holds the provider and the engine, so both still exist when the result arrives,
    // however late that is.
    applySettings(filterSettings(), [self = std::static_pointer_cast<FilterDataProvider>(shared_from_this()), engine,
                                     completion = std::move(completion)](std::optional<NEProviderError> error) {
        if (error) {
            providerLog().error("Error starting filter: {}", error->localizedDescription);
            // Undoes the start before the completion hears of the error, on the very engine this
            // start made.
            self->stopListenersAndEngine(engine);
        }
        providerLog().info("Will call start completion handler");
        if (completion) completion(std::move(error));
    });
}

void FilterDataProvider::stopListenersAndEngine(const std::shared_ptr<FilterEngine>& engine) {
    // The listeners are told to stop before the engine they feed. The engine may be null here,
    // when a stop comes without an earlier start.
    services_.stopModelSync();
    services_.stopService();
    if (engine) engine->stop();
}

void FilterDataProvider::stopFilter(NEProviderStopReason reason, std::function<void()> completion) {
    providerLog().notice("Stopping filter with reason: {}", description(reason));
    stopListenersAndEngine(filterEngine());
    // Lets the loop in main end, after the listeners and the engine were told to stop; main then
    // stops the DNS tap and ends the program.
    RunLoopTermination::shared().stop();
    providerLog().info("Will call stop completion handler");
    if (completion) completion();
}

NEFilterNewFlowVerdict FilterDataProvider::handleNewFlow(const std::shared_ptr<NEFilterFlow>& flow) {
    auto engine = filterEngine();
    if (!engine) return newFlowVerdict(FlowVerdict::allow);
    // A new flow has no data yet, hence no bytes and offset 0; the two empty values at the end are
    // the byte counts that a close fills in.
    return newFlowVerdict(engine->handle(FilterEngine::Event::newFlow, flow, std::nullopt, 0, std::nullopt, std::nullopt));
}

NEFilterDataVerdict FilterDataProvider::handleData(FilterEngine::Event event, const std::shared_ptr<NEFilterFlow>& flow,
                                                   std::size_t offset, std::span<const std::uint8_t> readBytes) {
    auto engine = filterEngine();
    if (!engine) return reportingAllowVerdict();
    // The engine gets the chunk and its place in the flow, the verdict its length: 512 bytes at
    // offset 1024 pass 1024 to the engine and 512 to dataVerdict.
    return dataVerdict(engine->handle(event, flow, readBytes, offset, std::nullopt, std::nullopt), readBytes.size());
}

NEFilterDataVerdict FilterDataProvider::handleOutboundData(const std::shared_ptr<NEFilterFlow>& flow, std::size_t offset,
                                                           std::span<const std::uint8_t> readBytes) {
    return handleData(FilterEngine::Event::outboundData, flow, offset, readBytes);
}

NEFilterDataVerdict FilterDataProvider::handleInboundData(const std::shared_ptr<NEFilterFlow>& flow, std::size_t offset,
                                                          std::span<const std::uint8_t> readBytes) {
    return handleData(FilterEngine::Event::inboundData, flow, offset, readBytes);
}

NEFilterDataVerdict FilterDataProvider::handleOutboundDataComplete(const std::shared_ptr<NEFilterFlow>&) {
    // The engine is not asked or told when a direction's data ends; the answer is the same for
    // every flow, here and for inbound data.
    return reportingAllowVerdict();
}

NEFilterDataVerdict FilterDataProvider::handleInboundDataComplete(const std::shared_ptr<NEFilterFlow>&) {
    return reportingAllowVerdict();
}

void FilterDataProvider::beginEventBatch() {
    if (auto engine = filterEngine()) engine->beginBatch();
}

void FilterDataProvider::endEventBatch() {
    if (auto engine = filterEngine()) engine->endBatch();
}

void FilterDataProvider::handleReport(const NEFilterReport& report) {
    if (!report.flow) {
        providerLog().error("handle() report without flow {}", report.description());
        return;
    }
    auto engine = filterEngine();
    if (!engine) return;
    const auto inbound = static_cast<std::int64_t>(report.bytesInboundCount);
    const auto outbound = static_cast<std::int64_t>(report.bytesOutboundCount);
    switch (report.event) {
    case NEFilterReportEvent::statistics:
        // Statistics of a flow that is no socket flow are dropped: the cast then gives null.
        if (auto socketFlow = std::dynamic_pointer_cast<NEFilterSocketFlow>(report.flow)) {
            // Runs later on the model queue, so it captures the flow and the counts themselves and
            // not `report`, a reference that may no longer be valid by then.
            engine->modelQueue()->async([engine, socketFlow, inbound, outbound] {
                engine->handleStatisticsReport(socketFlow, inbound, outbound);
            });
        }
        break;
    case NEFilterReportEvent::flowClosed:
        // Unlike statistics, a close goes straight to the engine on the calling thread, for any
        // kind of flow, and brings the report's byte counts along.
        engine->handle(FilterEngine::Event::flowClosed, report.flow, std::nullopt, 0, inbound, outbound);
        break;
    default: break;
    }
}

}  // namespace kestovar
