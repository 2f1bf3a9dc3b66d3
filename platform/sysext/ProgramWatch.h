#pragma once
// Notices when a program we started ends without being asked to: a filter
// program that dies takes its kernel programs with it and traffic flows
// unfiltered, which must not go unsaid. One thread per watched program waits
// on the program's pidfd.
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestovar {

class ProgramWatch {
  public:
    ProgramWatch();
    ~ProgramWatch();
    ProgramWatch(const ProgramWatch&) = delete;
    ProgramWatch& operator=(const ProgramWatch&) = delete;

    // Logs an error naming `name` when the process ends before forget(name); replaces an earlier watch of that name.
    void watch(const std::string& name, pid_t pid);
    // The process is about to be stopped on purpose (or is no longer ours).
    void forget(const std::string& name);

  private:
    struct Watch;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Watch>> watches_;
};

}  // namespace kestovar
