/*
 * Keeps the state of one socket flow: its endpoints, status, verdict, counters, URL and the domain
 * derived from them. A flow is either new or decoded, from a checked frame directly or else
 * through a keyed container, and later takes over changes from newer copies through update. The
 * URL and any non-empty domain share one block, made on demand and released when both are gone,
 * with domainState_ telling whether the domain is to be read from there. The traffic class is a
 * cached result of the remote endpoint, so changes to that endpoint after construction have to go
 * through setRemoteEndpoint.
 */
#include "shared/model/Flow.h"

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"
#include "shared/model/FrameEntries.h"
#include "shared/model/AppProcess.h"

namespace kestovar {

namespace {

// A pointer to counters the flow object holds itself: it owns nothing.
std::shared_ptr<Statistics> unownedStatistics(Statistics& statistics) {
    // The pointer has no owner but is not null, so the "statistics ?" tests and setStatistics
    // treat it as a real object.
    return std::shared_ptr<Statistics>(std::shared_ptr<void>(), &statistics);
}

}  // namespace

Flow::Flow(const UUID& identifier, std::shared_ptr<Statistics> statistics)
    : identifier_(identifier),
      statistics_(statistics ? std::move(statistics) : std::make_shared<Statistics>()),
      status_(static_cast<std::uint8_t>(Status::new_)),
      domainState_(DomainState::empty) {
    // Counters passed in are wiped here, whatever they held. The decoding constructors differ:
    // they set only the last activity and leave the other values as they came.
    statistics_->value = StatisticsStruct{};
    statistics_->value.lastActivity = Clock::currentNow().timeIntervalSinceReferenceDate();
}

Flow::Flow(const UUID& identifier, InlineStatistics statistics)
    : Flow(identifier, unownedStatistics(statistics.statistics)) {}

Flow::Flow(Decoder& decoder, std::shared_ptr<Statistics> statistics)
    : statistics_(statistics ? std::move(statistics) : std::make_shared<Statistics>()) {
    decodeEntries(decoder);
}

Flow::Flow(Decoder& decoder, InlineStatistics statistics) : statistics_(unownedStatistics(statistics.statistics)) {
    decodeEntries(decoder);
}

namespace {

std::optional<Endpoint> endpointFrom(const std::optional<EndpointFrameEntries>& entries) {
    if (!entries) return std::nullopt;
    std::optional<std::string> hostName;
    if (entries->hostName) hostName.emplace(*entries->hostName);
    return Endpoint(*IPAddress::fromBytes(entries->host), std::move(hostName), entries->port);
}

}  // namespace

void Flow::decodeEntries(Decoder& decoder) {
    // The wire form carries no counters: until its first delta the flow has moved nothing,
    // and it is as recent as the moment it reached this program (its start, as far as
    // the receiver knows), not the reference date.
    statistics_->value.lastActivity = Clock::currentNow().timeIntervalSinceReferenceDate();
    // A flow in a checked frame, in the layout encodeEntries writes: read straight from there.
    if (const XPCFrameValue* frame = frameValueOf(decoder)) {
        // When the frame does not have the expected layout, nothing has been assigned yet and the
        // keyed path below reads the flow instead. Both paths have to fill the same fields, so a
        // new entry belongs in both of them and in encodeEntries.
        if (const auto entries = readFlowFrameEntries(*frame)) {
            identifier_ = entries->identifier;
            // The endpoints are assigned directly, not through setRemoteEndpoint, so the traffic
            // class stays uncomputed until someone asks for it.
            localEndpoint_ = endpointFrom(entries->localEndpoint);
            remoteEndpoint_ = endpointFrom(entries->remoteEndpoint);
            setStatus(entries->status);
            setProto(entries->proto);
            if (entries->remoteURL) setRemoteURL(URL::fromText(*entries->remoteURL));
            setVerdict(entries->verdict);
            Flow::updateDomain();
            return;
        }
    }
    auto c = decoder.container();
    identifier_ = c.decode<UUID>("identifier");
    localEndpoint_ = c.decodeIfPresent<Endpoint>("localEndpoint");
    remoteEndpoint_ = c.decodeIfPresent<Endpoint>("remoteEndpoint");
    setStatus(c.decode<Status>("status"));
    setProto(c.decode<Proto>("proto"));
    // The key says "remoteDomain", but its value is the whole URL, just as encodeEntries writes
    // it. The domain itself does not travel; it is derived again below.
    setRemoteURL(c.decodeIfPresent<URL>("remoteDomain"));
    setVerdict(c.decode<Verdict>("verdict"));
    // The shared part of the domain; a program class that overrides updateDomain()
    // gets its own part run by the node factory once construction is complete.
    Flow::updateDomain();
}

// Makes the block if there is none, so it is meant for storing a value; readers test seldom_
// instead and cause no allocation.
Flow::Seldom& Flow::seldom() {
    if (!seldom_) seldom_ = RecycledPtr<Seldom>::make();
    return *seldom_;
}

void Flow::releaseSeldomIfEmpty() {
    if (seldom_ && !seldom_->remoteURL && !seldom_->domain) seldom_.reset();
}

// Clearing the URL never creates a block, and it frees the block only if no domain text remains in
// it. The domain is not recomputed here; a caller that wants it to follow the URL calls
// updateDomain afterwards.
void Flow::setRemoteURL(std::optional<URL> url) {
    if (url) {
        seldom().remoteURL = std::move(url);
    } else if (seldom_) {
        seldom_->remoteURL.reset();
        releaseSeldomIfEmpty();
    }
}

// Tells an absent domain from an empty one without a block, by returning one of two static values.
// A reference to a domain with text points into the block and holds only until the domain is next
// changed.
const std::optional<std::string>& Flow::domain() const {
    static const std::optional<std::string> absent;
    static const std::optional<std::string> empty{std::string()};
    switch (domainState_) {
        case DomainState::absent: return absent;
        case DomainState::empty: return empty;
        case DomainState::text: break;
    }
    // No null check is needed: the state becomes text only after the block has received its
    // domain, and a block holding a domain is never released.
    return seldom_->domain;
}

void Flow::setDomain(std::optional<std::string> domain) {
    if (domain && !domain->empty()) {
        // The text is stored before the state changes, so a failed allocation of the block cannot
        // leave a state of text with nothing behind it.
        seldom().domain = std::move(domain);
        domainState_ = DomainState::text;
        return;
    }
    // Both an empty string and nullopt end here. The state leaves text before the stored string is
    // dropped, and the block stays if it still holds a URL.
    domainState_ = domain ? DomainState::empty : DomainState::absent;
    if (seldom_) {
        seldom_->domain.reset();
        releaseSeldomIfEmpty();
    }
}

void Flow::encode(Encoder& encoder) const {
    auto c = encoder.container();
    encodeEntries(c);
}

void Flow::encodeEntries(KeyedEncodingContainer& c) const {
    c.encode(identifier_, "identifier");
    c.encodeIfPresent(localEndpoint_, "localEndpoint");
    c.encodeIfPresent(remoteEndpoint_, "remoteEndpoint");
    // The pid is written only while the process object is alive; once it is gone, the key is left
    // out.
    if (const auto pid = processPid()) c.encode(*pid, "parentPid");
    c.encode(status(), "status");
    c.encode(proto(), "proto");
    c.encodeIfPresent(remoteURL(), "remoteDomain");
    c.encode(verdict(), "verdict");
}

void Flow::update(const Flow& other) {
    // Without this check, a copy of some other flow could overwrite the verdict and endpoints of
    // this one. A mismatch is logged and changes nothing.
    if (other.identifier_ != identifier_) {
        plainLog("Trying to update flow with identifier " + identifier_.uuidString() +
                 " with an unrelated flow " + other.identifier_.uuidString());
        return;
    }
    verdict_ = other.verdict_;
    status_ = other.status_;
    localEndpoint_ = other.localEndpoint_;
    // The setter also renews the cached traffic class, which a plain assignment would leave at the
    // old endpoint's value.
    setRemoteEndpoint(other.remoteEndpoint_);
    if (!(remoteURL() == other.remoteURL())) {
        plainLog("URL Updated");
        setRemoteURL(other.remoteURL());
        // This call is virtual, so a program class's override runs as well. It happens only when
        // the URL differs; a changed remote endpoint alone leaves the domain as it was.
        updateDomain();
    }
}

void Flow::updateDomain() {
    if (const auto& url = remoteURL()) {
        if (auto host = url->host()) {
            // The url reference points into the shared block. It stays valid through setDomain,
            // which does not release a block that holds a URL.
            setDomain(std::move(host));
        } else {
            setDomain(url->absoluteString());
        }
    } else if (remoteEndpoint_) {
        setDomain(remoteEndpoint_->hostName() ? *remoteEndpoint_->hostName()
                                              : remoteEndpoint_->host().presentation());
    } else {
        setDomain(std::nullopt);
    }
}

std::string Flow::description() const {
    // Logged for every blocked flow: built in one buffer. The name is the network's
    // text (DNS answers, the flow's own host name), escaped and cut like all such.
    std::string text;
    text.reserve(192);
    text.append(identifier_.uuidString()).append(1, ' ').append(displayText(status())).append(1, ' ');
    text.append(displayText(proto())).append(1, ' ');
    text.append(localEndpoint_ ? localEndpoint_->description() : "?").append(" <-> ");
    text.append(remoteEndpoint_ ? remoteEndpoint_->description() : "?").append(1, ' ');
    text.append(displayText(verdict())).append(1, ' ');
    // An absent domain adds nothing, so two spaces then stand between the verdict and the
    // counters.
    if (const auto& name = domain()) text.append(escapedOutsideText(*name));
    text.append(1, ' ').append(statistics_->description());
    return text;
}

void Flow::setRemoteEndpoint(std::optional<Endpoint> endpoint) {
    remoteEndpoint_ = std::move(endpoint);
    connectionClass_ = static_cast<std::uint8_t>(classify(remoteEndpoint_));
}

// Leaves the cached class alone, so it must run before connectionClass is first read; afterwards
// the cache would still describe the former endpoint.
void Flow::initEndpoints(std::optional<Endpoint> local, std::optional<Endpoint> remote) {
    localEndpoint_ = std::move(local);
    remoteEndpoint_ = std::move(remote);
}

Flow::TrafficClass Flow::connectionClass() const {
    // The marker 0xFF cannot be mistaken for a class, since the raw values are all below 4. The
    // cache is mutable so that this const read can fill it.
    if (connectionClass_ == kClassNotComputed) connectionClass_ = static_cast<std::uint8_t>(classify(remoteEndpoint_));
    return static_cast<TrafficClass>(connectionClass_);
}

Flow::TrafficClass Flow::classify(const std::optional<Endpoint>& remote) {
    if (!remote) return TrafficClass::remote;
    const IPAddress& host = remote->host();
    const auto bytes = host.bytes();
    if (host.isIPv4()) {
        if (bytes[0] == 127) return TrafficClass::loopback;
    } else {
        // Only ::1 qualifies: fifteen zero bytes and then a 1. The last byte is tested first, so
        // for other endings the loop does not run at all.
        bool loopback = bytes[15] == 1;
        for (int i = 0; i < 15 && loopback; ++i) loopback = bytes[i] == 0;
        if (loopback) return TrafficClass::loopback;
    }
    return host.isLocalNetwork() ? TrafficClass::local : TrafficClass::remote;
}

}  // namespace kestovar
