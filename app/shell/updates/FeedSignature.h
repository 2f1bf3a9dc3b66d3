#pragma once
// The release feed is only read once its detached Ed25519 signature verifies
// against the public key: a feed from anywhere else is never parsed.
#include <string>
#include <string_view>

namespace kestovar {

enum class FeedSignatureCheck { valid, badKey, badSignatureText, mismatch };

// `signatureText` and `publicKeyBase64` are base64 (surrounding white space ignored):
// a 64-byte signature and a 32-byte key.
FeedSignatureCheck verifyFeedSignature(std::string_view feed, std::string_view signatureText,
                                       std::string_view publicKeyBase64);

// For the log and the error shown: what went wrong, in words.
std::string feedSignatureProblem(FeedSignatureCheck check);

}  // namespace kestovar
