#pragma once
// What the programs would have recorded for a socket found open when they
// attached (OpenSockets.h): its entry in the sockets map, made by its holder,
// and for a connected one the new-flow event of its connect.
#include <optional>

#include "platform/netext/kernel/OpenSockets.h"
#include "platform/netext/kernel/bpf/FlowEvents.h"

namespace kestovar {

struct AdoptedSocket {
    kv_socket entry{};
    std::optional<kv_event> newFlow;  // a connected socket: a flow (its entry is marked reported)
};

// Nothing for a socket that is no flow and never will be: a listener, an accepted connection.
// A TCP socket's counts start from the stack's, less the SYN and FINs, as the programs count.
std::optional<AdoptedSocket> adoptedSocket(const OpenSocket& open);

}  // namespace kestovar
