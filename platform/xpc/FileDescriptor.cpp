/*
 * Gives up, replaces or duplicates an owned descriptor; move assignment closes the old one through
 * reset().
 */
#include "platform/xpc/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestovar {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void FileDescriptor::reset(int fd) {
    // Passing the descriptor already held keeps it open, so fd_ never names one just closed here.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

FileDescriptor FileDescriptor::duplicate() const {
    if (fd_ < 0) return FileDescriptor();
    return FileDescriptor(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

}  // namespace kestovar
