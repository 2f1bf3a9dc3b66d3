#pragma once
// Fetches one document of the release feed. The real one goes over https
// only; tests may hand a fake to the controller.
#include <QByteArray>
#include <functional>
#include <optional>
#include <string>

namespace kestovar {

struct FeedFetch {
    std::optional<QByteArray> body;  // absent on failure
    std::string problem;             // why, when it failed
};

class FeedTransport {
public:
    using Completion = std::function<void(FeedFetch)>;
    virtual ~FeedTransport() = default;
    // Calls `done` once, on the main queue's thread.
    virtual void fetch(const std::string& address, Completion done) = 0;
};

// Only absolute https addresses with a host are fetched; the answer says why another is refused.
std::optional<std::string> refusedFeedAddress(const std::string& address);

}  // namespace kestovar
