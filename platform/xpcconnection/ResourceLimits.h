#pragma once
// The descriptor limit of the process. A server holds one descriptor per peer and
// the soft limit is often 1,024: programs raise it to the hard limit at start, and
// listeners do so when they start listening.
#include <cstddef>

namespace kestovar::xpc {

// Raises RLIMIT_NOFILE's soft limit to its hard limit; returns the soft limit in force afterwards.
std::size_t raiseFileDescriptorLimit();

// The soft limit in force now.
std::size_t fileDescriptorLimit();

}  // namespace kestovar::xpc
