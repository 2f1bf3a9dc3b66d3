#pragma once
// A URL as the filter reports it for a flow: its text relative to an optional
// base URL. Only what flows need: the host part and the absolute text.
#include <memory>
#include <optional>
#include <string>

#include "platform/coding/Coding.h"

namespace kestovar {

class URL {
  public:
    // Nothing for an empty text.
    static std::optional<URL> fromString(std::string text, std::shared_ptr<const URL> base = nullptr);

    // Coded form: "relative" (text) and "base" (the base URL's coded form, when there is one).
    explicit URL(Decoder& decoder);
    void encode(Encoder& encoder) const;

    const std::string& relativeString() const { return relative_; }
    const std::shared_ptr<const URL>& baseURL() const { return base_; }
    // The text resolved against the base.
    std::string absoluteString() const;
    // The host of the authority ("example.com" of "https://user@example.com:8080/x";
    // an IPv6 literal without its brackets); nothing when the URL has no authority or an empty host.
    std::optional<std::string> host() const;

    // Same relative text and equal bases.
    friend bool operator==(const URL& a, const URL& b);

  private:
    URL(std::string relative, std::shared_ptr<const URL> base)
        : relative_(std::move(relative)), base_(std::move(base)) {}

    std::string relative_;
    std::shared_ptr<const URL> base_;
};

}  // namespace kestovar
