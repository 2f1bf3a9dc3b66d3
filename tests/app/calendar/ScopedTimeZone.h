#pragma once
// The process's time zone, as the C library and the system calendar read it,
// for as long as it lives.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kestovar {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        set(zone);
    }
    ~ScopedTimeZone() {
        if (saved_) {
            set(saved_->c_str());
        } else {
            ::unsetenv("TZ");
            ::tzset();
        }
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
    static void set(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace kestovar
