#pragma once
// A URL as the filter reports it for a flow: its text relative to an optional
// base URL. Only what flows need: the host part and the absolute text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/coding/Coding.h"
#include "shared/model/RecyclingAllocator.h"

namespace kestovar {

class URL {
  public:
    // Nothing for an empty text.
    static std::optional<URL> fromString(std::string text, std::shared_ptr<const URL> base = nullptr);
    // The same for text without a base, made only in the URL's own memory (a decoded flow's URL).
    static std::optional<URL> fromText(std::string_view text) {
        if (text.empty()) return std::nullopt;
        return URL(text, nullptr);
    }

    // Coded form: "relative" (text) and "base" (the base URL's coded form, when there is one).
    explicit URL(Decoder& decoder);
    void encode(Encoder& encoder) const;

    std::string_view relativeString() const { return relative_; }
    const std::shared_ptr<const URL>& baseURL() const { return base_; }
    // The text resolved against the base.
    std::string absoluteString() const;
    // The host of the authority ("example.com" of "https://user@example.com:8080/x";
    // an IPv6 literal without its brackets); nothing when the URL has no authority or an empty host.
    std::optional<std::string> host() const;

    // Same relative text and equal bases.
    friend bool operator==(const URL& a, const URL& b);

  private:
    // The text lives in recycled memory: every decoded flow update with a URL
    // makes one, and the receiver drops it soon.
    using Text = std::basic_string<char, std::char_traits<char>, RecyclingAllocator<char>>;

    URL(std::string_view relative, std::shared_ptr<const URL> base) : relative_(relative), base_(std::move(base)) {}

    Text relative_;
    std::shared_ptr<const URL> base_;
};

}  // namespace kestovar
