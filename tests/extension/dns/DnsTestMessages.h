/*
 * Builds the wire bytes that the DNS tests feed in, so parser and cache are checked against
 * messages encoded by ldns. A packet is put together for a query, a response or an announcement
 * and then passed to one function that encodes and frees it. Bad names or records throw, which
 * fails the test at the faulty text. Messages come out bare as for UDP; framing and joining them
 * imitates TCP reads.
 */
#pragma once
// Real DNS messages for the tests, built and written to wire form by ldns.
#include <ldns/ldns.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestovar::test {

using Bytes = std::vector<std::uint8_t>;

// Takes ownership of the packet and frees it before checking the status, so a failed encoding does
// not leak it. Callers must not use the packet afterwards.
inline Bytes wireOf(ldns_pkt* packet) {
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
    ldns_status status = ldns_pkt2wire(&buffer, packet, &size);
    ldns_pkt_free(packet);
    if (status != LDNS_STATUS_OK) throw std::runtime_error("ldns_pkt2wire failed");
    Bytes bytes(buffer, buffer + size);
    // ldns allocates the buffer with malloc and leaves it to the caller, so it is released once
    // its bytes are copied.
    std::free(buffer);
    return bytes;
}

inline Bytes dnsQuery(std::uint16_t id, const std::string& name, ldns_rr_type type = LDNS_RR_TYPE_A) {
    ldns_pkt* packet = nullptr;
    if (ldns_pkt_query_new_frm_str(&packet, name.c_str(), type, LDNS_RR_CLASS_IN, LDNS_RD) != LDNS_STATUS_OK)
        throw std::runtime_error("bad query name " + name);
    // The id is set by the caller because a response is paired with its query by it.
    ldns_pkt_set_id(packet, id);
    return wireOf(packet);
}

// Tests fill this by position, as in {LDNS_RCODE_NXDOMAIN, false}, so the order of the fields
// matters.
struct ResponseOptions {
    ldns_pkt_rcode rcode = LDNS_RCODE_NOERROR;
    bool truncated = false;
};

// `answers` are records in zone-file form, e.g. "a.example. 300 IN A 192.0.2.1".
inline Bytes dnsResponse(std::uint16_t id, const std::string& name, ldns_rr_type type,
                         const std::vector<std::string>& answers, ResponseOptions options = {}) {
    ldns_pkt* packet = ldns_pkt_new();
    ldns_pkt_set_id(packet, id);
    ldns_pkt_set_qr(packet, true);
    ldns_pkt_set_rd(packet, true);
    ldns_pkt_set_ra(packet, true);
    ldns_pkt_set_tc(packet, options.truncated);
    ldns_pkt_set_rcode(packet, options.rcode);
    ldns_rr* question = ldns_rr_new();
    ldns_rr_set_owner(question, ldns_dname_new_frm_str(name.c_str()));
    ldns_rr_set_type(question, type);
    ldns_rr_set_class(question, LDNS_RR_CLASS_IN);
    // A question goes on the wire as name, type and class alone; this mark keeps a TTL and data
    // length from being written.
    ldns_rr_set_question(question, true);
    ldns_pkt_push_rr(packet, LDNS_SECTION_QUESTION, question);
    for (const auto& text : answers) {
        ldns_rr* record = nullptr;
        // The 300 is the TTL for a record text that states none.
        if (ldns_rr_new_frm_str(&record, text.c_str(), 300, nullptr, nullptr) != LDNS_STATUS_OK)
            throw std::runtime_error("bad record " + text);
        // The packet now owns the record and frees it with itself. Records keep the order given,
        // which the alias tests rely on.
        ldns_pkt_push_rr(packet, LDNS_SECTION_ANSWER, record);
    }
    return wireOf(packet);
}

// A multicast DNS announcement: id 0, no question, only answers (zone-file form).
inline Bytes mdnsAnnouncement(const std::vector<std::string>& answers) {
    ldns_pkt* packet = ldns_pkt_new();
    ldns_pkt_set_id(packet, 0);
    ldns_pkt_set_qr(packet, true);
    ldns_pkt_set_aa(packet, true);
    for (const auto& text : answers) {
        ldns_rr* record = nullptr;
        // A TTL in the text wins over the default of 120, so a goodbye can be written with 0.
        if (ldns_rr_new_frm_str(&record, text.c_str(), 120, nullptr, nullptr) != LDNS_STATUS_OK)
            throw std::runtime_error("bad record " + text);
        ldns_pkt_push_rr(packet, LDNS_SECTION_ANSWER, record);
    }
    return wireOf(packet);
}

// The two-byte big-endian length, then the message: DNS over TCP.
inline Bytes framed(const Bytes& message) {
    // High byte first: a message of 300 bytes gets 0x01 0x2c. Two bytes hold at most 65535, so a
    // longer message would get a wrong length.
    Bytes bytes{std::uint8_t(message.size() >> 8), std::uint8_t(message.size() & 0xff)};
    bytes.insert(bytes.end(), message.begin(), message.end());
    return bytes;
}

// Joins frames in the order given, to stand for one read or write that carries several.
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace kestovar::test
