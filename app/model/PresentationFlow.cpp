#include "app/model/PresentationFlow.h"

#include "shared/model/DomainList.h"

namespace kestovar {

void PresentationFlow::updateDomain() {
    Flow::updateDomain();
    bookingDomain_ = coalescedDomain_ ? coalescedDomain_ : DomainName::baseDomain(domain());
}

void PresentationFlow::setCoalescedDomain(std::optional<std::string> domain) {
    coalescedDomain_ = std::move(domain);
    bookingDomain_ = coalescedDomain_ ? coalescedDomain_ : DomainName::baseDomain(this->domain());
}

void PresentationFlow::apply(const StatisticsDelta& delta) { presentationStatistics().add(delta); }

PresentationStatistics& PresentationFlow::presentationStatistics() {
    auto counters = std::dynamic_pointer_cast<PresentationStatistics>(statistics());
    if (!counters) {
        // Plain counters set from outside: carried over into presentation counters.
        counters = std::make_shared<PresentationStatistics>(statistics()->value);
        setStatistics(counters);
    }
    return *counters;
}

}  // namespace kestovar
