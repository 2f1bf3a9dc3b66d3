#pragma once
// The environment a forked test child hands its program, made before the fork. Between fork
// and exec a child of a threaded test process may make async-signal-safe calls only: setenv
// and freopen allocate, and an allocator lock another thread held at the fork stays held in
// the child for good (the sanitizers' allocator takes no care of a fork), so the child hangs.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace kestovar::testing {

class ChildEnvironment {
public:
    // This process's environment as it is now.
    ChildEnvironment() {
        for (char** entry = environ; *entry; ++entry) entries_.emplace_back(*entry);
    }
    ChildEnvironment& set(std::string_view name, std::string_view value) {
        unset(name);
        entries_.push_back(std::string(name) + "=" + std::string(value));
        return *this;
    }
    ChildEnvironment& unset(std::string_view name) {
        std::erase_if(entries_, [&](const std::string& entry) {
            return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
        });
        return *this;
    }
    // For execve/execle in the child: valid while this lives unchanged.
    char** envp() {
        pointers_.clear();
        for (auto& entry : entries_) pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

}  // namespace kestovar::testing
