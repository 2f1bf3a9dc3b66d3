/*
 * Turns wire bytes into a DnsMessage by letting ldns decode the packet and copying out what is
 * needed. parseFramedDnsMessage checks and removes the length prefix, then hands over to
 * parseDnsMessage, which builds questions and answers through the small helpers. Everything is
 * copied into owned strings and values, so nothing in the result refers to the ldns packet, which
 * is freed on return.
 */
#include "extension/dns/DnsMessage.h"

#include <ldns/ldns.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestovar {
namespace {

// ldns packets come from a C library and need its own deep free; unique_ptr calls this only for a
// non-null packet.
struct PacketDeleter {
    void operator()(ldns_pkt* packet) const { ldns_pkt_free(packet); }
};
using Packet = std::unique_ptr<ldns_pkt, PacketDeleter>;

std::string nameText(const ldns_rdf* name) {
    if (!name) return "";
    // ldns allocates this text with malloc and leaves it to the caller, hence the copy and the
    // free.
    char* text = ldns_rdf2str(name);
    if (!text) return "";
    std::string result(text);
    std::free(text);
    return result;
}

std::optional<IPAddress> addressOf(const ldns_rr* record, std::size_t size) {
    if (ldns_rr_rd_count(record) < 1) return std::nullopt;
    const ldns_rdf* field = ldns_rr_rdf(record, 0);
    // The length must be exactly 4 or 16 as the caller asks, so the copy below can't read past the
    // field.
    if (!field || ldns_rdf_size(field) != size) return std::nullopt;
    const std::uint8_t* bytes = ldns_rdf_data(field);
    return IPAddress::fromData(std::vector<std::uint8_t>(bytes, bytes + size));
}

// The kind is set only once its data has been read: an address record with a field of the wrong
// size stays "other", and consumers that filter by kind pass over it.
DnsAnswerRecord answerOf(const ldns_rr* record) {
    DnsAnswerRecord answer;
    answer.owner = nameText(ldns_rr_owner(record));
    answer.ttl = ldns_rr_ttl(record);
    switch (ldns_rr_get_type(record)) {
        case LDNS_RR_TYPE_A:
            answer.address = addressOf(record, 4);
            if (answer.address) answer.kind = DnsAnswerRecord::Kind::ipv4;
            break;
        case LDNS_RR_TYPE_AAAA:
            answer.address = addressOf(record, 16);
            if (answer.address) answer.kind = DnsAnswerRecord::Kind::ipv6;
            break;
        case LDNS_RR_TYPE_CNAME:
            if (ldns_rr_rd_count(record) >= 1 && ldns_rr_rdf(record, 0)) {
                answer.kind = DnsAnswerRecord::Kind::alias;
                answer.canonical = nameText(ldns_rr_rdf(record, 0));
            }
            break;
        default:
            break;
    }
    return answer;
}

}  // namespace

std::string DnsQuestion::description() const {
    return name + " " + std::to_string(klass) + " " + std::to_string(type);
}

bool DnsQuestion::matches(const DnsQuestion& other) const {
    return type == other.type && klass == other.klass && sameDnsName(name, other.name);
}

bool sameDnsName(std::string_view a, std::string_view b) {
    // One final dot is dropped from each side before the lengths are compared, so "Example.COM."
    // and "example.com" both count 11 characters and match.
    if (a.ends_with('.')) a.remove_suffix(1);
    if (b.ends_with('.')) b.remove_suffix(1);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Folds A to Z by hand, so the result doesn't depend on the process locale.
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

DnsParseResult parseDnsMessage(std::span<const std::uint8_t> bytes) {
    // An empty span may have a null data pointer, so it is turned away before ldns sees it.
    if (bytes.empty()) return DnsParseError{"empty DNS message"};
    ldns_pkt* raw = nullptr;
    ldns_status status = ldns_wire2pkt(&raw, bytes.data(), bytes.size());
    // Ownership is taken before the status is checked, so the error return frees whatever ldns may
    // have allocated.
    Packet packet(raw);
    if (status != LDNS_STATUS_OK || !packet) {
        const char* text = ldns_get_errorstr_by_id(status);
        return DnsParseError{text ? std::string(text) : "unreadable DNS message (" + std::to_string(int(status)) + ")"};
    }
    DnsMessage message;
    message.id = ldns_pkt_id(packet.get());
    message.isResponse = ldns_pkt_qr(packet.get());
    message.truncated = ldns_pkt_tc(packet.get());
    message.responseCode = static_cast<std::uint8_t>(ldns_pkt_get_rcode(packet.get()));
    if (const ldns_rr_list* questions = ldns_pkt_question(packet.get())) {
        for (std::size_t i = 0; i < ldns_rr_list_rr_count(questions); ++i) {
            const ldns_rr* q = ldns_rr_list_rr(questions, i);
            message.questions.push_back(DnsQuestion{nameText(ldns_rr_owner(q)),
                                                    static_cast<std::uint16_t>(ldns_rr_get_type(q)),
                                                    static_cast<std::uint16_t>(ldns_rr_get_class(q))});
        }
    }
    // Records keep their packet order, and those of other types are kept too, with kind "other".
    if (const ldns_rr_list* answers = ldns_pkt_answer(packet.get())) {
        for (std::size_t i = 0; i < ldns_rr_list_rr_count(answers); ++i)
            message.answers.push_back(answerOf(ldns_rr_list_rr(answers, i)));
    }
    return message;
}

DnsParseResult parseFramedDnsMessage(std::span<const std::uint8_t> bytes) {
    // Must come before the subtraction below, which would wrap around for fewer than two bytes.
    if (bytes.size() < 2) return DnsParseError{"DNS length prefix missing"};
    // Bytes 0x01 0x2C give 1 * 256 + 44 = 300, so the whole span must be 302 bytes long.
    std::size_t length = (std::size_t(bytes[0]) << 8) | bytes[1];
    if (length != bytes.size() - 2)
        return DnsParseError{"DNS length prefix says " + std::to_string(length) + " bytes, " +
                             std::to_string(bytes.size() - 2) + " follow"};
    return parseDnsMessage(bytes.subspan(2));
}

}  // namespace kestovar
