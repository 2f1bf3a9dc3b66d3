// Order and filter of the application list: the comparators of the sort
// orders, the listing thresholds and the user's name filter.
#include <cctype>

#include "app/model/PresentationAppTreeModel.h"
#include "app/model/TextContainment.h"
#include "shared/settings/Keys.h"

namespace kestovar {

namespace {
// The traffic of a bundle as the list sees it.
struct ListedValues {
    // Follows the chosen accounting, as does shownActivity; local and lastActivity come from the
    // live repository whatever the accounting is.
    std::int64_t shown = 0;
    std::int64_t local = 0;
    double lastActivity = 0;
    double shownActivity = 0;
    bool enabled = true;
};

ListedValues valuesOf(const PresentationBundle& constBundle, TrafficAccounting accounting) {
    // The repositories are made on first use, hence the cast; nothing is changed.
    auto& bundle = const_cast<PresentationBundle&>(constBundle);
    const StatisticsStruct& shown = bundle.accountedStatistics(accounting).value;
    ListedValues values;
    values.shown = StatisticsRepositoryBase::totalBytes(shown);
    values.shownActivity = shown.lastActivity;
    values.local = StatisticsRepositoryBase::totalBytes(bundle.statistics().totalLocal().value);
    values.lastActivity = bundle.statistics().total().value.lastActivity;
    values.enabled = bundle.enabled();
    return values;
}

// Unicode code-point order of the UTF-8 names, case-sensitive, not localized.
bool byName(const PresentationBundle& a, const PresentationBundle& b) { return a.displayName() < b.displayName(); }
}  // namespace

// The closures are stored in bundles of the model's own tree, so they hold the model weakly and do
// not keep it alive. Accounting and the local-traffic setting are read at each comparison, so an
// installed comparator follows later changes to them, while a new sort order needs a new
// comparator.
PresentationBundle::SortClosure PresentationAppTreeModel::comparator(AppSortOrder order) const {
    auto weak = std::weak_ptr<const PresentationAppTreeModel>(shared_from_this());
    // Steps 3 and 4 of the usage comparators.
    auto byLocal = [weak](const PresentationBundle& a, const PresentationBundle& b, const ListedValues& va,
                          const ListedValues& vb) {
        auto self = weak.lock();
        // Names break a tie only while local traffic is shown. Otherwise equal bundles compare
        // false both ways, which a strict ordering allows, and their relative order is left to the
        // sort.
        if (va.local == vb.local && self && self->showLocalTraffic_) return byName(a, b);
        return va.local > vb.local;
    };
    auto accounting = [weak] {
        auto self = weak.lock();
        // With the model gone, comparisons fall back to live remote traffic.
        return self ? self->trafficAccounting_ : TrafficAccounting::remoteOnlyLive;
    };
    switch (order) {
        case AppSortOrder::undefined:
        case AppSortOrder::name: return byName;
        case AppSortOrder::lastActivity:
            return [accounting](const PresentationBundle& a, const PresentationBundle& b) {
                const auto va = valuesOf(a, accounting()), vb = valuesOf(b, accounting());
                if (va.enabled != vb.enabled) return va.enabled;
                // Later activity comes first. This is the live activity, so switching to a frozen
                // accounting does not reorder this list.
                return vb.lastActivity < va.lastActivity;
            };
        case AppSortOrder::dataUsage:
            return [accounting, byLocal](const PresentationBundle& a, const PresentationBundle& b) {
                const auto va = valuesOf(a, accounting()), vb = valuesOf(b, accounting());
                // Usage outranks state here: a disabled bundle with 5000 bytes precedes an enabled
                // one with 3000. Under stateThenUsage the same pair comes out the other way round.
                if (va.shown != vb.shown) return va.shown > vb.shown;
                if (va.enabled != vb.enabled) return va.enabled;
                return byLocal(a, b, va, vb);
            };
        case AppSortOrder::stateThenUsage:
            return [accounting, byLocal](const PresentationBundle& a, const PresentationBundle& b) {
                const auto va = valuesOf(a, accounting()), vb = valuesOf(b, accounting());
                if (va.enabled != vb.enabled) return va.enabled;
                if (va.shown != vb.shown) return va.shown > vb.shown;
                return byLocal(a, b, va, vb);
            };
    }
    return byName;
}

PresentationBundle::FilterClosure PresentationAppTreeModel::listFilter() const {
    return [weak = std::weak_ptr<const PresentationAppTreeModel>(shared_from_this())](const PresentationBundle& b) {
        // This setting overrides everything below, so hidden bundles and those that fail the name
        // filter are listed too. It is read on each call.
        if (keys::showAllApplications().read()) return true;
        if (b.hidden()) return false;
        auto self = weak.lock();
        if (!self) return true;
        const auto values = valuesOf(b, self->trafficAccounting_);
        const double age = self->now() - values.shownActivity;
        // Little traffic hides a bundle only when its activity is not recent: 800 bytes at age 300
        // is dropped, 800 at age 30 stays, and 1001 bytes stays at any age. The negated test also
        // counts an age that is not a number as old.
        if (values.shown <= 1000 && !(age < 120)) return false;
        // Reached only by bundles that passed the threshold, so a matching name does not bring
        // back a quiet one. An empty text filters nothing, even when the filter is on.
        if (self->nameFilterEnabled_ && !self->nameFilterText_.empty()) {
            return localizedCaseInsensitiveContains(b.displayName(), self->nameFilterText_) ||
                   localizedCaseInsensitiveContains(b.identifier(), self->nameFilterText_);
        }
        return true;
    };
}

void PresentationAppTreeModel::applySortAndFilter() {
    const auto sort = comparator(bundleSortOrder_);
    const auto filter = listFilter();
    // Each visited bundle gets its own copy of both closures, and they must be in place before the
    // refresh below for it to use the new order and filter.
    visit(root, false, [&](const std::shared_ptr<PresentationBundle>& bundle) {
        bundle->setSortClosure(sort);
        bundle->setFilterClosure(filter);
    });
    synchronizeVisibleItems(true);
}

void PresentationAppTreeModel::setNameFilterEnabled(bool value) {
    nameFilterEnabled_ = value;
    applySortAndFilter();
}

void PresentationAppTreeModel::setNameFilterText(std::string text) {
    // While the name filter is off the text is only kept, and takes effect once the filter is
    // enabled.
    nameFilterText_ = std::move(text);
    applySortAndFilter();
}

void PresentationAppTreeModel::refreshPresentedStatistics() {
    // Runs before the send, so subscribers hear of the accounting after the closures have been
    // installed. The current value is sent even if it has not changed.
    applySortAndFilter();
    trafficAccountingSubject.send(trafficAccounting_);
}

}  // namespace kestovar
