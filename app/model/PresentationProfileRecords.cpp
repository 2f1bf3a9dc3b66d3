/*
 * Answers questions about the published profile lists without changing them. The set comparison
 * and the set hash both take the selectable list first and then the full one, by id and in order.
 * They have to change together: if the comparison ignored something the hash still used, equal
 * sets could hash apart.
 */
#include "app/model/PresentationProfileRecords.h"

#include <algorithm>

#include "shared/util/HashCombine.h"

namespace kestovar {
namespace {

std::string joinedNames(const std::vector<PresentationProfile>& profiles) {
    std::string text;
    for (const auto& profile : profiles) {
        // Compares addresses, not names, so just the first element goes without a comma even when
        // a later profile has the same name.
        if (&profile != &profiles.front()) text += ",";
        text += profile.displayedName;
    }
    return text;
}

bool sameIds(const std::vector<PresentationProfile>& a, const std::vector<PresentationProfile>& b) {
    // With both ends given, lists of different length are unequal and neither is read past its
    // end. Order counts: ids 1,2 and 2,1 differ.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.profileId == y.profileId; });
}

}  // namespace

std::optional<std::string> displayedName(std::optional<std::int64_t> profileId,
                                         const std::vector<PresentationProfile>& profiles) {
    if (!profileId) return std::nullopt;
    const auto found = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const PresentationProfile& p) { return p.profileId == *profileId; });
    if (found == profiles.end()) return std::nullopt;
    return found->displayedName;
}

std::string description(const PresentationProfileSet& set) {
    return "Selectable: " + joinedNames(set.selectableProfiles) + "\nAll: " + joinedNames(set.allProfiles);
}

bool sameProfiles(const PresentationProfileSet& a, const PresentationProfileSet& b) {
    return sameIds(a.selectableProfiles, b.selectableProfiles) && sameIds(a.allProfiles, b.allProfiles);
}

}  // namespace kestovar

std::size_t std::hash<kestovar::PresentationProfileSet>::operator()(
    const kestovar::PresentationProfileSet& set) const noexcept {
    std::size_t seed = 0;
    for (const auto* list : {&set.selectableProfiles, &set.allProfiles}) {
        // The size marks where each list ends. Without it, selectable {1} with all {2,3} and
        // selectable {1,2} with all {3} would both feed 1,2,3 into the seed.
        kestovar::hashCombine(seed, list->size());
        for (const auto& profile : *list) kestovar::hashCombine(seed, std::hash<std::int64_t>{}(profile.profileId));
    }
    return seed;
}
