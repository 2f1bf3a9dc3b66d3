#pragma once
// An application (a copy of bash at a path of its own, so that a rule can name
// it) started in a cgroup, that first holds `live` processes of its own (each
// connected once, then asleep), starts `earlier` short children that have ended
// when it says "ready", and on "go" starts `children` more, one after another,
// each connecting once to a TCP port and ending. It counts the connects of
// those that failed.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kestovar::bench {

class ChildrenOfAnApplication {
public:
    ChildrenOfAnApplication(const std::filesystem::path& program, const std::filesystem::path& cgroup, int port,
                            long children, long live, long earlier);
    ~ChildrenOfAnApplication();
    ChildrenOfAnApplication(const ChildrenOfAnApplication&) = delete;
    ChildrenOfAnApplication& operator=(const ChildrenOfAnApplication&) = delete;

    // Whether its live processes are up (it said "ready").
    bool ready();
    // Starts the children and waits until the last has ended: the connects refused; -1 when it did not finish.
    long runChildren();

private:
    std::string readLine(int timeoutMs);
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
};

// A copy of /bin/bash at `to` (a program file of its own): whether it was made.
bool copyShell(const std::filesystem::path& to);

}  // namespace kestovar::bench
