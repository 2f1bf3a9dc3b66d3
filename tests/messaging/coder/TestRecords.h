/*
 * Defines records that write themselves to an Encoder and rebuild themselves from a Decoder
 * through named entries, plus one filled Sample to send through the coder. A record's encode
 * method mirrors its constructor taking a Decoder, so entry names and types must change in both
 * together. The Coding specialization for Status stands before the bodies of Sample's pair,
 * because they use it and a specialization must be declared before the use that would instantiate
 * the primary template.
 */
#pragma once
// Small records in the shape of the travelling ones, for the coder tests.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/coding/Coding.h"

namespace kestovar::coder_test {

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> hostName;

    Endpoint() = default;
    Endpoint(std::string h, std::uint16_t p, std::optional<std::string> n = std::nullopt)
        : host(std::move(h)), port(p), hostName(std::move(n)) {}
    explicit Endpoint(Decoder& decoder) {
        auto c = decoder.container();
        host = c.decode<std::string>("host");
        port = c.decode<std::uint16_t>("port");
        // A missing entry and a null one both give nullopt, while host and port are read with
        // decode, which throws when they are absent.
        hostName = c.decodeIfPresent<std::string>("hostName");
    }
    void encode(Encoder& encoder) const {
        auto c = encoder.container();
        c.encode(host, "host");
        c.encode(port, "port");
        c.encodeIfPresent(hostName, "hostName");
    }
    bool operator==(const Endpoint&) const = default;
};

// The values are 0 to 2 without a gap. The Coding specialization below repeats these bounds, so a
// new enumerator needs a higher upper bound there or it will not decode.
enum class Status : std::int32_t { undefined, open, closed };

// The defaulted comparison takes in new fields by itself, so a field left out of encode or of the
// decoding constructor shows up as a failed round trip, provided sampleRecord gives it a value
// other than its default.
struct Sample {
    UUID id;
    std::int8_t small = 0;
    std::uint64_t big = 0;
    double ratio = 0;
    float share = 0;
    bool flag = false;
    std::string name;
    Status status = Status::undefined;
    std::optional<Endpoint> local;
    std::vector<Endpoint> remotes;
    std::map<std::string, std::int64_t> counters;
    std::map<std::int32_t, std::string> byPid;
    std::set<std::string> tags;
    std::vector<std::uint8_t> bytes;
    std::optional<ClosedRange<std::uint16_t>> ports;

    Sample() = default;
    explicit Sample(Decoder& decoder);
    void encode(Encoder& encoder) const;
    bool operator==(const Sample&) const = default;
};

// A record whose base part travels under "super".
struct Base {
    std::int32_t level = 0;
    Base() = default;
    explicit Base(std::int32_t l) : level(l) {}
    explicit Base(Decoder& decoder) { level = decoder.container().decode<std::int32_t>("level"); }
    void encode(Encoder& encoder) const { encoder.container().encode(level, "level"); }
};

struct Derived : Base {
    std::string label;
    Derived(std::int32_t l, std::string s) : Base(l), label(std::move(s)) {}
    // Base is built first, so a missing "super" entry throws before label is read. The decoder
    // from superDecoder is a temporary that lives until Base's constructor returns.
    explicit Derived(Decoder& decoder) : Base(*decoder.container().superDecoder()) {
        label = decoder.container().decode<std::string>("label");
    }
    void encode(Encoder& encoder) const {
        auto c = encoder.container();
        c.encode(label, "label");
        // The qualifier matters: this encode hides the one in Base, and an unqualified call would
        // recurse without end.
        Base::encode(*c.superEncoder());
    }
};

// Runs a callable as its encode operation (to look at the encoder from inside).
struct Probe {
    std::function<void(Encoder&)> body;
    void encode(Encoder& encoder) const { body(encoder); }
};

}  // namespace kestovar::coder_test

template <>
struct kestovar::Coding<kestovar::coder_test::Status> {
    static void encode(coder_test::Status s, Encoder& e) { encodeRawValue(s, e); }
    static coder_test::Status decode(Decoder& d) {
        return decodeRawValue<coder_test::Status>(d, 0, 2, "Unknown status value");
    }
};

namespace kestovar::coder_test {

// Stops at the first read that throws, so with several bad entries the error names the earliest in
// this order.
inline Sample::Sample(Decoder& decoder) {
    auto c = decoder.container();
    id = c.decode<UUID>("id");
    small = c.decode<std::int8_t>("small");
    big = c.decode<std::uint64_t>("big");
    ratio = c.decode<double>("ratio");
    share = c.decode<float>("share");
    flag = c.decode<bool>("flag");
    name = c.decode<std::string>("name");
    status = c.decode<Status>("status");
    local = c.decodeIfPresent<Endpoint>("local");
    remotes = c.decode<std::vector<Endpoint>>("remotes");
    counters = c.decode<std::map<std::string, std::int64_t>>("counters");
    byPid = c.decode<std::map<std::int32_t, std::string>>("byPid");
    tags = c.decode<std::set<std::string>>("tags");
    bytes = c.decode<std::vector<std::uint8_t>>("bytes");
    ports = c.decodeIfPresent<ClosedRange<std::uint16_t>>("ports");
}

inline void Sample::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encode(id, "id");
    c.encode(small, "small");
    c.encode(big, "big");
    c.encode(ratio, "ratio");
    c.encode(share, "share");
    c.encode(flag, "flag");
    c.encode(name, "name");
    c.encode(status, "status");
    // An empty optional leaves the entry out instead of writing a null.
    c.encodeIfPresent(local, "local");
    c.encode(remotes, "remotes");
    c.encode(counters, "counters");
    c.encode(byPid, "byPid");
    c.encode(tags, "tags");
    c.encode(bytes, "bytes");
    c.encodeIfPresent(ports, "ports");
}

inline Sample sampleRecord() {
    Sample s;
    s.id = *UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    s.small = -1;
    s.big = UINT64_MAX;
    s.ratio = 0.25;
    // 0.1 has no exact binary form, so this comes back equal only if widening to double and
    // narrowing again lose nothing.
    s.share = 0.1f;
    s.flag = true;
    s.name = "Safari";
    s.status = Status::open;
    s.local = Endpoint("192.168.1.2", 52000);
    // The decoder tests alter the second remote, so at least two are needed.
    s.remotes = {Endpoint("1.1.1.1", 443, "one.one.one.one"), Endpoint("::1", 53)};
    s.counters = {{"input", 10}, {"output", -20}};
    s.byPid = {{-1, "kernel"}, {501, "app"}};
    s.tags = {"b", "a"};
    s.bytes = {10, 0, 255};
    s.ports = ClosedRange<std::uint16_t>{80, 443};
    return s;
}

}  // namespace kestovar::coder_test
