/*
 * Gives a filter provider its inherited defaults, which let every flow and all data pass, and
 * carries the provider's own calls to its flow source. The source is held weakly behind a mutex:
 * an outgoing call takes a strong pointer through flowSource() and uses it after the lock is
 * released, so the source lives through the call and may come back into the provider without
 * meeting that mutex. The result of applying settings goes to a completion on the main queue,
 * while later verdicts return nothing. A small guard object brackets a run of callbacks with the
 * begin and end of a batch.
 */
#include "platform/netext/FilterProvider.h"

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {

const char* description(NEProviderStopReason reason) {
    switch (reason) {
    case NEProviderStopReason::none: return "None";
    case NEProviderStopReason::userInitiated: return "User initiated";
    case NEProviderStopReason::providerFailed: return "Provider failed";
    case NEProviderStopReason::noNetworkAvailable: return "No network available";
    case NEProviderStopReason::unrecoverableNetworkChange: return "Unrecoverable network change";
    case NEProviderStopReason::providerDisabled: return "Provider disabled";
    case NEProviderStopReason::authenticationCanceled: return "Authentication canceled";
    case NEProviderStopReason::configurationFailed: return "Configuration failed";
    case NEProviderStopReason::idleTimeout: return "Idle timeout";
    case NEProviderStopReason::configurationDisabled: return "Configuration disabled";
    case NEProviderStopReason::configurationRemoved: return "Configuration removed";
    case NEProviderStopReason::superceded: return "Superseded";
    case NEProviderStopReason::userLogout: return "User logout";
    case NEProviderStopReason::userSwitch: return "User switch";
    case NEProviderStopReason::connectionFailed: return "Connection failed";
    case NEProviderStopReason::sleep: return "Sleep";
    case NEProviderStopReason::appUpdate: return "App update";
    }
    // Reached only by a value outside the enumerators, such as 17 cast to the type.
    return "Unspecified reason";
}

NEFilterNewFlowVerdict NEFilterDataProvider::handleNewFlow(const std::shared_ptr<NEFilterFlow>&) {
    return NEFilterNewFlowVerdict::allowVerdict();
}

NEFilterDataVerdict NEFilterDataProvider::handleOutboundData(const std::shared_ptr<NEFilterFlow>&, std::size_t,
                                                             std::span<const std::uint8_t>) {
    return NEFilterDataVerdict::allowVerdict();
}

NEFilterDataVerdict NEFilterDataProvider::handleInboundData(const std::shared_ptr<NEFilterFlow>&, std::size_t,
                                                            std::span<const std::uint8_t>) {
    return NEFilterDataVerdict::allowVerdict();
}

NEFilterDataVerdict NEFilterDataProvider::handleOutboundDataComplete(const std::shared_ptr<NEFilterFlow>&) {
    return NEFilterDataVerdict::allowVerdict();
}

NEFilterDataVerdict NEFilterDataProvider::handleInboundDataComplete(const std::shared_ptr<NEFilterFlow>&) {
    return NEFilterDataVerdict::allowVerdict();
}

void NEFilterDataProvider::handleReport(const NEFilterReport&) {}

FilterEventBatch::FilterEventBatch(std::shared_ptr<NEFilterDataProvider> provider) : provider_(std::move(provider)) {
    // Tests the member, since the parameter is empty after the move.
    if (provider_) provider_->beginEventBatch();
}

FilterEventBatch::~FilterEventBatch() {
    // Runs on an early return or an exception too, so a begin is not left without its end; the
    // held reference keeps the provider alive until here.
    if (provider_) provider_->endEventBatch();
}

void NEFilterDataProvider::setFlowSource(std::weak_ptr<FlowSource> source) {
    std::lock_guard lock(mutex_);
    // A call that already took a strong pointer to the former source finishes on that one.
    source_ = std::move(source);
}

std::shared_ptr<FlowSource> NEFilterDataProvider::flowSource() const {
    std::lock_guard lock(mutex_);
    // Null when no source was set or the last owner has let it go.
    return source_.lock();
}

void NEFilterDataProvider::applySettings(std::optional<NEFilterSettings> settings,
                                         std::function<void(std::optional<NEProviderError>)> completion) {
    std::optional<NEProviderError> error;
    if (auto source = flowSource()) {
        // The source answers with the text of its refusal, or nothing when it accepts: a refusal
        // "x" becomes code 1 with "The filter settings are invalid: x".
        if (auto refusal = source->applySettings(settings))
            error = NEProviderError{kNEFilterErrorDomain, 1, "The filter settings are invalid: " + *refusal};
    } else {
        error = NEProviderError{kNEFilterErrorDomain, 6, "The filter has no flow source"};
    }
    // Posted even when the error is known already, so the completion is not run inside this call.
    if (completion) DispatchQueue::main()->async([completion = std::move(completion), error] { completion(error); });
}

void NEFilterDataProvider::updateFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict,
                                      NETrafficDirection direction) {
    if (auto source = flowSource()) source->updateFlow(flow, verdict, direction);
}

void NEFilterDataProvider::resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow,
                                      const NEFilterNewFlowVerdict& verdict) {
    if (auto source = flowSource()) source->resumeFlow(flow, verdict);
}

void NEFilterDataProvider::resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict) {
    if (auto source = flowSource()) source->resumeFlow(flow, verdict);
}

}  // namespace kestovar
