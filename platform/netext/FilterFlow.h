#pragma once
// The flows that the content filter sees. A socket flow is known by its socket
// cookie (unique for the life of the system) and carries the identity of the
// process that made the socket as it was then: the process may have exited by
// the time the provider looks at the flow, so nothing here reads /proc later.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/coding/UUID.h"
#include "platform/netext/KernelPolicy.h"
#include "platform/netext/SharedText.h"

namespace kestovar {

enum class NETrafficDirection : int { any = 0, inbound = 1, outbound = 2 };
const char* description(NETrafficDirection direction);

// One side of a flow as the platform gives it: host and port as text
// ("192.168.1.20", "443"; an IPv6 host without brackets).
struct NWHostEndpoint {
    std::string hostname;
    std::string port;

    // host:port, with an IPv6 host in brackets.
    std::string description() const;
    bool operator==(const NWHostEndpoint&) const = default;
};

// How a flow keeps an endpoint: a numeric address and port in a few bytes (every
// live flow has two), the text made again on reading; any other text (a host name,
// a named port, a form the address parser would not give back) kept as it came.
class PackedEndpoint {
public:
    PackedEndpoint() = default;
    explicit PackedEndpoint(const std::optional<NWHostEndpoint>& endpoint);
    // A numeric address of `family` (AF_INET: its first 4 bytes) and its port, packed
    // with no text made and parsed; none for another family. The same as the endpoint
    // of the address's usual text.
    static PackedEndpoint numeric(int family, const std::uint8_t* address, std::uint16_t port);

    std::optional<NWHostEndpoint> endpoint() const;
    bool empty() const { return form_ == Form::none; }
    // For a numeric endpoint: its family (AF_INET or AF_INET6, else 0), address bytes
    // (4 or 16) and port, read without making the text.
    int numericFamily() const;
    const std::uint8_t* numericAddress() const { return address_.data(); }
    std::uint16_t numericPort() const { return port_; }

private:
    enum class Form : std::uint8_t { none, v4, v6, text };

    std::array<std::uint8_t, 16> address_{};
    std::uint16_t port_ = 0;
    Form form_ = Form::none;
    std::unique_ptr<const NWHostEndpoint> text_;
};

// The process that made the socket, as seen when the flow was made.
struct FlowSourceProcess {
    pid_t pid = 0;
    // Its parent then (0 when not known), named by pid and start time like the process.
    pid_t parentPid = 0;
    // Start time in clock ticks after boot (field 22 of /proc/<pid>/stat): with
    // the pid it names the process, so a reused pid is never taken for it.
    std::uint64_t startTime = 0;
    std::uint64_t parentStartTime = 0;
    // Empty when it could not be read; the flows of one process share the text.
    SharedText executablePath;
    // The file it was running, when the source knows it: a process with mounts
    // of its own (a sandbox, a container) may run another file than the one its
    // path names here.
    std::optional<ExecutableFile> executable;
    std::optional<uid_t> userId;
    // The application identity the source knows for the process (desktop-entry,
    // Flatpak or Snap id), when it knows one.
    std::optional<SharedText> appIdentifier;

    bool operator==(const FlowSourceProcess&) const = default;
};

class NEFilterFlow {
public:
    virtual ~NEFilterFlow() = default;

    // The flow's identifier, derived from the socket cookie and the destination:
    // the same pair always gives the same identifier.
    const UUID& identifier() const { return identifier_; }
    std::uint64_t socketCookie() const { return cookie_; }
    // 0 for a socket's first destination; a UDP socket that sends to further
    // addresses has a flow for each, numbered on from 1.
    std::uint32_t destination() const { return destination_; }
    // A connect or send the platform refused before anything left: the source lists
    // it as a flow that has ended, whose socket cookie has this bit set (no real
    // socket's cookie comes near it).
    static constexpr std::uint64_t refusedAttemptCookies = std::uint64_t{1} << 63;
    bool isRefusedAttempt() const { return (cookie_ & refusedAttemptCookies) != 0; }
    NETrafficDirection direction() const { return direction_; }
    const FlowSourceProcess& sourceProcess() const { return source_; }
    // The URL the flow was made for, when the source knows it.
    // A copy: few flows have one, and it is read once, when the engine takes the flow.
    std::optional<std::string> url() const;

    virtual std::string description() const;

protected:
    NEFilterFlow(std::uint64_t cookie, NETrafficDirection direction, FlowSourceProcess source,
                 std::optional<std::string> url, std::uint32_t destination = 0);

private:
    std::uint64_t cookie_;
    std::uint32_t destination_;
    NETrafficDirection direction_;
    UUID identifier_;
    FlowSourceProcess source_;
    // Few flows have one: a pointer costs a live flow less than the text would.
    std::unique_ptr<const std::string> url_;
};

inline constexpr int kSocketProtocolTCP = 6;
inline constexpr int kSocketProtocolUDP = 17;

class NEFilterSocketFlow final : public NEFilterFlow {
public:
    struct Properties {
        std::uint64_t socketCookie = 0;
        std::uint32_t destination = 0;
        NETrafficDirection direction = NETrafficDirection::outbound;
        FlowSourceProcess sourceProcess;
        int socketFamily = 2;  // AF_INET
        int socketType = 1;    // SOCK_STREAM
        int socketProtocol = kSocketProtocolTCP;
        std::optional<NWHostEndpoint> localEndpoint;
        std::optional<NWHostEndpoint> remoteEndpoint;
        std::optional<std::string> remoteHostname;
        std::optional<std::string> url;
    };

    static std::shared_ptr<NEFilterSocketFlow> make(Properties properties);
    // With its endpoints packed already (the properties' own are not read).
    static std::shared_ptr<NEFilterSocketFlow> make(Properties properties, PackedEndpoint local, PackedEndpoint remote);

    int socketFamily() const { return family_; }
    int socketType() const { return type_; }
    int socketProtocol() const { return protocol_; }
    // Endpoints may become known after the flow was handed over (a local
    // address is bound when the connection is made), so they are read as copies.
    std::optional<NWHostEndpoint> localEndpoint() const;
    bool hasLocalEndpoint() const;
    std::optional<NWHostEndpoint> remoteEndpoint() const;
    // Reads the endpoints where they are kept, under the flow's lock: `read` takes
    // the local and the remote PackedEndpoint (the engine reads both for every new flow).
    template <typename Read>
    auto readEndpoints(Read&& read) const {
        std::lock_guard guard(lock());
        return read(local_, remote_);
    }
    // The host name the process asked for, when the source knows it.
    std::optional<std::string> remoteHostname() const;

    // For the flow source.
    void setLocalEndpoint(std::optional<NWHostEndpoint> endpoint);
    void setLocalEndpoint(PackedEndpoint endpoint);
    void setRemoteEndpoint(std::optional<NWHostEndpoint> endpoint);

    std::string description() const override;

private:
    NEFilterSocketFlow(Properties properties, PackedEndpoint local, PackedEndpoint remote);

    // One of a shared set of locks, picked by the flow's address: a lock of its
    // own would cost every live flow 40 bytes, and the sections are short.
    std::mutex& lock() const;

    const int family_;
    const int type_;
    const int protocol_;
    PackedEndpoint local_;
    PackedEndpoint remote_;
    // Few flows have one (see url).
    std::unique_ptr<const std::string> remoteHostname_;
};

// The identifier of the flow of a socket cookie and destination.
UUID flowIdentifier(std::uint64_t socketCookie, std::uint32_t destination = 0);

}  // namespace kestovar
