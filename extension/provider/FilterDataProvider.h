#pragma once
// The filter data provider: the platform makes it when the filter starts. It
// creates the filter engine, starts the application's two ways in (the XPC
// service and the model-sync channel) and the tree's garbage collection,
// applies settings that send every flow here, and turns the engine's answer
// to each flow event into the platform's verdict.
#include <functional>
#include <memory>
#include <mutex>

#include "extension/engine/FilterEngine.h"
#include "extension/modelsync/LowLevelXPCListener.h"
#include "platform/netext/FilterProvider.h"

namespace kestovar {

class FilterDataProvider final : public NEFilterDataProvider {
  public:
    // What start and stop drive besides the engine. The program passes the
    // real service and channel; tests pass their own.
    struct Services {
        std::function<std::shared_ptr<FilterEngine>(std::weak_ptr<NEFilterDataProvider>)> makeEngine;
        std::function<void(const std::shared_ptr<FilterEngine>&)> startService;
        std::function<void()> stopService;
        std::function<void(LowLevelXPCListener::Handler)> startModelSync;
        std::function<void()> stopModelSync;
    };

    static std::shared_ptr<FilterDataProvider> make(Services services);

    void startFilter(StartCompletion completion) override;
    void stopFilter(NEProviderStopReason reason, std::function<void()> completion) override;

    NEFilterNewFlowVerdict handleNewFlow(const std::shared_ptr<NEFilterFlow>& flow) override;
    NEFilterDataVerdict handleOutboundData(const std::shared_ptr<NEFilterFlow>& flow, std::size_t offset,
                                           std::span<const std::uint8_t> readBytes) override;
    NEFilterDataVerdict handleInboundData(const std::shared_ptr<NEFilterFlow>& flow, std::size_t offset,
                                          std::span<const std::uint8_t> readBytes) override;
    NEFilterDataVerdict handleOutboundDataComplete(const std::shared_ptr<NEFilterFlow>& flow) override;
    NEFilterDataVerdict handleInboundDataComplete(const std::shared_ptr<NEFilterFlow>& flow) override;
    void handleReport(const NEFilterReport& report) override;
    // The engine sends the batch's model changes once, at its end.
    void beginEventBatch() override;
    void endEventBatch() override;

    // Absent until the filter starts.
    std::shared_ptr<FilterEngine> filterEngine() const;

    // One rule that hands every flow to the provider; allow is the default.
    static NEFilterSettings filterSettings();

  private:
    explicit FilterDataProvider(Services services);
    NEFilterDataVerdict handleData(FilterEngine::Event event, const std::shared_ptr<NEFilterFlow>& flow,
                                   std::size_t offset, std::span<const std::uint8_t> readBytes);
    void stopListenersAndEngine(const std::shared_ptr<FilterEngine>& engine);

    const Services services_;
    // Set on the main queue, read on the flow source's threads.
    mutable std::mutex mutex_;
    std::shared_ptr<FilterEngine> filterEngine_;
};

}  // namespace kestovar
