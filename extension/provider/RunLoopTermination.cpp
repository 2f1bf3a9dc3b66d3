#include "extension/provider/RunLoopTermination.h"

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {

RunLoopTermination& RunLoopTermination::shared() {
    struct Instance final : RunLoopTermination {};
    static auto* instance = new Instance;  // main reads it until the process ends
    return *instance;
}

void RunLoopTermination::stop() {
    DispatchQueue::main()->async([this] {
        running_.store(false);
        RunLoop::stop();
    });
}

}  // namespace kestovar
