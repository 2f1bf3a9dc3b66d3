#pragma once
// Unified logging: a Logger per component (subsystem + category), levels, and
// values marked private that are redacted unless KESTOVAR_LOG_PRIVATE=1.
// Messages are fmt format strings; values are public unless wrapped in priv().
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Date.h"

namespace kestovar {

enum class LogLevel { debug = 0, info = 1, notice = 2, error = 3, fault = 4 };
const char* logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::notice;
    std::string subsystem;
    std::string category;
    std::string message;
    Date time;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// Process-wide log configuration. Sinks are called under one mutex, in order.
class Log {
public:
    // Subsystem used by Loggers made without one: the program's bundle identifier.
    static void setDefaultSubsystem(std::string subsystem);
    static std::string defaultSubsystem();
    // Records below this level are dropped (default: debug when KESTOVAR_LOG_DEBUG=1, else info).
    static void setMinimumLevel(LogLevel level);
    static LogLevel minimumLevel();
    static bool showPrivate();

    static void addSink(std::shared_ptr<LogSink> sink);
    static void removeSink(const std::shared_ptr<LogSink>& sink);
    // Replaces the default stderr sink by journald (used by the programs when run as services).
    static void useJournal(bool enabled);

    static void post(LogRecord record);
};

class Logger {
public:
    explicit Logger(std::string category);
    Logger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void log(LogLevel level, std::string message) const;

    template <typename... Args>
    void debug(fmt::format_string<Args...> f, Args&&... args) const {
        if (enabled(LogLevel::debug)) log(LogLevel::debug, fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> f, Args&&... args) const {
        if (enabled(LogLevel::info)) log(LogLevel::info, fmt::format(f, std::forward<Args>(args)...));
    }
    // The platform's default level.
    template <typename... Args>
    void notice(fmt::format_string<Args...> f, Args&&... args) const {
        if (enabled(LogLevel::notice)) log(LogLevel::notice, fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> f, Args&&... args) const {
        log(LogLevel::error, fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void fault(fmt::format_string<Args...> f, Args&&... args) const {
        log(LogLevel::fault, fmt::format(f, std::forward<Args>(args)...));
    }

    static bool enabled(LogLevel level);

private:
    std::string subsystem_;
    std::string category_;
};

// The plain system log (what other platforms call NSLog): category "", the default subsystem.
void plainLog(std::string message);
template <typename... Args>
void plainLogf(fmt::format_string<Args...> f, Args&&... args) {
    plainLog(fmt::format(f, std::forward<Args>(args)...));
}

// A value shown only when private logging is enabled.
template <typename T>
struct PrivateValue {
    const T& value;
};
template <typename T>
PrivateValue<T> priv(const T& value) {
    return PrivateValue<T>{value};
}

// Test helper: records every log line while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;
    // True when some captured message contains the text (optionally of one category).
    bool contains(const std::string& text) const;
    bool contains(const std::string& category, const std::string& text) const;
    size_t count(const std::string& text) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace kestovar

template <typename T>
struct fmt::formatter<kestovar::PrivateValue<T>> : fmt::formatter<std::string> {
    template <typename Ctx>
    auto format(const kestovar::PrivateValue<T>& p, Ctx& ctx) const {
        if (kestovar::Log::showPrivate())
            return fmt::formatter<std::string>::format(fmt::format("{}", p.value), ctx);
        return fmt::formatter<std::string>::format("<private>", ctx);
    }
};
