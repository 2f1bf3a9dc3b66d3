#include "shared/model/URL.h"

#include <bit>
#include <cstdint>
#include <cstring>


namespace kestovar {
namespace {

// ASCII letters only, whatever the locale (a scheme is ASCII).
bool isASCIILetter(unsigned char ch) {
    return (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z';
}

// The scheme of a text ("https" of "https://..."), or empty when it has none.
std::string_view schemeOf(std::string_view text) {
    if (text.empty() || !isASCIILetter(static_cast<unsigned char>(text[0]))) return {};
    for (std::size_t i = 1; i < text.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == ':') return text.substr(0, i);
        if (!isASCIILetter(ch) && !(ch >= '0' && ch <= '9') && ch != '+' && ch != '-' && ch != '.') return {};
    }
    return {};
}

// The high bit of each zero byte of `w`, and perhaps of bytes above the first one: the lowest bit
// set marks the first zero byte.
std::uint64_t zeroBytes(std::uint64_t w) {
    return (w - 0x0101010101010101u) & ~w & 0x8080808080808080u;
}

// Where the authority starting at `start` ends: the first '/', '?' or '#' from there, or the end
// (one pass, eight characters at a time where find_first_of searches the three characters once
// per character).
std::size_t authorityEnd(std::string_view text, std::size_t start) {
    std::size_t i = start;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, sizeof w);
            const std::uint64_t found = zeroBytes(w ^ (ones * '/')) | zeroBytes(w ^ (ones * '?')) |
                                        zeroBytes(w ^ (ones * '#'));
            if (found) return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
        }
    }
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '/' || ch == '?' || ch == '#') return i;
    }
    return text.size();
}

// Scheme and authority of an absolute text: "https://host:1" of "https://host:1/a/b".
std::string_view schemeAndAuthority(std::string_view text) {
    const std::string_view scheme = schemeOf(text);
    std::size_t start = scheme.size() + 1;
    if (text.compare(start, 2, "//") != 0) return text.substr(0, start);
    return text.substr(0, authorityEnd(text, start + 2));
}

// The host of an absolute text, as URL::host() answers it.
std::optional<std::string> hostOf(std::string_view text) {
    const std::string_view scheme = schemeOf(text);
    if (scheme.empty()) return std::nullopt;
    std::size_t start = scheme.size() + 1;
    if (text.compare(start, 2, "//") != 0) return std::nullopt;
    start += 2;
    std::string_view authority = text.substr(start, authorityEnd(text, start) - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty()) return std::nullopt;
    return std::string(host);
}

}  // namespace

std::optional<URL> URL::fromString(std::string text, std::shared_ptr<const URL> base) {
    if (text.empty()) return std::nullopt;
    return URL(text, std::move(base));
}

URL::URL(Decoder& decoder) {
    auto c = decoder.container();
    c.decodeText("relative", [this](std::string_view text) { relative_.assign(text); });
    if (relative_.empty()) throw DecodingError::dataCorruptedError("relative", c, "Invalid URL string.");
    if (auto base = c.decodeIfPresent<URL>("base")) base_ = std::make_shared<const URL>(std::move(*base));
}

void URL::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encode(std::string_view(relative_), "relative");
    if (base_) c.encode(*base_, "base");
}

std::string URL::absoluteString() const {
    const std::string_view relative(relative_);
    if (!base_ || !schemeOf(relative).empty()) return std::string(relative);
    const std::string base = base_->absoluteString();
    const std::string_view baseText(base);
    if (relative.rfind("//", 0) == 0) return std::string(schemeOf(baseText)).append(":").append(relative);
    const std::string root(schemeAndAuthority(baseText));
    if (relative[0] == '/') return root + std::string(relative);
    const std::string_view path =
        baseText.substr(root.size(), baseText.find_first_of("?#", root.size()) - root.size());
    const std::size_t slash = path.rfind('/');
    return root + std::string(slash == std::string_view::npos ? "/" : path.substr(0, slash + 1)) +
           std::string(relative);
}

// Read in place when the text is absolute already, as nearly every flow's is.
std::optional<std::string> URL::host() const {
    const std::string_view relative(relative_);
    if (!base_ || !schemeOf(relative).empty()) return hostOf(relative);
    return hostOf(absoluteString());
}

bool operator==(const URL& a, const URL& b) {
    if (a.relative_ != b.relative_) return false;
    if (!a.base_ || !b.base_) return !a.base_ && !b.base_;
    return *a.base_ == *b.base_;
}

}  // namespace kestovar
