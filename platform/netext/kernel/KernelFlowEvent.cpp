/*
 * Turns the raw events of the kernel programs into the types the provider uses. Socket addresses
 * become packed endpoints straight from their bytes, path components become a path string, and
 * boot-time nanoseconds become clock ticks. The flow builder combines these with the owner's
 * process details; the caller supplies the executable path, since an event may carry none.
 */
#include "platform/netext/kernel/KernelFlowEvent.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/netext/kernel/KernelFlowSource.h"

namespace kestovar {

namespace {

bool unspecifiedAddress(const std::uint8_t* address, std::size_t size) {
    return std::all_of(address, address + size, [](std::uint8_t byte) { return byte == 0; });
}

// True for ::ffff:a.b.c.d, whose last four bytes are the IPv4 address. The caller must pass all 16
// bytes.
bool mappedIPv4(const std::uint8_t* address) {
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address, prefix, sizeof prefix) == 0;
}

}  // namespace

PackedEndpoint packedSocketLocalEndpoint(const kv_flow_bytes& bytes) {
    // Port 0 means no local end is known yet, whatever the address bytes hold.
    if (bytes.local_port == 0) return {};
    if (bytes.family == AF_INET6 && mappedIPv4(bytes.local_addr))
        return PackedEndpoint::numeric(AF_INET, bytes.local_addr + 12, bytes.local_port);
    return PackedEndpoint::numeric(bytes.family, bytes.local_addr, bytes.local_port);
}

std::optional<NWHostEndpoint> socketLocalEndpoint(const kv_flow_bytes& bytes) {
    return packedSocketLocalEndpoint(bytes).endpoint();
}

std::string walkedExecutablePath(const kv_event& event) {
    const unsigned count = event.path_components;
    // A count beyond the array's capacity is treated as no path, which keeps the loop below within
    // event.path.
    if (count == 0 || count > KV_PATH_COMPONENTS) return {};
    std::string path;
    // Components come innermost first, so they are joined from the back: "curl", "bin", "usr"
    // gives "/usr/bin/curl".
    for (unsigned i = count; i-- > 0;) {
        const char* name = event.path[i];
        path.push_back('/');
        // The length is bounded because a name that fills its slot need not end in a null byte.
        path.append(name, ::strnlen(name, KV_PATH_NAME_LEN));
    }
    return path;
}

// Rounds down to whole ticks: at 100 ticks a second one tick is 10,000,000 ns, so 12,345,678,901
// ns gives 1234. The rate is read once, with 100 used if sysconf fails.
std::uint64_t startTimeTicks(std::uint64_t bootNanoseconds) {
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    const std::uint64_t perTick = 1'000'000'000ull / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100);
    return bootNanoseconds / perTick;
}

std::shared_ptr<NEFilterSocketFlow> socketFlowFor(const kv_event& event, SharedText executablePath) {
    NEFilterSocketFlow::Properties properties;
    properties.socketCookie = event.cookie;
    properties.destination = event.destination;
    properties.direction = NETrafficDirection::outbound;
    properties.sourceProcess.pid = static_cast<pid_t>(event.owner.tgid);
    properties.sourceProcess.startTime = startTimeTicks(event.owner.start_time_ns);
    properties.sourceProcess.executablePath = std::move(executablePath);
    // Inode 0 means the event names no executable. The device number is converted because the
    // kernel packs major and minor differently from stat.
    if (event.owner.exe_ino != 0)
        properties.sourceProcess.executable = ExecutableFile{statDeviceNumber(event.owner.exe_dev), event.owner.exe_ino};
    properties.sourceProcess.parentPid = static_cast<pid_t>(event.owner.parent_tgid);
    // Without a parent, the start time keeps its default rather than becoming tick 0 of a process
    // that was never named.
    if (event.owner.parent_tgid != 0)
        properties.sourceProcess.parentStartTime = startTimeTicks(event.owner.parent_start_time_ns);
    properties.sourceProcess.userId = static_cast<uid_t>(event.owner.uid);
    properties.socketFamily = event.family;
    properties.socketType = event.socket_type;
    properties.socketProtocol = static_cast<int>(event.protocol);
    // Packed from the numbers: no text is made for a new flow.
    auto remote = PackedEndpoint::numeric(event.family, event.remote_addr, event.remote_port);
    // A socket bound to no address of its own (a wildcard) names no local endpoint
    // yet: the packets it sends tell the address (socketLocalEndpoint).
    const std::size_t localSize = event.family == AF_INET ? 4 : 16;
    PackedEndpoint local;
    if (event.local_port != 0 && !unspecifiedAddress(event.local_addr, localSize))
        local = PackedEndpoint::numeric(event.family, event.local_addr, event.local_port);
    return NEFilterSocketFlow::make(std::move(properties), std::move(local), std::move(remote));
}

}  // namespace kestovar
