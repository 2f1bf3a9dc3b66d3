/*
 * Checks a detached Ed25519 signature over the exact bytes of a feed with libsodium. The key and
 * the signature arrive as base64 text; each is trimmed and decoded to its fixed length first, so a
 * malformed one gets its own answer before anything is verified. Nothing is kept between calls,
 * and the answer can be turned into a phrase for a message.
 */
#include "app/shell/updates/FeedSignature.h"

#include <sodium.h>

#include <optional>
#include <vector>

namespace kestovar {

namespace {

std::string_view trimmedFeedText(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Exactly `size` bytes from base64 text, or nothing.
std::optional<std::vector<unsigned char>> decodeFeedBase64(std::string_view text, size_t size) {
    text = trimmedFeedText(text);
    std::vector<unsigned char> bytes(size + 1);
    size_t length = 0;
    const char* end = nullptr;
    // Given `end`, libsodium reports success even when it stopped early, so the pointer must also
    // have reached the end of the text. No characters are set to be ignored, so a line break
    // inside the text fails too.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

}  // namespace

FeedSignatureCheck verifyFeedSignature(std::string_view feed, std::string_view signatureText,
                                       std::string_view publicKeyBase64) {
    // sodium_init answers 1 when the library is already initialised; only a negative value is a
    // failure, and it counts as a mismatch.
    if (sodium_init() < 0) return FeedSignatureCheck::mismatch;
    const auto key = decodeFeedBase64(publicKeyBase64, crypto_sign_PUBLICKEYBYTES);
    if (!key) return FeedSignatureCheck::badKey;
    const auto signature = decodeFeedBase64(signatureText, crypto_sign_BYTES);
    if (!signature) return FeedSignatureCheck::badSignatureText;
    const int verified = crypto_sign_verify_detached(
        signature->data(), reinterpret_cast<const unsigned char*>(feed.data()), feed.size(), key->data());
    return verified == 0 ? FeedSignatureCheck::valid : FeedSignatureCheck::mismatch;
}

std::string feedSignatureProblem(FeedSignatureCheck check) {
    switch (check) {
    case FeedSignatureCheck::valid: return "the signature is valid";
    case FeedSignatureCheck::badKey: return "the update public key is not a base64 Ed25519 key";
    case FeedSignatureCheck::badSignatureText: return "the feed's signature is not a base64 Ed25519 signature";
    case FeedSignatureCheck::mismatch: return "the feed's signature does not match the feed";
    }
    return "the signature could not be checked";
}

}  // namespace kestovar
