/*
 * Collects refresh requests for one process and turns them into displayed values on demand.
 * setNeedsSync raises the pending level and posts the request through the model; synchronize later
 * uses that level up, renewing the total and, from full upwards, the flow order. Between the two,
 * the displayed total and flow list keep their former values. Once the model is gone nothing is
 * posted or presented, though the pending level is still raised.
 */
#include "app/model/PresentationProcess.h"

#include <algorithm>

#include "app/model/PresentationDomain.h"
#include "app/model/PresentationFlow.h"
#include "app/model/DomainStatisticsRepository.h"

namespace kestovar {

PresentationProcess::~PresentationProcess() = default;

std::string PresentationProcess::name() const {
    const std::string& full = path();
    // Trailing slashes are skipped first, so "/usr/bin/" gives "bin"; a path without a slash is
    // returned whole.
    const auto last = full.find_last_not_of('/');
    if (last == std::string::npos) return full;  // empty, or slashes only
    const auto slash = full.rfind('/', last);
    const auto first = slash == std::string::npos ? 0 : slash + 1;
    return full.substr(first, last - first + 1);
}

DomainStatisticsRepository& PresentationProcess::statistics() {
    if (!statistics_) statistics_ = std::make_unique<DomainStatisticsRepository>(std::to_string(pid()));
    return *statistics_;
}

void PresentationProcess::setNeedsSync(UISynchronizationType level, ItemPriority priority) {
    // The level only rises here, so a shallow request after a full one cannot cancel the pending
    // sort.
    if (needsSync_ < level) needsSync_ = level;
    auto owner = model();
    if (!owner) return;
    owner->postSync(AppTreeItem::process(sharedProcess()), level, priority);
}

// Flows by the address of their remote end, IPv4 before IPv6; flows without a
// remote end go last. Ties (and flows without an end) keep the identifier order,
// so the comparison stays a strict weak order whatever the flows carry.
void PresentationProcess::sortFlows() {
    sortedFlows_.clear();
    sortedFlows_.reserve(flows().size());
    for (const auto& [id, flow] : flows()) {
        if (auto presented = std::dynamic_pointer_cast<PresentationFlow>(flow))
            sortedFlows_.push_back(std::move(presented));
    }
    std::sort(sortedFlows_.begin(), sortedFlows_.end(), [](const auto& a, const auto& b) {
        const auto& ea = a->remoteEndpoint();
        const auto& eb = b->remoteEndpoint();
        if (ea.has_value() != eb.has_value()) return ea.has_value();
        if (ea && eb) {
            // Testing both directions lets equal hosts fall through to the identifier; the host is
            // the only part of the endpoint compared.
            if (ea->host() < eb->host()) return true;
            if (eb->host() < ea->host()) return false;
        }
        return a->identifier().uuidString() < b->identifier().uuidString();
    });
}

void PresentationProcess::synchronize() {
    if (needsSync_ == UISynchronizationType::none) return;
    // Observers are told before the displayed values change, so what they read during this call is
    // still the old state.
    objectWillChange_.send(true);
    // The qualifier is needed: inside the class the member totalBytes() hides the free function.
    totalBytes_ = kestovar::totalBytes(statistics().total().value);
    if (needsSync_ >= UISynchronizationType::full) sortFlows();
    // Cleared last, because the sort decision above still reads it.
    needsSync_ = UISynchronizationType::none;
}

std::unordered_set<AppTreeItem> PresentationProcess::visibleItems() {
    std::unordered_set<AppTreeItem> items{AppTreeItem::process(sharedProcess())};
    // Reads the live flows rather than sortedFlows_, so flows added since the last full
    // synchronisation are included.
    for (const auto& [id, flow] : flows()) {
        if (auto presented = std::dynamic_pointer_cast<PresentationFlow>(flow))
            items.insert(AppTreeItem::flow(std::move(presented)));
    }
    return items;
}

void PresentationProcess::present() {
    auto owner = model();
    if (!owner) return;
    owner->present(AppTreeItem::process(sharedProcess()), "Process", std::to_string(pid()), false);
}

}  // namespace kestovar
