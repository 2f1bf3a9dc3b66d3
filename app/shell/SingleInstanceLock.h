#pragma once
// One application per user: an advisory lock on a file in the user's runtime
// folder ($KESTOVAR_RUNTIME_DIR, else $XDG_RUNTIME_DIR/kestovar). The kernel
// drops the lock when the process ends, however it ends, so a crash never
// leaves a stale lock behind.
#include <filesystem>
#include <optional>
#include <string>

namespace kestovar {

class SingleInstanceLock {
public:
    enum class Outcome { acquired, heldElsewhere, unavailable };

    static constexpr const char* kLockFileName = "Kestovar.lock";

    // Tries once, without waiting.
    explicit SingleInstanceLock(const std::filesystem::path& folder);
    // The lock in this user's runtime folder; unavailable when there is none.
    static SingleInstanceLock forCurrentUser();
    ~SingleInstanceLock();
    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&&) = delete;
    SingleInstanceLock(const SingleInstanceLock&) = delete;

    Outcome outcome() const { return outcome_; }
    // Why the lock could not be taken (unavailable), for the log.
    const std::string& problem() const { return problem_; }
    const std::filesystem::path& path() const { return path_; }

private:
    SingleInstanceLock() = default;
    int fd_ = -1;
    Outcome outcome_ = Outcome::unavailable;
    std::string problem_;
    std::filesystem::path path_;
};

}  // namespace kestovar
