/*
 * Creates a throwaway key pair with libsodium and builds small RSS feeds, so that tests can sign
 * and serve a feed without a real key. The signature covers the exact bytes of the feed, so
 * releaseFeed's result must be signed and served unchanged. Each FeedSigner has its own pair,
 * which makes a second one the source of a well-formed but wrong signature.
 */
#pragma once
// A key pair of the test's own and feeds signed with it, as the release
// process would sign the real feed.
#include <sodium.h>

#include <QByteArray>
#include <string>
#include <vector>

namespace kestovar::testing {

class FeedSigner {
public:
    FeedSigner() {
        // sodium_init returns 1 when the library is already running, so only a negative result is
        // a failure and several signers can exist in one process.
        if (sodium_init() < 0) throw std::runtime_error("libsodium does not start");
        crypto_sign_keypair(publicKey_, secretKey_);
    }
    std::string publicKeyBase64() const { return base64(publicKey_, sizeof publicKey_); }
    QByteArray signatureBase64(const QByteArray& feed) const {
        unsigned char signature[crypto_sign_BYTES];
        // The length pointer may be null because a detached signature has a fixed size,
        // crypto_sign_BYTES.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(feed.constData()),
                             feed.size(), secretKey_);
        return QByteArray::fromStdString(base64(signature, sizeof signature));
    }

    static std::string base64(const unsigned char* bytes, size_t size) {
        // The macro counts the terminating zero, which lets the result be read as a C string: 32
        // key bytes give 44 characters and a buffer of 45.
        std::vector<char> text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL));
        sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        return text.data();
    }

private:
    unsigned char publicKey_[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey_[crypto_sign_SECRETKEYBYTES];
};

// A feed with one item per (version, display version) pair.
inline QByteArray releaseFeed(const std::vector<std::pair<std::string, std::string>>& releases,
                              long long length = 4242) {
    std::string text = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Kestovar</title>";
    // Values are inserted unescaped, so they must not contain markup characters. An empty list
    // yields a channel without items.
    for (const auto& [version, display] : releases)
        text += "<item><title>Kestovar " + display + "</title><pubDate>Mon, 14 Dec 2026 10:00:00 +0000</pubDate>"
                "<releaseNotesLink>https://kestovar.local/kestovar-blog</releaseNotesLink>"
                "<version>" + version + "</version><shortVersionString>" + display + "</shortVersionString>"
                "<enclosure url=\"https://kestovar.local/kestovar.deb\" length=\"" + std::to_string(length) +
                "\" type=\"application/octet-stream\"/></item>";
    text += "</channel></rss>\n";
    return QByteArray::fromStdString(text);
}

}  // namespace kestovar::testing
