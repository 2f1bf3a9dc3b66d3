/*
 * Reads the process's descriptor limit, after lifting the soft value to the hard one if asked; 0
 * means that the limit could not be read, and the largest size_t stands for unlimited.
 */
#include "platform/xpcconnection/ResourceLimits.h"

#include <sys/resource.h>

namespace kestovar::xpc {

std::size_t raiseFileDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If the raise fails, limit keeps its old values and the result is still the limit in
        // force.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t fileDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace kestovar::xpc
