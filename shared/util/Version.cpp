/*
 * Turns version texts into four-part values and back, and orders them. Bundle text, the kernel's
 * release and decoded values all go through parse(), which puts 0 where a number cannot be read,
 * so callers get a usable Version instead of an error.
 */
#include "shared/util/Version.h"

#include <sys/utsname.h>

#include <vector>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/DecimalInteger.h"
#include "platform/coding/Coding.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

std::int64_t pieceNumber(std::string_view piece) {
    // Pieces never hold "-" (it separates them), so only "+" can lead.
    return parseDecimalInt64(piece).value_or(0);
}

}  // namespace

Version Version::parse(std::optional<std::string_view> text) {
    if (!text) {
        plainLog("Warning: Version string could not be parsed, defaulting to 0.0.0");
        return Version();
    }
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // The index runs up to size() itself so that the end of the text closes the last piece: "1.2"
    // gives "1" and "2", and patch stays 0.
    for (size_t i = 0; i <= text->size(); ++i) {
        if (i == text->size() || (*text)[i] == '.' || (*text)[i] == '-') {
            pieces.push_back(text->substr(start, i - start));
            // "6.8.0-45-generic" ends here with 6, 8, 0 and "45"; "generic" is dropped.
            if (pieces.size() == 4) break;
            start = i + 1;
        }
    }
    Version v;
    if (pieces.size() > 0) v.major_ = pieceNumber(pieces[0]);
    if (pieces.size() > 1) v.minor_ = pieceNumber(pieces[1]);
    if (pieces.size() > 2) v.patch_ = pieceNumber(pieces[2]);
    if (pieces.size() > 3) v.release_ = std::string(pieces[3]);
    return v;
}

const Version& Version::zero() {
    // Not deleted, so the reference also holds while other statics are destroyed at exit.
    static const Version* zero = new Version();
    return *zero;
}

const Version& Version::operatingSystem() {
    static const Version* os = [] {
        utsname name{};
        if (::uname(&name) != 0) return new Version();
        Version parsed = parse(std::string_view(name.release));
        // The release part is left out because it would sort the kernel below its own numbers:
        // 6.8.0-45 < 6.8.0.
        return new Version(parsed.major(), parsed.minor(), parsed.patch());
    }();
    return *os;
}

Version Version::applicationVersion() {
    auto value = Bundle::main().objectForInfoDictionaryKey("CFBundleShortVersionString");
    const std::string* text = value ? value->stringPtr() : nullptr;
    return parse(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

std::string Version::description() const {
    std::string out = std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
    if (!release_.empty()) out += "-" + release_;
    return out;
}

void Version::encode(Encoder& encoder) const {
    auto c = encoder.singleValueContainer();
    c.encode(description());
}

Version::Version(Decoder& decoder) : Version(parse(decoder.singleValueContainer().decode<std::string>())) {}

bool operator<(const Version& a, const Version& b) {
    if (a.major_ != b.major_) return a.major_ < b.major_;
    if (a.minor_ != b.minor_) return a.minor_ < b.minor_;
    if (a.patch_ != b.patch_) return a.patch_ < b.patch_;
    // Also covers two empty releases, which are equal and so not less.
    if (a.release_.empty()) return false;
    if (b.release_.empty()) return true;
    // Compared as text, not as a number: "10" sorts before "9".
    return a.release_ < b.release_;
}

}  // namespace kestovar
