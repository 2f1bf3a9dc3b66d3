#pragma once
// One socket flow as both programs see it. Each program derives its own flow
// class (and statistics class) from this one; see ModelTypes.h.
#include <memory>
#include <optional>
#include <string>

#include "platform/coding/Coding.h"
#include "shared/model/Endpoint.h"
#include "shared/model/FlowTypes.h"
#include "shared/model/RecycledPtr.h"
#include "shared/model/RecyclingAllocator.h"
#include "shared/model/Statistics.h"
#include "shared/model/URL.h"

namespace kestovar {

class AppProcess;

class Flow {
  public:
    using Direction = FlowDirection;
    using TrafficClass = FlowTrafficClass;
    using Proto = FlowProto;
    using Status = FlowStatus;
    using Verdict = FlowVerdict;

    // A new flow as the filter first sees it: status new, verdict needs-more-data,
    // protocol any, empty domain; `statistics` (the program's class) gets its
    // last activity set to now. An empty pointer gets plain counters: a flow always has some.
    Flow(const UUID& identifier, std::shared_ptr<Statistics> statistics);
    // Decoding constructor. `statistics` is a new object of the program's class in
    // its initial state; its last activity becomes now. "parentPid" is ignored: the
    // envelope carries it.
    Flow(Decoder& decoder, std::shared_ptr<Statistics> statistics);
    // For the shared classes themselves: plain Statistics counters.
    explicit Flow(Decoder& decoder) : Flow(decoder, makeRecycled<Statistics>()) {}
    virtual ~Flow() = default;
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;

    // Not virtual: every flow class travels as these entries, which the frame encoder also writes
    // itself (EnvelopeFrameWriter).
    void encode(Encoder& encoder) const;
    // What encode writes into its keyed container (containers write a flow as a record).
    void encodeEntries(KeyedEncodingContainer& c) const;

    // Merges a newer copy of the same flow (verdict, status, endpoints, URL);
    // never its process, protocol or statistics.
    virtual void update(const Flow& other);
    // Recomputes `domain` from the URL, else the remote endpoint.
    virtual void updateDomain();
    virtual std::string description() const;

    const UUID& identifier() const { return identifier_; }

    // Set and cleared by AppProcess only.
    std::shared_ptr<AppProcess> process() const { return process_.lock(); }
    // The pid of process(), read without taking a reference to it: every change of
    // a flow that travels names it, and the filter sends several a flow.
    std::optional<std::int32_t> processPid() const {
        return process_.expired() ? std::nullopt : std::optional<std::int32_t>(processPid_);
    }
    // `pid` is the pid of `process` (a process's pid never changes).
    void setProcess(std::weak_ptr<AppProcess> process, std::int32_t pid) {
        process_ = std::move(process);
        processPid_ = pid;
    }
    void clearProcess() { process_.reset(); }

    Verdict verdict() const { return static_cast<Verdict>(verdict_); }
    void setVerdict(Verdict verdict) { verdict_ = static_cast<std::uint8_t>(verdict); }
    Status status() const { return static_cast<Status>(status_); }
    void setStatus(Status status) { status_ = static_cast<std::uint8_t>(status); }
    Proto proto() const { return static_cast<Proto>(proto_); }
    void setProto(Proto proto) { proto_ = static_cast<std::uint8_t>(proto); }
    const std::optional<URL>& remoteURL() const { return seldom_ ? seldom_->remoteURL : kNoURL; }
    void setRemoteURL(std::optional<URL> url);
    // The flow's counters. A program class that keeps them inside the flow hands out a
    // pointer that owns nothing: valid while the flow lives.
    const std::shared_ptr<Statistics>& statistics() const { return statistics_; }
    // Never empty: an empty pointer keeps the current object.
    void setStatistics(std::shared_ptr<Statistics> statistics) {
        if (statistics) statistics_ = std::move(statistics);
    }
    const std::optional<Endpoint>& localEndpoint() const { return localEndpoint_; }
    void setLocalEndpoint(std::optional<Endpoint> endpoint) { localEndpoint_ = std::move(endpoint); }
    const std::optional<Endpoint>& remoteEndpoint() const { return remoteEndpoint_; }
    // Stores the endpoint and recomputes the connection class at once.
    void setRemoteEndpoint(std::optional<Endpoint> endpoint);

    // Loopback, local or remote, from the remote endpoint; computed on first read and cached.
    TrafficClass connectionClass() const;
    // True once the class was computed (tests, diagnostics).
    bool connectionClassComputed() const { return connectionClass_ != kClassNotComputed; }

    const std::optional<std::string>& domain() const;
    void setDomain(std::optional<std::string> domain);

    // Flows are equal when their identifiers are.
    friend bool operator==(const Flow& a, const Flow& b) { return a.identifier_ == b.identifier_; }

    // The class of a remote endpoint (none: remote).
    static TrafficClass classify(const std::optional<Endpoint>& remote);

  protected:
    // Endpoint fields set during construction, without computing the class.
    void initEndpoints(std::optional<Endpoint> local, std::optional<Endpoint> remote);

    // For a program class that keeps its counters inside the flow object: `statistics`
    // must live as long as the flow (the pointer the flow hands out does not own it).
    struct InlineStatistics {
        Statistics& statistics;
    };
    Flow(const UUID& identifier, InlineStatistics statistics);
    Flow(Decoder& decoder, InlineStatistics statistics);

  private:
    // The URL and a domain with text, in one block apart: the filter program holds many
    // flows, and its flows seldom have either (an empty domain needs no block).
    struct Seldom {
        std::optional<URL> remoteURL;
        std::optional<std::string> domain;
    };
    // What remoteURL() answers for a flow without one: set before any code runs.
    static inline const std::optional<URL> kNoURL{};
    enum class DomainState : std::uint8_t { absent, empty, text };
    static constexpr std::uint8_t kClassNotComputed = 0xFF;

    void decodeEntries(Decoder& decoder);
    Seldom& seldom();
    // Lets the block go once it holds nothing.
    void releaseSeldomIfEmpty();

    std::weak_ptr<AppProcess> process_;
    UUID identifier_;
    std::shared_ptr<Statistics> statistics_;
    RecycledPtr<Seldom> seldom_;
    std::optional<Endpoint> localEndpoint_;
    std::optional<Endpoint> remoteEndpoint_;
    // The enumerations' raw values (all below 4), a byte each.
    std::uint8_t verdict_ = static_cast<std::uint8_t>(Verdict::needsMoreData);
    std::uint8_t status_ = static_cast<std::uint8_t>(Status::undefined);
    std::uint8_t proto_ = static_cast<std::uint8_t>(Proto::any);
    mutable std::uint8_t connectionClass_ = kClassNotComputed;
    DomainState domainState_ = DomainState::absent;
    std::int32_t processPid_ = 0;
};

}  // namespace kestovar
