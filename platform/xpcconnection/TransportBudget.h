#pragma once
// What all connections of a process may hold together. A server serves every
// program on the machine: one user must not take every slot, and peers that
// stall must not add up to the process's memory or descriptor table.
// - Peers: listeners hold at most `peers` accepted peers in all and
//   `peersPerUser` of one user; a peer beyond a cap is refused. Whatever the
//   caps say, peers leave an eighth of the descriptor table (at least 64) to
//   the process's own work and the next client, and one user takes at most
//   half of the rest: idle peers cannot fill the table.
// - Memory: outgoing buffers and unfinished incoming frames of every connection
//   count against `bytes`; each received descriptor not yet claimed by a
//   complete frame counts `descriptorCharge` bytes, and at most `descriptors`
//   (a quarter of the descriptor limit when 0) are held at once. Received
//   messages count with what they take once decoded (their objects, or a
//   batch of frames and its index) until their handler has run: a small frame
//   can decode to twenty times its size. A connection that would go beyond is
//   disconnected.
// - One connection's share: what its reading holds (messages waiting for the
//   handler, and the frame arriving) stays within connectionShare(): what the
//   largest frame within the wire limits takes while it arrives and once
//   indexed for the model-sync reader (80 MiB: 16 MiB arriving, its copy, and
//   the index of its million objects), or `bytes` when that is less. With the
//   default 512 MiB, one peer whose messages wait for their handler leaves 432
//   MiB to the others: a connection's frame too large for one read is completed
//   only once its messages before it are handled (its reading pauses
//   meanwhile), and a frame that would take more than the share on its own ends
//   the connection. What is sent to a peer is bounded apart (Connection's
//   outgoing buffer limit).
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace kestovar::xpc {

class TransportBudget {
  public:
    struct Limits {
        std::size_t peers = 16384;
        std::size_t peersPerUser = 4096;
        std::size_t bytes = std::size_t{512} << 20;
        std::size_t descriptors = 0;
        std::size_t descriptorCharge = 16 * 1024;
        // The descriptor table the peers' caps are kept under (the process's limit when 0).
        std::size_t descriptorTable = 0;
        // What one connection's reading may hold (connectionShare()'s rule when 0).
        std::size_t bytesPerConnection = 0;
    };

    // What the largest frame within the default wire limits takes as the model-sync reader
    // holds it: its bytes as they arrive, their copy in a batch, and the index of its objects
    // (grown by doubling: up to twice their number).
    static const std::size_t kLargestFrameHolding;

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

    // Memory that one received message takes until its handler has run; given back when destroyed.
    class Charge {
      public:
        Charge() = default;
        Charge(Charge&& other) noexcept;
        Charge& operator=(Charge&& other) noexcept;
        ~Charge();
        std::size_t bytes() const { return bytes_; }
        void release();

      private:
        friend class TransportBudget;
        Charge(TransportBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        TransportBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    static TransportBudget& shared();

    Limits limits() const;
    void setLimits(const Limits& limits);

    // The share of `bytes` one connection's reading may hold (see above).
    std::size_t connectionShare() const;
    static std::size_t connectionShareOf(const Limits& limits);

    // The caps in force: the limits' own, lowered to fit the descriptor table.
    std::size_t peerCap() const;
    std::size_t peerCapPerUser() const;

    // A place for a peer of `user`; an invalid slot when a cap is reached.
    PeerSlot admitPeer(uid_t user);
    std::size_t peers() const;
    std::size_t peersOf(uid_t user) const;

    // Which budget a refused hold would have gone beyond.
    enum class Spent { memory, descriptors };

    // Moves `held` to `wanted`. Growing beyond the budget changes nothing and returns false
    // (and says in `spent` which budget is spent); shrinking always succeeds.
    bool hold(Holding& held, Holding wanted, Spent* spent = nullptr);
    void release(Holding& held) { hold(held, Holding{}); }
    // `bytes` more held, or nothing (and nothing held) when the budget cannot take them.
    std::optional<Charge> charge(std::size_t bytes);
    std::size_t bytesHeld() const { return bytes_.load(); }
    std::size_t descriptorsHeld() const { return descriptors_.load(); }

  private:
    void releasePeer(uid_t user);
    // Under mutex_: (in all, per user).
    std::pair<std::size_t, std::size_t> capsLocked() const;

    mutable std::mutex mutex_;
    Limits limits_;
    std::size_t peers_ = 0;
    std::unordered_map<uid_t, std::size_t> peersByUser_;
    std::atomic<std::size_t> bytes_{0};
    std::atomic<std::size_t> descriptors_{0};
};

}  // namespace kestovar::xpc
