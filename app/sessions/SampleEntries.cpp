#include "app/sessions/SessionPresentation.h"

namespace kestovar {
namespace {

// Moves the names over rather than copying them: every domain of every
// application passes here once a minute.
void addSide(std::optional<DomainTraffic>& into, std::optional<DomainDeltaTable>& from) {
    if (!from) return;
    if (!into) into.emplace();
    while (!from->empty()) {
        auto node = from->extract(from->begin());
        (*into)[std::move(node.key())] += node.mapped();
    }
}

}  // namespace

std::map<std::string, SampleSet::Entry> sampleEntries(TakenStatistics taken) {
    std::map<std::string, SampleSet::Entry> entries;
    for (auto& [key, deltas] : taken) {
        auto& entry = entries[key];
        addSide(entry.local, deltas.local);
        addSide(entry.remote, deltas.remote);
    }
    return entries;
}

}  // namespace kestovar
