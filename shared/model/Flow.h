#pragma once
// One socket flow as both programs see it. Each program derives its own flow
// class (and statistics class) from this one; see ModelTypes.h.
#include <memory>
#include <optional>
#include <string>

#include "platform/coding/Coding.h"
#include "shared/model/Endpoint.h"
#include "shared/model/FlowTypes.h"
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
    // its initial state. "parentPid" is ignored: the envelope carries it.
    Flow(Decoder& decoder, std::shared_ptr<Statistics> statistics);
    // For the shared classes themselves: plain Statistics counters.
    explicit Flow(Decoder& decoder) : Flow(decoder, makeRecycled<Statistics>()) {}
    virtual ~Flow() = default;
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;

    virtual void encode(Encoder& encoder) const;
    // What encode writes into its keyed container (containers write a flow as a record).
    virtual void encodeEntries(KeyedEncodingContainer& c) const;

    // Merges a newer copy of the same flow (verdict, status, endpoints, URL);
    // never its process, protocol or statistics.
    virtual void update(const Flow& other);
    // Recomputes `domain` from the URL, else the remote endpoint.
    virtual void updateDomain();
    virtual std::string description() const;

    const UUID& identifier() const { return identifier_; }

    // Set and cleared by AppProcess only.
    std::shared_ptr<AppProcess> process() const { return process_.lock(); }
    void setProcess(std::weak_ptr<AppProcess> process) { process_ = std::move(process); }

    Verdict verdict() const { return verdict_; }
    void setVerdict(Verdict verdict) { verdict_ = verdict; }
    Status status() const { return status_; }
    void setStatus(Status status) { status_ = status; }
    Proto proto() const { return proto_; }
    void setProto(Proto proto) { proto_ = proto; }
    const std::optional<URL>& remoteURL() const { return remoteURL_; }
    void setRemoteURL(std::optional<URL> url) { remoteURL_ = std::move(url); }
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
    bool connectionClassComputed() const { return connectionClass_.has_value(); }

    const std::optional<std::string>& domain() const { return domain_; }
    void setDomain(std::optional<std::string> domain) { domain_ = std::move(domain); }

    // Flows are equal when their identifiers are.
    friend bool operator==(const Flow& a, const Flow& b) { return a.identifier_ == b.identifier_; }

    // The class of a remote endpoint (none: remote).
    static TrafficClass classify(const std::optional<Endpoint>& remote);

  protected:
    // Endpoint fields set during construction, without computing the class.
    void initEndpoints(std::optional<Endpoint> local, std::optional<Endpoint> remote);

  private:
    std::weak_ptr<AppProcess> process_;
    UUID identifier_;
    Verdict verdict_ = Verdict::needsMoreData;
    Status status_ = Status::undefined;
    Proto proto_ = Proto::any;
    std::optional<URL> remoteURL_;
    std::shared_ptr<Statistics> statistics_;
    std::optional<Endpoint> localEndpoint_;
    std::optional<Endpoint> remoteEndpoint_;
    mutable std::optional<TrafficClass> connectionClass_;
    std::optional<std::string> domain_;
};

}  // namespace kestovar
