/*
 * Follows DNS packets from a netfilter log group to the handler. start() binds the group, installs
 * the table and starts a thread; there run() receives datagrams, and libnetfilter_log calls
 * onPacket, which parses each copy and gives it to State::deliver. deliver() passes UDP straight
 * on and keeps TCP in order per stream and direction. The handler runs on that thread, and stop()
 * undoes whatever part of start() was done.
 */
#include "platform/netext/nflog/DnsPacketTap.h"

#include <libnetfilter_log/libnetfilter_log.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/log/Log.h"
#include "platform/netext/nflog/DnsLogTable.h"

namespace kestovar {
namespace {

const Logger& dnsPacketTapLog() {
    static const Logger logger("DnsPacketTap");
    return logger;
}

// Streams followed at once; the least recently seen is forgotten first.
constexpr std::size_t kMaximumStreams = 1024;

}  // namespace

// Only the counters are guarded by the mutex. The stream table has no lock because the reading
// thread alone touches it, and the handler is set before that thread starts.
struct DnsPacketTap::State {
    nflog_handle* handle = nullptr;
    nflog_g_handle* group = nullptr;
    int wake = -1;
    Handler handler;
    std::atomic<bool> running{false};
    std::unique_ptr<DnsLogTable> table;

    mutable std::mutex mutex;
    Counters counters;

    // TCP streams: the next sequence number expected in each direction.
    using StreamKey = std::tuple<std::array<std::uint8_t, 16>, std::uint16_t, std::array<std::uint8_t, 16>, std::uint16_t, bool>;
    // `next` is empty until a SYN or the first data is seen. `age` is the stream's place in
    // `ages`; list iterators stay valid when elements move, so it need not be updated.
    struct Stream {
        std::optional<std::uint32_t> next;
        std::list<StreamKey>::iterator age;
    };
    std::map<StreamKey, Stream> streams;
    std::list<StreamKey> ages;  // most recent first

    void count(std::uint64_t Counters::*field) {
        std::lock_guard lock(mutex);
        ++(counters.*field);
    }

    // `key` may refer to the very element of `ages` that is erased here, as it does when stream()
    // evicts, so it must not be used after that erase.
    void forget(const StreamKey& key) {
        auto found = streams.find(key);
        if (found == streams.end()) return;
        ages.erase(found->second.age);
        streams.erase(found);
    }

    // Finds or makes the entry and marks it most recent. `streams` and `ages` must hold the same
    // keys. At 1024 streams the oldest is dropped before a new one goes in.
    Stream& stream(const StreamKey& key) {
        auto found = streams.find(key);
        if (found != streams.end()) {
            ages.splice(ages.begin(), ages, found->second.age);
            return found->second;
        }
        if (streams.size() >= kMaximumStreams) forget(ages.back());
        ages.push_front(key);
        return streams[key] = Stream{std::nullopt, ages.begin()};
    }

    void deliver(const LoggedPacket& packet) {
        if (packet.protocol == LoggedPacket::Protocol::udp) {
            if (!packet.payload.empty()) handler(Event::data, packet);
            return;
        }
        // The direction is part of the key, so the two halves of a connection are separate entries
        // with their own sequence numbers.
        const StreamKey key{packet.local.address, packet.local.port, packet.remote.address, packet.remote.port, packet.outbound};
        if (packet.rst || packet.fin) {
            // Last data is passed on only if it is the next expected; an unknown stream has an
            // empty `next`, which equals no number. The close is reported for each direction, and
            // again if a FIN or RST is repeated.
            if (!packet.payload.empty() && stream(key).next == packet.sequence) handler(Event::data, packet);
            forget(key);
            handler(Event::streamClosed, packet);
            return;
        }
        auto& s = stream(key);
        if (packet.syn) {
            // A SYN takes up one sequence number: after 1000, data starts at 1001.
            s.next = packet.sequence + 1;
            return;
        }
        if (packet.payload.empty()) return;
        const auto length = static_cast<std::uint32_t>(packet.payload.size());
        // An empty `next` means the stream was joined midway, and it is followed from this segment
        // on. With 1400 expected, sequence 1000 gives -400 and is left out; 1900 gives +500, so a
        // break is reported before the data. The signed difference stays right when sequence
        // numbers wrap past 2^32.
        if (s.next && *s.next != packet.sequence) {
            count(&Counters::outOfOrder);
            // Behind what was passed on: a retransmission, left out. Ahead: bytes are missing.
            if (static_cast<std::int32_t>(packet.sequence - *s.next) < 0) return;
            handler(Event::streamBroken, packet);
        }
        s.next = packet.sequence + length;
        handler(Event::data, packet);
    }
};

namespace {

// Runs inside nflog_handle_packet on the reading thread. The payload points into run()'s buffer,
// so the parser copies out what the handler gets.
int onPacket(nflog_g_handle*, nfgenmsg*, nflog_data* data, void* context) {
    auto* state = static_cast<DnsPacketTap::State*>(context);
    char* payload = nullptr;
    const int length = nflog_get_payload(data, &payload);
    const char* prefix = nflog_get_prefix(data);
    if (length <= 0 || !prefix) {
        state->count(&DnsPacketTap::Counters::unreadable);
        return 0;
    }
    bool outbound;
    if (std::strcmp(prefix, DnsLogRules::outboundPrefix) == 0) outbound = true;
    else if (std::strcmp(prefix, DnsLogRules::inboundPrefix) == 0) outbound = false;
    else return 0;  // another table's copy to the same group
    // Counted before parsing, so a copy that cannot be parsed adds to both `packets` and
    // `unreadable`.
    state->count(&DnsPacketTap::Counters::packets);
    PacketError error;
    auto packet = parseLoggedPacket({reinterpret_cast<const std::uint8_t*>(payload), static_cast<std::size_t>(length)}, outbound, &error);
    if (!packet) {
        state->count(&DnsPacketTap::Counters::unreadable);
        return 0;
    }
    state->deliver(*packet);
    return 0;
}

}  // namespace

DnsPacketTap::DnsPacketTap(DnsLogRules rules) : rules_(std::move(rules)), state_(std::make_unique<State>()) {}

// The thread must be joined before its std::thread is destroyed, or the program terminates.
DnsPacketTap::~DnsPacketTap() { stop(); }

std::optional<std::string> DnsPacketTap::start(Handler handler) {
    if (state_->running) return "the tap runs already";
    // stop() copes with any half-done start, so each failure below needs only its reason.
    auto fail = [&](std::string why) {
        stop();
        return std::optional<std::string>(std::move(why));
    };
    state_->handler = std::move(handler);
    state_->handle = nflog_open();
    if (!state_->handle) return fail(std::string("cannot open the netfilter log: ") + std::strerror(errno));
    // Older kernels want the families bound; newer ones ignore it.
    nflog_bind_pf(state_->handle, AF_INET);
    nflog_bind_pf(state_->handle, AF_INET6);
    state_->group = nflog_bind_group(state_->handle, rules_.group);
    if (!state_->group) return fail("cannot bind log group " + std::to_string(rules_.group) + " (is another reader bound?)");
    if (nflog_set_mode(state_->group, NFULNL_COPY_PACKET, 0xffff) < 0) return fail("cannot ask for packet copies");
    // Every copy is sent at once: an answer must reach the cache before its asker connects.
    nflog_set_qthresh(state_->group, 1);
    nflog_set_timeout(state_->group, 0);
    // The library keeps this raw pointer; stop() closes the handle while the state still exists.
    nflog_callback_register(state_->group, &onPacket, state_.get());
    int size = 4 * 1024 * 1024;
    ::setsockopt(nflog_fd(state_->handle), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wake < 0) return fail("cannot make an eventfd");
    // Comes after the group is bound and set up, so that a reader is in place when the first
    // copies arrive.
    state_->table = std::make_unique<DnsLogTable>(rules_);
    if (auto why = state_->table->install()) return fail(*why);
    // Must be set before the thread starts, since run() leaves its loop as soon as it finds this
    // false.
    state_->running = true;
    thread_ = std::thread([this] { run(); });
    dnsPacketTapLog().info("Reading DNS packets from log group {} (table inet {})", rules_.group, rules_.table);
    return std::nullopt;
}

void DnsPacketTap::run() {
    std::vector<char> buffer(256 * 1024);
    const int fd = nflog_fd(state_->handle);
    pollfd fds[2] = {{fd, POLLIN, 0}, {state_->wake, POLLIN, 0}};
    while (state_->running) {
        // Waits without a time limit, so on a quiet group only the eventfd can end the wait.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            dnsPacketTapLog().error("Polling the netfilter log failed: {}", std::strerror(errno));
            return;
        }
        if (fds[1].revents) return;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) {
            // ENOBUFS reports an overflow, not a number of packets, so `lost` counts occurrences.
            // Reading goes on after it.
            if (errno == ENOBUFS) state_->count(&Counters::lost);
            else if (errno != EAGAIN && errno != EINTR) dnsPacketTapLog().error("Reading the netfilter log failed: {}", std::strerror(errno));
            continue;
        }
        nflog_handle_packet(state_->handle, buffer.data(), static_cast<int>(n));
    }
}

// The order matters: wake the thread, join it, remove the table, then unbind and close. Must not
// be called from the handler, as the thread would then join itself.
void DnsPacketTap::stop() {
    if (state_->running.exchange(false)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(state_->wake, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (state_->table) {
        if (auto why = state_->table->remove()) dnsPacketTapLog().error("{}", *why);
        state_->table.reset();
    }
    if (state_->group) nflog_unbind_group(state_->group);
    if (state_->handle) nflog_close(state_->handle);
    if (state_->wake >= 0) ::close(state_->wake);
    // Cleared so that a second stop(), such as the destructor's, finds nothing to close and
    // start() can begin anew.
    state_->group = nullptr;
    state_->handle = nullptr;
    state_->wake = -1;
}

DnsPacketTap::Counters DnsPacketTap::counters() const {
    std::lock_guard lock(state_->mutex);
    return state_->counters;
}

}  // namespace kestovar
