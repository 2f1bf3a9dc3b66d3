#pragma once
// A network namespace of the calling thread's own, with its loopback up, left
// again (and so destroyed once its sockets are closed) at the end of the
// scope. Sockets made and programs started by this thread meanwhile live in it.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kestovar::program_test {

class PrivateNetwork {
public:
    PrivateNetwork() {
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || ::unshare(CLONE_NEWNET) != 0) return;
        entered_ = true;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        ready_ = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                 (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        if (fd >= 0) ::close(fd);
    }
    ~PrivateNetwork() {
        if (entered_) (void)::setns(original_, CLONE_NEWNET);
        if (original_ >= 0) ::close(original_);
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    bool ready() const { return ready_; }

private:
    int original_ = -1;
    bool entered_ = false;
    bool ready_ = false;
};

}  // namespace kestovar::program_test
