#include "app/sessions/SessionPresentation.h"

namespace kestovar {
namespace {

// The tree keeps what was taken until the sample is recorded: it is read here, not moved.
void addSide(std::optional<DomainTraffic>& into, const std::optional<DomainDeltaTable>& from) {
    if (!from) return;
    if (!into) into.emplace();
    for (const auto& [domain, delta] : *from) (*into)[domain] += delta;
}

}  // namespace

std::map<std::string, SampleSet::Entry> sampleEntries(const std::vector<TakenStatistics>& takes) {
    std::map<std::string, SampleSet::Entry> entries;
    for (const auto& taken : takes) {
        for (const auto& [key, deltas] : *taken.byBundle) {
            auto& entry = entries[key];
            addSide(entry.local, deltas.local);
            addSide(entry.remote, deltas.remote);
        }
    }
    return entries;
}

}  // namespace kestovar
