/*
 * Routes log records from the whole process to one primary output, stderr or the systemd journal,
 * and to added sinks. Logger::log drops a record whose level is not enabled; what passes goes to
 * Log::post, which filters again for the primary output only and hands the record to the added
 * sinks unfiltered. A LogCapture is such a sink plus a counter that enables every level while it
 * lives. Settings and sinks sit in one shared state whose mutex is held during sink writes, so a
 * sink must not log from write().
 */
#include "platform/log/Log.h"

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestovar {
namespace {

// Only the exact texts "1" and "true" count as set; "TRUE", "yes" or an unset variable give false.
bool envFlag(const char* name) {
    const char* v = std::getenv(name);
    return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
}

class StderrSink : public LogSink {
public:
    void write(const LogRecord& r) override {
        // The line is built whole and passed in a single write, without stdio buffering, so
        // nothing is left to flush at exit.
        std::string line = fmt::format("{} {} [{}:{}] {}\n", r.time.iso8601(), logLevelName(r.level), r.subsystem,
                                       r.category, r.message);
        ::write(STDERR_FILENO, line.data(), line.size());
    }
};

class JournalSink : public LogSink {
public:
    void write(const LogRecord& r) override {
        int priority = LOG_INFO;
        switch (r.level) {
            case LogLevel::debug: priority = LOG_DEBUG; break;
            case LogLevel::info: priority = LOG_INFO; break;
            case LogLevel::notice: priority = LOG_NOTICE; break;
            case LogLevel::error: priority = LOG_ERR; break;
            case LogLevel::fault: priority = LOG_CRIT; break;
        }
        // The text goes in through %s, so a percent sign in a message is not read as a format; the
        // null pointer ends the argument list.
        sd_journal_send("MESSAGE=%s", r.message.c_str(), "PRIORITY=%i", priority, "KESTOVAR_SUBSYSTEM=%s",
                        r.subsystem.c_str(), "KESTOVAR_CATEGORY=%s", r.category.c_str(), nullptr);
    }
};

// The mutex guards subsystem, primary and sinks. The atomics are read without it, and the two
// plain flags are set only at construction.
struct LogState {
    std::mutex mutex;
    std::string subsystem = "local.kestovar.Kestovar";
    std::shared_ptr<LogSink> primary = std::make_shared<StderrSink>();
    std::vector<std::shared_ptr<LogSink>> sinks;
    std::atomic<int> minimum{static_cast<int>(envFlag("KESTOVAR_LOG_DEBUG") ? LogLevel::debug : LogLevel::info)};
    bool showPrivate = envFlag("KESTOVAR_LOG_PRIVATE");
    // Tests keep stderr quiet unless asked; a capture still sees every record.
    bool quiet = envFlag("KESTOVAR_LOG_QUIET");
    // While a capture lives every level is recorded, so tests can assert debug lines.
    std::atomic<int> captures{0};
};

// The first call reads the environment flags; changing the variables later has no effect.
LogState& state() {
    static LogState* s = new LogState();  // never destroyed: logging may run during exit
    return *s;
}

}  // namespace

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "?";
}

// A Logger made with only a category copies this value when constructed, so a change reaches later
// ones only; plainLog reads it on each call.
void Log::setDefaultSubsystem(std::string subsystem) {
    std::lock_guard lock(state().mutex);
    state().subsystem = std::move(subsystem);
}

std::string Log::defaultSubsystem() {
    std::lock_guard lock(state().mutex);
    return state().subsystem;
}

void Log::setMinimumLevel(LogLevel level) { state().minimum = static_cast<int>(level); }
LogLevel Log::minimumLevel() { return static_cast<LogLevel>(state().minimum.load()); }
bool Log::showPrivate() { return state().showPrivate; }

void Log::addSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(state().mutex);
    state().sinks.push_back(std::move(sink));
}

// Compares by pointer and removes every entry of a sink added twice; an unknown sink changes
// nothing.
void Log::removeSink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lock(state().mutex);
    auto& sinks = state().sinks;
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

void Log::useJournal(bool enabled) {
    std::lock_guard lock(state().mutex);
    if (enabled)
        state().primary = std::make_shared<JournalSink>();
    else
        state().primary = std::make_shared<StderrSink>();
}

// With the minimum at info, a debug record let through by a capture stays off the primary output
// but still reaches each added sink.
void Log::post(LogRecord record) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    bool wanted = static_cast<int>(record.level) >= s.minimum.load();
    if (wanted && !s.quiet && s.primary) s.primary->write(record);
    for (auto& sink : s.sinks) sink->write(record);
}

Logger::Logger(std::string category) : subsystem_(Log::defaultSubsystem()), category_(std::move(category)) {}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool Logger::enabled(LogLevel level) {
    return state().captures.load() > 0 || static_cast<int>(level) >= state().minimum.load();
}

void Logger::log(LogLevel level, std::string message) const {
    if (!enabled(level)) return;
    Log::post(LogRecord{level, subsystem_, category_, std::move(message),
                        Date::fromSystemTime(std::chrono::system_clock::now())});
}

void plainLog(std::string message) {
    Log::post(LogRecord{LogLevel::notice, Log::defaultSubsystem(), "", std::move(message),
                        Date::fromSystemTime(std::chrono::system_clock::now())});
}

// Has its own mutex because a test reads the records without the log's lock while other threads
// may be posting.
class LogCapture::Sink : public LogSink {
public:
    void write(const LogRecord& record) override {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    Log::addSink(sink_);
    ++state().captures;
}

LogCapture::~LogCapture() {
    // Once removeSink has had the log's lock, no post can still be writing to this sink.
    --state().captures;
    Log::removeSink(sink_);
}

// Returns a copy, so the searches below run without holding the lock.
std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (auto& r : records()) out.push_back(r.message);
    return out;
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

bool LogCapture::contains(const std::string& category, const std::string& text) const {
    for (auto& r : records())
        if (r.category == category && r.message.find(text) != std::string::npos) return true;
    return false;
}

// Counts records, not occurrences: "a" counts once in the message "a a".
size_t LogCapture::count(const std::string& text) const {
    size_t n = 0;
    for (auto& r : records())
        if (r.message.find(text) != std::string::npos) ++n;
    return n;
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->records.clear();
}

}  // namespace kestovar
