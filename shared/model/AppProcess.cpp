#include "shared/model/AppProcess.h"

#include <algorithm>
#include <vector>

#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"
#include "shared/model/Flow.h"

namespace kestovar {

AppProcess::AppProcess(Decoder& decoder) {
    auto c = decoder.container();
    path_ = c.decode<std::string>("path");
    pid_ = c.decode<std::int32_t>("pid");
}

void AppProcess::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encode(path_, "path");
    c.encode(pid_, "pid");
}

void AppProcess::add(const std::shared_ptr<Flow>& flow) {
    // One look-up: every new flow of the filter comes here.
    if (!flows_.tryEmplace(flow->identifier(), flow)) {
        plainLog("AppProcess: Flow with identifier " + flow->identifier().uuidString() +
                 " already owned by process");
        return;
    }
    // Empty when this process is not owned by a shared_ptr: the link is then cleared.
    flow->setProcess(weak_from_this(), pid_);
}

std::int64_t AppProcess::remove(const UUID& flowIdentifier) {
    const std::shared_ptr<Flow> flow = flows_.take(flowIdentifier);
    if (!flow) {
        plainLog("AppProcess: Process does not own flow with identifier " + flowIdentifier.uuidString());
        return static_cast<std::int64_t>(flows_.size());
    }
    flow->clearProcess();
    return static_cast<std::int64_t>(flows_.size());
}

// The path is the process's own (an executable may be named anything): escaped and
// cut, it neither starts a line of the log or dump nor makes one of any length.
std::string AppProcess::description() const {
    return std::to_string(pid_) + " " + escapedOutsideText(path_);
}

std::string AppProcess::dump(int level) const {
    const std::string indent(static_cast<std::size_t>(std::max(level, 0)), ' ');
    std::string text = indent + "|-" + std::to_string(pid_) + " " + escapedOutsideText(path_) + " " +
                       std::to_string(flows_.size()) + " flow(s)\n";
    std::vector<std::pair<std::string, const Flow*>> sorted;
    sorted.reserve(flows_.size());
    for (const auto& [id, flow] : flows_) sorted.emplace_back(id.uuidString(), flow.get());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, flow] : sorted) text += indent + "  |-<> " + flow->description() + "\n";
    return text;
}

}  // namespace kestovar
