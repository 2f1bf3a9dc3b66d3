#include "shared/model/URL.h"

#include <cctype>

namespace kestovar {
namespace {

// The scheme of a text ("https" of "https://..."), or empty when it has none.
std::string schemeOf(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
    for (std::size_t i = 1; i < text.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == ':') return text.substr(0, i);
        if (!std::isalnum(ch) && ch != '+' && ch != '-' && ch != '.') return {};
    }
    return {};
}

// Scheme and authority of an absolute text: "https://host:1" of "https://host:1/a/b".
std::string schemeAndAuthority(const std::string& text) {
    const std::string scheme = schemeOf(text);
    std::size_t start = scheme.size() + 1;
    if (text.compare(start, 2, "//") != 0) return text.substr(0, start);
    const std::size_t end = text.find_first_of("/?#", start + 2);
    return text.substr(0, end);
}

}  // namespace

std::optional<URL> URL::fromString(std::string text, std::shared_ptr<const URL> base) {
    if (text.empty()) return std::nullopt;
    return URL(std::move(text), std::move(base));
}

URL::URL(Decoder& decoder) {
    auto c = decoder.container();
    relative_ = c.decode<std::string>("relative");
    if (relative_.empty()) throw DecodingError::dataCorruptedError("relative", c, "Invalid URL string.");
    if (auto base = c.decodeIfPresent<URL>("base")) base_ = std::make_shared<const URL>(std::move(*base));
}

void URL::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encode(relative_, "relative");
    if (base_) c.encode(*base_, "base");
}

std::string URL::absoluteString() const {
    if (!base_ || !schemeOf(relative_).empty()) return relative_;
    const std::string base = base_->absoluteString();
    if (relative_.rfind("//", 0) == 0) return schemeOf(base) + ":" + relative_;
    const std::string root = schemeAndAuthority(base);
    if (relative_[0] == '/') return root + relative_;
    const std::string path = base.substr(root.size(), base.find_first_of("?#", root.size()) - root.size());
    const std::size_t slash = path.rfind('/');
    return root + (slash == std::string::npos ? "/" : path.substr(0, slash + 1)) + relative_;
}

std::optional<std::string> URL::host() const {
    const std::string text = absoluteString();
    const std::string scheme = schemeOf(text);
    if (scheme.empty()) return std::nullopt;
    std::size_t start = scheme.size() + 1;
    if (text.compare(start, 2, "//") != 0) return std::nullopt;
    start += 2;
    std::string authority = text.substr(start, text.find_first_of("/?#", start) - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty()) return std::nullopt;
    return host;
}

bool operator==(const URL& a, const URL& b) {
    if (a.relative_ != b.relative_) return false;
    if (!a.base_ || !b.base_) return !a.base_ && !b.base_;
    return *a.base_ == *b.base_;
}

}  // namespace kestovar
