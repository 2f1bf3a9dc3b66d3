/*
 * Does the bookkeeping that needs no domain entry class. An increment is added to the overall
 * total and to one side's total and, if the history wants it, to that side's delta table under its
 * domain. takeDeltas hands those tables over and starts empty ones, while the totals run on.
 * Removing a domain moves its increments to the "Other" key instead of dropping them.
 */
#include "app/model/StatisticsRepository.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"

namespace kestovar {
namespace {

// Created on first use and never deleted, so it can still be used while static objects are
// destroyed at exit.
const Logger& repositoryLog() {
    static const Logger* logger = new Logger("StatisticsRepository");
    return *logger;
}

// The platform's default text of a double: "0.0", "12.5", "1e+16".
std::string defaultDoubleText(double value) {
    std::string text = fmt::format("{}", value);
    // Infinities and NaN keep their plain text; a finite 3 becomes "3.0".
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::int64_t StatisticsRepositoryBase::totalBytes(const StatisticsStruct& s) {
    std::int64_t sum = 0;
    for (std::int64_t part : {s.input, s.output, s.inputFiltered, s.outputFiltered}) {
        // An addition can only overflow when both operands have the same sign, so the sign of
        // `part` tells which limit was passed. The parts after it are no longer added.
        if (__builtin_add_overflow(sum, part, &sum))
            return part > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

bool DomainRemoval::matches(const DomainKey& candidate) const {
    if (!candidate) return false;
    if (!matchSuffix) return *candidate == domain;
    const std::string& key = *candidate;
    const std::string& suffix = domain;
    if (suffix.empty() || key.size() < suffix.size()) return false;
    if (key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    if (key.size() == suffix.size() || suffix.front() == '.') return true;
    return key[key.size() - suffix.size() - 1] == '.';
}

double StatisticsRepositoryBase::now() { return Clock::current()->now().timeIntervalSinceReferenceDate(); }

void StatisticsRepositoryBase::logRemoval(bool deltaTable, const std::string& domain) {
    if (deltaTable)
        repositoryLog().debug("Removing domain (delta) {}", priv(outside(domain)));
    else
        repositoryLog().debug("Removing domain {}", priv(outside(domain)));
}

void StatisticsRepositoryBase::bookTotals(bool remote, const StatisticsDelta& delta) {
    total_ += delta;
    (remote ? totalRemote_ : totalLocal_) += delta;
}

void StatisticsRepositoryBase::bookDelta(bool remote, const DomainKey& domain, const StatisticsDelta& delta) {
    auto& table = remote ? perDomainRemoteDelta_ : perDomainLocalDelta_;
    if (auto found = table.find(domain); found != table.end())
        found->second += delta;
    else
        table.emplace(domain, StatisticsDelta(delta.value));
}

// Replaces the whole `value`, last activity included; rates and pending rate bytes lie outside it
// and stay.
void StatisticsRepositoryBase::zeroTotals() {
    for (PresentationStatistics* totals : {&total_, &totalLocal_, &totalRemote_}) totals->value = StatisticsStruct{};
}

void StatisticsRepositoryBase::resetRates() {
    for (PresentationStatistics* totals : {&total_, &totalLocal_, &totalRemote_}) totals->resetRates();
}

void StatisticsRepositoryBase::updateRates(double interval) {
    for (PresentationStatistics* totals : {&total_, &totalLocal_, &totalRemote_}) totals->updateRates(interval);
}

// The exchange leaves an empty table behind, so an increment is handed out once and the caller
// becomes responsible for it.
std::optional<TakenDomainDeltas> StatisticsRepositoryBase::takeDeltas() {
    TakenDomainDeltas taken;
    if (!perDomainLocalDelta_.empty()) taken.local = std::exchange(perDomainLocalDelta_, {});
    if (!perDomainRemoteDelta_.empty()) taken.remote = std::exchange(perDomainRemoteDelta_, {});
    if (!taken.local && !taken.remote) return std::nullopt;
    return taken;
}

void StatisticsRepositoryBase::removeFromDeltaTables(const DomainRemoval& removal) {
    removeFromDeltaTable(perDomainLocalDelta_, removal);
    removeFromDeltaTable(perDomainRemoteDelta_, removal);
}

// Folded increments still reach the history, under "Other"; a table where
// nothing matched gains no empty "Other" increment (it would be saved as a
// sample of zero bytes every minute).
void StatisticsRepositoryBase::removeFromDeltaTable(DomainDeltaTable& table, const DomainRemoval& removal) {
    std::optional<StatisticsDelta> folded;
    for (auto it = table.begin(); it != table.end();) {
        // matches() refuses the "Other" key, so that entry is not erased here and the key can be
        // dereferenced below.
        if (!removal.matches(it->first)) {
            ++it;
            continue;
        }
        logRemoval(removal.matchSuffix, *it->first);
        if (!folded) folded.emplace(StatisticsStruct{0, 0, 0, 0, now()});
        *folded += it->second;
        it = table.erase(it);
    }
    if (!folded) return;
    // Added only after the loop, since an insertion during it could rehash the table and
    // invalidate the iterator.
    if (auto other = table.find(std::nullopt); other != table.end())
        other->second += *folded;
    else
        table.emplace(std::nullopt, *folded);
}

// Gives for example "Total I:10 O:5 IF:0 OF:0 last:12.5", without a line break at the end.
std::string StatisticsRepositoryBase::totalsLine(const char* label, const PresentationStatistics& totals) {
    const StatisticsStruct& s = totals.value;
    return fmt::format("{} I:{} O:{} IF:{} OF:{} last:{}", label, s.input, s.output, s.inputFiltered,
                       s.outputFiltered, defaultDoubleText(s.lastActivity));
}

}  // namespace kestovar
