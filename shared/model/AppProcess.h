#pragma once
// A process of the application tree: its path, pid, the flows it owns and the
// bundle it is attributed to. Each program derives its own process class.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/coding/Coding.h"
#include "shared/model/ProcessFlows.h"

namespace kestovar {

class AppBundle;
class Flow;

class AppProcess : public std::enable_shared_from_this<AppProcess> {
  public:
    AppProcess(std::string path, std::int32_t pid) : pid_(pid), path_(std::move(path)) {}
    // Decoding constructor: "path" and "pid"; no flows, no parent bundle.
    explicit AppProcess(Decoder& decoder);
    virtual ~AppProcess() = default;
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    virtual void encode(Encoder& encoder) const;

    // Takes ownership of a flow and links it back to this process; a flow whose
    // identifier is already held is logged and left alone.
    virtual void add(const std::shared_ptr<Flow>& flow);
    // Releases the flow with that identifier and clears its link; returns the
    // number of flows left (an unknown identifier is logged).
    virtual std::int64_t remove(const UUID& flowIdentifier);

    // "<pid> <path>"
    virtual std::string description() const;
    // This process and its flows (sorted by identifier text), indented by `level` spaces.
    virtual std::string dump(int level) const;

    const ProcessFlows& flows() const { return flows_; }
    const std::string& path() const { return path_; }
    std::int32_t pid() const { return pid_; }
    // Set and cleared by AppBundle's child maintenance only.
    std::shared_ptr<AppBundle> parentBundle() const { return parentBundle_.lock(); }

    // Processes are equal when their pids are.
    friend bool operator==(const AppProcess& a, const AppProcess& b) { return a.pid_ == b.pid_; }

  private:
    friend class AppBundle;
    void setParentBundle(std::weak_ptr<AppBundle> bundle) { parentBundle_ = std::move(bundle); }

    // What every new or closing flow reads comes first, beside the object's
    // reference counts; the path, read to show or send the process, last.
    std::int32_t pid_ = 0;
    std::weak_ptr<AppBundle> parentBundle_;
    ProcessFlows flows_;
    std::string path_;
};

}  // namespace kestovar
