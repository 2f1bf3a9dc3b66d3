#pragma once
// The tree's view of one provider socket flow. It holds the platform flow
// weakly: the platform may let go of a flow at any time, and a flow it let go
// of must not be given verdicts. What cannot change is read once, at creation.
#include <memory>

#include "extension/model/SocketFlowView.h"
#include "platform/netext/FilterFlow.h"

namespace kestovar {

class PlatformSocketFlow final : public SocketFlowView {
  public:
    explicit PlatformSocketFlow(const std::shared_ptr<NEFilterSocketFlow>& flow);

    // The platform flow while it lives.
    std::shared_ptr<NEFilterSocketFlow> platformFlow() const { return flow_.lock(); }
    // Whether this views that very flow; compared by owner, without taking a reference.
    bool isFor(const std::shared_ptr<NEFilterSocketFlow>& flow) const {
        return !flow_.owner_before(flow) && !flow.owner_before(flow_);
    }

    UUID identifier() const override { return identifier_; }
    std::optional<HostEndpoint> localEndpoint() const override;
    std::optional<HostEndpoint> remoteEndpoint() const override;
    Endpoints endpoints() const override;
    std::optional<URL> url() const override { return url_ ? std::optional<URL>(*url_) : std::nullopt; }
    int socketProtocol() const override { return protocol_; }
    std::int32_t sourcePid() const override { return pid_; }
    const std::optional<std::string>& sourceAppIdentifier() const override;
    std::string description() const override;
    std::optional<RecordedProcess> recordedSourceProcess() const override;
    std::optional<RecordedFile> recordedExecutable() const override;
    std::uint64_t recordedStartTime() const override { return startTime_; }

    // The team part that prefixes the source's application identities.
    static constexpr const char* identityTeam = "local";

  private:
    std::weak_ptr<NEFilterSocketFlow> flow_;
    UUID identifier_;
    int protocol_;
    std::int32_t pid_;
    std::uint64_t startTime_;
    // Few flows have these: pointers cost a live flow less than the values would.
    std::unique_ptr<const std::optional<std::string>> appIdentifier_;
    std::unique_ptr<const URL> url_;
};

// The live platform flow behind a view the engine made; nothing for other views.
std::shared_ptr<NEFilterSocketFlow> platformFlowOf(const std::shared_ptr<SocketFlowView>& view);

}  // namespace kestovar
