/*
 * Keeps the process's accounts of accepted peers, held bytes and held descriptors, and refuses
 * what would go beyond the limits. Peer counts and limits are guarded by mutex_; bytes and
 * descriptors are atomic counters to which a request is added first and taken back when the sum is
 * too large. PeerSlot and Charge are move-only receipts that return their part when destroyed,
 * while a Holding is a plain record that its owner must bring back to zero through hold() or
 * release(). Charges and holdings draw on the same byte counter. A receipt points at its budget,
 * which must outlive it.
 */
#include "platform/xpcconnection/TransportBudget.h"

#include <algorithm>

#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCWireFormat.h"
#include "platform/xpcconnection/ResourceLimits.h"

namespace kestovar::xpc {

const std::size_t TransportBudget::kLargestFrameHolding =
    2 * XPCWireLimits{}.maxBytes + 2 * XPCWireLimits{}.maxObjects * sizeof(XPCFrameNode);

// A bytesPerConnection of 0 selects kLargestFrameHolding. A share above the whole budget is cut to
// it: 20 MiB per connection with bytes at 10 MiB gives 10 MiB.
std::size_t TransportBudget::connectionShareOf(const Limits& limits) {
    // Less would refuse the largest frame a peer may send; more would let one peer's waiting
    // messages take what the others are served from.
    return std::min(limits.bytes, limits.bytesPerConnection > 0 ? limits.bytesPerConnection : kLargestFrameHolding);
}

std::size_t TransportBudget::connectionShare() const {
    return connectionShareOf(limits());
}

TransportBudget::PeerSlot::PeerSlot(PeerSlot&& other) noexcept : budget_(other.budget_), user_(other.user_) {
    // With its budget cleared, the source's destructor does not return the same place a second
    // time.
    other.budget_ = nullptr;
}

TransportBudget::PeerSlot& TransportBudget::PeerSlot::operator=(PeerSlot&& other) noexcept {
    if (this != &other) {
        // The place held so far goes back first, or it would stay counted for good.
        release();
        budget_ = other.budget_;
        user_ = other.user_;
        other.budget_ = nullptr;
    }
    return *this;
}

TransportBudget::PeerSlot::~PeerSlot() {
    release();
}

void TransportBudget::PeerSlot::release() {
    // releasePeer locks mutex_, so a slot must not be released by code that already holds it.
    // Clearing budget_ afterwards makes a repeated release harmless.
    if (budget_) budget_->releasePeer(user_);
    budget_ = nullptr;
}

TransportBudget::Charge::Charge(Charge&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
    other.budget_ = nullptr;
    other.bytes_ = 0;
}

TransportBudget::Charge& TransportBudget::Charge::operator=(Charge&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
        other.bytes_ = 0;
    }
    return *this;
}

TransportBudget::Charge::~Charge() {
    release();
}

void TransportBudget::Charge::release() {
    if (budget_ && bytes_ > 0) budget_->bytes_.fetch_sub(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

std::optional<TransportBudget::Charge> TransportBudget::charge(std::size_t bytes) {
    const std::size_t cap = limits().bytes;
    // Refusing this first keeps the sum below from wrapping: with 10 bytes held, the largest
    // size_t would add up to 9 and pass.
    if (bytes > cap) return std::nullopt;
    // Adding before comparing means two threads cannot both take the last free bytes. With a cap
    // of 100 and 70 held, a charge of 40 reaches 110, is taken back and yields nothing.
    if (bytes_.fetch_add(bytes) + bytes > cap) {
        bytes_.fetch_sub(bytes);
        return std::nullopt;
    }
    return Charge(this, bytes);
}

TransportBudget& TransportBudget::shared() {
    // Never destroyed: connections may go in static destructors.
    static TransportBudget* budget = new TransportBudget();
    return *budget;
}

TransportBudget::Limits TransportBudget::limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

void TransportBudget::setLimits(const Limits& limits) {
    // Lowered limits affect later requests only; what is already held stays counted.
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

std::pair<std::size_t, std::size_t> TransportBudget::capsLocked() const {
    std::size_t all = limits_.peers, perUser = limits_.peersPerUser;
    const std::size_t table = limits_.descriptorTable ? limits_.descriptorTable : fileDescriptorLimit();
    if (table > 0) {
        // A table of 1024 reserves 128 and leaves 896 usable, so the default limits become 896
        // peers in all and 448 per user. A table of 64 leaves 0 usable: the per-user cap is still
        // 1, but the total of 0 refuses everyone. A size of 0 leaves the limits as they are.
        const std::size_t reserve = std::max<std::size_t>(64, table / 8);
        const std::size_t usable = table > reserve ? table - reserve : 0;
        all = std::min(all, usable);
        perUser = std::min(perUser, std::max<std::size_t>(1, usable / 2));
    }
    return {all, perUser};
}

std::size_t TransportBudget::peerCap() const {
    std::lock_guard lock(mutex_);
    return capsLocked().first;
}

std::size_t TransportBudget::peerCapPerUser() const {
    std::lock_guard lock(mutex_);
    return capsLocked().second;
}

TransportBudget::PeerSlot TransportBudget::admitPeer(uid_t user) {
    std::lock_guard lock(mutex_);
    const auto [all, perUser] = capsLocked();
    std::size_t& ofUser = peersByUser_[user];
    if (peers_ >= all || ofUser >= perUser) {
        // The lookup with [] created an entry for an unknown user; without this removal each
        // refused newcomer would leave an empty one behind.
        if (ofUser == 0) peersByUser_.erase(user);
        return {};
    }
    ++peers_;
    ++ofUser;
    return PeerSlot(this, user);
}

void TransportBudget::releasePeer(uid_t user) {
    std::lock_guard lock(mutex_);
    // Each call must match one admission, which PeerSlot ensures; an extra one would wrap the
    // unsigned count.
    --peers_;
    auto it = peersByUser_.find(user);
    if (it != peersByUser_.end() && --it->second == 0) peersByUser_.erase(it);
}

std::size_t TransportBudget::peers() const {
    std::lock_guard lock(mutex_);
    return peers_;
}

std::size_t TransportBudget::peersOf(uid_t user) const {
    std::lock_guard lock(mutex_);
    auto it = peersByUser_.find(user);
    return it == peersByUser_.end() ? 0 : it->second;
}

// Only the differences are booked: growth is reserved first, shrinkage given back last. At 16 KiB
// per descriptor, going from 100 KiB and 2 descriptors to 150 KiB and 1 moves the total from 132
// to 166 KiB, adding 34 KiB and freeing one descriptor. `held` is not locked, so two threads must
// not pass the same one at once.
bool TransportBudget::hold(Holding& held, Holding wanted, Spent* spent) {
    Limits limits;
    {
        std::lock_guard lock(mutex_);
        limits = limits_;
    }
    // The old total is worked out anew from the current descriptorCharge, so that value must not
    // change while descriptors are held.
    const std::size_t oldBytes = held.bytes + held.descriptors * limits.descriptorCharge;
    const std::size_t newBytes = wanted.bytes + wanted.descriptors * limits.descriptorCharge;
    const std::size_t addedBytes = newBytes > oldBytes ? newBytes - oldBytes : 0;
    const std::size_t addedFds = wanted.descriptors > held.descriptors ? wanted.descriptors - held.descriptors : 0;
    if (addedBytes > 0 && bytes_.fetch_add(addedBytes) + addedBytes > limits.bytes) {
        bytes_.fetch_sub(addedBytes);
        if (spent) *spent = Spent::memory;
        return false;
    }
    if (addedFds > 0) {
        std::size_t cap = limits.descriptors;
        if (cap == 0) {
            const std::size_t fds = fileDescriptorLimit();
            cap = fds == 0 ? 256 : fds / 4;
        }
        if (descriptors_.fetch_add(addedFds) + addedFds > cap) {
            descriptors_.fetch_sub(addedFds);
            // The bytes reserved above must go back too, or a refusal for descriptors would leave
            // them counted.
            bytes_.fetch_sub(addedBytes);
            if (spent) *spent = Spent::descriptors;
            return false;
        }
    }
    // Nothing can be refused from here on, so giving back now cannot leave a half-made change.
    if (oldBytes > newBytes) bytes_.fetch_sub(oldBytes - newBytes);
    if (held.descriptors > wanted.descriptors) descriptors_.fetch_sub(held.descriptors - wanted.descriptors);
    held = wanted;
    return true;
}

}  // namespace kestovar::xpc
