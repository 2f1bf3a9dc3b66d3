/*
 * Books the byte reports of one flow up the tree and derives the domain key they are booked under.
 * A report goes to the flow's own counters, then to its process and the process's bundle, both
 * under one key. That key rests on the shadowed flag and the grouping domain, which are derived
 * again when the model is set or the domain is updated. The displayed totals lag behind the
 * counters until synchronize() runs.
 */
#include "app/model/PresentationFlow.h"

#include "app/model/PresentationBundle.h"
#include "app/model/PresentationDomain.h"
#include "app/model/PresentationProcess.h"
#include "app/model/DomainStatisticsRepository.h"
#include "shared/model/DomainList.h"

namespace kestovar {

void PresentationFlow::setModel(std::weak_ptr<PresentationModel> model) {
    model_ = std::move(model);
    updateCoalescedDomain();
}

void PresentationFlow::updateDomain() {
    Flow::updateDomain();
    updateCoalescedDomain();
}

void PresentationFlow::updateCoalescedDomain() {
    auto owner = model();
    // Without a model the earlier flag and grouping domain stay as they are.
    if (!owner) return;
    const auto [grouping, repositoryShadowed] =
        owner->domainRepository().baseDomain(domain(), DomainName::baseDomain(domain()));
    shadowed_ = owner->privateMode() || repositoryShadowed;
    // A shadowed flow drops its grouping too, so neither this field nor the booking key names a
    // domain.
    coalescedDomain_ = shadowed_ ? std::nullopt : grouping;
}

std::optional<std::string> PresentationFlow::bookingDomain() const {
    if (shadowed_) return std::nullopt;
    if (coalescedDomain_) return coalescedDomain_;
    return DomainName::baseDomain(domain());
}

void PresentationFlow::apply(const StatisticsDelta& delta) {
    presentationStatistics().add(delta);
    setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
    // A flow without a presentation process still keeps its own count, but nothing is booked
    // further up.
    auto owner = std::dynamic_pointer_cast<PresentationProcess>(process());
    if (!owner) return;
    const auto key = bookingDomain();
    const FlowTrafficClass trafficClass = connectionClass();
    owner->statistics().add(key, trafficClass, delta, false);
    owner->setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
    if (auto bundle = std::dynamic_pointer_cast<PresentationBundle>(owner->parentBundle()))
        bundle->addStatisticsDelta(key, trafficClass, delta, true);
}

void PresentationFlow::setNeedsSync(UISynchronizationType level, ItemPriority priority) {
    // The pending level only rises here. A lower request leaves it alone but is still posted, with
    // its own level.
    if (needsSync_ < level) needsSync_ = level;
    auto owner = model();
    if (!owner) return;
    owner->postSync(AppTreeItem::flow(shared_from_this()), level, priority);
}

void PresentationFlow::synchronize() {
    if (needsSync_ != UISynchronizationType::none) {
        objectWillChange_.send(true);
        const StatisticsStruct& counters = statistics()->value;
        totalBytes_ = kestovar::totalBytes(counters);
        uploadBytes_ = saturatingSum(counters.output, counters.outputFiltered);
        downloadBytes_ = saturatingSum(counters.input, counters.inputFiltered);
    }
    needsSync_ = UISynchronizationType::none;
}

std::unordered_set<AppTreeItem> PresentationFlow::visibleItems() { return {AppTreeItem::flow(shared_from_this())}; }

void PresentationFlow::present() {
    auto owner = model();
    if (!owner) return;
    owner->present(AppTreeItem::flow(shared_from_this()), "Flow", identifier().uuidString(), false);
}

PresentationStatistics& PresentationFlow::presentationStatistics() {
    auto counters = std::dynamic_pointer_cast<PresentationStatistics>(statistics());
    if (!counters) {
        // Plain counters set from outside: carried over into presentation counters.
        counters = std::make_shared<PresentationStatistics>(statistics()->value);
        // Installing the converted counters lets the next call find them, and synchronize() reads
        // the same object that apply() adds to.
        setStatistics(counters);
    }
    return *counters;
}

}  // namespace kestovar
