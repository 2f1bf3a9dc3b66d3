/*
 * Keeps the running counters of one domain entry and turns them into displayed totals in two
 * stages. Adding traffic changes the counters at once and posts a request on the model;
 * synchronize() later recomputes the totals and clears the pending level. Without a model the
 * counters and the pending level still change, but nothing is posted.
 */
#include "app/model/PresentationDomain.h"

#include <limits>

#include "app/model/StatisticsRepository.h"

namespace kestovar {

void addCounters(StatisticsStruct& into, const StatisticsStruct& delta) {
    StatisticsDelta sum(into);
    sum += StatisticsDelta(delta);
    into = sum.value;
}

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Two operands overflow only when they have the same sign, so b alone picks the limit: the
    // maximum plus 1 stays at the maximum.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t totalBytes(const StatisticsStruct& counters) { return StatisticsRepositoryBase::totalBytes(counters); }

// id_ is declared before domain_ and so is built first, while the argument still holds its text;
// the move comes last.
PresentationDomain::PresentationDomain(std::optional<std::string> domain, const std::string& identifier,
                                       bool remote, const StatisticsStruct& statistics)
    : id_((remote ? "remote:" : "local:") + identifier + "|" + domain.value_or("")),
      statistics_(statistics),
      domain_(std::move(domain)) {}

void PresentationDomain::add(const StatisticsStruct& delta) {
    addCounters(statistics_, delta);
    setNeedsSync(UISynchronizationType::shallow, ItemPriority::base);
}

void PresentationDomain::setNeedsSync(UISynchronizationType level, ItemPriority priority) {
    // An equal level passes, so repeated reports are each posted.
    if (needsSync_ > level) return;
    needsSync_ = level;
    auto owner = model();
    if (!owner) return;
    owner->postSync(AppTreeItem::domain(shared_from_this()), level, priority);
}

void PresentationDomain::synchronize() {
    if (needsSync_ != UISynchronizationType::none) {
        objectWillChange_.send(true);
        totalInput_ = saturatingSum(statistics_.input, statistics_.inputFiltered);
        totalOutput_ = saturatingSum(statistics_.output, statistics_.outputFiltered);
    }
    needsSync_ = UISynchronizationType::none;
}

void PresentationDomain::present() {
    auto owner = model();
    if (!owner) return;
    owner->present(AppTreeItem::domain(shared_from_this()), "Domain", domain_.value_or("Other"), domain_.has_value());
}

}  // namespace kestovar
