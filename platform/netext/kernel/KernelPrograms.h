#pragma once
// The flow source's eBPF programs: loads the object built with the library,
// attaches every program to one cgroup2 folder (the tracers to their tracepoints,
// the iterators to theirs; links, no pinning) and hands out the maps and the
// iterators' runs. Destroying it detaches everything; so does the process's end.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

struct bpf_object;
struct bpf_link;

namespace kestovar {

class KernelProgramsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KernelPrograms {
public:
    // Loads the programs into the kernel (needs root or CAP_BPF with CAP_NET_ADMIN and CAP_PERFMON).
    static std::unique_ptr<KernelPrograms> load();
    ~KernelPrograms();
    KernelPrograms(const KernelPrograms&) = delete;
    KernelPrograms& operator=(const KernelPrograms&) = delete;

    // Attaches to the cgroup folder: sockets of processes in it and below are seen.
    void attach(const std::filesystem::path& cgroup);
    // Destroys every link (no effect when not attached).
    void detach();
    bool attached() const;

    // The file descriptor of a map of the object.
    int mapFd(const char* name) const;
    // A new run of an attached iterator program, read as a file (the caller closes it);
    // -1 when it is not attached (left out on this kernel, or detached).
    int openIterator(const char* program) const;

private:
    KernelPrograms() = default;

    bpf_object* object_ = nullptr;
    struct Links;
    std::unique_ptr<Links> links_;
    int cgroupFd_ = -1;
};

}  // namespace kestovar
