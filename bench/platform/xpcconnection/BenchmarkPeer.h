#pragma once
// The other process of the transport benchmarks: this same program started
// again with "--peer <role> ...", and what the measuring side needs of it.
#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

#include "platform/xpc/XPCFrameIndex.h"
#include "platform/xpc/XPCObject.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar::bench {

// A flow-update envelope as model sync sends it (an updated flow with its endpoints).
XPCObject flowUpdateEnvelope();
// The same update as a value, for the frame coder.
SerializedUpdate flowUpdate();
// Decodes an envelope's frame into the model's classes with the calling thread's frame decoder.
bool decodeEnvelopeFrame(std::span<const std::uint8_t> frame);
// The same for a frame checked and indexed by the thread that read it: only the value is read.
bool decodeEnvelopeFrame(const XPCIndexedFrame& frame);
// Decodes an envelope into the model's classes, as the receiving application does.
bool decodeEnvelope(const XPCObject& message);

// Runs the role named by argv ("--peer serve <service> [decode|frames]" or
// "--peer clients <service> <count> <silent|hello|half-frame>"); returns the exit status.
int runPeer(int argc, char** argv);

// The peer program in a child process; prints "ready" once set up, ends when its input closes.
class PeerProcess {
  public:
    explicit PeerProcess(const std::vector<std::string>& arguments);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool ready_ = false;
};

// Resident memory of this process in bytes.
std::size_t residentBytes();

}  // namespace kestovar::bench
