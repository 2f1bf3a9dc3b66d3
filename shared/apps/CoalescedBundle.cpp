/*
 * Joins two bundle chains so that the stretch they share appears only once.
 */
#include "shared/apps/CoalescedBundle.h"

#include <algorithm>

namespace kestovar {

void appendRemovingOverlap(CoalescedChain& chain, const CoalescedChain& tail) {
    if (tail.empty()) return;
    std::size_t overlap = 0;
    for (std::size_t k = std::min(chain.size(), tail.size()); k >= 1; --k) {
        if (std::equal(chain.end() - std::ptrdiff_t(k), chain.end(), tail.begin())) {
            overlap = k;
            break;
        }
    }
    // The shared run is kept from tail, with its identifiers and overrides: A B C joined with B C
    // D drops two and gives A B C D.
    chain.resize(chain.size() - overlap);
    chain.insert(chain.end(), tail.begin(), tail.end());
}

}  // namespace kestovar
