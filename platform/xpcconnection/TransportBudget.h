#pragma once
// What all connections of a process may hold together. A server serves every
// program on the machine: one user must not take every slot, and peers that
// stall must not add up to the process's memory or descriptor table.
// - Peers: listeners hold at most `peers` accepted peers in all and
//   `peersPerUser` of one user; a peer beyond a cap is refused.
// - Memory: outgoing buffers and unfinished incoming frames of every connection
//   count against `bytes`; each received descriptor not yet claimed by a
//   complete frame counts `descriptorCharge` bytes, and at most `descriptors`
//   (a quarter of the descriptor limit when 0) are held at once. A connection
//   that would go beyond is disconnected.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace kestovar::xpc {

class TransportBudget {
  public:
    struct Limits {
        std::size_t peers = 16384;
        std::size_t peersPerUser = 4096;
        std::size_t bytes = std::size_t{512} << 20;
        std::size_t descriptors = 0;
        std::size_t descriptorCharge = 16 * 1024;
    };

    // What one connection holds now.
    struct Holding {
        std::size_t bytes = 0;
        std::size_t descriptors = 0;
    };

    // One accepted peer; gives its place back when destroyed.
    class PeerSlot {
      public:
        PeerSlot() = default;
        PeerSlot(PeerSlot&& other) noexcept;
        PeerSlot& operator=(PeerSlot&& other) noexcept;
        ~PeerSlot();
        bool valid() const { return budget_ != nullptr; }
        void release();

      private:
        friend class TransportBudget;
        PeerSlot(TransportBudget* budget, uid_t user) : budget_(budget), user_(user) {}
        TransportBudget* budget_ = nullptr;
        uid_t user_ = 0;
    };

    static TransportBudget& shared();

    Limits limits() const;
    void setLimits(const Limits& limits);

    // A place for a peer of `user`; an invalid slot when a cap is reached.
    PeerSlot admitPeer(uid_t user);
    std::size_t peers() const;
    std::size_t peersOf(uid_t user) const;

    // Moves `held` to `wanted`. Growing beyond the budget changes nothing and returns false;
    // shrinking always succeeds.
    bool hold(Holding& held, Holding wanted);
    void release(Holding& held) { hold(held, Holding{}); }
    std::size_t bytesHeld() const { return bytes_.load(); }
    std::size_t descriptorsHeld() const { return descriptors_.load(); }

  private:
    void releasePeer(uid_t user);

    mutable std::mutex mutex_;
    Limits limits_;
    std::size_t peers_ = 0;
    std::unordered_map<uid_t, std::size_t> peersByUser_;
    std::atomic<std::size_t> bytes_{0};
    std::atomic<std::size_t> descriptors_{0};
};

}  // namespace kestovar::xpc
