/*
 * Stores and restores a named set of domains through keyed containers, and reduces host names to
 * the form under which they are grouped and compared. baseDomain splits a host at its dots and
 * decodes the last label into code points, so that digits of many scripts, not just ASCII, mark a
 * host as numeric. The digit table and the UTF-8 decoder serve that one test.
 */
#include "shared/model/DomainList.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kestovar {
namespace {

// First code points of the runs of ten decimal digits (Unicode general category Nd).
constexpr std::array<char32_t, 68> digitZeros{
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0};

bool isDecimalDigit(char32_t c) {
    // The search finds the first run that starts above c, so the run before it is the only one
    // that can contain c. For '7' (0x37) that run starts at 0x30, and the distance 7 is below 10.
    // This works only while the table stays in ascending order; a new run must go in its place.
    auto it = std::upper_bound(digitZeros.begin(), digitZeros.end(), c);
    return it != digitZeros.begin() && c - *(it - 1) < 10;
}

// Decodes UTF-8; an ill-formed sequence yields U+FFFD (not a digit).
std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        // The length check comes before any continuation byte is read, so a sequence cut off at
        // the end of the text never reads past it.
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        out.push_back(valid ? c : 0xFFFD);
        // After an ill-formed sequence only one byte is skipped, so that a valid character right
        // behind it is still seen: the bytes C3 28 give U+FFFD and then '('.
        i += valid ? static_cast<std::size_t>(length) : 1;
    }
    return out;
}

bool allDecimalDigits(const std::string& label) {
    // An empty label would count as all digits; baseDomain never passes one, since it drops empty
    // labels.
    const auto points = codePoints(label);
    return std::all_of(points.begin(), points.end(), isDecimalDigit);
}

}  // namespace

DomainList::DomainList(Decoder& decoder) {
    auto c = decoder.container();
    identifier_ = c.decode<UUID>("identifier");
    name_ = c.decode<std::string>("name");
    domains = c.decode<std::set<std::string>>("domains");
}

void DomainList::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encode(identifier_, "identifier");
    c.encode(name_, "name");
    c.encode(domains, "domains");
}

std::optional<std::string> DomainName::baseDomain(const std::optional<std::string>& host) {
    if (!host) return std::nullopt;
    std::vector<std::string> labels;
    std::size_t start = 0;
    while (start <= host->size()) {
        // The clamp to the host's size ends the loop: the last label sets start to size + 1. An
        // unclamped npos + 1 would wrap to 0 and start over.
        const std::size_t dot = std::min(host->find('.', start), host->size());
        if (dot > start) labels.push_back(host->substr(start, dot - start));
        start = dot + 1;
    }
    if (labels.empty() || allDecimalDigits(labels.back())) return host;
    if (labels.size() >= 2) return labels[labels.size() - 2] + "." + labels.back();
    return labels.front();
}

std::string DomainName::lowercased(std::string host) {
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return host;
}

}  // namespace kestovar
