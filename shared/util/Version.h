#pragma once
// A version number "major.minor.patch[-release]" as bundles write it: parsed
// leniently (never fails), compared numerically, and coded as its text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestovar {

class Encoder;
class Decoder;

class Version {
public:
    // 0.0.0
    Version() = default;
    Version(std::int64_t major, std::int64_t minor, std::int64_t patch, std::string release = {})
        : major_(major), minor_(minor), patch_(patch), release_(std::move(release)) {}
    // Parses `text` (see parse).
    explicit Version(std::string_view text) : Version(parse(text)) {}

    // Pieces split at every "." and "-": the first three give major, minor and
    // patch (an optional "+" and digits within 64 bits, else 0), the fourth the
    // release text, later ones are dropped. An absent text logs a warning and
    // gives 0.0.0.
    static Version parse(std::optional<std::string_view> text);
    static Version fromString(std::string_view text) { return parse(text); }

    // The shared zero version and the running kernel's version (release empty).
    static const Version& zero();
    static const Version& operatingSystem();
    // The main bundle's "CFBundleShortVersionString"; 0.0.0 (with the warning)
    // when it is absent or not text.
    static Version applicationVersion();

    // Parenthesized: <sys/sysmacros.h> defines function-like major() and minor() macros.
    std::int64_t(major)() const { return major_; }
    std::int64_t(minor)() const { return minor_; }
    std::int64_t patch() const { return patch_; }
    const std::string& release() const { return release_; }

    // "major.minor.patch", then "-release" when the release is not empty.
    std::string description() const;
    std::string toString() const { return description(); }

    // Codes as one text, its description; decoding fails only on a value that is not text.
    void encode(Encoder& encoder) const;
    explicit Version(Decoder& decoder);

    // A release part sorts before the same numbers without one: 1.0.0-beta < 1.0.0.
    friend bool operator<(const Version& a, const Version& b);
    friend bool operator>(const Version& a, const Version& b) { return b < a; }
    friend bool operator<=(const Version& a, const Version& b) { return !(b < a); }
    friend bool operator>=(const Version& a, const Version& b) { return !(a < b); }
    friend bool operator==(const Version& a, const Version& b) {
        return a.major_ == b.major_ && a.minor_ == b.minor_ && a.patch_ == b.patch_ && a.release_ == b.release_;
    }
    friend bool operator!=(const Version& a, const Version& b) { return !(a == b); }

private:
    std::int64_t major_ = 0;
    std::int64_t minor_ = 0;
    std::int64_t patch_ = 0;
    std::string release_;
};

}  // namespace kestovar
