#pragma once
// An owned file descriptor: closed when the last owner lets it go. Endpoints of
// the XPC object tree hold one; the transport passes it to the peer.
namespace kestovar {

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    // A second descriptor for the same open file (close-on-exec); invalid when dup fails.
    FileDescriptor duplicate() const;

  private:
    int fd_ = -1;
};

}  // namespace kestovar
