#pragma once
// Reads the DNS packets that our nft table copies to a netfilter log group
// (libnetfilter_log) on a thread of its own and hands each one, parsed, to a
// callback. The kernel never waits for the tap: when the tap falls behind,
// the kernel drops copies and the tap counts the loss.
//
// TCP segments are passed on in stream order only: a segment that is not the
// next one expected (a retransmission, a reordering) is left out, and a gap
// is reported as a broken stream so that the receiver forgets what it held.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/netext/nflog/DnsLogRules.h"
#include "platform/netext/nflog/LoggedPacket.h"

namespace kestovar {

class DnsPacketTap {
  public:
    enum class Event { data, streamBroken, streamClosed };
    using Handler = std::function<void(Event event, const LoggedPacket& packet)>;

    struct Counters {
        std::uint64_t packets = 0;
        std::uint64_t unreadable = 0;
        std::uint64_t lost = 0;  // the socket overflowed: the kernel dropped copies
        std::uint64_t outOfOrder = 0;
    };

    explicit DnsPacketTap(DnsLogRules rules);
    ~DnsPacketTap();
    DnsPacketTap(const DnsPacketTap&) = delete;
    DnsPacketTap& operator=(const DnsPacketTap&) = delete;

    // Binds the log group, installs the table (DnsLogTable: it goes with the
    // process) and starts reading. The sockets belong to the network namespace
    // of the calling thread. Why it could not start, or nothing.
    std::optional<std::string> start(Handler handler);
    // Removes the table and stops reading; no callback runs after it returns.
    void stop();

    Counters counters() const;
    const DnsLogRules& rules() const { return rules_; }

    struct State;  // shared with the library's packet callback

  private:
    void run();

    const DnsLogRules rules_;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

}  // namespace kestovar
