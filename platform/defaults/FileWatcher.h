#pragma once
// Tells when one file is replaced, rewritten or removed, by watching its folder
// with inotify (an atomic replace is a rename into the folder). The callback
// runs on the watcher's own thread.
#include <filesystem>
#include <functional>
#include <memory>

namespace kestovar {

class FileWatcher {
public:
    // The folder must exist; otherwise (or without inotify) the watcher stays inactive.
    FileWatcher(const std::filesystem::path& file, std::function<void()> onChange);
    // After it returns the callback is not called again. It may run inside the callback.
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    bool active() const { return active_; }

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    bool active_ = false;
};

}  // namespace kestovar
