#pragma once
// The flow source of system mode: the machine's real sockets, seen by eBPF
// programs on the cgroup2 hierarchy.
//
// The kernel decides alone what the policy maps say (blocked executables and
// cgroups, full lockdown, exemptions): the refused process gets EPERM at its
// first connect or send, with no round trip. It keeps parts of the policy up
// to date itself, as things happen: a process forked by a blocked application
// is marked blocked with it (its lineage; one forked by an application that
// holds rules on programs it runs is marked watched, and refused only when it
// runs one of those), a unit cgroup made for a blocked
// identity is blocked as it is made, and a file run from a blocked program's
// place is blocked as it is run. Every other flow reaches the
// provider's new-flow callback just after the kernel let it through, carrying
// the identity of the process that made the socket (recorded at creation, so
// processes that exit at once are still known). A drop verdict then ends the
// live flow with SOCK_DESTROY: the application sees ECONNABORTED. That is also
// how flows blocked by rules with endpoints or domains, which the maps cannot
// express, end: after the engine's verdict.
//
// Bytes are payload bytes: TCP from the stack's own acked and received counts
// (no retransmission counted twice), UDP the datagrams' payload. Flows whose
// verdict asked for reports get statistics reports every interval while their
// counts change, and a close report with the final totals.
//
// The provider's data callbacks are never called: the kernel path does not
// copy payload. A filter-data verdict is taken as allow.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/netext/FilterProvider.h"
#include "platform/netext/FlowSource.h"
#include "platform/netext/KernelPolicy.h"

namespace kestovar {

class KernelFlowSource final : public FlowSource,
                               public KernelPolicy,
                               public std::enable_shared_from_this<KernelFlowSource> {
public:
    struct Options {
        // The cgroup2 folder whose processes are seen; none: the root of the cgroup2 mount.
        std::optional<std::filesystem::path> cgroup;
        // Rounds run at the first look at the ring once their interval is over.
        std::chrono::milliseconds statisticsInterval{1000};
        // How long a new flow may wait before the provider hears of it (sooner when many come at
        // once). Nothing waits on it: the kernel has let the flow through or refused it already;
        // only attribution, reports and the ending of flows the maps cannot refuse wait. Each
        // look at the ring costs a wake-up of the thread and a message to the application: on a
        // busy machine those are most of what the source costs. A quiet source does not look:
        // the kernel wakes it at the first event, and at the first flows of an executable it does
        // not know yet (which the policy cannot refuse until the provider has heard of them).
        std::chrono::milliseconds eventLatency{250};
        // What the events read off the kernel's ring and not handled yet may take in
        // memory (a burst waits there while the provider hears of its flows); past it
        // events are lost, counted, and their flows caught up by the next statistics round.
        std::size_t eventBacklogBytes = 32 * 1024 * 1024;
        // How often the live flows' sockets are looked for among the processes' open files (at a
        // statistics round): the flows of one missed twice in a row end, as the kernel sent no close.
        std::chrono::milliseconds socketSweepInterval{30'000};
    };
    // A refused attempt is listed as a flow that never moved a byte (see NEFilterFlow).
    static constexpr std::uint64_t refusedAttemptCookies = NEFilterFlow::refusedAttemptCookies;
    static bool isRefusedAttempt(const NEFilterSocketFlow& flow) { return flow.isRefusedAttempt(); }

    struct Counters {
        std::uint64_t droppedEvents = 0;  // the ring buffer was full
        std::uint64_t refused = 0;        // connects and sends the policy refused
        std::uint64_t refusalsReported = 0;  // of those, the ones listed (a process's first of a round)
        std::uint64_t liveFlows = 0;
        std::uint64_t statisticsRounds = 0;
        std::uint64_t looks = 0;  // at the ring, by the source's thread (a quiet one waits for the kernel)
        // Wake-ups the kernel asked for: for the first flows of an executable not known yet,
        // and for the first event after a look that found nothing.
        std::uint64_t newExecutableWakeUps = 0;
        std::uint64_t quietWakeUps = 0;
        std::uint64_t socketsReadLastRound = 0;  // sockets whose counts the last statistics round read
        std::uint64_t sweptSockets = 0;  // sockets found gone without a close, their flows ended by the sweep
        std::uint64_t knownExecutables = 0;
        std::uint64_t namespaces = 0;
        double threadCpuSeconds = 0;  // what the source's thread has used so far
    };

    static std::shared_ptr<KernelFlowSource> make(Options options);
    static std::shared_ptr<KernelFlowSource> make() { return make(Options{}); }
    ~KernelFlowSource() override;

    // Loads and attaches the programs the first time; answers why that failed.
    std::optional<std::string> applySettings(const std::optional<NEFilterSettings>& settings) override;
    void start(std::weak_ptr<NEFilterDataProvider> provider) override;
    // Stops the flows and detaches every program.
    void stop() override;
    void updateFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict,
                    NETrafficDirection direction) override;
    void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterNewFlowVerdict& verdict) override;
    void resumeFlow(const std::shared_ptr<NEFilterSocketFlow>& flow, const NEFilterDataVerdict& verdict) override;

    void applyKernelPolicy(const KernelPolicyRules& rules) override;
    void addToKernelPolicy(const KernelPolicyRules& added, const KernelPolicyRules& whole) override;
    KernelPolicyRules kernelPolicy() const;

    Counters counters() const;
    // Whether the programs are attached now.
    bool attached() const;
    // Waits until the work handed to the source's thread so far has run (tests).
    void flush();

private:
    class Worker;
    explicit KernelFlowSource(Options options);

    const Options options_;
    mutable std::mutex mutex_;
    std::unique_ptr<Worker> worker_;
    KernelPolicyRules rules_;
};

// The kernel's encoding of a device number (major << 20 | minor) from stat()'s.
std::uint64_t kernelDeviceNumber(std::uint64_t statDevice);
// stat()'s encoding of a device number from the kernel's.
std::uint64_t statDeviceNumber(std::uint64_t kernelDevice);

}  // namespace kestovar
