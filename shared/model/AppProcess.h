#pragma once
// A process of the application tree: its path, pid, the flows it owns and the
// bundle it is attributed to. Each program derives its own process class.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/coding/Coding.h"

namespace kestovar {

class AppBundle;
class Flow;

class AppProcess : public std::enable_shared_from_this<AppProcess> {
  public:
    using FlowMap = std::unordered_map<UUID, std::shared_ptr<Flow>>;

    AppProcess(std::string path, std::int32_t pid) : path_(std::move(path)), pid_(pid) {}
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

    const FlowMap& flows() const { return flows_; }
    FlowMap& flows() { return flows_; }
    const std::string& path() const { return path_; }
    std::int32_t pid() const { return pid_; }
    // Set and cleared by AppBundle's child maintenance only.
    std::shared_ptr<AppBundle> parentBundle() const { return parentBundle_.lock(); }

    // Processes are equal when their pids are.
    friend bool operator==(const AppProcess& a, const AppProcess& b) { return a.pid_ == b.pid_; }

  private:
    friend class AppBundle;
    void setParentBundle(std::weak_ptr<AppBundle> bundle) { parentBundle_ = std::move(bundle); }

    FlowMap flows_;
    std::string path_;
    std::int32_t pid_ = 0;
    std::weak_ptr<AppBundle> parentBundle_;
};

}  // namespace kestovar
