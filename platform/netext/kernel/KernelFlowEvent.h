#pragma once
// Reading the kernel programs' events: endpoints, the walked executable path,
// the socket flow handed to the provider.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/netext/FilterFlow.h"
#include "platform/netext/kernel/bpf/FlowEvents.h"

namespace kestovar {

// The local endpoint the programs noted for a socket (from its first packet): an
// IPv4-mapped address as IPv4; none before a packet was seen.
std::optional<NWHostEndpoint> socketLocalEndpoint(const kv_flow_bytes& bytes);
// The same, packed (no text made).
PackedEndpoint packedSocketLocalEndpoint(const kv_flow_bytes& bytes);
// The path the programs walked (innermost component first), or empty when they did not.
std::string walkedExecutablePath(const kv_event& event);
// Boot-time nanoseconds as /proc/<pid>/stat's start time (clock ticks).
std::uint64_t startTimeTicks(std::uint64_t bootNanoseconds);
// The provider's flow for a new-flow event, with the executable path found for it.
std::shared_ptr<NEFilterSocketFlow> socketFlowFor(const kv_event& event, SharedText executablePath);

}  // namespace kestovar
