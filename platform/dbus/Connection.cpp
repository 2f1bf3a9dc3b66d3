/*
 * Gives one sd-bus connection its own thread and lets other threads use it without touching the
 * bus themselves. Public methods wrap their work in a task and post it. The bus thread runs the
 * tasks, lets sd-bus process traffic, then sleeps in poll() on the bus socket and an eventfd that
 * each post writes to. Replies and signals return through static callbacks that find the call or
 * subscription by id, then run its handler on the given queue or directly on the bus thread. The
 * task list and the stop flags are guarded by a mutex, while the maps of calls and subscriptions
 * belong to the bus thread. Once stopped or disconnected, the thread closes the bus and answers
 * the calls still waiting with an error.
 */
#include "platform/dbus/Connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/dbus/MessageCodec.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::dbus {

namespace {

constexpr const char* kDisconnected = "org.freedesktop.DBus.Error.Disconnected";

// Takes an errno value of either sign, since sd-bus returns it negated: -111 and 111 give the same
// text on Linux.
Error errorFrom(int r, const char* what) {
    return Error{kDisconnected, std::string(what) + ": " + std::strerror(r < 0 ? -r : r)};
}

// sd-bus reads a timeout of 0 as "use the default", so zero and negative timeouts become 1 µs,
// which expires almost at once. 250 ms becomes 250000.
std::uint64_t toUsec(std::chrono::milliseconds timeout) {
    return timeout.count() <= 0 ? 1 : static_cast<std::uint64_t>(timeout.count()) * 1000u;
}

// An error reply yields only its name and text, with a generic name when it has none.
Reply replyFrom(sd_bus_message* message) {
    Reply reply;
    if (sd_bus_message_is_method_error(message, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(message);
        reply.error = Error{error && error->name ? error->name : "org.freedesktop.DBus.Error.Failed",
                            error && error->message ? error->message : ""};
        return reply;
    }
    if (int r = readAll(message, reply.arguments); r < 0) {
        // Drops the arguments decoded before the failure, so a caller sees either a complete reply
        // or an error.
        reply.arguments.clear();
        reply.error = Error{"org.freedesktop.DBus.Error.InvalidArgs", "malformed reply"};
    }
    return reply;
}

}  // namespace

// One call between callAsync() and its answer. sd-bus gets only a raw pointer to it, so the entry
// in ConnectionCore::calls must live until the callback has run. The core is held weakly because
// the core's map owns this object, and a strong pointer would form a cycle.
struct PendingCall {
    std::uint64_t id = 0;
    Connection::ReplyHandler handler;
    std::shared_ptr<DispatchQueue> queue;
    std::weak_ptr<ConnectionCore> core;
};

// Shared by the Subscription handle, the core's map and the deliveries waiting on a queue, so
// whichever lasts longest keeps it alive. The mutex is recursive so that a handler can cancel its
// own subscription.
struct SubscriptionState {
    std::uint64_t id = 0;
    Connection::SignalHandler handler;
    std::shared_ptr<DispatchQueue> queue;
    std::weak_ptr<ConnectionCore> core;
    std::recursive_mutex mutex;  // held while the handler runs; cancel() waits for it
    bool active = true;
    // Atomic because the bus thread sets it without taking the mutex.
    std::atomic<bool> refused{false};
    sd_bus_slot* slot = nullptr;  // bus thread only

    void deliver(const Signal& signal) {
        std::lock_guard lock(mutex);
        // Checked under the lock at the moment of delivery, so a signal queued before cancel() but
        // run after it does not reach the handler.
        if (active && handler) handler(signal);
    }
};

// Everything the bus thread works on. The thread's own closure holds a shared pointer to it, so
// tasks and callbacks running on that thread may use a raw pointer to the core.
struct ConnectionCore : std::enable_shared_from_this<ConnectionCore> {
    using Task = std::function<void(sd_bus*)>;

    sd_bus* bus = nullptr;
    int wakeFd = -1;
    std::thread thread;
    std::mutex threadMutex;  // one stop() at a time joins or detaches the thread
    std::atomic<std::thread::id> busThreadId{};

    std::mutex mutex;
    std::deque<Task> tasks;
    bool closed = false;        // no more tasks are taken
    bool stopRequested = false;
    std::map<std::uint64_t, std::shared_ptr<PendingCall>> calls;                // bus thread only
    std::map<std::uint64_t, std::shared_ptr<SubscriptionState>> subscriptions;  // bus thread only
    std::atomic<std::uint64_t> nextId{1};

    ~ConnectionCore() {
        // Reached only when the thread could not be started; otherwise shutDown() has already
        // closed the bus and set the pointer to null.
        if (bus) sd_bus_flush_close_unref(bus);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Before run() stores its id the value is a default one, which equals no running thread, so
    // the answer is then false.
    bool onBusThread() const { return busThreadId.load() == std::this_thread::get_id(); }

    // Writes add up in the eventfd counter, so several wakes before the next read cost one pass of
    // the loop. The result can be ignored: a counter too full to take more is readable anyway.
    void wake() {
        std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }

    // False when the connection is closed (the task is dropped).
    bool post(Task task) {
        {
            std::lock_guard lock(mutex);
            // Tested under the same lock in which shutDown() sets it and takes the remaining
            // tasks. A task accepted here therefore runs once, with the bus or, after the close,
            // with null.
            if (closed) return false;
            tasks.push_back(std::move(task));
        }
        // Comes after the push, so the thread finds the task when it wakes, and outside the lock,
        // so it does not wake just to block on the mutex.
        wake();
        return true;
    }

    // Only asks, and may be repeated. Tasks not yet taken by the loop are run by shutDown() with a
    // null bus.
    void requestStop() {
        {
            std::lock_guard lock(mutex);
            stopRequested = true;
        }
        wake();
    }

    // Without a queue the handler runs on the calling thread. That is the bus thread for replies,
    // but the thread of callAsync() itself when the connection was already closed.
    static void answer(const std::shared_ptr<PendingCall>& call, Reply reply) {
        if (!call->handler) return;
        if (call->queue) {
            call->queue->async([handler = std::move(call->handler), reply = std::move(reply)] { handler(reply); });
        } else {
            call->handler(reply);
        }
    }

    // Also receives the error that sd-bus makes up when a call times out, so a timeout needs no
    // path of its own.
    static int onReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* pending = static_cast<PendingCall*>(userdata);
        auto core = pending->core.lock();
        if (!core) return 0;
        auto it = core->calls.find(pending->id);
        if (it == core->calls.end()) return 0;
        // Taken out of the map before the handler runs: the call cannot be answered a second time
        // by shutDown(), and the local pointer keeps it alive meanwhile.
        auto call = std::move(it->second);
        core->calls.erase(it);
        answer(call, replyFrom(message));
        return 0;
    }

    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* state = static_cast<SubscriptionState*>(userdata);
        Signal signal;
        // Header fields may be missing, which gives an empty string. They are copied because the
        // message is only borrowed for the callback, while delivery may happen later on a queue.
        auto text = [](const char* s) { return std::string(s ? s : ""); };
        signal.sender = text(sd_bus_message_get_sender(message));
        signal.path = text(sd_bus_message_get_path(message));
        signal.interface = text(sd_bus_message_get_interface(message));
        signal.member = text(sd_bus_message_get_member(message));
        if (readAll(message, signal.arguments) < 0) return 0;  // a malformed signal is dropped
        auto core = state->core.lock();
        if (!core) return 0;
        auto it = core->subscriptions.find(state->id);
        if (it == core->subscriptions.end()) return 0;
        // A strong reference for the queued closure, which may run after the subscription has left
        // the map.
        auto held = it->second;
        if (held->queue)
            held->queue->async([held, signal = std::move(signal)] { held->deliver(signal); });
        else
            held->deliver(signal);
        return 0;
    }

    // The bus answers a match request later than subscribe() returns. A refusal marks just this
    // subscription and leaves the connection running.
    static int onMatchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        if (sd_bus_message_is_method_error(reply, nullptr)) static_cast<SubscriptionState*>(userdata)->refused = true;
        return 0;
    }

    // Bus thread: sends a call whose answer goes to `pending`.
    void send(sd_bus* b, const MethodCall& call, const std::shared_ptr<PendingCall>& pending,
              std::chrono::milliseconds timeout) {
        sd_bus_message* message = nullptr;
        // Destination and interface are optional: null means absent, whereas sd-bus rejects an
        // empty string as an invalid name.
        int r = sd_bus_message_new_method_call(b, &message, call.destination.empty() ? nullptr : call.destination.c_str(),
                                               call.path.c_str(), call.interface.empty() ? nullptr : call.interface.c_str(),
                                               call.member.c_str());
        for (std::size_t i = 0; r >= 0 && i < call.arguments.size(); ++i) r = appendValue(message, call.arguments[i]);
        if (r >= 0) {
            // Registered before sending, so the raw pointer given to sd-bus has an owner. If
            // sending fails the entry is taken back, and the error is answered below instead of by
            // onReply().
            calls.emplace(pending->id, pending);
            r = sd_bus_call_async(b, nullptr, message, &ConnectionCore::onReply, pending.get(), toUsec(timeout));
            if (r < 0) calls.erase(pending->id);
        }
        sd_bus_message_unref(message);
        // -EINVAL points to the content of the call, such as a malformed name; other failures are
        // reported as a lost connection.
        if (r < 0)
            answer(pending, Reply{{}, Error{r == -EINVAL ? "org.freedesktop.DBus.Error.InvalidArgs" : kDisconnected,
                                            std::string("cannot send ") + call.member + ": " + std::strerror(-r)}});
    }

    // Each pass runs the posted tasks, lets sd-bus do one step, and sleeps only when neither has
    // more to do. Every way out of the loop leads to shutDown().
    void run() {
        busThreadId = std::this_thread::get_id();
        for (;;) {
            std::deque<Task> batch;
            {
                std::lock_guard lock(mutex);
                if (stopRequested) break;
                // Swapped out so that tasks run without the mutex held; a task or a handler called
                // from it may post again without deadlock.
                batch.swap(tasks);
            }
            for (auto& task : batch) task(bus);
            int r = sd_bus_process(bus, nullptr);
            if (r < 0) break;  // the bus dropped us
            // sd-bus did something and may have more buffered that poll() would not report, so
            // process again before sleeping.
            if (r > 0) continue;
            {
                std::lock_guard lock(mutex);
                if (stopRequested) break;
                if (!tasks.empty()) continue;
            }
            std::uint64_t deadline = UINT64_MAX;
            // The deadline is an absolute CLOCK_MONOTONIC time in microseconds, hence the same
            // clock below; UINT64_MAX means none, and poll() then waits without limit.
            sd_bus_get_timeout(bus, &deadline);
            int timeoutMs = -1;
            if (deadline != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
                // Rounded up: 1500 µs left gives (1500 + 999) / 1000 = 2 ms. Rounding down would
                // wake the loop early and make it spin with a zero timeout until the deadline.
                timeoutMs = deadline > nowUs ? static_cast<int>((deadline - nowUs + 999) / 1000) : 0;
            }
            const int events = sd_bus_get_events(bus);
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events < 0 ? 0 : events), 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) break;
            if (fds[1].revents) {
                // Resets the counter, or poll() would return at once forever. No task is lost:
                // each was pushed before its wake, so the next pass finds it.
                std::uint64_t count;
                (void)!::read(wakeFd, &count, sizeof count);
            }
        }
        shutDown();
    }

    // Bus thread, at its end: nothing is taken any more, every waiting call is answered.
    void shutDown() {
        std::deque<Task> dropped;
        {
            // Closing and emptying the list form one step; a task pushed between the two would
            // otherwise stay there and its caller would wait for nothing.
            std::lock_guard lock(mutex);
            closed = true;
            dropped.swap(tasks);
        }
        for (auto& [id, state] : subscriptions) {
            sd_bus_slot_unref(state->slot);
            state->slot = nullptr;
        }
        subscriptions.clear();
        sd_bus_flush_close_unref(bus);  // no callback runs from here on
        // Cleared before any handler below runs, so a handler that makes a blocking call() gets a
        // Disconnected error instead of using a closed bus.
        bus = nullptr;
        auto waiting = std::move(calls);
        calls.clear();
        for (auto& [id, call] : waiting) answer(call, Reply{{}, Error{kDisconnected, "connection closed"}});
        // Tasks posted before the close: those that answer calls learn of it through a null bus.
        for (auto& task : dropped) task(nullptr);
    }
};

Subscription::Subscription(std::weak_ptr<ConnectionCore> core, std::shared_ptr<SubscriptionState> state)
    : core_(std::move(core)), state_(std::move(state)) {}

Subscription::~Subscription() { cancel(); }

// Leaves the other handle empty, so its destructor cancels nothing.
Subscription::Subscription(Subscription&& other) noexcept
    : core_(std::move(other.core_)), state_(std::move(other.state_)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The subscription held so far is ended first; simply overwriting it would leave its
        // handler registered with no handle to stop it.
        cancel();
        core_ = std::move(other.core_);
        state_ = std::move(other.state_);
    }
    return *this;
}

// Works in two steps: the handler is switched off here at once, and the match is removed later on
// the bus thread. When called from another thread it waits for a running handler, so the caller
// must not hold a lock that the handler needs. Calling it again does nothing.
void Subscription::cancel() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->active = false;
    }
    if (auto core = core_.lock()) {
        const auto id = state_->id;
        // Tasks run in the order posted, so this comes after the one that subscribe() posted, even
        // when cancelled immediately. Looking up by id copes with a match that was refused and has
        // no entry.
        core->post([core = core.get(), id](sd_bus* bus) {
            if (!bus) return;
            auto it = core->subscriptions.find(id);
            if (it == core->subscriptions.end()) return;
            // The slot goes before the map entry, because it carries a raw pointer to the state
            // which that entry may be the last to own.
            sd_bus_slot_unref(it->second->slot);
            it->second->slot = nullptr;
            core->subscriptions.erase(it);
        });
    }
    state_.reset();
    core_.reset();
}

// Takes the handler's mutex, so another thread asking during a delivery waits until the handler
// returns.
bool Subscription::active() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->active && !state_->refused;
}

// Means "not refused so far": right after subscribe() it is true although the bus has not answered
// yet.
bool Subscription::accepted() const { return state_ && !state_->refused; }

namespace {

std::shared_ptr<ConnectionCore> startCore(sd_bus* bus, std::string* error) {
    auto core = std::make_shared<ConnectionCore>();
    // Ownership of the bus passes to the core here. On the failures below the core's destructor
    // closes it, so callers must not release it themselves.
    core->bus = bus;
    // Non-blocking, so neither a wake nor the read that clears it can stall a thread.
    core->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (core->wakeFd < 0) {
        if (error) *error = std::string("eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    try {
        // The thread holds the core: it lives until the thread has closed the bus.
        core->thread = std::thread([core] { core->run(); });
    } catch (const std::system_error& e) {
        if (error) *error = e.what();
        return nullptr;
    }
    return core;
}

}  // namespace

std::shared_ptr<Connection> Connection::system(std::string* error) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        if (error) *error = errorFrom(r, "cannot open the system bus").message;
        return nullptr;
    }
    auto core = startCore(bus, error);
    if (!core) return nullptr;
    return std::shared_ptr<Connection>(new Connection(std::move(core)));
}

std::shared_ptr<Connection> Connection::open(const std::string& address, std::string* error) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    // Makes sd-bus register with a message bus and obtain a unique name, rather than talk to a
    // single peer. It has to be set before the start.
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
        // No core owns the bus yet, so it is released here; null is accepted when even
        // sd_bus_new() failed.
        sd_bus_unref(bus);
        if (error) *error = errorFrom(r, "cannot open the bus").message;
        return nullptr;
    }
    auto core = startCore(bus, error);
    if (!core) return nullptr;
    return std::shared_ptr<Connection>(new Connection(std::move(core)));
}

Connection::Connection(std::shared_ptr<ConnectionCore> core) : core_(std::move(core)) {}

Connection::~Connection() {
    if (core_ && core_->onBusThread()) {
        // Released by a handler: the thread ends once that handler returns, and
        // nobody is left to wait for it.
        core_->requestStop();
        // Only tried: whoever holds this mutex is joining this very thread, and waiting for it
        // would deadlock.
        std::unique_lock lock(core_->threadMutex, std::try_to_lock);
        if (lock.owns_lock() && core_->thread.joinable()) core_->thread.detach();
        return;
    }
    stop();
}

// From any other thread this returns after shutDown() has finished, so waiting calls have been
// answered or handed to their queues. The caller must not hold a lock that a handler needs. A
// second stop finds nothing to join.
void Connection::stop() {
    if (!core_) return;
    core_->requestStop();
    if (core_->onBusThread()) return;  // the thread ends once the running handler returns
    std::lock_guard lock(core_->threadMutex);
    if (core_->thread.joinable()) core_->thread.join();
}

// False from the moment a stop is requested, even while the thread is still finishing.
bool Connection::isOpen() const {
    std::lock_guard lock(core_->mutex);
    return !core_->closed && !core_->stopRequested;
}

bool Connection::isBusThread() const { return core_->onBusThread(); }

std::string Connection::uniqueName() const {
    std::string name;
    auto fetch = [&name](sd_bus* bus) {
        const char* unique = nullptr;
        if (bus && sd_bus_get_unique_name(bus, &unique) >= 0 && unique) name = unique;
    };
    // Waiting for a task here would block the only thread that could run it.
    if (core_->onBusThread()) {
        fetch(core_->bus);
        return name;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Captures locals by reference, which holds because the wait below has no time limit and an
    // accepted task does run, with a null bus after a close. The name then stays empty.
    auto task = [&](sd_bus* bus) {
        fetch(bus);
        // Notifying under the lock keeps the waiter from returning and destroying the condition
        // variable while it is still in use.
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    };
    if (!core_->post(task)) return "";
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return name;
}

// On the bus thread the call is made directly and blocks the loop, so tasks and signals wait until
// it ends. On other threads it goes through callAsync() and sleeps until the answer arrives.
Reply Connection::call(const MethodCall& call, std::chrono::milliseconds timeout) const {
    if (core_->onBusThread()) {
        if (!core_->bus) return Reply{{}, Error{kDisconnected, "connection closed"}};
        sd_bus_message* message = nullptr;
        sd_bus_message* answer = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_message_new_method_call(core_->bus, &message,
                                               call.destination.empty() ? nullptr : call.destination.c_str(),
                                               call.path.c_str(), call.interface.empty() ? nullptr : call.interface.c_str(),
                                               call.member.c_str());
        for (std::size_t i = 0; r >= 0 && i < call.arguments.size(); ++i) r = appendValue(message, call.arguments[i]);
        Reply reply;
        // An error sent by the other side arrives as a negative result with `error` filled in;
        // with `error` unset, the failure is a local one and only the errno is known.
        if (r >= 0) r = sd_bus_call(core_->bus, message, toUsec(timeout), &error, &answer);
        if (r >= 0)
            reply = replyFrom(answer);
        else if (sd_bus_error_is_set(&error))
            reply.error = Error{error.name, error.message ? error.message : ""};
        else
            reply.error = errorFrom(r, "call failed");
        sd_bus_error_free(&error);
        sd_bus_message_unref(answer);
        sd_bus_message_unref(message);
        return reply;
    }
    // Shared with the handler rather than kept on the stack, because the caller may give up first;
    // a late answer then lands here harmlessly.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<Reply> reply;
    };
    auto waiter = std::make_shared<Waiter>();
    // No queue, so the answer does not depend on some queue being free. If the connection is
    // closed the handler runs right here, which is why the lock is taken only afterwards.
    callAsync(call, [waiter](const Reply& reply) {
        std::lock_guard lock(waiter->mutex);
        waiter->reply = reply;
        waiter->cv.notify_all();
    }, nullptr, timeout);
    std::unique_lock lock(waiter->mutex);
    // sd-bus answers with a timeout error itself; the margin only guards against a stuck bus thread.
    if (!waiter->cv.wait_for(lock, timeout + std::chrono::seconds(2), [&] { return waiter->reply.has_value(); }))
        return Reply{{}, Error{"org.freedesktop.DBus.Error.Timeout", "no reply from the bus thread"}};
    return std::move(*waiter->reply);
}

// The handler gets one answer on every path: the reply, a send error, or Disconnected when the
// connection closes before or after the task is taken.
void Connection::callAsync(const MethodCall& call, ReplyHandler handler, std::shared_ptr<DispatchQueue> queue,
                           std::chrono::milliseconds timeout) const {
    auto pending = std::make_shared<PendingCall>();
    pending->id = core_->nextId++;
    pending->handler = std::move(handler);
    pending->queue = std::move(queue);
    pending->core = core_;
    ConnectionCore* core = core_.get();
    // The call is copied into the task, so the caller's object may go away. The core is captured
    // raw, since a strong pointer inside its own task list would keep it alive in a cycle.
    const bool posted = core_->post([core, call, pending, timeout](sd_bus* bus) {
        if (!bus) {
            ConnectionCore::answer(pending, Reply{{}, Error{kDisconnected, "connection closed"}});
            return;
        }
        core->send(bus, call, pending, timeout);
    });
    if (!posted) ConnectionCore::answer(pending, Reply{{}, Error{kDisconnected, "connection closed"}});
}

// Blocks like call(). An error from the other side is passed on as it is; "empty reply" is used
// only when the call succeeded without a value.
std::optional<Value> Connection::getProperty(const std::string& destination, const std::string& path,
                                             const std::string& interface, const std::string& name, Error* error,
                                             std::chrono::milliseconds timeout) const {
    Reply reply = call({destination, path, "org.freedesktop.DBus.Properties", "Get",
                        {Value::string(interface), Value::string(name)}},
                       timeout);
    if (!reply.ok() || reply.arguments.empty()) {
        if (error) *error = reply.error.value_or(Error{"org.freedesktop.DBus.Error.InvalidArgs", "empty reply"});
        return std::nullopt;
    }
    return reply.arguments.front();
}

std::optional<Value> Connection::getAllProperties(const std::string& destination, const std::string& path,
                                                  const std::string& interface, Error* error,
                                                  std::chrono::milliseconds timeout) const {
    Reply reply = call({destination, path, "org.freedesktop.DBus.Properties", "GetAll", {Value::string(interface)}},
                       timeout);
    // Insisting on a dictionary lets callers look up names in the result without checking its
    // kind.
    if (!reply.ok() || reply.arguments.empty() || reply.arguments.front().kind() != Value::Kind::dict) {
        if (error) *error = reply.error.value_or(Error{"org.freedesktop.DBus.Error.InvalidArgs", "not a dictionary"});
        return std::nullopt;
    }
    return reply.arguments.front();
}

// Returns at once, before the bus has seen the match; a failure shows later through accepted() and
// active() on the handle.
Subscription Connection::subscribe(const MatchRule& rule, SignalHandler handler,
                                   std::shared_ptr<DispatchQueue> queue) const {
    auto state = std::make_shared<SubscriptionState>();
    state->id = core_->nextId++;
    state->handler = std::move(handler);
    state->queue = std::move(queue);
    state->core = core_;
    ConnectionCore* core = core_.get();
    const bool posted = core_->post([core, state, text = rule.text()](sd_bus* bus) {
        if (!bus) return;
        int r = sd_bus_add_match_async(bus, &state->slot, text.c_str(), &ConnectionCore::onSignal,
                                       &ConnectionCore::onMatchInstalled, state.get());
        if (r < 0) {
            state->refused = true;
            return;
        }
        // Adding the match and storing the state happen within one task, so no signal can be
        // processed between them, and the raw pointer given to sd-bus gets its owner in time.
        core->subscriptions.emplace(state->id, state);
    });
    if (!posted) state->refused = true;
    return Subscription(core_, state);
}

Subscription Connection::subscribePropertiesChanged(std::optional<std::string> sender, std::optional<std::string> path,
                                                    std::optional<std::string> interface, PropertiesHandler handler,
                                                    std::shared_ptr<DispatchQueue> queue) const {
    auto rule = MatchRule::propertiesChanged(std::move(sender), std::move(path), std::move(interface));
    return subscribe(rule, [handler = std::move(handler)](const Signal& signal) {
        // (s interface, a{sv} changed, as invalidated); anything else is not a PropertiesChanged.
        if (signal.arguments.size() < 3 || !signal.arguments[0].text() ||
            signal.arguments[1].kind() != Value::Kind::dict)
            return;
        PropertiesChange change{signal.sender, signal.path, *signal.arguments[0].text(), signal.arguments[1], {}};
        // A third argument that is not a list of strings still delivers the change, with an empty
        // invalidated list.
        if (auto invalidated = signal.arguments[2].textList()) change.invalidated = std::move(*invalidated);
        handler(change);
    }, std::move(queue));
}

}  // namespace kestovar::dbus
