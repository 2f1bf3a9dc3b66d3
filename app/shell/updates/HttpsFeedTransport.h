#pragma once
// The release feed over https with Qt's network access: other schemes are
// refused before any connection, redirects may not leave https, bodies are
// capped, and a request that stalls gives up.
#include <QList>
#include <QSslCertificate>
#include <memory>

#include "app/shell/updates/FeedTransport.h"

class QNetworkAccessManager;

namespace kestovar {

class HttpsFeedTransport final : public FeedTransport {
public:
    static constexpr qint64 kLargestFeed = 1024 * 1024;
    static constexpr int kStallMilliseconds = 30000;

    // `extraAuthorities` are trusted beside the system's (a test's own authority).
    explicit HttpsFeedTransport(QList<QSslCertificate> extraAuthorities = {});
    ~HttpsFeedTransport() override;
    void fetch(const std::string& address, Completion done) override;

private:
    std::unique_ptr<QNetworkAccessManager> network_;
    QList<QSslCertificate> extraAuthorities_;
};

}  // namespace kestovar
