#include "platform/netext/kernel/KernelFlowEvent.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kestovar {

std::optional<NWHostEndpoint> kernelEndpoint(int family, const std::uint8_t* address, std::uint16_t port) {
    if (family != AF_INET && family != AF_INET6) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family == AF_INET ? AF_INET : AF_INET6, address, text, sizeof text)) return std::nullopt;
    return NWHostEndpoint{text, std::to_string(port)};
}

std::string walkedExecutablePath(const kv_event& event) {
    const unsigned count = event.path_components;
    if (count == 0 || count > KV_PATH_COMPONENTS) return {};
    std::string path;
    for (unsigned i = count; i-- > 0;) {
        const char* name = event.path[i];
        path.push_back('/');
        path.append(name, ::strnlen(name, KV_PATH_NAME_LEN));
    }
    return path;
}

std::uint64_t startTimeTicks(std::uint64_t bootNanoseconds) {
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    const std::uint64_t perTick = 1'000'000'000ull / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100);
    return bootNanoseconds / perTick;
}

std::shared_ptr<NEFilterSocketFlow> socketFlowFor(const kv_event& event, std::string executablePath) {
    NEFilterSocketFlow::Properties properties;
    properties.socketCookie = event.cookie;
    properties.direction = NETrafficDirection::outbound;
    properties.sourceProcess.pid = static_cast<pid_t>(event.owner.tgid);
    properties.sourceProcess.startTime = startTimeTicks(event.owner.start_time_ns);
    properties.sourceProcess.executablePath = std::move(executablePath);
    properties.sourceProcess.parentPid = static_cast<pid_t>(event.owner.parent_tgid);
    if (event.owner.parent_tgid != 0)
        properties.sourceProcess.parentStartTime = startTimeTicks(event.owner.parent_start_time_ns);
    properties.sourceProcess.userId = static_cast<uid_t>(event.owner.uid);
    properties.socketFamily = event.family;
    properties.socketType = event.socket_type;
    properties.socketProtocol = static_cast<int>(event.protocol);
    properties.remoteEndpoint = kernelEndpoint(event.family, event.remote_addr, event.remote_port);
    if (event.local_port != 0) properties.localEndpoint = kernelEndpoint(event.family, event.local_addr, event.local_port);
    return NEFilterSocketFlow::make(std::move(properties));
}

}  // namespace kestovar
