#include "shared/model/Flow.h"

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "shared/model/AppProcess.h"

namespace kestovar {

Flow::Flow(const UUID& identifier, std::shared_ptr<Statistics> statistics)
    : identifier_(identifier),
      status_(Status::new_),
      statistics_(statistics ? std::move(statistics) : std::make_shared<Statistics>()),
      domain_(std::string()) {
    statistics_->value = StatisticsStruct{};
    statistics_->value.lastActivity = Clock::current()->now().timeIntervalSinceReferenceDate();
}

Flow::Flow(Decoder& decoder, std::shared_ptr<Statistics> statistics)
    : statistics_(statistics ? std::move(statistics) : std::make_shared<Statistics>()) {
    auto c = decoder.container();
    identifier_ = c.decode<UUID>("identifier");
    localEndpoint_ = c.decodeIfPresent<Endpoint>("localEndpoint");
    remoteEndpoint_ = c.decodeIfPresent<Endpoint>("remoteEndpoint");
    status_ = c.decode<Status>("status");
    proto_ = c.decode<Proto>("proto");
    remoteURL_ = c.decodeIfPresent<URL>("remoteDomain");
    verdict_ = c.decode<Verdict>("verdict");
    // The shared part of the domain; a program class that overrides updateDomain()
    // gets its own part run by the node factory once construction is complete.
    Flow::updateDomain();
}

void Flow::encode(Encoder& encoder) const {
    auto c = encoder.container();
    encodeEntries(c);
}

void Flow::encodeEntries(KeyedEncodingContainer& c) const {
    c.encode(identifier_, "identifier");
    c.encodeIfPresent(localEndpoint_, "localEndpoint");
    c.encodeIfPresent(remoteEndpoint_, "remoteEndpoint");
    if (auto owner = process_.lock()) c.encode(owner->pid(), "parentPid");
    c.encode(status_, "status");
    c.encode(proto_, "proto");
    c.encodeIfPresent(remoteURL_, "remoteDomain");
    c.encode(verdict_, "verdict");
}

void Flow::update(const Flow& other) {
    if (other.identifier_ != identifier_) {
        plainLog("Trying to update flow with identifier " + identifier_.uuidString() +
                 " with an unrelated flow " + other.identifier_.uuidString());
        return;
    }
    verdict_ = other.verdict_;
    status_ = other.status_;
    localEndpoint_ = other.localEndpoint_;
    setRemoteEndpoint(other.remoteEndpoint_);
    if (!(remoteURL_ == other.remoteURL_)) {
        plainLog("URL Updated");
        remoteURL_ = other.remoteURL_;
        updateDomain();
    }
}

void Flow::updateDomain() {
    if (remoteURL_) {
        if (auto host = remoteURL_->host()) {
            domain_ = *host;
        } else {
            domain_ = remoteURL_->absoluteString();
        }
    } else if (remoteEndpoint_) {
        domain_ = remoteEndpoint_->hostName() ? *remoteEndpoint_->hostName()
                                              : remoteEndpoint_->host().presentation();
    } else {
        domain_.reset();
    }
}

std::string Flow::description() const {
    // Logged for every blocked flow: built in one buffer.
    std::string text;
    text.reserve(192);
    text.append(identifier_.uuidString()).append(1, ' ').append(displayText(status_)).append(1, ' ');
    text.append(displayText(proto_)).append(1, ' ');
    text.append(localEndpoint_ ? localEndpoint_->description() : "?").append(" <-> ");
    text.append(remoteEndpoint_ ? remoteEndpoint_->description() : "?").append(1, ' ');
    text.append(displayText(verdict_)).append(1, ' ');
    if (domain_) text.append(*domain_);
    text.append(1, ' ').append(statistics_->description());
    return text;
}

void Flow::setRemoteEndpoint(std::optional<Endpoint> endpoint) {
    remoteEndpoint_ = std::move(endpoint);
    connectionClass_ = classify(remoteEndpoint_);
}

void Flow::initEndpoints(std::optional<Endpoint> local, std::optional<Endpoint> remote) {
    localEndpoint_ = std::move(local);
    remoteEndpoint_ = std::move(remote);
}

Flow::TrafficClass Flow::connectionClass() const {
    if (!connectionClass_) connectionClass_ = classify(remoteEndpoint_);
    return *connectionClass_;
}

Flow::TrafficClass Flow::classify(const std::optional<Endpoint>& remote) {
    if (!remote) return TrafficClass::remote;
    const IPAddress& host = remote->host();
    const auto bytes = host.bytes();
    if (host.isIPv4()) {
        if (bytes[0] == 127) return TrafficClass::loopback;
    } else {
        bool loopback = bytes[15] == 1;
        for (int i = 0; i < 15 && loopback; ++i) loopback = bytes[i] == 0;
        if (loopback) return TrafficClass::loopback;
    }
    return host.isLocalNetwork() ? TrafficClass::local : TrafficClass::remote;
}

}  // namespace kestovar
