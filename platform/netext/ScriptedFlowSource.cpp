/*
 * Plays the scenario's events in time order against a filter provider and acts on the verdicts it
 * gives. run() takes the due events from the list and deliver() routes each to its flow, while a
 * clock timer wakes the source's queue for the next one. Verdicts take effect on the flow's state,
 * which decides what later data the provider is shown; a pause makes the flow hold its events
 * until resumeFlow(). Flow state is touched on the queue only, so it needs no lock but relies on
 * the queue running one block at a time. mutex_ guards what other threads reach: settings, the
 * provider link, the timer, the counters and the verdict list.
 */
#include "platform/netext/ScriptedFlowSource.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/log/Log.h"

namespace kestovar {
namespace {

// Built at the first call rather than at program start, and shared by everything in this source.
const Logger& scriptedFlowSourceLog() {
    static const Logger logger("ScriptedFlowSource");
    return logger;
}

// A verdict for "any" reaches both sides of a flow, otherwise only the side it names.
bool covers(NETrafficDirection verdictDirection, NETrafficDirection direction) {
    return verdictDirection == NETrafficDirection::any || verdictDirection == direction;
}

// How often a wait looks for its file.
constexpr double waitPollSeconds = 0.02;

// One record becomes one line: dump() without an indent writes no line breaks and escapes those
// inside strings, so a reader can split the log at newlines. ordered_json keeps the keys in the
// order written here.
std::string verdictLine(const VerdictRecord& record) {
    nlohmann::ordered_json line{{"at", record.at},
                                {"flow", record.flow},
                                {"cookie", record.socketCookie},
                                {"origin", description(record.origin)},
                                {"verdict", description(record.kind)},
                                {"direction", description(record.direction)}};
    return line.dump() + "\n";
}

}  // namespace

// These words reach readers outside: they are the "origin" of a verdict log line as well as part
// of the logged text.
const char* description(VerdictRecord::Origin origin) {
    switch (origin) {
    case VerdictRecord::Origin::settings: return "settings";
    case VerdictRecord::Origin::newFlow: return "new flow";
    case VerdictRecord::Origin::outboundData: return "outbound data";
    case VerdictRecord::Origin::inboundData: return "inbound data";
    case VerdictRecord::Origin::outboundDataComplete: return "outbound data complete";
    case VerdictRecord::Origin::inboundDataComplete: return "inbound data complete";
    case VerdictRecord::Origin::update: return "update";
    case VerdictRecord::Origin::resume: return "resume";
    }
    return "unknown";
}

// Uses the most specific verdict the record holds and falls back to its bare kind. Data shown from
// offset 60 gives, for example, "1.250 dns [cookie 7] outbound data: ... (shown 40 bytes at 60)".
std::string VerdictRecord::description() const {
    std::string verdict = settingsAction   ? kestovar::description(*settingsAction)
                          : newFlowVerdict ? newFlowVerdict->description()
                          : dataVerdict    ? dataVerdict->description()
                                           : kestovar::description(kind);
    std::string extra;
    if (origin == Origin::outboundData || origin == Origin::inboundData)
        extra = fmt::format(" (shown {} bytes at {})", readBytes, offset);
    if (origin == Origin::update) extra = fmt::format(" (direction {})", kestovar::description(direction));
    return fmt::format("{:.3f} {} [cookie {}] {}: {}{}", at, flow, socketCookie, kestovar::description(origin), verdict, extra);
}

// State of one opened flow. It stays in flows_ after the flow ended, so that later events can be
// counted as skipped and late verdicts recognised. flows_ owns it through a pointer, so references
// to it survive the opening of other flows.
struct ScriptedFlowSource::LiveFlow {
    struct Direction {
        // While false, bytes of this side are counted but not shown to the provider, and close()
        // does not ask about the side.
        bool filtered = false;
        std::uint64_t offset = 0;     // bytes of this direction so far
        std::uint64_t peekLimit = 0;  // the provider sees bytes up to this offset
    };
    // Names the callback that paused the flow, and with it the type of verdict a resume must
    // bring: a new-flow verdict for newFlow, a data verdict for the other two.
    enum class PausedAt { none, newFlow, inboundData, outboundData };

    std::string name;
    std::uint64_t cookie = 0;
    std::shared_ptr<NEFilterSocketFlow> flow;  // empty once the flow ended
    bool ended = false;
    bool dropped = false;
    // Whether the provider wants reports. New-flow and data verdicts set it afresh; updates and
    // the completion verdicts at close can only switch it on.
    bool report = false;
    Direction inbound, outbound;
    PausedAt pausedAt = PausedAt::none;
    std::uint64_t pausedOffset = 0;  // where the chunk a data pause holds begins
    // Events that came due during a pause, oldest first. They point into scenario_.events, which
    // must therefore not change while the source lives.
    std::deque<const ScenarioEvent*> held;
    // Data adds to these and a report or close overwrites them: after a report of 120 bytes in, a
    // 30-byte inbound chunk makes 150.
    std::uint64_t totalIn = 0, totalOut = 0;

    Direction& side(NETrafficDirection direction) { return direction == NETrafficDirection::inbound ? inbound : outbound; }
};

// An empty list counts as not knowing the servers, so the caller falls back to its own way of
// finding them.
std::optional<std::vector<std::string>> ScriptedFlowSource::resolvers() const {
    if (scenario_.resolvers.empty()) return std::nullopt;
    return scenario_.resolvers;
}

// The source posts its work through weak_from_this(), which yields something only when a
// shared_ptr owns the object, so it is created as one here.
std::shared_ptr<ScriptedFlowSource> ScriptedFlowSource::make(FlowScenario scenario, std::shared_ptr<Clock> clock) {
    return std::shared_ptr<ScriptedFlowSource>(new ScriptedFlowSource(std::move(scenario), std::move(clock)));
}

// Without a clock the current one is used. The queue gets the same clock, so both follow one time.
ScriptedFlowSource::ScriptedFlowSource(FlowScenario scenario, std::shared_ptr<Clock> clock)
    : scenario_(std::move(scenario)),
      clock_(clock ? std::move(clock) : Clock::current()),
      queue_(DispatchQueue::make("local.kestovar.ScriptedFlowSource")) {
    queue_->setClock(clock_);
    if (scenario_.verdictLog) {
        // "a" appends after the lines of earlier runs; "e" closes the file in programs this
        // process executes. If opening fails, the replay goes on and verdicts are kept in memory
        // only.
        verdictLog_ = std::fopen(scenario_.verdictLog->c_str(), "ae");
        if (!verdictLog_)
            scriptedFlowSourceLog().error("Verdicts will not be written to {}: {}", scenario_.verdictLog->string(), std::strerror(errno));
    }
}

ScriptedFlowSource::~ScriptedFlowSource() {
    std::lock_guard lock(mutex_);
    if (timer_) clock_->cancel(timer_);
    if (verdictLog_) std::fclose(verdictLog_);
}

// Settings that fail validation leave the former ones in force. New ones count for flows opened
// from then on, since open() is where they are read; flows already open keep their state.
std::optional<std::string> ScriptedFlowSource::applySettings(const std::optional<NEFilterSettings>& settings) {
    if (settings)
        if (auto error = settings->validationError()) return error;
    std::lock_guard lock(mutex_);
    settings_ = settings;
    return std::nullopt;
}

void ScriptedFlowSource::start(std::weak_ptr<NEFilterDataProvider> provider) {
    {
        std::lock_guard lock(mutex_);
        // started_ is not reset by stop(), so a source plays its scenario once.
        if (started_) {
            scriptedFlowSourceLog().error("The scenario is already playing");
            return;
        }
        started_ = true;
        // The provider and the start time must be set before run() is posted: event times count
        // from startUptime_, and open() needs the link.
        provider_ = std::move(provider);
        startUptime_ = clock_->uptime();
    }
    scriptedFlowSourceLog().info("Playing {} event(s) of {} flow(s)", scenario_.events.size(), scenario_.flows.size());
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->run();
    });
}

// Besides cancelling the timer this sets stopped_, which run() checks before each event and which
// makes provider() answer null. Events not reached by then are neither delivered nor counted as
// skipped.
void ScriptedFlowSource::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (timer_) clock_->cancel(std::exchange(timer_, 0));
}

bool ScriptedFlowSource::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

// A stopped source and a provider that no longer exists look the same to callers: null. The
// returned pointer keeps the provider alive during the callback, which is made without holding
// mutex_.
std::shared_ptr<NEFilterDataProvider> ScriptedFlowSource::provider() const {
    std::lock_guard lock(mutex_);
    return stopped_ ? nullptr : provider_.lock();
}

// Real seconds since the start, with time lost in waits included. After a wait that cost 1.5 s,
// the event written at 3.0 gets its verdict recorded at about 4.5.
double ScriptedFlowSource::elapsed() const {
    Duration start;
    {
        std::lock_guard lock(mutex_);
        start = startUptime_;
    }
    return std::chrono::duration<double>(clock_->uptime() - start).count();
}

// Delivers everything due, then lets waitForNext() decide: it returns false when another event
// came due in the meantime, and the loop goes round again instead of setting a timer.
void ScriptedFlowSource::run() {
    do {
        while (nextEvent_ < scenario_.events.size() && !stopped() && isDue(scenario_.events[nextEvent_])) {
            const auto& event = scenario_.events[nextEvent_];
            // Returning before nextEvent_ moves on keeps the wait at the head of the list: the
            // next run(), started by the poll timer, tests the same file again.
            if (event.kind == ScenarioEvent::Kind::wait && !passWait(event)) return;
            ++nextEvent_;
            if (event.kind != ScenarioEvent::Kind::wait) deliver(event);
        }
    } while (!waitForNext());
}

// Tells whether the wait is over. If the file is missing, a timer for the next look is set, unless
// the source was stopped.
bool ScriptedFlowSource::passWait(const ScenarioEvent& event) {
    std::error_code ec;
    const bool present = std::filesystem::exists(event.waitFile, ec);
    std::lock_guard lock(mutex_);
    if (present) {
        // Shifts the rest of the timeline by the delay. A wait at 2.5 whose file is seen 4.0 s
        // after the start adds 1.5 to waited_, so an event at 3.0 comes due at 4.5. A file that is
        // already there when the wait comes due shifts it only by the source's own lateness.
        const Duration due = saturatingAdd(saturatingAdd(startUptime_, waited_), seconds(event.at));
        const Duration now = clock_->uptime();
        if (now > due) waited_ += now - due;
        scriptedFlowSourceLog().info("{} appeared: the scenario goes on", event.waitFile.string());
        return true;
    }
    if (stopped_) return false;
    timer_ = scheduleRun(clock_->after(waitPollSeconds));
    return false;
}

// Takes mutex_ itself; code that already holds the lock adds up the two values directly instead.
Duration ScriptedFlowSource::timelineStart() const {
    std::lock_guard lock(mutex_);
    return saturatingAdd(startUptime_, waited_);
}

bool ScriptedFlowSource::isDue(const ScenarioEvent& event) const {
    return clock_->isDue(Deadline::monotonicAt(saturatingAdd(timelineStart(), seconds(event.at))));
}

// Returns true when run() has nothing more to do for now: stopped, at the end, or asleep until the
// timer. The timer that led here has fired, so its token is cleared first.
bool ScriptedFlowSource::waitForNext() {
    std::lock_guard lock(mutex_);
    timer_ = 0;
    if (stopped_) return true;
    if (nextEvent_ >= scenario_.events.size()) {
        // Means that the whole timeline was taken, not that every event was delivered: a paused
        // flow may still hold some.
        finished_ = true;
        return true;
    }
    const Deadline deadline =
        Deadline::monotonicAt(saturatingAdd(saturatingAdd(startUptime_, waited_), seconds(scenario_.events[nextEvent_].at)));
    // Time may have passed since run() found nothing due, so the deadline is tested again before a
    // timer is spent on it.
    if (clock_->isDue(deadline)) return false;
    timer_ = scheduleRun(deadline);
    return true;
}

// Callers hold mutex_ and store the token in timer_, where stop() and the destructor find it to
// cancel. The weak link keeps a pending timer from keeping the source alive.
Clock::Token ScriptedFlowSource::scheduleRun(Deadline deadline) {
    return clock_->schedule(deadline, [weak = weak_from_this()] {
        // The clock's thread only posts: the delivery runs on the source's queue.
        if (auto self = weak.lock()) self->queue_->async([weak] {
                if (auto self = weak.lock()) self->run();
            });
    });
}

// Goes through the name, so if two flows share a cookie, the one opened last is found.
ScriptedFlowSource::LiveFlow* ScriptedFlowSource::flowWithCookie(std::uint64_t cookie) {
    auto name = namesByCookie_.find(cookie);
    if (name == namesByCookie_.end()) return nullptr;
    return flows_.at(name->second).get();
}

void ScriptedFlowSource::deliver(const ScenarioEvent& event) {
    // An open must come first because its LiveFlow does not exist yet. The other kinds need a flow
    // opened earlier: at() throws for an unknown name.
    if (event.kind == ScenarioEvent::Kind::open) {
        open(event);
        return;
    }
    LiveFlow& flow = *flows_.at(event.flow);
    // A pause holds the whole flow, both directions, reports and the close included, so that the
    // order of its events is kept. Other flows go on.
    if (flow.pausedAt != LiveFlow::PausedAt::none) {
        flow.held.push_back(&event);
        return;
    }
    if (flow.ended) {
        std::lock_guard lock(mutex_);
        ++skipped_;
        return;
    }
    switch (event.kind) {
    case ScenarioEvent::Kind::open: break;
    case ScenarioEvent::Kind::data: data(flow, event); break;
    case ScenarioEvent::Kind::endpoints:
        if (event.local) flow.flow->setLocalEndpoint(event.local);
        if (event.remote) flow.flow->setRemoteEndpoint(event.remote);
        break;
    case ScenarioEvent::Kind::report:
        // The scenario's figures replace what data() added up. Both must be present in a report,
        // since they are read without a check; a close may leave either out and keeps the count so
        // far.
        flow.totalIn = *event.bytesIn;
        flow.totalOut = *event.bytesOut;
        report(flow, NEFilterReportEvent::statistics);
        break;
    case ScenarioEvent::Kind::close:
        if (event.bytesIn) flow.totalIn = *event.bytesIn;
        if (event.bytesOut) flow.totalOut = *event.bytesOut;
        close(flow);
        break;
    case ScenarioEvent::Kind::wait: break;  // run() passes waits
    }
}

// Registers the flow, lets the settings decide whether the provider is asked, and applies the
// answer. Opening a name again replaces its former state.
void ScriptedFlowSource::open(const ScenarioEvent& event) {
    const ScenarioFlow& declared = scenario_.flows.at(event.flow);
    auto live = std::make_unique<LiveFlow>();
    live->name = event.flow;
    live->cookie = declared.properties.socketCookie;
    live->flow = NEFilterSocketFlow::make(declared.properties);
    LiveFlow& flow = *live;
    namesByCookie_[flow.cookie] = event.flow;
    flows_[event.flow] = std::move(live);

    std::optional<NEFilterSettings> settings;
    {
        // Copied so that the lock is not held while the settings are matched or the provider runs.
        std::lock_guard lock(mutex_);
        settings = settings_;
    }
    // Without settings a flow is allowed. The provider is asked only for filterData; when it is
    // gone or the source has stopped, such a flow is allowed too, while a drop by the settings
    // still stands.
    const NEFilterAction action = settings ? settings->action(*flow.flow) : NEFilterAction::allow;
    auto provider = action == NEFilterAction::filterData ? this->provider() : nullptr;
    if (!provider) {
        // Not for the provider (or no provider any more): the settings decide alone.
        const NEFilterAction decided = action == NEFilterAction::drop ? NEFilterAction::drop : NEFilterAction::allow;
        auto entry = recordFor(flow, VerdictRecord::Origin::settings);
        entry.kind = decided == NEFilterAction::drop ? NEFilterVerdictKind::drop : NEFilterVerdictKind::allow;
        entry.settingsAction = decided;
        record(std::move(entry));
        if (decided == NEFilterAction::drop) end(flow, true);
        return;
    }
    const auto verdict = provider->handleNewFlow(flow.flow);
    auto entry = recordFor(flow, VerdictRecord::Origin::newFlow);
    entry.kind = verdict.kind();
    entry.newFlowVerdict = verdict;
    record(std::move(entry));
    applyNewFlowVerdict(flow, verdict);
}

// Shared by open() and a resume after a new-flow pause. An allow changes nothing more, because
// both sides start unfiltered.
void ScriptedFlowSource::applyNewFlowVerdict(LiveFlow& flow, const NEFilterNewFlowVerdict& verdict) {
    flow.report = verdict.shouldReport();
    switch (verdict.kind()) {
    case NEFilterVerdictKind::allow: break;
    case NEFilterVerdictKind::drop: end(flow, true); break;
    case NEFilterVerdictKind::pause: flow.pausedAt = LiveFlow::PausedAt::newFlow; break;
    case NEFilterVerdictKind::filterData:
        flow.inbound.filtered = verdict.filterInbound();
        // Peek sizes count from the side's present offset, so a peek of 512 on a fresh flow shows
        // bytes 0 to 511.
        flow.inbound.peekLimit = flow.inbound.offset + verdict.peekInboundBytes();
        flow.outbound.filtered = verdict.filterOutbound();
        flow.outbound.peekLimit = flow.outbound.offset + verdict.peekOutboundBytes();
        break;
    }
}

void ScriptedFlowSource::data(LiveFlow& flow, const ScenarioEvent& event) {
    auto& side = flow.side(event.direction);
    const std::uint64_t offset = side.offset;
    // Counted even when the side is not filtered, so that an update that turns filtering on later
    // starts from the right offset.
    side.offset += event.bytes.size();
    (event.direction == NETrafficDirection::inbound ? flow.totalIn : flow.totalOut) += event.bytes.size();
    if (!side.filtered) return;
    // Only the part of the chunk below peekLimit is shown. With a limit of 110, an 80-byte chunk
    // at offset 60 has a window of 50, so its first 50 bytes are passed on. The comparison keeps
    // the unsigned subtraction from wrapping when the limit lies behind the offset.
    const std::uint64_t window = side.peekLimit > offset ? side.peekLimit - offset : 0;
    const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(window, event.bytes.size()));
    if (shown == 0) return;  // the provider asked to see nothing of these bytes
    auto provider = this->provider();
    if (!provider) return;
    const std::span<const std::uint8_t> bytes(event.bytes.data(), shown);
    const bool inbound = event.direction == NETrafficDirection::inbound;
    const auto verdict = inbound ? provider->handleInboundData(flow.flow, offset, bytes)
                                 : provider->handleOutboundData(flow.flow, offset, bytes);
    auto entry = recordFor(flow, inbound ? VerdictRecord::Origin::inboundData : VerdictRecord::Origin::outboundData);
    entry.kind = verdict.kind();
    entry.dataVerdict = verdict;
    entry.offset = offset;
    entry.readBytes = shown;
    record(std::move(entry));
    applyDataVerdict(flow, event.direction, offset, verdict);
}

// Shared by data() and a resume after a data pause. `offset` is where the judged chunk began, not
// the end of the data so far. An allow ends filtering for this direction alone; a drop ends the
// whole flow.
void ScriptedFlowSource::applyDataVerdict(LiveFlow& flow, NETrafficDirection direction, std::uint64_t offset,
                                          const NEFilterDataVerdict& verdict) {
    flow.report = verdict.shouldReport();
    auto& side = flow.side(direction);
    switch (verdict.kind()) {
    case NEFilterVerdictKind::allow: side.filtered = false; break;
    case NEFilterVerdictKind::drop: end(flow, true); break;
    case NEFilterVerdictKind::pause:
        flow.pausedAt = direction == NETrafficDirection::inbound ? LiveFlow::PausedAt::inboundData
                                                                 : LiveFlow::PausedAt::outboundData;
        // side.offset has already moved past the paused chunk, so its start is kept for the
        // resume. If a 100-byte chunk at 300 is paused and resumed with pass 100 and peek 50, the
        // limit becomes 450 and the next 50 bytes are shown.
        flow.pausedOffset = offset;
        break;
    // Counted from the chunk's start: after 60 bytes at offset 0, pass 60 and peek 50 give a limit
    // of 110. If the limit falls behind the offset, nothing more of this side is shown until an
    // update raises it, yet the side remains filtered and is asked about at close.
    case NEFilterVerdictKind::filterData: side.peekLimit = offset + verdict.passBytes() + verdict.peekBytes(); break;
    }
}

void ScriptedFlowSource::report(LiveFlow& flow, NEFilterReportEvent kind) {
    if (!flow.report) return;
    auto provider = this->provider();
    if (!provider) return;
    provider->handleReport(NEFilterReport{flow.flow, kind, flow.totalIn, flow.totalOut});
}

// Asks about the end of the data, outbound first, then reports and ends the flow. Of these
// verdicts only a drop and the wish for reports have an effect; a drop returns at once, so the
// other side is not asked and no closing report is sent.
void ScriptedFlowSource::close(LiveFlow& flow) {
    for (auto direction : {NETrafficDirection::outbound, NETrafficDirection::inbound}) {
        if (!flow.side(direction).filtered) continue;
        auto provider = this->provider();
        if (!provider) break;
        const bool inbound = direction == NETrafficDirection::inbound;
        const auto verdict = inbound ? provider->handleInboundDataComplete(flow.flow)
                                     : provider->handleOutboundDataComplete(flow.flow);
        auto entry = recordFor(flow, inbound ? VerdictRecord::Origin::inboundDataComplete
                                             : VerdictRecord::Origin::outboundDataComplete);
        entry.kind = verdict.kind();
        entry.dataVerdict = verdict;
        record(std::move(entry));
        if (verdict.shouldReport()) flow.report = true;
        if (verdict.kind() == NEFilterVerdictKind::drop) {
            end(flow, true);
            return;
        }
    }
    // Must come before end(), which releases the flow object that the report carries.
    report(flow, NEFilterReportEvent::flowClosed);
    end(flow, false);
}

// Last step of both a drop and a normal close. Verdicts that arrive later find the flow ended or
// not paused and are ignored.
void ScriptedFlowSource::end(LiveFlow& flow, bool dropped) {
    flow.ended = true;
    flow.dropped = dropped;
    flow.inbound.filtered = flow.outbound.filtered = false;
    // deliver() looks at the pause before it looks at `ended`: left set, this would make later
    // events pile up in `held` instead of being counted as skipped.
    flow.pausedAt = LiveFlow::PausedAt::none;
    // Events held by a pause are lost with the flow.
    {
        std::lock_guard lock(mutex_);
        skipped_ += flow.held.size();
    }
    flow.held.clear();
    flow.flow.reset();
}

// Posted, not applied here, so it may be called from other threads or from inside a callback; in
// that case it takes effect after the verdict the callback itself returns. Only the cookie
// travels, and the flow is looked up again when the block runs.
void ScriptedFlowSource::updateFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict,
                                    NETrafficDirection direction) {
    if (!flow) return;
    queue_->async([weak = weak_from_this(), cookie = flow->socketCookie(), verdict, direction] {
        if (auto self = weak.lock()) self->applyUpdate(cookie, verdict, direction);
    });
}

// Also works on a paused flow: unless the verdict is a drop, the pause stays and its events remain
// held until a resume.
void ScriptedFlowSource::applyUpdate(std::uint64_t cookie, const NEFilterDataVerdict& verdict, NETrafficDirection direction) {
    LiveFlow* flow = flowWithCookie(cookie);
    if (!flow || flow->ended) {
        scriptedFlowSourceLog().info("Verdict {} for flow {} that has ended, ignored", verdict.description(), cookie);
        return;
    }
    if (verdict.kind() == NEFilterVerdictKind::pause) {
        scriptedFlowSourceLog().error("A pause cannot be given to running flow {}, ignored", cookie);
        return;
    }
    auto entry = recordFor(*flow, VerdictRecord::Origin::update);
    entry.kind = verdict.kind();
    entry.dataVerdict = verdict;
    entry.direction = direction;
    record(std::move(entry));
    flow->report = flow->report || verdict.shouldReport();
    if (verdict.kind() == NEFilterVerdictKind::drop) {
        end(*flow, true);
        return;
    }
    for (auto side : {NETrafficDirection::inbound, NETrafficDirection::outbound}) {
        if (!covers(direction, side)) continue;
        auto& state = flow->side(side);
        if (verdict.kind() == NEFilterVerdictKind::allow) {
            state.filtered = false;
        } else {
            state.filtered = true;
            // An update answers no chunk, so its sizes count from all bytes seen so far: at offset
            // 200, pass 0 and peek 50 show bytes 200 to 249.
            state.peekLimit = state.offset + verdict.passBytes() + verdict.peekBytes();
        }
    }
}

void ScriptedFlowSource::resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterNewFlowVerdict& verdict) {
    if (!flow) return;
    queue_->async([weak = weak_from_this(), cookie = flow->socketCookie(), verdict] {
        if (auto self = weak.lock()) self->applyResume(cookie, verdict);
    });
}

void ScriptedFlowSource::resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict) {
    if (!flow) return;
    queue_->async([weak = weak_from_this(), cookie = flow->socketCookie(), verdict] {
        if (auto self = weak.lock()) self->applyResume(cookie, verdict);
    });
}

// Accepts a verdict only if the flow is paused and the verdict's type fits the callback that
// paused it. Ended flows fail the first test, because end() clears the pause.
void ScriptedFlowSource::applyResume(std::uint64_t cookie, const AnyVerdict& verdict) {
    LiveFlow* flow = flowWithCookie(cookie);
    if (!flow || flow->pausedAt == LiveFlow::PausedAt::none) {
        scriptedFlowSourceLog().error("Resume of flow {} that is not paused, ignored", cookie);
        return;
    }
    const bool pausedAtNewFlow = flow->pausedAt == LiveFlow::PausedAt::newFlow;
    if (pausedAtNewFlow != std::holds_alternative<NEFilterNewFlowVerdict>(verdict)) {
        scriptedFlowSourceLog().error("Resume of flow {} with a {} verdict where a {} verdict is due, ignored", cookie,
                    pausedAtNewFlow ? "data" : "new-flow", pausedAtNewFlow ? "new-flow" : "data");
        return;
    }
    // The pause must be lifted before releaseHeld(), which stops at a paused flow. A verdict that
    // is itself a pause is refused and the former state put back, so the flow goes on waiting for
    // a usable one.
    const auto pausedAt = std::exchange(flow->pausedAt, LiveFlow::PausedAt::none);
    auto entry = recordFor(*flow, VerdictRecord::Origin::resume);
    if (auto* newFlow = std::get_if<NEFilterNewFlowVerdict>(&verdict)) {
        if (newFlow->kind() == NEFilterVerdictKind::pause) {
            flow->pausedAt = pausedAt;
            scriptedFlowSourceLog().error("Resume of flow {} with another pause, ignored", cookie);
            return;
        }
        entry.kind = newFlow->kind();
        entry.newFlowVerdict = *newFlow;
        record(std::move(entry));
        applyNewFlowVerdict(*flow, *newFlow);
    } else {
        const auto& data = std::get<NEFilterDataVerdict>(verdict);
        if (data.kind() == NEFilterVerdictKind::pause) {
            flow->pausedAt = pausedAt;
            scriptedFlowSourceLog().error("Resume of flow {} with another pause, ignored", cookie);
            return;
        }
        const auto direction =
            pausedAt == LiveFlow::PausedAt::inboundData ? NETrafficDirection::inbound : NETrafficDirection::outbound;
        entry.kind = data.kind();
        entry.dataVerdict = data;
        entry.direction = direction;
        record(std::move(entry));
        // Its pass and peek sizes count from the start of the chunk that was paused.
        applyDataVerdict(*flow, direction, flow->pausedOffset, data);
    }
    releaseHeld(*flow);
}

// Delivers held events in order until one pauses the flow again or ends it, or the source stops.
// What remains after a new pause stays at the front, ahead of events that come due later.
void ScriptedFlowSource::releaseHeld(LiveFlow& flow) {
    while (!flow.held.empty() && flow.pausedAt == LiveFlow::PausedAt::none && !flow.ended && !stopped()) {
        const ScenarioEvent* event = flow.held.front();
        // Removed before delivery, because end() counts whatever is still in `held` as skipped,
        // and this event is not.
        flow.held.pop_front();
        deliver(*event);
    }
    if (flow.ended) {
        std::lock_guard lock(mutex_);
        skipped_ += flow.held.size();
        flow.held.clear();
    }
}

// Fills what the records share; callers add the kind and the verdict. Callers build it after the
// provider has answered, so `at` is the time of the answer, not of the event.
VerdictRecord ScriptedFlowSource::recordFor(const LiveFlow& flow, VerdictRecord::Origin origin) const {
    VerdictRecord entry;
    entry.at = elapsed();
    entry.flow = flow.name;
    entry.socketCookie = flow.cookie;
    entry.origin = origin;
    return entry;
}

void ScriptedFlowSource::record(VerdictRecord entry) {
    scriptedFlowSourceLog().info("Verdict {}", entry.description());
    std::shared_ptr<const std::function<void(const VerdictRecord&)>> observer;
    {
        std::lock_guard lock(mutex_);
        verdicts_.push_back(entry);
        // Taken under the lock but called after it is released, so that the observer can itself
        // call verdicts() or setVerdictObserver(). The shared pointer keeps it alive if it is
        // replaced meanwhile.
        observer = observer_;
        if (verdictLog_) {
            const auto line = verdictLine(entry);
            std::fwrite(line.data(), 1, line.size(), verdictLog_);
            // Flushed after each line, so that a program following the file sees a verdict when it
            // is given, not when a buffer fills.
            std::fflush(verdictLog_);
        }
    }
    if (observer) (*observer)(entry);
}

std::vector<VerdictRecord> ScriptedFlowSource::verdicts() const {
    std::lock_guard lock(mutex_);
    return verdicts_;
}

std::vector<VerdictRecord> ScriptedFlowSource::verdicts(const std::string& flow) const {
    std::lock_guard lock(mutex_);
    std::vector<VerdictRecord> result;
    std::copy_if(verdicts_.begin(), verdicts_.end(), std::back_inserter(result),
                 [&](const VerdictRecord& entry) { return entry.flow == flow; });
    return result;
}

// Read on the queue, where flows_ is changed. The answer is null for a flow not yet opened and for
// one that has ended, as end() releases the object.
std::shared_ptr<NEFilterSocketFlow> ScriptedFlowSource::liveFlow(const std::string& flow) const {
    return queue_->syncResult([&]() -> std::shared_ptr<NEFilterSocketFlow> {
        auto it = flows_.find(flow);
        return it == flows_.end() ? nullptr : it->second->flow;
    });
}

bool ScriptedFlowSource::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::size_t ScriptedFlowSource::skippedEvents() const {
    std::lock_guard lock(mutex_);
    return skipped_;
}

// An empty function removes the observer. A verdict being recorded at that moment may still reach
// the former one.
void ScriptedFlowSource::setVerdictObserver(std::function<void(const VerdictRecord&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = observer ? std::make_shared<const std::function<void(const VerdictRecord&)>>(std::move(observer)) : nullptr;
}

void ScriptedFlowSource::flush() { queue_->flush(); }

}  // namespace kestovar
