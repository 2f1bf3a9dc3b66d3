#pragma once
// One step of the chain from an executable to the bundle its traffic is
// counted under, and the joining of two such chains.
#include <memory>
#include <string>
#include <vector>

#include "shared/model/Override.h"

namespace kestovar {

struct CoalescedBundle {
    std::string signingIdentifier;  // never empty
    std::string path;               // a bundle or executable path, or a rule's display name
    std::shared_ptr<const Override> override;
    // What the list shows for it when the path does not tell: an application
    // named by its id, with its desktop entry's name and the entry as its icon.
    std::string displayName = {};
    std::string icon = {};

    // Chains are compared by path alone.
    friend bool operator==(const CoalescedBundle& a, const CoalescedBundle& b) { return a.path == b.path; }
};

using CoalescedChain = std::vector<CoalescedBundle>;

// Appends `tail` to `chain` after removing the longest run at the end of
// `chain` that `tail` begins with (by path).
void appendRemovingOverlap(CoalescedChain& chain, const CoalescedChain& tail);

}  // namespace kestovar
