/*
 * Accepts peers for a service, through a Unix socket under the service's name or through endpoints
 * of an anonymous listener, and posts each one that speaks as a new-connection event. Both ways
 * lead to admitLocked(), which applies the peer check and the connection budget and parks the
 * socket as pending; its first byte turns it into a Connection, and silence past a deadline closes
 * it. The reactor reports readiness through onIOReady(), while the event pump carries events to
 * the handler. One mutex guards the shared state, and the methods ending in Locked expect it held.
 * Binding happens at the first resume(), and cancelling is final.
 */
#include "platform/xpcconnection/Listener.h"

#include <fmt/format.h>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/log/RefusalRateLimit.h"
#include "platform/xpcconnection/Connection.h"
#include "platform/xpcconnection/EventPump.h"
#include "platform/xpcconnection/Frame.h"
#include "platform/xpcconnection/ResourceLimits.h"
#include "platform/xpcconnection/ServicePath.h"
#include "platform/xpcconnection/SocketIO.h"

namespace kestovar::xpc {

namespace {

// The reference to a heap object keeps the logger's destructor from running at exit.
const Logger& listenerLog() {
    static const auto& log = *new Logger("LowLevelXPC");  // never destroyed: used by I/O threads during exit
    return log;
}

// How long accepting rests when the process is out of descriptors.
constexpr double kAcceptPauseSeconds = 0.1;

// At most one refusal line of a kind per listener in this time; the rest are counted.
constexpr double kRefusalLogIntervalSeconds = 5;

}  // namespace

// The mutex guards the changing members. The pump is the exception: setTargetQueue(),
// targetQueue(), setEventHandler() and suspend() call it without the lock.
struct Listener::State {
    // An accepted peer that has not said anything yet: a socket and its place in the budget,
    // no connection, no queue.
    struct Pending {
        FileDescriptor socket;
        PeerCredentials credentials;
        // The slot is obtained at admission and moves on to the Connection with the socket, so the
        // peer stays counted across the handover.
        TransportBudget::PeerSlot slot;
    };

    std::mutex mutex;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<EventPump> pump;
    PeerCheck check;
    std::optional<uid_t> allowedUser;

    FileDescriptor listenSocket;
    // Zero means not listening; the reactor numbers its tokens from 1, so no event can match it.
    IOReactor::Token listenToken = 0;
    std::optional<std::filesystem::path> path;
    // Device and inode identify the socket file this listener made, so that closing can tell it
    // from a later file at the same path.
    dev_t device = 0;
    ino_t inode = 0;
    // The listener's ends of the endpoints it has made, by reactor token; connect requests arrive
    // on them.
    std::unordered_map<IOReactor::Token, FileDescriptor> connectors;
    std::unordered_map<IOReactor::Token, Pending> pending;
    // Accept order is deadline order: (accepted at, token); tokens already gone are skipped.
    std::deque<std::pair<Duration, IOReactor::Token>> pendingOrder;
    // Set while a timer is scheduled. One timer serves all pending peers, aimed at the oldest.
    std::optional<Clock::Token> pendingDeadline;
    RefusalRateLimit refusedByPolicy{seconds(kRefusalLogIntervalSeconds)};
    RefusalRateLimit refusedForCapacity{seconds(kRefusalLogIntervalSeconds)};
    // Out of descriptors, accepting fails again at every retry: one line per interval says so.
    RefusalRateLimit acceptFailures{seconds(kRefusalLogIntervalSeconds)};

    bool resumed = false;
    bool invalid = false;
    std::optional<std::string> cannotListen;  // why binding failed
    // Holds the listener alive from a successful resume() until the invalidation event has been
    // handled, even if its owner lets go of it.
    std::shared_ptr<Listener> selfRetain;
};

// A named listener starts out admitting root and the process's own effective user; an anonymous
// one admits any peer, since reaching it already takes an endpoint.
Listener::Listener(std::string name) : name_(std::move(name)), state_(std::make_unique<State>()) {
    state_->clock = Clock::current();
    state_->pump = EventPump::make("local.kestovar.xpc.listener." + (name_.empty() ? "anonymous" : name_));
    state_->check = name_.empty() ? anyPeer() : rootOrUser(::geteuid());
}

std::shared_ptr<Listener> Listener::makeNamed(std::string serviceName, std::shared_ptr<DispatchQueue> queue) {
    if (serviceName.empty()) throw std::invalid_argument("xpc::Listener: a named listener needs a name");
    std::shared_ptr<Listener> listener(new Listener(std::move(serviceName)));
    if (queue) listener->setTargetQueue(std::move(queue));
    return listener;
}

std::shared_ptr<Listener> Listener::makeAnonymous(std::shared_ptr<DispatchQueue> queue) {
    std::shared_ptr<Listener> listener(new Listener(""));
    if (queue) listener->setTargetQueue(std::move(queue));
    return listener;
}

Listener::~Listener() {
    std::lock_guard lock(state_->mutex);
    closeAllLocked();
}

void Listener::setTargetQueue(std::shared_ptr<DispatchQueue> queue) {
    state_->pump->setQueue(std::move(queue));
}

std::shared_ptr<DispatchQueue> Listener::targetQueue() const {
    return state_->pump->queue();
}

void Listener::setEventHandler(EventHandler handler) {
    state_->pump->setHandler(std::move(handler));
}

// A null check admits any peer, on a named listener too, where that is wider than the default.
// Peers already admitted are not checked again.
void Listener::setPeerCheck(PeerCheck check) {
    std::lock_guard lock(state_->mutex);
    state_->check = check ? std::move(check) : anyPeer();
}

// Also replaces a check set earlier. The socket file's owner is set while binding, so a call after
// the first resume() changes the check but not the file.
void Listener::setAllowedUser(uid_t user) {
    std::lock_guard lock(state_->mutex);
    state_->allowedUser = user;
    state_->check = rootOrUser(user);
}

// The first call binds; later ones just resume the pump. When binding fails, the invalidation
// event is posted before the pump resumes, and the reason stays available from whyNotListening().
void Listener::resume() {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (!s.resumed) {
        s.resumed = true;
        static std::once_flag raised;
        std::call_once(raised, [] { raiseFileDescriptorLimit(); });
        if (!s.invalid) {
            // An anonymous listener has nothing to bind: its peers come through makeEndpoint(),
            // which works before resume() as well.
            if (!isAnonymous() && !bindLocked()) {
                invalidateLocked();
            } else {
                s.selfRetain = shared_from_this();
            }
        }
    }
    s.pump->resume();
}

void Listener::suspend() {
    state_->pump->suspend();
}

// A second call returns early, so the invalidation event is posted once. Peers already handed out
// as connections are not in this state and are left alone.
void Listener::cancel() {
    std::lock_guard lock(state_->mutex);
    if (state_->invalid) return;
    invalidateLocked();
    if (!state_->resumed) state_->pump->releaseHandler();
}

XPCObject Listener::makeEndpoint() {
    if (!isAnonymous()) throw std::logic_error("xpc::Listener: only anonymous listeners make endpoints");
    FileDescriptor ours, theirs;
    // SOCK_SEQPACKET keeps packet boundaries, so each connect request is received as one unit even
    // when several holders of the endpoint send at once.
    if (!makeSocketPair(SOCK_SEQPACKET, ours, theirs))
        throw std::system_error(errno, std::generic_category(), "making an endpoint");
    std::lock_guard lock(state_->mutex);
    // An endpoint of a cancelled listener leads nowhere: connecting on it fails.
    if (!state_->invalid) {
        // Aliasing: the base is private, so no implicit conversion.
        std::shared_ptr<IOReactor::Client> self(shared_from_this(), static_cast<IOReactor::Client*>(this));
        // An event may fire before the token is stored, but onIOReady() waits for the mutex held
        // here and so finds the entry.
        IOReactor::Token token = IOReactor::shared().add(ours.get(), EPOLLIN, self);
        state_->connectors.emplace(token, std::move(ours));
    }
    return XPCObject::endpoint(std::move(theirs));
}

std::optional<std::string> Listener::whyNotListening() const {
    std::lock_guard lock(state_->mutex);
    return state_->cannotListen;
}

std::optional<std::filesystem::path> Listener::socketPath() const {
    std::lock_guard lock(state_->mutex);
    return state_->path;
}

std::string Listener::description() const {
    std::lock_guard lock(state_->mutex);
    const char* state = state_->invalid ? "invalid" : state_->resumed ? "listening" : "suspended";
    return fmt::format("<listener: {} {{ name = {}, state = {} }}>", static_cast<const void*>(this),
                       isAnonymous() ? "(anonymous)" : name_, state);
}

void Listener::onIOReady(IOReactor::Token token, std::uint32_t) {
    std::lock_guard lock(state_->mutex);
    // The reactor may have picked this listener just before its sockets were removed, so a late
    // call can still arrive after cancel().
    if (state_->invalid) return;
    if (token == state_->listenToken) {
        acceptLocked();
    } else if (state_->pending.count(token)) {
        pendingReadyLocked(token);
    } else {
        // Also reached by a token that has just been removed; the lookup there then finds nothing
        // and returns.
        connectorReadyLocked(token);
    }
}

// ---------------------------------------------------------------------------------------------
// Under the state mutex

bool Listener::cannotListenLocked(std::string why) {
    // Logs and records the reason, and returns false so that bindLocked() can fail in one
    // statement.
    listenerLog().error("Service {} cannot listen: {}", name_, why);
    state_->cannotListen = std::move(why);
    return false;
}

// Works in a fixed order: check the folder and name, clear away a stale socket, bind under a
// staging name, restrict the file, listen, then rename. State is filled in after the last of these
// succeeded, so closeAllLocked() finds no path to unlink after an earlier failure.
bool Listener::bindLocked() {
    State& s = *state_;
    auto directory = listeningDirectory();
    if (!isValidServiceName(name_)) {
        return cannotListenLocked(fmt::format("{} is not a valid service name", name_));
    }
    if (!directory) {
        return cannotListenLocked("no runtime folder: XDG_RUNTIME_DIR is not set for this session");
    }
    struct stat st {};
    if (::lstat(directory->c_str(), &st) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(*directory, ec);
        ::chmod(directory->c_str(), ::geteuid() == 0 ? 0755 : 0700);
    }
    // Looked at again whether or not the folder was just created. lstat() does not follow a
    // symbolic link, so a link in the folder's place fails the directory test; a folder owned by
    // neither this user nor root is turned down too.
    if (::lstat(directory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_uid != ::geteuid() && st.st_uid != 0)) {
        return cannotListenLocked(fmt::format("no runtime folder: {} is missing or not ours", directory->string()));
    }
    const std::filesystem::path path = serviceSocketPath(*directory, name_);
    // The socket is made under a name of this process's and moved to the service's name once it
    // listens: a client that finds the name can connect at once (one that came in between would
    // be refused, and take the service for gone).
    static std::atomic<unsigned> bindings{0};
    // The process id separates processes and the counter separates listeners within one: process
    // 1234 gets .binding-1234-0, then .binding-1234-1.
    const std::filesystem::path staging =
        *directory / fmt::format(".binding-{}-{}", ::getpid(), bindings.fetch_add(1));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Clients connect by the service's name, so it must fit as well.
    for (const auto* name : {&path, &staging}) {
        // The terminating zero needs a byte as well: with Linux's 108-byte sun_path, 107
        // characters fit and 108 are refused.
        if (name->native().size() >= sizeof(address.sun_path))
            return cannotListenLocked(fmt::format("the socket path {} is too long", name->string()));
    }
    std::memcpy(address.sun_path, staging.c_str(), staging.native().size() + 1);

    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return cannotListenLocked(fmt::format("{} exists and is not a socket", path.string()));
        }
        // A socket file outlives its listener, so its presence proves nothing; connecting tells
        // whether someone still listens.
        FileDescriptor probe = connectUnixSocket(path);
        if (probe.valid()) {
            const auto holder = readPeerCredentials(probe.get());
            return cannotListenLocked(fmt::format("another program{} serves this session at {}",
                                                  holder && holder->pid > 0 ? fmt::format(" (pid {})", holder->pid) : "",
                                                  path.string()));
        }
        // ECONNREFUSED means nobody listens on the file, and ENOENT that it vanished since
        // lstat(). Any other error leaves the question open, and the file is then kept rather than
        // taken from a possibly live service.
        if (errno != ECONNREFUSED && errno != ENOENT) {
            return cannotListenLocked(fmt::format("cannot tell whether {} is in use: {}", path.string(), std::strerror(errno)));
        }
        ::unlink(path.c_str());  // a stale socket of a listener that is gone
    }
    ::unlink(staging.c_str());  // left by an earlier process of this id that ended while binding

    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return cannotListenLocked(fmt::format("cannot bind {}: {}", staging.string(), std::strerror(errno)));
    }
    // Restricted before anyone can connect (listen() and the move come after).
    ::chmod(staging.c_str(), 0600);
    // With mode 0600 just the owner and root can connect, so a root process serving another user
    // has to give that user the file. A failure is logged and binding goes on.
    if (s.allowedUser && ::geteuid() == 0 && *s.allowedUser != 0) {
        if (::chown(staging.c_str(), *s.allowedUser, static_cast<gid_t>(-1)) != 0)
            listenerLog().error("Cannot give {} to user {}: {}", path.string(), *s.allowedUser,
                           std::strerror(errno));
    }
    // The order matters: the service's name appears once the socket listens, and rename() replaces
    // an existing file in one step. stat() then reads the identity from the final path.
    if (::listen(fd.get(), SOMAXCONN) != 0 || ::rename(staging.c_str(), path.c_str()) != 0 ||
        ::stat(path.c_str(), &st) != 0) {
        // Saved first, because unlink() may overwrite errno before the message is built.
        const int error = errno;
        ::unlink(staging.c_str());
        return cannotListenLocked(fmt::format("cannot listen on {}: {}", path.string(), std::strerror(error)));
    }
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.path = path;
    s.listenSocket = std::move(fd);
    // Aliasing: the base is private, so no implicit conversion.
    std::shared_ptr<IOReactor::Client> self(shared_from_this(), static_cast<IOReactor::Client*>(this));
    s.listenToken = IOReactor::shared().add(s.listenSocket.get(), EPOLLIN, self);
    return true;
}

void Listener::acceptLocked() {
    State& s = *state_;
    // Takes all peers queued at the moment, until accept4() reports that it would block.
    for (;;) {
        int fd = ::accept4(s.listenSocket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            admitLocked(FileDescriptor(fd));
            continue;
        }
        // Interrupted, or a peer that left before it was accepted; neither says anything about the
        // next one.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        const int error = errno;
        // refusedAt() yields a value when a line is due, holding how many failures went unlogged
        // since the last; without a value nothing is logged.
        if (auto unlogged = s.acceptFailures.refusedAt(s.clock->uptime()))
            listenerLog().error("Cannot accept on {}: {}{}", name_, std::strerror(error),
                                *unlogged == 0 ? std::string()
                                               : fmt::format(" ({} more failed since the last line)", *unlogged));
        // Out of descriptors or memory: the pending peer stays readable, so rest a moment
        // instead of spinning on it (on the listener's clock, as its other deadlines).
        IOReactor::shared().modify(s.listenToken, s.listenSocket.get(), 0);
        std::weak_ptr<Listener> weak = weak_from_this();
        auto queue = s.pump->queue() ? s.pump->queue() : DispatchQueue::global();
        queue->asyncAfter(
            kAcceptPauseSeconds,
            [weak] {
                // `self` is declared before the lock and so is released after it. That matters if
                // it is the last reference, because the destructor locks the same mutex.
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard lock(self->state_->mutex);
                // A listener cancelled during the pause has given up its socket and token, so
                // there is nothing to watch again.
                if (!self->state_->invalid)
                    IOReactor::shared().modify(self->state_->listenToken, self->state_->listenSocket.get(),
                                               EPOLLIN);
            },
            s.clock);
        return;
    }
}

void Listener::connectorReadyLocked(IOReactor::Token token) {
    State& s = *state_;
    auto it = s.connectors.find(token);
    if (it == s.connectors.end()) return;
    // Reads requests until none is left. admitLocked() does not touch `connectors`, so `it` stays
    // valid from one round to the next.
    for (;;) {
        std::uint8_t request[16];
        Received r = receiveWithDescriptors(it->second.get(), request, 4);
        if (r.wouldBlock) return;
        if (r.error != 0 || r.endOfStream) {
            // Every holder of the endpoint closed it.
            IOReactor::shared().remove(token, it->second.get());
            s.connectors.erase(it);
            return;
        }
        // A request must carry exactly one descriptor, a Unix stream socket. Others are dropped,
        // and the endpoint stays usable for its other holders.
        if (r.truncated || r.descriptors.size() != 1 ||
            !isUnixSocketOfType(r.descriptors[0].get(), SOCK_STREAM)) {
            listenerLog().error("Ignoring a malformed connect request on an endpoint");
            continue;
        }
        // accept4() sets this for named listeners, but a socket passed by a client arrives in
        // whatever mode the client left it.
        setNonBlocking(r.descriptors[0].get());
        admitLocked(std::move(r.descriptors[0]));
    }
}

// Takes the socket by value, so each early return closes it. The order is check, then budget, then
// watching: a peer refused by policy takes no slot.
void Listener::admitLocked(FileDescriptor socket) {
    State& s = *state_;
    auto credentials = readPeerCredentials(socket.get());
    // The check runs with the state mutex held, so it must not call methods of this listener that
    // lock it, such as description(). A peer whose credentials cannot be read is refused without
    // being checked.
    if (!credentials || !s.check(*credentials)) {
        if (auto unlogged = s.refusedByPolicy.refusedAt(s.clock->uptime()))
            listenerLog().notice("Refused connection to {} from pid {} (euid {}){}",
                                 isAnonymous() ? "(anonymous)" : name_, credentials ? credentials->pid : 0,
                                 credentials ? static_cast<long>(credentials->euid) : -1L, RefusalRateLimit::unloggedNote(*unlogged));
        refuse(socket);
        return;
    }
    auto slot = TransportBudget::shared().admitPeer(credentials->euid);
    if (!slot.valid()) {
        if (auto unlogged = s.refusedForCapacity.refusedAt(s.clock->uptime()))
            listenerLog().notice(
                "Refused connection to {} from pid {} (euid {}): too many connections ({} in all, {} of that user){}",
                isAnonymous() ? "(anonymous)" : name_, credentials->pid, static_cast<long>(credentials->euid),
                TransportBudget::shared().peers(), TransportBudget::shared().peersOf(credentials->euid),
                RefusalRateLimit::unloggedNote(*unlogged));
        refuse(socket);
        return;
    }
    // Handed out once it speaks: a peer that connects and says nothing costs a descriptor only.
    std::shared_ptr<IOReactor::Client> self(shared_from_this(), static_cast<IOReactor::Client*>(this));
    IOReactor::Token token;
    try {
        token = IOReactor::shared().add(socket.get(), EPOLLIN, self);
    } catch (const std::system_error& e) {
        // No refusal is sent on this path; the socket and its slot just go out of scope.
        listenerLog().error("Cannot watch a peer of {}: {}", isAnonymous() ? "(anonymous)" : name_, e.what());
        return;
    }
    s.pending.emplace(token, State::Pending{std::move(socket), *credentials, std::move(slot)});
    // Entries are appended at admission with the current uptime, which keeps the queue sorted by
    // deadline.
    s.pendingOrder.emplace_back(s.clock->uptime(), token);
    armPendingDeadlineLocked();
}

// Sends a bare 16-byte header, all zero but for byte 6, which is 4. The result is ignored: the
// caller drops the socket either way.
void Listener::refuse(const FileDescriptor& socket) {
    auto refusal = encodeFrameHeader(FrameHeader{0, 0, FrameKind::refusal, 0});
    sendWithDescriptors(socket.get(), refusal, {});
}

void Listener::pendingReadyLocked(IOReactor::Token token) {
    State& s = *state_;
    // Not tested against end(): onIOReady() found the token under the same lock.
    auto it = s.pending.find(token);
    std::uint8_t first;
    // MSG_PEEK leaves the byte in the socket, so the connection reads the first frame from its
    // beginning. The byte's value is not examined here.
    const ssize_t n = ::recv(it->second.socket.get(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // The listener's watch has to end while the socket is still in its entry; the same descriptor
    // then goes to the connection. The token's entry in pendingOrder stays behind and is skipped
    // later.
    IOReactor::shared().remove(token, it->second.socket.get());
    State::Pending peer = std::move(it->second);
    s.pending.erase(it);
    // Zero is end of stream and a negative count an error; `peer` closes the socket on return.
    if (n <= 0) return;  // gone without a word
    s.pump->post(Event::newConnection(
        Connection::makePeer(std::move(peer.socket), peer.credentials, name_, std::move(peer.slot))));
}

void Listener::armPendingDeadlineLocked() {
    State& s = *state_;
    while (!s.pendingOrder.empty() && !s.pending.count(s.pendingOrder.front().second)) s.pendingOrder.pop_front();
    // A running timer is left as it is, even if the peer it was set for has spoken since: when it
    // fires, it finds that peer gone and is set again for the oldest one left.
    if (s.pendingDeadline || s.pendingOrder.empty()) return;
    std::weak_ptr<Listener> weak = weak_from_this();
    // The deadline counts from acceptance, not from now. Of two peers accepted at 100.0 s and
    // 100.4 s, the first sets the timer, and when it fires the second gets one 0.4 s later.
    s.pendingDeadline = s.clock->schedule(
        Deadline::monotonicAt(s.pendingOrder.front().first + seconds(Connection::kFrameDeadlineSeconds)), [weak] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->state_->mutex);
            // Cleared before closing peers, because armPendingDeadlineLocked() sets no new timer
            // while this holds a token.
            self->state_->pendingDeadline.reset();
            self->closeSilentPeersLocked();
        });
}

void Listener::closeSilentPeersLocked() {
    State& s = *state_;
    const Duration now = s.clock->uptime();
    std::size_t closed = 0;
    // Stops at the first entry that is too young, since those behind it were accepted no earlier.
    while (!s.pendingOrder.empty() &&
           now - s.pendingOrder.front().first >= seconds(Connection::kFrameDeadlineSeconds)) {
        auto it = s.pending.find(s.pendingOrder.front().second);
        s.pendingOrder.pop_front();
        if (it == s.pending.end()) continue;
        // Removed from the reactor before the erase, which closes the descriptor and ends the life
        // of the token and socket read here.
        IOReactor::shared().remove(it->first, it->second.socket.get());
        s.pending.erase(it);
        ++closed;
    }
    if (closed > 0)
        listenerLog().notice("Closed {} connection(s) to {} that said nothing within {} s", closed,
                        isAnonymous() ? "(anonymous)" : name_, Connection::kFrameDeadlineSeconds);
    armPendingDeadlineLocked();
}

// Callers make sure the listener is not yet invalid. The flag is set under the lock, so callbacks
// that were already waiting for the mutex see it and leave.
void Listener::invalidateLocked() {
    State& s = *state_;
    s.invalid = true;
    closeAllLocked();
    std::weak_ptr<Listener> weak = weak_from_this();
    s.pump->post(
        Event::error(Error::connectionInvalid()),
        [weak] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<Listener> retained;  // released after the lock
            std::lock_guard lock(self->state_->mutex);
            // The reference moves out under the lock and is dropped after it, so a destructor
            // started by it can take the mutex.
            retained = std::move(self->state_->selfRetain);
        },
        true);
}

// Can run twice, from cancel() and then from the destructor: each step resets what it closed, so
// the second pass finds nothing to do.
void Listener::closeAllLocked() {
    State& s = *state_;
    // Removal needs the descriptor still open, so it comes before the reset; the same holds for
    // the connectors and pending peers below.
    if (s.listenToken != 0) IOReactor::shared().remove(s.listenToken, s.listenSocket.get());
    s.listenToken = 0;
    s.listenSocket.reset();
    if (s.path) {
        struct stat st {};
        // Only our own socket file: a newer listener may have replaced it.
        if (::lstat(s.path->c_str(), &st) == 0 && st.st_dev == s.device && st.st_ino == s.inode)
            ::unlink(s.path->c_str());
        s.path.reset();
    }
    for (auto& [token, fd] : s.connectors) IOReactor::shared().remove(token, fd.get());
    s.connectors.clear();
    for (auto& [token, peer] : s.pending) IOReactor::shared().remove(token, peer.socket.get());
    s.pending.clear();
    s.pendingOrder.clear();
    // A timer callback already waiting for the mutex does no harm: it finds pendingOrder empty and
    // sets no new timer.
    if (s.pendingDeadline) s.clock->cancel(*s.pendingDeadline);
    s.pendingDeadline.reset();
}

}  // namespace kestovar::xpc
