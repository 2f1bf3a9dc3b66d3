#pragma once
// What the tree reads of a platform socket flow. The provider's flows implement
// it; the tree holds them weakly, since the platform may release a flow at any
// time (a kernel-backed source identifies them by socket cookie).
#include <cstdint>
#include <optional>
#include <string>

#include "platform/coding/UUID.h"
#include "shared/model/IPAddress.h"
#include "shared/model/URL.h"

namespace kestovar {

// An address and port as the platform reports it, before any host name is known.
struct HostEndpoint {
    IPAddress address;
    std::uint16_t port = 0;
};

class SocketFlowView {
  public:
    virtual ~SocketFlowView() = default;

    virtual UUID identifier() const = 0;
    virtual std::optional<HostEndpoint> localEndpoint() const = 0;
    virtual std::optional<HostEndpoint> remoteEndpoint() const = 0;
    // Both endpoints as one reading (a new flow reads both).
    struct Endpoints {
        std::optional<HostEndpoint> local;
        std::optional<HostEndpoint> remote;
    };
    virtual Endpoints endpoints() const { return {localEndpoint(), remoteEndpoint()}; }
    virtual std::optional<URL> url() const = 0;
    // IP protocol number (6 TCP, 17 UDP).
    virtual int socketProtocol() const = 0;
    // The process that opened the socket; 0 when unknown (it may already have exited).
    virtual std::int32_t sourcePid() const = 0;
    // "<team>.<identifier>" as the source reports it, when it does. A reference:
    // every new flow reads it, and a copy would cost an allocation each time.
    virtual const std::optional<std::string>& sourceAppIdentifier() const {
        static const std::optional<std::string> none;
        return none;
    }
    virtual std::string description() const = 0;

    // The executable and start time the source recorded when the socket was
    // made: what attribution goes by once the process has exited, or when its
    // pid already names another process.
    struct RecordedProcess {
        std::string executablePath;
        std::uint64_t startTime = 0;  // clock ticks after boot; 0 when not recorded
        // The parent it had then, so that its launching ancestor can be found
        // while the parent still lives (a shell outlives a one-shot child).
        std::int32_t parentPid = 0;         // 0 when not recorded
        std::uint64_t parentStartTime = 0;  // clock ticks after boot
    };
    virtual std::optional<RecordedProcess> recordedSourceProcess() const { return std::nullopt; }
    // The file the maker was running (stat()'s device and inode), when the source
    // knows it: a process with mounts of its own (a sandbox, a container) may run
    // another file than the one its path names here.
    struct RecordedFile {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const RecordedFile&) const = default;
    };
    virtual std::optional<RecordedFile> recordedExecutable() const { return std::nullopt; }
    // The start time the source recorded for the socket's maker (0 when none):
    // with the pid it names the maker without a look-up of who holds the pid now.
    virtual std::uint64_t recordedStartTime() const {
        const auto recorded = recordedSourceProcess();
        return recorded ? recorded->startTime : 0;
    }
};

}  // namespace kestovar
