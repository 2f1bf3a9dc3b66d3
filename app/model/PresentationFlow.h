#pragma once
// A flow of the application's tree: the shared flow with presentation
// counters and the domain its traffic is booked under.
#include <memory>
#include <optional>
#include <string>

#include "app/model/PresentationStatistics.h"
#include "shared/model/Flow.h"

namespace kestovar {

class PresentationFlow : public Flow {
public:
    // Every decoded flow gets new presentation counters in their initial state.
    explicit PresentationFlow(Decoder& decoder) : Flow(decoder, std::make_shared<PresentationStatistics>()) {}
    PresentationFlow(const UUID& identifier) : Flow(identifier, std::make_shared<PresentationStatistics>()) {}

    // The shared derivation, then the booking domain.
    void updateDomain() override;

    // The domain this flow's traffic is booked under: the coalesced domain when
    // one is known, else the base domain of the flow's domain.
    const std::optional<std::string>& bookingDomain() const { return bookingDomain_; }
    // Set by the coalescing of domains (domain groups); none by default.
    void setCoalescedDomain(std::optional<std::string> domain);

    // Books one increment of this flow's counters.
    void apply(const StatisticsDelta& delta);

    PresentationStatistics& presentationStatistics();

private:
    std::optional<std::string> coalescedDomain_;
    std::optional<std::string> bookingDomain_;
};

}  // namespace kestovar
